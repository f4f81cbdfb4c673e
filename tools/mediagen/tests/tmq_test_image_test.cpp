/*
 * Checks the generated image twice, once as a written file and once as a plain function of texel
 * coordinates. The first test writes the file, reads it back, compares its length and header with
 * computed ones, and samples four texels against TmqTestImageTexel. The second writes nothing and
 * calls that function directly to check value range, checker ratios and rising ramps.
 */
#include "tmq_test_image.h"

#include "dds_writer.h"
#include "half_float.h"
#include "scratch_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace vessra::mediagen
{
    namespace
    {
        float Luma(const std::array<float, 3>& c) { return c[0] + c[1] + c[2]; }

        // The file holds the header of a 1920 x 1080 RGBA16F image and the texels as halves.
        TEST(TmqTestImage, FileHoldsTheHalfFloatTexels)
        {
            const std::filesystem::path root = MakeScratchFolder("tmq_image");
            const WrittenFile           file = WriteTmqTestImage(root);
            EXPECT_EQ(file.Path, root / kTmqTestImageFile);
            std::ifstream              in(file.Path, std::ios::binary);
            const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            // Fatal on mismatch, because the header comparison and the texel offsets below index
            // into these bytes.
            ASSERT_EQ(bytes.size(), kDdsDx10HeaderSize + size_t(1920) * 1080 * 8);
            EXPECT_EQ(bytes.size(), file.Bytes);

            DdsImageDesc desc;
            desc.Width = 1920;
            desc.Height = 1080;
            desc.Format = DxgiFormat::R16G16B16A16Float;
            const auto header = BuildDdsHeader(desc);
            EXPECT_TRUE(std::equal(header.begin(), header.end(), bytes.begin()));

            // Two opposite ends of the checker, the last column of a colour ramp, and a point in
            // the highlight strip.
            for (const auto& [x, y] : { std::pair{ 0u, 0u }, std::pair{ 1919u, 700u }, std::pair{ 960u, 1040u }, std::pair{ 17u, 599u } })
            {
                SCOPED_TRACE(testing::Message() << x << ", " << y);
                uint16_t texel[4];
                std::memcpy(texel, bytes.data() + kDdsDx10HeaderSize + (size_t(y) * 1920 + x) * 8, sizeof(texel));
                const std::array<float, 3> expected = TmqTestImageTexel(x, y);
                // Both sides pass through FloatToHalf, so the halves must match exactly, with no
                // tolerance for rounding.
                for (int c = 0; c < 3; ++c)
                    EXPECT_EQ(texel[c], FloatToHalf(expected[c]));
                EXPECT_EQ(HalfToFloat(texel[3]), 1.0f);
            }
            std::filesystem::remove_all(root);
        }

        // The content the sample needs: a range from near black to about 2000, a checker at
        // two scales, ramps rising to the right.
        TEST(TmqTestImage, SpansTheRangeWithRampsAndTwoCheckerScales)
        {
            float lowest = 1e9f, highest = 0.0f;
            // The bound of 2000 depends on the rows visited: row 1041 is sampled, but not the
            // strip's centre row 1040, where the base of 1 adds to the peak.
            for (uint32_t y = 0; y < kTmqTestImageHeight; y += 3)
                for (uint32_t x = 0; x < kTmqTestImageWidth; x += 1)
                    for (float v : TmqTestImageTexel(x, y))
                    {
                        // Saturated hues have channels at exactly zero, which would otherwise
                        // become the minimum.
                        if (v > 0.0f)
                            lowest = std::min(lowest, v);
                        highest = std::max(highest, v);
                    }
            EXPECT_LT(lowest, 0.1f);
            EXPECT_GT(highest, 1900.0f);
            EXPECT_LE(highest, 2000.0f);

            // Big squares alternate every 120 texels, the small ones every 15 within a square.
            EXPECT_GT(Luma(TmqTestImageTexel(60, 60)), 4.0f * Luma(TmqTestImageTexel(180, 60)));
            // Sums are 300 against 1200 in the bright square, and 15 against 60 in the dark one
            // below.
            EXPECT_FLOAT_EQ(Luma(TmqTestImageTexel(22, 7)), 0.25f * Luma(TmqTestImageTexel(7, 7)));
            EXPECT_FLOAT_EQ(Luma(TmqTestImageTexel(142, 7)), 0.25f * Luma(TmqTestImageTexel(127, 7)));

            // Every ramp row rises monotonically from left to right.
            for (uint32_t y : { 610u, 660u, 710u, 760u, 810u, 860u, 950u })
            {
                SCOPED_TRACE(y);
                // Steps of 7 from 1 end exactly on column 1919.
                for (uint32_t x = 1; x < kTmqTestImageWidth; x += 7)
                    EXPECT_GT(Luma(TmqTestImageTexel(x, y)), Luma(TmqTestImageTexel(x - 1, y)));
            }
        }
    }
}
