// GPU time of one lens dispatch at 1920 x 1080 (RGBA16F, 32-bit and packed half math) against a
// copy of the same image, the bandwidth floor of any pass that reads and writes every pixel once.
// Timestamps around the recorded work give the GPU time; the ratio is printed at the end.

#include "lum_bridge.h"
#include "lum_lens.h"
#include "lum_vk.h"

#include "core/framework.h"
#include "core/platform/framework_internal.h"
#include "render/barrier.h"
#include "render/command_list.h"
#include "render/device.h"
#include "render/resource_view.h"
#include "render/texture.h"
#include "render/upload_heap.h"
#include "render/vk/command_list_vk.h"
#include "render/vk/device_vk.h"

#include <benchmark/benchmark.h>
#include <vulkan/vulkan.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace vessra
{
    namespace
    {
        // Runs the lens effect in two precisions and a plain texture copy over the same pair of
        // images, and compares their GPU times. BM_Lens calls BenchState::Time, which records one
        // piece of work between two timestamps, submits it and converts the difference to seconds.
        // BenchState is a lazily built singleton holding the framework, images, contexts and query
        // pool, so all cases run on the same resources. Each case stores its mean in MeanSeconds,
        // which main reads after the benchmarks have run to print the lens / copy ratios.
        constexpr uint32_t kWidth  = 1920;
        constexpr uint32_t kHeight = 1080;

        // A headless framework owning the device, validation off.
        class BenchFramework final : public Framework
        {
        public:
            BenchFramework()
                : Framework(&kParams)
            {
                // The device comes first because the allocator and the upload heap are created for
                // it; the destructor releases them in the reverse order.
                m_device                = Device::CreateDevice();
                m_resourceViewAllocator = ResourceViewAllocator::CreateResourceViewAllocator();
                m_uploadHeap            = UploadHeap::CreateUploadHeap();
            }

            ~BenchFramework() override
            {
                // Waits for submitted work before the objects it may still use are released.
                m_device->FlushAllCommandQueues();
                m_uploadHeap.reset();
                m_resourceViewAllocator.reset();
                m_device.reset();
            }

        private:
            // Static because the base constructor receives &kParams before any non-static member
            // of this class exists. kParams in turn keeps a pointer to kHeadless.
            static inline FrameworkInitParamsInternal kHeadless{ true };
            static inline const FrameworkInitParams   kParams{ L"Vessra Lens Bench", L"", &kHeadless };
        };

        void Fail(const char* what)
        {
            std::fprintf(stderr, "lens_bench: %s\n", what);
            std::exit(1);
        }

        // The values double as the benchmark argument and as the index into names in BM_Lens, so
        // the order here, the names and the Arg values must change together.
        enum class Work
        {
            LensFp32,
            LensFp16,
            Copy,
        };

        class BenchState
        {
        public:
            static BenchState& Get()
            {
                static BenchState s_state;
                return s_state;
            }

            // Returns the GPU seconds of one run. Both images enter and leave in ShaderResource,
            // so calls can follow each other in any order of work.
            double Time(Work work)
            {
                std::unique_ptr<CommandList> pList = GetDevice()->CreateCommandList(L"LensBench", QueueType::Graphics);
                const VkCommandBuffer        cmd   = pList->GetImpl()->VKCmdBuffer();
                // Queries must be reset before they are written again, and both are reused on
                // every call.
                vkCmdResetQueryPool(cmd, m_queryPool, 0, 2);
                vkCmdWriteTimestamp(cmd, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, m_queryPool, 0);
                if (work == Work::Copy)
                {
                    GPUResource*  pSource = m_source->GetResource();
                    GPUResource*  pTarget = m_target->GetResource();
                    const Barrier before[] = { Barrier::Transition(pSource, ResourceState::ShaderResource, ResourceState::CopySource),
                                               Barrier::Transition(pTarget, ResourceState::ShaderResource, ResourceState::CopyDest) };
                    // The transitions lie between the two timestamps, so their cost counts towards
                    // the copy.
                    ResourceBarrier(pList.get(), 2, before);
                    const TextureCopyDesc copy(pSource, pTarget);
                    CopyTextureRegion(pList.get(), &copy);
                    // Restores the state that the next call, copy or lens, expects to find.
                    const Barrier after[] = { Barrier::Transition(pSource, ResourceState::CopySource, ResourceState::ShaderResource),
                                              Barrier::Transition(pTarget, ResourceState::CopyDest, ResourceState::ShaderResource) };
                    ResourceBarrier(pList.get(), 2, after);
                }
                else
                {
                    LumLensDispatchDescription dispatch = {};
                    dispatch.commandList                = lumGetCommandListVK(cmd);
                    dispatch.input         = GetLumResourceFromVessra(m_source->GetResource(), L"Lens_Bench_Input", LUM_RESOURCE_STATE_PIXEL_COMPUTE_READ);
                    dispatch.output        = GetLumResourceFromVessra(m_target->GetResource(), L"Lens_Bench_Output", LUM_RESOURCE_STATE_PIXEL_COMPUTE_READ);
                    dispatch.renderSize[0] = kWidth;
                    dispatch.renderSize[1] = kHeight;
                    dispatch.grainScale    = 0.01f;
                    dispatch.grainAmount   = 0.7f;
                    // A new seed for each dispatch, so successive runs don't repeat the same grain
                    // input.
                    dispatch.grainSeed     = ++m_seed;
                    dispatch.chromAb       = 1.65f;
                    dispatch.vignette      = 0.6f;
                    if (lumLensContextDispatch(work == Work::LensFp16 ? &m_contexts[1] : &m_contexts[0], &dispatch) != LUM_OK)
                        Fail("the dispatch was refused");
                }
                // Written at the bottom of the pipe, once the earlier commands have completed, so
                // the interval covers the whole work.
                vkCmdWriteTimestamp(cmd, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, m_queryPool, 1);
                CloseCmdList(pList.get());
                std::vector<CommandList*> lists = { pList.get() };
                GetDevice()->ExecuteCommandListsImmediate(lists, QueueType::Graphics);

                uint64_t stamps[2] = {};
                // The WAIT flag blocks until both timestamps are available, and the 64-bit flag
                // matches the uint64_t stride and array.
                if (vkGetQueryPoolResults(m_device, m_queryPool, 0, 2, sizeof(stamps), stamps, sizeof(uint64_t),
                                          VK_QUERY_RESULT_64_BIT | VK_QUERY_RESULT_WAIT_BIT) != VK_SUCCESS)
                    Fail("cannot read the timestamps");
                // timestampPeriod is in nanoseconds per tick: 500,000 ticks at a period of 1.0
                // give 500,000 ns, or 0.0005 s.
                return static_cast<double>(stamps[1] - stamps[0]) * m_timestampPeriod * 1e-9;
            }

            // Mean GPU seconds by case name. A case that was filtered out has no entry.
            std::map<std::string, double> MeanSeconds;

        private:
            BenchState()
            {
                // Has to come first: the textures and the GetDevice() calls below depend on the
                // device it creates.
                m_framework = std::make_unique<BenchFramework>();
                const TextureDesc desc = TextureDesc::Tex2D(L"LensBenchImage", ResourceFormat::RGBA16_FLOAT, kWidth, kHeight, 1, 1,
                                                            ResourceFlags::AllowUnorderedAccess);
                m_source = Texture::CreateTexture(&desc, ResourceState::ShaderResource);
                m_target = Texture::CreateTexture(&desc, ResourceState::ShaderResource);

                DeviceInternal*              pDevice     = GetDevice()->GetImpl();
                const LumVkDeviceDescription description = { pDevice->VKDevice(), pDevice->VKPhysicalDevice(), nullptr };
                // Sized for two contexts, one per precision; the same count goes to
                // lumGetInterfaceVK below.
                m_scratch.resize(lumGetScratchMemorySizeVK(pDevice->VKPhysicalDevice(), 2));
                LumLensContextDescription contextDescription = {};
                if (lumGetInterfaceVK(&contextDescription.backendInterface, lumGetDeviceVK(&description), m_scratch.data(), m_scratch.size(), 2) !=
                    LUM_OK)
                    Fail("cannot set up the effects backend");
                // The precision constant is also the array index. Time uses entry 1 for LensFp16
                // and entry 0 for LensFp32, so the constants have to be 0 for 32-bit and 1 for
                // 16-bit.
                for (uint32_t precision : { LUM_LENS_FLOAT_PRECISION_32BIT, LUM_LENS_FLOAT_PRECISION_16BIT })
                {
                    contextDescription.floatPrecision = precision;
                    if (lumLensContextCreate(&m_contexts[precision], &contextDescription) != LUM_OK)
                        Fail("cannot create a lens context");
                }

                m_device = pDevice->VKDevice();
                VkPhysicalDeviceProperties properties = {};
                vkGetPhysicalDeviceProperties(pDevice->VKPhysicalDevice(), &properties);
                m_timestampPeriod              = properties.limits.timestampPeriod;
                VkQueryPoolCreateInfo poolInfo = {};
                poolInfo.sType                 = VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO;
                poolInfo.queryType             = VK_QUERY_TYPE_TIMESTAMP;
                // One query for the start and one for the end of the work.
                poolInfo.queryCount            = 2;
                if (vkCreateQueryPool(m_device, &poolInfo, nullptr, &m_queryPool) != VK_SUCCESS)
                    Fail("cannot create the timestamp pool");
            }

            ~BenchState()
            {
                // Everything made from the device goes before the framework that owns it, and only
                // after the queues have drained.
                GetDevice()->FlushAllCommandQueues();
                vkDestroyQueryPool(m_device, m_queryPool, nullptr);
                for (LumLensContext& context : m_contexts)
                    lumLensContextDestroy(&context);
                m_target.reset();
                m_source.reset();
                m_framework.reset();
            }

            std::unique_ptr<BenchFramework> m_framework;
            std::unique_ptr<Texture>        m_source;
            std::unique_ptr<Texture>        m_target;
            // Backing memory for the effects interface. It must outlive the contexts, which holds
            // because the destructor body destroys them before members are released.
            std::vector<uint8_t>            m_scratch;
            LumLensContext                  m_contexts[2] = {};
            uint32_t                        m_seed            = 0;
            VkDevice                        m_device          = VK_NULL_HANDLE;
            VkQueryPool                     m_queryPool       = VK_NULL_HANDLE;
            float                           m_timestampPeriod = 1.0f;
        };

        void BM_Lens(benchmark::State& state)
        {
            const Work  work  = static_cast<Work>(state.range(0));
            const char* names[] = { "lens fp32", "lens fp16", "copy" };
            BenchState& bench = BenchState::Get();
            // This run is left out of both the reported time and total.
            bench.Time(work); // pipelines warm
            double total = 0.0;
            for (auto _ : state)
            {
                const double seconds = bench.Time(work);
                state.SetIterationTime(seconds);
                total += seconds;
            }
            // The library may call this function several times while it settles on an iteration
            // count; each call overwrites the entry, so the last one stands.
            bench.MeanSeconds[names[state.range(0)]] = total / static_cast<double>(state.iterations());
            state.SetLabel(names[state.range(0)]);
        }
    } // namespace
} // namespace vessra

// Manual time makes the library use the GPU seconds, both for its results and for deciding how
// many iterations to run.
BENCHMARK(vessra::BM_Lens)->Arg(0)->Arg(1)->Arg(2)->UseManualTime()->Unit(benchmark::kMillisecond);

// Written out instead of BENCHMARK_MAIN so that the ratios can be printed once all cases are done.
int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();

    vessra::BenchState& bench = vessra::BenchState::Get();
    const auto          copy  = bench.MeanSeconds.find("copy");
    // Without a copy result, for example when a filter excludes it, there is nothing to divide by
    // and no ratio is printed.
    if (copy != bench.MeanSeconds.end() && copy->second > 0.0)
        for (const char* name : { "lens fp32", "lens fp16" })
        {
            // A lens case that didn't run is skipped. With means of 0.3 ms for the lens and 0.1 ms
            // for the copy, the line ends in 3.00x.
            const auto lens = bench.MeanSeconds.find(name);
            if (lens != bench.MeanSeconds.end())
                std::printf("%s %.3f ms, copy %.3f ms: lens / copy = %.2fx\n", name, lens->second * 1e3, copy->second * 1e3,
                            lens->second / copy->second);
        }
    benchmark::Shutdown();
    return 0;
}
