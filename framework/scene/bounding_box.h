#pragma once

#include "core/math/vector_math.h"

namespace vessra
{
    // World-space box of the active meshes.
    struct BoundingBox
    {
        // Divides by w first when w is not 0; an empty box takes the point as both corners.
        void Grow(const Vec4& point);
        void Reset();

        bool Empty = true;
        Vec4 Min;
        Vec4 Max;
    };

} // namespace vessra
