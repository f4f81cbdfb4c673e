#pragma once

// CPU model of the shading-rate classification, written from its definition: per tile, the
// history is read at each pixel's previous position (nearest texel, clamped), luminance is
// Rec. 709, and a direction is coarsened when every neighbour difference inside its 2- (or 4-)
// aligned blocks of the tile is below varianceCutoff + motionFactor * the tile's fastest motion
// in pixels. Rates 4x1 and 1x4 do not exist and fall back to 2x1 and 1x2.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace lumora::test
{
    struct VrsInputs
    {
        uint32_t           width = 0, height = 0;
        std::vector<float> color;  // RGBA per pixel
        std::vector<float> motion; // RG per pixel, as stored
        float              scale[2] = { 1.0f, 1.0f };
        float              varianceCutoff = 0.0f;
        float              motionFactor   = 0.0f;
    };

    inline float MotionX(const VrsInputs& in, uint32_t x, uint32_t y)
    {
        return in.motion[(size_t(y) * in.width + x) * 2] * in.scale[0] * float(in.width);
    }
    inline float MotionY(const VrsInputs& in, uint32_t x, uint32_t y)
    {
        return in.motion[(size_t(y) * in.width + x) * 2 + 1] * in.scale[1] * float(in.height);
    }

    inline float ReprojectedLuminance(const VrsInputs& in, uint32_t x, uint32_t y)
    {
        const int px = std::clamp(int(std::floor(float(x) + 0.5f - MotionX(in, x, y))), 0, int(in.width) - 1);
        const int py = std::clamp(int(std::floor(float(y) + 0.5f - MotionY(in, x, y))), 0, int(in.height) - 1);
        const float* c = &in.color[(size_t(py) * in.width + size_t(px)) * 4];
        return 0.2126f * c[0] + 0.7152f * c[1] + 0.0722f * c[2];
    }

    // One byte per tile, row major, ceil(width / tile) x ceil(height / tile).
    inline std::vector<uint8_t> ReferenceShadingRates(const VrsInputs& in, uint32_t tile, bool additionalRates)
    {
        const uint32_t tilesX = (in.width + tile - 1) / tile, tilesY = (in.height + tile - 1) / tile;
        std::vector<uint8_t> rates(size_t(tilesX) * tilesY);
        for (uint32_t ty = 0; ty < tilesY; ++ty)
            for (uint32_t tx = 0; tx < tilesX; ++tx)
            {
                const uint32_t x0 = tx * tile, y0 = ty * tile;
                const uint32_t x1 = std::min(x0 + tile, in.width), y1 = std::min(y0 + tile, in.height);
                float          fastest = 0.0f;
                // Largest difference per direction, [0] inside 2-blocks, [1] inside 4-blocks.
                float horizontal[2] = { 0.0f, 0.0f }, vertical[2] = { 0.0f, 0.0f };
                for (uint32_t y = y0; y < y1; ++y)
                    for (uint32_t x = x0; x < x1; ++x)
                    {
                        fastest = std::max(fastest, std::hypot(MotionX(in, x, y), MotionY(in, x, y)));
                        const float here = ReprojectedLuminance(in, x, y);
                        if (x + 1 < x1)
                        {
                            const float d = std::abs(ReprojectedLuminance(in, x + 1, y) - here);
                            if (x / 2 == (x + 1) / 2)
                                horizontal[0] = std::max(horizontal[0], d);
                            if (x / 4 == (x + 1) / 4)
                                horizontal[1] = std::max(horizontal[1], d);
                        }
                        if (y + 1 < y1)
                        {
                            const float d = std::abs(ReprojectedLuminance(in, x, y + 1) - here);
                            if (y / 2 == (y + 1) / 2)
                                vertical[0] = std::max(vertical[0], d);
                            if (y / 4 == (y + 1) / 4)
                                vertical[1] = std::max(vertical[1], d);
                        }
                    }
                const float threshold = in.varianceCutoff + in.motionFactor * fastest;
                uint32_t    w = horizontal[0] < threshold ? 2 : 1;
                uint32_t    h = vertical[0] < threshold ? 2 : 1;
                if (additionalRates)
                {
                    if (w == 2 && horizontal[1] < threshold)
                        w = 4;
                    if (h == 2 && vertical[1] < threshold)
                        h = 4;
                    if (h == 1)
                        w = std::min(w, 2u);
                    if (w == 1)
                        h = std::min(h, 2u);
                }
                const uint32_t log2W = w == 4 ? 2 : w - 1, log2H = h == 4 ? 2 : h - 1;
                rates[size_t(ty) * tilesX + tx] = uint8_t((log2W << 2) | log2H);
            }
        return rates;
    }
}
