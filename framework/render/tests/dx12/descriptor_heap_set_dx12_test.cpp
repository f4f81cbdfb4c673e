// The five descriptor heaps on the vkd3d device: heap kinds, handles of a block's slots, bounds.

#include "dx12_test_fixture.h"

#include "render/dx12/descriptor_heap_set_dx12.h"

#include "../log_capture.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace vessra
{
    namespace
    {
        // Indexed by the numeric value of ResourceViewHeapType. The sizes all differ, so a heap
        // created with another heap's capacity shows up in the descriptor count.
        constexpr uint32_t kCapacity[kResourceViewHeapTypeCount] = { 40, 30, 20, 10, 16 };
    } // namespace

    // Checks each heap's description against the native API, then recomputes slot addresses by
    // hand and compares them with the handles a block gives.
    TEST_F(Dx12Test, DescriptorHeapsHaveTheirKindsAndBlocksStepByTheDevicesIncrement)
    {
        struct Case
        {
            ResourceViewHeapType       HeapType;
            D3D12_DESCRIPTOR_HEAP_TYPE Type;
            bool                       ShaderVisible;
        };
        // Only the two GPU heaps are shader visible. D3D12 allows that flag for the CBV_SRV_UAV
        // and SAMPLER types, not for RTV or DSV heaps.
        const Case cases[] = {
            { ResourceViewHeapType::GPUResourceView, D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV, true },
            { ResourceViewHeapType::CPUResourceView, D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV, false },
            { ResourceViewHeapType::CPURenderView, D3D12_DESCRIPTOR_HEAP_TYPE_RTV, false },
            { ResourceViewHeapType::CPUDepthView, D3D12_DESCRIPTOR_HEAP_TYPE_DSV, false },
            { ResourceViewHeapType::GPUSamplerView, D3D12_DESCRIPTOR_HEAP_TYPE_SAMPLER, true },
        };
        DescriptorHeapSet heaps(Device(), kCapacity);
        for (const Case& c : cases)
        {
            const uint32_t heap = static_cast<uint32_t>(c.HeapType);
            SCOPED_TRACE(heap);
            ID3D12DescriptorHeap*      pHeap = heaps.GetDescriptorHeap(heap);
            D3D12_DESCRIPTOR_HEAP_DESC desc  = {};
            pHeap->GetDesc(&desc);
            EXPECT_EQ(desc.Type, c.Type);
            EXPECT_EQ(desc.NumDescriptors, kCapacity[heap]);
            EXPECT_EQ((desc.Flags & D3D12_DESCRIPTOR_HEAP_FLAG_SHADER_VISIBLE) != 0, c.ShaderVisible);
            // The distance between descriptors depends on the device and the heap type, so it has
            // to be queried for each type.
            const uint32_t increment = Device()->GetDescriptorHandleIncrementSize(c.Type);
            EXPECT_EQ(heaps.GetIncrement(c.HeapType), increment);

            // A block that ends exactly at the heap's end: slot i = heap start + (first + i) x increment.
            D3D12_CPU_DESCRIPTOR_HANDLE cpuStart = {};
            pHeap->GetCPUDescriptorHandleForHeapStart(&cpuStart);
            const uint32_t  first = 3;
            // Leaves exactly the rest of the heap. With a capacity of 40 the block has 37 slots,
            // and its slot 36 is heap slot 39, the last one.
            const uint32_t  count = kCapacity[heap] - first;
            DescriptorBlock block = heaps.GetBlock(c.HeapType, first, count);
            EXPECT_EQ(block.Count, count);
            EXPECT_EQ(block.HeapType, c.HeapType);
            // Slot 0 checks the block's start, slot 1 the step and count - 1 the far end. In the
            // 16-slot sampler heap these are heap slots 3, 4 and 15.
            for (uint32_t i : { 0u, 1u, count - 1 })
            {
                EXPECT_EQ(block.GetCpuHandle(i).ptr, cpuStart.ptr + static_cast<SIZE_T>(first + i) * increment) << i;
                if (c.ShaderVisible)
                {
                    D3D12_GPU_DESCRIPTOR_HANDLE gpuStart = {};
                    pHeap->GetGPUDescriptorHandleForHeapStart(&gpuStart);
                    // A real start address must differ from 0, because 0 is what a block returns
                    // when its heap has no GPU handles.
                    EXPECT_NE(gpuStart.ptr, 0u);
                    EXPECT_EQ(block.GetGpuHandle(i).ptr, gpuStart.ptr + static_cast<UINT64>(first + i) * increment) << i;
                }
                else
                {
                    // A heap that isn't shader visible has no GPU addresses, so the block answers
                    // 0 instead of throwing.
                    EXPECT_EQ(block.GetGpuHandle(i).ptr, 0u) << i;
                }
            }
        }
    }

    TEST_F(Dx12Test, DescriptorBlocksAndSlotsOutsideTheirHeapAreCritical)
    {
        DescriptorHeapSet heaps(Device(), kCapacity);
        for (uint32_t heap = 0; heap < kResourceViewHeapTypeCount; ++heap)
        {
            SCOPED_TRACE(heap);
            const ResourceViewHeapType heapType = static_cast<ResourceViewHeapType>(heap);
            LogCapture                 log;
            // The largest valid block covers the whole heap.
            EXPECT_NO_THROW(heaps.GetBlock(heapType, 0, kCapacity[heap]));
            // The same count from slot 1 runs one slot past the end.
            EXPECT_THROW(heaps.GetBlock(heapType, 1, kCapacity[heap]), int);
            // In 32-bit arithmetic 1 + UINT32_MAX wraps to 0, which a plain test of first + count
            // against the capacity would let through.
            EXPECT_THROW(heaps.GetBlock(heapType, 1, UINT32_MAX), int);

            // The block covers heap slots 2 to 5, and even the smallest heap has 10. Slot 4 of the
            // block would therefore be an existing heap slot outside it, so the check must use the
            // block's count and not the heap's size.
            const DescriptorBlock block = heaps.GetBlock(heapType, 2, 4);
            EXPECT_THROW(block.GetCpuHandle(4), int);
            // This throws for the CPU-only heaps too, so the range is checked before the answer of
            // 0 is given.
            EXPECT_THROW(block.GetGpuHandle(4), int);
            EXPECT_TRUE(log.Contains(LogLevel::Fatal, L"Descriptor slot 4 is out of range: the block holds 4."));
        }

        LogCapture log;
        // Index 4 is the last valid one and belongs to the sampler heap; 5 equals the number of
        // heaps and is the first refused.
        EXPECT_EQ(heaps.GetDescriptorHeap(4), heaps.GetDescriptorHeap(static_cast<uint32_t>(ResourceViewHeapType::GPUSamplerView)));
        EXPECT_THROW(heaps.GetDescriptorHeap(5), int);
        EXPECT_TRUE(log.Contains(LogLevel::Fatal, L"Requesting invalid descriptor heap. Access violation."));
    }

    TEST_F(Dx12Test, ShaderVisibleSamplerHeapStopsAtThePortableLimit)
    {
        // The other four heaps get one slot each, as only the sampler count is under test.
        uint32_t capacity[kResourceViewHeapTypeCount] = { 1, 1, 1, 1, DescriptorHeapSet::kMaxShaderVisibleSamplers };
        EXPECT_NO_THROW(DescriptorHeapSet(Device(), capacity));

        LogCapture log;
        // 2048 + 1 = 2049, the smallest count that must be refused.
        capacity[static_cast<uint32_t>(ResourceViewHeapType::GPUSamplerView)] += 1;
        EXPECT_THROW(DescriptorHeapSet(Device(), capacity), int);
        EXPECT_TRUE(log.Contains(LogLevel::Fatal, L"GPUSamplerViewCount is 2049: a shader-visible sampler heap holds at most 2048 samplers."));
    }

    TEST_F(Dx12Test, DescriptorsWrittenThroughBlockHandlesCopyToTheShaderVisibleHeap)
    {
        // Staging views written in the CPU heap and samplers in the sampler heap, then the staging
        // block copied into a block of the shader-visible heap: each handle must be a real slot.
        DescriptorHeapSet     heaps(Device(), kCapacity);
        // None of the three blocks starts at slot 0, so a handle that ignored the block's first
        // slot would point elsewhere. The sampler block takes slots 12 to 15, the last four of its
        // heap.
        const DescriptorBlock staging = heaps.GetBlock(ResourceViewHeapType::CPUResourceView, 5, 4);
        const DescriptorBlock visible = heaps.GetBlock(ResourceViewHeapType::GPUResourceView, 30, 4);
        const DescriptorBlock samplers = heaps.GetBlock(ResourceViewHeapType::GPUSamplerView, 12, 4);
        for (uint32_t i = 0; i < 4; ++i)
        {
            D3D12_SHADER_RESOURCE_VIEW_DESC srv = {};
            srv.Format                          = DXGI_FORMAT_R8G8B8A8_UNORM;
            srv.ViewDimension                   = D3D12_SRV_DIMENSION_TEXTURE2D;
            srv.Shader4ComponentMapping         = D3D12_DEFAULT_SHADER_4_COMPONENT_MAPPING;
            srv.Texture2D.MipLevels             = 1;
            // D3D12 accepts a null resource here if the description gives the format and
            // dimension, so no texture is needed to fill the slots.
            Device()->CreateShaderResourceView(nullptr, &srv, staging.GetCpuHandle(i));

            D3D12_SAMPLER_DESC sampler = {};
            sampler.Filter             = D3D12_FILTER_MIN_MAG_MIP_LINEAR;
            sampler.AddressU = sampler.AddressV = sampler.AddressW = D3D12_TEXTURE_ADDRESS_MODE_CLAMP;
            sampler.MaxLOD             = 1000.0f;
            sampler.ComparisonFunc     = D3D12_COMPARISON_FUNC_NEVER;
            // Samplers are written straight into the shader-visible heap through its CPU handles,
            // with no staging copy.
            Device()->CreateSampler(&sampler, samplers.GetCpuHandle(i));
        }
        // The destination comes before the source. The source must be in a heap that isn't shader
        // visible, and both ranges are four consecutive slots, so the handle of slot 0 is enough
        // for each.
        Device()->CopyDescriptorsSimple(4, visible.GetCpuHandle(0), staging.GetCpuHandle(0), D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV);
    }

} // namespace vessra
