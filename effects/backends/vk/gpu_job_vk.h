#pragma once

// GPU jobs of the Vulkan effects backend: the job queue, clear, copy and compute recording, and
// the resource-state tracking with its barrier queues.

#include "lum_interface.h"

#include <vulkan/vulkan.h>

namespace lumora
{
    struct BackendContextVK;
    struct BackendResourceVK;

    VkAccessFlags GetVKAccessFlagsFromResourceState(LumResourceStates state);
    VkImageLayout GetVKImageLayoutFromResourceState(LumResourceStates state);
    // The same for one image: a depth attachment is read in the read-only depth layout, as the
    // framework keeps it while it is not written.
    VkImageLayout GetVKImageLayoutFromResourceState(const BackendResourceVK& resource, LumResourceStates state);
    VkPipelineStageFlags GetVKPipelineStageFlagsFromResourceState(LumResourceStates state);

    // Queues one barrier moving the resource to newState (flushing first when a queue is full).
    void AddBarrierVK(BackendContextVK* context, LumResourceInternal index, LumResourceStates newState,
                      VkCommandBuffer commandBuffer);
    // Records the queued barriers as one pipeline barrier; nothing when none is queued.
    void FlushBarriersVK(BackendContextVK* context, VkCommandBuffer commandBuffer);
    // Drops the queued jobs that name a resource or pipeline of the context.
    void PurgeContextJobsVK(BackendContextVK* context, uint32_t effectContextId);

    LumErrorCode ScheduleGpuJobVK(LumInterface* backendInterface, const LumGpuJobDescription* job);
    LumErrorCode ExecuteGpuJobsVK(LumInterface* backendInterface, LumCommandList commandList);

} // namespace lumora
