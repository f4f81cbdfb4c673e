/*
 * Drives the profiler's shared CPU and GPU timing logic with a fake backend whose timestamps are
 * predictable, so no graphics device is needed. The base class decides when to write and read
 * timestamps; the fake stores them per frame slot and hands them back when the slot comes round
 * again. A frame goes through BeginCPUFrame, BeginGPUFrame, its scopes and EndFrame in that order.
 * Results appear late, CPU timings one frame later and GPU timings after all slots have been used
 * once more, so the tests run several frames before they look.
 */
#include "core/profiler.h"

#include "config_test_support.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace vessra
{
    namespace
    {
        // Stands in for the graphics layer: a timestamp is the running count of written
        // timestamps times kTick, stored per frame slot.
        class FakeProfiler final : public Profiler
        {
        public:
            // Two timestamps written one after the other differ by exactly this much, which gives
            // the tests a known duration for a scope with nothing inside it.
            static constexpr uint64_t kTick = 10;

            // At the default frequency of 1e9 ticks per second one tick is one nanosecond, so
            // reported durations equal raw tick differences. The query store has one block of
            // kMaxTimestampsPerFrame entries for each back buffer.
            FakeProfiler(uint32_t backBufferCount, uint64_t frequency = 1'000'000'000)
                : Profiler(true, true, backBufferCount)
                , m_frequency(frequency)
                , m_queries(backBufferCount * kMaxTimestampsPerFrame, 0)
            {
            }

            std::vector<std::wstring> Markers;
            // Set to false to act out results that cannot be read yet.
            bool                      ResultsReady = true;

        protected:
            void BeginGPUMarker(CommandList* cmdList, const wchar_t* label) override
            {
                // A null command list records neither the label nor its end, so the two stay
                // paired.
                if (cmdList)
                    Markers.push_back(label);
            }
            void EndGPUMarker(CommandList* cmdList) override
            {
                if (cmdList)
                    Markers.push_back(L"end");
            }
            bool InsertTimeStamp(CommandList* cmdList) override
            {
                // Without the capacity check a full frame would write into the next slot's block,
                // or past the end of the store from the last slot. Skipping still returns true, so
                // the caller sees no failure, and the count stays where it is.
                if (!cmdList || TimestampCount() >= kMaxTimestampsPerFrame)
                    return true;
                // The counter rises before it is used, so the first timestamp is 10 and the next
                // 20; a zero is never a written value. The entry is addressed by the current
                // count, so the count may advance only afterwards.
                m_queries[CurrentSlot() * kMaxTimestampsPerFrame + TimestampCount()] = ++m_written * kTick;
                AdvanceTimestampCount();
                return true;
            }
            uint32_t ReadTimeStamps(CommandList*, uint64_t* results, uint32_t capacity, uint32_t count) override
            {
                // Returning 0 reports that nothing could be read. It also keeps the copy below
                // from overrunning the caller's buffer.
                if (!ResultsReady || count > capacity)
                    return 0;
                for (uint32_t i = 0; i < count; ++i)
                    results[i] = m_queries[CurrentSlot() * kMaxTimestampsPerFrame + i];
                return count;
            }
            uint64_t TimestampFrequency() const override { return m_frequency; }

        private:
            uint64_t              m_frequency;
            std::vector<uint64_t> m_queries;
            uint64_t              m_written = 0;
        };

        // Any non-null pointer serves as a command list for the fake.
        CommandList* FakeCmdList()
        {
            // The pointer must not be dereferenced, as there is only an int behind it; the fake
            // just compares it with null. Static storage gives the same valid address on each
            // call.
            static int storage;
            return reinterpret_cast<CommandList*>(&storage);
        }

        // Keeps the stored order, so one comparison checks number, names and sequence without
        // depending on times.
        std::vector<std::wstring> Labels(const TimingList& timings)
        {
            std::vector<std::wstring> labels;
            for (const TimingInfo& timing : timings)
                labels.push_back(timing.Label);
            return labels;
        }

        // One frame as the framework runs it, with the named GPU scopes inside.
        void RunFrame(FakeProfiler& profiler, const std::vector<const wchar_t*>& scopes, CommandList* cmdList = FakeCmdList())
        {
            profiler.BeginCPUFrame();
            profiler.BeginGPUFrame(cmdList);
            for (const wchar_t* scope : scopes)
            {
                // The GPU scope is nested in the CPU scope of the same name. Each handle goes back
                // to its own End call, the GPU one first.
                const uint32_t cpu = profiler.BeginCPUTiming(scope);
                const uint64_t gpu = profiler.BeginGPUTiming(cmdList, scope);
                profiler.EndGPUTiming(cmdList, gpu);
                profiler.EndCPUTiming(cpu);
            }
            profiler.EndFrame(cmdList);
        }

        using ProfilerTest = testing::ConfigFolderTest;
    } // namespace

    TEST_F(ProfilerTest, CPUTimingsOfAFrameAreReadOneFrameLater)
    {
        FakeProfiler profiler(2);
        RunFrame(profiler, { L"A", L"B" });
        // Starting the next frame makes the finished one readable.
        profiler.BeginCPUFrame();
        const TimingList& timings = profiler.GetCPUTimings();
        ASSERT_EQ(Labels(timings), (std::vector<std::wstring>{ L"CPUFrame", L"A", L"B" }));
        // Equal times are allowed, because two reads of a real clock can return the same value.
        for (const TimingInfo& timing : timings)
            EXPECT_GE(timing.EndTime, timing.StartTime) << timing.Label.c_str();
        // The whole frame encloses its scopes.
        EXPECT_LE(timings[0].StartTime, timings[1].StartTime);
        // B is the last scope to end, so the frame only has to outlast that one.
        EXPECT_GE(timings[0].EndTime, timings[2].EndTime);
    }

    TEST_F(ProfilerTest, GPUTimingsRotateThroughTheFrameSlots)
    {
        // Frame n's GPU timings are resolved at the start of frame n + 2 and read during n + 3.
        for (uint32_t backBufferCount : { 2u, 3u })
        {
            SCOPED_TRACE(backBufferCount);
            FakeProfiler profiler(backBufferCount);
            // The names differ in each frame and F1 has two scopes, so reading a wrong slot or an
            // old timestamp count changes the list.
            const std::vector<std::vector<const wchar_t*>> frames = { { L"F0" }, { L"F1a", L"F1b" }, { L"F2" }, { L"F3" }, { L"F4" }, { L"F5" } };

            for (size_t n = 0; n < frames.size(); ++n)
            {
                profiler.BeginCPUFrame();
                profiler.BeginGPUFrame(FakeCmdList());
                // With two back buffers, frame 3 is the first to show anything, and shows F0. With
                // three it is frame 4. Frame 2 of the two-buffer run has already resolved F0, yet
                // its list must still be empty.
                if (n >= backBufferCount + 1)
                {
                    const size_t expectedFrame = n - backBufferCount - 1;
                    std::vector<std::wstring> expected = { L"GPU Frame (total)" };
                    for (const wchar_t* scope : frames[expectedFrame])
                        expected.push_back(scope);
                    EXPECT_EQ(Labels(profiler.GetGPUTimings()), expected) << "frame " << n;
                    // Strictly greater holds here, unlike for CPU times, because the fake's
                    // counter rises with each timestamp.
                    for (const TimingInfo& timing : profiler.GetGPUTimings())
                        EXPECT_GT(timing.EndTime, timing.StartTime);
                }
                else
                {
                    EXPECT_TRUE(profiler.GetGPUTimings().empty()) << "frame " << n;
                }
                for (const wchar_t* scope : frames[n])
                    profiler.EndGPUTiming(FakeCmdList(), profiler.BeginGPUTiming(FakeCmdList(), scope));
                profiler.EndFrame(FakeCmdList());
            }
        }
    }

    TEST_F(ProfilerTest, UnreadableResultsBecomeOneInvalidRecord)
    {
        FakeProfiler profiler(2);
        // Reading now returns 0 in each frame, and the profiler must replace the whole list, frame
        // timing included, with a single record.
        profiler.ResultsReady = false;
        for (int n = 0; n < 4; ++n)
            RunFrame(profiler, { L"A" });
        profiler.BeginCPUFrame();
        EXPECT_EQ(Labels(profiler.GetGPUTimings()), std::vector<std::wstring>{ L"GPU counters are invalid" });
    }

    TEST_F(ProfilerTest, ScopesWithoutACommandListResolveToZeroInsteadOfReadingOutOfRange)
    {
        FakeProfiler profiler(2);
        for (int n = 0; n < 4; ++n)
        {
            profiler.BeginCPUFrame();
            // No timestamp is written yet in this slot: the frame timing's start index wraps.
            profiler.BeginGPUFrame(nullptr);
            // Only this scope gets a real command list, so its two timestamps are the only ones in
            // the slot.
            profiler.EndGPUTiming(FakeCmdList(), profiler.BeginGPUTiming(FakeCmdList(), L"A"));
            profiler.EndFrame(nullptr);
        }
        profiler.BeginCPUFrame();
        const TimingList& timings = profiler.GetGPUTimings();
        ASSERT_EQ(Labels(timings), (std::vector<std::wstring>{ L"GPU Frame (total)", L"A" }));
        // The frame's start has no timestamp behind it and must resolve to zero.
        EXPECT_EQ(timings[0].StartTime, 0u);
        EXPECT_EQ(timings[1].EndTime - timings[1].StartTime, FakeProfiler::kTick);
        // No label is opened or closed without a command list.
        EXPECT_EQ(profiler.Markers.size() % 2, 0u);
    }

    TEST_F(ProfilerTest, EndingATimingThatDoesNotExistWarns)
    {
        FakeProfiler profiler(2);
        profiler.BeginCPUFrame();
        profiler.BeginGPUFrame(FakeCmdList());
        // Only the frame's own timing has begun, so index 7 does not exist.
        profiler.EndCPUTiming(7);
        // A GPU handle is 64 bits wide; both 32-bit halves of this one, 5 and all ones, lie beyond
        // what has begun.
        profiler.EndGPUTiming(FakeCmdList(), (uint64_t{ 5 } << 32) | 0xFFFFFFFFu);
        EXPECT_EQ(Messages(LogLevel::Warning),
                  (std::vector<std::wstring>{ L"There is no CPU timing to end", L"There is no GPU timing to end" }));
    }

    TEST_F(ProfilerTest, TooManyTimestampsKeepTheFrameReadable)
    {
        FakeProfiler profiler(2);
        std::vector<std::wstring> names;
        for (int i = 0; i < 300; ++i)
            names.push_back(L"T" + std::to_wstring(i));
        // The pointers are taken only once names is complete. Growing the vector moves its
        // strings, which could leave earlier c_str() pointers dangling.
        std::vector<const wchar_t*> scopes;
        for (const std::wstring& name : names)
            scopes.push_back(name.c_str());

        for (int n = 0; n < 3; ++n)
            RunFrame(profiler, scopes);
        profiler.BeginCPUFrame();
        // Every timing is reported; those written within the slot's capacity are correct.
        const TimingList& timings = profiler.GetGPUTimings();
        // 300 scopes plus the frame's own timing. The first scope is checked because its
        // timestamps are among the earliest in the slot and so fit.
        ASSERT_EQ(timings.size(), 301u);
        EXPECT_EQ(timings[1].EndTime - timings[1].StartTime, FakeProfiler::kTick);
    }

    TEST_F(ProfilerTest, DisabledProfilersRecordNothing)
    {
        class DisabledProfiler final : public Profiler
        {
        public:
            DisabledProfiler()
                : Profiler(false, false, 2)
            {
            }

        protected:
            // Each hook that would touch a command list or a query fails the test, which proves
            // that a disabled profiler never reaches the backend.
            void     BeginGPUMarker(CommandList*, const wchar_t*) override { ADD_FAILURE(); }
            void     EndGPUMarker(CommandList*) override { ADD_FAILURE(); }
            bool     InsertTimeStamp(CommandList*) override { ADD_FAILURE(); return false; }
            uint32_t ReadTimeStamps(CommandList*, uint64_t*, uint32_t, uint32_t) override { ADD_FAILURE(); return 0; }
            uint64_t TimestampFrequency() const override { return 1; }
        };

        DisabledProfiler profiler;
        for (int n = 0; n < 3; ++n)
        {
            profiler.BeginCPUFrame();
            profiler.BeginGPUFrame(FakeCmdList());
            // Begin calls still return a value, the invalid handle, so callers need no check of
            // their own.
            EXPECT_EQ(profiler.BeginCPUTiming(L"A"), Profiler::kInvalidCPUTiming);
            EXPECT_EQ(profiler.BeginGPUTiming(FakeCmdList(), L"A"), Profiler::kInvalidGPUTiming);
            profiler.EndFrame(FakeCmdList());
        }
        EXPECT_TRUE(profiler.GetCPUTimings().empty());
        EXPECT_TRUE(profiler.GetGPUTimings().empty());
        EXPECT_TRUE(Messages(LogLevel::Warning).empty());
    }

    TEST_F(ProfilerTest, CountersFasterThanANanosecondAreReported)
    {
        // Two ticks per nanosecond is finer than the profiler can express.
        FakeProfiler profiler(2, 2'000'000'000);
        // Frames without scopes are enough, as each still has its frame timing; the third is the
        // first to resolve results.
        for (int n = 0; n < 3; ++n)
            RunFrame(profiler, {});
        const std::wstring expected =
            L"Profiler currently only supports counters of nanosecond granularity or less. Timings will be inaccurate.";
        EXPECT_EQ(LastMessage(LogLevel::Error), expected);
    }

} // namespace vessra
