/*
 * Writes 8-bit images as PNG or JPEG through stb_image_write. The library gets a raw pointer and
 * the dimensions, so both writers first check that the pixel buffer matches them. A zero return
 * from the library becomes an exception.
 */
#include "image_writer.h"

#include <stb_image_write.h>

#include <stdexcept>
#include <string>

namespace vessra::mediagen
{
    namespace
    {
        void CheckImage(const std::filesystem::path& path, const Image8& image)
        {
            // The cast makes the whole product size_t, so it is not limited to 32 bits on 64-bit
            // builds.
            if (image.Width == 0 || image.Height == 0 || image.Channels < 1 || image.Channels > 4 ||
                image.Pixels.size() != static_cast<size_t>(image.Width) * image.Height * image.Channels)
                throw std::runtime_error(path.string() + ": image has an inconsistent size");
        }
    }

    void WritePng(const std::filesystem::path& path, const Image8& image)
    {
        CheckImage(path, image);
        // Rows are packed without padding: 1920 RGB pixels give 5760 bytes.
        const int stride = static_cast<int>(image.Width * image.Channels);
        if (stbi_write_png(path.string().c_str(), static_cast<int>(image.Width), static_cast<int>(image.Height),
                           static_cast<int>(image.Channels), image.Pixels.data(), stride) == 0)
            throw std::runtime_error(path.string() + ": PNG write failed");
    }

    void WriteJpeg(const std::filesystem::path& path, const Image8& image, int quality)
    {
        CheckImage(path, image);
        // JPEG has no alpha, so a fourth channel is ignored.
        if (stbi_write_jpg(path.string().c_str(), static_cast<int>(image.Width), static_cast<int>(image.Height),
                           static_cast<int>(image.Channels), image.Pixels.data(), quality) == 0)
            throw std::runtime_error(path.string() + ": JPEG write failed");
    }
}
