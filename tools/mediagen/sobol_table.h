#pragma once

#include <cstdint>
#include <vector>

namespace vessra::mediagen
{
    // 8-bit Sobol points: kSobolSamples samples of kSobolDimensions dimensions, entry
    // sample * kSobolDimensions + dimension, each value in 0..255.
    inline constexpr uint32_t kSobolSamples    = 256;
    inline constexpr uint32_t kSobolDimensions = 256;
    inline constexpr uint32_t kSobolBits       = 8;

    // Dimension 0 is the van der Corput sequence; every further dimension takes the next primitive
    // polynomial over GF(2) (by degree, then by coefficients) and odd initial direction numbers
    // drawn from seed. The generating matrix of each dimension is upper triangular with a unit
    // diagonal, so the 256 samples of every dimension are a permutation of 0..255. The sequence is
    // linear over GF(2): value(a ^ b) = value(a) ^ value(b).
    std::vector<uint32_t> GenerateSobolTable(uint64_t seed);

    // True when the polynomial with these bits (bit k = coefficient of x^k) is primitive over GF(2).
    bool IsPrimitivePolynomial(uint32_t polynomial);
}
