/*
 * Encodes known pixels with stb_image_write, decodes them through WICTextureDataBlock and compares
 * the result with the pixels that went in. Decoding tests read GetPixels straight after loading,
 * while the block still holds mip 0. Mip tests go through UploadMips, which calls CopyTextureData
 * once per level; each call hands out the current level and replaces it with the next, so a loaded
 * block can be walked once and in order only. The remaining tests check FullMipCount and
 * DownsampleRGBA8 on numbers small enough to work out by hand.
 */
#include "content/image_mips.h"
#include "content/texture_data_blocks.h"
#include "log_capture.h"

#include <gtest/gtest.h>

#include <stb_image_write.h>

#include <cmath>
#include <fstream>

namespace vessra
{
    namespace
    {
        // stb may call this several times for one image, so the bytes are appended and not
        // assigned. The context pointer must be a std::vector<uint8_t>, which the cast cannot
        // check.
        void AppendBytes(void* context, void* data, int size)
        {
            auto* out = static_cast<std::vector<uint8_t>*>(context);
            out->insert(out->end(), static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
        }

        // A 4 x 2 RGBA image with distinct channels per texel.
        std::vector<uint8_t> SampleRGBA()
        {
            std::vector<uint8_t> rgba;
            // Every value fits a byte: the last texel, i = 7, is 210, 45, 49, 240. No alpha is
            // 255, so a decoder that fills alpha in would be noticed.
            for (int i = 0; i < 8; ++i)
                rgba.insert(rgba.end(), { uint8_t(i * 30), uint8_t(255 - i * 30), uint8_t(i * 7), uint8_t(100 + i * 20) });
            return rgba;
        }

        // Uploads every mip the way the texture upload does and returns them, mip 0 first.
        std::vector<std::vector<uint8_t>> UploadMips(WICTextureDataBlock& block, const TextureDesc& desc)
        {
            std::vector<std::vector<uint8_t>> mips;
            // These sizes have to follow the ones the block keeps to itself: 4 x 2, then 2 x 1,
            // then 1 x 1. A wrong width here would ask for rows of the wrong length.
            uint32_t width = desc.Width, height = desc.Height;
            for (uint32_t mip = 0; mip < desc.MipCount; ++mip)
            {
                std::vector<uint8_t> out(size_t(width) * height * 4);
                // Both pitches are width * 4 because the rows are packed without padding. The
                // offset can stay 0 for all levels, since the block holds just the current one.
                block.CopyTextureData(out.data(), width * 4, width * 4, height, 0);
                mips.push_back(std::move(out));
                width  = std::max(width / 2, 1u);
                height = std::max(height / 2, 1u);
            }
            return mips;
        }
    } // namespace

    TEST(ImageDecode, PngDecodesToTheExactPixels)
    {
        const std::vector<uint8_t> rgba = SampleRGBA();
        std::vector<uint8_t>       png;
        // The stride of 16 is 4 texels of 4 bytes. stb reports failure with 0, and without encoded
        // bytes the rest of the test would mean nothing.
        ASSERT_NE(0, stbi_write_png_to_func(AppendBytes, &png, 4, 2, 4, rgba.data(), 16));

        WICTextureDataBlock block;
        TextureDesc         desc;
        // A threshold of 1.0 switches alpha coverage off.
        ASSERT_TRUE(block.LoadFromMemory(L"sample.png", png.data(), png.size(), 1.0f, desc));
        EXPECT_EQ(desc.Width, 4u);
        EXPECT_EQ(desc.Height, 2u);
        EXPECT_EQ(desc.Format, ResourceFormat::RGBA8_UNORM);
        EXPECT_EQ(desc.MipCount, 3u);
        // PNG is lossless, so the bytes can be compared exactly. This must come before any
        // CopyTextureData call, which would leave the 2 x 1 level in the block.
        EXPECT_EQ(block.GetPixels(), rgba);
    }

    TEST(ImageDecode, GreyPngGetsOpaqueRGBA)
    {
        const uint8_t        grey[4] = { 0, 85, 170, 255 };
        std::vector<uint8_t> png;
        ASSERT_NE(0, stbi_write_png_to_func(AppendBytes, &png, 2, 2, 1, grey, 2));
        WICTextureDataBlock block;
        TextureDesc         desc;
        ASSERT_TRUE(block.LoadFromMemory(L"grey.png", png.data(), png.size(), 1.0f, desc));
        // The decoder is asked for four channels, so a grey of 85 is repeated into red, green and
        // blue and alpha is filled with 255.
        const std::vector<uint8_t> expected = { 0, 0, 0, 255, 85, 85, 85, 255, 170, 170, 170, 255, 255, 255, 255, 255 };
        EXPECT_EQ(block.GetPixels(), expected);
    }

    TEST(ImageDecode, JpegDecodesWithinCompressionError)
    {
        // Flat colours survive JPEG nearly unchanged.
        std::vector<uint8_t> rgb(16 * 16 * 3);
        for (size_t i = 0; i < rgb.size(); i += 3)
            rgb[i] = 200, rgb[i + 1] = 40, rgb[i + 2] = 90;
        std::vector<uint8_t> jpeg;
        ASSERT_NE(0, stbi_write_jpg_to_func(AppendBytes, &jpeg, 16, 16, 3, rgb.data(), 100));

        test::TempFolder folder("jpeg");
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before the block opens it.
        std::ofstream(folder.Path() / "flat.jpg", std::ios::binary).write(reinterpret_cast<const char*>(jpeg.data()), jpeg.size());
        WICTextureDataBlock block;
        TextureDesc         desc;
        ASSERT_TRUE(block.LoadTextureData(folder.File("flat.jpg").c_str(), 1.0f, desc));
        EXPECT_EQ(desc.MipCount, 5u);
        const std::vector<uint8_t>& px = block.GetPixels();
        ASSERT_EQ(px.size(), 16u * 16 * 4);
        // JPEG's colour conversion and rounding can shift a channel slightly even at quality 100.
        // Alpha is not in the file but filled in, so it is compared exactly.
        constexpr int kJpegTolerance = 3;
        for (size_t i = 0; i < px.size(); i += 4)
        {
            EXPECT_NEAR(px[i], 200, kJpegTolerance);
            EXPECT_NEAR(px[i + 1], 40, kJpegTolerance);
            EXPECT_NEAR(px[i + 2], 90, kJpegTolerance);
            EXPECT_EQ(px[i + 3], 255);
        }
    }

    TEST(ImageDecode, HdrIsToneMappedWithTheDecodersGamma)
    {
        const float hdr[4 * 3] = { 0.0f, 0.5f, 1.0f, 2.0f, 0.25f, 0.125f, 1.0f, 1.0f, 1.0f, 0.0f, 0.0f, 0.0f };
        test::TempFolder folder("hdr");
        ASSERT_NE(0, stbi_write_hdr((folder.Path() / "sky.hdr").string().c_str(), 2, 2, 3, hdr));

        WICTextureDataBlock block;
        TextureDesc         desc;
        ASSERT_TRUE(block.LoadTextureData(folder.File("sky.hdr").c_str(), 1.0f, desc));
        const std::vector<uint8_t>& px = block.GetPixels();
        ASSERT_EQ(px.size(), 16u);
        // The decoder maps linear values to 8 bits with gamma 2.2; the file stores shared-exponent
        // colour, so allow one step.
        for (int i = 0; i < 4; ++i)
        {
            for (int c = 0; c < 3; ++c)
            {
                // Values above 1 saturate: the 2.0 in the second texel is expected as 255.
                const float v        = std::min(1.0f, hdr[i * 3 + c]);
                // Adding 0.5 before the cast rounds to nearest. For 0.5 the power is about 0.7297,
                // times 255 is 186.08, so 186 is expected.
                const int   expected = static_cast<int>(std::pow(v, 1.0f / 2.2f) * 255.0f + 0.5f);
                EXPECT_NEAR(px[i * 4 + c], expected, 1) << "texel " << i << " channel " << c;
            }
            EXPECT_EQ(px[i * 4 + 3], 255);
        }
    }

    TEST(ImageDecode, GarbageAndMissingFilesAreRefusedWithTheirName)
    {
        // Has to exist before the loads, because it reports just the messages logged after its
        // construction.
        test::LogCapture log;
        // Begins like a PNG and then breaks off. It is neither null nor empty, so it gets past the
        // block's size check and the refusal comes from the decoder.
        const uint8_t    garbage[] = { 0x89, 'P', 'N', 'G', 1, 2, 3 };
        WICTextureDataBlock block;
        TextureDesc         desc;
        EXPECT_FALSE(block.LoadFromMemory(L"broken.png", garbage, sizeof(garbage), 1.0f, desc));
        EXPECT_TRUE(log.Contains({ L"broken.png", L"could not be decoded" }));
        EXPECT_FALSE(block.LoadTextureData(L"/nonexistent/folder/x.png", 1.0f, desc));
        EXPECT_TRUE(log.Contains({ L"/nonexistent/folder/x.png" }));
    }

    TEST(ImageMips, MipCountsOfTheFullChain)
    {
        EXPECT_EQ(FullMipCount(256, 128), 9u);
        EXPECT_EQ(FullMipCount(1, 1), 1u);
        // Halving drops the remainder and stops at 1: 5 x 3, 2 x 1, 1 x 1.
        EXPECT_EQ(FullMipCount(5, 3), 3u);
        EXPECT_EQ(FullMipCount(1, 1024), 11u);
    }

    TEST(ImageMips, DownsampleAveragesTwoByTwoAndHandlesOddSides)
    {
        // 2 x 2 -> 1 x 1: (sum of four) / 4, remainder dropped.
        const uint8_t four[16] = { 0, 10, 255, 1, 1, 10, 255, 1, 2, 10, 255, 1, 4, 11, 254, 2 };
        // Red is 7 / 4 = 1 and blue is 1019 / 4 = 254; rounding to nearest would give 2 and 255.
        EXPECT_EQ(DownsampleRGBA8(four, 2, 2), (std::vector<uint8_t>{ 1, 10, 254, 1 }));

        // 3 x 1 -> 1 x 1: the odd last column is left out; the single row is taken twice.
        const uint8_t row[12] = { 10, 10, 10, 10, 20, 20, 20, 20, 99, 99, 99, 99 };
        // (10 + 20 + 10 + 20) / 4 = 15; the 99 must not show up in the result.
        EXPECT_EQ(DownsampleRGBA8(row, 3, 1), (std::vector<uint8_t>{ 15, 15, 15, 15 }));

        // 1 x 4 -> 1 x 2.
        const uint8_t column[16] = { 0, 0, 0, 0, 2, 2, 2, 2, 4, 4, 4, 4, 9, 9, 9, 9 };
        // The single column is taken twice: (0 + 2) * 2 / 4 = 1 and (4 + 9) * 2 / 4 = 6.
        EXPECT_EQ(DownsampleRGBA8(column, 1, 4), (std::vector<uint8_t>{ 1, 1, 1, 1, 6, 6, 6, 6 }));
    }

    TEST(ImageMips, UploadHandsOutEveryMipInOrder)
    {
        const std::vector<uint8_t> rgba = SampleRGBA();
        std::vector<uint8_t>       png;
        ASSERT_NE(0, stbi_write_png_to_func(AppendBytes, &png, 4, 2, 4, rgba.data(), 16));
        WICTextureDataBlock block;
        TextureDesc         desc;
        ASSERT_TRUE(block.LoadFromMemory(L"sample.png", png.data(), png.size(), 1.0f, desc));
        const auto mips = UploadMips(block, desc);
        ASSERT_EQ(mips.size(), 3u);
        EXPECT_EQ(mips[0], rgba);
        EXPECT_EQ(mips[1], DownsampleRGBA8(rgba.data(), 4, 2));
        // Each level is made from the one before it, so the dropped remainders add up. Averaging
        // mip 0 directly could give other values.
        EXPECT_EQ(mips[2], DownsampleRGBA8(mips[1].data(), 2, 1));
    }

    TEST(ImageMips, AlphaCoverageStaysNearItsMip0ValueDownTheChain)
    {
        // Checkerboard of alpha 255 and 0: plain averaging gives 127 everywhere, which a 0.5
        // alpha test would cut away entirely.
        constexpr uint32_t kSide = 64;
        std::vector<uint8_t> rgba(kSide * kSide * 4, 128);
        for (uint32_t y = 0; y < kSide; ++y)
            for (uint32_t x = 0; x < kSide; ++x)
                rgba[(y * kSide + x) * 4 + 3] = ((x + y) % 2 == 0) ? 255 : 0;
        std::vector<uint8_t> png;
        ASSERT_NE(0, stbi_write_png_to_func(AppendBytes, &png, kSide, kSide, 4, rgba.data(), kSide * 4));

        WICTextureDataBlock block;
        TextureDesc         desc;
        ASSERT_TRUE(block.LoadFromMemory(L"cutout.png", png.data(), png.size(), 0.5f, desc));
        // 127.5 is cut to 127, the same conversion the block does, so the test and the block
        // measure against one threshold.
        const int32_t threshold = static_cast<int32_t>(0.5f * 255.0f);
        EXPECT_NEAR(block.GetAlphaCoverage(), 0.5f, 1e-6f);

        const auto mips  = UploadMips(block, desc);
        uint32_t   width = kSide;
        // Mip 0 is handed out uncorrected, so the check starts at 1. The image is square, which
        // lets width stand for both sides.
        for (size_t mip = 1; mip < mips.size(); ++mip)
        {
            width = std::max(width / 2, 1u);
            SCOPED_TRACE(mip);
            EXPECT_NEAR(AlphaCoverage(mips[mip].data(), width, width, 1.0f, threshold), 0.5f, 0.01f);
        }

        // Without the threshold the same image fades to nothing at mip 1.
        WICTextureDataBlock plain;
        // A second block is needed because the first has already been walked down to its last
        // level.
        ASSERT_TRUE(plain.LoadFromMemory(L"cutout.png", png.data(), png.size(), 1.0f, desc));
        const auto plainMips = UploadMips(plain, desc);
        // The averaged alpha of 127 equals the threshold, and the expected zero shows that such a
        // value does not count as covered.
        EXPECT_EQ(AlphaCoverage(plainMips[1].data(), kSide / 2, kSide / 2, 1.0f, threshold), 0.0f);
    }

} // namespace vessra
