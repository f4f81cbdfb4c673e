#pragma once

#include "ibl_generator.h"
#include "image_writer.h"

#include <cstdint>
#include <filesystem>
#include <vector>

namespace vessra::mediagen
{
    // The Parallel sort sample's validation images, one per key-buffer size: the texel at (x, y)
    // holds the row-major index y * width + x as 24 bits, red the high byte, blue the low one.
    // Sorted keys 0 .. n - 1 equal their index, which is what the sample's verification pass
    // compares. Read as plain RGB (not sRGB).
    struct ParallelSortValidationImage
    {
        const char* File;
        uint32_t    Width;
        uint32_t    Height;
    };

    inline constexpr ParallelSortValidationImage kParallelSortValidationImages[] = {
        { "Textures/ParallelSort/parallelsort_validate1080p.png", 1920, 1080 },
        { "Textures/ParallelSort/parallelsort_validate2K.png", 2560, 1440 },
        { "Textures/ParallelSort/parallelsort_validate4K.png", 3840, 2160 },
    };

    // Every index of the largest image fits the three 8-bit channels.
    static_assert(3840u * 2160u <= (1u << 24));

    Image8 BuildParallelSortValidationImage(uint32_t width, uint32_t height);

    std::vector<WrittenFile> WriteParallelSortValidationImages(const std::filesystem::path& mediaRoot);
}
