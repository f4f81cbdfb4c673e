/*
 * Checks the resolution function that MakeRatioResolutionFunc builds around a pointer to a ratio:
 * one test compares render sizes while the ratio changes between calls, the other expects display
 * size and a warning for unusable ratios. The ratio variable outlives the calls that read it.
 */
#include "core/resolution_info.h"

#include "render/tests/log_capture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace vessra
{
    TEST(RatioResolution, RenderSizeIsTheTruncatedQuotient)
    {
        struct Case
        {
            uint32_t DisplayWidth, DisplayHeight;
            float    Ratio;
            uint32_t RenderWidth, RenderHeight;
        };
        // 1920 / 1.3 is 1476.9 and 1080 / 1.3 is 830.8, so rounding to nearest would give 1477 x
        // 831 and fail the first row.
        const Case cases[] = {
            { 1920, 1080, 1.3f, 1476, 830 }, { 1920, 1080, 1.5f, 1280, 720 }, { 1920, 1080, 1.7f, 1129, 635 },
            { 1920, 1080, 2.0f, 960, 540 },  { 1920, 1080, 3.0f, 640, 360 },  { 1921, 1081, 2.0f, 960, 540 },
            { 3840, 2160, 1.0f, 3840, 2160 },
        };
        float                      ratio    = 1.0f;
        const ResolutionUpdateFunc function = MakeRatioResolutionFunc(&ratio);
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.Ratio);
            ratio                     = c.Ratio; // read at each call
            const ResolutionInfo info = function(c.DisplayWidth, c.DisplayHeight);
            EXPECT_EQ(info.RenderWidth, c.RenderWidth);
            EXPECT_EQ(info.RenderHeight, c.RenderHeight);
            EXPECT_EQ(info.DisplayWidth, c.DisplayWidth);
            EXPECT_EQ(info.DisplayHeight, c.DisplayHeight);
        }
    }

    TEST(RatioResolution, UnusableRatiosWarnAndRenderAtDisplaySize)
    {
        // 0.5 would ask for 3840 x 2160, more than the display, and NaN fails every ordered
        // comparison, so a simple "below one" test misses it.
        const float bad[] = { 0.0f, -2.0f, 0.5f, 1e-9f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity() };
        float       ratio = 1.0f;
        const ResolutionUpdateFunc function = MakeRatioResolutionFunc(&ratio);
        for (float value : bad)
        {
            SCOPED_TRACE(value);
            ratio = value;
            LogCapture           log;
            const ResolutionInfo info = function(1920, 1080);
            EXPECT_EQ(info.RenderWidth, 1920u);
            EXPECT_EQ(info.RenderHeight, 1080u);
            EXPECT_TRUE(log.Contains(LogLevel::Warning, L"rendering at display size"));
        }
        // A null pointer is refused by throwing an int when the function is made, not at its first
        // call.
        EXPECT_THROW(MakeRatioResolutionFunc(nullptr), int);
    }

} // namespace vessra
