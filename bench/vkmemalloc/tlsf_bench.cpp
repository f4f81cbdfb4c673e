// TLSF block metadata against a plain first-fit free list on one mixed allocation trace.

#include "block_metadata_tlsf.h"
#include "first_fit_free_list.h"
#include "qmb_math.h"
#include "workload.h"

#include <vkmemalloc/qmb.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using vessra::QmbAllocationRequest;
using vessra::QmbAllocHandle;
using vessra::QmbBlockMetadata_TLSF;
using vessra::QmbSuballocationKind;
using vessra::bench::FirstFitFreeList;
using vessra::bench::TraceOp;
using vessra::bench::WasteAtPeak;
using vessra::bench::WasteMeter;
using vessra::bench::Workload;

constexpr uint64_t kOperations = 1'000'000;
// Fixed so that repeated runs replay the same trace and their figures can be compared.
constexpr uint32_t kSeed = 2024;
constexpr uint64_t kBlockSize = 1ull << 30; // room for the trace's peak of live bytes with headroom
// lavapipe's bufferImageGranularity. Images are placed as the graphics layer places them there:
// optimal tiling, size rounded up to the granularity; buffers keep their size.
constexpr VkDeviceSize kGranularity = 64;
constexpr uint64_t kMiB = 1024 * 1024;
constexpr double kMiBDouble = 1024.0 * 1024.0;

// Built once, on the first call, and shared by every pass. Measure calls it ahead of its timing
// loop, so generating a million operations is not timed.
const Workload& Trace()
{
    static const Workload workload = vessra::bench::MakeWorkload(kOperations, kSeed);
    return workload;
}

QmbSuballocationKind KindOf(const TraceOp& op)
{
    return op.image ? QmbSuballocationKind::ImageOptimal : QmbSuballocationKind::Buffer;
}

// One pass of the trace; the meter, when given, records every placement.
uint64_t RunTlsf(const Workload& workload, uint32_t strategy, uint64_t blockSize, WasteMeter* meter)
{
    QmbBlockMetadata_TLSF metadata(nullptr, kGranularity);
    metadata.Init(blockSize);
    // Indexed by trace slot; 0 marks a slot whose allocation failed, so the matching free in the
    // trace is skipped. A handle is not reset after its free, because the trace never frees a slot
    // twice without an allocation in between.
    std::vector<QmbAllocHandle> handles(workload.slotCount, 0);
    uint64_t failures = 0;
    for (const TraceOp& op : workload.ops) {
        if (op.allocate) {
            QmbAllocationRequest request;
            if (!metadata.CreateAllocationRequest(op.size, op.alignment, false, KindOf(op), strategy, &request)) {
                ++failures;
                handles[op.slot] = 0;
                continue;
            }
            metadata.Alloc(request, KindOf(op), nullptr);
            handles[op.slot] = request.handle;
            if (meter != nullptr) {
                meter->OnAllocate(metadata.AllocationOffset(request.handle), request.size, op.size);
            }
        } else if (handles[op.slot] != 0) {
            // The offset is looked up through the handle, so this has to precede the Free that
            // gives the handle up.
            if (meter != nullptr) {
                meter->OnFree(metadata.AllocationOffset(handles[op.slot]));
            }
            metadata.Free(handles[op.slot]);
        }
    }
    return failures;
}

// The baseline honours the granularity by the same rule as the TLSF metadata: images take whole
// granularity pages.
uint64_t RunFirstFit(const Workload& workload, uint32_t, uint64_t blockSize, WasteMeter* meter)
{
    FirstFitFreeList list(blockSize);
    // The free list keeps no record of live ranges, so the size actually reserved is remembered
    // here. The size in a free operation is 0 and could not return the range.
    struct Live {
        uint64_t offset;
        uint64_t size;
        bool valid;
    };
    std::vector<Live> live(workload.slotCount, Live{0, 0, false});
    uint64_t failures = 0;
    for (const TraceOp& op : workload.ops) {
        if (op.allocate) {
            // An image of 4100 bytes reserves 4160, the next multiple of 64, and keeps its 4096
            // alignment as the larger of the two; a buffer of 4100 bytes reserves 4100.
            const uint64_t size = op.image ? vessra::QmbAlignUp(op.size, kGranularity) : op.size;
            const uint64_t alignment = op.image ? std::max(op.alignment, kGranularity) : op.alignment;
            const std::optional<uint64_t> offset = list.Allocate(size, alignment);
            // Written for a failed allocation too, replacing what an earlier user of the slot
            // left, so that the later free finds valid false and is skipped.
            live[op.slot] = Live{offset.value_or(0), size, offset.has_value()};
            if (!offset) {
                ++failures;
            } else if (meter != nullptr) {
                meter->OnAllocate(*offset, size, op.size);
            }
        } else if (live[op.slot].valid) {
            if (meter != nullptr) {
                meter->OnFree(live[op.slot].offset);
            }
            list.Free(live[op.slot].offset, live[op.slot].size);
        }
    }
    return failures;
}

using RunFunction = uint64_t (*)(const Workload&, uint32_t, uint64_t, WasteMeter*);

// The smallest block, to kSearchStep, that serves the whole trace without a failed allocation.
uint64_t MinimumBlockSize(RunFunction run, uint32_t strategy, uint64_t peakLive)
{
    // The search works in whole steps and takes it that any block larger than a sufficient one is
    // sufficient too, which bisection needs.
    constexpr uint64_t kSearchStep = kMiB;
    uint64_t low = peakLive / kSearchStep;    // too small or just enough
    uint64_t high = kBlockSize / kSearchStep; // the benchmark's block: enough
    // One extra pass that usually pays for itself by narrowing the range. With a peak of 200.5
    // MiB, low is 200 and a success at 401 MiB makes high 401 instead of 1024, which cuts the
    // bisection from about ten passes to eight.
    if (run(Trace(), strategy, 2 * peakLive, nullptr) == 0) {
        high = (2 * peakLive + kSearchStep - 1) / kSearchStep;
    }
    // Throughout, high stands for a block that serves the trace and low for one taken as too
    // small, until the two are adjacent. From 200 and 401 the first try is 300: success brings
    // high down to it, failure brings low up to it.
    while (low + 1 < high) {
        const uint64_t middle = (low + high) / 2;
        if (run(Trace(), strategy, middle * kSearchStep, nullptr) == 0) {
            high = middle;
        } else {
            low = middle;
        }
    }
    return high * kSearchStep;
}

// Timing only: the waste figures come from separate passes in main.
void Measure(benchmark::State& state, RunFunction run, uint32_t strategy)
{
    const Workload& workload = Trace();
    uint64_t failures = 0;
    for (auto _ : state) {
        // Every iteration replays the same trace from an empty block, so the count of the last one
        // stands for all of them.
        failures = run(workload, strategy, kBlockSize, nullptr);
        benchmark::ClobberMemory();
    }
    // The pair count comes from the trace and not from what succeeded, so the rate describes the
    // full work only while the failed counter reads 0.
    const double pairs = static_cast<double>(workload.pairCount) * static_cast<double>(state.iterations());
    state.counters["pairs/s"] = benchmark::Counter(pairs, benchmark::Counter::kIsRate);
    state.counters["failed"] = static_cast<double>(failures);
}

void BM_Tlsf(benchmark::State& state)
{
    Measure(state, RunTlsf, static_cast<uint32_t>(state.range(0)));
}

void BM_FirstFitFreeList(benchmark::State& state)
{
    Measure(state, RunFirstFit, 0);
}

// 0 is the default strategy, the one the graphics layer's allocations use.
BENCHMARK(BM_Tlsf)
    ->ArgName("strategy")
    ->Arg(0)
    ->Arg(QMB_ALLOC_STRATEGY_BEST_FIT)
    ->Arg(QMB_ALLOC_STRATEGY_FIRST_FIT)
    ->Arg(QMB_ALLOC_STRATEGY_LOWEST_OFFSET)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_FirstFitFreeList)->Unit(benchmark::kMillisecond)->UseRealTime();

// Both figures are written by SummaryReporter while the benchmarks run and read by main
// afterwards. One stays 0.0 when a filter leaves its benchmark out, and PrintWaste takes 0.0 as no
// figure.
double g_tlsfPairsPerSecond = 0.0;
double g_firstFitPairsPerSecond = 0.0;

// Keeps the pairs/s of the compared pair for the closing summary.
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    // Picks the two figures out of the results, then passes all runs on so that the console output
    // is complete. With repetitions the library reports the single runs before the aggregates, so
    // the median overwrites the values they left.
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            const auto it = run.counters.find("pairs/s");
            // With repetitions the median stands for the benchmark: load from other work on the
            // machine only ever slows a run down.
            const bool isMedian = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (it == run.counters.end() || (run.run_type != Run::RT_Iteration && !isMedian)) {
                continue;
            }
            std::string name = run.benchmark_name();
            if (isMedian) {
                // BM_Tlsf/strategy:0/real_time_median is cut to BM_Tlsf/strategy:0/real_time, so
                // the comparisons below serve both kinds of run.
                name = name.substr(0, name.size() - std::string("_median").size());
            }
            // The whole name is compared because the other strategies share its beginning. It is
            // made up from ArgName, Arg and UseRealTime in the registration and has to change with
            // them.
            if (name == "BM_Tlsf/strategy:0/real_time") {
                g_tlsfPairsPerSecond = it->second.value;
            } else if (name.find("BM_FirstFitFreeList") == 0) {
                g_firstFitPairsPerSecond = it->second.value;
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

struct WasteFigures {
    WasteAtPeak atPeak;
    double spanWaste = 0.0;
    uint64_t minimumBlock = 0; // 0 when not searched
};

// One metered pass in the full-size block gives the peak and span figures. Its peak then sets the
// lower bound of the optional block search, so the search cannot come first.
WasteFigures MeasureWaste(RunFunction run, uint32_t strategy, bool searchBlock)
{
    WasteMeter meter(Trace());
    run(Trace(), strategy, kBlockSize, &meter);
    WasteFigures figures;
    figures.atPeak = meter.AtPeak();
    figures.spanWaste = meter.MeanSpanWaste();
    if (searchBlock) {
        figures.minimumBlock = MinimumBlockSize(run, strategy, meter.PeakLiveBytes());
    }
    return figures;
}

void PrintWaste(const char* name, double pairsPerSecond, const WasteFigures& figures)
{
    const WasteAtPeak& peak = figures.atPeak;
    std::printf("%-24s", name);
    if (pairsPerSecond > 0.0) {
        std::printf(" %6.2f M pairs/s", pairsPerSecond / 1e6);
    } else {
        std::printf(" %15s", "");
    }
    std::printf("  waste %5.2f %% (padding %.2f MiB, stranded %.2f MiB, usable holes %.1f MiB at a peak of %.0f MiB)",
                peak.Waste() * 100.0, static_cast<double>(peak.padding) / kMiBDouble,
                static_cast<double>(peak.stranded) / kMiBDouble, static_cast<double>(peak.usableHoles) / kMiBDouble,
                static_cast<double>(peak.requested) / kMiBDouble);
    if (figures.minimumBlock != 0) {
        // A peak of 300 MiB served by a 400 MiB block gives 1 - 300 / 400, or 25 %.
        const double blockWaste =
            1.0 - static_cast<double>(peak.requested) / static_cast<double>(figures.minimumBlock);
        std::printf(", block waste %5.2f %% (smallest block %llu MiB)", blockWaste * 100.0,
                    static_cast<unsigned long long>(figures.minimumBlock / kMiB));
    }
    std::printf(", span waste %5.2f %%\n", figures.spanWaste * 100.0);
}

} // namespace

int main(int argc, char** argv)
{
    // --no_waste skips the waste passes (the first-fit baseline's block-size search takes a while),
    // for timing and profiling runs.
    constexpr std::string_view kNoWasteFlag = "--no_waste";
    bool measureWaste = true;
    for (int i = 1; i < argc; ++i) {
        if (argv[i] == kNoWasteFlag) {
            measureWaste = false;
            // Takes the flag out by moving the later arguments down one place; left in, it would
            // be reported as unrecognized and end the program with 1.
            std::copy(argv + i + 1, argv + argc, argv + i);
            --argc;
            break;
        }
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const Workload& workload = Trace();
    double load[1] = {0.0};
    // getloadavg returns the number of samples it filled in, so anything but 1 means that no load
    // is known, and 0.0 is printed.
    const bool haveLoad = getloadavg(load, 1) == 1;
    std::printf("\n%llu operations, %llu alloc+free pairs, sizes 256 B - 4 MiB, granularity %llu; "
                "load average %.1f on %u cores\n",
                static_cast<unsigned long long>(workload.ops.size()),
                static_cast<unsigned long long>(workload.pairCount), static_cast<unsigned long long>(kGranularity),
                haveLoad ? load[0] : 0.0, std::thread::hardware_concurrency());
    if (measureWaste) {
        // The block search is requested for these two rows only, since it replays the whole trace
        // many times. The rows after them pass 0.0 because no speed is kept for their strategies.
        PrintWaste("TLSF (default):", g_tlsfPairsPerSecond, MeasureWaste(RunTlsf, 0, true));
        PrintWaste("First-fit free list:", g_firstFitPairsPerSecond, MeasureWaste(RunFirstFit, 0, true));
        PrintWaste("TLSF (best fit):", 0.0, MeasureWaste(RunTlsf, QMB_ALLOC_STRATEGY_BEST_FIT, false));
        PrintWaste("TLSF (first fit):", 0.0, MeasureWaste(RunTlsf, QMB_ALLOC_STRATEGY_FIRST_FIT, false));
        PrintWaste("TLSF (lowest offset):", 0.0, MeasureWaste(RunTlsf, QMB_ALLOC_STRATEGY_LOWEST_OFFSET, false));
    } else {
        std::printf("TLSF (default): %.2f M pairs/s, first-fit free list: %.2f M pairs/s\n", g_tlsfPairsPerSecond / 1e6,
                    g_firstFitPairsPerSecond / 1e6);
    }
    // Guards the division when the baseline did not run and has no figure.
    if (g_firstFitPairsPerSecond > 0.0) {
        std::printf("TLSF / first fit: %.1fx\n", g_tlsfPairsPerSecond / g_firstFitPairsPerSecond);
    }
    if (!measureWaste) {
        return 0;
    }
    std::printf("\nwaste: at the peak of live requested bytes, the bytes reserved beyond the requests plus the\n"
                "  free bytes between live ranges in ranges too small for the trace's smallest request\n"
                "  (%llu B at %llu B alignment), over those bytes plus the live requested bytes\n"
                "block waste (the earlier \"waste\"): 1 - peak live requested bytes / smallest block (1 MiB steps)\n"
                "  that serves the whole trace; it also counts free ranges that are usable but too small for the\n"
                "  largest requests\n"
                "span waste: mean of 1 - live requested bytes / highest live end; every free byte below the\n"
                "  highest live end counts, however usable\n",
                static_cast<unsigned long long>(workload.smallestSize),
                static_cast<unsigned long long>(workload.smallestAlignment));
    return 0;
}
