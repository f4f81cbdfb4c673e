// GPU time of the effects library's single-pass downsampler (one dispatch for every mip and
// slice) against the Downsampler sample's multi-pass compute path (one dispatch per mip and
// slice), on a 4096 x 4096 texture and a 6 x 1024 x 1024 cube, in one process. Both run through
// the sample's own module on the framework's device; timestamps around the recorded passes give
// the GPU time. The ratio multi-pass / single-pass is printed at the end.

#include "dwn_render_module.h"

#include "core/framework.h"
#include "core/platform/framework_internal.h"
#include "core/ui_section.h"
#include "render/command_list.h"
#include "render/device.h"
#include "render/dynamic_buffer_pool.h"
#include "render/raster_view.h"
#include "render/resource_view.h"
#include "render/shader_compiler.h"
#include "render/texture.h"
#include "render/upload_heap.h"
#include "render/vk/command_list_vk.h"
#include "render/vk/device_vk.h"
#include "rendermodules/render_module_environment.h"

#include <benchmark/benchmark.h>
#include <vulkan/vulkan.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace vessra
{
    namespace
    {
        // A headless framework owning the device and the view allocators, validation off.
        class BenchFramework final : public Framework
        {
        public:
            BenchFramework()
                : Framework(&kParams)
            {
                // The device is made first and the objects that work with it afterwards; the
                // destructor takes them down in the opposite order.
                m_device                = Device::CreateDevice();
                m_resourceViewAllocator = ResourceViewAllocator::CreateResourceViewAllocator();
                m_rasterViewAllocator   = std::make_unique<RasterViewAllocator>();
                m_uploadHeap            = UploadHeap::CreateUploadHeap();
            }

            ~BenchFramework() override
            {
                // Waits for the GPU to finish with the objects that are destroyed next.
                m_device->FlushAllCommandQueues();
                m_uploadHeap.reset();
                m_rasterViewAllocator.reset();
                m_resourceViewAllocator.reset();
                m_device.reset();
            }

        private:
            static inline FrameworkInitParamsInternal kHeadless{ true };
            static inline const FrameworkInitParams   kParams{ L"Vessra DWN Bench", L"", &kHeadless };
        };

        // Hands the module a constant ring and keeps its UI section, through which the bench
        // picks the downsampler as a person would.
        class BenchEnvironment final : public RenderModuleEnvironment
        {
        public:
            BenchEnvironment()
                : m_pool(DynamicBufferPool::CreateDynamicBufferPool())
            {
            }

            // The requested name is ignored: whatever target the module asks for, it gets the one
            // the bench created.
            Texture*           GetColorTarget(const wchar_t*) const override { return ColorTarget; }
            const GPUResource* GetConstantBufferResource() const override { return m_pool->GetResource(); }
            BufferAddressInfo  AllocConstantBuffer(uint32_t size, const void* pData) const override
            {
                return m_pool->AllocConstantBuffer(size, pData);
            }
            // The qualification is needed, because the unqualified name would find this member
            // function and the call would recurse forever.
            RasterViewAllocator* GetRasterViewAllocator() const override { return vessra::GetRasterViewAllocator(); }
            // Stores a copy of the section, hence the mutable vector in a const method. The copied
            // elements still point at the module's own option variables, which is how
            // BenchState::Choose can change them.
            void                 RegisterUIElements(UISection& section) const override { Sections.push_back(section); }
            // Nothing is removed here; MakeModule clears the list before it creates the next
            // module.
            void                 UnregisterUIElements(UISection&) const override {}
            // Each timed recording is a frame of its own: its constants are free once it ran.
            void EndFrame() { m_pool->EndFrame(); }

            Texture*                       ColorTarget = nullptr;
            mutable std::vector<UISection> Sections;

        private:
            std::unique_ptr<DynamicBufferPool> m_pool;
        };

        // Does not return, so callers carry on after it without an else branch or an error value.
        void Fail(const char* what)
        {
            std::fprintf(stderr, "dwn_bench: %s\n", what);
            std::exit(1);
        }

        // Size is the side of mip 0. The square has about 16.8 million texels there and the six
        // cube faces 6.3 million together, so times are comparable between paths of one shape, not
        // between shapes.
        struct Shape
        {
            const char* Name;
            uint32_t    Size;
            uint32_t    Slices;
            bool        Cube;
        };
        constexpr Shape kShapes[] = {
            { "4096x4096", 4096, 1, false },
            { "6x1024x1024", 1024, 6, true },
        };

        // Everything the benchmarks share: made once, on first use.
        class BenchState
        {
        public:
            // The first call does the whole set-up. The object is destroyed at program exit, after
            // main has read MeanSeconds.
            static BenchState& Get()
            {
                static BenchState s_state;
                return s_state;
            }

            // GPU seconds of one recording of the module's downsampler for the shape.
            double TimeDownsampler(size_t shape, int32_t downsampler)
            {
                // Rebuilding happens only when the shape changes, so repeated calls for one shape
                // reuse the module and its texture.
                if (shape != m_shape)
                    MakeModule(shape);
                // The choice is applied before recording begins, since its callback belongs to the
                // module's set-up and not to the timed commands.
                Choose(downsampler);
                DWNRenderModule& module = *m_module;

                std::unique_ptr<CommandList> pList = GetDevice()->CreateCommandList(L"DwnBench", QueueType::Graphics);
                const VkCommandBuffer        commandBuffer = pList->GetImpl()->VKCmdBuffer();
                // Vulkan requires a query to be reset before it is written again, and both queries
                // are reused for each recording.
                vkCmdResetQueryPool(commandBuffer, m_queryPool, 0, 2);
                // The first stamp is taken at the top of the pipe, before the downsampler's work
                // starts, and the second at the bottom, once the commands before it have
                // completed. The difference thus spans the dispatches with the barriers between
                // them, but no recording or submission time on the CPU.
                vkCmdWriteTimestamp(commandBuffer, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, m_queryPool, 0);
                module.ExecuteDownsampler(pList.get());
                vkCmdWriteTimestamp(commandBuffer, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, m_queryPool, 1);
                CloseCmdList(pList.get());
                std::vector<CommandList*> lists = { pList.get() };
                GetDevice()->ExecuteCommandListsImmediate(lists, QueueType::Graphics);
                m_env->EndFrame();

                uint64_t stamps[2] = {};
                // The wait flag blocks until both stamps are available, and the 64-bit flag has to
                // agree with the uint64_t array and stride.
                if (vkGetQueryPoolResults(m_device, m_queryPool, 0, 2, sizeof(stamps), stamps, sizeof(uint64_t),
                                          VK_QUERY_RESULT_64_BIT | VK_QUERY_RESULT_WAIT_BIT) != VK_SUCCESS)
                    Fail("cannot read the timestamps");
                // timestampPeriod is in nanoseconds per tick, so 1e-9 turns the product into
                // seconds. With a period of 1.0, 2,000,000 ticks give 0.002 s, or 2 ms.
                return static_cast<double>(stamps[1] - stamps[0]) * m_timestampPeriod * 1e-9;
            }

            // RunDownsampler writes the entries and main reads them to form the ratios. A key
            // looks like "single/4096x4096".
            std::map<std::string, double> MeanSeconds; // "<path>/<shape>" -> mean GPU seconds

        private:
            BenchState()
            {
                // The run-time compiler reads Shaders/ from the working folder; the log goes there too.
                std::string folder = (std::filesystem::temp_directory_path() / "vessra_dwn_bench_XXXXXX").string();
                // mkdtemp replaces the XXXXXX in place, so it needs the string's writable buffer,
                // and folder holds the real path afterwards.
                if (::mkdtemp(folder.data()) == nullptr)
                    Fail("cannot make a working folder");
                std::filesystem::current_path(folder);
                // The link's name is relative, so it lands in the new folder only because
                // current_path was changed first. It has to exist before any shader is compiled.
                std::filesystem::create_directory_symlink(VESSRA_SHADER_SOURCE_DIR, "Shaders");

                // The framework comes before everything else because it creates the device that
                // the GetDevice calls below rely on.
                m_framework = std::make_unique<BenchFramework>();
                if (InitShaderCompiler() != 0)
                    Fail("cannot start the shader compiler");
                m_env = std::make_unique<BenchEnvironment>();
                // The environment is registered by raw pointer, so the destructor unregisters it
                // before deleting it.
                SetRenderModuleEnvironment(m_env.get());

                const TextureDesc targetDesc = TextureDesc::Tex2D(L"BenchColor", ResourceFormat::RGBA16_FLOAT, 64, 64, 1, 1,
                                                                  ResourceFlags::AllowRenderTarget);
                m_colorTarget    = Texture::CreateTexture(&targetDesc, ResourceState::ShaderResource);
                // Only a raw pointer is handed over; m_colorTarget keeps the ownership and must
                // outlive any module that uses the target.
                m_env->ColorTarget = m_colorTarget.get();

                DeviceInternal* pDevice = GetDevice()->GetImpl();
                m_device                = pDevice->VKDevice();
                VkPhysicalDeviceProperties properties = {};
                vkGetPhysicalDeviceProperties(pDevice->VKPhysicalDevice(), &properties);
                m_timestampPeriod = properties.limits.timestampPeriod;
                VkQueryPoolCreateInfo poolInfo = {};
                poolInfo.sType                 = VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO;
                poolInfo.queryType             = VK_QUERY_TYPE_TIMESTAMP;
                // Query 0 is the stamp before the downsampler and query 1 the one after it.
                poolInfo.queryCount            = 2;
                if (vkCreateQueryPool(m_device, &poolInfo, nullptr, &m_queryPool) != VK_SUCCESS)
                    Fail("cannot create the timestamp pool");
            }

            // Tears down in dependency order: the GPU is idle first, the module goes before the
            // texture it was given, the environment stays registered until the module is gone, and
            // the framework, which owns the device, is last. The query pool is a plain Vulkan
            // handle, so it must be destroyed by hand while the device still exists.
            ~BenchState()
            {
                GetDevice()->FlushAllCommandQueues();
                vkDestroyQueryPool(m_device, m_queryPool, nullptr);
                m_module.reset();
                m_texture.reset();
                m_colorTarget.reset();
                SetRenderModuleEnvironment(nullptr);
                m_env.reset();
                m_framework.reset();
            }

            // One module (and texture) at a time: the effects backend takes one context per
            // process here, and the views of both shapes would not fit the view allocator.
            void MakeModule(size_t shape)
            {
                // Work recorded through the old module may still be in flight, so the queues are
                // drained before its resources go. The old module and texture are both released
                // before the new ones are created, which keeps just one set alive.
                if (m_module)
                    GetDevice()->FlushAllCommandQueues();
                m_module.reset();
                m_texture.reset();

                // A full chain (mip count 0), RGBA16F as a float cube map would be.
                const Shape& dims = kShapes[shape];
                // The full chain of a 4096 texture has 13 levels, so 12 are generated. A 1024 cube
                // has 11 levels, so 10 are generated on each of 6 faces, 60 in all, which is why
                // the multi-pass path needs many more dispatches for the cube.
                TextureDesc  desc = TextureDesc::Tex2D(L"BenchTexture", ResourceFormat::RGBA16_FLOAT, dims.Size, dims.Size, dims.Slices, 0,
                                                       ResourceFlags::AllowRenderTarget | ResourceFlags::AllowUnorderedAccess);
                // Tex2D describes a plain texture with six slices; the dimension has to be changed
                // before creation for it to become a cube map.
                if (dims.Cube)
                    desc.Dimension = TextureResourceDimension::CubeMap;
                m_texture = Texture::CreateTexture(&desc, ResourceState::ShaderResource);

                // Empties the list of the previous module's sections, whose elements point into an
                // object that no longer exists.
                m_env->Sections.clear();
                m_module = std::make_unique<DWNRenderModule>();
                // Set before Init so that the module already knows it when it initialises. The
                // bench's own texture is passed in through TextureLoadComplete instead.
                m_module->SetLoadsCubeMap(false);
                m_module->Init(json());
                m_module->TextureLoadComplete({ m_texture.get() }, nullptr);
                // The module must have registered its section by now, because back() on an empty
                // vector is undefined. The section is copied, so later changes to the list do not
                // affect it.
                m_section = m_env->Sections.back();
                m_shape   = shape;
            }

            // Sets "Downsampler options" and runs its callback, as the UI does.
            void Choose(int32_t downsampler)
            {
                for (UIElement& element : m_section.SectionElements)
                {
                    if (element.Label != "Downsampler options")
                        continue;
                    // The old value is read before it is overwritten because the callback receives
                    // a pointer to it. The callback runs even if the choice stays the same.
                    int32_t old = *static_cast<int32_t*>(element.Data);
                    *static_cast<int32_t*>(element.Data) = downsampler;
                    element.Callback(&old);
                    return;
                }
                // Reached only if no element carries the label, for example after the option was
                // renamed in the module.
                Fail("the module has no \"Downsampler options\"");
            }

            std::unique_ptr<BenchFramework>                m_framework;
            std::unique_ptr<BenchEnvironment>              m_env;
            std::unique_ptr<Texture>                       m_colorTarget;
            std::unique_ptr<Texture>                       m_texture;
            std::unique_ptr<DWNRenderModule>               m_module;
            UISection                                      m_section;
            // SIZE_MAX is not an index into kShapes, so the first TimeDownsampler call finds a
            // mismatch and builds a module.
            size_t                                         m_shape = SIZE_MAX;
            VkDevice                                       m_device          = VK_NULL_HANDLE;
            VkQueryPool                                    m_queryPool       = VK_NULL_HANDLE;
            float                                          m_timestampPeriod = 1.0f;
        };

        // Runs one path for one shape and stores its mean GPU time. The library may call this
        // several times while it settles on an iteration count; each call overwrites the entry, so
        // the last one is what main reports.
        void RunDownsampler(benchmark::State& state, size_t shape, int32_t downsampler, const char* path)
        {
            BenchState& bench = BenchState::Get();
            bench.TimeDownsampler(shape, downsampler); // pipelines warm, context made
            double total = 0.0;
            for (auto _ : state)
            {
                const double seconds = bench.TimeDownsampler(shape, downsampler);
                // Reports the GPU seconds as the iteration's time. This takes effect together with
                // UseManualTime in the registration; the CPU time of recording and waiting is not
                // what gets reported.
                state.SetIterationTime(seconds);
                total += seconds;
            }
            bench.MeanSeconds[std::string(path) + "/" + kShapes[shape].Name] = total / static_cast<double>(state.iterations());
        }

        // Arguments: shape (index into kShapes), downsampler (single pass or multi-pass compute).
        // Both paths of one shape run back to back, so each texture is made once.
        void BM_Downsample(benchmark::State& state)
        {
            const int32_t downsampler = static_cast<int32_t>(state.range(1));
            RunDownsampler(state, static_cast<size_t>(state.range(0)), downsampler,
                           downsampler == DWNRenderModule::kSinglePass ? "single" : "multi");
            state.SetLabel(std::string(kShapes[state.range(0)].Name) +
                           (downsampler == DWNRenderModule::kSinglePass ? " single pass" : " multi-pass compute"));
        }

        void ShapeArguments(benchmark::internal::Benchmark* bench)
        {
            bench->ArgNames({ "shape", "downsampler" });
            // The shape is the outer loop, so the order is shape 0 single, shape 0 multi, shape 1
            // single, shape 1 multi, and a module is built twice. With the loops swapped, the
            // shape would change on each benchmark and cause four builds.
            for (size_t i = 0; i < std::size(kShapes); ++i)
                for (int64_t downsampler : { DWNRenderModule::kSinglePass, DWNRenderModule::kMultipassCS })
                    bench->Args({ static_cast<int64_t>(i), downsampler });
        }
    } // namespace
} // namespace vessra

BENCHMARK(vessra::BM_Downsample)->Apply(vessra::ShapeArguments)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();

    // If a filter left no benchmark to run, this call is the first one and performs the whole
    // set-up.
    vessra::BenchState& bench = vessra::BenchState::Get();
    for (const vessra::Shape& shape : vessra::kShapes)
    {
        const auto single = bench.MeanSeconds.find(std::string("single/") + shape.Name);
        const auto multi  = bench.MeanSeconds.find(std::string("multi/") + shape.Name);
        // Both paths are needed for a ratio, so a shape with one of them filtered out is skipped,
        // as is a zero time that would be divided by.
        if (single == bench.MeanSeconds.end() || multi == bench.MeanSeconds.end() || single->second <= 0.0)
            continue;
        // A ratio above 1 means that the single pass is faster: 0.5 ms against 1.5 ms prints
        // 3.00x.
        std::printf("%-12s single pass %8.3f ms, multi-pass compute %8.3f ms: multi / single = %.2fx\n", shape.Name,
                    single->second * 1e3, multi->second * 1e3, multi->second / single->second);
    }
    benchmark::Shutdown();
    return 0;
}
