/*
 * Translates the engine's resource formats and creation flags into Direct3D 12 values. One
 * constant table, indexed by the format's enum value, holds the DXGI format and the upload stride,
 * and the format queries reach it through FindForm, which bounds the index. The two columns are
 * independent: a format may have a DXGI form and still have no upload stride. The sRGB and flag
 * conversions use no table.
 */
#include "resource_format_dx12.h"

#include "core/assert.h"

#include <iterator>

namespace vessra
{
    namespace
    {
        // Marks a format that DXGI cannot express. It differs from DXGI_FORMAT_UNKNOWN, which is 0
        // and a valid result for ResourceFormat::Unknown.
        constexpr DXGI_FORMAT kNoForm = static_cast<DXGI_FORMAT>(UINT32_MAX);

        // One table row. R8_UINT, for instance, has a DXGI format but stride 0, so views of it can
        // be described while GetDXGIFormatStride rejects it.
        struct FormatForm
        {
            DXGI_FORMAT Dxgi;
            uint32_t    UploadStride; // 0: uploads do not know the format
        };

        // Indexed by ResourceFormat. The BGRA8 UNORM, sRGB and typeless forms exist because the
        // swap chain's surface offers only BGRA8 and DDS files may hold it.
        constexpr FormatForm kFormatForms[] = {
            { DXGI_FORMAT_UNKNOWN, 0 },                 // Unknown
            { DXGI_FORMAT_R8_SINT, 0 },                 // R8_SINT
            { DXGI_FORMAT_R8_UINT, 0 },                 // R8_UINT
            { DXGI_FORMAT_R8_UNORM, 1 },                // R8_UNORM
            { DXGI_FORMAT_R16_SINT, 2 },                // R16_SINT
            { DXGI_FORMAT_R16_UINT, 2 },                // R16_UINT
            { DXGI_FORMAT_R16_FLOAT, 2 },               // R16_FLOAT
            { DXGI_FORMAT_R16_UNORM, 2 },               // R16_UNORM
            { DXGI_FORMAT_R16_SNORM, 2 },               // R16_SNORM
            { DXGI_FORMAT_R8G8_SINT, 0 },               // RG8_SINT
            { DXGI_FORMAT_R8G8_UINT, 0 },               // RG8_UINT
            { DXGI_FORMAT_R8G8_UNORM, 0 },              // RG8_UNORM
            { DXGI_FORMAT_R32_SINT, 0 },                // R32_SINT
            { DXGI_FORMAT_R32_UINT, 4 },                // R32_UINT
            { DXGI_FORMAT_R8G8B8A8_SINT, 0 },           // RGBA8_SINT
            { kNoForm, 0 },                             // BGRA8_SINT
            { DXGI_FORMAT_R8G8B8A8_UINT, 0 },           // RGBA8_UINT
            { kNoForm, 0 },                             // BGRA8_UINT
            { DXGI_FORMAT_R8G8B8A8_UNORM, 4 },          // RGBA8_UNORM
            { DXGI_FORMAT_B8G8R8A8_UNORM, 4 },          // BGRA8_UNORM
            { DXGI_FORMAT_R8G8B8A8_SNORM, 4 },          // RGBA8_SNORM
            { DXGI_FORMAT_R8G8B8A8_UNORM_SRGB, 4 },     // RGBA8_SRGB
            { DXGI_FORMAT_B8G8R8A8_UNORM_SRGB, 4 },     // BGRA8_SRGB
            { DXGI_FORMAT_R8G8B8A8_TYPELESS, 4 },       // RGBA8_TYPELESS
            { DXGI_FORMAT_B8G8R8A8_TYPELESS, 4 },       // BGRA8_TYPELESS
            { DXGI_FORMAT_R10G10B10A2_UNORM, 4 },       // RGB10A2_UNORM
            { kNoForm, 0 },                             // BGR10A2_UNORM
            { DXGI_FORMAT_R11G11B10_FLOAT, 4 },         // RG11B10_FLOAT
            { DXGI_FORMAT_R16G16_SINT, 0 },             // RG16_SINT
            { DXGI_FORMAT_R16G16_UINT, 0 },             // RG16_UINT
            { DXGI_FORMAT_R16G16_FLOAT, 4 },            // RG16_FLOAT
            { DXGI_FORMAT_R32_FLOAT, 4 },               // R32_FLOAT
            { DXGI_FORMAT_R16G16B16A16_SINT, 0 },       // RGBA16_SINT
            { DXGI_FORMAT_R16G16B16A16_UINT, 0 },       // RGBA16_UINT
            { DXGI_FORMAT_R16G16B16A16_UNORM, 8 },      // RGBA16_UNORM
            { DXGI_FORMAT_R16G16B16A16_SNORM, 8 },      // RGBA16_SNORM
            { DXGI_FORMAT_R16G16B16A16_FLOAT, 8 },      // RGBA16_FLOAT
            { DXGI_FORMAT_R32G32_SINT, 0 },             // RG32_SINT
            { DXGI_FORMAT_R32G32_UINT, 0 },             // RG32_UINT
            { DXGI_FORMAT_R32G32_FLOAT, 8 },            // RG32_FLOAT
            { DXGI_FORMAT_R32G32B32_SINT, 0 },          // RGB32_SINT
            { DXGI_FORMAT_R32G32B32_UINT, 0 },          // RGB32_UINT
            { DXGI_FORMAT_R32G32B32_FLOAT, 0 },         // RGB32_FLOAT
            { DXGI_FORMAT_R32G32B32A32_SINT, 16 },      // RGBA32_SINT
            { DXGI_FORMAT_R32G32B32A32_UINT, 16 },      // RGBA32_UINT
            { DXGI_FORMAT_R32G32B32A32_FLOAT, 16 },     // RGBA32_FLOAT
            { DXGI_FORMAT_R32G32B32A32_TYPELESS, 16 },  // RGBA32_TYPELESS
            { DXGI_FORMAT_D16_UNORM, 2 },               // D16_UNORM
            { DXGI_FORMAT_D32_FLOAT, 4 },               // D32_FLOAT
            { DXGI_FORMAT_BC1_UNORM, 8 },               // BC1_UNORM
            { DXGI_FORMAT_BC1_UNORM_SRGB, 8 },          // BC1_SRGB
            { DXGI_FORMAT_BC2_UNORM, 16 },              // BC2_UNORM
            { DXGI_FORMAT_BC2_UNORM_SRGB, 16 },         // BC2_SRGB
            { DXGI_FORMAT_BC3_UNORM, 16 },              // BC3_UNORM
            { DXGI_FORMAT_BC3_UNORM_SRGB, 16 },         // BC3_SRGB
            { DXGI_FORMAT_BC4_UNORM, 8 },               // BC4_UNORM
            { DXGI_FORMAT_BC4_SNORM, 8 },               // BC4_SNORM
            { DXGI_FORMAT_BC5_UNORM, 16 },              // BC5_UNORM
            { DXGI_FORMAT_BC5_SNORM, 16 },              // BC5_SNORM
            { DXGI_FORMAT_BC6H_UF16, 0 },               // BC6H_UF16
            { DXGI_FORMAT_BC6H_SF16, 0 },               // BC6H_SF16
            { DXGI_FORMAT_BC7_UNORM, 16 },              // BC7_UNORM
            { DXGI_FORMAT_BC7_UNORM_SRGB, 16 },         // BC7_SRGB
        };
        // Checks the number of rows only, not their order: two swapped rows would still compile
        // and give wrong formats. A format inserted in the enum needs its row at the same
        // position, and one added after BC7_SRGB also needs this bound moved to the new last
        // value.
        static_assert(std::size(kFormatForms) == static_cast<size_t>(ResourceFormat::BC7_SRGB) + 1,
                      "one entry per ResourceFormat");

        // Gives null for a value past the table, so each caller must test the pointer before
        // reading the row.
        const FormatForm* FindForm(ResourceFormat format)
        {
            const auto index = static_cast<size_t>(format);
            return index < std::size(kFormatForms) ? &kFormatForms[index] : nullptr;
        }
    } // namespace

    // ResourceFormat::Unknown passes and gives DXGI_FORMAT_UNKNOWN; only a missing row or the
    // kNoForm mark is fatal.
    DXGI_FORMAT GetDXGIFormat(ResourceFormat format)
    {
        const FormatForm* pForm = FindForm(format);
        if (!pForm || pForm->Dxgi == kNoForm)
            CriticalError(L"Unsupported Format conversion requested.");
        return pForm->Dxgi;
    }

    // Makes the same test as GetDXGIFormat without the fatal error, so a caller can ask first when
    // a format comes from outside data.
    bool HasDXGIFormat(ResourceFormat format)
    {
        const FormatForm* pForm = FindForm(format);
        return pForm && pForm->Dxgi != kNoForm;
    }

    DXGI_FORMAT GetDXGINonSRGBFormat(DXGI_FORMAT format)
    {
        // The cases cover each sRGB format in kFormatForms. A new sRGB row needs a case here as
        // well, or the default hands the sRGB format back.
        switch (format)
        {
        case DXGI_FORMAT_R8G8B8A8_UNORM_SRGB: return DXGI_FORMAT_R8G8B8A8_UNORM;
        case DXGI_FORMAT_B8G8R8A8_UNORM_SRGB: return DXGI_FORMAT_B8G8R8A8_UNORM;
        case DXGI_FORMAT_BC1_UNORM_SRGB:      return DXGI_FORMAT_BC1_UNORM;
        case DXGI_FORMAT_BC2_UNORM_SRGB:      return DXGI_FORMAT_BC2_UNORM;
        case DXGI_FORMAT_BC3_UNORM_SRGB:      return DXGI_FORMAT_BC3_UNORM;
        case DXGI_FORMAT_BC7_UNORM_SRGB:      return DXGI_FORMAT_BC7_UNORM;
        default:                              return format;
        }
    }

    // For RGBA8_UNORM, a row of 256 texels takes 256 * 4 = 1024 bytes. For BC1_UNORM the stride
    // counts 4x4 blocks, so a row of blocks covering 256 texels takes 256 / 4 * 8 = 512 bytes.
    uint32_t GetDXGIFormatStride(ResourceFormat format)
    {
        const FormatForm* pForm = FindForm(format);
        // A missing row and a zero stride are treated alike. Unlike GetDXGIFormat this is not
        // fatal, so the caller has to handle 0 before dividing by it or sizing a copy with it.
        if (!pForm || pForm->UploadStride == 0)
        {
            LogError(L"Requesting format stride of unsupported format. Please add it");
            return 0;
        }
        return pForm->UploadStride;
    }

    D3D12_RESOURCE_FLAGS GetDX12ResourceFlags(ResourceFlags flags)
    {
        const auto f = static_cast<uint32_t>(flags);
        // Moves groups of bits to their Direct3D 12 places: bits 0 and 1 stay, bits 3 and 4 move
        // down to 2 and 3, and bit 6 moves down to 5. For example 0x49 (bits 0, 3 and 6) becomes
        // 0x01 | 0x04 | 0x20 = 0x25. The shifts depend on the exact values of ResourceFlags, so
        // renumbering that enum means changing this line.
        return static_cast<D3D12_RESOURCE_FLAGS>((f & 3) | (((f >> 3) & 3) << 2) | (((f >> 6) & 1) << 5));
    }

} // namespace vessra
