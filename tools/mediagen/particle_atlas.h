#pragma once

#include "image_writer.h"

#include <cstdint>
#include <filesystem>

namespace vessra::mediagen
{
    // Below the media folder.
    inline constexpr const char* kParticleAtlasFile = "Particles/particle_atlas.png";
    // The atlas is kParticleAtlasCells x kParticleAtlasCells sprites.
    inline constexpr uint32_t kParticleAtlasCells = 2;

    // White sprites with straight alpha, one per cell, each fading to zero before its cell's
    // border: a soft disc, a smoke puff of a few overlapping blobs, a spark (bright core, thin
    // rays) and a ring. cellSize must be at least 8.
    Image8 MakeParticleAtlas(uint32_t cellSize);

    // Writes the atlas of 128-pixel cells; returns its path. Throws std::runtime_error on failure.
    std::filesystem::path WriteParticleAtlas(const std::filesystem::path& mediaRoot);
}
