/*
 * Translates between ResourceFormat and VkFormat, and answers what a VkFormat implies for a view:
 * its UNORM or sRGB twin and its image aspects. Everything is a stateless lookup through a switch
 * or a small table, so the functions can be called in any order. The twin and aspect helpers work
 * on the VkFormat side, which GetVKFormat produces. The way back covers fewer formats than the way
 * out, so a round trip is not guaranteed. Formats without a mapping are logged and become the
 * undefined or unknown value.
 */
#include "resource_format_vk.h"

#include "core/assert.h"

namespace vessra
{
    // A new ResourceFormat needs a case here, or it ends in the default branch and yields
    // VK_FORMAT_UNDEFINED after a log entry. Callers that cannot use an undefined format have to
    // check the result.
    VkFormat GetVKFormat(ResourceFormat format)
    {
        switch (format)
        {
        // Unknown is an accepted input and passes without a log entry, unlike values that reach
        // the default branch.
        case ResourceFormat::Unknown:         return VK_FORMAT_UNDEFINED;
        case ResourceFormat::R8_SINT:         return VK_FORMAT_R8_SINT;
        case ResourceFormat::R8_UINT:         return VK_FORMAT_R8_UINT;
        case ResourceFormat::R8_UNORM:        return VK_FORMAT_R8_UNORM;
        case ResourceFormat::R16_SINT:        return VK_FORMAT_R16_SINT;
        case ResourceFormat::R16_UINT:        return VK_FORMAT_R16_UINT;
        case ResourceFormat::R16_FLOAT:       return VK_FORMAT_R16_SFLOAT;
        case ResourceFormat::R16_UNORM:       return VK_FORMAT_R16_UNORM;
        case ResourceFormat::R16_SNORM:       return VK_FORMAT_R16_SNORM;
        case ResourceFormat::RG8_SINT:        return VK_FORMAT_R8G8_SINT;
        case ResourceFormat::RG8_UINT:        return VK_FORMAT_R8G8_UINT;
        case ResourceFormat::RG8_UNORM:       return VK_FORMAT_R8G8_UNORM;
        case ResourceFormat::R32_SINT:        return VK_FORMAT_R32_SINT;
        case ResourceFormat::R32_UINT:        return VK_FORMAT_R32_UINT;
        case ResourceFormat::RGBA8_SINT:      return VK_FORMAT_R8G8B8A8_SINT;
        case ResourceFormat::BGRA8_SINT:      return VK_FORMAT_B8G8R8A8_SINT;
        case ResourceFormat::RGBA8_UINT:      return VK_FORMAT_R8G8B8A8_UINT;
        case ResourceFormat::BGRA8_UINT:      return VK_FORMAT_B8G8R8A8_UINT;
        case ResourceFormat::RGBA8_UNORM:     return VK_FORMAT_R8G8B8A8_UNORM;
        case ResourceFormat::BGRA8_UNORM:     return VK_FORMAT_B8G8R8A8_UNORM;
        case ResourceFormat::RGBA8_SNORM:     return VK_FORMAT_R8G8B8A8_SNORM;
        case ResourceFormat::RGBA8_SRGB:      return VK_FORMAT_R8G8B8A8_SRGB;
        case ResourceFormat::BGRA8_SRGB:      return VK_FORMAT_B8G8R8A8_SRGB;
        case ResourceFormat::RGBA8_TYPELESS:
            LogError(L"Implement typeless texture format support");
            return VK_FORMAT_R8G8B8A8_USCALED;
        case ResourceFormat::BGRA8_TYPELESS:
            LogError(L"Implement typeless texture format support");
            return VK_FORMAT_B8G8R8A8_USCALED;
        // Red in the low ten bits (the 10:10:10:2 layout of the texture files) is Vulkan's
        // A2B10G10R10; the channel-reversed form is A2R10G10B10.
        case ResourceFormat::RGB10A2_UNORM:   return VK_FORMAT_A2B10G10R10_UNORM_PACK32;
        case ResourceFormat::BGR10A2_UNORM:   return VK_FORMAT_A2R10G10B10_UNORM_PACK32;
        // Packed Vulkan names list channels from the high bits down, so blue takes the top 10 bits
        // and red the low 11.
        case ResourceFormat::RG11B10_FLOAT:   return VK_FORMAT_B10G11R11_UFLOAT_PACK32;
        case ResourceFormat::RG16_SINT:       return VK_FORMAT_R16G16_SINT;
        case ResourceFormat::RG16_UINT:       return VK_FORMAT_R16G16_UINT;
        case ResourceFormat::RG16_FLOAT:      return VK_FORMAT_R16G16_SFLOAT;
        case ResourceFormat::R32_FLOAT:       return VK_FORMAT_R32_SFLOAT;
        case ResourceFormat::RGBA16_SINT:     return VK_FORMAT_R16G16B16A16_SINT;
        case ResourceFormat::RGBA16_UINT:     return VK_FORMAT_R16G16B16A16_UINT;
        case ResourceFormat::RGBA16_UNORM:    return VK_FORMAT_R16G16B16A16_UNORM;
        case ResourceFormat::RGBA16_SNORM:    return VK_FORMAT_R16G16B16A16_SNORM;
        case ResourceFormat::RGBA16_FLOAT:    return VK_FORMAT_R16G16B16A16_SFLOAT;
        case ResourceFormat::RG32_SINT:       return VK_FORMAT_R32G32_SINT;
        case ResourceFormat::RG32_UINT:       return VK_FORMAT_R32G32_UINT;
        case ResourceFormat::RG32_FLOAT:      return VK_FORMAT_R32G32_SFLOAT;
        case ResourceFormat::RGB32_SINT:      return VK_FORMAT_R32G32B32_SINT;
        case ResourceFormat::RGB32_UINT:      return VK_FORMAT_R32G32B32_UINT;
        case ResourceFormat::RGB32_FLOAT:     return VK_FORMAT_R32G32B32_SFLOAT;
        case ResourceFormat::RGBA32_SINT:     return VK_FORMAT_R32G32B32A32_SINT;
        case ResourceFormat::RGBA32_UINT:     return VK_FORMAT_R32G32B32A32_UINT;
        case ResourceFormat::RGBA32_FLOAT:    return VK_FORMAT_R32G32B32A32_SFLOAT;
        // Shares its result with RGBA32_FLOAT, so the typeless origin is lost:
        // GetResourceFormatFromVKFormat turns this VkFormat back into RGBA32_FLOAT.
        case ResourceFormat::RGBA32_TYPELESS: return VK_FORMAT_R32G32B32A32_SFLOAT;
        case ResourceFormat::D16_UNORM:       return VK_FORMAT_D16_UNORM;
        case ResourceFormat::D32_FLOAT:       return VK_FORMAT_D32_SFLOAT;
        // The RGBA variant keeps BC1's one-bit alpha; the RGB variant would read those texels as
        // opaque.
        case ResourceFormat::BC1_UNORM:       return VK_FORMAT_BC1_RGBA_UNORM_BLOCK;
        case ResourceFormat::BC1_SRGB:        return VK_FORMAT_BC1_RGBA_SRGB_BLOCK;
        case ResourceFormat::BC2_UNORM:       return VK_FORMAT_BC2_UNORM_BLOCK;
        case ResourceFormat::BC2_SRGB:        return VK_FORMAT_BC2_SRGB_BLOCK;
        case ResourceFormat::BC3_UNORM:       return VK_FORMAT_BC3_UNORM_BLOCK;
        case ResourceFormat::BC3_SRGB:        return VK_FORMAT_BC3_SRGB_BLOCK;
        case ResourceFormat::BC4_UNORM:       return VK_FORMAT_BC4_UNORM_BLOCK;
        case ResourceFormat::BC4_SNORM:       return VK_FORMAT_BC4_SNORM_BLOCK;
        case ResourceFormat::BC5_UNORM:       return VK_FORMAT_BC5_UNORM_BLOCK;
        case ResourceFormat::BC5_SNORM:       return VK_FORMAT_BC5_SNORM_BLOCK;
        // UF16 stores unsigned half floats and SF16 signed ones. Neither has a case in
        // GetResourceFormatFromVKFormat.
        case ResourceFormat::BC6H_UF16:       return VK_FORMAT_BC6H_UFLOAT_BLOCK;
        case ResourceFormat::BC6H_SF16:       return VK_FORMAT_BC6H_SFLOAT_BLOCK;
        case ResourceFormat::BC7_UNORM:       return VK_FORMAT_BC7_UNORM_BLOCK;
        case ResourceFormat::BC7_SRGB:        return VK_FORMAT_BC7_SRGB_BLOCK;
        default:
            LogError(L"Cannot convert unknown format.");
            return VK_FORMAT_UNDEFINED;
        }
    }

    namespace
    {
        // One format in its linear and its sRGB encoding. Both share block size and channel order,
        // so the same memory can be viewed as either.
        struct FormatPair
        {
            VkFormat Unorm;
            VkFormat Srgb;
        };

        // Searched from the top in both directions, so a format may appear only once in its
        // column; a second entry would never be reached. A new row extends both lookups at once.
        // The RGB and RGBA forms of BC1 have separate rows so that a conversion does not change
        // how alpha is read.
        constexpr FormatPair kSrgbPairs[] = {
            { VK_FORMAT_R8G8B8A8_UNORM,       VK_FORMAT_R8G8B8A8_SRGB },
            { VK_FORMAT_B8G8R8A8_UNORM,       VK_FORMAT_B8G8R8A8_SRGB },
            { VK_FORMAT_BC1_RGB_UNORM_BLOCK,  VK_FORMAT_BC1_RGB_SRGB_BLOCK },
            { VK_FORMAT_BC1_RGBA_UNORM_BLOCK, VK_FORMAT_BC1_RGBA_SRGB_BLOCK },
            { VK_FORMAT_BC2_UNORM_BLOCK,      VK_FORMAT_BC2_SRGB_BLOCK },
            { VK_FORMAT_BC3_UNORM_BLOCK,      VK_FORMAT_BC3_SRGB_BLOCK },
            { VK_FORMAT_BC7_UNORM_BLOCK,      VK_FORMAT_BC7_SRGB_BLOCK },
        };
    } // namespace

    // Compares against the Srgb column only, so an input that is already UNORM falls through the
    // loop. Repeated calls are therefore harmless: R8G8B8A8_SRGB gives R8G8B8A8_UNORM, and a
    // second call returns that again.
    VkFormat GetVKUnormFormat(VkFormat format)
    {
        for (const FormatPair& pair : kSrgbPairs)
        {
            if (pair.Srgb == format)
                return pair.Unorm;
        }
        return format;
    }

    // MakeTextureViewRequest uses this to pick the view format of a mutable image. B8G8R8A8_UNORM
    // gives B8G8R8A8_SRGB, while R16G16B16A16_SFLOAT has no pair and is returned as it came. A
    // result equal to the input means either that it was sRGB already or that the table has no
    // sRGB form for it.
    VkFormat GetVKSRGBFormat(VkFormat format)
    {
        for (const FormatPair& pair : kSrgbPairs)
        {
            if (pair.Unorm == format)
                return pair.Srgb;
        }
        return format;
    }

    // The combined depth-stencil formats return both bits, so a caller that may use only one
    // aspect has to narrow the mask itself, as MakeTextureViewRequest does for shader views. Color
    // formats need no case of their own.
    VkImageAspectFlags GetImageAspectMask(VkFormat format)
    {
        switch (format)
        {
        case VK_FORMAT_D16_UNORM:
        // The X8 bits are padding and not stencil, so this format has the depth aspect alone.
        case VK_FORMAT_X8_D24_UNORM_PACK32:
        case VK_FORMAT_D32_SFLOAT:
            return VK_IMAGE_ASPECT_DEPTH_BIT;
        case VK_FORMAT_D16_UNORM_S8_UINT:
        case VK_FORMAT_D24_UNORM_S8_UINT:
        case VK_FORMAT_D32_SFLOAT_S8_UINT:
            return VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT;
        default:
            return VK_IMAGE_ASPECT_COLOR_BIT;
        }
    }

    // Tests the depth bit instead of comparing the whole mask, because formats such as
    // D24_UNORM_S8_UINT return depth and stencil together and still have to count as depth.
    bool IsDepthFormat(VkFormat format)
    {
        return (GetImageAspectMask(format) & VK_IMAGE_ASPECT_DEPTH_BIT) != 0;
    }

    // Independent of IsDepthFormat: S8_UINT is true here and false there, D32_SFLOAT is the
    // reverse, and the three combined formats satisfy both.
    bool HasStencil(VkFormat format)
    {
        switch (format)
        {
        case VK_FORMAT_S8_UINT:
        case VK_FORMAT_D16_UNORM_S8_UINT:
        case VK_FORMAT_D24_UNORM_S8_UINT:
        case VK_FORMAT_D32_SFLOAT_S8_UINT:
            return true;
        default:
            return false;
        }
    }

    // A partial inverse of GetVKFormat. Integer, depth and 8-bit single-channel formats have no
    // case, so D32_SFLOAT or R8_UNORM ends in the default branch although GetVKFormat can produce
    // it. Check the list before relying on a round trip.
    ResourceFormat GetResourceFormatFromVKFormat(VkFormat format)
    {
        switch (format)
        {
        // Mirrors the Unknown case of GetVKFormat, so an undefined format is not logged as an
        // error.
        case VK_FORMAT_UNDEFINED:                return ResourceFormat::Unknown;
        case VK_FORMAT_R8G8B8A8_UNORM:           return ResourceFormat::RGBA8_UNORM;
        case VK_FORMAT_R8G8B8A8_SNORM:           return ResourceFormat::RGBA8_SNORM;
        case VK_FORMAT_R8G8B8A8_SRGB:            return ResourceFormat::RGBA8_SRGB;
        case VK_FORMAT_B8G8R8A8_UNORM:           return ResourceFormat::BGRA8_UNORM;
        case VK_FORMAT_B8G8R8A8_SRGB:            return ResourceFormat::BGRA8_SRGB;
        case VK_FORMAT_A2B10G10R10_UNORM_PACK32: return ResourceFormat::RGB10A2_UNORM;
        case VK_FORMAT_A2R10G10B10_UNORM_PACK32: return ResourceFormat::BGR10A2_UNORM;
        case VK_FORMAT_R16_SFLOAT:               return ResourceFormat::R16_FLOAT;
        case VK_FORMAT_R16G16_SFLOAT:            return ResourceFormat::RG16_FLOAT;
        case VK_FORMAT_R16G16B16A16_UNORM:       return ResourceFormat::RGBA16_UNORM;
        case VK_FORMAT_R16G16B16A16_SNORM:       return ResourceFormat::RGBA16_SNORM;
        case VK_FORMAT_R16G16B16A16_SFLOAT:      return ResourceFormat::RGBA16_FLOAT;
        case VK_FORMAT_R32_SFLOAT:               return ResourceFormat::R32_FLOAT;
        case VK_FORMAT_R32G32_SFLOAT:            return ResourceFormat::RG32_FLOAT;
        case VK_FORMAT_R32G32B32A32_SFLOAT:      return ResourceFormat::RGBA32_FLOAT;
        // BC1 is mapped back from its RGBA forms, the ones GetVKFormat returns; the RGB forms
        // listed in kSrgbPairs reach the default branch.
        case VK_FORMAT_BC1_RGBA_UNORM_BLOCK:     return ResourceFormat::BC1_UNORM;
        case VK_FORMAT_BC1_RGBA_SRGB_BLOCK:      return ResourceFormat::BC1_SRGB;
        case VK_FORMAT_BC2_UNORM_BLOCK:          return ResourceFormat::BC2_UNORM;
        case VK_FORMAT_BC2_SRGB_BLOCK:           return ResourceFormat::BC2_SRGB;
        case VK_FORMAT_BC3_UNORM_BLOCK:          return ResourceFormat::BC3_UNORM;
        case VK_FORMAT_BC3_SRGB_BLOCK:           return ResourceFormat::BC3_SRGB;
        case VK_FORMAT_BC4_UNORM_BLOCK:          return ResourceFormat::BC4_UNORM;
        case VK_FORMAT_BC4_SNORM_BLOCK:          return ResourceFormat::BC4_SNORM;
        case VK_FORMAT_BC5_UNORM_BLOCK:          return ResourceFormat::BC5_UNORM;
        case VK_FORMAT_BC5_SNORM_BLOCK:          return ResourceFormat::BC5_SNORM;
        case VK_FORMAT_BC7_UNORM_BLOCK:          return ResourceFormat::BC7_UNORM;
        case VK_FORMAT_BC7_SRGB_BLOCK:           return ResourceFormat::BC7_SRGB;
        default:
            LogError(L"Cannot convert unknown format.");
            return ResourceFormat::Unknown;
        }
    }

} // namespace vessra
