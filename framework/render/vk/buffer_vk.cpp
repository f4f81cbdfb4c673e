/*
 * Creates device-local buffers, derives their Vulkan usage from the description, and fills them
 * through the upload heap. Data is first written to upload memory and then copied on a copy list,
 * either submitted at once or added to the lists of an upload context. Buffers belong to one queue
 * family at a time, so when copy and graphics use different families both paths add a release on
 * the copy list and a matching acquire on a graphics list. The context path also moves the buffer
 * from CopyDest to the state the caller asks for.
 */
#include "buffer_vk.h"
#include "vk_check.h"

#include "barrier_vk.h"
#include "command_list_vk.h"
#include "device_calls_vk.h"
#include "device_vk.h"
#include "gpu_resource_vk.h"
#include "upload_heap_vk.h"

#include "core/assert.h"
#include "core/framework.h"
#include "render/upload_heap.h"

#include "vkmemalloc/qmb.h"

#include <cstring>

namespace vessra
{
    namespace
    {
        // Both upload paths ask for this alignment, so the source of a copy is placed by the same
        // rule whichever path is taken.
        constexpr uint64_t kBufferUploadAlignment = 256;

        // Release (copy list) or acquire (graphics list) of a buffer range between the copy and
        // graphics queue families.
        void RecordOwnershipTransfer(CommandList* pCmdList, VkBuffer buffer, VkDeviceSize size, bool release)
        {
            // Vulkan wants the transfer recorded twice, with the same buffer, range and family
            // pair. Callers must pass the same size to both halves and make the acquire run after
            // the release.
            DeviceInternal*       pDevice = GetDevice()->GetImpl();
            VkBufferMemoryBarrier barrier = MakeVkStruct<VkBufferMemoryBarrier>(VK_STRUCTURE_TYPE_BUFFER_MEMORY_BARRIER);
            // The release makes the copy's writes available and leaves the destination empty; the
            // acquire is its mirror. Ending in transfer write lets a following barrier out of
            // CopyDest, whose source access is also transfer write, continue from it.
            barrier.srcAccessMask         = release ? VK_ACCESS_TRANSFER_WRITE_BIT : VK_ACCESS_NONE;
            barrier.dstAccessMask         = release ? VK_ACCESS_NONE : VK_ACCESS_TRANSFER_WRITE_BIT;
            // The pair always runs from copy to graphics, also in the acquire: swapping the
            // indices there would describe a different transfer.
            barrier.srcQueueFamilyIndex   = pDevice->GetQueueFamilyIndex(QueueType::Copy);
            barrier.dstQueueFamilyIndex   = pDevice->GetQueueFamilyIndex(QueueType::Graphics);
            barrier.buffer                = buffer;
            barrier.offset                = 0;
            barrier.size                  = size;
            // The release waits for the copy and holds back nothing later on its own queue. The
            // acquire waits for nothing earlier on its queue, so the order between the two queues
            // has to come from a semaphore.
            const VkPipelineStageFlags srcStage = release ? VK_PIPELINE_STAGE_TRANSFER_BIT : VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT;
            const VkPipelineStageFlags dstStage = release ? VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT : VK_PIPELINE_STAGE_TRANSFER_BIT;
            pCmdList->GetImpl()->Calls().PipelineBarrier(pCmdList->GetImpl()->VKCmdBuffer(), srcStage, dstStage, 1, &barrier, 0,
                                                            nullptr);
        }
    } // namespace

    // Usage is fixed when a buffer is created, so it must name every later use. A vertex buffer on
    // a device without acceleration structures gets transfer destination, storage and vertex
    // usage; with both features on it also gets device address and build input.
    VkBufferUsageFlags GetBufferUsage(const BufferDesc& desc, bool accelerationStructures, bool bufferDeviceAddress)
    {
        // Only acceleration-structure builds read buffers by address: any other buffer asking for
        // one would be refused by a device without the feature (as under a capture layer).
        const VkBufferUsageFlags asInput = accelerationStructures ? VK_BUFFER_USAGE_ACCELERATION_STRUCTURE_BUILD_INPUT_READ_ONLY_BIT_KHR : 0;
        const VkBufferUsageFlags address =
            accelerationStructures && bufferDeviceAddress ? VK_BUFFER_USAGE_SHADER_DEVICE_ADDRESS_BIT : 0;
        VkBufferUsageFlags usage = 0;
        switch (desc.Type)
        {
        case BufferType::Vertex:
            usage = VK_BUFFER_USAGE_TRANSFER_DST_BIT | VK_BUFFER_USAGE_STORAGE_BUFFER_BIT | VK_BUFFER_USAGE_VERTEX_BUFFER_BIT | address |
                    asInput;
            break;
        case BufferType::Index:
            usage = VK_BUFFER_USAGE_TRANSFER_DST_BIT | VK_BUFFER_USAGE_STORAGE_BUFFER_BIT | VK_BUFFER_USAGE_INDEX_BUFFER_BIT | address |
                    asInput;
            break;
        case BufferType::Data:
            // Data buffers hold GPU results (sorted keys, counters) that callers copy out.
            usage = VK_BUFFER_USAGE_TRANSFER_DST_BIT | VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_STORAGE_BUFFER_BIT | address |
                    asInput;
            break;
        // No transfer usage is given, so these buffers cannot be filled by the copy functions
        // below; a build on the GPU writes them.
        case BufferType::AccelerationStructure:
            usage = address;
            if (accelerationStructures)
                usage |= VK_BUFFER_USAGE_ACCELERATION_STRUCTURE_STORAGE_BIT_KHR;
            break;
        default:
            LogError(L"Unsupported buffer type.");
            usage = VK_BUFFER_USAGE_TRANSFER_DST_BIT;
            break;
        }
        // Flags are added after the switch, so they combine with any buffer type, including the
        // fallback one.
        if (HasFlag(desc.Flags, ResourceFlags::AllowIndirect))
            usage |= VK_BUFFER_USAGE_INDIRECT_BUFFER_BIT;
        if (HasFlag(desc.Flags, ResourceFlags::AllowConstantBuffer))
            usage |= VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT;
        return usage;
    }

    // Describes a copy of the whole source. Size comes from the source alone, so the destination
    // must be at least that large. Null is tested first, before the pointer is used.
    BufferCopyDesc::BufferCopyDesc(const GPUResource* pSrc, const GPUResource* pDst)
    {
        if (!pSrc || !pSrc->GetImpl()->IsBuffer())
            CriticalError(L"Source should be an buffer.");
        if (!pDst || !pDst->GetImpl()->IsBuffer())
            CriticalError(L"Destination should be an buffer.");
        pSource      = pSrc;
        pDestination = pDst;
        Size         = pSrc->GetImpl()->GetBufferDesc().size;
    }

    // A failed GPU allocation is logged but a non-null Buffer is still returned, so callers who
    // care have to check GetResource.
    std::unique_ptr<Buffer> Buffer::CreateBufferResource(const BufferDesc* pDesc, ResourceState initialState, BufferResizeFunction resizeFunction)
    {
        auto pBuffer = std::make_unique<BufferInternal>(pDesc, initialState, std::move(resizeFunction));
        if (!pBuffer->GetResource())
            LogError(L"Could not create GPU resource for buffer %ls", pDesc->Name.c_str());
        return pBuffer;
    }

    BufferInternal::BufferInternal(const BufferDesc* pDesc, ResourceState initialState, BufferResizeFunction resizeFunction)
        : Buffer(pDesc, std::move(resizeFunction))
    {
        const DeviceInternal* pDevice = GetDevice()->GetImpl();

        GPUResourceInitParams params;
        params.BufferInfo.size        = m_bufferDesc.Size;
        params.BufferInfo.usage       = GetBufferUsage(m_bufferDesc, pDevice->HasAccelerationStructures(), pDevice->HasBufferDeviceAddress());
        // Exclusive sharing is what makes the ownership transfers in the copy functions necessary
        // when the queue families differ.
        params.BufferInfo.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
        params.MemoryUsage            = QMB_USAGE_DEVICE_ONLY;
        params.Alignment              = m_bufferDesc.Alignment;
        params.Type                   = GPUResourceType::Buffer;
        // The member is tested rather than the parameter, which was moved from when the base was
        // constructed. The flag tells the resource whether this buffer can be resized later.
        m_pResource = GPUResource::CreateGPUResource(m_bufferDesc.Name.c_str(), this, initialState, &params,
                                                     static_cast<bool>(m_resizeFunction));
    }

    // Expects the new size to be in m_bufferDesc already.
    void BufferInternal::Recreate()
    {
        // The new size keeps the creation usage: a resized indirect or constant buffer stays one.
        GPUResourceInternal* pResource = m_pResource->GetImpl();
        // A copy of the creation info, in which the size alone is changed.
        VkBufferCreateInfo   info      = pResource->GetBufferCreateInfo();
        info.size                      = m_bufferDesc.Size;
        // The tracked state is read from the old resource and handed on, so the next barrier still
        // finds the state it expects.
        pResource->RecreateResource(info, m_pResource->GetCurrentResourceState(0));
    }

    // Covers the whole buffer from offset 0. Index buffers report an index format instead of a
    // stride; a format that is neither R16_UINT nor R32_UINT is logged and leaves the field at its
    // default.
    BufferAddressInfo BufferInternal::GetAddressInfo() const
    {
        BufferAddressInfo info;
        info.pResource   = m_pResource.get();
        info.SizeInBytes = m_bufferDesc.Size;
        info.Offset      = 0;
        switch (m_bufferDesc.Type)
        {
        case BufferType::Vertex:
        case BufferType::Data:
            info.StrideInBytes = m_bufferDesc.Stride;
            break;
        case BufferType::Index:
            if (m_bufferDesc.Format == ResourceFormat::R16_UINT)
                info.IndexFormat = IndexType::Uint16;
            else if (m_bufferDesc.Format == ResourceFormat::R32_UINT)
                info.IndexFormat = IndexType::Uint32;
            else
                LogError(L"Index buffer %ls has no 16- or 32-bit index format.", m_bufferDesc.Name.c_str());
            break;
        case BufferType::AccelerationStructure:
            // The contents are opaque, so the buffer is addressed in bytes.
            info.StrideInBytes = 1;
            break;
        default:
            CriticalError(L"Unknown buffer type");
        }
        return info;
    }

    // Writes to the start of the buffer with lists of its own, so it needs no upload context. No
    // state barrier is recorded and the tracked state stays as it was; size must fit in the
    // buffer.
    void BufferInternal::CopyDataImmediate(const void* pData, size_t size)
    {
        DeviceInternal* pDevice       = GetDevice()->GetImpl();
        UploadHeap*     pUploadHeap   = GetUploadHeap();
        const bool      splitFamilies = !pDevice->QueuesShareFamily(QueueType::Copy, QueueType::Graphics);

        // The reservation stays open until the end of the function, because the GPU copy reads
        // from this memory.
        TransferInfo* pTransfer = pUploadHeap->BeginResourceTransfer(size, kBufferUploadAlignment, 1);
        std::memcpy(pTransfer->DataPtr(0), pData, size);

        std::unique_ptr<CommandList> pCopyList = pDevice->CreateCommandList(L"ImmediateCopyCommandList", QueueType::Copy);
        BufferCopyDesc               copy;
        copy.pSource      = pUploadHeap->GetResource();
        copy.pDestination = m_pResource.get();
        // The copy works on the heap's one resource, so the pointer is turned into its distance
        // from the heap base: data placed 512 bytes in gives 512.
        copy.SrcOffset    = static_cast<uint64_t>(pTransfer->DataPtr(0) - pUploadHeap->BasePtr());
        copy.DstOffset    = 0;
        copy.Size         = size;
        CopyBufferRegion(pCopyList.get(), &copy);

        std::vector<CommandList*> copyLists = { pCopyList.get() };
        if (!splitFamilies)
        {
            CloseCmdList(pCopyList.get());
            pDevice->ExecuteCommandListsImmediate(copyLists, QueueType::Copy);
        }
        else
        {
            const VkBuffer buffer = m_pResource->GetImpl()->VKBuffer();
            // The release goes after the copy in the same list, and before the list is closed.
            RecordOwnershipTransfer(pCopyList.get(), buffer, size, true);
            CloseCmdList(pCopyList.get());
            // The semaphore is handed to the acquire submission, which orders it after the release
            // across the two queues.
            VkSemaphore semaphore = pDevice->SubmitOwnershipRelease(copyLists, QueueType::Copy);

            std::unique_ptr<CommandList> pGraphicsList = pDevice->CreateCommandList(L"ImmediateGraphicsCommandList", QueueType::Graphics);
            RecordOwnershipTransfer(pGraphicsList.get(), buffer, size, false);
            CloseCmdList(pGraphicsList.get());
            std::vector<CommandList*> graphicsLists = { pGraphicsList.get() };
            pDevice->SubmitOwnershipAcquire(graphicsLists, QueueType::Graphics, semaphore, QueueType::Copy);
        }
        pCopyList.reset();
        // Comes last, once the copy list is gone, since the space may be used again after this.
        pUploadHeap->EndResourceTransfer(pTransfer);
    }

    // Records into the context's lists and submits nothing here, so the data reaches the buffer
    // when the context's work runs. pData itself is copied at once and may be freed after the
    // call.
    void BufferInternal::CopyData(const void* pData, size_t size, UploadContext* pUploadContext, ResourceState stateAfter)
    {
        if (!pUploadContext)
            CriticalError(L"null upload context");

        DeviceInternal*        pDevice   = GetDevice()->GetImpl();
        UploadHeap*            pHeap     = GetUploadHeap();
        TransferInfo*          pTransfer = pUploadContext->ReserveUploadSpace(size, kBufferUploadAlignment, 1);
        UploadContextInternal* pContext  = pUploadContext->GetImpl();
        std::memcpy(pTransfer->DataPtr(0), pData, size);

        BufferCopyDesc copy;
        copy.pSource      = pHeap->GetResource();
        copy.pDestination = m_pResource.get();
        copy.SrcOffset    = static_cast<uint64_t>(pTransfer->DataPtr(0) - pHeap->BasePtr());
        copy.DstOffset    = 0;
        copy.Size         = size;
        CopyBufferRegion(pContext->GetCopyCmdList(), &copy);

        if (!pDevice->QueuesShareFamily(QueueType::Copy, QueueType::Graphics))
        {
            const VkBuffer buffer = m_pResource->GetImpl()->VKBuffer();
            // The two halves go to different lists, and the context is told so that its submission
            // can take the transfer into account.
            RecordOwnershipTransfer(pContext->GetCopyCmdList(), buffer, size, true);
            RecordOwnershipTransfer(pContext->GetGraphicsCmdList(), buffer, size, false);
            pContext->SetHasOwnershipTransfer();
        }

        // The buffer must be tracked as CopyDest, or ResourceBarrier raises a critical error. The
        // barrier goes on the graphics list, after any acquire, because stateAfter may need stages
        // that a copy queue does not have.
        const Barrier barrier = Barrier::Transition(m_pResource.get(), ResourceState::CopyDest, stateAfter);
        ResourceBarrier(pContext->GetGraphicsCmdList(), 1, &barrier);
        pContext->SetHasGraphicsQueueWork();
    }

} // namespace vessra
