// The allocator's own cost per resource over the fake device, whose calls cost next to nothing:
// placed against committed-only, with and without locks, and from four threads at once.
#include "fake_d3d12.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

using D3D12Qa::AllocationDesc;
using D3D12Qa::Allocator;
using D3D12Qa::AllocatorDesc;
using D3D12Qa::test::FakeAdapter;
using D3D12Qa::test::FakeDevice;

// 65536 bytes is Direct3D 12's default placement alignment, so a placed buffer of this size fills
// its slot exactly.
constexpr UINT64 kBufferSize = 65536;
constexpr int kLiveResources = 64; // kept alive so that blocks hold several placements

// Direct3D 12 wants a buffer to have height, depth and mip count 1, row-major layout and an
// unknown format, which the zero initialisation supplies.
D3D12_RESOURCE_DESC Buffer()
{
    D3D12_RESOURCE_DESC desc{};
    desc.Dimension = D3D12_RESOURCE_DIMENSION_BUFFER;
    desc.Width = kBufferSize;
    desc.Height = 1;
    desc.DepthOrArraySize = 1;
    desc.MipLevels = 1;
    desc.SampleDesc.Count = 1;
    desc.Layout = D3D12_TEXTURE_LAYOUT_ROW_MAJOR;
    return desc;
}

struct Setup {
    FakeDevice device;
    FakeAdapter adapter;
    Allocator* allocator = nullptr;

    explicit Setup(UINT flags)
    {
        // The fake adapter's answers are set before CreateAllocator is handed the adapter. Each
        // budget is 8 GiB, far above the 4 MiB that 64 live buffers of 64 KiB take up.
        adapter.offerAdapter3 = true;
        adapter.answers[0].info.Budget = UINT64{8} << 30;
        adapter.answers[1].info.Budget = UINT64{8} << 30;
        const AllocatorDesc desc{flags, &device, 0, nullptr, &adapter};
        D3D12Qa::CreateAllocator(&desc, &allocator);
    }
    // The destructor body runs before the members are destroyed, so the allocator goes while its
    // device and adapter still exist.
    ~Setup() { allocator->Release(); }
};

void CreateAndRelease(benchmark::State& state, Allocator& allocator)
{
    const AllocationDesc allocDesc{0, D3D12_HEAP_TYPE_DEFAULT, 0, nullptr, nullptr};
    const D3D12_RESOURCE_DESC buffer = Buffer();
    std::vector<D3D12Qa::Allocation*> live(kLiveResources, nullptr);
    size_t next = 0;
    for (auto _ : state) {
        // The vector is used as a ring: the first 64 iterations only create, and from then on each
        // one releases the oldest allocation before refilling its slot.
        D3D12Qa::Allocation*& slot = live[next++ % live.size()];
        if (slot != nullptr) {
            slot->Release();
        }
        allocator.CreateResource(&allocDesc, &buffer, D3D12_RESOURCE_STATE_COMMON, nullptr, &slot,
                                 IID_ID3D12Resource, nullptr);
    }
    for (D3D12Qa::Allocation* allocation : live) {
        if (allocation != nullptr) {
            allocation->Release();
        }
    }
    state.counters["pairs/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_CreateRelease(benchmark::State& state)
{
    Setup setup(static_cast<UINT>(state.range(0)));
    CreateAndRelease(state, *setup.allocator);
    // A new Setup is built for each run, so the count starts afresh with it, though it also takes
    // in queries made outside the timed loop.
    state.counters["budget queries/1000 pairs"] =
        1000.0 * static_cast<double>(setup.adapter.queryCalls) / static_cast<double>(state.iterations());
}

BENCHMARK(BM_CreateRelease)
    ->ArgName("flags")
    ->Arg(D3D12Qa::ALLOCATOR_FLAG_NONE)
    ->Arg(D3D12Qa::ALLOCATOR_FLAG_NO_LOCKING)
    ->Arg(D3D12Qa::ALLOCATOR_FLAG_COMMITTED_ONLY);

// One allocator shared by the benchmark's threads, alive until the program ends.
void BM_CreateReleaseThreads(benchmark::State& state)
{
    // Initialisation of a local static is thread-safe: one thread builds the Setup while the
    // others wait for it.
    static Setup shared(D3D12Qa::ALLOCATOR_FLAG_NONE);
    CreateAndRelease(state, *shared.allocator);
}

BENCHMARK(BM_CreateReleaseThreads)->Threads(1)->Threads(4)->UseRealTime();

} // namespace
