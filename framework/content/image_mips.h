#pragma once

#include <cstdint>
#include <vector>

namespace vessra
{
    // Levels of the full mip chain down to 1 x 1, halving each side (not below 1).
    uint32_t FullMipCount(uint32_t width, uint32_t height);

    // Share of the alpha mass above threshold in an RGBA8 image: every alpha is first scaled to
    // min(255, trunc(alpha x scale)); the scaled alphas above threshold are summed and divided by
    // texelCount x 255.
    float AlphaCoverage(const uint8_t* rgba, uint32_t width, uint32_t height, float scale, int32_t threshold);

    // The next mip of a tightly packed RGBA8 image: max(w / 2, 1) x max(h / 2, 1) texels, each
    // the per-channel mean (remainder dropped) of a 2 x 2 block. An odd last column or row of a
    // level is left out; a side of 1 takes its one texel twice.
    std::vector<uint8_t> DownsampleRGBA8(const uint8_t* rgba, uint32_t width, uint32_t height);

    // Scales the alpha of image so its coverage comes near targetCoverage: bisects the scale on
    // [0, 10] (at most 50 steps, stopping within 0.001), then applies the last scale. Returns it.
    float PreserveAlphaCoverage(std::vector<uint8_t>& rgba, uint32_t width, uint32_t height, float targetCoverage,
                                int32_t threshold);

} // namespace vessra
