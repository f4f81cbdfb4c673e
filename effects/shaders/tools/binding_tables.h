#pragma once

// The machine-readable binding tables (lum_shader_bindings.json): per effect its table bits, key
// formula and static samplers; per pass its source, tables, variants and expected bindings.

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace vessra::shadergen
{
    // The seven binding groups, in the order of LumShaderPermutation.
    enum class BindingKind : uint32_t
    {
        ConstantBuffer,
        SrvTexture,
        UavTexture,
        SrvBuffer,
        UavBuffer,
        Sampler,
        AccelerationStructure,
        Count
    };
    constexpr size_t kBindingKindCount = static_cast<size_t>(BindingKind::Count);

    // The spelling the JSON uses ("cb", "srvTexture", ...).
    const char* BindingKindName(BindingKind kind);

    using DefineValues = std::map<std::string, int>;

    struct ExpectedBinding
    {
        BindingKind kind = BindingKind::ConstantBuffer;
        std::string name;     // as the tables carry it (may be empty for a constant block)
        std::string glslName; // as the shader declares it; equals name unless overridden
        uint32_t    binding = 0;
        uint32_t    count   = 1;
        uint32_t    words   = 0;  // constant blocks: size in 32-bit words
        DefineValues when;        // exists only in variants whose defines have these values
    };

    struct Variant
    {
        std::vector<uint32_t> keys;
        DefineValues          defines;
    };

    struct PassBindings
    {
        uint32_t                     pass = 0;
        std::string                  label;
        std::string                  source; // relative to the repository root
        uint32_t                     tables = 4;
        std::vector<Variant>         variants;
        std::vector<ExpectedBinding> bindings;
    };

    // One term of a key: ((options >> shift) & mask) * scale, or, with lowestOf, the position of
    // the first listed bit that is set (0 when none is) times scale.
    struct KeyTerm
    {
        uint32_t              mask  = 0;
        uint32_t              shift = 0;
        std::vector<uint32_t> lowestOf;
        uint32_t              scale = 1;
    };

    struct EffectBindings
    {
        std::string              name; // lower case, as in file and symbol names
        uint32_t                 effect    = 0;
        uint32_t                 wave64Bit = 0;
        uint32_t                 halfBit   = 0;
        std::vector<std::string> samplers; // static samplers, bound at 1000 + position
        std::vector<KeyTerm>     key;
        uint32_t                 keyCount = 1;
        std::vector<PassBindings>    passes;
    };

    // Throws std::runtime_error naming the file and the element that is wrong.
    std::vector<EffectBindings> LoadBindingTables(const std::filesystem::path& path);

    uint32_t EvaluateKey(const EffectBindings& effect, uint32_t options);

    // Expected bindings of one variant (their `when` matched), sorted by kind then number.
    std::vector<ExpectedBinding> ExpectedBindingsOf(const PassBindings& pass, const Variant& variant);

    // File stem of a compiled module: <effect>_p<pass>_v<variant>_h<half>.
    std::string ModuleStem(const EffectBindings& effect, const PassBindings& pass, size_t variantIndex, uint32_t half);

    // "LUM_DWN_LINEAR=1 LUM_DWN_LDS=0 ..." for messages.
    std::string DescribeDefines(const DefineValues& defines);
}
