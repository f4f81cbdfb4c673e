/*
 * Creates, wraps, re-creates and frees one Direct3D 12 resource together with the allocator memory
 * behind it. The creating constructor and Recreate both store the description and heap type first,
 * then go through Create, which reads them from the members. The wrapping constructor bypasses the
 * allocator and fills the description from the resource it is given. Release copes with both kinds
 * and leaves the object empty, which is why Recreate and the destructor can share it.
 */
#include "allocated_resource_dx12.h"

#include "barrier_dx12.h"
#include "check_hresult_dx12.h"

#include "core/assert.h"

#include <utility>

namespace vessra
{
    uint32_t GetDX12SubresourceCount(const D3D12_RESOURCE_DESC& desc)
    {
        if (desc.Dimension == D3D12_RESOURCE_DIMENSION_BUFFER)
            return 1;
        if (desc.Dimension == D3D12_RESOURCE_DIMENSION_TEXTURE3D)
            return desc.MipLevels;
        // Widened first so the product of two 16-bit counts is computed unsigned. A 2D array of 6
        // layers with 7 mips gives 42, where a volume with 7 mips gives 7 whatever its depth.
        return static_cast<uint32_t>(desc.MipLevels) * desc.DepthOrArraySize;
    }

    OwnerType GetDX12OwnerType(D3D12_HEAP_TYPE heapType, D3D12_RESOURCE_DIMENSION dimension, OwnerType current)
    {
        // By the heap the resource was made in, not the allocation's heap: committed memory has
        // no heap, and an upload buffer judged by its dimension would pass its owner off as a Buffer.
        if (heapType == D3D12_HEAP_TYPE_UPLOAD)
            return OwnerType::Memory;
        if (dimension == D3D12_RESOURCE_DIMENSION_BUFFER)
            return OwnerType::Buffer;
        if (dimension != D3D12_RESOURCE_DIMENSION_UNKNOWN)
            return OwnerType::Texture;
        return current;
    }

    AllocatedResource::AllocatedResource(const ResourceCreator& creator, const wchar_t* name, const D3D12_RESOURCE_DESC& desc,
                                         D3D12_HEAP_TYPE heapType, ResourceState state)
        : m_desc(desc)
        , m_heapType(heapType)
    {
        Create(creator, name, state);
    }

    AllocatedResource::AllocatedResource(const wchar_t* name, ID3D12Resource* pExisting)
        : m_resource(pExisting)
    {
        // Tested before the calls below, which go through the pointer. A wrapped resource keeps a
        // null allocation and the default heap type.
        if (!pExisting)
            CriticalError(L"No resource to wrap for %ls.", name);
        m_resource->GetDesc(&m_desc);
        m_resource->SetName(name);
    }

    AllocatedResource::~AllocatedResource()
    {
        Release();
    }

    uint32_t AllocatedResource::GetSubresourceCount() const
    {
        return GetDX12SubresourceCount(m_desc);
    }

    void AllocatedResource::Recreate(const ResourceCreator& creator, const wchar_t* name, const D3D12_RESOURCE_DESC& desc,
                                     D3D12_HEAP_TYPE heapType, ResourceState state)
    {
        // The old memory goes before the new is requested, so the GPU must have finished with it.
        // Release leaves m_desc alone, so desc may refer to this object's own description.
        Release();
        m_desc     = desc;
        m_heapType = heapType;
        Create(creator, name, state);
    }

    void AllocatedResource::Release()
    {
        // The resource reference is dropped before the allocation that backs it. Both pointers end
        // up null, so a second call does nothing.
        m_resource.Reset();
        if (m_pAllocation)
            std::exchange(m_pAllocation, nullptr)->Release();
    }

    void AllocatedResource::Create(const ResourceCreator& creator, const wchar_t* name, ResourceState state)
    {
        if (!creator.pAllocator)
            CriticalError(L"No allocator to create %ls with.", name);

        D3D12Qa::AllocationDesc allocationDesc = {};
        allocationDesc.HeapType                = m_heapType;

        // Only depth and render targets may be created with a clear value, so the pointer stays
        // null for everything else. The colour stays all zero.
        D3D12_CLEAR_VALUE        clearValue  = {};
        const D3D12_CLEAR_VALUE* pClearValue = nullptr;
        clearValue.Format                    = m_desc.Format;
        if (m_desc.Flags & D3D12_RESOURCE_FLAG_ALLOW_DEPTH_STENCIL)
        {
            clearValue.DepthStencil.Depth   = creator.InvertedDepth ? 0.0f : 1.0f;
            clearValue.DepthStencil.Stencil = 0;
            pClearValue                     = &clearValue;
        }
        else if (m_desc.Flags & D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET)
        {
            pClearValue = &clearValue;
        }

        // Writes m_pAllocation without releasing an old one, so Create may only run on an empty
        // object.
        CheckHResult(creator.pAllocator->CreateResource(&allocationDesc, &m_desc, GetDX12ResourceState(state), pClearValue,
                                                        &m_pAllocation, IID_ID3D12Resource, m_resource.PutVoid()));
        m_pAllocation->SetName(name);
        m_resource->SetName(name);

        // A requested 0 is the full chain: the sub-resource count needs the real number, with an
        // owner or without, at creation and at re-creation alike.
        if (m_desc.Dimension != D3D12_RESOURCE_DIMENSION_BUFFER)
        {
            // A 256 x 256 texture requested with 0 mips reads back 9 here.
            D3D12_RESOURCE_DESC created = {};
            m_resource->GetDesc(&created);
            m_desc.MipLevels = created.MipLevels;
        }
    }

} // namespace vessra
