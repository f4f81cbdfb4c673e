/*
 * Turns Vulkan result codes into readable names and ends the program when a checked call fails.
 */
#include "vk_check.h"

#include "core/assert.h"

#include <cstdio>

namespace vessra
{
    // The returned text is a string literal, so it stays valid for the whole run and must not be
    // freed.
    const char* VkResultName(VkResult result)
    {
        switch (result)
        {
// Makes the case label and its text from one token, so the two cannot differ. Enumerators that are
// aliases of a listed value must stay out, because a repeated case label does not compile.
#define VESSRA_RESULT_NAME(name) \
    case name:                   \
        return #name;
            VESSRA_RESULT_NAME(VK_SUCCESS)
            VESSRA_RESULT_NAME(VK_NOT_READY)
            VESSRA_RESULT_NAME(VK_TIMEOUT)
            VESSRA_RESULT_NAME(VK_EVENT_SET)
            VESSRA_RESULT_NAME(VK_EVENT_RESET)
            VESSRA_RESULT_NAME(VK_INCOMPLETE)
            VESSRA_RESULT_NAME(VK_ERROR_OUT_OF_HOST_MEMORY)
            VESSRA_RESULT_NAME(VK_ERROR_OUT_OF_DEVICE_MEMORY)
            VESSRA_RESULT_NAME(VK_ERROR_INITIALIZATION_FAILED)
            VESSRA_RESULT_NAME(VK_ERROR_DEVICE_LOST)
            VESSRA_RESULT_NAME(VK_ERROR_MEMORY_MAP_FAILED)
            VESSRA_RESULT_NAME(VK_ERROR_LAYER_NOT_PRESENT)
            VESSRA_RESULT_NAME(VK_ERROR_EXTENSION_NOT_PRESENT)
            VESSRA_RESULT_NAME(VK_ERROR_FEATURE_NOT_PRESENT)
            VESSRA_RESULT_NAME(VK_ERROR_INCOMPATIBLE_DRIVER)
            VESSRA_RESULT_NAME(VK_ERROR_TOO_MANY_OBJECTS)
            VESSRA_RESULT_NAME(VK_ERROR_FORMAT_NOT_SUPPORTED)
            VESSRA_RESULT_NAME(VK_ERROR_FRAGMENTED_POOL)
            VESSRA_RESULT_NAME(VK_ERROR_UNKNOWN)
            VESSRA_RESULT_NAME(VK_ERROR_OUT_OF_POOL_MEMORY)
            VESSRA_RESULT_NAME(VK_ERROR_INVALID_EXTERNAL_HANDLE)
            VESSRA_RESULT_NAME(VK_ERROR_FRAGMENTATION)
            VESSRA_RESULT_NAME(VK_ERROR_INVALID_OPAQUE_CAPTURE_ADDRESS)
            VESSRA_RESULT_NAME(VK_ERROR_SURFACE_LOST_KHR)
            VESSRA_RESULT_NAME(VK_ERROR_NATIVE_WINDOW_IN_USE_KHR)
            VESSRA_RESULT_NAME(VK_SUBOPTIMAL_KHR)
            VESSRA_RESULT_NAME(VK_ERROR_OUT_OF_DATE_KHR)
            VESSRA_RESULT_NAME(VK_ERROR_VALIDATION_FAILED_EXT)
#undef VESSRA_RESULT_NAME
        default:
            return "VkResult(unknown)";
        }
    }

    // VK_CHECK comes here for anything but VK_SUCCESS, which includes positive codes such as
    // VK_INCOMPLETE and VK_SUBOPTIMAL_KHR. Calls that may return those in normal use need their
    // own handling.
    void VkCheckFailed(const char* callText, const char* file, int line, VkResult result)
    {
        CriticalError(L"Vulkan call %s failed with %s (%s: %d)", callText, VkResultName(result), file, line);
    }

} // namespace vessra
