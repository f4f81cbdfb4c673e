#pragma once

// The DXBC container: a header with the checksum, then chunks tagged by four letters.

#include <cstdint>
#include <string>
#include <vector>

namespace vessra::spirv2dxbc
{
    enum class SignatureComponentType : uint32_t
    {
        Uint32 = 1, Sint32 = 2, Float32 = 3,
    };

    struct SignatureElement
    {
        std::string            SemanticName;
        uint32_t               SemanticIndex = 0;
        uint32_t               SystemValue   = 0;
        SignatureComponentType ComponentType = SignatureComponentType::Float32;
        uint32_t               Register      = 0;
        uint8_t                Mask          = 0;
        uint8_t                ReadWriteMask = 0;
    };

    // ISGN/OSGN chunk body.
    std::vector<uint8_t> BuildSignatureChunk(const std::vector<SignatureElement>& elements);

    struct DxbcChunk
    {
        char                 FourCC[4];
        std::vector<uint8_t> Data;
    };

    // Lays the chunks out behind the header and fills in the size and the checksum.
    std::vector<uint8_t> BuildDxbcContainer(const std::vector<DxbcChunk>& chunks);

    // True when the container's stored checksum matches its contents.
    bool DxbcChecksumMatches(const std::vector<uint8_t>& container);
} // namespace vessra::spirv2dxbc
