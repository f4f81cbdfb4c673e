#pragma once

// Lumora luma-preserving tone mapper: maps a linear high-dynamic-range colour image to what a
// display shows in one compute pass. A tone curve with contrast and a shoulder is applied to the
// luma and the colour scaled to keep its hue, with per-channel saturation and crosstalk, an
// optional soft gap below white and the conversions from the working colour space to the
// display's gamut and container.
//
// Use: lumTmqContextCreate once, lumTmqContextDispatch per frame, lumTmqContextDestroy once.
// The context is a caller-owned block kept alive from create to destroy.

#include "lum_interface.h"

#include <cstdint>

inline constexpr uint32_t LUM_TMQ_CONTEXT_SIZE = 16536; // 32-bit words

// 8-byte aligned: the private state inside holds pointers.
typedef struct alignas(8) LumTmqContext
{
    uint32_t data[LUM_TMQ_CONTEXT_SIZE];
} LumTmqContext;

typedef enum LumTmqColorSpace : uint32_t
{
    LUM_TMQ_COLOR_SPACE_REC709  = 0,
    LUM_TMQ_COLOR_SPACE_P3      = 1,
    LUM_TMQ_COLOR_SPACE_REC2020 = 2,
} LumTmqColorSpace;

// The framework's display modes, by the same numbers.
typedef enum LumTmqDisplayMode : uint32_t
{
    LUM_TMQ_DISPLAYMODE_LDR         = 0,
    LUM_TMQ_DISPLAYMODE_HDR10_2084  = 1,
    LUM_TMQ_DISPLAYMODE_HDR10_SCRGB = 2,
    LUM_TMQ_DISPLAYMODE_SWHDR_2084  = 3,
    LUM_TMQ_DISPLAYMODE_SWHDR_SCRGB = 4,
} LumTmqDisplayMode;

// The effect's one pass and the option bits of its shader permutations.
inline constexpr uint32_t LUM_TMQ_PASS_FILTER = 0;

inline constexpr uint32_t LUM_TMQ_SHADER_PERMUTATION_FORCE_WAVE64 = 0x2u;
inline constexpr uint32_t LUM_TMQ_SHADER_PERMUTATION_ALLOW_FP16   = 0x4u; // never set by the effect

// Words of the constant block "cbTMQ": 96 control words, then shoulder, the five flags, the
// display mode and one pad word.
inline constexpr uint32_t LUM_TMQ_CONSTANT_WORDS = 104;

typedef struct LumTmqContextDescription
{
    uint32_t     flags; // no bit defined; handed to the pipeline as its context flags
    LumInterface backendInterface;
} LumTmqContextDescription;

typedef struct LumTmqDispatchDescription
{
    LumCommandList commandList;
    LumResource    inputColor;  // linear colour; its size sets the dispatch size
    LumResource    outputColor; // written as a storage texture; may be the image of inputColor
    bool           shoulder;
    float          softGap; // values not above 2^-10 are raised to 2^-10
    float          hdrMax;  // largest input mapped to white
    float          tmqExposure; // stops: mid grey is hdrMax x 0.18 x 2^-tmqExposure
    float          contrast;         // 0: no added contrast
    float          shoulderContrast; // 1: no added shoulder contrast
    float          saturation[3];
    float          crosstalk[3];
    uint32_t       colorSpace;  // LumTmqColorSpace
    uint32_t       displayMode; // LumTmqDisplayMode
    // CIE 1931 x, y and luminance in nits of the display; read only when displayMode is not LDR.
    float displayRedPrimary[2];
    float displayGreenPrimary[2];
    float displayBluePrimary[2];
    float displayWhitePoint[2];
    float displayMinLuminance;
    float displayMaxLuminance;
} LumTmqDispatchDescription;

// Zeroes the whole block, then creates the backend context and the pipeline.
// Errors: LUM_ERROR_INVALID_POINTER (null context or description), LUM_ERROR_INCOMPLETE_INTERFACE
// (a callback the effect uses is null, or a scratch buffer has size 0), else the failing backend
// call's code; on failure everything made so far is released and the context stays zeroed.
LumErrorCode lumTmqContextCreate(LumTmqContext* context, const LumTmqContextDescription* description);

// Records the tone mapping of inputColor into outputColor on the command list. Errors:
// LUM_ERROR_INVALID_POINTER (null arguments), LUM_ERROR_NULL_DEVICE (context not created),
// LUM_ERROR_INVALID_ENUM (colour space or display mode outside the enumerations),
// LUM_ERROR_INVALID_ARGUMENT (a null input or output image, or parameters for which the curve or
// the colour conversions have no finite constants: a zero curve denominator, hdrMax not above 0,
// a soft gap of 1 or more, degenerate display primaries, a display luminance not above 0 in an
// HDR mode, non-finite values). Nothing is recorded on an error; backend failures during the
// dispatch are not reported.
LumErrorCode lumTmqContextDispatch(LumTmqContext* context, const LumTmqDispatchDescription* description);

// Releases the pipeline and the backend context. A context never created (or already destroyed)
// makes no backend call and returns LUM_OK. LUM_ERROR_INVALID_POINTER for null.
LumErrorCode lumTmqContextDestroy(LumTmqContext* context);

// Writes each input, as 0 or 1, to the output of the same position. Nothing in the effect calls it.
LumErrorCode LumPopulateTmqConsts(bool con, bool soft, bool con2, bool clip, bool scaleOnly, uint32_t* outCon,
                                  uint32_t* outSoft, uint32_t* outCon2, uint32_t* outClip, uint32_t* outScaleOnly);

