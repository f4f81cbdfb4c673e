#include "core/math/matrix_ops.h"
#include "core/math/projection.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace vessra
{
    namespace
    {
        void ExpectNear(const Mat4& a, const Mat4& b, float tolerance)
        {
            for (int c = 0; c < 4; ++c)
            {
                SCOPED_TRACE(::testing::Message() << "column " << c);
                EXPECT_NEAR(a[c].x, b[c].x, tolerance);
                EXPECT_NEAR(a[c].y, b[c].y, tolerance);
                EXPECT_NEAR(a[c].z, b[c].z, tolerance);
                EXPECT_NEAR(a[c].w, b[c].w, tolerance);
            }
        }
    } // namespace

    TEST(MatrixOpsTest, LookAtMatchesAHandBuiltView)
    {
        // From (0, 0, 5) towards the origin: axes stay the world axes, translation -5 along z.
        Mat4 expected = Mat4::Identity();
        expected[3]   = Vec4{0.0f, 0.0f, -5.0f, 1.0f};
        ExpectNear(LookAtMatrix({0, 0, 5, 0}, {0, 0, 0, 0}, {0, 1, 0, 0}), expected, 1e-6f);

        // From (3, 0, 0) towards the origin: the camera's back axis is +x, its right axis -z.
        const Mat4 view = LookAtMatrix({3, 0, 0, 1}, {0, 0, 0, 1}, {0, 1, 0, 0});
        Mat4       rotated;
        rotated[0] = Vec4{0, 0, 1, 0};
        rotated[1] = Vec4{0, 1, 0, 0};
        rotated[2] = Vec4{-1, 0, 0, 0};
        rotated[3] = Vec4{0, 0, -3, 1};
        ExpectNear(view, rotated, 1e-6f);

        // The target lands on the view's -z axis at the eye distance.
        const Vec4 target = view * Vec4{0, 0, 0, 1};
        EXPECT_NEAR(target.z, -3.0f, 1e-6f);
    }

    TEST(MatrixOpsTest, InverseTimesMatrixIsIdentity)
    {
        const Mat4 cases[] = {
            Mat4::Identity(),
            TranslationMatrix(1.5f, -2.0f, 7.0f),
            ScaleMatrix(2.0f, 0.5f, 4.0f),
            RotationMatrix({0.0f, 0.0f, 0.7071068f, 0.7071068f}),
            TranslationMatrix(3, 4, 5) * RotationMatrix({0.1825742f, 0.3651484f, 0.5477226f, 0.7302967f}) * ScaleMatrix(1, 2, 3),
            LookAtMatrix({5.1369405f, 1.8917578f, -1.402898f, 0}, {0.7032766f, 1.0228031f, 0.2180723f, 0}, {0, 1, 0, 0}),
            Perspective(1.0f, 16.0f / 9.0f, 0.1f, 100.0f, false),
            Perspective(1.0f, 16.0f / 9.0f, 0.1f, 100.0f, true),
            Orthographic(-10, 20, -5, 5, 0.1f, 1000.0f, false),
        };
        for (size_t i = 0; i < std::size(cases); ++i)
        {
            SCOPED_TRACE(::testing::Message() << "case " << i);
            ExpectNear(InverseMatrix(cases[i]) * cases[i], Mat4::Identity(), 1e-4f);
            ExpectNear(cases[i] * InverseMatrix(cases[i]), Mat4::Identity(), 1e-4f);
        }
    }

    TEST(MatrixOpsTest, InverseOfAKnownMatrix)
    {
        // Translation by t and uniform scale s invert to scale 1/s and translation -t/s.
        const Mat4 m       = TranslationMatrix(2, 4, 6) * ScaleMatrix(2, 2, 2);
        Mat4       inverse = ScaleMatrix(0.5f, 0.5f, 0.5f);
        inverse[3]         = Vec4{-1, -2, -3, 1};
        ExpectNear(InverseMatrix(m), inverse, 1e-6f);
    }

    TEST(MatrixOpsTest, QuaternionRotationFollowsTheRightHandRule)
    {
        // 90 degrees about +z with scale 2 takes +x to +2y.
        const Mat4 m = RotationMatrix({0.0f, 0.0f, 0.7071068f, 0.7071068f}) * ScaleMatrix(2, 2, 2);
        const Vec4 p = m * Vec4{1, 0, 0, 1};
        EXPECT_NEAR(p.x, 0.0f, 1e-6f);
        EXPECT_NEAR(p.y, 2.0f, 1e-6f);
        EXPECT_NEAR(p.z, 0.0f, 1e-6f);

        // 90 degrees about +y takes +z to +x.
        const Vec4 q = RotationMatrix({0.0f, 0.7071068f, 0.0f, 0.7071068f}) * Vec4{0, 0, 1, 0};
        EXPECT_NEAR(q.x, 1.0f, 1e-6f);
        EXPECT_NEAR(q.z, 0.0f, 1e-6f);
    }

} // namespace vessra
