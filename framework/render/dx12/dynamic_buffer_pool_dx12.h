#pragma once

#include "render/dynamic_buffer_pool.h"

namespace vessra
{
    // The pool's buffer in upload memory: written by the CPU, read by the GPU as constant, index
    // and vertex data.
    class DynamicBufferPoolInternal final : public DynamicBufferPool
    {
    public:
        DynamicBufferPoolInternal(uint32_t configuredSize, uint32_t frameCount);
        ~DynamicBufferPoolInternal() override;
    };

} // namespace vessra
