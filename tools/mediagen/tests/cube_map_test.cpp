/*
 * Checks the mapping between directions and cube-map texels in both directions, the solid angles
 * of the texels, and filtering within and between mips. The face layout is first pinned to a fixed
 * table, then a round trip over every texel of a small cube shows that the two mappings undo each
 * other. The sampling test relies on that mapping, since it reaches texels through directions.
 */
#include "cube_map.h"

#include <gtest/gtest.h>

#include <cmath>

namespace vessra::mediagen
{
    namespace
    {
        void ExpectNear(Vec3 actual, Vec3 expected, float tolerance)
        {
            EXPECT_NEAR(actual.x, expected.x, tolerance);
            EXPECT_NEAR(actual.y, expected.y, tolerance);
            EXPECT_NEAR(actual.z, expected.z, tolerance);
        }

        // The directions are points on a cube of side 2 and are not normalised, so the major axis
        // is 1 or -1 and a corner such as (1, 1, 1) is expected as it stands.
        struct FaceCase
        {
            uint32_t Face;
            Vec3 Centre;
            Vec3 TopLeft;  // s = 0, t = 0
            Vec3 Right;    // direction of growing s at the centre
        };

        // From the Vulkan cube-map face selection table (sc, tc per major axis).
        constexpr FaceCase kFaces[] = {
            {0, {1, 0, 0}, {1, 1, 1}, {0, 0, -1}},
            {1, {-1, 0, 0}, {-1, 1, -1}, {0, 0, 1}},
            {2, {0, 1, 0}, {-1, 1, -1}, {1, 0, 0}},
            {3, {0, -1, 0}, {-1, -1, 1}, {1, 0, 0}},
            {4, {0, 0, 1}, {-1, 1, 1}, {1, 0, 0}},
            {5, {0, 0, -1}, {1, 1, -1}, {-1, 0, 0}},
        };

        TEST(CubeMap, FaceLayoutFollowsVulkanSelection)
        {
            for (const FaceCase& c : kFaces)
            {
                SCOPED_TRACE(c.Face);
                ExpectNear(CubeFaceDirection(c.Face, 0.5f, 0.5f), c.Centre, 1e-6f);
                ExpectNear(CubeFaceDirection(c.Face, 0.0f, 0.0f), c.TopLeft, 1e-6f);
                // Going from s = 0.5 to s = 1 covers half a face, a length of 1: on face 0 from
                // (1, 0, 0) to (1, 0, -1), a step of (0, 0, -1).
                ExpectNear(CubeFaceDirection(c.Face, 1.0f, 0.5f) - CubeFaceDirection(c.Face, 0.5f, 0.5f), c.Right, 1e-6f);

                const CubeCoord centre = DirectionToCubeCoord(c.Centre);
                EXPECT_EQ(centre.Face, c.Face);
                EXPECT_NEAR(centre.S, 0.5f, 1e-6f);
                EXPECT_NEAR(centre.T, 0.5f, 1e-6f);
            }
        }

        TEST(CubeMap, EveryTexelDirectionSelectsItsOwnTexel)
        {
            constexpr uint32_t kSize = 8;
            for (uint32_t face = 0; face < kCubeFaceCount; ++face)
                for (uint32_t y = 0; y < kSize; ++y)
                    for (uint32_t x = 0; x < kSize; ++x)
                    {
                        // A texel's direction goes through its centre, so truncation has half a
                        // texel of room for rounding: x = 3 gives S near 0.4375, and S * 8 near
                        // 3.5 becomes 3.
                        const CubeCoord c = DirectionToCubeCoord(CubeTexelDirection(face, x, y, kSize));
                        ASSERT_EQ(c.Face, face);
                        EXPECT_EQ(static_cast<uint32_t>(c.S * kSize), x);
                        EXPECT_EQ(static_cast<uint32_t>(c.T * kSize), y);
                    }
        }

        TEST(CubeMap, TexelSolidAnglesCoverTheSphere)
        {
            for (uint32_t size : {1u, 2u, 7u, 32u})
            {
                SCOPED_TRACE(size);
                double sum = 0.0;
                for (uint32_t y = 0; y < size; ++y)
                    for (uint32_t x = 0; x < size; ++x)
                        sum += CubeTexelSolidAngle(x, y, size);
                // The loops cover one face; the six are alike by symmetry, so six times its sum
                // must be the full sphere.
                EXPECT_NEAR(sum * kCubeFaceCount, 4.0 * kPi, 1e-4);
            }
            // Corner texels subtend less than centre texels.
            EXPECT_LT(CubeTexelSolidAngle(0, 0, 16), CubeTexelSolidAngle(8, 8, 16));
        }

        TEST(CubeMap, SamplingReadsTexelCentresExactlyAndBlendsMips)
        {
            CubeMap cube(4, 3);
            // Each texel stores its own face, x and y, so a wrong value shows which texel was read
            // instead. Mip 0 must be filled before the smaller mips are built from it.
            for (uint32_t face = 0; face < kCubeFaceCount; ++face)
                for (uint32_t y = 0; y < 4; ++y)
                    for (uint32_t x = 0; x < 4; ++x)
                        cube.Texel(0, face, x, y) = {static_cast<float>(face), static_cast<float>(x), static_cast<float>(y)};
            cube.BuildMipsByBoxFilter();

            ExpectNear(cube.SampleBilinear(CubeTexelDirection(2, 3, 1, 4), 0), {2.0f, 3.0f, 1.0f}, 1e-5f);
            // Mip 1 texel (1, 0) averages x 2..3, y 0..1 of mip 0.
            ExpectNear(cube.Texel(1, 5, 1, 0), {5.0f, 2.5f, 0.5f}, 1e-6f);
            // The centre of face 4, far from its edges. The fraction of LOD 1.5 is the blend
            // weight, so mips 1 and 2 count half each.
            const Vec3 dir = CubeTexelDirection(4, 0, 0, 1);
            const Vec3 halfway = cube.SampleLod(dir, 1.5f);
            ExpectNear(halfway, (cube.SampleBilinear(dir, 1) + cube.SampleBilinear(dir, 2)) * 0.5f, 1e-5f);
            ExpectNear(cube.SampleLod(dir, 9.0f), cube.SampleBilinear(dir, 2), 1e-6f); // clamps to the last mip
        }
    }
}
