/*
 * Checks the CPU-side frame math of the hybrid shadows, with no graphics device involved. Expected
 * values are either worked out by hand or computed a second way, such as running a point through
 * the full matrix chain. The two light tests draw a direction from RandomDirection, turn it into a
 * view matrix with LightView and compare within small tolerances. Their generators have fixed
 * seeds and the tests share no state, so they can run in any order.
 */
#include "hybrid_shadows_frame_math.h"

#include "core/math/matrix_ops.h"
#include "core/math/projection.h"
#include "render/shadow_map_resource_pool.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

namespace vessra
{
    namespace
    {
        Vec4 RandomDirection(std::mt19937& random)
        {
            std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
            for (;;)
            {
                // Points are drawn from a cube and kept when their length is above 0.1 and at most
                // 1, which leaves directions evenly spread; (0.9, 0.9, 0.9), of length 1.56, is
                // drawn again. The lower bound keeps the normalization away from a division by
                // nearly zero.
                const Vec4 v{ unit(random), unit(random), unit(random), 0.0f };
                if (Length3(v) > 0.1f && Length3(v) <= 1.0f)
                    return Normalize3(v);
            }
        }

        // A light looking along direction from somewhere above the scene.
        Mat4 LightView(const Vec4& direction)
        {
            const Vec4 eye = Scale(direction, -50.0f);
            // The up vector must not be parallel to the view direction, or their cross product
            // vanishes and the matrix degenerates. For direction (0, -1, 0) the eye is at (0, 50,
            // 0) and the x axis serves as up.
            const Vec4 up  = std::fabs(direction.y) < 0.99f ? Vec4{ 0.0f, 1.0f, 0.0f, 0.0f } : Vec4{ 1.0f, 0.0f, 0.0f, 0.0f };
            return LookAtMatrix(Vec4{ eye.x, eye.y, eye.z, 1.0f }, Vec4{ 0.0f, 0.0f, 0.0f, 1.0f }, up);
        }
    } // namespace

    TEST(HybridShadowsFrameMathTest, TileGridCoversTheRenderSize)
    {
        struct Case
        {
            uint32_t Width, Height, TilesX, TilesY, QueueBytes;
        };
        // Tiles are 8 x 4 pixels, rounded up, with 16 queue bytes each: 1917 / 8 = 239.6 gives 240
        // and 1079 / 4 = 269.75 gives 270, so 240 * 270 * 16 = 1036800.
        const Case cases[] = { { 1, 1, 1, 1, 16 }, { 1920, 1080, 240, 270, 1036800 }, { 1917, 1079, 240, 270, 1036800 }, { 9, 5, 2, 2, 64 } };
        for (const Case& c : cases)
        {
            SCOPED_TRACE(testing::Message() << c.Width << "x" << c.Height);
            const ShadowTileGrid grid = ShadowTileGrid::ForRenderSize(c.Width, c.Height);
            EXPECT_EQ(grid.TilesX, c.TilesX);
            EXPECT_EQ(grid.TilesY, c.TilesY);
            EXPECT_EQ(grid.WorkQueueBytes(), c.QueueBytes);
        }
    }

    // The column picks the block of 128 pixels, the row the pixel inside it; the ranking entry
    // picks the Sobol sample; bytes map v to (v + 0.5) / 256 * 255.
    TEST(HybridShadowsFrameMathTest, BlueNoiseTexelsReadTheirTableEntries)
    {
        BlueNoiseSamplerTables tables;
        tables.Sobol.assign(256 * 256, 0);
        tables.RankingTile.assign(128 * 128 * 8, 0);
        tables.ScramblingTile.assign(128 * 128 * 8, 0);
        // With i = 256 * row + column this is (37 * column + row) & 255. The i / 256 term makes
        // the rows differ; without it a wrong ranking would read the same value and pass.
        for (uint32_t i = 0; i < tables.Sobol.size(); ++i)
            tables.Sobol[i] = (i * 37u + i / 256u) & 255u;
        // Texel (0, 0): p = 0.
        const uint32_t scrambling0[4] = { 162, 160, 11, 3 };
        for (uint32_t c = 0; c < 4; ++c)
            tables.ScramblingTile[c] = scrambling0[c];
        // Texel (1, 0): p = 128, entries 1024 to 1027, with a ranked sample in channel 1.
        tables.ScramblingTile[1024] = 255;
        tables.ScramblingTile[1025] = 0;
        // Ranking 3 moves channel 1 to row 3 of the Sobol table, whose value is 37 + 3 = 40, where
        // row 0 holds 37.
        tables.RankingTile[1025]    = 3;
        tables.ScramblingTile[1027] = 255;
        // This also changes channel 3 of texel (0, 0), which becomes 255 ^ 3 = 252; the
        // expectation below reads the table after this write, so it follows.
        tables.Sobol[0 * 256 + 3]   = 255; // channel 3's sample 0: 255 ^ 255 = 0 at texel (1, 0)
        // Entries 8 to 11 belong to texel (0, 1): p = 1.
        tables.ScramblingTile[8] = 200;

        const std::vector<uint8_t> texels = BuildBlueNoiseTexture(tables);
        ASSERT_EQ(texels.size(), 65536u);
        // The cast truncates: 255 maps to 254.5 and is stored as 254, and 0 maps to 0.498 and is
        // stored as 0.
        const auto mapped = [](uint32_t v) { return static_cast<uint8_t>((static_cast<float>(v) + 0.5f) / 256.0f * 255.0f); };
        for (uint32_t c = 0; c < 4; ++c)
            EXPECT_EQ(texels[c], mapped(tables.Sobol[c] ^ scrambling0[c])) << "texel (0, 0) channel " << c;
        EXPECT_EQ(texels[4 + 0], 254u) << "v = 255 gives 254";
        EXPECT_EQ(texels[4 + 1], mapped(tables.Sobol[3 * 256 + 1]));
        EXPECT_EQ(texels[4 + 2], mapped(tables.Sobol[2]));
        EXPECT_EQ(texels[4 + 3], 0u) << "v = 0 gives 0";
        // A row is 128 texels of 4 bytes, so texel (0, 1) starts at byte 512.
        EXPECT_EQ(texels[128 * 4 + 0], mapped(tables.Sobol[0] ^ 200u)) << "texel (0, 1) reads entry 8";
    }

    TEST(HybridShadowsFrameMathTest, ContextFlags)
    {
        // The denoiser's shadow passes take the depth direction from its flag 4 only.
        EXPECT_EQ(ClassifierContextFlags(1, false), 5u);
        // The second argument adds 8 to the classifier's flags and 4 to the denoiser's, while the
        // mode swaps 4 (mode 1) for 2 (mode 0).
        EXPECT_EQ(ClassifierContextFlags(1, true), 13u);
        EXPECT_EQ(ClassifierContextFlags(0, false), 3u);
        EXPECT_EQ(ClassifierContextFlags(0, true), 11u);
        EXPECT_EQ(DenoiserContextFlags(false), 1u);
        EXPECT_EQ(DenoiserContextFlags(true), 5u);
        // A mode outside the two above has to throw an int; an exception of another type fails the
        // test too.
        EXPECT_THROW(ClassifierContextFlags(2, false), int);
    }

    // The sun's disc seen from the light: its radius over its distance is tan of half the angle,
    // whatever way the light looks; 0 for a point sun.
    TEST(HybridShadowsFrameMathTest, SunSizeInLightSpaceIsTheHalfAngleTangent)
    {
        std::mt19937 random(7);
        for (int i = 0; i < 50; ++i)
        {
            const Vec4  direction = RandomDirection(random);
            const Mat4  view      = LightView(direction);
            const Mat4  inverse   = InverseMatrix(view);
            const float degrees   = 0.1f + 0.02f * static_cast<float>(i);
            const float tanHalf   = TanHalfSunAngle(degrees);
            EXPECT_NEAR(tanHalf, std::tan(degrees * 3.14159265f / 360.0f), 1e-7f);
            // Column 2 of the inverse view is the light's own z axis in world space, so the view
            // takes it back to a unit axis and the result depends on the tangent alone.
            EXPECT_NEAR(SunSizeInLightSpace(inverse.Columns[2], tanHalf, view), tanHalf, 1e-5f) << "light " << i;
            EXPECT_NEAR(SunSizeInLightSpace(inverse.Columns[2], TanHalfSunAngle(0.0f), view), 0.0f, 1e-6f);
        }
    }

    // A light-view position times the cascade's scale plus its offset lands where the whole chain
    // (cell transform, cascade projection, light view) puts the world point, for any sun.
    TEST(HybridShadowsFrameMathTest, CascadeTransformFollowsTheShadowMapChain)
    {
        std::mt19937                          random(11);
        std::uniform_real_distribution<float> coordinate(-8.0f, 8.0f);
        const Rect                            cells[] = { { 0, 0, 2048, 2048 }, { 1024, 512, 1536, 1024 }, { 3584, 3584, 4096, 4096 } };
        for (int i = 0; i < 30; ++i)
        {
            const Vec4 direction  = RandomDirection(random);
            const Mat4 lightView  = LightView(direction);
            // The bounds are off-centre, so the projection has a translation that the cascade
            // offset must carry. The last argument alternates with i % 2 and the cell with i % 3,
            // which covers all six pairings.
            const Mat4 projection = Orthographic(-10.0f, 12.0f, -9.0f, 11.0f, 20.0f, 90.0f, i % 2 == 1);
            const Rect cell       = cells[i % 3];
            const Vec4 t          = ShadowMapResourcePool::GetTransformation(cell);
            const CascadeTransform transform = ComputeCascadeTransform(projection, t);
            for (int k = 0; k < 10; ++k)
            {
                const Vec4 world{ coordinate(random), coordinate(random), coordinate(random), 1.0f };
                const Vec4 clip  = projection * (lightView * world);
                const Vec4 light = lightView * world;
                SCOPED_TRACE(testing::Message() << "light " << i << " point " << k);
                // The cell transform holds its scale in x and y and its offset in z and w. It
                // leaves depth alone, so z is compared with the clip value directly. An
                // orthographic projection keeps w at 1, so no divide is needed.
                EXPECT_NEAR(light.x * transform.Scale.x + transform.Offset.x, clip.x * t.x + t.z, 1e-5f);
                EXPECT_NEAR(light.y * transform.Scale.y + transform.Offset.y, clip.y * t.y + t.w, 1e-5f);
                EXPECT_NEAR(light.z * transform.Scale.z + transform.Offset.z, clip.z, 1e-5f);
            }
        }
    }

    TEST(HybridShadowsFrameMathTest, TraceConstantBytes)
    {
        const float lightDirection[3] = { 0.0f, -1.0f, 0.0f };
        float       matrix[16];
        // Each element holds its own index, so a shifted or misplaced matrix shows up in the byte
        // check.
        for (int i = 0; i < 16; ++i)
            matrix[i] = static_cast<float>(i);
        const TraceShadowConstants c = MakeTraceShadowConstants(1920, 1080, lightDirection, 0.25f, true, 3, 0.002f, matrix);
        uint8_t                    bytes[128];
        // The values are read back by byte offset rather than by member name, so a reordered or
        // padded struct fails here. The copy takes 128 bytes: 64 of scalars and vectors, then 16
        // matrix floats, the last at byte 124.
        std::memcpy(bytes, &c, sizeof(bytes));
        const auto at = [&](size_t offset) {
            float value = 0.0f;
            std::memcpy(&value, bytes + offset, 4);
            return value;
        };
        EXPECT_EQ(at(0), 1920.0f);
        EXPECT_EQ(at(12), 1.0f / 1080.0f);
        EXPECT_EQ(at(20), -1.0f);
        EXPECT_EQ(at(28), 0.25f);
        for (size_t offset = 32; offset < 48; offset += 4)
            EXPECT_EQ(at(offset), 0.0f) << "byte " << offset;
        EXPECT_EQ(at(48), 0.0001f);
        EXPECT_EQ(at(52), 1.0f);
        EXPECT_EQ(at(56), 3.0f * 1.618034f);
        EXPECT_EQ(at(60), 0.002f);
        EXPECT_EQ(at(64 + 4 * 15), 15.0f);

        // The noise offset repeats after 256 frames: frame 256 must match frame 0, where an
        // unwrapped counter would give 256 * 1.618034 = 414.2.
        const TraceShadowConstants wrapped = MakeTraceShadowConstants(1920, 1080, lightDirection, 0.25f, false, 256, 0.002f, matrix);
        const TraceShadowConstants first   = MakeTraceShadowConstants(1920, 1080, lightDirection, 0.25f, false, 0, 0.002f, matrix);
        EXPECT_EQ(wrapped.NoiseOffset, first.NoiseOffset);
        EXPECT_EQ(wrapped.UseRecordMaxT, 0.0f);
    }

} // namespace vessra
