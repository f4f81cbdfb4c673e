#include "dwn_cube_map.h"

#include "dds_writer.h"
#include "scratch_folder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <vector>

namespace vessra::mediagen
{
    namespace
    {
        constexpr uint32_t kSmallFace = 64; // seven levels

        // Texel (x, y) of a face and mip in a payload of kSmallFace faces.
        std::array<uint8_t, 4> Texel(const std::vector<std::byte>& payload, uint32_t face, uint32_t mip, uint32_t x, uint32_t y)
        {
            size_t faceBytes = 0;
            for (uint32_t m = 0; m < 7; ++m)
                faceBytes += size_t(kSmallFace >> m) * (kSmallFace >> m) * 4;
            size_t offset = face * faceBytes;
            for (uint32_t m = 0; m < mip; ++m)
                offset += size_t(kSmallFace >> m) * (kSmallFace >> m) * 4;
            offset += (size_t(y) * (kSmallFace >> mip) + x) * 4;
            std::array<uint8_t, 4> texel;
            std::memcpy(texel.data(), payload.data() + offset, 4);
            return texel;
        }

        TEST(DwnCubeMap, FacesDifferAndEveryStoredMipCarriesItsMarker)
        {
            const std::vector<std::byte> payload = BuildDwnCubeMapPayload(kSmallFace);
            DdsImageDesc                 desc;
            desc.Width = desc.Height = kSmallFace;
            desc.MipCount            = 7;
            desc.IsCubeMap           = true;
            desc.Format              = DxgiFormat::R8G8B8A8UnormSrgb;
            ASSERT_EQ(payload.size(), DdsPayloadSize(desc));

            // A bright square of each face: six different colours.
            std::set<std::array<uint8_t, 4>> faceColours;
            for (uint32_t face = 0; face < 6; ++face)
                faceColours.insert(Texel(payload, face, 0, 8, 8));
            EXPECT_EQ(faceColours.size(), 6u);

            // Mip 4 (4 x 4) of a 16-texel checker is flat: a plain chain would give one colour
            // per face there, so a marked level differs from its neighbour levels' colours.
            for (uint32_t face = 0; face < 6; ++face)
            {
                SCOPED_TRACE("face " + std::to_string(face));
                const auto mip4 = Texel(payload, face, 4, 1, 1);
                const auto mip5 = Texel(payload, face, 5, 0, 0);
                EXPECT_NE(mip4, mip5) << "consecutive levels look alike: a missed level would not show";
                EXPECT_EQ(mip4[3], 255);
            }
        }

        TEST(DwnCubeMap, WritesAnSrgbCubeWithItsFullChain)
        {
            const auto        folder = MakeScratchFolder("dwn_cube");
            const WrittenFile file   = WriteDwnCubeMap(folder);
            EXPECT_EQ(file.Path, folder / "Textures" / "DWN" / "dwn_cubemap.dds");
            std::ifstream               in(file.Path, std::ios::binary);
            const std::vector<uint8_t>  bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            ASSERT_EQ(bytes.size(), file.Bytes);
            uint32_t words[37];
            std::memcpy(words, bytes.data(), sizeof(words));
            EXPECT_EQ(words[3], kDwnCubeMapSize);  // height
            EXPECT_EQ(words[4], kDwnCubeMapSize);  // width
            EXPECT_EQ(words[7], 10u);              // 512 down to 1
            EXPECT_EQ(words[28], 0xFE00u);         // all six faces
            EXPECT_EQ(words[32], 29u);             // R8G8B8A8_UNORM_SRGB
            EXPECT_EQ(words[34], 4u);              // texture cube
            std::filesystem::remove_all(folder);
        }
    }
}
