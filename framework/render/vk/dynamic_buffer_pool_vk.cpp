/*
 * Creates one host-to-device Vulkan buffer usable for uniform, index and vertex data and keeps it
 * mapped from construction until destruction. The factory reads the size and frame count from the
 * framework configuration and passes them through the base class before the constructor allocates
 * m_totalSize bytes.
 */
#include "dynamic_buffer_pool_vk.h"

#include "device_vk.h"
#include "gpu_resource_vk.h"

#include "core/assert.h"
#include "core/framework.h"

#include "vkmemalloc/qmb.h"

namespace vessra
{
    std::unique_ptr<DynamicBufferPool> DynamicBufferPool::CreateDynamicBufferPool()
    {
        const FrameworkConfig* pConfig = GetConfig();
        return std::make_unique<DynamicBufferPoolInternal>(pConfig->DynamicBufferPoolSize, pConfig->BackBufferCount);
    }

    DynamicBufferPoolInternal::DynamicBufferPoolInternal(uint32_t configuredSize, uint32_t frameCount)
        : DynamicBufferPool(configuredSize, frameCount)
    {
        GPUResourceInitParams params;
        params.Type                   = GPUResourceType::Buffer;
        params.BufferInfo.size        = m_totalSize;
        params.BufferInfo.usage       = VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT | VK_BUFFER_USAGE_INDEX_BUFFER_BIT | VK_BUFFER_USAGE_VERTEX_BUFFER_BIT;
        params.BufferInfo.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
        params.MemoryUsage            = QMB_USAGE_HOST_TO_DEVICE;
        m_pResource = GPUResource::CreateGPUResource(L"Vessra dynamic buffer pool", nullptr, ResourceState::GenericRead, &params, false);

        void* pData = nullptr;
        // Mapping needs the allocation, so the resource is created first. On failure m_pData is
        // not assigned here, and the destructor reads a null pointer as nothing to unmap.
        if (qmbMapMemory(GetDevice()->GetImpl()->GetAllocator(), m_pResource->GetImpl()->GetAllocation(), &pData) != VK_SUCCESS)
            LogError(L"Unable to map dynamic buffer pool");
        else
            m_pData = static_cast<uint8_t*>(pData);
    }

    DynamicBufferPoolInternal::~DynamicBufferPoolInternal()
    {
        // The unmap uses the allocation owned by m_pResource, so it has to run in this body,
        // before members are released.
        if (m_pData)
            qmbUnmapMemory(GetDevice()->GetImpl()->GetAllocator(), m_pResource->GetImpl()->GetAllocation());
        m_pData = nullptr;
    }

} // namespace vessra
