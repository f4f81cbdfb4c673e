#include "gpu_job_vessra.h"

// ResourceViewInfo is each graphics layer's own record; this file is the Vulkan build's.
#include "render/command_list.h"
#include "render/vk/resource_view_vk.h"

namespace lumora
{
    void ClearUavFloatVessra(vessra::CommandList* commandList, const vessra::GPUResource* resource,
                             const vessra::ResourceView& gpuViews, const vessra::ResourceView& cpuViews, uint32_t index,
                             const float color[4])
    {
        const vessra::ResourceViewInfo gpuView = gpuViews.GetViewInfo(index);
        const vessra::ResourceViewInfo cpuView = cpuViews.GetViewInfo(index);
        vessra::ClearUAVFloat(commandList, resource, &gpuView, &cpuView, color);
    }
} // namespace lumora
