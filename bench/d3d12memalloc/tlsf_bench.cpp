// The Direct3D 12 allocator's TLSF block metadata against a plain first-fit free list, on the
// mixed trace of the Vulkan allocator's benchmark, in two placements: as the allocator places
// resources in a heap (buffers in 64 KiB pages, textures of at most 64 KiB in 4 KiB pages, larger
// ones in 64 KiB pages), and with the traced sizes and alignments as they are. Heaps have no
// granularity.
#include "block_metadata_tlsf.h"
#include "first_fit_free_list.h"
#include "workload.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using D3D12Qa::BlockMetadata_TLSF;
using D3D12Qa::HostMemory;
using D3D12Qa::PlacementRequest;
using vessra::bench::FirstFitFreeList;
using vessra::bench::TraceOp;
using vessra::bench::WasteAtPeak;
using vessra::bench::WasteMeter;
using vessra::bench::Workload;

constexpr uint64_t kOperations = 1'000'000;
constexpr uint32_t kSeed = 2024; // the Vulkan benchmark's trace
// The whole trace is replayed inside a single block of 1 GiB; a request that does not fit counts
// as a failure instead of opening another block.
constexpr uint64_t kBlockSize = 1ull << 30;
constexpr double kMiB = 1024.0 * 1024.0;

constexpr uint64_t kPage = 65536;
constexpr uint64_t kSmallPage = 4096;

struct Placement {
    uint64_t size;
    uint64_t alignment;
};

enum class Layout { HeapPages, Traced };

Placement PlacementOf(const TraceOp& op, Layout layout)
{
    if (layout == Layout::Traced) {
        return {op.size, op.alignment};
    }
    // Only a texture of at most 64 KiB gets the small page. A 5000-byte texture becomes 8192 bytes
    // aligned to 4096, while a 5000-byte buffer becomes 65536 bytes aligned to 65536, and a
    // 100000-byte texture takes two large pages, 131072 bytes.
    const uint64_t page = op.image && op.size <= kPage ? kSmallPage : kPage;
    return {(op.size + page - 1) / page * page, page};
}

// Built on the first call and then shared, so each strategy and layout replays the same
// operations.
const Workload& Trace()
{
    static const Workload workload = vessra::bench::MakeWorkload(kOperations, kSeed);
    return workload;
}

// Replays the trace on fresh metadata and returns how many allocations found no room. The handles
// vector maps a trace slot to its allocation, with 0 meaning that the slot holds nothing. A handle
// is not cleared when freed, so the trace must allocate a slot again before it frees it again. A
// null meter leaves out the waste accounting.
uint64_t RunTlsf(const Workload& workload, UINT strategy, Layout layout, WasteMeter* meter)
{
    static const HostMemory host(nullptr);
    BlockMetadata_TLSF metadata(host);
    metadata.Init(kBlockSize);
    std::vector<uint64_t> handles(workload.slotCount, 0);
    uint64_t failures = 0;
    for (const TraceOp& op : workload.ops) {
        if (op.allocate) {
            const Placement placement = PlacementOf(op, layout);
            PlacementRequest request{};
            // Allocation takes two steps: FindPlacement only picks a spot and fills the request,
            // and Place then commits it. The handle in the request is what later identifies the
            // allocation.
            if (!metadata.FindPlacement(placement.size, placement.alignment, false, strategy, &request)) {
                ++failures;
                // Clearing the handle makes the matching free in the trace a no-op; otherwise it
                // would free whatever the slot held before.
                handles[op.slot] = 0;
                continue;
            }
            metadata.Place(request, placement.size, nullptr);
            handles[op.slot] = request.handle;
            if (meter != nullptr) {
                // The meter gets both the rounded size and the traced one, since their difference
                // is the page rounding. A 5000-byte texture placed in 8192 bytes adds 3192 bytes
                // of it.
                meter->OnAllocate(metadata.OffsetOf(request.handle), placement.size, op.size);
            }
        } else if (handles[op.slot] != 0) {
            if (meter != nullptr) {
                // The meter is told first because the offset is looked up through the handle,
                // which must still be live at that point.
                meter->OnFree(metadata.OffsetOf(handles[op.slot]));
            }
            metadata.FreeAllocation(handles[op.slot]);
        }
    }
    return failures;
}

// The same replay over the free list. The strategy is ignored, as the parameter exists only to
// match RunFunction.
uint64_t RunFirstFit(const Workload& workload, UINT, Layout layout, WasteMeter* meter)
{
    FirstFitFreeList list(kBlockSize);
    // An optional is needed here because 0 is a valid offset and could not mark an empty slot. The
    // sizes are kept alongside because Free takes the size as well as the offset.
    std::vector<std::optional<uint64_t>> offsets(workload.slotCount);
    std::vector<uint64_t> sizes(workload.slotCount, 0);
    uint64_t failures = 0;
    for (const TraceOp& op : workload.ops) {
        if (op.allocate) {
            const Placement placement = PlacementOf(op, layout);
            // A failed allocation stores an empty optional, so the matching free later in the
            // trace is skipped.
            offsets[op.slot] = list.Allocate(placement.size, placement.alignment);
            sizes[op.slot] = placement.size;
            if (!offsets[op.slot]) {
                ++failures;
            } else if (meter != nullptr) {
                meter->OnAllocate(*offsets[op.slot], placement.size, op.size);
            }
        } else if (offsets[op.slot]) {
            if (meter != nullptr) {
                meter->OnFree(*offsets[op.slot]);
            }
            list.Free(*offsets[op.slot], sizes[op.slot]);
        }
    }
    return failures;
}

using RunFunction = uint64_t (*)(const Workload&, UINT, Layout, WasteMeter*);

// One iteration is one full replay, including the set-up of the block's bookkeeping. The meter is
// null so that its cost stays out of the timing.
void Measure(benchmark::State& state, RunFunction run, UINT strategy, Layout layout)
{
    // Fetched ahead of the loop, so that generating the trace is not timed.
    const Workload& workload = Trace();
    uint64_t failures = 0;
    for (auto _ : state) {
        failures = run(workload, strategy, layout, nullptr);
        benchmark::ClobberMemory();
    }
    // Pairs whose allocation failed are counted too, so the rate should be read together with the
    // "failed" counter. That counter holds the last replay's failures, not a sum over the
    // iterations.
    const double pairs = static_cast<double>(workload.pairCount) * static_cast<double>(state.iterations());
    state.counters["pairs/s"] = benchmark::Counter(pairs, benchmark::Counter::kIsRate);
    state.counters["failed"] = static_cast<double>(failures);
}

void BM_D3D12Tlsf(benchmark::State& state)
{
    Measure(state, RunTlsf, static_cast<UINT>(state.range(0)), Layout::HeapPages);
}

void BM_FirstFitFreeList(benchmark::State& state)
{
    Measure(state, RunFirstFit, 0, Layout::HeapPages);
}

void BM_D3D12TlsfTraced(benchmark::State& state)
{
    Measure(state, RunTlsf, 0, Layout::Traced);
}

void BM_FirstFitFreeListTraced(benchmark::State& state)
{
    Measure(state, RunFirstFit, 0, Layout::Traced);
}

// 0 is the default search, the one the allocator's block lists use.
BENCHMARK(BM_D3D12Tlsf)
    ->ArgName("strategy")
    ->Arg(0)
    ->Arg(D3D12Qa::ALLOCATION_FLAG_SEARCH_TIGHTEST)
    ->Arg(D3D12Qa::ALLOCATION_FLAG_SEARCH_FASTEST)
    ->Arg(D3D12Qa::ALLOCATION_FLAG_SEARCH_LOWEST_OFFSET)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
// UseRealTime appends "/real_time" to the benchmark's name. SummaryReporter matches on the slash
// this adds, so dropping the call here would leave the summary at zero.
BENCHMARK(BM_FirstFitFreeList)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_D3D12TlsfTraced)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FirstFitFreeListTraced)->Unit(benchmark::kMillisecond)->UseRealTime();

// Filled by SummaryReporter and read in main after the run. A value stays 0 when a command-line
// filter leaves its benchmark out.
double g_tlsfPairsPerSecond = 0.0;
double g_firstFitPairsPerSecond = 0.0;
double g_tlsfTracedPairsPerSecond = 0.0;
double g_firstFitTracedPairsPerSecond = 0.0;

// Keeps the pairs/s of the compared pair for the closing summary.
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            const auto it = run.counters.find("pairs/s");
            // Single runs and medians are accepted; the other aggregates, such as mean and
            // standard deviation, are not. With repetitions the aggregates are reported after the
            // single runs, so the median is the value that remains.
            const bool isMedian = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (it == run.counters.end() || (run.run_type != Run::RT_Iteration && !isMedian)) {
                continue;
            }
            const std::string name = run.benchmark_name();
            // Comparing the result of find with 0 tests for a prefix. The trailing slash keeps
            // "BM_FirstFitFreeList/" from matching the Traced variant, and "strategy:0/" picks the
            // default search alone.
            if (name.find("BM_D3D12Tlsf/strategy:0/") == 0) {
                g_tlsfPairsPerSecond = it->second.value;
            } else if (name.find("BM_FirstFitFreeList/") == 0) {
                g_firstFitPairsPerSecond = it->second.value;
            } else if (name.find("BM_D3D12TlsfTraced/") == 0) {
                g_tlsfTracedPairsPerSecond = it->second.value;
            } else if (name.find("BM_FirstFitFreeListTraced/") == 0) {
                g_firstFitTracedPairsPerSecond = it->second.value;
            }
        }
        // The base class still prints the usual table; without this call the console would show
        // only the closing summary.
        ConsoleReporter::ReportRuns(runs);
    }
};

// Replays the trace once more, outside any timing, with a meter attached. It therefore works for
// strategies whose benchmark was filtered out.
void PrintWaste(const char* name, RunFunction run, UINT strategy, Layout layout = Layout::HeapPages)
{
    WasteMeter meter(Trace());
    run(Trace(), strategy, layout, &meter);
    const WasteAtPeak& peak = meter.AtPeak();
    std::printf("%-24s waste %5.2f %% (page rounding %.1f MiB, stranded %.2f MiB, usable holes %.1f MiB at a "
                "peak of %.0f MiB), span waste %5.2f %%\n",
                name, peak.Waste() * 100.0, static_cast<double>(peak.padding) / kMiB,
                static_cast<double>(peak.stranded) / kMiB,
                static_cast<double>(peak.usableHoles) / kMiB, static_cast<double>(peak.requested) / kMiB,
                meter.MeanSpanWaste() * 100.0);
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    // Initialize removes the flags it knows from argv, so anything left over is a mistyped or
    // unsupported argument.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const Workload& workload = Trace();
    double load[1] = {0.0};
    // getloadavg returns the number of samples it wrote, or -1 on failure; the load is then
    // printed as 0.0.
    const bool haveLoad = getloadavg(load, 1) == 1;
    std::printf("\n%llu operations, %llu alloc+free pairs, sizes 256 B - 4 MiB; "
                "load average %.1f on %u cores\n",
                static_cast<unsigned long long>(workload.ops.size()),
                static_cast<unsigned long long>(workload.pairCount), haveLoad ? load[0] : 0.0,
                std::thread::hardware_concurrency());
    auto printSpeed = [](const char* layout, double tlsf, double firstFit) {
        std::printf("%s: TLSF (default) %.2f M pairs/s, first-fit free list %.2f M pairs/s", layout, tlsf / 1e6,
                    firstFit / 1e6);
        // The ratio is left out when the first-fit benchmark did not run, which also avoids
        // dividing by zero. Speeds of 20e6 and 5e6 pairs/s print as 20.00 M, 5.00 M and 4.0x.
        if (firstFit > 0.0) {
            std::printf(", TLSF / first fit %.1fx", tlsf / firstFit);
        }
        std::printf("\n");
    };
    printSpeed("heap pages", g_tlsfPairsPerSecond, g_firstFitPairsPerSecond);
    printSpeed("traced sizes", g_tlsfTracedPairsPerSecond, g_firstFitTracedPairsPerSecond);
    PrintWaste("TLSF (default):", RunTlsf, 0);
    PrintWaste("First-fit free list:", RunFirstFit, 0);
    PrintWaste("TLSF (tightest):", RunTlsf, D3D12Qa::ALLOCATION_FLAG_SEARCH_TIGHTEST);
    PrintWaste("TLSF (fastest):", RunTlsf, D3D12Qa::ALLOCATION_FLAG_SEARCH_FASTEST);
    PrintWaste("TLSF (lowest offset):", RunTlsf, D3D12Qa::ALLOCATION_FLAG_SEARCH_LOWEST_OFFSET);
    PrintWaste("TLSF, traced sizes:", RunTlsf, 0, Layout::Traced);
    PrintWaste("First fit, traced sizes:", RunFirstFit, 0, Layout::Traced);
    std::printf("waste: at the peak of live requested bytes, the page rounding plus the free bytes between live\n"
                "  ranges too small for any request of the trace, over those bytes plus the live requested bytes;\n"
                "  span waste: mean of 1 - live requested bytes / highest live end\n");
    return 0;
}
