/*
 * Sets up a minimal Vulkan device for benchmarks, runs recorded commands on it one batch at a time
 * and measures their GPU time. BenchVkDevice owns the instance, device, queue and the single
 * command buffer, fence and query pair that all submissions share, so work is strictly serial:
 * record, submit, wait, reset. TimeOnGpu wraps that path in two timestamps. ImageBenchDevice
 * builds on it, adding images with their own memory and sending its submissions through the timed
 * path. An error caught by the checks ends the process instead of being returned.
 */
#pragma once

// The Vulkan device and GPU timing the effects benchmarks share.

#include "lum_vk.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

namespace benchvk
{
    // Prints "bench: what" and ends the run: a benchmark without its device measures nothing.
    [[noreturn]] inline void Fail(const char* bench, const char* what)
    {
        // The message goes to stderr, which keeps it out of benchmark results written to stdout.
        std::fprintf(stderr, "%s: %s\n", bench, what);
        std::exit(1);
    }

    // Records a barrier moving the one colour subresource of image from one layout to another.
    inline void ImageBarrier(VkCommandBuffer cmd, VkImage image, VkImageLayout from, VkImageLayout to, VkAccessFlags srcAccess,
                             VkAccessFlags dstAccess, VkPipelineStageFlags srcStages, VkPipelineStageFlags dstStages)
    {
        VkImageMemoryBarrier barrier = {};
        barrier.sType                = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
        barrier.srcAccessMask        = srcAccess;
        barrier.dstAccessMask        = dstAccess;
        barrier.oldLayout            = from;
        barrier.newLayout            = to;
        // No queue family ownership changes hands; the barrier only orders access and changes the
        // layout.
        barrier.srcQueueFamilyIndex  = VK_QUEUE_FAMILY_IGNORED;
        barrier.dstQueueFamilyIndex  = VK_QUEUE_FAMILY_IGNORED;
        barrier.image                = image;
        // Mip 0 and layer 0 only. An image with more of either would keep its other subresources
        // in the old layout.
        barrier.subresourceRange     = { VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1 };
        vkCmdPipelineBarrier(cmd, srcStages, dstStages, 0, 0, nullptr, 0, nullptr, 1, &barrier);
    }

    // A Vulkan 1.2 device on the first physical device with every 1.2 feature it reports, its
    // one queue, a command pool with one command buffer, a fence and a two-entry timestamp pool.
    // Failures end the run through Fail with the bench's name.
    class BenchVkDevice
    {
      public:
        explicit BenchVkDevice(const char* benchName)
            : m_benchName(benchName)
        {
            // Version 1.2 is requested because the VkPhysicalDeviceVulkan12Features structure used
            // below belongs to core 1.2.
            VkApplicationInfo app             = {};
            app.sType                         = VK_STRUCTURE_TYPE_APPLICATION_INFO;
            app.apiVersion                    = VK_API_VERSION_1_2;
            VkInstanceCreateInfo instanceInfo = {};
            instanceInfo.sType                = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
            instanceInfo.pApplicationInfo     = &app;
            Check(vkCreateInstance(&instanceInfo, nullptr, &m_instance), "vkCreateInstance");
            // Room for one handle, so the call returns the first device. With several present it
            // reports VK_INCOMPLETE, which is no failure here; with none it sets count to 0.
            uint32_t count = 1;
            vkEnumeratePhysicalDevices(m_instance, &count, &m_physicalDevice);
            if (count == 0)
                Fail("no Vulkan device");
            VkPhysicalDeviceProperties properties;
            vkGetPhysicalDeviceProperties(m_physicalDevice, &properties);
            // Nanoseconds per timestamp tick, which TimeOnGpu needs to turn ticks into seconds.
            m_timestampPeriod = properties.limits.timestampPeriod;

            // The query fills this chain with what the device supports, and the same chain then
            // goes to vkCreateDevice as its pNext. That enables the reported core features as well
            // as the 1.2 ones, and pEnabledFeatures must stay null when features are passed this
            // way.
            VkPhysicalDeviceVulkan12Features features12 = {};
            features12.sType                            = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES;
            VkPhysicalDeviceFeatures2 features          = {};
            features.sType                              = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2;
            features.pNext                              = &features12;
            vkGetPhysicalDeviceFeatures2(m_physicalDevice, &features);

            const float             priority  = 1.0f;
            // queueFamilyIndex stays 0 from the zeroing. The vkGetDeviceQueue call and the command
            // pool below also use family 0, so a different family has to be changed in all three
            // places.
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

            // Without the flag for resetting single command buffers, the buffer can only be reused
            // by resetting the whole pool, as Submit does.
            VkCommandPoolCreateInfo poolInfo = {};
            poolInfo.sType                   = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
            Check(vkCreateCommandPool(m_device, &poolInfo, nullptr, &m_commandPool), "vkCreateCommandPool");
            VkCommandBufferAllocateInfo allocInfo = {};
            allocInfo.sType                       = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
            allocInfo.commandPool                 = m_commandPool;
            allocInfo.level                       = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
            allocInfo.commandBufferCount          = 1;
            Check(vkAllocateCommandBuffers(m_device, &allocInfo, &m_commandBuffer), "vkAllocateCommandBuffers");
            // Created unsignalled, which vkQueueSubmit requires of the fence it is given.
            VkFenceCreateInfo fenceInfo = {};
            fenceInfo.sType             = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
            Check(vkCreateFence(m_device, &fenceInfo, nullptr, &m_fence), "vkCreateFence");
            VkQueryPoolCreateInfo queryInfo = {};
            queryInfo.sType                 = VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO;
            queryInfo.queryType             = VK_QUERY_TYPE_TIMESTAMP;
            // One query for the start and one for the end of a timed run.
            queryInfo.queryCount            = 2;
            Check(vkCreateQueryPool(m_device, &queryInfo, nullptr, &m_queries), "vkCreateQueryPool");
        }

        // The owner destroys what it made on the device first.
        ~BenchVkDevice()
        {
            // Nothing may be destroyed while the queue still uses it. The command buffer is freed
            // with its pool, and the instance goes last because the device was created from it.
            vkDeviceWaitIdle(m_device);
            vkDestroyQueryPool(m_device, m_queries, nullptr);
            vkDestroyFence(m_device, m_fence, nullptr);
            vkDestroyCommandPool(m_device, m_commandPool, nullptr);
            vkDestroyDevice(m_device, nullptr);
            vkDestroyInstance(m_instance, nullptr);
        }

        // The destructor destroys raw handles, so a copy would destroy them a second time.
        BenchVkDevice(const BenchVkDevice&)            = delete;
        BenchVkDevice& operator=(const BenchVkDevice&) = delete;

        // The qualified name is needed: inside the class, plain Fail finds this member and not the
        // free function.
        [[noreturn]] void Fail(const char* what) const { benchvk::Fail(m_benchName, what); }
        void              Check(VkResult result, const char* what) const
        {
            // Any code but VK_SUCCESS ends the run, including positive ones such as VK_TIMEOUT, so
            // calls that may return those normally should not go through here.
            if (result != VK_SUCCESS)
                Fail(what);
        }

        // A configured effects backend for maxContexts contexts (its scratch memory lives here
        // until the next call).
        LumInterface Backend(uint32_t maxContexts = 1)
        {
            const LumVkDeviceDescription description = { m_device, m_physicalDevice, nullptr };
            const LumDevice              device      = lumGetDeviceVK(&description);
            // The size depends on maxContexts, so the buffer is refilled with zeros on each call
            // and its storage may move. An interface from an earlier call must not be used
            // afterwards.
            m_scratch.assign(lumGetScratchMemorySizeVK(m_physicalDevice, maxContexts), 0);
            LumInterface backend = {};
            if (lumGetInterfaceVK(&backend, device, m_scratch.data(), m_scratch.size(), maxContexts) != LUM_OK)
                Fail("lumGetInterfaceVK");
            return backend;
        }

        // Records through work, submits, waits and resets the pool for the next recording.
        template <typename Work>
        void Submit(Work work)
        {
            // work receives the command buffer already in the recording state and must leave it
            // there. It must not call Submit itself, since there is only this one buffer.
            VkCommandBufferBeginInfo begin = {};
            begin.sType                    = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
            begin.flags                    = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
            Check(vkBeginCommandBuffer(m_commandBuffer, &begin), "vkBeginCommandBuffer");
            work(m_commandBuffer);
            Check(vkEndCommandBuffer(m_commandBuffer), "vkEndCommandBuffer");
            VkSubmitInfo submit       = {};
            submit.sType              = VK_STRUCTURE_TYPE_SUBMIT_INFO;
            submit.commandBufferCount = 1;
            submit.pCommandBuffers    = &m_commandBuffer;
            Check(vkQueueSubmit(m_queue, 1, &submit, m_fence), "vkQueueSubmit");
            // Waits without a time limit, so the GPU has finished when Submit returns. Only then
            // may the fence and the pool be reset, because neither may be reset while a submission
            // is pending.
            Check(vkWaitForFences(m_device, 1, &m_fence, VK_TRUE, UINT64_MAX), "vkWaitForFences");
            Check(vkResetFences(m_device, 1, &m_fence), "vkResetFences");
            Check(vkResetCommandPool(m_device, m_commandPool, 0), "vkResetCommandPool");
        }

        // Submits what work records between two timestamps, waits, and returns the GPU seconds.
        template <typename Work>
        double TimeOnGpu(Work work)
        {
            Submit([&](VkCommandBuffer cmd) {
                // Queries must be reset before they are written again, and the pool is reused by
                // every timed run. Doing it in the command buffer keeps it in order with the
                // writes that follow.
                vkCmdResetQueryPool(cmd, m_queries, 0, 2);
                // The first stamp is taken before work's commands hold anything up, and the second
                // once all earlier commands have completed, so the interval covers the whole of
                // work.
                vkCmdWriteTimestamp(cmd, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, m_queries, 0);
                work(cmd);
                vkCmdWriteTimestamp(cmd, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, m_queries, 1);
            });
            uint64_t stamps[2] = {};
            // Submit has already waited for the fence, so the wait flag costs little here; it
            // guarantees that both 64-bit values are present.
            Check(vkGetQueryPoolResults(m_device, m_queries, 0, 2, sizeof(stamps), stamps, sizeof(uint64_t),
                                        VK_QUERY_RESULT_64_BIT | VK_QUERY_RESULT_WAIT_BIT),
                  "vkGetQueryPoolResults");
            // Ticks times nanoseconds per tick, scaled to seconds: 250,000 ticks at a period of 10
            // give 2,500,000 ns, or 0.0025.
            return double(stamps[1] - stamps[0]) * m_timestampPeriod * 1e-9;
        }

        VkPhysicalDevice PhysicalDevice() const { return m_physicalDevice; }
        VkDevice         Device() const { return m_device; }
        VkCommandPool    CommandPool() const { return m_commandPool; }
        VkCommandBuffer  CommandBuffer() const { return m_commandBuffer; }

      private:
        const char*          m_benchName       = "";
        VkInstance           m_instance        = VK_NULL_HANDLE;
        VkPhysicalDevice     m_physicalDevice  = VK_NULL_HANDLE;
        VkDevice             m_device          = VK_NULL_HANDLE;
        VkQueue              m_queue           = VK_NULL_HANDLE;
        VkCommandPool        m_commandPool     = VK_NULL_HANDLE;
        VkCommandBuffer      m_commandBuffer   = VK_NULL_HANDLE;
        VkFence              m_fence           = VK_NULL_HANDLE;
        VkQueryPool          m_queries         = VK_NULL_HANDLE;
        float                m_timestampPeriod = 1.0f;
        std::vector<uint8_t> m_scratch;
    };

    // A bench device that also owns the images its runs read and write; they live until the run ends.
    class ImageBenchDevice
    {
      public:
        explicit ImageBenchDevice(const char* benchName)
            : m_vk(benchName)
        {
        }

        ~ImageBenchDevice()
        {
            // This body runs before m_vk is destroyed, so the device is still valid. Images go
            // before the memory they are bound to.
            vkDeviceWaitIdle(m_vk.Device());
            for (VkImage image : m_images)
                vkDestroyImage(m_vk.Device(), image, nullptr);
            for (VkDeviceMemory memory : m_memories)
                vkFreeMemory(m_vk.Device(), memory, nullptr);
        }

        ImageBenchDevice(const ImageBenchDevice&)            = delete;
        ImageBenchDevice& operator=(const ImageBenchDevice&) = delete;

        // A configured backend for one context.
        LumInterface Backend() { return m_vk.Backend(); }

        // A device-local 2D image of one mip and layer, bound and still in UNDEFINED layout.
        VkImage CreateImage(VkFormat format, uint32_t width, uint32_t height, VkImageUsageFlags usage)
        {
            // Fields left at zero mean exclusive sharing and an UNDEFINED initial layout.
            VkImageCreateInfo info = {};
            info.sType             = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
            info.imageType         = VK_IMAGE_TYPE_2D;
            info.format            = format;
            info.extent            = { width, height, 1 };
            info.mipLevels         = 1;
            info.arrayLayers       = 1;
            info.samples           = VK_SAMPLE_COUNT_1_BIT;
            info.tiling            = VK_IMAGE_TILING_OPTIMAL;
            info.usage             = usage;
            VkImage image          = VK_NULL_HANDLE;
            m_vk.Check(vkCreateImage(m_vk.Device(), &info, nullptr, &image), "vkCreateImage");
            // Recorded straight away so that the destructor releases it; callers must not destroy
            // the handle they get back.
            m_images.push_back(image);
            VkMemoryRequirements requirements;
            vkGetImageMemoryRequirements(m_vk.Device(), image, &requirements);
            VkPhysicalDeviceMemoryProperties memoryProperties;
            vkGetPhysicalDeviceMemoryProperties(m_vk.PhysicalDevice(), &memoryProperties);
            VkMemoryAllocateInfo allocate = {};
            allocate.sType                = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
            allocate.allocationSize       = requirements.size;
            // UINT32_MAX stands for "not found yet" and also stops the loop at the first match.
            // With memoryTypeBits 0b110, type 0 is passed over even if it is device-local; if type
            // 1 is not device-local and type 2 is, the result is 2.
            allocate.memoryTypeIndex      = UINT32_MAX;
            for (uint32_t i = 0; i < memoryProperties.memoryTypeCount && allocate.memoryTypeIndex == UINT32_MAX; ++i)
                if ((requirements.memoryTypeBits & (1u << i)) != 0 &&
                    (memoryProperties.memoryTypes[i].propertyFlags & VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT) != 0)
                    allocate.memoryTypeIndex = i;
            if (allocate.memoryTypeIndex == UINT32_MAX)
                m_vk.Fail("no device-local memory for the images");
            VkDeviceMemory memory = VK_NULL_HANDLE;
            m_vk.Check(vkAllocateMemory(m_vk.Device(), &allocate, nullptr, &memory), "vkAllocateMemory");
            m_memories.push_back(memory);
            // Each image has an allocation to itself, so offset 0 meets any alignment it requires.
            m_vk.Check(vkBindImageMemory(m_vk.Device(), image, memory, 0), "vkBindImageMemory");
            return image;
        }

        // An image as CreateImage makes it, moved to SHADER_READ_ONLY_OPTIMAL for an effect to read.
        VkImage CreateShaderReadImage(VkFormat format, uint32_t width, uint32_t height, VkImageUsageFlags usage)
        {
            const VkImage image = CreateImage(format, width, height, usage);
            // The old layout is UNDEFINED, so the image's contents are undefined until something
            // writes them. Nothing earlier needs waiting for, hence no source access. usage must
            // include sampled or input attachment use, as the new layout demands. The returned
            // time is ignored, but the call waits, so the image is ready on return.
            Submit([&](VkCommandBuffer cmd) {
                ImageBarrier(cmd, image, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, 0, VK_ACCESS_SHADER_READ_BIT,
                             VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT);
            });
            return image;
        }

        // Records `work` between two timestamps, runs it and returns the GPU time in seconds.
        double Submit(const std::function<void(VkCommandBuffer)>& work) { return m_vk.TimeOnGpu(work); }

      private:
        // Declared first so that it is constructed before the lists and destroyed after them.
        BenchVkDevice               m_vk;
        std::vector<VkImage>        m_images;
        std::vector<VkDeviceMemory> m_memories;
    };

} // namespace benchvk
