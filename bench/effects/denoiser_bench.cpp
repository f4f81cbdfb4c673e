// The denoiser at 1280 x 720 on the machine's Vulkan device: the GPU time of each pass of both
// modes, and of each mode's whole dispatch (timestamps around the dispatch; the median of 20 runs
// after warm-up dispatches). One pass is timed alone by letting only its compute job through to
// the backend; the others' results of the warm-up dispatches stay in place as its inputs.
// Shadows: a hit mask whose every tile mixes lit and shadowed pixels, so no tile is skipped.
// Reflections: every 8 x 8 tile listed, roughness 0.3 (the prefilter's 5 x 5 footprint).

#include "lum_denoiser.h"
#include "lum_tile_lists.h"
#include "lum_vk.h"

#include "bench_vk_device.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace
{
    constexpr uint32_t kWidth  = 1280;
    constexpr uint32_t kHeight = 720;
    // Pass numbers start at 0, so -1 can't match a counted job. It is also the lower bound of the
    // DenseRange calls at the end.
    constexpr int      kWholeDispatch = -1;

    constexpr char kBenchName[] = "denoiser_bench";

    // Being noreturn, it may end a function that has to return a value, as MemoryType does.
    [[noreturn]] void Fail(const char* what) { benchvk::Fail(kBenchName, what); }

    // Lets through only the compute job of one position in the dispatch (all jobs with
    // kWholeDispatch): the backend's own callbacks do the rest.
    struct PassFilter
    {
        // The backend's own callbacks, stored by the Bench constructor before it installs the
        // filtered ones. Both stay null until then.
        LumScheduleGpuJobFunc schedule = nullptr;
        LumExecuteGpuJobsFunc execute  = nullptr;
        // Compute job to let through, counted from 0. The default lets every job pass, which also
        // covers anything scheduled while the contexts are created.
        int                   wanted   = kWholeDispatch;
        // Compute jobs met since the last execute call. It moves only while a single pass is
        // selected.
        int                   seen     = 0;
    };
    // Global because the callbacks are plain functions whose arguments carry no pointer to Bench.
    // Both contexts go through this one filter, so wanted has to be set again before each dispatch
    // of either mode.
    PassFilter g_filter;

    LumErrorCode ScheduleFiltered(LumInterface* backend, const LumGpuJobDescription* job)
    {
        // The whole dispatch is forwarded untouched, clears and copies included, and the counter
        // is left alone.
        if (g_filter.wanted == kWholeDispatch)
            return g_filter.schedule(backend, job);
        // With one pass selected, the other job types are dropped before the counter is reached,
        // so a pass number counts compute jobs only. Dropped jobs still report LUM_OK, which lets
        // the dispatch carry on to the wanted one.
        if (job->jobType != LUM_GPU_JOB_COMPUTE)
            return LUM_OK;
        // The counter advances for dropped jobs too. With wanted = 2, the jobs seen as 0 and 1 are
        // dropped, the one seen as 2 is scheduled, and those seen as 3 and 4 are dropped again.
        return g_filter.seen++ == g_filter.wanted ? g_filter.schedule(backend, job) : LUM_OK;
    }

    LumErrorCode ExecuteFiltered(LumInterface* backend, LumCommandList list)
    {
        // Executing ends a batch of scheduled jobs, so numbering restarts at 0 for the next one.
        // Without this reset the second filtered dispatch would go on counting from the first and
        // never meet its pass.
        g_filter.seen = 0;
        return g_filter.execute(backend, list);
    }

    // Owns the device, the input and output images, the buffers and one context per mode. The
    // constructor fills the inputs, installs the filter and warms both modes up; after that the
    // two Time methods may be called in any order, since each selects its pass itself.
    class Bench
    {
      public:
        static Bench& Get()
        {
            // Built on the first call, so the Vulkan setup is paid once and both benchmarks share
            // the images, histories and frame counter. It is destroyed at program exit.
            static Bench s_bench;
            return s_bench;
        }

        // GPU seconds of the shadows dispatch, or of its compute pass `pass` (0 to 4) alone.
        double TimeShadows(int pass)
        {
            // Set ahead of the recording, because the filter reads it while the dispatch below
            // schedules its jobs.
            g_filter.wanted = pass;
            return m_vk.TimeOnGpu([&](VkCommandBuffer cmd) {
                LumDenoiserShadowsDispatchDescription d = {};
                d.commandList                           = cmd;
                // This image is measured in tiles, not pixels: 160 x 180 texels, each holding the
                // 32 bits of one 8 x 4 tile.
                d.hitMaskResults                        = Resource(m_hitMask, LUM_SURFACE_FORMAT_R32_UINT, m_tilesX, m_tilesY, false);
                d.depth                                 = Resource(m_depth, LUM_SURFACE_FORMAT_R32_FLOAT, kWidth, kHeight, false);
                d.velocity                              = Resource(m_motion, LUM_SURFACE_FORMAT_R16G16_FLOAT, kWidth, kHeight, false);
                d.normal                                = Resource(m_normal, LUM_SURFACE_FORMAT_R16G16B16A16_FLOAT, kWidth, kHeight, false);
                d.shadowMaskOutput                      = Resource(m_shadowMask, LUM_SURFACE_FORMAT_R16_FLOAT, kWidth, kHeight, true);
                d.motionVectorScale[0] = d.motionVectorScale[1] = 1.0f;
                // Maps stored normals from 0..1 to -1..1. The cleared (0.5, 0.5, 1.0) becomes (0,
                // 0, 1).
                d.normalsUnpackMul                              = 2.0f;
                d.normalsUnpackAdd                              = -1.0f;
                // The counter is shared with TimeReflections and advances once per dispatch,
                // filtered or not.
                d.frameIndex                                    = m_frame++;
                // Identity matrices together with the zero motion image describe a still camera.
                Identity(d.projectionInverse);
                Identity(d.reprojectionMatrix);
                Identity(d.viewProjectionInverse);
                d.depthSimilaritySigma = 1.0f;
                if (lumDenoiserContextDispatchShadows(&m_shadows, &d) != LUM_OK)
                    Fail("shadows dispatch refused");
            });
        }

        // GPU seconds of the reflections dispatch, or of its compute pass `pass` (0 to 2) alone.
        double TimeReflections(int pass)
        {
            g_filter.wanted = pass;
            return m_vk.TimeOnGpu([&](VkCommandBuffer cmd) {
                // Read once, so that the choice of A and B below and the frameIndex passed at the
                // end come from the same number.
                const uint32_t                            frame = m_frame++;
                LumDenoiserReflectionsDispatchDescription d     = {};
                d.commandList                                   = cmd;
                d.depthHierarchy     = Resource(m_depth, LUM_SURFACE_FORMAT_R32_FLOAT, kWidth, kHeight, false);
                d.motionVectors      = Resource(m_motion, LUM_SURFACE_FORMAT_R16G16_FLOAT, kWidth, kHeight, false);
                d.normal             = Resource(m_normal, LUM_SURFACE_FORMAT_R16G16B16A16_FLOAT, kWidth, kHeight, false);
                // The two radiance images trade places by frame parity: frame 8 has image 0 as A
                // and 1 as B, frame 9 the reverse. The variance pair follows the same index and
                // has to stay in step. All four are declared as UAV because their roles change.
                d.radianceA          = Resource(m_radiance[frame % 2], LUM_SURFACE_FORMAT_R16G16B16A16_FLOAT, kWidth, kHeight, true);
                d.radianceB          = Resource(m_radiance[(frame + 1) % 2], LUM_SURFACE_FORMAT_R16G16B16A16_FLOAT, kWidth, kHeight, true);
                d.varianceA          = Resource(m_variance[frame % 2], LUM_SURFACE_FORMAT_R16_FLOAT, kWidth, kHeight, true);
                d.varianceB          = Resource(m_variance[(frame + 1) % 2], LUM_SURFACE_FORMAT_R16_FLOAT, kWidth, kHeight, true);
                d.extractedRoughness = Resource(m_roughness, LUM_SURFACE_FORMAT_R8_UNORM, kWidth, kHeight, false);
                d.denoiserTileList   = Buffer(m_tileList, m_tileListSize);
                // 48 bytes are twelve 32-bit words, the size allocated in the constructor.
                d.indirectArgumentsBuffer = Buffer(m_arguments, 48);
                d.output                  = Resource(m_output, LUM_SURFACE_FORMAT_R16G16B16A16_FLOAT, kWidth, kHeight, true);
                d.motionVectorScale[0] = d.motionVectorScale[1] = 1.0f;
                Identity(d.invProjection);
                Identity(d.invView);
                Identity(d.prevViewProjection);
                d.normalsUnpackMul        = 2.0f;
                d.normalsUnpackAdd        = -1.0f;
                d.temporalStabilityFactor = 0.95f;
                // The cleared roughness of about 0.3 lies under this threshold across the whole
                // frame.
                d.roughnessThreshold      = 0.5f;
                d.frameIndex              = frame;
                if (lumDenoiserContextDispatchReflections(&m_reflections, &d) != LUM_OK)
                    Fail("reflections dispatch refused");
            });
        }

      private:
        // The order matters: inputs first, then the filter, then the contexts that take the
        // filtered backend, then the warm-up. The body runs while the static in Get is still being
        // initialised, so nothing called from here may call Get.
        Bench()
        {
            // Both divisions round up so that a partial tile at the edge would still be covered.
            // Here they are exact: 1287 / 8 = 160 and 723 / 4 = 180.
            m_tilesX = (kWidth + 7) / 8;
            m_tilesY = (kHeight + 3) / 4;
            // One usage set serves all the images: sampled and storage for the shaders, transfer
            // destination for the clear in Image.
            const VkImageUsageFlags usage =
                VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_STORAGE_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
            // Half of the 32 bits are set, so no tile is all zeros or all ones.
            m_hitMask    = Image(VK_FORMAT_R32_UINT, m_tilesX, m_tilesY, usage, { .uint32 = { 0x0F0F0F0Fu, 0, 0, 0 } });
            m_depth      = Image(VK_FORMAT_R32_SFLOAT, kWidth, kHeight, usage, { .float32 = { 0.5f, 0, 0, 0 } });
            m_motion     = Image(VK_FORMAT_R16G16_SFLOAT, kWidth, kHeight, usage, { .float32 = { 0, 0, 0, 0 } });
            m_normal     = Image(VK_FORMAT_R16G16B16A16_SFLOAT, kWidth, kHeight, usage, { .float32 = { 0.5f, 0.5f, 1.0f, 0 } });
            m_shadowMask = Image(VK_FORMAT_R16_SFLOAT, kWidth, kHeight, usage, { .float32 = { 0, 0, 0, 0 } });
            m_roughness  = Image(VK_FORMAT_R8_UNORM, kWidth, kHeight, usage, { .float32 = { 0.3f, 0, 0, 0 } });
            m_output     = Image(VK_FORMAT_R16G16B16A16_SFLOAT, kWidth, kHeight, usage, { .float32 = { 0, 0, 0, 0 } });
            for (int i = 0; i < 2; ++i)
            {
                // Both images of a pair start with the same contents, so it makes no difference
                // which one is A in the first dispatch.
                m_radiance[i] = Image(VK_FORMAT_R16G16B16A16_SFLOAT, kWidth, kHeight, usage, { .float32 = { 0.4f, 0.5f, 0.6f, 2.0f } });
                m_variance[i] = Image(VK_FORMAT_R16_SFLOAT, kWidth, kHeight, usage, { .float32 = { 0.01f, 0, 0, 0 } });
            }

            // These locals count 8 x 8 tiles, unlike the members above, which count 8 x 4 tiles.
            // The grid is 160 x 90, or 14400 tiles.
            const uint32_t tilesX = (kWidth + 7) / 8, tilesY = (kHeight + 7) / 8;
            // Four bytes per packed entry, 57600 bytes in all.
            m_tileListSize        = tilesX * tilesY * 4;
            uint32_t* entries     = static_cast<uint32_t*>(HostBuffer(m_tileListSize, m_tileList));
            // Tiles are listed row by row as the pixel position of their top left corner. Entry
            // 161 gives column 161 % 160 = 1 and row 161 / 160 = 1, hence pixel (8, 8).
            for (uint32_t i = 0; i < tilesX * tilesY; ++i)
                entries[i] = LUM_PACK_TILE(8 * (i % tilesX), 8 * (i / tilesX));
            uint32_t* arguments = static_cast<uint32_t*>(HostBuffer(48, m_arguments));
            const uint32_t n    = tilesX * tilesY;
            // Words 3 to 5 are the x, y and z group counts of one indirect dispatch, at byte
            // offset 12. The other nine words keep the zeros written by HostBuffer.
            arguments[3]        = LUM_INDIRECT_GROUPS_X(n);
            arguments[4]        = LUM_INDIRECT_GROUPS_Y(n);
            arguments[5]        = 1;

            LumInterface backend    = m_vk.Backend(2);
            // The original callbacks must be saved before the two assignments below replace them.
            // Saved afterwards, the filter would hold its own addresses and call itself without
            // end.
            g_filter.schedule       = backend.fpScheduleGpuJob;
            g_filter.execute        = backend.fpExecuteGpuJobs;
            backend.fpScheduleGpuJob = &ScheduleFiltered;
            backend.fpExecuteGpuJobs = &ExecuteFiltered;
            LumDenoiserContextDescription create = {};
            create.windowSize[0]                 = kWidth;
            create.windowSize[1]                 = kHeight;
            create.normalsHistoryBufferFormat    = LUM_SURFACE_FORMAT_R16G16B16A16_FLOAT;
            // The callbacks are already replaced here, so both contexts are created with the
            // filtered backend. The same description serves twice and only the flags change
            // between the two calls.
            create.backendInterface              = backend;
            create.flags                         = LUM_DENOISER_SHADOWS;
            if (lumDenoiserContextCreate(&m_shadows, &create) != LUM_OK)
                Fail("lumDenoiserContextCreate (shadows)");
            create.flags = LUM_DENOISER_REFLECTIONS;
            if (lumDenoiserContextCreate(&m_reflections, &create) != LUM_OK)
                Fail("lumDenoiserContextCreate (reflections)");
            // Every internal texture written, histories accumulated, pipelines warm.
            for (int i = 0; i < 4; ++i)
            {
                // The returned times are dropped. Whole dispatches are needed because a pass timed
                // alone reads what the others left behind. The eight calls leave the frame counter
                // at 8.
                TimeShadows(kWholeDispatch);
                TimeReflections(kWholeDispatch);
            }
        }

        // The wait comes first, since Vulkan forbids destroying objects that the GPU still uses.
        // The contexts go before the images and buffers they were given, and the memory goes last,
        // after everything bound to it. The device member outlives this body.
        ~Bench()
        {
            vkDeviceWaitIdle(m_vk.Device());
            lumDenoiserContextDestroy(&m_shadows);
            lumDenoiserContextDestroy(&m_reflections);
            for (VkImage image : m_images)
                vkDestroyImage(m_vk.Device(), image, nullptr);
            for (VkBuffer buffer : m_buffers)
                vkDestroyBuffer(m_vk.Device(), buffer, nullptr);
            for (VkDeviceMemory memory : m_memories)
                vkFreeMemory(m_vk.Device(), memory, nullptr);
        }

        // Elements 0, 5, 10 and 15 are the diagonal of a 4 x 4 matrix, so the result is the same
        // in row or column order.
        static void Identity(float (&matrix)[16])
        {
            for (int i = 0; i < 16; ++i)
                matrix[i] = i % 5 == 0 ? 1.0f : 0.0f;
        }

        // Wraps an image for one dispatch without taking ownership. Read-only images are given the
        // same state as the writable ones, because Image leaves them all in GENERAL layout; uav
        // changes only the declared usage.
        static LumResource Resource(VkImage image, LumSurfaceFormat format, uint32_t width, uint32_t height, bool uav)
        {
            return lumGetResourceVK(image,
                                    { LUM_RESOURCE_TYPE_TEXTURE2D, format, width, height, 1, 1, LUM_RESOURCE_FLAGS_NONE,
                                      uav ? LUM_RESOURCE_USAGE_UAV : LUM_RESOURCE_USAGE_READ_ONLY },
                                    u"Denoiser_Bench", LUM_RESOURCE_STATE_UNORDERED_ACCESS);
        }

        // For a buffer, the places that hold width and height in a texture description hold the
        // byte size and 4, the size of one 32-bit element.
        static LumResource Buffer(VkBuffer buffer, uint32_t size)
        {
            return lumGetResourceVK(buffer,
                                    { LUM_RESOURCE_TYPE_BUFFER, LUM_SURFACE_FORMAT_UNKNOWN, size, 4, 0, 0, LUM_RESOURCE_FLAGS_NONE,
                                      LUM_RESOURCE_USAGE_UAV | LUM_RESOURCE_USAGE_INDIRECT },
                                    u"Denoiser_Bench", LUM_RESOURCE_STATE_UNORDERED_ACCESS);
        }

        // Returns the first type that the resource allows and that has all the wanted flags. For
        // allowed = 6, type 0 is passed over and types 1 and 2 are tried in turn. Comparing with
        // wanted, not with zero, matters when two flags are asked for, as in HostBuffer.
        uint32_t MemoryType(uint32_t allowed, VkMemoryPropertyFlags wanted)
        {
            VkPhysicalDeviceMemoryProperties properties;
            vkGetPhysicalDeviceMemoryProperties(m_vk.PhysicalDevice(), &properties);
            for (uint32_t i = 0; i < properties.memoryTypeCount; ++i)
                if ((allowed & (1u << i)) != 0 && (properties.memoryTypes[i].propertyFlags & wanted) == wanted)
                    return i;
            Fail("no memory type");
        }

        // Each resource gets its own allocation, which is why callers bind at offset 0. The handle
        // is recorded in m_memories, and the destructor frees it; callers must not.
        VkDeviceMemory Allocate(const VkMemoryRequirements& requirements, VkMemoryPropertyFlags wanted)
        {
            VkMemoryAllocateInfo allocate = {};
            allocate.sType                = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
            allocate.allocationSize       = requirements.size;
            allocate.memoryTypeIndex      = MemoryType(requirements.memoryTypeBits, wanted);
            VkDeviceMemory memory         = VK_NULL_HANDLE;
            m_vk.Check(vkAllocateMemory(m_vk.Device(), &allocate, nullptr, &memory), "vkAllocateMemory");
            m_memories.push_back(memory);
            return memory;
        }

        // A device-local image cleared to `value` and left in GENERAL layout.
        VkImage Image(VkFormat format, uint32_t width, uint32_t height, VkImageUsageFlags usage, VkClearColorValue value)
        {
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
            // From here the destructor destroys the image, so the handle stored in a named member
            // is only a copy.
            m_images.push_back(image);
            VkMemoryRequirements requirements;
            vkGetImageMemoryRequirements(m_vk.Device(), image, &requirements);
            // Memory has to be bound before the commands below may touch the image.
            m_vk.Check(vkBindImageMemory(m_vk.Device(), image, Allocate(requirements, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT), 0), "vkBindImageMemory");
            m_vk.Submit([&](VkCommandBuffer cmd) {
                // Starting from UNDEFINED discards the contents, which costs nothing because the
                // clear overwrites the whole image.
                benchvk::ImageBarrier(cmd, image, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_GENERAL, 0, VK_ACCESS_TRANSFER_WRITE_BIT,
                                      VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT);
                const VkImageSubresourceRange range = { VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1 };
                vkCmdClearColorImage(cmd, image, VK_IMAGE_LAYOUT_GENERAL, &value, 1, &range);
                // The layout stays the same; this barrier only makes the clear's writes visible to
                // the compute shaders that follow.
                benchvk::ImageBarrier(cmd, image, VK_IMAGE_LAYOUT_GENERAL, VK_IMAGE_LAYOUT_GENERAL, VK_ACCESS_TRANSFER_WRITE_BIT,
                                      VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT,
                                      VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT);
            });
            return image;
        }

        // A host-visible storage and indirect buffer, mapped; the mapping is returned.
        void* HostBuffer(uint32_t size, VkBuffer& buffer)
        {
            VkBufferCreateInfo info = {};
            info.sType              = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
            info.size               = size;
            info.usage = VK_BUFFER_USAGE_STORAGE_BUFFER_BIT | VK_BUFFER_USAGE_INDIRECT_BUFFER_BIT | VK_BUFFER_USAGE_TRANSFER_SRC_BIT |
                         VK_BUFFER_USAGE_TRANSFER_DST_BIT;
            m_vk.Check(vkCreateBuffer(m_vk.Device(), &info, nullptr, &buffer), "vkCreateBuffer");
            m_buffers.push_back(buffer);
            VkMemoryRequirements requirements;
            vkGetBufferMemoryRequirements(m_vk.Device(), buffer, &requirements);
            // Coherent memory lets the constructor write through the pointer with no explicit
            // flush.
            const VkDeviceMemory memory = Allocate(requirements, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
            m_vk.Check(vkBindBufferMemory(m_vk.Device(), buffer, memory, 0), "vkBindBufferMemory");
            void* data = nullptr;
            // The mapping is never undone by hand and stays valid until the destructor frees the
            // memory.
            m_vk.Check(vkMapMemory(m_vk.Device(), memory, 0, VK_WHOLE_SIZE, 0, &data), "vkMapMemory");
            // New memory has undefined contents, and the constructor fills just three words of the
            // argument buffer, so the rest must be zeroed here.
            std::memset(data, 0, size);
            return data;
        }

        // Declared first, so it is built before the other members and destroyed after them, once
        // the destructor has released what belongs to the device.
        benchvk::BenchVkDevice      m_vk{ kBenchName };
        // These three lists own the Vulkan handles. The named images and buffers below are copies
        // for use in the dispatches.
        std::vector<VkImage>        m_images;
        std::vector<VkBuffer>       m_buffers;
        std::vector<VkDeviceMemory> m_memories;
        // Size of the shadow hit mask in 8 x 4 tiles; the reflection tile grid isn't kept.
        uint32_t                    m_tilesX = 0, m_tilesY = 0;
        VkImage  m_hitMask = VK_NULL_HANDLE, m_depth = VK_NULL_HANDLE, m_motion = VK_NULL_HANDLE, m_normal = VK_NULL_HANDLE;
        VkImage  m_shadowMask = VK_NULL_HANDLE, m_roughness = VK_NULL_HANDLE, m_output = VK_NULL_HANDLE;
        VkImage  m_radiance[2] = {}, m_variance[2] = {};
        VkBuffer m_tileList = VK_NULL_HANDLE, m_arguments = VK_NULL_HANDLE;
        uint32_t m_tileListSize = 0;
        uint32_t m_frame        = 0;
        LumDenoiserContext m_shadows     = {};
        LumDenoiserContext m_reflections = {};
    };

    // Argument: the compute pass in dispatch order (-1: the whole dispatch with its clears and
    // copies). Shadows: 0 prepare, 1 tile classification, 2 to 4 the filter steps 1, 2 and 4.
    void BM_DenoiserShadows720p(benchmark::State& state)
    {
        Bench&    bench = Bench::Get();
        const int pass  = int(state.range(0));
        // An untimed dispatch of the same pass precedes the measured one in every repetition.
        bench.TimeShadows(pass);
        // The loop reports GPU seconds from the timestamps, so the CPU cost of recording and
        // waiting stays out of the result.
        for (auto _ : state)
            state.SetIterationTime(bench.TimeShadows(pass));
    }

    // Reflections: 0 reproject, 1 prefilter, 2 temporal resolve.
    void BM_DenoiserReflections720p(benchmark::State& state)
    {
        Bench&    bench = Bench::Get();
        const int pass  = int(state.range(0));
        // As for the shadows, one untimed dispatch of the chosen pass goes first.
        bench.TimeReflections(pass);
        for (auto _ : state)
            state.SetIterationTime(bench.TimeReflections(pass));
    }
}

// Six arguments, -1 to 4. With one iteration per repetition, each of the 20 samples is a single
// dispatch, so the reported median is a median over dispatches and not over averages.
// UseManualTime is what makes SetIterationTime count.
BENCHMARK(BM_DenoiserShadows720p)->ArgName("pass")->DenseRange(-1, 4)->UseManualTime()->Repetitions(20)->Iterations(1)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
// Four arguments, -1 to 2, as this mode has three compute passes. A pass added to the denoiser
// needs a higher upper bound here.
BENCHMARK(BM_DenoiserReflections720p)->ArgName("pass")->DenseRange(-1, 2)->UseManualTime()->Repetitions(20)->Iterations(1)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
