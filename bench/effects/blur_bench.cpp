// GPU time of the blur effect at 1920 x 1080, sigma 4.0, 7 x 7 and 21 x 21, 32- and 16-bit math,
// against the Blur sample's own baselines in the same run: its two-pass separable filter and its
// single-pass k x k filter (Shaders/blur_baseline_filters_cs.hlsl, built for this bench by glslc
// with the settings the program uses). Each repetition times the effect, then both baselines of
// the same size and precision, and reports the effect's time as a fraction of each. GPU time
// comes from timestamps around the recorded work; each run submits and waits for one command
// buffer. Run:
//   cmake --build build --target blur_bench && build/bin/blur_bench

#include "lum_blur.h"
#include "lum_vk.h"

#include "bench_vk_device.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace
{
    // These two sizes feed the images, the shader constants, the dispatch counts and the effect's
    // inputSize, so the effect and the baselines process the same number of pixels.
    constexpr uint32_t kWidth      = 1920;
    constexpr uint32_t kHeight     = 1080;
    constexpr float    kSigma      = 4.0f;
    // Passed to Repetitions() below. With Iterations(1), each repetition goes through the timing
    // loop once, so this is also the number of samples behind each aggregate.
    constexpr int      kRuns       = 10; // timed runs per case, after one warm-up; the median is reported
    // The sample's shader bindings after the program's shifts: t0, u0 + 2000, b0 + 3000.
    constexpr uint32_t kSourceBinding    = 0;
    constexpr uint32_t kTargetBinding    = 2000;
    constexpr uint32_t kConstantsBinding = 3000;
    // Pixels per thread group along each axis, as RecordBaseline assumes when it turns the image
    // size into group counts.
    constexpr uint32_t kGroupSize        = 8;

    // The baseline's two variants the bench times.
    enum class Baseline
    {
        Separable,  // pass 1 along rows source -> scratch, pass 2 along columns scratch -> target
        SinglePass, // the whole k x k window, source -> target
    };

    // The descriptor sets: which image each pass reads and writes.
    enum SetIndex : uint32_t
    {
        // The values index both m_sets and the routes table in CreateBaseline, so a new or
        // reordered entry needs the same change in that table. kSetCount also sizes the descriptor
        // pool and the layout array.
        kSetSeparablePass1 = 0,
        kSetSeparablePass2 = 1,
        kSetSinglePass     = 2,
        kSetCount          = 3,
    };
    // Used for the images and their views. Resource() states the same format a second time as a
    // LumSurfaceFormat, so the two must change together.
    constexpr VkFormat kFormat     = VK_FORMAT_R16G16B16A16_SFLOAT;

    // Being noreturn, it lets Pipeline() and HostVisibleType() end in a call to it without a
    // return statement.
    [[noreturn]] void Fail(const char* what) { benchvk::Fail("blur_bench", what); }

    // Anything but VK_SUCCESS ends the bench, so the code after a checked call can use the new
    // handle without testing it.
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
        // The order matters: the baseline's descriptor sets store the image views, so the images
        // come first. The layouts set at the end are the ones the descriptor sets and the
        // LumResource states declare.
        BlurBench()
        {
            for (Image& image : m_images)
                CreateImage(image);
            CreateBaseline();

            // A defined source (garbage could hold denormals or NaNs, which cost differently on a
            // CPU device), read-only for sampling; scratch and target in the general layout.
            Record([&](VkCommandBuffer cmd) {
                // The image is new, so its old contents may be dropped by starting from UNDEFINED.
                // GENERAL is one of the layouts vkCmdClearColorImage accepts.
                Transition(cmd, m_images[0].image, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_GENERAL);
                const VkClearColorValue       grey = { { 0.5f, 0.25f, 0.75f, 1.0f } };
                const VkImageSubresourceRange all  = { VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1 };
                vkCmdClearColorImage(cmd, m_images[0].image, VK_IMAGE_LAYOUT_GENERAL, &grey, 1, &all);
                Transition(cmd, m_images[0].image, VK_IMAGE_LAYOUT_GENERAL, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
                // Scratch and target get a layout but no clear: separable pass 1 writes the
                // scratch before pass 2 reads it, and nothing here reads the target.
                Transition(cmd, m_images[1].image, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_GENERAL);
                Transition(cmd, m_images[2].image, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_GENERAL);
            });
        }

        // m_vk is a member and so is destroyed only after this body, which keeps the device valid
        // for these calls. The wait comes first because objects still in use by submitted work
        // must not be destroyed.
        ~BlurBench()
        {
            vkDeviceWaitIdle(m_vk.Device());
            for (const auto& entry : m_pipelines)
                vkDestroyPipeline(m_vk.Device(), entry.second, nullptr);
            vkDestroyBuffer(m_vk.Device(), m_constants, nullptr);
            vkFreeMemory(m_vk.Device(), m_constantsMemory, nullptr);
            vkDestroyPipelineLayout(m_vk.Device(), m_pipelineLayout, nullptr);
            // Destroying the pool also frees the sets in m_sets, so they need no call of their
            // own.
            vkDestroyDescriptorPool(m_vk.Device(), m_descriptorPool, nullptr);
            vkDestroyDescriptorSetLayout(m_vk.Device(), m_setLayout, nullptr);
            for (Image& image : m_images)
            {
                vkDestroyImageView(m_vk.Device(), image.view, nullptr);
                vkDestroyImage(m_vk.Device(), image.image, nullptr);
                vkFreeMemory(m_vk.Device(), image.memory, nullptr);
            }
        }

        // The function-local static is built on the first call and shared by the benchmark cases,
        // so device, images and pipelines are created once and outside the timed work.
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

        // One baseline of kernel taps and precision on the sample's pipelines.
        void RecordBaseline(VkCommandBuffer cmd, Baseline baseline, int kernel, bool half)
        {
            // One compute pass: bind the pipeline for this entry, kernel and precision, bind the
            // set that picks its two images, dispatch, then add a barrier for whatever compute
            // work follows.
            const auto dispatch = [&](const char* entry, SetIndex set) {
                vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, Pipeline(entry, kernel, half));
                vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, m_pipelineLayout, 0, 1, &m_sets[set], 0, nullptr);
                // Rounds up so a partly filled group at the edge would still run. Here both
                // divisions are exact: (1920 + 7) / 8 = 240 groups across and (1080 + 7) / 8 = 135
                // down.
                vkCmdDispatch(cmd, (kWidth + kGroupSize - 1) / kGroupSize, (kHeight + kGroupSize - 1) / kGroupSize, 1);
                // Makes this pass's image writes visible to the next one. Without it separable
                // pass 2 could read scratch texels that pass 1 has not finished writing. It
                // follows the last pass too, so the timed baselines include it.
                VkMemoryBarrier barrier = {};
                barrier.sType           = VK_STRUCTURE_TYPE_MEMORY_BARRIER;
                barrier.srcAccessMask   = VK_ACCESS_SHADER_WRITE_BIT;
                barrier.dstAccessMask   = VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT;
                vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, 0, 1, &barrier, 0,
                                     nullptr, 0, nullptr);
            };
            if (baseline == Baseline::SinglePass)
            {
                dispatch("CSMain_SinglePass_BoxFilter", kSetSinglePass);
                return;
            }
            // The order is fixed by the sets: pass 1 writes the scratch image that pass 2 reads.
            dispatch("CSMain_SeparableFilter_X", kSetSeparablePass1);
            dispatch("CSMain_SeparableFilter_Y", kSetSeparablePass2);
        }

        // The state passed must describe the layout the constructor left the image in: read-only
        // for image 0 here, general for image 2 in Target().
        LumResource Source() { return Resource(m_images[0].image, u"BLUR_BenchSource", LUM_RESOURCE_STATE_PIXEL_COMPUTE_READ); }
        LumResource Target() { return Resource(m_images[2].image, u"BLUR_BenchTarget", LUM_RESOURCE_STATE_UNORDERED_ACCESS); }

      private:
        // Plain handles with no destructor of their own. CreateImage fills them and ~BlurBench
        // destroys them.
        struct Image
        {
            VkImage        image  = VK_NULL_HANDLE;
            VkDeviceMemory memory = VK_NULL_HANDLE;
            VkImageView    view   = VK_NULL_HANDLE;
        };

        // Describes an existing image to the library. Size, format, single layer and single mip
        // repeat by hand what CreateImage used, so a change there has to be made here as well.
        static LumResource Resource(VkImage image, const LumChar* name, LumResourceStates state)
        {
            const LumResourceDescription description = { LUM_RESOURCE_TYPE_TEXTURE2D, LUM_SURFACE_FORMAT_R16G16B16A16_FLOAT, kWidth, kHeight, 1, 1,
                                                         LUM_RESOURCE_FLAGS_NONE, LUM_RESOURCE_USAGE_UAV };
            return lumGetResourceVK(image, description, name, state);
        }

        // Creates the image, gives it its own allocation, binds the two and only then makes the
        // view, since Vulkan requires memory to be bound before a view is created.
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
            // The three images share one set of usages: storage for the target of a pass, sampled
            // for its input, and transfer destination for the clear in the constructor.
            info.usage             = VK_IMAGE_USAGE_STORAGE_BIT | VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
            Check(vkCreateImage(m_vk.Device(), &info, nullptr, &image.image), "vkCreateImage");
            VkMemoryRequirements requirements;
            vkGetImageMemoryRequirements(m_vk.Device(), image.image, &requirements);
            VkMemoryAllocateInfo allocate = {};
            allocate.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
            allocate.allocationSize       = requirements.size;
            // Takes the lowest memory type the image allows: type bits 0b0110 give index 1. The
            // builtin is undefined for 0, but Vulkan sets at least one bit here.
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

        // Builds what the baseline passes need, in dependency order: the constants buffer, the set
        // and pipeline layouts, the pipelines that use them, then the descriptor sets that tie
        // buffer and images together.
        void CreateBaseline()
        {
            // {width, height}: the source size of every pass (the filters here do not transpose).
            const uint32_t     constants[2] = { kWidth, kHeight };
            VkBufferCreateInfo bufferInfo   = {};
            bufferInfo.sType                = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
            bufferInfo.size                 = sizeof(constants);
            bufferInfo.usage                = VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT;
            Check(vkCreateBuffer(m_vk.Device(), &bufferInfo, nullptr, &m_constants), "vkCreateBuffer");
            VkMemoryRequirements requirements;
            vkGetBufferMemoryRequirements(m_vk.Device(), m_constants, &requirements);
            VkMemoryAllocateInfo allocate = {};
            allocate.sType                = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
            allocate.allocationSize       = requirements.size;
            // The type must be host-visible because the buffer is filled through a mapped pointer,
            // with no staging copy.
            allocate.memoryTypeIndex      = HostVisibleType(requirements.memoryTypeBits);
            Check(vkAllocateMemory(m_vk.Device(), &allocate, nullptr, &m_constantsMemory), "vkAllocateMemory");
            Check(vkBindBufferMemory(m_vk.Device(), m_constants, m_constantsMemory, 0), "vkBindBufferMemory");
            void* pData = nullptr;
            // Filled once, before any baseline is submitted, and not written again. The memory is
            // coherent, so no explicit flush is needed before unmapping.
            Check(vkMapMemory(m_vk.Device(), m_constantsMemory, 0, sizeof(constants), 0, &pData), "vkMapMemory");
            std::memcpy(pData, constants, sizeof(constants));
            vkUnmapMemory(m_vk.Device(), m_constantsMemory);

            // Binding numbers may have gaps, so three entries are enough even though the highest
            // number is 3000. The types must agree with the writes further down.
            const VkDescriptorSetLayoutBinding bindings[] = {
                { kSourceBinding, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 1, VK_SHADER_STAGE_COMPUTE_BIT, nullptr },
                { kTargetBinding, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, 1, VK_SHADER_STAGE_COMPUTE_BIT, nullptr },
                { kConstantsBinding, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1, VK_SHADER_STAGE_COMPUTE_BIT, nullptr },
            };
            VkDescriptorSetLayoutCreateInfo setInfo = {};
            setInfo.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
            setInfo.bindingCount                    = 3;
            setInfo.pBindings                       = bindings;
            Check(vkCreateDescriptorSetLayout(m_vk.Device(), &setInfo, nullptr, &m_setLayout), "vkCreateDescriptorSetLayout");
            VkPipelineLayoutCreateInfo layoutInfo = {};
            layoutInfo.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
            layoutInfo.setLayoutCount             = 1;
            layoutInfo.pSetLayouts                = &m_setLayout;
            Check(vkCreatePipelineLayout(m_vk.Device(), &layoutInfo, nullptr, &m_pipelineLayout), "vkCreatePipelineLayout");

            // Builds 2 kernels x 2 precisions x 3 entries = 12 pipelines up front, which keeps
            // their creation out of the timed runs. A new sizeBit in the registered cases needs
            // its kernel size here and matching .spv files, or Pipeline() fails.
            for (const int kernel : { 7, 21 })
                for (const bool half : { false, true })
                    for (const char* entry : { "CSMain_SeparableFilter_X", "CSMain_SeparableFilter_Y", "CSMain_SinglePass_BoxFilter" })
                        m_pipelines.push_back({ PipelineKey(entry, kernel, half), CreatePipeline(PipelineKey(entry, kernel, half)) });

            // Each set holds one descriptor of each type, so three sets need three of each.
            const VkDescriptorPoolSize sizes[] = { { VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, kSetCount },
                                                   { VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, kSetCount },
                                                   { VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, kSetCount } };
            VkDescriptorPoolCreateInfo poolInfo = {};
            poolInfo.sType                      = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
            poolInfo.maxSets                    = kSetCount;
            poolInfo.poolSizeCount              = 3;
            poolInfo.pPoolSizes                 = sizes;
            Check(vkCreateDescriptorPool(m_vk.Device(), &poolInfo, nullptr, &m_descriptorPool), "vkCreateDescriptorPool");
            // The allocation takes one layout per set, hence the same layout three times.
            const VkDescriptorSetLayout layouts[kSetCount] = { m_setLayout, m_setLayout, m_setLayout };
            VkDescriptorSetAllocateInfo allocInfo          = {};
            allocInfo.sType                                = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
            allocInfo.descriptorPool                       = m_descriptorPool;
            allocInfo.descriptorSetCount                   = kSetCount;
            allocInfo.pSetLayouts                          = layouts;
            Check(vkAllocateDescriptorSets(m_vk.Device(), &allocInfo, m_sets), "vkAllocateDescriptorSets");
            // Image 0 is the source (read-only layout), 1 the scratch and 2 the target (general).
            const struct
            {
                // The rows follow SetIndex: row 1, { 1, 2 }, is separable pass 2, from scratch to
                // target.
                uint32_t read, write;
            } routes[kSetCount] = { { 0, 1 }, { 1, 2 }, { 0, 2 } };
            for (uint32_t set = 0; set < kSetCount; ++set)
            {
                // The layout written here must be the one the image is in when the pass runs.
                // Image 0 was moved to the read-only layout. The scratch stays in GENERAL because
                // pass 1 writes it and pass 2 reads it with no transition in between.
                const VkDescriptorImageInfo  read   = { VK_NULL_HANDLE, m_images[routes[set].read].view,
                                                        routes[set].read == 0 ? VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL : VK_IMAGE_LAYOUT_GENERAL };
                const VkDescriptorImageInfo  write  = { VK_NULL_HANDLE, m_images[routes[set].write].view, VK_IMAGE_LAYOUT_GENERAL };
                const VkDescriptorBufferInfo buffer = { m_constants, 0, sizeof(constants) };
                VkWriteDescriptorSet         writes[3] = {};
                // Fills the fields the three writes share. What differs, the binding, the type and
                // the info pointer, is set one by one below.
                for (VkWriteDescriptorSet& write_ : writes)
                {
                    write_.sType           = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
                    write_.dstSet          = m_sets[set];
                    write_.descriptorCount = 1;
                }
                writes[0].dstBinding     = kSourceBinding;
                writes[0].descriptorType = VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE;
                writes[0].pImageInfo     = &read;
                writes[1].dstBinding     = kTargetBinding;
                writes[1].descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_IMAGE;
                writes[1].pImageInfo     = &write;
                writes[2].dstBinding     = kConstantsBinding;
                writes[2].descriptorType = VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
                writes[2].pBufferInfo    = &buffer;
                // The update reads the info structs before it returns, so they can be locals of
                // this loop. The sets are not rewritten later, so recording a baseline only has to
                // bind them.
                vkUpdateDescriptorSets(m_vk.Device(), 3, writes, 0, nullptr);
            }
        }

        // The key has three uses: lookup name in m_pipelines, file name of the SPIR-V and, up to
        // "_k", the shader's entry point. The X filter at 7 taps in 32-bit gives
        // "CSMain_SeparableFilter_X_k7_h0".
        static std::string PipelineKey(const char* entry, int kernel, bool half)
        {
            return std::string(entry) + "_k" + std::to_string(kernel) + "_h" + (half ? "1" : "0");
        }

        // The entry point of the sample's shader built with the HLSL entry as the SPIR-V entry name.
        VkPipeline CreatePipeline(const std::string& key)
        {
            // BLUR_BASELINE_DIR is a string macro that must be defined when this is compiled. The
            // file name is the key plus ".spv".
            const std::string path = std::string(BLUR_BASELINE_DIR) + "/" + key + ".spv";
            std::ifstream     file(path, std::ios::binary);
            const std::vector<char> code((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
            // A file that cannot be opened reads as empty and ends up here too. SPIR-V is a stream
            // of 32-bit words, and Vulkan requires codeSize to be a multiple of 4.
            if (code.empty() || code.size() % 4 != 0)
                Fail(("cannot read " + path).c_str());
            VkShaderModuleCreateInfo moduleInfo = {};
            moduleInfo.sType                    = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO;
            moduleInfo.codeSize                 = code.size();
            moduleInfo.pCode                    = reinterpret_cast<const uint32_t*>(code.data());
            VkShaderModule module               = VK_NULL_HANDLE;
            Check(vkCreateShaderModule(m_vk.Device(), &moduleInfo, nullptr, &module), "vkCreateShaderModule");
            // Cuts the key at the first "_k": "CSMain_SinglePass_BoxFilter_k21_h1" gives
            // "CSMain_SinglePass_BoxFilter". An entry name that itself contained "_k" would be cut
            // too early.
            const std::string entry = key.substr(0, key.find("_k"));
            VkComputePipelineCreateInfo pipelineInfo = {};
            pipelineInfo.sType                       = VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO;
            pipelineInfo.stage.sType                 = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
            pipelineInfo.stage.stage                 = VK_SHADER_STAGE_COMPUTE_BIT;
            pipelineInfo.stage.module                = module;
            // Points into the local string, which has to stay alive until vkCreateComputePipelines
            // returns.
            pipelineInfo.stage.pName                 = entry.c_str();
            pipelineInfo.layout                      = m_pipelineLayout;
            VkPipeline pipeline                      = VK_NULL_HANDLE;
            Check(vkCreateComputePipelines(m_vk.Device(), VK_NULL_HANDLE, 1, &pipelineInfo, nullptr, &pipeline), "vkCreateComputePipelines");
            // The module is only needed while the pipeline is being created.
            vkDestroyShaderModule(m_vk.Device(), module, nullptr);
            return pipeline;
        }

        // Linear search over the twelve prebuilt pipelines, run while commands are recorded. That
        // is host time and does not count towards the GPU timestamps. A combination CreateBaseline
        // did not build ends the bench.
        VkPipeline Pipeline(const char* entry, int kernel, bool half) const
        {
            const std::string key = PipelineKey(entry, kernel, half);
            for (const auto& [name, pipeline] : m_pipelines)
                if (name == key)
                    return pipeline;
            Fail(("no baseline pipeline " + key).c_str());
        }

        // Returns the first type that typeBits allows and that is both host-visible and coherent:
        // bits 0b1010 test types 1 and 3 only. Coherence is required because CreateBaseline does
        // not flush what it writes.
        uint32_t HostVisibleType(uint32_t typeBits) const
        {
            VkPhysicalDeviceMemoryProperties properties;
            vkGetPhysicalDeviceMemoryProperties(m_vk.PhysicalDevice(), &properties);
            for (uint32_t i = 0; i < properties.memoryTypeCount; ++i)
                if ((typeBits & (1u << i)) != 0 && (properties.memoryTypes[i].propertyFlags & VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT) != 0 &&
                    (properties.memoryTypes[i].propertyFlags & VK_MEMORY_PROPERTY_HOST_COHERENT_BIT) != 0)
                    return i;
            Fail("no host-visible coherent memory for the baseline's constants");
        }

        // One wide pair of masks serves the constructor's four transitions: the earlier side
        // covers the clear's transfer write, the later side covers both that clear and the compute
        // passes that follow.
        static void Transition(VkCommandBuffer cmd, VkImage image, VkImageLayout from, VkImageLayout to)
        {
            benchvk::ImageBarrier(cmd, image, from, to, VK_ACCESS_TRANSFER_WRITE_BIT,
                                  VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT | VK_ACCESS_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT,
                                  VK_PIPELINE_STAGE_TRANSFER_BIT | VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT);
        }

        // The untimed counterpart of TimeOnGpu, used for setup commands.
        template <typename Work>
        void Record(Work work)
        {
            m_vk.Submit(work);
        }

        // Declared first so that it is constructed before, and destroyed after, the members whose
        // handles come from its device.
        benchvk::BenchVkDevice m_vk{ "blur_bench" };
        Image                 m_images[3];
        VkDescriptorSetLayout m_setLayout      = VK_NULL_HANDLE;
        VkPipelineLayout      m_pipelineLayout = VK_NULL_HANDLE;
        VkDescriptorPool      m_descriptorPool = VK_NULL_HANDLE;
        // Indexed by SetIndex. The sets belong to m_descriptorPool and are freed with it.
        VkDescriptorSet       m_sets[kSetCount] = {};
        VkBuffer              m_constants       = VK_NULL_HANDLE;
        VkDeviceMemory        m_constantsMemory = VK_NULL_HANDLE;
        // Pairs of PipelineKey and pipeline, filled in CreateBaseline and only read until the
        // destructor.
        std::vector<std::pair<std::string, VkPipeline>> m_pipelines;
    };

    // The effect, then the sample's two baselines of the same size and precision.
    void BM_BlurEffect(benchmark::State& state)
    {
        BlurBench&                bench       = BlurBench::Get();
        LumBlurContextDescription description = {};
        description.kernelPermutations        = LUM_BLUR_KERNEL_PERMUTATION_2;
        // The size is a single bit: argument 2 gives 1 << 2 = 4 and argument 9 gives 1 << 9 = 512.
        // The context is created for that one size, and the dispatch below asks for the same bit.
        description.kernelSizes               = 1u << state.range(0);
        description.floatPrecision            = static_cast<uint32_t>(state.range(1));
        description.backendInterface          = bench.Backend();
        LumBlurContext context;
        if (lumBlurContextCreate(&context, &description) != LUM_OK)
        {
            // Marks this case as failed and lets the other cases run. There is no context to
            // destroy yet, so returning here is enough.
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
        // Turns the size bit into the baseline's tap count: 2 * 2 + 3 = 7 and 2 * 9 + 3 = 21, two
        // of the sizes CreateBaseline builds pipelines for.
        const int  kernel = 2 * static_cast<int>(state.range(0)) + 3;
        // The baselines use 16-bit math exactly when the effect does, so the ratios compare equal
        // precision.
        const bool half   = description.floatPrecision == LUM_BLUR_FLOAT_PRECISION_16BIT;
        // Captures dispatch by reference and sets the command buffer on each call, because it is
        // only known once TimeOnGpu starts recording. The other fields stay the same for all runs.
        const auto effect = [&](VkCommandBuffer cmd) {
            dispatch.commandList = static_cast<LumCommandList>(cmd);
            lumBlurContextDispatch(&context, &dispatch);
        };
        const auto separable  = [&](VkCommandBuffer cmd) { bench.RecordBaseline(cmd, Baseline::Separable, kernel, half); };
        const auto singlePass = [&](VkCommandBuffer cmd) { bench.RecordBaseline(cmd, Baseline::SinglePass, kernel, half); };
        // Warm-up: the first run of each pipeline pays for the driver's first-use work.
        bench.TimeOnGpu(effect);
        bench.TimeOnGpu(separable);
        bench.TimeOnGpu(singlePass);
        for (auto _ : state)
        {
            // The three are timed back to back in the same iteration, so each ratio compares runs
            // made under nearly the same device conditions.
            const double effectSeconds     = bench.TimeOnGpu(effect);
            const double separableSeconds  = bench.TimeOnGpu(separable);
            const double singlePassSeconds = bench.TimeOnGpu(singlePass);
            // With UseManualTime() this is the time the benchmark reports. It covers the effect
            // alone; the baselines appear only as counters.
            state.SetIterationTime(effectSeconds);
            // Counters are overwritten on each pass through the loop. That loses nothing here
            // because Iterations(1) gives each repetition a single pass.
            state.counters["separable_ms"]         = separableSeconds * 1e3;
            state.counters["single_pass_ms"]       = singlePassSeconds * 1e3;
            // Below 1 the effect is faster: 0.5 ms against a baseline of 1.0 ms gives 0.5.
            state.counters["effect/separable"]     = effectSeconds / separableSeconds;
            state.counters["effect/single_pass"]   = effectSeconds / singlePassSeconds;
        }
        lumBlurContextDestroy(&context);
    }
}

// range(0): kernel size bit (2: 7 x 7, 9: 21 x 21); range(1): LumBlurFloatPrecision (1: 16-bit).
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

// Expands to main(), which parses the benchmark flags, so --benchmark_filter can pick single
// cases.
BENCHMARK_MAIN();
