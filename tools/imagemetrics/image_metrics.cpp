/*
 * Scores rendered 8-bit images against references by squared error, by local structure of the luma
 * and by how differently two frames change. The comparisons first call CheckSameSize, because
 * their loops index all images with the reference's dimensions. SSIM turns both images into luma
 * planes, blurs the planes and their products with one normalised Gaussian and combines the
 * resulting local averages. Pixels are packed without row padding and only the first three
 * channels are read. Nothing is kept between calls, so the caller supplies the previous frames.
 */
#include "image_metrics.h"

#include <stb_image.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

namespace vessra::imagemetrics
{
    namespace
    {
        constexpr double kPeak = 255.0;

        // SSIM constants of the original paper.
        constexpr int    kSsimWindow = 11;
        // At the window's edge, 5 pixels out, the unnormalised weight is exp(-25 / 4.5), about
        // 0.004 of the centre.
        constexpr double kSsimSigma  = 1.5;
        constexpr double kSsimK1     = 0.01;
        constexpr double kSsimK2     = 0.03;

        // The parameter what names the metric at the front of the message. Channel counts may
        // differ between the images, since each is indexed with its own.
        void CheckSameSize(const Image8& a, const Image8& b, const char* what)
        {
            if (a.Width != b.Width || a.Height != b.Height)
                throw std::invalid_argument(std::string(what) + ": the images differ in size (" + std::to_string(a.Width) + "x" +
                                            std::to_string(a.Height) + " and " + std::to_string(b.Width) + "x" +
                                            std::to_string(b.Height) + ")");
            if (a.Channels < 3 || b.Channels < 3)
                throw std::invalid_argument(std::string(what) + ": an image has fewer than 3 channels");
            // The cast comes first so that the product is computed in size_t and not in 32 bits. A
            // matching size keeps the later reads inside the array.
            if (a.Pixels.size() != static_cast<size_t>(a.Width) * a.Height * a.Channels ||
                b.Pixels.size() != static_cast<size_t>(b.Width) * b.Height * b.Channels)
                throw std::invalid_argument(std::string(what) + ": an image's pixel data does not match its size");
        }

        // In an RGBA image, channel 1 of pixel 2 is byte 2 * 4 + 1 = 9. Returning double lets
        // callers subtract and get negative differences.
        double Channel(const Image8& image, size_t pixel, uint32_t channel)
        {
            return image.Pixels[pixel * image.Channels + channel];
        }

        std::array<double, kSsimWindow> GaussianWeights()
        {
            std::array<double, kSsimWindow> weights{};
            double                          sum = 0.0;
            for (int i = 0; i < kSsimWindow; ++i)
            {
                // The integer division gives 5, so x runs from -5 to 5 with the peak at index 5.
                const double x = i - kSsimWindow / 2;
                weights[i]     = std::exp(-(x * x) / (2.0 * kSsimSigma * kSsimSigma));
                sum += weights[i];
            }
            // With a sum of 1 a flat area keeps its level. The variance formula in Ssim depends on
            // this too.
            for (double& w : weights)
                w /= sum;
            return weights;
        }

        // The separable Gaussian filter over the "valid" region: out is (w-10) x (h-10).
        std::vector<double> FilterValid(const std::vector<double>& in, uint32_t width, uint32_t height,
                                        const std::array<double, kSsimWindow>& weights)
        {
            // Both sides must be at least 11, or the unsigned subtraction leaves nothing or wraps;
            // Ssim checks this first. A width of 12 gives 2 positions.
            const uint32_t      outWidth  = width - (kSsimWindow - 1);
            const uint32_t      outHeight = height - (kSsimWindow - 1);
            // The horizontal pass keeps all input rows, because the vertical pass needs ten more
            // than it puts out.
            std::vector<double> rows(static_cast<size_t>(outWidth) * height);
            for (uint32_t y = 0; y < height; ++y)
                for (uint32_t x = 0; x < outWidth; ++x)
                {
                    double sum = 0.0;
                    // The last index read is outWidth - 1 + 10 = width - 1, the end of the row.
                    for (int k = 0; k < kSsimWindow; ++k)
                        sum += weights[k] * in[static_cast<size_t>(y) * width + x + k];
                    rows[static_cast<size_t>(y) * outWidth + x] = sum;
                }
            std::vector<double> out(static_cast<size_t>(outWidth) * outHeight);
            for (uint32_t y = 0; y < outHeight; ++y)
                for (uint32_t x = 0; x < outWidth; ++x)
                {
                    double sum = 0.0;
                    // Walks down the intermediate plane, whose stride is outWidth and no longer
                    // width. Two passes take 22 multiplications per result where a direct 11x11
                    // sum takes 121.
                    for (int k = 0; k < kSsimWindow; ++k)
                        sum += weights[k] * rows[static_cast<size_t>(y + k) * outWidth + x];
                    out[static_cast<size_t>(y) * outWidth + x] = sum;
                }
            return out;
        }
    }

    double Psnr(const Image8& reference, const Image8& test)
    {
        CheckSameSize(reference, test, "PSNR");
        const size_t pixels = static_cast<size_t>(reference.Width) * reference.Height;
        double       sum    = 0.0;
        for (size_t p = 0; p < pixels; ++p)
            for (uint32_t c = 0; c < 3; ++c)
            {
                const double d = Channel(reference, p, c) - Channel(test, p, c);
                sum += d * d;
            }
        // Averages over samples, three per pixel. An error of 10 in each gives 100, and 10
        // log10(65025 / 100) is about 28.13 dB.
        const double mse = sum / (static_cast<double>(pixels) * 3.0);
        // Without this, identical images would divide by zero.
        if (mse == 0.0)
            return std::numeric_limits<double>::infinity();
        return 10.0 * std::log10(kPeak * kPeak / mse);
    }

    std::vector<double> Bt709Luma(const Image8& image)
    {
        const size_t        pixels = static_cast<size_t>(image.Width) * image.Height;
        std::vector<double> luma(pixels);
        // The weights add up to 1, so a grey pixel keeps its level, while (100, 110, 100) gives
        // 107.152. They are applied to the stored values without linearising them first.
        for (size_t p = 0; p < pixels; ++p)
            luma[p] = 0.2126 * Channel(image, p, 0) + 0.7152 * Channel(image, p, 1) + 0.0722 * Channel(image, p, 2);
        return luma;
    }

    double Ssim(const Image8& reference, const Image8& test)
    {
        CheckSameSize(reference, test, "SSIM");
        // Has to come before FilterValid, which subtracts 10 from each side.
        if (reference.Width < kSsimWindow || reference.Height < kSsimWindow)
            throw std::invalid_argument("SSIM: the images are smaller than the 11x11 window");

        const uint32_t      width  = reference.Width;
        const uint32_t      height = reference.Height;
        const auto          weights = GaussianWeights();
        std::vector<double> x       = Bt709Luma(reference);
        std::vector<double> y       = Bt709Luma(test);
        // Blurring the squares and the cross product gives the second moments from which variance
        // and covariance follow.
        std::vector<double> xx(x.size()), yy(x.size()), xy(x.size());
        for (size_t i = 0; i < x.size(); ++i)
        {
            xx[i] = x[i] * x[i];
            yy[i] = y[i] * y[i];
            xy[i] = x[i] * y[i];
        }
        const std::vector<double> muX  = FilterValid(x, width, height, weights);
        const std::vector<double> muY  = FilterValid(y, width, height, weights);
        const std::vector<double> eXX  = FilterValid(xx, width, height, weights);
        const std::vector<double> eYY  = FilterValid(yy, width, height, weights);
        const std::vector<double> eXY  = FilterValid(xy, width, height, weights);

        // c1 is 2.55^2 = 6.5025 and c2 is 7.65^2 = 58.5225. They keep the denominators above zero
        // where a window is black or flat.
        const double c1  = (kSsimK1 * kPeak) * (kSsimK1 * kPeak);
        const double c2  = (kSsimK2 * kPeak) * (kSsimK2 * kPeak);
        double       sum = 0.0;
        for (size_t i = 0; i < muX.size(); ++i)
        {
            // Variance is the mean of the squares minus the square of the mean. Rounding can take
            // it slightly below zero in flat areas, which c2 outweighs.
            const double varX  = eXX[i] - muX[i] * muX[i];
            const double varY  = eYY[i] - muY[i] * muY[i];
            const double covXY = eXY[i] - muX[i] * muY[i];
            // The first factor compares the means, the second contrast and structure. Equal
            // windows give 1; a negative covariance can make the result negative.
            sum += ((2.0 * muX[i] * muY[i] + c1) * (2.0 * covXY + c2)) /
                   ((muX[i] * muX[i] + muY[i] * muY[i] + c1) * (varX + varY + c2));
        }
        return sum / static_cast<double>(muX.size());
    }

    double TemporalInstability(const Image8& referencePrevious, const Image8& reference, const Image8& testPrevious,
                               const Image8& test)
    {
        // The three checks together tie all four images to the size of reference.
        CheckSameSize(referencePrevious, reference, "Temporal stability");
        CheckSameSize(reference, testPrevious, "Temporal stability");
        CheckSameSize(reference, test, "Temporal stability");
        const size_t pixels = static_cast<size_t>(reference.Width) * reference.Height;
        double       sum    = 0.0;
        for (size_t p = 0; p < pixels; ++p)
            for (uint32_t c = 0; c < 3; ++c)
            {
                // The signed changes are subtracted before the absolute value, so a constant
                // offset cancels: 105 to 115 against 100 to 110 gives |10 - 10| = 0.
                const double dTest = Channel(test, p, c) - Channel(testPrevious, p, c);
                const double dRef  = Channel(reference, p, c) - Channel(referencePrevious, p, c);
                sum += std::abs(dTest - dRef);
            }
        return sum / (static_cast<double>(pixels) * 3.0);
    }

    Image8 LoadImageRgba8(const std::filesystem::path& path)
    {
        int      width = 0, height = 0, channels = 0;
        // Asking for 4 channels gives one layout whatever the file holds; stb_image fills a
        // missing alpha with 255. The variable channels receives the file's own count and is not
        // used.
        stbi_uc* pData = stbi_load(path.string().c_str(), &width, &height, &channels, 4);
        if (pData == nullptr)
        {
            const char* reason = stbi_failure_reason();
            throw std::runtime_error(path.string() + ": cannot read the image (" + (reason ? reason : "unknown reason") + ")");
        }
        Image8 image(static_cast<uint32_t>(width), static_cast<uint32_t>(height), 4);
        // The pixels are copied into the image's own storage, so the decoder's buffer can be
        // released straight away.
        std::copy(pData, pData + image.Pixels.size(), image.Pixels.begin());
        stbi_image_free(pData);
        return image;
    }

} // namespace vessra::imagemetrics
