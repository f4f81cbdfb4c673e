#pragma once

#include "profiler.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vessra
{
    // Statistics of one profiler label over the benchmarked frames (nanoseconds).
    struct BenchmarkStat
    {
        std::wstring Label;
        int64_t      Minimum = 0;
        int64_t      Maximum = 0;
        int64_t      Total   = 0;
    };

    // Parallel to a frame's timing list: record i belongs to timing i.
    using BenchmarkStatList = std::vector<BenchmarkStat>;

    enum class BenchmarkAccounting
    {
        Accumulated, // the frame was added; the frame counter grew by one
        Started,     // the lists were (re)built from this frame; the frame counter is 1
        Restarted,   // as Started, but the timing markers changed under a running benchmark
    };

    // Adds one frame's timings to the statistics of a running benchmark (frame counter > 0).
    // When the number of CPU or GPU timings differs from the lists, both lists restart from this
    // frame and the counter goes back to 1.
    BenchmarkAccounting AccumulateBenchmarkTimings(BenchmarkStatList& cpuStats, BenchmarkStatList& gpuStats,
                                                   const TimingList& cpuTimings, const TimingList& gpuTimings,
                                                   int64_t& frameCounter);

} // namespace vessra
