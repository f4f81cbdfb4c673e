/*
 * Creates one descriptor heap per view heap type and turns a range of slots into CPU and GPU
 * handles. The constructor records each heap's capacity and handle increment, GetBlock checks a
 * range against that capacity and computes its start handles, and the block then derives single
 * handles by itself. A block holds plain addresses and no reference to its heap, so the set must
 * outlive the blocks taken from it. Which slots are in use is not tracked here.
 */
#include "descriptor_heap_set_dx12.h"

#include "check_hresult_dx12.h"

#include "core/assert.h"

namespace vessra
{
    namespace
    {
        // Indexed by the numeric value of ResourceViewHeapType, like the heap, increment and
        // capacity arrays, so a reordered enum needs the same order here.
        constexpr const wchar_t* kHeapNames[kResourceViewHeapTypeCount] = {
            L"GPUResourceView_DescriptorHeap", L"CPUResourceView_DescriptorHeap", L"CPURenderView_DescriptorHeap",
            L"CPUDepthView_DescriptorHeap",    L"GPUSamplerView_DescriptorHeap",
        };
    } // namespace

    D3D12_CPU_DESCRIPTOR_HANDLE DescriptorBlock::GetCpuHandle(uint32_t index) const
    {
        if (index >= Count)
            CriticalError(L"Descriptor slot %u is out of range: the block holds %u.", index, Count);
        // With an increment of 32, index 2 lies 64 bytes past CpuStart. The index is widened first
        // so that the product is computed at pointer width.
        return { CpuStart.ptr + static_cast<SIZE_T>(index) * Increment };
    }

    D3D12_GPU_DESCRIPTOR_HANDLE DescriptorBlock::GetGpuHandle(uint32_t index) const
    {
        if (index >= Count)
            CriticalError(L"Descriptor slot %u is out of range: the block holds %u.", index, Count);
        // CPU-only heaps leave GpuStart at 0. Returning a null handle keeps an offset from being
        // added to 0, which would look like a real GPU address.
        if (GpuStart.ptr == 0)
            return {};
        return { GpuStart.ptr + static_cast<UINT64>(index) * Increment };
    }

    bool DescriptorHeapSet::IsShaderVisible(ResourceViewHeapType heapType)
    {
        // Direct3D 12 allows the shader-visible flag only on CBV/SRV/UAV and sampler heaps, so the
        // render-target and depth heaps must stay out of this test.
        return heapType == ResourceViewHeapType::GPUResourceView || heapType == ResourceViewHeapType::GPUSamplerView;
    }

    D3D12_DESCRIPTOR_HEAP_TYPE DescriptorHeapSet::GetDX12HeapType(ResourceViewHeapType heapType)
    {
        switch (heapType)
        {
        case ResourceViewHeapType::GPUResourceView:
        // Same Direct3D 12 type as the GPU resource heap; the two differ only in the flag chosen
        // through IsShaderVisible.
        case ResourceViewHeapType::CPUResourceView:
            return D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV;
        case ResourceViewHeapType::CPURenderView:
            return D3D12_DESCRIPTOR_HEAP_TYPE_RTV;
        case ResourceViewHeapType::CPUDepthView:
            return D3D12_DESCRIPTOR_HEAP_TYPE_DSV;
        case ResourceViewHeapType::GPUSamplerView:
            return D3D12_DESCRIPTOR_HEAP_TYPE_SAMPLER;
        default:
            CriticalError(L"Requesting invalid descriptor heap. Access violation.");
        }
    }

    DescriptorHeapSet::DescriptorHeapSet(ID3D12Device* pDevice, const uint32_t (&capacity)[kResourceViewHeapTypeCount])
    {
        // Checked before the loop, so an excessive sampler count is reported before any heap is
        // created.
        const uint32_t samplers = capacity[static_cast<uint32_t>(ResourceViewHeapType::GPUSamplerView)];
        if (samplers > kMaxShaderVisibleSamplers)
            CriticalError(L"GPUSamplerViewCount is %u: a shader-visible sampler heap holds at most %u samplers.", samplers,
                          kMaxShaderVisibleSamplers);

        for (uint32_t i = 0; i < kResourceViewHeapTypeCount; ++i)
        {
            const ResourceViewHeapType heapType = static_cast<ResourceViewHeapType>(i);
            D3D12_DESCRIPTOR_HEAP_DESC desc     = {};
            desc.Type                           = GetDX12HeapType(heapType);
            desc.NumDescriptors                 = capacity[i];
            desc.Flags = IsShaderVisible(heapType) ? D3D12_DESCRIPTOR_HEAP_FLAG_SHADER_VISIBLE : D3D12_DESCRIPTOR_HEAP_FLAG_NONE;
            desc.NodeMask = 0;
            // The increment depends on the device and the heap type, so it is queried per heap and
            // kept for the handle arithmetic.
            m_increment[i] = pDevice->GetDescriptorHandleIncrementSize(desc.Type);
            CheckHResult(pDevice->CreateDescriptorHeap(&desc, IID_ID3D12DescriptorHeap, m_heaps[i].PutVoid()));
            m_heaps[i]->SetName(kHeapNames[i]);
            m_capacity[i] = capacity[i];
        }
    }

    ID3D12DescriptorHeap* DescriptorHeapSet::GetDescriptorHeap(uint32_t heapType) const
    {
        if (heapType >= kResourceViewHeapTypeCount)
            CriticalError(L"Requesting invalid descriptor heap. Access violation.");
        return m_heaps[heapType].Get();
    }

    DescriptorBlock DescriptorHeapSet::GetBlock(ResourceViewHeapType heapType, uint32_t firstSlot, uint32_t count) const
    {
        const uint32_t heap = static_cast<uint32_t>(heapType);
        // Also validates heapType, so it has to run before heap indexes the capacity, name and
        // increment arrays.
        ID3D12DescriptorHeap* pHeap = GetDescriptorHeap(heap);
        // In 64 bits so that a huge count cannot wrap past the check.
        if (static_cast<uint64_t>(firstSlot) + count > m_capacity[heap])
            CriticalError(L"Descriptor block [%u, %llu) lies past the end of %ls (%u descriptors).", firstSlot,
                          static_cast<unsigned long long>(firstSlot) + count, kHeapNames[heap], m_capacity[heap]);

        DescriptorBlock block;
        block.HeapType  = heapType;
        block.Count     = count;
        block.Increment = m_increment[heap];
        D3D12_CPU_DESCRIPTOR_HANDLE cpuStart = {};
        pHeap->GetCPUDescriptorHandleForHeapStart(&cpuStart);
        // With firstSlot 10 and an increment of 32 the block starts 320 bytes into the heap; its
        // slot 2 is then at 384.
        block.CpuStart.ptr = cpuStart.ptr + static_cast<SIZE_T>(firstSlot) * m_increment[heap];
        if (IsShaderVisible(heapType))
        {
            D3D12_GPU_DESCRIPTOR_HANDLE gpuStart = {};
            pHeap->GetGPUDescriptorHandleForHeapStart(&gpuStart);
            block.GpuStart.ptr = gpuStart.ptr + static_cast<UINT64>(firstSlot) * m_increment[heap];
        }
        return block;
    }

} // namespace vessra
