/*
 * Checks the conversion between 32-bit floats and 16-bit half floats. A table pins down exact bit
 * patterns for rounding, signed zero and subnormals, a second test covers input outside the half
 * range, and the last one runs the finite patterns through both directions.
 */
#include "half_float.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

namespace vessra::mediagen
{
    namespace
    {
        struct HalfCase
        {
            float Value;
            uint16_t Expected;
        };

        TEST(HalfFloat, ConvertsKnownValuesWithRoundToNearestEven)
        {
            // Next to 1.0 the half format steps by 2^-10, so 1 + 2^-11 lies midway between 0x3C00
            // and 0x3C01 and goes to the even pattern 0x3C00.
            const HalfCase cases[] = {
                {0.0f, 0x0000},
                {-0.0f, 0x8000},
                {1.0f, 0x3C00},
                {-2.0f, 0xC000},
                {0.1f, 0x2E66},
                {65504.0f, 0x7BFF},
                {std::ldexp(1.0f, -14), 0x0400},                   // smallest normal
                {std::ldexp(1.0f, -24), 0x0001},                   // smallest subnormal
                {std::ldexp(1.0f, -25), 0x0000},                   // half of it: tie goes to even (zero)
                {std::ldexp(3.0f, -25), 0x0002},                   // 1.5 subnormal steps: tie goes to even (2)
                {1.0f + std::ldexp(1.0f, -10), 0x3C01},
                {1.0f + std::ldexp(1.0f, -11), 0x3C00},            // tie, even stays
                {1.0f + std::ldexp(3.0f, -11), 0x3C02},            // tie, odd rounds up
                {2047.0f / 1024.0f + std::ldexp(1.0f, -11), 0x4000}, // carry into the exponent
            };
            for (const HalfCase& c : cases)
            {
                SCOPED_TRACE(c.Value);
                EXPECT_EQ(FloatToHalf(c.Value), c.Expected);
            }
        }

        TEST(HalfFloat, ClampsOutOfRangeToLargestFiniteAndKeepsNaN)
        {
            EXPECT_EQ(FloatToHalf(65520.0f), 0x7BFF); // would round up to infinity
            EXPECT_EQ(FloatToHalf(1.0e6f), 0x7BFF);
            EXPECT_EQ(FloatToHalf(-1.0e6f), 0xFBFF);
            EXPECT_EQ(FloatToHalf(std::numeric_limits<float>::infinity()), 0x7BFF);
            // NaN compares unequal even to itself, so the result is tested with isnan.
            EXPECT_TRUE(std::isnan(HalfToFloat(FloatToHalf(std::numeric_limits<float>::quiet_NaN()))));
        }

        TEST(HalfFloat, EveryFiniteHalfRoundTrips)
        {
            // The counter is 32 bits wide because a uint16_t would wrap from 0xFFFF to 0 and the
            // loop would not end.
            for (uint32_t h = 0; h <= 0xFFFF; ++h)
            {
                const auto half = static_cast<uint16_t>(h);
                // These patterns have all exponent bits set. Infinity cannot round trip, since
                // FloatToHalf clamps it to 0x7BFF.
                if ((half & 0x7C00) == 0x7C00)
                    continue; // infinities and NaNs
                ASSERT_EQ(FloatToHalf(HalfToFloat(half)), half) << "half 0x" << std::hex << h;
            }
        }
    }
}
