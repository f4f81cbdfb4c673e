#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

// Builds DDS files field by field for the reader tests.
namespace vessra::test
{
    constexpr uint32_t FourCC(char a, char b, char c, char d)
    {
        return uint32_t(uint8_t(a)) | uint32_t(uint8_t(b)) << 8 | uint32_t(uint8_t(c)) << 16 | uint32_t(uint8_t(d)) << 24;
    }

    struct DDSFields
    {
        uint32_t Width = 4, Height = 4, Depth = 0, MipCount = 0;
        uint32_t PixelFlags = 0x41; // RGB | alpha
        uint32_t FourCCCode = 0;
        uint32_t BitCount = 32, RedMask = 0xFF;
        uint32_t Caps2 = 0;
        bool     DX10 = false;
        uint32_t DXGIFormat = 0, ResourceDimension = 3, MiscFlag = 0, ArraySize = 1;
        size_t   PixelBytes = 0; // appended after the headers
        uint8_t  PixelFill  = 0; // first pixel byte; the rest count up from it
    };

    inline void Put(std::vector<uint8_t>& bytes, size_t offset, uint32_t value)
    {
        std::memcpy(bytes.data() + offset, &value, sizeof(value));
    }

    inline std::vector<uint8_t> MakeDDS(const DDSFields& f)
    {
        const size_t headerSize = f.DX10 ? 148 : 128;
        std::vector<uint8_t> bytes(headerSize + f.PixelBytes, 0);
        Put(bytes, 0, 0x20534444);
        Put(bytes, 4, 124);
        Put(bytes, 8, 0x1007);
        Put(bytes, 12, f.Height);
        Put(bytes, 16, f.Width);
        Put(bytes, 24, f.Depth);
        Put(bytes, 28, f.MipCount);
        Put(bytes, 76, 32);
        Put(bytes, 80, f.DX10 ? 0x4 : f.PixelFlags);
        Put(bytes, 84, f.DX10 ? FourCC('D', 'X', '1', '0') : f.FourCCCode);
        Put(bytes, 88, f.BitCount);
        Put(bytes, 92, f.RedMask);
        Put(bytes, 108, 0x1000);
        Put(bytes, 112, f.Caps2);
        if (f.DX10)
        {
            Put(bytes, 128, f.DXGIFormat);
            Put(bytes, 132, f.ResourceDimension);
            Put(bytes, 136, f.MiscFlag);
            Put(bytes, 140, f.ArraySize);
        }
        for (size_t i = 0; i < f.PixelBytes; ++i)
            bytes[headerSize + i] = static_cast<uint8_t>(f.PixelFill + i);
        return bytes;
    }

} // namespace vessra::test
