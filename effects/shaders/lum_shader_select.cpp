#include "lum_shader_blob.h"
#include "lum_shader_tables.h"

#include <array>

namespace
{
    // Per effect, the option bit that asks for 64-lane waves (it also picks the wave64 tables).
    constexpr std::array<uint32_t, LUM_EFFECT_COUNT> kWave64Bits = {
        0x40,  // ZUP2
        0x8,   // ZUP1
        0x4,   // DWN
        0x400, // BLUR
        0x4,   // TRUFO
        0x2,   // SHP
        0x1,   // DENOISER
        0x1,   // LENS
        0x2,   // PARALLEL_SORT
        0x1,   // GLNT
        0x2,   // VRS
        0x2,   // TMQ
        0x10,  // DOF
        0x2,   // CLASSIFIER
    };

    constexpr uint32_t kDofPassCount = 5;

    constexpr uint32_t kDwnHalfBit   = 0x8;
    constexpr uint32_t kDwnFilterMin = 0x20;
    constexpr uint32_t kDwnFilterMax = 0x40;
    constexpr uint32_t kDwnFilterMean = 0x10;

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
            const uint32_t        index = tables.tableCount == 4 ? (wave64 ? 2u : 0u) + (half ? 1u : 0u) : (wave64 ? 1u : 0u);
            const LumShaderTable& table = tables.tables[index];
            if (key < table.keyCount)
                CopyPermutation(table.permutations[table.indirection[key]], blob);
            return;
        }
    }

    // (options & 0x3) + 4 * filter, the filter being the lowest set of mean, min, max (mean
    // when none is set).
    uint32_t DwnKey(uint32_t options)
    {
        uint32_t filter = 0;
        if ((options & kDwnFilterMean) == 0)
        {
            if ((options & kDwnFilterMin) != 0)
                filter = 1;
            else if ((options & kDwnFilterMax) != 0)
                filter = 2;
        }
        return (options & 0x3u) + 4u * filter;
    }

    LumErrorCode SelectDwnShaderBlob(uint32_t pass, uint32_t options, LumShaderBlob* pOutBlob)
    {
        const bool wave64 = (options & kWave64Bits[LUM_EFFECT_DWN]) != 0;
        const bool half   = (options & kDwnHalfBit) != 0;
        SelectFromTables(kLumDwnShaderTables, pass, wave64, half, DwnKey(options), *pOutBlob);
        return LUM_OK;
    }
}

LumErrorCode SelectShaderBlob(LumEffect effect, uint32_t pass, uint32_t permutationOptions, LumShaderBlob* pOutBlob)
{
    if (pOutBlob == nullptr)
        return LUM_ERROR_INVALID_POINTER;
    switch (effect)
    {
    case LUM_EFFECT_DWN:
        return SelectDwnShaderBlob(pass, permutationOptions, pOutBlob);
    case LUM_EFFECT_DOF:
        return pass < kDofPassCount ? LUM_OK : LUM_ERROR_INVALID_ENUM;
    default:
        // Effects whose shaders are not built yet, and ids past the last effect.
        return LUM_OK;
    }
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
    *pOutRequested = (permutationOptions & kWave64Bits[effect]) != 0;
    return LUM_OK;
}
