/*
 * Builds the staging side of an upload: a host-visible buffer that already holds the caller's
 * bytes when the constructor returns. The destination is used for its name alone, and recording
 * the GPU copy is left to other code. Bad input, a failed map and a failed flush all end in
 * CriticalError.
 */
#include "copy_resource_vk.h"

#include "device_vk.h"
#include "gpu_resource_vk.h"

#include "core/assert.h"
#include "core/framework.h"

#include <cstring>
#include <string>

namespace vessra
{
    std::unique_ptr<CopyResource> CopyResource::CreateCopyResource(const GPUResource* pDestination, const void* pData, size_t size,
                                                                   ResourceState state)
    {
        return std::make_unique<CopyResourceInternal>(pDestination, pData, size, state);
    }

    CopyResourceInternal::CopyResourceInternal(const GPUResource* pDestination, const void* pData, size_t size, ResourceState state)
    {
        // This check comes first because the next one reads the destination's name for its
        // message.
        if (!pDestination)
            CriticalError(L"A copy resource needs a destination resource");
        if (size == 0 || !pData)
            CriticalError(L"Copy resource for resource %ls has no data", pDestination->GetName().c_str());

        GPUResourceInitParams params;
        params.Type                   = GPUResourceType::Buffer;
        params.BufferInfo.size        = size;
        params.BufferInfo.usage       = VK_BUFFER_USAGE_TRANSFER_SRC_BIT;
        params.BufferInfo.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
        params.MemoryUsage            = QMB_USAGE_HOST_TO_DEVICE; // with an owner: owner kind Memory
        const std::wstring name       = pDestination->GetName() + L"_CopyResource";
        m_pStaging                    = GPUResource::CreateGPUResource(name.c_str(), this, state, &params, false);

        const QmbAllocator  allocator  = GetDevice()->GetImpl()->GetAllocator();
        const QmbAllocation allocation = m_pStaging->GetImpl()->GetAllocation();
        void*               pMapped    = nullptr;
        if (qmbMapMemory(allocator, allocation, &pMapped) != VK_SUCCESS)
            CriticalError(L"Cannot map staging buffer");
        // The mapping is exactly as long-lived as this copy, so pData is not needed after
        // construction.
        std::memcpy(pMapped, pData, size);
        // Memory that is not host-coherent needs this flush before the GPU can see the bytes. The
        // result is checked after the unmap, so the mapping is released on failure too.
        const VkResult flushed = qmbFlushAllocation(allocator, allocation, 0, size);
        qmbUnmapMemory(allocator, allocation);
        if (flushed != VK_SUCCESS)
            CriticalError(L"Cannot flush staging buffer of resource %ls", pDestination->GetName().c_str());
    }

} // namespace vessra
