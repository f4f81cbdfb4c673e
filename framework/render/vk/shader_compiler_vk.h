#pragma once

#include "render/spirv_compiler.h"

#include <string>
#include <vector>

namespace vessra
{
    // The Vulkan-only arguments CompileShaderModule appends: SPIR-V for Vulkan 1.1 with the
    // binding model's register shifts.
    std::vector<std::wstring> GetVulkanShaderArguments(const std::vector<std::wstring>* extraArguments);

} // namespace vessra
