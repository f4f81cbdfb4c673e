/*
 * Converts between 32-bit floats and 16-bit half floats by handling sign, exponent and mantissa
 * separately. FloatToHalf rounds to nearest even and limits large values to the greatest finite
 * half, so it never produces infinity. HalfToFloat is exact and also accepts infinities from
 * elsewhere.
 */
#include "half_float.h"

#include <bit>
#include <cmath>

namespace vessra::mediagen
{
    namespace
    {
        constexpr uint32_t kFloatSignMask = 0x80000000u;
        constexpr uint32_t kFloatExponentMask = 0x7F800000u;
        constexpr uint32_t kFloatMantissaMask = 0x007FFFFFu;
        constexpr int kFloatExponentBias = 127;
        constexpr int kHalfExponentBias = 15;
        constexpr int kMantissaShift = 13;             // 23 float mantissa bits down to 10
        constexpr uint16_t kHalfMaxFinite = 0x7BFF;    // 65504
        constexpr uint16_t kHalfQuietNaN = 0x7E00;
        constexpr uint16_t kHalfExponentMask = 0x7C00;
        constexpr uint16_t kHalfMantissaMask = 0x03FF;
        constexpr int kHalfMaxExponent = 15;           // biased exponent 30
        constexpr int kHalfMinNormalExponent = -14;
        constexpr int kHalfMantissaBits = 10;
    }

    uint16_t FloatToHalf(float value)
    {
        const uint32_t bits = std::bit_cast<uint32_t>(value);
        const auto sign = static_cast<uint16_t>((bits & kFloatSignMask) >> 16);

        // An exponent of all ones means infinity or NaN. Infinity becomes 65504 with its sign
        // kept; a NaN stays one but loses its payload.
        if ((bits & kFloatExponentMask) == kFloatExponentMask)
        {
            const bool isNaN = (bits & kFloatMantissaMask) != 0;
            return static_cast<uint16_t>(sign | (isNaN ? kHalfQuietNaN : kHalfMaxFinite));
        }

        const int exponent = static_cast<int>((bits & kFloatExponentMask) >> 23) - kFloatExponentBias;
        uint32_t mantissa = bits & kFloatMantissaMask;

        if (exponent > kHalfMaxExponent)
            return static_cast<uint16_t>(sign | kHalfMaxFinite);

        if (exponent >= kHalfMinNormalExponent)
        {
            // Normal half: round the 13 dropped bits to nearest even; a carry may bump the exponent.
            uint32_t half = (static_cast<uint32_t>(exponent + kHalfExponentBias) << kHalfMantissaBits) |
                            (mantissa >> kMantissaShift);
            // These are the 13 bits the half cannot hold. 1.0 has none set and gives 15 << 10 =
            // 0x3C00.
            const uint32_t dropped = mantissa & ((1u << kMantissaShift) - 1u);
            const uint32_t halfway = 1u << (kMantissaShift - 1);
            if (dropped > halfway || (dropped == halfway && (half & 1u) != 0))
                ++half;
            // 65520 lies halfway between 65504 and 65536: 0x7BFF is odd, so it rounds up to
            // 0x7C00, the pattern for infinity, and is pulled back here.
            if (half > kHalfMaxFinite)
                half = kHalfMaxFinite;
            return static_cast<uint16_t>(sign | half);
        }

        // Subnormal half (or zero): shift the mantissa with its implicit bit into place.
        const int shift = kMantissaShift + (kHalfMinNormalExponent - exponent);
        // Beyond 24 the value is less than half the smallest subnormal and rounds to signed zero.
        // Float zeros leave here too, and the shifts below stay under the 32-bit limit.
        if (shift > 24)
            return sign;
        mantissa |= 0x00800000u;
        uint32_t half = mantissa >> shift;
        const uint32_t dropped = mantissa & ((1u << shift) - 1u);
        const uint32_t halfway = 1u << (shift - 1);
        // A carry out of 0x03FF gives 0x0400, the smallest normal half, so it needs no special
        // case.
        if (dropped > halfway || (dropped == halfway && (half & 1u) != 0))
            ++half;
        return static_cast<uint16_t>(sign | half);
    }

    float HalfToFloat(uint16_t half)
    {
        const float sign = (half & 0x8000u) != 0 ? -1.0f : 1.0f;
        const int exponent = (half & kHalfExponentMask) >> kHalfMantissaBits;
        const int mantissa = half & kHalfMantissaMask;
        // Subnormals have no implicit bit and count in steps of 2^-24. Multiplying by the sign
        // preserves negative zero.
        if (exponent == 0)
            return sign * std::ldexp(static_cast<float>(mantissa), kHalfMinNormalExponent - kHalfMantissaBits);
        if (exponent == 0x1F)
            return mantissa == 0 ? sign * INFINITY : NAN;
        // Adding 1024 restores the implicit bit: 0x3C00 has exponent 15 and mantissa 0, giving
        // 1024 * 2^-10 = 1.
        return sign * std::ldexp(static_cast<float>(mantissa + (1 << kHalfMantissaBits)),
                                 exponent - kHalfExponentBias - kHalfMantissaBits);
    }
}
