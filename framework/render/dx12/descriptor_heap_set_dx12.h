#pragma once

// The program's five descriptor heaps, one per ResourceViewHeapType: shader-visible CBV/SRV/UAV
// and sampler heaps, and CPU-only CBV/SRV/UAV, RTV and DSV heaps. Blocks of consecutive slots are
// handed out by the view allocator's budget; this turns a block's first slot into handles.

#include "com_ref_dx12.h"

#include "render/resource_view.h"

#include <vkd3d_windows.h>
#include <vkd3d_d3d12.h>

#include <cstdint>

namespace vessra
{
    // A block of count consecutive descriptors of one heap.
    struct DescriptorBlock
    {
        ResourceViewHeapType        HeapType  = ResourceViewHeapType::GPUResourceView;
        uint32_t                    Count     = 0;
        uint32_t                    Increment = 0;
        D3D12_CPU_DESCRIPTOR_HANDLE CpuStart  = {};
        D3D12_GPU_DESCRIPTOR_HANDLE GpuStart  = {}; // 0 for the heaps shaders cannot see

        // The handles of slot index; an index past the block is critical (it would write another
        // block's descriptor, or past the heap).
        D3D12_CPU_DESCRIPTOR_HANDLE GetCpuHandle(uint32_t index) const;
        D3D12_GPU_DESCRIPTOR_HANDLE GetGpuHandle(uint32_t index) const;
    };

    class DescriptorHeapSet
    {
    public:
        // The most samplers a shader-visible sampler heap may hold on every Direct3D 12 device
        // (this runtime accepts more, others refuse them).
        static constexpr uint32_t kMaxShaderVisibleSamplers = 2048;

        // Creates and names the five heaps with the configured counts; a sampler count above
        // kMaxShaderVisibleSamplers or a refused heap is critical.
        DescriptorHeapSet(ID3D12Device* pDevice, const uint32_t (&capacity)[kResourceViewHeapTypeCount]);

        DescriptorHeapSet(const DescriptorHeapSet&)            = delete;
        DescriptorHeapSet& operator=(const DescriptorHeapSet&) = delete;

        // heapType 5 or more is critical.
        ID3D12DescriptorHeap* GetDescriptorHeap(uint32_t heapType) const;

        // The block [firstSlot, firstSlot + count) of a heap; a block past the heap's end is critical.
        DescriptorBlock GetBlock(ResourceViewHeapType heapType, uint32_t firstSlot, uint32_t count) const;

        uint32_t GetIncrement(ResourceViewHeapType heapType) const { return m_increment[static_cast<uint32_t>(heapType)]; }
        uint32_t GetCapacity(ResourceViewHeapType heapType) const { return m_capacity[static_cast<uint32_t>(heapType)]; }

        // Whether shaders can see the heap of this type (the GPU resource and sampler heaps).
        static bool IsShaderVisible(ResourceViewHeapType heapType);
        static D3D12_DESCRIPTOR_HEAP_TYPE GetDX12HeapType(ResourceViewHeapType heapType);

    private:
        ComRef<ID3D12DescriptorHeap> m_heaps[kResourceViewHeapTypeCount];
        uint32_t                     m_increment[kResourceViewHeapTypeCount] = {};
        uint32_t                     m_capacity[kResourceViewHeapTypeCount]  = {};
    };

} // namespace vessra
