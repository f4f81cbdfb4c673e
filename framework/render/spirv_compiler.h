#pragma once

// The HLSL (and GLSL) to SPIR-V half of the run-time shader compiler, shared by the backends:
// compiler arguments, the SPIR-V compiler itself and validation of its output.

#include "render/shader_compiler.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vessra
{
    // Vulkan binding = HLSL register + shift, all in descriptor set 0 (register space 0).
    inline constexpr uint32_t kTextureBindingShift  = 0;    // t
    inline constexpr uint32_t kSamplerBindingShift  = 1000; // s
    inline constexpr uint32_t kUAVBindingShift      = 2000; // u
    inline constexpr uint32_t kCBVBindingShift      = 3000; // b
    inline constexpr uint32_t kBindingModelSet      = 0;

    enum class ShaderOptimization : uint32_t
    {
        None,        // -O0, -Od
        Performance, // -O1 .. -O3 and the default
    };

    enum class ShaderTargetEnv : uint32_t
    {
        Vulkan1_0,
        Vulkan1_1,
        Vulkan1_2,
        Vulkan1_3,
    };

    // The compiler-argument list translated for the SPIR-V compiler. Every argument either maps
    // onto a field here, is a documented no-op, or is refused: nothing is dropped silently.
    struct ShaderCompilerOptions
    {
        std::wstring       EntryPoint;
        ShaderStage        Stage              = ShaderStage::Compute;
        bool               WarningsAsErrors   = false;
        bool               DebugInfo          = false;
        ShaderOptimization Optimization       = ShaderOptimization::Performance;
        ShaderTargetEnv    TargetEnv          = ShaderTargetEnv::Vulkan1_0;
        bool               Enable16BitTypes   = false;
        // Register-class shifts; without one the register number is the binding.
        uint32_t           TextureShift       = 0;
        uint32_t           SamplerShift       = 0;
        uint32_t           UAVShift           = 0;
        uint32_t           CBVShift           = 0;
        DefineList         Defines;           // from -D, applied after the source's own define lines
    };

    // Translates arguments as GetShaderCompilerArguments and CompileShaderModule produce them.
    // An argument with no equivalent here, or a malformed one, is a critical error naming it.
    ShaderCompilerOptions TranslateShaderCompilerArguments(const std::vector<std::wstring>& arguments);

    // Validates SPIR-V for the target environment; false with the validator's text.
    bool ValidateSpirv(const std::vector<uint32_t>& words, ShaderTargetEnv env, std::wstring& message);

    // Creates the process-wide SPIR-V compiler once; false when it cannot be created.
    bool InitSpirvCompiler();

    // Compiles desc with the given arguments into validated SPIR-V. semanticNames keeps HLSL
    // semantic names on vertex and pixel shader inputs and outputs. Any diagnostic is critical;
    // null when no code came out or the compiler was not initialised (logged).
    std::unique_ptr<ShaderBlob> CompileShaderToSpirv(ShaderBuildDesc& desc, const std::vector<std::wstring>* arguments,
                                                     bool semanticNames);

} // namespace vessra
