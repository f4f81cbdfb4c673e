/*
 * Keeps the smallest axis-aligned box around the points given to it, with a flag for the state
 * before the first point.
 */
#include "bounding_box.h"

#include <algorithm>

namespace vessra
{
    void BoundingBox::Grow(const Vec4& pointIn)
    {
        Vec4 point = pointIn;
        if (point.w != 0.0f)
            point = Vec4{point.x / point.w, point.y / point.w, point.z / point.w, 1.0f};

        // The first point replaces the corners; comparing it with zeros would pull the origin into
        // the box.
        if (Empty)
        {
            Min   = point;
            Max   = point;
            Empty = false;
            return;
        }
        Min = Vec4{std::min(Min.x, point.x), std::min(Min.y, point.y), std::min(Min.z, point.z), std::min(Min.w, point.w)};
        Max = Vec4{std::max(Max.x, point.x), std::max(Max.y, point.y), std::max(Max.z, point.z), std::max(Max.w, point.w)};
    }

    void BoundingBox::Reset()
    {
        Empty = true;
        Min   = Vec4{};
        Max   = Vec4{};
    }

} // namespace vessra
