/*
 * Renders one sky cube map in memory and derives the diffuse and the specular map from it, then
 * integrates a BRDF table that takes nothing from the sky. Each result becomes a DDS file below
 * the media root. The returned list records path and size on disk in the order diffuse, specular,
 * table.
 */
#include "ibl_generator.h"

#include "brdf_lut.h"
#include "dds_writer.h"
#include "ggx_prefilter.h"
#include "irradiance_convolution.h"
#include "sky_model.h"

#include <bit>

namespace vessra::mediagen
{
    namespace
    {
        WrittenFile WriteCube(const std::filesystem::path& path, const CubeMap& cube)
        {
            // Creates missing parent folders; folders that already exist are not an error.
            std::filesystem::create_directories(path.parent_path());
            const DdsImageDesc desc{cube.FaceSize(), cube.FaceSize(), cube.MipCount(), true, DxgiFormat::R16G16B16A16Float};
            WriteDdsFile(path, desc, cube.ToRgba16FPayload());
            return {path, std::filesystem::file_size(path)};
        }
    }

    IblSettings FastIblSettings()
    {
        IblSettings settings;
        // Counted per texel side, so 4 samples per texel instead of 16. The next two counts drop
        // to an eighth and a quarter of their defaults.
        settings.SkySupersamples = 2;
        settings.SpecularSampleCount = 64;
        settings.BrdfSampleCount = 256;
        return settings;
    }

    std::vector<WrittenFile> WriteImageBasedLighting(const std::filesystem::path& mediaRoot, const IblSettings& settings)
    {
        std::vector<WrittenFile> written;
        const SkyModel sky;
        // For a power of two this is the number of levels down to 1x1: 128 gives 8.
        const uint32_t fullChain = static_cast<uint32_t>(std::bit_width(settings.SkyFaceSize));
        const CubeMap skyCube = RenderSky(sky, settings.SkyFaceSize, fullChain, settings.SkySupersamples);

        const CubeMap diffuse = ConvolveIrradiance(skyCube, settings.IrradianceSourceMip, settings.DiffuseFaceSize,
                                                   settings.DiffuseMipCount);
        written.push_back(WriteCube(mediaRoot / kDiffuseIblPath, diffuse));

        const CubeMap specular = PrefilterGgx(skyCube, settings.SpecularMipCount, settings.SpecularSampleCount);
        written.push_back(WriteCube(mediaRoot / kSpecularIblPath, specular));

        const std::filesystem::path lutPath = mediaRoot / kBrdfLutPath;
        std::filesystem::create_directories(lutPath.parent_path());
        const std::vector<Vec2> lut = BuildBrdfLut(settings.BrdfLutSize, settings.BrdfSampleCount);
        // A plain 2D image with one mip, unlike the cube maps above.
        const DdsImageDesc lutDesc{settings.BrdfLutSize, settings.BrdfLutSize, 1, false, DxgiFormat::R16G16Float};
        WriteDdsFile(lutPath, lutDesc, BrdfLutToRg16FPayload(lut));
        written.push_back({lutPath, std::filesystem::file_size(lutPath)});
        return written;
    }
}
