#pragma once

#include <vulkan/vulkan.h>

namespace vessra
{
    // The enumerator name of a result ("VK_ERROR_DEVICE_LOST"), or "VkResult(<n>)".
    const char* VkResultName(VkResult result);

    // Ends the program with a message naming the call, where it was made and its result.
    [[noreturn]] void VkCheckFailed(const char* callText, const char* file, int line, VkResult result);

} // namespace vessra

// For calls whose failure leaves nothing sound to go on with.
#define VK_CHECK(call)                                                       \
    do                                                                       \
    {                                                                        \
        const VkResult vkCheckResult_ = (call);                              \
        if (vkCheckResult_ != VK_SUCCESS)                                    \
            ::vessra::VkCheckFailed(#call, __FILE__, __LINE__, vkCheckResult_); \
    } while (false)

namespace vessra
{
    // A zeroed Vulkan record with its structure type set.
    template <typename T>
    constexpr T MakeVkStruct(VkStructureType type)
    {
        T value{};
        value.sType = type;
        return value;
    }
} // namespace vessra
