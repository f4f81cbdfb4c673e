#pragma once

// Table-driven float to 16-bit float packing shared by the effects that send half-precision
// constants. Two 512-entry tables indexed by the float's sign and exponent give a base and a
// right shift for the mantissa; dropped mantissa bits are truncated, not rounded. Unlike the
// usual tables, every exponent too large for a half (infinities and NaN included) packs to the
// largest finite half, so a shader never receives an infinity or NaN from a constant.

#include <array>
#include <bit>
#include <cstdint>

namespace lumora
{
    struct HalfTables
    {
        std::array<uint16_t, 512> base;
        std::array<uint8_t, 512>  shift;
    };

    inline constexpr uint16_t kHalfMaxFinite = 0x7BFF;
    inline constexpr uint16_t kHalfSignBit   = 0x8000;

    consteval HalfTables MakeHalfTables()
    {
        HalfTables tables = {};
        for (int i = 0; i < 256; ++i)
        {
            const int e     = i - 127;
            uint16_t  base  = 0;
            uint8_t   shift = 24;
            if (e < -24)
            {
                base  = 0;
                shift = 24;
            }
            else if (e < -14)
            {
                // Subnormal halves: the implicit leading one lands below bit 10.
                base  = static_cast<uint16_t>(0x0400 >> (-e - 14));
                shift = static_cast<uint8_t>(-e - 1);
            }
            else if (e <= 15)
            {
                base  = static_cast<uint16_t>((e + 15) << 10);
                shift = 13;
            }
            else
            {
                base  = kHalfMaxFinite;
                shift = 24;
            }
            tables.base[i]          = base;
            tables.base[i | 0x100]  = static_cast<uint16_t>(base | kHalfSignBit);
            tables.shift[i]         = shift;
            tables.shift[i | 0x100] = shift;
        }
        return tables;
    }

    inline constexpr HalfTables kHalfTables = MakeHalfTables();

    constexpr uint16_t FloatToHalf(float value)
    {
        const uint32_t bits  = std::bit_cast<uint32_t>(value);
        const uint32_t index = bits >> 23;
        return static_cast<uint16_t>(kHalfTables.base[index] + ((bits & 0x007FFFFFu) >> kHalfTables.shift[index]));
    }
}
