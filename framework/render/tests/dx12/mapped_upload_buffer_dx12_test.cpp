// The mapped upload buffer on the vkd3d device: constant blocks reserved from a frame ring over
// it, written through the mapping, reach the GPU at their ring offsets.

#include "dx12_test_fixture.h"

#include "render/dx12/mapped_upload_buffer_dx12.h"
#include "render/dx12/queue_record_dx12.h"
#include "render/dx12/texture_upload_dx12.h"
#include "render/dynamic_buffer_pool.h"
#include "render/frame_ring_buffer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace vessra
{
    // Follows the bytes from CPU to GPU and back: ring offsets choose where to write in the
    // mapping, a copy queue moves the whole ring to a default heap buffer and then to a read-back
    // buffer, and the mapped result is compared with what was written.
    TEST_F(Dx12Test, RingBlocksWrittenThroughTheMappingReachTheGpuAtTheirOffsets)
    {
        D3D12Qa::AllocatorDesc allocatorDesc = {};
        allocatorDesc.pDevice                = Device();
        allocatorDesc.pAdapter               = Dx12Environment::Get().Adapter.Get();
        D3D12Qa::Allocator* pAllocator       = nullptr;
        ASSERT_EQ(D3D12Qa::CreateAllocator(&allocatorDesc, &pAllocator), S_OK);
        ResourceCreator creator;
        creator.pAllocator = pAllocator;
        {
            // Everything made from the allocator lives in this inner block, so it is destroyed
            // before the allocator is released at the end. The size is 1024 bytes, exactly what
            // the three aligned blocks need.
            constexpr uint32_t kRingSize = 4 * 256;
            MappedUploadBuffer upload(creator, L"Vessra dynamic buffer pool", kRingSize);
            ASSERT_NE(upload.GetBegin(), nullptr);
            EXPECT_EQ(upload.GetSize(), kRingSize);
            EXPECT_EQ(upload.GetEnd(), upload.GetBegin() + kRingSize);
            EXPECT_NE(upload.GetGpuAddress(), 0u);

            // Three frames of a two-frame ring: 1, 257 and 200 bytes take 256, 512 and 256 bytes,
            // one after another.
            FrameRingBuffer ring(kRingSize, 2);
            // Size is the unaligned byte count, Offset is filled in by the ring, and each block
            // has its own Fill so that swapped or overlapping blocks would show.
            struct Block
            {
                uint32_t Size;
                uint32_t Offset;
                uint8_t  Fill;
            };
            std::vector<Block> blocks = { { 1, 0, 0x11 }, { 257, 0, 0x22 }, { 200, 0, 0x33 } };
            for (Block& block : blocks)
            {
                // The ring is given the aligned size, while the write below covers only the
                // block's own bytes: 257 bytes reserve 512.
                ring.Alloc(static_cast<uint32_t>(AlignUp(block.Size, DynamicBufferPool::kAllocationAlignment)), &block.Offset);
                std::memset(upload.GetBegin() + block.Offset, block.Fill, block.Size);
                // Ending the frame after each block puts every block in a frame of its own.
                ring.EndFrame();
            }
            EXPECT_EQ(blocks[0].Offset, 0u);
            EXPECT_EQ(blocks[1].Offset, 256u);
            // 256 + 512 = 768, and the last 256 bytes end exactly at 1024, so no block wraps.
            EXPECT_EQ(blocks[2].Offset, 768u);

            // Starts in CopyDest, so the first copy needs no barrier.
            AllocatedResource target(creator, L"Target", GetDX12BufferDesc(kRingSize, ResourceFlags::None), D3D12_HEAP_TYPE_DEFAULT,
                                     ResourceState::CopyDest);
            // D3D12 requires read-back heap resources to start in the copy destination state and
            // stay there.
            AllocatedResource readBack(creator, L"ReadBack", GetDX12BufferDesc(kRingSize, ResourceFlags::None),
                                       D3D12_HEAP_TYPE_READBACK, ResourceState::CopyDest);
            QueueRecord queue;
            queue.Init(Device(), D3D12_COMMAND_LIST_TYPE_COPY, L"RingTestQueue");
            ComRef<ID3D12CommandAllocator> commandAllocator;
            ASSERT_EQ(Device()->CreateCommandAllocator(D3D12_COMMAND_LIST_TYPE_COPY, IID_ID3D12CommandAllocator,
                                                       commandAllocator.PutVoid()),
                      S_OK);
            ComRef<ID3D12GraphicsCommandList> list;
            // A new command list is open for recording, so no Reset is needed before the copies.
            ASSERT_EQ(Device()->CreateCommandList(0, D3D12_COMMAND_LIST_TYPE_COPY, commandAllocator.Get(), nullptr,
                                                  IID_ID3D12GraphicsCommandList, list.PutVoid()),
                      S_OK);
            // The whole ring goes through a GPU buffer and comes back: every block at its offset.
            const std::vector<uint8_t> expected(upload.GetBegin(), upload.GetEnd());
            list->CopyBufferRegion(target.Get(), 0, upload.DX12Resource(), 0, kRingSize);
            D3D12_RESOURCE_BARRIER barrier = {};
            barrier.Type                   = D3D12_RESOURCE_BARRIER_TYPE_TRANSITION;
            barrier.Transition.pResource   = target.Get();
            barrier.Transition.Subresource = D3D12_RESOURCE_BARRIER_ALL_SUBRESOURCES;
            barrier.Transition.StateBefore = D3D12_RESOURCE_STATE_COPY_DEST;
            barrier.Transition.StateAfter  = D3D12_RESOURCE_STATE_COPY_SOURCE;
            // The target was written by the first copy and is read by the second; the transition
            // orders the two and puts it in the state a copy source needs.
            list->ResourceBarrier(1, &barrier);
            list->CopyBufferRegion(readBack.Get(), 0, target.Get(), 0, kRingSize);
            ASSERT_EQ(list->Close(), S_OK);
            ID3D12CommandList* pList = list.Get();
            // Execute returns the value that Wait takes. Mapping the read-back buffer before the
            // wait ends could show bytes the GPU has not copied yet.
            queue.Wait(queue.Execute(1, &pList));

            void*             pMapped = nullptr;
            const D3D12_RANGE range   = { 0, kRingSize };
            ASSERT_EQ(readBack.Get()->Map(0, &range, &pMapped), S_OK);
            const uint8_t* pBytes = static_cast<const uint8_t*>(pMapped);
            for (const Block& block : blocks)
            {
                SCOPED_TRACE(block.Offset);
                // Compares only the bytes the block wrote; the alignment padding after them is
                // left to the whole-ring comparison below.
                EXPECT_EQ(std::vector<uint8_t>(pBytes + block.Offset, pBytes + block.Offset + block.Size),
                          std::vector<uint8_t>(block.Size, block.Fill));
            }
            EXPECT_EQ(std::memcmp(pBytes, expected.data(), kRingSize), 0);
            readBack.Get()->Unmap(0, nullptr);
        }
        pAllocator->Release();
    }

} // namespace vessra
