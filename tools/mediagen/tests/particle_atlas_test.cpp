/*
 * Checks the particle sprite atlas in memory and again after a trip through its file. The first
 * test divides the image into its grid of cells and judges each cell by alpha alone. The second
 * decodes the written file and compares it with a newly generated atlas, which requires the
 * generator to be deterministic.
 */
#include "particle_atlas.h"

#include "scratch_folder.h"

#include <stb_image.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <stdexcept>

namespace vessra::mediagen
{
    namespace
    {
        // Every sprite is visible at its cell's centre region and fully transparent along its
        // cell's border, so bilinear taps near a cell edge never bleed into the neighbour.
        TEST(ParticleAtlas, SpritesStayInsideTheirCells)
        {
            constexpr uint32_t kCell = 32;
            Image8 atlas = MakeParticleAtlas(kCell);
            ASSERT_EQ(atlas.Width, kCell * kParticleAtlasCells);
            ASSERT_EQ(atlas.Height, kCell * kParticleAtlasCells);
            for (uint32_t cy = 0; cy < kParticleAtlasCells; ++cy)
            {
                for (uint32_t cx = 0; cx < kParticleAtlasCells; ++cx)
                {
                    SCOPED_TRACE(testing::Message() << "cell " << cx << "," << cy);
                    // Highest alpha in the middle half of the cell, texels 8 to 23 in both
                    // directions for a cell of 32. A maximum is used so that a sprite may still
                    // have gaps there.
                    uint32_t peak = 0;
                    for (uint32_t y = kCell / 4; y < kCell * 3 / 4; ++y)
                        for (uint32_t x = kCell / 4; x < kCell * 3 / 4; ++x)
                            peak = std::max<uint32_t>(peak, atlas.At(cx * kCell + x, cy * kCell + y)[3]);
                    EXPECT_GT(peak, 128u);
                    // One index walks the four edges together: top, bottom, left and right. The
                    // corners are simply tested twice.
                    for (uint32_t i = 0; i < kCell; ++i)
                    {
                        EXPECT_EQ(atlas.At(cx * kCell + i, cy * kCell)[3], 0) << i;
                        EXPECT_EQ(atlas.At(cx * kCell + i, cy * kCell + kCell - 1)[3], 0) << i;
                        EXPECT_EQ(atlas.At(cx * kCell, cy * kCell + i)[3], 0) << i;
                        EXPECT_EQ(atlas.At(cx * kCell + kCell - 1, cy * kCell + i)[3], 0) << i;
                    }
                }
            }
            // A cell size this small has to be refused instead of producing an atlas.
            EXPECT_THROW(MakeParticleAtlas(4), std::invalid_argument);
        }

        TEST(ParticleAtlas, WrittenFileIsTheSameImageEveryRun)
        {
            const std::filesystem::path folder = MakeScratchFolder("particle_atlas");
            const std::filesystem::path path   = WriteParticleAtlas(folder);
            EXPECT_EQ(path, folder / kParticleAtlasFile);
            int width = 0, height = 0, channels = 0;
            // The 4 forces RGBA, the layout of the generated pixels it is compared with.
            stbi_uc* pixels = stbi_load(path.string().c_str(), &width, &height, &channels, 4);
            ASSERT_NE(pixels, nullptr);
            // Must equal the cell size that WriteParticleAtlas uses, or the dimensions differ.
            const Image8 expected = MakeParticleAtlas(128);
            EXPECT_EQ(uint32_t(width), expected.Width);
            EXPECT_EQ(uint32_t(height), expected.Height);
            // A byte-for-byte match, so the file format has to be lossless.
            EXPECT_TRUE(std::equal(expected.Pixels.begin(), expected.Pixels.end(), pixels));
            stbi_image_free(pixels);
            std::filesystem::remove_all(folder);
        }
    }
}
