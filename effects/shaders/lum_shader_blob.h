#pragma once

// The precompiled shader tables of every effect and the one way into them. A backend's pipeline
// creation selects a blob by effect, pass and permutation options, makes its shader module and
// builds its descriptor layout from the reflection carried beside it.

#include "lum_interface.h"

#include <cstdint>

// The bindings of one kind of one permutation, in ascending binding-number order.
typedef struct LumShaderBindingGroup
{
    uint32_t           count;
    const char* const* names;
    const uint32_t*    bindings;
    const uint32_t*    counts; // array size of each binding, 1 for a plain binding
    const uint32_t*    spaces; // descriptor set; 0 throughout
} LumShaderBindingGroup;

// One compiled permutation: a SPIR-V module (entry "main", set 0) and its reflection, grouped in
// the fixed order every backend relies on.
typedef struct LumShaderPermutation
{
    uint32_t              blobSize;
    const uint8_t*        blobData;
    LumShaderBindingGroup constantBuffers;
    LumShaderBindingGroup srvTextures;
    LumShaderBindingGroup uavTextures;
    LumShaderBindingGroup srvBuffers;
    LumShaderBindingGroup uavBuffers;
    LumShaderBindingGroup samplers;
    LumShaderBindingGroup rtAccelerationStructures;
} LumShaderPermutation;

// What SelectShaderBlob fills: pointers into the tables, valid for the life of the program.
typedef struct LumShaderBlob
{
    const uint8_t* data;
    uint32_t       size;

    uint32_t cbvCount;
    uint32_t srvTextureCount;
    uint32_t uavTextureCount;
    uint32_t srvBufferCount;
    uint32_t uavBufferCount;
    uint32_t samplerCount;
    uint32_t rtAccelerationStructureCount;

    const char* const* boundConstantBufferNames;
    const uint32_t*    boundConstantBuffers;
    const uint32_t*    boundConstantBufferCounts;
    const char* const* boundSRVTextureNames;
    const uint32_t*    boundSRVTextures;
    const uint32_t*    boundSRVTextureCounts;
    const char* const* boundUAVTextureNames;
    const uint32_t*    boundUAVTextures;
    const uint32_t*    boundUAVTextureCounts;
    const char* const* boundSRVBufferNames;
    const uint32_t*    boundSRVBuffers;
    const uint32_t*    boundSRVBufferCounts;
    const char* const* boundUAVBufferNames;
    const uint32_t*    boundUAVBuffers;
    const uint32_t*    boundUAVBufferCounts;
    const char* const* boundSamplerNames;
    const uint32_t*    boundSamplers;
    const uint32_t*    boundSamplerCounts;
    const char* const* boundRTAccelerationStructureNames;
    const uint32_t*    boundRTAccelerationStructures;
    const uint32_t*    boundRTAccelerationStructureCounts;
} LumShaderBlob;

// Fills *pOutBlob with the blob of (effect, pass, permutationOptions). Callers clear the blob
// first: an effect or pass without tables returns LUM_OK and leaves it as passed (a backend
// refuses the empty blob). LUM_ERROR_INVALID_POINTER for a null pOutBlob; LUM_ERROR_INVALID_ENUM
// for a depth-of-field pass above 4.
LumErrorCode SelectShaderBlob(LumEffect effect, uint32_t pass, uint32_t permutationOptions, LumShaderBlob* pOutBlob);

// Stores whether the options ask for 64-lane waves (the effect's wave64 bit).
// LUM_ERROR_BACKEND_API_ERROR (and false) for an effect id above 13.
LumErrorCode IsWave64Requested(LumEffect effect, uint32_t permutationOptions, bool* pOutRequested);
