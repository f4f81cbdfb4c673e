/*
 * Answers questions about a format from its enum value alone, with no state. Sizes come from two
 * separate tables: the vertex stride switch here, and FindBlockSize in the header, which
 * GetBlockSize wraps to add logging. They cover different formats, so one answer cannot stand in
 * for the other: RGB32_FLOAT has a stride of 12 but a block size of 0. The remaining functions
 * classify formats or map them to their sRGB partner, and a new format has to be considered in
 * each of them.
 */
#include "resource_format.h"

#include "core/assert.h"

namespace vessra
{
    uint32_t GetResourceFormatStride(ResourceFormat format)
    {
        switch (format)
        {
        // Unknown gives 0 rather than an error, so callers that divide by the stride must check
        // for it.
        case ResourceFormat::Unknown:
            return 0;

        case ResourceFormat::R8_SINT:
        case ResourceFormat::R8_UINT:
            return 1;

        case ResourceFormat::R16_SINT:
        case ResourceFormat::R16_UINT:
        case ResourceFormat::R16_FLOAT:
        case ResourceFormat::RG8_SINT:
        case ResourceFormat::RG8_UINT:
        case ResourceFormat::RG8_UNORM:
        case ResourceFormat::D16_UNORM:
            return 2;

        case ResourceFormat::R32_SINT:
        case ResourceFormat::R32_UINT:
        case ResourceFormat::RGBA8_SINT:
        case ResourceFormat::RGBA8_UINT:
        case ResourceFormat::RGBA8_UNORM:
        case ResourceFormat::RGBA8_SNORM:
        case ResourceFormat::RGBA8_SRGB:
        case ResourceFormat::RGB10A2_UNORM:
        case ResourceFormat::RG16_SINT:
        case ResourceFormat::RG16_UINT:
        case ResourceFormat::RG16_FLOAT:
        case ResourceFormat::R32_FLOAT:
        case ResourceFormat::D32_FLOAT:
            return 4;

        case ResourceFormat::RGBA16_SINT:
        case ResourceFormat::RGBA16_UINT:
        case ResourceFormat::RGBA16_UNORM:
        case ResourceFormat::RGBA16_SNORM:
        case ResourceFormat::RGBA16_FLOAT:
        case ResourceFormat::RG32_SINT:
        case ResourceFormat::RG32_UINT:
        case ResourceFormat::RG32_FLOAT:
        // For the BC formats here and below, the value is the size of a 4x4 block, not of a texel:
        // BC1 packs 16 texels into 8 bytes.
        case ResourceFormat::BC1_UNORM:
        case ResourceFormat::BC1_SRGB:
        case ResourceFormat::BC4_UNORM:
        case ResourceFormat::BC4_SNORM:
            return 8;

        // Three 4-byte channels with no padding, hence 12 rather than 16.
        case ResourceFormat::RGB32_SINT:
        case ResourceFormat::RGB32_UINT:
        case ResourceFormat::RGB32_FLOAT:
            return 12;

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
            CriticalError(L"Unsupported Resource Format requested! Aborting");
        }
    }

    uint32_t GetBlockSize(ResourceFormat format)
    {
        const uint32_t blockSize = FindBlockSize(format);
        // Unknown also has size 0 but is a legitimate input, so it stays silent; other formats
        // with size 0 are logged and still return 0. As an example of use, a 256x256 BC1 image has
        // 64 x 64 blocks of 8 bytes, or 32768 bytes.
        if (blockSize == 0 && format != ResourceFormat::Unknown)
            LogError(L"Cannot calculate block size of unknown format.");
        return blockSize;
    }

    bool IsDepth(ResourceFormat format)
    {
        // Raster views do not consult this; they pick depth or colour from the texture's flags.
        return format == ResourceFormat::D16_UNORM || format == ResourceFormat::D32_FLOAT;
    }

    bool IsSRGB(ResourceFormat format)
    {
        switch (format)
        {
        case ResourceFormat::RGBA8_SRGB:
        case ResourceFormat::BC1_SRGB:
        case ResourceFormat::BC2_SRGB:
        case ResourceFormat::BC3_SRGB:
        case ResourceFormat::BC7_SRGB:
            return true;
        default:
            return false;
        }
    }

    bool IsBlockCompressed(ResourceFormat format)
    {
        // Relies on the BC values being contiguous in the enum, from 49 to 62. A format of another
        // kind placed between them would be reported as compressed.
        return format >= ResourceFormat::BC1_UNORM && format <= ResourceFormat::BC7_SRGB;
    }

    // Formats without a case come back unchanged, including those already sRGB, so applying it
    // twice is harmless. Each mapped pair has the same block size, so sizes computed before the
    // conversion still hold.
    ResourceFormat ToSRGBFormat(ResourceFormat format)
    {
        switch (format)
        {
        case ResourceFormat::RGBA8_UNORM: return ResourceFormat::RGBA8_SRGB;
        case ResourceFormat::BC1_UNORM:   return ResourceFormat::BC1_SRGB;
        case ResourceFormat::BC2_UNORM:   return ResourceFormat::BC2_SRGB;
        case ResourceFormat::BC3_UNORM:   return ResourceFormat::BC3_SRGB;
        case ResourceFormat::BC7_UNORM:   return ResourceFormat::BC7_SRGB;
        default:                          return format;
        }
    }

} // namespace vessra
