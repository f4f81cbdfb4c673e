/*
 * Serialises chunks into a DXBC byte image and verifies the checksum of an existing one.
 * BuildSignatureChunk makes a body that a caller can place in a DxbcChunk, and BuildDxbcContainer
 * writes the header, the offset table and the chunks in that order. The total size is patched in
 * before hashing because it lies inside the hashed range, while the checksum field lies outside
 * it. DxbcChecksumMatches repeats the same hash over a finished buffer and compares.
 */
#include "dxbc_container.h"

#include "dxbc_checksum.h"

#include <cstring>

namespace vessra::spirv2dxbc
{
    namespace
    {
        constexpr uint32_t kContainerVersion  = 1;
        constexpr size_t   kChecksumOffset    = 4;
        constexpr size_t   kChecksumSize      = 16;
        // Everything from the version field on is covered by the checksum.
        constexpr size_t   kHashedFrom        = kChecksumOffset + kChecksumSize;
        // Version, total size and chunk count follow the checksum: 20 + 12 = 32 bytes, after which
        // the offset table begins.
        constexpr size_t   kHeaderSize        = kHashedFrom + 3 * sizeof(uint32_t);
        constexpr size_t   kChunkHeaderSize   = 8;
        constexpr size_t   kSignatureHeader   = 8;
        constexpr size_t   kSignatureElement  = 24;

        void Put32(std::vector<uint8_t>& out, uint32_t value)
        {
            for (int i = 0; i < 4; ++i)
                out.push_back(uint8_t(value >> (8 * i)));
        }

        // Overwrites in place and does not grow the vector, so the four bytes at offset must
        // already exist.
        void Set32(std::vector<uint8_t>& out, size_t offset, uint32_t value)
        {
            for (int i = 0; i < 4; ++i)
                out[offset + i] = uint8_t(value >> (8 * i));
        }

        uint32_t Get32(const std::vector<uint8_t>& in, size_t offset)
        {
            return uint32_t(in[offset]) | uint32_t(in[offset + 1]) << 8 | uint32_t(in[offset + 2]) << 16 |
                   uint32_t(in[offset + 3]) << 24;
        }
    } // namespace

    std::vector<uint8_t> BuildSignatureChunk(const std::vector<SignatureElement>& elements)
    {
        std::vector<uint8_t> out;
        Put32(out, uint32_t(elements.size()));
        Put32(out, uint32_t(kSignatureHeader));

        // Names follow the element table; equal names are stored once.
        std::vector<uint8_t>  names;
        std::vector<uint32_t> nameOffsets;
        // Name offsets count from the start of the chunk body. With two elements the names begin
        // at 8 + 2 * 24 = 56.
        const size_t          namesStart = kSignatureHeader + kSignatureElement * elements.size();
        for (size_t i = 0; i < elements.size(); ++i)
        {
            // Keeping i means that no earlier element has this name. The inner loop runs on to the
            // last match, which is harmless since all matches share one offset.
            size_t found = i;
            for (size_t j = 0; j < i; ++j)
                if (elements[j].SemanticName == elements[i].SemanticName)
                    found = j;
            if (found != i)
            {
                nameOffsets.push_back(nameOffsets[found]);
                continue;
            }
            nameOffsets.push_back(uint32_t(namesStart + names.size()));
            names.insert(names.end(), elements[i].SemanticName.begin(), elements[i].SemanticName.end());
            names.push_back(0);
        }
        // Pads the body to a multiple of four bytes: a lone "POSITION" takes 9 bytes with its
        // terminator and grows to 12.
        while (names.size() % 4 != 0)
            names.push_back(0xAB);

        for (size_t i = 0; i < elements.size(); ++i)
        {
            const SignatureElement& e = elements[i];
            Put32(out, nameOffsets[i]);
            Put32(out, e.SemanticIndex);
            Put32(out, e.SystemValue);
            Put32(out, static_cast<uint32_t>(e.ComponentType));
            Put32(out, e.Register);
            out.push_back(e.Mask);
            out.push_back(e.ReadWriteMask);
            // Two filler bytes bring the element to kSignatureElement: five words, two masks and
            // these make 24.
            out.push_back(0);
            out.push_back(0);
        }
        out.insert(out.end(), names.begin(), names.end());
        return out;
    }

    std::vector<uint8_t> BuildDxbcContainer(const std::vector<DxbcChunk>& chunks)
    {
        std::vector<uint8_t> out = { 'D', 'X', 'B', 'C' };
        out.resize(kHashedFrom, 0);
        Put32(out, kContainerVersion);
        Put32(out, 0); // total size, below
        Put32(out, uint32_t(chunks.size()));

        // Offsets count from the start of the container and point at chunk headers. With two
        // chunks the first lies at 32 + 8 = 40; if it holds 20 bytes, the second lies at 40 + 8 +
        // 20 = 68. The writing loop below must keep the same order and add no padding, or the
        // table would be wrong.
        size_t offset = kHeaderSize + sizeof(uint32_t) * chunks.size();
        for (const DxbcChunk& chunk : chunks)
        {
            Put32(out, uint32_t(offset));
            offset += kChunkHeaderSize + chunk.Data.size();
        }
        for (const DxbcChunk& chunk : chunks)
        {
            out.insert(out.end(), chunk.FourCC, chunk.FourCC + 4);
            Put32(out, uint32_t(chunk.Data.size()));
            out.insert(out.end(), chunk.Data.begin(), chunk.Data.end());
        }
        Set32(out, kHashedFrom + sizeof(uint32_t), uint32_t(out.size()));

        const std::array<uint32_t, 4> checksum = DxbcChecksum(out.data() + kHashedFrom, out.size() - kHashedFrom);
        for (size_t i = 0; i < checksum.size(); ++i)
            Set32(out, kChecksumOffset + 4 * i, checksum[i]);
        return out;
    }

    bool DxbcChecksumMatches(const std::vector<uint8_t>& container)
    {
        // The size test comes first so that the magic and checksum reads below stay within the
        // buffer.
        if (container.size() < kHeaderSize || std::memcmp(container.data(), "DXBC", 4) != 0)
            return false;
        const std::array<uint32_t, 4> checksum =
            DxbcChecksum(container.data() + kHashedFrom, container.size() - kHashedFrom);
        for (size_t i = 0; i < checksum.size(); ++i)
            if (Get32(container, kChecksumOffset + 4 * i) != checksum[i])
                return false;
        return true;
    }
} // namespace vessra::spirv2dxbc
