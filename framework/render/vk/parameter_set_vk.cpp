/*
 * Manages the descriptor set of a root signature as several copies, so bindings can change while
 * the GPU may still read an earlier copy. Setters write into the current copy; once that copy has
 * been bound, the next change first moves to a free, new or waited-for copy and carries the
 * recorded bindings over. Bind records the current copy, the dynamic offsets and the push
 * constants into a command list and notes the use for the scheduler. With external views, Bind
 * refills the descriptors from them each time. Resizable resources are followed through a
 * framework listener that rewrites their descriptors.
 */
#include "parameter_set_vk.h"

#include "acceleration_structure_vk.h"
#include "barrier_vk.h"
#include "command_list_vk.h"
#include "device_vk.h"
#include "gpu_resource_vk.h"
#include "pipeline_object_vk.h"
#include "resource_view_vk.h"
#include "root_signature_vk.h"
#include "sampler_vk.h"
#include "vk_init.h"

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
        // Descriptor sets per pool: one per frame in flight plus the one being written covers a
        // set bound once per frame.
        constexpr uint32_t kCopiesPerPool = 3;
        // Past this many copies a change waits for the oldest retired copy instead of growing.
        constexpr uint32_t kMaxCopiesBeforeWaiting = 16;

        DeviceInternal* DeviceImpl() { return GetDevice()->GetImpl(); }

        // The view kind of a binding type; Count for types without per-slot records.
        ViewKind KindOf(BindingType type)
        {
            // Types that fall to the default, such as CBV, get no slots: the constructor skips
            // them when it sizes the per-kind lists.
            switch (type)
            {
            case BindingType::TextureSRV:   return ViewKind::TextureSRV;
            case BindingType::TextureUAV:   return ViewKind::TextureUAV;
            case BindingType::BufferSRV:    return ViewKind::BufferSRV;
            case BindingType::BufferUAV:    return ViewKind::BufferUAV;
            case BindingType::Sampler:      return ViewKind::Sampler;
            case BindingType::RootConstant: return ViewKind::RootConstant;
            case BindingType::AccelStruct:  return ViewKind::AccelStruct;
            default:                        return ViewKind::Count;
            }
        }

        uint32_t Index(ViewKind kind) { return static_cast<uint32_t>(kind); }

        CopyScheduler::QueueState CurrentQueueState()
        {
            const DeviceInternal*     pDevice = DeviceImpl();
            CopyScheduler::QueueState state;
            for (uint32_t q = 0; q < kQueueTypeCount; ++q)
                state.LatestSubmitted[q] = pDevice->GetLatestSemaphoreValue(static_cast<QueueType>(q));
            // Clamped to at least 1, so the scheduler never sees an empty window of recent
            // submissions.
            state.RecentSubmissions = std::max(1u, pDevice->GetBackBufferCount());
            return state;
        }
    } // namespace

    // [SECTION] Creation

    std::unique_ptr<ParameterSet> ParameterSet::CreateParameterSet(RootSignature* pRootSignature, ResourceView* pExternalViews)
    {
        return std::make_unique<ParameterSetInternal>(pRootSignature, pExternalViews);
    }

    ParameterSetInternal::ParameterSetInternal(RootSignature* pRootSignature, ResourceView* pExternalViews)
        : ParameterSet(pRootSignature, pExternalViews)
    {
        // Slots are register numbers: each kind needs the highest register + 1.
        std::vector<std::pair<uint32_t, uint32_t>> dynamicBindings; // (binding number, b register)
        for (const BindingDesc& desc : pRootSignature->GetBindingDescriptions())
        {
            // Binding types also index per-type tables such as m_externalViewOffsets, so a value
            // outside the enum is reported before it is used further.
            if (static_cast<uint32_t>(desc.Type) >= kBindingTypeCount)
                CriticalError(L"Unsupported resource view type for ParameterSet");
            const ViewKind kind = KindOf(desc.Type);
            if (kind == ViewKind::Count)
                continue;
            // Several bindings of one kind share a list, so the largest end wins. Textures at t0
            // with count 2 and at t4 with count 3 give max(2, 7) = 7 slots; registers 2 and 3
            // exist as slots but stay unwritten.
            m_slotCount[Index(kind)] = std::max(m_slotCount[Index(kind)], desc.BaseShaderRegister + desc.Count);
            if (kind == ViewKind::RootConstant)
            {
                // An array of constant buffers needs one dynamic offset for each element, so each
                // register gets its own entry.
                for (uint32_t i = 0; i < desc.Count; ++i)
                    dynamicBindings.emplace_back(desc.BindingIndex + i, desc.BaseShaderRegister + i);
            }
        }

        // Vulkan takes dynamic offsets in binding-number order, whatever order the sets were added in.
        std::sort(dynamicBindings.begin(), dynamicBindings.end());
        m_dynamicOffsets.assign(dynamicBindings.size(), 0);
        // Maps a b register to its place in the offset array, with -1 for registers the signature
        // lacks. If b3 has binding 7 and b0 has binding 9, sorting yields (7, 3), (9, 0):
        // position[3] = 0, position[0] = 1, and b1 and b2 stay -1.
        m_dynamicOffsetPosition.assign(m_slotCount[Index(ViewKind::RootConstant)], -1);
        for (size_t i = 0; i < dynamicBindings.size(); ++i)
            m_dynamicOffsetPosition[dynamicBindings[i].second] = static_cast<int32_t>(i);

        // One list for each push constant range. An empty list means no value was given yet, and
        // Bind skips it.
        m_pushConstants.resize(pRootSignature->GetImpl()->GetPushConstantRanges().size());
        // Comes last because AddCopy sizes the slot lists from m_slotCount. From here on there is
        // a copy that setters can write to.
        AddCopy();
    }

    ParameterSetInternal::~ParameterSetInternal()
    {
        const VkDevice device = DeviceImpl()->VKDevice();
        // The copies go first, which releases the views they hold. The descriptor sets are not
        // freed one by one: destroying a pool frees the sets allocated from it. The GPU must no
        // longer be using them at this point.
        m_copies.clear();
        for (VkDescriptorPool pool : m_pools)
            vkDestroyDescriptorPool(device, pool, nullptr);
    }

    void ParameterSetInternal::AddCopy()
    {
        const RootSignatureInternal* pRootSignature = m_pRootSignature->GetImpl();
        // A pool is added when the existing ones are full: at 0, 3, 6 and so on copies. That is
        // why allocating from the last pool is enough.
        if (m_copies.size() % kCopiesPerPool == 0)
            m_pools.push_back(pRootSignature->CreateDescriptorPool(kCopiesPerPool));

        auto copy = std::make_unique<DescriptorCopy>();
        const VkDescriptorSetLayout layout = pRootSignature->GetDescriptorSetLayout();
        auto allocateInfo               = VkInit<VkDescriptorSetAllocateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO);
        allocateInfo.descriptorPool     = m_pools.back();
        allocateInfo.descriptorSetCount = 1;
        allocateInfo.pSetLayouts        = &layout;
        const VkResult result = vkAllocateDescriptorSets(DeviceImpl()->VKDevice(), &allocateInfo, &copy->Set);
        if (result != VK_SUCCESS || copy->Set == VK_NULL_HANDLE)
            CriticalError(L"Failed to allocate descriptor set (root signature %ls)", m_pRootSignature->GetName().c_str());
        DeviceImpl()->SetResourceName(VK_OBJECT_TYPE_DESCRIPTOR_SET, reinterpret_cast<uint64_t>(copy->Set),
                                      m_pRootSignature->GetName().c_str());

        // A new copy has the same slot layout as the others, with nothing marked as written, so
        // InheritBindings can index source and target alike.
        for (uint32_t kind = 0; kind < kViewKindCount; ++kind)
            copy->Slots[kind].resize(m_slotCount[kind]);
        m_copies.push_back(std::move(copy));
        // m_uses runs parallel to m_copies: the same index names a copy and its usage record, so
        // both lists have to grow together.
        m_uses.emplace_back();
    }

    // [SECTION] Copies

    void ParameterSetInternal::PrepareForChange(const CommandList* pBindingList)
    {
        // A copy that has not been bound since its last change can be written in place. Several
        // setters in a row before one Bind therefore share a single copy, and only the first
        // change after a Bind pays for the switch.
        if (!m_boundSinceChange)
            return;

        // Observe updates the usage records against the same queue snapshot that Choose then
        // judges. Taking a second snapshot in between could make the two disagree about what has
        // been submitted.
        const CopyScheduler::QueueState state = CurrentQueueState();
        CopyScheduler::Observe(m_uses, state);
        const CopyScheduler::Decision decision = CopyScheduler::Choose(m_uses, m_current, state, pBindingList, kMaxCopiesBeforeWaiting);

        uint32_t target = decision.Index;
        if (decision.Kind == CopyScheduler::Choice::Grow)
        {
            AddCopy();
            // AddCopy appends, so the new copy is the last one. It has never been bound and needs
            // no wait.
            target = static_cast<uint32_t>(m_copies.size()) - 1;
        }
        else if (decision.WaitValue != 0)
            GetDevice()->WaitOnQueue(decision.WaitValue, decision.WaitQueue);

        // Bindings are carried over while m_current still names the old copy, and after any wait,
        // because the target set must not be updated while the GPU can read it.
        InheritBindings(*m_copies[target], *m_copies[m_current]);
        // The old usage of the target no longer counts once it is reused. Clearing
        // m_boundSinceChange lets the setters that follow write straight into this copy.
        m_uses[target]     = CopyUse{};
        m_current          = target;
        m_boundSinceChange = false;
    }

    void ParameterSetInternal::InheritBindings(DescriptorCopy& target, const DescriptorCopy& source)
    {
        // Descriptors are copied as they are: nothing the records point at is touched, so a
        // resource destroyed since it was set (and about to be replaced) does no harm here.
        std::vector<VkCopyDescriptorSet> copies;
        for (uint32_t kind = 0; kind < kViewKindCount; ++kind)
        {
            for (uint32_t slot = 0; slot < m_slotCount[kind]; ++slot)
            {
                const SlotState& from = source.Slots[kind][slot];
                // Unwritten slots are skipped, since there is no descriptor to copy. Descriptors
                // from external views have no slot record either, so they are not carried over;
                // Bind writes them again.
                if (!from.Written)
                    continue;
                // Two numbers share a name here: Record.BindingIndex is a position in the
                // description list, while desc.BindingIndex is the Vulkan binding number.
                const BindingDesc& desc = m_pRootSignature->GetBindingDescriptions()[from.Record.BindingIndex];
                auto copy            = VkInit<VkCopyDescriptorSet>(VK_STRUCTURE_TYPE_COPY_DESCRIPTOR_SET);
                copy.srcSet          = source.Set;
                copy.srcBinding      = desc.BindingIndex;
                // Slots are absolute registers and array elements are relative to the binding. For
                // a binding based at register 4, slot 6 is element 2.
                copy.srcArrayElement = slot - desc.BaseShaderRegister;
                copy.dstSet          = target.Set;
                copy.dstBinding      = desc.BindingIndex;
                copy.dstArrayElement = slot - desc.BaseShaderRegister;
                copy.descriptorCount = 1;
                copies.push_back(copy);
                // Copying the record also shares its view pointer, so the image view stays alive
                // as long as one of the copies still refers to it.
                target.Slots[kind][slot] = from;
            }
        }
        if (!copies.empty())
            vkUpdateDescriptorSets(DeviceImpl()->VKDevice(), 0, nullptr, static_cast<uint32_t>(copies.size()), copies.data());
    }

    // [SECTION] Writes

    void ParameterSetInternal::WriteSlot(DescriptorCopy& copy, ViewKind kind, uint32_t slot, const BoundResource& record)
    {
        // Writes into the copy it is given without checking whether that copy is in use. Callers
        // ensure it is free: Set through PrepareForChange, OnResourceResized through the idle
        // device.
        const BindingDesc& desc  = m_pRootSignature->GetBindingDescriptions()[record.BindingIndex];
        SlotState&         state = copy.Slots[Index(kind)][slot];

        auto write            = VkInit<VkWriteDescriptorSet>(VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET);
        write.dstSet          = copy.Set;
        write.dstBinding      = desc.BindingIndex;
        write.dstArrayElement = slot - desc.BaseShaderRegister;
        write.descriptorCount = 1;
        write.descriptorType  = GetVKDescriptorType(desc.Type);

        // The write structure only points at these, so they are declared outside the switch and
        // stay alive until vkUpdateDescriptorSets has run.
        VkDescriptorImageInfo  imageInfo  = {};
        VkDescriptorBufferInfo bufferInfo = {};
        VkAccelerationStructureKHR structure = VK_NULL_HANDLE;
        auto structureInfo = VkInit<VkWriteDescriptorSetAccelerationStructureKHR>(
            VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET_ACCELERATION_STRUCTURE_KHR);
        std::shared_ptr<ResourceView> view;
        bool resizable = false;
        switch (kind)
        {
        case ViewKind::TextureSRV:
        case ViewKind::TextureUAV:
        {
            const Texture* pTexture = static_cast<const Texture*>(record.pResource);
            const bool     srv      = kind == ViewKind::TextureSRV;
            // Each texture slot gets a view of its own with a single entry, owned by the slot's
            // record. It has to outlive the descriptor, which refers to the view without owning
            // it.
            view = std::make_shared<ResourceViewInternal>(ResourceViewHeapType::GPUResourceView, 1);
            view->BindTextureResource(pTexture->GetResource(), pTexture->GetDesc(),
                                      srv ? ResourceViewType::TextureSRV : ResourceViewType::TextureUAV, record.Dimension,
                                      record.Mip, record.Count, record.First, 0);
            imageInfo.imageView   = view->GetViewInfo(0).View;
            // Storage images are accessed in the GENERAL layout, while sampled ones use the layout
            // chosen with the view. The image must be in that layout when a shader reads it.
            imageInfo.imageLayout = srv ? view->GetViewInfo(0).ShaderReadLayout : VK_IMAGE_LAYOUT_GENERAL;
            write.pImageInfo      = &imageInfo;
            resizable             = pTexture->GetResource()->IsResizable();
            break;
        }
        case ViewKind::BufferSRV:
        case ViewKind::BufferUAV:
        {
            // The whole buffer; first element and count only shape the API-neutral view.
            const Buffer*           pBuffer = static_cast<const Buffer*>(record.pResource);
            const BufferAddressInfo address = pBuffer->GetAddressInfo();
            bufferInfo.buffer = pBuffer->GetResource()->GetImpl()->VKBuffer();
            bufferInfo.offset = address.Offset;
            bufferInfo.range  = address.SizeInBytes;
            write.pBufferInfo = &bufferInfo;
            resizable         = pBuffer->GetResource()->IsResizable();
            break;
        }
        case ViewKind::Sampler:
            imageInfo.sampler = static_cast<const Sampler*>(record.pResource)->GetImpl()->VKSampler();
            write.pImageInfo  = &imageInfo;
            break;
        case ViewKind::RootConstant:
            // The descriptor covers just the first Size bytes of the buffer. The offset given at
            // Bind shifts this window, so moving to other data in the same buffer needs no
            // descriptor write.
            bufferInfo.buffer = static_cast<const GPUResource*>(record.pResource)->GetImpl()->VKBuffer();
            bufferInfo.offset = 0;
            bufferInfo.range  = record.Size;
            write.pBufferInfo = &bufferInfo;
            break;
        case ViewKind::AccelStruct:
            // The only implementation of TLAS in this build.
            structure = static_cast<const TLASInternal*>(record.pResource)->GetHandle();
            if (structure == VK_NULL_HANDLE)
                CriticalError(L"Parameter set of %ls: the acceleration structure at t%u has not been built.",
                              m_pRootSignature->GetName().c_str(), slot);
            structureInfo.accelerationStructureCount = 1;
            structureInfo.pAccelerationStructures    = &structure;
            // Vulkan has no member for acceleration structures in the write itself, so the handle
            // travels in a chained structure.
            write.pNext                              = &structureInfo;
            break;
        case ViewKind::Count:
            return;
        }

        vkUpdateDescriptorSets(DeviceImpl()->VKDevice(), 1, &write, 0, nullptr);
        // The record is replaced after the descriptor, so the previous view is let go only once
        // this set no longer refers to it. The stored record is what a later resize or copy works
        // from.
        state.Record    = record;
        state.View      = std::move(view);
        state.Written   = true;
        state.Resizable = resizable;
    }

    // Common path of the typed setters: it resolves the register to a binding, checks it, makes
    // the current copy writable, then writes. Only one slot changes; the others keep what they
    // held.
    void ParameterSetInternal::Set(ViewKind kind, BindingType type, uint32_t slot, BoundResource record)
    {
        // The typed setters pass 0 for BindingIndex as a placeholder, and it is filled in here. It
        // has to be set before WriteSlot, which finds the binding through it.
        record.BindingIndex = GetBindingIndex(type, slot, GetBindingTypeLabel(type));
        if (m_pRootSignature->GetBindingDescriptions()[record.BindingIndex].Type != type)
            CriticalError(L"Incorrect type at the given root parameter index");
        if (record.pResource == nullptr)
            CriticalError(L"Parameter set of %ls: no resource given for %ls register %u.", m_pRootSignature->GetName().c_str(),
                          GetBindingTypeLabel(type), slot);

        // Called after the checks on the request and before the write. No command list is involved
        // in a setter, hence the null.
        PrepareForChange(nullptr);
        WriteSlot(*m_copies[m_current], kind, slot, record);
        // Samplers and root constants are never marked resizable, so writing one cannot change
        // whether this set has to follow resizes.
        if (kind != ViewKind::Sampler && kind != ViewKind::RootConstant)
            UpdateResizeListener();
    }

    void ParameterSetInternal::SetTextureSRV(const Texture* pTexture, TextureDimension dimension, uint32_t slot, int32_t mip,
                                             int32_t arraySize, int32_t firstSlice)
    {
        // The initialiser lists firstSlice before arraySize, the reverse of the parameter order.
        // Both are int32_t, so swapping them would compile without complaint.
        Set(ViewKind::TextureSRV, BindingType::TextureSRV, slot, { pTexture, 0, dimension, mip, firstSlice, arraySize, 0 });
    }

    void ParameterSetInternal::SetTextureUAV(const Texture* pTexture, TextureDimension dimension, uint32_t slot, int32_t mip,
                                             int32_t arraySize, int32_t firstSlice)
    {
        Set(ViewKind::TextureUAV, BindingType::TextureUAV, slot, { pTexture, 0, dimension, mip, firstSlice, arraySize, 0 });
    }

    void ParameterSetInternal::SetBufferSRV(const Buffer* pBuffer, uint32_t slot, int32_t firstElement, int32_t elementCount)
    {
        // Buffers have no dimension or mip, so those fields carry Unknown and -1.
        Set(ViewKind::BufferSRV, BindingType::BufferSRV, slot,
            { pBuffer, 0, TextureDimension::Unknown, -1, firstElement, elementCount, 0 });
    }

    void ParameterSetInternal::SetBufferUAV(const Buffer* pBuffer, uint32_t slot, int32_t firstElement, int32_t elementCount)
    {
        Set(ViewKind::BufferUAV, BindingType::BufferUAV, slot,
            { pBuffer, 0, TextureDimension::Unknown, -1, firstElement, elementCount, 0 });
    }

    void ParameterSetInternal::SetSampler(const Sampler* pSampler, uint32_t slot)
    {
        Set(ViewKind::Sampler, BindingType::Sampler, slot, { pSampler, 0, TextureDimension::Unknown, -1, -1, -1, 0 });
    }

    void ParameterSetInternal::SetAccelerationStructure(const TLAS* pTLAS, uint32_t slot)
    {
        Set(ViewKind::AccelStruct, BindingType::AccelStruct, slot, { pTLAS, 0, TextureDimension::Unknown, -1, -1, -1, 0 });
    }

    void ParameterSetInternal::SetRootConstantBufferResource(const GPUResource* pResource, uint64_t size, uint32_t slot)
    {
        // The size ends up as the range of the descriptor, that is, how many bytes a shader can
        // see from each dynamic offset.
        Set(ViewKind::RootConstant, BindingType::RootConstant, slot, { pResource, 0, TextureDimension::Unknown, -1, -1, -1, size });
    }

    // A register that the signature does not have is ignored without a message. With b0 at
    // position 1, an offset of 512 for slot 0 goes to m_dynamicOffsets[1]. Earlier Binds are
    // unaffected, because the offsets were recorded into their command lists.
    void ParameterSetInternal::UpdateRootConstantBuffer(const BufferAddressInfo* pInfo, uint32_t slot)
    {
        // Offsets are handed over at Bind, so no descriptor changes here.
        if (slot < m_dynamicOffsetPosition.size() && m_dynamicOffsetPosition[slot] >= 0)
            m_dynamicOffsets[static_cast<size_t>(m_dynamicOffsetPosition[slot])] = static_cast<uint32_t>(pInfo->Offset);
    }

    void ParameterSetInternal::UpdateRoot32BitConstant(uint32_t count, const void* pData, uint32_t shaderRegister)
    {
        const RootSignatureInternal* pRootSignature = m_pRootSignature->GetImpl();
        const uint32_t               index          = pRootSignature->GetPushConstantIndex(shaderRegister);
        // The count is in 32-bit values and the range in bytes: a 16-byte range takes up to 4
        // values.
        if (count * sizeof(uint32_t) > pRootSignature->GetPushConstantRanges()[index].size)
            CriticalError(L"Cannot set more data that the size of the push constant.");
        // The latest values replace the earlier ones: a Bind pushes what is current.
        std::vector<uint32_t>& values = m_pushConstants[index];
        // The list shrinks or grows to the latest count, and Bind pushes exactly that many values.
        // No new copy is needed, since push constants are recorded into the command list and not
        // stored in the set.
        values.resize(count);
        std::memcpy(values.data(), pData, count * sizeof(uint32_t));
    }

    void ParameterSetInternal::WriteExternalViews(DescriptorCopy& copy)
    {
        std::vector<VkWriteDescriptorSet>   writes;
        std::vector<VkDescriptorImageInfo>  images;
        std::vector<VkDescriptorBufferInfo> buffers;
        const std::vector<BindingDesc>&     descs = m_pRootSignature->GetBindingDescriptions();
        size_t total = 0;
        for (const BindingDesc& desc : descs)
            total += desc.Count;
        // Reserved up front: the writes point into these lists.
        images.reserve(total);
        // The total counts every descriptor of every binding, an upper bound for both lists. Going
        // past it would reallocate and leave earlier writes pointing at freed memory.
        buffers.reserve(total);

        for (const BindingDesc& desc : descs)
        {
            if (desc.Type == BindingType::CBV)
            {
                LogError(L"CBV in ParameterSet not supported on Vulkan");
                continue;
            }
            for (uint32_t i = 0; i < desc.Count; ++i)
            {
                // The view index is the register plus an offset kept for each binding type. A
                // binding based at t2, element 1, with a texture offset of 10 reads view 13.
                const uint32_t index = desc.BaseShaderRegister + i + m_externalViewOffsets[static_cast<uint32_t>(desc.Type)];
                auto write            = VkInit<VkWriteDescriptorSet>(VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET);
                write.dstSet          = copy.Set;
                write.dstBinding      = desc.BindingIndex;
                write.dstArrayElement = i;
                write.descriptorCount = 1;
                switch (desc.Type)
                {
                case BindingType::TextureSRV:
                case BindingType::TextureUAV:
                {
                    const ResourceViewInfo view = m_pExternalViews->GetViewInfo(index);
                    // The continue leaves the switch and goes on with the next element, so the
                    // push at the end of the loop is skipped and no write with a null view is
                    // sent.
                    if (view.View == VK_NULL_HANDLE)
                        continue;
                    const bool srv = desc.Type == BindingType::TextureSRV;
                    images.push_back({ VK_NULL_HANDLE, view.View,
                                       srv ? view.ShaderReadLayout : VK_IMAGE_LAYOUT_GENERAL });
                    write.descriptorType = srv ? VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE : VK_DESCRIPTOR_TYPE_STORAGE_IMAGE;
                    write.pImageInfo     = &images.back();
                    break;
                }
                case BindingType::BufferSRV:
                case BindingType::BufferUAV:
                {
                    // A slot without a buffer stays unwritten: null descriptors are a feature
                    // the device is not asked for.
                    const ResourceViewInfo view = m_pExternalViews->GetViewInfo(index);
                    if (view.Buffer == VK_NULL_HANDLE)
                        continue;
                    buffers.push_back({ view.Buffer, view.Offset, view.Size });
                    write.descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
                    write.pBufferInfo    = &buffers.back();
                    break;
                }
                case BindingType::Sampler:
                {
                    const ResourceViewInfo view = m_pExternalViews->GetViewInfo(index);
                    if (view.SamplerHandle == VK_NULL_HANDLE)
                        continue;
                    // Samplers share the image list because Vulkan describes both with the same
                    // structure. Only the sampler field is read for this descriptor type.
                    images.push_back({ view.SamplerHandle, VK_NULL_HANDLE, VK_IMAGE_LAYOUT_UNDEFINED });
                    write.descriptorType = VK_DESCRIPTOR_TYPE_SAMPLER;
                    write.pImageInfo     = &images.back();
                    break;
                }
                // Root constants and acceleration structures are not taken from the external
                // views; the setters write those.
                default:
                    continue;
                }
                writes.push_back(write);
            }
        }
        // One call handles all the writes, after both lists have their final contents.
        if (!writes.empty())
            vkUpdateDescriptorSets(DeviceImpl()->VKDevice(), static_cast<uint32_t>(writes.size()), writes.data(), 0, nullptr);
    }

    // [SECTION] Bind

    void ParameterSetInternal::Bind(CommandList* pCmdList, const PipelineObject* pPipeline)
    {
        // The contents of the external views may have changed since the last Bind, so their
        // descriptors are written afresh. This counts as a change: if the current copy is already
        // bound, another one is chosen first, with the command list passed on to the scheduler.
        if (m_pExternalViews)
        {
            PrepareForChange(pCmdList);
            WriteExternalViews(*m_copies[m_current]);
        }

        VkPipelineBindPoint bindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
        switch (m_pRootSignature->GetPipelineType())
        {
        case PipelineType::Graphics: bindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS; break;
        case PipelineType::Compute:  bindPoint = VK_PIPELINE_BIND_POINT_COMPUTE; break;
        default:                     CriticalError(L"Unknown pipeline type");
        }

        const VkCommandBuffer  commandBuffer = pCmdList->GetImpl()->VKCmdBuffer();
        const VkPipelineLayout layout        = pPipeline->GetImpl()->GetPipelineLayout();
        // Read after PrepareForChange, which may have moved m_current. The set is bound at index
        // 0, and the number of offsets has to equal the number of dynamic descriptors in its
        // layout.
        const VkDescriptorSet  set           = m_copies[m_current]->Set;
        vkCmdBindDescriptorSets(commandBuffer, bindPoint, layout, 0, 1, &set, static_cast<uint32_t>(m_dynamicOffsets.size()),
                                m_dynamicOffsets.data());

        // The usage record is what protects this copy: it tells the scheduler which list, queue
        // and submission refer to the set, so that it is not rewritten too early.
        CopyUse& use    = m_uses[m_current];
        use.Bound       = true;
        use.pList       = pCmdList;
        use.Queue       = pCmdList->GetQueueType();
        use.AddList(pCmdList->GetImpl()->GetSubmissionValue());
        // A new use cancels an earlier retirement, so a value left from a previous use cannot make
        // the copy look free.
        use.RetireValue = 0;
        // From now on the next change has to go through the scheduler instead of writing in place.
        m_boundSinceChange = true;

        const std::vector<VkPushConstantRange>& ranges = m_pRootSignature->GetImpl()->GetPushConstantRanges();
        for (size_t i = 0; i < m_pushConstants.size(); ++i)
        {
            // Ranges without a value are skipped, because there is nothing to push for them.
            // m_pushConstants and the ranges share their index, as the constructor sized one from
            // the other.
            if (m_pushConstants[i].empty())
                continue;
            // Only the values given are pushed, starting at offset 0: three values push 12 bytes,
            // even when the range is larger.
            vkCmdPushConstants(commandBuffer, layout, ranges[i].stageFlags, 0,
                               static_cast<uint32_t>(m_pushConstants[i].size() * sizeof(uint32_t)), m_pushConstants[i].data());
        }
    }

    // [SECTION] Resize

    void ParameterSetInternal::OnResourceResized()
    {
        // Runs with the device idle. Only the current copy is bound without a change first, and
        // every other copy takes its bindings from the current one before it is used again.
        DescriptorCopy& copy = *m_copies[m_current];
        for (uint32_t kind = 0; kind < kViewKindCount; ++kind)
        {
            for (uint32_t slot = 0; slot < m_slotCount[kind]; ++slot)
            {
                // Taken by value on purpose: WriteSlot overwrites this very slot while it still
                // reads the record passed to it.
                const SlotState state = copy.Slots[kind][slot];
                // A recreated resource has new Vulkan handles, so the descriptor and, for
                // textures, the view are built again from the stored record. Fixed-size resources
                // keep theirs and are left alone.
                if (state.Written && state.Resizable)
                    WriteSlot(copy, static_cast<ViewKind>(kind), slot, state.Record);
            }
        }
    }

    // Keeps the listener registration in step with the current copy: the set is registered while
    // at least one written slot holds a resizable resource.
    void ParameterSetInternal::UpdateResizeListener()
    {
        bool resizable = false;
        // All slots are scanned again, not only the new one, because replacing the last resizable
        // resource with a fixed one has to end the registration.
        for (const std::vector<SlotState>& slots : m_copies[m_current]->Slots)
            for (const SlotState& state : slots)
                resizable = resizable || (state.Written && state.Resizable);
        // Acting only when the answer changes prevents registering twice or removing a listener
        // that was not added.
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
