// The sample's thin-lens camera: focal length and lens factor against a double-precision
// computation from the horizontal field of view, and the linear depth-buffer mapping against the
// circle of confusion K (focus / distance - 1) it stands for, through the framework's projection.

#include "dof_coc_constants.h"

#include "core/math/projection.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>

namespace vessra
{
    namespace
    {
        // Double precision, so that the reference values carry far less rounding than the floats
        // they are compared with.
        constexpr double kPi = std::numbers::pi;

        // The depth-buffer value the projection gives a point distance units ahead of the camera.
        float DepthValue(const Mat4& projection, float distance)
        {
            // The camera looks down -Z, so a point ahead of it has a negative z.
            const Vec4 clip = projection * Vec4{ 0.0f, 0.0f, -distance, 1.0f };
            // The perspective divide turns the clip position into the stored depth value.
            return clip.z / clip.w;
        }

        // The reference takes the long way, through the horizontal angle and back to its tangent,
        // while the tested code multiplies the tangents directly. Running both depth conventions
        // shows that scale and bias adapt to the projection while the focal length and K do not
        // depend on it.
        TEST(DofCocConstantsTest, ThinLensFromTheHorizontalFieldOfView)
        {
            // Aperture, sensor size and focus distance, equal to the render module's defaults.
            const DofLens lens  = { 0.01f, 0.02f, 2.0f };
            const float   width = 1920.0f;
            const float   nearZ = 0.1f;
            for (const double fovDegrees : { 30.0, 60.0, 90.0 })
                for (const double aspect : { 1.0, 16.0 / 9.0, 21.0 / 9.0 })
                    for (const bool inverted : { true, false })
                    {
                        SCOPED_TRACE("fov " + std::to_string(fovDegrees) + " aspect " + std::to_string(aspect) +
                                     (inverted ? " inverted" : " [-1, 1]"));
                        const double yFov    = fovDegrees * kPi / 180.0;
                        const double xFov    = 2.0 * std::atan(std::tan(yFov / 2.0) * aspect);
                        const double focal   = lens.SensorSize / (2.0 * std::tan(xFov / 2.0));
                        // Aperture times sensor pixels per unit times f / (focus - f). At 90
                        // degrees and aspect 1 the half-angle tangent is 1, so f is 0.01 and K is
                        // 0.01 x 48000 x 0.01 / 1.99, about 2.41 pixels.
                        const double k       = lens.Aperture * (width / 2.0 / lens.SensorSize) * focal / (lens.FocusDistance - focal);
                        const Mat4   project = Perspective(static_cast<float>(yFov), static_cast<float>(aspect), nearZ, 100.0f, inverted);

                        const DofCocConstants c =
                            ComputeDofCocConstants(lens, static_cast<float>(yFov), static_cast<float>(aspect), width, project);
                        EXPECT_NEAR(c.FocalLength, focal, focal * 1e-5);
                        EXPECT_NEAR(c.LensFactor, k, k * 1e-5);

                        // In front of the focus the circle is positive, behind it negative, 0 at it.
                        for (const double distance : { 0.5, 2.0, 10.0 })
                        {
                            // For a focus of 2 the three distances give 3K, 0 and -0.8K; with K
                            // about 2.41 that is 7.24, 0 and -1.93 pixels.
                            const double expected = k * (lens.FocusDistance / distance - 1.0);
                            const float  z        = DepthValue(project, static_cast<float>(distance));
                            // The tolerance is relative to K and not to the expected value, which
                            // is 0 at the focus.
                            EXPECT_NEAR(c.CocScale * z + c.CocBias, expected, 2e-4 * k) << "distance " << distance;
                        }
                    }
        }

        // Separates cameras that are merely extreme, which must still blur, from those that must
        // give zero constants. Both kinds have to stay finite, since the module hands scale and
        // bias straight to the effect.
        TEST(DofCocConstantsTest, SliderExtremesAndDegenerateCamerasStayFinite)
        {
            const Mat4 inverted = Perspective(0.8f, 16.0f / 9.0f, 0.1f, 100.0f, true);
            struct Case
            {
                const char* Title;
                DofLens     Lens;
                float       YFov;
                float       Aspect;
                Mat4        Projection;
                bool        Blurs; // a non-zero lens factor
            };
            // In the second row the focal length is about 0.0665, so the focus of 0.01 is raised
            // to just beyond it. In the third the focal length is 0 and the minimum gap alone
            // keeps the divisor above 0. Field of view 0 and pi are both rejected because the
            // valid range excludes its ends. The last row passes the camera checks and is caught
            // by the test for finite results, so it keeps its focal length.
            const Case cases[] = {
                { "sensor 0", { 0.01f, 0.0f, 2.0f }, 0.8f, 16.0f / 9.0f, inverted, true },
                { "focus inside the focal length", { 0.01f, 0.1f, 0.01f }, 0.8f, 16.0f / 9.0f, inverted, true },
                { "sensor 0 and focus 0", { 0.01f, 0.0f, 0.0f }, 0.8f, 16.0f / 9.0f, inverted, true },
                { "aperture 0", { 0.0f, 0.02f, 2.0f }, 0.8f, 16.0f / 9.0f, inverted, false },
                { "field of view pi", { 0.01f, 0.02f, 2.0f }, std::numbers::pi_v<float>, 1.0f, inverted, false },
                { "field of view 0", { 0.01f, 0.02f, 2.0f }, 0.0f, 1.0f, inverted, false },
                { "aspect 0", { 0.01f, 0.02f, 2.0f }, 0.8f, 0.0f, inverted, false },
                { "projection without depth term", { 0.01f, 0.02f, 2.0f }, 0.8f, 1.0f, Mat4{}, false },
            };
            for (const Case& c : cases)
            {
                SCOPED_TRACE(c.Title);
                const DofCocConstants constants = ComputeDofCocConstants(c.Lens, c.YFov, c.Aspect, 1920.0f, c.Projection);
                EXPECT_TRUE(std::isfinite(constants.FocalLength));
                EXPECT_TRUE(std::isfinite(constants.LensFactor));
                EXPECT_TRUE(std::isfinite(constants.CocScale));
                EXPECT_TRUE(std::isfinite(constants.CocBias));
                // Checks both directions: blur where the row expects it, and exactly none
                // elsewhere.
                EXPECT_EQ(constants.LensFactor > 0.0f, c.Blurs);
                if (!c.Blurs)
                {
                    // Zero is compared exactly, and a negative zero, which a zero aperture can
                    // produce in the products, counts as equal.
                    EXPECT_EQ(constants.CocScale, 0.0f);
                    EXPECT_EQ(constants.CocBias, 0.0f);
                }
            }

            // A focus exactly at the focal length (the object would image at infinity).
            const float           focal = ComputeDofCocConstants({ 0.01f, 0.1f, 2.0f }, 0.8f, 16.0f / 9.0f, 1920.0f, inverted).FocalLength;
            // The focal length does not depend on the focus distance, so the value from the first
            // call can be fed back as the focus. The gap of 0.001 then is the whole divisor, and K
            // becomes large, about 6390, but finite.
            const DofCocConstants atFocal = ComputeDofCocConstants({ 0.01f, 0.1f, focal }, 0.8f, 16.0f / 9.0f, 1920.0f, inverted);
            EXPECT_TRUE(std::isfinite(atFocal.LensFactor) && std::isfinite(atFocal.CocScale) && std::isfinite(atFocal.CocBias));
            EXPECT_GT(atFocal.LensFactor, 0.0f);

            // A sensor of 0 is the limit of small sensors: the same circle as a tiny one.
            const DofCocConstants zero = ComputeDofCocConstants({ 0.01f, 0.0f, 2.0f }, 0.8f, 16.0f / 9.0f, 1920.0f, inverted);
            // A sensor of 1e-6 has a focal length below 1e-6, which changes the divisor of about 2
            // by far less than the tolerance allows; both give K of about 3.19.
            const DofCocConstants tiny = ComputeDofCocConstants({ 0.01f, 1e-6f, 2.0f }, 0.8f, 16.0f / 9.0f, 1920.0f, inverted);
            EXPECT_NEAR(zero.LensFactor, tiny.LensFactor, tiny.LensFactor * 1e-5);
        }

    } // namespace
} // namespace vessra
