#pragma once

// Lumora temporal upscaler: reconstructs a display-resolution image from jittered render-resolution
// colour, depth and motion vectors accumulated over frames.
//
// Use: lumZup2ContextCreate once per size and flag set; per frame pick the jitter with
// lumZup2GetJitterOffset, render with it, then lumZup2ContextDispatch; lumZup2ContextDestroy once.
// The context is a caller-owned block kept alive from create to destroy; the library allocates
// nothing, all backend state lives in the interface's scratch memory.

#include "lum_interface.h"

#include <cstdint>

inline constexpr uint32_t LUM_ZUP2_CONTEXT_SIZE = 0x18000; // bytes

// 8-byte aligned: the private state inside holds pointers.
typedef struct alignas(8) LumZup2Context
{
    uint8_t data[LUM_ZUP2_CONTEXT_SIZE];
} LumZup2Context;

typedef uint32_t LumZup2ContextFlags;
inline constexpr LumZup2ContextFlags LUM_ZUP2_ENABLE_HDR_INPUT                          = 0x1u;
inline constexpr LumZup2ContextFlags LUM_ZUP2_ENABLE_DISPLAY_RESOLUTION_MOTION_VECTORS  = 0x2u;
inline constexpr LumZup2ContextFlags LUM_ZUP2_ENABLE_MOTION_VECTORS_JITTER_CANCELLATION = 0x4u;
inline constexpr LumZup2ContextFlags LUM_ZUP2_ENABLE_DEPTH_INVERTED                     = 0x8u;
inline constexpr LumZup2ContextFlags LUM_ZUP2_ENABLE_DEPTH_INFINITE                     = 0x10u;
inline constexpr LumZup2ContextFlags LUM_ZUP2_ENABLE_AUTO_EXPOSURE                      = 0x20u;
inline constexpr LumZup2ContextFlags LUM_ZUP2_ENABLE_DEBUG_CHECKING                     = 0x100u;

typedef enum LumZup2MessageType : uint32_t
{
    LUM_ZUP2_MESSAGE_TYPE_ERROR   = 0,
    LUM_ZUP2_MESSAGE_TYPE_WARNING = 1,
} LumZup2MessageType;

// Receives the findings of a dispatch's validation (LUM_ZUP2_ENABLE_DEBUG_CHECKING only).
typedef void (*LumZup2MessageCallback)(uint32_t type, const wchar_t* message);

typedef enum LumZup2Pass : uint32_t
{
    LUM_ZUP2_PASS_DEPTH_CLIP       = 0,
    LUM_ZUP2_PASS_RECON_PREV_DEPTH = 1,
    LUM_ZUP2_PASS_LOCK             = 2,
    LUM_ZUP2_PASS_ACCUMULATE       = 3,
    LUM_ZUP2_PASS_ACCUM_SHARP      = 4,
    LUM_ZUP2_PASS_KSHP             = 5,
    LUM_ZUP2_PASS_LUM_PYRAMID      = 6,
    LUM_ZUP2_PASS_GEN_REACTIVE     = 7,
    LUM_ZUP2_PASS_TCR_AUTOGENERATE = 8,
    LUM_ZUP2_PASS_COUNT            = 9,
} LumZup2Pass;

// Shader permutation options (LumZup2ShaderPermutationOptions). 0x1 makes the accumulation read
// its Lanczos weights from the look-up table instead of computing them.
inline constexpr uint32_t LUM_ZUP2_SHADER_PERMUTATION_WAVE_RANGE_32_64      = 0x1u;
inline constexpr uint32_t LUM_ZUP2_SHADER_PERMUTATION_HDR_COLOR_INPUT       = 0x2u;
inline constexpr uint32_t LUM_ZUP2_SHADER_PERMUTATION_LOW_RES_MOTION_VECTORS = 0x4u;
inline constexpr uint32_t LUM_ZUP2_SHADER_PERMUTATION_JITTER_MOTION_VECTORS = 0x8u;
inline constexpr uint32_t LUM_ZUP2_SHADER_PERMUTATION_DEPTH_INVERTED        = 0x10u;
inline constexpr uint32_t LUM_ZUP2_SHADER_PERMUTATION_ENABLE_SHARPENING     = 0x20u;
inline constexpr uint32_t LUM_ZUP2_SHADER_PERMUTATION_FORCE_WAVE64          = 0x40u;
inline constexpr uint32_t LUM_ZUP2_SHADER_PERMUTATION_ALLOW_FP16            = 0x80u;

// 32-bit words of the constant blocks.
inline constexpr uint32_t LUM_ZUP2_CONSTANT_WORDS                  = 31; // cbZUP2
inline constexpr uint32_t LUM_ZUP2_DWN_CONSTANT_WORDS              = 6;  // cbDWN
inline constexpr uint32_t LUM_ZUP2_KSHP_CONSTANT_WORDS             = 4;  // cbKSHP
inline constexpr uint32_t LUM_ZUP2_GENERATE_REACTIVE_CONSTANT_WORDS = 4; // cbGenerateReactive

typedef enum LumZup2QualityMode : uint32_t
{
    LUM_ZUP2_QUALITY_MODE_QUALITY           = 1, // ratio 1.5
    LUM_ZUP2_QUALITY_MODE_BALANCED          = 2, // 1.7
    LUM_ZUP2_QUALITY_MODE_PERFORMANCE       = 3, // 2.0
    LUM_ZUP2_QUALITY_MODE_ULTRA_PERFORMANCE = 4, // 3.0
} LumZup2QualityMode;

typedef struct LumZup2ContextDescription
{
    uint32_t               flags;            // LumZup2ContextFlags
    uint32_t               maxRenderSize[2]; // sizes the render-resolution resources
    uint32_t               displaySize[2];   // sizes the display-resolution resources
    LumInterface           backendInterface;
    LumZup2MessageCallback fpMessage; // used only with LUM_ZUP2_ENABLE_DEBUG_CHECKING
} LumZup2ContextDescription;

typedef struct LumZup2DispatchDescription
{
    LumCommandList commandList;
    LumResource    color;                      // jittered render-resolution colour
    LumResource    depth;                      // render-resolution depth
    LumResource    motionVectors;              // render or display resolution (flag 0x2)
    LumResource    exposure;                   // 1x1; may be null
    LumResource    reactive;                   // may be null
    LumResource    transparencyAndComposition; // may be null
    LumResource    output;                     // display resolution
    float          jitterOffset[2];            // render pixels
    float          motionVectorScale[2];       // stored motion vectors to pixels
    uint32_t       renderSize[2];              // 0 takes the colour resource's size
    bool           enableSharpening;
    float          sharpness;      // 0 to 1
    float          frameTimeDelta; // milliseconds
    float          preExposure;    // 0 means 1.0
    bool           reset;
    float          cameraNear; // with inverted depth the far end (FLT_MAX when infinite)
    float          cameraFar;
    float          cameraFovAngleVertical; // radians
    float          viewSpaceToMetersFactor; // 0 or less means 1.0
    bool           enableAutoReactive;
    LumResource    colorOpaqueOnly; // colour before translucency, for the autogeneration
    float          autoTcThreshold;
    float          autoTcScale;
    float          autoReactiveScale;
    float          autoReactiveMax;
} LumZup2DispatchDescription;

typedef struct LumZup2GenerateReactiveDescription
{
    LumCommandList commandList;
    LumResource    colorOpaqueOnly;
    LumResource    colorPreUpscale;
    LumResource    outReactive;
    uint32_t       renderSize[2];
    float          scale;
    float          threshold;
    float          binaryValue;
    uint32_t       flags;
} LumZup2GenerateReactiveDescription;

// Zeroes the block, then creates the backend context, the 27 internal resources and the nine
// pipelines. Errors: LUM_ERROR_INVALID_POINTER (null arguments), LUM_ERROR_INCOMPLETE_INTERFACE
// (a callback the effect uses is null, or a scratch buffer has size 0), LUM_ERROR_INVALID_ARGUMENT
// (a shader binding name the effect does not know), else the failing backend call's code; a
// partly built context is released by lumZup2ContextDestroy.
LumErrorCode lumZup2ContextCreate(LumZup2Context* context, const LumZup2ContextDescription* description);

// Records the upscale of one frame on the description's command list. Errors:
// LUM_ERROR_INVALID_POINTER (null arguments), LUM_ERROR_OUT_OF_RANGE (renderSize, or the colour
// resource's size standing in for a zero renderSize, above maxRenderSize), LUM_ERROR_NULL_DEVICE
// (context not created, or its creation failed), LUM_ERROR_INVALID_ARGUMENT (the render size is
// zero even after taking the colour resource's size); nothing is recorded on an error.
LumErrorCode lumZup2ContextDispatch(LumZup2Context* context, const LumZup2DispatchDescription* description);

// Records one pass writing a reactive mask from the colour before and after translucency.
// Errors: LUM_ERROR_INVALID_POINTER (null context, description or command list),
// LUM_ERROR_NULL_DEVICE (context not created, or its creation failed).
LumErrorCode lumZup2ContextGenerateReactiveMask(LumZup2Context* context, const LumZup2GenerateReactiveDescription* description);

// Releases the pipelines, the created resources and their upload copies (each once) and the
// backend context. LUM_ERROR_INVALID_POINTER for null; else LUM_OK.
LumErrorCode lumZup2ContextDestroy(LumZup2Context* context);

// True when the resource has no native resource.
bool lumZup2ResourceIsNull(const LumResource* resource);

// Phases of the jitter sequence for a render-to-display width ratio: (ratio^2 * 8), truncated.
int32_t lumZup2GetJitterPhaseCount(int32_t renderWidth, int32_t displayWidth);

// Halton (2, 3) offset of phase index % phaseCount, in [-0.5, 0.5) render pixels. Errors:
// LUM_ERROR_INVALID_POINTER (a null output), LUM_ERROR_INVALID_ARGUMENT (phaseCount <= 0).
LumErrorCode lumZup2GetJitterOffset(float* outX, float* outY, int32_t index, int32_t phaseCount);

// The upscale ratio of a quality mode; 0 for any other value.
float lumZup2GetUpscaleRatioFromQualityMode(LumZup2QualityMode qualityMode);

// Each output = display size / ratio in single precision, truncated. Errors:
// LUM_ERROR_INVALID_POINTER (a null output), LUM_ERROR_INVALID_ENUM (mode outside 1..4).
LumErrorCode lumZup2GetRenderResolutionFromQualityMode(uint32_t* renderWidth, uint32_t* renderHeight, uint32_t displayWidth,
                                                       uint32_t displayHeight, LumZup2QualityMode qualityMode);
