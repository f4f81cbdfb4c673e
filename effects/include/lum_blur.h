#pragma once

// Lumora blur: a Gaussian blur of one 2D texture into another of the same size, in one compute
// dispatch. The caller picks at creation the weight sets (sigma 1.6, 2.8 and 4.0) and the kernel
// sizes (3 x 3 to 21 x 21) it will ask for; every chosen pair gets its pipeline then, so a
// dispatch only selects one. Weights are exp(-i^2 / (2 sigma^2)) normalised over the k x k
// window; texels outside the image repeat the nearest edge texel.
//
// Use: lumBlurContextCreate once, lumBlurContextDispatch any number of times on the render
// thread, lumBlurContextDestroy once. The context is a caller-owned block kept alive from create
// to destroy; a destroyed context may be created again.

#include "lum_interface.h"

#include <cstdint>

inline constexpr uint32_t LUM_BLUR_CONTEXT_SIZE = 16536; // 32-bit words (66144 bytes)

// 8-byte aligned: the private state inside holds pointers.
typedef struct alignas(8) LumBlurContext
{
    uint32_t data[LUM_BLUR_CONTEXT_SIZE];
} LumBlurContext;

// Weight sets, by the sigma of their Gaussian.
typedef uint32_t LumBlurKernelPermutation;
inline constexpr LumBlurKernelPermutation LUM_BLUR_KERNEL_PERMUTATION_0 = 0x1u; // sigma 1.6
inline constexpr LumBlurKernelPermutation LUM_BLUR_KERNEL_PERMUTATION_1 = 0x2u; // sigma 2.8
inline constexpr LumBlurKernelPermutation LUM_BLUR_KERNEL_PERMUTATION_2 = 0x4u; // sigma 4.0
inline constexpr uint32_t LUM_BLUR_KERNEL_PERMUTATION_COUNT             = 3;

// Kernel width and height: bit j stands for 2j + 3 texels.
typedef uint32_t LumBlurKernelSize;
inline constexpr LumBlurKernelSize LUM_BLUR_KERNEL_SIZE_3x3   = 0x1u;
inline constexpr LumBlurKernelSize LUM_BLUR_KERNEL_SIZE_5x5   = 0x2u;
inline constexpr LumBlurKernelSize LUM_BLUR_KERNEL_SIZE_7x7   = 0x4u;
inline constexpr LumBlurKernelSize LUM_BLUR_KERNEL_SIZE_9x9   = 0x8u;
inline constexpr LumBlurKernelSize LUM_BLUR_KERNEL_SIZE_11x11 = 0x10u;
inline constexpr LumBlurKernelSize LUM_BLUR_KERNEL_SIZE_13x13 = 0x20u;
inline constexpr LumBlurKernelSize LUM_BLUR_KERNEL_SIZE_15x15 = 0x40u;
inline constexpr LumBlurKernelSize LUM_BLUR_KERNEL_SIZE_17x17 = 0x80u;
inline constexpr LumBlurKernelSize LUM_BLUR_KERNEL_SIZE_19x19 = 0x100u;
inline constexpr LumBlurKernelSize LUM_BLUR_KERNEL_SIZE_21x21 = 0x200u;
inline constexpr uint32_t LUM_BLUR_KERNEL_SIZE_COUNT          = 10;

// Every value other than 16BIT gives 32-bit arithmetic; 16BIT needs the device's FP16 support.
typedef uint32_t LumBlurFloatPrecision;
inline constexpr LumBlurFloatPrecision LUM_BLUR_FLOAT_PRECISION_32BIT = 0;
inline constexpr LumBlurFloatPrecision LUM_BLUR_FLOAT_PRECISION_16BIT = 1;

// The effect's one pass and the option bits of its shader permutations: the kernel size bit
// itself, wave64, half precision, and the weight-set bit shifted by 12.
inline constexpr uint32_t LUM_BLUR_PASS_BLUR                                = 0;
inline constexpr uint32_t LUM_BLUR_SHADER_PERMUTATION_KERNEL_SIZE_3x3       = 0x1u;
inline constexpr uint32_t LUM_BLUR_SHADER_PERMUTATION_KERNEL_SIZE_21x21     = 0x200u;
inline constexpr uint32_t LUM_BLUR_SHADER_PERMUTATION_FORCE_WAVE64          = 0x400u;
inline constexpr uint32_t LUM_BLUR_SHADER_PERMUTATION_ALLOW_FP16            = 0x800u;
inline constexpr uint32_t LUM_BLUR_SHADER_PERMUTATION_KERNEL_PERMUTATION_0  = 0x1000u;
inline constexpr uint32_t LUM_BLUR_SHADER_PERMUTATION_KERNEL_PERMUTATION_1  = 0x2000u;
inline constexpr uint32_t LUM_BLUR_SHADER_PERMUTATION_KERNEL_PERMUTATION_2  = 0x4000u;

typedef struct LumBlurContextDescription
{
    uint32_t     kernelPermutations; // LumBlurKernelPermutation bits the context supports (1 to 3)
    uint32_t     kernelSizes;        // LumBlurKernelSize bits the context supports (1 to 10)
    uint32_t     floatPrecision;     // LumBlurFloatPrecision
    LumInterface backendInterface;
} LumBlurContextDescription;

typedef struct LumBlurDispatchDescription
{
    LumCommandList commandList;
    uint32_t       kernelPermutation; // exactly one LumBlurKernelPermutation bit enabled at creation
    uint32_t       kernelSize;        // exactly one LumBlurKernelSize bit enabled at creation
    uint32_t       inputSize[2];      // width, height in texels; the output has the same size
    LumResource    input;             // read as a shader resource
    LumResource    output;            // written as an unordered-access view (needs UAV usage)
} LumBlurDispatchDescription;

// Zeroes the whole block, checks the selections, then creates the backend context and one
// pipeline per (weight set, kernel size) pair, weight-set major. Errors:
// LUM_ERROR_INVALID_POINTER (null context or description), LUM_ERROR_INCOMPLETE_INTERFACE (a
// callback the effect uses is null, or a scratch buffer has size 0), LUM_ERROR_INVALID_ARGUMENT
// (kernelPermutations or kernelSizes zero or holding an undefined bit), LUM_ERROR_OUT_OF_MEMORY,
// else the failing backend call's code. On failure everything made so far is released and the
// context stays zeroed: dispatch then reports LUM_ERROR_NULL_DEVICE and destroy does nothing.
LumErrorCode lumBlurContextCreate(LumBlurContext* context, const LumBlurContextDescription* description);

// Records the blur of input into output on the command list. Errors: LUM_ERROR_INVALID_POINTER
// (null arguments), LUM_ERROR_NULL_DEVICE (context not created), LUM_ERROR_INVALID_ENUM
// (kernelPermutation or kernelSize not exactly one bit enabled at creation; nothing is recorded).
// Backend failures during the dispatch are not reported.
LumErrorCode lumBlurContextDispatch(LumBlurContext* context, const LumBlurDispatchDescription* description);

// Releases the pipelines and the backend context. A context never created, whose creation
// failed, or already destroyed makes no backend call and returns LUM_OK.
// LUM_ERROR_INVALID_POINTER for null.
LumErrorCode lumBlurContextDestroy(LumBlurContext* context);
