#pragma once

// Screen-space ambient occlusion on deinterleaved depth and normals, at half (native) or quarter
// (downsampled) output resolution, five quality levels, an edge-aware blur and a bilateral upscale.
// The output's red channel receives the visibility (1 = unoccluded); its other channels are kept.
// Outputs must be at least LUM_TRUFO_MIN_OUTPUT_SIZE pixels on each side: a smaller one would make
// the internal textures one-dimensional.

#include "lum_interface.h"

#include <cstdint>

inline constexpr uint32_t LUM_TRUFO_CONTEXT_SIZE    = 1280000; // bytes
inline constexpr uint32_t LUM_TRUFO_MIN_OUTPUT_SIZE = 8;       // pixels per side
inline constexpr uint32_t LUM_TRUFO_CONSTANT_WORDS  = 172;

typedef struct alignas(8) LumTrufoContext
{
    uint8_t data[LUM_TRUFO_CONTEXT_SIZE];
} LumTrufoContext;

typedef enum LumTrufoQuality : int32_t
{
    LUM_TRUFO_QUALITY_LOWEST  = 0,
    LUM_TRUFO_QUALITY_LOW     = 1,
    LUM_TRUFO_QUALITY_MEDIUM  = 2,
    LUM_TRUFO_QUALITY_HIGH    = 3,
    LUM_TRUFO_QUALITY_HIGHEST = 4, // adaptive sample counts through an importance map
} LumTrufoQuality;

typedef uint32_t LumTrufoShaderPermutationOptions;
inline constexpr LumTrufoShaderPermutationOptions LUM_TRUFO_SHADER_PERMUTATION_ALLOW_FP16   = 0x1u;
inline constexpr LumTrufoShaderPermutationOptions LUM_TRUFO_SHADER_PERMUTATION_OPTION_1     = 0x2u; // smart upscale
inline constexpr LumTrufoShaderPermutationOptions LUM_TRUFO_SHADER_PERMUTATION_FORCE_WAVE64 = 0x4u;

inline constexpr uint32_t LUM_TRUFO_RESOURCE_IDENTIFIER_CONSTANTS             = 0;
inline constexpr uint32_t LUM_TRUFO_RESOURCE_IDENTIFIER_INPUT_DEPTH           = 1;
inline constexpr uint32_t LUM_TRUFO_RESOURCE_IDENTIFIER_INPUT_NORMAL          = 2;
inline constexpr uint32_t LUM_TRUFO_RESOURCE_IDENTIFIER_DEINTERLEAVED_DEPTHS  = 3;
inline constexpr uint32_t LUM_TRUFO_RESOURCE_IDENTIFIER_DEINTERLEAVED_NORMALS = 4;
inline constexpr uint32_t LUM_TRUFO_RESOURCE_IDENTIFIER_SSAO_BUFFER_PING      = 5;
inline constexpr uint32_t LUM_TRUFO_RESOURCE_IDENTIFIER_SSAO_BUFFER_PONG      = 6;
inline constexpr uint32_t LUM_TRUFO_RESOURCE_IDENTIFIER_IMPORTANCE_MAP        = 7;
inline constexpr uint32_t LUM_TRUFO_RESOURCE_IDENTIFIER_IMPORTANCE_MAP_PONG   = 8;
inline constexpr uint32_t LUM_TRUFO_RESOURCE_IDENTIFIER_LOAD_COUNTER          = 10;
inline constexpr uint32_t LUM_TRUFO_RESOURCE_IDENTIFIER_OUTPUT                = 11;
inline constexpr uint32_t LUM_TRUFO_RESOURCE_IDENTIFIER_DEPTH_MIPS            = 12;
inline constexpr uint32_t LUM_TRUFO_RESOURCE_IDENTIFIER_COUNT                 = 16;

inline constexpr uint32_t LUM_TRUFO_PIPELINE_COUNT = 33;

typedef struct LumTrufoContextDescription
{
    LumInterface backendInterface;
    uint32_t     width;  // output size in pixels
    uint32_t     height;
    bool         useDownsampledSsao; // quarter instead of half resolution; fixes the internal sizes
} LumTrufoContextDescription;

typedef struct LumTrufoSettings
{
    float           radius;                // view-space units
    float           shadowMultiplier;
    float           shadowPower;
    float           shadowClamp;           // largest occlusion
    float           horizonAngleThreshold;
    float           fadeOutFrom;           // view distances of the fade-out
    float           fadeOutTo;
    LumTrufoQuality qualityLevel;
    float           adaptiveQualityLimit;  // highest quality only
    uint32_t        blurPassCount;         // above 8 acts as 8
    float           sharpness;             // blur edge sharpness
    float           reserved0;
    float           reserved1;
    float           detailShadowStrength;
    bool            generateNormals;       // normals from depth instead of the normal buffer
    float           bilateralSigmaSquared;
    float           bilateralSimilarityDistanceSigma;
} LumTrufoSettings;

typedef struct LumTrufoDispatchDescription
{
    LumCommandList commandList;
    LumResource    depthBuffer;   // at output size
    LumResource    normalBuffer;  // at output size; read unless generateNormals is set
    LumResource    outputBuffer;  // read-write: red receives the visibility
    const float*   proj;          // 16 floats, memory order
    const float*   normalsToView; // 16 floats read row by row: view normal = M x unpacked normal
    float          normalUnpackMul;
    float          normalUnpackAdd;
} LumTrufoDispatchDescription;

LumErrorCode lumTrufoContextCreate(LumTrufoContext* context, const LumTrufoContextDescription* description);

// Refuses a flag other than the one the context was created with (LUM_ERROR_INVALID_ARGUMENT).
LumErrorCode lumTrufoUpdateSettings(LumTrufoContext* context, const LumTrufoSettings* settings, bool useDownsampledSsao);

LumErrorCode lumTrufoContextDispatch(LumTrufoContext* context, const LumTrufoDispatchDescription* description);

LumErrorCode lumTrufoContextDestroy(LumTrufoContext* context);
