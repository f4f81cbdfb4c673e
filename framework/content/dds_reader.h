#pragma once

#include "render/resource_format.h"

#include <cstddef>
#include <cstdint>

namespace vessra
{
    // DDS layout: the magic, a 124-byte header (with its 32-byte pixel format) and, for FourCC
    // "DX10", a 20-byte extension.
    constexpr uint32_t kDDSMagic              = 0x20534444; // "DDS "
    constexpr size_t   kDDSLegacyHeaderSize   = 128;        // magic + header
    constexpr size_t   kDDSExtendedHeaderSize = 148;        // magic + header + DX10 extension

    // Limits that keep a lying header from asking for absurd allocations; well above what any
    // device here samples from.
    constexpr uint32_t kDDSMaxDimension  = 16384;
    constexpr uint32_t kDDSMaxLayers     = 2048; // array slices (cube faces included) or 3D depth
    constexpr uint64_t kDDSMaxPixelBytes = 1ull << 31; // the upload walks the data with 32-bit offsets

    enum class DDSDimension : uint32_t
    {
        Texture1D,
        Texture2D,
        Texture3D,
        CubeMap,
    };

    // What a DDS file holds, as the texture is created from it.
    struct DDSImageInfo
    {
        ResourceFormat Format           = ResourceFormat::Unknown;
        DDSDimension   Dimension        = DDSDimension::Texture2D;
        uint32_t       Width            = 0;
        uint32_t       Height           = 0;
        uint32_t       DepthOrArraySize = 1; // 3D: depth; else slices (cube maps: 6 per cube)
        uint32_t       MipCount         = 1;
        size_t         DataOffset       = 0; // first pixel byte in the file
        uint64_t       DataSize         = 0; // pixel bytes the upload reads, slice by slice, mip by mip
        // Legacy 8-bit files whose red mask is 0xFF0000 store blue first; the reader swaps the
        // channels so the texture is RGBA.
        bool           SwapRedBlue      = false;
    };

    enum class DDSResult : uint32_t
    {
        Ok = 0,
        TruncatedHeader,     // fewer bytes than the header (and extension) need
        BadMagic,            // no "DDS " indicator
        UnsupportedDXGIFormat,
        UnsupportedFourCC,
        UnsupportedMasks,    // uncompressed legacy layout the reader does not know
        UnsupportedDimension,
        NotUploadable,       // a format the upload cannot copy (no block size)
        BadExtent,           // zero or oversized width, height, depth, slices; non-square cube
        BadMipCount,         // more mips than the chain down to 1 x 1 has
        TooLarge,            // the pixel data would exceed kDDSMaxPixelBytes
        TruncatedData,       // the file holds fewer pixel bytes than the header describes
    };

    // The message for a result (without the file name).
    const wchar_t* DDSResultMessage(DDSResult result);

    // Reads the headers from the first size bytes of a DDS file and checks that the pixel data
    // the header describes is all there (size is the whole file). Never reads outside
    // [data, data + size). On success fills info.
    DDSResult ParseDDS(const uint8_t* data, size_t size, DDSImageInfo& info);

    // Only the header part: DataSize is computed but not compared with the file size.
    DDSResult ParseDDSHeader(const uint8_t* data, size_t size, DDSImageInfo& info);

    // Format of a DXGI number, Unknown (with false) for numbers outside the table.
    bool DXGIToResourceFormat(uint32_t dxgiFormat, ResourceFormat& format);
    // Format of a legacy FourCC (Direct3D 9 number or four characters), false when unlisted.
    bool FourCCToResourceFormat(uint32_t fourCC, ResourceFormat& format);

    // Bytes per texel, or per 4x4 block for block-compressed formats, of the formats the upload
    // copies; 0 for the others.
    uint32_t DDSUploadBlockSize(ResourceFormat format);

    // Bytes of one slice (every mip) as the upload lays it out.
    uint64_t DDSSliceSize(ResourceFormat format, uint32_t width, uint32_t height, uint32_t depth, uint32_t mipCount);

} // namespace vessra
