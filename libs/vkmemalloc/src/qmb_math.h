#pragma once
// Bit and alignment helpers shared by the allocator's metadata.

#include <bit>
#include <cstdint>

namespace vessra {

template <typename T>
constexpr bool QmbIsPow2(T value)
{
    return value != 0 && (value & (value - 1)) == 0;
}

// Device alignments are powers of two, which take a mask instead of a division; a caller's own
// minimum alignment may be any value.
template <typename T>
constexpr T QmbAlignUp(T value, T alignment)
{
    if (QmbIsPow2(alignment)) {
        return (value + alignment - 1) & ~(alignment - 1);
    }
    return (value + alignment - 1) / alignment * alignment;
}

template <typename T>
constexpr T QmbAlignDown(T value, T alignment)
{
    if (QmbIsPow2(alignment)) {
        return value & ~(alignment - 1);
    }
    return value / alignment * alignment;
}

// Index of the highest set bit; value must not be 0. The builtin skips the zero test that
// std::countl_zero makes, a branch on the hot paths of the TLSF metadata.
constexpr uint32_t QmbBitScanMsb(uint64_t value)
{
    return 63u - static_cast<uint32_t>(__builtin_clzll(value));
}

// Index of the lowest set bit; value must not be 0.
constexpr uint32_t QmbBitScanLsb(uint32_t value)
{
    return static_cast<uint32_t>(__builtin_ctz(value));
}

constexpr uint32_t QmbBitScanLsb64(uint64_t value)
{
    return static_cast<uint32_t>(__builtin_ctzll(value));
}

constexpr uint32_t QmbCountBits(uint32_t value)
{
    return static_cast<uint32_t>(std::popcount(value));
}

} // namespace vessra
