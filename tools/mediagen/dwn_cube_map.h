#pragma once

#include "ibl_generator.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

namespace vessra::mediagen
{
    // The Downsampler sample's source: an sRGB RGBA8 cube map with its full mip chain.
    constexpr const char* kDwnCubeMapFile = "Textures/DWN/dwn_cubemap.dds";
    constexpr uint32_t    kDwnCubeMapSize = 512;

    // Mip 0 holds a checkerboard of 16-texel squares in a hue of its own per face, with a grid
    // line every 64 texels, so a level taken from the wrong mip shows a wrong square size.
    // The stored mips 1 and up are the box-filtered chain blended half-way with a marker colour
    // of their level: the sample regenerates them from mip 0, and a level it failed to write
    // keeps its marker. Faces outermost, mips inside, as DDS stores cube maps.
    std::vector<std::byte> BuildDwnCubeMapPayload(uint32_t faceSize);

    WrittenFile WriteDwnCubeMap(const std::filesystem::path& mediaRoot);
}
