#pragma once

// Reflection of an unoptimised SPIR-V compute module (optimisation strips the names the tables
// carry), grouped as the tables group bindings.

#include "binding_tables.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace vessra::shadergen
{
    struct ReflectedBinding
    {
        std::string name;
        uint32_t    set       = 0;
        uint32_t    binding   = 0;
        uint32_t    count     = 1;
        uint32_t    blockSize = 0; // constant blocks: declared size in bytes
    };

    struct ModuleReflection
    {
        // Per group, in ascending binding-number order (spirv-cross reports declaration order).
        std::array<std::vector<ReflectedBinding>, kBindingKindCount> groups;
    };

    // Throws std::runtime_error when the module cannot be parsed or uses a resource the tables
    // cannot carry (combined image samplers, texel buffers, push constants, runtime arrays).
    ModuleReflection ReflectModule(const std::vector<uint32_t>& words);
}
