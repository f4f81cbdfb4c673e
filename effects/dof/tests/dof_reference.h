/*
 * Computes the effect's result on the CPU in plain loops, for comparison with what the shaders
 * write. The constructor does the heavy work: tile radii and the colour chain are built from the
 * inputs, and the gather then reads both to fill a near and a far layer. Composite only reads
 * these stored stages and returns a new image. The alpha channel changes meaning on the way:
 * signed radius in the chain, coverage in the near layer, a constant 1 in the far layer and the
 * source alpha in the output.
 */
#pragma once

// CPU model of the depth-of-field effect, written from its definition: circle of confusion
// c = clamp(cocScale z + cocBias, -limit, limit) in half-resolution pixels (positive in front of
// the focus plane); per 8 x 8-pixel tile the largest near and far radius; near radii spread to
// every tile whose closest pixel lies within radius + 1.5 (searched over all tiles); a bilateral
// 2 x 2 colour chain (weights 1 / (1 + |c - nearest c|)); a scatter-as-gather over rings of 8i
// samples at half resolution, split into a premultiplied near layer and a far layer; bilinear
// upsampling and blending at full resolution. Internal textures hold 16-bit floats, so values
// are rounded to half precision where the effect stores them.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace lumora::test
{
    struct DofSettings
    {
        float    cocScale;
        float    cocBias;
        // Fraction of the image height that bounds the blur radius. It must not be negative, since
        // the limit is used as both ends of a clamp.
        float    cocLimitFactor;
        // Largest number of gather rings; 0 is treated as 1.
        uint32_t quality;
        // When set, small radii use fewer rings than quality allows. This matches a context
        // created without LUM_DOF_DISABLE_RING_MERGE.
        bool     mergeRings;
    };

    // The zero defaults matter: a near-layer pixel that is never written reads as fully
    // transparent.
    struct Rgba
    {
        float r = 0, g = 0, b = 0, a = 0;
    };

    // Row-major 2D array with clamped reads.
    template <typename T>
    struct Grid
    {
        int            width  = 0;
        int            height = 0;
        std::vector<T> texels;

        Grid() = default;
        Grid(int w, int h) : width(w), height(h), texels(size_t(w) * size_t(h)) {}
        // Unchecked: the caller keeps x and y inside the grid. Reads that may fall outside go
        // through clamped, which needs at least one texel.
        T&       at(int x, int y) { return texels[size_t(y) * size_t(width) + size_t(x)]; }
        const T& at(int x, int y) const { return texels[size_t(y) * size_t(width) + size_t(x)]; }
        const T& clamped(int x, int y) const { return at(std::clamp(x, 0, width - 1), std::clamp(y, 0, height - 1)); }
    };

    // Round to the nearest 16-bit float (ties to even), as a store to a 16-bit float texture does.
    inline float RoundToHalf(float value)
    {
        const float magnitude = std::fabs(value);
        // Zero has no exponent to work with, and infinities and NaN have no finer value to round,
        // so they pass through.
        if (magnitude == 0.0f || !std::isfinite(value))
            return value;
        int exponent = 0;
        std::frexp(magnitude, &exponent);                          // magnitude = m 2^exponent, m in [0.5, 1)
        // The step is the spacing of half floats around the value. For 0.1 the exponent is -3, so
        // the spacing is 2^-14; 0.1 is 1638.4 of these and rounds to 1638, or about 0.099976. The
        // floor of -24 is the fixed spacing of subnormals.
        const int   step    = std::max(exponent - 11, -24);        // 11 significant bits; subnormals below 2^-14
        const float quantum = std::ldexp(1.0f, step);
        // Dividing by a power of two loses nothing here, so nearbyint makes the only rounding.
        // Ties go to even under the default rounding mode.
        return std::nearbyint(value / quantum) * quantum;
    }

    inline Rgba RoundToHalf(Rgba c) { return { RoundToHalf(c.r), RoundToHalf(c.g), RoundToHalf(c.b), RoundToHalf(c.a) }; }

    class DofReference
    {
    public:
        // color: full-resolution RGBA; depth: depth-buffer values of the same size.
        DofReference(const Grid<Rgba>& color, const Grid<float>& depth, const DofSettings& s)
            : m_color(color), m_depth(depth), m_s(s)
        {
            // The same formula as the constant written at dispatch; the two must change together
            // or the radii differ.
            m_limit      = s.cocLimitFactor * 0.5f * float(color.height);
            m_halfWidth  = (color.width + 1) / 2;
            m_halfHeight = (color.height + 1) / 2;
            // Counts only tiles that hold pixels, without the spare row the GPU textures can have.
            m_tilesX     = (m_halfWidth + 3) / 4;
            m_tilesY     = (m_halfHeight + 3) / 4;
            // Gather has to come last: it reads the dilated radii from Tiles and the levels from
            // Chain.
            Tiles();
            Chain();
            Gather();
        }

        // Starts from a copy of the input, so pixels skipped below keep their exact colour.
        Grid<Rgba> Composite() const
        {
            Grid<Rgba> out = m_color;
            for (int y = 0; y < m_color.height; ++y)
                for (int x = 0; x < m_color.width; ++x)
                {
                    // Goes from a full-resolution pixel to its half-resolution pixel and then to
                    // the tile: x = 1000 becomes 500 and then tile 125.
                    const TileRadius& tile = m_dilated.at((x / 2) / 4, (y / 2) / 4);
                    if (std::min(std::max(tile.nearR, tile.farR), m_limit) < kSharp)
                        continue;
                    const float coc    = Coc(m_depth.at(x, y));
                    // Fades the far layer in between one and two sharp radii behind focus: a
                    // radius of -0.5 gives 0, -0.75 gives 0.5, and -1 or beyond gives 1. Pixels in
                    // front of focus clamp to 0.
                    const float farMix = std::clamp(-coc / kSharp - 1.0f, 0.0f, 1.0f);
                    const Rgba  near   = Upsample(m_near, x, y);
                    if (farMix == 0.0f && near.a == 0.0f)
                        continue;
                    const Rgba far   = Upsample(m_far, x, y);
                    const Rgba sharp = m_color.at(x, y);
                    // The near colour is already multiplied by its alpha, so it is added as it is
                    // and only the rest is dimmed. With s = 0.2, f = 0.6, farMix = 0.5, n = 0.1
                    // and alpha 0.25 the result is 0.1 + 0.75 x 0.4 = 0.4.
                    auto blend = [&](float s, float f, float n) { return n + (1.0f - near.a) * (s + (f - s) * farMix); };
                    out.at(x, y) = { blend(sharp.r, far.r, near.r), blend(sharp.g, far.g, near.g), blend(sharp.b, far.b, near.b), sharp.a };
                }
            return out;
        }

        const Grid<Rgba>& NearLayer() const { return m_near; }

    private:
        // Has to equal kDofSharpRadius in the shaders.
        static constexpr float kSharp = 0.5f;

        // Both radii are magnitudes of zero or more; the far one has its sign flipped. A tile with
        // nothing in front of focus keeps nearR at 0.
        struct TileRadius
        {
            float nearR = 0, farR = 0;
        };

        float Coc(float z) const { return std::clamp(m_s.cocScale * z + m_s.cocBias, -m_limit, m_limit); }

        void Tiles()
        {
            Grid<TileRadius> tiles(m_tilesX, m_tilesY);
            for (int ty = 0; ty < m_tilesY; ++ty)
                for (int tx = 0; tx < m_tilesX; ++tx)
                {
                    TileRadius t;
                    // The upper bounds cut off tiles that hang over the right or bottom edge.
                    for (int y = ty * 8; y < std::min(ty * 8 + 8, m_color.height); ++y)
                        for (int x = tx * 8; x < std::min(tx * 8 + 8, m_color.width); ++x)
                        {
                            const float c = Coc(m_depth.at(x, y));
                            t.nearR       = std::max(t.nearR, c);
                            t.farR        = std::max(t.farR, -c);
                        }
                    tiles.at(tx, ty) = { RoundToHalf(t.nearR), RoundToHalf(t.farR) };
                }
            // The spread reads from tiles and writes to m_dilated, so a radius already spread is
            // not spread again from its new tile.
            m_dilated = tiles;
            for (int ty = 0; ty < m_tilesY; ++ty)
                for (int tx = 0; tx < m_tilesX; ++tx)
                {
                    float near = tiles.at(tx, ty).nearR;
                    for (int oy = 0; oy < m_tilesY; ++oy)
                        for (int ox = 0; ox < m_tilesX; ++ox)
                        {
                            // Closest pixel centres of the two 4 x 4-pixel tiles.
                            const float gx = float(std::max(0, 4 * std::abs(ox - tx) - 3));
                            // Neighbouring tiles have their closest pixels 1 apart, tiles two
                            // steps away 5 apart, and a tile is at distance 0 from itself.
                            const float gy = float(std::max(0, 4 * std::abs(oy - ty) - 3));
                            const float r  = tiles.at(ox, oy).nearR;
                            // A radius of 4 two tiles away reaches, since 25 is less than 5.5
                            // squared, 30.25. Three tiles away the gap is 9 and it does not.
                            if (gx * gx + gy * gy < (r + 1.5f) * (r + 1.5f))
                                near = std::max(near, r);
                        }
                    // Only the near radius spreads. Gather caps the far blur by the receiving
                    // pixel's own radius, which its own tile already covers.
                    m_dilated.at(tx, ty).nearR = near;
                }
        }

        // Averages up to four texels, favouring those close in radius to the frontmost one. The
        // list must not be empty, or the weights sum to zero; Chain always supplies at least the
        // first child.
        static Rgba Bilateral(const std::vector<Rgba>& children)
        {
            float nearest = -3.0e38f;
            for (const Rgba& c : children)
                nearest = std::max(nearest, c.a);
            Rgba  sum;
            float weights = 0;
            for (const Rgba& c : children)
            {
                // With radii 2 and -1 the weights are 1 and 0.25, so the averaged radius is (2 -
                // 0.25) / 1.25 = 1.4 and the background colour counts for a fifth.
                const float w = 1.0f / (1.0f + std::fabs(c.a - nearest));
                sum.r += c.r * w, sum.g += c.g * w, sum.b += c.b * w, sum.a += c.a * w;
                weights += w;
            }
            return { sum.r / weights, sum.g / weights, sum.b / weights, sum.a / weights };
        }

        void Chain()
        {
            // Levels in float; what the blur reads is their 16-bit store.
            Grid<Rgba> level(m_halfWidth, m_halfHeight);
            for (int y = 0; y < level.height; ++y)
                for (int x = 0; x < level.width; ++x)
                {
                    std::vector<Rgba> children;
                    for (int i = 0; i < 4; ++i)
                    {
                        const int px = 2 * x + (i & 1), py = 2 * y + (i >> 1);
                        // With an odd size the last half-resolution pixel has fewer children.
                        // Missing ones are left out rather than repeated, so they do not affect
                        // the weights.
                        if (px < m_color.width && py < m_color.height)
                        {
                            Rgba c = m_color.at(px, py);
                            // Replaces the source alpha with the signed radius, which later levels
                            // then average along with the colour.
                            c.a    = Coc(m_depth.at(px, py));
                            children.push_back(c);
                        }
                    }
                    level.at(x, y) = Bilateral(children);
                }
            for (int mip = 0; mip < 4; ++mip)
            {
                Grid<Rgba> stored = level;
                for (Rgba& t : stored.texels)
                    t = RoundToHalf(t);
                m_chain.push_back(stored);
                // Halves rounding down, as mip sizes do, but never below 1. A level 5 wide is
                // followed by one 2 wide, and its last column has no parent.
                Grid<Rgba> next(std::max(level.width / 2, 1), std::max(level.height / 2, 1));
                for (int y = 0; y < next.height; ++y)
                    for (int x = 0; x < next.width; ++x)
                    {
                        std::vector<Rgba> children;
                        for (int i = 0; i < 4; ++i)
                        {
                            const int cx = 2 * x + (i & 1), cy = 2 * y + (i >> 1);
                            // Matters only once a side has shrunk to 1 texel, where the second
                            // child would lie outside.
                            if (cx < level.width && cy < level.height)
                                children.push_back(level.at(cx, cy));
                        }
                        next.at(x, y) = Bilateral(children);
                    }
                level = next;
            }
        }

        void Gather()
        {
            m_near = Grid<Rgba>(m_halfWidth, m_halfHeight);
            m_far  = Grid<Rgba>(m_halfWidth, m_halfHeight);
            for (int y = 0; y < m_halfHeight; ++y)
                for (int x = 0; x < m_halfWidth; ++x)
                {
                    const Rgba        center = m_chain[0].at(x, y);
                    const TileRadius& tile   = m_dilated.at(x / 4, y / 4);
                    // The tile's largest radius, not the pixel's own, sets the ring extent, so
                    // that a sharp pixel still finds blurred foreground spreading over it from
                    // nearby.
                    const float       radius = std::min(std::max(tile.nearR, tile.farR), m_limit);
                    if (radius < kSharp)
                    {
                        m_far.at(x, y) = { center.r, center.g, center.b, 1.0f };
                        continue;
                    }
                    const int   quality = int(std::max(m_s.quality, 1u));
                    // Merging aims for about one ring per pixel of radius: with quality 5, a
                    // radius of 2.3 uses 3 rings, while 12 stays at 5.
                    const int   rings   = m_s.mergeRings ? std::clamp(int(std::ceil(radius)), 1, quality) : quality;
                    const float spacing = radius / float(rings);
                    // Picks a level whose texels are about as wide as the gap between rings. A
                    // radius of 12 over 5 rings has a spacing of 2.4, whose base-two logarithm is
                    // 1.26, so level 1 is read; spacings below 1 clamp to level 0.
                    const int   mip     = std::clamp(int(std::floor(std::log2(spacing))), 0, 3);
                    const Grid<Rgba>& level = m_chain[size_t(mip)];
                    // Zero for a pixel in focus or in front of it.
                    const float pixelFar = std::max(-center.a, 0.0f);

                    // Each sample scatters onto this pixel when its radius covers the distance.
                    double nearSum[3] = {}, nearWeight = 0, nearCover = 0, farSum[3] = {}, farWeight = 0;
                    auto   take       = [&](const Rgba& s, float distance) {
                        if (s.a >= kSharp)
                        {
                            // Fades over one pixel around the edge of the sample's disc: a radius
                            // of 3 counts fully up to distance 2.5, half at 3 and not at all from
                            // 3.5.
                            const double w = std::clamp(s.a - distance + 0.5f, 0.0f, 1.0f);
                            nearSum[0] += s.r * w, nearSum[1] += s.g * w, nearSum[2] += s.b * w;
                            nearWeight += w;
                            // A sample's light is spread over its disc, so its share falls with
                            // the square of its radius. The factor pi is left out because it
                            // cancels in the alpha below.
                            nearCover += w / (double(s.a) * s.a);
                        }
                        else
                        {
                            // The smaller of the two radii keeps blurred background from leaking
                            // onto sharper pixels. If pixelFar is 0, samples at distance 0.5 or
                            // more get no weight.
                            const float  r = std::min(std::max(-s.a, 0.0f), pixelFar);
                            const double w = std::clamp(r - distance + 0.5f, 0.0f, 1.0f);
                            farSum[0] += s.r * w, farSum[1] += s.g * w, farSum[2] += s.b * w;
                            farWeight += w;
                        }
                    };
                    take(center, 0.0f);
                    for (int ring = 1; ring <= rings; ++ring)
                    {
                        const int   count    = 8 * ring;
                        const float distance = spacing * float(ring);
                        for (int k = 0; k < count; ++k)
                        {
                            // Odd rings are turned by half a step, so samples of neighbouring
                            // rings do not line up along spokes.
                            const double angle = 2.0 * M_PI * (k + ((ring & 1) != 0 ? 0.5 : 0.0)) / count;
                            // Distances are in half-resolution pixels, so the position is computed
                            // there first and then scaled to the chosen level.
                            const double px    = (x + 0.5 + distance * std::cos(angle)) / double(1 << mip);
                            const double py    = (y + 0.5 + distance * std::sin(angle)) / double(1 << mip);
                            take(level.clamped(int(std::floor(px)), int(std::floor(py))), distance);
                        }
                    }
                    if (nearWeight > 0)
                    {
                        // n rings hold about 4n squared samples over a disc of area pi (n x
                        // spacing) squared, so each stands for pi x spacing squared / 4; this is
                        // the source of the 0.25. A uniform foreground of radius 10 with 5 rings
                        // sums to a cover of 1.01, giving 1.01 x 4 x 0.25, clamped to 1.
                        const double alpha = std::clamp(nearCover * spacing * spacing * 0.25, 0.0, 1.0);
                        m_near.at(x, y)    = RoundToHalf(Rgba{ float(nearSum[0] / nearWeight * alpha), float(nearSum[1] / nearWeight * alpha),
                                                               float(nearSum[2] / nearWeight * alpha), float(alpha) });
                    }
                    // No far weight means that no sample behind or in focus reached this pixel, so
                    // its own colour stands in and the upsampling has something valid to blend.
                    const Rgba far = farWeight > 0 ? Rgba{ float(farSum[0] / farWeight), float(farSum[1] / farWeight), float(farSum[2] / farWeight), 1.0f }
                                                   : Rgba{ center.r, center.g, center.b, 1.0f };
                    m_far.at(x, y) = RoundToHalf(far);
                }
        }

        // Bilinear read of a half-resolution layer at a full-resolution pixel centre.
        static Rgba Upsample(const Grid<Rgba>& layer, int x, int y)
        {
            // Pixel 0 maps to -0.25, which blends texel -1, clamped to 0, with texel 0. Pixel 1
            // maps to 0.25 and takes three quarters of texel 0 and one quarter of texel 1.
            const float fx = (x + 0.5f) * 0.5f - 0.5f, fy = (y + 0.5f) * 0.5f - 0.5f;
            const int   x0 = int(std::floor(fx)), y0 = int(std::floor(fy));
            const float ax = fx - float(x0), ay = fy - float(y0);
            auto lerp = [](const Rgba& a, const Rgba& b, float t) {
                return Rgba{ a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t, a.a + (b.a - a.a) * t };
            };
            return lerp(lerp(layer.clamped(x0, y0), layer.clamped(x0 + 1, y0), ax), lerp(layer.clamped(x0, y0 + 1), layer.clamped(x0 + 1, y0 + 1), ax), ay);
        }

        // Colour and depth are held by reference and read again in Composite, so both must outlive
        // this object.
        const Grid<Rgba>&  m_color;
        const Grid<float>& m_depth;
        DofSettings        m_s;
        float              m_limit = 0;
        int                m_halfWidth = 0, m_halfHeight = 0, m_tilesX = 0, m_tilesY = 0;
        Grid<TileRadius>   m_dilated;
        std::vector<Grid<Rgba>> m_chain;
        Grid<Rgba>         m_near, m_far;
    };
}
