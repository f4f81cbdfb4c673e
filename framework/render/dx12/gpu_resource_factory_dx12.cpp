// The factory apart from GPUResourceInternal: only it needs the running device (its allocator),
// so code that creates resources with a creator of its own links the class without the device.

#include "device_dx12.h"
#include "gpu_resource_dx12.h"

#include "core/framework.h"

namespace vessra
{
    std::unique_ptr<GPUResource> GPUResource::CreateGPUResource(const wchar_t* name, void* pOwner, ResourceState initialState,
                                                                const GPUResourceInitParams* pInitParams, bool resizable)
    {
        return std::make_unique<GPUResourceInternal>(name, pOwner, initialState, pInitParams, resizable,
                                                     GetDevice()->GetImpl()->GetResourceCreator());
    }

} // namespace vessra
