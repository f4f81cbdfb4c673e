/*
 * Generates a test cube map and stores it as a DDS file. BuildDwnCubeMapPayload takes one face at
 * a time: it fills mip 0 in linear light, halves it level by level, and appends each level as sRGB
 * bytes before reducing the next. WriteDwnCubeMap describes the same layout in a DdsImageDesc, so
 * the face size, mip count and four bytes per texel must agree between the two; WriteDdsFile
 * throws when the sizes differ.
 */
#include "dwn_cube_map.h"

#include "dds_writer.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>

namespace vessra::mediagen
{
    namespace
    {
        constexpr uint32_t kFaceCount   = 6;
        constexpr uint32_t kSquareSize  = 16;
        constexpr uint32_t kGridSpacing = 64;
        constexpr float    kMarkerBlend = 0.5f;
        constexpr float    kDarkSquare  = 0.35f; // dark squares keep this share of the face hue

        struct Rgb
        {
            float r, g, b;
        };

        // Linear-light face hues: +X red, -X cyan, +Y green, -Y magenta, +Z blue, -Z yellow.
        constexpr std::array<Rgb, kFaceCount> kFaceHues = { { { 0.8f, 0.1f, 0.1f },
                                                             { 0.1f, 0.7f, 0.7f },
                                                             { 0.1f, 0.7f, 0.1f },
                                                             { 0.7f, 0.1f, 0.7f },
                                                             { 0.1f, 0.2f, 0.9f },
                                                             { 0.8f, 0.7f, 0.1f } } };

        // Level markers, cycled: loud colours no face hue is close to.
        constexpr std::array<Rgb, 4> kLevelMarkers = { { { 1.0f, 0.5f, 0.0f }, { 1.0f, 1.0f, 1.0f }, { 0.0f, 0.0f, 0.0f }, { 0.5f, 0.0f, 1.0f } } };

        // Grid lines win over the checkerboard, and square parity comes from the sum of the square
        // indices. At x = 20, y = 5 the indices are 1 and 0, an odd sum, so on face 0 red becomes
        // 0.8 * 0.35 = 0.28.
        Rgb Mip0Texel(uint32_t face, uint32_t x, uint32_t y)
        {
            if (x % kGridSpacing == 0 || y % kGridSpacing == 0)
                return { 1.0f, 1.0f, 1.0f };
            const Rgb   hue   = kFaceHues[face];
            const float scale = ((x / kSquareSize + y / kSquareSize) % 2 == 0) ? 1.0f : kDarkSquare;
            return { hue.r * scale, hue.g * scale, hue.b * scale };
        }

        // The clamp keeps the rounded result within 0..255 so that the narrowing cast cannot wrap.
        // Linear 0.5 encodes to about 0.735 and is stored as 188.
        uint8_t ToSrgb8(float linear)
        {
            linear           = std::clamp(linear, 0.0f, 1.0f);
            const float srgb = linear <= 0.0031308f ? 12.92f * linear : 1.055f * std::pow(linear, 1.0f / 2.4f) - 0.055f;
            return static_cast<uint8_t>(std::lround(srgb * 255.0f));
        }
    }

    std::vector<std::byte> BuildDwnCubeMapPayload(uint32_t faceSize)
    {
        // The bit width counts the levels down to 1x1: 512 gives 10. A face size of 0 gives no
        // levels and an empty payload.
        const uint32_t         mipCount = static_cast<uint32_t>(std::bit_width(faceSize));
        std::vector<std::byte> payload;
        for (uint32_t face = 0; face < kFaceCount; ++face)
        {
            // The plain chain in linear light; the markers go only into what is stored.
            std::vector<Rgb> level(size_t(faceSize) * faceSize);
            for (uint32_t y = 0; y < faceSize; ++y)
                for (uint32_t x = 0; x < faceSize; ++x)
                    level[size_t(y) * faceSize + x] = Mip0Texel(face, x, y);

            uint32_t size = faceSize;
            for (uint32_t mip = 0; mip < mipCount; ++mip)
            {
                if (mip > 0)
                {
                    // A new buffer is needed because several texels of the old level feed each new
                    // one. With an odd size the division rounds down, so the last row and column
                    // of the old level are not read.
                    const uint32_t   next = std::max(1u, size / 2);
                    std::vector<Rgb> reduced(size_t(next) * next);
                    for (uint32_t y = 0; y < next; ++y)
                        for (uint32_t x = 0; x < next; ++x)
                        {
                            Rgb sum = { 0, 0, 0 };
                            // i walks the 2x2 source block: i / 2 picks the row and i % 2 the
                            // column. The clamp to size - 1 keeps both indices inside the level.
                            for (uint32_t i = 0; i < 4; ++i)
                            {
                                const Rgb& t = level[size_t(std::min(2 * y + i / 2, size - 1)) * size + std::min(2 * x + i % 2, size - 1)];
                                sum          = { sum.r + t.r, sum.g + t.g, sum.b + t.b };
                            }
                            reduced[size_t(y) * next + x] = { sum.r / 4, sum.g / 4, sum.b / 4 };
                        }
                    // The reduced level replaces the old one without any marker mixed in, so a
                    // marker never leaks into the smaller mips.
                    level = std::move(reduced);
                    size  = next;
                }
                // Adding the array size before subtracting 1 avoids an unsigned wrap at mip 0. Mip
                // 1 gets marker 0, mip 4 marker 3, and mip 5 starts again at marker 0.
                const Rgb   marker = kLevelMarkers[(mip + kLevelMarkers.size() - 1) % kLevelMarkers.size()];
                // Mip 0 has to stay unmarked, as it is the input the other levels are regenerated
                // from.
                const float blend  = mip == 0 ? 0.0f : kMarkerBlend;
                for (const Rgb& t : level)
                {
                    // The blend happens in linear light, before encoding: a red of 0.8 against a
                    // marker of 1.0 becomes 0.9.
                    payload.push_back(std::byte{ ToSrgb8(t.r + (marker.r - t.r) * blend) });
                    payload.push_back(std::byte{ ToSrgb8(t.g + (marker.g - t.g) * blend) });
                    payload.push_back(std::byte{ ToSrgb8(t.b + (marker.b - t.b) * blend) });
                    payload.push_back(std::byte{ 255 });
                }
            }
        }
        return payload;
    }

    WrittenFile WriteDwnCubeMap(const std::filesystem::path& mediaRoot)
    {
        DdsImageDesc desc;
        desc.Width     = kDwnCubeMapSize;
        desc.Height    = kDwnCubeMapSize;
        // Must stay the same formula as in BuildDwnCubeMapPayload, or the payload size no longer
        // matches the description.
        desc.MipCount  = static_cast<uint32_t>(std::bit_width(kDwnCubeMapSize));
        desc.IsCubeMap = true;
        desc.Format    = DxgiFormat::R8G8B8A8UnormSrgb;
        const std::vector<std::byte> payload = BuildDwnCubeMapPayload(kDwnCubeMapSize);
        const std::filesystem::path  path    = mediaRoot / kDwnCubeMapFile;
        std::filesystem::create_directories(path.parent_path());
        WriteDdsFile(path, desc, payload);
        return { path, kDdsDx10HeaderSize + payload.size() };
    }
}
