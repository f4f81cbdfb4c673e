#pragma once

#include <vulkan/vulkan.h>

#include <vector>

namespace vessra
{
    // Instance extensions the framework window's surface needs; empty without a window.
    std::vector<const char*> GetSurfaceInstanceExtensions();

    // Creates the surface of the framework window on an instance created with the extensions
    // above. VK_ERROR_INITIALIZATION_FAILED without a window or when creation fails (logged).
    VkResult CreateWindowSurface(VkInstance instance, VkSurfaceKHR* surface);

} // namespace vessra
