/*
 * Builds RGBA8 mip levels on the CPU and corrects their alpha, so that an alpha-tested image does
 * not thin out as it shrinks. DownsampleRGBA8 makes one level from the one before.
 * PreserveAlphaCoverage then searches for an alpha scale by calling AlphaCoverage repeatedly; both
 * go through ScaleAlpha, so the coverage measured is that of the bytes finally stored. No state is
 * kept between calls.
 */
#include "image_mips.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vessra
{
    namespace
    {
        constexpr uint32_t kChannels         = 4;
        constexpr uint32_t kAlphaChannel     = 3;
        constexpr float    kMaxAlpha         = 255.0f;
        constexpr float    kScaleLow         = 0.0f;
        constexpr float    kScaleHigh        = 10.0f;
        constexpr uint32_t kMaxBisectSteps   = 50;
        constexpr float    kCoverageTolerance = 0.001f;

        // Drops the fraction, so 101 x 0.5 gives 50. The cap must come before the cast, as a float
        // above 255 has no defined conversion to uint8_t: 200 x 1.5 gives 255.
        uint8_t ScaleAlpha(uint8_t alpha, float scale)
        {
            return static_cast<uint8_t>(std::min(kMaxAlpha, std::trunc(static_cast<float>(alpha) * scale)));
        }
    } // namespace

    uint32_t FullMipCount(uint32_t width, uint32_t height)
    {
        uint32_t extent = std::max(width, height);
        uint32_t levels = 1;
        while (extent > 1)
        {
            extent /= 2;
            ++levels;
        }
        return levels;
    }

    float AlphaCoverage(const uint8_t* rgba, uint32_t width, uint32_t height, float scale, int32_t threshold)
    {
        const uint64_t texels = static_cast<uint64_t>(width) * height;
        if (texels == 0)
            return 0.0f;
        uint64_t sum = 0;
        for (uint64_t i = 0; i < texels; ++i)
        {
            const uint8_t alpha = ScaleAlpha(rgba[i * kChannels + kAlphaChannel], scale);
            // An alpha equal to the threshold does not count. With scale 1 and threshold 127,
            // alphas 0, 100, 200 and 255 sum to 455, and 455 / (4 x 255) is about 0.446.
            if (static_cast<int32_t>(alpha) > threshold)
                sum += alpha;
        }
        return static_cast<float>(static_cast<double>(sum) / (static_cast<double>(texels) * kMaxAlpha));
    }

    // Both sides must be at least 1, since a side of 0 would still yield an output texel that
    // reads from rgba.
    std::vector<uint8_t> DownsampleRGBA8(const uint8_t* rgba, uint32_t width, uint32_t height)
    {
        const uint32_t nextWidth  = std::max(width / 2, 1u);
        const uint32_t nextHeight = std::max(height / 2, 1u);
        std::vector<uint8_t> next(static_cast<size_t>(nextWidth) * nextHeight * kChannels);
        for (uint32_t y = 0; y < nextHeight; ++y)
        {
            const uint32_t y0 = std::min(2 * y, height - 1);
            const uint32_t y1 = std::min(2 * y + 1, height - 1);
            for (uint32_t x = 0; x < nextWidth; ++x)
            {
                const uint32_t x0 = std::min(2 * x, width - 1);
                const uint32_t x1 = std::min(2 * x + 1, width - 1);
                const uint8_t* a  = rgba + (static_cast<size_t>(y0) * width + x0) * kChannels;
                const uint8_t* b  = rgba + (static_cast<size_t>(y0) * width + x1) * kChannels;
                const uint8_t* c  = rgba + (static_cast<size_t>(y1) * width + x0) * kChannels;
                const uint8_t* d  = rgba + (static_cast<size_t>(y1) * width + x1) * kChannels;
                uint8_t*       out = next.data() + (static_cast<size_t>(y) * nextWidth + x) * kChannels;
                for (uint32_t ch = 0; ch < kChannels; ++ch)
                    out[ch] = static_cast<uint8_t>((a[ch] + b[ch] + c[ch] + d[ch]) / 4);
            }
        }
        return next;
    }

    float PreserveAlphaCoverage(std::vector<uint8_t>& rgba, uint32_t width, uint32_t height, float targetCoverage,
                                int32_t threshold)
    {
        float low       = kScaleLow;
        float high      = kScaleHigh;
        // The bisection can end on the wrong side of a step in the coverage (alphas are whole
        // numbers), so the closest scale seen is applied, not merely the last one.
        float scale     = 1.0f;
        float bestError = std::numeric_limits<float>::max();
        // The step limit is needed because some targets cannot be met: a single texel of alpha 200
        // with threshold 127 covers either 0 or at least 128 / 255 = 0.502, so a target of 0.3
        // never comes within the tolerance.
        for (uint32_t step = 0; step < kMaxBisectSteps; ++step)
        {
            const float candidate = (low + high) * 0.5f;
            const float coverage  = AlphaCoverage(rgba.data(), width, height, candidate, threshold);
            const float error     = std::fabs(coverage - targetCoverage);
            if (error < bestError)
            {
                bestError = error;
                scale     = candidate;
            }
            if (error < kCoverageTolerance)
                break;
            // Coverage never falls as the scale grows, so too little coverage rules out the lower
            // half of the range and too much the upper half. The first candidate is 5, the next
            // 2.5 or 7.5.
            if (targetCoverage > coverage)
                low = candidate;
            else
                high = candidate;
        }
        const size_t texels = static_cast<size_t>(width) * height;
        for (size_t i = 0; i < texels; ++i)
            rgba[i * kChannels + kAlphaChannel] = ScaleAlpha(rgba[i * kChannels + kAlphaChannel], scale);
        return scale;
    }

} // namespace vessra
