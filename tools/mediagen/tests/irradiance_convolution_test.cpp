/*
 * Checks the convolution of a sky cube into irradiance divided by pi against skies with a known
 * answer. MakeSky paints a source cube, ConvolveIrradiance reads one of its mips and returns a new
 * cube, and the tests compare its texels with a constant or a closed form. A last case asks for a
 * source mip that does not exist.
 */
#include "irradiance_convolution.h"

#include <gtest/gtest.h>

namespace vessra::mediagen
{
    namespace
    {
        constexpr uint32_t kSourceSize = 32;

        CubeMap MakeSky(Vec3 (*radiance)(Vec3))
        {
            // One level is enough, because the convolutions of these skies read mip 0.
            CubeMap cube(kSourceSize, 1);
            for (uint32_t face = 0; face < kCubeFaceCount; ++face)
                for (uint32_t y = 0; y < kSourceSize; ++y)
                    for (uint32_t x = 0; x < kSourceSize; ++x)
                        cube.Texel(0, face, x, y) = radiance(CubeTexelDirection(face, x, y, kSourceSize));
            return cube;
        }

        TEST(IrradianceConvolution, ConstantSkyGivesItsColourEverywhere)
        {
            const CubeMap sky = MakeSky([](Vec3) { return Vec3{0.3f, 1.5f, 7.0f}; });
            // Reads source mip 0 and asks for faces of 8 texels with 4 mips: 8, 4, 2 and 1.
            const CubeMap result = ConvolveIrradiance(sky, 0, 8, 4);
            for (uint32_t mip = 0; mip < result.MipCount(); ++mip)
                for (uint32_t face = 0; face < kCubeFaceCount; ++face)
                    for (uint32_t y = 0; y < result.MipSize(mip); ++y)
                        for (uint32_t x = 0; x < result.MipSize(mip); ++x)
                        {
                            const Vec3 c = result.Texel(mip, face, x, y);
                            // The cosine integrates to pi over a hemisphere, so the division by pi
                            // is what returns the sky's own colour.
                            ASSERT_NEAR(c.x, 0.3f, 1e-5f);
                            ASSERT_NEAR(c.y, 1.5f, 1e-5f);
                            ASSERT_NEAR(c.z, 7.0f, 1e-4f);
                        }
        }

        TEST(IrradianceConvolution, UniformUpperHemisphereMatchesTheClosedForm)
        {
            // A unit-radiance upper hemisphere lights a surface facing n with
            // irradiance / pi = (1 + n.y) / 2.
            const CubeMap sky = MakeSky([](Vec3 d) { return d.y > 0.0f ? Vec3{1, 1, 1} : Vec3{}; });
            constexpr uint32_t kSize = 8;
            const CubeMap result = ConvolveIrradiance(sky, 0, kSize, 1);
            for (uint32_t face = 0; face < kCubeFaceCount; ++face)
                for (uint32_t y = 0; y < kSize; ++y)
                    for (uint32_t x = 0; x < kSize; ++x)
                    {
                        const Vec3 n = CubeTexelDirection(face, x, y, kSize);
                        SCOPED_TRACE(testing::Message() << "face " << face << " texel " << x << "," << y);
                        // The formula gives 1 for a normal pointing up, 0.5 at the horizon and 0
                        // pointing down. The tolerance leaves room for the coarse 32-texel source.
                        EXPECT_NEAR(result.Texel(0, face, x, y).x, 0.5f * (1.0f + n.y), 0.01f);
                    }
        }

        TEST(IrradianceConvolution, RejectsMissingSourceMip)
        {
            // With a single level the valid index is 0, so mip 1 is the first one out of range.
            const CubeMap sky(4, 1);
            EXPECT_THROW(ConvolveIrradiance(sky, 1, 4, 1), std::invalid_argument);
        }
    }
}
