/*
 * Computes ambient occlusion on the CPU in the steps a GPU test can check. Run linearises depth
 * and builds normals into four interleaved layers, estimates visibility per layer, blurs it within
 * the layer, and then weaves or filters the layers back to full resolution. At the highest
 * quality, a cheap first estimate yields an importance map and its running total, which the second
 * estimate reads to choose sample counts. The steps share member state, so their order in Run
 * matters. Values are rounded wherever the model stores them at reduced precision.
 */
#pragma once

// CPU model of the ambient-occlusion effect for the GPU tests: the same estimator over the same
// deinterleaved layers, with the stores' quantisation (16-bit depths, 8-bit signed normals, 8-bit
// visibility and importance), so that the GPU result can be compared texel by texel.

#include "lum_trufo.h"
#include "trufo_constants.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace lumora::test
{
    struct Vec3
    {
        float x = 0, y = 0, z = 0;
        Vec3  operator+(const Vec3& o) const { return { x + o.x, y + o.y, z + o.z }; }
        Vec3  operator-(const Vec3& o) const { return { x - o.x, y - o.y, z - o.z }; }
        Vec3  operator*(float s) const { return { x * s, y * s, z * s }; }
    };
    inline float Dot(const Vec3& a, const Vec3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
    inline Vec3  Cross(const Vec3& a, const Vec3& b) { return { a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x }; }
    inline Vec3  Normalized(const Vec3& v)
    {
        // A zero-length vector has no direction, so it becomes (0, 0, -1), which faces the camera
        // because view depth is positive here. Degenerate cross products therefore still give a
        // usable unit normal.
        const float d = Dot(v, v);
        return d > 0.0f ? v * (1.0f / std::sqrt(d)) : Vec3{ 0.0f, 0.0f, -1.0f };
    }

    // Row-major image. at() does no bounds check, so callers must keep coordinates inside the
    // grid; clamped() repeats the border texel instead and needs a non-empty grid.
    template <typename T>
    struct Grid
    {
        int            width  = 0;
        int            height = 0;
        std::vector<T> texels;
        Grid() = default;
        Grid(int w, int h, T value = T{}) : width(w), height(h), texels(size_t(w) * size_t(h), value) {}
        T&       at(int x, int y) { return texels[size_t(y) * size_t(width) + size_t(x)]; }
        const T& at(int x, int y) const { return texels[size_t(y) * size_t(width) + size_t(x)]; }
        const T& clamped(int x, int y) const { return at(std::clamp(x, 0, width - 1), std::clamp(y, 0, height - 1)); }
    };

    // Rounds to the nearest value a 16-bit float can hold, keeping 11 significant bits. There is
    // no overflow to infinity, so the input must already be within half range, as LinearViewZ
    // guarantees with its cap of 65000.
    inline float RoundToHalf(float value)
    {
        const float magnitude = std::fabs(value);
        if (magnitude == 0.0f || !std::isfinite(value))
            return value;
        int exponent = 0;
        std::frexp(magnitude, &exponent);
        // Example: 1000.3 has exponent 10, so the step is 2^-1 and the result is 1000.5. The floor
        // of -24 is the fixed spacing of half-float subnormals, below which precision stops
        // improving.
        const int   step    = std::max(exponent - 11, -24);
        const float quantum = std::ldexp(1.0f, step);
        return std::nearbyint(value / quantum) * quantum;
    }
    inline float Unorm8(float v) { return std::floor(std::clamp(v, 0.0f, 1.0f) * 255.0f + 0.5f) / 255.0f; }
    // Scales by 127 rather than 128, so -1, 0 and 1 are all reproduced exactly.
    inline float Snorm8(float v) { return std::nearbyint(std::clamp(v, -1.0f, 1.0f) * 127.0f) / 127.0f; }

    // Holds the dispatch constants and the intermediate layers for one depth buffer. The prepared
    // depths and the counter become meaningful after Run has executed.
    class TrufoReference
    {
    public:
        // depth: depth-buffer values; normals: stored normals (unpacked with the dispatch's mul/add).
        TrufoReference(const Grid<float>& depth, const Grid<Vec3>& normals, const LumTrufoSettings& settings, bool downsampled,
                       const float* proj, const float* normalsToView, float unpackMul, float unpackAdd)
            : m_depth(depth), m_normals(normals), m_s(settings), m_down(downsampled)
        {
            // The sizes come first because the constant fill takes them as input. The constants
            // are the same packed words the dispatch uses, which is why the rest of the class
            // reads them by index.
            m_sizes = lumTrufoBufferSizes(uint32_t(depth.width), uint32_t(depth.height), downsampled);
            lumTrufoFillConstants(settings, m_sizes, proj, normalsToView, unpackMul, unpackAdd, m_words);
            m_sw    = int(m_sizes.ssaoBufferWidth);
            m_sh    = int(m_sizes.ssaoBufferHeight);
            // Distance in depth-buffer pixels between neighbouring texels of one layer. The four
            // layers are offset by half of it: 1 pixel at full resolution, 2 when downsampled.
            m_step  = downsampled ? 4 : 2;
            // Word 25 holds an integer, so it is read directly and not through W, which
            // reinterprets the bits as a float.
            m_layers = int(m_words[25]);
        }

        // The output's red channel.
        Grid<float> Run()
        {
            // Both layer sets must be ready before Generate, which reads m_z for positions and m_n
            // for normals; Blur and Upscale rely on them too.
            PrepareDepths();
            PrepareNormals();
            const int quality = m_s.qualityLevel;
            std::array<Grid<float>, 4> ping;
            if (quality == LUM_TRUFO_QUALITY_HIGHEST)
            {
                // The base pass covers all four layers with 4 samples, whatever the layer count,
                // because Importance compares all four. It must finish first: it sets both
                // m_importance and m_counter for the real pass below.
                std::array<Grid<float>, 4> base;
                for (int k = 0; k < 4; ++k)
                    base[k] = Generate(k, 4, nullptr);
                Importance(base);
            }
            // Indexed by quality level, so the level must lie in 0 to 4. When an importance map is
            // passed, Generate ignores the entry; without one, a count of 0 would divide zero by
            // zero.
            const int samples[] = { 4, 4, 8, 12, 0 };
            for (int k = 0; k < 4; ++k)
                ping[k] = k < m_layers ? Generate(k, samples[quality], quality == LUM_TRUFO_QUALITY_HIGHEST ? &m_importance : nullptr)
                                       : Grid<float>(m_sw, m_sh, 0.0f);
            const int blur = int(std::min(m_s.blurPassCount, 8u));
            for (int k = 0; k < m_layers && blur > 0; ++k)
                ping[k] = Blur(ping[k], k, blur);
            return m_down ? Upscale(ping, quality >= LUM_TRUFO_QUALITY_HIGH) : Apply(ping);
        }

        // Sum of the 0 to 255 importance levels over the map. It stays 0 unless Run has executed
        // at the highest quality.
        uint32_t LoadCounter() const { return m_counter; }
        const std::array<Grid<float>, 4>& Depths() const { return m_z; }

    private:
        float W(int i) const
        {
            // Copying the bytes reinterprets the word's bits as a float without breaking aliasing
            // rules.
            float f;
            std::memcpy(&f, &m_words[i], sizeof(f));
            return f;
        }

        // Bit 0 of k selects the column offset and bit 1 the row offset. With a step of 4, texel 3
        // of layer 1 reads pixel column 3 * 4 + 2 = 14.
        int  LayerPixelX(int t, int k) const { return t * m_step + (k & 1) * (m_step / 2); }
        int  LayerPixelY(int t, int k) const { return t * m_step + (k >> 1) * (m_step / 2); }
        float LinearViewZ(float d) const
        {
            // When d equals W(1) the division gives infinity, which the cap turns into 65000; 0/0
            // gives NaN and needs its own test, since std::min would not reliably replace it.
            const float z = std::fabs(W(0) / (W(1) - d));
            return std::isnan(z) ? 65000.0f : std::min(z, 65000.0f);
        }
        // Takes the pixel centre to normalised coordinates, applies the projection's scale and
        // offset, and multiplies by depth. The result has positive z going away from the camera.
        Vec3 ViewPosition(int px, int py, float z) const
        {
            const float u = (float(px) + 0.5f) * W(142);
            const float v = (float(py) + 0.5f) * W(143);
            return { (u * W(4) + W(6)) * z, (v * W(5) + W(7)) * z, z };
        }

        void PrepareDepths()
        {
            for (int k = 0; k < 4; ++k)
            {
                m_z[k] = Grid<float>(m_sw, m_sh);
                for (int y = 0; y < m_sh; ++y)
                    for (int x = 0; x < m_sw; ++x)
                        m_z[k].at(x, y) = RoundToHalf(LinearViewZ(m_depth.clamped(LayerPixelX(x, k), LayerPixelY(y, k))));
            }
        }

        Vec3 LayerPosition(int x, int y, int k) const
        {
            return ViewPosition(LayerPixelX(x, k), LayerPixelY(y, k), m_z[k].clamped(x, y));
        }

        // Position straight from the depth buffer (normals from depth read it at full precision).
        Vec3 InputPosition(int x, int y, int k) const
        {
            // The pixel stays unclamped while its depth is clamped. A neighbour left of column 0
            // thus gets its own position at the edge depth instead of collapsing onto the centre,
            // which would make the tangent zero.
            const int px = LayerPixelX(x, k), py = LayerPixelY(y, k);
            return ViewPosition(px, py, LinearViewZ(m_depth.clamped(px, py)));
        }

        static Vec3 Tangent(const Vec3& centre, const Vec3& before, const Vec3& after)
        {
            // Picks the side with the smaller depth change, so that at a silhouette the tangent
            // stays on the centre's surface instead of spanning the gap. A tie goes to the
            // backward difference.
            const Vec3 forward = after - centre, backward = centre - before;
            return std::fabs(forward.z) < std::fabs(backward.z) ? forward : backward;
        }

        void PrepareNormals()
        {
            for (int k = 0; k < 4; ++k)
            {
                m_n[k] = Grid<Vec3>(m_sw, m_sh);
                for (int y = 0; y < m_sh; ++y)
                    for (int x = 0; x < m_sw; ++x)
                    {
                        Vec3 n;
                        if (m_s.generateNormals)
                        {
                            const Vec3 c  = InputPosition(x, y, k);
                            const Vec3 dx = Tangent(c, InputPosition(x - 1, y, k), InputPosition(x + 1, y, k));
                            const Vec3 dy = Tangent(c, InputPosition(x, y - 1, k), InputPosition(x, y + 1, k));
                            n             = Normalized(Cross(dx, dy));
                        }
                        else
                        {
                            const Vec3 s   = m_normals.clamped(LayerPixelX(x, k), LayerPixelY(y, k));
                            const Vec3 raw = { s.x * W(108) + W(109), s.y * W(108) + W(109), s.z * W(108) + W(109) };
                            // The matrix rows start at words 156, 160 and 164, four words apart
                            // with three used, so the fourth of each row is skipped.
                            n              = Normalized({ Dot({ W(156), W(157), W(158) }, raw), Dot({ W(160), W(161), W(162) }, raw),
                                                          Dot({ W(164), W(165), W(166) }, raw) });
                        }
                        // Rounding to 8 bits changes the length slightly, so the vector is
                        // normalised again, giving later dot products a unit normal.
                        m_n[k].at(x, y) = Normalized({ Snorm8(n.x), Snorm8(n.y), Snorm8(n.z) });
                    }
            }
        }

        // Golden-angle spiral. The radius is always spread over 16 points, so a smaller count uses
        // the inner part of the same pattern: point 3 lies at radius 0.47, point 15 at 0.98.
        // Raising the count adds outer points without moving the earlier ones.
        static float KernelX(int i) { return std::sqrt((float(i) + 0.5f) / 16.0f) * std::cos(float(i) * 2.3999632f); }
        static float KernelY(int i) { return std::sqrt((float(i) + 0.5f) / 16.0f) * std::sin(float(i) * 2.3999632f); }

        Grid<float> Generate(int k, int fixedCount, const Grid<float>* importance)
        {
            Grid<float> out(m_sw, m_sh);
            // Reads the counter left by Importance. The scale matters only when an importance map
            // is passed; it lowers all sample counts together once the mean exceeds W(23), and the
            // 1e-4 floor prevents division by zero.
            const float meanImportance = float(m_counter) * W(22) / 9.0f;
            const float scale          = std::min(1.0f, W(23) / std::max(meanImportance, 1.0e-4f));
            for (int y = 0; y < m_sh; ++y)
                for (int x = 0; x < m_sw; ++x)
                {
                    const Vec3 p = LayerPosition(x, y, k);
                    const Vec3 n = m_n[k].at(x, y);
                    // First word of a 2x2 rotation matrix. Each layer has five, changing every
                    // four columns: layer 1 at x = 9 gives 28 + 4 * (5 + 2) = 56. The largest
                    // index is 104, so the twenty matrices end at word 107.
                    const int  e = 28 + 4 * (k * 5 + (x >> 2) % 5);
                    // Projects the effect radius to layer texels; dividing by depth makes the
                    // reach shrink with distance.
                    const float reachX = W(12) * 0.5f / (p.z * W(2)) * float(m_sw);
                    const float reachY = W(12) * 0.5f / (p.z * W(3)) * float(m_sh);
                    int count = fixedCount;
                    if (importance != nullptr)
                    {
                        // The map has half the layer's resolution; the min covers coordinates that
                        // halve to one past its edge.
                        const float imp = importance->at(std::min(x >> 1, importance->width - 1), std::min(y >> 1, importance->height - 1));
                        // Gives 4 to 16 samples, matching the kernel's 16 points. A scaled
                        // importance of 0.5 gives 4 + int(6.5) = 10.
                        count           = 4 + int(12.0f * std::clamp(imp * scale, 0.0f, 1.0f) + 0.5f);
                    }
                    float sum = 0.0f;
                    for (int i = 0; i < count; ++i)
                    {
                        const float kx = KernelX(i), ky = KernelY(i);
                        const float rx = W(e) * kx + W(e + 1) * ky;
                        const float ry = W(e + 2) * kx + W(e + 3) * ky;
                        const int   tx = std::clamp(x + int(std::floor(rx * reachX + 0.5f)), 0, m_sw - 1);
                        const int   ty = std::clamp(y + int(std::floor(ry * reachY + 0.5f)), 0, m_sh - 1);
                        const Vec3  v  = LayerPosition(tx, ty, k) - p;
                        const float d  = std::sqrt(Dot(v, v));
                        // A tap that rounds or clamps back to the centre texel has no direction,
                        // so it is skipped before the division. It still counts in the average
                        // below, acting as an unoccluded sample.
                        if (d <= 1.0e-6f)
                            continue;
                        const float falloff = std::clamp(1.0f + d * W(21), 0.0f, 1.0f);
                        // The bias W(18) is taken off the cosine, so surfaces barely above the
                        // tangent plane add nothing: with a bias of 0.1, a cosine of 0.3
                        // contributes 0.2.
                        sum += std::max(0.0f, Dot(n, v * (1.0f / d)) - W(18)) * falloff;
                    }
                    float detail = 0.0f;
                    const int offsets[4][2] = { { -1, 0 }, { 1, 0 }, { 0, -1 }, { 0, 1 } };
                    // Adds occlusion where the four neighbouring normals diverge from this one,
                    // catching creases finer than the sampling pattern. A flat surface adds almost
                    // nothing.
                    for (const auto& o : offsets)
                        detail += 1.0f - std::clamp(Dot(n, m_n[k].clamped(x + o[0], y + o[1])), 0.0f, 1.0f);
                    detail *= 0.25f * W(110);
                    const float fade      = std::clamp(p.z * W(16) + W(17), 0.0f, 1.0f);
                    const float occlusion = (sum / float(count) * W(13) + detail) * fade;
                    // The clamp comes before the power, since a negative base with a fractional
                    // exponent would give NaN. The outer max limits darkening to W(15).
                    const float visibility = std::max(std::pow(std::clamp(1.0f - occlusion, 0.0f, 1.0f), W(14)), 1.0f - W(15));
                    out.at(x, y)           = Unorm8(visibility);
                }
            return out;
        }

        void Importance(const std::array<Grid<float>, 4>& base)
        {
            const int iw = int(m_sizes.importanceMapWidth), ih = int(m_sizes.importanceMapHeight);
            Grid<float> first(iw, ih), spread(iw, ih);
            for (int y = 0; y < ih; ++y)
                for (int x = 0; x < iw; ++x)
                {
                    // Starting from the opposite ends of the 0 to 1 range lets the first texel set
                    // both bounds.
                    float lo = 1.0f, hi = 0.0f;
                    for (int k = 0; k < 4; ++k)
                        for (int j = 0; j < 2; ++j)
                            for (int i = 0; i < 2; ++i)
                            {
                                const float v = base[k].at(std::min(2 * x + i, m_sw - 1), std::min(2 * y + j, m_sh - 1));
                                lo            = std::min(lo, v);
                                hi            = std::max(hi, v);
                            }
                    // The spread over 16 texels (2x2 in four layers) saturates at a difference of
                    // 0.25. For example, 0.8 to 0.9 gives 0.4, stored as 102/255.
                    first.at(x, y) = Unorm8((hi - lo) * 4.0f);
                }
            for (int y = 0; y < ih; ++y)
                for (int x = 0; x < iw; ++x)
                {
                    float m = 0.0f;
                    // Taking the 3x3 maximum before the 3x3 average widens important areas, so
                    // their surroundings also get extra samples and the average does not wash out
                    // small peaks.
                    for (int j = -1; j <= 1; ++j)
                        for (int i = -1; i <= 1; ++i)
                            m = std::max(m, first.clamped(x + i, y + j));
                    spread.at(x, y) = m;
                }
            m_importance = Grid<float>(iw, ih);
            m_counter    = 0;
            for (int y = 0; y < ih; ++y)
                for (int x = 0; x < iw; ++x)
                {
                    float sum = 0.0f;
                    for (int j = -1; j <= 1; ++j)
                        for (int i = -1; i <= 1; ++i)
                            sum += spread.clamped(x + i, y + j);
                    // The counter adds the same integer level that the map stores, so the total
                    // matches the texels exactly. It fits 32 bits up to about 16.8 million texels.
                    const uint32_t level  = uint32_t(std::clamp(sum / 9.0f, 0.0f, 1.0f) * 255.0f + 0.5f);
                    m_importance.at(x, y) = float(level) / 255.0f;
                    m_counter += level;
                }
        }

        Grid<float> Blur(Grid<float> v, int k, int passes) const
        {
            const float tolerance = std::max(W(24), 1.0e-3f);
            const int   offsets[4][2] = { { -1, 0 }, { 1, 0 }, { 0, -1 }, { 0, 1 } };
            for (int pass = 0; pass < passes; ++pass)
            {
                // Each pass reads v and writes next, so the result does not depend on the order
                // texels are visited.
                Grid<float> next = v;
                for (int y = 0; y < m_sh; ++y)
                    for (int x = 0; x < m_sw; ++x)
                    {
                        const float z   = m_z[k].at(x, y);
                        float       sum = v.at(x, y), weight = 1.0f;
                        for (const auto& o : offsets)
                        {
                            const int ox = x + o[0], oy = y + o[1];
                            // Neighbours outside the layer are dropped, not clamped, so the border
                            // texel does not gain extra weight.
                            if (ox < 0 || oy < 0 || ox >= m_sw || oy >= m_sh)
                                continue;
                            // The weight falls linearly to 0 as the depth difference reaches z *
                            // tolerance. At z = 10 and tolerance 0.1, a neighbour at 10.5 weighs
                            // 0.5 and one at 11 weighs 0.
                            const float w = std::clamp(1.0f - std::fabs(m_z[k].at(ox, oy) - z) / std::max(z * tolerance, 1.0e-6f), 0.0f, 1.0f);
                            sum += w * v.at(ox, oy);
                            weight += w;
                        }
                        next.at(x, y) = sum / weight;
                    }
                v = std::move(next);
            }
            // Passes run at float precision; rounding to 8 bits happens once, after the last.
            for (float& t : v.texels)
                t = Unorm8(t);
            return v;
        }

        // Finds the layer that owns a cell of the interleaved grid, inverting the offsets of
        // LayerPixelX and LayerPixelY. With two layers just the column parity counts, so odd rows
        // reuse the layers of the even row above and layers 2 and 3 are not read.
        int GridLayer(int qx, int qy) const { return m_layers == 2 ? (qx & 1) : (qx & 1) + 2 * (qy & 1); }

        Grid<float> Apply(const std::array<Grid<float>, 4>& v) const
        {
            Grid<float> out(m_depth.width, m_depth.height);
            for (int y = 0; y < out.height; ++y)
                for (int x = 0; x < out.width; ++x)
                    out.at(x, y) = v[GridLayer(x, y)].at(std::min(x >> 1, m_sw - 1), std::min(y >> 1, m_sh - 1));
            return out;
        }

        Grid<float> Upscale(const std::array<Grid<float>, 4>& v, bool smart) const
        {
            Grid<float> out(m_depth.width, m_depth.height);
            // The four layers interleaved form one half-resolution grid, and these are its last
            // valid indices. Its cell q covers full-resolution pixel 2q.
            const int   lastX = 2 * m_sw - 1, lastY = 2 * m_sh - 1;
            const float sigmaSq = std::max(W(26), 1.0e-4f);
            for (int y = 0; y < out.height; ++y)
                for (int x = 0; x < out.width; ++x)
                {
                    const int   cx = std::min(x >> 1, lastX), cy = std::min(y >> 1, lastY);
                    // Uses the full-precision depth of the output pixel, compared below with the
                    // rounded layer depths. The tolerance scales with depth, so distant surfaces
                    // accept larger differences.
                    const float z  = LinearViewZ(m_depth.at(x, y));
                    const float tolerance = std::max(W(27), 1.0e-4f) * z;
                    const Vec3  centreNormal = m_n[GridLayer(cx, cy)].at(cx >> 1, cy >> 1);
                    float       sum = 0.0f, weight = 0.0f;
                    for (int j = -2; j <= 2; ++j)
                        for (int i = -2; i <= 2; ++i)
                        {
                            const int   qx = std::clamp(cx + i, 0, lastX), qy = std::clamp(cy + j, 0, lastY);
                            const int   k  = GridLayer(qx, qy);
                            // Offset from the output pixel to the tap in half-resolution cells.
                            // Pixel 7 has centre cell 3, which sits at pixel 6, giving -0.5.
                            const float ox = (float(qx * 2) - float(x)) * 0.5f, oy = (float(qy * 2) - float(y)) * 0.5f;
                            float w = std::exp(-(ox * ox + oy * oy) / sigmaSq) *
                                      std::exp(-std::fabs(m_z[k].at(qx >> 1, qy >> 1) - z) / std::max(tolerance, 1.0e-6f));
                            if (smart)
                                w *= std::pow(std::max(Dot(centreNormal, m_n[k].at(qx >> 1, qy >> 1)), 0.0f), 4.0f);
                            sum += w * v[k].at(qx >> 1, qy >> 1);
                            weight += w;
                        }
                    // If depth or normal differences reject nearly all 25 taps, the quotient would
                    // be meaningless, so the nearest cell's value is used directly.
                    out.at(x, y) = Unorm8(weight > 1.0e-6f ? sum / weight : v[GridLayer(cx, cy)].at(cx >> 1, cy >> 1));
                }
            return out;
        }

        // References, not copies: both input grids must outlive this object, and Run reads them
        // again each time.
        const Grid<float>&         m_depth;
        const Grid<Vec3>&          m_normals;
        LumTrufoSettings           m_s;
        bool                       m_down;
        TrufoBufferSizes           m_sizes = {};
        uint32_t                   m_words[LUM_TRUFO_CONSTANT_WORDS] = {};
        int                        m_sw = 0, m_sh = 0, m_step = 2, m_layers = 4;
        std::array<Grid<float>, 4> m_z;
        std::array<Grid<Vec3>, 4>  m_n;
        Grid<float>                m_importance;
        uint32_t                   m_counter = 0;
    };
}
