/*
 * Fills mip 0 of a two-mip texture with a known byte pattern, brings the texture into the state
 * under test, captures it with TextureReadback and compares the result byte for byte. The order
 * matters: Create takes the size from the texture, Record puts the capture on a command list, and
 * Read comes after that list went to the queue.
 */
#include "gpu_readback.h"
#include "gpu_test_fixture.h"

#include "render/texture_readback.h"

namespace vessra
{
    using TextureReadbackTest = GpuTest;

    // Every texel comes back bit for bit, and the texture keeps its tracked state so the frame
    // that captured it can go on using it.
    TEST_F(TextureReadbackTest, CopiesMipZeroLosslesslyAndRestoresTheState)
    {
        struct Case
        {
            ResourceFormat Format;
            uint32_t       TexelSize;
            ResourceState  State;
        };
        const Case cases[] = {
            { ResourceFormat::RGBA16_FLOAT, 8, ResourceState::ShaderResource },
            { ResourceFormat::RGBA8_UNORM, 4, ResourceState::CopyDest },
        };
        for (const Case& c : cases)
        {
            SCOPED_TRACE(static_cast<uint32_t>(c.Format));
            constexpr uint32_t kWidth = 37, kHeight = 19; // odd sizes: rows must come back unpadded
            const TextureDesc  desc = TextureDesc::Tex2D(L"Captured", c.Format, kWidth, kHeight, 1, 2, ResourceFlags::None);
            std::unique_ptr<Texture> pTexture = Texture::CreateTexture(&desc, ResourceState::CopyDest);
            std::vector<uint8_t>     texels(static_cast<size_t>(kWidth) * kHeight * c.TexelSize);
            // The i >> 8 term keeps the pattern from repeating every 256 bytes: byte 0 is 0, byte
            // 256 is 1.
            for (size_t i = 0; i < texels.size(); ++i)
                texels[i] = static_cast<uint8_t>((i * 7) ^ (i >> 8)); // no NaN halves: the high byte stays below 0x7C
            // Odd bytes are the high bytes of little-endian halves. The mask clears bit 0x40, so
            // the exponent bits can't all be set: 0xFF becomes 0x3F.
            for (size_t i = 1; i < texels.size(); i += 2)
                texels[i] &= 0x3F;
            std::vector<uint8_t> mips = texels;
            // Mip 1 is 18x9 texels of plain 0xAB, which would show up in the comparison if the
            // readback took the wrong mip.
            mips.resize(mips.size() + static_cast<size_t>(kWidth / 2) * (kHeight / 2) * c.TexelSize, 0xAB);
            MemoryTextureData data(mips);
            pTexture->CopyData(&data);
            // CopyData leaves the texture in CopyDest, so the second case needs no barrier.
            if (c.State != ResourceState::CopyDest)
                RunOnGraphicsQueue([&](CommandList* pList) {
                    const Barrier to = Barrier::Transition(pTexture->GetResource(), ResourceState::CopyDest, c.State);
                    ResourceBarrier(pList, 1, &to);
                });

            std::unique_ptr<TextureReadback> pReadback = TextureReadback::Create(pTexture.get());
            EXPECT_EQ(pReadback->Width(), kWidth);
            EXPECT_EQ(pReadback->Height(), kHeight);
            RunOnGraphicsQueue([&](CommandList* pList) { pReadback->Record(pList, pTexture.get()); });
            EXPECT_EQ(pReadback->Read(), texels);
            EXPECT_EQ(pTexture->GetResource()->GetCurrentResourceState(), c.State);
        }
    }

} // namespace vessra
