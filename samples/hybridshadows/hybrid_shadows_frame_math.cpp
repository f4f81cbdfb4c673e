/*
 * Turns render sizes, noise tables, light data and settings into plain values, keeping no state
 * between calls and touching no device. Tables and modes are checked here and stop with a critical
 * error when wrong, while the geometric functions take non-zero sizes and axes as a precondition.
 * In a frame, the result of TanHalfSunAngle feeds SunSizeInLightSpace, and both values then go
 * into MakeTraceShadowConstants.
 */
#include "hybrid_shadows_frame_math.h"

#include "lum_classifier.h"
#include "lum_denoiser.h"
#include "lum_tile_lists.h"

#include "core/assert.h"

#include <cmath>
#include <cstring>
#include <numbers>

namespace vessra
{
    namespace
    {
        constexpr uint32_t kSobolDimensions = 256;
        constexpr uint32_t kTileDimensions  = 8;
        constexpr uint32_t kNoiseChannels   = 4;
        constexpr float    kGoldenRatio     = 1.618034f;
        // The noise offset repeats every 256 frames, so its float stays exact.
        constexpr uint32_t kNoiseFramePeriod = 256;

        // Uses xyz alone and returns w = 0, so the result is a direction that a matrix's
        // translation leaves alone.
        Vec4 Cross(const Vec4& a, const Vec4& b)
        {
            return Vec4{ a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x, 0.0f };
        }

        // The vector must not have zero length, since the division has no guard;
        // SunSizeInLightSpace picks its inputs accordingly.
        Vec4 Normalize(const Vec4& v)
        {
            const float length = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
            return Vec4{ v.x / length, v.y / length, v.z / length, 0.0f };
        }
    } // namespace

    ShadowTileGrid ShadowTileGrid::ForRenderSize(uint32_t width, uint32_t height)
    {
        // Rounds up so a partial tile at the right or bottom edge still counts: with 8 x 4 tiles,
        // 1920 x 1080 gives 240 x 270, and a height of 1081 gives 271 rows.
        return ShadowTileGrid{ (width + LUM_SHADOW_TILE_WIDTH - 1) / LUM_SHADOW_TILE_WIDTH,
                               (height + LUM_SHADOW_TILE_HEIGHT - 1) / LUM_SHADOW_TILE_HEIGHT };
    }

    uint32_t ShadowTileGrid::WorkQueueBytes() const
    {
        // Sized for the worst case of every tile being queued: 240 x 270 tiles need 64,800
        // records, or 1,036,800 bytes.
        return TileCount() * LUM_SHADOW_RECORD_WORDS * sizeof(uint32_t);
    }

    std::vector<uint8_t> BuildBlueNoiseTexture(const BlueNoiseSamplerTables& tables)
    {
        constexpr uint32_t kTexels = kBlueNoiseTextureSize * kBlueNoiseTextureSize;
        // The loops below index the tables without bounds checks, so wrong sizes must stop here.
        Assert(AssertLevel::Critical,
               tables.Sobol.size() == kSobolDimensions * kSobolDimensions && tables.RankingTile.size() == kTexels * kTileDimensions &&
                   tables.ScramblingTile.size() == kTexels * kTileDimensions,
               L"The blue-noise tables do not have their sizes");
        std::vector<uint8_t> bytes(kTexels * kNoiseChannels);
        for (uint32_t y = 0; y < kBlueNoiseTextureSize; ++y)
            for (uint32_t x = 0; x < kBlueNoiseTextureSize; ++x)
                for (uint32_t c = 0; c < kNoiseChannels; ++c)
                {
                    // The tables run column by column but the output row by row: texel (2, 3)
                    // reads p = 259 and writes from byte 1544.
                    const uint32_t p      = x * kBlueNoiseTextureSize + y;
                    // The mask keeps the row within the 256 Sobol samples whatever the table
                    // holds.
                    const uint32_t sample = tables.RankingTile[p * kTileDimensions + c] & 0xFFu;
                    const uint32_t v      = (tables.Sobol[sample * kSobolDimensions + c] ^ tables.ScramblingTile[p * kTileDimensions + c]) & 0xFFu;
                    // The cast truncates, so 127 and 128 both become 127, and 255 becomes 254.
                    const float    value  = (static_cast<float>(v) + 0.5f) / 256.0f * 255.0f;
                    bytes[(y * kBlueNoiseTextureSize + x) * kNoiseChannels + c] = static_cast<uint8_t>(value);
                }
        return bytes;
    }

    uint32_t ClassifierContextFlags(int32_t classificationMode, bool invertedDepth)
    {
        uint32_t flags = LUM_CLASSIFIER_SHADOW;
        if (classificationMode == 0)
            flags |= LUM_CLASSIFIER_CLASSIFICATION_MODE_0;
        else if (classificationMode == 1)
            flags |= LUM_CLASSIFIER_CLASSIFICATION_MODE_1;
        else
            CriticalError(L"Invalid Classification Mode");
        return invertedDepth ? flags | LUM_CLASSIFIER_ENABLE_DEPTH_INVERTED : flags;
    }

    uint32_t DenoiserContextFlags(bool invertedDepth)
    {
        return invertedDepth ? LUM_DENOISER_SHADOWS | LUM_DENOISER_INVERTED_DEPTH : LUM_DENOISER_SHADOWS;
    }

    float TanHalfSunAngle(float sunSolidAngleDegrees)
    {
        // Degrees become radians, then half of that: 0.5 degrees gives a tangent of about 0.00436.
        return std::tan(sunSolidAngleDegrees * 2.0f * std::numbers::pi_v<float> / 360.0f * 0.5f);
    }

    float SunSizeInLightSpace(const Vec4& lightAxis, float tanHalfSunAngle, const Mat4& lightView)
    {
        const Vec4 axis = Vec4{ lightAxis.x, lightAxis.y, lightAxis.z, 0.0f };
        // An axis along z would make the cross product vanish and Normalize divide by zero, so x
        // stands in as the up vector there.
        const Vec4 up   = std::fabs(axis.z) < 0.99999f ? Vec4{ 0.0f, 0.0f, 1.0f, 0.0f } : Vec4{ 1.0f, 0.0f, 0.0f, 0.0f };
        const Vec4 side = Normalize(Cross(up, axis));
        const Vec4 a    = Normalize(axis);
        // A point on the rim of the disc at unit distance: the unit axis plus a perpendicular step
        // of the tangent's length.
        const Vec4 edge = Vec4{ side.x * tanHalfSunAngle + a.x, side.y * tanHalfSunAngle + a.y, side.z * tanHalfSunAngle + a.z, 0.0f };
        const Vec4 seen = lightView * edge;
        return std::sqrt(seen.x * seen.x + seen.y * seen.y) / seen.z;
    }

    CascadeTransform ComputeCascadeTransform(const Mat4& cascadeProjection, const Vec4& cellTransform)
    {
        // Clip xy to the cell's texture coordinates; the orthographic projection times this is a
        // scale and an offset per axis.
        Mat4 clipToCell       = Mat4::Identity();
        // Column 2 stays identity, so depth passes through unchanged.
        clipToCell.Columns[0] = Vec4{ cellTransform.x, 0.0f, 0.0f, 0.0f };
        clipToCell.Columns[1] = Vec4{ 0.0f, cellTransform.y, 0.0f, 0.0f };
        clipToCell.Columns[3] = Vec4{ cellTransform.z, cellTransform.w, 0.0f, 1.0f };
        // The projection applies first. A projection scale of 0.1 and offset of 0.2 in a cell with
        // scale 0.5 and offset 0.5 give 0.05 and 0.6.
        const Mat4 m          = clipToCell * cascadeProjection;
        return CascadeTransform{ Vec4{ m.Columns[0].x, m.Columns[1].y, m.Columns[2].z, 1.0f },
                                 Vec4{ m.Columns[3].x, m.Columns[3].y, m.Columns[3].z, 0.0f } };
    }

    TraceShadowConstants MakeTraceShadowConstants(uint32_t renderWidth, uint32_t renderHeight, const float lightDirection[3],
                                                  float sunSizeLightSpace, bool useRecordMaxT, uint32_t frameCounter,
                                                  float tanHalfSunAngle, const float inverseViewProjection[16])
    {
        TraceShadowConstants constants = {};
        constants.Size[0]              = static_cast<float>(renderWidth);
        constants.Size[1]              = static_cast<float>(renderHeight);
        constants.Size[2]              = 1.0f / static_cast<float>(renderWidth);
        constants.Size[3]              = 1.0f / static_cast<float>(renderHeight);
        // The size comes from the member because the array parameter is really a pointer.
        std::memcpy(constants.LightDirection, lightDirection, sizeof(constants.LightDirection));
        constants.SunSizeLightSpace = sunSizeLightSpace;
        constants.RayTMin           = kShadowRayTMin;
        constants.UseRecordMaxT     = useRecordMaxT ? 1.0f : 0.0f;
        // The remainder is taken on the integer, before the product; the counter's own wrap at
        // 2^32 is a multiple of 256, so it causes no jump.
        constants.NoiseOffset       = static_cast<float>(frameCounter % kNoiseFramePeriod) * kGoldenRatio;
        constants.TanHalfSunAngle   = tanHalfSunAngle;
        std::memcpy(constants.InverseViewProjection, inverseViewProjection, sizeof(constants.InverseViewProjection));
        return constants;
    }

    std::array<uint32_t, 3> ShadowRayDispatchArguments(uint32_t queuedTiles)
    {
        return { LUM_INDIRECT_GROUPS_X(queuedTiles), LUM_INDIRECT_GROUPS_Y(queuedTiles), 1u };
    }

} // namespace vessra
