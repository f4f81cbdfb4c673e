#pragma once

// Lumora shading-rate image effect: turns the previous frame's colour and this frame's motion
// vectors into a shading-rate image, one texel per screen tile, in one compute pass. Tiles whose
// luminance varies little, or that move fast, get coarser rates. The texels use the attachment
// encoding (log2 width) << 2 | log2 height: 1x1 = 0, 1x2 = 1, 2x1 = 4, 2x2 = 5, 2x4 = 6, 4x2 = 9,
// 4x4 = 10; rates coarser than 2x2 only with LUM_VRS_ALLOW_ADDITIONAL_SHADING_RATES.
//
// Use: lumVrsGetImageSizeFromeRenderResolution to size the image (an R8 unsigned-integer storage
// image), lumVrsContextCreate once, lumVrsContextDispatch per frame, lumVrsContextDestroy once.
// The context is a caller-owned block kept alive from create to destroy.

#include "lum_interface.h"

#include <cstdint>

inline constexpr uint32_t LUM_VRS_CONTEXT_SIZE = 10688; // bytes

// 8-byte aligned: the private state inside holds pointers.
typedef struct alignas(8) LumVrsContext
{
    uint8_t data[LUM_VRS_CONTEXT_SIZE];
} LumVrsContext;

typedef enum LumVrsContextFlags : uint32_t
{
    LUM_VRS_ALLOW_ADDITIONAL_SHADING_RATES = 0x1, // rates coarser than 2x2 may be written
} LumVrsContextFlags;

// The effect's one pass, the option bits of its shader permutations and its binding ids.
inline constexpr uint32_t LUM_VRS_PASS_IMAGE = 0;

typedef enum LumVrsShaderPermutationOptions : uint32_t
{
    LUM_VRS_SHADER_PERMUTATION_ADDITIONAL_SHADING_RATES = 0x1,
    LUM_VRS_SHADER_PERMUTATION_FORCE_WAVE64             = 0x2,
    LUM_VRS_SHADER_PERMUTATION_TILE_SIZE_8              = 0x8,
    LUM_VRS_SHADER_PERMUTATION_TILE_SIZE_16             = 0x10,
    LUM_VRS_SHADER_PERMUTATION_TILE_SIZE_32             = 0x20,
} LumVrsShaderPermutationOptions;

inline constexpr uint32_t LUM_VRS_RESOURCE_IDENTIFIER_INPUT_COLOR    = 1;
inline constexpr uint32_t LUM_VRS_RESOURCE_IDENTIFIER_INPUT_VELOCITY = 2;
inline constexpr uint32_t LUM_VRS_RESOURCE_IDENTIFIER_OUTPUT_IMAGE   = 3;
inline constexpr uint32_t LUM_VRS_CONSTANTBUFFER_IDENTIFIER_VRS      = 0;

typedef struct LumVrsContextDescription
{
    uint32_t     flags;                    // LumVrsContextFlags; also the pipeline's context flags
    uint32_t     shadingRateImageTileSize; // 8, 16 or 32 pixels
    LumInterface backendInterface;
} LumVrsContextDescription;

typedef struct LumVrsDispatchDescription
{
    LumCommandList commandList;
    LumResource    historyColor;  // previous frame's colour, render size
    LumResource    motionVectors; // this frame's motion vectors, render size
    LumResource    output;        // the shading-rate image, one texel per tile; written
    uint32_t       renderSize[2];
    float          varianceCutoff;       // luminance difference below which a tile may be shaded coarsely
    float          motionFactor;         // added to the cutoff per pixel of motion
    uint32_t       tileSize;             // must equal the context's shadingRateImageTileSize
    float          motionVectorScale[2]; // turns stored vectors into current-minus-previous texture coordinates
} LumVrsDispatchDescription;

// Zeroes the whole block, then creates the backend context and the pipeline. Errors:
// LUM_ERROR_INVALID_POINTER (null context or description; nothing is written then),
// LUM_ERROR_INCOMPLETE_INTERFACE (a callback the effect uses is null, or a scratch buffer has size
// 0), else the failing backend call's code; on failure what was made is released and the context
// stays zeroed.
LumErrorCode lumVrsContextCreate(LumVrsContext* context, const LumVrsContextDescription* description);

// Records the pass on the command list. Errors: LUM_ERROR_INVALID_POINTER (null arguments),
// LUM_ERROR_NULL_DEVICE (context not created or destroyed), LUM_ERROR_INVALID_ARGUMENT (a tile
// size other than 8, 16 or 32, or other than the context's); backend failures during the
// dispatch are not reported.
LumErrorCode lumVrsContextDispatch(LumVrsContext* context, const LumVrsDispatchDescription* description);

// Releases the pipeline and the backend context and zeroes the block. A context never created (or
// already destroyed) makes no backend call and returns LUM_OK. LUM_ERROR_INVALID_POINTER for null.
LumErrorCode lumVrsContextDestroy(LumVrsContext* context);

// Size of the shading-rate image for a render size: ceil(render / tileSize) per axis. Errors:
// LUM_ERROR_INVALID_POINTER (a null output or a render width or height of 0),
// LUM_ERROR_INVALID_ARGUMENT (a tile size other than 8, 16 or 32); the outputs are written only
// on success.
LumErrorCode lumVrsGetImageSizeFromeRenderResolution(uint32_t* outWidth, uint32_t* outHeight, uint32_t renderWidth, uint32_t renderHeight,
                                                     uint32_t tileSize);
