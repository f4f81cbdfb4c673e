/*
 * Fills RGB images with each texel's own index and writes one PNG per entry of the size table,
 * returning the paths and byte sizes in table order.
 */
#include "parallel_sort_validation.h"

namespace vessra::mediagen
{
    Image8 BuildParallelSortValidationImage(uint32_t width, uint32_t height)
    {
        Image8 image(width, height, 3);
        for (uint32_t y = 0; y < height; ++y)
        {
            for (uint32_t x = 0; x < width; ++x)
            {
                // At width 1920 the texel (5, 2) has index 3845, stored as 0, 15, 5.
                const uint32_t index = y * width + x;
                uint8_t*       texel = image.At(x, y);
                texel[0]             = static_cast<uint8_t>(index >> 16);
                texel[1]             = static_cast<uint8_t>(index >> 8);
                texel[2]             = static_cast<uint8_t>(index);
            }
        }
        return image;
    }

    std::vector<WrittenFile> WriteParallelSortValidationImages(const std::filesystem::path& mediaRoot)
    {
        std::vector<WrittenFile> written;
        for (const ParallelSortValidationImage& entry : kParallelSortValidationImages)
        {
            const std::filesystem::path path = mediaRoot / entry.File;
            std::filesystem::create_directories(path.parent_path());
            // The format must be lossless: a channel off by one would already encode a different
            // index.
            WritePng(path, BuildParallelSortValidationImage(entry.Width, entry.Height));
            written.push_back({ path, std::filesystem::file_size(path) });
        }
        return written;
    }
}
