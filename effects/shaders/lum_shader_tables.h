#pragma once

// Layout of the generated tables (lum_tables_<effect>.cpp, written by lum_shadergen). Internal
// to the shader library: backends see only SelectShaderBlob.

#include "lum_shader_blob.h"

#include <cstdint>

// One permutation array with the indirection from a pass key to its record.
struct LumShaderTable
{
    const LumShaderPermutation* permutations;
    uint32_t                    permutationCount;
    const int32_t*              indirection;
    uint32_t                    keyCount;
};

// The tables of one pass, indexed by wave64 * 2 + half for four tables and by wave64 for two.
// The wave64 tables of the Vulkan build alias the others: the lane count is imposed when the
// pipeline is made, not by the module.
struct LumShaderPassTables
{
    uint32_t       pass;
    uint32_t       tableCount;
    LumShaderTable tables[4];
};

struct LumShaderEffectTables
{
    const LumShaderPassTables* passes;
    uint32_t                   passCount;
};

extern const LumShaderEffectTables kLumDwnShaderTables;
extern const LumShaderEffectTables kLumShpShaderTables;
extern const LumShaderEffectTables kLumBlurShaderTables;
extern const LumShaderEffectTables kLumParallelSortShaderTables;
extern const LumShaderEffectTables kLumLensShaderTables;
extern const LumShaderEffectTables kLumVrsShaderTables;
extern const LumShaderEffectTables kLumTmqShaderTables;
extern const LumShaderEffectTables kLumDofShaderTables;
extern const LumShaderEffectTables kLumTrufoShaderTables;
extern const LumShaderEffectTables kLumDenoiserShaderTables;
extern const LumShaderEffectTables kLumZup1ShaderTables;
extern const LumShaderEffectTables kLumZup2ShaderTables;
extern const LumShaderEffectTables kLumClassifierShaderTables;
extern const LumShaderEffectTables kLumGlntShaderTables;

// The key of an effect's permutation options: the small integer that indexes the indirection
// tables of its passes (0 for an effect id past the last).
uint32_t ComputeShaderKey(LumEffect effect, uint32_t permutationOptions);
