#include "lum_backend_binding.h"

#include "lum_bridge.h"

#include "core/framework.h"
#include "render/command_list.h"
#include "render/device.h"
#include "render/vk/command_list_vk.h"
#include "render/vk/device_vk.h"

#include <atomic>

namespace vessra
{
    namespace
    {
        std::atomic<LumBackendKind> g_backendKind{ LumBackendKind::NativeVulkan };
    }

    void SetLumBackendKind(LumBackendKind kind) { g_backendKind.store(kind); }

    LumBackendKind GetLumBackendKind() { return g_backendKind.load(); }

    LumErrorCode LumInitBackendInterface(LumInterface* out, std::vector<uint8_t>& scratch, uint32_t maxContexts)
    {
        DeviceInternal*              pDevice = GetDevice()->GetImpl();
        const LumVkDeviceDescription device  = { pDevice->VKDevice(), pDevice->VKPhysicalDevice(), nullptr };
        scratch.assign(lumGetScratchMemorySizeVK(pDevice->VKPhysicalDevice(), maxContexts), 0);
        return lumGetInterfaceVK(out, lumGetDeviceVK(&device), scratch.data(), scratch.size(), maxContexts);
    }

    LumCommandList LumGetCommandList(CommandList* pCmdList) { return lumGetCommandListVK(pCmdList->GetImpl()->VKCmdBuffer()); }

    LumResource LumGetResource(const GPUResource* resource, const wchar_t* name, LumResourceStates state, LumResourceUsage additionalUsage)
    {
        return GetLumResourceFromVessra(resource, name, state, additionalUsage);
    }

} // namespace vessra
