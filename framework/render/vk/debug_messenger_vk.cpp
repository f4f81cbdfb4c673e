#include "debug_messenger_vk.h"

#include "core/assert.h"
#include "core/log.h"
#include "core/string_utils.h"

#include <atomic>
#include <string>

namespace vessra
{
    namespace
    {
        std::atomic<uint32_t> g_validationMessageCount{ 0 };
    } // namespace

    VKAPI_ATTR VkBool32 VKAPI_CALL VulkanDebugCallback(VkDebugUtilsMessageSeverityFlagBitsEXT /*severity*/,
                                                       VkDebugUtilsMessageTypeFlagsEXT /*types*/,
                                                       const VkDebugUtilsMessengerCallbackDataEXT* pCallbackData,
                                                       void* /*pUserData*/)
    {
        g_validationMessageCount.fetch_add(1);
        // The driver's text is an argument, never a format: a '%' in it stays as written.
        const std::wstring text = StringToWString(pCallbackData && pCallbackData->pMessage ? pCallbackData->pMessage : "");
        Log::Write(LogLevel::Warning, L"validation layer: %ls\n", text.c_str());
        return VK_FALSE;
    }

    uint32_t GetValidationMessageCount()
    {
        return g_validationMessageCount.load();
    }

    void DestroyDebugMessenger(VkInstance instance, VkDebugUtilsMessengerEXT messenger,
                               PFN_vkDestroyDebugUtilsMessengerEXT destroyMessenger)
    {
        if (messenger == VK_NULL_HANDLE)
            return;
        // Called from the device's destructor, which must not throw: a missing entry point only
        // leaks the messenger.
        if (destroyMessenger)
            destroyMessenger(instance, messenger, nullptr);
        else
            LogError(L"Couldn't find vkDestroyDebugUtilsMessengerEXT proc.");
    }

} // namespace vessra
