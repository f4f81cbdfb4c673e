#pragma once

// HLSL to SPIR-V with the settings the project's shader compiler uses (register shifts
// t 0, s 1000, u 2000, b 3000, D3D cbuffer packing, semantic names for vertex and pixel
// shaders).

#include <cstdint>
#include <string>
#include <vector>

namespace vessra::spirv2dxbc::test
{
    enum class HlslStage { Compute, Vertex, Pixel };

    struct HlslCompileResult
    {
        std::vector<uint32_t> Spirv;
        std::string           Error;
    };

    // vulkanMinor picks the target environment (Vulkan 1.0 to 1.3, SPIR-V 1.0 to 1.6).
    HlslCompileResult CompileHlsl(const std::string& source, const std::string& entry, HlslStage stage,
                                  const std::string& includeFolder = {}, bool enable16BitTypes = false,
                                  uint32_t vulkanMinor = 1);
} // namespace vessra::spirv2dxbc::test
