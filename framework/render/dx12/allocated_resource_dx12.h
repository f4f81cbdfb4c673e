#pragma once

// One Direct3D 12 resource with the allocation that owns its memory and the description it was
// made from: the native half of a GPU resource (the neutral GPUResource keeps the name, owner
// and per-sub-resource states).

#include "com_ref_dx12.h"

#include "render/barrier.h"
#include "render/gpu_resource.h"

#include <vkd3d_windows.h>
#include <vkd3d_d3d12.h>

#include "d3d12memalloc/d3d12qa.h"

#include <cstdint>

namespace vessra
{
    // Where new resources come from: the device's allocator, and whether depth clears to 0
    // (inverted depth) or 1.
    struct ResourceCreator
    {
        D3D12Qa::Allocator* pAllocator    = nullptr;
        bool                InvertedDepth = false;
    };

    class AllocatedResource
    {
    public:
        // A new resource in heapType, in state; a refused creation is critical. A requested mip
        // count of 0 (the full chain) reads back as the count the resource was given.
        AllocatedResource(const ResourceCreator& creator, const wchar_t* name, const D3D12_RESOURCE_DESC& desc,
                          D3D12_HEAP_TYPE heapType, ResourceState state);
        // Takes over pExisting (its reference passes to this object), e.g. a swap-chain image.
        AllocatedResource(const wchar_t* name, ID3D12Resource* pExisting);
        ~AllocatedResource();

        AllocatedResource(const AllocatedResource&)            = delete;
        AllocatedResource& operator=(const AllocatedResource&) = delete;

        // Drops the resource and its memory and creates one from desc in state, with the mip
        // count read back as at creation.
        void Recreate(const ResourceCreator& creator, const wchar_t* name, const D3D12_RESOURCE_DESC& desc,
                      D3D12_HEAP_TYPE heapType, ResourceState state);

        ID3D12Resource*            Get() const { return m_resource.Get(); }
        D3D12Qa::Allocation*       GetAllocation() const { return m_pAllocation; }
        const D3D12_RESOURCE_DESC& GetDesc() const { return m_desc; }
        D3D12_HEAP_TYPE            GetHeapType() const { return m_heapType; }
        uint32_t                   GetSubresourceCount() const;

    private:
        void Create(const ResourceCreator& creator, const wchar_t* name, ResourceState state);
        void Release();

        D3D12Qa::Allocation*   m_pAllocation = nullptr; // one reference; null for a wrapped resource
        ComRef<ID3D12Resource> m_resource;
        D3D12_RESOURCE_DESC    m_desc     = {};
        D3D12_HEAP_TYPE        m_heapType = D3D12_HEAP_TYPE_DEFAULT;
    };

    // Sub-resources of a description: mips x array size, mips alone for volumes (their depth
    // slices are not sub-resources), one for buffers.
    uint32_t GetDX12SubresourceCount(const D3D12_RESOURCE_DESC& desc);

    // The owner kind of a resource: upload memory is Memory whatever its dimension, then buffers
    // and textures by dimension; an unknown dimension keeps current.
    OwnerType GetDX12OwnerType(D3D12_HEAP_TYPE heapType, D3D12_RESOURCE_DIMENSION dimension, OwnerType current);

} // namespace vessra
