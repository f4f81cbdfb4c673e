/*
 * Creates the mapped staging buffer that uploads are written to, and the upload contexts that
 * record and submit the copies out of it. A context owns a copy list and a graphics list: callers
 * record on both, mark what the graphics list holds, then call Execute once, or Flush to submit
 * and start again with new lists. The marks decide which submission path Execute takes.
 */
#include "upload_heap_vk.h"

#include "device_vk.h"
#include "gpu_resource_vk.h"

#include "core/assert.h"
#include "core/framework.h"
#include "render/command_list.h"

#include "vkmemalloc/qmb.h"

namespace vessra
{
    std::unique_ptr<UploadHeap> UploadHeap::CreateUploadHeap()
    {
        return std::make_unique<UploadHeapInternal>();
    }

    UploadHeapInternal::UploadHeapInternal()
    {
        const uint64_t size = GetConfig()->UploadHeapSize;

        GPUResourceInitParams params;
        params.BufferInfo.size        = size;
        params.BufferInfo.usage       = VK_BUFFER_USAGE_TRANSFER_SRC_BIT;
        params.BufferInfo.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
        // Host memory that is a transfer source only: the CPU writes it through the mapping and
        // the GPU reads it in copies.
        params.MemoryUsage            = QMB_USAGE_HOST_ONLY;
        params.Type                   = GPUResourceType::Buffer;
        m_pResource = GPUResource::CreateGPUResource(L"Vessra Upload Heap", nullptr, ResourceState::GenericRead, &params, false);

        void* pData = nullptr;
        // Reservations write through this pointer: a heap without it cannot work at all.
        if (GetDevice()->GetImpl()->GetDeviceCalls().MapMemory(m_pResource->GetImpl()->GetAllocation(), &pData) != VK_SUCCESS ||
            pData == nullptr)
            CriticalError(L"Failed to map the upload heap");
        // The mapping stays open for the life of the heap, so reservations need no map call of
        // their own.
        InitAllocator(static_cast<uint8_t*>(pData), size);
    }

    // Runs before the inherited members are destroyed, so the buffer still exists when it is
    // unmapped.
    UploadHeapInternal::~UploadHeapInternal()
    {
        if (m_pResource && m_pDataBegin)
            qmbUnmapMemory(GetDevice()->GetImpl()->GetAllocator(), m_pResource->GetImpl()->GetAllocation());
    }

    std::unique_ptr<UploadContext> UploadContext::CreateUploadContext()
    {
        return std::make_unique<UploadContextInternal>();
    }

    UploadContextInternal::UploadContextInternal()
    {
        CreateCommandLists();
    }

    // Does not submit anything: work recorded but not executed is dropped. The lists go first,
    // since their copies refer to the transfers released after them.
    UploadContextInternal::~UploadContextInternal()
    {
        DestroyCommandLists();
        ReleaseTransferInfos();
    }

    // Also clears the marks, as they describe the contents of the lists being replaced.
    void UploadContextInternal::CreateCommandLists()
    {
        Device* pDevice        = GetDevice();
        m_pCopyCmdList         = pDevice->CreateCommandList(L"ImmediateCopyCommandList", QueueType::Copy);
        m_pGraphicsCmdList     = pDevice->CreateCommandList(L"ImmediateGraphicsCommandList", QueueType::Graphics);
        m_hasOwnershipTransfer = false;
        m_hasGraphicsQueueWork = false;
        m_executed             = false;
    }

    void UploadContextInternal::DestroyCommandLists()
    {
        m_pCopyCmdList.reset();
        m_pGraphicsCmdList.reset();
    }

    void UploadContextInternal::Execute()
    {
        if (m_executed)
        {
            LogError(L"An upload context was executed twice; the second call does nothing.");
            return;
        }
        // Set before submitting, since the lists are closed from here on and cannot be submitted a
        // second time.
        m_executed = true;
        if (IsMainThreadWhileRunning())
            LogError(L"Do not execute upload contexts on the main thread after initialization is complete as this will be a blocking operation.");

        DeviceInternal* pDevice = GetDevice()->GetImpl();
        CloseCmdList(m_pCopyCmdList.get());
        std::vector<CommandList*> copyLists = { m_pCopyCmdList.get() };
        // Ownership moves in two submissions: the release on the copy queue yields a semaphore,
        // which the acquire on the graphics queue takes so that it cannot overtake the release.
        if (m_hasOwnershipTransfer)
        {
            VkSemaphore semaphore = pDevice->SubmitOwnershipRelease(copyLists, QueueType::Copy);
            CloseCmdList(m_pGraphicsCmdList.get());
            std::vector<CommandList*> graphicsLists = { m_pGraphicsCmdList.get() };
            pDevice->SubmitOwnershipAcquire(graphicsLists, QueueType::Graphics, semaphore, QueueType::Copy);
            return;
        }

        pDevice->ExecuteCommandListsImmediate(copyLists, QueueType::Copy);
        // The graphics list holds the transitions after the copies; they must run too.
        if (m_hasGraphicsQueueWork)
        {
            CloseCmdList(m_pGraphicsCmdList.get());
            std::vector<CommandList*> graphicsLists = { m_pGraphicsCmdList.get() };
            pDevice->ExecuteCommandListsImmediate(graphicsLists, QueueType::Graphics);
        }
    }

    // The order matters: submit, destroy the lists, release the transfers they read from, then
    // create new lists. The last step resets m_executed, which makes the context usable again.
    void UploadContextInternal::Flush()
    {
        Execute();
        DestroyCommandLists();
        ReleaseTransferInfos();
        CreateCommandLists();
    }

} // namespace vessra
