/*
 * Backs the dynamic buffer pool with one upload buffer that is mapped at creation and stays mapped
 * until the destructor runs.
 */
#include "dynamic_buffer_pool_dx12.h"

#include "gpu_resource_dx12.h"
#include "upload_heap_dx12.h"

#include "core/framework.h"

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
        // The base constructor has to run first, since m_totalSize sizes the buffer; the call also
        // fills m_pData with the mapped CPU address.
        m_pResource = CreateMappedUploadResource(L"Vessra dynamic buffer pool", nullptr, ResourceState::GenericRead, m_totalSize, &m_pData);
    }

    DynamicBufferPoolInternal::~DynamicBufferPoolInternal()
    {
        if (m_pData)
            m_pResource->GetImpl()->GetImmediateResource()->Unmap(0, nullptr);
        m_pData = nullptr;
    }

} // namespace vessra
