#pragma once

#include <array>
#include <cstdint>

namespace vessra
{
    // Frame period in whole microseconds for a target rate (integer division). A target below 1
    // counts as 1, so a bad rate can never divide by zero.
    uint64_t GetFramePeriodMicroseconds(int32_t targetFPS);

    // The GPU method's target period is kept inside these bounds (microseconds): 5 fps at most,
    // 20000 fps at least.
    inline constexpr uint64_t kGPULimiterMinPeriodUs = 50;
    inline constexpr uint64_t kGPULimiterMaxPeriodUs = 200000;

    // Adapts the GPU busy pass so that the GPU frame time approaches the target period. The pass's
    // work is loop count x a fixed dispatch; the loop count moves by 5 % of the relative error of
    // the last four frames' average per frame.
    class GPULimiterController
    {
    public:
        static constexpr uint32_t kTimingRingSize = 4;
        static constexpr double   kAdaptationRate = 0.05;
        static constexpr double   kMinLoopCount   = 1.0;
        static constexpr double   kMaxLoopCount   = 1000000.0;

        // One GPU-limited frame. gpuFrameMicroseconds is the last resolved GPU frame's length (0
        // when no timing exists yet). Returns the new loop count.
        double Update(uint64_t gpuFrameMicroseconds, int32_t targetFPS);

        double   GetLoopCount() const { return m_loopCount; }
        // The loop count as the shader receives it (truncated).
        uint32_t GetShaderLoopCount() const { return static_cast<uint32_t>(m_loopCount); }
        uint64_t GetSampleCount() const { return m_samples; }
        uint64_t GetTimingSum() const { return m_sum; }

        // The clamped target period of the GPU method.
        static uint64_t GetTargetPeriodMicroseconds(int32_t targetFPS);

    private:
        double                                 m_loopCount = 1.0;
        std::array<uint64_t, kTimingRingSize>  m_timings   = {};
        uint64_t                               m_sum       = 0;
        uint64_t                               m_samples   = 0;
    };

    // Time source of the CPU method, in steady-clock nanoseconds.
    class LimiterClock
    {
    public:
        virtual ~LimiterClock() = default;

        virtual int64_t Now() const = 0;
        // May wake early; the caller sleeps again.
        virtual void SleepUntil(int64_t wakeTime) const = 0;
    };

    // std::chrono::steady_clock and std::this_thread::sleep_until.
    class SteadyLimiterClock final : public LimiterClock
    {
    public:
        int64_t Now() const override;
        void    SleepUntil(int64_t wakeTime) const override;
    };

    // The CPU method's reference time: the end of the last whole period.
    struct CPULimiterReference
    {
        int64_t Time = 0;
        bool    Set  = false;
    };

    // One CPU-limited frame: sleeps until a whole period has passed since the reference, then
    // advances the reference by exactly one period. A frame that already took a period or more
    // re-bases the reference to now without sleeping, so late frames build up no debt. The first
    // call sets the reference to now.
    void LimitCPUFrame(int32_t targetFPS, const LimiterClock& clock, CPULimiterReference& reference);

} // namespace vessra
