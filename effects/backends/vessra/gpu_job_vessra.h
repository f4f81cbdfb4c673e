#pragma once

// GPU jobs of the framework-written effects backend: the job queue, the barrier batch, clears,
// copies and compute dispatches recorded on a framework command list, and the end-of-dispatch
// unregistration.

#include "backend_context_vessra.h"

namespace vessra
{
    class CommandList;
    class GPUResource;
    class ResourceView;
} // namespace vessra

namespace lumora
{
    LumErrorCode ScheduleGpuJobVessra(LumInterface* backendInterface, const LumGpuJobDescription* job);
    LumErrorCode ExecuteGpuJobsVessra(LumInterface* backendInterface, LumCommandList commandList);
    LumErrorCode UnregisterResourcesVessra(LumInterface* backendInterface, LumCommandList commandList, uint32_t effectContextId);

    // Queues the barrier that brings the record to newState (a UAV barrier when it stays in
    // unordered access); a full batch is recorded first, so the order of barriers is kept.
    void AddBarrierVessra(BackendContextVessra* context, vessra::CommandList* commandList, LumResourceInternal index,
                          LumResourceStates newState);
    // Records the queued barriers in one call and empties the batch.
    void FlushBarriersVessra(BackendContextVessra* context, vessra::CommandList* commandList);

    // Drops the queued jobs that name the context's resources or pipelines.
    void PurgeContextJobsVessra(BackendContextVessra* context, uint32_t effectContextId);
    // Called when the backend state is built.
    void ResetUnregistrationCounterVessra();

    // The one graphics-layer-specific step: clears the texture through the view at index of both
    // view tables (clear_view_<api>.cpp).
    void ClearUavFloatVessra(vessra::CommandList* commandList, const vessra::GPUResource* resource,
                             const vessra::ResourceView& gpuViews, const vessra::ResourceView& cpuViews, uint32_t index,
                             const float color[4]);

} // namespace lumora
