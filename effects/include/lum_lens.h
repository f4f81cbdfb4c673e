#pragma once

// Lumora lens effect: film grain, radial chromatic aberration and a vignette applied to an image
// in one compute pass. Each term is an exact identity at intensity 0.
//
// Use: lumLensContextCreate once, lumLensContextDispatch per frame, lumLensContextDestroy once.
// The context is a caller-owned block kept alive from create to destroy. A change of float
// precision needs a destroy and a new create.

#include "lum_interface.h"

#include <cstdint>

inline constexpr uint32_t LUM_LENS_CONTEXT_SIZE = 66144; // bytes

// 8-byte aligned: the private state inside holds pointers.
typedef struct alignas(8) LumLensContext
{
    uint8_t data[LUM_LENS_CONTEXT_SIZE];
} LumLensContext;

typedef enum LumLensFloatPrecision : uint32_t
{
    LUM_LENS_FLOAT_PRECISION_32BIT = 0,
    LUM_LENS_FLOAT_PRECISION_16BIT = 1, // used only where the device has half-precision math
} LumLensFloatPrecision;

// The effect's one pass, the option bits of its shader permutations and its binding ids.
inline constexpr uint32_t LUM_LENS_PASS_MAIN = 0;

inline constexpr uint32_t LUM_LENS_SHADER_PERMUTATION_FORCE_WAVE64 = 0x1u;
inline constexpr uint32_t LUM_LENS_SHADER_PERMUTATION_ALLOW_FP16   = 0x2u;

inline constexpr uint32_t LUM_LENS_RESOURCE_IDENTIFIER_INPUT_TEXTURE  = 1;
inline constexpr uint32_t LUM_LENS_RESOURCE_IDENTIFIER_OUTPUT_TEXTURE = 2;
inline constexpr uint32_t LUM_LENS_CONSTANTBUFFER_IDENTIFIER_LENS     = 0;

typedef struct LumLensContextDescription
{
    uint32_t         flags;          // passed to the pipeline as its context flags
    LumSurfaceFormat outputFormat;   // kept with the description; the shader writes any format
    uint32_t         floatPrecision; // LumLensFloatPrecision
    LumInterface     backendInterface;
} LumLensContextDescription;

typedef struct LumLensDispatchDescription
{
    LumCommandList commandList;
    LumResource    input;  // a 2D texture (one layer, no array view)
    LumResource    output; // needs UAV usage; written at mip 0
    uint32_t       renderSize[2];
    float          grainScale;  // grain cell size in pixels
    float          grainAmount; // grain intensity
    uint32_t       grainSeed;   // advance it to animate the grain
    float          chromAb;     // chromatic aberration intensity
    float          vignette;    // vignette intensity
} LumLensDispatchDescription;

// Zeroes the whole block, then creates the backend context and the pipeline. Errors:
// LUM_ERROR_INVALID_POINTER (null context or description; nothing is written then),
// LUM_ERROR_INCOMPLETE_INTERFACE (a callback the effect uses is null, or a scratch buffer has size
// 0), else the failing backend call's code; on failure what was made is released and the context
// stays zeroed.
LumErrorCode lumLensContextCreate(LumLensContext* context, const LumLensContextDescription* description);

// Records the pass on the command list. Errors: LUM_ERROR_INVALID_POINTER (null arguments, or a
// null input or output image), LUM_ERROR_NULL_DEVICE (context not created),
// LUM_ERROR_INVALID_ARGUMENT (an input of more than one layer or with an array view); backend
// failures during the dispatch are not reported.
LumErrorCode lumLensContextDispatch(LumLensContext* context, const LumLensDispatchDescription* description);

// Releases the pipeline and the backend context. A context never created (or already destroyed)
// makes no backend call and returns LUM_OK. LUM_ERROR_INVALID_POINTER for null.
LumErrorCode lumLensContextDestroy(LumLensContext* context);
