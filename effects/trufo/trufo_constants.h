#pragma once

// The effect's sizes and constant block, shared by the dispatch and the tests' reference.

#include "lum_trufo.h"

typedef struct TrufoBufferSizes
{
    uint32_t outputWidth, outputHeight;
    uint32_t ssaoBufferWidth, ssaoBufferHeight;
    uint32_t depthOffsetX, depthOffsetY;
    uint32_t depthBufferWidth, depthBufferHeight;
    uint32_t deinterleavedOffsetX, deinterleavedOffsetY;
    uint32_t deinterleavedWidth, deinterleavedHeight;
    uint32_t importanceMapWidth, importanceMapHeight;
} TrufoBufferSizes;

// Sizes of a context for an output of width x height (each halving rounds up).
TrufoBufferSizes lumTrufoBufferSizes(uint32_t width, uint32_t height, bool useDownsampledSsao);

// The constant block a dispatch with these settings, sizes and matrices uploads. Denominators that
// radius 0 or equal fade distances would make 0 are held at a small positive value.
void lumTrufoFillConstants(const LumTrufoSettings& settings, const TrufoBufferSizes& sizes, const float* proj, const float* normalsToView,
                           float normalUnpackMul, float normalUnpackAdd, uint32_t (&words)[LUM_TRUFO_CONSTANT_WORDS]);

