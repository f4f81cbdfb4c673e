#pragma once

// Lumora denoiser effect: cleans noisy ray-traced results over space and time. Two modes, one per
// context:
// - shadows: turns a ray-traced hit mask (one 32-bit word per 8 x 4 pixel tile, a pixel's
//   LUM_SHADOW_PIXEL_BIT set where it is in shadow) into a filtered shadow mask (1 lit, 0 in
//   shadow), by a
//   tile classification with reprojected moments and three edge-avoiding wavelet filter passes;
// - reflections: denoises reflection radiance (rgb, alpha the hit distance) over the tiles of a
//   tile list with a parallax-aware reprojection, a spatial prefilter and a temporal resolve, all
//   three dispatched indirectly from the caller's argument buffer.
//
// Conventions of both modes: texture coordinates run 0..1 with y down; a motion vector (scaled
// by motionVectorScale) is the previous minus the current texture coordinate; matrices are 16
// floats of a column-major matrix that transforms column vectors; normals are unpacked as
// stored x normalsUnpackMul + normalsUnpackAdd.
//
// Reflection tile list (Shaders/lum_tile_lists.h): one 32-bit entry per 8 x 8 tile, the tile's
// top-left pixel packed by LUM_PACK_TILE. The indirect arguments at byte offset 12 of the argument
// buffer give the groups, one tile per group, numbered row by row over two dimensions
// (LUM_INDIRECT_ITEM). The effect binds no tile count: a producer that dispatches more groups than
// it listed tiles pads the list up to the groups with 0xFFFFFFFF, an entry outside any window,
// which is skipped.
//
// Use: lumDenoiserContextCreate once, a dispatch of the context's mode per frame,
// lumDenoiserContextDestroy once. A change of window size needs a new context.

#include "lum_interface.h"

#include <cstdint>

inline constexpr uint32_t LUM_DENOISER_CONTEXT_SIZE = 20014; // 32-bit words

typedef struct alignas(8) LumDenoiserContext
{
    uint32_t data[LUM_DENOISER_CONTEXT_SIZE];
} LumDenoiserContext;

typedef uint32_t LumDenoiserContextFlags;
inline constexpr LumDenoiserContextFlags LUM_DENOISER_SHADOWS     = 0x1u;
inline constexpr LumDenoiserContextFlags LUM_DENOISER_REFLECTIONS = 0x2u;
// Shadows mode: the depth buffer is inverted (near 1, far 0).
inline constexpr LumDenoiserContextFlags LUM_DENOISER_INVERTED_DEPTH = 0x4u;

typedef enum LumDenoiserPass : uint32_t
{
    LUM_DENOISER_PASS_SHADOWS_PREPARE             = 0,
    LUM_DENOISER_PASS_SHADOWS_TILE_CLASSIFICATION = 1,
    LUM_DENOISER_PASS_SHADOWS_FILTER_0            = 2,
    LUM_DENOISER_PASS_SHADOWS_FILTER_1            = 3,
    LUM_DENOISER_PASS_SHADOWS_FILTER_2            = 4,
    LUM_DENOISER_PASS_REFLECTIONS_REPROJECT       = 5,
    LUM_DENOISER_PASS_REFLECTIONS_PREFILTER       = 6,
    LUM_DENOISER_PASS_REFLECTIONS_RESOLVE_TEMPORAL = 7,
    LUM_DENOISER_PASS_COUNT                       = 8,
} LumDenoiserPass;

typedef uint32_t LumDenoiserShaderPermutationOptions;
inline constexpr LumDenoiserShaderPermutationOptions LUM_DENOISER_SHADER_PERMUTATION_FORCE_WAVE64 = 0x1u;
inline constexpr LumDenoiserShaderPermutationOptions LUM_DENOISER_SHADER_PERMUTATION_ALLOW_FP16   = 0x2u;
// Shadows tile classification: inverted depth (the context flag 4).
inline constexpr LumDenoiserShaderPermutationOptions LUM_DENOISER_SHADER_PERMUTATION_OPTION_4 = 0x4u;

// Resource identifiers: indices of the effect's resource tables.
inline constexpr uint32_t LUM_DENOISER_RESOURCE_IDENTIFIER_HIT_MASK_RESULTS           = 1;
inline constexpr uint32_t LUM_DENOISER_RESOURCE_IDENTIFIER_SHADOWS_TILE_BUFFER        = 2;
inline constexpr uint32_t LUM_DENOISER_RESOURCE_IDENTIFIER_SHADOW_MASK                = 3;
inline constexpr uint32_t LUM_DENOISER_RESOURCE_IDENTIFIER_RAYTRACER_RESULT           = 4;
inline constexpr uint32_t LUM_DENOISER_RESOURCE_IDENTIFIER_DEPTH                      = 5;
inline constexpr uint32_t LUM_DENOISER_RESOURCE_IDENTIFIER_VELOCITY                   = 6;
inline constexpr uint32_t LUM_DENOISER_RESOURCE_IDENTIFIER_NORMAL                     = 7;
inline constexpr uint32_t LUM_DENOISER_RESOURCE_IDENTIFIER_FP16_NORMAL                = 8;
inline constexpr uint32_t LUM_DENOISER_RESOURCE_IDENTIFIER_PREVIOUS_DEPTH             = 9;
inline constexpr uint32_t LUM_DENOISER_RESOURCE_IDENTIFIER_TILE_METADATA              = 10; // shadows
inline constexpr uint32_t LUM_DENOISER_RESOURCE_IDENTIFIER_DENOISER_TILE_LIST         = 10; // reflections
inline constexpr uint32_t LUM_DENOISER_RESOURCE_IDENTIFIER_MOMENTS0                   = 11;
inline constexpr uint32_t LUM_DENOISER_RESOURCE_IDENTIFIER_MOMENTS1                   = 12;
inline constexpr uint32_t LUM_DENOISER_RESOURCE_IDENTIFIER_PREVIOUS_MOMENTS           = 13;
inline constexpr uint32_t LUM_DENOISER_RESOURCE_IDENTIFIER_CURRENT_MOMENTS            = 14;
inline constexpr uint32_t LUM_DENOISER_RESOURCE_IDENTIFIER_SCRATCH0                   = 15;
inline constexpr uint32_t LUM_DENOISER_RESOURCE_IDENTIFIER_SCRATCH1                   = 16;
inline constexpr uint32_t LUM_DENOISER_RESOURCE_IDENTIFIER_HISTORY                    = 17;
inline constexpr uint32_t LUM_DENOISER_RESOURCE_IDENTIFIER_REPROJECTION_RESULTS       = 18;
inline constexpr uint32_t LUM_DENOISER_RESOURCE_IDENTIFIER_FILTER_INPUT               = 19;
inline constexpr uint32_t LUM_DENOISER_RESOURCE_IDENTIFIER_FILTER_OUTPUT              = 20;
inline constexpr uint32_t LUM_DENOISER_RESOURCE_IDENTIFIER_INPUT_DEPTH_HIERARCHY      = 21;
inline constexpr uint32_t LUM_DENOISER_RESOURCE_IDENTIFIER_INPUT_MOTION_VECTORS       = 22;
inline constexpr uint32_t LUM_DENOISER_RESOURCE_IDENTIFIER_INPUT_NORMAL               = 23;
inline constexpr uint32_t LUM_DENOISER_RESOURCE_IDENTIFIER_OUTPUT                     = 24;
inline constexpr uint32_t LUM_DENOISER_RESOURCE_IDENTIFIER_RADIANCE                   = 25;
inline constexpr uint32_t LUM_DENOISER_RESOURCE_IDENTIFIER_RADIANCE_HISTORY           = 26;
inline constexpr uint32_t LUM_DENOISER_RESOURCE_IDENTIFIER_VARIANCE                   = 27;
inline constexpr uint32_t LUM_DENOISER_RESOURCE_IDENTIFIER_SAMPLE_COUNT               = 28;
inline constexpr uint32_t LUM_DENOISER_RESOURCE_IDENTIFIER_AVERAGE_RADIANCE           = 29;
inline constexpr uint32_t LUM_DENOISER_RESOURCE_IDENTIFIER_EXTRACTED_ROUGHNESS        = 31;
inline constexpr uint32_t LUM_DENOISER_RESOURCE_IDENTIFIER_DEPTH_HISTORY              = 32;
inline constexpr uint32_t LUM_DENOISER_RESOURCE_IDENTIFIER_NORMAL_HISTORY             = 33;
inline constexpr uint32_t LUM_DENOISER_RESOURCE_IDENTIFIER_ROUGHNESS_HISTORY          = 34;
inline constexpr uint32_t LUM_DENOISER_RESOURCE_IDENTIFIER_RADIANCE_A                 = 35;
inline constexpr uint32_t LUM_DENOISER_RESOURCE_IDENTIFIER_RADIANCE_B                 = 36;
inline constexpr uint32_t LUM_DENOISER_RESOURCE_IDENTIFIER_VARIANCE_A                 = 37;
inline constexpr uint32_t LUM_DENOISER_RESOURCE_IDENTIFIER_VARIANCE_B                 = 38;
inline constexpr uint32_t LUM_DENOISER_RESOURCE_IDENTIFIER_SAMPLE_COUNT0              = 39;
inline constexpr uint32_t LUM_DENOISER_RESOURCE_IDENTIFIER_SAMPLE_COUNT1              = 40;
inline constexpr uint32_t LUM_DENOISER_RESOURCE_IDENTIFIER_AVERAGE_RADIANCE0          = 41;
inline constexpr uint32_t LUM_DENOISER_RESOURCE_IDENTIFIER_AVERAGE_RADIANCE1          = 42;
inline constexpr uint32_t LUM_DENOISER_RESOURCE_IDENTIFIER_REPROJECTED_RADIANCE       = 43;
inline constexpr uint32_t LUM_DENOISER_RESOURCE_IDENTIFIER_INDIRECT_ARGS              = 44;
inline constexpr uint32_t LUM_DENOISER_RESOURCE_IDENTIFIER_COUNT                      = 45;

// Constant-block identifiers (the shadow blocks in the shadow passes, the reflection block in the
// reflection passes).
inline constexpr uint32_t LUM_DENOISER_CONSTANTBUFFER_IDENTIFIER_SHADOWS0    = 0;
inline constexpr uint32_t LUM_DENOISER_CONSTANTBUFFER_IDENTIFIER_SHADOWS1    = 1;
inline constexpr uint32_t LUM_DENOISER_CONSTANTBUFFER_IDENTIFIER_SHADOWS2    = 2;
inline constexpr uint32_t LUM_DENOISER_CONSTANTBUFFER_IDENTIFIER_REFLECTIONS = 0;

// Byte offset of the reflection passes' arguments in the indirect argument buffer.
inline constexpr uint32_t LUM_DENOISER_INDIRECT_ARGUMENTS_OFFSET = 12;

typedef struct LumDenoiserContextDescription
{
    uint32_t         flags;         // LumDenoiserContextFlags: exactly one of SHADOWS and REFLECTIONS
    uint32_t         windowSize[2]; // size of every internal texture and of every dispatch
    LumSurfaceFormat normalsHistoryBufferFormat; // format of the normal texture (reflections mode)
    LumInterface     backendInterface;
} LumDenoiserContextDescription;

typedef struct LumDenoiserShadowsDispatchDescription
{
    LumCommandList commandList;
    LumResource    hitMaskResults;   // R32_UINT, one texel per 8 x 4 tile
    LumResource    depth;            // R32_FLOAT
    LumResource    velocity;         // motion vectors
    LumResource    normal;
    LumResource    shadowMaskOutput; // storage texture; r: visibility
    float          motionVectorScale[2];
    float          normalsUnpackMul;
    float          normalsUnpackAdd;
    float          eye[3];
    uint32_t       frameIndex;
    float          projectionInverse[16];
    float          reprojectionMatrix[16]; // current clip space to the previous frame's
    float          viewProjectionInverse[16];
    float          depthSimilaritySigma;
} LumDenoiserShadowsDispatchDescription;

typedef struct LumDenoiserReflectionsDispatchDescription
{
    LumCommandList commandList;
    LumResource    depthHierarchy;     // mip 0 is the depth
    LumResource    motionVectors;
    LumResource    normal;
    LumResource    radianceA;          // this frame's radiance (alpha: hit distance); the result afterwards
    LumResource    radianceB;          // last frame's result; scratch afterwards
    LumResource    varianceA;
    LumResource    varianceB;          // last frame's variance
    LumResource    extractedRoughness;
    LumResource    denoiserTileList;
    LumResource    indirectArgumentsBuffer;
    LumResource    output;
    uint32_t       renderSize[2]; // not read: the context's window size is used
    float          motionVectorScale[2];
    float          invProjection[16];
    float          invView[16];
    float          prevViewProjection[16];
    float          normalsUnpackMul;
    float          normalsUnpackAdd;
    bool           isRoughnessPerceptual;
    uint32_t       reserved;
    float          temporalStabilityFactor; // 0..1: the share of history kept once it has converged
    float          roughnessThreshold;      // surfaces above it are not denoised by the caller's tiles
    uint32_t       frameIndex;
    bool           reset; // forget the accumulated history
} LumDenoiserReflectionsDispatchDescription;

// Creates the backend context, the mode's internal resources and its pipelines. Errors:
// LUM_ERROR_INVALID_POINTER (null argument; nothing written), LUM_ERROR_INCOMPLETE_INTERFACE,
// LUM_ERROR_INVALID_ARGUMENT (both mode flags, or the reflections mode with an UNKNOWN normal
// history format), else the failing backend call's code. On failure what was made is released and
// the block is zeroed: its dispatches return LUM_ERROR_NULL_DEVICE and its destroy does nothing.
LumErrorCode lumDenoiserContextCreate(LumDenoiserContext* context, const LumDenoiserContextDescription* description);

// Releases the pipelines, the internal resources (each once) and the backend context, and zeroes
// the block. A block never created (or already destroyed) makes no backend call. LUM_OK unless
// the context is null.
LumErrorCode lumDenoiserContextDestroy(LumDenoiserContext* context);

// Records the five shadow passes. LUM_ERROR_INVALID_POINTER, LUM_ERROR_NULL_DEVICE (not created),
// LUM_ERROR_INVALID_ARGUMENT (a reflections context), else the first backend failure.
LumErrorCode lumDenoiserContextDispatchShadows(LumDenoiserContext* context, const LumDenoiserShadowsDispatchDescription* description);

// Records the three reflection passes and the history copies. Errors as the shadows dispatch.
LumErrorCode lumDenoiserContextDispatchReflections(LumDenoiserContext* context,
                                                   const LumDenoiserReflectionsDispatchDescription* description);
