#pragma once

#include <vulkan/vulkan.h>

namespace vessra
{
    // A zeroed Vulkan record with its structure type (and chain) set; keeps the partial brace
    // form, which -Wextra flags, out of the code.
    template <typename T>
    T VkInit(VkStructureType type, void* pNext = nullptr)
    {
        T value{};
        value.sType = type;
        value.pNext = pNext;
        return value;
    }

} // namespace vessra
