/*
 * Writes Direct3D 12 descriptors into blocks of heap slots and remembers what each slot holds. The
 * allocator takes its budgets from the device's descriptor heaps and wraps a range of slots in a
 * ResourceViewInternal. Each bind call checks the slot and the resource, builds the native
 * description, clears the slot's record and then creates the descriptor at the slot's CPU handle.
 * Neither class owns the heaps, the device or the resources, so these must outlive the use of the
 * views.
 */
#include "resource_view_dx12.h"

#include "device_dx12.h"
#include "gpu_resource_dx12.h"
#include "sampler_dx12.h"

#include "core/assert.h"
#include "core/framework.h"
#include "render/buffer.h"
#include "render/texture.h"


namespace vessra
{
    // [SECTION] Views

    ResourceViewInternal::ResourceViewInternal(const DescriptorBlock& block, ID3D12Device* pDevice)
        : ResourceView(block.HeapType, block.Count)
        , m_block(block)
        , m_pDevice(pDevice)
        , m_views(block.Count)
    {
    }

    ResourceViewInternal::~ResourceViewInternal() = default;

    // Returns a copy of the record. A slot that was never bound gives the defaults, with both
    // handles 0, because the handles are filled in by ResetSlot; GetCPUHandle reads the block and
    // does not depend on a bind.
    ResourceViewInfo ResourceViewInternal::GetViewInfo(uint32_t index) const
    {
        if (index >= m_count)
            CriticalError(L"Accessing view out of the bounds");
        return m_views[index];
    }

    ResourceViewInfo& ResourceViewInternal::ResetSlot(ResourceViewType type, uint32_t index)
    {
        ResourceViewInfo& slot = m_views[index];
        // Clears the whole record so that nothing of an earlier view survives, such as a texture's
        // format and extent when the slot is bound to a buffer next. The index is not checked
        // here, so CheckViewSlot has to run first.
        slot                   = ResourceViewInfo{};
        slot.Type              = type;
        slot.HeapType          = m_heapType;
        slot.CpuHandle         = m_block.GetCpuHandle(index);
        slot.GpuHandle         = m_block.GetGpuHandle(index);
        return slot;
    }

    void ResourceViewInternal::BindTextureResource(const GPUResource* pResource, const TextureDesc& textureDesc,
                                                   ResourceViewType type, TextureDimension dimension, int32_t mip,
                                                   int32_t arraySize, int32_t firstSlice, uint32_t index)
    {
        CheckViewSlot(type, m_heapType, index, m_count);
        const GPUResourceInternal* pTexture = pResource->GetImpl();
        DX12TextureViewDesc        view;
        const wchar_t*             error = nullptr;
        if (!pTexture->IsTexture())
            CriticalError(L"A texture view of %ls, which is not a texture.", textureDesc.Name.c_str());
        // The description is built into a local before the slot is touched, and it is checked
        // against both the native resource's own description and the engine's.
        if (!MakeDX12TextureViewDesc(pTexture->GetDesc(), textureDesc, type, dimension, mip, arraySize, firstSlice, view, &error))
            CriticalError(L"%ls (texture %ls)", error, textureDesc.Name.c_str());

        ResourceViewInfo& slot    = ResetSlot(type, index);
        ID3D12Resource*   pNative = pTexture->GetImmediateResource();
        switch (type)
        {
        case ResourceViewType::TextureSRV: m_pDevice->CreateShaderResourceView(pNative, &view.Srv, slot.CpuHandle); break;
        // The null argument is the counter resource: these views have no append or consume
        // counter.
        case ResourceViewType::TextureUAV: m_pDevice->CreateUnorderedAccessView(pNative, nullptr, &view.Uav, slot.CpuHandle); break;
        case ResourceViewType::RTV:        m_pDevice->CreateRenderTargetView(pNative, &view.Rtv, slot.CpuHandle); break;
        case ResourceViewType::DSV:        m_pDevice->CreateDepthStencilView(pNative, &view.Dsv, slot.CpuHandle); break;
        default: break;
        }
        // Kept as a plain pointer without a reference, so the slot must be bound again if the
        // texture's native resource is replaced.
        slot.pResource = pNative;
        slot.Format    = view.Format;
        slot.Width     = view.Width;
        slot.Height    = view.Height;
    }

    void ResourceViewInternal::BindBufferResource(const GPUResource* pResource, const BufferDesc& bufferDesc, ResourceViewType type,
                                                  int32_t firstElement, int32_t elementCount, uint32_t index)
    {
        CheckViewSlot(type, m_heapType, index, m_count);
        const GPUResourceInternal* pBuffer = pResource->GetImpl();
        if (!pBuffer->IsBuffer())
            CriticalError(L"A buffer view of %ls, which is not a buffer.", bufferDesc.Name.c_str());
        DX12BufferViewDesc view;
        const wchar_t*     error = nullptr;
        // The GPU address goes in because a constant buffer view is described by address alone;
        // the SRV and UAV calls below take the resource itself.
        if (!MakeDX12BufferViewDesc(bufferDesc, type, firstElement, elementCount, pBuffer->GetGPUVirtualAddress(), view, &error))
            CriticalError(L"%ls (buffer %ls)", error, bufferDesc.Name.c_str());

        ResourceViewInfo& slot    = ResetSlot(type, index);
        ID3D12Resource*   pNative = pBuffer->GetImmediateResource();
        switch (type)
        {
        case ResourceViewType::CBV:       m_pDevice->CreateConstantBufferView(&view.Cbv, slot.CpuHandle); break;
        case ResourceViewType::BufferSRV: m_pDevice->CreateShaderResourceView(pNative, &view.Srv, slot.CpuHandle); break;
        case ResourceViewType::BufferUAV: m_pDevice->CreateUnorderedAccessView(pNative, nullptr, &view.Uav, slot.CpuHandle); break;
        default: break;
        }
        // Set for constant buffers too, although their descriptor names no resource. Format, width
        // and height keep their defaults for buffers.
        slot.pResource = pNative;
    }

    void ResourceViewInternal::BindSamplerResource(const Sampler* pSampler, uint32_t index)
    {
        CheckViewSlot(ResourceViewType::Sampler, m_heapType, index, m_count);
        ResourceViewInfo& slot = ResetSlot(ResourceViewType::Sampler, index);
        // The sampler state is copied into the descriptor, so no resource is recorded and
        // pResource stays null.
        m_pDevice->CreateSampler(&pSampler->GetImpl()->GetDX12Desc(), slot.CpuHandle);
    }

    // [SECTION] Allocator

    std::unique_ptr<ResourceViewAllocator> ResourceViewAllocator::CreateResourceViewAllocator()
    {
        // The device sized its heaps from the configuration: the budgets are the heaps.
        DeviceInternal* pDevice = GetDevice()->GetImpl();
        return std::make_unique<ResourceViewAllocatorInternal>(pDevice->GetDescriptorHeaps(), pDevice->GetDX12Device());
    }

    namespace
    {
        // Turns the heap sizes into the plain array that the base constructor takes. The base is
        // initialised before the members, so the array cannot be a member of the allocator; this
        // temporary lives only until the base constructor returns.
        struct Capacities
        {
            explicit Capacities(const DescriptorHeapSet& heaps)
            {
                // Entry i belongs to the heap type with enum value i, so the heap types must run
                // from 0 without gaps.
                for (uint32_t i = 0; i < kResourceViewHeapTypeCount; ++i)
                    Values[i] = heaps.GetCapacity(static_cast<ResourceViewHeapType>(i));
            }
            uint32_t Values[kResourceViewHeapTypeCount] = {};
        };
    } // namespace

    ResourceViewAllocatorInternal::ResourceViewAllocatorInternal(const DescriptorHeapSet& heaps, ID3D12Device* pDevice)
        : ResourceViewAllocator(Capacities(heaps).Values)
        , m_pHeaps(&heaps)
        , m_pDevice(pDevice)
    {
    }

    // The slot range arrives already chosen; this only maps it to the matching block of the heap.
    // The descriptors are not written until something is bound.
    std::unique_ptr<ResourceView> ResourceViewAllocatorInternal::CreateView(ResourceViewHeapType heapType, uint32_t firstSlot,
                                                                            uint32_t count)
    {
        return std::make_unique<ResourceViewInternal>(m_pHeaps->GetBlock(heapType, firstSlot, count), m_pDevice);
    }

} // namespace vessra
