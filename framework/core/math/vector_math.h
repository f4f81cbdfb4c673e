#pragma once

namespace vessra
{
    // Four floats in one 16-byte record.
    struct alignas(16) Vec4
    {
        float x = 0.0f;
        float y = 0.0f;
        float z = 0.0f;
        float w = 0.0f;
    };

    // Three floats in a 16-byte record; the fourth lane stays 0.
    struct alignas(16) Vec3
    {
        float x = 0.0f;
        float y = 0.0f;
        float z = 0.0f;
        float pad = 0.0f;
    };

    // Single-precision 4 x 4 matrix held as four columns: a point p maps to M x p, the translation
    // is the fourth column, and in A x B the matrix B applies first.
    struct Mat4
    {
        Vec4 Columns[4] = {};

        static constexpr Mat4 Identity()
        {
            return Mat4{{{1.0f, 0.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 1.0f, 0.0f}, {0.0f, 0.0f, 0.0f, 1.0f}}};
        }

        constexpr Vec4&       operator[](int column) { return Columns[column]; }
        constexpr const Vec4& operator[](int column) const { return Columns[column]; }
    };

    constexpr Vec4 operator*(const Mat4& m, const Vec4& p)
    {
        const Vec4* c = m.Columns;
        return Vec4{c[0].x * p.x + c[1].x * p.y + c[2].x * p.z + c[3].x * p.w,
                    c[0].y * p.x + c[1].y * p.y + c[2].y * p.z + c[3].y * p.w,
                    c[0].z * p.x + c[1].z * p.y + c[2].z * p.z + c[3].z * p.w,
                    c[0].w * p.x + c[1].w * p.y + c[2].w * p.z + c[3].w * p.w};
    }

    constexpr Mat4 operator*(const Mat4& a, const Mat4& b)
    {
        Mat4 result;
        for (int i = 0; i < 4; ++i)
            result.Columns[i] = a * b.Columns[i];
        return result;
    }

} // namespace vessra
