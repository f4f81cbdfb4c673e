#pragma once

// One buffer in upload memory, mapped once for its whole life: the memory behind the upload heap
// and the dynamic buffer pool, which the CPU writes directly and the GPU reads by address.

#include "allocated_resource_dx12.h"

#include <cstdint>

namespace vessra
{
    class MappedUploadBuffer
    {
    public:
        // Creates the buffer (GenericRead, upload heap) and maps it; failures are critical, with
        // the result's text.
        MappedUploadBuffer(const ResourceCreator& creator, const wchar_t* name, uint64_t size);
        ~MappedUploadBuffer();

        MappedUploadBuffer(const MappedUploadBuffer&)            = delete;
        MappedUploadBuffer& operator=(const MappedUploadBuffer&) = delete;

        uint8_t* GetBegin() const { return m_pBegin; }
        // Past the last byte of the buffer as created (the platform may round the size up).
        uint8_t*                  GetEnd() const { return m_pBegin + m_size; }
        uint64_t                  GetSize() const { return m_size; }
        D3D12_GPU_VIRTUAL_ADDRESS GetGpuAddress() const { return m_resource.Get()->GetGPUVirtualAddress(); }
        ID3D12Resource*           DX12Resource() const { return m_resource.Get(); }
        const AllocatedResource&  GetResource() const { return m_resource; }

    private:
        AllocatedResource m_resource;
        uint8_t*          m_pBegin = nullptr;
        uint64_t          m_size   = 0;
    };

} // namespace vessra
