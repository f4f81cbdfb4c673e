// GPU time of the spatial upscaler from 1280 x 720 to 1920 x 1080, upscale only and upscale
// followed by sharpening, from timestamps around its dispatch (barriers included), in the
// variant the device selects. Each figure is the median (and spread) of 20 runs after a warm-up
// dispatch.

#include "lum_zup1.h"
#include "lum_vk.h"

#include "bench_vk_device.h"

#include <benchmark/benchmark.h>

#include <functional>
#include <vector>

namespace
{
    constexpr uint32_t kDisplayWidth  = 1920;
    constexpr uint32_t kDisplayHeight = 1080;
    constexpr uint32_t kRenderWidth   = 1280;
    constexpr uint32_t kRenderHeight  = 720;
    constexpr VkFormat kFormat        = VK_FORMAT_R16G16B16A16_SFLOAT;

    constexpr char kBenchName[] = "effects_zup1_bench";

    [[noreturn]] void Fail(const char* what) { benchvk::Fail(kBenchName, what); }

    // The shared bench device, which owns the images the runs read and write.
    benchvk::ImageBenchDevice& Bench()
    {
        static benchvk::ImageBenchDevice s_device{ kBenchName };
        return s_device;
    }

    // An RGBA16F image owned by the bench device, left in SHADER_READ_ONLY_OPTIMAL.
    VkImage MakeImage(uint32_t width, uint32_t height)
    {
        return Bench().CreateShaderReadImage(kFormat, width, height,
                                             VK_IMAGE_USAGE_STORAGE_BIT | VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT |
                                                 VK_IMAGE_USAGE_TRANSFER_DST_BIT);
    }

    LumResource Wrap(VkImage image, uint32_t width, uint32_t height, LumResourceUsage usage, const LumChar* name)
    {
        const LumResourceDescription description = { LUM_RESOURCE_TYPE_TEXTURE2D, LUM_SURFACE_FORMAT_R16G16B16A16_FLOAT, width, height, 1, 1,
                                                     LUM_RESOURCE_FLAGS_NONE, usage };
        return lumGetResourceVK(image, description, name, LUM_RESOURCE_STATE_PIXEL_COMPUTE_READ);
    }

    // Arg: 1 to sharpen after the upscale, 0 for the upscale alone.
    void BM_Zup1Dispatch(benchmark::State& state)
    {
        benchvk::ImageBenchDevice& bench = Bench();
        const bool   sharpen = state.range(0) != 0;

        LumZup1ContextDescription description = {};
        description.flags                     = sharpen ? LUM_ZUP1_ENABLE_KSHP : 0u;
        description.outputFormat              = LUM_SURFACE_FORMAT_R16G16B16A16_FLOAT;
        description.maxRenderSize[0]          = kRenderWidth;
        description.maxRenderSize[1]          = kRenderHeight;
        description.displaySize[0]            = kDisplayWidth;
        description.displaySize[1]            = kDisplayHeight;
        description.backendInterface          = bench.Backend();
        LumZup1Context context                = {};
        if (lumZup1ContextCreate(&context, &description) != LUM_OK)
            Fail("lumZup1ContextCreate");

        LumZup1DispatchDescription dispatch = {};
        dispatch.color  = Wrap(MakeImage(kRenderWidth, kRenderHeight), kRenderWidth, kRenderHeight, LUM_RESOURCE_USAGE_READ_ONLY, u"input");
        dispatch.output = Wrap(MakeImage(kDisplayWidth, kDisplayHeight), kDisplayWidth, kDisplayHeight, LUM_RESOURCE_USAGE_UAV, u"output");
        dispatch.renderSize[0]    = kRenderWidth;
        dispatch.renderSize[1]    = kRenderHeight;
        dispatch.enableSharpening = sharpen;
        dispatch.sharpness        = 0.2f;
        const auto record         = [&](VkCommandBuffer cmd) {
            dispatch.commandList = cmd;
            if (lumZup1ContextDispatch(&context, &dispatch) != LUM_OK)
                Fail("lumZup1ContextDispatch");
        };
        bench.Submit(record); // warm-up
        for (auto _ : state)
            state.SetIterationTime(bench.Submit(record));
        state.counters["Mpixel/s"] = benchmark::Counter(double(kDisplayWidth) * kDisplayHeight * double(state.iterations()) * 1e-6,
                                                        benchmark::Counter::kIsRate);
        lumZup1ContextDestroy(&context);
    }
} // namespace

BENCHMARK(BM_Zup1Dispatch)->Arg(0)->Arg(1)->UseManualTime()->MinTime(0.2)->Repetitions(20)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
