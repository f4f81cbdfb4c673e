// The tone mapper at 1920 x 1080 on the machine's Vulkan device: the GPU time of its one pass
// (timestamps around the dispatch, in place on an RGBA16F image), the median of 20 runs after a
// warm-up dispatch.

#include "lum_tmq.h"
#include "lum_vk.h"

#include <benchmark/benchmark.h>
#include <vulkan/vulkan.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace
{
    constexpr uint32_t kWidth  = 1920;
    constexpr uint32_t kHeight = 1080;

    void Fail(const char* what)
    {
        std::fprintf(stderr, "tmq_bench: %s\n", what);
        std::exit(1);
    }

    void Check(VkResult result, const char* what)
    {
        if (result != VK_SUCCESS)
            Fail(what);
    }

    // A Vulkan 1.2 device with every 1.2 feature it reports, one RGBA16F image, a timestamp
    // pool and a tone-mapper context.
    class Bench
    {
      public:
        static Bench& Get()
        {
            static Bench s_bench;
            return s_bench;
        }

        // GPU seconds of one dispatch.
        double TimeDispatch()
        {
            Begin();
            vkCmdResetQueryPool(m_commandBuffer, m_queryPool, 0, 2);
            vkCmdWriteTimestamp(m_commandBuffer, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, m_queryPool, 0);
            LumTmqDispatchDescription d = Dispatch();
            if (lumTmqContextDispatch(&m_context, &d) != LUM_OK)
                Fail("dispatch refused");
            vkCmdWriteTimestamp(m_commandBuffer, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, m_queryPool, 1);
            Submit();
            uint64_t stamps[2] = {};
            Check(vkGetQueryPoolResults(m_device, m_queryPool, 0, 2, sizeof(stamps), stamps, sizeof(uint64_t),
                                        VK_QUERY_RESULT_64_BIT | VK_QUERY_RESULT_WAIT_BIT),
                  "vkGetQueryPoolResults");
            return static_cast<double>(stamps[1] - stamps[0]) * m_timestampPeriod * 1e-9;
        }

        void Begin()
        {
            Check(vkResetCommandBuffer(m_commandBuffer, 0), "vkResetCommandBuffer");
            VkCommandBufferBeginInfo begin = {};
            begin.sType                    = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
            begin.flags                    = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
            Check(vkBeginCommandBuffer(m_commandBuffer, &begin), "vkBeginCommandBuffer");
        }

        void Submit()
        {
            Check(vkEndCommandBuffer(m_commandBuffer), "vkEndCommandBuffer");
            VkSubmitInfo submit       = {};
            submit.sType              = VK_STRUCTURE_TYPE_SUBMIT_INFO;
            submit.commandBufferCount = 1;
            submit.pCommandBuffers    = &m_commandBuffer;
            Check(vkQueueSubmit(m_queue, 1, &submit, VK_NULL_HANDLE), "vkQueueSubmit");
            Check(vkQueueWaitIdle(m_queue), "vkQueueWaitIdle");
        }

      private:
        Bench()
        {
            VkApplicationInfo app             = {};
            app.sType                         = VK_STRUCTURE_TYPE_APPLICATION_INFO;
            app.apiVersion                    = VK_API_VERSION_1_2;
            VkInstanceCreateInfo instanceInfo = {};
            instanceInfo.sType                = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
            instanceInfo.pApplicationInfo     = &app;
            Check(vkCreateInstance(&instanceInfo, nullptr, &m_instance), "vkCreateInstance");
            uint32_t count = 1;
            vkEnumeratePhysicalDevices(m_instance, &count, &m_physicalDevice);
            if (count == 0)
                Fail("no Vulkan device");

            VkPhysicalDeviceVulkan12Features features12 = {};
            features12.sType                            = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES;
            VkPhysicalDeviceFeatures2 features          = {};
            features.sType                              = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2;
            features.pNext                              = &features12;
            vkGetPhysicalDeviceFeatures2(m_physicalDevice, &features);
            const float             priority  = 1.0f;
            VkDeviceQueueCreateInfo queueInfo = {};
            queueInfo.sType                   = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO;
            queueInfo.queueCount              = 1;
            queueInfo.pQueuePriorities        = &priority;
            VkDeviceCreateInfo deviceInfo     = {};
            deviceInfo.sType                  = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
            deviceInfo.pNext                  = &features;
            deviceInfo.queueCreateInfoCount   = 1;
            deviceInfo.pQueueCreateInfos      = &queueInfo;
            Check(vkCreateDevice(m_physicalDevice, &deviceInfo, nullptr, &m_device), "vkCreateDevice");
            vkGetDeviceQueue(m_device, 0, 0, &m_queue);

            VkPhysicalDeviceProperties properties = {};
            vkGetPhysicalDeviceProperties(m_physicalDevice, &properties);
            m_timestampPeriod = properties.limits.timestampPeriod;

            VkCommandPoolCreateInfo poolInfo = {};
            poolInfo.sType                   = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
            poolInfo.flags                   = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
            Check(vkCreateCommandPool(m_device, &poolInfo, nullptr, &m_commandPool), "vkCreateCommandPool");
            VkCommandBufferAllocateInfo allocInfo = {};
            allocInfo.sType                       = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
            allocInfo.commandPool                 = m_commandPool;
            allocInfo.level                       = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
            allocInfo.commandBufferCount          = 1;
            Check(vkAllocateCommandBuffers(m_device, &allocInfo, &m_commandBuffer), "vkAllocateCommandBuffers");

            VkQueryPoolCreateInfo queryInfo = {};
            queryInfo.sType                 = VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO;
            queryInfo.queryType             = VK_QUERY_TYPE_TIMESTAMP;
            queryInfo.queryCount            = 2;
            Check(vkCreateQueryPool(m_device, &queryInfo, nullptr, &m_queryPool), "vkCreateQueryPool");

            MakeImage();

            LumVkDeviceDescription description = { m_device, m_physicalDevice, nullptr };
            LumDevice              device      = lumGetDeviceVK(&description);
            m_scratch.assign(lumGetScratchMemorySizeVK(m_physicalDevice, 1), 0);
            LumTmqContextDescription create = {};
            if (lumGetInterfaceVK(&create.backendInterface, device, m_scratch.data(), m_scratch.size(), 1) != LUM_OK)
                Fail("lumGetInterfaceVK");
            if (lumTmqContextCreate(&m_context, &create) != LUM_OK)
                Fail("lumTmqContextCreate");
        }

        ~Bench()
        {
            vkDeviceWaitIdle(m_device);
            lumTmqContextDestroy(&m_context);
            vkDestroyImage(m_device, m_image, nullptr);
            vkFreeMemory(m_device, m_memory, nullptr);
            vkDestroyQueryPool(m_device, m_queryPool, nullptr);
            vkDestroyCommandPool(m_device, m_commandPool, nullptr);
            vkDestroyDevice(m_device, nullptr);
            vkDestroyInstance(m_instance, nullptr);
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
            info.usage             = VK_IMAGE_USAGE_STORAGE_BIT | VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
            Check(vkCreateImage(m_device, &info, nullptr, &m_image), "vkCreateImage");
            VkMemoryRequirements requirements;
            vkGetImageMemoryRequirements(m_device, m_image, &requirements);
            VkPhysicalDeviceMemoryProperties memory;
            vkGetPhysicalDeviceMemoryProperties(m_physicalDevice, &memory);
            uint32_t type = 0;
            while (type < memory.memoryTypeCount && (requirements.memoryTypeBits & (1u << type)) == 0)
                ++type;
            VkMemoryAllocateInfo allocate = {};
            allocate.sType                = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
            allocate.allocationSize       = requirements.size;
            allocate.memoryTypeIndex      = type;
            Check(vkAllocateMemory(m_device, &allocate, nullptr, &m_memory), "vkAllocateMemory");
            Check(vkBindImageMemory(m_device, m_image, m_memory, 0), "vkBindImageMemory");

            Begin();
            VkImageMemoryBarrier barrier = {};
            barrier.sType                = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
            barrier.dstAccessMask        = VK_ACCESS_TRANSFER_WRITE_BIT;
            barrier.oldLayout            = VK_IMAGE_LAYOUT_UNDEFINED;
            barrier.newLayout            = VK_IMAGE_LAYOUT_GENERAL;
            barrier.srcQueueFamilyIndex  = VK_QUEUE_FAMILY_IGNORED;
            barrier.dstQueueFamilyIndex  = VK_QUEUE_FAMILY_IGNORED;
            barrier.image                = m_image;
            barrier.subresourceRange     = { VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1 };
            vkCmdPipelineBarrier(m_commandBuffer, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0, nullptr, 0,
                                 nullptr, 1, &barrier);
            const VkClearColorValue grey = { { 3.0f, 2.0f, 1.0f, 1.0f } };
            vkCmdClearColorImage(m_commandBuffer, m_image, VK_IMAGE_LAYOUT_GENERAL, &grey, 1, &barrier.subresourceRange);
            Submit();
        }

        LumTmqDispatchDescription Dispatch()
        {
            const LumResourceDescription texture = { LUM_RESOURCE_TYPE_TEXTURE2D, LUM_SURFACE_FORMAT_R16G16B16A16_FLOAT, kWidth, kHeight, 1, 1,
                                                     LUM_RESOURCE_FLAGS_NONE, LUM_RESOURCE_USAGE_UAV };
            LumTmqDispatchDescription d = {};
            d.commandList               = m_commandBuffer;
            d.inputColor                = lumGetResourceVK(m_image, texture, u"TMQ_Bench", LUM_RESOURCE_STATE_UNORDERED_ACCESS);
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

        VkInstance                m_instance        = VK_NULL_HANDLE;
        VkPhysicalDevice          m_physicalDevice  = VK_NULL_HANDLE;
        VkDevice                  m_device          = VK_NULL_HANDLE;
        VkQueue                   m_queue           = VK_NULL_HANDLE;
        VkCommandPool             m_commandPool     = VK_NULL_HANDLE;
        VkCommandBuffer           m_commandBuffer   = VK_NULL_HANDLE;
        VkQueryPool               m_queryPool       = VK_NULL_HANDLE;
        VkImage                   m_image           = VK_NULL_HANDLE;
        VkDeviceMemory            m_memory          = VK_NULL_HANDLE;
        float                     m_timestampPeriod = 1.0f;
        std::vector<uint8_t>      m_scratch;
        LumTmqContext             m_context = {};
    };

    void BM_TmqGpu1080p(benchmark::State& state)
    {
        Bench& bench = Bench::Get();
        bench.TimeDispatch(); // pipeline and descriptors warm
        for (auto _ : state)
            state.SetIterationTime(bench.TimeDispatch());
    }
}

BENCHMARK(BM_TmqGpu1080p)->UseManualTime()->Repetitions(20)->Iterations(1)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
