/*
 * Creates persistently mapped buffers in upload memory, builds the upload heap on one of them, and
 * runs recorded uploads through a copy list and a graphics list. Work is recorded into the lists
 * an UploadContextInternal hands out, and Execute submits both and blocks until each has
 * completed. m_executed allows one submission per pair of lists; Flush submits, discards the pair
 * and creates a fresh one, so list pointers taken earlier are invalid after it.
 */
#include "upload_heap_dx12.h"

#include "device_dx12.h"
#include "gpu_resource_dx12.h"
#include "texture_upload_dx12.h"

#include "core/assert.h"
#include "core/framework.h"
#include "render/command_list.h"

namespace vessra
{
    std::unique_ptr<GPUResource> CreateMappedUploadResource(const wchar_t* name, void* pOwner, ResourceState state, uint64_t size,
                                                            uint8_t** ppMapped)
    {
        GPUResourceInitParams params;
        params.Desc     = GetDX12BufferDesc(size, ResourceFlags::None);
        params.HeapType = D3D12_HEAP_TYPE_UPLOAD;
        params.Type     = GPUResourceType::Buffer;
        // Upload memory is created readable by the GPU (this runtime refuses any other state);
        // the tracked state is the caller's.
        std::unique_ptr<GPUResource> pResource =
            GPUResource::CreateGPUResource(name, pOwner, ResourceState::GenericRead, &params, false);
        pResource->SetCurrentResourceState(state);

        void*             pData = nullptr;
        // An empty read range tells Direct3D 12 that the CPU will not read this memory, which is
        // write-combined and slow to read.
        const D3D12_RANGE noRead = { 0, 0 };
        // Writes go through this pointer: memory that cannot be mapped is of no use at all.
        if (FAILED(pResource->GetImpl()->GetImmediateResource()->Map(0, &noRead, &pData)) || pData == nullptr)
            CriticalError(L"Failed to map %ls", name);
        *ppMapped = static_cast<uint8_t*>(pData);
        return pResource;
    }

    std::unique_ptr<UploadHeap> UploadHeap::CreateUploadHeap()
    {
        return std::make_unique<UploadHeapInternal>();
    }

    UploadHeapInternal::UploadHeapInternal()
    {
        const uint64_t size  = GetConfig()->UploadHeapSize;
        uint8_t*       pData = nullptr;
        m_pResource          = CreateMappedUploadResource(L"Vessra Upload Heap", nullptr, ResourceState::GenericRead, size, &pData);
        InitAllocator(pData, size);
    }

    UploadHeapInternal::~UploadHeapInternal()
    {
        // Runs before the base members are destroyed, so the resource is still alive to be
        // unmapped.
        if (m_pResource && m_pDataBegin)
            m_pResource->GetImpl()->GetImmediateResource()->Unmap(0, nullptr);
    }

    std::unique_ptr<UploadContext> UploadContext::CreateUploadContext()
    {
        return std::make_unique<UploadContextInternal>();
    }

    UploadContextInternal::UploadContextInternal()
    {
        CreateCommandLists();
    }

    UploadContextInternal::~UploadContextInternal()
    {
        // Nothing is submitted here: copies recorded without a later Execute are lost with the
        // lists.
        m_pCopyCmdList.reset();
        m_pGraphicsCmdList.reset();
        ReleaseTransferInfos();
    }

    void UploadContextInternal::CreateCommandLists()
    {
        Device* pDevice    = GetDevice();
        m_pCopyCmdList     = pDevice->CreateCommandList(L"ImmediateCopyCommandList", QueueType::Copy);
        m_pGraphicsCmdList = pDevice->CreateCommandList(L"ImmediateGraphicsCommandList", QueueType::Graphics);
        m_executed         = false;
    }

    void UploadContextInternal::Execute()
    {
        if (m_executed)
        {
            LogError(L"An upload context was executed twice; the second call does nothing.");
            return;
        }
        m_executed = true;
        // This only logs; the submission goes ahead and blocks the main thread.
        if (IsMainThreadWhileRunning())
            LogError(L"Do not execute upload contexts on the main thread after initialization is complete as this will be a blocking operation.");

        Device* pDevice = GetDevice();
        // Direct3D 12 accepts only closed lists for execution.
        CloseCmdList(m_pCopyCmdList.get());
        CloseCmdList(m_pGraphicsCmdList.get());
        // Each waits for its own completion, so the graphics list's transitions follow the copies.
        std::vector<CommandList*> copyLists = { m_pCopyCmdList.get() };
        pDevice->ExecuteCommandListsImmediate(copyLists, QueueType::Copy);
        std::vector<CommandList*> graphicsLists = { m_pGraphicsCmdList.get() };
        pDevice->ExecuteCommandListsImmediate(graphicsLists, QueueType::Graphics);
    }

    void UploadContextInternal::Flush()
    {
        // If the caller has already run Execute, this logs the error and returns, and the steps
        // below still replace the lists. ReleaseTransferInfos comes after the blocking Execute,
        // when the GPU is done with both lists.
        Execute();
        m_pCopyCmdList.reset();
        m_pGraphicsCmdList.reset();
        ReleaseTransferInfos();
        CreateCommandLists();
    }

} // namespace vessra
