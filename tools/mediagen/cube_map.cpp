/*
 * Maps directions to cube faces and back, and stores a mip-mapped RGB cube addressed through that
 * mapping. CubeFaceDirection and DirectionToCubeCoord are inverses up to vector length, so a sign
 * changed in one must be changed in the other. Sampling goes from direction to face coordinates to
 * texels of that face. Mip 0 must be filled before the box filter runs, because each smaller level
 * is computed from the one above it.
 */
#include "cube_map.h"

#include "half_float.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>

namespace vessra::mediagen
{
    namespace
    {
        // The values are the layer indices used in storage and in the payload, so their order must
        // not change.
        enum Face : uint32_t { PosX = 0, NegX, PosY, NegY, PosZ, NegZ };

        // Integral of the solid angle over the face plane z = 1 from the origin to (x, y).
        float AreaElement(float x, float y)
        {
            // The result is negative when x and y have opposite signs; the corner differences in
            // CubeTexelSolidAngle rely on that for texels on either side of the face centre.
            return std::atan2(x * y, std::sqrt(x * x + y * y + 1.0f));
        }
    }

    Vec3 CubeFaceDirection(uint32_t face, float s, float t)
    {
        const float u = 2.0f * s - 1.0f;
        const float v = 2.0f * t - 1.0f;
        switch (face)
        {
        // The major axis is fixed at 1 or -1 and the other two components carry u and v. On +X, s
        // = 0.5 and t = 0.25 give u = 0 and v = -0.5, hence (1, 0.5, 0).
        case PosX: return {1.0f, -v, -u};
        case NegX: return {-1.0f, -v, u};
        case PosY: return {u, 1.0f, v};
        case NegY: return {u, -1.0f, -v};
        case PosZ: return {u, -v, 1.0f};
        case NegZ: return {-u, -v, -1.0f};
        default: throw std::out_of_range("cube face " + std::to_string(face));
        }
    }

    Vec3 CubeTexelDirection(uint32_t face, uint32_t x, uint32_t y, uint32_t size)
    {
        const float inv = 1.0f / static_cast<float>(size);
        return Normalize(CubeFaceDirection(face, (static_cast<float>(x) + 0.5f) * inv, (static_cast<float>(y) + 0.5f) * inv));
    }

    // Picks the axis with the largest magnitude, divides the other two components by it and maps
    // -1..1 to 0..1. For (2, 1, 0) the face is +X with sc = 0, tc = -1 and ma = 2, giving s = 0.5
    // and t = 0.25. The input need not be normalised.
    CubeCoord DirectionToCubeCoord(Vec3 d)
    {
        const float ax = std::fabs(d.x);
        const float ay = std::fabs(d.y);
        const float az = std::fabs(d.z);
        uint32_t face = 0;
        float sc = 0.0f;
        float tc = 0.0f;
        float ma = 1.0f;
        // Ties go to z, then y, as the Vulkan selection rule does.
        if (az >= ax && az >= ay)
        {
            face = d.z >= 0.0f ? PosZ : NegZ;
            sc = d.z >= 0.0f ? d.x : -d.x;
            tc = -d.y;
            ma = az;
        }
        else if (ay >= ax)
        {
            face = d.y >= 0.0f ? PosY : NegY;
            sc = d.x;
            tc = d.y >= 0.0f ? d.z : -d.z;
            ma = ay;
        }
        else
        {
            face = d.x >= 0.0f ? PosX : NegX;
            sc = d.x >= 0.0f ? -d.z : d.z;
            tc = -d.y;
            ma = ax;
        }
        // Only a zero vector has a zero major axis; it gets the centre of +Z instead of a division
        // by zero.
        if (ma <= 0.0f)
            return {PosZ, 0.5f, 0.5f};
        return {face, 0.5f * (sc / ma + 1.0f), 0.5f * (tc / ma + 1.0f)};
    }

    float CubeTexelSolidAngle(uint32_t x, uint32_t y, uint32_t size)
    {
        // The face plane spans -1..1, so a texel is 2 / size wide.
        const float inv = 2.0f / static_cast<float>(size);
        const float x0 = static_cast<float>(x) * inv - 1.0f;
        const float y0 = static_cast<float>(y) * inv - 1.0f;
        const float x1 = x0 + inv;
        const float y1 = y0 + inv;
        // Adds and subtracts the four corner integrals to leave just the texel's rectangle. For
        // size 1 each corner contributes pi / 6, so the face covers 2 pi / 3, a sixth of the
        // sphere.
        return AreaElement(x0, y0) - AreaElement(x0, y1) - AreaElement(x1, y0) + AreaElement(x1, y1);
    }

    CubeMap::CubeMap(uint32_t faceSize, uint32_t mipCount) : m_faceSize(faceSize)
    {
        // bit_width is the length of the full chain down to 1x1: size 256 allows 9 mips, size 5
        // allows 3 (5, 2, 1).
        if (faceSize == 0 || mipCount == 0 || mipCount > static_cast<uint32_t>(std::bit_width(faceSize)))
            throw std::invalid_argument("cube map: bad size " + std::to_string(faceSize) + " with " +
                                        std::to_string(mipCount) + " mips");
        m_levels.resize(mipCount);
        for (uint32_t mip = 0; mip < mipCount; ++mip)
        {
            const size_t size = MipSize(mip);
            m_levels[mip].resize(size * size * kCubeFaceCount);
        }
    }

    Vec3& CubeMap::Texel(uint32_t mip, uint32_t face, uint32_t x, uint32_t y)
    {
        const size_t size = MipSize(mip);
        // Rows are contiguous within a face and faces within a level: at size 4, face 2, y = 1, x
        // = 3 is element (2 * 4 + 1) * 4 + 3 = 39. Callers must keep all indices in range.
        return m_levels[mip][(face * size + y) * size + x];
    }

    const Vec3& CubeMap::Texel(uint32_t mip, uint32_t face, uint32_t x, uint32_t y) const
    {
        // Must use the same layout as the non-const overload.
        const size_t size = MipSize(mip);
        return m_levels[mip][(face * size + y) * size + x];
    }

    Vec3 CubeMap::SampleBilinear(Vec3 direction, uint32_t mip) const
    {
        const CubeCoord c = DirectionToCubeCoord(direction);
        const uint32_t size = MipSize(mip);
        const float maxCoord = static_cast<float>(size - 1);
        // Subtracting 0.5 puts texel centres on whole numbers: at size 4, s = 0.5 gives 1.5,
        // halfway between texels 1 and 2. The clamp also keeps the value non-negative for the
        // unsigned cast below.
        const float fx = std::clamp(c.S * static_cast<float>(size) - 0.5f, 0.0f, maxCoord);
        const float fy = std::clamp(c.T * static_cast<float>(size) - 0.5f, 0.0f, maxCoord);
        const auto x0 = static_cast<uint32_t>(fx);
        const auto y0 = static_cast<uint32_t>(fy);
        // On the last texel the neighbour is the texel itself, and the blend factor is then 0.
        const uint32_t x1 = std::min(x0 + 1, size - 1);
        const uint32_t y1 = std::min(y0 + 1, size - 1);
        const float tx = fx - static_cast<float>(x0);
        const float ty = fy - static_cast<float>(y0);
        const Vec3 top = Lerp(Texel(mip, c.Face, x0, y0), Texel(mip, c.Face, x1, y0), tx);
        const Vec3 bottom = Lerp(Texel(mip, c.Face, x0, y1), Texel(mip, c.Face, x1, y1), tx);
        return Lerp(top, bottom, ty);
    }

    Vec3 CubeMap::SampleLod(Vec3 direction, float lod) const
    {
        const float maxLod = static_cast<float>(MipCount() - 1);
        lod = std::clamp(lod, 0.0f, maxLod);
        const auto mip0 = static_cast<uint32_t>(lod);
        const float t = lod - static_cast<float>(mip0);
        const Vec3 a = SampleBilinear(direction, mip0);
        // A whole lod or the last mip needs one level only, which also avoids reading past the
        // chain. A lod of 2.25 goes on to blend a quarter of mip 3 into mip 2.
        if (t <= 0.0f || mip0 + 1 >= MipCount())
            return a;
        return Lerp(a, SampleBilinear(direction, mip0 + 1), t);
    }

    void CubeMap::BuildMipsByBoxFilter()
    {
        // Levels must be built in ascending order, since each reads the finished level before it.
        for (uint32_t mip = 1; mip < MipCount(); ++mip)
        {
            const uint32_t size = MipSize(mip);
            const uint32_t parentSize = MipSize(mip - 1);
            for (uint32_t face = 0; face < kCubeFaceCount; ++face)
                for (uint32_t y = 0; y < size; ++y)
                    for (uint32_t x = 0; x < size; ++x)
                    {
                        // Child texel x averages parent columns 2x and 2x + 1, so x = 3 reads 6
                        // and 7; rows work the same way.
                        const uint32_t px = std::min(2 * x, parentSize - 1);
                        const uint32_t py = std::min(2 * y, parentSize - 1);
                        const uint32_t px1 = std::min(px + 1, parentSize - 1);
                        const uint32_t py1 = std::min(py + 1, parentSize - 1);
                        Texel(mip, face, x, y) = (Texel(mip - 1, face, px, py) + Texel(mip - 1, face, px1, py) +
                                                  Texel(mip - 1, face, px, py1) + Texel(mip - 1, face, px1, py1)) * 0.25f;
                    }
        }
    }

    std::vector<std::byte> CubeMap::ToRgba16FPayload() const
    {
        constexpr size_t kTexelBytes = 4 * sizeof(uint16_t);
        // Alpha is the same for every texel, so it is converted once.
        const uint16_t one = FloatToHalf(1.0f);
        std::vector<std::byte> out;
        for (uint32_t face = 0; face < kCubeFaceCount; ++face)
            for (uint32_t mip = 0; mip < MipCount(); ++mip)
            {
                const uint32_t size = MipSize(mip);
                for (uint32_t y = 0; y < size; ++y)
                    for (uint32_t x = 0; x < size; ++x)
                    {
                        const Vec3& c = Texel(mip, face, x, y);
                        const uint16_t texel[4] = {FloatToHalf(c.x), FloatToHalf(c.y), FloatToHalf(c.z), one};
                        const size_t at = out.size();
                        out.resize(at + kTexelBytes);
                        std::memcpy(out.data() + at, texel, kTexelBytes);
                    }
            }
        return out;
    }
}
