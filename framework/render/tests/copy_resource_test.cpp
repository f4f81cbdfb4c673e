/*
 * Checks the staging resource that carries CPU bytes towards a GPU buffer: its content, its naming
 * and ownership, its release to a new owner, and the refusal of missing input. Content is proved
 * by a round trip, from the staging resource to a destination buffer, on to host memory, and back
 * to a comparison with the original bytes.
 */
#include "gpu_readback.h"
#include "gpu_test_fixture.h"

#include "render/buffer.h"
#include "render/copy_resource.h"

#include <cstring>

namespace vessra
{
    namespace
    {
        // The product alone repeats every 256 bytes; mixing in i >> 9 changes it from one 512-byte
        // block to the next, so a shifted block shows up. Byte 0 is 0, for example, while byte 512
        // is 0 ^ 1 = 1.
        std::vector<uint8_t> Pattern(size_t size)
        {
            std::vector<uint8_t> bytes(size);
            for (size_t i = 0; i < size; ++i)
                bytes[i] = static_cast<uint8_t>((i * 131) ^ (i >> 9));
            return bytes;
        }

        // Copies all of pSrc into pDst and reads pDst back through a host buffer.
        std::vector<uint8_t> CopyAndReadBack(const GPUResource* pSrc, const GPUResource* pDst, size_t size)
        {
            HostReadbackBuffer readback(size);
            RunOnGraphicsQueue([&](CommandList* pList) {
                const BufferCopyDesc copy(pSrc, pDst);
                CopyBufferRegion(pList, &copy);
                // pDst is written by the first copy and read by the second. Without this barrier
                // the second could read old bytes. It is issued directly to Vulkan, so the tracked
                // state of pDst does not change.
                const VkMemoryBarrier barrier = { VK_STRUCTURE_TYPE_MEMORY_BARRIER, nullptr, VK_ACCESS_TRANSFER_WRITE_BIT,
                                                  VK_ACCESS_TRANSFER_READ_BIT };
                vkCmdPipelineBarrier(pList->GetImpl()->VKCmdBuffer(), VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 1,
                                     &barrier, 0, nullptr, 0, nullptr);
                const VkBufferCopy region = { 0, 0, size };
                vkCmdCopyBuffer(pList->GetImpl()->VKCmdBuffer(), pDst->GetImpl()->VKBuffer(), readback.Buffer(), 1, &region);
            });
            return readback.Bytes();
        }
    } // namespace

    using CopyResourceTest = GpuTest;

    TEST_F(CopyResourceTest, StagingCarriesTheDataAndIsHandedOverOnce)
    {
        constexpr size_t           kSize   = 1u << 20;
        const std::vector<uint8_t> pattern = Pattern(kSize);
        const BufferDesc           desc    = BufferDesc::Data(L"SortKeys", kSize, 4, 0, ResourceFlags::None);
        std::unique_ptr<Buffer>    pDst    = Buffer::CreateBufferResource(&desc, ResourceState::CopyDest);

        // The data pointer and size describe the source bytes; the destination also lends its
        // name, which gives SortKeys_CopyResource below.
        std::unique_ptr<CopyResource> pCopy = CopyResource::CreateCopyResource(pDst->GetResource(), pattern.data(), kSize,
                                                                               ResourceState::CopySource);
        const GPUResource* pStaging = pCopy->GetResource();
        ASSERT_NE(pStaging, nullptr);
        EXPECT_EQ(pStaging->GetName(), L"SortKeys_CopyResource");
        EXPECT_EQ(pStaging->GetOwnerType(), OwnerType::Memory);
        EXPECT_EQ(pStaging->GetOwner(), pCopy.get());
        EXPECT_EQ(pStaging->GetBuffer(), nullptr) << "no pool buffer owns it";
        EXPECT_EQ(pStaging->GetCurrentResourceState(), ResourceState::CopySource);
        EXPECT_EQ(pStaging->GetImpl()->GetBufferDesc().size, kSize);
        EXPECT_EQ(CopyAndReadBack(pStaging, pDst->GetResource(), kSize), pattern);

        // After the hand-over the object deletes nothing: the new owner's resource still works
        // once the object is gone.
        std::unique_ptr<GPUResource> pTaken = pCopy->ReleaseStaging();
        // The same object changes hands, not a copy, and the former holder reports null from then
        // on.
        EXPECT_EQ(pTaken.get(), pStaging);
        EXPECT_EQ(pCopy->GetResource(), nullptr);
        pCopy.reset();
        // A new destination is needed because pDst already holds the pattern and would match even
        // if the second copy did nothing.
        std::unique_ptr<Buffer> pSecond = Buffer::CreateBufferResource(&desc, ResourceState::CopyDest);
        EXPECT_EQ(CopyAndReadBack(pTaken.get(), pSecond->GetResource(), kSize), pattern);
    }

    // Each call spoils one argument and keeps the others valid: a null destination, null data,
    // then a size of zero.
    TEST_F(CopyResourceTest, MissingDestinationOrDataIsCritical)
    {
        const BufferDesc        desc = BufferDesc::Data(L"Target", 64, 4, 0, ResourceFlags::None);
        std::unique_ptr<Buffer> pDst = Buffer::CreateBufferResource(&desc, ResourceState::CopyDest);
        const uint32_t          word = 7;
        EXPECT_THROW(CopyResource::CreateCopyResource(nullptr, &word, sizeof(word), ResourceState::CopySource), int);
        EXPECT_THROW(CopyResource::CreateCopyResource(pDst->GetResource(), nullptr, sizeof(word), ResourceState::CopySource), int);
        EXPECT_THROW(CopyResource::CreateCopyResource(pDst->GetResource(), &word, 0, ResourceState::CopySource), int);
    }

} // namespace vessra
