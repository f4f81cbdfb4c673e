/*
 * Writes a DDS file: the magic, the classic header and the DX10 extension in one 148-byte block,
 * followed by the texel payload unchanged. The header is built first because that step validates
 * the description; the payload size is then computed from the same description and compared with
 * what the caller passed. The file is opened only after both succeed, so a rejected description or
 * payload leaves an existing file untouched.
 */
#include "dds_writer.h"

#include <algorithm>
#include <bit>
#include <fstream>
#include <stdexcept>
#include <string>

namespace vessra::mediagen
{
    namespace
    {
        constexpr uint32_t kDdsMagic = 0x20534444;       // "DDS "
        // Counts neither the 4-byte magic nor the 20-byte extension: 4 + 124 = 128 is where the
        // extension begins, and 128 + 20 = 148 is the whole block.
        constexpr uint32_t kHeaderSize = 124;
        constexpr uint32_t kPixelFormatSize = 32;

        // Header flags: caps, height, width, pitch, pixel format, mip count.
        constexpr uint32_t kFlagCaps = 0x1;
        constexpr uint32_t kFlagHeight = 0x2;
        constexpr uint32_t kFlagWidth = 0x4;
        constexpr uint32_t kFlagPitch = 0x8;
        constexpr uint32_t kFlagPixelFormat = 0x1000;
        constexpr uint32_t kFlagMipMapCount = 0x20000;

        // Tells readers to look at the four-character code; the code "DX10" in turn sends them to
        // the DXGI format in the extension.
        constexpr uint32_t kPixelFormatFourCC = 0x4;
        constexpr uint32_t kFourCCDx10 = 0x30315844;     // "DX10"

        constexpr uint32_t kCapsComplex = 0x8;
        constexpr uint32_t kCapsTexture = 0x1000;
        constexpr uint32_t kCapsMipMap = 0x400000;
        // 0x200 marks a cube map and 0xFC00 holds the six face bits, 0x400 to 0x8000.
        constexpr uint32_t kCaps2CubeMapAllFaces = 0xFE00; // cube map flag plus all six face flags

        constexpr uint32_t kResourceDimensionTexture2D = 3;
        constexpr uint32_t kMiscFlagTextureCube = 0x4;
        constexpr uint32_t kCubeFaceCount = 6;

        // Byte offsets inside the 148-byte block (after the magic: header, then the extension).
        constexpr size_t kOffsetSize = 4;
        constexpr size_t kOffsetFlags = 8;
        constexpr size_t kOffsetHeight = 12;
        constexpr size_t kOffsetWidth = 16;
        constexpr size_t kOffsetPitch = 20;
        constexpr size_t kOffsetDepth = 24;
        constexpr size_t kOffsetMipCount = 28;
        // The eleven reserved words between the mip count and this field, bytes 32 to 75, stay
        // zero.
        constexpr size_t kOffsetPixelFormat = 76;
        constexpr size_t kOffsetPixelFormatFlags = 80;
        constexpr size_t kOffsetFourCC = 84;
        constexpr size_t kOffsetCaps = 108;
        constexpr size_t kOffsetCaps2 = 112;
        constexpr size_t kOffsetDxgiFormat = 128;
        constexpr size_t kOffsetResourceDimension = 132;
        constexpr size_t kOffsetMiscFlag = 136;
        constexpr size_t kOffsetArraySize = 140;

        // Stores the lowest byte first by shifting, so the file is little-endian on any host:
        // 0x20534444 becomes 44 44 53 20, which reads "DDS ".
        void PutU32(std::array<uint8_t, kDdsDx10HeaderSize>& out, size_t offset, uint32_t value)
        {
            for (size_t i = 0; i < 4; ++i)
                out[offset + i] = static_cast<uint8_t>(value >> (8 * i));
        }

        uint32_t FullMipCount(uint32_t width, uint32_t height)
        {
            // The longer side decides the chain length, because the shorter one stays at 1 once it
            // gets there: 256x64 has 9 mips.
            return static_cast<uint32_t>(std::bit_width(std::max(width, height)));
        }
    }

    uint32_t DdsBytesPerPixel(DxgiFormat format)
    {
        switch (format)
        {
        case DxgiFormat::R16G16B16A16Float: return 8;
        case DxgiFormat::R16G16Float: return 4;
        case DxgiFormat::R8G8B8A8UnormSrgb: return 4;
        }
        // Reached by any format not listed above; a new format needs its texel size added to the
        // switch before it can be written.
        throw std::invalid_argument("DDS writer: unsupported DXGI format " + std::to_string(static_cast<uint32_t>(format)));
    }

    size_t DdsPayloadSize(const DdsImageDesc& desc)
    {
        const size_t bpp = DdsBytesPerPixel(desc.Format);
        size_t faceBytes = 0;
        for (uint32_t mip = 0; mip < desc.MipCount; ++mip)
        {
            // Each side halves separately and stops at 1: an 8x2 image has levels 8x2, 4x1, 2x1
            // and 1x1, 23 texels in all. The shift needs a mip count of at most 32, which the
            // check in BuildDdsHeader guarantees when that runs first.
            const size_t w = std::max(1u, desc.Width >> mip);
            const size_t h = std::max(1u, desc.Height >> mip);
            faceBytes += w * h * bpp;
        }
        // All six faces carry the same full mip chain, so one face's bytes are simply multiplied.
        return faceBytes * (desc.IsCubeMap ? kCubeFaceCount : 1);
    }

    std::array<uint8_t, kDdsDx10HeaderSize> BuildDdsHeader(const DdsImageDesc& desc)
    {
        if (desc.Width == 0 || desc.Height == 0)
            throw std::invalid_argument("DDS writer: texture size must not be zero");
        if (desc.MipCount == 0 || desc.MipCount > FullMipCount(desc.Width, desc.Height))
            throw std::invalid_argument("DDS writer: mip count " + std::to_string(desc.MipCount) +
                                        " does not fit a " + std::to_string(desc.Width) + "x" +
                                        std::to_string(desc.Height) + " texture");
        if (desc.IsCubeMap && desc.Width != desc.Height)
            throw std::invalid_argument("DDS writer: cube map faces must be square");

        // Starts zeroed, so reserved fields and others not set below are written as 0.
        std::array<uint8_t, kDdsDx10HeaderSize> out{};
        PutU32(out, 0, kDdsMagic);
        PutU32(out, kOffsetSize, kHeaderSize);
        PutU32(out, kOffsetFlags, kFlagCaps | kFlagHeight | kFlagWidth | kFlagPitch | kFlagPixelFormat | kFlagMipMapCount);
        PutU32(out, kOffsetHeight, desc.Height);
        PutU32(out, kOffsetWidth, desc.Width);
        // The pitch covers one row of the top mip only: 256 texels at 8 bytes give 2048.
        PutU32(out, kOffsetPitch, desc.Width * DdsBytesPerPixel(desc.Format));
        PutU32(out, kOffsetDepth, 0);
        PutU32(out, kOffsetMipCount, desc.MipCount);
        PutU32(out, kOffsetPixelFormat, kPixelFormatSize);
        PutU32(out, kOffsetPixelFormatFlags, kPixelFormatFourCC);
        PutU32(out, kOffsetFourCC, kFourCCDx10);

        uint32_t caps = kCapsTexture;
        // The complex flag marks a file with more than one surface, through mips or cube faces. A
        // cube with a single mip therefore gets it without the mipmap flag.
        if (desc.MipCount > 1)
            caps |= kCapsComplex | kCapsMipMap;
        if (desc.IsCubeMap)
            caps |= kCapsComplex;
        PutU32(out, kOffsetCaps, caps);
        PutU32(out, kOffsetCaps2, desc.IsCubeMap ? kCaps2CubeMapAllFaces : 0);

        PutU32(out, kOffsetDxgiFormat, static_cast<uint32_t>(desc.Format));
        PutU32(out, kOffsetResourceDimension, kResourceDimensionTexture2D);
        PutU32(out, kOffsetMiscFlag, desc.IsCubeMap ? kMiscFlagTextureCube : 0);
        // The array size counts whole cubes, not faces; writing 6 here would describe six cubes.
        PutU32(out, kOffsetArraySize, 1); // one cube (six faces) or one 2D image
        return out;
    }

    void WriteDdsFile(const std::filesystem::path& path, const DdsImageDesc& desc, std::span<const std::byte> payload)
    {
        // Must come before DdsPayloadSize, which does not check the size or mip count itself.
        const auto header = BuildDdsHeader(desc);
        const size_t expected = DdsPayloadSize(desc);
        // A mismatch would make readers take texels from the wrong offsets or run past the end, so
        // it is refused before the file is truncated.
        if (payload.size() != expected)
            throw std::runtime_error(path.string() + ": DDS payload is " + std::to_string(payload.size()) +
                                     " bytes, the header describes " + std::to_string(expected));

        std::ofstream file(path, std::ios::binary | std::ios::trunc);
        if (!file)
            throw std::runtime_error(path.string() + ": cannot open for writing");
        file.write(reinterpret_cast<const char*>(header.data()), static_cast<std::streamsize>(header.size()));
        file.write(reinterpret_cast<const char*>(payload.data()), static_cast<std::streamsize>(payload.size()));
        // A stream error persists across later writes, so this check covers both the header and
        // the payload.
        if (!file)
            throw std::runtime_error(path.string() + ": write failed");
    }
}
