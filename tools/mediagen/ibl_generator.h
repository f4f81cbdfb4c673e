#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

namespace vessra::mediagen
{
    // Paths below the media folder, as the programs' configuration names them.
    inline constexpr const char* kDiffuseIblPath = "IBL/mud_road_puresky_Diffuse.dds";
    inline constexpr const char* kSpecularIblPath = "IBL/mud_road_puresky_Specular.dds";
    inline constexpr const char* kBrdfLutPath = "Textures/BRDF/BrdfLut.dds";

    struct IblSettings
    {
        uint32_t SkyFaceSize = 128;            // also the specular map's mip 0
        uint32_t SkySupersamples = 4;          // per texel side, resolves the sun disk
        uint32_t SpecularMipCount = 8;         // 128 down to 1: roughness 0, 1/7, ..., 1
        uint32_t SpecularSampleCount = 512;
        uint32_t IrradianceSourceMip = 2;      // 32x32 faces: 6144 source texels per output texel
        uint32_t DiffuseFaceSize = 32;
        uint32_t DiffuseMipCount = 6;          // 32 down to 1
        uint32_t BrdfLutSize = 128;
        uint32_t BrdfSampleCount = 1024;
    };

    // Fewer samples for slow (sanitizer) builds; same sizes and formats.
    IblSettings FastIblSettings();

    struct WrittenFile
    {
        std::filesystem::path Path;
        size_t Bytes = 0;
    };

    // Renders the procedural sky, convolves and prefilters it and writes the two RGBA16F cube
    // maps, then integrates and writes the BRDF table (R16G16_FLOAT, which has no sRGB form, so
    // loading it with sRGB set cannot change its values). Throws std::runtime_error on failure.
    std::vector<WrittenFile> WriteImageBasedLighting(const std::filesystem::path& mediaRoot, const IblSettings& settings);
}
