#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

namespace vessra::mediagen
{
    // 8-bit image, rows top to bottom, Channels interleaved (3 = RGB, 4 = RGBA).
    struct Image8
    {
        uint32_t Width = 0;
        uint32_t Height = 0;
        uint32_t Channels = 4;
        std::vector<uint8_t> Pixels;

        Image8() = default;
        Image8(uint32_t width, uint32_t height, uint32_t channels)
            : Width(width), Height(height), Channels(channels), Pixels(static_cast<size_t>(width) * height * channels)
        {
        }

        uint8_t* At(uint32_t x, uint32_t y) { return &Pixels[(static_cast<size_t>(y) * Width + x) * Channels]; }
    };

    // Both throw std::runtime_error naming the file when it cannot be written.
    void WritePng(const std::filesystem::path& path, const Image8& image);
    void WriteJpeg(const std::filesystem::path& path, const Image8& image, int quality);
}
