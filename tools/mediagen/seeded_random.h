#pragma once

#include <cstdint>

namespace vessra::mediagen
{
    // SplitMix64: a fixed, platform-independent sequence for a given seed, so the generated media
    // are byte-identical on every machine (std::uniform_*_distribution is not).
    class SeededRandom
    {
    public:
        explicit SeededRandom(uint64_t seed) : m_state(seed) {}

        uint64_t NextU64();
        // Uniform in [0, 1).
        float NextFloat();
        // Uniform in [lo, hi).
        float Range(float lo, float hi) { return lo + (hi - lo) * NextFloat(); }

    private:
        uint64_t m_state;
    };

    // Stateless hash of integer lattice coordinates to [0, 1), for value noise.
    float HashToUnit(int32_t x, int32_t y, uint32_t seed);

    // Smooth value noise in [0, 1), periodic with the given period (in lattice cells) so that
    // textures tile without seams.
    float TileableValueNoise(float x, float y, int32_t period, uint32_t seed);

    // Sum of octaves of tileable value noise, normalised to [0, 1).
    float TileableFractalNoise(float x, float y, int32_t period, int octaves, uint32_t seed);
}
