#pragma once

#include "barrier.h"
#include "gpu_resource.h"

#include <cstddef>
#include <memory>

namespace vessra
{
    class CopyResourceInternal;

    // A host-filled staging buffer carrying initial data for a GPU resource; the caller records the
    // copy from it. The staging resource is named "<destination>_CopyResource" and owned by this
    // object (owner kind Memory) until ReleaseStaging hands it over.
    class CopyResource
    {
    public:
        // The staging buffer holds size bytes of pData and starts in state. A failed creation is
        // critical, as for every GPU resource.
        static std::unique_ptr<CopyResource> CreateCopyResource(const GPUResource* pDestination, const void* pData, size_t size,
                                                                ResourceState state);

        virtual ~CopyResource();

        CopyResource(const CopyResource&)            = delete;
        CopyResource& operator=(const CopyResource&) = delete;

        // Null once released.
        GPUResource*       GetResource() { return m_pStaging.get(); }
        const GPUResource* GetResource() const { return m_pStaging.get(); }

        // Hands the staging resource to a new owner; this object then deletes nothing.
        std::unique_ptr<GPUResource> ReleaseStaging() { return std::move(m_pStaging); }

    protected:
        CopyResource() = default;

        std::unique_ptr<GPUResource> m_pStaging;
    };

} // namespace vessra
