#pragma once

#include <array>
#include <cstdint>

namespace vessra
{
    // Most frames whose allocations a ring keeps apart: the per-frame tables of the graphics layer
    // have this many slots (BackBufferCount is checked against it).
    constexpr uint32_t kMaxFramesInFlight = 4;

    // Per-frame reservations in a fixed range [0, Capacity). Each frame's reservations are released
    // together, FrameCount frames after they were made. A reservation is always contiguous: one
    // that does not fit before the end skips the tail and starts at offset 0, and the skipped
    // bytes count against the current frame. Pure bookkeeping, no memory of its own.
    class FrameRingBuffer
    {
    public:
        // frameCount 0 or above kMaxFramesInFlight is a critical error naming BackBufferCount.
        FrameRingBuffer(uint32_t capacity, uint32_t frameCount);

        // Reserves size bytes and writes their start to *pOffset; running out of space is a
        // critical error. Returns true.
        bool Alloc(uint32_t size, uint32_t* pOffset);
        // Closes the current frame and releases what the frame FrameCount frames back reserved.
        void EndFrame();

        uint32_t GetHead() const { return m_head; }
        uint32_t GetUsed() const { return m_used; }
        uint32_t GetCapacity() const { return m_capacity; }
        uint32_t GetFrameCount() const { return m_frameCount; }
        uint32_t GetFrameIndex() const { return m_frameIndex; }
        uint32_t GetCurrentFrameTotal() const { return m_currentFrameTotal; }

    private:
        uint32_t m_head              = 0;
        uint32_t m_used              = 0;
        uint32_t m_capacity          = 0;
        uint32_t m_frameIndex        = 0;
        uint32_t m_frameCount        = 0;
        uint32_t m_currentFrameTotal = 0;
        std::array<uint32_t, kMaxFramesInFlight> m_frameTotals = {};
    };

} // namespace vessra
