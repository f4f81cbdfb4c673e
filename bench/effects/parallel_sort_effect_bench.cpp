// Keys per second of the parallel sort effect (through the Vulkan effects backend) for 1M and 4M
// random keys, with and without payload, direct and indirect, against std::sort of the same data
// on one CPU core in the same process. Each GPU row reports keys/s from the submit-to-wait wall
// time, GPU keys/s from timestamps around the sort, and GPU/CPU, the wall-time ratio to the CPU
// row of the same size and payload (the CPU rows run first).

#include "lum_parallelsort.h"
#include "lum_vk.h"

#include "bench_vk_device.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <utility>
#include <vector>

namespace
{
    // The upper limit for one sort: 4 << 20 = 4,194,304 keys, the larger of the two registered
    // counts. It sizes both buffers and the context's maxEntries, so registering a larger count
    // means raising it first, or the copies into the mapped buffers would run past their end.
    constexpr uint32_t kMaxKeys = 4u << 20;

    constexpr char kBenchName[] = "effects_parallelsort_bench";

    [[noreturn]] void Fail(const char* what) { benchvk::Fail(kBenchName, what); }

    // Stops at anything but VK_SUCCESS. Since Fail does not return, the lines after a Check can
    // use the handle just created without testing it.
    void Check(VkResult result, const char* what)
    {
        if (result != VK_SUCCESS)
            Fail(what);
    }

    // The shared bench device with one configured effects backend.
    class BenchDevice
    {
      public:
        BenchDevice() { m_backend = m_vk.Backend(); }

        // The device is created on the first call, not at program start. BM_StdSort does not call
        // this, so the CPU rows run before the GPU device exists.
        static BenchDevice& Get()
        {
            static BenchDevice s_device;
            return s_device;
        }

        // Records through record() between two timestamps, submits and waits; returns the GPU
        // seconds between the timestamps.
        template <typename Record>
        double Run(Record record)
        {
            return m_vk.TimeOnGpu(record);
        }

        VkDevice         Device() const { return m_vk.Device(); }
        VkPhysicalDevice PhysicalDevice() const { return m_vk.PhysicalDevice(); }
        LumInterface     Backend() const { return m_backend; }

      private:
        // Declared before m_backend and built first, because the constructor body asks it for the
        // backend.
        benchvk::BenchVkDevice m_vk{ kBenchName };
        LumInterface           m_backend = {};
    };

    // A host-visible storage buffer of kMaxKeys 32-bit values, mapped.
    class KeyBuffer
    {
      public:
        // Creates the buffer, finds a memory type, then allocates, binds and maps. The mapping
        // stays open for the object's whole life, so Data() can be used between submits.
        KeyBuffer()
        {
            VkDevice           device = BenchDevice::Get().Device();
            VkBufferCreateInfo info   = {};
            info.sType                = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
            info.size                 = VkDeviceSize(kMaxKeys) * 4;
            info.usage                = VK_BUFFER_USAGE_STORAGE_BUFFER_BIT;
            Check(vkCreateBuffer(device, &info, nullptr, &m_buffer), "vkCreateBuffer");
            VkMemoryRequirements requirements;
            vkGetBufferMemoryRequirements(device, m_buffer, &requirements);
            VkPhysicalDeviceMemoryProperties memory;
            vkGetPhysicalDeviceMemoryProperties(BenchDevice::Get().PhysicalDevice(), &memory);
            // Coherent memory lets the host's key copies and the read-back in the sortedness check
            // work without flushing or invalidating mapped ranges.
            const VkMemoryPropertyFlags wanted = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
            uint32_t                    type   = UINT32_MAX;
            // Takes the lowest type that the buffer allows and that has both properties. With
            // memoryTypeBits 0b1010, only types 1 and 3 are candidates; if type 1 is not
            // host-visible, type 3 is chosen. UINT32_MAX stands for "none yet" and also ends the
            // loop once a type is found.
            for (uint32_t i = 0; i < memory.memoryTypeCount && type == UINT32_MAX; ++i)
                if ((requirements.memoryTypeBits & (1u << i)) != 0 && (memory.memoryTypes[i].propertyFlags & wanted) == wanted)
                    type = i;
            if (type == UINT32_MAX)
                Fail("no host-visible memory type");
            VkMemoryAllocateInfo allocate = {};
            allocate.sType                = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
            // The driver's required size, which may be larger than the 16 MiB asked for in
            // info.size.
            allocate.allocationSize       = requirements.size;
            allocate.memoryTypeIndex      = type;
            Check(vkAllocateMemory(device, &allocate, nullptr, &m_memory), "vkAllocateMemory");
            vkBindBufferMemory(device, m_buffer, m_memory, 0);
            void* data = nullptr;
            vkMapMemory(device, m_memory, 0, VK_WHOLE_SIZE, 0, &data);
            m_data = static_cast<uint32_t*>(data);
        }
        // Freeing the memory also ends its mapping. The GPU must be done with the buffer by now,
        // which holds because Run waits for each submit.
        ~KeyBuffer()
        {
            vkDestroyBuffer(BenchDevice::Get().Device(), m_buffer, nullptr);
            vkFreeMemory(BenchDevice::Get().Device(), m_memory, nullptr);
        }
        // A copy would hold the same handles, and both destructors would then release them.
        KeyBuffer(const KeyBuffer&)            = delete;
        KeyBuffer& operator=(const KeyBuffer&) = delete;

        uint32_t*   Data() { return m_data; }
        // Describes the whole buffer, 16,777,216 bytes in 4-byte elements, whatever the row's key
        // count. How many keys to sort is passed separately in numKeysToSort.
        LumResource Resource() const
        {
            const LumResourceDescription description = { LUM_RESOURCE_TYPE_BUFFER, LUM_SURFACE_FORMAT_UNKNOWN, kMaxKeys * 4, 4, 0, 0,
                                                         LUM_RESOURCE_FLAGS_NONE, LUM_RESOURCE_USAGE_UAV };
            return lumGetResourceVK(m_buffer, description, u"BenchKeys", LUM_RESOURCE_STATE_UNORDERED_ACCESS);
        }

      private:
        VkBuffer       m_buffer = VK_NULL_HANDLE;
        VkDeviceMemory m_memory = VK_NULL_HANDLE;
        uint32_t*      m_data   = nullptr;
    };

    std::vector<uint32_t> MakeKeys(uint32_t count)
    {
        // Seeding with the count gives the same keys for the same size on each call, so the CPU
        // and GPU rows sort identical data.
        std::mt19937          random(count);
        std::vector<uint32_t> keys(count);
        for (uint32_t& key : keys)
            key = random();
        return keys;
    }

    // CPU keys/s by (count, payload).
    std::map<std::pair<int64_t, int64_t>, double>& CpuKeysPerSecond()
    {
        // Keyed by the raw benchmark arguments, such as { 1048576, 1 }. The benchmark library may
        // call a function several times while it settles the iteration count; each call overwrites
        // the entry, so the last rate stays.
        static std::map<std::pair<int64_t, int64_t>, double> s_rates;
        return s_rates;
    }

    // std::sort on this thread: the keys alone, or (key, index) pairs ordered by key.
    void BM_StdSort(benchmark::State& state)
    {
        const uint32_t              count   = static_cast<uint32_t>(state.range(0));
        const bool                  payload = state.range(1) != 0;
        const std::vector<uint32_t> keys    = MakeKeys(count);
        std::vector<uint32_t>       work;
        std::vector<std::pair<uint32_t, uint32_t>> pairs;
        double                                     seconds = 0.0;
        for (auto _ : state)
        {
            // Sorting destroys the random order, so the input is restored before each iteration,
            // outside both clocks.
            state.PauseTiming();
            if (payload)
            {
                pairs.resize(count);
                for (uint32_t i = 0; i < count; ++i)
                    pairs[i] = { keys[i], i };
            }
            else
                work = keys;
            state.ResumeTiming();
            // A clock of its own, next to the library's, because the rate is needed here as a
            // plain number to store for the GPU rows.
            const auto start = std::chrono::steady_clock::now();
            if (payload)
                std::sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
            else
                std::sort(work.begin(), work.end());
            seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            benchmark::DoNotOptimize(work.data());
            benchmark::DoNotOptimize(pairs.data());
        }
        // For example, 1,048,576 keys sorted 10 times in 0.5 s gives 20,971,520 keys/s.
        const double rate = double(count) * double(state.iterations()) / seconds;
        CpuKeysPerSecond()[{ state.range(0), state.range(1) }] = rate;
        state.counters["keys/s"]                               = rate;
    }

    // Arguments: key count, payload (0/1), indirect (0/1).
    void BM_EffectSort(benchmark::State& state)
    {
        BenchDevice&   bench    = BenchDevice::Get();
        const uint32_t count    = static_cast<uint32_t>(state.range(0));
        const bool     payload  = state.range(1) != 0;
        const bool     indirect = state.range(2) != 0;
        const std::vector<uint32_t> keys = MakeKeys(count);

        LumParallelSortContextDescription description = {};
        description.flags      = (payload ? LUM_PARALLELSORT_PAYLOAD_SORT : 0) | (indirect ? LUM_PARALLELSORT_INDIRECT_SORT : 0);
        // The same for both sizes, so the 1M rows also run in a context made for 4M keys.
        description.maxEntries = kMaxKeys;
        description.backendInterface = bench.Backend();
        // The unique_ptr only frees the struct's storage; what the effect created inside it is
        // released by lumParallelSortContextDestroy below.
        auto context                 = std::make_unique<LumParallelSortContext>();
        if (lumParallelSortContextCreate(context.get(), &description) != LUM_OK)
        {
            state.SkipWithError("context creation failed");
            return;
        }
        KeyBuffer keyBuffer;
        KeyBuffer payloadBuffer;
        // Filled once, with each key's index as in the CPU pairs. Only the keys are restored
        // between iterations.
        for (uint32_t i = 0; i < count; ++i)
            payloadBuffer.Data()[i] = i;
        LumParallelSortDispatchDescription dispatch = {};
        dispatch.keyBuffer                          = keyBuffer.Resource();
        dispatch.payloadBuffer                      = payloadBuffer.Resource();
        dispatch.numKeysToSort                      = count;

        double wallSeconds = 0.0, gpuSeconds = 0.0;
        for (auto _ : state)
        {
            state.PauseTiming();
            // The sorted keys come back in this same buffer, so without this copy each later
            // iteration would sort data already in order.
            std::memcpy(keyBuffer.Data(), keys.data(), keys.size() * sizeof(uint32_t));
            state.ResumeTiming();
            // Starts before recording, so the wall time covers recording, submit and wait, while
            // gpuSeconds covers only the span between the timestamps.
            const auto start = std::chrono::steady_clock::now();
            gpuSeconds += bench.Run([&](VkCommandBuffer cmd) {
                dispatch.commandList = cmd;
                if (lumParallelSortContextDispatch(context.get(), &dispatch) != LUM_OK)
                    state.SkipWithError("dispatch failed");
            });
            wallSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        }
        // Checks the result of the last iteration, and only the first count entries, since the 1M
        // rows leave the rest of the buffer unfilled.
        if (!std::is_sorted(keyBuffer.Data(), keyBuffer.Data() + count))
            state.SkipWithError("the keys came back unsorted");
        lumParallelSortContextDestroy(context.get());

        const double iterations = double(state.iterations());
        const double rate       = double(count) * iterations / wallSeconds;
        state.counters["keys/s"]     = rate;
        state.counters["GPU keys/s"] = double(count) * iterations / gpuSeconds;
        // The key leaves out the indirect flag, so direct and indirect rows share one baseline.
        // Using find() instead of [] means that a CPU row filtered out on the command line just
        // drops the ratio, rather than inserting a zero rate to divide by.
        const auto cpu               = CpuKeysPerSecond().find({ state.range(0), state.range(1) });
        if (cpu != CpuKeysPerSecond().end())
            state.counters["GPU/CPU"] = rate / cpu->second;
    }

    // The CPU rows run first, so each GPU row finds its baseline.
    BENCHMARK(BM_StdSort)->ArgsProduct({ { 1 << 20, 4 << 20 }, { 0, 1 } })->Unit(benchmark::kMillisecond)->UseRealTime();
    // Gives 2 x 2 x 2 = 8 rows. Real time is used because the thread spends much of a run waiting
    // for the GPU, which CPU time would miss.
    BENCHMARK(BM_EffectSort)
        ->ArgsProduct({ { 1 << 20, 4 << 20 }, { 0, 1 }, { 0, 1 } })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
} // namespace

BENCHMARK_MAIN();
