#pragma once

// View slots on the Direct3D 12 descriptor heaps: each ResourceView owns a block of consecutive
// descriptors of one heap and writes SRV/UAV/RTV/DSV/sampler descriptors into it.

#include "descriptor_heap_set_dx12.h"
#include "view_desc_dx12.h"

#include "render/resource_view.h"

#include <vkd3d_windows.h>
#include <vkd3d_d3d12.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace vessra
{
    // One view slot: where its descriptor lives and what it sees.
    struct ResourceViewInfo
    {
        ResourceViewType            Type      = ResourceViewType::CBV;
        ResourceViewHeapType        HeapType  = ResourceViewHeapType::GPUResourceView;
        D3D12_CPU_DESCRIPTOR_HANDLE CpuHandle = {};
        D3D12_GPU_DESCRIPTOR_HANDLE GpuHandle = {}; // 0 on the heaps shaders cannot see
        ID3D12Resource*             pResource = nullptr; // not owned; null for samplers and empty slots

        // Texture views: the view's format and the extent of its first mip (render areas come from them).
        DXGI_FORMAT Format = DXGI_FORMAT_UNKNOWN;
        uint32_t    Width  = 0;
        uint32_t    Height = 0;
    };

    class ResourceViewInternal final : public ResourceView
    {
    public:
        // The block's descriptors, written through pDevice.
        ResourceViewInternal(const DescriptorBlock& block, ID3D12Device* pDevice);
        ~ResourceViewInternal() override;

        ResourceViewInfo GetViewInfo(uint32_t index) const override;
        void BindTextureResource(const GPUResource* pResource, const TextureDesc& textureDesc, ResourceViewType type,
                                 TextureDimension dimension, int32_t mip, int32_t arraySize, int32_t firstSlice,
                                 uint32_t index) override;
        void BindBufferResource(const GPUResource* pResource, const BufferDesc& bufferDesc, ResourceViewType type,
                                int32_t firstElement, int32_t elementCount, uint32_t index) override;
        void BindSamplerResource(const Sampler* pSampler, uint32_t index) override;

        // Handles of slot index; out of range is critical.
        D3D12_CPU_DESCRIPTOR_HANDLE GetCPUHandle(uint32_t index) const { return m_block.GetCpuHandle(index); }
        D3D12_GPU_DESCRIPTOR_HANDLE GetGPUHandle(uint32_t index) const { return m_block.GetGpuHandle(index); }
        const DescriptorBlock&      GetBlock() const { return m_block; }

    private:
        // The slot, emptied and addressed for a new view of the type (after the checks passed).
        ResourceViewInfo& ResetSlot(ResourceViewType type, uint32_t index);

        DescriptorBlock               m_block;
        ID3D12Device*                 m_pDevice = nullptr; // not owned
        std::vector<ResourceViewInfo> m_views;
    };

    class ResourceViewAllocatorInternal final : public ResourceViewAllocator
    {
    public:
        // Views are carved from heaps (the device's, or a test's), one budget per heap of its size.
        ResourceViewAllocatorInternal(const DescriptorHeapSet& heaps, ID3D12Device* pDevice);

        // The heaps its views live in (lists bind their shader-visible ones).
        const DescriptorHeapSet& GetDescriptorHeaps() const { return *m_pHeaps; }

    protected:
        std::unique_ptr<ResourceView> CreateView(ResourceViewHeapType heapType, uint32_t firstSlot, uint32_t count) override;

    private:
        const DescriptorHeapSet* m_pHeaps  = nullptr; // not owned
        ID3D12Device*            m_pDevice = nullptr; // not owned
    };

} // namespace vessra
