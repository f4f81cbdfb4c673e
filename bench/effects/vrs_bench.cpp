// GPU time of the shading-rate image effect at 1280 x 720 and 1920 x 1080 for tile sizes 8, 16
// and 32, with and without the additional rates, from timestamps around its dispatch (barriers
// included). Each figure is the median (and spread) of 20 runs after a warm-up.

#include "lum_vk.h"
#include "lum_vrs.h"

#include "bench_vk_device.h"

#include <benchmark/benchmark.h>

#include <functional>
#include <vector>

namespace
{
    // Times one compute dispatch per benchmark iteration and reports it through manual timing. For
    // each argument set, BM_VrsImage creates a context and three zeroed images, wraps them as
    // library resources, then records the dispatch into whatever command buffer the bench device
    // hands its callback. The seconds returned by Submit become the iteration time, so the CPU
    // cost of recording stays out of the figures. All cases share one device, created on first
    // use.
    constexpr char kBenchName[] = "effects_vrs_bench";

    // Ends the process, so callers carry on without a return path after a failed setup call.
    [[noreturn]] void Fail(const char* what) { benchvk::Fail(kBenchName, what); }

    // The shared bench device, which owns the images the runs read and write.
    benchvk::ImageBenchDevice& Bench()
    {
        // Constructed by the first case that runs, not while the benchmarks are being registered,
        // and then reused by later cases.
        static benchvk::ImageBenchDevice s_device{ kBenchName };
        return s_device;
    }

    // An image owned by the bench device, cleared to 0 and left in SHADER_READ_ONLY_OPTIMAL.
    VkImage MakeImage(VkFormat format, uint32_t width, uint32_t height, VkImageUsageFlags usage)
    {
        const VkImage image = Bench().CreateImage(format, width, height, usage | VK_IMAGE_USAGE_TRANSFER_DST_BIT);
        Bench().Submit([&](VkCommandBuffer cmd) {
            // UNDEFINED as the old layout lets the driver drop the previous contents, which is
            // fine because the clear overwrites the whole image.
            benchvk::ImageBarrier(cmd, image, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 0, VK_ACCESS_TRANSFER_WRITE_BIT,
                                  VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT);
            // All bits zero, so the same value suits the float formats and R8_UINT.
            const VkClearColorValue       zero  = {};
            const VkImageSubresourceRange range = { VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1 };
            vkCmdClearColorImage(cmd, image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &zero, 1, &range);
            // Makes the clear visible to compute shader reads in later submissions.
            benchvk::ImageBarrier(cmd, image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
                                  VK_ACCESS_TRANSFER_WRITE_BIT, VK_ACCESS_SHADER_READ_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT,
                                  VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT);
        });
        return image;
    }

    // The state given here must match the layout MakeImage leaves behind. The caller also has to
    // pass a format equivalent to the image's VkFormat, as nothing here checks the pair.
    LumResource Wrap(VkImage image, LumSurfaceFormat format, uint32_t width, uint32_t height, LumResourceUsage usage, const LumChar* name)
    {
        const LumResourceDescription description = { LUM_RESOURCE_TYPE_TEXTURE2D, format, width, height, 1, 1, LUM_RESOURCE_FLAGS_NONE, usage };
        return lumGetResourceVK(image, description, name, LUM_RESOURCE_STATE_PIXEL_COMPUTE_READ);
    }

    // Args: render width and height, tile size, 1 for the additional rates.
    void BM_VrsImage(benchmark::State& state)
    {
        benchvk::ImageBenchDevice& bench = Bench();
        const uint32_t width    = static_cast<uint32_t>(state.range(0));
        const uint32_t height   = static_cast<uint32_t>(state.range(1));
        const uint32_t tileSize = static_cast<uint32_t>(state.range(2));

        LumVrsContextDescription description = {};
        description.flags                    = state.range(3) != 0 ? LUM_VRS_ALLOW_ADDITIONAL_SHADING_RATES : 0u;
        description.shadingRateImageTileSize = tileSize;
        description.backendInterface         = bench.Backend();
        LumVrsContext context                = {};
        if (lumVrsContextCreate(&context, &description) != LUM_OK)
            Fail("lumVrsContextCreate");
        uint32_t tilesX = 0, tilesY = 0;
        // The output image takes its size from the library, for the same tile size the context and
        // the dispatch get.
        if (lumVrsGetImageSizeFromeRenderResolution(&tilesX, &tilesY, width, height, tileSize) != LUM_OK)
            Fail("lumVrsGetImageSizeFromeRenderResolution");

        LumVrsDispatchDescription dispatch = {};
        dispatch.historyColor  = Wrap(MakeImage(VK_FORMAT_R16G16B16A16_SFLOAT, width, height, VK_IMAGE_USAGE_SAMPLED_BIT),
                                      LUM_SURFACE_FORMAT_R16G16B16A16_FLOAT, width, height, LUM_RESOURCE_USAGE_READ_ONLY, u"history");
        dispatch.motionVectors = Wrap(MakeImage(VK_FORMAT_R16G16_SFLOAT, width, height, VK_IMAGE_USAGE_SAMPLED_BIT),
                                      LUM_SURFACE_FORMAT_R16G16_FLOAT, width, height, LUM_RESOURCE_USAGE_READ_ONLY, u"motion");
        dispatch.output        = Wrap(MakeImage(VK_FORMAT_R8_UINT, tilesX, tilesY, VK_IMAGE_USAGE_STORAGE_BIT), LUM_SURFACE_FORMAT_R8_UINT,
                                      tilesX, tilesY, LUM_RESOURCE_USAGE_UAV, u"rates");
        dispatch.renderSize[0]        = width;
        dispatch.renderSize[1]        = height;
        dispatch.varianceCutoff       = 0.015f;
        dispatch.motionFactor         = 0.01f;
        dispatch.tileSize             = tileSize;
        dispatch.motionVectorScale[0] = -1.0f;
        dispatch.motionVectorScale[1] = -1.0f;
        for (auto _ : state)
        {
            // Each submission supplies its own command buffer, so commandList is set inside the
            // callback; the rest of dispatch stays the same between iterations.
            const double seconds = bench.Submit([&](VkCommandBuffer cmd) {
                dispatch.commandList = cmd;
                lumVrsContextDispatch(&context, &dispatch);
            });
            state.SetIterationTime(seconds);
        }
        // kIsRate divides by the measured time. At 1280 x 720 an iteration counts 0.9216 Mpixel,
        // so 0.1 ms would show as 9216 Mpixel/s.
        state.counters["Mpixel/s"] =
            benchmark::Counter(double(width) * height * double(state.iterations()) * 1e-6, benchmark::Counter::kIsRate);
        lumVrsContextDestroy(&context);
    }
} // namespace

// Each ArgsProduct adds 1 x 1 x 3 x 2 = 6 cases, 12 in total, and each case is repeated 20 times
// with only the aggregates reported.
BENCHMARK(BM_VrsImage)
    ->ArgsProduct({ { 1280 }, { 720 }, { 8, 16, 32 }, { 0, 1 } })
    ->ArgsProduct({ { 1920 }, { 1080 }, { 8, 16, 32 }, { 0, 1 } })
    ->UseManualTime()
    ->MinWarmUpTime(0.1)
    ->MinTime(0.2)
    ->Repetitions(20)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
