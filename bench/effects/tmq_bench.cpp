// The tone mapper at 1920 x 1080 on the machine's Vulkan device: the GPU time of its one pass
// (timestamps around the dispatch, in place on an RGBA16F image), the median of 20 runs after a
// warm-up dispatch.

#include "lum_tmq.h"
#include "lum_vk.h"

#include "bench_vk_device.h"

#include <benchmark/benchmark.h>

namespace
{
    // The size is shared by the image and the resource description handed to the effect, which
    // have to agree.
    constexpr uint32_t kWidth  = 1920;
    constexpr uint32_t kHeight = 1080;

    constexpr char kBenchName[] = "tmq_bench";

    [[noreturn]] void Fail(const char* what) { benchvk::Fail(kBenchName, what); }

    // The shared bench device, one RGBA16F image and a tone-mapper context.
    class Bench
    {
      public:
        // The only way to get an instance, since the constructor is private. The device, image and
        // context are built once and reused by all repetitions.
        static Bench& Get()
        {
            static Bench s_bench;
            return s_bench;
        }

        // GPU seconds of one dispatch.
        double TimeDispatch()
        {
            // The description is rebuilt for each command buffer, while the context and the image
            // carry over from one dispatch to the next.
            return m_vk.TimeOnGpu([&](VkCommandBuffer cmd) {
                LumTmqDispatchDescription d = Dispatch(cmd);
                if (lumTmqContextDispatch(&m_context, &d) != LUM_OK)
                    Fail("dispatch refused");
            });
        }

      private:
        Bench()
        {
            MakeImage();

            LumTmqContextDescription create = {};
            create.backendInterface         = m_vk.Backend();
            if (lumTmqContextCreate(&m_context, &create) != LUM_OK)
                Fail("lumTmqContextCreate");
        }

        // Waits for the GPU before releasing anything it might still use. The device itself
        // outlives this body, because m_vk is a member and is destroyed afterwards.
        ~Bench()
        {
            vkDeviceWaitIdle(m_vk.Device());
            lumTmqContextDestroy(&m_context);
            vkDestroyImage(m_vk.Device(), m_image, nullptr);
            vkFreeMemory(m_vk.Device(), m_memory, nullptr);
        }

        // The image, cleared to an HDR grey and left in the general layout.
        void MakeImage()
        {
            VkImageCreateInfo info = {};
            info.sType             = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
            info.imageType         = VK_IMAGE_TYPE_2D;
            info.format            = VK_FORMAT_R16G16B16A16_SFLOAT;
            info.extent            = { kWidth, kHeight, 1 };
            info.mipLevels         = 1;
            info.arrayLayers       = 1;
            info.samples           = VK_SAMPLE_COUNT_1_BIT;
            info.tiling            = VK_IMAGE_TILING_OPTIMAL;
            // Storage and sampled use are for the effect, which reads and writes this one image;
            // transfer destination is needed for the clear below.
            info.usage             = VK_IMAGE_USAGE_STORAGE_BIT | VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
            m_vk.Check(vkCreateImage(m_vk.Device(), &info, nullptr, &m_image), "vkCreateImage");
            VkMemoryRequirements requirements;
            vkGetImageMemoryRequirements(m_vk.Device(), m_image, &requirements);
            VkPhysicalDeviceMemoryProperties memory;
            vkGetPhysicalDeviceMemoryProperties(m_vk.PhysicalDevice(), &memory);
            // Picks the lowest memory type the image allows, with no demand on its properties.
            // With memoryTypeBits 0b1100 the loop skips types 0 and 1 and stops at 2.
            uint32_t type = 0;
            while (type < memory.memoryTypeCount && (requirements.memoryTypeBits & (1u << type)) == 0)
                ++type;
            VkMemoryAllocateInfo allocate = {};
            allocate.sType                = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
            allocate.allocationSize       = requirements.size;
            allocate.memoryTypeIndex      = type;
            m_vk.Check(vkAllocateMemory(m_vk.Device(), &allocate, nullptr, &m_memory), "vkAllocateMemory");
            m_vk.Check(vkBindImageMemory(m_vk.Device(), m_image, m_memory, 0), "vkBindImageMemory");

            m_vk.Submit([&](VkCommandBuffer cmd) {
                // Starting from UNDEFINED drops the old contents, which is fine because the whole
                // image is cleared next. The general layout it ends in is the one the effect is
                // later told of as unordered access.
                benchvk::ImageBarrier(cmd, m_image, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_GENERAL, 0, VK_ACCESS_TRANSFER_WRITE_BIT,
                                      VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT);
                // The float format stores values above 1 unclamped, so the pass gets input
                // brighter than display white.
                const VkClearColorValue       grey = { { 3.0f, 2.0f, 1.0f, 1.0f } };
                const VkImageSubresourceRange all  = { VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1 };
                vkCmdClearColorImage(cmd, m_image, VK_IMAGE_LAYOUT_GENERAL, &grey, 1, &all);
            });
        }

        LumTmqDispatchDescription Dispatch(VkCommandBuffer cmd)
        {
            const LumResourceDescription texture = { LUM_RESOURCE_TYPE_TEXTURE2D, LUM_SURFACE_FORMAT_R16G16B16A16_FLOAT, kWidth, kHeight, 1, 1,
                                                     LUM_RESOURCE_FLAGS_NONE, LUM_RESOURCE_USAGE_UAV };
            LumTmqDispatchDescription d = {};
            d.commandList               = cmd;
            d.inputColor                = lumGetResourceVK(m_image, texture, u"TMQ_Bench", LUM_RESOURCE_STATE_UNORDERED_ACCESS);
            // Input and output are the same resource, which makes the pass work in place. The
            // image is not cleared again, so each dispatch reads what the previous one wrote.
            d.outputColor               = d.inputColor;
            d.shoulder                  = true;
            d.softGap                   = 0.05f;
            d.hdrMax                    = 2000.0f;
            d.tmqExposure               = 1.0f;
            d.contrast                  = 0.3f;
            d.shoulderContrast          = 1.0f;
            d.colorSpace                = LUM_TMQ_COLOR_SPACE_REC709;
            d.displayMode               = LUM_TMQ_DISPLAYMODE_LDR;
            return d;
        }

        // Declared first, so it is built before the constructor body uses it and destroyed after
        // the other members.
        benchvk::BenchVkDevice m_vk{ kBenchName };
        VkImage                m_image   = VK_NULL_HANDLE;
        VkDeviceMemory         m_memory  = VK_NULL_HANDLE;
        LumTmqContext          m_context = {};
    };

    void BM_TmqGpu1080p(benchmark::State& state)
    {
        Bench& bench = Bench::Get();
        bench.TimeDispatch(); // pipeline and descriptors warm
        // One pass per repetition, because the registration fixes the iteration count at 1. The
        // GPU time replaces the library's own measurement.
        for (auto _ : state)
            state.SetIterationTime(bench.TimeDispatch());
    }
}

// Twenty repetitions of one timed dispatch give the median 20 separate samples. The function runs
// anew for each repetition, so each sample has its own warm-up dispatch just before it.
BENCHMARK(BM_TmqGpu1080p)->UseManualTime()->Repetitions(20)->Iterations(1)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
