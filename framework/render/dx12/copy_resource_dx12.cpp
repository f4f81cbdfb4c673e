/*
 * Copies the caller's bytes into a named staging buffer in upload memory while the object is being
 * constructed, and hands the result out through the CopyResource factory.
 */
#include "copy_resource_dx12.h"

#include "gpu_resource_dx12.h"
#include "upload_heap_dx12.h"

#include "core/assert.h"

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
        if (!pDestination)
            CriticalError(L"A copy resource needs a destination resource");
        if (size == 0 || !pData)
            CriticalError(L"Copy resource for resource %ls has no data", pDestination->GetName().c_str());

        // The staging buffer carries the destination's name, so a destination called Albedo gives
        // Albedo_CopyResource.
        const std::wstring name    = pDestination->GetName() + L"_CopyResource";
        uint8_t*           pMapped = nullptr;
        m_pStaging                 = CreateMappedUploadResource(name.c_str(), this, state, size, &pMapped);
        // The bytes are copied here, so the caller may free or reuse pData once the constructor
        // returns. pMapped must not be used after the Unmap below.
        std::memcpy(pMapped, pData, size);
        // Upload memory is coherent: the GPU sees the bytes once it is unmapped.
        m_pStaging->GetImpl()->GetImmediateResource()->Unmap(0, nullptr);
    }

} // namespace vessra
