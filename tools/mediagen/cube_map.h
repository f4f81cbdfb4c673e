#pragma once

#include "vector_math.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vessra::mediagen
{
    // Faces in DDS/Vulkan layer order: +X, -X, +Y, -Y, +Z, -Z. Texel (x, y) of a face maps to the
    // direction the Vulkan cube-map face selection sends to it (s right, t down), so a shader
    // sampling with a world direction reads back the texel the generator meant for it.
    constexpr uint32_t kCubeFaceCount = 6;

    struct CubeCoord
    {
        uint32_t Face = 0;
        float S = 0.0f; // 0..1 across the face, texel x grows with s
        float T = 0.0f; // 0..1 down the face, texel y grows with t
    };

    // Direction (not normalised) of face coordinates s, t in 0..1.
    Vec3 CubeFaceDirection(uint32_t face, float s, float t);

    // Normalised direction through the centre of texel (x, y) of a face of the given size.
    Vec3 CubeTexelDirection(uint32_t face, uint32_t x, uint32_t y, uint32_t size);

    CubeCoord DirectionToCubeCoord(Vec3 direction);

    // Exact solid angle of texel (x, y) on a face of the given size; all texels sum to 4 pi.
    float CubeTexelSolidAngle(uint32_t x, uint32_t y, uint32_t size);

    // A float RGB cube map with a mip chain; alpha is written as 1.
    class CubeMap
    {
    public:
        CubeMap(uint32_t faceSize, uint32_t mipCount);

        uint32_t FaceSize() const { return m_faceSize; }
        uint32_t MipCount() const { return static_cast<uint32_t>(m_levels.size()); }
        uint32_t MipSize(uint32_t mip) const { return std::max(1u, m_faceSize >> mip); }

        Vec3& Texel(uint32_t mip, uint32_t face, uint32_t x, uint32_t y);
        const Vec3& Texel(uint32_t mip, uint32_t face, uint32_t x, uint32_t y) const;

        // Bilinear inside the face the direction hits (edges clamp to that face).
        Vec3 SampleBilinear(Vec3 direction, uint32_t mip) const;
        // Bilinear in the two mips around lod, blended (lod clamps to the chain).
        Vec3 SampleLod(Vec3 direction, float lod) const;

        // Fills mips 1.. from mip 0 by 2x2 averaging.
        void BuildMipsByBoxFilter();

        // RGBA16F texels, faces outermost and mips inside, as a DDS cube map stores them.
        std::vector<std::byte> ToRgba16FPayload() const;

    private:
        uint32_t m_faceSize;
        std::vector<std::vector<Vec3>> m_levels; // per mip: six faces, rows top to bottom
    };
}
