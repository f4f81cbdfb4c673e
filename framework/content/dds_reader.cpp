/*
 * Turns the header bytes of a DDS file into an image description and refuses what the upload could
 * not copy. ParseDDS runs ParseDDSHeader and then compares the computed pixel size with the bytes
 * present. The header pass takes the DX10 or the legacy branch, maps the file's format code, and
 * then checks extents, mip count and total size in that order, because each check bounds the
 * arithmetic of the next. Nothing is allocated and no state is kept between calls: the outcome is
 * the returned code and the caller's info.
 */
#include "dds_reader.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace vessra
{
    namespace
    {
        // Byte offsets in the file (the magic included).
        constexpr size_t kOffsetHeight       = 12;
        constexpr size_t kOffsetWidth        = 16;
        constexpr size_t kOffsetDepth        = 24;
        constexpr size_t kOffsetMipCount     = 28;
        constexpr size_t kOffsetPixelFlags   = 80;
        constexpr size_t kOffsetFourCC       = 84;
        constexpr size_t kOffsetRGBBitCount  = 88;
        constexpr size_t kOffsetRedMask      = 92;
        constexpr size_t kOffsetCaps2        = 112;
        // The fields from here on lie in the DX10 extension, past the 128 bytes of the legacy
        // header, so they may be read only after the larger header size has been checked.
        constexpr size_t kOffsetDXGIFormat   = 128;
        constexpr size_t kOffsetResourceDim  = 132;
        constexpr size_t kOffsetMiscFlag     = 136;
        constexpr size_t kOffsetArraySize    = 140;

        constexpr uint32_t kPixelFlagFourCC    = 0x4;
        constexpr uint32_t kCaps2AllCubeFaces  = 0xFE00; // cube map with all six faces
        constexpr uint32_t kMiscFlagTextureCube = 0x4;
        constexpr uint32_t kCubeFaces          = 6;

        constexpr uint32_t kResourceDimension1D = 2;
        constexpr uint32_t kResourceDimension2D = 3;
        constexpr uint32_t kResourceDimension3D = 4;

        // Uncompressed legacy layouts, told apart by the red mask.
        constexpr uint32_t kRedMaskNone     = 0x0;
        constexpr uint32_t kRedMaskRGBA8    = 0xFF;
        constexpr uint32_t kRedMaskBGRA8    = 0xFF0000;
        constexpr uint32_t kRedMaskRGB10A2  = 0x3FF;
        constexpr uint32_t kLegacyBitCount  = 32; // every layout above is four bytes per texel

        constexpr uint32_t kBlockEdge = 4; // block-compressed formats store 4x4 texel blocks

        // Puts the first character in the lowest byte, as the file stores it: 'D', 'X', '1', '0'
        // gives 0x30315844. Going through uint8_t keeps a negative char from spreading its sign
        // into the higher bytes.
        constexpr uint32_t MakeFourCC(char a, char b, char c, char d)
        {
            return static_cast<uint32_t>(static_cast<uint8_t>(a)) | (static_cast<uint32_t>(static_cast<uint8_t>(b)) << 8) |
                   (static_cast<uint32_t>(static_cast<uint8_t>(c)) << 16) | (static_cast<uint32_t>(static_cast<uint8_t>(d)) << 24);
        }
        constexpr uint32_t kFourCCDX10 = MakeFourCC('D', 'X', '1', '0');

        // Code is a DXGI number in one table and a FourCC value in the other, so an entry means
        // nothing without its table.
        struct FormatEntry
        {
            uint32_t       Code;
            ResourceFormat Format;
        };

        // Number 0 is listed and maps to Unknown, so a successful lookup alone does not prove a
        // usable format.
        constexpr std::array<FormatEntry, 30> kDXGIFormats = { {
            { 0, ResourceFormat::Unknown },
            { 1, ResourceFormat::RGBA32_TYPELESS },
            { 2, ResourceFormat::RGBA32_FLOAT },
            { 10, ResourceFormat::RGBA16_FLOAT },
            { 11, ResourceFormat::RGBA16_UNORM },
            { 13, ResourceFormat::RGBA16_SNORM },
            { 16, ResourceFormat::RG32_FLOAT },
            { 24, ResourceFormat::RGB10A2_UNORM },
            { 28, ResourceFormat::RGBA8_UNORM },
            { 29, ResourceFormat::RGBA8_SRGB },
            { 31, ResourceFormat::RGBA8_SNORM },
            { 34, ResourceFormat::RG16_FLOAT },
            { 40, ResourceFormat::D32_FLOAT },
            { 41, ResourceFormat::R32_FLOAT },
            { 54, ResourceFormat::R16_FLOAT },
            { 55, ResourceFormat::D16_UNORM },
            { 71, ResourceFormat::BC1_UNORM },
            { 72, ResourceFormat::BC1_SRGB },
            { 74, ResourceFormat::BC2_UNORM },
            { 75, ResourceFormat::BC2_SRGB },
            { 77, ResourceFormat::BC3_UNORM },
            { 78, ResourceFormat::BC3_SRGB },
            { 80, ResourceFormat::BC4_UNORM },
            { 81, ResourceFormat::BC4_SNORM },
            { 83, ResourceFormat::BC5_UNORM },
            { 84, ResourceFormat::BC5_SNORM },
            { 95, ResourceFormat::BC6H_UF16 },
            { 96, ResourceFormat::BC6H_SF16 },
            { 98, ResourceFormat::BC7_UNORM },
            { 99, ResourceFormat::BC7_SRGB },
        } };

        // Small plain numbers and four-character codes share this table without clashing, since a
        // code made of printable characters is at least 0x20202020.
        constexpr std::array<FormatEntry, 15> kFourCCFormats = { {
            { 36, ResourceFormat::RGBA16_UNORM },
            { 110, ResourceFormat::RGBA16_SNORM },
            { 111, ResourceFormat::R16_FLOAT },
            { 112, ResourceFormat::RG16_FLOAT },
            { 113, ResourceFormat::RGBA16_FLOAT },
            { 114, ResourceFormat::R32_FLOAT },
            { 115, ResourceFormat::RG32_FLOAT },
            { 116, ResourceFormat::RGBA32_FLOAT },
            { MakeFourCC('D', 'X', 'T', '1'), ResourceFormat::BC1_UNORM },
            { MakeFourCC('D', 'X', 'T', '3'), ResourceFormat::BC2_UNORM },
            { MakeFourCC('D', 'X', 'T', '5'), ResourceFormat::BC3_UNORM },
            { MakeFourCC('B', 'C', '4', 'U'), ResourceFormat::BC4_UNORM },
            { MakeFourCC('B', 'C', '4', 'S'), ResourceFormat::BC4_SNORM },
            { MakeFourCC('A', 'T', 'I', '2'), ResourceFormat::BC5_UNORM },
            { MakeFourCC('B', 'C', '5', 'S'), ResourceFormat::BC5_SNORM },
        } };

        // A miss writes Unknown as well as returning false, so a stale format never survives in
        // the caller's variable.
        template <size_t N>
        bool LookUp(const std::array<FormatEntry, N>& table, uint32_t code, ResourceFormat& format)
        {
            for (const FormatEntry& entry : table)
            {
                if (entry.Code == code)
                {
                    format = entry.Format;
                    return true;
                }
            }
            format = ResourceFormat::Unknown;
            return false;
        }

        // Has no bounds check: the caller must already know that four bytes exist at the offset.
        // The copy avoids a misaligned 32-bit read, as data may start at any address.
        uint32_t ReadU32(const uint8_t* data, size_t offset)
        {
            uint32_t value = 0;
            std::memcpy(&value, data + offset, sizeof(value)); // the file is little-endian, as this machine
            return value;
        }

        // Depends on the order of the enum: the block-compressed formats must form one unbroken
        // run from BC1_UNORM to BC7_SRGB, or DDSSliceSize would count texels where it should count
        // blocks.
        bool IsBC(ResourceFormat format)
        {
            return format >= ResourceFormat::BC1_UNORM && format <= ResourceFormat::BC7_SRGB;
        }

        // Halves with rounding down until 1 is reached: 5 goes 5, 2, 1 and gives 3 levels, 16384
        // gives 15. An extent of 0 counts as one level.
        uint32_t FullMipChain(uint32_t extent)
        {
            uint32_t levels = 1;
            while (extent > 1)
            {
                extent /= 2;
                ++levels;
            }
            return levels;
        }
    } // namespace

    // The switch has no default, which lets a compiler warn when a new result lacks a message; a
    // value outside the enum reaches the last return. The strings are literals, so the caller must
    // not free them.
    const wchar_t* DDSResultMessage(DDSResult result)
    {
        switch (result)
        {
        case DDSResult::Ok:
            return L"no error";
        case DDSResult::TruncatedHeader:
            return L"the file is shorter than its DDS header";
        case DDSResult::BadMagic:
            return L"DDSLoader could not find DDS indicator in header info";
        case DDSResult::UnsupportedDXGIFormat:
            return L"Unsupported format detected in DXGIToResourceFormat(). Please file an issue for additional format support.";
        case DDSResult::UnsupportedFourCC:
            return L"Unsupported DDS_PIXELFORMAT requested. Please file an issue for additional format support.";
        case DDSResult::UnsupportedMasks:
            return L"Unsupported resource format requested. Please file an issue for additional format support.";
        case DDSResult::UnsupportedDimension:
            return L"Unexpected Resource Dimension Encountered!";
        case DDSResult::NotUploadable:
            return L"the pixel format cannot be uploaded (it has no known block size)";
        case DDSResult::BadExtent:
            return L"the header's width, height, depth or slice count is zero, too large, or a cube map is not square";
        case DDSResult::BadMipCount:
            return L"the header asks for more mips than the texture's mip chain has";
        case DDSResult::TooLarge:
            return L"the header describes more pixel data than a texture may hold";
        case DDSResult::TruncatedData:
            return L"the file holds fewer pixel bytes than its header describes";
        }
        return L"unknown DDS error";
    }

    bool DXGIToResourceFormat(uint32_t dxgiFormat, ResourceFormat& format)
    {
        return LookUp(kDXGIFormats, dxgiFormat, format);
    }

    bool FourCCToResourceFormat(uint32_t fourCC, ResourceFormat& format)
    {
        return LookUp(kFourCCFormats, fourCC, format);
    }

    uint32_t DDSUploadBlockSize(ResourceFormat format)
    {
        // The upload's own table: a file is accepted only in a format the upload can copy.
        return FindBlockSize(format);
    }

    // Adds up the mips from largest to smallest. An 8 x 8 image with 8-byte blocks and 4 mips
    // takes 2 x 2 blocks, then one block for each of 4 x 4, 2 x 2 and 1 x 1: 32 + 8 + 8 + 8 = 56
    // bytes. Callers with array slices pass depth 1 and multiply afterwards.
    uint64_t DDSSliceSize(ResourceFormat format, uint32_t width, uint32_t height, uint32_t depth, uint32_t mipCount)
    {
        const uint64_t blockSize = DDSUploadBlockSize(format);
        const bool     bc        = IsBC(format);
        uint64_t       total     = 0;
        for (uint32_t mip = 0; mip < mipCount; ++mip)
        {
            // Rounds up, because a mip smaller than a block still occupies a whole one: width 2
            // gives (2 + 3) / 4 = 1 column, where plain division would give 0 and lose the mip's
            // bytes.
            const uint64_t columns = bc ? (width + kBlockEdge - 1) / kBlockEdge : width;
            const uint64_t rows    = bc ? (height + kBlockEdge - 1) / kBlockEdge : height;
            total += blockSize * columns * rows * depth;
            // The floor of 1 keeps the short side of a long image alive: 8 x 2 goes on as 4 x 1, 2
            // x 1, 1 x 1 instead of reaching zero rows.
            width  = std::max(width / 2, 1u);
            height = std::max(height / 2, 1u);
            depth  = std::max(depth / 2, 1u);
        }
        return total;
    }

    // Starts from a default info and fills it while checking, so after a failure info may hold
    // values that were never validated. Only a result of Ok makes its fields usable.
    DDSResult ParseDDSHeader(const uint8_t* data, size_t size, DDSImageInfo& info)
    {
        info = DDSImageInfo{};
        if (data == nullptr || size < kDDSLegacyHeaderSize)
            return DDSResult::TruncatedHeader;
        if (ReadU32(data, 0) != kDDSMagic)
            return DDSResult::BadMagic;

        info.Width             = ReadU32(data, kOffsetWidth);
        info.Height            = ReadU32(data, kOffsetHeight);
        // Depth is kept aside because only a 3D texture uses it. A zero depth or mip count is read
        // as 1, so a header that leaves these fields empty still describes one level.
        const uint32_t depth   = std::max(ReadU32(data, kOffsetDepth), 1u);
        info.MipCount          = std::max(ReadU32(data, kOffsetMipCount), 1u);
        info.Dimension         = DDSDimension::Texture2D;
        info.DepthOrArraySize  = 1;

        const uint32_t pixelFlags = ReadU32(data, kOffsetPixelFlags);
        const uint32_t fourCC     = ReadU32(data, kOffsetFourCC);
        // The DX10 code is handled before the FourCC table, which does not list it: it announces
        // the extension and is no format itself.
        if ((pixelFlags & kPixelFlagFourCC) != 0 && fourCC == kFourCCDX10)
        {
            // The first size check covered 128 bytes only; the extension reads below reach byte
            // 143, so the full 148 must be present.
            if (size < kDDSExtendedHeaderSize)
                return DDSResult::TruncatedHeader;
            info.DataOffset = kDDSExtendedHeaderSize;
            if (!DXGIToResourceFormat(ReadU32(data, kOffsetDXGIFormat), info.Format) || info.Format == ResourceFormat::Unknown)
                return DDSResult::UnsupportedDXGIFormat;

            const uint32_t arraySize = std::max(ReadU32(data, kOffsetArraySize), 1u);
            switch (ReadU32(data, kOffsetResourceDim))
            {
            case kResourceDimension1D:
                info.Dimension        = DDSDimension::Texture1D;
                // A 1D texture has a single row whatever the header's height field says, and a
                // zero there must not fail the extent check below.
                info.Height           = 1;
                info.DepthOrArraySize = arraySize;
                break;
            case kResourceDimension2D:
                if (ReadU32(data, kOffsetMiscFlag) == kMiscFlagTextureCube)
                {
                    // Checked before the multiplication, which could wrap in 32 bits for a huge
                    // count. 2048 / 6 is 341, so at most 341 cubes, or 2046 faces, get through.
                    if (arraySize > kDDSMaxLayers / kCubeFaces)
                        return DDSResult::BadExtent;
                    info.Dimension        = DDSDimension::CubeMap;
                    info.DepthOrArraySize = arraySize * kCubeFaces;
                }
                else
                {
                    // Every slice of a 2D array, not only the first.
                    info.Dimension        = DDSDimension::Texture2D;
                    info.DepthOrArraySize = arraySize;
                }
                break;
            case kResourceDimension3D:
                info.Dimension        = DDSDimension::Texture3D;
                // A volume has no array slices, so the array size is ignored here and the depth
                // takes the shared field.
                info.DepthOrArraySize = depth;
                break;
            default:
                return DDSResult::UnsupportedDimension;
            }
        }
        else
        {
            info.DataOffset = kDDSLegacyHeaderSize;
            // The legacy header has no array size, so a cube map found here is one cube with six
            // slices.
            if (ReadU32(data, kOffsetCaps2) == kCaps2AllCubeFaces)
            {
                info.Dimension        = DDSDimension::CubeMap;
                info.DepthOrArraySize = kCubeFaces;
            }

            if ((pixelFlags & kPixelFlagFourCC) != 0)
            {
                if (!FourCCToResourceFormat(fourCC, info.Format))
                    return DDSResult::UnsupportedFourCC;
            }
            else
            {
                // The bit count is tested first because the red mask alone does not fix the texel
                // size that the four-byte formats below rely on.
                if (ReadU32(data, kOffsetRGBBitCount) != kLegacyBitCount)
                    return DDSResult::UnsupportedMasks;
                switch (ReadU32(data, kOffsetRedMask))
                {
                case kRedMaskNone:
                case kRedMaskRGBA8:
                    info.Format = ResourceFormat::RGBA8_UNORM;
                    break;
                case kRedMaskBGRA8:
                    // Reported as RGBA8 although the bytes start with blue; nothing is reordered
                    // here, the flag asks whoever copies the pixels to do it.
                    info.Format      = ResourceFormat::RGBA8_UNORM;
                    info.SwapRedBlue = true;
                    break;
                case kRedMaskRGB10A2:
                    info.Format = ResourceFormat::RGB10A2_UNORM;
                    break;
                default:
                    return DDSResult::UnsupportedMasks;
                }
            }
        }

        // Must come before the size is computed: a block size of 0 would make DataSize 0, and
        // ParseDDS would then accept a file with no pixels at all.
        if (DDSUploadBlockSize(info.Format) == 0)
            return DDSResult::NotUploadable;

        // Extents: each within the device limits, cube faces square.
        const bool is3D = info.Dimension == DDSDimension::Texture3D;
        // Bounds every factor that DDSSliceSize multiplies, and keeps its rounding up to whole
        // blocks from wrapping in 32 bits.
        if (info.Width == 0 || info.Height == 0 || info.Width > kDDSMaxDimension || info.Height > kDDSMaxDimension ||
            info.DepthOrArraySize == 0 || info.DepthOrArraySize > kDDSMaxLayers)
            return DDSResult::BadExtent;
        if (info.Dimension == DDSDimension::CubeMap && info.Width != info.Height)
            return DDSResult::BadExtent;

        // The chain ends when the largest side is 1, and a volume's depth shrinks along with it: 4
        // x 4 x 16 allows 5 mips. Array slices do not shrink, so they are left out.
        const uint32_t largest = std::max({ info.Width, info.Height, is3D ? info.DepthOrArraySize : 1u });
        // Also limits the loop in DDSSliceSize, which would otherwise run as often as the file's
        // mip field says.
        if (info.MipCount > FullMipChain(largest))
            return DDSResult::BadMipCount;

        // Depth is already inside the slice size of a volume, so counting it again as slices would
        // multiply it twice.
        const uint32_t slices    = is3D ? 1u : info.DepthOrArraySize;
        const uint64_t sliceSize = DDSSliceSize(info.Format, info.Width, info.Height, is3D ? info.DepthOrArraySize : 1u, info.MipCount);
        // Both factors are bounded above, so the product cannot overflow 64 bits.
        info.DataSize = sliceSize * slices;
        if (info.DataSize > kDDSMaxPixelBytes)
            return DDSResult::TooLarge;
        return DDSResult::Ok;
    }

    DDSResult ParseDDS(const uint8_t* data, size_t size, DDSImageInfo& info)
    {
        const DDSResult result = ParseDDSHeader(data, size, info);
        if (result != DDSResult::Ok)
            return result;
        // ParseDDSHeader has made sure that size is at least DataOffset, so the subtraction cannot
        // wrap. Bytes left over after the pixel data are accepted.
        if (size - info.DataOffset < info.DataSize)
            return DDSResult::TruncatedData;
        return DDSResult::Ok;
    }

} // namespace vessra
