// TLSF block metadata against a plain first-fit free list on one mixed allocation trace.

#include "block_metadata_tlsf.h"
#include "first_fit_free_list.h"
#include "workload.h"

#include <vkmemalloc/qmb.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

using vessra::QmbAllocationRequest;
using vessra::QmbAllocHandle;
using vessra::QmbBlockMetadata_TLSF;
using vessra::QmbSuballocationKind;
using vessra::bench::FirstFitFreeList;
using vessra::bench::WasteMeter;
using vessra::bench::Workload;

constexpr uint64_t kOperations = 1'000'000;
constexpr uint32_t kSeed = 2024;
constexpr uint64_t kBlockSize = 1ull << 30; // room for the trace's peak of live bytes with headroom
// Buffers, as the graphics layer places them: granularity never enlarges these requests.
constexpr QmbSuballocationKind kKind = QmbSuballocationKind::Buffer;

const Workload& Trace()
{
    static const Workload workload = vessra::bench::MakeWorkload(kOperations, kSeed);
    return workload;
}

struct Result {
    double pairsPerSecond = 0.0;
    double waste = 0.0;
    double spanWaste = 0.0;
    uint64_t minimumBlock = 0;
    uint64_t peakLive = 0;
};
Result g_tlsf;
Result g_firstFit;
Result g_unused;

// One pass of the trace; the meter, when given, records every placement.
uint64_t RunTlsf(const Workload& workload, uint32_t strategy, uint64_t blockSize, WasteMeter* meter)
{
    QmbBlockMetadata_TLSF metadata(nullptr, 1);
    metadata.Init(blockSize);
    std::vector<QmbAllocHandle> handles(workload.slotCount, 0);
    uint64_t failures = 0;
    for (const vessra::bench::TraceOp& op : workload.ops) {
        if (op.allocate) {
            QmbAllocationRequest request;
            if (!metadata.CreateAllocationRequest(op.size, op.alignment, false, kKind, strategy, &request)) {
                ++failures;
                handles[op.slot] = 0;
                continue;
            }
            metadata.Alloc(request, kKind, nullptr);
            handles[op.slot] = request.handle;
            if (meter != nullptr) {
                meter->OnAllocate(metadata.AllocationOffset(request.handle), request.size, op.size);
            }
        } else if (handles[op.slot] != 0) {
            if (meter != nullptr) {
                VkDeviceSize offset = 0;
                VkDeviceSize size = 0;
                void* userData = nullptr;
                metadata.AllocationInfo(handles[op.slot], offset, size, userData);
                meter->OnFree(offset, size, size);
            }
            metadata.Free(handles[op.slot]);
        }
    }
    return failures;
}

uint64_t RunFirstFit(const Workload& workload, uint32_t, uint64_t blockSize, WasteMeter* meter)
{
    FirstFitFreeList list(blockSize);
    struct Live {
        uint64_t offset;
        uint64_t size;
        bool valid;
    };
    std::vector<Live> live(workload.slotCount, Live{0, 0, false});
    uint64_t failures = 0;
    for (const vessra::bench::TraceOp& op : workload.ops) {
        if (op.allocate) {
            const std::optional<uint64_t> offset = list.Allocate(op.size, op.alignment);
            live[op.slot] = Live{offset.value_or(0), op.size, offset.has_value()};
            if (!offset) {
                ++failures;
            } else if (meter != nullptr) {
                meter->OnAllocate(*offset, op.size, op.size);
            }
        } else if (live[op.slot].valid) {
            if (meter != nullptr) {
                meter->OnFree(live[op.slot].offset, live[op.slot].size, live[op.slot].size);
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
    constexpr uint64_t kSearchStep = 1ull << 20;
    uint64_t low = peakLive / kSearchStep;            // too small or just enough
    uint64_t high = kBlockSize / kSearchStep;         // the benchmark's block: enough
    if (run(Trace(), strategy, 2 * peakLive, nullptr) == 0) {
        high = (2 * peakLive + kSearchStep - 1) / kSearchStep;
    }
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

void Measure(benchmark::State& state, RunFunction run, uint32_t strategy, Result& result)
{
    const Workload& workload = Trace();
    uint64_t failures = 0;
    for (auto _ : state) {
        failures = run(workload, strategy, kBlockSize, nullptr);
        benchmark::ClobberMemory();
    }
    WasteMeter meter;
    run(workload, strategy, kBlockSize, &meter);
    const double pairs = static_cast<double>(workload.pairCount) * static_cast<double>(state.iterations());
    state.counters["pairs/s"] = benchmark::Counter(pairs, benchmark::Counter::kIsRate);
    // The block-size search replays the trace about ten times: only for the compared pair.
    uint64_t minimumBlock = 0;
    double waste = 0.0;
    if (&result != &g_unused) {
        minimumBlock = MinimumBlockSize(run, strategy, meter.PeakLiveBytes());
        waste = 1.0 - static_cast<double>(meter.PeakLiveBytes()) / static_cast<double>(minimumBlock);
        state.counters["waste_%"] = waste * 100.0;
    }
    state.counters["span_waste_%"] = meter.MeanWaste() * 100.0;
    state.counters["failed"] = static_cast<double>(failures);
    result.waste = waste;
    result.spanWaste = meter.MeanWaste();
    result.minimumBlock = minimumBlock;
    result.peakLive = meter.PeakLiveBytes();
}

void BM_Tlsf(benchmark::State& state)
{
    const auto strategy = static_cast<uint32_t>(state.range(0));
    Measure(state, RunTlsf, strategy, strategy == 0 ? g_tlsf : g_unused);
}

void BM_FirstFitFreeList(benchmark::State& state)
{
    Measure(state, RunFirstFit, 0, g_firstFit);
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

// Keeps the pairs/s of each benchmark for the closing comparison.
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            const auto it = run.counters.find("pairs/s");
            // With repetitions the mean stands for the benchmark.
            const bool isMean = run.run_type == Run::RT_Aggregate && run.aggregate_name == "mean";
            if (it == run.counters.end() || (run.run_type != Run::RT_Iteration && !isMean)) {
                continue;
            }
            std::string name = run.benchmark_name();
            if (isMean) {
                name = name.substr(0, name.size() - std::string("_mean").size());
            }
            if (name == "BM_Tlsf/strategy:0/real_time") {
                g_tlsf.pairsPerSecond = it->second.value;
            } else if (name.find("BM_FirstFitFreeList") == 0) {
                g_firstFit.pairsPerSecond = it->second.value;
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const Workload& workload = Trace();
    std::printf("\n%llu operations, %llu alloc+free pairs, sizes 256 B - 4 MiB\n",
                static_cast<unsigned long long>(workload.ops.size()),
                static_cast<unsigned long long>(workload.pairCount));
    constexpr double kMiBDouble = 1024.0 * 1024.0;
    auto print = [&](const char* name, const Result& result) {
        std::printf("%-22s %6.2f M pairs/s, waste %5.2f %% (peak live %.0f MiB, smallest block %.0f MiB), "
                    "span waste %5.2f %%\n",
                    name, result.pairsPerSecond / 1e6, result.waste * 100.0,
                    static_cast<double>(result.peakLive) / kMiBDouble,
                    static_cast<double>(result.minimumBlock) / kMiBDouble, result.spanWaste * 100.0);
    };
    print("TLSF (default):", g_tlsf);
    print("First-fit free list:", g_firstFit);
    if (g_firstFit.pairsPerSecond > 0.0) {
        std::printf("TLSF / first fit: %.1fx\n", g_tlsf.pairsPerSecond / g_firstFit.pairsPerSecond);
    }
    return 0;
}
