// GPU time of the sharpening effect at 1920 x 1080, sharpen-only and upscaling from 1129 x 635,
// from timestamps around its dispatch (barriers included). The baseline, measured in the same
// run, is a plain transfer copy of one 1920 x 1080 RGBA16F image: the bandwidth floor of a pass
// that reads and writes each pixel once. Each figure is the median (and spread) of 20 runs.

#include "lum_shp.h"
#include "lum_vk.h"

#include "bench_vk_device.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

namespace
{
    constexpr uint32_t kDisplayWidth  = 1920;
    constexpr uint32_t kDisplayHeight = 1080;
    // Must stay in step with the surface format that Wrap declares, since MakeImage creates the
    // images with this one.
    constexpr VkFormat kFormat        = VK_FORMAT_R16G16B16A16_SFLOAT;

    constexpr char kBenchName[] = "effects_shp_bench";

    [[noreturn]] void Fail(const char* what) { benchvk::Fail(kBenchName, what); }

    // The shared bench device, which owns the images the runs read and write.
    benchvk::ImageBenchDevice& Bench()
    {
        // Created on first use and shared by both benchmarks, so the copy and the effect are
        // measured on the same device.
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

    // Describes an existing image to the effect. The declared state, a shader read, has to match
    // the layout MakeImage leaves the image in, and it is the same for the input and the output
    // whatever the usage.
    LumResource Wrap(VkImage image, uint32_t width, uint32_t height, LumResourceUsage usage, const LumChar* name)
    {
        const LumResourceDescription description = { LUM_RESOURCE_TYPE_TEXTURE2D, LUM_SURFACE_FORMAT_R16G16B16A16_FLOAT, width, height, 1, 1,
                                                     LUM_RESOURCE_FLAGS_NONE, usage };
        return lumGetResourceVK(image, description, name, LUM_RESOURCE_STATE_PIXEL_COMPUTE_READ);
    }

    // The device's capabilities without FP16, so the effect selects its 32-bit variant.
    LumGetDeviceCapabilitiesFunc g_deviceCapabilities = nullptr;
    // Stands in for the backend's own query: it calls the saved function, then clears the FP16
    // flag in the answer. A plain function pointer cannot carry captured state, so the original is
    // kept in the global above, which must be set before a context is created with this function.
    LumErrorCode                 CapabilitiesWithoutHalf(LumInterface* backend, LumDeviceCapabilities* capabilities)
    {
        const LumErrorCode result   = g_deviceCapabilities(backend, capabilities);
        capabilities->fp16Supported = false;
        return result;
    }

    // Args: render width and height (the display is 1920 x 1080; equal sizes sharpen only), and
    // 1 for the half-precision variant where the device has it, 0 for 32-bit math.
    void BM_ShpDispatch(benchmark::State& state)
    {
        benchvk::ImageBenchDevice& bench = Bench();
        const uint32_t renderWidth  = static_cast<uint32_t>(state.range(0));
        const uint32_t renderHeight = static_cast<uint32_t>(state.range(1));
        // Both sizes must match. 1129 x 635 to 1920 x 1080 is a scale of about 1.7 on each axis
        // and takes the upscaling path.
        const bool     sharpenOnly  = renderWidth == kDisplayWidth && renderHeight == kDisplayHeight;

        LumShpContextDescription description = {};
        description.flags                    = sharpenOnly ? LUM_SHP_SHARPEN_ONLY : 0;
        description.maxRenderSize[0]         = renderWidth;
        description.maxRenderSize[1]         = renderHeight;
        description.displaySize[0]           = kDisplayWidth;
        description.displaySize[1]           = kDisplayHeight;
        description.backendInterface         = bench.Backend();
        if (state.range(2) == 0)
        {
            // Save first, then replace. Only the description's copy of the interface is changed,
            // so the next run starts again from the backend's own function; saving the replacement
            // here would make it call itself.
            g_deviceCapabilities                                 = description.backendInterface.fpGetDeviceCapabilities;
            description.backendInterface.fpGetDeviceCapabilities = &CapabilitiesWithoutHalf;
        }
        LumShpContext context                = {};
        if (lumShpContextCreate(&context, &description) != LUM_OK)
            Fail("lumShpContextCreate");

        LumShpDispatchDescription dispatch = {};
        dispatch.color         = Wrap(MakeImage(renderWidth, renderHeight), renderWidth, renderHeight, LUM_RESOURCE_USAGE_READ_ONLY, u"input");
        // The output has the display size in both modes, while the input has the render size.
        dispatch.output        = Wrap(MakeImage(kDisplayWidth, kDisplayHeight), kDisplayWidth, kDisplayHeight, LUM_RESOURCE_USAGE_UAV, u"output");
        dispatch.renderSize[0] = renderWidth;
        dispatch.renderSize[1] = renderHeight;
        dispatch.sharpness     = 0.8f;
        for (auto _ : state)
        {
            // The command buffer exists only inside the callback, so the rest of the dispatch
            // description is filled once outside and just the command list is set here.
            const double seconds = bench.Submit([&](VkCommandBuffer cmd) {
                dispatch.commandList = cmd;
                lumShpContextDispatch(&context, &dispatch);
            });
            // Reports the GPU time as the iteration's time; the registration's UseManualTime makes
            // the library use it instead of its own clock.
            state.SetIterationTime(seconds);
        }
        // Counts output pixels, also when upscaling, so the rows compare directly with the copy.
        // One iteration is 1920 x 1080 = 2.0736 Mpixel; at 1 ms each, the rate is 2073.6 Mpixel/s.
        state.counters["Mpixel/s"] = benchmark::Counter(double(kDisplayWidth) * kDisplayHeight * double(state.iterations()) * 1e-6,
                                                        benchmark::Counter::kIsRate);
        lumShpContextDestroy(&context);
    }

    // Baseline: one 1920 x 1080 RGBA16F image copied into another.
    void BM_CopyBaseline(benchmark::State& state)
    {
        benchvk::ImageBenchDevice& bench = Bench();
        const VkImage source      = MakeImage(kDisplayWidth, kDisplayHeight);
        const VkImage destination = MakeImage(kDisplayWidth, kDisplayHeight);
        for (auto _ : state)
        {
            const double seconds = bench.Submit([&](VkCommandBuffer cmd) {
                // One barrier per image: the source becomes a transfer source and the destination
                // a transfer target. The source access mask stays 0, since the images were last in
                // a read-only layout with no write left to make available.
                VkImageMemoryBarrier barriers[2] = {};
                for (VkImageMemoryBarrier& b : barriers)
                {
                    b.sType               = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
                    b.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
                    b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
                    b.subresourceRange    = { VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1 };
                    b.oldLayout           = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
                }
                barriers[0].image         = source;
                barriers[0].newLayout     = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
                barriers[0].dstAccessMask = VK_ACCESS_TRANSFER_READ_BIT;
                barriers[1].image         = destination;
                barriers[1].newLayout     = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
                barriers[1].dstAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
                // Waits on the compute stage, the same stage the closing barrier below hands over
                // to, so consecutive iterations are chained.
                vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0, nullptr, 0, nullptr, 2,
                                     barriers);
                VkImageCopy region    = {};
                region.srcSubresource = { VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1 };
                region.dstSubresource = { VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1 };
                region.extent         = { kDisplayWidth, kDisplayHeight, 1 };
                vkCmdCopyImage(cmd, source, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, destination, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);
                // Turns the same two barriers round. The old values must be taken over before the
                // new ones are written: the destination goes from TRANSFER_DST back to
                // SHADER_READ_ONLY, with its transfer write made visible to shader reads.
                for (VkImageMemoryBarrier& b : barriers)
                {
                    b.oldLayout     = b.newLayout;
                    b.newLayout     = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
                    b.srcAccessMask = b.dstAccessMask;
                    b.dstAccessMask = VK_ACCESS_SHADER_READ_BIT;
                }
                // Restores the layout that the next iteration's first barrier names as its old
                // one.
                vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, 0, 0, nullptr, 0, nullptr, 2,
                                     barriers);
            });
            state.SetIterationTime(seconds);
        }
        state.counters["Mpixel/s"] = benchmark::Counter(double(kDisplayWidth) * kDisplayHeight * double(state.iterations()) * 1e-6,
                                                        benchmark::Counter::kIsRate);
    }
} // namespace

// Each of the 20 repetitions runs for at least 0.2 s of reported GPU time, and only the
// aggregates, such as median and standard deviation, are printed.
BENCHMARK(BM_CopyBaseline)->UseManualTime()->MinTime(0.2)->Repetitions(20)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
// Four rows: sharpen-only and upscaling, each with half precision allowed (1) and with 32-bit math
// forced (0).
BENCHMARK(BM_ShpDispatch)->Args({ 1920, 1080, 1 })->Args({ 1920, 1080, 0 })->Args({ 1129, 635, 1 })->Args({ 1129, 635, 0 })->UseManualTime()->MinTime(0.2)->Repetitions(20)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
