#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace vessra::spirv2dxbc
{
    // The container's checksum: MD5 rounds over everything after the checksum field, but with the
    // container's own final block ([bit count][tail][0x80][zeros][(bit count >> 2) | 1]) in place
    // of MD5's length padding.
    std::array<uint32_t, 4> DxbcChecksum(const uint8_t* data, size_t size);
} // namespace vessra::spirv2dxbc
