#pragma once

#include "ibl_generator.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

namespace vessra::mediagen
{
    // The Tone mapper sample's high-dynamic-range test image: linear RGBA16F, one mip.
    constexpr const char* kTmqTestImageFile   = "Textures/TMQ/LuxoDoubleChecker_EXR_ARGB_16F_1.dds";
    constexpr uint32_t    kTmqTestImageWidth  = 1920;
    constexpr uint32_t    kTmqTestImageHeight = 1080;
    constexpr float       kTmqPeakValue       = 2000.0f;

    // Scene-linear colour of texel (x, y), from top to bottom: a double checker (120-texel
    // squares alternating bright and dark, each cut by a 15-texel checker at a quarter of the
    // value, a tint per row of squares), six saturated colour ramps and a grey ramp rising
    // exponentially from 2^-16 of the peak at the left to the peak at the right, and a strip of
    // soft highlights whose peaks halve from the peak value leftwards.
    std::array<float, 3> TmqTestImageTexel(uint32_t x, uint32_t y);

    // The image as half floats (alpha 1), rows top to bottom.
    std::vector<std::byte> BuildTmqTestImagePayload();

    WrittenFile WriteTmqTestImage(const std::filesystem::path& mediaRoot);
}
