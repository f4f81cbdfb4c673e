// GPU time of the sharpening effect at 1920 x 1080, sharpen-only and upscaling from 1129 x 635,
// from timestamps around its dispatch (barriers included). The baseline, measured in the same
// run, is a plain transfer copy of one 1920 x 1080 RGBA16F image: the bandwidth floor of a pass
// that reads and writes each pixel once. Each figure is the median (and spread) of 20 runs.

#include "lum_shp.h"
#include "lum_vk.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

namespace
{
    constexpr uint32_t kDisplayWidth  = 1920;
    constexpr uint32_t kDisplayHeight = 1080;
    constexpr VkFormat kFormat        = VK_FORMAT_R16G16B16A16_SFLOAT;

    [[noreturn]] void Fail(const char* what)
    {
        std::fprintf(stderr, "effects_shp_bench: %s\n", what);
        std::exit(1);
    }

    void Check(VkResult result, const char* what)
    {
        if (result != VK_SUCCESS)
            Fail(what);
    }

    // A Vulkan 1.2 device on the first physical device with every feature it reports, one queue,
    // a command buffer, a fence and a two-entry timestamp pool.
    class BenchDevice
    {
      public:
        BenchDevice()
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
            VkPhysicalDeviceProperties properties;
            vkGetPhysicalDeviceProperties(m_physicalDevice, &properties);
            m_timestampPeriod = properties.limits.timestampPeriod;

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

            VkCommandPoolCreateInfo poolInfo = {};
            poolInfo.sType                   = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
            Check(vkCreateCommandPool(m_device, &poolInfo, nullptr, &m_commandPool), "vkCreateCommandPool");
            VkCommandBufferAllocateInfo allocInfo = {};
            allocInfo.sType                       = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
            allocInfo.commandPool                 = m_commandPool;
            allocInfo.level                       = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
            allocInfo.commandBufferCount          = 1;
            Check(vkAllocateCommandBuffers(m_device, &allocInfo, &m_commandBuffer), "vkAllocateCommandBuffers");
            VkFenceCreateInfo fenceInfo = {};
            fenceInfo.sType             = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
            Check(vkCreateFence(m_device, &fenceInfo, nullptr, &m_fence), "vkCreateFence");
            VkQueryPoolCreateInfo queryInfo = {};
            queryInfo.sType                 = VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO;
            queryInfo.queryType             = VK_QUERY_TYPE_TIMESTAMP;
            queryInfo.queryCount            = 2;
            Check(vkCreateQueryPool(m_device, &queryInfo, nullptr, &m_queries), "vkCreateQueryPool");
        }

        ~BenchDevice()
        {
            vkDeviceWaitIdle(m_device);
            for (VkImage image : m_images)
                vkDestroyImage(m_device, image, nullptr);
            for (VkDeviceMemory memory : m_memories)
                vkFreeMemory(m_device, memory, nullptr);
            vkDestroyQueryPool(m_device, m_queries, nullptr);
            vkDestroyFence(m_device, m_fence, nullptr);
            vkDestroyCommandPool(m_device, m_commandPool, nullptr);
            vkDestroyDevice(m_device, nullptr);
            vkDestroyInstance(m_instance, nullptr);
        }

        BenchDevice(const BenchDevice&)            = delete;
        BenchDevice& operator=(const BenchDevice&) = delete;

        static BenchDevice& Get()
        {
            static BenchDevice s_device;
            return s_device;
        }

        // A configured backend for one context.
        LumInterface Backend()
        {
            const LumVkDeviceDescription description = { m_device, m_physicalDevice, nullptr };
            const LumDevice              device      = lumGetDeviceVK(&description);
            m_scratch.assign(lumGetScratchMemorySizeVK(m_physicalDevice, 1), 0);
            LumInterface backend = {};
            if (lumGetInterfaceVK(&backend, device, m_scratch.data(), m_scratch.size(), 1) != LUM_OK)
                Fail("lumGetInterfaceVK");
            return backend;
        }

        // An RGBA16F image owned by the device, left in SHADER_READ_ONLY_OPTIMAL.
        VkImage MakeImage(uint32_t width, uint32_t height)
        {
            VkImageCreateInfo info = {};
            info.sType             = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
            info.imageType         = VK_IMAGE_TYPE_2D;
            info.format            = kFormat;
            info.extent            = { width, height, 1 };
            info.mipLevels         = 1;
            info.arrayLayers       = 1;
            info.samples           = VK_SAMPLE_COUNT_1_BIT;
            info.tiling            = VK_IMAGE_TILING_OPTIMAL;
            info.usage = VK_IMAGE_USAGE_STORAGE_BIT | VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
            VkImage image = VK_NULL_HANDLE;
            Check(vkCreateImage(m_device, &info, nullptr, &image), "vkCreateImage");
            m_images.push_back(image);
            VkMemoryRequirements requirements;
            vkGetImageMemoryRequirements(m_device, image, &requirements);
            VkPhysicalDeviceMemoryProperties memoryProperties;
            vkGetPhysicalDeviceMemoryProperties(m_physicalDevice, &memoryProperties);
            VkMemoryAllocateInfo allocate = {};
            allocate.sType                = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
            allocate.allocationSize       = requirements.size;
            allocate.memoryTypeIndex      = UINT32_MAX;
            for (uint32_t i = 0; i < memoryProperties.memoryTypeCount && allocate.memoryTypeIndex == UINT32_MAX; ++i)
                if ((requirements.memoryTypeBits & (1u << i)) != 0 &&
                    (memoryProperties.memoryTypes[i].propertyFlags & VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT) != 0)
                    allocate.memoryTypeIndex = i;
            if (allocate.memoryTypeIndex == UINT32_MAX)
                Fail("no device-local memory for the images");
            VkDeviceMemory memory = VK_NULL_HANDLE;
            Check(vkAllocateMemory(m_device, &allocate, nullptr, &memory), "vkAllocateMemory");
            m_memories.push_back(memory);
            Check(vkBindImageMemory(m_device, image, memory, 0), "vkBindImageMemory");
            Submit([&](VkCommandBuffer cmd) {
                VkImageMemoryBarrier barrier = {};
                barrier.sType                = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
                barrier.dstAccessMask        = VK_ACCESS_SHADER_READ_BIT;
                barrier.oldLayout            = VK_IMAGE_LAYOUT_UNDEFINED;
                barrier.newLayout            = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
                barrier.srcQueueFamilyIndex  = VK_QUEUE_FAMILY_IGNORED;
                barrier.dstQueueFamilyIndex  = VK_QUEUE_FAMILY_IGNORED;
                barrier.image                = image;
                barrier.subresourceRange     = { VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1 };
                vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, 0, 0, nullptr, 0, nullptr,
                                     1, &barrier);
            });
            return image;
        }

        // Records `work` between two timestamps, runs it and returns the GPU time in seconds.
        double Submit(const std::function<void(VkCommandBuffer)>& work)
        {
            VkCommandBufferBeginInfo begin = {};
            begin.sType                    = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
            begin.flags                    = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
            Check(vkBeginCommandBuffer(m_commandBuffer, &begin), "vkBeginCommandBuffer");
            vkCmdResetQueryPool(m_commandBuffer, m_queries, 0, 2);
            vkCmdWriteTimestamp(m_commandBuffer, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, m_queries, 0);
            work(m_commandBuffer);
            vkCmdWriteTimestamp(m_commandBuffer, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, m_queries, 1);
            Check(vkEndCommandBuffer(m_commandBuffer), "vkEndCommandBuffer");
            VkSubmitInfo submit       = {};
            submit.sType              = VK_STRUCTURE_TYPE_SUBMIT_INFO;
            submit.commandBufferCount = 1;
            submit.pCommandBuffers    = &m_commandBuffer;
            Check(vkQueueSubmit(m_queue, 1, &submit, m_fence), "vkQueueSubmit");
            Check(vkWaitForFences(m_device, 1, &m_fence, VK_TRUE, UINT64_MAX), "vkWaitForFences");
            vkResetFences(m_device, 1, &m_fence);
            uint64_t stamps[2] = {};
            Check(vkGetQueryPoolResults(m_device, m_queries, 0, 2, sizeof(stamps), stamps, sizeof(uint64_t),
                                        VK_QUERY_RESULT_64_BIT | VK_QUERY_RESULT_WAIT_BIT),
                  "vkGetQueryPoolResults");
            vkResetCommandPool(m_device, m_commandPool, 0);
            return double(stamps[1] - stamps[0]) * m_timestampPeriod * 1e-9;
        }

      private:
        VkInstance                  m_instance        = VK_NULL_HANDLE;
        VkPhysicalDevice            m_physicalDevice  = VK_NULL_HANDLE;
        VkDevice                    m_device          = VK_NULL_HANDLE;
        VkQueue                     m_queue           = VK_NULL_HANDLE;
        VkCommandPool               m_commandPool     = VK_NULL_HANDLE;
        VkCommandBuffer             m_commandBuffer   = VK_NULL_HANDLE;
        VkFence                     m_fence           = VK_NULL_HANDLE;
        VkQueryPool                 m_queries         = VK_NULL_HANDLE;
        float                       m_timestampPeriod = 1.0f;
        std::vector<VkImage>        m_images;
        std::vector<VkDeviceMemory> m_memories;
        std::vector<uint8_t>        m_scratch;
    };

    LumResource Wrap(VkImage image, uint32_t width, uint32_t height, LumResourceUsage usage, const LumChar* name)
    {
        const LumResourceDescription description = { LUM_RESOURCE_TYPE_TEXTURE2D, LUM_SURFACE_FORMAT_R16G16B16A16_FLOAT, width, height, 1, 1,
                                                     LUM_RESOURCE_FLAGS_NONE, usage };
        return lumGetResourceVK(image, description, name, LUM_RESOURCE_STATE_PIXEL_COMPUTE_READ);
    }

    // The device's capabilities without FP16, so the effect selects its 32-bit variant.
    LumGetDeviceCapabilitiesFunc g_deviceCapabilities = nullptr;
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
        BenchDevice&   bench        = BenchDevice::Get();
        const uint32_t renderWidth  = static_cast<uint32_t>(state.range(0));
        const uint32_t renderHeight = static_cast<uint32_t>(state.range(1));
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
            g_deviceCapabilities                                 = description.backendInterface.fpGetDeviceCapabilities;
            description.backendInterface.fpGetDeviceCapabilities = &CapabilitiesWithoutHalf;
        }
        LumShpContext context                = {};
        if (lumShpContextCreate(&context, &description) != LUM_OK)
            Fail("lumShpContextCreate");

        LumShpDispatchDescription dispatch = {};
        dispatch.color         = Wrap(bench.MakeImage(renderWidth, renderHeight), renderWidth, renderHeight, LUM_RESOURCE_USAGE_READ_ONLY, u"input");
        dispatch.output        = Wrap(bench.MakeImage(kDisplayWidth, kDisplayHeight), kDisplayWidth, kDisplayHeight, LUM_RESOURCE_USAGE_UAV, u"output");
        dispatch.renderSize[0] = renderWidth;
        dispatch.renderSize[1] = renderHeight;
        dispatch.sharpness     = 0.8f;
        for (auto _ : state)
        {
            const double seconds = bench.Submit([&](VkCommandBuffer cmd) {
                dispatch.commandList = cmd;
                lumShpContextDispatch(&context, &dispatch);
            });
            state.SetIterationTime(seconds);
        }
        state.counters["Mpixel/s"] = benchmark::Counter(double(kDisplayWidth) * kDisplayHeight * double(state.iterations()) * 1e-6,
                                                        benchmark::Counter::kIsRate);
        lumShpContextDestroy(&context);
    }

    // Baseline: one 1920 x 1080 RGBA16F image copied into another.
    void BM_CopyBaseline(benchmark::State& state)
    {
        BenchDevice&  bench       = BenchDevice::Get();
        const VkImage source      = bench.MakeImage(kDisplayWidth, kDisplayHeight);
        const VkImage destination = bench.MakeImage(kDisplayWidth, kDisplayHeight);
        for (auto _ : state)
        {
            const double seconds = bench.Submit([&](VkCommandBuffer cmd) {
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
                vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0, nullptr, 0, nullptr, 2,
                                     barriers);
                VkImageCopy region    = {};
                region.srcSubresource = { VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1 };
                region.dstSubresource = { VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1 };
                region.extent         = { kDisplayWidth, kDisplayHeight, 1 };
                vkCmdCopyImage(cmd, source, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, destination, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);
                for (VkImageMemoryBarrier& b : barriers)
                {
                    b.oldLayout     = b.newLayout;
                    b.newLayout     = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
                    b.srcAccessMask = b.dstAccessMask;
                    b.dstAccessMask = VK_ACCESS_SHADER_READ_BIT;
                }
                vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, 0, 0, nullptr, 0, nullptr, 2,
                                     barriers);
            });
            state.SetIterationTime(seconds);
        }
        state.counters["Mpixel/s"] = benchmark::Counter(double(kDisplayWidth) * kDisplayHeight * double(state.iterations()) * 1e-6,
                                                        benchmark::Counter::kIsRate);
    }
} // namespace

BENCHMARK(BM_CopyBaseline)->UseManualTime()->MinTime(0.2)->Repetitions(20)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ShpDispatch)->Args({ 1920, 1080, 1 })->Args({ 1920, 1080, 0 })->Args({ 1129, 635, 1 })->Args({ 1129, 635, 0 })->UseManualTime()->MinTime(0.2)->Repetitions(20)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
