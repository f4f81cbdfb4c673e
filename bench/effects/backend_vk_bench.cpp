// Effect context creation in the Vulkan effects backend: the first context builds the shared
// state (the descriptor pool and 12 800 uniform buffers per context in one mapped allocation),
// later ones only take a slot. Programs recreate contexts on every option change and resize, so
// both matter. Also the CPU cost of recording one compute dispatch through the job path.

#include "lum_shader_blob.h"
#include "lum_vk.h"

#include "bench_vk_device.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace
{
    // The shared bench device.
    struct BenchDevice
    {
        static benchvk::BenchVkDevice& Get()
        {
            static benchvk::BenchVkDevice s_device("effects_backend_vk_bench");
            return s_device;
        }
    };

    // Baseline for the next one: a context made while another keeps the shared state alive.
    void BM_LaterContext(benchmark::State& state)
    {
        LumInterface backend = BenchDevice::Get().Backend(static_cast<uint32_t>(state.range(0)));
        uint32_t keeper      = 0;
        backend.fpCreateBackendContext(&backend, &keeper);
        for (auto _ : state)
        {
            uint32_t id = 0;
            if (backend.fpCreateBackendContext(&backend, &id) != LUM_OK)
                state.SkipWithError("no second context slot");
            backend.fpDestroyBackendContext(&backend, id);
        }
        backend.fpDestroyBackendContext(&backend, keeper);
    }

    // The first context of a live period builds the shared state and the last one releases it.
    void BM_FirstContext(benchmark::State& state)
    {
        LumInterface backend = BenchDevice::Get().Backend(static_cast<uint32_t>(state.range(0)));
        for (auto _ : state)
        {
            uint32_t id = 0;
            if (backend.fpCreateBackendContext(&backend, &id) != LUM_OK)
                state.SkipWithError("context creation failed");
            backend.fpDestroyBackendContext(&backend, id);
        }
    }

    // Recording one downsampler dispatch (barriers, descriptor writes, constant upload, dispatch)
    // on a 1024 x 1024 texture, CPU side only.
    void BM_RecordComputeJob(benchmark::State& state)
    {
        benchvk::BenchVkDevice& bench = BenchDevice::Get();
        LumInterface backend = bench.Backend(1);
        uint32_t context     = 0;
        backend.fpCreateBackendContext(&backend, &context);

        LumCreateResourceDescription texture = {};
        texture.resourceDescription          = { LUM_RESOURCE_TYPE_TEXTURE2D,
                                                 LUM_SURFACE_FORMAT_R32_FLOAT,
                                                 1024,
                                                 1024,
                                                 1,
                                                 0,
                                                 0,
                                                 LUM_RESOURCE_USAGE_UAV | LUM_RESOURCE_USAGE_ARRAYVIEW };
        texture.initialState                 = LUM_RESOURCE_STATE_UNORDERED_ACCESS;
        LumCreateResourceDescription counter = {};
        counter.resourceDescription          = { LUM_RESOURCE_TYPE_BUFFER, LUM_SURFACE_FORMAT_UNKNOWN, 24, 4, 1, 1, 0,
                                                 LUM_RESOURCE_USAGE_UAV };
        counter.initialState                 = LUM_RESOURCE_STATE_UNORDERED_ACCESS;
        LumResourceInternal textureIndex = -1, counterIndex = -1;
        backend.fpCreateResource(&backend, &texture, context, &textureIndex);
        backend.fpCreateResource(&backend, &counter, context, &counterIndex);

        LumPipelineDescription description = {};
        LumPipelineState pipeline          = {};
        if (backend.fpCreatePipeline(&backend, LUM_EFFECT_DWN, 0, 0x12, &description, context, &pipeline) != LUM_OK)
            state.SkipWithError("no downsampler pipeline");

        static LumGpuJobDescription job = {};
        job.jobType                     = LUM_GPU_JOB_COMPUTE;
        LumComputeJobDescription& c     = job.computeJobDescriptor;
        c.pipeline                      = pipeline;
        c.dimensions[0] = c.dimensions[1] = 16;
        c.dimensions[2]                   = 1;
        c.uavTextures[0]                  = textureIndex;
        c.uavTextureMips[0]               = 6;
        for (uint32_t k = 0; k < 13; ++k)
        {
            c.uavTextures[1 + k]    = k < 11 ? textureIndex : 0;
            c.uavTextureMips[1 + k] = k < 11 ? k : 0;
        }
        c.uavBuffers[0]          = counterIndex;
        c.cbs[0].num32BitEntries = 8;

        VkCommandBufferBeginInfo begin = {};
        begin.sType                    = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
        begin.flags                    = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
        for (auto _ : state)
        {
            vkBeginCommandBuffer(bench.CommandBuffer(), &begin);
            backend.fpScheduleGpuJob(&backend, &job);
            backend.fpExecuteGpuJobs(&backend, static_cast<LumCommandList>(bench.CommandBuffer()));
            vkEndCommandBuffer(bench.CommandBuffer());
            vkResetCommandPool(bench.Device(), bench.CommandPool(), 0);
        }
        backend.fpDestroyPipeline(&backend, &pipeline, context);
        backend.fpDestroyBackendContext(&backend, context);
    }

} // namespace

BENCHMARK(BM_LaterContext)->Arg(2)->Arg(3)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FirstContext)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecordComputeJob)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
