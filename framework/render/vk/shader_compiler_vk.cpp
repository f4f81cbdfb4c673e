/*
 * Forwards start-up and compilation to the shared SPIR-V compiler, and builds the Vulkan argument
 * list, which moves the b, s, t and u registers of space 0 by one constant each.
 */
#include "shader_compiler_vk.h"

namespace vessra
{
    std::vector<std::wstring> GetVulkanShaderArguments(const std::vector<std::wstring>* extraArguments)
    {
        std::vector<std::wstring> arguments = {
            L"-spirv", L"-fspv-target-env=vulkan1.1",
            L"-fvk-b-shift", std::to_wstring(kCBVBindingShift), L"0",
            L"-fvk-s-shift", std::to_wstring(kSamplerBindingShift), L"0",
            L"-fvk-t-shift", std::to_wstring(kTextureBindingShift), L"0",
            L"-fvk-u-shift", std::to_wstring(kUAVBindingShift), L"0",
        };
        // Caller arguments follow the fixed ones; a null pointer adds none.
        if (extraArguments)
            arguments.insert(arguments.end(), extraArguments->begin(), extraArguments->end());
        return arguments;
    }

    int32_t InitShaderCompiler()
    {
        return InitSpirvCompiler() ? 0 : -1;
    }

    std::unique_ptr<ShaderBlob> CompileShader(ShaderBuildDesc& desc, const std::vector<std::wstring>* extraArguments)
    {
        return CompileShaderToSpirv(desc, extraArguments, false);
    }

} // namespace vessra
