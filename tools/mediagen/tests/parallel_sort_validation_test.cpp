/*
 * Writes the parallel sort validation images to a scratch folder and decodes them again to confirm
 * that the colour of a texel encodes its position. Results are matched to
 * kParallelSortValidationImages by index, so the writer has to return the files in the order of
 * that table.
 */
#include "parallel_sort_validation.h"

#include "scratch_folder.h"

#include <gtest/gtest.h>
#include <stb_image.h>

#include <cstdint>
#include <filesystem>

namespace vessra::mediagen
{
    namespace
    {
        // What the sample reads back: plain 8-bit RGB whose channels, high byte first, give the
        // texel's row-major index (every key of the largest buffer has its own texel).
        TEST(ParallelSortValidation, EveryWrittenTexelCarriesItsIndex)
        {
            const std::filesystem::path    root    = MakeScratchFolder("parallelsort_validation");
            const std::vector<WrittenFile> written = WriteParallelSortValidationImages(root);
            // Stops here on a mismatch, because the loop indexes the table with positions from the
            // written list.
            ASSERT_EQ(written.size(), std::size(kParallelSortValidationImages));

            for (size_t image = 0; image < written.size(); ++image)
            {
                const ParallelSortValidationImage& expected = kParallelSortValidationImages[image];
                SCOPED_TRACE(expected.File);
                EXPECT_EQ(written[image].Path, root / expected.File);
                int      width = 0, height = 0, channels = 0;
                // The final 0 keeps the channel count of the file, so an image with an alpha
                // channel is noticed below.
                stbi_uc* pixels = stbi_load(written[image].Path.string().c_str(), &width, &height, &channels, 0);
                ASSERT_NE(pixels, nullptr);
                EXPECT_EQ(channels, 3);
                ASSERT_EQ(static_cast<uint32_t>(width), expected.Width);
                ASSERT_EQ(static_cast<uint32_t>(height), expected.Height);
                const uint32_t count = expected.Width * expected.Height;
                uint32_t       wrong = 0;
                for (uint32_t i = 0; i < count; ++i)
                {
                    const stbi_uc* texel = pixels + static_cast<size_t>(i) * 3;
                    // Index 70000 is 0x011170 and must be stored as red 1, green 17, blue 112.
                    // Mismatches are counted so that a broken image gives one failure instead of
                    // one per texel.
                    wrong += ((uint32_t(texel[0]) << 16) | (uint32_t(texel[1]) << 8) | texel[2]) != i;
                }
                EXPECT_EQ(wrong, 0u);
                stbi_image_free(pixels);
            }
            std::filesystem::remove_all(root);
        }
    }
}
