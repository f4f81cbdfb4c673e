// Effect context creation in the Vulkan effects backend: the first context builds the shared
// state (the descriptor pool and 12 800 uniform buffers per context in one mapped allocation),
// later ones only take a slot. Programs recreate contexts on every option change and resize, so
// both matter. Also the CPU cost of recording one compute dispatch through the job path.

#include "lum_shader_blob.h"
#include "lum_vk.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace
{
    // A plain Vulkan 1.2 device on the first physical device, with every 1.2 feature it reports.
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

            VkPhysicalDeviceVulkan12Features features12 = {};
            features12.sType                            = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES;
            VkPhysicalDeviceFeatures2 features          = {};
            features.sType                              = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2;
            features.pNext                              = &features12;
            vkGetPhysicalDeviceFeatures2(m_physicalDevice, &features);

            const float priority              = 1.0f;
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

            VkCommandPoolCreateInfo poolInfo = {};
            poolInfo.sType                   = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
            Check(vkCreateCommandPool(m_device, &poolInfo, nullptr, &m_commandPool), "vkCreateCommandPool");
            VkCommandBufferAllocateInfo allocInfo = {};
            allocInfo.sType                       = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
            allocInfo.commandPool                 = m_commandPool;
            allocInfo.level                       = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
            allocInfo.commandBufferCount          = 1;
            Check(vkAllocateCommandBuffers(m_device, &allocInfo, &m_commandBuffer), "vkAllocateCommandBuffers");
        }

        ~BenchDevice()
        {
            vkDestroyCommandPool(m_device, m_commandPool, nullptr);
            vkDestroyDevice(m_device, nullptr);
            vkDestroyInstance(m_instance, nullptr);
        }

        static BenchDevice& Get()
        {
            static BenchDevice s_device;
            return s_device;
        }

        // A configured backend for maxContexts contexts; no context is alive.
        LumInterface Backend(uint32_t maxContexts)
        {
            LumVkDeviceDescription description = { m_device, m_physicalDevice, nullptr };
            LumDevice device                   = lumGetDeviceVK(&description);
            m_scratch.assign(lumGetScratchMemorySizeVK(m_physicalDevice, maxContexts), 0);
            LumInterface backend = {};
            Check(lumGetInterfaceVK(&backend, device, m_scratch.data(), m_scratch.size(), maxContexts) == LUM_OK
                      ? VK_SUCCESS
                      : VK_ERROR_UNKNOWN,
                  "lumGetInterfaceVK");
            return backend;
        }

        VkDevice Device() const { return m_device; }
        VkCommandPool CommandPool() const { return m_commandPool; }
        VkCommandBuffer CommandBuffer() const { return m_commandBuffer; }

      private:
        static void Fail(const char* what)
        {
            std::fprintf(stderr, "effects_backend_vk_bench: %s\n", what);
            std::exit(1);
        }
        static void Check(VkResult result, const char* what)
        {
            if (result != VK_SUCCESS)
                Fail(what);
        }

        VkInstance m_instance             = VK_NULL_HANDLE;
        VkPhysicalDevice m_physicalDevice = VK_NULL_HANDLE;
        VkDevice m_device                 = VK_NULL_HANDLE;
        VkCommandPool m_commandPool       = VK_NULL_HANDLE;
        VkCommandBuffer m_commandBuffer   = VK_NULL_HANDLE;
        std::vector<uint8_t> m_scratch;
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
        BenchDevice& bench   = BenchDevice::Get();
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
