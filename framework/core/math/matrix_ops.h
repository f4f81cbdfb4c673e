#pragma once

#include "vector_math.h"

namespace vessra
{
    // Three-component helpers on Vec4; w is ignored by the xyz forms and kept out of the result.
    Vec4  Add(const Vec4& a, const Vec4& b);
    Vec4  Subtract(const Vec4& a, const Vec4& b);
    Vec4  Scale(const Vec4& v, float s);
    float Dot3(const Vec4& a, const Vec4& b);
    Vec4  Cross3(const Vec4& a, const Vec4& b);
    float Length3(const Vec4& v);
    Vec4  Normalize3(const Vec4& v);
    Vec4  ToVec4(const Vec3& v, float w);

    // Right-handed view matrix looking from eye at target (along -z of the result); only xyz of
    // the inputs are read.
    Mat4 LookAtMatrix(const Vec4& eye, const Vec4& target, const Vec4& up);

    // General 4 x 4 inverse by cofactors; a singular matrix gives inf or NaN, it is not detected.
    Mat4 InverseMatrix(const Mat4& m);

    Mat4 TranslationMatrix(float x, float y, float z);
    Mat4 ScaleMatrix(float x, float y, float z);
    // Rotation of the unit quaternion (x, y, z, w).
    Mat4 RotationMatrix(const Vec4& quaternion);

} // namespace vessra
