#pragma once

#include "render/copy_resource.h"

#include <cstddef>

namespace vessra
{
    // The staging buffer in upload memory, filled at creation.
    class CopyResourceInternal final : public CopyResource
    {
    public:
        CopyResourceInternal(const GPUResource* pDestination, const void* pData, size_t size, ResourceState state);
        ~CopyResourceInternal() override = default;
    };

} // namespace vessra
