/*
 * Checks the GGX prefilter of an environment cube against skies whose filtered result is known in
 * advance. Each test paints a procedural sky with MakeSky, hands the cube and its mip chain to
 * PrefilterGgx, and compares the returned cube texel by texel. The cases cover the mapping from
 * mip to roughness, a constant sky that must stay constant, and a half-lit sky that must filter
 * symmetrically.
 */
#include "ggx_prefilter.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>

namespace vessra::mediagen
{
    namespace
    {
        // Halving 32 five times reaches 1, so a full chain has the six levels of kMips.
        constexpr uint32_t kSize = 32;
        constexpr uint32_t kMips = 6;
        constexpr uint32_t kSamples = 128;

        // The parameter is a plain function pointer, so a lambda passed here cannot capture
        // anything.
        CubeMap MakeSky(Vec3 (*radiance)(Vec3))
        {
            // bit_width(32) is 6, which allocates the levels 32, 16, 8, 4, 2 and 1.
            CubeMap cube(kSize, static_cast<uint32_t>(std::bit_width(kSize)));
            for (uint32_t face = 0; face < kCubeFaceCount; ++face)
                for (uint32_t y = 0; y < kSize; ++y)
                    for (uint32_t x = 0; x < kSize; ++x)
                        cube.Texel(0, face, x, y) = radiance(CubeTexelDirection(face, x, y, kSize));
            // Has to follow the loops above, because the smaller levels are averaged from the
            // finished mip 0.
            cube.BuildMipsByBoxFilter();
            return cube;
        }

        TEST(GgxPrefilter, MipZeroIsTheSourceAndRoughnessSpansTheChain)
        {
            // The x channel varies with direction, so a swapped face or shifted texel shows up in
            // the comparison below.
            const CubeMap sky = MakeSky([](Vec3 d) { return Vec3{d.x + 2.0f, d.y, d.z}; });
            const CubeMap result = PrefilterGgx(sky, kMips, kSamples);
            ASSERT_EQ(result.MipCount(), kMips);
            // Compares exactly, without a tolerance: roughness 0 has to hand the source through
            // instead of resampling it.
            for (uint32_t face = 0; face < kCubeFaceCount; ++face)
                for (uint32_t y = 0; y < kSize; ++y)
                    for (uint32_t x = 0; x < kSize; ++x)
                        ASSERT_EQ(result.Texel(0, face, x, y).x, sky.Texel(0, face, x, y).x);
            EXPECT_EQ(PrefilterMipRoughness(0, kMips), 0.0f);
            // Roughness grows linearly with the mip: 2 / (6 - 1) = 0.4.
            EXPECT_FLOAT_EQ(PrefilterMipRoughness(2, kMips), 0.4f);
            EXPECT_EQ(PrefilterMipRoughness(kMips - 1, kMips), 1.0f);
        }

        TEST(GgxPrefilter, ConstantSkyStaysConstantAtEveryRoughness)
        {
            // A weighted average of equal values is that value only if the weights are normalised,
            // so lost or added energy shows here at once.
            const CubeMap sky = MakeSky([](Vec3) { return Vec3{0.25f, 2.0f, 9.0f}; });
            const CubeMap result = PrefilterGgx(sky, kMips, kSamples);
            for (uint32_t mip = 0; mip < kMips; ++mip)
                for (uint32_t face = 0; face < kCubeFaceCount; ++face)
                    for (uint32_t y = 0; y < result.MipSize(mip); ++y)
                        for (uint32_t x = 0; x < result.MipSize(mip); ++x)
                        {
                            const Vec3 c = result.Texel(mip, face, x, y);
                            ASSERT_NEAR(c.x, 0.25f, 1e-5f);
                            ASSERT_NEAR(c.y, 2.0f, 1e-4f);
                            ASSERT_NEAR(c.z, 9.0f, 1e-4f);
                        }
        }

        TEST(GgxPrefilter, UpperHemisphereSkyFiltersSymmetricallyAndWidensWithRoughness)
        {
            // A unit upper hemisphere is its own complement under d -> -d, so a lobe and its
            // mirrored lobe together see exactly one unit of radiance at every roughness.
            const CubeMap sky = MakeSky([](Vec3 d) { return d.y > 0.0f ? Vec3{1, 1, 1} : Vec3{}; });
            const CubeMap result = PrefilterGgx(sky, kMips, kSamples);
            // Starts at 1 because mip 0 is the unfiltered source.
            for (uint32_t mip = 1; mip < kMips; ++mip)
                for (uint32_t face = 0; face < kCubeFaceCount; ++face)
                    for (uint32_t y = 0; y < result.MipSize(mip); ++y)
                        for (uint32_t x = 0; x < result.MipSize(mip); ++x)
                        {
                            const Vec3 n = CubeTexelDirection(face, x, y, result.MipSize(mip));
                            const float sum = result.Texel(mip, face, x, y).x + result.SampleBilinear(-n, mip).x;
                            ASSERT_NEAR(sum, 1.0f, 0.03f) << "mip " << mip << " face " << face << " texel " << x << "," << y;
                            // Smooth lobes facing nearly straight up or down see only sky or only ground.
                            if (mip <= 2 && std::fabs(n.y) > 0.95f)
                            {
                                ASSERT_NEAR(result.Texel(mip, face, x, y).x, n.y > 0.0f ? 1.0f : 0.0f, 0.03f);
                            }
                        }

            // Just above the horizon, rougher lobes reach more of the dark ground.
            const Vec3 slightlyUp = Normalize(Vec3{1.0f, 0.15f, 0.0f});
            // The unfiltered value in this direction, which lies above the horizon where the sky
            // is 1.
            float previous = 1.0f;
            for (uint32_t mip = 1; mip < kMips; ++mip)
            {
                const float value = result.SampleLod(slightlyUp, static_cast<float>(mip)).x;
                // The slack of 0.02 lets sampling noise raise a value slightly without failing the
                // trend.
                EXPECT_LE(value, previous + 0.02f) << "mip " << mip;
                previous = value;
            }
            // After the loop this holds the value of the roughest mip.
            EXPECT_LT(previous, 0.8f);
        }
    }
}
