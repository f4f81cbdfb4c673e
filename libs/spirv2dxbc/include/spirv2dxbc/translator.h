#pragma once

// SPIR-V (as the project's HLSL front end writes it) to DXBC shader model 5.0.
//
// Covers compute, vertex and pixel shaders: constant buffers, structured, raw and typed
// buffers, textures and samplers, group-shared memory, atomics, structured control flow and
// 32-bit integer and float maths. Anything else (16-bit or 64-bit types, wave operations,
// register spaces, arrays of buffers, ...) is refused with an error naming the shader and the
// construct.
//
// What callers rely on:
// - Vertex and pixel shaders need the front end's semantic names (hlsl_functionality1); without
//   them inputs and outputs are named TEXCOORD<location>. Vertex outputs and pixel inputs keep
//   their locations as registers.
// - Structured buffers use the SPIR-V array stride (glslang's layout, not fxc's); arrays of uint
//   with stride 4 are declared raw, which both raw and structured views of stride 4 serve.
// - HLSL's integer % keeps the dividend's sign and SV_Position.w in a pixel shader is 1/w, as
//   the same SPIR-V gives on Vulkan.
// - Arrays of textures, storage textures and samplers take one register per element (element
//   k of an array at t<n> is t<n + k>), the form the runtime here binds: it has no descriptor
//   arrays. An index known only at run time selects among the elements in a switch, so its
//   cost grows with the array size (with both sizes when texture and sampler are both picked).
// - No shared state: calls from several threads at once are safe.

#include <cstdint>
#include <string>
#include <vector>

namespace vessra::spirv2dxbc
{
    // Binding numbers in the SPIR-V are the HLSL register plus a shift per register class,
    // the same shifts the Vulkan build compiles with.
    struct TranslateOptions
    {
        uint32_t TextureShift = 0;    // t
        uint32_t SamplerShift = 1000; // s
        uint32_t UavShift     = 2000; // u
        uint32_t CbvShift     = 3000; // b
        // Runs SPIR-V Tools' performance passes first; the translator needs inlined calls and
        // locals promoted to values, so only turn this off for modules already optimised.
        bool     Optimize     = true;
    };

    struct TranslateResult
    {
        std::vector<uint8_t> Dxbc;  // the container, empty on failure
        std::string          Error; // "<shader>: <what is not supported>" on failure

        bool Succeeded() const { return Error.empty(); }
    };

    // `shaderName` only appears in error messages.
    TranslateResult TranslateSpirvToDxbc(const std::string& shaderName, const std::vector<uint32_t>& spirv,
                                         const TranslateOptions& options = {});
} // namespace vessra::spirv2dxbc
