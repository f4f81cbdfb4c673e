/*
 * Records labelled CPU and GPU timings in a ring of slots, one for each back buffer. BeginCPUFrame
 * moves to the next slot and files the CPU list just finished; BeginGPUFrame turns the timestamps
 * from that slot's last use into nanoseconds before new ones are written. Scopes then add timings
 * until EndFrame closes the frame's own pair and stores the slot's timestamp count. The getters
 * read the slot before the current one.
 */
#include "profiler.h"

#include "assert.h"
#include "framework.h"

#include <array>
#include <chrono>

namespace vessra
{
    namespace
    {
        constexpr uint64_t kNanosecondsPerSecond = 1'000'000'000;
        // The lower half of a GPU handle is all set; the record index sits in the upper half.
        constexpr uint64_t kGPUHandleLowBits = 0xFFFFFFFFull;
        constexpr uint32_t kGPUHandleIndexShift = 32;

        uint64_t NowNanoseconds()
        {
            return static_cast<uint64_t>(
                std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
        }
    } // namespace

    // A count of 0 is raised to 1 because the slot index is taken modulo this number and the
    // getters index a slot even before the first frame. The pending lists and timestamp counts
    // stay empty without GPU timing, so code that touches them must check the flag first.
    Profiler::Profiler(bool enableCPU, bool enableGPU, uint32_t backBufferCount)
        : m_cpuTimingEnabled(enableCPU)
        , m_gpuTimingEnabled(enableGPU)
        , m_backBufferCount(backBufferCount > 0 ? backBufferCount : 1)
        , m_cpuTimings(m_backBufferCount)
        , m_gpuTimings(m_backBufferCount)
    {
        if (m_gpuTimingEnabled)
        {
            m_pendingGPUTimings.resize(m_backBufferCount);
            m_timestampCounts.resize(m_backBufferCount, 0);
        }
    }

    // The returned index is a position in the running frame's list and is good only until the next
    // BeginCPUFrame empties it.
    uint32_t Profiler::BeginCPUTiming(const wchar_t* label)
    {
        if (!m_cpuTimingEnabled)
            return kInvalidCPUTiming;
        m_currentCPUTimings.push_back(TimingInfo{ label ? label : L"", NowNanoseconds(), 0 });
        return static_cast<uint32_t>(m_currentCPUTimings.size() - 1);
    }

    void Profiler::EndCPUTiming(uint32_t index)
    {
        if (!m_cpuTimingEnabled)
            return;
        if (index >= m_currentCPUTimings.size())
        {
            LogWarning(L"There is no CPU timing to end");
            return;
        }
        m_currentCPUTimings[index].EndTime = NowNanoseconds();
    }

    uint64_t Profiler::BeginGPUTiming(CommandList* cmdList, const wchar_t* label)
    {
        if (!m_gpuTimingEnabled)
            return kInvalidGPUTiming;

        BeginGPUMarker(cmdList, label ? label : L"");
        if (!InsertTimeStamp(cmdList))
            return kInvalidGPUTiming;

        // Without a command list no timestamp was written and the index may wrap; resolving
        // treats indices the slot never wrote as missing.
        TimingList& pending = m_pendingGPUTimings[m_currentSlot];
        pending.push_back(TimingInfo{ label ? label : L"", static_cast<uint32_t>(m_timestampCount - 1), 0 });
        // The third timing of a frame gets 0x00000002FFFFFFFF, and shifting right by 32 gives back
        // 2. kInvalidGPUTiming shifts to 0xFFFFFFFF, which EndGPUTiming rejects as out of range.
        return (static_cast<uint64_t>(pending.size() - 1) << kGPUHandleIndexShift) | kGPUHandleLowBits;
    }

    void Profiler::EndGPUTiming(CommandList* cmdList, uint64_t handle)
    {
        if (!m_gpuTimingEnabled)
            return;

        // BeginGPUTiming opens the marker before it tries the timestamp, so the marker is closed
        // here even for an invalid handle; otherwise the markers would no longer pair up.
        EndGPUMarker(cmdList);
        TimingList&    pending = m_pendingGPUTimings[m_currentSlot];
        const uint64_t index   = handle >> kGPUHandleIndexShift;
        if (index >= pending.size())
        {
            LogWarning(L"There is no GPU timing to end");
            return;
        }
        if (InsertTimeStamp(cmdList))
            pending[index].EndTime = static_cast<uint32_t>(m_timestampCount - 1);
    }

    void Profiler::BeginCPUFrame()
    {
        // With three slots, a step from 0 to 1 files the finished CPU list under 0, where
        // GetCPUTimings now looks, and leaves slot 1 for BeginGPUFrame to resolve.
        m_currentSlot = (m_currentSlot + 1) % m_backBufferCount;

        if (m_cpuTimingEnabled)
        {
            // The finished frame's timings move into the previous slot; its old list is reused.
            TimingList& previous = m_cpuTimings[PreviousSlot()];
            previous.clear();
            previous.swap(m_currentCPUTimings);
            m_currentCPUTimings.clear();
        }

        m_frameCPUTimingIndex = BeginCPUTiming(L"CPUFrame");
    }

    void Profiler::BeginGPUFrame(CommandList* cmdList)
    {
        // Resolving comes first because it empties the slot's pending list; a GPU timing begun
        // earlier in the frame would be lost.
        if (m_gpuTimingEnabled)
            ResolveSlot(cmdList, m_currentSlot);
        m_frameGPUTimingHandle = BeginGPUTiming(cmdList, L"GPU Frame (total)");
    }

    void Profiler::EndFrame(CommandList* cmdList)
    {
        EndCPUTiming(static_cast<uint32_t>(m_frameCPUTimingIndex));
        EndGPUTiming(cmdList, m_frameGPUTimingHandle);
        // The count is stored only after the frame's closing timestamp, so that ResolveSlot asks
        // for that one too.
        if (m_gpuTimingEnabled)
            EndFrameTimestamps();
    }

    void Profiler::EndFrameTimestamps()
    {
        m_timestampCounts[m_currentSlot] = m_timestampCount;
        m_timestampCount                 = 0;
    }

    const TimingList& Profiler::GetCPUTimings() const
    {
        return m_cpuTimings[PreviousSlot()];
    }

    const TimingList& Profiler::GetGPUTimings() const
    {
        return m_gpuTimings[PreviousSlot()];
    }

    uint32_t Profiler::PreviousSlot() const
    {
        return m_currentSlot == 0 ? m_backBufferCount - 1 : m_currentSlot - 1;
    }

    void Profiler::ResolveSlot(CommandList* cmdList, uint32_t slot)
    {
        // The slot's frame was written back-buffer-count frames ago; the swap chain has waited
        // for it, so its results are normally available.
        std::array<uint64_t, kMaxTimestampsPerFrame> results{};
        const uint32_t count = m_timestampCounts[slot];
        // Called even when the slot holds no timestamps, as on its first use, because this call
        // also resets the queries the new frame is about to write.
        const uint32_t read  = ReadTimeStamps(cmdList, results.data(), kMaxTimestampsPerFrame, count);

        const uint64_t ticksPerSecond = TimestampFrequency();
        // Whole nanoseconds per tick, worked out once: 100,000,000 ticks per second give 10, so a
        // result of 1,000 reads as 10,000 ns.
        if (m_nanosecondsPerTick == 0 && ticksPerSecond != 0)
            m_nanosecondsPerTick = kNanosecondsPerSecond / ticksPerSecond;
        Assert(AssertLevel::Error, ticksPerSecond <= kNanosecondsPerSecond,
               L"Profiler currently only supports counters of nanosecond granularity or less. Timings will be inaccurate.");
        Assert(AssertLevel::Error, ticksPerSecond != 0, L"The GPU reports no timestamp frequency. GPU timings will read 0.");

        TimingList& resolved = m_gpuTimings[slot];
        resolved.clear();
        if (count != 0)
        {
            if (read == count)
            {
                const auto toNanoseconds = [&](uint64_t queryIndex) -> uint64_t {
                    // A timing begun without a command list may name a query the slot never wrote.
                    return queryIndex < read ? m_nanosecondsPerTick * results[queryIndex] : 0;
                };
                for (const TimingInfo& pending : m_pendingGPUTimings[slot])
                    resolved.push_back(TimingInfo{ pending.Label, toNanoseconds(pending.StartTime), toNanoseconds(pending.EndTime) });
            }
            else
            {
                resolved.push_back(TimingInfo{ L"GPU counters are invalid", 0, 0 });
            }
        }

        m_pendingGPUTimings[slot].clear();
        m_timestampCounts[slot] = 0;
    }

    CPUScopedProfileCapture::CPUScopedProfileCapture(const wchar_t* label)
        : m_profiler(GetProfiler())
    {
        if (m_profiler)
            m_timingHandle = m_profiler->BeginCPUTiming(label);
    }

    CPUScopedProfileCapture::~CPUScopedProfileCapture()
    {
        if (m_profiler)
            m_profiler->EndCPUTiming(static_cast<uint32_t>(m_timingHandle));
    }

    // The scope has to end before EndFrame and while the command list still exists, because the
    // destructor writes the closing timestamp on that list and looks the handle up in the current
    // slot.
    GPUScopedProfileCapture::GPUScopedProfileCapture(CommandList* cmdList, const wchar_t* label)
        : m_profiler(GetProfiler())
        , m_cmdList(cmdList)
    {
        if (m_profiler)
            m_timingHandle = m_profiler->BeginGPUTiming(cmdList, label);
    }

    GPUScopedProfileCapture::~GPUScopedProfileCapture()
    {
        if (m_profiler)
            m_profiler->EndGPUTiming(m_cmdList, m_timingHandle);
    }

} // namespace vessra
