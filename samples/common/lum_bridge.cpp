/*
 * Translates framework resources, formats and command buffers into the records the native Vulkan
 * effects backend takes. A resource is wrapped only after its tracked state has been compared with
 * the state the effect is told; then a buffer or texture description is built and joined to the
 * Vulkan handle. Failures are logged and answered with the same null-handle record that a null
 * resource gives, so a caller can tell the two apart only by the log. Nothing here issues a
 * barrier: the resource must already be in the requested state.
 */
#include "lum_bridge.h"

#include "core/assert.h"
#include "render/barrier.h"
#include "render/buffer.h"
#include "render/gpu_resource.h"
#include "render/texture.h"
#include "render/vk/gpu_resource_vk.h"

#include <string>

namespace vessra
{
    namespace
    {
        // The framework state an effect's resource state stands for; the layouts must agree, or
        // the barriers on both sides of a dispatch would start from layouts the image is not in.
        bool TrackedStateMatches(ResourceState tracked, LumResourceStates state)
        {
            // The comparison is exact, not a subset test. A resource tracked as ShaderResource
            // matches PIXEL_COMPUTE_READ but fails COMPUTE_READ, which wants
            // NonPixelShaderResource.
            switch (state)
            {
            case LUM_RESOURCE_STATE_UNORDERED_ACCESS:
                return tracked == ResourceState::UnorderedAccess;
            case LUM_RESOURCE_STATE_COMPUTE_READ:
                return tracked == ResourceState::NonPixelShaderResource;
            case LUM_RESOURCE_STATE_PIXEL_READ:
                return tracked == ResourceState::PixelShaderResource;
            case LUM_RESOURCE_STATE_PIXEL_COMPUTE_READ:
                return tracked == ResourceState::ShaderResource;
            case LUM_RESOURCE_STATE_COPY_SRC:
                return tracked == ResourceState::CopySource;
            case LUM_RESOURCE_STATE_GENERIC_READ:
                return tracked == ResourceState::GenericRead;
            case LUM_RESOURCE_STATE_COPY_DEST:
                return tracked == ResourceState::CopyDest;
            case LUM_RESOURCE_STATE_INDIRECT_ARGUMENT:
                return tracked == ResourceState::IndirectArgument;
            // An effect state without a case matches nothing, so a resource handed over in it is
            // refused rather than passed on unchecked.
            default:
                return false;
            }
        }

        // One description covers the whole image, so a single subresource in another state rejects
        // it. With three mips, two in NonPixelShaderResource and one still in UnorderedAccess, a
        // request for COMPUTE_READ fails.
        bool AllSubResourcesIn(const GPUResource* resource, LumResourceStates state)
        {
            for (uint32_t sub = 0; sub < resource->GetSubresourceCount(); ++sub)
                if (!TrackedStateMatches(resource->GetCurrentResourceState(sub), state))
                    return false;
            return true;
        }

        bool IsDepthFormat(ResourceFormat format)
        {
            return format == ResourceFormat::D16_UNORM || format == ResourceFormat::D32_FLOAT;
        }

        // Size goes into width and the element stride into height. For an index buffer the stride
        // follows from the format: R16_UINT gives 2, any other format gives 4.
        LumResourceDescription DescribeBuffer(const Buffer* buffer)
        {
            const BufferDesc&      desc        = buffer->GetDesc();
            LumResourceDescription description = {};
            description.type                   = LUM_RESOURCE_TYPE_BUFFER;
            // UNKNOWN is the normal value for a buffer; only textures are refused for it later.
            description.format                 = LUM_SURFACE_FORMAT_UNKNOWN;
            description.width                  = desc.Size;
            // An index buffer keeps its format where other buffers keep the stride.
            if (desc.Type == BufferType::Index)
                description.height = desc.Format == ResourceFormat::R16_UINT ? 2 : 4;
            else
                description.height = desc.Stride;
            // Set for every buffer, without looking at its flags.
            description.usage = LUM_RESOURCE_USAGE_UAV;
            return description;
        }

        LumResourceDescription DescribeTexture(const GPUResource* resource, const Texture* texture,
                                               LumResourceUsage additionalUsage)
        {
            const TextureDesc&     desc        = texture->GetDesc();
            LumResourceDescription description = {};
            // May come back as UNKNOWN; the caller checks for that before it wraps the image.
            description.format                 = GetLumSurfaceFormat(desc.Format);
            description.width                  = desc.Width;
            description.height                 = desc.Height;
            // One field serves both meanings: the depth of a 3D texture or the layer count of an
            // array.
            description.depth                  = desc.DepthOrArraySize;
            // The description's 0 means "full chain"; the image knows how many levels that made.
            description.mipCount = resource->GetImpl()->GetImageCreateInfo().mipLevels;
            description.usage    = additionalUsage;
            if (IsDepthFormat(desc.Format))
                description.usage |= LUM_RESOURCE_USAGE_DEPTHTARGET;
            // A depth attachment: the backend then reads it in the read-only depth layout the
            // framework keeps it in.
            if ((resource->GetImpl()->GetImageCreateInfo().usage & VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT) != 0)
                description.usage |= LUM_RESOURCE_USAGE_RENDERTARGET;
            // The enum values are cast to integers so that the single flag can be masked out of
            // the combination.
            if ((static_cast<uint32_t>(desc.Flags) & static_cast<uint32_t>(ResourceFlags::AllowUnorderedAccess)) != 0)
                description.usage |= LUM_RESOURCE_USAGE_UAV;
            // Chosen after the usage bits are complete, because the cube case reads them.
            switch (desc.Dimension)
            {
            case TextureResourceDimension::Texture1D:
                description.type = LUM_RESOURCE_TYPE_TEXTURE1D;
                break;
            case TextureResourceDimension::Texture2D:
                description.type = LUM_RESOURCE_TYPE_TEXTURE2D;
                break;
            case TextureResourceDimension::Texture3D:
                description.type = LUM_RESOURCE_TYPE_TEXTURE3D;
                break;
            case TextureResourceDimension::CubeMap:
                // A cube map passed with ARRAYVIEW in additionalUsage is described as a 2D
                // texture, so its faces are addressed as layers; without the bit it stays a cube.
                description.type = (description.usage & LUM_RESOURCE_USAGE_ARRAYVIEW) != 0 ? LUM_RESOURCE_TYPE_TEXTURE2D
                                                                                           : LUM_RESOURCE_TYPE_TEXTURE_CUBE;
                break;
            default:
                description.type = LUM_RESOURCE_TYPE_BUFFER;
                break;
            }
            return description;
        }
    } // namespace

    // Formats are matched one by one, and a format without a case becomes UNKNOWN, which makes
    // GetLumResourceFromVessra refuse the texture. A new texture format therefore needs a line
    // here before an effect can use it.
    LumSurfaceFormat GetLumSurfaceFormat(ResourceFormat format)
    {
        switch (format)
        {
        case ResourceFormat::R8_UINT:         return LUM_SURFACE_FORMAT_R8_UINT;
        case ResourceFormat::R8_UNORM:        return LUM_SURFACE_FORMAT_R8_UNORM;
        case ResourceFormat::R16_UINT:        return LUM_SURFACE_FORMAT_R16_UINT;
        case ResourceFormat::R16_FLOAT:       return LUM_SURFACE_FORMAT_R16_FLOAT;
        case ResourceFormat::R16_UNORM:       return LUM_SURFACE_FORMAT_R16_UNORM;
        case ResourceFormat::R16_SNORM:       return LUM_SURFACE_FORMAT_R16_SNORM;
        case ResourceFormat::RG8_UNORM:       return LUM_SURFACE_FORMAT_R8G8_UNORM;
        case ResourceFormat::R32_UINT:        return LUM_SURFACE_FORMAT_R32_UINT;
        case ResourceFormat::RGBA8_UNORM:     return LUM_SURFACE_FORMAT_R8G8B8A8_UNORM;
        case ResourceFormat::RGBA8_SRGB:      return LUM_SURFACE_FORMAT_R8G8B8A8_SRGB;
        case ResourceFormat::RGBA8_TYPELESS:  return LUM_SURFACE_FORMAT_R8G8B8A8_TYPELESS;
        case ResourceFormat::RG11B10_FLOAT:   return LUM_SURFACE_FORMAT_R11G11B10_FLOAT;
        case ResourceFormat::RG16_UINT:       return LUM_SURFACE_FORMAT_R16G16_UINT;
        case ResourceFormat::RG16_FLOAT:      return LUM_SURFACE_FORMAT_R16G16_FLOAT;
        case ResourceFormat::R32_FLOAT:       return LUM_SURFACE_FORMAT_R32_FLOAT;
        // Depth is presented as a single-channel float, the same result as R32_FLOAT; that it is a
        // depth texture survives only in the DEPTHTARGET usage bit.
        case ResourceFormat::D32_FLOAT:       return LUM_SURFACE_FORMAT_R32_FLOAT;
        case ResourceFormat::RGBA16_FLOAT:    return LUM_SURFACE_FORMAT_R16G16B16A16_FLOAT;
        case ResourceFormat::RG32_FLOAT:      return LUM_SURFACE_FORMAT_R32G32_FLOAT;
        case ResourceFormat::RGBA32_UINT:     return LUM_SURFACE_FORMAT_R32G32B32A32_UINT;
        case ResourceFormat::RGBA32_FLOAT:    return LUM_SURFACE_FORMAT_R32G32B32A32_FLOAT;
        case ResourceFormat::RGBA32_TYPELESS: return LUM_SURFACE_FORMAT_R32G32B32A32_TYPELESS;
        // D16_UNORM ends here too, although IsDepthFormat recognises it.
        default:                              return LUM_SURFACE_FORMAT_UNKNOWN;
        }
    }

    // The checks run in order: null, state, then kind of resource, and for textures the format.
    // The record carries the raw Vulkan handle, so the framework resource has to stay alive while
    // the effect uses it.
    LumResource GetLumResourceFromVessra(const GPUResource* resource, const wchar_t* name, LumResourceStates state,
                                         LumResourceUsage additionalUsage)
    {
        // Null is accepted without a log entry, which lets a caller pass an optional resource
        // straight through.
        if (resource == nullptr)
            return lumGetResourceVK(nullptr, {}, nullptr, state);

        // The conditional yields a temporary string whose life the reference extends to the end of
        // the function, so c_str() stays valid in the messages below. The label serves only those
        // messages; the record is built without it.
        const std::wstring& label = name != nullptr ? std::wstring(name) : resource->GetName();
        if (!AllSubResourcesIn(resource, state))
        {
            // The tracked state printed is a single value, so when subresources differ it need not
            // be the one that failed the comparison.
            LogError(L"Effect resource %ls: the state handed to the effect (%u) is not the state the framework tracks (%u)",
                     label.c_str(), static_cast<uint32_t>(state), static_cast<uint32_t>(resource->GetCurrentResourceState()));
            return lumGetResourceVK(nullptr, {}, nullptr, state);
        }

        if (const Buffer* buffer = resource->GetBuffer())
            return lumGetResourceVK(resource->GetImpl()->VKBuffer(), DescribeBuffer(buffer), nullptr, state);
        if (const Texture* texture = resource->GetTexture())
        {
            const LumResourceDescription description = DescribeTexture(resource, texture, additionalUsage);
            // Tested after the description is built, since the format translation happens there.
            if (description.format == LUM_SURFACE_FORMAT_UNKNOWN)
            {
                LogError(L"Effect resource %ls: its format has no effects equivalent", label.c_str());
                return lumGetResourceVK(nullptr, {}, nullptr, state);
            }
            return lumGetResourceVK(resource->GetImpl()->VKImage(), description, nullptr, state);
        }
        LogError(L"Effect resource %ls is neither a texture nor a buffer", label.c_str());
        return lumGetResourceVK(nullptr, {}, nullptr, state);
    }

} // namespace vessra

// A VkCommandBuffer is a pointer handle, so this only changes its type: nothing is allocated, and
// beginning, ending and submitting the buffer remain with its owner.
LumCommandList lumGetCommandListVK(VkCommandBuffer commandBuffer)
{
    return static_cast<LumCommandList>(commandBuffer);
}
