#pragma once

// The hybrid shadows module's CPU-side maths and tables, kept apart from the module so tests can
// check them without a device: the tile grid, the blue-noise texture, the effect context flags,
// the sun's size in light space, the cascade transforms handed to the classifier, the trace
// pass's constant block and the ray dispatch's arguments.

#include "core/math/vector_math.h"

#include <array>
#include <cstdint>
#include <vector>

namespace vessra
{
    // The classifier's 8 x 4 pixel tiles over a render size.
    struct ShadowTileGrid
    {
        uint32_t TilesX = 0;
        uint32_t TilesY = 0;

        static ShadowTileGrid ForRenderSize(uint32_t width, uint32_t height);
        uint32_t TileCount() const { return TilesX * TilesY; }
        // One 16-byte record per tile.
        uint32_t WorkQueueBytes() const;
    };

    // The blue-noise sampler tables, 32-bit entries in 0..255.
    struct BlueNoiseSamplerTables
    {
        std::vector<uint32_t> Sobol;          // 256 samples x 256 dimensions, entry s * 256 + d
        std::vector<uint32_t> RankingTile;    // 128 x 128 pixels x 8 dimensions, entry p * 8 + d
        std::vector<uint32_t> ScramblingTile; // same shape
    };

    inline constexpr uint32_t kBlueNoiseTextureSize = 128;

    // The 128 x 128 RGBA8 blue-noise texture, rows top to bottom: channel c of texel (x, y) is
    // sobol[ranking[p * 8 + c] * 256 + c] ^ scrambling[p * 8 + c] with p = x * 128 + y (the column
    // picks the block of 128), mapped to a byte as (v + 0.5) / 256 * 255 in single precision.
    std::vector<uint8_t> BuildBlueNoiseTexture(const BlueNoiseSamplerTables& tables);

    // Context flags of the two effects for a classification mode (0 or 1) and depth direction.
    // The denoiser's shadow passes select their inverted-depth variant with its flag 4.
    uint32_t ClassifierContextFlags(int32_t classificationMode, bool invertedDepth);
    uint32_t DenoiserContextFlags(bool invertedDepth);

    // tan of half the sun's apparent angle, from the angle in degrees.
    float TanHalfSunAngle(float sunSolidAngleDegrees);

    // The radius of the sun's disc over its distance, seen in the light's view: lightAxis is the
    // third row of the light's inverse view, lightView the light's view (framework matrices).
    float SunSizeInLightSpace(const Vec4& lightAxis, float tanHalfSunAngle, const Mat4& lightView);

    // Per cascade: a light-view-space position p maps to the shadow atlas as p * Scale + Offset
    // (xy texture coordinates of the cell, z the depth the map stores). cellTransform is the shadow
    // pool's transformation of the cascade's cell.
    struct CascadeTransform
    {
        Vec4 Scale;
        Vec4 Offset;
    };
    CascadeTransform ComputeCascadeTransform(const Mat4& cascadeProjection, const Vec4& cellTransform);

    // The trace pass's 128-byte constant block.
    struct TraceShadowConstants
    {
        float Size[4];            // render width, height, 1 / width, 1 / height
        float LightDirection[3];  // the direction the light travels
        float SunSizeLightSpace;
        float Unused[4];          // not read by the shader
        float RayTMin;
        float UseRecordMaxT;      // 1: rays end at the work-queue record's maximum distance
        float NoiseOffset;        // (frame mod 256) * golden ratio
        float TanHalfSunAngle;
        float InverseViewProjection[16];
    };
    static_assert(sizeof(TraceShadowConstants) == 128);

    inline constexpr float kShadowRayTMin = 0.0001f;

    TraceShadowConstants MakeTraceShadowConstants(uint32_t renderWidth, uint32_t renderHeight, const float lightDirection[3],
                                                  float sunSizeLightSpace, bool useRecordMaxT, uint32_t frameCounter,
                                                  float tanHalfSunAngle, const float inverseViewProjection[16]);

    // Indirect arguments of the trace and tile-view passes for n queued tiles: one group per tile
    // over two dimensions, since one dimension holds at most 65,535 groups.
    std::array<uint32_t, 3> ShadowRayDispatchArguments(uint32_t queuedTiles);

} // namespace vessra
