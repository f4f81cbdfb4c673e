// Keys per second of the GPU radix sort (direct count, keys only) on the machine's Vulkan
// device, against std::sort of the same keys on the CPU in the same run. Each row reports
// keys/s; the GPU rows also report GPU/CPU, the ratio to the CPU row of the same size (run
// first). The GPU time is the wall time of recording, submitting and waiting for the sort.
#include "rendermodules/parallelsort/parallel_sort.h"

#include "core/framework.h"
#include "core/platform/framework_internal.h"
#include "render/buffer.h"
#include "render/command_list.h"
#include "render/device.h"
#include "render/dynamic_buffer_pool.h"
#include "render/dynamic_resource_pool.h"
#include "render/resource_view.h"
#include "render/shader_compiler.h"
#include "render/upload_heap.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace vessra
{
    namespace
    {
        // Only what the sort needs: device, views, uploads and the two pools.
        class BenchFramework final : public Framework
        {
        public:
            BenchFramework()
                : Framework(&kParams)
            {
                // The device is created first and the pools last, and the destructor releases them
                // in exactly the reverse order. A member added here belongs at the mirrored place
                // in the destructor too.
                m_device                = Device::CreateDevice();
                m_resourceViewAllocator = ResourceViewAllocator::CreateResourceViewAllocator();
                m_uploadHeap            = UploadHeap::CreateUploadHeap();
                m_dynamicResourcePool   = std::make_unique<DynamicResourcePool>();
                m_dynamicBufferPool     = DynamicBufferPool::CreateDynamicBufferPool();
            }

            ~BenchFramework() override
            {
                // The queues are flushed before the first release, so no submitted work is still
                // using the buffers, uploads or views that the next lines free.
                m_device->FlushAllCommandQueues();
                m_dynamicBufferPool.reset();
                m_dynamicResourcePool.reset();
                m_uploadHeap.reset();
                m_resourceViewAllocator.reset();
                m_device.reset();
            }

        private:
            // kParams stores a pointer to kHeadless. Both are static, so the pointer stays valid
            // for the whole life of the framework object built from it.
            static inline FrameworkInitParamsInternal kHeadless{ true };
            static inline const FrameworkInitParams   kParams{ L"Vessra parallel sort benchmark", L"", &kHeadless };
        };

        // 4,194,304 keys, equal to the largest Arg of the GPU rows. The sorter is created once
        // with this capacity, so a larger row needs a larger value here.
        constexpr uint32_t kMaxKeys = 4u << 20;

        // Builds the framework on the first call and returns the same object afterwards. Only the
        // GPU benchmark calls it, so a run filtered to the CPU rows creates no device.
        BenchFramework& GetBenchFramework()
        {
            static std::unique_ptr<BenchFramework> s_framework = [] {
                // The framework logs where it runs and compiles from ./Shaders.
                const std::filesystem::path folder = std::filesystem::temp_directory_path() / "vessra_parallelsort_bench";
                std::filesystem::create_directories(folder);
                // This changes the working directory of the whole process, and it must happen
                // before the framework and the shader compiler are set up below.
                std::filesystem::current_path(folder);
                std::error_code error;
                // Removes the link an earlier run left behind, since creating a link over an
                // existing one throws. The error code overload keeps quiet when there is nothing
                // to remove, and only the link goes, not the folder it points to.
                std::filesystem::remove(folder / "Shaders", error);
                std::filesystem::create_directory_symlink(VESSRA_SHADER_SOURCE_DIR, folder / "Shaders");
                auto pFramework = std::make_unique<BenchFramework>();
                if (InitShaderCompiler() != 0)
                    std::abort();
                return pFramework;
            }();
            return *s_framework;
        }

        // The seed is the count itself, so the CPU and GPU rows of one size sort identical keys:
        // both 1 << 20 rows seed the generator with 1048576.
        std::vector<uint32_t> MakeKeys(uint32_t count)
        {
            std::mt19937          random(count);
            std::vector<uint32_t> keys(count);
            for (uint32_t& key : keys)
                key = random();
            return keys;
        }

        // Keyed by the row's key count. BM_StdSort writes the rates and BM_GpuRadixSort looks them
        // up.
        std::map<int64_t, double>& CpuKeysPerSecond()
        {
            static std::map<int64_t, double> s_rates;
            return s_rates;
        }

        void BM_StdSort(benchmark::State& state)
        {
            const std::vector<uint32_t> keys = MakeKeys(static_cast<uint32_t>(state.range(0)));
            std::vector<uint32_t>       work;
            double                      seconds = 0.0;
            for (auto _ : state)
            {
                state.PauseTiming();
                // Each pass starts from the unsorted keys again; without the copy, every pass
                // after the first would sort sorted data. The copy stays outside both clocks.
                work = keys;
                state.ResumeTiming();
                // A clock of its own next to the library's, so the reported rate leaves out the
                // cost of pausing and resuming the timer.
                const auto start = std::chrono::steady_clock::now();
                std::sort(work.begin(), work.end());
                seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
                benchmark::DoNotOptimize(work.data());
            }
            // For example, 1048576 keys over 10 iterations in 0.5 s give 20971520 keys/s.
            const double rate = static_cast<double>(state.range(0)) * static_cast<double>(state.iterations()) / seconds;
            // The library may call this function several times while it settles on an iteration
            // count. Each call overwrites the entry, so the rate of the last call is the one that
            // stays.
            CpuKeysPerSecond()[state.range(0)] = rate;
            state.counters["keys/s"] = rate;
        }

        void BM_GpuRadixSort(benchmark::State& state)
        {
            // Must run before s_sort is constructed. Function statics are destroyed in reverse
            // order of construction, so the sorter goes first, while the device still exists.
            GetBenchFramework();
            const uint32_t              count = static_cast<uint32_t>(state.range(0));
            const std::vector<uint32_t> keys  = MakeKeys(count);

            static ParallelSort s_sort;
            // A maximum of 0 marks a sorter that has not been created yet. Later rows and repeated
            // calls reuse the one made here.
            if (s_sort.GetMaxKeyCount() == 0)
                s_sort.Create(kMaxKeys, false, false);

            const BufferDesc        desc  = BufferDesc::Data(L"BenchKeys", count * 4, 4, 0, ResourceFlags::AllowUnorderedAccess);
            std::unique_ptr<Buffer> pKeys = Buffer::CreateBufferResource(&desc, ResourceState::UnorderedAccess);

            double seconds = 0.0;
            for (auto _ : state)
            {
                state.PauseTiming();
                // The sort works on this same buffer, so the unsorted keys are uploaded again
                // before each timed pass.
                pKeys->CopyDataImmediate(keys.data(), keys.size() * sizeof(uint32_t));
                state.ResumeTiming();
                const auto                   start = std::chrono::steady_clock::now();
                std::unique_ptr<CommandList> pList = GetDevice()->CreateCommandList(L"BenchSort", QueueType::Graphics);
                s_sort.Execute(pList.get(), count, pKeys.get(), nullptr);
                CloseCmdList(pList.get());
                std::vector<CommandList*> lists = { pList.get() };
                GetDevice()->ExecuteCommandListsImmediate(lists, QueueType::Graphics);
                seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
                // No frame loop runs here, so the pool's end of frame is called by hand once per
                // iteration, after the measured interval has been added.
                GetDynamicBufferPool()->EndFrame();
            }
            const double rate = static_cast<double>(count) * static_cast<double>(state.iterations()) / seconds;
            state.counters["keys/s"] = rate;
            // find is used instead of operator[], which would insert a rate of 0 and make the
            // ratio a division by zero. If a filter left out the CPU row, the counter is simply
            // absent.
            const auto cpu = CpuKeysPerSecond().find(state.range(0));
            if (cpu != CpuKeysPerSecond().end())
                state.counters["GPU/CPU"] = rate / cpu->second;
        }

        // The CPU rows run first, so each GPU row finds its baseline.
        BENCHMARK(BM_StdSort)->Arg(1 << 20)->Arg(4 << 20)->Unit(benchmark::kMillisecond)->UseRealTime();
        // Real time matters here because the CPU mostly waits for the GPU, and that wait would
        // hardly show in CPU time.
        BENCHMARK(BM_GpuRadixSort)->Arg(1 << 20)->Arg(4 << 20)->Unit(benchmark::kMillisecond)->UseRealTime();
    } // namespace
} // namespace vessra

BENCHMARK_MAIN();
