/*
 * Checks DDS output at three levels: header words against fixed tables, descriptions that must be
 * refused, and whole files read back from disk. The fixed words pin the layout independently of
 * the writer, which lets the file test use BuildDdsHeader as its own expectation. DdsPayloadSize
 * gives the byte count that WriteDdsFile demands of its payload.
 */
#include "dds_writer.h"

#include "scratch_folder.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

namespace vessra::mediagen
{
    namespace
    {
        std::array<uint32_t, kDdsDx10HeaderSize / 4> Words(const std::array<uint8_t, kDdsDx10HeaderSize>& bytes)
        {
            // Copying avoids reading a byte array through a uint32_t pointer, for which it may be
            // misaligned. The words take the machine's byte order, so the golden values below
            // match on a little-endian one.
            std::array<uint32_t, kDdsDx10HeaderSize / 4> words{};
            std::memcpy(words.data(), bytes.data(), bytes.size());
            return words;
        }

        // Golden header words (little endian): magic, the 124-byte header, the DX10 extension.
        constexpr std::array<uint32_t, 37> kCubeHeader = {
            0x20534444, 124, 0x2100F, 4, 4, 32, 0, 3,  // magic, size, flags, height, width, pitch, depth, mips
            0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,          // reserved
            32, 0x4, 0x30315844, 0, 0, 0, 0, 0,        // pixel format: size, FOURCC, "DX10", no masks
            0x401008, 0xFE00, 0, 0, 0,                 // caps (texture, complex, mipmap), caps2 all faces
            10, 3, 4, 1, 0};                           // RGBA16F, 2D, texture cube, one cube, alpha unknown

        // The pitch is one row in bytes, 128 * 4 = 512. With a single mip and no faces, caps keeps
        // only the texture bit and caps2 is 0, while the flags word is the same as for the cube.
        constexpr std::array<uint32_t, 37> kLutHeader = {
            0x20534444, 124, 0x2100F, 128, 128, 512, 0, 1,
            0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
            32, 0x4, 0x30315844, 0, 0, 0, 0, 0,
            0x1000, 0, 0, 0, 0,
            34, 3, 0, 1, 0};                           // RG16F, 2D, no misc flags

        TEST(DdsWriter, CubeMapHeaderMatchesGoldenBytes)
        {
            const DdsImageDesc desc{4, 4, 3, true, DxgiFormat::R16G16B16A16Float};
            const auto words = Words(BuildDdsHeader(desc));
            for (size_t i = 0; i < words.size(); ++i)
                EXPECT_EQ(words[i], kCubeHeader[i]) << "header word " << i;
            // The mips hold 16 + 4 + 1 = 21 texels of four 2-byte floats each, on six faces: 21 *
            // 8 * 6 = 1008 bytes.
            EXPECT_EQ(DdsPayloadSize(desc), (16u + 4u + 1u) * 8u * 6u);
        }

        TEST(DdsWriter, BrdfTableHeaderMatchesGoldenBytes)
        {
            const DdsImageDesc desc{128, 128, 1, false, DxgiFormat::R16G16Float};
            const auto words = Words(BuildDdsHeader(desc));
            for (size_t i = 0; i < words.size(); ++i)
                EXPECT_EQ(words[i], kLutHeader[i]) << "header word " << i;
            EXPECT_EQ(DdsPayloadSize(desc), 128u * 128u * 4u);
        }

        TEST(DdsWriter, RejectsDescriptionsItCannotDescribe)
        {
            // Each entry breaks one rule and is otherwise valid, so an exception points to that
            // rule. In the second, halving 4 gives the sizes 4, 2 and 1, hence the limit of three
            // mips.
            const DdsImageDesc bad[] = {
                {0, 4, 1, false, DxgiFormat::R16G16Float},               // zero width
                {4, 4, 4, false, DxgiFormat::R16G16Float},               // 4x4 has only 3 mips
                {8, 4, 1, true, DxgiFormat::R16G16B16A16Float},          // cube faces not square
                {4, 4, 1, false, static_cast<DxgiFormat>(28)},           // a format the writer does not know
            };
            for (const DdsImageDesc& desc : bad)
            {
                SCOPED_TRACE(desc.Width);
                EXPECT_THROW(BuildDdsHeader(desc), std::invalid_argument);
            }
        }

        class DdsFileTest : public ::testing::Test
        {
        protected:
            void SetUp() override
            {
                // The test's name is part of the folder name, so tests running at the same time do
                // not write to or delete each other's files.
                m_dir = MakeScratchFolder(std::string("dds_writer_") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
            }
            // GoogleTest also runs this after a failed ASSERT, so the folder does not outlive a
            // failing test.
            void TearDown() override { std::filesystem::remove_all(m_dir); }

            std::filesystem::path m_dir;
        };

        TEST_F(DdsFileTest, WritesHeaderThenPayload)
        {
            const DdsImageDesc desc{2, 2, 2, false, DxgiFormat::R16G16Float};
            // Two mips of 4 and 1 texels at 4 bytes make 20 bytes. They are numbered 0..19 so that
            // a shifted or swapped byte shows in the comparison.
            std::vector<std::byte> payload(DdsPayloadSize(desc));
            for (size_t i = 0; i < payload.size(); ++i)
                payload[i] = static_cast<std::byte>(i);
            const auto path = m_dir / "small.dds";
            WriteDdsFile(path, desc, payload);

            std::ifstream file(path, std::ios::binary);
            // The extra parentheses around the first iterator keep the line from being parsed as a
            // function declaration.
            const std::vector<char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
            // The size must be settled first, because the memcmp calls read their full length from
            // bytes whatever it holds.
            ASSERT_EQ(bytes.size(), kDdsDx10HeaderSize + payload.size());
            const auto header = BuildDdsHeader(desc);
            EXPECT_EQ(std::memcmp(bytes.data(), header.data(), header.size()), 0);
            EXPECT_EQ(std::memcmp(bytes.data() + kDdsDx10HeaderSize, payload.data(), payload.size()), 0);
        }

        TEST_F(DdsFileTest, RefusesPayloadOfWrongSizeNamingTheFile)
        {
            const DdsImageDesc desc{2, 2, 1, false, DxgiFormat::R16G16Float};
            const std::vector<std::byte> payload(DdsPayloadSize(desc) - 1);
            const auto path = m_dir / "short.dds";
            // EXPECT_THROW would check only the type; the catch block is needed to look for the
            // file name in the message. FAIL returns from the test instead of throwing, so the
            // handler cannot swallow it.
            try
            {
                WriteDdsFile(path, desc, payload);
                FAIL() << "no error for a short payload";
            }
            catch (const std::runtime_error& e)
            {
                EXPECT_NE(std::string(e.what()).find("short.dds"), std::string::npos) << e.what();
            }
            // A refused payload must leave nothing on disk that could later be taken for a
            // complete image.
            EXPECT_FALSE(std::filesystem::exists(path));
        }
    }
}
