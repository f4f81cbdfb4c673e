#pragma once
// An analytic scene for the temporal upscaler's device tests, and the CPU references they
// compare against. The scene is a function of display UV and frame: a background (a zone plate
// cos(k r^2) with thin lines, or a smooth gradient) at one depth and, optionally, a square at
// another depth moving at a known velocity. From it come what a renderer would hand the
// upscaler (jittered render-resolution colour, inverted infinite depth near / z and exact
// motion vectors (previous - current) in UV units) and what a perfect one would output: the
// same function box-filtered over each display pixel.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

namespace lumora::zup2test
{
    using Rgb = std::array<double, 3>;

    constexpr double kNear = 0.1;

    struct Scene
    {
        uint32_t displayWidth  = 192;
        uint32_t displayHeight = 108;
        bool     zonePlate     = true;  // else a smooth gradient
        double   brightness    = 1.0;   // scales the colour (HDR content above 1)
        bool     square        = false; // a square in front, moving right
        double   squareX0      = 0.2;   // left edge at frame 0, UV
        double   squareSpeed   = 0.0;   // UV per frame
        double   squareTop = 0.3, squareBottom = 0.7, squareWidth = 0.25;
        double   backgroundDepth = 10.0, squareDepth = 2.0;

        bool InSquare(double u, double v, int frame) const
        {
            const double left = squareX0 + squareSpeed * frame;
            return square && u >= left && u < left + squareWidth && v >= squareTop && v < squareBottom;
        }

        Rgb Background(double u, double v) const
        {
            if (!zonePlate)
                return { brightness * (0.3 + 0.2 * u), brightness * (0.35 + 0.1 * v), brightness * 0.45 };
            // In display pixels from the centre, so the finest rings sit just below the display's
            // Nyquist limit and well above the render's.
            const double x = (u - 0.5) * displayWidth, y = (v - 0.5) * displayHeight;
            double       g = 0.5 + 0.4 * std::cos(0.012 * (x * x + y * y));
            // Thin lines (0.6 display pixels wide): one horizontal, one vertical.
            if (std::abs(v * displayHeight - 20.0) < 0.3 || std::abs(u * displayWidth - 30.0) < 0.3)
                g = 0.95;
            return { brightness * g, brightness * 0.9 * g, brightness * (0.2 + 0.6 * g) };
        }

        Rgb Color(double u, double v, int frame) const
        {
            if (InSquare(u, v, frame))
                return { brightness * 0.9, brightness * 0.1, brightness * 0.1 };
            return Background(u, v);
        }

        double ViewDepth(double u, double v, int frame) const { return InSquare(u, v, frame) ? squareDepth : backgroundDepth; }

        // Where the surface at (u, v) was last frame, minus where it is.
        std::array<double, 2> Motion(double u, double v, int frame) const
        {
            if (InSquare(u, v, frame))
                return { -squareSpeed, 0.0 };
            return { 0.0, 0.0 };
        }
    };

    // Render-resolution inputs of one frame: each pixel p point-samples the scene at
    // p + 0.5 + jitter (render pixels).
    struct Inputs
    {
        uint32_t           width = 0, height = 0;
        std::vector<float> color;  // RGBA
        std::vector<float> depth;  // device depth, inverted infinite
        std::vector<float> motion; // RG, UV units; render or display resolution
        std::vector<float> reactive; // optional
        std::vector<float> opaque;   // optional: RGBA before translucency
    };

    inline Inputs Render(const Scene& scene, uint32_t width, uint32_t height, int frame, double jitterX, double jitterY)
    {
        Inputs in;
        in.width  = width;
        in.height = height;
        for (uint32_t y = 0; y < height; ++y)
            for (uint32_t x = 0; x < width; ++x)
            {
                const double u = (x + 0.5 + jitterX) / width, v = (y + 0.5 + jitterY) / height;
                const Rgb    c = scene.Color(u, v, frame);
                in.color.insert(in.color.end(), { float(c[0]), float(c[1]), float(c[2]), 1.0f });
                in.depth.push_back(float(kNear / scene.ViewDepth(u, v, frame)));
                const auto m = scene.Motion(u, v, frame);
                in.motion.insert(in.motion.end(), { float(m[0]), float(m[1]) });
            }
        return in;
    }

    // Motion vectors at display resolution, sampled at the display pixels' centres.
    inline std::vector<float> DisplayMotion(const Scene& scene, int frame)
    {
        std::vector<float> motion;
        for (uint32_t y = 0; y < scene.displayHeight; ++y)
            for (uint32_t x = 0; x < scene.displayWidth; ++x)
            {
                const auto m = scene.Motion((x + 0.5) / scene.displayWidth, (y + 0.5) / scene.displayHeight, frame);
                motion.insert(motion.end(), { float(m[0]), float(m[1]) });
            }
        return motion;
    }

    struct Image
    {
        uint32_t         width = 0, height = 0;
        std::vector<Rgb> texels;
        const Rgb&       At(uint32_t x, uint32_t y) const { return texels[size_t(y) * width + x]; }
    };

    // What a perfect upscaler shows: the scene box-filtered over each display pixel.
    inline Image Truth(const Scene& scene, int frame, int subsamples = 16)
    {
        Image out{ scene.displayWidth, scene.displayHeight, {} };
        for (uint32_t y = 0; y < out.height; ++y)
            for (uint32_t x = 0; x < out.width; ++x)
            {
                Rgb sum = {};
                for (int j = 0; j < subsamples; ++j)
                    for (int i = 0; i < subsamples; ++i)
                    {
                        const Rgb c = scene.Color((x + (i + 0.5) / subsamples) / out.width, (y + (j + 0.5) / subsamples) / out.height, frame);
                        for (int k = 0; k < 3; ++k)
                            sum[k] += c[k];
                    }
                for (double& s : sum)
                    s /= subsamples * subsamples;
                out.texels.push_back(sum);
            }
        return out;
    }

    // Native rendering at display resolution: one sample at each pixel centre.
    inline Image Native(const Scene& scene, int frame) { return Truth(scene, frame, 1); }

    // Bilinear upscale of an unjittered render (pixel centres aligned, edges clamped).
    inline Image Bilinear(const Inputs& in, uint32_t displayWidth, uint32_t displayHeight)
    {
        Image out{ displayWidth, displayHeight, {} };
        auto  at = [&](int x, int y, int c) {
            x = std::clamp(x, 0, int(in.width) - 1);
            y = std::clamp(y, 0, int(in.height) - 1);
            return double(in.color[(size_t(y) * in.width + x) * 4 + c]);
        };
        for (uint32_t y = 0; y < displayHeight; ++y)
            for (uint32_t x = 0; x < displayWidth; ++x)
            {
                const double sx = (x + 0.5) * in.width / displayWidth - 0.5, sy = (y + 0.5) * in.height / displayHeight - 0.5;
                const int    x0 = int(std::floor(sx)), y0 = int(std::floor(sy));
                const double fx = sx - x0, fy = sy - y0;
                Rgb          c;
                for (int k = 0; k < 3; ++k)
                    c[k] = (1 - fy) * ((1 - fx) * at(x0, y0, k) + fx * at(x0 + 1, y0, k)) + fy * ((1 - fx) * at(x0, y0 + 1, k) + fx * at(x0 + 1, y0 + 1, k));
                out.texels.push_back(c);
            }
        return out;
    }

    // Peak signal-to-noise ratio over RGB in [0, 1] (values clamped), in dB; pixels for which
    // include(x, y) is false are left out.
    template <typename Include>
    double Psnr(const Image& got, const Image& want, Include include)
    {
        double sum   = 0.0;
        size_t count = 0;
        for (uint32_t y = 0; y < want.height; ++y)
            for (uint32_t x = 0; x < want.width; ++x)
                if (include(x, y))
                    for (int k = 0; k < 3; ++k)
                    {
                        const double d = std::clamp(got.At(x, y)[k], 0.0, 1.0) - std::clamp(want.At(x, y)[k], 0.0, 1.0);
                        sum += d * d;
                        ++count;
                    }
        const double mse = sum / double(std::max<size_t>(count, 1));
        return 10.0 * std::log10(1.0 / std::max(mse, 1e-12));
    }

    inline double Psnr(const Image& got, const Image& want)
    {
        return Psnr(got, want, [](uint32_t, uint32_t) { return true; });
    }

    // Mean log2 luma (BT.709 weights) of the input colour: the log-average luminance.
    inline double MeanLogLuma(const Inputs& in)
    {
        double sum = 0.0;
        for (size_t i = 0; i < size_t(in.width) * in.height; ++i)
            sum += std::log2(0.2126 * in.color[i * 4] + 0.7152 * in.color[i * 4 + 1] + 0.0722 * in.color[i * 4 + 2]);
        return sum / double(size_t(in.width) * in.height);
    }
} // namespace lumora::zup2test
