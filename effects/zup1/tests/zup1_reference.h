#pragma once

// Double-precision model of the spatial upscaler's two filters, for the device tests.
//
// Upscale: output pixel p samples the input at s = (p + 0.5) render / display - 0.5. Around s
// the 4 x 4 texel block from floor(s) - 1 without its corners is weighted by the polynomial
// k(r2) = (1 - r2 / z) (1 - r2 / 4)^3, r2 = min(across^2 + (along / (1 + a q))^2, 4), in the
// frame of the main axis of the luma gradients' structure tensor (q its coherence); a is the
// feature strength and z = 2 - a. Tensor and feature come from the four texels nearest s,
// bilinearly weighted: each contributes the outer product of its central differences and, per
// axis, (m - |central difference| / 2) / max(m, 1/32) with m its larger one-sided step (the
// larger axis counts); a = min(2 x sum, 1). The result is clamped to the range of those four
// texels. Sharpen: out = (c + k (n + w + e + s)) / (1 + 4 k), k the weakest per-channel limit of
// max(-lo / (4 hi), (peak - hi) / (4 lo - 4 peak)), capped to [-3/16, 0] and scaled by
// 2^-sharpness. Both run on the reversibly tone-mapped colour c / (1 + max(rgb)) when the
// context is HDR.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

namespace lumora::zup1test
{
    using Rgba = std::array<double, 4>;

    struct Image
    {
        uint32_t          width  = 0;
        uint32_t          height = 0;
        std::vector<Rgba> texels;

        const Rgba& At(int x, int y) const { return texels[size_t(y) * width + size_t(x)]; }
        Rgba&       At(int x, int y) { return texels[size_t(y) * width + size_t(x)]; }
    };

    struct Options
    {
        bool hdr       = false;
        bool isotropic = false; // no edge analysis
        bool denoise   = false; // sharpening weakened on noise
    };

    inline double Max3(const Rgba& c) { return std::max({ c[0], c[1], c[2] }); }

    inline Rgba ToWorking(Rgba c, bool hdr)
    {
        if (!hdr)
            return c;
        for (int i = 0; i < 3; ++i)
            c[i] = std::max(c[i], 0.0);
        const double scale = 1.0 / (1.0 + Max3(c));
        for (int i = 0; i < 3; ++i)
            c[i] *= scale;
        return c;
    }

    inline Rgba FromWorking(Rgba t, bool hdr)
    {
        if (!hdr)
            return t;
        const double scale = 1.0 / std::max(1.0 - Max3(t), 1.0 / 65536.0);
        for (int i = 0; i < 3; ++i)
            t[i] *= scale;
        return t;
    }

    inline double Luma(const Rgba& c) { return 0.2126 * c[0] + 0.7152 * c[1] + 0.0722 * c[2]; }

    // The upscaled image of the render area's top-left renderWidth x renderHeight texels.
    inline Image Upscale(const Image& input, uint32_t renderWidth, uint32_t renderHeight, uint32_t displayWidth, uint32_t displayHeight,
                         const Options& options)
    {
        Image out;
        out.width  = displayWidth;
        out.height = displayHeight;
        out.texels.resize(size_t(displayWidth) * displayHeight);
        const double scaleX = double(renderWidth) / displayWidth;
        const double scaleY = double(renderHeight) / displayHeight;
        for (uint32_t py = 0; py < displayHeight; ++py)
            for (uint32_t px = 0; px < displayWidth; ++px)
            {
                const double sx = (px + 0.5) * scaleX - 0.5;
                const double sy = (py + 0.5) * scaleY - 0.5;
                const int    x0 = int(std::floor(sx)), y0 = int(std::floor(sy));
                const double fx = sx - x0, fy = sy - y0;

                // grid[j][i]: texel (x0 - 1 + i, y0 - 1 + j), clamped into the render area.
                Rgba   grid[4][4];
                double luma[4][4];
                for (int j = 0; j < 4; ++j)
                    for (int i = 0; i < 4; ++i)
                    {
                        const int x = std::clamp(x0 - 1 + i, 0, int(renderWidth) - 1);
                        const int y = std::clamp(y0 - 1 + j, 0, int(renderHeight) - 1);
                        grid[j][i]  = ToWorking(input.At(x, y), options.hdr);
                        luma[j][i]  = Luma(grid[j][i]);
                    }

                double xx = 0.0, xy = 0.0, yy = 0.0, feature = 0.0, coherence = 0.0;
                double ax = 1.0, ay = 0.0;
                if (!options.isotropic)
                {
                    for (int j = 1; j <= 2; ++j)
                        for (int i = 1; i <= 2; ++i)
                        {
                            const double w = (i == 1 ? 1.0 - fx : fx) * (j == 1 ? 1.0 - fy : fy);
                            const double l = luma[j][i - 1], c = luma[j][i], r = luma[j][i + 1];
                            const double u = luma[j - 1][i], d = luma[j + 1][i];
                            xx += w * (r - l) * (r - l);
                            xy += w * (r - l) * (d - u);
                            yy += w * (d - u) * (d - u);
                            auto axis = [](double before, double centre, double after) {
                                const double m = std::max(std::abs(after - centre), std::abs(centre - before));
                                return (m - 0.5 * std::abs(after - before)) / std::max(m, 1.0 / 32.0);
                            };
                            feature += w * std::max(axis(l, c, r), axis(u, c, d));
                        }
                    feature             = std::min(2.0 * feature, 1.0);
                    const double spread = std::hypot(xx - yy, 2.0 * xy);
                    if (spread > 0.0)
                    {
                        const double angle = 0.5 * std::atan2(2.0 * xy, xx - yy);
                        ax                 = std::cos(angle);
                        ay                 = std::sin(angle);
                        coherence          = std::min(spread / (xx + yy), 1.0);
                    }
                }

                Rgba   sum       = {};
                double weightSum = 0.0;
                for (int j = 0; j < 4; ++j)
                    for (int i = 0; i < 4; ++i)
                    {
                        if ((i == 0 || i == 3) && (j == 0 || j == 3))
                            continue; // the corners are not in the footprint
                        const double dx = (i - 1) - fx, dy = (j - 1) - fy;
                        const double across = dx * ax + dy * ay;
                        const double along  = (-dx * ay + dy * ax) / (1.0 + feature * coherence);
                        const double r2     = std::min(across * across + along * along, 4.0);
                        const double weight = (1.0 - r2 / (2.0 - feature)) * std::pow(1.0 - r2 / 4.0, 3.0);
                        for (int c = 0; c < 4; ++c)
                            sum[c] += weight * grid[j][i][c];
                        weightSum += weight;
                    }
                Rgba result;
                for (int c = 0; c < 4; ++c)
                {
                    const double lo = std::min({ grid[1][1][c], grid[1][2][c], grid[2][1][c], grid[2][2][c] });
                    const double hi = std::max({ grid[1][1][c], grid[1][2][c], grid[2][1][c], grid[2][2][c] });
                    result[c]       = std::clamp(sum[c] / std::max(weightSum, 1e-4), lo, hi);
                }
                out.At(int(px), int(py)) = FromWorking(result, options.hdr);
            }
        return out;
    }

    inline Image Sharpen(const Image& input, double sharpness, const Options& options)
    {
        Image out = input;
        const int width = int(input.width), height = int(input.height);
        auto at = [&](int x, int y) { return ToWorking(input.At(std::clamp(x, 0, width - 1), std::clamp(y, 0, height - 1)), options.hdr); };
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
            {
                const Rgba   c = at(x, y), n = at(x, y - 1), w = at(x - 1, y), e = at(x + 1, y), s = at(x, y + 1);
                const Rgba*  ring[4] = { &n, &w, &e, &s };
                double       peak    = 1.0;
                if (!options.hdr)
                    for (const Rgba* t : { &c, &n, &w, &e, &s })
                        peak = std::max(peak, Max3(*t));
                double weakest = -1e30;
                for (int ch = 0; ch < 3; ++ch)
                {
                    double lo = 1e30, hi = -1e30;
                    for (const Rgba* t : ring)
                    {
                        lo = std::min(lo, (*t)[ch]);
                        hi = std::max(hi, (*t)[ch]);
                    }
                    const double towardZero = lo / std::max(4.0 * hi, 1.0 / 65536.0);
                    const double towardPeak = (peak - hi) / std::min(4.0 * lo - 4.0 * peak, -1.0 / 65536.0);
                    weakest = std::max(weakest, std::max(-towardZero, towardPeak));
                }
                double lobe = std::clamp(weakest, -0.1875, 0.0) * std::exp2(-sharpness);
                if (options.denoise)
                {
                    double lumas[5] = { Luma(n), Luma(w), Luma(e), Luma(s), Luma(c) };
                    const double range = *std::max_element(lumas, lumas + 5) - *std::min_element(lumas, lumas + 5);
                    const double noise = std::clamp(std::abs(0.25 * (lumas[0] + lumas[1] + lumas[2] + lumas[3]) - lumas[4]) / std::max(range, 1.0 / 65536.0), 0.0, 1.0);
                    lobe *= 1.0 - 0.5 * noise;
                }
                Rgba result = c;
                for (int ch = 0; ch < 3; ++ch)
                    result[ch] = (c[ch] + lobe * (n[ch] + w[ch] + e[ch] + s[ch])) / (1.0 + 4.0 * lobe);
                out.At(x, y) = FromWorking(result, options.hdr);
            }
        return out;
    }
}
