/*
 * Folds per-frame CPU and GPU timings into running minimum, maximum and total records. Each call
 * compares list sizes, then either adds the frame to the existing records or rebuilds both lists
 * from it. One counter serves both lists, so they grow or restart together.
 */
#include "benchmark_stats.h"

#include <algorithm>

namespace vessra
{
    namespace
    {
        int64_t Duration(const TimingInfo& timing)
        {
            return static_cast<int64_t>(timing.EndTime - timing.StartTime);
        }

        void Rebuild(BenchmarkStatList& stats, const TimingList& timings)
        {
            stats.clear();
            for (const TimingInfo& timing : timings)
            {
                const int64_t duration = Duration(timing);
                stats.push_back(BenchmarkStat{ timing.Label, duration, duration, duration });
            }
        }

        // The caller must have matched the sizes, since stats[i] is read without a check. Frames
        // of 5, 3 and 9 leave minimum 3, maximum 9 and total 17.
        void Accumulate(BenchmarkStatList& stats, const TimingList& timings)
        {
            for (size_t i = 0; i < timings.size(); ++i)
            {
                const int64_t duration = Duration(timings[i]);
                BenchmarkStat& stat    = stats[i];
                stat.Minimum = std::min(stat.Minimum, duration);
                stat.Maximum = std::max(stat.Maximum, duration);
                stat.Total += duration;
            }
        }
    } // namespace

    BenchmarkAccounting AccumulateBenchmarkTimings(BenchmarkStatList& cpuStats, BenchmarkStatList& gpuStats,
                                                   const TimingList& cpuTimings, const TimingList& gpuTimings,
                                                   int64_t& frameCounter)
    {
        // Only counts are compared, not labels. Empty lists meeting a first frame that has timings
        // fail this test and are built below.
        if (cpuStats.size() == cpuTimings.size() && gpuStats.size() == gpuTimings.size())
        {
            Accumulate(cpuStats, cpuTimings);
            Accumulate(gpuStats, gpuTimings);
            ++frameCounter;
            return BenchmarkAccounting::Accumulated;
        }

        // Has to be read before the rebuild fills the lists.
        const bool hadRecords = !cpuStats.empty() || !gpuStats.empty();
        Rebuild(cpuStats, cpuTimings);
        Rebuild(gpuStats, gpuTimings);
        frameCounter = 1;
        return hadRecords ? BenchmarkAccounting::Restarted : BenchmarkAccounting::Started;
    }

} // namespace vessra
