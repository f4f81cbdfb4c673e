#pragma once

#include "render/barrier.h"
#include "render/device.h"

#include <vulkan/vulkan.h>

namespace vessra
{
    // Critical error for states without an access mask.
    VkAccessFlags GetVKAccessMask(ResourceState state);
    // Critical error for states without an image layout.
    VkImageLayout GetVKImageLayout(ResourceState state);
    // The layout of an image of format and usage in state: a depth target in a read-only state
    // stays in the depth read-only layout, so it can be depth-tested and sampled in one pass.
    VkImageLayout GetVKImageLayout(ResourceState state, VkFormat format, VkImageUsageFlags usage);
    // Whether a depth image in state is only read (sampled, tested, or both).
    bool IsReadOnlyDepthState(ResourceState state);
    // The layout a sampled view of an image of format and usage is read in.
    VkImageLayout GetShaderReadLayout(VkFormat format, VkImageUsageFlags usage);

    // Stages a barrier on a list of this queue type waits for and blocks. Graphics lists carry
    // compute dispatches and copies too, so they order every command.
    VkPipelineStageFlags GetBarrierStageMask(QueueType queueType);

    // The writable state an image goes through on its way from Present/Undefined to a shader
    // read state, chosen from its usage (first match). False when no usage fits.
    bool GetIntermediateTransition(VkImageUsageFlags usage, VkAccessFlags& access, VkImageLayout& layout);

} // namespace vessra
