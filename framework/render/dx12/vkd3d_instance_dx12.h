#pragma once

// vkd3d's Vulkan instance, made with the framework's validation messenger when asked, and the
// Direct3D 12 devices created on it.

#include "com_ref_dx12.h"

#include <vkd3d.h>

#include <cstdint>
#include <vector>

namespace vessra
{
    class Vkd3dInstance
    {
    public:
        // With validation, vkd3d's vkCreateInstance gets the validation layer and the instance
        // gets the messenger that counts the layer's messages (GetValidationMessageCount). Fatal
        // when vkd3d cannot make the instance.
        Vkd3dInstance(bool validation, const std::vector<const char*>& extensions);
        ~Vkd3dInstance();

        Vkd3dInstance(const Vkd3dInstance&)            = delete;
        Vkd3dInstance& operator=(const Vkd3dInstance&) = delete;

        vkd3d_instance* Get() const { return m_pInstance; }
        VkInstance      GetVkInstance() const { return vkd3d_instance_get_vk_instance(m_pInstance); }
        bool            HasMessenger() const { return m_messenger != VK_NULL_HANDLE; }

        // A device on the physical device at the highest feature level it offers, from requested
        // down to 11_0, with the Vulkan device extensions given (presenting needs some); a lower
        // level than requested logs one warning naming the requested one. Null when no level works.
        ComRef<ID3D12Device> CreateDevice(VkPhysicalDevice physicalDevice, D3D_FEATURE_LEVEL requested,
                                          D3D_FEATURE_LEVEL* pObtained = nullptr,
                                          const std::vector<const char*>& deviceExtensions = {}) const;

    private:
        vkd3d_instance*                     m_pInstance = nullptr;
        VkDebugUtilsMessengerEXT            m_messenger = VK_NULL_HANDLE;
        PFN_vkDestroyDebugUtilsMessengerEXT m_destroyMessenger = nullptr;
    };

    // The one validation message this runtime causes by itself and that is logged but not counted:
    // it gives every view of an image the image's usage, so an sRGB view of a storage image (made
    // typeless for its UNORM UAV) names storage use its format lacks (the driver reads and writes
    // such views correctly). Any other message, the same one for another format included, counts.
    bool IsRuntimeViewUsageMessage(const VkDebugUtilsMessengerCallbackDataEXT* pCallbackData);

    // The messenger callback of vkd3d's instance: the message above is logged as such, every other
    // one goes to VulkanDebugCallback (logged and counted).
    VKAPI_ATTR VkBool32 VKAPI_CALL Vkd3dDebugCallback(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                                                      VkDebugUtilsMessageTypeFlagsEXT types,
                                                      const VkDebugUtilsMessengerCallbackDataEXT* pCallbackData, void* pUserData);

    // "12_0", "11_1" ...: the level's name in messages.
    const wchar_t* GetFeatureLevelName(D3D_FEATURE_LEVEL level);

} // namespace vessra
