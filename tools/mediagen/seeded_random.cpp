/*
 * Supplies repeatable randomness in two forms that share one bit mixer: a sequential generator
 * that advances its state, and a hash that depends only on its arguments. Value noise blends
 * hashes at lattice corners, and fractal noise sums several such layers.
 */
#include "seeded_random.h"

#include <cmath>

namespace vessra::mediagen
{
    namespace
    {
        // The increment is odd, so the state passes through all 2^64 values before repeating.
        constexpr uint64_t kGoldenGamma = 0x9E3779B97F4A7C15ull;
        constexpr float kInvTwoPow24 = 1.0f / 16777216.0f;

        uint64_t Mix(uint64_t z)
        {
            z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
            z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
            return z ^ (z >> 31);
        }

        // The % operator keeps the dividend's sign, so -1 with period 4 gives -1 and is moved to
        // 3. The period must be positive.
        int32_t Wrap(int32_t v, int32_t period)
        {
            const int32_t r = v % period;
            return r < 0 ? r + period : r;
        }

        // The slope is zero at both ends, which hides creases between cells.
        float Fade(float t) { return t * t * (3.0f - 2.0f * t); }
    }

    uint64_t SeededRandom::NextU64()
    {
        m_state += kGoldenGamma;
        return Mix(m_state);
    }

    float SeededRandom::NextFloat()
    {
        // The top 24 bits fill a float mantissa exactly, so the result never rounds up to 1.
        return static_cast<float>(NextU64() >> 40) * kInvTwoPow24;
    }

    float HashToUnit(int32_t x, int32_t y, uint32_t seed)
    {
        // Casting y to 32 bits first stops a negative value from sign-extending over x's half.
        const uint64_t key = (static_cast<uint64_t>(static_cast<uint32_t>(x)) << 32) ^ static_cast<uint32_t>(y);
        return static_cast<float>(Mix(key * kGoldenGamma + seed) >> 40) * kInvTwoPow24;
    }

    float TileableValueNoise(float x, float y, int32_t period, uint32_t seed)
    {
        const float fx = std::floor(x);
        const float fy = std::floor(y);
        const auto ix = static_cast<int32_t>(fx);
        const auto iy = static_cast<int32_t>(fy);
        const float tx = Fade(x - fx);
        const float ty = Fade(y - fy);
        const int32_t x0 = Wrap(ix, period);
        // With period 4, x = 3.5 blends column 3 into column 0, which closes the seam.
        const int32_t x1 = Wrap(ix + 1, period);
        const int32_t y0 = Wrap(iy, period);
        const int32_t y1 = Wrap(iy + 1, period);
        const float a = HashToUnit(x0, y0, seed);
        const float b = HashToUnit(x1, y0, seed);
        const float c = HashToUnit(x0, y1, seed);
        const float d = HashToUnit(x1, y1, seed);
        const float top = a + (b - a) * tx;
        const float bottom = c + (d - c) * tx;
        return top + (bottom - top) * ty;
    }

    float TileableFractalNoise(float x, float y, int32_t period, int octaves, uint32_t seed)
    {
        float sum = 0.0f;
        float amplitude = 1.0f;
        float total = 0.0f;
        for (int o = 0; o < octaves; ++o)
        {
            sum += amplitude * TileableValueNoise(x, y, period, seed + static_cast<uint32_t>(o));
            total += amplitude;
            x *= 2.0f;
            y *= 2.0f;
            // The period doubles with the coordinates, so each octave repeats over the same span.
            period *= 2;
            amplitude *= 0.5f;
        }
        // Four octaves total 1.875. At least one is required, or this divides zero by zero.
        return sum / total;
    }
}
