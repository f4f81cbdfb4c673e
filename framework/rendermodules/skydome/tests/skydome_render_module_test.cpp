#include "rendermodules/skydome/skydome_render_module.h"

#include <gtest/gtest.h>

#include <cmath>

namespace vessra
{
    namespace
    {
        TEST(SkyDomeSunDirection, FollowsTheTimeOfDay)
        {
            struct Case
            {
                int32_t Hour, Minute;
                float   X, Y, Z;
            };
            const Case kCases[] = {
                { 12, 0, 0.1819f, 0.9833f, 0.0f },      // noon: the sun in the x-y plane
                { 6, 0, -0.2919f, 0.2292f, -0.9286f },  // morning
                { 18, 0, -0.2919f, 0.2292f, 0.9286f },  // evening mirrors the morning
            };
            for (const Case& c : kCases)
            {
                SCOPED_TRACE(testing::Message() << c.Hour << ":" << c.Minute);
                const Vec4 d = ComputeSunDirection(c.Hour, c.Minute);
                EXPECT_NEAR(d.x, c.X, 1e-4f);
                EXPECT_NEAR(d.y, c.Y, 1e-4f);
                EXPECT_NEAR(d.z, c.Z, 1e-4f);
                EXPECT_EQ(d.w, 0.0f);
                EXPECT_NEAR(d.x * d.x + d.y * d.y + d.z * d.z, 1.0f, 1e-5f);
            }

            // The ends of the hour slider put the sun just above the horizon.
            EXPECT_NEAR(ComputeSunDirection(5, 0).y, 0.0327f, 1e-3f);
            EXPECT_NEAR(ComputeSunDirection(19, 0).y, 0.0327f, 1e-3f);

            // Half past eleven is 7.5 degrees before noon: the mirror of half past twelve, and
            // the same as thirty minutes before twelve.
            const Vec4 before = ComputeSunDirection(11, 30), after = ComputeSunDirection(12, 30), minus = ComputeSunDirection(12, -30);
            EXPECT_NEAR(before.x, after.x, 1e-6f);
            EXPECT_NEAR(before.y, after.y, 1e-6f);
            EXPECT_NEAR(before.z, -after.z, 1e-6f);
            EXPECT_LT(before.z, 0.0f);
            EXPECT_NEAR(before.x, minus.x, 1e-6f);
            EXPECT_NEAR(before.y, minus.y, 1e-6f);
            EXPECT_NEAR(before.z, minus.z, 1e-6f);
            EXPECT_GT(before.y, ComputeSunDirection(11, 0).y);
            EXPECT_LT(before.y, ComputeSunDirection(12, 0).y);

            // Any hour the option gives is used as is, and never yields NaN.
            for (int32_t hour = -48; hour <= 48; ++hour)
            {
                const Vec4 d = ComputeSunDirection(hour, 0);
                EXPECT_TRUE(std::isfinite(d.x) && std::isfinite(d.y) && std::isfinite(d.z)) << hour;
            }
        }

        TEST(SkyDomeSunDirection, SunEntitySitsOnTheDirectionFacingTheOrigin)
        {
            const Vec4 d = ComputeSunDirection(9, 15);
            const Mat4 t = ComputeSunTransform(d);
            // Position column, and the forward axis (-z) pointing back at the origin.
            EXPECT_NEAR(t[3].x, d.x, 1e-5f);
            EXPECT_NEAR(t[3].y, d.y, 1e-5f);
            EXPECT_NEAR(t[3].z, d.z, 1e-5f);
            EXPECT_NEAR(t[2].x, d.x, 1e-5f);
            EXPECT_NEAR(t[2].y, d.y, 1e-5f);
            EXPECT_NEAR(t[2].z, d.z, 1e-5f);
        }
    } // namespace
} // namespace vessra
