/*
 * Computes every texel of the test image from its coordinates alone, then packs the texels as half
 * floats and writes them as a DDS file. TmqTestImageTexel picks one of four horizontal bands by y
 * and evaluates a closed formula there. BuildTmqTestImagePayload calls it for each texel in row
 * order, and WriteTmqTestImage adds the image description and the path. There is no mutable shared
 * state, so any texel can be evaluated on its own.
 */
#include "tmq_test_image.h"

#include "dds_writer.h"
#include "half_float.h"

#include <cmath>
#include <cstring>

namespace vessra::mediagen
{
    namespace
    {
        // Each band bound is exclusive: row 599 is still checker, row 600 is the first ramp row.
        constexpr uint32_t kCheckerBottom = 600;
        constexpr uint32_t kRampsBottom   = 900;
        constexpr uint32_t kGreyBottom    = 1000;
        constexpr uint32_t kBigSquare     = 120;
        constexpr uint32_t kSmallSquare   = 15;
        // 300 rows over 6 hues give 50 rows each; the divisor must match the size of kRampHues.
        constexpr uint32_t kRampHeight    = (kRampsBottom - kCheckerBottom) / 6;
        constexpr float    kBrightSquare  = 400.0f;
        constexpr float    kDarkSquare    = 20.0f;
        constexpr float    kSmallFactor   = 0.25f;
        constexpr float    kRampStops     = 16.0f;
        constexpr uint32_t kHighlights    = 8;
        constexpr float    kHighlightSigma = 12.0f;
        constexpr float    kStripBase     = 1.0f;

        using Rgb = std::array<float, 3>;

        constexpr std::array<Rgb, 5> kRowTints = { { { 1.0f, 1.0f, 1.0f },
                                                     { 1.0f, 0.5f, 0.25f },
                                                     { 0.25f, 0.5f, 1.0f },
                                                     { 0.5f, 1.0f, 0.5f },
                                                     { 1.0f, 0.3f, 0.6f } } };
        constexpr std::array<Rgb, 6> kRampHues = { { { 1.0f, 0.0f, 0.0f },
                                                     { 1.0f, 1.0f, 0.0f },
                                                     { 0.0f, 1.0f, 0.0f },
                                                     { 0.0f, 1.0f, 1.0f },
                                                     { 0.0f, 0.0f, 1.0f },
                                                     { 1.0f, 0.0f, 1.0f } } };

        float Ramp(uint32_t x)
        {
            // Dividing by width - 1 makes t exactly 1 in the last column, so the ramp ends on the
            // peak. At the left, 2000 * 2^-16 is about 0.03.
            const float t = static_cast<float>(x) / static_cast<float>(kTmqTestImageWidth - 1);
            return kTmqPeakValue * std::exp2(-kRampStops * (1.0f - t));
        }
    }

    // The bands are tested from top to bottom, so the unsigned subtraction in the ramp branch
    // cannot wrap. x must stay below the width.
    std::array<float, 3> TmqTestImageTexel(uint32_t x, uint32_t y)
    {
        if (y < kCheckerBottom)
        {
            const bool  bright = (x / kBigSquare + y / kBigSquare) % 2 == 0;
            // A big square is 8 small ones wide, an even number, so each big square starts at full
            // value in its top left corner. Texel (142, 7) is in big square 1 and small square 9,
            // giving 20 * 0.25 = 5 before the tint.
            const bool  small  = (x / kSmallSquare + y / kSmallSquare) % 2 == 1;
            const float value  = (bright ? kBrightSquare : kDarkSquare) * (small ? kSmallFactor : 1.0f);
            const Rgb&  tint   = kRowTints[(y / kBigSquare) % kRowTints.size()];
            return { value * tint[0], value * tint[1], value * tint[2] };
        }
        if (y < kRampsBottom)
        {
            // Rows 600 to 899 map to 0 to 5; row 700 gives 100 / 50 = 2, the green ramp.
            const Rgb&  hue   = kRampHues[(y - kCheckerBottom) / kRampHeight];
            const float value = Ramp(x);
            return { value * hue[0], value * hue[1], value * hue[2] };
        }
        if (y < kGreyBottom)
        {
            const float value = Ramp(x);
            return { value, value, value };
        }
        // Highlight k sits in the middle of the k-th eighth of the strip.
        const float stripWidth = static_cast<float>(kTmqTestImageWidth) / kHighlights;
        const float centreY    = 0.5f * static_cast<float>(kGreyBottom + kTmqTestImageHeight);
        // Each eighth is 240 texels wide, so x = 1919 gives 7. An x of 1920 would give 8 and wrap
        // the unsigned 7 - k below.
        const uint32_t k       = static_cast<uint32_t>(static_cast<float>(x) / stripWidth);
        const float dx         = static_cast<float>(x) - (static_cast<float>(k) + 0.5f) * stripWidth;
        const float dy         = static_cast<float>(y) - centreY;
        // Highlight 7 has the full 2000, highlight 0 has 2000 / 128 = 15.625.
        const float peak       = kTmqPeakValue * std::exp2(-static_cast<float>(kHighlights - 1 - k));
        // The base is added to the Gaussian, so the strip stays near 1 between highlights. 12
        // texels from a centre, about 0.61 of the peak remains.
        const float value      = kStripBase + peak * std::exp(-(dx * dx + dy * dy) / (2.0f * kHighlightSigma * kHighlightSigma));
        return { value, value, value };
    }

    std::vector<std::byte> BuildTmqTestImagePayload()
    {
        std::vector<std::byte> payload(size_t(kTmqTestImageWidth) * kTmqTestImageHeight * 4 * sizeof(uint16_t));
        std::byte*             out = payload.data();
        for (uint32_t y = 0; y < kTmqTestImageHeight; ++y)
            for (uint32_t x = 0; x < kTmqTestImageWidth; ++x)
            {
                const Rgb      rgb     = TmqTestImageTexel(x, y);
                // Half floats reach 65504, so the image's largest values fit without overflow.
                const uint16_t texel[] = { FloatToHalf(rgb[0]), FloatToHalf(rgb[1]), FloatToHalf(rgb[2]), FloatToHalf(1.0f) };
                std::memcpy(out, texel, sizeof(texel));
                out += sizeof(texel);
            }
        return payload;
    }

    WrittenFile WriteTmqTestImage(const std::filesystem::path& mediaRoot)
    {
        DdsImageDesc desc;
        desc.Width                           = kTmqTestImageWidth;
        desc.Height                          = kTmqTestImageHeight;
        desc.Format                          = DxgiFormat::R16G16B16A16Float;
        const std::vector<std::byte> payload = BuildTmqTestImagePayload();
        const std::filesystem::path  path    = mediaRoot / kTmqTestImageFile;
        // The file name contains subfolders, which must exist before the file is written; existing
        // ones are left alone.
        std::filesystem::create_directories(path.parent_path());
        WriteDdsFile(path, desc, payload);
        // The size is computed from header and payload, not read back from disk.
        return { path, kDdsDx10HeaderSize + payload.size() };
    }
}
