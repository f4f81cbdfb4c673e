/*
 * Backs the neutral buffer with a default-heap Direct3D 12 resource and fills it by way of the
 * upload heap. Both copy paths write the data into a staging block, then record a copy from that
 * block's offset in the upload heap to the start of this buffer. CopyDataImmediate submits a list
 * of its own and gives the staging block back itself. CopyData only records into the lists of an
 * upload context, so the data arrives when those lists run.
 */
#include "buffer_dx12.h"

#include "device_dx12.h"
#include "gpu_resource_dx12.h"
#include "texture_upload_dx12.h"
#include "upload_heap_dx12.h"

#include "core/assert.h"
#include "core/framework.h"
#include "render/command_list.h"
#include "render/upload_heap.h"

#include <cstring>

namespace vessra
{
    namespace
    {
        constexpr uint64_t kBufferUploadAlignment = 256;
    } // namespace

    // Describes a copy of the whole source: the size is the source's width in bytes. The
    // destination must be at least that large, which is not checked here.
    BufferCopyDesc::BufferCopyDesc(const GPUResource* pSrc, const GPUResource* pDst)
    {
        if (!pSrc || !pSrc->GetImpl()->IsBuffer())
            CriticalError(L"Source should be an buffer.");
        if (!pDst || !pDst->GetImpl()->IsBuffer())
            CriticalError(L"Destination should be an buffer.");
        pSource      = pSrc;
        pDestination = pDst;
        Size         = pSrc->GetImpl()->GetDesc().Width;
    }

    // A buffer whose resource could not be made is still returned, with the log entry as the only
    // sign, so the result being non-null does not prove that it is usable.
    std::unique_ptr<Buffer> Buffer::CreateBufferResource(const BufferDesc* pDesc, ResourceState initialState,
                                                         BufferResizeFunction resizeFunction)
    {
        auto pBuffer = std::make_unique<BufferInternal>(pDesc, initialState, std::move(resizeFunction));
        if (!pBuffer->GetResource())
            LogError(L"Could not create GPU resource for buffer %ls", pDesc->Name.c_str());
        return pBuffer;
    }

    // The resize function has been moved into the base by the time the body runs, so the flag
    // passed on at the end must come from m_resizeFunction, not from the parameter.
    BufferInternal::BufferInternal(const BufferDesc* pDesc, ResourceState initialState, BufferResizeFunction resizeFunction)
        : Buffer(pDesc, std::move(resizeFunction))
    {
        // The description's alignment is not passed on: the runtime refuses an explicit one for
        // buffers, and its own (64 KiB) satisfies every alignment asked here.
        GPUResourceInitParams params;
        params.Desc     = GetDX12BufferDesc(m_bufferDesc.Size, m_bufferDesc.Flags);
        params.HeapType = D3D12_HEAP_TYPE_DEFAULT;
        params.Type     = GPUResourceType::Buffer;
        m_pResource     = GPUResource::CreateGPUResource(m_bufferDesc.Name.c_str(), this, initialState, &params,
                                                         static_cast<bool>(m_resizeFunction));
    }

    // Expects m_bufferDesc.Size to hold the new size already. Flags and format come from the
    // existing resource, and the new one starts in the tracked state of sub-resource 0, the only
    // one a buffer has.
    void BufferInternal::Recreate()
    {
        GPUResourceInternal* pResource = m_pResource->GetImpl();
        D3D12_RESOURCE_DESC  desc      = pResource->GetDesc();
        desc.Width                     = m_bufferDesc.Size;
        desc.Alignment                 = 0;
        pResource->RecreateResource(desc, m_pResource->GetCurrentResourceState(0));
    }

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
            // Any other format is logged and leaves IndexFormat at its default.
            if (m_bufferDesc.Format == ResourceFormat::R16_UINT)
                info.IndexFormat = IndexType::Uint16;
            else if (m_bufferDesc.Format == ResourceFormat::R32_UINT)
                info.IndexFormat = IndexType::Uint32;
            else
                LogError(L"Index buffer %ls has no 16- or 32-bit index format.", m_bufferDesc.Name.c_str());
            break;
        case BufferType::AccelerationStructure:
            info.StrideInBytes = 1;
            break;
        default:
            CriticalError(L"Unknown buffer type");
        }
        return info;
    }

    void BufferInternal::CopyDataImmediate(const void* pData, size_t size)
    {
        Device*     pDevice     = GetDevice();
        UploadHeap* pUploadHeap = GetUploadHeap();

        TransferInfo* pTransfer = pUploadHeap->BeginResourceTransfer(size, kBufferUploadAlignment, 1);
        std::memcpy(pTransfer->DataPtr(0), pData, size);

        std::unique_ptr<CommandList> pCopyList = pDevice->CreateCommandList(L"ImmediateCopyCommandList", QueueType::Copy);
        BufferCopyDesc               copy;
        copy.pSource      = pUploadHeap->GetResource();
        copy.pDestination = m_pResource.get();
        // The upload heap is a single buffer, so a block's position is its distance from the
        // mapped base: a block at base + 512 gives 512. The fields are set one by one because the
        // checking constructor would take the whole heap's width as the size.
        copy.SrcOffset    = static_cast<uint64_t>(pTransfer->DataPtr(0) - pUploadHeap->BasePtr());
        copy.DstOffset    = 0;
        copy.Size         = size;
        CopyBufferRegion(pCopyList.get(), &copy);
        CloseCmdList(pCopyList.get());
        std::vector<CommandList*> copyLists = { pCopyList.get() };
        pDevice->ExecuteCommandListsImmediate(copyLists, QueueType::Copy);
        pCopyList.reset();
        // Comes last, since the GPU reads from this block during the copy. No barrier is recorded
        // on this path and the tracked state stays as it was.
        pUploadHeap->EndResourceTransfer(pTransfer);
    }

    void BufferInternal::CopyData(const void* pData, size_t size, UploadContext* pUploadContext, ResourceState stateAfter)
    {
        if (!pUploadContext)
            CriticalError(L"null upload context");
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

        // The barrier goes to the graphics list because a copy list cannot move a resource into
        // shader or vertex states. ResourceBarrier insists that the buffer is tracked as CopyDest,
        // so it has to be in that state before this call, and the graphics list must execute after
        // the copy.
        const Barrier barrier = Barrier::Transition(m_pResource.get(), ResourceState::CopyDest, stateAfter);
        ResourceBarrier(pContext->GetGraphicsCmdList(), 1, &barrier);
    }

} // namespace vessra
