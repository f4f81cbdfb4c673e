// GPU time of the blur effect at 1920 x 1080, sigma 4.0, 7 x 7 and 21 x 21, 32- and 16-bit math,
// against a baseline two-pass separable filter (one texel per invocation, taps read straight
// from the image) of the same weights in the same run. GPU time comes from timestamps around the
// recorded work; each run submits and waits for one command buffer. Run:
//   cmake --build build --target blur_bench && build/bin/blur_bench

#include "lum_blur.h"
#include "lum_vk.h"

#include "bench_vk_device.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

namespace
{
    constexpr uint32_t kWidth      = 1920;
    constexpr uint32_t kHeight     = 1080;
    constexpr float    kSigma      = 4.0f;
    constexpr int      kRuns       = 20; // timed runs per case, after one warm-up; the median is reported
    constexpr VkFormat kFormat     = VK_FORMAT_R16G16B16A16_SFLOAT;

    [[noreturn]] void Fail(const char* what) { benchvk::Fail("blur_bench", what); }

    void Check(VkResult result, const char* what)
    {
        if (result != VK_SUCCESS)
            Fail(what);
    }

    // The shared bench device, three 1920 x 1080 images (source, scratch, target) and the
    // baseline pipeline.
    class BlurBench
    {
      public:
        BlurBench()
        {
            for (Image& image : m_images)
                CreateImage(image);
            CreateBaseline();

            // A defined source (garbage could hold denormals or NaNs, which cost differently on a
            // CPU device), read-only for sampling; scratch and target in the general layout.
            Record([&](VkCommandBuffer cmd) {
                Transition(cmd, m_images[0].image, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_GENERAL);
                const VkClearColorValue       grey = { { 0.5f, 0.25f, 0.75f, 1.0f } };
                const VkImageSubresourceRange all  = { VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1 };
                vkCmdClearColorImage(cmd, m_images[0].image, VK_IMAGE_LAYOUT_GENERAL, &grey, 1, &all);
                Transition(cmd, m_images[0].image, VK_IMAGE_LAYOUT_GENERAL, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
                Transition(cmd, m_images[1].image, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_GENERAL);
                Transition(cmd, m_images[2].image, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_GENERAL);
            });
        }

        ~BlurBench()
        {
            vkDeviceWaitIdle(m_vk.Device());
            vkDestroyPipeline(m_vk.Device(), m_pipeline, nullptr);
            vkDestroyPipelineLayout(m_vk.Device(), m_pipelineLayout, nullptr);
            vkDestroyDescriptorPool(m_vk.Device(), m_descriptorPool, nullptr);
            vkDestroyDescriptorSetLayout(m_vk.Device(), m_setLayout, nullptr);
            for (Image& image : m_images)
            {
                vkDestroyImageView(m_vk.Device(), image.view, nullptr);
                vkDestroyImage(m_vk.Device(), image.image, nullptr);
                vkFreeMemory(m_vk.Device(), image.memory, nullptr);
            }
        }

        static BlurBench& Get()
        {
            static BlurBench s_bench;
            return s_bench;
        }

        LumInterface Backend() { return m_vk.Backend(); }

        // Submits what record writes between two timestamps, waits, and returns the GPU seconds.
        template <typename Work>
        double TimeOnGpu(Work work)
        {
            return m_vk.TimeOnGpu(work);
        }

        // The baseline: horizontal pass source -> scratch, vertical pass scratch -> target.
        void RecordBaseline(VkCommandBuffer cmd, int radius)
        {
            vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, m_pipeline);
            struct Params
            {
                int32_t size[2];
                int32_t direction[2];
                int32_t radius;
                float   sigma;
            };
            for (uint32_t pass = 0; pass < 2; ++pass)
            {
                const Params params = { { int32_t(kWidth), int32_t(kHeight) }, { pass == 0 ? 1 : 0, pass == 0 ? 0 : 1 }, radius, kSigma };
                vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, m_pipelineLayout, 0, 1, &m_sets[pass], 0, nullptr);
                vkCmdPushConstants(cmd, m_pipelineLayout, VK_SHADER_STAGE_COMPUTE_BIT, 0, sizeof(params), &params);
                vkCmdDispatch(cmd, (kWidth + 7) / 8, (kHeight + 7) / 8, 1);
                VkMemoryBarrier barrier = {};
                barrier.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER;
                barrier.srcAccessMask   = VK_ACCESS_SHADER_WRITE_BIT;
                barrier.dstAccessMask   = VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT;
                vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, 0, 1, &barrier, 0,
                                     nullptr, 0, nullptr);
            }
        }

        LumResource Source() { return Resource(m_images[0].image, u"BLUR_BenchSource", LUM_RESOURCE_STATE_PIXEL_COMPUTE_READ); }
        LumResource Target() { return Resource(m_images[2].image, u"BLUR_BenchTarget", LUM_RESOURCE_STATE_UNORDERED_ACCESS); }

      private:
        struct Image
        {
            VkImage        image  = VK_NULL_HANDLE;
            VkDeviceMemory memory = VK_NULL_HANDLE;
            VkImageView    view   = VK_NULL_HANDLE;
        };

        static LumResource Resource(VkImage image, const LumChar* name, LumResourceStates state)
        {
            const LumResourceDescription description = { LUM_RESOURCE_TYPE_TEXTURE2D, LUM_SURFACE_FORMAT_R16G16B16A16_FLOAT, kWidth, kHeight, 1, 1,
                                                         LUM_RESOURCE_FLAGS_NONE, LUM_RESOURCE_USAGE_UAV };
            return lumGetResourceVK(image, description, name, state);
        }

        void CreateImage(Image& image)
        {
            VkImageCreateInfo info = {};
            info.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
            info.imageType         = VK_IMAGE_TYPE_2D;
            info.format            = kFormat;
            info.extent            = { kWidth, kHeight, 1 };
            info.mipLevels         = 1;
            info.arrayLayers       = 1;
            info.samples           = VK_SAMPLE_COUNT_1_BIT;
            info.tiling            = VK_IMAGE_TILING_OPTIMAL;
            info.usage             = VK_IMAGE_USAGE_STORAGE_BIT | VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
            Check(vkCreateImage(m_vk.Device(), &info, nullptr, &image.image), "vkCreateImage");
            VkMemoryRequirements requirements;
            vkGetImageMemoryRequirements(m_vk.Device(), image.image, &requirements);
            VkMemoryAllocateInfo allocate = {};
            allocate.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
            allocate.allocationSize       = requirements.size;
            allocate.memoryTypeIndex      = uint32_t(__builtin_ctz(requirements.memoryTypeBits));
            Check(vkAllocateMemory(m_vk.Device(), &allocate, nullptr, &image.memory), "vkAllocateMemory");
            Check(vkBindImageMemory(m_vk.Device(), image.image, image.memory, 0), "vkBindImageMemory");
            VkImageViewCreateInfo view = {};
            view.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
            view.image                 = image.image;
            view.viewType              = VK_IMAGE_VIEW_TYPE_2D;
            view.format                = kFormat;
            view.subresourceRange      = { VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1 };
            Check(vkCreateImageView(m_vk.Device(), &view, nullptr, &image.view), "vkCreateImageView");
        }

        void CreateBaseline()
        {
            std::ifstream file(BLUR_BASELINE_SPV, std::ios::binary);
            const std::vector<char> code((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
            if (code.empty() || code.size() % 4 != 0)
                Fail("cannot read " BLUR_BASELINE_SPV);
            VkShaderModuleCreateInfo moduleInfo = {};
            moduleInfo.sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO;
            moduleInfo.codeSize                 = code.size();
            moduleInfo.pCode                    = reinterpret_cast<const uint32_t*>(code.data());
            VkShaderModule module               = VK_NULL_HANDLE;
            Check(vkCreateShaderModule(m_vk.Device(), &moduleInfo, nullptr, &module), "vkCreateShaderModule");

            const VkDescriptorSetLayoutBinding bindings[] = {
                { 0, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 1, VK_SHADER_STAGE_COMPUTE_BIT, nullptr },
                { 1, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, 1, VK_SHADER_STAGE_COMPUTE_BIT, nullptr },
            };
            VkDescriptorSetLayoutCreateInfo setInfo = {};
            setInfo.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
            setInfo.bindingCount                    = 2;
            setInfo.pBindings                       = bindings;
            Check(vkCreateDescriptorSetLayout(m_vk.Device(), &setInfo, nullptr, &m_setLayout), "vkCreateDescriptorSetLayout");
            const VkPushConstantRange  range      = { VK_SHADER_STAGE_COMPUTE_BIT, 0, 24 };
            VkPipelineLayoutCreateInfo layoutInfo = {};
            layoutInfo.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
            layoutInfo.setLayoutCount             = 1;
            layoutInfo.pSetLayouts                = &m_setLayout;
            layoutInfo.pushConstantRangeCount     = 1;
            layoutInfo.pPushConstantRanges        = &range;
            Check(vkCreatePipelineLayout(m_vk.Device(), &layoutInfo, nullptr, &m_pipelineLayout), "vkCreatePipelineLayout");
            VkComputePipelineCreateInfo pipelineInfo = {};
            pipelineInfo.sType = VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO;
            pipelineInfo.stage.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
            pipelineInfo.stage.stage                 = VK_SHADER_STAGE_COMPUTE_BIT;
            pipelineInfo.stage.module                = module;
            pipelineInfo.stage.pName                 = "main";
            pipelineInfo.layout                      = m_pipelineLayout;
            Check(vkCreateComputePipelines(m_vk.Device(), VK_NULL_HANDLE, 1, &pipelineInfo, nullptr, &m_pipeline), "vkCreateComputePipelines");
            vkDestroyShaderModule(m_vk.Device(), module, nullptr);

            const VkDescriptorPoolSize sizes[] = { { VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 2 }, { VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, 2 } };
            VkDescriptorPoolCreateInfo poolInfo = {};
            poolInfo.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
            poolInfo.maxSets                    = 2;
            poolInfo.poolSizeCount              = 2;
            poolInfo.pPoolSizes                 = sizes;
            Check(vkCreateDescriptorPool(m_vk.Device(), &poolInfo, nullptr, &m_descriptorPool), "vkCreateDescriptorPool");
            const VkDescriptorSetLayout layouts[2] = { m_setLayout, m_setLayout };
            VkDescriptorSetAllocateInfo allocInfo = {};
            allocInfo.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
            allocInfo.descriptorPool               = m_descriptorPool;
            allocInfo.descriptorSetCount           = 2;
            allocInfo.pSetLayouts                  = layouts;
            Check(vkAllocateDescriptorSets(m_vk.Device(), &allocInfo, m_sets), "vkAllocateDescriptorSets");
            // Pass 0 reads the source and writes the scratch; pass 1 reads the scratch and writes the target.
            for (uint32_t pass = 0; pass < 2; ++pass)
            {
                const VkDescriptorImageInfo read  = { VK_NULL_HANDLE, m_images[pass].view,
                                                      pass == 0 ? VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL : VK_IMAGE_LAYOUT_GENERAL };
                const VkDescriptorImageInfo write = { VK_NULL_HANDLE, m_images[pass + 1].view, VK_IMAGE_LAYOUT_GENERAL };
                VkWriteDescriptorSet writes[2] = {};
                writes[0].sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
                writes[0].dstSet                      = m_sets[pass];
                writes[0].dstBinding                  = 0;
                writes[0].descriptorCount             = 1;
                writes[0].descriptorType              = VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE;
                writes[0].pImageInfo                  = &read;
                writes[1]                             = writes[0];
                writes[1].dstBinding                  = 1;
                writes[1].descriptorType              = VK_DESCRIPTOR_TYPE_STORAGE_IMAGE;
                writes[1].pImageInfo                  = &write;
                vkUpdateDescriptorSets(m_vk.Device(), 2, writes, 0, nullptr);
            }
        }

        static void Transition(VkCommandBuffer cmd, VkImage image, VkImageLayout from, VkImageLayout to)
        {
            benchvk::ImageBarrier(cmd, image, from, to, VK_ACCESS_TRANSFER_WRITE_BIT,
                                  VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT | VK_ACCESS_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT,
                                  VK_PIPELINE_STAGE_TRANSFER_BIT | VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT);
        }

        template <typename Work>
        void Record(Work work)
        {
            m_vk.Submit(work);
        }

        benchvk::BenchVkDevice m_vk{ "blur_bench" };
        Image                 m_images[3];
        VkDescriptorSetLayout m_setLayout      = VK_NULL_HANDLE;
        VkPipelineLayout      m_pipelineLayout = VK_NULL_HANDLE;
        VkPipeline            m_pipeline       = VK_NULL_HANDLE;
        VkDescriptorPool      m_descriptorPool = VK_NULL_HANDLE;
        VkDescriptorSet       m_sets[2]        = {};
    };

    // range(0): kernel size bit index (2: 7 x 7, 9: 21 x 21); range(1): LumBlurFloatPrecision.
    void BM_BlurEffect(benchmark::State& state)
    {
        BlurBench&                bench       = BlurBench::Get();
        LumBlurContextDescription description = {};
        description.kernelPermutations        = LUM_BLUR_KERNEL_PERMUTATION_2;
        description.kernelSizes               = 1u << state.range(0);
        description.floatPrecision            = static_cast<uint32_t>(state.range(1));
        description.backendInterface          = bench.Backend();
        LumBlurContext context;
        if (lumBlurContextCreate(&context, &description) != LUM_OK)
        {
            state.SkipWithError("lumBlurContextCreate failed");
            return;
        }
        LumBlurDispatchDescription dispatch = {};
        dispatch.kernelPermutation          = LUM_BLUR_KERNEL_PERMUTATION_2;
        dispatch.kernelSize                 = description.kernelSizes;
        dispatch.inputSize[0]               = kWidth;
        dispatch.inputSize[1]               = kHeight;
        dispatch.input                      = bench.Source();
        dispatch.output                     = bench.Target();
        const auto work = [&](VkCommandBuffer cmd) {
            dispatch.commandList = static_cast<LumCommandList>(cmd);
            lumBlurContextDispatch(&context, &dispatch);
        };
        bench.TimeOnGpu(work); // warm-up
        for (auto _ : state)
            state.SetIterationTime(bench.TimeOnGpu(work));
        lumBlurContextDestroy(&context);
    }

    // range(0): kernel size bit index, as above.
    void BM_BaselineSeparable(benchmark::State& state)
    {
        BlurBench& bench  = BlurBench::Get();
        const int  radius = static_cast<int>(state.range(0)) + 1;
        const auto work   = [&](VkCommandBuffer cmd) { bench.RecordBaseline(cmd, radius); };
        bench.TimeOnGpu(work); // warm-up
        for (auto _ : state)
            state.SetIterationTime(bench.TimeOnGpu(work));
    }
}

BENCHMARK(BM_BlurEffect)
    ->ArgNames({ "sizeBit", "fp16" })
    ->Args({ 2, LUM_BLUR_FLOAT_PRECISION_32BIT })
    ->Args({ 2, LUM_BLUR_FLOAT_PRECISION_16BIT })
    ->Args({ 9, LUM_BLUR_FLOAT_PRECISION_32BIT })
    ->Args({ 9, LUM_BLUR_FLOAT_PRECISION_16BIT })
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(kRuns)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BaselineSeparable)
    ->ArgName("sizeBit")
    ->Arg(2)
    ->Arg(9)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(kRuns)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
