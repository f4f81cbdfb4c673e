// Temporal upscaler: the jitter sequence and the quality-mode helpers callers drive it with.

#include "lum_zup2.h"

#include <cmath>
#include <iterator>

namespace
{
    // Ratios of LUM_ZUP2_QUALITY_MODE_QUALITY (1) to LUM_ZUP2_QUALITY_MODE_ULTRA_PERFORMANCE (4).
    constexpr float kQualityRatios[] = { 1.5f, 1.7f, 2.0f, 3.0f };

    // Radical inverse of n in base b: the n-th element of the Halton sequence.
    float Halton(int32_t n, int32_t base)
    {
        float f = 1.0f;
        float r = 0.0f;
        // Takes the digits of n from the lowest up and mirrors them behind the radix point. For n
        // = 6 in base 2 (110) that is 0/2 + 1/4 + 1/8 = 0.375.
        while (n > 0)
        {
            f /= static_cast<float>(base);
            r += static_cast<float>(n % base) * f;
            n = static_cast<int32_t>(std::floor(static_cast<float>(n) / static_cast<float>(base)));
        }
        return r;
    }
}

int32_t lumZup2GetJitterPhaseCount(int32_t renderWidth, int32_t displayWidth)
{
    // The count follows the area ratio, 8 phases at equal size. 128 to 192 gives 1.5 squared times
    // 8 = 18, and a fraction is cut off.
    const float ratio = static_cast<float>(displayWidth) / static_cast<float>(renderWidth);
    return static_cast<int32_t>(std::pow(ratio, 2.0f) * 8.0f);
}

LumErrorCode lumZup2GetJitterOffset(float* outX, float* outY, int32_t index, int32_t phaseCount)
{
    if (outX == nullptr || outY == nullptr)
        return LUM_ERROR_INVALID_POINTER;
    if (phaseCount <= 0)
        return LUM_ERROR_INVALID_ARGUMENT;
    // The index may run past the count, since it wraps here. The + 1 below skips element 0, which
    // is 0 in both bases and would put a sample in the pixel's corner.
    const int32_t i = index % phaseCount;
    *outX           = Halton(i + 1, 2) - 0.5f;
    *outY           = Halton(i + 1, 3) - 0.5f;
    return LUM_OK;
}

float lumZup2GetUpscaleRatioFromQualityMode(LumZup2QualityMode qualityMode)
{
    const uint32_t mode = static_cast<uint32_t>(qualityMode);
    // 0 marks a mode outside the table; the resolution helper below turns it into
    // LUM_ERROR_INVALID_ENUM before it divides.
    return mode >= 1 && mode <= std::size(kQualityRatios) ? kQualityRatios[mode - 1] : 0.0f;
}

LumErrorCode lumZup2GetRenderResolutionFromQualityMode(uint32_t* renderWidth, uint32_t* renderHeight, uint32_t displayWidth,
                                                       uint32_t displayHeight, LumZup2QualityMode qualityMode)
{
    if (renderWidth == nullptr || renderHeight == nullptr)
        return LUM_ERROR_INVALID_POINTER;
    const float ratio = lumZup2GetUpscaleRatioFromQualityMode(qualityMode);
    // Both outputs stay untouched on an error. Otherwise the division truncates: 1920 / 1.7 gives
    // 1129.
    if (ratio == 0.0f)
        return LUM_ERROR_INVALID_ENUM;
    *renderWidth  = static_cast<uint32_t>(static_cast<float>(displayWidth) / ratio);
    *renderHeight = static_cast<uint32_t>(static_cast<float>(displayHeight) / ratio);
    return LUM_OK;
}
