/*
 * Checks the jitter sequence and the start-up flags of the TAA module on the CPU alone, with no
 * device. The jitter test feeds one index variable through 32 calls, two full rounds of sixteen,
 * and compares each result with a table of exact fractions. The flag test drives one module
 * through a resize and an off/on switch, reading its state between the steps.
 */
#include "rendermodules/taa/taa_render_module.h"

#include <gtest/gtest.h>

#include <cmath>

namespace vessra
{
    namespace
    {
        // The Halton points of bases 2 and 3 for n = 1 .. 16.
        constexpr double kHalton2[16] = { 1 / 2.0,  1 / 4.0,  3 / 4.0,  1 / 8.0,   5 / 8.0,   3 / 8.0,  7 / 8.0,  1 / 16.0,
                                          9 / 16.0, 5 / 16.0, 13 / 16.0, 3 / 16.0, 11 / 16.0, 7 / 16.0, 15 / 16.0, 1 / 32.0 };
        // Entry n - 1 holds the point for n in both tables, so an index of 0 to 15 addresses them
        // directly.
        constexpr double kHalton3[16] = { 1 / 3.0,  2 / 3.0,   1 / 9.0,   4 / 9.0,   7 / 9.0,   2 / 9.0,   5 / 9.0,  8 / 9.0,
                                          1 / 27.0, 10 / 27.0, 19 / 27.0, 4 / 27.0, 13 / 27.0, 22 / 27.0, 7 / 27.0, 16 / 27.0 };

        TEST(TAAJitter, WalksSixteenHaltonPointsOfHalfAPixel)
        {
            constexpr uint32_t kWidth = 1920, kHeight = 1080;
            // CalculateJitter advances this index itself; it must live outside the loop or each
            // call would return the same point.
            int32_t            index  = 0;
            TAAJitter          first;
            for (int call = 0; call < 32; ++call)
            {
                SCOPED_TRACE(call);
                const TAAJitter jitter = TAARenderModule::CalculateJitter(kWidth, kHeight, index);
                // The first call of the program uses the second point: the index starts at 0 and
                // is advanced before use.
                const int n = (call + 1) % 16 + 1;
                // The index wraps to 0 on call 15, which then uses the first point, 1/2 and 1/3.
                EXPECT_EQ(index, n - 1);
                EXPECT_NEAR(jitter.X, (kHalton2[n - 1] - 0.5) / kWidth, 1e-9);
                EXPECT_NEAR(jitter.Y, (kHalton3[n - 1] - 0.5) / kHeight, 1e-9);
                // Half a pixel peak to peak: never beyond a quarter pixel either way.
                EXPECT_LE(std::abs(jitter.X * kWidth), 0.5f);
                EXPECT_LE(std::abs(jitter.Y * kHeight), 0.5f);
                if (call == 0)
                {
                    first = jitter;
                    // The second point is (1/4, 2/3); less one half, that leaves -1/4 and 1/6.
                    EXPECT_FLOAT_EQ(jitter.X, -0.25f / kWidth);
                    EXPECT_FLOAT_EQ(jitter.Y, (1.0f / 6.0f) / kHeight);
                }
                if (call == 16)
                {
                    // Call 16 lands on the same index as call 0, so the results must be equal to
                    // the bit, without a tolerance.
                    EXPECT_EQ(jitter.X, first.X);
                    EXPECT_EQ(jitter.Y, first.Y);
                }
            }
        }

        TEST(TAAFirstFrame, SetByConstructionResizeAndEnabling)
        {
            TAARenderModule module;
            EXPECT_TRUE(module.IsFirstFrame());
            EXPECT_TRUE(module.IsTAAEnabled());
            // Init has not run, so the module is enabled but not ready: the two states are
            // independent.
            EXPECT_FALSE(module.ModuleReady());
            EXPECT_TRUE(module.ModuleEnabled());

            module.OnResize(ResolutionInfo{});
            EXPECT_TRUE(module.IsFirstFrame());
            module.EnableModule(false);
            EXPECT_FALSE(module.ModuleEnabled());
            module.EnableModule(true);
            EXPECT_TRUE(module.ModuleEnabled());
            EXPECT_TRUE(module.IsFirstFrame());
        }
    } // namespace
} // namespace vessra
