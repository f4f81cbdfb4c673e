/*
 * Checks the projection builders and the yaw and pitch conversion against values worked out by
 * hand. Matrices are indexed by column, and the view looks along -z, so a point at distance d has
 * z = -d. Depth conventions differ: the orthographic form maps to [0, 1], the plain perspective to
 * [-1, 1], and the inverted forms put the near plane at 1. Orthographic results get a wider
 * tolerance, since they rest on a reciprocal estimate, while the perspective ones are held to a
 * few rounding errors.
 */
#include "core/math/projection.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>

namespace vessra
{
    namespace
    {
        // Relative error bound of the packed reciprocal estimate.
        constexpr float kEstimateTolerance = 1.5f / 4096.0f;
        // A few ulps of single-precision trigonometry.
        constexpr float kTrigTolerance = 1e-6f;
        constexpr float kPi            = std::numbers::pi_v<float>;

        // The bound scales with the expected value, so an expected 0 demands an exact 0. That
        // happens for the centred box, whose x and y offsets are zero.
        void ExpectRelativeNear(float actual, float expected, float tolerance)
        {
            EXPECT_LE(std::fabs(actual - expected), std::fabs(expected) * tolerance) << actual << " vs " << expected;
        }

        // Clip-space depth of the view-space point (0, 0, z).
        float DepthOf(const Mat4& m, float viewZ)
        {
            // The divide by w changes nothing for an orthographic matrix, where w is 1. For a
            // perspective one w is the distance -viewZ, so viewZ must not be 0 there.
            const Vec4 clip = m * Vec4{0.0f, 0.0f, viewZ, 1.0f};
            return clip.z / clip.w;
        }
    } // namespace

    TEST(ProjectionTest, OrthographicMapsTheBoxWithinTheEstimateError)
    {
        struct Case
        {
            float l, r, b, t, n, f;
            bool  inverted;
        };
        // The third box is off centre to test the offsets: its width is 64 and its height 40, so
        // the scales are 2/64 = 0.03125 and 2/40 = 0.05, and the offsets 16/64 = 0.25 and -20/40 =
        // -0.5.
        const Case cases[] = {
            {-1.0f, 1.0f, -1.0f, 1.0f, 0.0f, 1.0f, false},
            {-1.0f, 1.0f, -1.0f, 1.0f, 0.0f, 1.0f, true},
            {-40.0f, 24.0f, -10.0f, 30.0f, 0.5f, 250.0f, false},
            {-40.0f, 24.0f, -10.0f, 30.0f, 0.5f, 250.0f, true},
        };
        for (const Case& c : cases)
        {
            SCOPED_TRACE(std::to_string(c.l) + " " + std::to_string(c.r) + " n " + std::to_string(c.n) + " f " +
                         std::to_string(c.f) + (c.inverted ? " inverted" : ""));
            const Mat4 m = Orthographic(c.l, c.r, c.b, c.t, c.n, c.f, c.inverted);

            ExpectRelativeNear(m[0].x, 2.0f / (c.r - c.l), kEstimateTolerance);
            ExpectRelativeNear(m[1].y, 2.0f / (c.t - c.b), kEstimateTolerance);
            // The sign of the range selects the direction. Plain depth is (z + n) / (n - f), which
            // is 0 at z = -n and 1 at z = -f; inverted depth is (z + f) / (f - n), which swaps the
            // two.
            const float depthRange = c.inverted ? c.f - c.n : c.n - c.f;
            ExpectRelativeNear(m[2].z, 1.0f / depthRange, kEstimateTolerance);
            ExpectRelativeNear(m[3].x, -(c.r + c.l) / (c.r - c.l), kEstimateTolerance);
            ExpectRelativeNear(m[3].y, -(c.t + c.b) / (c.t - c.b), kEstimateTolerance);
            ExpectRelativeNear(m[3].z, (c.inverted ? c.f : c.n) / depthRange, kEstimateTolerance);
            // These elements are constants and not estimates, so they must match exactly.
            EXPECT_EQ(m[3].w, 1.0f);
            EXPECT_EQ(m[0].y, 0.0f);
            EXPECT_EQ(m[2].w, 0.0f);

            // Depth [0, 1]: near at 0 (1 inverted), far at 1 (0 inverted).
            EXPECT_NEAR(DepthOf(m, -c.n), c.inverted ? 1.0f : 0.0f, kEstimateTolerance);
            // An absolute tolerance is needed because one of the two depths is 0.
            EXPECT_NEAR(DepthOf(m, -c.f), c.inverted ? 0.0f : 1.0f, kEstimateTolerance);
            // Box corners reach the edges of clip space.
            const Vec4 corner = m * Vec4{c.r, c.b, -c.n, 1.0f};
            // Each coordinate adds two terms that both carry the estimate error, hence the doubled
            // tolerance. For the off-centre box x is 24 * 0.03125 + 0.25 = 1.
            EXPECT_NEAR(corner.x, 1.0f, 2.0f * kEstimateTolerance);
            EXPECT_NEAR(corner.y, -1.0f, 2.0f * kEstimateTolerance);
        }
    }

    TEST(ProjectionTest, PerspectiveMapsNearAndFarToMinusOneAndOne)
    {
        const Mat4 m = Perspective(kPi / 2.0f, 1.0f, 1.0f, 3.0f, false);
        EXPECT_NEAR(m[0].x, 1.0f, kTrigTolerance);
        EXPECT_NEAR(m[1].y, 1.0f, kTrigTolerance);
        // With near 1 and far 3 this is -(3 + 1) / (3 - 1) = -2, and the offset below is -2 * 3 *
        // 1 / (3 - 1) = -3. At z = -3 the depth is then (6 - 3) / 3 = 1.
        EXPECT_FLOAT_EQ(m[2].z, -2.0f);
        EXPECT_EQ(m[2].w, -1.0f);
        EXPECT_FLOAT_EQ(m[3].z, -3.0f);
        EXPECT_EQ(m[3].w, 0.0f);

        // The non-inverted form keeps a [-1, 1] depth range.
        EXPECT_FLOAT_EQ(DepthOf(m, -1.0f), -1.0f);
        EXPECT_FLOAT_EQ(DepthOf(m, -3.0f), 1.0f);

        // Aspect narrows x only; a 60 degree field gives cot(30 degrees).
        const Mat4 wide = Perspective(kPi / 3.0f, 2.0f, 0.1f, 100.0f, false);
        EXPECT_NEAR(wide[1].y, std::sqrt(3.0f), 4.0f * kTrigTolerance);
        EXPECT_NEAR(wide[0].x, std::sqrt(3.0f) / 2.0f, 4.0f * kTrigTolerance);
    }

    TEST(ProjectionTest, InvertedPerspectiveHasAnInfiniteFarPlane)
    {
        const Mat4 m = Perspective(kPi / 2.0f, 16.0f / 9.0f, 0.5f, 10.0f, true);
        const Mat4 otherFar = Perspective(kPi / 2.0f, 16.0f / 9.0f, 0.5f, 5000.0f, true);
        for (int column = 0; column < 4; ++column)
        {
            SCOPED_TRACE(column);
            // The comparison is exact because the far distance must not enter the result at all:
            // 10 and 5000 have to give the same matrix.
            EXPECT_EQ(m[column].x, otherFar[column].x);
            EXPECT_EQ(m[column].y, otherFar[column].y);
            EXPECT_EQ(m[column].z, otherFar[column].z);
            EXPECT_EQ(m[column].w, otherFar[column].w);
        }
        EXPECT_NEAR(m[1].y, 1.0f, kTrigTolerance);
        EXPECT_NEAR(m[0].x, 9.0f / 16.0f, kTrigTolerance);
        EXPECT_FLOAT_EQ(DepthOf(m, -0.5f), 1.0f);
        // Inverted depth is near divided by distance, here 0.5 / 5 = 0.1. It falls towards 0 with
        // distance but stays above it, as the last check shows at a million units.
        EXPECT_FLOAT_EQ(DepthOf(m, -5.0f), 0.1f);
        EXPECT_GT(DepthOf(m, -1.0e6f), 0.0f);
    }

    TEST(ProjectionTest, PolarToVectorTurnsFromPlusZ)
    {
        struct Case
        {
            float yaw, pitch;
            float x, y, z;
        };
        // The cases fit x = cos(pitch) * sin(yaw), y = sin(pitch), z = cos(pitch) * cos(yaw).
        // Positive yaw turns from +z towards +x, and positive pitch raises the vector.
        const Case cases[] = {
            {0.0f, 0.0f, 0.0f, 0.0f, 1.0f},
            {0.0f, kPi / 2.0f, 0.0f, 1.0f, 0.0f},
            {kPi / 2.0f, 0.0f, 1.0f, 0.0f, 0.0f},
            {kPi, 0.0f, 0.0f, 0.0f, -1.0f},
            {0.0f, -kPi / 4.0f, 0.0f, -std::sqrt(0.5f), std::sqrt(0.5f)},
        };
        for (const Case& c : cases)
        {
            SCOPED_TRACE("yaw " + std::to_string(c.yaw) + " pitch " + std::to_string(c.pitch));
            const Vec3 v = PolarToVector(c.yaw, c.pitch);
            // Pi is rounded in single precision, so components that should be 0 come out only
            // close to it.
            EXPECT_NEAR(v.x, c.x, kTrigTolerance);
            EXPECT_NEAR(v.y, c.y, kTrigTolerance);
            EXPECT_NEAR(v.z, c.z, kTrigTolerance);
            EXPECT_EQ(v.pad, 0.0f);
        }
    }

} // namespace vessra
