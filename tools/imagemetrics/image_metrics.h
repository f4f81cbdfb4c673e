#pragma once

#include "image_writer.h"

#include <cstdint>
#include <filesystem>
#include <vector>

namespace vessra::imagemetrics
{
    using mediagen::Image8;

    // Peak signal-to-noise ratio over the R, G and B channels (alpha ignored), 8-bit peak 255, in
    // dB: 10 log10(255^2 / MSE). Identical images give +infinity. Throws std::invalid_argument
    // when the sizes differ or an image has fewer than 3 channels.
    double Psnr(const Image8& reference, const Image8& test);

    // BT.709 luma of every pixel, on the 0-255 scale, rows top to bottom.
    std::vector<double> Bt709Luma(const Image8& image);

    // Mean structural similarity of the BT.709 luma (Wang et al. 2004): an 11x11 Gaussian window
    // (sigma 1.5), K1 0.01, K2 0.03, dynamic range 255, averaged over every position where the
    // window lies wholly inside the image. 1 for identical images. Throws std::invalid_argument
    // when the sizes differ or an image is smaller than the window.
    double Ssim(const Image8& reference, const Image8& test);

    // Temporal stability of one frame pair: the mean over pixels and RGB channels of
    // |(test - testPrevious) - (reference - referencePrevious)|, in 8-bit levels. 0 when the
    // output changes exactly as the reference does between the two frames.
    double TemporalInstability(const Image8& referencePrevious, const Image8& reference, const Image8& testPrevious,
                               const Image8& test);

    // The image as RGBA8. Throws std::runtime_error naming the file when it cannot be read.
    Image8 LoadImageRgba8(const std::filesystem::path& path);

} // namespace vessra::imagemetrics
