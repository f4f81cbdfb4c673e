// The depth-of-field effect at 1920 x 1080 on the machine's Vulkan device, as the sample runs it
// (in place on an RGBA16F colour target with a 32-bit depth buffer, quality 10, blur limit 0.01,
// ring merging off, and also on): the GPU time of its five passes (timestamps around the
// dispatch), the median of 20 runs after a warm-up dispatch. Two frames: everything behind the
// focus plane at the largest blur, and everything in focus.

#include "lum_dof.h"
#include "lum_vk.h"

#include "bench_vk_device.h"

#include <benchmark/benchmark.h>

namespace
{
    constexpr uint32_t kWidth  = 1920;
    constexpr uint32_t kHeight = 1080;
    // The blur doesn't depend on this value, because Dispatch sets the depth scale to zero.
    constexpr float    kDepth  = 0.1f; // the cleared depth buffer

    constexpr char kBenchName[] = "dof_bench";

    // Ends the run through the shared helper and doesn't return to the caller.
    [[noreturn]] void Fail(const char* what) { benchvk::Fail(kBenchName, what); }

    // The shared bench device, the colour and depth images and a context.
    class Bench
    {
      public:
        static Bench& Get()
        {
            // Created on first use and kept until exit, so all the benchmarks share one device,
            // one pair of images and both contexts.
            static Bench s_bench;
            return s_bench;
        }

        // GPU seconds of one dispatch whose circle of confusion is radius on the whole frame.
        double TimeDispatch(float radius, bool mergeRings)
        {
            // The description is built inside the callback because it needs the command buffer
            // being recorded.
            return m_vk.TimeOnGpu([&](VkCommandBuffer cmd) {
                LumDofDispatchDescription d = Dispatch(cmd, radius);
                // The index must match the constructor's loop, where context 0 has ring merging
                // disabled and context 1 has it enabled.
                if (lumDofContextDispatch(&m_contexts[mergeRings ? 1 : 0], &d) != LUM_OK)
                    Fail("dispatch refused");
            });
        }

      private:
        Bench()
        {
            // Storage usage is needed because the effect writes its result back into this image;
            // transfer destination is for the clear below.
            m_color = MakeImage(VK_FORMAT_R16G16B16A16_SFLOAT, VK_IMAGE_USAGE_STORAGE_BIT | VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT,
                                m_colorMemory);
            // The depth image is only sampled and cleared, so it has no storage usage.
            m_depth = MakeImage(VK_FORMAT_D32_SFLOAT, VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT, m_depthMemory);
            m_vk.Submit([&](VkCommandBuffer cmd) {
                // The old contents may be discarded, since the clear that follows writes every
                // pixel.
                benchvk::ImageBarrier(cmd, m_color, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_GENERAL, 0, VK_ACCESS_TRANSFER_WRITE_BIT,
                                      VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT);
                const VkClearColorValue grey = { { 0.6f, 0.5f, 0.4f, 1.0f } };
                VkImageSubresourceRange range = { VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1 };
                vkCmdClearColorImage(cmd, m_color, VK_IMAGE_LAYOUT_GENERAL, &grey, 1, &range);

                // The same transition for the depth image, with the depth aspect in its
                // subresource range.
                VkImageMemoryBarrier barrier = {};
                barrier.sType                = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
                barrier.dstAccessMask        = VK_ACCESS_TRANSFER_WRITE_BIT;
                barrier.oldLayout            = VK_IMAGE_LAYOUT_UNDEFINED;
                barrier.newLayout            = VK_IMAGE_LAYOUT_GENERAL;
                barrier.srcQueueFamilyIndex  = VK_QUEUE_FAMILY_IGNORED;
                barrier.dstQueueFamilyIndex  = VK_QUEUE_FAMILY_IGNORED;
                barrier.image                = m_depth;
                barrier.subresourceRange     = { VK_IMAGE_ASPECT_DEPTH_BIT, 0, 1, 0, 1 };
                vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0, nullptr, 0, nullptr, 1, &barrier);
                const VkClearDepthStencilValue depth = { kDepth, 0 };
                // The range from the colour clear is reused with its aspect switched, as a depth
                // image has no colour aspect to clear.
                range.aspectMask                     = VK_IMAGE_ASPECT_DEPTH_BIT;
                vkCmdClearDepthStencilImage(cmd, m_depth, VK_IMAGE_LAYOUT_GENERAL, &depth, 1, &range);
            });

            // Both contexts are created from this one backend interface.
            const LumInterface backend = m_vk.Backend(2);
            for (uint32_t merged = 0; merged < 2; ++merged)
            {
                LumDofContextDescription create = {};
                // The flag turns merging off, so it is set for index 0 and left out for index 1.
                // The other settings are the same, which makes ring merging the only difference
                // between the two timings.
                create.flags                    = LUM_DOF_OUTPUT_PRE_INIT | LUM_DOF_REVERSE_DEPTH | (merged != 0 ? 0u : LUM_DOF_DISABLE_RING_MERGE);
                create.quality                  = 10;
                create.resolution[0]            = kWidth;
                create.resolution[1]            = kHeight;
                // Caps the blur radius relative to the image size; the blurred benchmark asks for
                // far more than this allows.
                create.cocLimitFactor           = 0.01f;
                create.backendInterface         = backend;
                if (lumDofContextCreate(&m_contexts[merged], &create) != LUM_OK)
                    Fail("lumDofContextCreate");
            }
        }

        // Waits for the GPU before anything is destroyed, then releases the contexts, the images
        // and finally the memory bound to them. The device member is still alive here and goes
        // last.
        ~Bench()
        {
            vkDeviceWaitIdle(m_vk.Device());
            for (LumDofContext& context : m_contexts)
                lumDofContextDestroy(&context);
            vkDestroyImage(m_vk.Device(), m_color, nullptr);
            vkDestroyImage(m_vk.Device(), m_depth, nullptr);
            vkFreeMemory(m_vk.Device(), m_colorMemory, nullptr);
            vkFreeMemory(m_vk.Device(), m_depthMemory, nullptr);
        }

        // Creates an image of the full frame size with its own memory, handed back through the
        // reference. The caller owns both, and nothing is cleared or moved out of the UNDEFINED
        // layout yet.
        VkImage MakeImage(VkFormat format, VkImageUsageFlags usage, VkDeviceMemory& memory)
        {
            VkImageCreateInfo info = {};
            info.sType             = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
            info.imageType         = VK_IMAGE_TYPE_2D;
            info.format            = format;
            info.extent            = { kWidth, kHeight, 1 };
            info.mipLevels         = 1;
            info.arrayLayers       = 1;
            info.samples           = VK_SAMPLE_COUNT_1_BIT;
            info.tiling            = VK_IMAGE_TILING_OPTIMAL;
            info.usage             = usage;
            VkImage image          = VK_NULL_HANDLE;
            m_vk.Check(vkCreateImage(m_vk.Device(), &info, nullptr, &image), "vkCreateImage");
            VkMemoryRequirements requirements;
            vkGetImageMemoryRequirements(m_vk.Device(), image, &requirements);
            VkPhysicalDeviceMemoryProperties properties;
            vkGetPhysicalDeviceMemoryProperties(m_vk.PhysicalDevice(), &properties);
            uint32_t type = 0;
            // Picks the lowest memory type whose bit is set. With memoryTypeBits = 12, types 0 and
            // 1 are passed over and type 2 is taken.
            while (type < properties.memoryTypeCount && (requirements.memoryTypeBits & (1u << type)) == 0)
                ++type;
            VkMemoryAllocateInfo allocate = {};
            allocate.sType                = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
            allocate.allocationSize       = requirements.size;
            allocate.memoryTypeIndex      = type;
            m_vk.Check(vkAllocateMemory(m_vk.Device(), &allocate, nullptr, &memory), "vkAllocateMemory");
            // The allocation holds this image alone, so the offset is 0. Binding has to happen
            // before the constructor records its clears.
            m_vk.Check(vkBindImageMemory(m_vk.Device(), image, memory, 0), "vkBindImageMemory");
            return image;
        }

        // Describes one dispatch. The resources are the same each time, and only the command
        // buffer and the blur radius vary.
        LumDofDispatchDescription Dispatch(VkCommandBuffer cmd, float radius)
        {
            const LumResourceDescription color = { LUM_RESOURCE_TYPE_TEXTURE2D, LUM_SURFACE_FORMAT_R16G16B16A16_FLOAT, kWidth, kHeight, 1, 1,
                                                   LUM_RESOURCE_FLAGS_NONE, LUM_RESOURCE_USAGE_UAV };
            // The D32 depth image is described as a single 32-bit float channel, with the depth
            // target usage telling it apart from a colour texture.
            const LumResourceDescription depth = { LUM_RESOURCE_TYPE_TEXTURE2D, LUM_SURFACE_FORMAT_R32_FLOAT, kWidth, kHeight, 1, 1,
                                                   LUM_RESOURCE_FLAGS_NONE, LUM_RESOURCE_USAGE_DEPTHTARGET };
            LumDofDispatchDescription d = {};
            d.commandList               = cmd;
            d.color                     = lumGetResourceVK(m_color, color, u"DoF_InputColor", LUM_RESOURCE_STATE_UNORDERED_ACCESS);
            d.depth                     = lumGetResourceVK(m_depth, depth, u"DoF_InputDepth", LUM_RESOURCE_STATE_UNORDERED_ACCESS);
            // Output and input are the same image, so each dispatch reads what the previous one
            // wrote. The image is cleared only once, in the constructor.
            d.output                    = d.color;
            // The circle of confusion is -radius everywhere: a background behind the focus plane.
            d.cocScale = 0.0f;
            // With the scale at zero the bias alone sets the blur: radius 100 gives -100 at any
            // depth, and radius 0 puts the whole frame in focus.
            d.cocBias  = -radius;
            return d;
        }

        // Declared first so that it is destroyed last, after the destructor body has used it to
        // release the rest.
        benchvk::BenchVkDevice m_vk{ kBenchName };
        VkImage                m_color       = VK_NULL_HANDLE;
        VkImage                m_depth       = VK_NULL_HANDLE;
        VkDeviceMemory         m_colorMemory = VK_NULL_HANDLE;
        VkDeviceMemory         m_depthMemory = VK_NULL_HANDLE;
        LumDofContext          m_contexts[2] = {}; // ring merging off, on
    };

    // Argument: ring merging (0 off, 1 on). The largest blur the context allows is 0.01 x 540
    // half-resolution pixels.
    void BM_DofGpu1080pBlurred(benchmark::State& state)
    {
        Bench&     bench  = Bench::Get();
        // Any nonzero argument selects the context with ring merging.
        const bool merged = state.range(0) != 0;
        // A radius of 100 is far above the limit of 0.01 x 540 = 5.4, so the limit decides the
        // blur.
        bench.TimeDispatch(100.0f, merged); // pipeline and descriptors warm
        // Each pass of the loop reports the GPU seconds of one dispatch in place of the measured
        // wall time.
        for (auto _ : state)
            state.SetIterationTime(bench.TimeDispatch(100.0f, merged));
    }

    void BM_DofGpu1080pInFocus(benchmark::State& state)
    {
        Bench&     bench  = Bench::Get();
        const bool merged = state.range(0) != 0;
        // Untimed warm-up with the same radius and context as the measured dispatch.
        bench.TimeDispatch(0.0f, merged);
        for (auto _ : state)
            state.SetIterationTime(bench.TimeDispatch(0.0f, merged));
    }
}

// Two arguments, merging off and on, each with 20 repetitions of a single dispatch. Only the
// aggregates are printed, the median among them.
BENCHMARK(BM_DofGpu1080pBlurred)->ArgName("merge")->Arg(0)->Arg(1)->UseManualTime()->Repetitions(20)->Iterations(1)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
// The in-focus frame is timed with merging off only; adding Arg(1) would work without other
// changes.
BENCHMARK(BM_DofGpu1080pInFocus)->ArgName("merge")->Arg(0)->UseManualTime()->Repetitions(20)->Iterations(1)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
