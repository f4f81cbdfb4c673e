#pragma once

// Lumora contrast-adaptive sharpening: sharpens a colour image in one compute pass, optionally
// scaling it up from a render size to a larger display size in the same pass. Each pixel's
// negative lobe over its 3 x 3 neighbourhood is weighted by the sharpness peak and reduced where
// the local contrast leaves little headroom, so edges gain contrast without clipping.
//
// Use: lumShpContextCreate once per display size, render-size limit, flags and colour space;
// lumShpContextDispatch per frame; lumShpContextDestroy once. The context is a caller-owned block
// kept alive from create to destroy.

#include "lum_interface.h"

#include <cstdint>

inline constexpr uint32_t LUM_SHP_CONTEXT_SIZE = 16536; // 32-bit words (66144 bytes)

// 8-byte aligned: the private state inside holds pointers.
typedef struct alignas(8) LumShpContext
{
    uint32_t data[LUM_SHP_CONTEXT_SIZE];
} LumShpContext;

// Bit set. SHARPEN_ONLY: the output has the render size, no upscaling.
typedef uint32_t LumShpContextFlags;
inline constexpr LumShpContextFlags LUM_SHP_SHARPEN_ONLY = 0x1u;

// Colour encoding of input and output; the filter runs on the decoded values. 0 filters the
// values as stored (the usual choice); 1 sRGB, 2 gamma 2.2, 3 ST 2084 (PQ), 4 linear HDR scaled
// by 1/80 into the filter's range. Other values select no variant.
typedef uint32_t LumShpColorSpaceConversion;
inline constexpr LumShpColorSpaceConversion LUM_SHP_COLOR_SPACE_NONE       = 0;
inline constexpr LumShpColorSpaceConversion LUM_SHP_COLOR_SPACE_SRGB       = 1;
inline constexpr LumShpColorSpaceConversion LUM_SHP_COLOR_SPACE_GAMMA22    = 2;
inline constexpr LumShpColorSpaceConversion LUM_SHP_COLOR_SPACE_ST2084     = 3;
inline constexpr LumShpColorSpaceConversion LUM_SHP_COLOR_SPACE_LINEAR_HDR = 4;

// The effect's one pass and the option bits of its shader permutations.
inline constexpr uint32_t LUM_SHP_PASS_SHARPEN = 0;

inline constexpr uint32_t LUM_SHP_SHADER_PERMUTATION_SHARPEN_ONLY  = 0x1u;
inline constexpr uint32_t LUM_SHP_SHADER_PERMUTATION_FORCE_WAVE64  = 0x2u;
inline constexpr uint32_t LUM_SHP_SHADER_PERMUTATION_ALLOW_FP16    = 0x4u;
inline constexpr uint32_t LUM_SHP_SHADER_PERMUTATION_COLOR_SPACE_0 = 0x8u;
inline constexpr uint32_t LUM_SHP_SHADER_PERMUTATION_COLOR_SPACE_1 = 0x10u;
inline constexpr uint32_t LUM_SHP_SHADER_PERMUTATION_COLOR_SPACE_2 = 0x20u;
inline constexpr uint32_t LUM_SHP_SHADER_PERMUTATION_COLOR_SPACE_3 = 0x40u;
inline constexpr uint32_t LUM_SHP_SHADER_PERMUTATION_COLOR_SPACE_4 = 0x80u;

typedef struct LumShpContextDescription
{
    LumShpContextFlags         flags;
    LumShpColorSpaceConversion colorSpaceConversion;
    uint32_t                   maxRenderSize[2]; // width, height: the largest render size a dispatch may use
    uint32_t                   displaySize[2];   // width, height of the output image
    LumInterface               backendInterface;
} LumShpContextDescription;

typedef struct LumShpDispatchDescription
{
    LumCommandList commandList;
    LumResource    color;         // input, sampled; its valid area is renderSize from the origin
    LumResource    output;        // display size, needs UAV usage
    uint32_t       renderSize[2]; // width, height
    float          sharpness;     // 0 (least) to 1 (most); values outside (and NaN) are clamped
} LumShpDispatchDescription;

// Zeroes the whole block, then creates the backend context and the pipeline. Errors:
// LUM_ERROR_INVALID_POINTER (null context or description), LUM_ERROR_INCOMPLETE_INTERFACE (a
// callback the effect uses is null, or a scratch buffer has size 0), LUM_ERROR_INVALID_ARGUMENT
// (a zero display or maximum render size), else the failing backend call's code; on failure
// everything made so far is released and the context stays unusable (dispatch reports
// LUM_ERROR_NULL_DEVICE, destroy does nothing).
LumErrorCode lumShpContextCreate(LumShpContext* context, const LumShpContextDescription* description);

// Records the sharpening of description->color into description->output on the command list.
// Both resources are returned to the states their LumResource records name. Errors, in the order
// tested: LUM_ERROR_INVALID_POINTER (null arguments), LUM_ERROR_OUT_OF_RANGE (renderSize larger
// than the context's maxRenderSize in either dimension), LUM_ERROR_NULL_DEVICE (context not
// created), LUM_ERROR_INVALID_POINTER (a null colour or output resource); nothing is recorded on
// error. Backend failures during the dispatch are not reported.
LumErrorCode lumShpContextDispatch(LumShpContext* context, const LumShpDispatchDescription* description);

// Releases the pipeline and the backend context. A context never created (or already destroyed)
// makes no backend call and returns LUM_OK. LUM_ERROR_INVALID_POINTER for null.
LumErrorCode lumShpContextDestroy(LumShpContext* context);
