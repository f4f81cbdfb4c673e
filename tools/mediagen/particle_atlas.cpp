/*
 * Draws an atlas of particle sprites from distance formulas and writes it as a PNG. Each pixel
 * picks a sprite by its cell, gets coordinates within that cell and turns distances into alpha
 * through one shared falloff curve.
 */
#include "particle_atlas.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <stdexcept>

namespace vessra::mediagen
{
    namespace
    {
        // Gives 1 at distance 0, 0 from radius outwards and a smoothstep between: half the radius
        // gives 0.5.
        float SmoothFalloff(float r, float radius)
        {
            const float t = std::clamp(1.0f - r / radius, 0.0f, 1.0f);
            return t * t * (3.0f - 2.0f * t);
        }

        // Alpha of sprite kind at (x, y) in -1 .. 1 cell coordinates.
        float SpriteAlpha(uint32_t kind, float x, float y)
        {
            const float r = std::sqrt(x * x + y * y);
            switch (kind)
            {
            case 0: // soft disc
                return SmoothFalloff(r, 0.9f);
            case 1: // smoke: overlapping blobs at fixed places
            {
                // Each entry holds x, y and radius.
                constexpr std::array<std::array<float, 3>, 4> kBlobs = { { { -0.25f, -0.2f, 0.5f },
                                                                          { 0.3f, -0.1f, 0.45f },
                                                                          { 0.0f, 0.3f, 0.5f },
                                                                          { 0.05f, -0.05f, 0.6f } } };
                float alpha = 0.0f;
                for (const auto& blob : kBlobs)
                {
                    const float dx = x - blob[0], dy = y - blob[1];
                    // Takes the maximum rather than the sum, so overlapping blobs never exceed
                    // 0.7.
                    alpha = std::max(alpha, 0.7f * SmoothFalloff(std::sqrt(dx * dx + dy * dy), blob[2]));
                }
                return alpha * SmoothFalloff(r, 0.95f);
            }
            case 2: // spark: core and four rays
            {
                const float core = SmoothFalloff(r, 0.3f);
                // Small |x| forms the vertical ray and small |y| the horizontal one. In a
                // 128-pixel cell the half-width 0.06 is just under 4 pixels.
                const float rays = std::max(SmoothFalloff(std::abs(x), 0.06f), SmoothFalloff(std::abs(y), 0.06f)) * SmoothFalloff(r, 0.9f);
                return std::max(core, 0.8f * rays);
            }
            default: // ring
                // Full at radius 0.5, fading to zero at 0.2 and 0.8.
                return SmoothFalloff(std::abs(r - 0.5f), 0.3f);
            }
        }
    }

    Image8 MakeParticleAtlas(uint32_t cellSize)
    {
        // Also rules out zero, by which the loops below would divide.
        if (cellSize < 8)
            throw std::invalid_argument("particle atlas cells must be at least 8 pixels");
        const uint32_t side = cellSize * kParticleAtlasCells;
        Image8 atlas(side, side, 4);
        for (uint32_t y = 0; y < side; ++y)
        {
            for (uint32_t x = 0; x < side; ++x)
            {
                // Cells count row by row: with 128-pixel cells, pixel (130, 10) is in cell 1 and
                // (10, 130) in cell 2.
                const uint32_t kind = (y / cellSize) * kParticleAtlasCells + x / cellSize;
                // Sampling at pixel centres keeps the sprite symmetric: 128 pixels run from -0.992
                // to 0.992.
                const float u = ((x % cellSize) + 0.5f) / cellSize * 2.0f - 1.0f;
                const float v = ((y % cellSize) + 0.5f) / cellSize * 2.0f - 1.0f;
                uint8_t* pixel = atlas.At(x, y);
                // White even where alpha is zero, so texture filtering cannot pull a dark fringe
                // into the edges.
                pixel[0] = pixel[1] = pixel[2] = 255;
                pixel[3] = static_cast<uint8_t>(std::lround(std::clamp(SpriteAlpha(kind, u, v), 0.0f, 1.0f) * 255.0f));
            }
        }
        return atlas;
    }

    std::filesystem::path WriteParticleAtlas(const std::filesystem::path& mediaRoot)
    {
        const std::filesystem::path path = mediaRoot / kParticleAtlasFile;
        std::filesystem::create_directories(path.parent_path());
        WritePng(path, MakeParticleAtlas(128));
        return path;
    }
}
