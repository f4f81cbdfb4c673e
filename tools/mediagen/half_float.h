#pragma once

#include <cstdint>

namespace vessra::mediagen
{
    // IEEE 754 binary16 conversion for the float textures.
    // Rounds to nearest even; values beyond the half range clamp to the largest finite half
    // (65504) so that a bright sun never turns into infinity in the filtered maps. NaN stays NaN.
    uint16_t FloatToHalf(float value);

    float HalfToFloat(uint16_t half);
}
