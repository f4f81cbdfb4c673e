/*
 * Routes three calls (interface set-up, command list, resource wrapper) to one of two backends
 * according to a process-wide atomic that each call reads afresh. The choice therefore has to be
 * made before LumInitBackendInterface and left alone afterwards, or a command list or resource of
 * one backend would reach an interface built for the other. On the native path, resources go
 * through the bridge's GetLumResourceFromVessra; on the framework path, a local overload of the
 * same name describes them.
 */
#include "lum_backend_binding.h"

#include "lum_bridge.h"
#include "lum_vessra.h"

#include "core/framework.h"
#include "render/command_list.h"
#include "render/device.h"
#include "render/vk/command_list_vk.h"
#include "render/vk/device_vk.h"
#include "render/buffer.h"
#include "render/gpu_resource.h"
#include "render/resource_format.h"
#include "render/texture.h"

#include <atomic>

namespace vessra
{
    namespace
    {
        // A program that never calls SetLumBackendKind gets the native Vulkan backend.
        std::atomic<LumBackendKind> g_backendKind{ LumBackendKind::NativeVulkan };

        LumResourceType TypeOf(TextureResourceDimension dimension, LumResourceUsage usage)
        {
            switch (dimension)
            {
            case TextureResourceDimension::Texture1D: return LUM_RESOURCE_TYPE_TEXTURE1D;
            case TextureResourceDimension::Texture2D: return LUM_RESOURCE_TYPE_TEXTURE2D;
            case TextureResourceDimension::Texture3D: return LUM_RESOURCE_TYPE_TEXTURE3D;
            case TextureResourceDimension::CubeMap:
                // The caller's usage decides how a cube map is seen: with the ARRAYVIEW bit it is
                // described as a 2D texture, without it as a cube.
                return (usage & LUM_RESOURCE_USAGE_ARRAYVIEW) != 0 ? LUM_RESOURCE_TYPE_TEXTURE2D : LUM_RESOURCE_TYPE_TEXTURE_CUBE;
            default: return static_cast<LumResourceType>(0);
            }
        }

        // The framework-written backend's wrapping of a framework resource: it keeps the resource
        // itself, and its registration rebuilds the rest from the framework object.
        LumResource* GetLumResourceFromVessra(LumResource* out, GPUResource* resource, LumResourceStates state,
                                              LumResourceUsage additionalUsage)
        {
            LumResourceDescription description = {};
            // Null still goes through the backend's own wrapper, with a zeroed description, so the
            // caller gets a record in that backend's form.
            if (resource == nullptr)
                return lumGetResourceVessra(out, nullptr, &description, nullptr, state);
            if (const Buffer* buffer = resource->GetBuffer())
            {
                description.type   = LUM_RESOURCE_TYPE_BUFFER;
                description.width  = buffer->GetDesc().Size;
                // For a buffer the height field carries the stride, and width carries the size.
                description.height = buffer->GetDesc().Stride;
                description.usage  = LUM_RESOURCE_USAGE_UAV;
            }
            else if (const Texture* texture = resource->GetTexture())
            {
                const TextureDesc& desc = texture->GetDesc();
                description.type        = TypeOf(desc.Dimension, additionalUsage);
                description.format      = GetLumSurfaceFormat(desc.Format);
                description.width       = desc.Width;
                description.height      = desc.Height;
                description.depth       = desc.DepthOrArraySize;
                description.mipCount    = desc.MipCount;
                // The caller's bits come first; the depth and unordered-access bits below are only
                // added to them, never taken away.
                description.usage       = additionalUsage;
                if (IsDepth(desc.Format))
                    description.usage |= LUM_RESOURCE_USAGE_DEPTHTARGET;
                if (HasFlag(desc.Flags, ResourceFlags::AllowUnorderedAccess))
                    description.usage |= LUM_RESOURCE_USAGE_UAV;
            }
            return lumGetResourceVessra(out, resource, &description, nullptr, state);
        }
    } // namespace

    void SetLumBackendKind(LumBackendKind kind) { g_backendKind.store(kind); }

    LumBackendKind GetLumBackendKind() { return g_backendKind.load(); }

    LumErrorCode LumInitBackendInterface(LumInterface* out, std::vector<uint8_t>& scratch, uint32_t maxContexts)
    {
        if (GetLumBackendKind() == LumBackendKind::Framework)
        {
            // assign both resizes and zero-fills, so a second call with the same vector wipes, and
            // may move, the memory an earlier interface was given.
            scratch.assign(lumGetScratchMemorySizeVessra(maxContexts), 0);
            return lumGetInterfaceVessra(out, lumGetDeviceVessra(GetDevice()), scratch.data(), scratch.size(), maxContexts);
        }
        DeviceInternal*              pDevice = GetDevice()->GetImpl();
        const LumVkDeviceDescription device  = { pDevice->VKDevice(), pDevice->VKPhysicalDevice(), nullptr };
        // The native size depends on the physical device as well as on the context count, so the
        // device has to exist before this call.
        scratch.assign(lumGetScratchMemorySizeVK(pDevice->VKPhysicalDevice(), maxContexts), 0);
        return lumGetInterfaceVK(out, lumGetDeviceVK(&device), scratch.data(), scratch.size(), maxContexts);
    }

    LumCommandList LumGetCommandList(CommandList* pCmdList)
    {
        if (GetLumBackendKind() == LumBackendKind::Framework)
            return lumGetCommandListVessra(pCmdList);
        return lumGetCommandListVK(pCmdList->GetImpl()->VKCmdBuffer());
    }

    LumResource LumGetResource(const GPUResource* resource, const wchar_t* name, LumResourceStates state, LumResourceUsage additionalUsage)
    {
        if (GetLumBackendKind() == LumBackendKind::Framework)
        {
            // Framework calls take the resource as their own; the backend never writes through it.
            LumResource wrapped;
            // The pointer as first argument selects the local overload. The name is not passed on,
            // and no tracked-state comparison is made on this path, unlike the native one below.
            GetLumResourceFromVessra(&wrapped, const_cast<GPUResource*>(resource), state, additionalUsage);
            return wrapped;
        }
        return GetLumResourceFromVessra(resource, name, state, additionalUsage);
    }

} // namespace vessra
