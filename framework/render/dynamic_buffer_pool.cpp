/*
 * Hands out short-lived slices of one mapped ring buffer. The three Alloc methods go through
 * Reserve, which rounds the request, takes space from the ring and returns an offset valid both in
 * the mapped memory and in the GPU resource. The constructor leaves the mapping and the resource
 * null, so both must be set before the first allocation.
 */
#include "dynamic_buffer_pool.h"

#include "core/assert.h"

#include <cstring>

namespace vessra
{
    namespace
    {
        // Index sizes in bytes an index buffer may use.
        constexpr uint32_t kIndexSize16 = 2;
        constexpr uint32_t kIndexSize32 = 4;

        // The configured size rounded up to the allocation alignment; it must stay in 32 bits.
        uint32_t RingSize(uint32_t configuredSize)
        {
            // 1000 becomes 1024. 0 stays 0 and is refused, and so is anything above 4294967040,
            // whose rounded value no longer fits in 32 bits.
            const uint64_t rounded = AlignUp(configuredSize, DynamicBufferPool::kAllocationAlignment);
            if (rounded == 0 || rounded > UINT32_MAX)
                CriticalError(L"DynamicBufferPoolSize must be between 1 and %u bytes (it is %u).",
                              UINT32_MAX - DynamicBufferPool::kAllocationAlignment + 1, configuredSize);
            return static_cast<uint32_t>(rounded);
        }
    } // namespace

    // m_totalSize is declared before m_ringBuffer and so initialised first; swapping the members
    // would give the ring an unset size.
    DynamicBufferPool::DynamicBufferPool(uint32_t configuredSize, uint32_t frameCount)
        : m_totalSize(RingSize(configuredSize))
        , m_ringBuffer(m_totalSize, frameCount)
    {
    }

    DynamicBufferPool::~DynamicBufferPool() = default;

    // 300 bytes take 512. The size is compared while still 64-bit, so the narrowing below cannot
    // lose bits.
    uint32_t DynamicBufferPool::Reserve(uint64_t byteCount, uint32_t& roundedSize)
    {
        if (!m_pData)
            CriticalError(L"The dynamic buffer pool is not mapped; nothing can be written to it.");
        const uint64_t rounded = AlignUp(byteCount, kAllocationAlignment);
        if (rounded > m_totalSize)
            CriticalError(L"Ring buffer capacity exceeded. Cannot allocate. Please grow the ring buffer size.");
        roundedSize     = static_cast<uint32_t>(rounded);
        uint32_t offset = 0;
        m_ringBuffer.Alloc(roundedSize, &offset);
        return offset;
    }

    BufferAddressInfo DynamicBufferPool::AllocConstantBuffer(uint32_t size, const void* pData)
    {
        uint32_t       rounded = 0;
        const uint32_t offset  = Reserve(size, rounded);
        // Only size bytes are copied: a 100-byte block reports 256, and the remaining 156 keep
        // their earlier contents.
        std::memcpy(m_pData + offset, pData, size);

        BufferAddressInfo info;
        info.pResource     = m_pResource.get();
        info.SizeInBytes   = rounded;
        info.Offset        = offset;
        info.StrideInBytes = 0;
        return info;
    }

    BufferAddressInfo DynamicBufferPool::AllocVertexBuffer(uint32_t vertexCount, uint32_t stride, void** pCpuAddress)
    {
        uint32_t       rounded = 0;
        // Widened before multiplying, since a 32-bit product could wrap and reserve too little.
        // Three vertices of 20 bytes need 60 and report 256, so the vertex count cannot be
        // recovered from SizeInBytes.
        const uint32_t offset  = Reserve(static_cast<uint64_t>(vertexCount) * stride, rounded);
        *pCpuAddress           = m_pData + offset;

        BufferAddressInfo info;
        info.pResource     = m_pResource.get();
        info.SizeInBytes   = rounded;
        info.Offset        = offset;
        info.StrideInBytes = stride;
        return info;
    }

    BufferAddressInfo DynamicBufferPool::AllocIndexBuffer(uint32_t indexCount, uint32_t indexSize, void** pCpuAddress)
    {
        // Checked before reserving, which leaves just two sizes for the format choice below.
        if (indexSize != kIndexSize16 && indexSize != kIndexSize32)
            CriticalError(L"Requesting allocation of index buffer with an invalid index size.");
        uint32_t       rounded = 0;
        const uint32_t offset  = Reserve(static_cast<uint64_t>(indexCount) * indexSize, rounded);
        *pCpuAddress           = m_pData + offset;

        BufferAddressInfo info;
        info.pResource   = m_pResource.get();
        info.SizeInBytes = rounded;
        info.Offset      = offset;
        info.IndexFormat = indexSize == kIndexSize32 ? IndexType::Uint32 : IndexType::Uint16;
        return info;
    }

    void DynamicBufferPool::EndFrame()
    {
        m_ringBuffer.EndFrame();
    }

} // namespace vessra
