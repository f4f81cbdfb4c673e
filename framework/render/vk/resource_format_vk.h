#pragma once

#include "render/resource_format.h"

#include <vulkan/vulkan.h>

namespace vessra
{
    VkFormat           GetVKFormat(ResourceFormat format);
    // sRGB forms to their UNORM counterpart (seven pairs); others unchanged.
    VkFormat           GetVKUnormFormat(VkFormat format);
    // The inverse of GetVKUnormFormat on its seven pairs; others unchanged.
    VkFormat           GetVKSRGBFormat(VkFormat format);
    VkImageAspectFlags GetImageAspectMask(VkFormat format);
    bool               HasStencil(VkFormat format);
    // Formats with a depth aspect (stencil-only S8_UINT is not one).
    bool               IsDepthFormat(VkFormat format);
    // The surface's format as a ResourceFormat; error and Unknown for formats without one.
    ResourceFormat     GetResourceFormatFromVKFormat(VkFormat format);

} // namespace vessra
