/*
 * Checks the metrics on small synthetic images whose scores can be worked out separately. Helpers
 * paint flat, checkerboard and hashed pictures that come out the same on each run, and the tests
 * compare PSNR, SSIM and the temporal figure with closed-form or hand-computed values. The later
 * tests cover the refusal of unsuitable images and a PNG written to disk and read back.
 */
#include "image_metrics.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>

namespace vessra::imagemetrics
{
    namespace
    {
        using PixelFunc = std::function<void(uint32_t x, uint32_t y, uint8_t* rgba)>;

        Image8 MakeImage(uint32_t width, uint32_t height, const PixelFunc& fill)
        {
            Image8 image(width, height, 4);
            for (uint32_t y = 0; y < height; ++y)
                for (uint32_t x = 0; x < width; ++x)
                {
                    uint8_t* p = image.At(x, y);
                    // Set before fill runs, so a fill function can leave alpha alone or overwrite
                    // it, as the "alpha is ignored" case does.
                    p[3]       = 255;
                    fill(x, y, p);
                }
            return image;
        }

        Image8 Grey(uint32_t width, uint32_t height, uint8_t value)
        {
            return MakeImage(width, height, [value](uint32_t, uint32_t, uint8_t* p) { p[0] = p[1] = p[2] = value; });
        }

        // A 1-px checkerboard of grey 128 +- 64: any blur wider than a pixel takes it to flat 128.
        Image8 Checker(uint32_t width, uint32_t height)
        {
            return MakeImage(width, height, [](uint32_t x, uint32_t y, uint8_t* p) {
                p[0] = p[1] = p[2] = ((x + y) % 2 == 0) ? 192 : 64;
            });
        }

        // Pseudo-random texture, so windows see structure everywhere.
        Image8 Noise(uint32_t width, uint32_t height, uint32_t seed)
        {
            return MakeImage(width, height, [seed](uint32_t x, uint32_t y, uint8_t* p) {
                // Unsigned arithmetic wraps by definition, so a given position and seed produce
                // the same value everywhere.
                uint32_t h = (x * 73856093u) ^ (y * 19349663u) ^ (seed * 83492791u);
                h ^= h >> 13;
                h *= 0x5bd1e995u;
                h ^= h >> 15;
                // Each channel takes a different byte of the hash, so the picture is coloured and
                // not grey.
                p[0] = static_cast<uint8_t>(h);
                p[1] = static_cast<uint8_t>(h >> 8);
                p[2] = static_cast<uint8_t>(h >> 16);
            });
        }
    }

    TEST(ImageMetrics, IdenticalImagesAreInfinitelyCloseAndPerfectlySimilar)
    {
        const Image8 image = Noise(40, 30, 1);
        // Compared for equality because a tolerance check would compute infinity minus infinity,
        // which is not a number.
        EXPECT_EQ(Psnr(image, image), std::numeric_limits<double>::infinity());
        EXPECT_DOUBLE_EQ(Ssim(image, image), 1.0);
        EXPECT_DOUBLE_EQ(TemporalInstability(image, image, image, image), 0.0);
    }

    TEST(ImageMetrics, PsnrOfKnownErrors)
    {
        struct Case
        {
            const char* name;
            Image8      reference;
            Image8      test;
            double      mse; // worked out by hand over the 3 colour channels
        };
        const Image8 grey100 = Grey(16, 16, 100);
        // Red alone off by 30 gives 900 / 3 = 300. Four of 16 columns off by 20 give 400 / 4 =
        // 100. Each checker pixel is 64 away from 128, so its error is 64^2 = 4096.
        const Case   cases[] = {
            { "every channel +10", grey100, Grey(16, 16, 110), 100.0 },
            { "red only +30", grey100,
              MakeImage(16, 16, [](uint32_t, uint32_t, uint8_t* p) { p[0] = 130; p[1] = p[2] = 100; }), 300.0 },
            { "alpha is ignored", grey100,
              MakeImage(16, 16, [](uint32_t, uint32_t, uint8_t* p) { p[0] = p[1] = p[2] = 100; p[3] = 0; }), 0.0 },
            { "a quarter of the pixels off by 20", grey100,
              MakeImage(16, 16, [](uint32_t x, uint32_t, uint8_t* p) { p[0] = p[1] = p[2] = x < 4 ? 120 : 100; }), 100.0 },
            { "blurred 1-px checker", Checker(16, 16), Grey(16, 16, 128), 4096.0 },
        };
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.name);
            const double expected =
                c.mse == 0.0 ? std::numeric_limits<double>::infinity() : 10.0 * std::log10(255.0 * 255.0 / c.mse);
            // The errors are squared, so swapping the two images must not change the result.
            for (const double psnr : { Psnr(c.reference, c.test), Psnr(c.test, c.reference) })
            {
                if (std::isinf(expected))
                    EXPECT_EQ(psnr, expected);
                else
                    EXPECT_NEAR(psnr, expected, 1e-9);
            }
        }
        // A literal figure, so that a mistake shared by the formula above and the tested code
        // would still show.
        EXPECT_NEAR(Psnr(grey100, Grey(16, 16, 110)), 28.1308, 1e-4);
    }

    TEST(ImageMetrics, SsimOfAConstantOffsetIsTheLuminanceTermAlone)
    {
        // Flat images have no variance: only (2 mx my + C1) / (mx^2 + my^2 + C1) remains.
        const double c1       = (0.01 * 255.0) * (0.01 * 255.0);
        // Comes to 22006.5025 / 22106.5025, about 0.9955: with flat images the c2 terms cancel.
        const double expected = (2.0 * 100.0 * 110.0 + c1) / (100.0 * 100.0 + 110.0 * 110.0 + c1);
        EXPECT_NEAR(Ssim(Grey(20, 20, 100), Grey(20, 20, 110)), expected, 1e-12);
        // Grey luma equals the grey level, so only the BT.709 weights of a coloured offset differ.
        const Image8 green = MakeImage(20, 20, [](uint32_t, uint32_t, uint8_t* p) { p[0] = 100; p[1] = 110; p[2] = 100; });
        // Only green moves, by 10, so the luma rises by 7.152 to 107.152.
        const double luma  = 100.0 + 0.7152 * 10.0;
        EXPECT_NEAR(Ssim(Grey(20, 20, 100), green), (2.0 * 100.0 * luma + c1) / (100.0 * 100.0 + luma * luma + c1), 1e-12);
    }

    TEST(ImageMetrics, SsimOfABlurredCheckerFollowsTheGaussianWindow)
    {
        // Under a separable window the checker's local mean is 128 +- 64 s^2 and its variance
        // 64^2 (1 - s^4), with s = sum_k w_k (-1)^k over the normalised 11-tap Gaussian (sigma 1.5).
        double weights[11], total = 0.0;
        // The inner assignment stores the raw weight while the sum collects the total; k + 5 maps
        // -5..5 to 0..10. Normalisation happens in the next loop.
        for (int k = -5; k <= 5; ++k)
            total += weights[k + 5] = std::exp(-(k * k) / (2.0 * 1.5 * 1.5));
        double s = 0.0;
        // In C++ an odd negative k gives k % 2 == -1, so the test is against zero and holds for
        // both signs.
        for (int k = -5; k <= 5; ++k)
            s += (k % 2 == 0 ? 1.0 : -1.0) * weights[k + 5] / total;

        const double c1 = (0.01 * 255.0) * (0.01 * 255.0), c2 = (0.03 * 255.0) * (0.03 * 255.0);
        const double variance = 64.0 * 64.0 * (1.0 - s * s * s * s);
        // SSIM of one window against flat 128. A flat image has no variance and no covariance with
        // anything, so the second factor shrinks to c2 / (variance + c2).
        auto         position = [&](double mean) {
            return (2.0 * mean * 128.0 + c1) / (mean * mean + 128.0 * 128.0 + c1) * c2 / (variance + c2);
        };
        // 12x12: 2x2 window positions, two centred on each checker colour.
        const double expected = 0.5 * (position(128.0 + 64.0 * s * s) + position(128.0 - 64.0 * s * s));
        // Compares the two-pass filter with the formula at all four window positions at once.
        EXPECT_NEAR(Ssim(Checker(12, 12), Grey(12, 12, 128)), expected, 1e-9);
        // The alternating weights nearly cancel, so s is close to 0 and the value is about 58.5 /
        // (4096 + 58.5) = 0.014.
        EXPECT_LT(expected, 0.02); // the structure is gone
    }

    TEST(ImageMetrics, SsimRanksDegradationsAndIsSymmetric)
    {
        const Image8 reference = Noise(48, 48, 7);
        // Halves the contrast and moves it to mid-range: 0 becomes 64 and 255 becomes 127 + 64 =
        // 191. The structure survives, so the score should drop but stay well above that of
        // unrelated noise.
        const Image8 slightly  = MakeImage(48, 48, [&](uint32_t x, uint32_t y, uint8_t* p) {
            // The cast only gives access to At; the pixels are read and not changed.
            const uint8_t* r = const_cast<Image8&>(reference).At(x, y);
            for (int c = 0; c < 3; ++c)
                p[c] = static_cast<uint8_t>(r[c] / 2 + 64);
        });
        const Image8 unrelated = Noise(48, 48, 8);
        const double close     = Ssim(reference, slightly);
        const double far       = Ssim(reference, unrelated);
        EXPECT_GT(close, far);
        EXPECT_LT(close, 1.0);
        // Unrelated patterns have a covariance that averages out near zero. The tolerance allows
        // for the limited number of windows.
        EXPECT_NEAR(far, 0.0, 0.05);
        EXPECT_DOUBLE_EQ(Ssim(slightly, reference), close);
    }

    TEST(ImageMetrics, TemporalInstabilityComparesFrameToFrameChanges)
    {
        // Four grey levels are enough for the table below, which refers to them by pointer.
        const Image8 a = Grey(8, 8, 100), b = Grey(8, 8, 110), c = Grey(8, 8, 105), d = Grey(8, 8, 115);
        struct Case
        {
            const char*   name;
            const Image8 *refPrev, *ref, *testPrev, *test;
            double        expected;
        };
        // Opposite changes add up: the reference goes from 100 to 105 and the output from 105 to
        // 100, so |-5 - 5| = 10. A frozen output misses the whole reference change of 110 - 100 =
        // 10.
        const Case cases[] = {
            { "both static", &a, &a, &b, &b, 0.0 },
            { "same change, different level", &a, &b, &c, &d, 0.0 },
            { "output flickers over a static reference", &a, &a, &a, &c, 5.0 },
            { "output frozen while the reference changes", &a, &b, &c, &c, 10.0 },
            { "opposite changes", &a, &c, &c, &a, 10.0 },
        };
        for (const Case& t : cases)
        {
            SCOPED_TRACE(t.name);
            EXPECT_DOUBLE_EQ(TemporalInstability(*t.refPrev, *t.ref, *t.testPrev, *t.test), t.expected);
        }
    }

    TEST(ImageMetrics, RefusesMismatchedOrTooSmallImages)
    {
        // The sizes differ by a single row, so a check of the width alone would not be enough.
        const Image8 small = Grey(10, 10, 1), other = Grey(10, 11, 1);
        EXPECT_THROW(Psnr(small, other), std::invalid_argument);
        EXPECT_THROW(Ssim(small, other), std::invalid_argument);
        // Comparing an image with itself passes the size check, so the window check is the one
        // that throws.
        EXPECT_THROW(Ssim(small, small), std::invalid_argument); // below the 11x11 window
        // Only the last image differs, which exercises the last of the three size checks.
        EXPECT_THROW(TemporalInstability(small, small, small, other), std::invalid_argument);
        // One channel and equal sizes, so the channel count is the reason for the refusal.
        Image8 grey(10, 10, 1);
        EXPECT_THROW(Psnr(grey, grey), std::invalid_argument);
    }

    TEST(ImageMetrics, PngRoundTripIsLosslessAndBadFilesAreNamed)
    {
        const std::filesystem::path dir  = std::filesystem::temp_directory_path() / "vessra_imagemetrics_test";
        // Succeeds as well when the directory is still there from an earlier run.
        std::filesystem::create_directories(dir);
        // Odd and unequal sides would expose swapped dimensions or padded rows.
        const Image8                image = Noise(33, 17, 3);
        mediagen::WritePng(dir / "noise.png", image);
        const Image8 loaded = LoadImageRgba8(dir / "noise.png");
        EXPECT_EQ(loaded.Width, 33u);
        EXPECT_EQ(loaded.Height, 17u);
        // Compares all bytes, alpha included: the picture has four channels and the loader returns
        // four.
        EXPECT_EQ(loaded.Pixels, image.Pixels);

        try
        {
            LoadImageRgba8(dir / "missing.png");
            // Reached only if nothing was thrown. An exception of a type other than the one caught
            // below would leave the test body and fail it too.
            FAIL() << "a missing file must throw";
        }
        catch (const std::runtime_error& error)
        {
            // The message must contain the file name, so that a user with many pairs can tell
            // which one is unreadable.
            EXPECT_NE(std::string(error.what()).find("missing.png"), std::string::npos) << error.what();
        }
        std::filesystem::remove_all(dir);
    }

} // namespace vessra::imagemetrics
