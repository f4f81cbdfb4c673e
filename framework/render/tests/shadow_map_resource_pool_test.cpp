/*
 * Checks how a shadow map pool rents square cells out of depth atlases, mostly without a GPU. A
 * request passes a divisor of the atlas side, and the answer names an atlas, a cell and its
 * rectangle. The expected indices follow a quadtree in which cell 0 is the whole atlas and cell n
 * splits into 4n+1 to 4n+4. The tiling and random tests mirror each rental in Occupancy, a plain
 * block map that knows nothing of the tree, and compare the pool with it. Cells have to go back
 * before the pool is destroyed, so the tests return what they rent.
 */
#include "render/shadow_map_resource_pool.h"

#include "gpu_test_fixture.h"
#include "log_capture.h"

#include "render/vk/gpu_resource_vk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>
#include <vector>

namespace vessra
{
    namespace
    {
        // The smallest cell the lights ask for; occupancy is tracked in blocks of this size.
        constexpr uint32_t kBlock       = 256;
        // With a 2048-texel atlas this is 2048 / 256 = 8, so one atlas is a grid of 8 x 8 blocks.
        constexpr uint32_t kBlocksPerSide = kShadowMapAtlasSize / kBlock;

        // Atlases without a device: a texture record with the atlas description and no image.
        ShadowMapResourcePool::AtlasTextureFactory CpuAtlases(std::vector<TextureDesc>* pDescs = nullptr)
        {
            // The factory keeps the raw pointer and uses it whenever an atlas opens, so the vector
            // has to outlive the pool. Callers declare it before the pool for that reason.
            return [pDescs](const TextureDesc& desc) {
                if (pDescs)
                    pDescs->push_back(desc);
                return std::make_unique<Texture>(&desc, std::unique_ptr<GPUResource>());
            };
        }

        // Which 256-texel blocks of each atlas are rented.
        class Occupancy
        {
        public:
            // Marks the cell's blocks; fails the test when one was already taken.
            void Take(const ShadowMapIndex& index, uint32_t size)
            {
                ASSERT_GE(index.AtlasIndex, 0);
                const Rect& r = index.CellRect;
                ASSERT_EQ(r.Right - r.Left, size);
                ASSERT_EQ(r.Bottom - r.Top, size);
                // A quadtree can only produce cells whose corner is a multiple of their size.
                // HasRoom relies on this, because it tries no other positions.
                ASSERT_EQ(r.Left % size, 0u) << "cells sit on their own size's grid";
                ASSERT_EQ(r.Top % size, 0u);
                ASSERT_LE(r.Right, kShadowMapAtlasSize);
                ASSERT_LE(r.Bottom, kShadowMapAtlasSize);
                Grid& grid = At(index.AtlasIndex);
                // A cell of 512 texels at (1024, 0) covers x blocks 4 and 5 and y blocks 0 and 1.
                // Right and Bottom are exclusive.
                for (uint32_t y = r.Top / kBlock; y < r.Bottom / kBlock; ++y)
                    for (uint32_t x = r.Left / kBlock; x < r.Right / kBlock; ++x)
                    {
                        ASSERT_FALSE(grid[y][x]) << "atlas " << index.AtlasIndex << " block (" << x << ", " << y << ") rented twice";
                        grid[y][x] = true;
                    }
            }

            void Give(const ShadowMapIndex& index)
            {
                // Clears whatever the rectangle covers without checking that it was taken, so it
                // must get the same index that Take accepted.
                const Rect& r    = index.CellRect;
                Grid&       grid = At(index.AtlasIndex);
                for (uint32_t y = r.Top / kBlock; y < r.Bottom / kBlock; ++y)
                    for (uint32_t x = r.Left / kBlock; x < r.Right / kBlock; ++x)
                        grid[y][x] = false;
            }

            // True when atlas a has a free aligned square of size texels.
            bool HasRoom(size_t atlas, uint32_t size) const
            {
                // The size must be a multiple of kBlock and not zero, since the loops below step
                // by this count. For 512 texels it is 2, which gives 4 x 4 = 16 candidate squares.
                const uint32_t blocks = size / kBlock;
                for (uint32_t top = 0; top < kBlocksPerSide; top += blocks)
                    for (uint32_t left = 0; left < kBlocksPerSide; left += blocks)
                    {
                        bool free = true;
                        for (uint32_t y = top; y < top + blocks; ++y)
                            for (uint32_t x = left; x < left + blocks; ++x)
                                free = free && !m_grids[atlas][y][x];
                        if (free)
                            return true;
                    }
                return false;
            }

            size_t AtlasCount() const { return m_grids.size(); }

        private:
            using Grid = std::array<std::array<bool, kBlocksPerSide>, kBlocksPerSide>;
            // Grows the list on demand, with new grids starting out free. Growth can move the
            // grids, so a returned reference is good only until the next call.
            Grid& At(int32_t atlas)
            {
                if (m_grids.size() <= static_cast<size_t>(atlas))
                    m_grids.resize(static_cast<size_t>(atlas) + 1, Grid{});
                return m_grids[atlas];
            }
            // Indexed by atlas, then row (y), then column (x). It never shrinks, just as the pool
            // is expected to keep its emptied atlases.
            std::vector<Grid> m_grids;
        };

        void ExpectRect(const Rect& r, uint32_t left, uint32_t top, uint32_t right, uint32_t bottom)
        {
            EXPECT_EQ(r.Left, left);
            EXPECT_EQ(r.Top, top);
            EXPECT_EQ(r.Right, right);
            EXPECT_EQ(r.Bottom, bottom);
        }
    } // namespace

    // Follows two requests through one fresh atlas and then checks the description that the pool
    // handed to the factory.
    TEST(ShadowMapResourcePoolTest, SplitsTheFirstAtlasAndTakesTheSmallestFittingCell)
    {
        std::vector<TextureDesc> descs;
        ShadowMapResourcePool    pool(CpuAtlases(&descs));

        // Divisor 2 asks for 2048 / 2 = 1024 texels. The root splits into cells 1 to 4 and the
        // first of them, at the top left, is rented.
        const ShadowMapIndex first = pool.GetNewShadowMap(2);
        EXPECT_EQ(first.AtlasIndex, 0);
        EXPECT_EQ(first.CellIndex, 1);
        ExpectRect(first.CellRect, 0, 0, 1024, 1024);

        // Divisor 4 asks for 512 texels. Cell 1 is taken, so cell 2 at (1024, 0) splits into cells
        // 9 to 12 and the first one is rented.
        const ShadowMapIndex second = pool.GetNewShadowMap(4);
        EXPECT_EQ(second.AtlasIndex, 0);
        EXPECT_EQ(second.CellIndex, 9);
        ExpectRect(second.CellRect, 1024, 0, 1536, 512);

        ASSERT_EQ(descs.size(), 1u);
        EXPECT_EQ(descs[0].Name, L"ShadowMapAtlas 0");
        EXPECT_EQ(descs[0].Format, ResourceFormat::D32_FLOAT);
        EXPECT_EQ(descs[0].Flags, ResourceFlags::AllowDepthStencil);
        EXPECT_EQ(descs[0].Width, kShadowMapAtlasSize);
        EXPECT_EQ(descs[0].Height, kShadowMapAtlasSize);
        EXPECT_EQ(descs[0].Dimension, TextureResourceDimension::Texture2D);
        EXPECT_EQ(descs[0].DepthOrArraySize, 1u);
        EXPECT_EQ(descs[0].MipCount, 1u);
        EXPECT_EQ(pool.GetRenderTarget(0)->GetDesc().Name, L"ShadowMapAtlas 0");
        EXPECT_EQ(pool.GetRenderTarget(1), nullptr);

        pool.ReleaseShadowMap(second.AtlasIndex, second.CellIndex);
        pool.ReleaseShadowMap(first.AtlasIndex, first.CellIndex);
    }

    TEST(ShadowMapResourcePoolTest, PrefersTheSmallestFreeCellOfAnyAtlasAndReusesFreedAtlases)
    {
        ShadowMapResourcePool       pool(CpuAtlases());
        std::vector<ShadowMapIndex> whole;
        for (int i = 0; i < 4; ++i)
            whole.push_back(pool.GetNewShadowMap(1));
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(whole[i].AtlasIndex, i);
        EXPECT_EQ(pool.GetRenderTargetCount(), 4u);

        // Cell 0 is the root, so this empties atlas 2 while the other three stay fully rented. The
        // next full-size request must land there instead of opening a fifth atlas.
        pool.ReleaseShadowMap(2, 0);
        const ShadowMapIndex again = pool.GetNewShadowMap(1);
        EXPECT_EQ(again.AtlasIndex, 2);
        EXPECT_EQ(again.CellIndex, 0);
        EXPECT_EQ(pool.GetRenderTargetCount(), 4u);

        // Atlas 0 gets a free 1024 cell, atlas 1 free 512 cells: 512 texels go to atlas 1,
        // not to the first atlas with room.
        ShadowMapResourcePool       mixed(CpuAtlases());
        std::vector<ShadowMapIndex> held;
        for (int i = 0; i < 8; ++i)
            held.push_back(mixed.GetNewShadowMap(2)); // atlases 0 and 1, cells 1 .. 4 each
        ASSERT_EQ(held[7].AtlasIndex, 1);
        // Leaves atlas 1 with a single hole, the 1024 cell at (1024, 1024), while atlas 0 is still
        // full. The 512 request that follows therefore has to split cell 4, giving 4 * 4 + 1 = 17.
        mixed.ReleaseShadowMap(1, 4);
        const ShadowMapIndex split = mixed.GetNewShadowMap(4); // atlas 1, cell 4 splits
        EXPECT_EQ(split.AtlasIndex, 1);
        EXPECT_EQ(split.CellIndex, 17);
        // Now atlas 0 offers a whole 1024 cell and atlas 1 offers the 512 cells 18 to 20. An exact
        // fit beats splitting the larger cell, even though atlas 0 comes first.
        mixed.ReleaseShadowMap(0, 1);
        const ShadowMapIndex best = mixed.GetNewShadowMap(4);
        EXPECT_EQ(best.AtlasIndex, 1);
        EXPECT_EQ(best.CellIndex, 18);
        // Cell 18 is the second child of cell 4, the top right one, so its left edge is 1024 + 512
        // = 1536.
        ExpectRect(best.CellRect, 1536, 1024, 2048, 1536);

        // Cells 4 of atlas 1 and 1 of atlas 0 were returned above. Releasing a cell twice is
        // fatal, so both are skipped here.
        for (const ShadowMapIndex& index : held)
            if (!(index.AtlasIndex == 1 && index.CellIndex == 4) && !(index.AtlasIndex == 0 && index.CellIndex == 1))
                mixed.ReleaseShadowMap(index.AtlasIndex, index.CellIndex);
        mixed.ReleaseShadowMap(split.AtlasIndex, split.CellIndex);
        mixed.ReleaseShadowMap(best.AtlasIndex, best.CellIndex);
        for (int i = 0; i < 4; ++i)
            pool.ReleaseShadowMap(i, 0);
    }

    // Every light resolution: an atlas holds exactly (2048 / size)^2 cells that tile it, the
    // next request opens a new atlas, and freeing them all in any order merges back to a root
    // that a full-size request takes whole.
    TEST(ShadowMapResourcePoolTest, EachResolutionTilesAnAtlasAndMergesBack)
    {
        for (uint32_t divisor : { 1u, 2u, 4u, 8u })
        {
            const uint32_t size = kShadowMapAtlasSize / divisor;
            SCOPED_TRACE(testing::Message() << "cells of " << size);
            ShadowMapResourcePool       pool(CpuAtlases());
            Occupancy                   occupancy;
            std::vector<ShadowMapIndex> rented;
            // Divisor 8, for example, rents 64 cells of 256 texels. Take checks the size, the
            // alignment and that no block is used twice.
            for (uint32_t i = 0; i < divisor * divisor; ++i)
            {
                rented.push_back(pool.GetNewShadowMap(divisor));
                EXPECT_EQ(rented.back().AtlasIndex, 0);
                occupancy.Take(rented.back(), size);
            }
            // Asking for a single block finds even the smallest gap, so with no overlaps this
            // proves an exact tiling.
            EXPECT_FALSE(occupancy.HasRoom(0, kBlock)) << "the cells cover the whole atlas";

            const ShadowMapIndex overflow = pool.GetNewShadowMap(divisor);
            EXPECT_EQ(overflow.AtlasIndex, 1);
            // Returned at once so that atlas 1 is empty as well. The full-size request further
            // down then has two candidates and picks atlas 0 only if that one merged completely.
            pool.ReleaseShadowMap(overflow.AtlasIndex, overflow.CellIndex);

            // Seeded with the divisor, so a failing order can be repeated.
            std::shuffle(rented.begin(), rented.end(), std::mt19937(divisor));
            for (const ShadowMapIndex& index : rented)
                pool.ReleaseShadowMap(index.AtlasIndex, index.CellIndex);
            const ShadowMapIndex whole = pool.GetNewShadowMap(1);
            EXPECT_EQ(whole.AtlasIndex, 0);
            EXPECT_EQ(whole.CellIndex, 0);
            pool.ReleaseShadowMap(whole.AtlasIndex, whole.CellIndex);
            EXPECT_EQ(pool.GetRenderTargetCount(), 2u);
        }
    }

    // Random rentals and returns against a reference occupancy map: cells never overlap, have
    // the asked size, and a new atlas opens only when no existing one has room.
    TEST(ShadowMapResourcePoolTest, RandomRentalsNeverOverlap)
    {
        ShadowMapResourcePool       pool(CpuAtlases());
        Occupancy                   occupancy;
        std::vector<ShadowMapIndex> rented;
        std::mt19937                random(77);
        constexpr uint32_t          kDivisors[] = { 1, 2, 4, 8 };
        constexpr int               kSteps      = 3000;

        for (int step = 0; step < kSteps; ++step)
        {
            // The emptiness test comes first because the pick below takes a remainder by
            // rented.size(). Releasing in about 45 of 100 steps lets rentals pile up over several
            // atlases.
            const bool release = !rented.empty() && random() % 100 < 45;
            if (release)
            {
                const size_t pick = random() % rented.size();
                pool.ReleaseShadowMap(rented[pick].AtlasIndex, rented[pick].CellIndex);
                // Give reads the entry, so it has to run before the erase.
                occupancy.Give(rented[pick]);
                rented.erase(rented.begin() + static_cast<ptrdiff_t>(pick));
                continue;
            }
            const uint32_t divisor   = kDivisors[random() % 4];
            const uint32_t size      = kShadowMapAtlasSize / divisor;
            // The atlas count and the free room are both read before the request, since the
            // request changes the first and Take the second. On the first step the map has no
            // atlas, so hadRoom is false and a new atlas is expected.
            const uint32_t atlasesBefore = pool.GetRenderTargetCount();
            bool           hadRoom   = false;
            for (size_t a = 0; a < occupancy.AtlasCount(); ++a)
                hadRoom = hadRoom || occupancy.HasRoom(a, size);

            rented.push_back(pool.GetNewShadowMap(divisor));
            // An ASSERT inside Take only leaves Take. This wrapper ends the whole test, so later
            // steps don't run on a map that no longer matches the pool.
            ASSERT_NO_FATAL_FAILURE(occupancy.Take(rented.back(), size)) << "step " << step;
            // Checks both directions: no atlas opens while an aligned square is free, and one does
            // open when none is. The first part holds only if released siblings merge again.
            EXPECT_EQ(pool.GetRenderTargetCount() > atlasesBefore, !hadRoom) << "step " << step;
        }

        for (const ShadowMapIndex& index : rented)
            pool.ReleaseShadowMap(index.AtlasIndex, index.CellIndex);
        const uint32_t atlases = pool.GetRenderTargetCount();
        // The roots are held while the loop runs, so request i can get atlas i only when that
        // atlas is one free cell. An atlas left partly split would be passed over and shift the
        // indices.
        for (uint32_t i = 0; i < atlases; ++i)
            EXPECT_EQ(pool.GetNewShadowMap(1).AtlasIndex, static_cast<int32_t>(i)) << "every root merged back";
        EXPECT_EQ(pool.GetRenderTargetCount(), atlases);
        for (uint32_t i = 0; i < atlases; ++i)
            pool.ReleaseShadowMap(static_cast<int32_t>(i), 0);
    }

    TEST(ShadowMapResourcePoolTest, TransformationAndViewportOfACell)
    {
        // x and y are half the cell's size over the atlas size, with y negated: 1024 / 2 / 2048 =
        // 0.25. z and w are the cell's centre: 512 / 2048 = 0.25. Together they map clip space
        // from -1 to 1 onto the cell's texture coordinates.
        const Vec4 t = ShadowMapResourcePool::GetTransformation(Rect{ 0, 0, 1024, 1024 });
        EXPECT_EQ(t.x, 0.25f);
        EXPECT_EQ(t.y, -0.25f);
        EXPECT_EQ(t.z, 0.25f);
        EXPECT_EQ(t.w, 0.25f);
        // A rectangle that isn't square tells the axes apart: 512 wide gives x = 0.125 and 256
        // high gives y = -0.0625. The centre (1792, 1920) over 2048 gives 0.875 and 0.9375.
        const Vec4 corner = ShadowMapResourcePool::GetTransformation(Rect{ 1536, 1792, 2048, 2048 });
        EXPECT_EQ(corner.x, 0.125f);
        EXPECT_EQ(corner.y, -0.0625f);
        EXPECT_EQ(corner.z, 0.875f);
        EXPECT_EQ(corner.w, 0.9375f);

        const Viewport v = ShadowMapResourcePool::GetViewport(Rect{ 1024, 0, 1536, 512 });
        EXPECT_EQ(v.X, 1024.0f);
        EXPECT_EQ(v.Y, 0.0f);
        EXPECT_EQ(v.Width, 512.0f);
        EXPECT_EQ(v.Height, 512.0f);
        EXPECT_EQ(v.MinDepth, 0.0f);
        EXPECT_EQ(v.MaxDepth, 1.0f);
    }

    TEST(ShadowMapResourcePoolTest, InconsistentRequestsAreCritical)
    {
        ShadowMapResourcePool pool(CpuAtlases());
        // In an empty pool divisor 4 splits the root and then cell 1, so the first 512 cell is
        // number 5, the index in the message below.
        const ShadowMapIndex  cell = pool.GetNewShadowMap(4);
        pool.ReleaseShadowMap(cell.AtlasIndex, cell.CellIndex);
        {
            LogCapture log;
            // A fatal log entry surfaces here as a thrown int, which is what the macro's second
            // argument catches.
            EXPECT_THROW(pool.ReleaseShadowMap(cell.AtlasIndex, cell.CellIndex), int);
            EXPECT_TRUE(log.Contains(LogLevel::Fatal, L"The cell 5 we are trying to free isn't allocated."));
        }
        {
            LogCapture log;
            EXPECT_THROW(pool.ReleaseShadowMap(0, 500), int);
            EXPECT_TRUE(log.Contains(LogLevel::Fatal, L"This cell index 500 doesn't exist."));
        }
        // Zero can't divide the atlas side, 3 is no power of two, and 2048 / 4096 would be a cell
        // of 0 texels.
        for (uint32_t divisor : { 0u, 3u, 4096u })
        {
            SCOPED_TRACE(divisor);
            LogCapture log;
            EXPECT_THROW(pool.GetNewShadowMap(divisor), int);
            EXPECT_TRUE(log.Contains(LogLevel::Fatal, L"power-of-two cell size"));
        }
        EXPECT_EQ(pool.GetRenderTargetCount(), 1u) << "a refused request makes no atlas";
        // Unknown atlases are ignored.
        EXPECT_NO_THROW(pool.ReleaseShadowMap(-1, 0));
        EXPECT_NO_THROW(pool.ReleaseShadowMap(7, 0));
    }

    // Destructors are noexcept by default, so a throw from the pool's destructor would call
    // std::terminate before EXPECT_NO_THROW could catch it. Leftover cells are therefore reported
    // as Error, not Fatal.
    TEST(ShadowMapResourcePoolTest, DestroyingWithRentedCellsLogsInsteadOfEndingTheProgram)
    {
        // Declared outside the braces so that it still records when the pool is destroyed at their
        // end.
        LogCapture log;
        EXPECT_NO_THROW({
            ShadowMapResourcePool pool(CpuAtlases());
            pool.GetNewShadowMap(8);
        });
        EXPECT_TRUE(log.Contains(LogLevel::Error, L"All the cells haven't been freed."));
    }

    // Uses the pool's default factory on a real device and reads back the Vulkan image that
    // results.
    TEST_F(GpuTest, ShadowMapAtlasIsADepthTargetReadByShaders)
    {
        ShadowMapResourcePool pool;
        const ShadowMapIndex  cell = pool.GetNewShadowMap(2);
        Texture*              pAtlas = pool.GetRenderTarget(static_cast<uint32_t>(cell.AtlasIndex));
        ASSERT_NE(pAtlas, nullptr);
        const GPUResourceInternal* pResource = pAtlas->GetResource()->GetImpl();
        const VkImageCreateInfo    info      = pResource->GetImageCreateInfo();
        EXPECT_EQ(info.format, VK_FORMAT_D32_SFLOAT);
        EXPECT_EQ(info.extent.width, kShadowMapAtlasSize);
        EXPECT_EQ(info.extent.height, kShadowMapAtlasSize);
        EXPECT_NE(info.usage & VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT, 0u);
        EXPECT_NE(info.usage & VK_IMAGE_USAGE_SAMPLED_BIT, 0u);
        // The tracked state after creation is ShaderResource, so a pass that draws into the atlas
        // has to transition it from there.
        EXPECT_EQ(pResource->GetCurrentResourceState(), ResourceState::ShaderResource);
        EXPECT_EQ(pResource->GetName(), L"ShadowMapAtlas 0");
        pool.ReleaseShadowMap(cell.AtlasIndex, cell.CellIndex);
    }

} // namespace vessra
