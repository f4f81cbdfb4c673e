#pragma once

// Lumora depth-of-field effect: blurs a colour image by the circle of confusion each pixel's depth
// gives for a thin-lens camera. The caller maps the depth-buffer value linearly to a signed
// circle-of-confusion size (cocScale x depth + cocBias, in half-resolution pixels); the effect
// downsamples depth and colour, dilates the blur radius over tiles, gathers near and far layers at
// half resolution and composites them into the output in five compute passes.
//
// Use: lumDofContextCreate once, lumDofContextDispatch per frame, lumDofContextDestroy once.
// The context is a caller-owned block kept alive from create to destroy. A change of resolution,
// flags, quality or cocLimitFactor needs a destroy and a new create.

#include "lum_interface.h"

#include <cstdint>

inline constexpr uint32_t LUM_DOF_CONTEXT_SIZE = 66144; // bytes

// 8-byte aligned: the private state inside holds pointers.
typedef struct alignas(8) LumDofContext
{
    uint8_t data[LUM_DOF_CONTEXT_SIZE];
} LumDofContext;

// LumDofContextDescription::flags.
typedef uint32_t LumDofContextFlags;
inline constexpr LumDofContextFlags LUM_DOF_REVERSE_DEPTH       = 0x1u; // the depth buffer is reversed (near = 1)
inline constexpr LumDofContextFlags LUM_DOF_OUTPUT_PRE_INIT     = 0x2u; // the output already holds the input colour
inline constexpr LumDofContextFlags LUM_DOF_DISABLE_RING_MERGE  = 0x4u; // gather every kernel ring on its own

// The effect's passes, in dispatch order.
typedef enum LumDofPass : uint32_t
{
    LUM_DOF_PASS_DOWNSAMPLE_DEPTH = 0,
    LUM_DOF_PASS_DOWNSAMPLE_COLOR = 1,
    LUM_DOF_PASS_DILATE           = 2,
    LUM_DOF_PASS_BLUR             = 3,
    LUM_DOF_PASS_COMPOSITE        = 4,
    LUM_DOF_PASS_COUNT            = 5,
} LumDofPass;

// Option bits of the shader permutations. Options 1 and 2 are the context flags of the same
// values (reversed depth, pre-initialised output).
typedef uint32_t LumDofShaderPermutationOptions;
inline constexpr LumDofShaderPermutationOptions LUM_DOF_SHADER_PERMUTATION_OPTION_1      = 0x1u;
inline constexpr LumDofShaderPermutationOptions LUM_DOF_SHADER_PERMUTATION_OPTION_2      = 0x2u;
inline constexpr LumDofShaderPermutationOptions LUM_DOF_SHADER_PERMUTATION_MERGE_RINGS   = 0x4u;
inline constexpr LumDofShaderPermutationOptions LUM_DOF_SHADER_PERMUTATION_ALLOW_FP16    = 0x8u;
inline constexpr LumDofShaderPermutationOptions LUM_DOF_SHADER_PERMUTATION_FORCE_WAVE64  = 0x10u;

// Resource identifiers: indices of the effect's resource tables and of its shader bindings.
inline constexpr uint32_t LUM_DOF_RESOURCE_IDENTIFIER_INPUT_DEPTH             = 1;
inline constexpr uint32_t LUM_DOF_RESOURCE_IDENTIFIER_INPUT_COLOR             = 2;
inline constexpr uint32_t LUM_DOF_RESOURCE_IDENTIFIER_INTERNAL_BILAT_COLOR    = 3;
inline constexpr uint32_t LUM_DOF_RESOURCE_IDENTIFIER_INTERNAL_RADIUS         = 7;
inline constexpr uint32_t LUM_DOF_RESOURCE_IDENTIFIER_INTERNAL_DILATED_RADIUS = 8;
inline constexpr uint32_t LUM_DOF_RESOURCE_IDENTIFIER_INTERNAL_NEAR           = 9;
inline constexpr uint32_t LUM_DOF_RESOURCE_IDENTIFIER_INTERNAL_FAR            = 10;
inline constexpr uint32_t LUM_DOF_RESOURCE_IDENTIFIER_OUTPUT_COLOR            = 11;
inline constexpr uint32_t LUM_DOF_RESOURCE_IDENTIFIER_INTERNAL_GLOBALS        = 12;
inline constexpr uint32_t LUM_DOF_RESOURCE_IDENTIFIER_COUNT                   = 13;
inline constexpr uint32_t LUM_DOF_CONSTANTBUFFER_IDENTIFIER_DOF               = 0;

// Mip levels of the half-resolution bilateral colour chain.
inline constexpr uint32_t LUM_DOF_BILAT_COLOR_MIP_COUNT = 4;

typedef struct LumDofContextDescription
{
    uint32_t     flags;         // LumDofContextFlags
    uint32_t     quality;       // gather rings of the blur pass (the sample offers 1 to 50)
    uint32_t     resolution[2]; // width and height of the input colour, depth and output
    LumInterface backendInterface;
    float        cocLimitFactor; // largest blur radius, relative to the image height
} LumDofContextDescription;

typedef struct LumDofDispatchDescription
{
    LumCommandList commandList;
    LumResource    color;    // input colour, sampled
    LumResource    depth;    // input depth buffer, sampled
    LumResource    output;   // needs UAV usage; may be the color texture only with LUM_DOF_OUTPUT_PRE_INIT
    float          cocScale; // circle of confusion = cocScale x depth-buffer value + cocBias
    float          cocBias;
} LumDofDispatchDescription;

// Zeroes the whole block, then creates the backend context, the internal resources and the five
// pipelines. Errors: LUM_ERROR_INVALID_POINTER (null context or description; nothing is written
// then), LUM_ERROR_INCOMPLETE_INTERFACE (a callback the effect uses is null, or a scratch buffer
// has size 0), LUM_ERROR_INVALID_ARGUMENT (a zero resolution, or a shader binding more storage
// images than a job holds), else the failing backend call's code. On failure what was made is
// released and the context stays zeroed: it can be destroyed (a no-op) or created again, and its
// dispatch returns LUM_ERROR_NULL_DEVICE.
LumErrorCode lumDofContextCreate(LumDofContext* context, const LumDofContextDescription* description);

// Records the five passes on the command list. Errors: LUM_ERROR_INVALID_POINTER (null arguments,
// or a null color, depth or output image), LUM_ERROR_NULL_DEVICE (context not created),
// LUM_ERROR_INVALID_ARGUMENT (color and output are one texture without LUM_DOF_OUTPUT_PRE_INIT);
// else the backend's recording or release failure.
LumErrorCode lumDofContextDispatch(LumDofContext* context, const LumDofDispatchDescription* description);

// Releases the pipelines, the internal resources and the backend context, and zeroes the block.
// A context never created (or already destroyed) makes no backend call and returns LUM_OK.
// LUM_ERROR_INVALID_POINTER for null.
LumErrorCode lumDofContextDestroy(LumDofContext* context);
