// GPU time of the classifier's two passes at 1280 x 720 and 1920 x 1080, from timestamps around
// the dispatch (the counter reset and barriers included). Reflections: every pixel glossy (the
// most rays, with 1 or 4 rays per quad) or every pixel rough (environment lookups, no rays).
// Shadows: without shadow maps (every pixel needs a ray) or with 4 cascades that decide every
// pixel. Each figure is the median (and spread) of 20 runs after a warm-up.

#include "lum_classifier.h"
#include "lum_tile_lists.h"
#include "lum_vk.h"

#include "bench_vk_device.h"

#include <benchmark/benchmark.h>

#include <functional>
#include <utility>
#include <vector>

namespace
{
    // Names the bench both to the device and in failure messages.
    constexpr char kBenchName[] = "effects_classifier_bench";

    [[noreturn]] void Fail(const char* what) { benchvk::Fail(kBenchName, what); }

    // The bench device and the images and buffers the runs use, alive until the program ends.
    class ClassifierBench
    {
      public:
        ClassifierBench() : m_vk(kBenchName) {}
        // Images and buffers go before the memory they are bound to, once the device is idle. m_vk
        // is destroyed after this body, so the device is still valid here.
        ~ClassifierBench()
        {
            vkDeviceWaitIdle(m_vk.Device());
            for (VkImage image : m_images)
                vkDestroyImage(m_vk.Device(), image, nullptr);
            for (VkBuffer buffer : m_buffers)
                vkDestroyBuffer(m_vk.Device(), buffer, nullptr);
            for (VkDeviceMemory memory : m_memories)
                vkFreeMemory(m_vk.Device(), memory, nullptr);
        }
        // A copy would hold the same handles and destroy them a second time.
        ClassifierBench(const ClassifierBench&)            = delete;
        ClassifierBench& operator=(const ClassifierBench&) = delete;

        LumInterface Backend() { return m_vk.Backend(); }

        // An image cleared to `value` (every channel), in SHADER_READ_ONLY_OPTIMAL or, for
        // storage images, GENERAL.
        LumResource Image(VkFormat vkFormat, LumSurfaceFormat format, uint32_t width, uint32_t height, float value, bool storage,
                          bool cube = false, uint32_t mips = 1)
        {
            VkImageCreateInfo info = {};
            info.sType             = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
            // Vulkan needs this flag, together with the six layers below, before a cube view can
            // be made from a 2D image.
            info.flags             = cube ? VK_IMAGE_CREATE_CUBE_COMPATIBLE_BIT : 0;
            info.imageType         = VK_IMAGE_TYPE_2D;
            info.format            = vkFormat;
            info.extent            = { width, height, 1 };
            info.mipLevels         = mips;
            info.arrayLayers       = cube ? 6 : 1;
            info.samples           = VK_SAMPLE_COUNT_1_BIT;
            info.tiling            = VK_IMAGE_TILING_OPTIMAL;
            info.usage = VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT | (storage ? VK_IMAGE_USAGE_STORAGE_BIT : 0);
            VkImage image = VK_NULL_HANDLE;
            m_vk.Check(vkCreateImage(m_vk.Device(), &info, nullptr, &image), "vkCreateImage");
            // Recorded at once, since the destructor is what destroys it. The benchmarks never
            // free an image themselves.
            m_images.push_back(image);
            VkMemoryRequirements requirements;
            vkGetImageMemoryRequirements(m_vk.Device(), image, &requirements);
            // Each image has an allocation of its own, so it is bound at offset 0.
            m_vk.Check(vkBindImageMemory(m_vk.Device(), image, Allocate(requirements, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT), 0), "vkBindImageMemory");
            // The final layout, used for the second barrier. It has to agree with the resource
            // state returned at the end: GENERAL with unordered access, read-only with compute
            // read.
            const VkImageLayout layout = storage ? VK_IMAGE_LAYOUT_GENERAL : VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
            m_vk.Submit([&](VkCommandBuffer cmd) {
                // Covers all mips and layers, so one clear fills the environment cube's 8 mips on
                // 6 faces.
                const VkImageSubresourceRange range = { VK_IMAGE_ASPECT_COLOR_BIT, 0, mips, 0, info.arrayLayers };
                // The image is new: there is no earlier access to wait for, so the source access
                // is 0, and UNDEFINED lets the driver drop the old contents.
                VkImageMemoryBarrier barrier = { VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER, nullptr, 0, VK_ACCESS_TRANSFER_WRITE_BIT,
                                                 VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_QUEUE_FAMILY_IGNORED,
                                                 VK_QUEUE_FAMILY_IGNORED, image, range };
                vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0, nullptr, 0, nullptr, 1, &barrier);
                VkClearColorValue clear = {};
                // The clear value is a union, so an integer format must be given its uint32
                // member. The value arrives as a float, which holds whole numbers exactly up to
                // 2^24. R32_UINT has one channel, so only the first element is set.
                if (format == LUM_SURFACE_FORMAT_R32_UINT)
                    clear.uint32[0] = static_cast<uint32_t>(value);
                else
                    clear.float32[0] = clear.float32[1] = clear.float32[2] = clear.float32[3] = value;
                vkCmdClearColorImage(cmd, image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &clear, 1, &range);
                // The same barrier struct is reused for the second step: it makes the clear
                // visible to compute shaders and moves the image to its final layout.
                barrier.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
                barrier.dstAccessMask = VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT;
                barrier.oldLayout     = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
                barrier.newLayout     = layout;
                vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, 0, 0, nullptr, 0, nullptr, 1, &barrier);
            });
            // Tells the library what the image is. Type, size, layers, mips and usage must match
            // the create info above.
            const LumResourceDescription description = { cube ? LUM_RESOURCE_TYPE_TEXTURE_CUBE : LUM_RESOURCE_TYPE_TEXTURE2D, format, width, height,
                                                         cube ? 6u : 1u, mips, LUM_RESOURCE_FLAGS_NONE,
                                                         storage ? LUM_RESOURCE_USAGE_UAV : LUM_RESOURCE_USAGE_READ_ONLY };
            return lumGetResourceVK(image, description, u"classifier bench image",
                                    storage ? LUM_RESOURCE_STATE_UNORDERED_ACCESS : LUM_RESOURCE_STATE_PIXEL_COMPUTE_READ);
        }

        // Returns the resource for the dispatch description and the raw VkBuffer as well, which
        // ResetWords needs to write the counters. The contents start undefined, so a buffer that
        // must begin with known values has to be reset first.
        std::pair<LumResource, VkBuffer> Buffer(uint32_t bytes)
        {
            VkBufferCreateInfo info = {};
            info.sType              = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
            info.size               = bytes;
            // Storage for the passes, transfer destination for vkCmdUpdateBuffer in ResetWords.
            info.usage              = VK_BUFFER_USAGE_STORAGE_BUFFER_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT;
            VkBuffer buffer         = VK_NULL_HANDLE;
            m_vk.Check(vkCreateBuffer(m_vk.Device(), &info, nullptr, &buffer), "vkCreateBuffer");
            m_buffers.push_back(buffer);
            VkMemoryRequirements requirements;
            vkGetBufferMemoryRequirements(m_vk.Device(), buffer, &requirements);
            m_vk.Check(vkBindBufferMemory(m_vk.Device(), buffer, Allocate(requirements, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT), 0), "vkBindBufferMemory");
            const LumResourceDescription description = { LUM_RESOURCE_TYPE_BUFFER, LUM_SURFACE_FORMAT_UNKNOWN, bytes, 4, 1, 1, LUM_RESOURCE_FLAGS_NONE,
                                                         LUM_RESOURCE_USAGE_UAV };
            return { lumGetResourceVK(buffer, description, u"classifier bench buffer", LUM_RESOURCE_STATE_UNORDERED_ACCESS), buffer };
        }

        double TimeOnGpu(const std::function<void(VkCommandBuffer)>& work) { return m_vk.TimeOnGpu(work); }

      private:
        // Finds the first memory type that the resource allows and that has all the requested
        // flags, allocates from it and keeps the handle for the destructor. The caller does the
        // binding.
        VkDeviceMemory Allocate(const VkMemoryRequirements& requirements, VkMemoryPropertyFlags flags)
        {
            VkPhysicalDeviceMemoryProperties properties;
            vkGetPhysicalDeviceMemoryProperties(m_vk.PhysicalDevice(), &properties);
            VkMemoryAllocateInfo allocate = {};
            allocate.sType                = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
            allocate.allocationSize       = requirements.size;
            // UINT32_MAX stands for "not found yet". It also ends the loop at the first match, and
            // if it is still there afterwards the bench fails.
            allocate.memoryTypeIndex      = UINT32_MAX;
            for (uint32_t i = 0; i < properties.memoryTypeCount && allocate.memoryTypeIndex == UINT32_MAX; ++i)
                if ((requirements.memoryTypeBits & (1u << i)) != 0 && (properties.memoryTypes[i].propertyFlags & flags) == flags)
                    allocate.memoryTypeIndex = i;
            if (allocate.memoryTypeIndex == UINT32_MAX)
                Fail("no memory type");
            VkDeviceMemory memory = VK_NULL_HANDLE;
            m_vk.Check(vkAllocateMemory(m_vk.Device(), &allocate, nullptr, &memory), "vkAllocateMemory");
            m_memories.push_back(memory);
            return memory;
        }

        // Declared first so that the device is created before, and destroyed after, the handle
        // lists.
        benchvk::BenchVkDevice      m_vk;
        std::vector<VkImage>        m_images;
        std::vector<VkBuffer>       m_buffers;
        std::vector<VkDeviceMemory> m_memories;
    };

    // Created on the first call and shared by both benchmarks.
    ClassifierBench& Bench()
    {
        static ClassifierBench s_bench;
        return s_bench;
    }

    // The reset a frame does before the pass appends, made visible to it.
    void ResetWords(VkCommandBuffer cmd, VkBuffer buffer, const std::vector<uint32_t>& words)
    {
        // The words are copied into the command buffer while recording, so callers may pass a
        // temporary vector. The size is in bytes, four per word, and Vulkan limits one update to
        // 65536 bytes.
        vkCmdUpdateBuffer(cmd, buffer, 0, words.size() * 4, words.data());
        // Without this barrier the pass could read or add to the counters before the reset has
        // landed.
        VkMemoryBarrier barrier = { VK_STRUCTURE_TYPE_MEMORY_BARRIER, nullptr, VK_ACCESS_TRANSFER_WRITE_BIT,
                                    VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT };
        vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, 0, 1, &barrier, 0, nullptr, 0, nullptr);
    }

    // Args: width, height, rays per quad, roughness in hundredths (below the 0.22 threshold: every
    // pixel glossy).
    void BM_ClassifierReflections(benchmark::State& state)
    {
        ClassifierBench& bench  = Bench();
        const uint32_t   width  = static_cast<uint32_t>(state.range(0));
        const uint32_t   height = static_cast<uint32_t>(state.range(1));
        LumClassifierContextDescription description = {};
        description.flags                           = LUM_CLASSIFIER_REFLECTION;
        description.resolution[0]                   = width;
        description.resolution[1]                   = height;
        description.backendInterface                = bench.Backend();
        LumClassifierContext context                = {};
        // Ends the whole program, so the cases that remain do not run either.
        if (lumClassifierContextCreate(&context, &description) != LUM_OK)
            Fail("lumClassifierContextCreate");

        // Tiles of 8 x 8 pixels, rounded up: 1280 x 720 gives 160 x 90 and 1920 x 1080 gives 240 x
        // 135.
        const uint32_t tilesX = (width + 7) / 8, tilesY = (height + 7) / 8;
        // The argument 10 becomes 0.1, under both 0.22 thresholds set below, and 50 becomes 0.5,
        // above them.
        const float    roughness = float(state.range(3)) / 100.0f;
        LumClassifierReflectionDispatchDescription d = {};
        d.depth              = bench.Image(VK_FORMAT_R32_SFLOAT, LUM_SURFACE_FORMAT_R32_FLOAT, width, height, 0.5f, false);
        d.motionVectors      = bench.Image(VK_FORMAT_R16G16_SFLOAT, LUM_SURFACE_FORMAT_R16G16_FLOAT, width, height, 0.0f, false);
        d.normal             = bench.Image(VK_FORMAT_R16G16B16A16_SFLOAT, LUM_SURFACE_FORMAT_R16G16B16A16_FLOAT, width, height, 0.25f, false);
        d.materialParameters = bench.Image(VK_FORMAT_R8G8B8A8_UNORM, LUM_SURFACE_FORMAT_R8G8B8A8_UNORM, width, height, roughness, false);
        // Eight mips are the full chain for 128 texels: 128, 64, 32, 16, 8, 4, 2, 1.
        d.environmentMap     = bench.Image(VK_FORMAT_R16G16B16A16_SFLOAT, LUM_SURFACE_FORMAT_R16G16B16A16_FLOAT, 128, 128, 0.5f, false, true, 8);
        d.varianceHistory    = bench.Image(VK_FORMAT_R16_SFLOAT, LUM_SURFACE_FORMAT_R16_FLOAT, width, height, 0.1f, false);
        // Packs 3 into the high and 5 into the low 16 bits, 196613 in all. It goes through Image's
        // float parameter unchanged because it is below 2^24.
        d.hitCounterHistory  = bench.Image(VK_FORMAT_R32_UINT, LUM_SURFACE_FORMAT_R32_UINT, tilesX, tilesY, float(3u << 16 | 5u), false);
        d.radiance           = bench.Image(VK_FORMAT_R16G16B16A16_SFLOAT, LUM_SURFACE_FORMAT_R16G16B16A16_FLOAT, width, height, 0.0f, true);
        d.extractedRoughness = bench.Image(VK_FORMAT_R8_UNORM, LUM_SURFACE_FORMAT_R8_UNORM, width, height, 0.0f, true);
        d.hitCounter         = bench.Image(VK_FORMAT_R32_UINT, LUM_SURFACE_FORMAT_R32_UINT, tilesX, tilesY, 0.0f, true);
        // One 4-byte word per pixel, so the list has room for an entry from each pixel: 1280 * 720
        // * 4 = 3686400 bytes.
        d.rayList            = bench.Buffer(width * height * 4).first;
        d.rayListHW          = bench.Buffer(width * height * 4).first;
        d.denoiserTileList   = bench.Buffer(tilesX * tilesY * 4).first;
        // Kept as a pair: the dispatch takes the resource, while the reset in the timed work needs
        // the VkBuffer.
        const auto counter   = bench.Buffer(LUM_RAY_COUNTER_WORDS * 4);
        d.rayCounter         = counter.first;
        // k % 5 == 0 holds for 0, 5, 10 and 15, the diagonal of a 4 x 4 matrix, so both matrices
        // are the identity.
        for (int k = 0; k < 16; ++k)
            d.invViewProjection[k] = d.invView[k] = (k % 5 == 0) ? 1.0f : 0.0f;
        d.iblFactor                = 1.0f;
        d.samplesPerQuad           = static_cast<uint32_t>(state.range(2));
        d.globalRoughnessThreshold = 0.22f;
        d.rtRoughnessThreshold     = 0.22f;
        d.mask                     = 0x7;
        d.hybridMissWeight         = 0.5f;
        d.hybridSpawnRate          = 0.02f;
        d.vrtVarianceThreshold     = 0.02f;
        d.motionVectorScale[0]     = -1.0f;
        d.motionVectorScale[1]     = -1.0f;
        d.normalsUnpackMul         = 2.0f;
        d.normalsUnpackAdd         = -1.0f;
        // Image() clears the four channels to the same value, so the material texture gives the
        // same roughness whichever channel is chosen.
        d.roughnessChannel         = 1;
        for (auto _ : state)
        {
            // The lambda changes d by reference: the command buffer is new information on each
            // run, and frameIndex goes up by one after each recorded dispatch, starting from 0 in
            // each call of this function.
            const double seconds = bench.TimeOnGpu([&](VkCommandBuffer cmd) {
                // Part of the timed work. Without it the counts of the previous iteration would
                // carry over into this one.
                ResetWords(cmd, counter.second, std::vector<uint32_t>(LUM_RAY_COUNTER_WORDS, 0u));
                d.commandList = cmd;
                lumClassifierContextReflectionDispatch(&context, &d);
                ++d.frameIndex;
            });
            state.SetIterationTime(seconds);
        }
        // kIsRate divides the total by the measured time, which is the GPU time because of
        // UseManualTime(). One 1280 x 720 run is 0.9216 Mpixel, so 0.5 ms per run reports about
        // 1843 Mpixel/s.
        state.counters["Mpixel/s"] = benchmark::Counter(double(width) * height * double(state.iterations()) * 1e-6, benchmark::Counter::kIsRate);
        // Frees the context only. The images and buffers stay with the bench object until the
        // program ends.
        lumClassifierContextDestroy(&context);
    }

    // Args: width, height, cascades (0: classification mode 0, no maps).
    void BM_ClassifierShadows(benchmark::State& state)
    {
        ClassifierBench& bench    = Bench();
        const uint32_t   width    = static_cast<uint32_t>(state.range(0));
        const uint32_t   height   = static_cast<uint32_t>(state.range(1));
        const uint32_t   cascades = static_cast<uint32_t>(state.range(2));
        LumClassifierContextDescription description = {};
        // The mode follows from the cascade argument: 0 selects mode 0 and 4 selects mode 1, so a
        // case with maps never runs in the mode without them.
        description.flags = LUM_CLASSIFIER_SHADOW | (cascades == 0 ? LUM_CLASSIFIER_CLASSIFICATION_MODE_0 : LUM_CLASSIFIER_CLASSIFICATION_MODE_1);
        description.resolution[0]    = width;
        description.resolution[1]    = height;
        description.backendInterface = bench.Backend();
        LumClassifierContext context = {};
        if (lumClassifierContextCreate(&context, &description) != LUM_OK)
            Fail("lumClassifierContextCreate");

        // Tiles here are 8 x 4 pixels, not 8 x 8 as for reflections: 1280 x 720 gives 160 x 180
        // and 1920 x 1080 gives 240 x 270.
        const uint32_t tilesX = (width + 7) / 8, tilesY = (height + 3) / 4;
        LumClassifierShadowDispatchDescription d = {};
        d.depth   = bench.Image(VK_FORMAT_R32_SFLOAT, LUM_SURFACE_FORMAT_R32_FLOAT, width, height, 0.5f, false);
        d.normals = bench.Image(VK_FORMAT_R16G16B16A16_SFLOAT, LUM_SURFACE_FORMAT_R16G16B16A16_FLOAT, width, height, 0.0f, false);
        // With 0 cascades the loop does not run and the shadowMaps entries stay zero-initialized.
        // The map size of 2048 has to agree with cascadeSize below.
        for (uint32_t k = 0; k < cascades; ++k)
            d.shadowMaps[k] = bench.Image(VK_FORMAT_R32_SFLOAT, LUM_SURFACE_FORMAT_R32_FLOAT, 2048, 2048, 1.0f, false);
        // 16 bytes for each tile: 160 * 180 * 16 = 460800 bytes at 1280 x 720.
        d.workQueue          = bench.Buffer(tilesX * tilesY * 16).first;
        // 12 bytes hold exactly the three words that ResetWords writes below.
        const auto count     = bench.Buffer(12);
        d.workQueueCounter   = count.first;
        d.rayHitTexture      = bench.Image(VK_FORMAT_R32_UINT, LUM_SURFACE_FORMAT_R32_UINT, tilesX, tilesY, 0.0f, true);
        d.normalsUnpackMul   = 2.0f;
        d.normalsUnpackAdd   = -1.0f;
        d.lightDir[2]        = 1.0f;
        d.bRejectLitPixels   = true;
        d.cascadeCount       = cascades;
        d.blockerOffset      = 0.001f;
        d.cascadeSize        = 2048.0f;
        // Fills four entries whatever the cascade count is; cascadeCount carries the number in
        // use. The x and y scales shrink with the index: 0.5, 0.25, about 0.167, 0.125.
        for (uint32_t k = 0; k < 4; ++k)
        {
            d.cascadeScale[k][0] = d.cascadeScale[k][1] = 0.5f / float(k + 1);
            d.cascadeScale[k][2]                         = 1.0f;
            d.cascadeOffset[k][0] = d.cascadeOffset[k][1] = 0.5f;
        }
        // Identity matrices again, so with lightDir at (0, 0, 1) the view, world and light axes
        // coincide.
        for (int k = 0; k < 16; ++k)
            d.viewToWorld[k] = d.lightView[k] = d.inverseLightView[k] = (k % 5 == 0) ? 1.0f : 0.0f;
        for (auto _ : state)
        {
            const double seconds = bench.TimeOnGpu([&](VkCommandBuffer cmd) {
                // Unlike the reflection counters, only the first word restarts at 0; the other two
                // restart at 1.
                ResetWords(cmd, count.second, { 0u, 1u, 1u });
                d.commandList = cmd;
                lumClassifierContextShadowDispatch(&context, &d);
            });
            state.SetIterationTime(seconds);
        }
        state.counters["Mpixel/s"] = benchmark::Counter(double(width) * height * double(state.iterations()) * 1e-6, benchmark::Counter::kIsRate);
        lumClassifierContextDestroy(&context);
    }
} // namespace

// 1 x 1 x 2 x 2 = 4 cases at 1280 x 720 plus one at 1920 x 1080. UseManualTime() is what makes the
// SetIterationTime values count. A repetition loops until enough time is measured, and the
// aggregates are taken over the 20 repetitions.
BENCHMARK(BM_ClassifierReflections)
    ->ArgsProduct({ { 1280 }, { 720 }, { 1, 4 }, { 10, 50 } })
    ->Args({ 1920, 1080, 4, 10 })
    ->UseManualTime()
    ->MinWarmUpTime(0.1)
    ->MinTime(0.2)
    ->Repetitions(20)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

// Three cases: 0 and 4 cascades at 1280 x 720, and 4 cascades at 1920 x 1080. The values of the
// last argument must stay within the four cascade entries the function fills.
BENCHMARK(BM_ClassifierShadows)
    ->ArgsProduct({ { 1280 }, { 720 }, { 0, 4 } })
    ->Args({ 1920, 1080, 4 })
    ->UseManualTime()
    ->MinWarmUpTime(0.1)
    ->MinTime(0.2)
    ->Repetitions(20)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
