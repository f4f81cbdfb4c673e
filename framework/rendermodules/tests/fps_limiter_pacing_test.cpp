#include "rendermodules/fps_limiter_pacing.h"

#include <gtest/gtest.h>

#include <vector>

namespace vessra
{
    namespace
    {
        constexpr int64_t kMicrosecond = 1000; // ns

        // A clock that only moves when the limiter sleeps (or the test advances it). Each sleep
        // may wake early by EarlyWake ns, as a real sleep may.
        class FakeClock final : public LimiterClock
        {
        public:
            int64_t Now() const override { return Time; }
            void    SleepUntil(int64_t wakeTime) const override
            {
                ++Sleeps;
                Time = std::max(Time, wakeTime - EarlyWake);
                EarlyWake /= 2;
            }

            mutable int64_t  Time      = 1000000000;
            mutable int64_t  EarlyWake = 0;
            mutable uint32_t Sleeps    = 0;
        };
    } // namespace

    TEST(FPSLimiterPacingTest, FramePeriodIsWholeMicroseconds)
    {
        struct Case
        {
            int32_t  Target;
            uint64_t PeriodUs;
            uint64_t GPUPeriodUs; // clamped to 50 .. 200000
        };
        const Case cases[] = {
            { 240, 4166, 4166 },     { 60, 16666, 16666 }, { 5, 200000, 200000 }, { 1, 1000000, 200000 },
            { 30000, 33, 50 },       // above 20000 fps the GPU method's period stops at 50 us
            { 0, 1000000, 200000 },  // a bad rate never divides by zero
            { -7, 1000000, 200000 },
        };
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.Target);
            EXPECT_EQ(GetFramePeriodMicroseconds(c.Target), c.PeriodUs);
            EXPECT_EQ(GPULimiterController::GetTargetPeriodMicroseconds(c.Target), c.GPUPeriodUs);
        }
    }

    TEST(FPSLimiterPacingTest, LoopCountFollowsTheAverageError)
    {
        // Without timings the frame counts as 0 us: the average is below target by 100 %, so the
        // loop count grows by 5 % per frame.
        GPULimiterController growing;
        EXPECT_DOUBLE_EQ(growing.Update(0, 240), 1.05);
        EXPECT_DOUBLE_EQ(growing.Update(0, 240), 1.05 * 1.05);
        EXPECT_EQ(growing.GetShaderLoopCount(), 1u);

        // Over target (60 fps -> 16666 us): one long frame among three idle ones still averages
        // above the target, and the count shrinks by 5 % of the relative error; never below 1.
        GPULimiterController shrinking;
        for (int i = 0; i < 20; ++i)
            shrinking.Update(0, 60);
        const double before = shrinking.GetLoopCount();
        EXPECT_DOUBLE_EQ(shrinking.Update(33332 * 5, 60), before - before * ((33332.0 * 5 / 4 - 16666.0) / 16666.0) * 0.05);
        GPULimiterController floor;
        EXPECT_DOUBLE_EQ(floor.Update(1000000, 60), 1.0);

        // The ceiling holds however long the GPU stays idle.
        GPULimiterController ceiling;
        for (int i = 0; i < 400; ++i)
            ceiling.Update(0, 5);
        EXPECT_DOUBLE_EQ(ceiling.GetLoopCount(), 1000000.0);
    }

    TEST(FPSLimiterPacingTest, RingAveragesTheLastFourFrames)
    {
        GPULimiterController controller;
        const uint64_t       timings[] = { 100, 200, 300, 400, 500, 600 };
        const uint64_t       sums[]    = { 100, 300, 600, 1000, 1400, 1800 };
        for (size_t i = 0; i < std::size(timings); ++i)
        {
            SCOPED_TRACE(i);
            controller.Update(timings[i], 240);
            EXPECT_EQ(controller.GetTimingSum(), sums[i]);
            EXPECT_EQ(controller.GetSampleCount(), i + 1);
        }

        // Until four samples exist the average divides by the samples taken: one sample exactly
        // on target leaves the loop count unchanged.
        GPULimiterController onTarget;
        EXPECT_DOUBLE_EQ(onTarget.Update(4166, 240), 1.0);
    }

    TEST(FPSLimiterPacingTest, CPUMethodKeepsAWholePeriodCadence)
    {
        FakeClock           clock;
        CPULimiterReference reference;
        const int64_t       period = 4166 * kMicrosecond; // 240 fps
        const int64_t       start  = clock.Time;

        // First call: the reference starts now and the frame waits one whole period.
        LimitCPUFrame(240, clock, reference);
        EXPECT_EQ(clock.Time, start + period);
        EXPECT_EQ(reference.Time, start + period);

        // A short frame sleeps to the next whole period, so the cadence stays regular.
        clock.Time += 1000 * kMicrosecond;
        LimitCPUFrame(240, clock, reference);
        EXPECT_EQ(clock.Time, start + 2 * period);
        EXPECT_EQ(reference.Time, start + 2 * period);

        // A late frame does not sleep and re-bases the reference: no debt builds up.
        clock.Time += period + 3000 * kMicrosecond;
        const int64_t late   = clock.Time;
        const uint32_t sleeps = clock.Sleeps;
        LimitCPUFrame(240, clock, reference);
        EXPECT_EQ(clock.Sleeps, sleeps);
        EXPECT_EQ(reference.Time, late);

        // The next frame again waits for a whole period after the re-based reference.
        clock.Time += 10 * kMicrosecond;
        LimitCPUFrame(240, clock, reference);
        EXPECT_EQ(clock.Time, late + period);
    }

    TEST(FPSLimiterPacingTest, CPUMethodSleepsAgainAfterAnEarlyWake)
    {
        FakeClock           clock;
        CPULimiterReference reference{ clock.Time, true };
        clock.EarlyWake = 2000 * kMicrosecond;

        LimitCPUFrame(60, clock, reference);
        EXPECT_GE(clock.Sleeps, 2u);
        EXPECT_EQ(clock.Time, reference.Time);
        EXPECT_EQ(reference.Time - 16666 * kMicrosecond, 1000000000);
    }

} // namespace vessra
