/*
 * Creates the buffer, maps it and then reads its real width back, in that order, since both later
 * steps need the resource.
 */
#include "mapped_upload_buffer_dx12.h"

#include "check_hresult_dx12.h"
#include "texture_upload_dx12.h"

namespace vessra
{
    MappedUploadBuffer::MappedUploadBuffer(const ResourceCreator& creator, const wchar_t* name, uint64_t size)
        : m_resource(creator, name, GetDX12BufferDesc(size, ResourceFlags::None), D3D12_HEAP_TYPE_UPLOAD, ResourceState::GenericRead)
    {
        // Nothing is read back through this mapping: an empty read range.
        const D3D12_RANGE noRead = { 0, 0 };
        void*             pData  = nullptr;
        CheckHResult(m_resource.Get()->Map(0, &noRead, &pData));
        m_pBegin = static_cast<uint8_t*>(pData);
        D3D12_RESOURCE_DESC created = {};
        m_resource.Get()->GetDesc(&created);
        m_size = created.Width;
    }

    MappedUploadBuffer::~MappedUploadBuffer()
    {
        // The destructor body runs before m_resource is destroyed, so there is still a resource to
        // unmap. The null range means any byte may have been written.
        m_resource.Get()->Unmap(0, nullptr);
    }

} // namespace vessra
