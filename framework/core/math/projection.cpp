/*
 * Builds orthographic and perspective projection matrices and turns two angles into a direction.
 * The functions are independent and keep no state; Orthographic divides through
 * ReciprocalEstimate, while Perspective uses ordinary division. Their depth ranges differ when
 * invertedDepth is false.
 */
#include "projection.h"

#include <cmath>

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

namespace vessra
{
    namespace
    {
        // pi / 2 rounded to float; the cotangent is taken as tan(kHalfPi - h).
        constexpr float kHalfPi = 1.5707964f;

        // Per-lane reciprocal estimate of (x, y, z); the fourth lane is unused.
        Vec4 ReciprocalEstimate(float x, float y, float z)
        {
#if defined(__SSE__)
            alignas(16) float lanes[4];
            // _mm_set_ps takes the highest lane first, so this order puts x in lane 0.
            _mm_store_ps(lanes, _mm_rcp_ps(_mm_set_ps(1.0f, z, y, x)));
            return Vec4{lanes[0], lanes[1], lanes[2], lanes[3]};
#else
            return Vec4{1.0f / x, 1.0f / y, 1.0f / z, 1.0f};
#endif
        }
    } // namespace

    Mat4 Orthographic(float left, float right, float bottom, float top, float nearZ, float farZ, bool invertedDepth)
    {
        const float ex = right - left;
        const float ey = top - bottom;
        const float sx = right + left;
        const float sy = top + bottom;

        // 2(n - f) and 2n, or 2(f - n) and 2f, formed around one shared term.
        const float depthFrom = invertedDepth ? farZ : nearZ;
        const float depthTo   = invertedDepth ? nearZ : farZ;
        // With near 1 and far 5, shared is -3, ez is -8 and sz is 2, so z = -1 maps to 0 and z =
        // -5 to 1, up to the estimate's error.
        const float shared    = 2.0f * depthFrom - depthTo;
        const float ez        = shared - depthTo;
        const float sz        = shared + depthTo;

        const Vec4 q = ReciprocalEstimate(ex, ey, ez);

        Mat4 m;
        m[0] = Vec4{2.0f * q.x, 0.0f, 0.0f, 0.0f};
        m[1] = Vec4{0.0f, 2.0f * q.y, 0.0f, 0.0f};
        m[2] = Vec4{0.0f, 0.0f, 2.0f * q.z, 0.0f};
        m[3] = Vec4{-sx * q.x, -sy * q.y, sz * q.z, 1.0f};
        return m;
    }

    Mat4 Perspective(float fovY, float aspect, float nearZ, float farZ, bool invertedDepth)
    {
        const float h = fovY * 0.5f;

        Mat4 m;
        if (invertedDepth)
        {
            const float k = std::cos(h) / std::sin(h);
            m[0] = Vec4{k / aspect, 0.0f, 0.0f, 0.0f};
            m[1] = Vec4{0.0f, k, 0.0f, 0.0f};
            m[2] = Vec4{0.0f, 0.0f, 0.0f, -1.0f};
            m[3] = Vec4{0.0f, 0.0f, nearZ, 0.0f};
            return m;
        }

        // Depth range [-1, 1]: -nearZ maps to -1.
        const float k        = std::tan(kHalfPi - h);
        // nearZ and farZ must differ. With 1 and 3, z = -1 gives (2 - 3) / 1 = -1 and z = -3 gives
        // (6 - 3) / 3 = 1.
        const float rangeInv = 1.0f / (nearZ - farZ);
        m[0] = Vec4{k / aspect, 0.0f, 0.0f, 0.0f};
        m[1] = Vec4{0.0f, k, 0.0f, 0.0f};
        m[2] = Vec4{0.0f, 0.0f, (nearZ + farZ) * rangeInv, -1.0f};
        m[3] = Vec4{0.0f, 0.0f, nearZ * farZ * rangeInv * 2.0f, 0.0f};
        return m;
    }

    Vec3 PolarToVector(float yaw, float pitch)
    {
        // cosPitch shrinks the horizontal part as the vector tilts, which keeps its length at 1;
        // yaw pi / 2 at pitch 0 gives (1, 0, 0).
        const float cosPitch = std::cos(pitch);
        return Vec3{std::sin(yaw) * cosPitch, std::sin(pitch), std::cos(yaw) * cosPitch, 0.0f};
    }

} // namespace vessra
