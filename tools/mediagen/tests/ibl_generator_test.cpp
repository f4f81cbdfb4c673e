/*
 * Generates the image-based lighting files once with the fast settings and checks them the way a
 * consumer sees them, from the bytes on disk. The suite set-up writes into a scratch folder; the
 * tests then parse a file with ReadDds and find single texels with ChainTexels and CubeTexel. They
 * cover the header fields, the payload size and value range, the orientation of the sky and the
 * limits of the BRDF table. The tests share the generated files and leave them unchanged.
 */
#include "ibl_generator.h"

#include "cube_map.h"
#include "half_float.h"
#include "scratch_folder.h"
#include "sky_model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace vessra::mediagen
{
    namespace
    {
        // What a DDS reader takes from the 148 header bytes, read independently of the writer.
        struct ParsedDds
        {
            uint32_t Width = 0;
            uint32_t Height = 0;
            uint32_t MipCount = 0;
            uint32_t FourCC = 0;
            uint32_t Caps2 = 0;
            uint32_t DxgiFormat = 0;
            uint32_t Dimension = 0;
            uint32_t MiscFlag = 0;
            uint32_t ArraySize = 0;
            std::vector<uint16_t> Halves; // the payload
        };

        // A file that cannot be opened gives an empty buffer, so it takes the same path as one
        // that is too short: a recorded failure and a zeroed result.
        ParsedDds ReadDds(const std::filesystem::path& path)
        {
            std::ifstream file(path, std::ios::binary);
            const std::vector<char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
            ParsedDds dds;
            // 148 is the sum of 4 magic bytes, the 124-byte header and the 20-byte DX10 header.
            if (bytes.size() < 148)
            {
                ADD_FAILURE() << path << " is shorter than the DX10 headers";
                return dds;
            }
            // Copies the four bytes because the char buffer may not be read through a uint32_t
            // pointer. The value is right on a little-endian host, the byte order of DDS.
            auto word = [&](size_t offset) {
                uint32_t v;
                std::memcpy(&v, bytes.data() + offset, 4);
                return v;
            };
            EXPECT_EQ(word(0), 0x20534444u);
            EXPECT_EQ(word(4), 124u);
            // Members are filled by position, so the offsets must follow the declaration order of
            // ParsedDds. The header stores height (12) before width (16), which is why 16 comes
            // first.
            dds = {word(16), word(12), word(28), word(84), word(112), word(128), word(132), word(136), word(140), {}};
            dds.Halves.resize((bytes.size() - 148) / 2);
            std::memcpy(dds.Halves.data(), bytes.data() + 148, dds.Halves.size() * 2);
            return dds;
        }

        // Counts the texels of one face over its first mips levels. Passing a mip index therefore
        // gives the offset of that mip within the face: size 8 and mips 2 give 64 + 16 = 80, where
        // mip 2 starts.
        size_t ChainTexels(uint32_t size, uint32_t mips)
        {
            size_t texels = 0;
            for (uint32_t m = 0; m < mips; ++m)
                texels += static_cast<size_t>(std::max(1u, size >> m)) * std::max(1u, size >> m);
            return texels;
        }

        class IblGeneratorTest : public ::testing::Test
        {
        protected:
            // Runs once before the first test of the suite, so the files are generated a single
            // time per process.
            static void SetUpTestSuite()
            {
                s_root = MakeScratchFolder("ibl_generator");
                s_files = WriteImageBasedLighting(s_root, FastIblSettings());
            }
            static void TearDownTestSuite() { std::filesystem::remove_all(s_root); }

            // RGB of texel (x, y) of a face and mip in an RGBA16F cube payload.
            static Vec3 CubeTexel(const ParsedDds& dds, uint32_t face, uint32_t mip, Vec3 direction)
            {
                // The texel is looked up on the face that the direction itself selects; the face
                // argument is merely compared with it, so a wrong expectation is reported as a
                // failure.
                const CubeCoord c = DirectionToCubeCoord(direction);
                const uint32_t size = std::max(1u, dds.Width >> mip);
                // A coordinate of exactly 1 would give size, one past the last column, so it is
                // clamped to size - 1.
                const auto x = std::min(static_cast<uint32_t>(c.S * size), size - 1);
                const auto y = std::min(static_cast<uint32_t>(c.T * size), size - 1);
                // The payload stores one face after another, each with its whole mip chain. With
                // width 8 and 4 mips a chain has 85 texels, so face 2, mip 1 starts at 2 * 85 + 64
                // = 234.
                size_t texel = ChainTexels(dds.Width, dds.MipCount) * c.Face + ChainTexels(dds.Width, mip) + y * size + x;
                EXPECT_EQ(c.Face, face);
                return {HalfToFloat(dds.Halves[texel * 4]), HalfToFloat(dds.Halves[texel * 4 + 1]), HalfToFloat(dds.Halves[texel * 4 + 2])};
            }

            static inline std::filesystem::path s_root;
            static inline std::vector<WrittenFile> s_files;
        };

        TEST_F(IblGeneratorTest, WritesTheThreeFilesUnderTheConfiguredPaths)
        {
            ASSERT_EQ(s_files.size(), 3u);
            for (const char* relative : {kDiffuseIblPath, kSpecularIblPath, kBrdfLutPath})
            {
                const auto path = s_root / relative;
                ASSERT_TRUE(std::filesystem::exists(path)) << path;
                // Strictly greater than 148, so a file made of headers without a payload fails
                // too.
                EXPECT_GT(std::filesystem::file_size(path), 148u) << "a reader always takes 148 header bytes";
            }
        }

        TEST_F(IblGeneratorTest, CubeMapsAreRgba16FCubesWithFullMipChains)
        {
            struct Expected
            {
                const char* Path;
                uint32_t Size;
                uint32_t Mips;
            };
            const IblSettings settings = FastIblSettings();
            // The specular cube is expected at the face size of the sky, because its first mip is
            // the mirror level.
            const Expected cubes[] = {{kDiffuseIblPath, settings.DiffuseFaceSize, settings.DiffuseMipCount},
                                      {kSpecularIblPath, settings.SkyFaceSize, settings.SpecularMipCount}};
            for (const Expected& e : cubes)
            {
                SCOPED_TRACE(e.Path);
                const ParsedDds dds = ReadDds(s_root / e.Path);
                EXPECT_EQ(dds.Width, e.Size);
                EXPECT_EQ(dds.Height, e.Size);
                EXPECT_EQ(dds.MipCount, e.Mips);
                // Ties the two settings together: 8 mips, for example, fit a face of 1 << 7 = 128
                // texels.
                EXPECT_EQ(1u << (e.Mips - 1), e.Size) << "mips run down to 1x1";
                EXPECT_EQ(dds.FourCC, 0x30315844u);
                EXPECT_EQ(dds.DxgiFormat, 10u);
                EXPECT_EQ(dds.Dimension, 3u);
                EXPECT_EQ(dds.MiscFlag, 4u) << "texture cube";
                EXPECT_EQ(dds.ArraySize, 1u);
                EXPECT_EQ(dds.Caps2, 0xFE00u);
                ASSERT_EQ(dds.Halves.size(), ChainTexels(e.Size, e.Mips) * 6 * 4);
                for (size_t i = 0; i < dds.Halves.size(); ++i)
                {
                    // A NaN fails here as well, while a negative value would mean negative light.
                    const float v = HalfToFloat(dds.Halves[i]);
                    ASSERT_TRUE(std::isfinite(v) && v >= 0.0f) << "value " << i;
                    // Four halves make one texel, so a remainder of 3 selects alpha.
                    if (i % 4 == 3)
                    {
                        ASSERT_EQ(v, 1.0f);
                    }
                }
            }
        }

        TEST_F(IblGeneratorTest, SkyIsOrientedWithTheSunAboveAndTheGroundBelow)
        {
            const SkyModel sky;
            // Face numbers follow the order +X, -X, +Y, -Y, +Z, -Z. Expecting the sun on face 5
            // therefore also requires its direction to point mainly along -Z.
            const ParsedDds specular = ReadDds(s_root / kSpecularIblPath);
            // +Y is up: the mirror mip shows the sun where the model puts it and dark ground below.
            EXPECT_GT(CubeTexel(specular, 5, 0, sky.SunDirection).x, 50.0f);
            EXPECT_LT(CubeTexel(specular, 3, 0, {0, -1, 0}).x, 0.3f);
            EXPECT_GT(CubeTexel(specular, 2, 0, {0, 1, 0}).z, CubeTexel(specular, 2, 0, {0, 1, 0}).x) << "a blue zenith";

            const ParsedDds diffuse = ReadDds(s_root / kDiffuseIblPath);
            const Vec3 up = CubeTexel(diffuse, 2, 0, {0, 1, 0});
            const Vec3 down = CubeTexel(diffuse, 3, 0, {0, -1, 0});
            EXPECT_GT(up.z, 2.0f * down.z);
            // The side facing the sun is brighter than the side facing away from it.
            const Vec3 towardsSun = Normalize({sky.SunDirection.x, 0.0f, sky.SunDirection.z});
            // Both directions are horizontal, so neither gains light by tilting further up towards
            // the sky.
            EXPECT_GT(CubeTexel(diffuse, 5, 0, towardsSun).x, CubeTexel(diffuse, 4, 0, -towardsSun).x);
        }

        TEST_F(IblGeneratorTest, BrdfTableIsTwoChannelHalfFloatInZeroToOne)
        {
            const ParsedDds lut = ReadDds(s_root / kBrdfLutPath);
            const uint32_t size = FastIblSettings().BrdfLutSize;
            EXPECT_EQ(lut.DxgiFormat, 34u) << "R16G16_FLOAT has no sRGB form, so an sRGB load cannot alter it";
            EXPECT_EQ(lut.Dimension, 3u);
            EXPECT_EQ(lut.MiscFlag, 0u);
            EXPECT_EQ(lut.MipCount, 1u);
            EXPECT_EQ(lut.Width, size);
            // Two halves per texel, scale and bias.
            ASSERT_EQ(lut.Halves.size(), static_cast<size_t>(size) * size * 2);
            for (size_t i = 0; i < lut.Halves.size(); i += 2)
            {
                const float scale = HalfToFloat(lut.Halves[i]);
                const float bias = HalfToFloat(lut.Halves[i + 1]);
                ASSERT_GE(scale, 0.0f);
                ASSERT_GE(bias, 0.0f);
                // Reflectance is F0 * scale + bias, so a surface with F0 = 1 reflects scale +
                // bias. The slack of 1e-3 absorbs rounding.
                ASSERT_LE(scale + bias, 1.0f + 1e-3f) << "texel " << i / 2 << " reflects more than it receives";
            }
        }
    }
}
