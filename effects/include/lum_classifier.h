#pragma once

// Lumora tile classifier: decides, per screen tile, where rays are needed. Two independent passes,
// one per context:
//  - shadows ("CLASSIFIER-CLASSIFY", 8 x 4 pixel tiles): tests each pixel against up to four
//    shadow-map cascades of the light and queues the tiles the maps cannot decide (penumbrae,
//    points outside every cascade) with the pixels that need a shadow ray; it seeds the ray-hit
//    texture with the maps' verdict. Tiles fully lit or fully in shadow queue nothing.
//  - reflections ("CLASSIFIER-REFLECTIONS", 8 x 8 pixel tiles): sorts glossy pixels into a
//    screen-space and a hardware ray list (by roughness, the previous hit counter of the tile and
//    the variance history), lists the tiles the reflection denoiser must process, writes the
//    linear roughness, the environment radiance of pixels too rough to trace and zeroes the tile's
//    hit counter.
// The formats of the lists, counters, work-queue records and bit masks are in lum_tile_lists.h.
//
// Use: lumClassifierContextCreate once, one of the dispatches per frame, lumClassifierContextDestroy
// once; recreate to change the resolution. The context is a caller-owned block kept alive from
// create to destroy.

#include "lum_interface.h"

#include <cstdint>

inline constexpr uint32_t LUM_CLASSIFIER_CONTEXT_SIZE = 16536; // 32-bit words

// 8-byte aligned: the private state inside holds pointers.
typedef struct alignas(8) LumClassifierContext
{
    uint32_t data[LUM_CLASSIFIER_CONTEXT_SIZE];
} LumClassifierContext;

typedef uint32_t LumClassifierContextFlags;
inline constexpr LumClassifierContextFlags LUM_CLASSIFIER_SHADOW                 = 0x1u;  // create the shadow pass
inline constexpr LumClassifierContextFlags LUM_CLASSIFIER_CLASSIFICATION_MODE_0  = 0x2u;  // shadows: no shadow maps, every pixel facing the light needs a ray
inline constexpr LumClassifierContextFlags LUM_CLASSIFIER_CLASSIFICATION_MODE_1  = 0x4u;  // shadows: decide by the shadow-map cascades
inline constexpr LumClassifierContextFlags LUM_CLASSIFIER_ENABLE_DEPTH_INVERTED  = 0x8u;  // reversed depth (near = 1, far = 0)
inline constexpr LumClassifierContextFlags LUM_CLASSIFIER_REFLECTION             = 0x10u; // create the reflection pass (wins over SHADOW)

typedef enum LumClassifierPass : uint32_t
{
    LUM_CLASSIFIER_PASS_CLASSIFY             = 0,
    LUM_CLASSIFIER_PASS_CLASSIFY_REFLECTIONS = 1,
} LumClassifierPass;

typedef uint32_t LumClassifierShaderPermutationOptions;
inline constexpr LumClassifierShaderPermutationOptions LUM_CLASSIFIER_SHADER_PERMUTATION_FORCE_WAVE64     = 0x2u;
inline constexpr LumClassifierShaderPermutationOptions LUM_CLASSIFIER_SHADER_PERMUTATION_ALLOW_FP16       = 0x4u;
inline constexpr LumClassifierShaderPermutationOptions LUM_CLASSIFIER_SHADER_PERMUTATION_DEPTH_INVERTED   = 0x8u;
inline constexpr LumClassifierShaderPermutationOptions LUM_CLASSIFIER_SHADER_PERMUTATION_CLASSIFY_MODE_0  = 0x10u;
inline constexpr LumClassifierShaderPermutationOptions LUM_CLASSIFIER_SHADER_PERMUTATION_CLASSIFY_MODE_1  = 0x20u;

// Resource identifiers (indices of the context's resource tables) and constant-block ids.
inline constexpr uint32_t LUM_CLASSIFIER_RESOURCE_IDENTIFIER_NULL                   = 0;
inline constexpr uint32_t LUM_CLASSIFIER_RESOURCE_IDENTIFIER_INPUT_DEPTH            = 1;
inline constexpr uint32_t LUM_CLASSIFIER_RESOURCE_IDENTIFIER_INPUT_NORMAL           = 2;
inline constexpr uint32_t LUM_CLASSIFIER_RESOURCE_IDENTIFIER_WORK_QUEUE             = 3;
inline constexpr uint32_t LUM_CLASSIFIER_RESOURCE_IDENTIFIER_WORK_QUEUE_COUNTER     = 4;
inline constexpr uint32_t LUM_CLASSIFIER_RESOURCE_IDENTIFIER_RAY_HIT                = 5;
inline constexpr uint32_t LUM_CLASSIFIER_RESOURCE_IDENTIFIER_OUTPUT_COLOR           = 6;
inline constexpr uint32_t LUM_CLASSIFIER_RESOURCE_IDENTIFIER_SHADOW_MAP_0           = 7; // 7 to 10
inline constexpr uint32_t LUM_CLASSIFIER_RESOURCE_IDENTIFIER_INPUT_MOTION_VECTORS   = 8;
inline constexpr uint32_t LUM_CLASSIFIER_RESOURCE_IDENTIFIER_INPUT_MATERIAL_PARAMETERS = 9;
inline constexpr uint32_t LUM_CLASSIFIER_RESOURCE_IDENTIFIER_INPUT_ENVIRONMENT_MAP  = 10;
inline constexpr uint32_t LUM_CLASSIFIER_RESOURCE_IDENTIFIER_VARIANCE_HISTORY       = 11;
inline constexpr uint32_t LUM_CLASSIFIER_RESOURCE_IDENTIFIER_HIT_COUNTER_HISTORY    = 12;
inline constexpr uint32_t LUM_CLASSIFIER_RESOURCE_IDENTIFIER_HIT_COUNTER            = 13;
inline constexpr uint32_t LUM_CLASSIFIER_RESOURCE_IDENTIFIER_RAY_LIST               = 14;
inline constexpr uint32_t LUM_CLASSIFIER_RESOURCE_IDENTIFIER_HW_RAY_LIST            = 15;
inline constexpr uint32_t LUM_CLASSIFIER_RESOURCE_IDENTIFIER_EXTRACTED_ROUGHNESS    = 16;
inline constexpr uint32_t LUM_CLASSIFIER_RESOURCE_IDENTIFIER_RAY_COUNTER            = 17;
inline constexpr uint32_t LUM_CLASSIFIER_RESOURCE_IDENTIFIER_DENOISER_TILE_LIST     = 18;
inline constexpr uint32_t LUM_CLASSIFIER_RESOURCE_IDENTIFIER_RADIANCE               = 20;
inline constexpr uint32_t LUM_CLASSIFIER_RESOURCE_IDENTIFIER_COUNT                  = 25;
inline constexpr uint32_t LUM_CLASSIFIER_CONSTANTBUFFER_IDENTIFIER_CLASSIFIER           = 0;
inline constexpr uint32_t LUM_CLASSIFIER_CONSTANTBUFFER_IDENTIFIER_CLASSIFIER_REFLECTION = 1;

inline constexpr uint32_t LUM_CLASSIFIER_SHADOW_CONSTANT_WORDS     = 100;
inline constexpr uint32_t LUM_CLASSIFIER_REFLECTION_CONSTANT_WORDS = 120;

// The reflection ray lists hold pixel coordinates in 15 and 14 bits: a reflection context's
// resolution must stay below these.
inline constexpr uint32_t LUM_CLASSIFIER_REFLECTION_MAX_WIDTH  = 32768;
inline constexpr uint32_t LUM_CLASSIFIER_REFLECTION_MAX_HEIGHT = 16384;

typedef struct LumClassifierContextDescription
{
    LumClassifierContextFlags flags;
    uint32_t                  resolution[2]; // shadows: the size classified; reflections: the largest render size accepted
    LumInterface              backendInterface;
} LumClassifierContextDescription;

// Matrices are 16 floats in the framework's order (row-vector convention, translation in the
// last row), read by the shaders as matrix x column vector of the same memory.
typedef struct LumClassifierShadowDispatchDescription
{
    LumCommandList commandList;
    LumResource    depth;
    LumResource    normals;          // world-space normal = stored * normalsUnpackMul + normalsUnpackAdd
    LumResource    shadowMaps[4];    // cascades; the first null resource ends the array
    LumResource    workQueue;        // 16-byte records, one per queued tile
    LumResource    workQueueCounter; // word 0: queued tiles (appended to; the caller resets it)
    LumResource    rayHitTexture;    // R32_UINT, one texel per tile, written for every tile
    LumResource    outputColor;      // not written by this pass
    float          normalsUnpackMul;
    float          normalsUnpackAdd;
    float          lightDir[3];       // direction the light travels (from the light into the scene)
    float          sunSizeLightSpace; // handed to the constants; the 3 x 3 map test does not widen with it
    uint32_t       tileCutOff;        // a tile is queued only with more ray pixels than this
    bool           bRejectLitPixels;  // pixels the maps see fully lit need no ray
    uint32_t       cascadeCount;
    float          blockerOffset;       // depth bias of the shadow-map test (maps hold depth from the light, nearer = smaller)
    bool           bUseCascadesForRayT; // bound the ray distance by the blockers the maps found
    float          cascadeSize;         // shadow-map resolution, handed to the constants (the test reads the maps' own size)
    float          cascadeScale[4][4];  // shadow coordinate = light-view position * scale + offset
    float          cascadeOffset[4][4]; //   (xy: texture coordinates, z: depth compared with the map)
    float          viewToWorld[16];     // clip space of the depth buffer to world space
    float          lightView[16];       // world space to light view space
    float          inverseLightView[16];
} LumClassifierShadowDispatchDescription;

typedef struct LumClassifierReflectionDispatchDescription
{
    LumCommandList commandList;
    LumResource    depth;
    LumResource    motionVectors;
    LumResource    normal;
    LumResource    materialParameters;
    LumResource    environmentMap;     // cube map, prefiltered per mip
    LumResource    radiance;           // written for rough pixels (environment) and sky (0)
    LumResource    varianceHistory;
    LumResource    hitCounter;         // zeroed for every tile classified
    LumResource    hitCounterHistory;
    LumResource    rayList;
    LumResource    rayListHW;
    LumResource    extractedRoughness; // linear roughness of every pixel classified
    LumResource    rayCounter;
    LumResource    denoiserTileList;
    uint32_t       renderSize[2]; // 0 takes the depth resource's width or height
    float          invViewProjection[16];
    float          projection[16];
    float          invProjection[16];
    float          viewMatrix[16];
    float          invView[16];
    float          prevViewProjection[16];
    float          iblFactor;
    uint32_t       frameIndex;
    uint32_t       samplesPerQuad; // 1, 2 or 4 rays per 2 x 2 quad
    uint32_t       temporalVarianceGuidedTracingEnabled;
    float          globalRoughnessThreshold; // rougher pixels get the environment instead of a ray
    float          rtRoughnessThreshold;     // rougher rays stay in screen space
    uint32_t       mask;                     // 0x2 hybrid tracing, 0x4 hardware tracing available
    uint32_t       reflectionWidth;
    uint32_t       reflectionHeight;
    float          hybridMissWeight; // a tile goes to hardware tracing when its miss share exceeds this
    float          hybridSpawnRate;  // share of a hardware tile's rays kept in screen space
    float          vrtVarianceThreshold;
    float          reflectionsBackfacingThreshold;
    uint32_t       randomSamplesPerPixel;
    float          motionVectorScale[2];
    float          normalsUnpackMul;
    float          normalsUnpackAdd;
    uint32_t       roughnessChannel;
    bool           isRoughnessPerceptual;
} LumClassifierReflectionDispatchDescription;

// Zeroes the whole block, then creates the backend context and the one pipeline the flags ask for
// (reflection over shadow; none for neither). Errors: LUM_ERROR_INVALID_POINTER (null context or
// description), LUM_ERROR_INCOMPLETE_INTERFACE (a callback the effect uses is null, or a scratch
// buffer of size 0), LUM_ERROR_OUT_OF_RANGE (a reflection resolution beyond the ray-list limits),
// else the failing backend call's code; on failure what was made is released and the block stays
// zeroed, so dispatches refuse it.
LumErrorCode lumClassifierContextCreate(LumClassifierContext* context, const LumClassifierContextDescription* description);

// Records the shadow pass at the context resolution. LUM_ERROR_INVALID_POINTER, LUM_ERROR_NULL_DEVICE
// (not created or destroyed); backend failures during the dispatch are not reported.
LumErrorCode lumClassifierContextShadowDispatch(LumClassifierContext* context, const LumClassifierShadowDispatchDescription* description);

// Records the reflection pass. LUM_ERROR_INVALID_POINTER, LUM_ERROR_OUT_OF_RANGE (the render size,
// after a 0 took the depth's size, exceeds the context resolution; nothing is registered or
// recorded), LUM_ERROR_NULL_DEVICE; backend failures during the dispatch are not reported.
LumErrorCode lumClassifierContextReflectionDispatch(LumClassifierContext* context,
                                                    const LumClassifierReflectionDispatchDescription* description);

// Releases the pipeline and the backend context and zeroes the block. A block never created (or
// already destroyed) makes no backend call and returns LUM_OK. LUM_ERROR_INVALID_POINTER for null.
LumErrorCode lumClassifierContextDestroy(LumClassifierContext* context);
