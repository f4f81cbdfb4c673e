/*
 * Builds the callback that turns a display size into a render size; the pointer is checked once
 * here, the ratio on each call.
 */
#include "resolution_info.h"

#include "assert.h"

#include <cmath>

namespace vessra
{
    ResolutionUpdateFunc MakeRatioResolutionFunc(const float* pRatio)
    {
        if (!pRatio)
            CriticalError(L"A resolution update function needs a ratio");
        return [pRatio](uint32_t displayWidth, uint32_t displayHeight) -> ResolutionInfo {
            // A local copy keeps the fallback of 1 out of the owner's value. NaN needs the
            // isfinite test because NaN < 1 is false.
            float ratio = *pRatio;
            // Below 1 the render size could exceed what fits in 32 bits (or divide by zero).
            if (!std::isfinite(ratio) || ratio < 1.0f)
            {
                LogWarning(L"Upscale ratio %f is not a finite value of at least 1, rendering at display size", static_cast<double>(ratio));
                ratio = 1.0f;
            }
            // A ratio of 1.7 turns 1920x1080 into 1129x635, from 1129.4 and 635.3.
            return { static_cast<uint32_t>(static_cast<float>(displayWidth) / ratio),
                     static_cast<uint32_t>(static_cast<float>(displayHeight) / ratio), displayWidth, displayHeight };
        };
    }

} // namespace vessra
