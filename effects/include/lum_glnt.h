#pragma once

// Lumora Glnt effect: stochastic screen-space reflections. Per frame it builds a closest-depth
// hierarchy of the depth buffer, classifies the screen in 8 x 8 tiles and lists the pixels to
// trace, prepares a blue-noise texture, marches the rays through the hierarchy in one indirect
// dispatch and hands the noisy radiance to an embedded reflections denoiser, which writes the
// output.
//
// Conventions: matrices are 16 floats of a column-major matrix that transforms column vectors (the
// embedded denoiser's convention); texture coordinates run 0..1 with y down; normals are unpacked
// as stored x normalsUnpackMul + normalsUnpackAdd; a motion vector (scaled by motionVectorScale)
// is the previous minus the current texture coordinate.
//
// Use: lumGlntContextCreate once, lumGlntContextDispatch per frame, lumGlntContextDestroy once.
// The context takes two backend contexts (its own and the denoiser's). A larger render size needs
// a new context.

#include "lum_denoiser.h"
#include "lum_interface.h"

#include <cstdint>

inline constexpr uint32_t LUM_GLNT_CONTEXT_SIZE = 135168; // bytes

typedef struct alignas(8) LumGlntContext
{
    uint8_t data[LUM_GLNT_CONTEXT_SIZE];
} LumGlntContext;

typedef uint32_t LumGlntContextFlags;
// The depth buffer is inverted: 1 near, 0 far.
inline constexpr LumGlntContextFlags LUM_GLNT_ENABLE_DEPTH_INVERTED = 0x1u;

typedef enum LumGlntPass : uint32_t
{
    LUM_GLNT_PASS_DEPTH_DOWNSAMPLE           = 0,
    LUM_GLNT_PASS_CLASSIFY_TILES             = 1,
    LUM_GLNT_PASS_PREPARE_BLUE_NOISE_TEXTURE = 2,
    LUM_GLNT_PASS_PREPARE_INDIRECT_ARGS      = 3,
    LUM_GLNT_PASS_INTERSECTION               = 4,
    LUM_GLNT_PASS_COUNT                      = 5,
} LumGlntPass;

typedef uint32_t LumGlntShaderPermutationOptions;
inline constexpr LumGlntShaderPermutationOptions LUM_GLNT_SHADER_PERMUTATION_FORCE_WAVE64  = 0x1u;
inline constexpr LumGlntShaderPermutationOptions LUM_GLNT_SHADER_PERMUTATION_ALLOW_FP16    = 0x2u;
inline constexpr LumGlntShaderPermutationOptions LUM_GLNT_SHADER_PERMUTATION_DEPTH_INVERTED = 0x4u;

// Resource identifiers: indices of the effect's two resource tables.
inline constexpr uint32_t LUM_GLNT_RESOURCE_IDENTIFIER_NULL                      = 0;
inline constexpr uint32_t LUM_GLNT_RESOURCE_IDENTIFIER_INPUT_COLOR               = 1;
inline constexpr uint32_t LUM_GLNT_RESOURCE_IDENTIFIER_INPUT_DEPTH               = 2;
inline constexpr uint32_t LUM_GLNT_RESOURCE_IDENTIFIER_INPUT_MOTION_VECTORS      = 3;
inline constexpr uint32_t LUM_GLNT_RESOURCE_IDENTIFIER_INPUT_NORMAL              = 4;
inline constexpr uint32_t LUM_GLNT_RESOURCE_IDENTIFIER_INPUT_MATERIAL_PARAMETERS = 5;
inline constexpr uint32_t LUM_GLNT_RESOURCE_IDENTIFIER_INPUT_ENVIRONMENT_MAP     = 6;
inline constexpr uint32_t LUM_GLNT_RESOURCE_IDENTIFIER_INPUT_BRDF_TEXTURE        = 7;
inline constexpr uint32_t LUM_GLNT_RESOURCE_IDENTIFIER_OUTPUT                    = 8;
inline constexpr uint32_t LUM_GLNT_RESOURCE_IDENTIFIER_DEPTH_HIERARCHY           = 9;
inline constexpr uint32_t LUM_GLNT_RESOURCE_IDENTIFIER_RADIANCE                  = 10;
inline constexpr uint32_t LUM_GLNT_RESOURCE_IDENTIFIER_RADIANCE_HISTORY          = 11;
inline constexpr uint32_t LUM_GLNT_RESOURCE_IDENTIFIER_VARIANCE                  = 12;
inline constexpr uint32_t LUM_GLNT_RESOURCE_IDENTIFIER_RAY_LIST                  = 13;
inline constexpr uint32_t LUM_GLNT_RESOURCE_IDENTIFIER_DENOISER_TILE_LIST        = 14;
inline constexpr uint32_t LUM_GLNT_RESOURCE_IDENTIFIER_RAY_COUNTER               = 15;
inline constexpr uint32_t LUM_GLNT_RESOURCE_IDENTIFIER_INTERSECTION_PASS_INDIRECT_ARGS = 16;
inline constexpr uint32_t LUM_GLNT_RESOURCE_IDENTIFIER_EXTRACTED_ROUGHNESS       = 17;
inline constexpr uint32_t LUM_GLNT_RESOURCE_IDENTIFIER_RADIANCE_0                = 18;
inline constexpr uint32_t LUM_GLNT_RESOURCE_IDENTIFIER_RADIANCE_1                = 19;
inline constexpr uint32_t LUM_GLNT_RESOURCE_IDENTIFIER_VARIANCE_0                = 20;
inline constexpr uint32_t LUM_GLNT_RESOURCE_IDENTIFIER_VARIANCE_1                = 21;
inline constexpr uint32_t LUM_GLNT_RESOURCE_IDENTIFIER_SOBOL_BUFFER              = 22;
inline constexpr uint32_t LUM_GLNT_RESOURCE_IDENTIFIER_SCRAMBLING_TILE           = 24;
inline constexpr uint32_t LUM_GLNT_RESOURCE_IDENTIFIER_BLUE_NOISE_TEXTURE        = 25;
inline constexpr uint32_t LUM_GLNT_RESOURCE_IDENTIFIER_DWN_ATOMIC_COUNTER        = 26;
inline constexpr uint32_t LUM_GLNT_RESOURCE_IDENTIFIER_COUNT                     = 27;

inline constexpr uint32_t LUM_GLNT_CONSTANTBUFFER_IDENTIFIER_GLNT = 0;
inline constexpr uint32_t LUM_GLNT_CONSTANT_WORDS                 = 115;
// The depth hierarchy has at most this many mips.
inline constexpr uint32_t LUM_GLNT_MAX_DEPTH_HIERARCHY_MIPS = 7;

typedef struct LumGlntContextDescription
{
    uint32_t         flags; // LumGlntContextFlags
    uint32_t         renderSize[2]; // the largest render size dispatched; the internal resources' size
    LumSurfaceFormat normalsHistoryBufferFormat; // format of the caller's normal texture
    LumInterface     backendInterface;
} LumGlntContextDescription;

typedef struct LumGlntDispatchDescription
{
    LumCommandList commandList;
    LumResource    color;              // lit scene colour to reflect
    LumResource    depth;
    LumResource    motionVectors;
    LumResource    normal;
    LumResource    materialParameters; // holds the roughness in roughnessChannel
    LumResource    environmentMap;     // prefiltered specular cube map, roughness along its mips
    LumResource    brdfTexture;
    LumResource    output;             // receives the reflection colour
    float          invViewProjection[16];
    float          projection[16];
    float          invProjection[16];
    float          view[16];
    float          invView[16];
    float          prevViewProjection[16];
    uint32_t       renderSize[2]; // 0 takes the size of color
    float          motionVectorScale[2];
    float          iblFactor;
    float          normalsUnpackMul;
    float          normalsUnpackAdd;
    uint32_t       roughnessChannel; // 0 to 3
    bool           isRoughnessPerceptual;
    float          temporalStabilityFactor;
    float          depthBufferThickness; // view-space distance behind a surface that still counts as a hit
    float          roughnessThreshold;   // rougher surfaces get the environment instead of a ray
    float          temporalVarianceThreshold;
    uint32_t       maxTraversalIterations;
    uint32_t       minTraversalOccupancy; // a group stops marching once fewer of its rays are active
    uint32_t       mostDetailedMip;
    uint32_t       samplesPerQuad; // rays per 2 x 2 quad: 1, 2 or 4
    bool           temporalVarianceGuidedTracingEnabled; // a pixel whose variance exceeds the threshold traces its own ray
} LumGlntDispatchDescription;

// Zeroes the block, then creates the backend context, the internal resources, the five pipelines
// and the embedded reflections denoiser. Errors: LUM_ERROR_INVALID_POINTER (null arguments;
// nothing written), LUM_ERROR_INCOMPLETE_INTERFACE (a callback the effect uses is null, or a
// scratch buffer of size 0), else the failing call's code, the denoiser's included. On failure
// what was made is released and the block stays zeroed.
LumErrorCode lumGlntContextCreate(LumGlntContext* context, const LumGlntContextDescription* description);

// Records one frame. Errors: LUM_ERROR_INVALID_POINTER, LUM_ERROR_OUT_OF_RANGE (the render size,
// or color's size when it is 0, exceeds the creation size; nothing recorded),
// LUM_ERROR_NULL_DEVICE (not created). Backend failures during the dispatch are not reported.
LumErrorCode lumGlntContextDispatch(LumGlntContext* context, const LumGlntDispatchDescription* description);

// Releases everything the context made and zeroes the block. A block never created (or already
// destroyed) makes no backend call. LUM_OK unless the context is null.
LumErrorCode lumGlntContextDestroy(LumGlntContext* context);
