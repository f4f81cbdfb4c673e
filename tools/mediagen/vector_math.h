/*
 * Provides small value-type vectors and the scalar and vector helpers built on them. Vec3 carries
 * the arithmetic: Length rests on Dot, Normalize on Length, and OrthonormalBasis on Cross and
 * Normalize. Everything is header-only and stateless.
 */
#pragma once

#include <cmath>

namespace vessra::mediagen
{
    // Small float vectors for the generator; the framework's math types are not needed offline.
    struct Vec2
    {
        float x = 0.0f;
        float y = 0.0f;
    };

    struct Vec3
    {
        float x = 0.0f;
        float y = 0.0f;
        float z = 0.0f;
    };

    struct Vec4
    {
        float x = 0.0f;
        float y = 0.0f;
        float z = 0.0f;
        float w = 0.0f;
    };

    constexpr float kPi = 3.14159265358979323846f;

    constexpr Vec3 operator+(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
    constexpr Vec3 operator-(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
    constexpr Vec3 operator-(Vec3 a) { return {-a.x, -a.y, -a.z}; }
    constexpr Vec3 operator*(Vec3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }
    constexpr Vec3 operator*(float s, Vec3 a) { return a * s; }
    // Multiplies component by component; use Dot for the scalar product.
    constexpr Vec3 operator*(Vec3 a, Vec3 b) { return {a.x * b.x, a.y * b.y, a.z * b.z}; }
    constexpr Vec3& operator+=(Vec3& a, Vec3 b) { a = a + b; return a; }

    constexpr float Dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

    // Order matters: swapping the arguments flips the sign. x cross y gives z.
    constexpr Vec3 Cross(Vec3 a, Vec3 b)
    {
        return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
    }

    inline float Length(Vec3 a) { return std::sqrt(Dot(a, a)); }

    // Returns the zero vector unchanged rather than dividing by zero.
    inline Vec3 Normalize(Vec3 a)
    {
        const float len = Length(a);
        return len > 0.0f ? a * (1.0f / len) : a;
    }

    // t is not clamped, so values outside 0 to 1 extrapolate.
    constexpr Vec3 Lerp(Vec3 a, Vec3 b, float t) { return a + (b - a) * t; }

    constexpr float Saturate(float v) { return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v); }

    // The edges must differ, since their difference is the divisor. A quarter of the way gives
    // 0.0625 * 2.5 = 0.15625.
    constexpr float SmoothStep(float edge0, float edge1, float v)
    {
        const float t = Saturate((v - edge0) / (edge1 - edge0));
        return t * t * (3.0f - 2.0f * t);
    }

    // Two unit vectors perpendicular to n and to each other (right-handed: t x b = n).
    inline void OrthonormalBasis(Vec3 n, Vec3& t, Vec3& b)
    {
        // Near the y axis the cross product with y would almost vanish, so x takes over.
        const Vec3 up = std::fabs(n.y) < 0.999f ? Vec3{0.0f, 1.0f, 0.0f} : Vec3{1.0f, 0.0f, 0.0f};
        t = Normalize(Cross(up, n));
        // Needs no normalizing as long as n has unit length. For n = (0, 0, 1), t is (1, 0, 0) and
        // b is (0, 1, 0).
        b = Cross(n, t);
    }
}
