#pragma once

// Checks each compiled permutation against the binding tables, optimises and validates it,
// removes duplicates and writes one effect's tables as C++.

#include "module_reflection.h"
#include "binding_tables.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace vessra::shadergen
{
    // Limits of the backends' pipeline state (16 bindings per kind, 3 constant blocks) and of
    // the interface's constant blocks (256 words).
    constexpr uint32_t kMaxBindingsPerKind      = 16;
    constexpr uint32_t kMaxConstantBuffers      = 3;
    constexpr uint32_t kMaxTextureElements      = 16;
    constexpr uint32_t kMaxConstantBufferBytes  = 256 * 4;
    constexpr uint32_t kSamplerBindingBase      = 1000;

    // Every difference between the module's reflection and the variant's expected bindings, each
    // naming the binding; empty when they agree.
    std::vector<std::string> CheckReflection(const EffectBindings& effect, const PassBindings& pass, const Variant& variant,
                                             const ModuleReflection& reflection);

    // Performance passes and debug-info stripping, then validation for Vulkan 1.2. Throws
    // std::runtime_error with the validator's message.
    std::vector<uint32_t> OptimiseAndValidate(const std::vector<uint32_t>& words);

    struct BuildStats
    {
        uint32_t modules = 0;     // compiled permutations read
        uint32_t uniqueBlobs = 0; // after removing byte-identical modules
        uint32_t records = 0;     // distinct permutation records over all tables
    };

    // Reads <spvDir>/<ModuleStem>.spv of every variant of every pass, checks, optimises and
    // emits the tables. Throws std::runtime_error whose message lists every failed check.
    BuildStats BuildEffectTables(const EffectBindings& effect, const std::filesystem::path& spvDir, const std::filesystem::path& tablesName,
                                 std::string& outSource);

    // kLum<Name>ShaderTables: "dwn" -> "Dwn", "parallel_sort" -> "ParallelSort".
    std::string EffectSymbol(const std::string& name);
}
