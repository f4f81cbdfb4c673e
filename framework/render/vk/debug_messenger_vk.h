#pragma once

// The validation-layer messenger shared by every device that runs over Vulkan (the Vulkan device
// and the Direct3D 12 device on vkd3d's instance): one count of the layer's messages per process.

#include <vulkan/vulkan.h>

#include <cstdint>

namespace vessra
{
    // Destroys a debug messenger (none: nothing); without the destroy entry point it logs an error
    // and leaks the messenger.
    void DestroyDebugMessenger(VkInstance instance, VkDebugUtilsMessengerEXT messenger,
                               PFN_vkDestroyDebugUtilsMessengerEXT destroyMessenger);

    // Validation-layer messages seen so far (all devices of the process).
    uint32_t GetValidationMessageCount();
    // The messenger's callback: logs the layer's text as a warning and counts it.
    VKAPI_ATTR VkBool32 VKAPI_CALL VulkanDebugCallback(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                                                       VkDebugUtilsMessageTypeFlagsEXT types,
                                                       const VkDebugUtilsMessengerCallbackDataEXT* pCallbackData, void* pUserData);

} // namespace vessra
