#pragma once

#include "render/spirv_compiler.h"

#include <string>
#include <vector>

namespace vessra
{
    // The arguments the Direct3D 12 build compiles with: the HLSL goes to SPIR-V with the same
    // register shifts as on Vulkan, which the translator undoes into registers again.
    std::vector<std::wstring> GetDX12ShaderArguments(const std::vector<std::wstring>* extraArguments);

    // The name a shader goes by in messages: its path under the shader folder, or the text name.
    std::wstring GetShaderMessageName(const ShaderBuildDesc& desc);

} // namespace vessra
