/*
 * Wraps a D3D12 resource that is either allocated here or, for a swap chain, an existing image
 * handed in. The creator passed at construction is kept so that RecreateResource can allocate
 * again later with a new description. Construction and recreation both finish by resetting the
 * tracked state and the subresource count, on which GetDX12Subresource bases its range check.
 */
#include "gpu_resource_dx12.h"

#include "core/assert.h"

namespace vessra
{
    GPUResourceInternal::GPUResourceInternal(const wchar_t* name, void* pOwner, ResourceState initialState,
                                             const GPUResourceInitParams* pParams, bool resizable, const ResourceCreator& creator)
        : GPUResource(name, pOwner, initialState, resizable)
        , m_creator(creator)
    {
        switch (pParams->Type)
        {
        case GPUResourceType::Texture:
        case GPUResourceType::Buffer:
            // Both sides ask "is it a buffer?", so a Buffer with a texture dimension and a Texture
            // with a buffer dimension are both rejected.
            if ((pParams->Type == GPUResourceType::Buffer) != (pParams->Desc.Dimension == D3D12_RESOURCE_DIMENSION_BUFFER))
                CriticalError(L"GPUResource %ls: the description's dimension does not match its type.", m_name.c_str());
            m_resource = std::make_unique<AllocatedResource>(m_creator, m_name.c_str(), pParams->Desc, pParams->HeapType, initialState);
            if (pOwner)
                m_ownerType = GetDX12OwnerType(pParams->HeapType, pParams->Desc.Dimension, m_ownerType);
            break;

        case GPUResourceType::Swapchain:
            // A swap-chain image gets no owner, whatever the caller passed, and m_external later
            // makes RecreateResource refuse it.
            m_pOwner    = nullptr;
            m_ownerType = OwnerType::None;
            m_resource  = std::make_unique<AllocatedResource>(m_name.c_str(), pParams->pExisting);
            m_external  = true;
            break;

        default:
            CriticalError(L"Unsupported GPUResourceType creation requested");
        }
        m_currentStates = { initialState };
        InitSubresourceCount(m_resource->GetSubresourceCount());
    }

    GPUResourceInternal::~GPUResourceInternal() = default;

    void GPUResourceInternal::SetOwner(void* pOwner)
    {
        m_pOwner = pOwner;
        // Clearing the owner with null leaves m_ownerType at its last value.
        if (pOwner)
            m_ownerType = IsBuffer() ? (GetHeapType() == D3D12_HEAP_TYPE_UPLOAD ? OwnerType::Memory : OwnerType::Buffer)
                                     : OwnerType::Texture;
    }

    void GPUResourceInternal::RecreateResource(const D3D12_RESOURCE_DESC& desc, ResourceState initialState)
    {
        if (!m_resizable)
            CriticalError(L"Cannot recreate non-resizable resource");
        if (m_external)
            CriticalError(L"Cannot recreate a swap-chain image");
        if ((desc.Dimension == D3D12_RESOURCE_DIMENSION_BUFFER) != IsBuffer())
            CriticalError(L"GPUResource %ls cannot change between buffer and texture.", m_name.c_str());
        // The heap type is carried over from the old resource; only the description and state can
        // change.
        m_resource->Recreate(m_creator, m_name.c_str(), desc, m_resource->GetHeapType(), initialState);
        m_currentStates = { initialState };
        InitSubresourceCount(m_resource->GetSubresourceCount());
    }

    UINT GPUResourceInternal::GetDX12Subresource(uint32_t subResource) const
    {
        // Tested before the range check because it is a marker, not an index; with 6 subresources,
        // only 0 to 5 pass below.
        if (subResource == kAllSubResources)
            return D3D12_RESOURCE_BARRIER_ALL_SUBRESOURCES;
        if (subResource >= GetSubresourceCount())
            CriticalError(L"Sub-resource %u of %ls is out of range (%u).", subResource, m_name.c_str(), GetSubresourceCount());
        return subResource;
    }

} // namespace vessra
