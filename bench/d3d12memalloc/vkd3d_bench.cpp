// Resource creation and release through the allocator on the real device (vkd3d over the Vulkan
// driver): placed in shared heaps against committed memory of its own.
#include "d3d12memalloc/d3d12qa.h"
#include "d3d12memalloc/vulkan_budget_adapter.h"

#include <vkd3d.h>
#include <vkd3d_utils.h>

#include <benchmark/benchmark.h>

#include <vector>

namespace {

constexpr UINT64 kBufferSize = 65536;
constexpr int kLiveResources = 64; // kept alive so that blocks hold several placements

// Owns one reference to each of the three objects. The constructor cannot return an error, so a
// null allocator is the sign that some step failed.
struct Device {
    ID3D12Device* device = nullptr;
    IDXGIAdapter3* adapter = nullptr;
    D3D12Qa::Allocator* allocator = nullptr;

    Device()
    {
        vkd3d_instance_create_info instanceInfo{};
        instanceInfo.type = VKD3D_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
        instanceInfo.pfn_signal_event = vkd3d_signal_event;
        // Tells vkd3d how wide the characters of its strings are, since WCHAR and the platform's
        // wchar_t can differ in size.
        instanceInfo.wchar_size = sizeof(WCHAR);
        vkd3d_device_create_info deviceInfo{};
        deviceInfo.type = VKD3D_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
        deviceInfo.minimum_feature_level = D3D_FEATURE_LEVEL_11_0;
        deviceInfo.instance_create_info = &instanceInfo;
        // The order matters: the budget adapter is built from the device, and the short-circuit
        // skips it when device creation failed.
        if (FAILED(vkd3d_create_device(&deviceInfo, IID_ID3D12Device, reinterpret_cast<void**>(&device))) ||
            FAILED(D3D12Qa::CreateVulkanBudgetAdapter(device, &adapter))) {
            return;
        }
        const D3D12Qa::AllocatorDesc desc{D3D12Qa::ALLOCATOR_FLAG_NONE, device, 0, nullptr, adapter};
        D3D12Qa::CreateAllocator(&desc, &allocator);
    }
    ~Device()
    {
        // The allocator is released first because it was created from the other two, and the
        // device last. The casts give the list a single element type, and the null check covers a
        // constructor that stopped early.
        for (IUnknown* object : {static_cast<IUnknown*>(allocator), static_cast<IUnknown*>(adapter),
                                 static_cast<IUnknown*>(device)}) {
            if (object != nullptr) {
                object->Release();
            }
        }
    }
};

void BM_Vkd3dCreateRelease(benchmark::State& state)
{
    // The library may call this function several times with growing iteration counts. Being
    // static, the device is created once and serves both flag values.
    static Device device;
    if (device.allocator == nullptr) {
        state.SkipWithError("no vkd3d device");
        return;
    }
    D3D12_RESOURCE_DESC buffer{};
    buffer.Dimension = D3D12_RESOURCE_DIMENSION_BUFFER;
    buffer.Width = kBufferSize;
    buffer.Height = 1;
    buffer.DepthOrArraySize = 1;
    buffer.MipLevels = 1;
    buffer.SampleDesc.Count = 1;
    buffer.Layout = D3D12_TEXTURE_LAYOUT_ROW_MAJOR;
    // Here the benchmark argument is a flag of the single allocation, not of the allocator, so
    // placed and committed runs share one allocator.
    const D3D12Qa::AllocationDesc allocDesc{static_cast<UINT>(state.range(0)), D3D12_HEAP_TYPE_DEFAULT, 0, nullptr,
                                            nullptr};
    std::vector<D3D12Qa::Allocation*> live(kLiveResources, nullptr);
    size_t next = 0;
    for (auto _ : state) {
        // Once the ring of 64 slots is full, each iteration releases the oldest resource and
        // creates one in its place.
        D3D12Qa::Allocation*& slot = live[next++ % live.size()];
        if (slot != nullptr) {
            slot->Release();
        }
        if (FAILED(device.allocator->CreateResource(&allocDesc, &buffer, D3D12_RESOURCE_STATE_COMMON, nullptr,
                                                    &slot, IID_ID3D12Resource, nullptr))) {
            state.SkipWithError("CreateResource failed");
            // SkipWithError only marks the run as failed; leaving the loop has to be done by hand.
            break;
        }
    }
    // Drains the ring so that the next run on the shared allocator does not start with this run's
    // resources still live.
    for (D3D12Qa::Allocation* allocation : live) {
        if (allocation != nullptr) {
            allocation->Release();
        }
    }
    state.counters["pairs/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_Vkd3dCreateRelease)
    ->ArgName("flags")
    ->Arg(D3D12Qa::ALLOCATION_FLAG_NONE)
    ->Arg(D3D12Qa::ALLOCATION_FLAG_FORCE_COMMITTED);

} // namespace
