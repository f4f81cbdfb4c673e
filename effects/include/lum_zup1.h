#pragma once

// Lumora spatial upscaler: upscales one colour image from render to display resolution with an
// edge-adaptive filter and optionally sharpens the result with contrast-adaptive sharpening. It
// keeps no history, so every dispatch is independent.
//
// Use: lumZup1ContextCreate once per size, output format and flag set; lumZup1ContextDispatch
// per frame; lumZup1ContextDestroy once. The context is a caller-owned block kept alive from
// create to destroy.

#include "lum_interface.h"

#include <cstdint>

inline constexpr uint32_t LUM_ZUP1_CONTEXT_SIZE = 16536; // 32-bit words (66144 bytes)

// 8-byte aligned: the private state inside holds pointers.
typedef struct alignas(8) LumZup1Context
{
    uint32_t data[LUM_ZUP1_CONTEXT_SIZE];
} LumZup1Context;

typedef uint32_t LumZup1ContextFlags;
// Creates the internal upscaled colour, so that sharpening can follow the upsampling.
inline constexpr LumZup1ContextFlags LUM_ZUP1_ENABLE_KSHP = 0x1u;
// The colour is high dynamic range: both passes filter it through a reversible tone map.
inline constexpr LumZup1ContextFlags LUM_ZUP1_ENABLE_HDR = 0x8u;
// Unnamed bits: 0x2 becomes shader option 0x2 (the sharpening pass weakens its lobe on noise),
// 0x10 shader option 0x4 (the upsampling uses its soft kernel everywhere, without edge analysis).

typedef enum LumZup1Pass : uint32_t
{
    LUM_ZUP1_PASS_GRIV      = 0,
    LUM_ZUP1_PASS_GRIV_KSHP = 1,
    LUM_ZUP1_PASS_KSHP      = 2,
} LumZup1Pass;

inline constexpr uint32_t LUM_ZUP1_SHADER_PERMUTATION_APPLY_KSHP   = 0x1u;
inline constexpr uint32_t LUM_ZUP1_SHADER_PERMUTATION_OPTION_1     = 0x2u;
inline constexpr uint32_t LUM_ZUP1_SHADER_PERMUTATION_OPTION_2     = 0x4u;
inline constexpr uint32_t LUM_ZUP1_SHADER_PERMUTATION_FORCE_WAVE64 = 0x8u;
inline constexpr uint32_t LUM_ZUP1_SHADER_PERMUTATION_ALLOW_FP16   = 0x10u;

// Words of the constant block "cbZUP1": const0 to const3 and sample0, four words each.
inline constexpr uint32_t LUM_ZUP1_CONSTANT_WORDS = 20;

typedef enum LumZup1QualityMode : uint32_t
{
    LUM_ZUP1_QUALITY_MODE_ULTRA_QUALITY = 0, // ratio 1.3
    LUM_ZUP1_QUALITY_MODE_QUALITY       = 1, // 1.5
    LUM_ZUP1_QUALITY_MODE_BALANCED      = 2, // 1.7
    LUM_ZUP1_QUALITY_MODE_PERFORMANCE   = 3, // 2.0
} LumZup1QualityMode;

typedef struct LumZup1ContextDescription
{
    uint32_t         flags;        // LumZup1ContextFlags
    LumSurfaceFormat outputFormat; // of the internal upscaled colour
    uint32_t         maxRenderSize[2];
    uint32_t         displaySize[2];
    LumInterface     backendInterface;
} LumZup1ContextDescription;

typedef struct LumZup1DispatchDescription
{
    LumCommandList commandList;
    LumResource    color;  // render resolution; the renderSize corner is read
    LumResource    output; // display resolution, written as a storage texture
    uint32_t       renderSize[2];
    bool           enableSharpening; // only on a context created with LUM_ZUP1_ENABLE_KSHP
    float          sharpness;        // stops: 0 is the strongest sharpening
} LumZup1DispatchDescription;

// Zeroes the block, then creates the backend context, the internal colour (with
// LUM_ZUP1_ENABLE_KSHP) and the three pipelines. Errors: LUM_ERROR_INVALID_POINTER (null
// arguments), LUM_ERROR_INCOMPLETE_INTERFACE (a callback the effect uses is null, or a scratch
// buffer has size 0), else the failing backend call's code; on failure everything made so far is
// released and the context stays zeroed.
LumErrorCode lumZup1ContextCreate(LumZup1Context* context, const LumZup1ContextDescription* description);

// Records the upscale (and the sharpening) of color into output on the command list. Errors:
// LUM_ERROR_INVALID_POINTER (null arguments), LUM_ERROR_OUT_OF_RANGE (renderSize above
// maxRenderSize), LUM_ERROR_NULL_DEVICE (context not created), LUM_ERROR_INVALID_ARGUMENT (a zero
// render size, a null image, or sharpening asked of a context created without
// LUM_ZUP1_ENABLE_KSHP); nothing is recorded on an error. Else the first failure of the backend's
// recording or release.
LumErrorCode lumZup1ContextDispatch(LumZup1Context* context, const LumZup1DispatchDescription* description);

// Releases the pipelines, the internal colour (when it was created) and the backend context. A
// context never created (or already destroyed) makes no backend call and returns LUM_OK.
// LUM_ERROR_INVALID_POINTER for null.
LumErrorCode lumZup1ContextDestroy(LumZup1Context* context);

// The upscale ratio of a quality mode; 0 for any other value.
float lumZup1GetUpscaleRatioFromQualityMode(LumZup1QualityMode qualityMode);

// Each output = display size / ratio in single precision, truncated. Errors:
// LUM_ERROR_INVALID_POINTER (a null output), LUM_ERROR_INVALID_ENUM (mode above 3).
LumErrorCode lumZup1GetRenderResolutionFromQualityMode(uint32_t* renderWidth, uint32_t* renderHeight, uint32_t displayWidth,
                                                       uint32_t displayHeight, LumZup1QualityMode qualityMode);
