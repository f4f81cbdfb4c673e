/*
 * Checks the packing and arithmetic macros for ray lists, tile lists, shadow masks and indirect
 * dispatches by running them on the CPU. The packing tests write fields with one macro and read
 * them back with its partners, using limit values so that a field spilling into its neighbour
 * shows up. The others check properties: one bit per shadow pixel, enough groups for the items,
 * and one previous position from three motion vector conventions.
 */
#include "lum_tile_lists.h"

#include <gtest/gtest.h>

#include <set>

namespace lumora::test
{
    namespace
    {
        TEST(LumTileListsTest, RayEntriesRoundTripEveryFieldAtItsLimits)
        {
            struct Case
            {
                uint32_t x, y, flags;
            };
            const Case cases[] = { { 0, 0, 0 },
                                   { tile_lists::kMaxRayX, 0, 0 },
                                   { 0, tile_lists::kMaxRayY, 0 },
                                   { 0, 0, LUM_RAY_COPY_HORIZONTAL | LUM_RAY_COPY_VERTICAL | LUM_RAY_COPY_DIAGONAL },
                                   { 1919, 1079, LUM_RAY_COPY_VERTICAL },
                                   { tile_lists::kMaxRayX, tile_lists::kMaxRayY, LUM_RAY_COPY_DIAGONAL } };
            for (const Case& c : cases)
            {
                const uint32_t entry = LUM_PACK_RAY(c.x, c.y, c.flags);
                EXPECT_EQ(LUM_RAY_X(entry), c.x);
                EXPECT_EQ(LUM_RAY_Y(entry), c.y);
                EXPECT_EQ(LUM_RAY_COPY_FLAGS(entry), c.flags);
            }
        }

        TEST(LumTileListsTest, TileEntriesAndHitCountersRoundTrip)
        {
            // 1912, 1072 is the origin of the last 8 x 8 tile of a 1920 x 1080 image. The 0xFFFF
            // pair needs 16 bits per coordinate and so fills the whole entry.
            for (const auto& [x, y] : { std::pair<uint32_t, uint32_t>{ 0, 0 }, { 1912, 1072 }, { 0xFFFF, 0xFFFF }, { 8, 0 } })
            {
                const uint32_t entry = LUM_PACK_TILE(x, y);
                EXPECT_EQ(LUM_TILE_X(entry), x);
                EXPECT_EQ(LUM_TILE_Y(entry), y);
            }
            for (const auto& [hits, misses] : { std::pair<uint32_t, uint32_t>{ 0, 0 }, { 64, 0 }, { 0, 64 }, { 17, 47 } })
            {
                // Both counts share one word and are built by adding, so a counter can be
                // accumulated. The pairs after the first sum to 64, the pixels of one 8 x 8 tile,
                // as in 17 + 47.
                const uint32_t counter = hits * LUM_HIT_COUNTER_HIT + misses * LUM_HIT_COUNTER_MISS;
                EXPECT_EQ(LUM_HIT_COUNTER_HITS(counter), hits);
                EXPECT_EQ(LUM_HIT_COUNTER_MISSES(counter), misses);
            }
        }

        TEST(LumTileListsTest, RayGBufferWordKeepsInstanceGeometryAndFlagsApart)
        {
            // Both numbers have all their bits set, 16 and 12 of them, and one flag is on; the
            // second word swaps the flags.
            const uint32_t word = LUM_PACK_RAY_GBUFFER_WORD2(0xFFFFu, 0xFFFu, 1u, 0u);
            EXPECT_EQ(LUM_RAY_GBUFFER_INSTANCE(word), 0xFFFFu);
            EXPECT_EQ(LUM_RAY_GBUFFER_GEOMETRY(word), 0xFFFu);
            EXPECT_NE(word & LUM_RAY_GBUFFER_FRONT_FACE, 0u);
            EXPECT_EQ(word & LUM_RAY_GBUFFER_HIT, 0u);
            const uint32_t hit = LUM_PACK_RAY_GBUFFER_WORD2(3u, 5u, 0u, 1u);
            EXPECT_EQ(LUM_RAY_GBUFFER_INSTANCE(hit), 3u);
            EXPECT_EQ(LUM_RAY_GBUFFER_GEOMETRY(hit), 5u);
            EXPECT_EQ(hit & LUM_RAY_GBUFFER_FRONT_FACE, 0u);
            EXPECT_NE(hit & LUM_RAY_GBUFFER_HIT, 0u);
        }

        TEST(LumTileListsTest, ShadowTilePixelsEachOwnOneBit)
        {
            std::set<uint32_t> bits;
            uint32_t           all = 0;
            for (uint32_t y = 0; y < LUM_SHADOW_TILE_HEIGHT; ++y)
                for (uint32_t x = 0; x < LUM_SHADOW_TILE_WIDTH; ++x)
                {
                    const uint32_t bit = LUM_SHADOW_PIXEL_BIT(x, y);
                    // Subtracting 1 and masking clears the lowest set bit, so a single bit gives
                    // 0, for example 8 & 7. Zero passes too; the two checks after the loops rule
                    // it out.
                    EXPECT_EQ(bit & (bit - 1u), 0u) << "one bit for pixel " << x << "," << y;
                    bits.insert(bit);
                    all |= bit;
                }
            EXPECT_EQ(bits.size(), 32u);
            EXPECT_EQ(all, 0xFFFFFFFFu);
        }

        // Every item gets exactly one group, no dimension exceeds the limit and the spare groups
        // of the last row stay below one row: also past 65535 items (about 4 million pixels
        // with one group per 8 x 8 tile).
        TEST(LumTileListsTest, TwoDimensionalIndirectGroupsCoverEveryItemOnce)
        {
            for (const uint32_t n : { 0u, 1u, 64u, 65534u, 65535u, 65536u, 131071u, 131070u, 4u * 1024u * 1024u / 64u + 7u, 2000000u })
            {
                const uint32_t gx = LUM_INDIRECT_GROUPS_X(n);
                const uint32_t gy = LUM_INDIRECT_GROUPS_Y(n);
                SCOPED_TRACE(n);
                EXPECT_LE(gx, LUM_INDIRECT_MAX_GROUPS);
                EXPECT_LE(gy, LUM_INDIRECT_MAX_GROUPS);
                if (n == 0)
                {
                    // Zero items must dispatch nothing, and gx - 1 below would wrap for a zero gx.
                    EXPECT_EQ(gx * gy, 0u);
                    continue;
                }
                const uint64_t groups = uint64_t(gx) * gy;
                // Stops the test here, since the unsigned groups - n on the next line would wrap
                // if there were too few groups.
                ASSERT_GE(groups, n);
                EXPECT_LT(groups - n, gx);
                // Items are numbered row by row: the first and last groups map to the ends.
                EXPECT_EQ(LUM_INDIRECT_ITEM(0u, 0u, n), 0u);
                EXPECT_EQ(LUM_INDIRECT_ITEM(gx - 1u, 0u, n), gx - 1u);
                // The last group's item can lie past n - 1, because spare groups are numbered on
                // like the others.
                EXPECT_EQ(uint64_t(LUM_INDIRECT_ITEM(gx - 1u, gy - 1u, n)), groups - 1u);
                EXPECT_EQ(LUM_INDIRECT_ITEM(0u, gy - 1u, n), (gy - 1u) * gx);
            }
        }

        TEST(LumTileListsTest, MotionVectorConventionsAgreeWithTheGBuffer)
        {
            // A point that moved right by 0.1 since last frame: mv = previous - current = -0.1.
            const float uv = 0.5f, mv = -0.1f;
            const float previous = LUM_GBUFFER_PREVIOUS_UV(uv, mv);
            EXPECT_FLOAT_EQ(previous, 0.4f);
            // The two macros take opposite scales for the same vector, -1 and 1, and must both
            // reach 0.4.
            EXPECT_FLOAT_EQ(LUM_CLASSIFIER_PREVIOUS_UV(uv, mv, -1.0f), previous);
            EXPECT_FLOAT_EQ(LUM_DENOISER_PREVIOUS_UV(uv, mv, 1.0f), previous);
        }
    } // namespace
} // namespace lumora::test
