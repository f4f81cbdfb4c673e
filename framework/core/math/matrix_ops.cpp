/*
 * Builds view, translation, scale and rotation matrices and inverts a general one, on top of small
 * vector helpers. Matrices are indexed by column, so each m[i] line below fills a column and the
 * code looks like the transpose of the usual notation. The functions keep no state.
 */
#include "matrix_ops.h"

#include <cmath>

namespace vessra
{
    // Add, Subtract and Scale work on w as well; the forms with a 3 in their name ignore it.
    Vec4 Add(const Vec4& a, const Vec4& b) { return Vec4{a.x + b.x, a.y + b.y, a.z + b.z, a.w + b.w}; }

    Vec4 Subtract(const Vec4& a, const Vec4& b) { return Vec4{a.x - b.x, a.y - b.y, a.z - b.z, a.w - b.w}; }

    Vec4 Scale(const Vec4& v, float s) { return Vec4{v.x * s, v.y * s, v.z * s, v.w * s}; }

    float Dot3(const Vec4& a, const Vec4& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

    Vec4 Cross3(const Vec4& a, const Vec4& b)
    {
        return Vec4{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x, 0.0f};
    }

    float Length3(const Vec4& v) { return std::sqrt(Dot3(v, v)); }

    // Needs a vector of non-zero length, as 0 / 0 gives NaN. For example (3, 0, 4) has length 5
    // and becomes (0.6, 0, 0.8).
    Vec4 Normalize3(const Vec4& v)
    {
        const float length = Length3(v);
        return Vec4{v.x / length, v.y / length, v.z / length, 0.0f};
    }

    Vec4 ToVec4(const Vec3& v, float w) { return Vec4{v.x, v.y, v.z, w}; }

    // eye must differ from target and up must not be parallel to the view direction, otherwise
    // Normalize3 divides by zero. With eye (0, 0, 5), the origin as target and up (0, 1, 0), m[3]
    // is (0, 0, -5, 1), so the target lands at z = -5.
    Mat4 LookAtMatrix(const Vec4& eye, const Vec4& target, const Vec4& up)
    {
        const Vec4 z = Normalize3(Subtract(eye, target));
        const Vec4 x = Normalize3(Cross3(up, z));
        const Vec4 y = Cross3(z, x);

        Mat4 m;
        // The axes are stored as rows, which inverts the rotation; the translation is then the eye
        // position projected on each axis, negated.
        m[0] = Vec4{x.x, y.x, z.x, 0.0f};
        m[1] = Vec4{x.y, y.y, z.y, 0.0f};
        m[2] = Vec4{x.z, y.z, z.z, 0.0f};
        m[3] = Vec4{-Dot3(x, eye), -Dot3(y, eye), -Dot3(z, eye), 1.0f};
        return m;
    }

    Mat4 InverseMatrix(const Mat4& m)
    {
        // a[column][row]
        float a[4][4];
        for (int c = 0; c < 4; ++c)
        {
            a[c][0] = m[c].x;
            a[c][1] = m[c].y;
            a[c][2] = m[c].z;
            a[c][3] = m[c].w;
        }

        // 2 x 2 sub-determinants of the two column pairs, shared by all cofactors.
        const float s0 = a[0][0] * a[1][1] - a[1][0] * a[0][1];
        const float s1 = a[0][0] * a[1][2] - a[1][0] * a[0][2];
        const float s2 = a[0][0] * a[1][3] - a[1][0] * a[0][3];
        const float s3 = a[0][1] * a[1][2] - a[1][1] * a[0][2];
        const float s4 = a[0][1] * a[1][3] - a[1][1] * a[0][3];
        const float s5 = a[0][2] * a[1][3] - a[1][2] * a[0][3];

        const float c5 = a[2][2] * a[3][3] - a[3][2] * a[2][3];
        const float c4 = a[2][1] * a[3][3] - a[3][1] * a[2][3];
        const float c3 = a[2][1] * a[3][2] - a[3][1] * a[2][2];
        const float c2 = a[2][0] * a[3][3] - a[3][0] * a[2][3];
        const float c1 = a[2][0] * a[3][2] - a[3][0] * a[2][2];
        const float c0 = a[2][0] * a[3][1] - a[3][0] * a[2][1];

        // Each s covers two rows of columns 0 and 1 and is paired with the c for the other two
        // rows of columns 2 and 3, hence indices that add up to 5. ScaleMatrix(2, 4, 5) gives s0 =
        // 8, c5 = 5 and det = 40.
        const float det    = s0 * c5 - s1 * c4 + s2 * c3 + s3 * c2 - s4 * c1 + s5 * c0;
        const float invDet = 1.0f / det;

        float r[4][4];
        // r is indexed [column][row] like a; for that scale r[0][0] = 4 * 5 / 40 = 0.5.
        r[0][0] = (a[1][1] * c5 - a[1][2] * c4 + a[1][3] * c3) * invDet;
        r[0][1] = (-a[0][1] * c5 + a[0][2] * c4 - a[0][3] * c3) * invDet;
        r[0][2] = (a[3][1] * s5 - a[3][2] * s4 + a[3][3] * s3) * invDet;
        r[0][3] = (-a[2][1] * s5 + a[2][2] * s4 - a[2][3] * s3) * invDet;

        r[1][0] = (-a[1][0] * c5 + a[1][2] * c2 - a[1][3] * c1) * invDet;
        r[1][1] = (a[0][0] * c5 - a[0][2] * c2 + a[0][3] * c1) * invDet;
        r[1][2] = (-a[3][0] * s5 + a[3][2] * s2 - a[3][3] * s1) * invDet;
        r[1][3] = (a[2][0] * s5 - a[2][2] * s2 + a[2][3] * s1) * invDet;

        r[2][0] = (a[1][0] * c4 - a[1][1] * c2 + a[1][3] * c0) * invDet;
        r[2][1] = (-a[0][0] * c4 + a[0][1] * c2 - a[0][3] * c0) * invDet;
        r[2][2] = (a[3][0] * s4 - a[3][1] * s2 + a[3][3] * s0) * invDet;
        r[2][3] = (-a[2][0] * s4 + a[2][1] * s2 - a[2][3] * s0) * invDet;

        r[3][0] = (-a[1][0] * c3 + a[1][1] * c1 - a[1][2] * c0) * invDet;
        r[3][1] = (a[0][0] * c3 - a[0][1] * c1 + a[0][2] * c0) * invDet;
        r[3][2] = (-a[3][0] * s3 + a[3][1] * s1 - a[3][2] * s0) * invDet;
        r[3][3] = (a[2][0] * s3 - a[2][1] * s1 + a[2][2] * s0) * invDet;

        Mat4 result;
        for (int c = 0; c < 4; ++c)
            result[c] = Vec4{r[c][0], r[c][1], r[c][2], r[c][3]};
        return result;
    }

    Mat4 TranslationMatrix(float x, float y, float z)
    {
        Mat4 m = Mat4::Identity();
        // Shifts vectors with w = 1; a direction with w = 0 passes unchanged.
        m[3]   = Vec4{x, y, z, 1.0f};
        return m;
    }

    Mat4 ScaleMatrix(float x, float y, float z)
    {
        Mat4 m;
        m[0] = Vec4{x, 0.0f, 0.0f, 0.0f};
        m[1] = Vec4{0.0f, y, 0.0f, 0.0f};
        m[2] = Vec4{0.0f, 0.0f, z, 0.0f};
        m[3] = Vec4{0.0f, 0.0f, 0.0f, 1.0f};
        return m;
    }

    // A quaternion that is not of unit length does not give a pure rotation. (0, 0, 0.7071,
    // 0.7071) has zz = wz = 0.5, so m[0] becomes (0, 1, 0, 0): a quarter turn about Z taking +X to
    // +Y.
    Mat4 RotationMatrix(const Vec4& q)
    {
        const float xx = q.x * q.x, yy = q.y * q.y, zz = q.z * q.z;
        const float xy = q.x * q.y, xz = q.x * q.z, yz = q.y * q.z;
        const float wx = q.w * q.x, wy = q.w * q.y, wz = q.w * q.z;

        Mat4 m;
        m[0] = Vec4{1.0f - 2.0f * (yy + zz), 2.0f * (xy + wz), 2.0f * (xz - wy), 0.0f};
        m[1] = Vec4{2.0f * (xy - wz), 1.0f - 2.0f * (xx + zz), 2.0f * (yz + wx), 0.0f};
        m[2] = Vec4{2.0f * (xz + wy), 2.0f * (yz - wx), 1.0f - 2.0f * (xx + yy), 0.0f};
        m[3] = Vec4{0.0f, 0.0f, 0.0f, 1.0f};
        return m;
    }

} // namespace vessra
