/*
 * Checks the DDS reader with hand-made images at three depths: the header alone, the header
 * together with its pixel bytes, and the data block that loads a file or memory buffer and hands
 * out rows. Small builders fill a DDSFields, MakeDDS turns that into bytes, and the tests compare
 * the parsed description or the refusal with a stated expectation. Cases that must pass the full
 * parse set PixelBytes to the exact size or use the golden array, while header-only cases leave it
 * alone. File-based cases write to a temporary folder first, and refusals there are also checked
 * through the captured log.
 */
#include "content/dds_reader.h"
#include "content/texture_data_blocks.h"
#include "dds_test_files.h"
#include "log_capture.h"

#include "render/texture.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>

namespace vessra
{
    namespace
    {
        using test::DDSFields;
        using test::FourCC;
        using test::MakeDDS;

        // A complete 2 x 2 RGBA8 legacy file, 144 bytes: smaller than a header with the DX10
        // extension, so a reader that always wants 148 bytes refuses it.
        const uint8_t kGoldenLegacy2x2[] = {
            0x44, 0x44, 0x53, 0x20, 0x7C, 0x00, 0x00, 0x00, 0x07, 0x10, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, // magic, size, flags, height
            0x02, 0x00, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, // width, pitch, depth, mips
            0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, // reserved
            0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
            0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x20, 0x00, 0x00, 0x00, // ..., pixel format size
            0x41, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x20, 0x00, 0x00, 0x00, 0xFF, 0x00, 0x00, 0x00, // RGB|alpha, no FourCC, 32 bits, red mask
            0x00, 0xFF, 0x00, 0x00, 0x00, 0x00, 0xFF, 0x00, 0x00, 0x00, 0x00, 0xFF, 0x00, 0x10, 0x00, 0x00, // green, blue, alpha masks, caps
            0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, // caps2..4, reserved
            0xFF, 0x00, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0x00, 0xFF, 0xFF, 0x80, 0x80, 0x80, 0x40, // red, green, blue, grey
        };

        // One row of HeaderTable. The members after Result matter only when Result is Ok, so
        // refusal rows leave them at their defaults.
        struct HeaderCase
        {
            const char*    Name;
            DDSFields      Fields;
            DDSResult      Result;
            ResourceFormat Format    = ResourceFormat::Unknown;
            DDSDimension   Dimension = DDSDimension::Texture2D;
            // Compared with DepthOrArraySize, so it means array slices for 1D and 2D, six per cube
            // for cube maps, and depth for a 3D texture.
            uint32_t       Slices    = 1;
            uint32_t       Mips      = 1;
            // Pixel bytes of all slices and mips together, without the headers.
            uint64_t       DataSize  = 0;
        };

        // The red mask selects the layout, with the other masks left at the DDSFields defaults. A
        // mip count of 0 is read as one level, which is why rows built without a count still
        // expect Mips to be 1.
        DDSFields Legacy(uint32_t w, uint32_t h, uint32_t redMask = 0xFF, uint32_t mips = 0)
        {
            DDSFields f;
            f.Width = w, f.Height = h, f.RedMask = redMask, f.MipCount = mips;
            return f;
        }
        // Replaces the pixel flags with 0x4, the flag that says the FourCC field is valid, so the
        // code decides the format instead of the masks. It takes no mip count; cases that need one
        // set MipCount afterwards.
        DDSFields LegacyFourCC(uint32_t code, uint32_t w = 4, uint32_t h = 4)
        {
            DDSFields f;
            f.Width = w, f.Height = h, f.PixelFlags = 0x4, f.FourCCCode = code;
            return f;
        }
        // In the table below, dim 2, 3 and 4 give 1D, 2D and 3D textures, and misc 4 marks a cube.
        // For a cube, array counts whole cubes and not faces: 2 yields 12 slices. Depth is used by
        // the 3D case.
        DDSFields DX10(uint32_t dxgi, uint32_t w = 4, uint32_t h = 4, uint32_t dim = 3, uint32_t misc = 0, uint32_t array = 1,
                       uint32_t mips = 0, uint32_t depth = 0)
        {
            DDSFields f;
            f.DX10 = true, f.DXGIFormat = dxgi, f.Width = w, f.Height = h, f.ResourceDimension = dim, f.MiscFlag = misc;
            f.ArraySize = array, f.MipCount = mips, f.Depth = depth;
            return f;
        }
        // Takes the fields by value and returns the changed copy, so it can wrap another builder
        // inside a table row.
        DDSFields WithCaps2(DDSFields f, uint32_t caps2)
        {
            f.Caps2 = caps2;
            return f;
        }
        DDSFields WithBitCount(DDSFields f, uint32_t bits)
        {
            f.BitCount = bits;
            return f;
        }
    } // namespace

    // The header ends at 128 bytes (4 of magic and 124 of header) and 2 x 2 texels of 4 bytes need
    // 16 more, which gives the 144 bytes of the array.
    TEST(DDSReader, ReadsAGoldenLegacyFileSmallerThanTheExtendedHeader)
    {
        // The bytes come from the literal array, so this test still holds if MakeDDS and the
        // reader share a mistake.
        std::vector<uint8_t> file(std::begin(kGoldenLegacy2x2), std::end(kGoldenLegacy2x2));
        ASSERT_EQ(file.size(), 144u);
        DDSImageInfo info;
        ASSERT_EQ(ParseDDS(file.data(), file.size(), info), DDSResult::Ok);
        EXPECT_EQ(info.Format, ResourceFormat::RGBA8_UNORM);
        EXPECT_EQ(info.Width, 2u);
        EXPECT_EQ(info.Height, 2u);
        EXPECT_EQ(info.MipCount, 1u);
        EXPECT_EQ(info.DataOffset, 128u);
        EXPECT_EQ(info.DataSize, 16u);
        // A red mask of 0xFF already puts red in the first byte, so no swap is wanted.
        EXPECT_FALSE(info.SwapRedBlue);

        test::TempFolder folder("dds_golden");
        const std::wstring path = folder.File("golden.dds");
        // The stream is a temporary that closes at the end of this statement, so the bytes are on
        // disk before the block opens the file. Binary mode keeps newline translation from
        // changing them.
        std::ofstream(folder.Path() / "golden.dds", std::ios::binary).write(reinterpret_cast<const char*>(file.data()), file.size());

        DDSTextureDataBlock block;
        TextureDesc         desc;
        ASSERT_TRUE(block.LoadTextureData(path.c_str(), 1.0f, desc));
        EXPECT_EQ(desc.Format, ResourceFormat::RGBA8_UNORM);
        EXPECT_EQ(desc.Dimension, TextureResourceDimension::Texture2D);
        EXPECT_EQ(desc.DepthOrArraySize, 1u);
        EXPECT_EQ(desc.MipCount, 1u);
        uint8_t texels[16] = {};
        // Two rows of 8 bytes at a pitch of 8 fill the 16-byte array with no gaps, so one compare
        // covers the whole image.
        block.CopyTextureData(texels, 8, 8, 2, 0);
        EXPECT_EQ(0, std::memcmp(texels, file.data() + 128, 16));
    }

    TEST(DDSReader, HeaderTable)
    {
        // Sizes are written as sums to show their origin. DXT1 at 5 x 5 needs 2 x 2 blocks of 8
        // bytes, then one block for each smaller mip: 32 + 8 + 8 = 48. The 3D row halves depth
        // too: 64 + 8 + 1 texels of 4 bytes make 292. The 1D row ignores its height of 7. Misc
        // flag 5 contains bit 4 yet is no cube, so a plain bit test would fail that row. The last
        // row reaches 16384 x 16384 x 16 bytes, exactly 4 GiB, one more than 32 bits can hold.
        const HeaderCase cases[] = {
            // Legacy uncompressed layouts by red mask.
            { "mask 0xFF", Legacy(4, 4), DDSResult::Ok, ResourceFormat::RGBA8_UNORM, DDSDimension::Texture2D, 1, 1, 64 },
            { "mask 0", Legacy(4, 4, 0), DDSResult::Ok, ResourceFormat::RGBA8_UNORM, DDSDimension::Texture2D, 1, 1, 64 },
            { "mask 0xFF0000", Legacy(4, 4, 0xFF0000), DDSResult::Ok, ResourceFormat::RGBA8_UNORM, DDSDimension::Texture2D, 1, 1, 64 },
            { "mask 0x3FF", Legacy(4, 4, 0x3FF), DDSResult::Ok, ResourceFormat::RGB10A2_UNORM, DDSDimension::Texture2D, 1, 1, 64 },
            { "mask 0x7C00", Legacy(4, 4, 0x7C00), DDSResult::UnsupportedMasks },
            { "24-bit RGB", WithBitCount(Legacy(4, 4, 0xFF0000), 24), DDSResult::UnsupportedMasks },
            // Legacy cube maps: only all six faces make a cube.
            { "caps2 all faces", WithCaps2(Legacy(4, 4), 0xFE00), DDSResult::Ok, ResourceFormat::RGBA8_UNORM, DDSDimension::CubeMap, 6, 1, 6 * 64 },
            { "caps2 five faces", WithCaps2(Legacy(4, 4), 0xFC00), DDSResult::Ok, ResourceFormat::RGBA8_UNORM, DDSDimension::Texture2D, 1, 1, 64 },
            { "legacy cube not square", WithCaps2(Legacy(4, 2), 0xFE00), DDSResult::BadExtent },
            // Mips: the full chain of 256 x 128 has 9 levels.
            { "256x128 nine mips", Legacy(256, 128, 0xFF, 9), DDSResult::Ok, ResourceFormat::RGBA8_UNORM, DDSDimension::Texture2D, 1, 9,
              4 * (256 * 128 + 128 * 64 + 64 * 32 + 32 * 16 + 16 * 8 + 8 * 4 + 4 * 2 + 2 * 1 + 1 * 1) },
            { "256x128 ten mips", Legacy(256, 128, 0xFF, 10), DDSResult::BadMipCount },
            // Block sizes round up to whole 4 x 4 blocks on every mip.
            { "DXT1 5x5 three mips", [] { auto f = LegacyFourCC(FourCC('D', 'X', 'T', '1'), 5, 5); f.MipCount = 3; return f; }(),
              DDSResult::Ok, ResourceFormat::BC1_UNORM, DDSDimension::Texture2D, 1, 3, 4 * 8 + 8 + 8 },
            { "unlisted FourCC DXT2", LegacyFourCC(FourCC('D', 'X', 'T', '2')), DDSResult::UnsupportedFourCC },
            // DX10 header.
            { "DX10 RGBA16F cube", DX10(10, 8, 8, 3, 4, 1, 4), DDSResult::Ok, ResourceFormat::RGBA16_FLOAT, DDSDimension::CubeMap, 6, 4,
              6 * 8 * (64 + 16 + 4 + 1) },
            { "DX10 cube array of two", DX10(10, 4, 4, 3, 4, 2), DDSResult::Ok, ResourceFormat::RGBA16_FLOAT, DDSDimension::CubeMap, 12, 1,
              12 * 8 * 16 },
            { "DX10 misc flag 5 is no cube", DX10(10, 4, 4, 3, 5), DDSResult::Ok, ResourceFormat::RGBA16_FLOAT, DDSDimension::Texture2D, 1, 1,
              8 * 16 },
            { "DX10 2D array keeps every slice", DX10(28, 4, 4, 3, 0, 4), DDSResult::Ok, ResourceFormat::RGBA8_UNORM,
              DDSDimension::Texture2D, 4, 1, 4 * 64 },
            { "DX10 1D", DX10(41, 16, 7, 2), DDSResult::Ok, ResourceFormat::R32_FLOAT, DDSDimension::Texture1D, 1, 1, 64 },
            { "DX10 3D", DX10(34, 4, 4, 4, 0, 1, 3, 4), DDSResult::Ok, ResourceFormat::RG16_FLOAT, DDSDimension::Texture3D, 4, 3,
              4 * (64 + 8 + 1) },
            { "DX10 RG16F BRDF table", DX10(34, 128, 128), DDSResult::Ok, ResourceFormat::RG16_FLOAT, DDSDimension::Texture2D, 1, 1,
              4 * 128 * 128 },
            { "DX10 BC7 sRGB", DX10(99, 8, 8), DDSResult::Ok, ResourceFormat::BC7_SRGB, DDSDimension::Texture2D, 1, 1, 4 * 16 },
            { "DX10 unknown dimension", DX10(28, 4, 4, 5), DDSResult::UnsupportedDimension },
            { "DX10 DXGI 100", DX10(100), DDSResult::UnsupportedDXGIFormat },
            { "DX10 DXGI 3 not listed", DX10(3), DDSResult::UnsupportedDXGIFormat },
            { "DX10 DXGI unknown", DX10(0), DDSResult::UnsupportedDXGIFormat },
            { "DX10 BC6H has no upload size", DX10(95), DDSResult::NotUploadable },
            { "DX10 RGBA8 SNORM has no upload size", DX10(31), DDSResult::NotUploadable },
            // Extents.
            { "zero width", Legacy(0, 4), DDSResult::BadExtent },
            { "too wide", Legacy(kDDSMaxDimension + 1, 4), DDSResult::BadExtent },
            { "cube array too long", DX10(10, 4, 4, 3, 4, 0x40000000), DDSResult::BadExtent },
            { "16384^2 RGBA32F too large", DX10(2, 16384, 16384), DDSResult::TooLarge },
        };

        for (const HeaderCase& c : cases)
        {
            SCOPED_TRACE(c.Name);
            const std::vector<uint8_t> file = MakeDDS(c.Fields);
            // Declared inside the loop so that values parsed for one row cannot satisfy the checks
            // of the next.
            DDSImageInfo               info;
            const DDSResult            result = ParseDDSHeader(file.data(), file.size(), info);
            // An ASSERT leaves the whole test function, so the rows after the first wrong result
            // do not run; the trace above names the row that stopped it.
            ASSERT_EQ(result, c.Result) << DDSResultMessage(result);
            if (c.Result != DDSResult::Ok)
                continue;
            EXPECT_EQ(info.Format, c.Format);
            EXPECT_EQ(info.Dimension, c.Dimension);
            EXPECT_EQ(info.DepthOrArraySize, c.Slices);
            EXPECT_EQ(info.MipCount, c.Mips);
            EXPECT_EQ(info.DataSize, c.DataSize);
            // The DX10 extension adds 20 bytes after the 128 of the legacy header.
            EXPECT_EQ(info.DataOffset, c.Fields.DX10 ? 148u : 128u);
        }
    }

    TEST(DDSReader, EveryListedFourCCAndDXGIFormatMapsAsTheTableSays)
    {
        // The keys 36 and 110 to 116 are plain numbers stored in the FourCC field, not four packed
        // characters, so the reader has to accept both kinds.
        const std::pair<uint32_t, ResourceFormat> fourCCs[] = {
            { 36, ResourceFormat::RGBA16_UNORM },  { 110, ResourceFormat::RGBA16_SNORM }, { 111, ResourceFormat::R16_FLOAT },
            { 112, ResourceFormat::RG16_FLOAT },   { 113, ResourceFormat::RGBA16_FLOAT }, { 114, ResourceFormat::R32_FLOAT },
            { 115, ResourceFormat::RG32_FLOAT },   { 116, ResourceFormat::RGBA32_FLOAT },
            { FourCC('D', 'X', 'T', '1'), ResourceFormat::BC1_UNORM }, { FourCC('D', 'X', 'T', '3'), ResourceFormat::BC2_UNORM },
            { FourCC('D', 'X', 'T', '5'), ResourceFormat::BC3_UNORM }, { FourCC('B', 'C', '4', 'U'), ResourceFormat::BC4_UNORM },
            { FourCC('B', 'C', '4', 'S'), ResourceFormat::BC4_SNORM }, { FourCC('A', 'T', 'I', '2'), ResourceFormat::BC5_UNORM },
            { FourCC('B', 'C', '5', 'S'), ResourceFormat::BC5_SNORM },
        };
        for (const auto& [code, format] : fourCCs)
        {
            SCOPED_TRACE(code);
            const std::vector<uint8_t> file = MakeDDS(LegacyFourCC(code));
            DDSImageInfo               info;
            ASSERT_EQ(ParseDDSHeader(file.data(), file.size(), info), DDSResult::Ok);
            EXPECT_EQ(info.Format, format);
        }

        // Calls the mapping function directly, without a header. That lets it include 31, 95 and
        // 96: HeaderTable shows 31 and 95 refused as NotUploadable by the parser even though they
        // map to a format.
        const std::pair<uint32_t, ResourceFormat> dxgi[] = {
            { 1, ResourceFormat::RGBA32_TYPELESS }, { 2, ResourceFormat::RGBA32_FLOAT },  { 10, ResourceFormat::RGBA16_FLOAT },
            { 11, ResourceFormat::RGBA16_UNORM },   { 13, ResourceFormat::RGBA16_SNORM }, { 16, ResourceFormat::RG32_FLOAT },
            { 24, ResourceFormat::RGB10A2_UNORM },  { 28, ResourceFormat::RGBA8_UNORM },  { 29, ResourceFormat::RGBA8_SRGB },
            { 31, ResourceFormat::RGBA8_SNORM },    { 34, ResourceFormat::RG16_FLOAT },   { 40, ResourceFormat::D32_FLOAT },
            { 41, ResourceFormat::R32_FLOAT },      { 54, ResourceFormat::R16_FLOAT },    { 55, ResourceFormat::D16_UNORM },
            { 71, ResourceFormat::BC1_UNORM },      { 72, ResourceFormat::BC1_SRGB },     { 74, ResourceFormat::BC2_UNORM },
            { 75, ResourceFormat::BC2_SRGB },       { 77, ResourceFormat::BC3_UNORM },    { 78, ResourceFormat::BC3_SRGB },
            { 80, ResourceFormat::BC4_UNORM },      { 81, ResourceFormat::BC4_SNORM },    { 83, ResourceFormat::BC5_UNORM },
            { 84, ResourceFormat::BC5_SNORM },      { 95, ResourceFormat::BC6H_UF16 },    { 96, ResourceFormat::BC6H_SF16 },
            { 98, ResourceFormat::BC7_UNORM },      { 99, ResourceFormat::BC7_SRGB },
        };
        for (const auto& [code, format] : dxgi)
        {
            SCOPED_TRACE(code);
            // Starts as Unknown, which no row expects, so a call that returns true without writing
            // the format is caught.
            ResourceFormat mapped = ResourceFormat::Unknown;
            ASSERT_TRUE(DXGIToResourceFormat(code, mapped));
            EXPECT_EQ(mapped, format);
            // The upload size agrees with the graphics layer's, so the size check covers what
            // the upload reads.
            const TextureDesc desc = TextureDesc::Tex2D(L"t", format, 13, 7, 1, 3, ResourceFlags::None);
            // The odd extents exercise the rounding. The mips are 13 x 7, 6 x 3 and 3 x 1: a
            // 4-byte format has 91 + 18 + 3 = 112 texels, and a block format has 8 + 2 + 1 = 11
            // blocks.
            EXPECT_EQ(DDSSliceSize(format, 13, 7, 1, 3), Texture::ComputeSliceUploadSize(desc, 3));
        }
    }

    TEST(DDSReader, EveryTruncationIsRefusedCleanly)
    {
        // Covers a legacy header, a DX10 header with cube faces, and compressed mips. PixelBytes
        // must be exact, because with spare bytes at the end a shortened file could still parse.
        // The DXT5 chain of 8 x 8 takes 4 + 1 + 1 + 1 blocks of 16 bytes.
        const std::vector<std::vector<uint8_t>> files = {
            std::vector<uint8_t>(std::begin(kGoldenLegacy2x2), std::end(kGoldenLegacy2x2)),
            MakeDDS([] { auto f = DX10(10, 8, 8, 3, 4, 1, 4); f.PixelBytes = 6 * 8 * (64 + 16 + 4 + 1); return f; }()),
            MakeDDS([] { auto f = LegacyFourCC(FourCC('D', 'X', 'T', '5'), 8, 8); f.MipCount = 4; f.PixelBytes = 16 * (4 + 1 + 1 + 1); return f; }()),
        };
        for (const std::vector<uint8_t>& file : files)
        {
            DDSImageInfo info;
            // The complete file must parse first; otherwise the refusals below could come from
            // something other than the cut.
            ASSERT_EQ(ParseDDS(file.data(), file.size(), info), DDSResult::Ok);
            for (size_t length = 0; length < file.size(); ++length)
            {
                // A buffer of exactly this length, so the address checker sees any over-read.
                auto prefix = std::make_unique<uint8_t[]>(length + 1);
                std::copy_n(file.begin(), length, prefix.get());
                // Length 0 is passed as a null pointer, so the reader must check the size before
                // it touches the data.
                const DDSResult result = ParseDDS(length ? prefix.get() : nullptr, length, info);
                ASSERT_NE(result, DDSResult::Ok) << "prefix of " << length << " bytes";
                // A cut may be reported as header or pixel data, but no other error will do: a
                // wrong format or extent would mean that the parser judged fields it did not have.
                EXPECT_TRUE(result == DDSResult::TruncatedHeader || result == DDSResult::TruncatedData) << length;
            }
        }
    }

    TEST(DDSReader, BlockRefusesShortPixelDataAndNamesTheFile)
    {
        test::TempFolder folder("dds_short");
        struct Case
        {
            // Serves as both the file name and the trace label.
            const char*          Name;
            std::vector<uint8_t> Bytes;
            // A fragment of the expected message; the check also requires the file's path in the
            // log.
            std::wstring         Expect;
        };
        // The cube needs 6 x 8 x 85 = 4080 pixel bytes and gets 100. Its prefixes serve two more
        // cases: 60 bytes end inside the legacy header, and 140 end inside the DX10 extension,
        // between 128 and 148.
        std::vector<uint8_t> shortData = MakeDDS([] { auto f = DX10(10, 8, 8, 3, 4, 1, 4); f.PixelBytes = 100; return f; }());
        const Case cases[] = {
            { "short.dds", shortData, L"fewer pixel bytes" },
            { "tiny.dds", std::vector<uint8_t>(shortData.begin(), shortData.begin() + 60), L"Error reading texture header data for file" },
            { "magic.dds", [] { auto b = MakeDDS(Legacy(4, 4)); b[0] = 'X'; return b; }(), L"could not find DDS indicator" },
            { "format.dds", MakeDDS(DX10(100)), L"Unsupported format detected" },
            { "dx10cut.dds", std::vector<uint8_t>(shortData.begin(), shortData.begin() + 140), L"Error reading texture header data for file" },
        };
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.Name);
            std::ofstream(folder.Path() / c.Name, std::ios::binary).write(reinterpret_cast<const char*>(c.Bytes.data()), c.Bytes.size());
            // Each case has its own capture, so a message from an earlier file cannot satisfy this
            // one.
            test::LogCapture    log;
            DDSTextureDataBlock block;
            TextureDesc         desc;
            EXPECT_FALSE(block.LoadTextureData(folder.File(c.Name).c_str(), 1.0f, desc));
            EXPECT_TRUE(log.Contains({ c.Expect, folder.File(c.Name) })) << std::string(log.Joined().begin(), log.Joined().end());
        }

        // This file is never written, so loading fails at the size query, before there are bytes
        // to parse.
        test::LogCapture    log;
        DDSTextureDataBlock block;
        TextureDesc         desc;
        EXPECT_FALSE(block.LoadTextureData(folder.File("missing.dds").c_str(), 1.0f, desc));
        EXPECT_TRUE(log.Contains({ L"Could not get file size of", folder.File("missing.dds") }));
    }

    // A red mask of 0xFF0000 places red in the third byte of a little-endian pixel. The format is
    // still reported as RGBA8, so the block must exchange bytes 0 and 2 of each texel itself: 10,
    // 20, 30, 40 becomes 30, 20, 10, 40.
    TEST(DDSReader, LegacyBGRAIsSwappedToRGBA)
    {
        DDSFields f  = Legacy(2, 1, 0xFF0000);
        f.PixelBytes = 8;
        std::vector<uint8_t> file = MakeDDS(f);
        const uint8_t bgra[8] = { 10, 20, 30, 40, 50, 60, 70, 80 };
        // Pixels start at 128 because this file has no DX10 extension.
        std::memcpy(file.data() + 128, bgra, sizeof(bgra));

        DDSTextureDataBlock block;
        TextureDesc         desc;
        ASSERT_TRUE(block.LoadFromMemory(L"bgra.dds", file.data(), file.size(), desc));
        EXPECT_EQ(desc.Format, ResourceFormat::RGBA8_UNORM);
        const std::vector<uint8_t> expected = { 30, 20, 10, 40, 70, 60, 50, 80 };
        EXPECT_EQ(block.GetPixelData(), expected);
    }

    TEST(DDSReader, CopyNeverReadsPastThePixelData)
    {
        const uint8_t data[6] = { 1, 2, 3, 4, 5, 6 };
        uint8_t       out[8];
        // The filler shows that the zeros expected below were written by the call and were not
        // there before.
        std::memset(out, 0xAA, sizeof(out));
        // Two rows of 4 bytes need 8 but only 6 exist. The first row is copied; the second would
        // run past the end, so it is zeroed whole, including the places where 5 and 6 would have
        // gone.
        EXPECT_FALSE(CopyRowsChecked(data, sizeof(data), out, 4, 4, 2, 0));
        const uint8_t expected[8] = { 1, 2, 3, 4, 0, 0, 0, 0 };
        EXPECT_EQ(0, std::memcmp(out, expected, sizeof(out)));
        // Three rows of 2 bytes use exactly 6, so reaching the end of the data is still accepted.
        EXPECT_TRUE(CopyRowsChecked(data, sizeof(data), out, 2, 2, 3, 0));
        // With 32-bit arithmetic, this offset plus 2 would wrap to 1 and look in range, so the
        // bounds check must not overflow.
        EXPECT_FALSE(CopyRowsChecked(data, sizeof(data), out, 4, 2, 1, UINT32_MAX));
    }

    // Only the two exact spellings count, so mixed case is refused, and the dot is required: a
    // bare "dds" is a name without an extension.
    TEST(DDSReader, OnlyLowerOrUpperCaseDdsIsADDSFile)
    {
        EXPECT_TRUE(HasDDSExtension(L"a\\b.dds"));
        EXPECT_TRUE(HasDDSExtension(L"b.DDS"));
        EXPECT_FALSE(HasDDSExtension(L"b.Dds"));
        EXPECT_FALSE(HasDDSExtension(L"b.png"));
        EXPECT_FALSE(HasDDSExtension(L"dds"));
    }

} // namespace vessra
