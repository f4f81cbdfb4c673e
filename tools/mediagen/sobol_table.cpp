/*
 * Fills a table of low-discrepancy points one dimension at a time. A search finds the dimension's
 * primitive polynomial, a recurrence extends a few seeded odd numbers into eight direction
 * numbers, and a sample's value is the XOR of the directions picked by its index bits. The
 * polynomial search and the random generator both run on from one dimension to the next, so the
 * loop order is part of the result.
 */
#include "sobol_table.h"

#include "seeded_random.h"

#include <bit>
#include <stdexcept>

namespace vessra::mediagen
{
    namespace
    {
        // Degrees up to this cover far more than the 255 polynomials needed (11 alone has 176).
        constexpr uint32_t kMaxPolynomialDegree = 16;

        // Index of the highest set bit. Zero has none and would wrap around, so callers rule it
        // out first.
        uint32_t Degree(uint32_t polynomial) { return 31u - static_cast<uint32_t>(std::countl_zero(polynomial)); }

        // a * b mod polynomial, all over GF(2).
        uint32_t MulMod(uint32_t a, uint32_t b, uint32_t polynomial)
        {
            const uint32_t degree = Degree(polynomial);
            uint32_t       result = 0;
            while (b != 0)
            {
                if (b & 1u)
                    result ^= a;
                b >>= 1;
                a <<= 1;
                // Taking off the polynomial after each shift keeps a below 2^degree, which holds
                // only if a starts there. With polynomial 7 (x^2 + x + 1), 2 * 2 shifts to 4 and
                // reduces to 4 ^ 7 = 3, so x^2 = x + 1.
                if (a & (1u << degree))
                    a ^= polynomial;
            }
            return result;
        }

        // x^exponent mod polynomial.
        uint32_t PowerOfX(uint64_t exponent, uint32_t polynomial)
        {
            uint32_t result = 1;
            uint32_t base   = 2; // x, for degrees above 1
            while (exponent != 0)
            {
                if (exponent & 1u)
                    result = MulMod(result, base, polynomial);
                base = MulMod(base, base, polynomial);
                exponent >>= 1;
            }
            return result;
        }
    } // namespace

    bool IsPrimitivePolynomial(uint32_t polynomial)
    {
        const uint32_t degree = polynomial == 0 ? 0 : Degree(polynomial);
        // Without a constant term x divides the polynomial, so no power of x can come back to 1.
        if (degree == 0 || degree > kMaxPolynomialDegree || (polynomial & 1u) == 0)
            return false;
        if (degree == 1)
            return true; // x + 1 generates the one-element group
        // x has order 2^degree - 1 exactly: x^order = 1 and x^(order / q) != 1 for each prime q.
        const uint64_t order = (1ull << degree) - 1;
        if (PowerOfX(order, polynomial) != 1)
            return false;
        uint64_t rest = order;
        // Trial division finds the prime factors of order. For degree 4 order is 15: q = 3 tests
        // x^5 and leaves rest = 5, tested after the loop as x^3. Polynomial 31 fails at x^5 = 1.
        for (uint64_t q = 2; q * q <= rest; ++q)
        {
            if (rest % q != 0)
                continue;
            if (PowerOfX(order / q, polynomial) == 1)
                return false;
            while (rest % q == 0)
                rest /= q;
        }
        return rest == 1 || PowerOfX(order / rest, polynomial) != 1;
    }

    std::vector<uint32_t> GenerateSobolTable(uint64_t seed)
    {
        std::vector<uint32_t> table(size_t(kSobolSamples) * kSobolDimensions, 0);
        SeededRandom          random(seed);

        uint32_t polynomial = 2; // the search starts at degree 1
        for (uint32_t dimension = 0; dimension < kSobolDimensions; ++dimension)
        {
            // Direction numbers v[k] (k = 0 .. bits-1) as 8-bit values: v[k] = m[k] << (bits - 1 - k).
            uint32_t m[kSobolBits] = {};
            if (dimension == 0)
            {
                for (uint32_t k = 0; k < kSobolBits; ++k)
                    m[k] = 1;
            }
            else
            {
                do
                {
                    ++polynomial;
                    if (Degree(polynomial) > kMaxPolynomialDegree)
                        throw std::runtime_error("Sobol table: ran out of primitive polynomials");
                } while (!IsPrimitivePolynomial(polynomial));

                const uint32_t degree = Degree(polynomial);
                for (uint32_t k = 0; k < kSobolBits; ++k)
                {
                    if (k < degree)
                    {
                        // Odd and below 2^(k+1).
                        m[k] = (static_cast<uint32_t>(random.NextU64() % (1ull << k)) << 1) | 1u;
                        continue;
                    }
                    // m_k = 2 a_1 m_{k-1} ^ 4 a_2 m_{k-2} ^ ... ^ 2^s m_{k-s} ^ m_{k-s}.
                    uint32_t value = m[k - degree] ^ (m[k - degree] << degree);
                    for (uint32_t j = 1; j < degree; ++j)
                        if ((polynomial >> (degree - j)) & 1u)
                            value ^= m[k - j] << j;
                    m[k] = value;
                }
            }

            uint32_t direction[kSobolBits];
            // Since m[k] is odd, bit 7 - k is the lowest one set in direction[k].
            for (uint32_t k = 0; k < kSobolBits; ++k)
                direction[k] = (m[k] << (kSobolBits - 1 - k)) & 0xFFu;
            for (uint32_t sample = 0; sample < kSobolSamples; ++sample)
            {
                uint32_t value = 0;
                for (uint32_t k = 0; k < kSobolBits; ++k)
                    if ((sample >> k) & 1u)
                        value ^= direction[k];
                table[size_t(sample) * kSobolDimensions + dimension] = value;
            }
        }
        return table;
    }
}
