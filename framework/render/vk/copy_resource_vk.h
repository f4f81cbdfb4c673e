/*
 * A copy resource whose staging buffer is created and filled in the constructor.
 */
#pragma once

#include "render/copy_resource.h"

namespace vessra
{
    class CopyResourceInternal final : public CopyResource
    {
    public:
        CopyResourceInternal(const GPUResource* pDestination, const void* pData, size_t size, ResourceState state);
    };

} // namespace vessra
