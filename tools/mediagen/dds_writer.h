#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>

namespace vessra::mediagen
{
    // DXGI format numbers the generator writes.
    enum class DxgiFormat : uint32_t
    {
        R16G16B16A16Float = 10,
        R16G16Float = 34,
        R8G8B8A8UnormSrgb = 29,
    };

    // One uncompressed 2D texture or cube map with its mip chain, written with the DX10 header.
    struct DdsImageDesc
    {
        uint32_t Width = 0;
        uint32_t Height = 0;
        uint32_t MipCount = 1;
        bool IsCubeMap = false;
        DxgiFormat Format = DxgiFormat::R16G16B16A16Float;
    };

    // Magic (4) + header (124) + DX10 extension (20).
    constexpr size_t kDdsDx10HeaderSize = 148;

    uint32_t DdsBytesPerPixel(DxgiFormat format);

    // Bytes of pixel data that follow the headers: every face, every mip of each face
    // (faces outermost, as DDS stores cube maps), rows tightly packed.
    size_t DdsPayloadSize(const DdsImageDesc& desc);

    // Throws std::invalid_argument for a zero size, a mip count beyond the full chain or an
    // unknown format.
    std::array<uint8_t, kDdsDx10HeaderSize> BuildDdsHeader(const DdsImageDesc& desc);

    // Writes header and payload; throws std::runtime_error naming the file when the payload size
    // does not match the description or the file cannot be written.
    void WriteDdsFile(const std::filesystem::path& path, const DdsImageDesc& desc, std::span<const std::byte> payload);
}
