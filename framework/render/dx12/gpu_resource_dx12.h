#pragma once

// The Direct3D 12 half of a GPU resource: the created (or wrapped) resource with the allocation
// that owns its memory and the description it was made from. The neutral base keeps the name,
// owner and one tracked state per sub-resource (mip + slice x mips, as on Vulkan).

#include "allocated_resource_dx12.h"

#include "render/gpu_resource.h"

#include <vkd3d_windows.h>
#include <vkd3d_d3d12.h>

#include <cstdint>
#include <memory>

namespace vessra
{
    struct GPUResourceInitParams
    {
        D3D12_RESOURCE_DESC Desc      = {};                      // MipLevels 0: the full chain
        D3D12_HEAP_TYPE     HeapType  = D3D12_HEAP_TYPE_DEFAULT; // UPLOAD memory is owned as Memory
        ID3D12Resource*     pExisting = nullptr;                 // swap-chain images: one reference passes over
        GPUResourceType     Type      = GPUResourceType::Texture;
    };

    class GPUResourceInternal final : public GPUResource
    {
    public:
        // New resources come from creator (the device's, or a test's).
        GPUResourceInternal(const wchar_t* name, void* pOwner, ResourceState initialState, const GPUResourceInitParams* pParams,
                            bool resizable, const ResourceCreator& creator);
        ~GPUResourceInternal() override;

        void SetOwner(void* pOwner) override;

        GPUResourceInternal*       GetImpl() override { return this; }
        const GPUResourceInternal* GetImpl() const override { return this; }

        bool IsTexture() const { return GetDesc().Dimension != D3D12_RESOURCE_DIMENSION_BUFFER; }
        bool IsBuffer() const { return GetDesc().Dimension == D3D12_RESOURCE_DIMENSION_BUFFER; }
        bool IsSwapChainImage() const { return m_external; }

        ID3D12Resource*            GetImmediateResource() const { return m_resource->Get(); }
        // The description as created: MipLevels is the real count even where 0 was asked.
        const D3D12_RESOURCE_DESC& GetDesc() const { return m_resource->GetDesc(); }
        D3D12_HEAP_TYPE            GetHeapType() const { return m_resource->GetHeapType(); }
        D3D12Qa::Allocation*       GetAllocation() const { return m_resource->GetAllocation(); }
        // 0 for textures.
        D3D12_GPU_VIRTUAL_ADDRESS GetGPUVirtualAddress() const { return IsBuffer() ? GetImmediateResource()->GetGPUVirtualAddress() : 0; }

        // Drops the resource and makes one from desc (same heap), every sub-resource in
        // initialState; critical for a resource that is not resizable.
        void RecreateResource(const D3D12_RESOURCE_DESC& desc, ResourceState initialState);

        // The sub-resource index Direct3D 12 uses for a tracked index (kAllSubResources passes
        // through as D3D12_RESOURCE_BARRIER_ALL_SUBRESOURCES); out of range is critical.
        UINT GetDX12Subresource(uint32_t subResource) const;

    private:
        ResourceCreator                    m_creator;
        std::unique_ptr<AllocatedResource> m_resource;
        bool                               m_external = false;
    };

} // namespace vessra
