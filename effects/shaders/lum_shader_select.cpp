/*
 * Maps an effect, a pass and a set of option bits to one precompiled record and copies that
 * record's pointers and counts into the caller's blob. SelectShaderBlob takes the effect's row
 * from kEffects, which gives the two bits that choose a table and the function that reduces the
 * options to a key. SelectFromTables then finds the pass and follows the key through the table's
 * indirection to the permutation. ComputeShaderKey and IsWave64Requested read the same rows, so a
 * change to a row reaches them too.
 */
#include "lum_shader_blob.h"
#include "lum_shader_tables.h"

#include <array>
#include <bit>
#include <initializer_list>

namespace
{
    // Position of the first listed bit that is set in options; 0 when none is.
    uint32_t LowestOf(uint32_t options, std::initializer_list<uint32_t> bits)
    {
        // The first match in list order wins, so the lists must be ascending for the lowest bit to
        // win: 0x60 against { 0x10, 0x20, 0x40 } gives 1.
        uint32_t position = 0;
        for (uint32_t bit : bits)
        {
            if ((options & bit) != 0)
                return position;
            ++position;
        }
        return 0;
    }

    // Keeps bits 0x1 to 0x20; the wave64 and half bits, 0x40 and 0x80, pick the table and must
    // stay out of the key.
    uint32_t Zup2Key(uint32_t options) { return options & 0x3Fu; }
    uint32_t Zup1Key(uint32_t options) { return options & 0x7u; }
    // Two option bits and three filter positions give keys 0 to 11: 0x42 gives 2 + 4 * 2 = 10.
    uint32_t DwnKey(uint32_t options) { return (options & 0x3u) + 4 * LowestOf(options, { 0x10, 0x20, 0x40 }); }
    uint32_t BlurKey(uint32_t options)
    {
        // Kernel size: the lowest set of the ten size bits 0x1 to 0x200 (3 x 3 when none is).
        const uint32_t sizes = options & 0x3FFu;
        // Zero is handled apart because countr_zero returns 32 for it, which would run into the
        // other part of the key.
        const uint32_t size  = sizes != 0 ? static_cast<uint32_t>(std::countr_zero(sizes)) : 0;
        // Sizes reach only position 9, so a stride of 16 keeps the runs apart: 0x4200 gives 16 * 2
        // + 9 = 41.
        return 16 * LowestOf(options, { 0x1000, 0x2000, 0x4000 }) + size;
    }
    uint32_t TrufoKey(uint32_t options) { return (options >> 1) & 1u; }
    // The stride of 2 leaves room for the low bit: 0x91 gives 1 + 2 * 1 = 3.
    uint32_t ShpKey(uint32_t options) { return (options & 1u) + 2 * LowestOf(options, { 0x8, 0x10, 0x20, 0x40, 0x80 }); }
    uint32_t DenoiserKey(uint32_t options) { return (options >> 2) & 1u; }
    uint32_t SingleKey(uint32_t) { return 0; }
    uint32_t ParallelSortKey(uint32_t options) { return options & 1u; }
    uint32_t GlntKey(uint32_t options) { return (options >> 2) & 1u; }
    uint32_t VrsKey(uint32_t options) { return (options & 1u) + 2 * LowestOf(options, { 0x8, 0x10, 0x20 }); }
    // Reverses the order of the three low bits: 0x1 gives 4, 0x2 gives 2 and 0x4 gives 1.
    uint32_t DofKey(uint32_t options) { return ((options & 1u) << 2) + (options & 2u) + ((options >> 2) & 1u); }
    uint32_t ClassifierKey(uint32_t options)
    {
        // The shadow-map mode only when its bit is set and the other mode's is clear.
        const bool shadowMapMode = (options & 0x20u) != 0 && (options & 0x10u) == 0;
        // Options 0x28 give 3; adding 0x10 turns the shadow-map part off and gives 1.
        return ((options >> 3) & 1u) + (shadowMapMode ? 2u : 0u);
    }

    // Per effect: the bits that pick its table (wave64, half precision; 0 when it has none), its
    // key formula, and its generated tables (none yet for effects whose shaders are not built).
    struct EffectSelection
    {
        uint32_t                     wave64Bit;
        uint32_t                     halfBit;
        uint32_t                     (*key)(uint32_t options);
        const LumShaderEffectTables* tables;
    };

    // Rows are indexed by the effect's numeric value, so their order must follow LumEffect; the
    // assertion below checks only their number. A zero half bit makes the half-precision test
    // false for whatever options are passed.
    constexpr std::array<EffectSelection, LUM_EFFECT_COUNT> kEffects = { {
        { 0x40, 0x80, Zup2Key, &kLumZup2ShaderTables }, // ZUP2
        { 0x8, 0x10, Zup1Key, &kLumZup1ShaderTables }, // ZUP1
        { 0x4, 0x8, DwnKey, &kLumDwnShaderTables },    // DWN
        { 0x400, 0x800, BlurKey, &kLumBlurShaderTables }, // BLUR
        { 0x4, 0x1, TrufoKey, &kLumTrufoShaderTables }, // TRUFO
        { 0x2, 0x4, ShpKey, &kLumShpShaderTables },    // SHP
        { 0x1, 0x2, DenoiserKey, &kLumDenoiserShaderTables }, // DENOISER
        { 0x1, 0x2, SingleKey, &kLumLensShaderTables },  // LENS
        { 0x2, 0x0, ParallelSortKey, &kLumParallelSortShaderTables }, // PARALLEL_SORT
        { 0x1, 0x2, GlntKey, &kLumGlntShaderTables }, // GLNT
        { 0x2, 0x4, VrsKey, &kLumVrsShaderTables },  // VRS
        { 0x2, 0x4, SingleKey, &kLumTmqShaderTables }, // TMQ
        { 0x10, 0x8, DofKey, &kLumDofShaderTables },   // DOF
        { 0x2, 0x4, ClassifierKey, &kLumClassifierShaderTables }, // CLASSIFIER
    } };
    static_assert(kEffects.size() == LUM_EFFECT_COUNT, "one selection entry per effect");

    constexpr uint32_t kDofPassCount = 5;

    // The group's spaces are not passed on, as LumShaderBlob has no field for them.
    void CopyGroup(const LumShaderBindingGroup& group, uint32_t& count, const char* const*& names, const uint32_t*& bindings,
                   const uint32_t*& counts)
    {
        count    = group.count;
        names    = group.names;
        bindings = group.bindings;
        counts   = group.counts;
    }

    void CopyPermutation(const LumShaderPermutation& permutation, LumShaderBlob& blob)
    {
        blob.data = permutation.blobData;
        blob.size = permutation.blobSize;
        CopyGroup(permutation.constantBuffers, blob.cbvCount, blob.boundConstantBufferNames, blob.boundConstantBuffers,
                  blob.boundConstantBufferCounts);
        CopyGroup(permutation.srvTextures, blob.srvTextureCount, blob.boundSRVTextureNames, blob.boundSRVTextures, blob.boundSRVTextureCounts);
        CopyGroup(permutation.uavTextures, blob.uavTextureCount, blob.boundUAVTextureNames, blob.boundUAVTextures, blob.boundUAVTextureCounts);
        CopyGroup(permutation.srvBuffers, blob.srvBufferCount, blob.boundSRVBufferNames, blob.boundSRVBuffers, blob.boundSRVBufferCounts);
        CopyGroup(permutation.uavBuffers, blob.uavBufferCount, blob.boundUAVBufferNames, blob.boundUAVBuffers, blob.boundUAVBufferCounts);
        CopyGroup(permutation.samplers, blob.samplerCount, blob.boundSamplerNames, blob.boundSamplers, blob.boundSamplerCounts);
        CopyGroup(permutation.rtAccelerationStructures, blob.rtAccelerationStructureCount, blob.boundRTAccelerationStructureNames,
                  blob.boundRTAccelerationStructures, blob.boundRTAccelerationStructureCounts);
    }

    // Picks the pass's table by (wave64, half) and its record by key; a pass without tables
    // leaves the blob untouched.
    void SelectFromTables(const LumShaderEffectTables& effect, uint32_t pass, bool wave64, bool half, uint32_t key, LumShaderBlob& blob)
    {
        for (uint32_t i = 0; i < effect.passCount; ++i)
        {
            const LumShaderPassTables& tables = effect.passes[i];
            if (tables.pass != pass)
                continue;
            // With four tables, wave64 and half together give index 3. With another count half is
            // ignored and the index is 0 or 1, so such a pass needs at least two tables.
            const uint32_t        index = tables.tableCount == 4 ? (wave64 ? 2u : 0u) + (half ? 1u : 0u) : (wave64 ? 1u : 0u);
            const LumShaderTable& table = tables.tables[index];
            // A key past the indirection array leaves the blob as it was, and SelectShaderBlob
            // still returns LUM_OK.
            if (key < table.keyCount)
                CopyPermutation(table.permutations[table.indirection[key]], blob);
            return;
        }
    }
}

uint32_t ComputeShaderKey(LumEffect effect, uint32_t permutationOptions)
{
    return static_cast<uint32_t>(effect) < LUM_EFFECT_COUNT ? kEffects[effect].key(permutationOptions) : 0;
}

LumErrorCode SelectShaderBlob(LumEffect effect, uint32_t pass, uint32_t permutationOptions, LumShaderBlob* pOutBlob)
{
    if (pOutBlob == nullptr)
        return LUM_ERROR_INVALID_POINTER;
    // Must precede the kEffects lookup. The unsigned cast turns a negative id into a large one, so
    // one comparison covers both ends.
    if (static_cast<uint32_t>(effect) >= LUM_EFFECT_COUNT)
        return LUM_OK;
    if (effect == LUM_EFFECT_DOF && pass >= kDofPassCount)
        return LUM_ERROR_INVALID_ENUM;
    const EffectSelection& selection = kEffects[effect];
    if (selection.tables == nullptr)
        return LUM_OK;
    const bool wave64 = (permutationOptions & selection.wave64Bit) != 0;
    const bool half   = (permutationOptions & selection.halfBit) != 0;
    SelectFromTables(*selection.tables, pass, wave64, half, selection.key(permutationOptions), *pOutBlob);
    return LUM_OK;
}

LumErrorCode IsWave64Requested(LumEffect effect, uint32_t permutationOptions, bool* pOutRequested)
{
    if (pOutRequested == nullptr)
        return LUM_ERROR_INVALID_POINTER;
    if (static_cast<uint32_t>(effect) >= LUM_EFFECT_COUNT)
    {
        *pOutRequested = false;
        return LUM_ERROR_BACKEND_API_ERROR;
    }
    *pOutRequested = (permutationOptions & kEffects[effect].wave64Bit) != 0;
    return LUM_OK;
}
