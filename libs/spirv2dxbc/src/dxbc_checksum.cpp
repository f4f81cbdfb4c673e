/*
 * Hashes a byte range with the MD5 round function and a closing block of the container's own
 * layout. DxbcChecksum runs the whole 64-byte blocks through ProcessBlock, which folds them in
 * order into a four-word state, then builds one or two closing blocks from the leftover bytes and
 * returns the state. The input is only read and nothing is kept between calls, so equal bytes give
 * equal results.
 */
#include "dxbc_checksum.h"

#include <cstring>

namespace vessra::spirv2dxbc
{
    namespace
    {
        constexpr size_t kBlockSize = 64;
        // Bytes of the tail that still leave room for the leading bit count and the 0x80 marker
        // before the final word.
        constexpr size_t kMaxTailInLastBlock = 55;

        constexpr std::array<uint32_t, 64> kSineTable = {
            0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
            0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
            0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
            0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
            0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
            0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
            0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
            0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
        };
        // Four rotation counts per round, repeated four times within it. Step 21 is in round 1, so
        // it reads entry 1 * 4 + 21 % 4 = 5 and rotates by 9.
        constexpr std::array<uint32_t, 16> kShifts = { 7, 12, 17, 22, 5, 9, 14, 20, 4, 11, 16, 23, 6, 10, 15, 21 };

        // The count must lie between 1 and 31: a count of 0 would shift right by the full 32 bits,
        // which C++ leaves undefined. The entries of kShifts run from 4 to 23.
        uint32_t RotateLeft(uint32_t value, uint32_t count)
        {
            return (value << count) | (value >> (32 - count));
        }

        // Built from single bytes, so neither the host's byte order nor the alignment of the
        // pointer matters.
        uint32_t LoadLittleEndian(const uint8_t* bytes)
        {
            return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
        }

        void StoreLittleEndian(uint8_t* bytes, uint32_t value)
        {
            for (int i = 0; i < 4; ++i)
                bytes[i] = uint8_t(value >> (8 * i));
        }

        void ProcessBlock(std::array<uint32_t, 4>& state, const uint8_t* block)
        {
            std::array<uint32_t, 16> words;
            for (size_t i = 0; i < words.size(); ++i)
                words[i] = LoadLittleEndian(block + 4 * i);

            uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
            for (uint32_t i = 0; i < 64; ++i)
            {
                uint32_t f = 0, g = 0;
                switch (i / 16)
                {
                case 0: f = (b & c) | (~b & d); g = i; break;
                case 1: f = (d & b) | (~d & c); g = (5 * i + 1) % 16; break;
                case 2: f = b ^ c ^ d;          g = (3 * i + 5) % 16; break;
                default: f = c ^ (b | ~d);      g = (7 * i) % 16; break;
                }
                // The old d has to be saved before the variables rotate, and b is computed while a
                // still holds its old value.
                const uint32_t next = d;
                d = c;
                c = b;
                b = b + RotateLeft(a + f + kSineTable[i] + words[g], kShifts[(i / 16) * 4 + i % 4]);
                a = next;
            }
            // Adding to the state, rather than replacing it, chains each block to those before it.
            state[0] += a;
            state[1] += b;
            state[2] += c;
            state[3] += d;
        }
    } // namespace

    std::array<uint32_t, 4> DxbcChecksum(const uint8_t* data, size_t size)
    {
        std::array<uint32_t, 4> state = { 0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476 };

        const size_t fullBlocks = size / kBlockSize;
        for (size_t i = 0; i < fullBlocks; ++i)
            ProcessBlock(state, data + i * kBlockSize);

        const uint8_t* tail     = data + fullBlocks * kBlockSize;
        const size_t   tailSize = size % kBlockSize;
        const uint32_t bitCount = uint32_t(size * 8);
        // For 100 bytes the bit count is 800, so this word is 200 | 1 = 201.
        const uint32_t finalWord = (bitCount >> 2) | 1;

        std::array<uint8_t, kBlockSize> block{};
        // A tail of 55 puts the marker at byte 59, just before the final word at byte 60. An empty
        // tail also comes here, so an input of exactly 64 bytes still gets a closing block.
        if (tailSize <= kMaxTailInLastBlock)
        {
            StoreLittleEndian(block.data(), bitCount);
            std::memcpy(block.data() + 4, tail, tailSize);
            block[4 + tailSize] = 0x80;
            StoreLittleEndian(block.data() + kBlockSize - 4, finalWord);
            ProcessBlock(state, block.data());
        }
        else
        {
            // Here the tail starts at byte 0 because the bit count moves to the second block. The
            // tail is at most 63 bytes, so the marker still fits.
            std::memcpy(block.data(), tail, tailSize);
            block[tailSize] = 0x80;
            ProcessBlock(state, block.data());

            // Without clearing, tail bytes from the first block would be hashed again in the
            // second.
            block.fill(0);
            StoreLittleEndian(block.data(), bitCount);
            StoreLittleEndian(block.data() + kBlockSize - 4, finalWord);
            ProcessBlock(state, block.data());
        }
        return state;
    }
} // namespace vessra::spirv2dxbc
