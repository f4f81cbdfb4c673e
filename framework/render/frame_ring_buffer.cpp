/*
 * Hands out contiguous offsets in a circular byte range and takes them back a whole frame at a
 * time. Alloc places a block at (head + used) % capacity and counts it in both the used bytes and
 * the current frame's total. EndFrame stores that total and moves the head past the oldest stored
 * one. Only sums are remembered, so space comes back strictly in the order it was reserved.
 */
#include "frame_ring_buffer.h"

#include "core/assert.h"

namespace vessra
{
    namespace
    {
        constexpr wchar_t kRingFullMessage[] = L"Ring buffer capacity exceeded. Cannot allocate. Please grow the ring buffer size.";
    }

    FrameRingBuffer::FrameRingBuffer(uint32_t capacity, uint32_t frameCount)
        : m_capacity(capacity)
        , m_frameCount(frameCount)
    {
        if (capacity == 0)
            CriticalError(L"A per-frame ring buffer needs a capacity above 0 bytes.");
        // The frame count indexes the totals table and divides the frame index.
        if (frameCount == 0 || frameCount > kMaxFramesInFlight)
            CriticalError(L"BackBufferCount must be between 1 and %u for the per-frame ring buffer (it is %u).",
                          kMaxFramesInFlight, frameCount);
    }

    bool FrameRingBuffer::Alloc(uint32_t size, uint32_t* pOffset)
    {
        // 64-bit sums: size comes from the caller and may be anything up to 4 GiB.
        const uint64_t tail = (static_cast<uint64_t>(m_head) + m_used) % m_capacity;
        if (tail + size > m_capacity)
        {
            // With capacity 100, head 40 and used 50, a request for 20 finds tail 90: 10 bytes are
            // skipped, used becomes 60 and the block starts at 0.
            const uint64_t skipped = m_capacity - tail;
            if (m_used + skipped > m_capacity)
                CriticalError(kRingFullMessage);
            m_currentFrameTotal += static_cast<uint32_t>(skipped);
            m_used += static_cast<uint32_t>(skipped);
        }
        if (static_cast<uint64_t>(m_used) + size > m_capacity)
            CriticalError(kRingFullMessage);

        *pOffset = static_cast<uint32_t>((static_cast<uint64_t>(m_head) + m_used) % m_capacity);
        m_used += size;
        m_currentFrameTotal += size;
        return true;
    }

    void FrameRingBuffer::EndFrame()
    {
        m_frameTotals[m_frameIndex] = m_currentFrameTotal;
        m_currentFrameTotal         = 0;
        m_frameIndex                = (m_frameIndex + 1) % m_frameCount;

        // After the advance this slot holds the oldest total: with three frames, ending frame 2
        // releases frame 0.
        const uint32_t released = m_frameTotals[m_frameIndex];
        if (m_used >= released)
        {
            m_head = static_cast<uint32_t>((static_cast<uint64_t>(m_head) + released) % m_capacity);
            m_used -= released;
        }
    }

} // namespace vessra
