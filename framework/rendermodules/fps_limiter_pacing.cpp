/*
 * Works out the pacing for both limiter methods. The GPU path feeds each measured frame into a
 * small ring and steers a loop count towards the target period. The CPU path sleeps on a clock
 * passed in by the caller, measured from a reference that the caller keeps between frames. Both
 * start from the same integer period.
 */
#include "fps_limiter_pacing.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace vessra
{
    namespace
    {
        constexpr uint64_t kMicrosecondsPerSecond     = 1000000;
        constexpr int64_t  kNanosecondsPerMicrosecond = 1000;
    } // namespace

    uint64_t GetFramePeriodMicroseconds(int32_t targetFPS)
    {
        return kMicrosecondsPerSecond / static_cast<uint64_t>(std::max(targetFPS, 1));
    }

    uint64_t GPULimiterController::GetTargetPeriodMicroseconds(int32_t targetFPS)
    {
        return std::clamp(GetFramePeriodMicroseconds(targetFPS), kGPULimiterMinPeriodUs, kGPULimiterMaxPeriodUs);
    }

    double GPULimiterController::Update(uint64_t gpuFrameMicroseconds, int32_t targetFPS)
    {
        const uint64_t slot = m_samples % kTimingRingSize;
        // From the fifth sample on, the slot about to be overwritten leaves the sum first, which
        // keeps m_sum equal to the ring's contents.
        if (m_samples >= kTimingRingSize)
            m_sum -= m_timings[slot];
        m_sum += gpuFrameMicroseconds;
        m_timings[slot] = gpuFrameMicroseconds;
        ++m_samples;

        const double target  = static_cast<double>(GetTargetPeriodMicroseconds(targetFPS));
        const double average = static_cast<double>(m_sum) / static_cast<double>(std::min<uint64_t>(m_samples, kTimingRingSize));
        // At 60 fps the target is 16666; an average of 20000 is 20 % too long, so a count of 1000
        // drops by 1 % to about 990.
        m_loopCount -= m_loopCount * ((average - target) / target) * kAdaptationRate;
        m_loopCount = std::clamp(m_loopCount, kMinLoopCount, kMaxLoopCount);
        return m_loopCount;
    }

    int64_t SteadyLimiterClock::Now() const
    {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
    }

    void SteadyLimiterClock::SleepUntil(int64_t wakeTime) const
    {
        std::this_thread::sleep_until(std::chrono::steady_clock::time_point(std::chrono::nanoseconds(wakeTime)));
    }

    void LimitCPUFrame(int32_t targetFPS, const LimiterClock& clock, CPULimiterReference& reference)
    {
        const int64_t period = static_cast<int64_t>(GetFramePeriodMicroseconds(targetFPS)) * kNanosecondsPerMicrosecond;

        const int64_t now = clock.Now();
        if (!reference.Set)
        {
            reference.Time = now;
            reference.Set  = true;
        }

        const int64_t elapsed = now - reference.Time;
        if (elapsed < period)
        {
            const int64_t wakeTime = now + (period - elapsed);
            while (clock.Now() < wakeTime)
                clock.SleepUntil(wakeTime);
            // The planned wake time, not the actual one, becomes the reference, so oversleeping
            // shortens the next wait.
            reference.Time = wakeTime;
        }
        else
        {
            reference.Time = now;
        }
    }

} // namespace vessra
