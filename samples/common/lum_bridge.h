#pragma once

// Hands framework resources and command lists to the effects library: the surface-format table,
// the wrapper that makes a LumResource of a framework GPU resource, and the command-list getter.

#include "lum_vk.h"

#include "render/resource_format.h"

namespace vessra
{
    class GPUResource;

    // The effects' name of a framework format; LUM_SURFACE_FORMAT_UNKNOWN for formats the effects
    // have none for (among them D16_UNORM, RGBA8_SNORM and the block-compressed ones). D32_FLOAT
    // is handed over as a single-channel 32-bit float surface.
    LumSurfaceFormat GetLumSurfaceFormat(ResourceFormat format);

    // Wraps a framework texture or buffer, in `state`, for one effect dispatch. A texture gets its
    // image's real mip count (a full chain is stored as 0 in its description) and the additional
    // usage bits; a buffer is {size, stride, UAV}. A null resource gives an empty record in `state`.
    // The state must be the one the framework tracks for every sub-resource, since the effect
    // returns the resource to it: on a mismatch, or for a texture whose format the effects cannot
    // view, the error is logged with the resource's name and the record is empty.
    LumResource GetLumResourceFromVessra(const GPUResource* resource, const wchar_t* name, LumResourceStates state,
                                         LumResourceUsage additionalUsage = 0);

} // namespace vessra

// A Vulkan LumCommandList is the command buffer itself.
LumCommandList lumGetCommandListVK(VkCommandBuffer commandBuffer);
