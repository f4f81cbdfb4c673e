/*
 * Computes material textures from formulas and seeded noise, one texel at a time. The material
 * builders hand a function of (u, v) to RenderImage, which samples and quantises it; relief maps
 * go through RenderNormalMap, which first turns a height function into slopes. Colours are mixed
 * in linear light and encoded by Srgb as the last step, while data maps return their values
 * unencoded. Maps of one material repeat the same mask formulas, so frequencies, seeds and
 * thresholds must change together or the maps drift apart. ResolutionChart bypasses this path and
 * works on integer texel positions.
 */
#include "procedural_textures.h"

#include "parallel_for.h"
#include "seeded_random.h"

#include <algorithm>
#include <cmath>

namespace vessra::mediagen
{
    namespace
    {
        // Fixed seeds, one per texture family, so every run writes the same bytes.
        constexpr uint32_t kSeedGround = 11;
        constexpr uint32_t kSeedMarble = 23;
        constexpr uint32_t kSeedBronze = 37;
        constexpr uint32_t kSeedTerrain = 41;
        constexpr uint32_t kSeedGlass = 53;
        constexpr uint32_t kSeedLeaf = 67;

        constexpr float kGroundTiles = 4.0f;    // stone tiles across one texture repeat
        constexpr float kMortarWidth = 0.06f;   // in tile units
        // Height-field units per texture width: turns height slopes into tangent-space slopes.
        constexpr float kNormalSlopeScale = 0.05f;

        float Mix(float a, float b, float t) { return a + (b - a) * t; }

        // Clamping first keeps out-of-range values from wrapping in the cast. Rounding goes to the
        // nearest byte, so 0.5 becomes 127.5 and then 128.
        uint8_t ToByte(float v)
        {
            return static_cast<uint8_t>(std::lround(Saturate(v) * 255.0f));
        }

        // Distance to the nearest tile edge in tile units (0 on the mortar line, 0.5 in the middle).
        float TileEdgeDistance(float u, float v)
        {
            // Using floor keeps the fraction in 0..1 for negative input too: u = -0.05 is -0.2
            // tiles, so fx is 0.8, the same as at u = 0.95. GroundNormal relies on this when it
            // samples past the image edge.
            const float fx = u * kGroundTiles - std::floor(u * kGroundTiles);
            const float fy = v * kGroundTiles - std::floor(v * kGroundTiles);
            return std::min(std::min(fx, 1.0f - fx), std::min(fy, 1.0f - fy));
        }

        // Gives one constant per tile by hashing its index. The index is not wrapped, so u = 1.0
        // would be tile 4 rather than tile 0; callers pass texel centres, which stay within tiles
        // 0 to 3.
        float TileVariation(float u, float v)
        {
            const auto tx = static_cast<int32_t>(std::floor(u * kGroundTiles));
            const auto ty = static_cast<int32_t>(std::floor(v * kGroundTiles));
            return HashToUnit(tx, ty, kSeedGround);
        }

        float GroundHeight(float u, float v)
        {
            // The bevel ends 0.12 tile units from the edge, while the mortar mask of the other
            // ground maps ends at 0.06, so the stone keeps sloping beyond the mud.
            const float bevel = SmoothStep(0.0f, kMortarWidth * 2.0f, TileEdgeDistance(u, v));
            // The coordinate factor and the period are both 16, which makes the noise repeat
            // exactly when u or v advances by 1. Change them together.
            const float grain = TileableFractalNoise(u * 16.0f, v * 16.0f, 16, 4, kSeedGround + 1);
            return bevel * 0.8f + grain * 0.2f;
        }

        float MarbleVein(float u, float v)
        {
            const float turbulence = TileableFractalNoise(u * 4.0f, v * 4.0f, 4, 5, kSeedMarble);
            // The phase advances by 4 pi per repeat, two whole sine cycles, so the bands meet at
            // the image edges. Turbulence shifts it by up to 9 radians, bending the straight
            // diagonals.
            const float bands = std::sin((u + v) * 2.0f * kPi * 2.0f + turbulence * 9.0f);
            // Veins peak where the sine crosses zero, and the power thins them: a sine of 0.5
            // leaves only 0.5^6, about 0.016.
            return std::pow(1.0f - std::fabs(bands), 6.0f);
        }

        // Alpha skips the encoding because it carries coverage or glossiness, which are linear
        // quantities.
        Vec4 Srgb(Vec3 linear, float alpha = 1.0f)
        {
            return {LinearToSrgb(linear.x), LinearToSrgb(linear.y), LinearToSrgb(linear.z), alpha};
        }
    }

    float LinearToSrgb(float linear)
    {
        linear = Saturate(linear);
        // A straight segment near black replaces the power curve where that would be infinitely
        // steep. Mid-range values brighten: 0.5 encodes to about 0.735.
        return linear <= 0.0031308f ? linear * 12.92f : 1.055f * std::pow(linear, 1.0f / 2.4f) - 0.055f;
    }

    // Each row writes only its own texels, so rows need no locking, but f may run for several rows
    // at once and must not change shared state.
    Image8 RenderImage(uint32_t size, uint32_t channels, const std::function<Vec4(float, float)>& f)
    {
        Image8 image(size, size, channels);
        const float inv = 1.0f / static_cast<float>(size);
        ParallelFor(size, [&](size_t row) {
            const auto y = static_cast<uint32_t>(row);
            for (uint32_t x = 0; x < size; ++x)
            {
                // The half-texel offset samples centres: with size 4, x = 0 gives 0.125 and x = 3
                // gives 0.875.
                const Vec4 c = f((static_cast<float>(x) + 0.5f) * inv, (static_cast<float>(y) + 0.5f) * inv);
                // Four values are available, so channels must not exceed 4.
                const float values[4] = {c.x, c.y, c.z, c.w};
                uint8_t* texel = image.At(x, y);
                for (uint32_t ch = 0; ch < channels; ++ch)
                    texel[ch] = ToByte(values[ch]);
            }
        });
        return image;
    }

    // Takes central differences one texel to either side. At the border this reads half a texel
    // outside 0..1, so height must accept such input and be periodic, or the edges get false
    // slopes.
    Image8 RenderNormalMap(uint32_t size, float strength, const std::function<float(float, float)>& height)
    {
        const float step = 1.0f / static_cast<float>(size);
        return RenderImage(size, 3, [&](float u, float v) {
            const float du = (height(u + step, v) - height(u - step, v)) / (2.0f * step);
            // v grows downwards; +Y of the map points up the image.
            const float dv = (height(u, v - step) - height(u, v + step)) / (2.0f * step);
            // For the ground at strength 1, the bevel climbs 0.8 over 0.12 tiles, which is 0.03 in
            // u: an average slope of about 26.7, scaled here to 1.33, or a tilt of roughly 53
            // degrees.
            const float scale = strength * kNormalSlopeScale;
            const Vec3 n = Normalize(Vec3{-du * scale, -dv * scale, 1.0f});
            // Maps -1..1 to 0..1 for storage; a flat surface becomes bytes 128, 128, 255.
            return Vec4{n.x * 0.5f + 0.5f, n.y * 0.5f + 0.5f, n.z * 0.5f + 0.5f, 1.0f};
        });
    }

    Image8 GroundAlbedo(uint32_t size)
    {
        return RenderImage(size, 3, [](float u, float v) {
            const float mortar = 1.0f - SmoothStep(kMortarWidth * 0.5f, kMortarWidth, TileEdgeDistance(u, v));
            const float stoneTone = 0.75f + 0.5f * TileVariation(u, v);
            // This is the same noise call as in GroundHeight, so light and dark grains line up
            // with the relief.
            const float grain = TileableFractalNoise(u * 16.0f, v * 16.0f, 16, 4, kSeedGround + 1);
            const Vec3 stone = Vec3{0.30f, 0.27f, 0.23f} * (stoneTone * (0.8f + 0.4f * grain));
            const Vec3 mud = Vec3{0.12f, 0.09f, 0.06f} * (0.8f + 0.4f * grain);
            return Srgb(Lerp(stone, mud, mortar));
        });
    }

    Image8 GroundNormal(uint32_t size)
    {
        return RenderNormalMap(size, 1.0f, [](float u, float v) { return GroundHeight(u, v); });
    }

    Image8 GroundMetallicRoughness(uint32_t size)
    {
        return RenderImage(size, 3, [](float u, float v) {
            const float mortar = 1.0f - SmoothStep(kMortarWidth * 0.5f, kMortarWidth, TileEdgeDistance(u, v));
            const float puddle = SmoothStep(0.55f, 0.65f, TileableFractalNoise(u * 3.0f, v * 3.0f, 3, 3, kSeedGround + 2));
            // Dry stone lies between 0.55 and 0.8. Full mortar or puddle brings the second term
            // down to 0.15, and min lets wetness only lower roughness.
            const float roughness = std::min(0.55f + 0.25f * TileVariation(u, v), 1.0f - 0.85f * std::max(mortar, puddle));
            return Vec4{1.0f, roughness, 0.0f, 1.0f};
        });
    }

    Image8 TerrainOcclusion(uint32_t size)
    {
        return RenderImage(size, 3, [](float u, float v) {
            const float blotches = TileableFractalNoise(u * 6.0f, v * 6.0f, 6, 3, kSeedTerrain);
            // Noise below 0.25 gives the darkest value, 0.55, and noise above 0.7 leaves the
            // terrain unoccluded.
            const float ao = 0.55f + 0.45f * SmoothStep(0.25f, 0.7f, blotches);
            return Vec4{ao, ao, ao, 1.0f};
        });
    }

    Image8 MarbleDiffuse(uint32_t size)
    {
        return RenderImage(size, 3, [](float u, float v) {
            const float vein = MarbleVein(u, v);
            const float cloud = TileableFractalNoise(u * 8.0f, v * 8.0f, 8, 4, kSeedMarble + 1);
            const Vec3 base = Vec3{0.80f, 0.78f, 0.74f} * (0.9f + 0.1f * cloud);
            return Srgb(Lerp(base, {0.18f, 0.20f, 0.24f}, vein));
        });
    }

    Image8 MarbleSpecularGlossiness(uint32_t size)
    {
        return RenderImage(size, 4, [](float u, float v) {
            const float vein = MarbleVein(u, v);
            // Polished stone has glossiness 0.9, falling to 0.45 in the middle of a vein.
            const float gloss = 0.9f - 0.45f * vein;
            return Srgb({0.045f, 0.045f, 0.045f}, gloss);
        });
    }

    Image8 MarbleNormal(uint32_t size)
    {
        // Inverting the vein mask turns veins into shallow grooves.
        return RenderNormalMap(size, 0.25f, [](float u, float v) { return 1.0f - MarbleVein(u, v); });
    }

    Image8 BronzeDiffuse(uint32_t size)
    {
        // A metal has almost no diffuse colour; the green patina does.
        return RenderImage(size, 3, [](float u, float v) {
            // BronzeSpecularGlossiness must compute this identical mask, or green diffuse would
            // land on metallic specular.
            const float patina = SmoothStep(0.5f, 0.7f, TileableFractalNoise(u * 5.0f, v * 5.0f, 5, 5, kSeedBronze));
            return Srgb(Lerp({0.02f, 0.015f, 0.01f}, {0.20f, 0.42f, 0.34f}, patina));
        });
    }

    Image8 BronzeSpecularGlossiness(uint32_t size)
    {
        return RenderImage(size, 4, [](float u, float v) {
            const float patina = SmoothStep(0.5f, 0.7f, TileableFractalNoise(u * 5.0f, v * 5.0f, 5, 5, kSeedBronze));
            // With 32 cells across u but only 2 along v, the noise stretches into long streaks.
            const float scratches = TileableFractalNoise(u * 32.0f, v * 2.0f, 32, 2, kSeedBronze + 1);
            const Vec3 specular = Lerp({0.85f, 0.60f, 0.35f}, {0.04f, 0.04f, 0.04f}, patina);
            return Srgb(specular, Mix(0.75f + 0.15f * scratches, 0.25f, patina));
        });
    }

    Image8 BronzeOcclusion(uint32_t size)
    {
        return RenderImage(size, 3, [](float, float v) {
            // The second UV set runs up the column's side (v 0 at the top, 0.75 at the foot).
            const float ao = v < 0.75f ? 1.0f - 0.4f * SmoothStep(0.55f, 0.75f, v) : 0.9f;
            return Vec4{ao, ao, ao, 1.0f};
        });
    }

    Image8 KnotEmissive(uint32_t size)
    {
        return RenderImage(size, 3, [](float u, float v) {
            const float stripe = SmoothStep(0.35f, 0.5f, 0.5f + 0.5f * std::sin(u * 2.0f * kPi * 4.0f));
            // The cosine peaks at v = 0 and v = 1 alike, so the ring continues across the seam. It
            // is full within about 0.07 of it and gone by 0.15.
            const float ring = SmoothStep(0.8f, 0.95f, 0.5f + 0.5f * std::cos(v * 2.0f * kPi));
            // Taking the maximum keeps crossings of stripe and ring from exceeding 1.
            const float glow = std::max(stripe * 0.9f, ring);
            return Srgb(Vec3{1.0f, 0.55f, 0.15f} * glow);
        });
    }

    Image8 LeafAlbedo(uint32_t size)
    {
        return RenderImage(size, 4, [](float u, float v) {
            // Three blades fanning out from the bottom centre; alpha 1 inside a blade, 0 outside.
            float coverage = 0.0f;
            for (int blade = -1; blade <= 1; ++blade)
            {
                const float lean = static_cast<float>(blade) * 0.28f;
                const float heightAlong = 1.0f - v;
                // All blades start at u = 0.5 at the bottom; at the top their centres reach 0.22,
                // 0.5 and 0.78, while the half width shrinks from 0.1 to 0.01.
                const float centre = 0.5f + lean * heightAlong;
                const float halfWidth = 0.09f * (1.0f - heightAlong) + 0.01f;
                coverage = std::max(coverage, 1.0f - SmoothStep(halfWidth * 0.8f, halfWidth, std::fabs(u - centre)));
            }
            const float fleck = TileableFractalNoise(u * 8.0f, v * 8.0f, 8, 3, kSeedLeaf);
            const Vec3 green = Lerp(Vec3{0.10f, 0.22f, 0.04f}, Vec3{0.32f, 0.40f, 0.10f}, 1.0f - v) * (0.85f + 0.3f * fleck);
            // Green is written outside the blades as well, so filtering across the cut-out edge
            // blends in no foreign colour.
            return Srgb(green, coverage);
        });
    }

    Image8 FrostedGlass(uint32_t size)
    {
        return RenderImage(size, 4, [](float u, float v) {
            const float frost = TileableFractalNoise(u * 8.0f, v * 8.0f, 8, 5, kSeedGlass);
            const float edge = std::min(std::min(u, 1.0f - u), std::min(v, 1.0f - v));
            const float border = 1.0f - SmoothStep(0.03f, 0.05f, edge);
            // The pane's alpha ranges from 0.25 to 0.6, and the border raises it to 0.9.
            const float alpha = std::max(0.25f + 0.35f * frost, border * 0.9f);
            return Srgb(Lerp(Vec3{0.75f, 0.85f, 0.9f}, {0.2f, 0.22f, 0.25f}, border), alpha);
        });
    }

    Image8 ResolutionChart(uint32_t size)
    {
        constexpr uint32_t kSpokes = 36;
        Image8 image(size, size, 3);
        const uint32_t half = size / 2;
        const float radius = static_cast<float>(half) * 0.5f; // a quadrant's inscribed circle
        ParallelFor(size, [&](size_t row) {
            const auto y = static_cast<uint32_t>(row);
            for (uint32_t x = 0; x < size; ++x)
            {
                // Position inside the quadrant, from its centre, in texels.
                const uint32_t qx = x % half, qy = y % half;
                // The half-texel offset centres the pattern between texels: with size 256, dx runs
                // from -63.5 to 63.5 and is never zero, so atan2 always has a defined angle.
                const float dx = static_cast<float>(qx) + 0.5f - radius;
                const float dy = static_cast<float>(qy) + 0.5f - radius;
                float value = 0.0f;
                if (y < half && x < half)
                {
                    // Local frequency k r / pi cycles per texel: 0.5 at r = radius.
                    const float k = kPi / (2.0f * radius);
                    value = 0.5f + 0.5f * std::cos(k * (dx * dx + dy * dy));
                }
                else if (y < half)
                {
                    // The sine's sign flips 72 times per turn, giving 36 white and 36 black wedges
                    // of 5 degrees each.
                    value = std::sin(static_cast<float>(kSpokes) * std::atan2(dy, dx)) >= 0.0f ? 1.0f : 0.0f;
                }
                else if (x < half)
                {
                    // Line pairs 1, 2, 3 and 4 texels wide: vertical lines in four bands down the
                    // upper half, horizontal ones in four bands across the lower half.
                    const bool vertical = qy < half / 2;
                    // Multiplying before dividing keeps the integer bands even: with size 256, qy
                    // 0..15 gives width 1 and qy 48..63 gives width 4.
                    const uint32_t width = vertical ? 1 + qy * 4 / (half / 2) : 1 + qx * 4 / half;
                    value = ((vertical ? qx : qy) / width) % 2 == 0 ? 1.0f : 0.0f;
                }
                else
                {
                    const uint32_t cell = qy < half / 2 ? 1 : 2;
                    value = ((qx / cell) + (qy / cell)) % 2 == 0 ? 1.0f : 0.0f;
                }
                // A grey frame around each quadrant keeps the patterns apart.
                if (qx < 4 || qy < 4 || qx >= half - 4 || qy >= half - 4)
                    value = 0.5f;
                // Values are stored without sRGB encoding, so the grey frame is byte 128.
                uint8_t* texel = image.At(x, y);
                texel[0] = texel[1] = texel[2] = ToByte(value);
            }
        });
        return image;
    }
}
