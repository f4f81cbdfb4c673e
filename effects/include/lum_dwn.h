#pragma once

// Lumora single-pass downsampler: fills mips 1 and up of a texture (2D, or a 2D array of up to
// six slices such as a cube map viewed as an array) from its mip 0 in one compute dispatch.
// Each 2 x 2 block of a level becomes one texel of the next by its mean, minimum or maximum.
//
// Use: lumDwnContextCreate once, lumDwnContextDispatch per frame, lumDwnContextDestroy once.
// The context is a caller-owned block kept alive from create to destroy.

#include "lum_interface.h"

#include <cstdint>

inline constexpr uint32_t LUM_DWN_CONTEXT_SIZE = 16536; // 32-bit words

// The texture's levels written: min(floor(log2(max(width, height))), 12, mipCount - 1).
inline constexpr uint32_t LUM_DWN_MAX_LEVELS = 12;
// One completion counter per slice: textures of more slices are refused.
inline constexpr uint32_t LUM_DWN_MAX_SLICES = 6;

// 8-byte aligned: the private state inside holds pointers.
typedef struct alignas(8) LumDwnContext
{
    uint32_t data[LUM_DWN_CONTEXT_SIZE];
} LumDwnContext;

// Bit set; each pair names its default first (load, wave operations, 32-bit math).
typedef uint32_t LumDwnContextFlags;
inline constexpr LumDwnContextFlags LUM_DWN_SAMPLER_LOAD          = 0x1u;
inline constexpr LumDwnContextFlags LUM_DWN_SAMPLER_LINEAR        = 0x2u;
inline constexpr LumDwnContextFlags LUM_DWN_WAVE_INTEROP_LDS      = 0x4u;
inline constexpr LumDwnContextFlags LUM_DWN_WAVE_INTEROP_WAVE_OPS = 0x8u;
inline constexpr LumDwnContextFlags LUM_DWN_MATH_NONPACKED        = 0x10u;
inline constexpr LumDwnContextFlags LUM_DWN_MATH_PACKED           = 0x20u; // half precision where the device has it

typedef enum LumDwnDownsampleFilter : uint32_t
{
    LUM_DWN_DOWNSAMPLE_FILTER_MEAN = 0,
    LUM_DWN_DOWNSAMPLE_FILTER_MIN  = 1,
    LUM_DWN_DOWNSAMPLE_FILTER_MAX  = 2,
} LumDwnDownsampleFilter;

// The effect's one pass and the option bits of its shader permutations.
inline constexpr uint32_t LUM_DWN_PASS_DOWNSAMPLE = 0;

inline constexpr uint32_t LUM_DWN_SHADER_PERMUTATION_LINEAR_SAMPLE        = 0x1u;
inline constexpr uint32_t LUM_DWN_SHADER_PERMUTATION_WAVE_INTEROP_LDS     = 0x2u;
inline constexpr uint32_t LUM_DWN_SHADER_PERMUTATION_FORCE_WAVE64         = 0x4u;
inline constexpr uint32_t LUM_DWN_SHADER_PERMUTATION_ALLOW_FP16           = 0x8u;
inline constexpr uint32_t LUM_DWN_SHADER_PERMUTATION_DOWNSAMPLE_FILTER_MEAN = 0x10u;
inline constexpr uint32_t LUM_DWN_SHADER_PERMUTATION_DOWNSAMPLE_FILTER_MIN  = 0x20u;
inline constexpr uint32_t LUM_DWN_SHADER_PERMUTATION_DOWNSAMPLE_FILTER_MAX  = 0x40u;

typedef struct LumDwnContextDescription
{
    LumDwnContextFlags flags;
    uint32_t           downsampleFilter; // LumDwnDownsampleFilter; other values give the mean
    LumInterface       backendInterface;
} LumDwnContextDescription;

typedef struct LumDwnDispatchDescription
{
    LumCommandList commandList;
    LumResource    resource; // read at mip 0, written at mips 1 and up, in place; needs UAV usage
                             // and an array view (LUM_RESOURCE_USAGE_ARRAYVIEW)
} LumDwnDispatchDescription;

// Zeroes the whole block, then creates the backend context, the completion counters and the
// pipeline. Errors: LUM_ERROR_INVALID_POINTER (null context or description),
// LUM_ERROR_INCOMPLETE_INTERFACE (a callback the effect uses is null, or a scratch buffer has
// size 0), else the failing backend call's code;
// on failure everything made so far is released and the context stays zeroed.
LumErrorCode lumDwnContextCreate(LumDwnContext* context, const LumDwnContextDescription* description);

// Records the downsampling of description->resource on its command list. The resource is
// returned to the state its LumResource names. Errors: LUM_ERROR_INVALID_POINTER (null
// arguments), LUM_ERROR_NULL_DEVICE (context not created), LUM_ERROR_OUT_OF_RANGE (more than
// LUM_DWN_MAX_SLICES slices); backend failures during the dispatch are not reported.
LumErrorCode lumDwnContextDispatch(LumDwnContext* context, const LumDwnDispatchDescription* description);

// Releases the pipeline, the counters and the backend context. A context never created (or
// already destroyed) makes no backend call and returns LUM_OK. LUM_ERROR_INVALID_POINTER for null.
LumErrorCode lumDwnContextDestroy(LumDwnContext* context);
