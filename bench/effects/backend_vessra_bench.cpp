// CPU cost of the effects backend written on the framework against the native Vulkan backend, on
// the framework's device: recording one spatial-upscaler dispatch with sharpening, and creating
// and destroying its context at 1280 x 720 to 1920 x 1080 (what a resize costs). Each recorded
// list is submitted and waited for with the timer paused, as a frame would be; the recorded
// dispatch upscales a small image, since recording costs the same at any size and the software
// GPU would otherwise take most of the run.

#include "lum_backend_binding.h"
#include "lum_zup1.h"

#include "core/framework.h"
#include "core/platform/framework_internal.h"
#include "render/command_list.h"
#include "render/device.h"
#include "render/dynamic_buffer_pool.h"
#include "render/dynamic_resource_pool.h"
#include "render/raster_view.h"
#include "render/resource_view.h"
#include "render/texture.h"
#include "render/upload_heap.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace vessra
{
    namespace
    {
        // Both size pairs scale by 1.5 on each axis (1280 to 1920 and 720 to 1080 here, 128 to 192
        // and 72 to 108 below), so the recorded dispatch keeps the ratio of the full-size context
        // at a hundredth of its pixels.
        constexpr uint32_t kRenderWidth = 1280, kRenderHeight = 720, kDisplayWidth = 1920, kDisplayHeight = 1080;
        // The recorded dispatch: 128 x 72 to 192 x 108.
        constexpr uint32_t kRecordedWidth = 128, kRecordedHeight = 72, kRecordedDisplayWidth = 192, kRecordedDisplayHeight = 108;
        // A fixed count matters because Google Benchmark otherwise picks iterations from the
        // measured time alone. The paused submit and wait would not count towards that, so a run
        // could last far longer than its timings suggest.
        constexpr uint32_t kRecordIterations = 300;

        // A headless framework with the device, view allocators, resource pool and constant pool,
        // validation off; the backend's view allocator needs 12,864 GPU views per context.
        class BenchFramework final : public Framework
        {
        public:
            BenchFramework()
                : Framework(&kParams)
            {
                // The counts must be set before the allocators below are created. 2 * 12864 gives
                // 25,728 views, the needs of two contexts, while the benchmarks keep one alive at
                // a time.
                GetConfig()->GPUResourceViewCount = 2 * 12864;
                GetConfig()->CPUResourceViewCount = 256;
                // The device comes first because the allocators, the heap and the pools are built
                // on it.
                m_device                          = Device::CreateDevice();
                m_resourceViewAllocator           = ResourceViewAllocator::CreateResourceViewAllocator();
                m_rasterViewAllocator             = std::make_unique<RasterViewAllocator>();
                m_uploadHeap                      = UploadHeap::CreateUploadHeap();
                m_dynamicResourcePool             = std::make_unique<DynamicResourcePool>();
                m_dynamicBufferPool               = DynamicBufferPool::CreateDynamicBufferPool();
            }

            ~BenchFramework() override
            {
                // The GPU has to be idle before anything it may still read is released. The
                // members then go in the exact reverse of the constructor's order, with the device
                // last.
                m_device->FlushAllCommandQueues();
                m_dynamicBufferPool.reset();
                m_dynamicResourcePool.reset();
                m_uploadHeap.reset();
                m_rasterViewAllocator.reset();
                m_resourceViewAllocator.reset();
                m_device.reset();
            }

        private:
            static inline FrameworkInitParamsInternal kHeadless{ true };
            static inline const FrameworkInitParams   kParams{ L"Vessra Effects Backend Bench", L"", &kHeadless };
        };

        struct Images
        {
            // Plain pointers with no cleanup of their own: main hands both images back to the
            // dynamic resource pool while the framework still exists.
            Texture* input  = nullptr;
            Texture* output = nullptr;
        };

        Images& BenchImages()
        {
            // Made on the first call, which must come after BenchFramework is constructed because
            // the lambda uses the global resource pool. Later calls return the same pair, so both
            // backends record against the same images.
            static Images images = [] {
                Images      s;
                TextureDesc in  = TextureDesc::Tex2D(L"BenchInput", ResourceFormat::RGBA16_FLOAT, kRecordedWidth, kRecordedHeight, 1, 1,
                                                     ResourceFlags::None);
                TextureDesc out = TextureDesc::Tex2D(L"BenchOutput", ResourceFormat::RGBA16_FLOAT, kRecordedDisplayWidth,
                                                     kRecordedDisplayHeight, 1, 1, ResourceFlags::AllowUnorderedAccess);
                // Both images start in the ShaderResource state, and RecordDispatch describes them
                // to the effect as readable by pixel and compute shaders. A change to one side
                // needs the same change to the other.
                s.input         = GetDynamicResourcePool()->CreateTexture(&in, ResourceState::ShaderResource);
                s.output        = GetDynamicResourcePool()->CreateTexture(&out, ResourceState::ShaderResource);
                return s;
            }();
            return images;
        }

        LumZup1ContextDescription Description(const LumInterface& backend, uint32_t renderWidth, uint32_t renderHeight,
                                              uint32_t displayWidth, uint32_t displayHeight)
        {
            // Zeroing first leaves every field not set below at zero. The render size is the upper
            // limit for later dispatches: RecordDispatch passes the same 128 x 72 here and as its
            // renderSize.
            LumZup1ContextDescription description = {};
            description.flags                     = LUM_ZUP1_ENABLE_HDR | LUM_ZUP1_ENABLE_KSHP;
            description.outputFormat              = LUM_SURFACE_FORMAT_R16G16B16A16_FLOAT;
            description.maxRenderSize[0]          = renderWidth;
            description.maxRenderSize[1]          = renderHeight;
            description.displaySize[0]            = displayWidth;
            description.displaySize[1]            = displayHeight;
            description.backendInterface          = backend;
            return description;
        }

        void Submit(std::unique_ptr<CommandList> list)
        {
            // Recording must be closed before the list can be executed. This function owns the
            // list and destroys it on return, so the caller cannot record into it again.
            CloseCmdList(list.get());
            std::vector<CommandList*> lists = { list.get() };
            GetDevice()->ExecuteCommandListsImmediate(lists, QueueType::Graphics);
            // Ends a frame of the dynamic buffer pool after each list, so each benchmark iteration
            // counts as one frame there.
            GetDynamicBufferPool()->EndFrame();
        }

        void RecordDispatch(benchmark::State& state, LumBackendKind kind)
        {
            // The init call below takes no backend kind, so the choice has to be made before it.
            SetLumBackendKind(kind);
            // Handed to the interface at init, so it is declared ahead of the context and outlives
            // every call made through the backend.
            std::vector<uint8_t> scratch;
            LumInterface         backend = {};
            if (LumInitBackendInterface(&backend, scratch, 1) != LUM_OK)
            {
                state.SkipWithError("the backend interface could not be made");
                return;
            }
            Images&                         scene   = BenchImages();
            auto                            context = std::make_unique<LumZup1Context>();
            const LumZup1ContextDescription description =
                Description(backend, kRecordedWidth, kRecordedHeight, kRecordedDisplayWidth, kRecordedDisplayHeight);
            lumZup1ContextCreate(context.get(), &description);
            for (auto _ : state)
            {
                // List creation is kept out of the measurement. The timed part is filling in the
                // dispatch description, wrapping the two images and the effect's own recording.
                state.PauseTiming();
                std::unique_ptr<CommandList> list = GetDevice()->CreateCommandList(L"BenchList", QueueType::Graphics);
                state.ResumeTiming();

                LumZup1DispatchDescription dispatch = {};
                dispatch.commandList                = LumGetCommandList(list.get());
                dispatch.color            = LumGetResource(scene.input->GetResource(), L"Input", LUM_RESOURCE_STATE_PIXEL_COMPUTE_READ);
                dispatch.output           = LumGetResource(scene.output->GetResource(), L"Output", LUM_RESOURCE_STATE_PIXEL_COMPUTE_READ);
                dispatch.renderSize[0]    = kRecordedWidth;
                dispatch.renderSize[1]    = kRecordedHeight;
                dispatch.enableSharpening = true;
                dispatch.sharpness        = 0.25f;
                lumZup1ContextDispatch(context.get(), &dispatch);

                // Closing, executing and releasing the list are untimed. The timer must be running
                // again when the iteration ends, because Google Benchmark pauses it itself after
                // the last one and expects it to be running.
                state.PauseTiming();
                Submit(std::move(list));
                state.ResumeTiming();
            }
            // The context's GPU objects may be in use by the lists just executed, so the queues
            // are drained before it is destroyed.
            GetDevice()->FlushAllCommandQueues();
            lumZup1ContextDestroy(context.get());
        }

        void CreateDestroy(benchmark::State& state, LumBackendKind kind)
        {
            // Same setup order as RecordDispatch: kind, scratch memory, then interface. All of it
            // happens once, outside the timed loop, so the result covers the context alone.
            SetLumBackendKind(kind);
            std::vector<uint8_t> scratch;
            LumInterface         backend = {};
            if (LumInitBackendInterface(&backend, scratch, 1) != LUM_OK)
            {
                state.SkipWithError("the backend interface could not be made");
                return;
            }
            const LumZup1ContextDescription description = Description(backend, kRenderWidth, kRenderHeight, kDisplayWidth, kDisplayHeight);
            // One context object serves every iteration. Each create is paired with a destroy
            // before the next, so no two contexts are alive together and the view budget is not
            // exceeded.
            auto                            context     = std::make_unique<LumZup1Context>();
            for (auto _ : state)
            {
                // The reported time is the sum of both calls, with no pause between them. No
                // dispatch is recorded here, so the full 1920 x 1080 output size adds no rendering
                // work.
                lumZup1ContextCreate(context.get(), &description);
                lumZup1ContextDestroy(context.get());
            }
        }

        void BM_Zup1DispatchRecordNativeVulkan(benchmark::State& state) { RecordDispatch(state, LumBackendKind::NativeVulkan); }
        void BM_Zup1DispatchRecordFramework(benchmark::State& state) { RecordDispatch(state, LumBackendKind::Framework); }
        void BM_Zup1ContextCreateDestroyNativeVulkan(benchmark::State& state) { CreateDestroy(state, LumBackendKind::NativeVulkan); }
        void BM_Zup1ContextCreateDestroyFramework(benchmark::State& state) { CreateDestroy(state, LumBackendKind::Framework); }

        // The two backends run the same body with the same count, which makes their rows directly
        // comparable.
        BENCHMARK(BM_Zup1DispatchRecordNativeVulkan)->Unit(benchmark::kMicrosecond)->Iterations(kRecordIterations);
        BENCHMARK(BM_Zup1DispatchRecordFramework)->Unit(benchmark::kMicrosecond)->Iterations(kRecordIterations);
        BENCHMARK(BM_Zup1ContextCreateDestroyNativeVulkan)->Unit(benchmark::kMillisecond)->Iterations(20);
        BENCHMARK(BM_Zup1ContextCreateDestroyFramework)->Unit(benchmark::kMillisecond)->Iterations(20);
    } // namespace
} // namespace vessra

int main(int argc, char** argv)
{
    // The framework writes its log where it runs: a folder of its own.
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / ("vessra_backend_bench_" + std::to_string(::getpid()));
    // The process id keeps runs at the same time in separate folders. The working directory
    // changes before the framework is constructed, so its log is written there from the start.
    std::filesystem::create_directories(folder);
    std::filesystem::current_path(folder);
    int result = 0;
    {
        // The inner scope makes the framework's destructor run before the folder is removed.
        vessra::BenchFramework framework;
        // Initialize takes the flags it knows out of argv. Whatever remains is unrecognised and
        // ends the program with 1 before any benchmark runs.
        benchmark::Initialize(&argc, argv);
        if (benchmark::ReportUnrecognizedArguments(argc, argv))
            return 1;
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
        // The images are destroyed while the pool that made them is still alive, and only after
        // the queues have finished with them. If a filter skipped the dispatch benchmarks, the
        // first BenchImages call here creates the pair just to release it.
        vessra::GetDevice()->FlushAllCommandQueues();
        vessra::GetDynamicResourcePool()->DestroyResource(vessra::BenchImages().input->GetResource());
        vessra::GetDynamicResourcePool()->DestroyResource(vessra::BenchImages().output->GetResource());
    }
    std::filesystem::remove_all(folder);
    return result;
}
