#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace vessra
{
    // The one format vocabulary of the graphics layer; values are stable (0 .. 62).
    enum class ResourceFormat : uint32_t
    {
        Unknown = 0,

        R8_SINT,
        R8_UINT,
        R8_UNORM,

        R16_SINT,
        R16_UINT,
        R16_FLOAT,
        R16_UNORM,
        R16_SNORM,

        RG8_SINT,
        RG8_UINT,
        RG8_UNORM,

        R32_SINT,
        R32_UINT,

        RGBA8_SINT,
        BGRA8_SINT,
        RGBA8_UINT,
        BGRA8_UINT,
        RGBA8_UNORM,
        BGRA8_UNORM,
        RGBA8_SNORM,
        RGBA8_SRGB,
        BGRA8_SRGB,
        RGBA8_TYPELESS,
        BGRA8_TYPELESS,
        RGB10A2_UNORM,
        BGR10A2_UNORM,
        RG11B10_FLOAT,
        RG16_SINT,
        RG16_UINT,
        RG16_FLOAT,
        R32_FLOAT,

        RGBA16_SINT,
        RGBA16_UINT,
        RGBA16_UNORM,
        RGBA16_SNORM,
        RGBA16_FLOAT,
        RG32_SINT,
        RG32_UINT,
        RG32_FLOAT,

        RGB32_SINT,
        RGB32_UINT,
        RGB32_FLOAT,

        RGBA32_SINT,
        RGBA32_UINT,
        RGBA32_FLOAT,
        RGBA32_TYPELESS,

        D16_UNORM,
        D32_FLOAT,

        BC1_UNORM,
        BC1_SRGB,
        BC2_UNORM,
        BC2_SRGB,
        BC3_UNORM,
        BC3_SRGB,
        BC4_UNORM,
        BC4_SNORM,
        BC5_UNORM,
        BC5_SNORM,
        BC6H_UF16,
        BC6H_SF16,
        BC7_UNORM,
        BC7_SRGB,

        Count // not a format: the number of formats
    };

    static_assert(static_cast<uint32_t>(ResourceFormat::BC7_SRGB) == 62, "format values are part of the file formats");

    struct ResourceFormatNameEntry
    {
        std::string_view Name;
        ResourceFormat   Format;
    };

    // The formats a configuration can name, in lookup order. The first entry is what an unknown
    // name gives.
    inline constexpr std::array<ResourceFormatNameEntry, 18> kResourceFormatNames = { {
        { "Unknown",       ResourceFormat::Unknown },
        { "R8_UNORM",      ResourceFormat::R8_UNORM },
        { "R8_UINT",       ResourceFormat::R8_UINT },
        { "R16_FLOAT",     ResourceFormat::R16_FLOAT },
        { "RGBA8_UNORM",   ResourceFormat::RGBA8_UNORM },
        { "RGBA8_SNORM",   ResourceFormat::RGBA8_SNORM },
        { "RGBA8_SRGB",    ResourceFormat::RGBA8_SRGB },
        { "RGB10A2_UNORM", ResourceFormat::RGB10A2_UNORM },
        { "RG11B10_FLOAT", ResourceFormat::RG11B10_FLOAT },
        { "RG16_FLOAT",    ResourceFormat::RG16_FLOAT },
        { "R32_FLOAT",     ResourceFormat::R32_FLOAT },
        { "RGBA16_UNORM",  ResourceFormat::RGBA16_UNORM },
        { "RGBA16_SNORM",  ResourceFormat::RGBA16_SNORM },
        { "RGBA16_FLOAT",  ResourceFormat::RGBA16_FLOAT },
        { "RG32_FLOAT",    ResourceFormat::RG32_FLOAT },
        { "RGBA32_FLOAT",  ResourceFormat::RGBA32_FLOAT },
        { "D16_UNORM",     ResourceFormat::D16_UNORM },
        { "D32_FLOAT",     ResourceFormat::D32_FLOAT },
    } };

    // Exact, case-sensitive lookup; a name not in the table gives ResourceFormat::Unknown.
    constexpr ResourceFormat ResourceFormatFromName(std::string_view name)
    {
        for (const ResourceFormatNameEntry& entry : kResourceFormatNames)
        {
            if (entry.Name == name)
                return entry.Format;
        }
        return kResourceFormatNames[0].Format;
    }

    // The configuration name of a format, or an empty view for formats that have none.
    constexpr std::string_view GetResourceFormatName(ResourceFormat format)
    {
        for (const ResourceFormatNameEntry& entry : kResourceFormatNames)
        {
            if (entry.Format == format)
                return entry.Name;
        }
        return {};
    }

    // Per-format facts (resource_format.cpp). Stateless; any thread.
    // Bytes of one vertex element; a critical error for formats that cannot be vertex data.
    uint32_t GetResourceFormatStride(ResourceFormat format);
    // Bytes per texel, or per 4x4 block for BC formats; 0 with an error for formats the upload
    // does not handle.
    uint32_t       GetBlockSize(ResourceFormat format);
    bool           IsDepth(ResourceFormat format);
    bool           IsSRGB(ResourceFormat format);
    bool           IsBlockCompressed(ResourceFormat format);
    ResourceFormat ToSRGBFormat(ResourceFormat format);

    // Bytes of one pixel, or of one 4x4 block for block formats; 0 for formats that have none.
    // Header-only so readers of untrusted files can ask without the logger (GetBlockSize logs).
    constexpr uint32_t FindBlockSize(ResourceFormat format)
    {
        switch (format)
        {
        case ResourceFormat::Unknown:
            return 0;

        case ResourceFormat::R16_FLOAT:
        case ResourceFormat::D16_UNORM:
            return 2;

        case ResourceFormat::RGBA8_UNORM:
        case ResourceFormat::RGBA8_SRGB:
        case ResourceFormat::RGB10A2_UNORM:
        case ResourceFormat::RG16_FLOAT:
        case ResourceFormat::R32_FLOAT:
        case ResourceFormat::D32_FLOAT:
            return 4;

        case ResourceFormat::RGBA16_UNORM:
        case ResourceFormat::RGBA16_SNORM:
        case ResourceFormat::RGBA16_FLOAT:
        case ResourceFormat::RG32_FLOAT:
        case ResourceFormat::BC1_UNORM:
        case ResourceFormat::BC1_SRGB:
        case ResourceFormat::BC4_UNORM:
        case ResourceFormat::BC4_SNORM:
            return 8;

        case ResourceFormat::RGBA32_SINT:
        case ResourceFormat::RGBA32_UINT:
        case ResourceFormat::RGBA32_FLOAT:
        case ResourceFormat::RGBA32_TYPELESS:
        case ResourceFormat::BC2_UNORM:
        case ResourceFormat::BC2_SRGB:
        case ResourceFormat::BC3_UNORM:
        case ResourceFormat::BC3_SRGB:
        case ResourceFormat::BC5_UNORM:
        case ResourceFormat::BC5_SNORM:
        case ResourceFormat::BC7_UNORM:
        case ResourceFormat::BC7_SRGB:
            return 16;

        default:
            return 0;
        }
    }

} // namespace vessra
