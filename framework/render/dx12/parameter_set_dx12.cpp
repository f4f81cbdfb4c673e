/*
 * Keeps a root signature's descriptors in CPU-side slots and publishes them to GPU-visible copies
 * when the set is bound. The setters resolve a register to a slot, record it, write a staging view
 * (samplers are only recorded) and mark the copy chain as changed. Bind then moves a changed chain
 * to a copy that may be written, fills it, and puts the root signature, tables and root arguments
 * on the command list. Root constant buffers and 32-bit constants need no copies: they are stored
 * per binding and go straight to the list. A resize rewrites the affected staging views and leaves
 * publishing to the next Bind.
 */
#include "parameter_set_dx12.h"

#include "check_hresult_dx12.h"
#include "command_list_dx12.h"
#include "device_dx12.h"
#include "gpu_resource_dx12.h"
#include "resource_view_dx12.h"
#include "root_signature_dx12.h"
#include "sampler_dx12.h"

#include "core/assert.h"
#include "core/framework.h"
#include "render/buffer.h"
#include "render/texture.h"

#include <algorithm>
#include <cstring>

namespace vessra
{
    namespace
    {
        // Past this many copies a change waits for the oldest retired copy instead of growing.
        constexpr uint32_t kMaxCopiesBeforeWaiting = 16;

        DeviceInternal* DeviceImpl() { return GetDevice()->GetImpl(); }

        const ResourceViewInternal& ViewsOf(const std::unique_ptr<ResourceView>& pView)
        {
            // The only resource view of this backend.
            return static_cast<const ResourceViewInternal&>(*pView);
        }

        // The two root types are set directly on the command list; the rest go through a
        // descriptor table and so need slots in a copy.
        bool IsTableType(BindingType type)
        {
            return type != BindingType::RootConstant && type != BindingType::Root32BitConstant;
        }

        // Takes one snapshot of the queues, which PrepareCopy hands to both scheduler calls so
        // that they judge by the same values.
        CopyScheduler::QueueState CurrentQueueState()
        {
            const DeviceInternal*     pDevice = DeviceImpl();
            CopyScheduler::QueueState state;
            for (uint32_t q = 0; q < kQueueTypeCount; ++q)
                state.LatestSubmitted[q] = pDevice->GetLatestSemaphoreValue(static_cast<QueueType>(q));
            // At least 1, even if the device reports no back buffers.
            state.RecentSubmissions = std::max(1u, pDevice->GetBackBufferCount());
            return state;
        }
    } // namespace

    // [SECTION] Creation

    std::unique_ptr<ParameterSet> ParameterSet::CreateParameterSet(RootSignature* pRootSignature, ResourceView* pExternalViews)
    {
        return std::make_unique<ParameterSetInternal>(pRootSignature, pExternalViews);
    }

    // Lays the tables end to end in two separate index spaces, views and samplers, then makes the
    // first copy of each space in use. For example, 4 SRVs, 2 samplers and 3 UAVs in that order
    // give view offsets 0 and 4 with 7 views in all, and sampler offset 0 with 2 samplers.
    ParameterSetInternal::ParameterSetInternal(RootSignature* pRootSignature, ResourceView* pExternalViews)
        : ParameterSet(pRootSignature, pExternalViews)
    {
        const std::vector<BindingDesc>& descs = pRootSignature->GetBindingDescriptions();
        // Both are indexed by position in the binding descriptions, not by register; entries of
        // other binding types stay empty.
        m_rootConstantBuffers.resize(descs.size());
        m_root32BitConstants.resize(descs.size());
        // Must be set before the first AddCopy, which allocates from this heap type.
        m_samplerCopies.HeapType = ResourceViewHeapType::GPUSamplerView;
        for (uint32_t i = 0; i < descs.size(); ++i)
        {
            const BindingDesc& desc = descs[i];
            if (!IsTableType(desc.Type))
                continue;
            Table table;
            // BindingIndex is the position in the descriptions, matched by SlotIndex; RootIndex is
            // the root parameter number that Bind passes to the list. The two need not be equal.
            table.BindingIndex = i;
            table.RootIndex    = desc.BindingIndex;
            table.IsSampler    = desc.Type == BindingType::Sampler;
            uint32_t& count    = table.IsSampler ? m_samplerCopies.Count : m_viewCopies.Count;
            // The running count is this table's start. It is read before being raised through the
            // reference, so the chain's count ends as the sum of its tables.
            table.Offset       = count;
            count += desc.Count;
            m_tables.push_back(table);
        }

        // The slots are sized once the counts are final and match the copies index for index.
        m_viewSlots.resize(m_viewCopies.Count);
        m_samplerSlots.resize(m_samplerCopies.Count);
        if (m_viewCopies.Count > 0)
        {
            // Staging descriptors are written and read only by the CPU: a heap of the set's own
            // keeps them off the device's budgets and goes with the set.
            ID3D12Device*              pDevice = DeviceImpl()->GetDX12Device();
            D3D12_DESCRIPTOR_HEAP_DESC heapDesc = {};
            heapDesc.Type                       = D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV;
            heapDesc.NumDescriptors             = m_viewCopies.Count;
            heapDesc.Flags                      = D3D12_DESCRIPTOR_HEAP_FLAG_NONE;
            CheckHResult(pDevice->CreateDescriptorHeap(&heapDesc, IID_ID3D12DescriptorHeap, m_stagingHeap.PutVoid()));

            // Wrapping the heap as a resource view lets Write create descriptors in it through the
            // same calls as any other view.
            DescriptorBlock block;
            block.HeapType  = ResourceViewHeapType::CPUResourceView;
            block.Count     = m_viewCopies.Count;
            block.Increment = pDevice->GetDescriptorHandleIncrementSize(D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV);
            m_stagingHeap->GetCPUDescriptorHandleForHeapStart(&block.CpuStart);
            m_pStaging = std::make_unique<ResourceViewInternal>(block, pDevice);
            AddCopy(m_viewCopies);
        }
        // Samplers have no staging heap: FillCopy creates them in the copy from the recorded
        // descriptions.
        if (m_samplerCopies.Count > 0)
            AddCopy(m_samplerCopies);
    }

    // The listener base takes the set out of the framework's resize list.
    ParameterSetInternal::~ParameterSetInternal() = default;

    // Copies and Uses grow together, so one index finds both a copy and the record of its use.
    void ParameterSetInternal::AddCopy(CopyChain& chain)
    {
        chain.Copies.push_back(GetResourceViewAllocator()->AllocateViews(chain.HeapType, chain.Count));
        chain.Uses.emplace_back();
    }

    // [SECTION] Staging writes

    uint32_t ParameterSetInternal::SlotIndex(BindingType type, uint32_t slot, const wchar_t* label, bool& isSampler) const
    {
        // Turns a shader register into an index into the slots, which is also its place in staging
        // and in each copy. With a table at offset 4 whose base register is 2, register 3 gives 4
        // + (3 - 2) = 5.
        const uint32_t bindingIndex = GetBindingIndex(type, slot, label);
        const BindingDesc& desc     = m_pRootSignature->GetBindingDescriptions()[bindingIndex];
        // Without this check the register could be resolved against a table of another kind and
        // overwrite an unrelated slot.
        if (desc.Type != type)
            CriticalError(L"Incorrect type at the given root parameter index");
        for (const Table& table : m_tables)
        {
            if (table.BindingIndex == bindingIndex)
            {
                isSampler = table.IsSampler;
                return table.Offset + (slot - desc.BaseShaderRegister);
            }
        }
        CriticalError(L"Could not find %ls table containing requested slotIndex", label);
    }

    // Stores a record in its slot and, for a view, creates the staging descriptor first. The
    // setters reach it through Set; OnResourceResized calls it again with the stored record.
    void ParameterSetInternal::Write(const SlotRecord& record, uint32_t index, bool isSampler)
    {
        if (isSampler)
        {
            // The record already holds the converted description, which is all that FillCopy
            // needs.
            m_samplerSlots[index] = record;
            return;
        }
        switch (record.Type)
        {
        case BindingType::TextureSRV:
        case BindingType::TextureUAV:
        {
            // Type tells which class pResource points at, so a record's type and pointer must
            // always be set as a pair.
            const Texture* pTexture = static_cast<const Texture*>(record.pResource);
            m_pStaging->BindTextureResource(pTexture->GetResource(), pTexture->GetDesc(),
                                            record.Type == BindingType::TextureSRV ? ResourceViewType::TextureSRV
                                                                                   : ResourceViewType::TextureUAV,
                                            record.Dimension, record.Mip, record.Count, record.First, index);
            break;
        }
        case BindingType::BufferSRV:
        case BindingType::BufferUAV:
        {
            // The whole buffer, as on Vulkan: first element and count only shape the neutral view.
            const Buffer* pBuffer = static_cast<const Buffer*>(record.pResource);
            m_pStaging->BindBufferResource(pBuffer->GetResource(), pBuffer->GetDesc(),
                                           record.Type == BindingType::BufferSRV ? ResourceViewType::BufferSRV
                                                                                 : ResourceViewType::BufferUAV,
                                           -1, -1, index);
            break;
        }
        default:
            return;
        }
        // Stored only after the staging descriptor is written: FillCopy copies from staging
        // wherever a slot has a resource.
        m_viewSlots[index] = record;
    }

    // The common path of the slot setters. Nothing reaches the GPU-visible copies here; the
    // changed flag makes the next Bind do that, so many sets before one Bind cost a single fill.
    void ParameterSetInternal::Set(BindingType type, uint32_t slot, SlotRecord record)
    {
        bool           isSampler = false;
        const uint32_t index     = SlotIndex(type, slot, GetBindingTypeLabel(type), isSampler);
        // Null has to be refused because a null pResource in a slot means that the slot was never
        // set.
        if (record.pResource == nullptr)
            CriticalError(L"Parameter set of %ls: no resource given for %ls register %u.", m_pRootSignature->GetName().c_str(),
                          GetBindingTypeLabel(type), slot);
        record.Type = type;
        Write(record, index, isSampler);
        (isSampler ? m_samplerCopies : m_viewCopies).Changed = true;
        // Runs after Write because it scans the slots as they are now. Sampler records are never
        // resizable, so they cannot alter the outcome.
        if (!isSampler)
            UpdateResizeListener();
    }

    void ParameterSetInternal::SetTextureSRV(const Texture* pTexture, TextureDimension dimension, uint32_t slot, int32_t mip,
                                             int32_t arraySize, int32_t firstSlice)
    {
        // The null test only avoids a dereference here; Set reports the missing texture with its
        // register.
        const bool resizable = pTexture && pTexture->GetResource()->IsResizable();
        // The record takes the first slice before the slice count, the reverse of the parameter
        // order.
        Set(BindingType::TextureSRV, slot, { pTexture, BindingType::TextureSRV, dimension, mip, firstSlice, arraySize, resizable, {} });
    }

    void ParameterSetInternal::SetTextureUAV(const Texture* pTexture, TextureDimension dimension, uint32_t slot, int32_t mip,
                                             int32_t arraySize, int32_t firstSlice)
    {
        const bool resizable = pTexture && pTexture->GetResource()->IsResizable();
        Set(BindingType::TextureUAV, slot, { pTexture, BindingType::TextureUAV, dimension, mip, firstSlice, arraySize, resizable, {} });
    }

    void ParameterSetInternal::SetBufferSRV(const Buffer* pBuffer, uint32_t slot, int32_t firstElement, int32_t elementCount)
    {
        const bool resizable = pBuffer && pBuffer->GetResource()->IsResizable();
        Set(BindingType::BufferSRV, slot,
            { pBuffer, BindingType::BufferSRV, TextureDimension::Unknown, -1, firstElement, elementCount, resizable, {} });
    }

    void ParameterSetInternal::SetBufferUAV(const Buffer* pBuffer, uint32_t slot, int32_t firstElement, int32_t elementCount)
    {
        const bool resizable = pBuffer && pBuffer->GetResource()->IsResizable();
        Set(BindingType::BufferUAV, slot,
            { pBuffer, BindingType::BufferUAV, TextureDimension::Unknown, -1, firstElement, elementCount, resizable, {} });
    }

    void ParameterSetInternal::SetSampler(const Sampler* pSampler, uint32_t slot)
    {
        // The description is converted and stored by value, so later fills do not read the sampler
        // object; its pointer then only marks the slot as set.
        SlotRecord record{ pSampler, BindingType::Sampler, TextureDimension::Unknown, -1, -1, -1, false, {} };
        if (pSampler)
            record.Sampler = GetDX12SamplerDesc(pSampler->GetDesc());
        Set(BindingType::Sampler, slot, record);
    }

    void ParameterSetInternal::SetAccelerationStructure(const TLAS* /*pTLAS*/, uint32_t slot)
    {
        // Acceleration-structure sets are listed as buffer SRVs; this device has no structures,
        // so none can have been built.
        GetBindingIndex(BindingType::BufferSRV, slot, GetBindingTypeLabel(BindingType::AccelStruct));
        CriticalError(L"Parameter set of %ls: the acceleration structure at t%u has not been built.", m_pRootSignature->GetName().c_str(),
                      slot);
    }

    // [SECTION] Root arguments

    void ParameterSetInternal::SetRootConstantBufferResource(const GPUResource* pResource, uint64_t /*size*/, uint32_t slot)
    {
        const uint32_t bindingIndex = GetBindingIndex(BindingType::RootConstant, slot, GetBindingTypeLabel(BindingType::RootConstant));
        if (pResource == nullptr)
            CriticalError(L"Parameter set of %ls: no resource given for RootConstant register %u.", m_pRootSignature->GetName().c_str(),
                          slot);
        RootConstantBuffer& buffer = m_rootConstantBuffers[bindingIndex];
        buffer.pResource           = pResource;
        // Until UpdateRootConstantBuffer gives an offset, the register points at the start of the
        // buffer.
        buffer.Address             = pResource->GetImpl()->GetGPUVirtualAddress();
    }

    void ParameterSetInternal::UpdateRootConstantBuffer(const BufferAddressInfo* pInfo, uint32_t slot)
    {
        const uint32_t bindingIndex = GetBindingIndex(BindingType::RootConstant, slot, GetBindingTypeLabel(BindingType::RootConstant));
        RootConstantBuffer& buffer  = m_rootConstantBuffers[bindingIndex];
        // The offset is into the buffer reserved for the register, as on Vulkan.
        if (buffer.pResource == nullptr)
            CriticalError(L"Parameter set of %ls: constant buffer register b%u has no buffer; call SetRootConstantBufferResource first.",
                          m_pRootSignature->GetName().c_str(), slot);
        // Computed from the start of the buffer each time, so offsets do not add up: 256 followed
        // by 512 gives start + 512. Only the stored address changes, and lists that are already
        // recorded keep theirs.
        buffer.Address = buffer.pResource->GetImpl()->GetGPUVirtualAddress() + pInfo->Offset;
    }

    void ParameterSetInternal::UpdateRoot32BitConstant(uint32_t count, const void* pData, uint32_t shaderRegister)
    {
        const uint32_t bindingIndex =
            GetBindingIndex(BindingType::Root32BitConstant, shaderRegister, GetBindingTypeLabel(BindingType::Root32BitConstant));
        const BindingDesc& desc = m_pRootSignature->GetBindingDescriptions()[bindingIndex];
        // The count of this binding is in 32-bit values, not registers, so the register must match
        // exactly.
        if (desc.BaseShaderRegister != shaderRegister)
            CriticalError(L"Push constant register not found.");
        if (count > desc.Count)
            CriticalError(L"Cannot set more data that the size of the push constant.");
        // The latest values replace the earlier ones: a Bind sets what is current.
        std::vector<uint32_t>& values = m_root32BitConstants[bindingIndex];
        // Resizing also shrinks: after an update of 4 values and then one of 2, Bind sends only
        // the 2. A count of 0 empties the entry and Bind skips it.
        values.resize(count);
        std::memcpy(values.data(), pData, count * sizeof(uint32_t));
    }

    // Empty until the first update. The reference is to the stored values, so a later update of
    // the same register shows through it.
    const std::vector<uint32_t>& ParameterSetInternal::GetRoot32BitConstants(uint32_t shaderRegister) const
    {
        return m_root32BitConstants[GetBindingIndex(BindingType::Root32BitConstant, shaderRegister,
                                                    GetBindingTypeLabel(BindingType::Root32BitConstant))];
    }

    // [SECTION] Copies and Bind

    void ParameterSetInternal::PrepareCopy(CopyChain& chain, const CommandList* pBindingList)
    {
        // A copy that has not been bound since its last fill is in no command list, so it can be
        // rewritten in place.
        uint32_t target = chain.Current;
        // Lists that bound the current copy hold handles into it and would see new descriptors in
        // place of those they were recorded with. After set, Bind, set, Bind, the second Bind
        // therefore asks the scheduler for a copy to write instead of refilling the first.
        if (chain.BoundSinceCopy)
        {
            const CopyScheduler::QueueState state = CurrentQueueState();
            // Observe has to come first: it brings the use records up to date with the snapshot
            // that Choose then decides by.
            CopyScheduler::Observe(chain.Uses, state);
            const CopyScheduler::Decision decision =
                CopyScheduler::Choose(chain.Uses, chain.Current, state, pBindingList, kMaxCopiesBeforeWaiting);
            if (decision.Kind == CopyScheduler::Choice::Grow)
            {
                // AddCopy appends, so the new copy is the last one: growing from 1 copy to 2 makes
                // the target index 1.
                AddCopy(chain);
                target = static_cast<uint32_t>(chain.Copies.size()) - 1;
            }
            else
            {
                target = decision.Index;
                // A wait value of 0 means the chosen copy can be written at once. Otherwise the
                // wait must end before the fill below, as the GPU may still be reading the copy.
                if (decision.WaitValue != 0)
                    GetDevice()->WaitOnQueue(decision.WaitValue, decision.WaitQueue);
            }
            // The earlier uses are over, so the copy starts with an empty record; MarkBound fills
            // it again.
            chain.Uses[target] = CopyUse{};
        }
        FillCopy(chain, target);
        // From here the current copy matches the slots and no list refers to it, so further
        // changes before MarkBound can reuse it.
        chain.Current        = target;
        chain.Changed        = false;
        chain.BoundSinceCopy = false;
    }

    // Writes the slots that are set into one copy; the others are skipped, as they have no
    // description or staging descriptor to take. The caller must have made sure that the GPU no
    // longer reads this copy.
    void ParameterSetInternal::FillCopy(const CopyChain& chain, uint32_t copy)
    {
        ID3D12Device*               pDevice = DeviceImpl()->GetDX12Device();
        const ResourceViewInternal& target  = ViewsOf(chain.Copies[copy]);
        // The chain is recognised by its address, so callers must pass the member itself and not a
        // duplicate.
        if (&chain == &m_samplerCopies)
        {
            for (uint32_t i = 0; i < chain.Count; ++i)
            {
                if (m_samplerSlots[i].pResource != nullptr)
                    pDevice->CreateSampler(&m_samplerSlots[i].Sampler, target.GetCPUHandle(i));
            }
            return;
        }

        // The set's own views go in first, so that the external table can override them below.
        for (uint32_t i = 0; i < chain.Count; ++i)
        {
            if (m_viewSlots[i].pResource != nullptr)
                pDevice->CopyDescriptorsSimple(1, target.GetCPUHandle(i), ViewsOf(m_pStaging).GetCPUHandle(i),
                                               D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV);
        }
        if (m_pExternalViews == nullptr)
            return;

        // The caller's table as it is now; its slots without a resource leave the set's own.
        const std::vector<BindingDesc>& descs = m_pRootSignature->GetBindingDescriptions();
        for (const Table& table : m_tables)
        {
            if (table.IsSampler)
                continue; // samplers live in their own heap, never in the caller's resource table
            const BindingDesc& desc = descs[table.BindingIndex];
            for (uint32_t k = 0; k < desc.Count; ++k)
            {
                // The external table is addressed by type and register, the copy by table offset.
                // With a type offset of 10, base register 2 and k = 1, view 13 is read and written
                // to table.Offset + 1.
                const uint32_t         index = m_externalViewOffsets[static_cast<uint32_t>(desc.Type)] + desc.BaseShaderRegister + k;
                const ResourceViewInfo view  = m_pExternalViews->GetViewInfo(index);
                if (view.pResource == nullptr)
                    continue;
                pDevice->CopyDescriptorsSimple(1, target.GetCPUHandle(table.Offset + k), view.CpuHandle,
                                               D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV);
            }
        }
    }

    // Notes which list uses the current copy, and on which queue, for the scheduler to judge later
    // whether the copy is free.
    void ParameterSetInternal::MarkBound(CopyChain& chain, CommandList* pCmdList)
    {
        CopyUse& use    = chain.Uses[chain.Current];
        use.Bound       = true;
        use.pList       = pCmdList;
        use.Queue       = pCmdList->GetQueueType();
        // Added rather than assigned, because several lists can bind the same unchanged copy.
        use.AddList(pCmdList->GetImpl()->GetSubmissionValue());
        // A new use makes any retire value worked out earlier out of date.
        use.RetireValue = 0;
        // From now on a change must go through the scheduler instead of rewriting this copy.
        chain.BoundSinceCopy = true;
    }

    // Records the whole set on the list. Copies are prepared first because that can change which
    // copy is current, and the table handles below are taken from the current one.
    void ParameterSetInternal::Bind(CommandList* pCmdList, const PipelineObject* /*pPipeline*/)
    {
        // The caller may have changed its external table since the last Bind: it is read again.
        if (m_viewCopies.Count > 0 && (m_viewCopies.Changed || m_pExternalViews))
            PrepareCopy(m_viewCopies, pCmdList);
        // Samplers never come from the external table, so the changed flag alone decides.
        if (m_samplerCopies.Count > 0 && m_samplerCopies.Changed)
            PrepareCopy(m_samplerCopies, pCmdList);

        CommandListInternal*       pList          = pCmdList->GetImpl();
        ID3D12GraphicsCommandList* pDX12List      = pList->GetDX12CmdList();
        ID3D12RootSignature*       pRootSignature = m_pRootSignature->GetImpl()->GetDX12RootSignature();
        const bool                 graphics       = m_pRootSignature->GetPipelineType() == PipelineType::Graphics;
        // The root signature must precede the arguments: switching to a different one makes the
        // root arguments set earlier invalid.
        if (graphics)
            pDX12List->SetGraphicsRootSignature(pRootSignature);
        else
            pDX12List->SetComputeRootSignature(pRootSignature);
        pList->SetBoundRootSignature(graphics ? BoundRootSignatureKind::Graphics : BoundRootSignatureKind::Compute, pRootSignature);

        for (const Table& table : m_tables)
        {
            const CopyChain&                  chain  = table.IsSampler ? m_samplerCopies : m_viewCopies;
            // The GPU handle of the table's first descriptor; the rest of the table follows it in
            // the copy, which is why tables are laid out without gaps.
            const D3D12_GPU_DESCRIPTOR_HANDLE handle = ViewsOf(chain.Copies[chain.Current]).GetGPUHandle(table.Offset);
            if (graphics)
                pDX12List->SetGraphicsRootDescriptorTable(table.RootIndex, handle);
            else
                pDX12List->SetComputeRootDescriptorTable(table.RootIndex, handle);
        }

        const std::vector<BindingDesc>& descs = m_pRootSignature->GetBindingDescriptions();
        for (uint32_t i = 0; i < descs.size(); ++i)
        {
            const BindingDesc& desc = descs[i];
            // A register that was given no buffer is skipped, so the list receives no address for
            // it.
            if (desc.Type == BindingType::RootConstant && m_rootConstantBuffers[i].pResource != nullptr)
            {
                if (graphics)
                    pDX12List->SetGraphicsRootConstantBufferView(desc.BindingIndex, m_rootConstantBuffers[i].Address);
                else
                    pDX12List->SetComputeRootConstantBufferView(desc.BindingIndex, m_rootConstantBuffers[i].Address);
            }
            else if (desc.Type == BindingType::Root32BitConstant && !m_root32BitConstants[i].empty())
            {
                // Sends as many values as the last update stored, starting at the first constant
                // of the parameter.
                const std::vector<uint32_t>& values = m_root32BitConstants[i];
                const UINT                   count  = static_cast<UINT>(values.size());
                if (graphics)
                    pDX12List->SetGraphicsRoot32BitConstants(desc.BindingIndex, count, values.data(), 0);
                else
                    pDX12List->SetComputeRoot32BitConstants(desc.BindingIndex, count, values.data(), 0);
            }
        }

        // Marked on each Bind, even when nothing was copied, since one more list now depends on
        // the copy. The count test is needed because an empty chain has no copies and no use
        // record to mark.
        if (m_viewCopies.Count > 0)
            MarkBound(m_viewCopies, pCmdList);
        if (m_samplerCopies.Count > 0)
            MarkBound(m_samplerCopies, pCmdList);
    }

    // [SECTION] Resize

    void ParameterSetInternal::OnResourceResized()
    {
        // Runs with the device idle: the staging views are written again and reach a copy at the
        // next Bind.
        for (uint32_t i = 0; i < m_viewCopies.Count; ++i)
        {
            // Taken by value because Write assigns to this same slot.
            const SlotRecord record = m_viewSlots[i];
            if (record.pResource != nullptr && record.Resizable)
            {
                Write(record, i, false);
                // Set only if a view was rewritten, so a set without resizable views causes no new
                // copy.
                m_viewCopies.Changed = true;
            }
        }
    }

    void ParameterSetInternal::UpdateResizeListener()
    {
        // All slots are scanned because the one just overwritten may have held the last resizable
        // view. With slots 0 and 3 resizable, replacing slot 0 by a fixed resource changes
        // nothing; replacing slot 3 as well ends the listening.
        const bool resizable = std::any_of(m_viewSlots.begin(), m_viewSlots.end(),
                                           [](const SlotRecord& record) { return record.pResource != nullptr && record.Resizable; });
        // Only a change of state goes on to the framework, so repeated sets do not register the
        // set twice.
        if (resizable == m_followsResizes)
            return;
        m_followsResizes = resizable;
        if (Framework* pFramework = GetFramework())
        {
            if (resizable)
                pFramework->AddResourceResizedListener(this);
            else
                pFramework->RemoveResourceResizedListener(this);
        }
    }

} // namespace vessra
