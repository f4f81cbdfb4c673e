#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vessra
{
    class CommandList;

    // CPU timings hold steady-clock nanoseconds. A pending GPU timing holds timestamp query
    // indices, a resolved one nanoseconds.
    struct TimingInfo
    {
        std::wstring Label;
        uint64_t     StartTime = 0;
        uint64_t     EndTime   = 0;
    };

    using TimingList = std::vector<TimingInfo>;

    // Times named stretches of CPU and GPU work every frame. CPU timings of a frame are readable
    // one frame later, GPU timings back-buffer-count frames later (once the GPU has finished the
    // frame). The graphics layer writes and reads the timestamps in ProfilerInternal.
    class Profiler
    {
    public:
        // Timestamps one frame slot can hold.
        static constexpr uint32_t kMaxTimestampsPerFrame = 256;
        // Returned by the Begin calls when nothing was started.
        static constexpr uint32_t kInvalidCPUTiming = UINT32_MAX;
        static constexpr uint64_t kInvalidGPUTiming = UINT64_MAX;

        // The graphics layer's profiler, sized to the configured back-buffer count.
        static std::unique_ptr<Profiler> CreateProfiler(bool enableCPU, bool enableGPU);

        Profiler(bool enableCPU, bool enableGPU, uint32_t backBufferCount);
        virtual ~Profiler() = default;

        Profiler(const Profiler&)            = delete;
        Profiler& operator=(const Profiler&) = delete;

        uint32_t BeginCPUTiming(const wchar_t* label);
        void     EndCPUTiming(uint32_t index);

        uint64_t BeginGPUTiming(CommandList* cmdList, const wchar_t* label);
        void     EndGPUTiming(CommandList* cmdList, uint64_t handle);

        // Frame order: BeginCPUFrame at the start of BeginFrame, BeginGPUFrame with the frame's
        // new command list, EndFrame before that list is submitted.
        void BeginCPUFrame();
        void BeginGPUFrame(CommandList* cmdList);
        void EndFrame(CommandList* cmdList);

        // The last completed frame's CPU timings; index 0 is "CPUFrame".
        const TimingList& GetCPUTimings() const;
        // The GPU timings resolved one frame before the current one; index 0 is
        // "GPU Frame (total)" (or the single "GPU counters are invalid" record).
        const TimingList& GetGPUTimings() const;

    protected:
        // Stores the number of timestamps the frame wrote with its slot.
        virtual void EndFrameTimestamps();
        virtual void BeginGPUMarker(CommandList* cmdList, const wchar_t* label) = 0;
        virtual void EndGPUMarker(CommandList* cmdList) = 0;
        // Writes one timestamp into the current slot and counts it (see AdvanceTimestampCount).
        // False when the timing cannot be started.
        virtual bool InsertTimeStamp(CommandList* cmdList) = 0;
        // Fetches count results of the current slot into results (room for capacity) and resets
        // the slot's queries on cmdList. Returns the number of results read (0 on failure).
        virtual uint32_t ReadTimeStamps(CommandList* cmdList, uint64_t* results, uint32_t capacity, uint32_t count) = 0;
        // Timestamp ticks per second of the graphics queue.
        virtual uint64_t TimestampFrequency() const = 0;

        uint32_t CurrentSlot() const { return m_currentSlot; }
        uint32_t TimestampCount() const { return m_timestampCount; }
        void     AdvanceTimestampCount() { ++m_timestampCount; }

    private:
        uint32_t PreviousSlot() const;
        void     ResolveSlot(CommandList* cmdList, uint32_t slot);

        bool     m_cpuTimingEnabled = false;
        bool     m_gpuTimingEnabled = false;
        uint32_t m_backBufferCount  = 1;
        uint32_t m_currentSlot      = 0;
        uint32_t m_timestampCount   = 0;

        std::vector<TimingList> m_cpuTimings; // per slot
        std::vector<TimingList> m_gpuTimings; // per slot, resolved
        TimingList              m_currentCPUTimings;
        uint64_t                m_frameCPUTimingIndex = UINT64_MAX;
        uint64_t                m_frameGPUTimingHandle = UINT64_MAX;

        std::vector<TimingList> m_pendingGPUTimings; // per slot, query indices
        std::vector<uint32_t>   m_timestampCounts;   // per slot

        uint64_t m_nanosecondsPerTick = 0; // 0 until the first resolve
    };

    // Base of the scoped captures; both reach the profiler through GetProfiler.
    class ScopedProfileCaptureBase
    {
    public:
        ScopedProfileCaptureBase()          = default;
        virtual ~ScopedProfileCaptureBase() = default;

        ScopedProfileCaptureBase(const ScopedProfileCaptureBase&)            = delete;
        ScopedProfileCaptureBase& operator=(const ScopedProfileCaptureBase&) = delete;
    };

    // Times the enclosing block on the CPU.
    class CPUScopedProfileCapture final : public ScopedProfileCaptureBase
    {
    public:
        explicit CPUScopedProfileCapture(const wchar_t* label);
        ~CPUScopedProfileCapture() override;

    private:
        Profiler* m_profiler     = nullptr; // null before the profiler exists: the scope does nothing
        uint64_t  m_timingHandle = UINT64_MAX;
    };

    // Times the enclosing block on the GPU and labels it on the command list.
    class GPUScopedProfileCapture final : public ScopedProfileCaptureBase
    {
    public:
        GPUScopedProfileCapture(CommandList* cmdList, const wchar_t* label);
        ~GPUScopedProfileCapture() override;

    private:
        Profiler*    m_profiler     = nullptr;
        uint64_t     m_timingHandle = UINT64_MAX;
        CommandList* m_cmdList      = nullptr;
    };

} // namespace vessra
