#pragma once

#include "buffer.h"
#include "frame_ring_buffer.h"

#include <cstdint>
#include <memory>

namespace vessra
{
    class GPUResource;

    // Constant blocks, vertices and indices that live for one frame, written into one persistently
    // mapped buffer used as a ring. A frame's reservations are released BackBufferCount frames
    // later, once the GPU is done with them. Main thread only (the thread that records frames).
    class DynamicBufferPool
    {
    public:
        // Every reservation starts at a multiple of this: it can then serve as a constant-buffer range.
        static constexpr uint32_t kAllocationAlignment = 256;

        // Sized by the configuration's DynamicBufferPoolSize, buffered BackBufferCount frames deep.
        static std::unique_ptr<DynamicBufferPool> CreateDynamicBufferPool();

        virtual ~DynamicBufferPool();

        DynamicBufferPool(const DynamicBufferPool&)            = delete;
        DynamicBufferPool& operator=(const DynamicBufferPool&) = delete;

        // Copies size bytes of pData into a new reservation of size rounded up to 256.
        virtual BufferAddressInfo AllocConstantBuffer(uint32_t size, const void* pData);
        // Reserves vertexCount x stride bytes for the caller to fill through *pCpuAddress.
        virtual BufferAddressInfo AllocVertexBuffer(uint32_t vertexCount, uint32_t stride, void** pCpuAddress);
        // indexSize 2 or 4 (anything else is critical); the caller fills *pCpuAddress.
        virtual BufferAddressInfo AllocIndexBuffer(uint32_t indexCount, uint32_t indexSize, void** pCpuAddress);

        // Once per frame: closes the frame recorded before.
        void EndFrame();

        const GPUResource*     GetResource() const { return m_pResource.get(); }
        uint32_t               GetTotalSize() const { return m_totalSize; }
        const FrameRingBuffer& GetRingBuffer() const { return m_ringBuffer; }

    protected:
        DynamicBufferPool(uint32_t configuredSize, uint32_t frameCount);

        // The reservation's offset for byteCount bytes (64-bit, so that counts times strides
        // cannot wrap) and the rounded size it took.
        uint32_t Reserve(uint64_t byteCount, uint32_t& roundedSize);

        uint32_t                     m_totalSize = 0;
        FrameRingBuffer              m_ringBuffer;
        uint8_t*                     m_pData = nullptr; // mapped for the pool's lifetime
        std::unique_ptr<GPUResource> m_pResource;
    };

    // value rounded up to a multiple of alignment (a power of two).
    constexpr uint64_t AlignUp(uint64_t value, uint64_t alignment)
    {
        return (value + alignment - 1) & ~(alignment - 1);
    }

} // namespace vessra
