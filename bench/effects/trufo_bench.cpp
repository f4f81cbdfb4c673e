// The ambient-occlusion effect at 1280 x 720 on the machine's Vulkan device, with the ten presets
// of the sample: the GPU time of one dispatch (timestamps around it), the median of 20 runs after a
// warm-up dispatch, on a view of a concave crease. Against it, the CPU model of the same estimator
// (the GPU tests' reference) on the same input, one core.

#include "lum_trufo.h"
#include "lum_vk.h"

#include "bench_vk_device.h"
#include "trufo_reference.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>

namespace
{
    // Shared by the scene's grids, the images, the staging copy and the contexts. The upload
    // copies the grids without any scaling, so they all have to agree.
    constexpr uint32_t kWidth  = 1280;
    constexpr uint32_t kHeight = 720;

    constexpr char kBenchName[] = "trufo_bench";

    [[noreturn]] void Fail(const char* what) { benchvk::Fail(kBenchName, what); }

    // What differs between the presets. The downsampled flag selects one of the two contexts; the
    // other fields go into the effect's settings through Settings().
    struct Preset
    {
        bool            downsampled;
        LumTrufoQuality quality;
        uint32_t        blur;
        float           sigmaSquared, similarity;
    };
    // The sample's presets, in its order.
    constexpr Preset kPresets[10] = {
        { false, LUM_TRUFO_QUALITY_HIGHEST, 2, 5, 0.1f }, { false, LUM_TRUFO_QUALITY_HIGH, 2, 5, 0.1f },
        { false, LUM_TRUFO_QUALITY_MEDIUM, 2, 5, 0.1f },  { false, LUM_TRUFO_QUALITY_LOW, 6, 5, 0.1f },
        { false, LUM_TRUFO_QUALITY_LOWEST, 6, 5, 0.1f },  { true, LUM_TRUFO_QUALITY_HIGHEST, 2, 5, 0.1f },
        { true, LUM_TRUFO_QUALITY_HIGH, 2, 5, 0.1f },     { true, LUM_TRUFO_QUALITY_MEDIUM, 3, 5, 0.2f },
        { true, LUM_TRUFO_QUALITY_LOW, 6, 8, 0.8f },      { true, LUM_TRUFO_QUALITY_LOWEST, 6, 8, 0.8f },
    };

    // Fills in the values common to all presets and takes the remaining four from p. The GPU and
    // CPU benchmarks both use it, so they run the estimator with the same parameters.
    LumTrufoSettings Settings(const Preset& p)
    {
        LumTrufoSettings s                 = {};
        s.radius                           = 1.2f;
        s.shadowMultiplier                 = 1.0f;
        s.shadowPower                      = 1.5f;
        s.shadowClamp                      = 0.98f;
        s.horizonAngleThreshold            = 0.06f;
        s.fadeOutFrom                      = 20.0f;
        s.fadeOutTo                        = 40.0f;
        s.qualityLevel                     = p.quality;
        s.adaptiveQualityLimit             = 0.75f;
        s.blurPassCount                    = p.blur;
        s.sharpness                        = 0.98f;
        s.detailShadowStrength             = 0.5f;
        s.bilateralSigmaSquared            = p.sigmaSquared;
        s.bilateralSimilarityDistanceSigma = p.similarity;
        return s;
    }

    // A 90-degree crease down the middle, 6 units away, seen through a 60-degree inverted-depth
    // projection (near 0.1, far plane at infinity); normals facing the camera.
    struct Scene
    {
        float                                     proj[16] = {};
        lumora::test::Grid<float>                 depth{ int(kWidth), int(kHeight) };
        lumora::test::Grid<lumora::test::Vec3>    normals{ int(kWidth), int(kHeight) };
        Scene()
        {
            // 1.0472 rad is 60 degrees, so f = 1 / tan(30 degrees), about 1.732. The horizontal
            // term is scaled by 720 / 1280 to about 0.974, which keeps pixels square.
            const float f = 1.0f / std::tan(0.5f * 1.0472f);
            proj[0]       = f * float(kHeight) / float(kWidth);
            proj[5]       = f;
            proj[11]      = -1.0f;
            proj[14]      = 0.1f;
            for (int y = 0; y < int(kHeight); ++y)
                for (int x = 0; x < int(kWidth); ++x)
                {
                    // The horizontal slope x / z of the ray through the pixel's centre. It runs
                    // from about -1.026 at the left edge to +1.026 at the right, and the 0.5 keeps
                    // it off zero in the middle.
                    const float rx      = ((float(x) + 0.5f) / float(kWidth) * 2.0f - 1.0f) / proj[0];
                    // Solves z + |x| = 6 along the ray, with x = rx * z: two planes at 45 degrees
                    // that meet in the middle. The depth is nearly 6 at the crease and about 2.96
                    // at the left and right edges.
                    const float z       = 6.0f / (1.0f + std::fabs(rx));
                    // proj[10] is 0, so this comes to 0.1 / z: 1 at the near plane, about 0.0167
                    // at the crease and towards 0 at infinity.
                    depth.at(x, y)      = (proj[10] * -z + proj[14]) / z;
                    const float d       = std::sqrt(0.5f);
                    // Stored in the range 0 to 1 and decoded as 2v - 1. With d about 0.707, the
                    // right half stores (0.146, 0.5, 0.146), which decodes to (-0.707, 0, -0.707);
                    // the left half has the opposite x.
                    normals.at(x, y)    = rx > 0.0f ? lumora::test::Vec3{ 0.5f - 0.5f * d, 0.5f, 0.5f - 0.5f * d }
                                                    : lumora::test::Vec3{ 0.5f + 0.5f * d, 0.5f, 0.5f - 0.5f * d };
                }
        }
    };

    // The scene's normals are already in view space, so the transform given to the effect and to
    // the CPU model changes nothing.
    const float kIdentity[16] = { 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1 };

    class Bench
    {
      public:
        static Bench& Get()
        {
            static Bench s_bench;
            return s_bench;
        }

        // Times one dispatch of a preset. The settings are updated before the recording starts, so
        // that work falls outside the timestamps.
        double TimeDispatch(const Preset& preset)
        {
            // The context must have been created with the same downsampling choice as the preset;
            // the constructor puts native at index 0 and downsampled at 1.
            LumTrufoContext*       context  = preset.downsampled ? &m_contexts[1] : &m_contexts[0];
            const LumTrufoSettings settings = Settings(preset);
            if (lumTrufoUpdateSettings(context, &settings, preset.downsampled) != LUM_OK)
                Fail("lumTrufoUpdateSettings");
            return m_vk.TimeOnGpu([&](VkCommandBuffer cmd) {
                const LumResourceDescription depth  = { LUM_RESOURCE_TYPE_TEXTURE2D, LUM_SURFACE_FORMAT_R32_FLOAT, kWidth, kHeight, 1, 1,
                                                        LUM_RESOURCE_FLAGS_NONE, LUM_RESOURCE_USAGE_DEPTHTARGET };
                const LumResourceDescription normal = { LUM_RESOURCE_TYPE_TEXTURE2D, LUM_SURFACE_FORMAT_R32G32B32A32_FLOAT, kWidth, kHeight, 1, 1,
                                                        LUM_RESOURCE_FLAGS_NONE, LUM_RESOURCE_USAGE_READ_ONLY };
                const LumResourceDescription output = { LUM_RESOURCE_TYPE_TEXTURE2D, LUM_SURFACE_FORMAT_R8G8B8A8_UNORM, kWidth, kHeight, 1, 1,
                                                        LUM_RESOURCE_FLAGS_NONE, LUM_RESOURCE_USAGE_UAV };
                LumTrufoDispatchDescription d = {};
                d.commandList                 = cmd;
                // The state matches the general layout in which the constructor leaves all three
                // images. The depth image is created as D32 and described here as a 32-bit float
                // depth target.
                d.depthBuffer     = lumGetResourceVK(m_images[0], depth, u"TrufoInputDepth", LUM_RESOURCE_STATE_UNORDERED_ACCESS);
                d.normalBuffer    = lumGetResourceVK(m_images[1], normal, u"TrufoInputNormal", LUM_RESOURCE_STATE_UNORDERED_ACCESS);
                d.outputBuffer    = lumGetResourceVK(m_images[2], output, u"TrufoInputOutput", LUM_RESOURCE_STATE_UNORDERED_ACCESS);
                d.proj            = m_scene.proj;
                d.normalsToView   = kIdentity;
                // Together these decode the stored normals as 2v - 1. The CPU model gets the same
                // two numbers.
                d.normalUnpackMul = 2.0f;
                d.normalUnpackAdd = -1.0f;
                if (lumTrufoContextDispatch(context, &d) != LUM_OK)
                    Fail("dispatch refused");
            });
        }

        const Scene& GetScene() const { return m_scene; }

      private:
        // Uploads the scene once and then creates the contexts. The scene is a member and is
        // already computed when this body starts.
        Bench()
        {
            // Parallel to m_images: index 0 is depth, 1 normals, 2 output. The first two are only
            // filled by copies and sampled; the output also needs storage use to be written by the
            // effect.
            const VkFormat formats[3] = { VK_FORMAT_D32_SFLOAT, VK_FORMAT_R32G32B32A32_SFLOAT, VK_FORMAT_R8G8B8A8_UNORM };
            const VkImageUsageFlags usages[3] = { VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT,
                                                  VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT,
                                                  VK_IMAGE_USAGE_STORAGE_BIT | VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT };
            for (int i = 0; i < 3; ++i)
                m_images[i] = MakeImage(formats[i], usages[i], m_imageMemory[i]);

            // Depth and normals through one host-visible staging buffer.
            const VkDeviceSize depthBytes  = VkDeviceSize(kWidth) * kHeight * 4;
            // 1280 x 720 x 16 = 14,745,600 bytes, after 3,686,400 bytes of depth. The cast on the
            // first factor makes the product 64-bit.
            const VkDeviceSize normalBytes = VkDeviceSize(kWidth) * kHeight * 16;
            VkBufferCreateInfo bufferInfo  = {};
            bufferInfo.sType               = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
            bufferInfo.size                = depthBytes + normalBytes;
            bufferInfo.usage               = VK_BUFFER_USAGE_TRANSFER_SRC_BIT;
            VkBuffer staging               = VK_NULL_HANDLE;
            m_vk.Check(vkCreateBuffer(m_vk.Device(), &bufferInfo, nullptr, &staging), "vkCreateBuffer");
            VkMemoryRequirements requirements;
            vkGetBufferMemoryRequirements(m_vk.Device(), staging, &requirements);
            // Coherent memory, so the writes below need no flush before the submit.
            VkDeviceMemory stagingMemory = Allocate(requirements, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
            m_vk.Check(vkBindBufferMemory(m_vk.Device(), staging, stagingMemory, 0), "vkBindBufferMemory");
            void* mapped = nullptr;
            m_vk.Check(vkMapMemory(m_vk.Device(), stagingMemory, 0, VK_WHOLE_SIZE, 0, &mapped), "vkMapMemory");
            std::memcpy(mapped, m_scene.depth.texels.data(), depthBytes);
            // The normals follow the depth directly. The offset 3,686,400 is a multiple of 16, as
            // the copy into an image with 16-byte texels requires.
            float* normals = reinterpret_cast<float*>(static_cast<char*>(mapped) + depthBytes);
            // The grid holds three floats per texel but the image has four channels, so the values
            // are spread out one by one and the fourth is set to 0.
            for (size_t i = 0; i < m_scene.normals.texels.size(); ++i)
            {
                normals[4 * i + 0] = m_scene.normals.texels[i].x;
                normals[4 * i + 1] = m_scene.normals.texels[i].y;
                normals[4 * i + 2] = m_scene.normals.texels[i].z;
                normals[4 * i + 3] = 0.0f;
            }

            m_vk.Submit([&](VkCommandBuffer cmd) {
                // Barriers and copies have to name the depth aspect for the D32 image and the
                // colour aspect for the other two.
                const VkImageAspectFlags aspects[3] = { VK_IMAGE_ASPECT_DEPTH_BIT, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_ASPECT_COLOR_BIT };
                for (int i = 0; i < 3; ++i)
                {
                    VkImageMemoryBarrier barrier = {};
                    barrier.sType                = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
                    barrier.dstAccessMask        = VK_ACCESS_TRANSFER_WRITE_BIT;
                    // The old contents may be dropped, since each image is filled completely in
                    // this same submit.
                    barrier.oldLayout            = VK_IMAGE_LAYOUT_UNDEFINED;
                    barrier.newLayout            = VK_IMAGE_LAYOUT_GENERAL;
                    barrier.srcQueueFamilyIndex  = VK_QUEUE_FAMILY_IGNORED;
                    barrier.dstQueueFamilyIndex  = VK_QUEUE_FAMILY_IGNORED;
                    barrier.image                = m_images[i];
                    barrier.subresourceRange     = { aspects[i], 0, 1, 0, 1 };
                    vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0, nullptr, 0, nullptr, 1,
                                         &barrier);
                }
                // The zero row length and image height mean tightly packed rows, which is how the
                // staging buffer was filled.
                VkBufferImageCopy region = { 0, 0, 0, { VK_IMAGE_ASPECT_DEPTH_BIT, 0, 0, 1 }, { 0, 0, 0 }, { kWidth, kHeight, 1 } };
                vkCmdCopyBufferToImage(cmd, staging, m_images[0], VK_IMAGE_LAYOUT_GENERAL, 1, &region);
                // Reuses the region for the normals: only the offset and the aspect change, the
                // extent stays the same.
                region.bufferOffset     = depthBytes;
                region.imageSubresource = { VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1 };
                vkCmdCopyBufferToImage(cmd, staging, m_images[1], VK_IMAGE_LAYOUT_GENERAL, 1, &region);
                const VkClearColorValue        white = { { 1.0f, 1.0f, 1.0f, 1.0f } };
                const VkImageSubresourceRange range = { VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1 };
                vkCmdClearColorImage(cmd, m_images[2], VK_IMAGE_LAYOUT_GENERAL, &white, 1, &range);
                // A single global barrier covers the writes to all three images. No image barrier
                // is needed, because they stay in the general layout that the dispatches use.
                VkMemoryBarrier done = { VK_STRUCTURE_TYPE_MEMORY_BARRIER, nullptr, VK_ACCESS_TRANSFER_WRITE_BIT,
                                         VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT };
                vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, 0, 1, &done, 0, nullptr, 0, nullptr);
            });
            // The staging buffer is needed only for the upload. Releasing it here depends on the
            // submit above having finished on the GPU.
            vkDestroyBuffer(m_vk.Device(), staging, nullptr);
            vkFreeMemory(m_vk.Device(), stagingMemory, nullptr);

            const LumInterface backend = m_vk.Backend(2);
            // The downsampling choice is given at creation, so there is one context for each
            // value, and presets can alternate between them without creating any.
            for (int down = 0; down < 2; ++down)
            {
                LumTrufoContextDescription create = {};
                create.backendInterface           = backend;
                create.width                      = kWidth;
                create.height                     = kHeight;
                create.useDownsampledSsao         = down != 0;
                if (lumTrufoContextCreate(&m_contexts[down], &create) != LUM_OK)
                    Fail("lumTrufoContextCreate");
            }
        }

        // Waits for the GPU, then releases the contexts before the images they worked on. m_vk is
        // destroyed after this body, so the device is still valid here.
        ~Bench()
        {
            vkDeviceWaitIdle(m_vk.Device());
            for (LumTrufoContext& context : m_contexts)
                lumTrufoContextDestroy(&context);
            for (int i = 0; i < 3; ++i)
            {
                vkDestroyImage(m_vk.Device(), m_images[i], nullptr);
                vkFreeMemory(m_vk.Device(), m_imageMemory[i], nullptr);
            }
        }

        // Returns memory of the lowest type that the mask allows and that has all the requested
        // flags. With mask 0b0110 and host-visible flags that only type 2 has, type 1 is skipped
        // and 2 is used. Flags of 0 leave the mask as the only test. The caller frees the result.
        VkDeviceMemory Allocate(const VkMemoryRequirements& requirements, VkMemoryPropertyFlags flags)
        {
            VkPhysicalDeviceMemoryProperties properties;
            vkGetPhysicalDeviceMemoryProperties(m_vk.PhysicalDevice(), &properties);
            uint32_t type = 0;
            while (type < properties.memoryTypeCount &&
                   ((requirements.memoryTypeBits & (1u << type)) == 0 || (properties.memoryTypes[type].propertyFlags & flags) != flags))
                ++type;
            VkMemoryAllocateInfo allocate = {};
            allocate.sType                = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
            allocate.allocationSize       = requirements.size;
            allocate.memoryTypeIndex      = type;
            VkDeviceMemory memory         = VK_NULL_HANDLE;
            m_vk.Check(vkAllocateMemory(m_vk.Device(), &allocate, nullptr, &memory), "vkAllocateMemory");
            return memory;
        }

        // Creates a single-mip 1280 x 720 image with memory of its own. The image is returned and
        // its memory handed out through the reference; the caller has to release both.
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
            memory = Allocate(requirements, 0);
            m_vk.Check(vkBindImageMemory(m_vk.Device(), image, memory, 0), "vkBindImageMemory");
            return image;
        }

        // First in the list, so the device exists before the constructor body runs and is
        // destroyed after everything made from it.
        benchvk::BenchVkDevice m_vk{ kBenchName };
        Scene                  m_scene;
        VkImage                m_images[3]      = {}; // depth, normals, output
        VkDeviceMemory         m_imageMemory[3] = {};
        LumTrufoContext        m_contexts[2]    = {}; // native, downsampled
    };

    // Argument: the preset's index in the sample's list.
    void BM_TrufoGpu720p(benchmark::State& state)
    {
        Bench&        bench  = Bench::Get();
        // The argument is used directly as an index, so registered values must stay within 0 to 9.
        const Preset& preset = kPresets[state.range(0)];
        // Warm-up with the result thrown away. It also applies this preset's settings, so the
        // timed dispatch does not follow one with another preset's.
        bench.TimeDispatch(preset);
        for (auto _ : state)
            state.SetIterationTime(bench.TimeDispatch(preset));
    }

    void BM_TrufoCpuReference720p(benchmark::State& state)
    {
        // Takes the scene from the shared bench, so the CPU model sees the same depth and normals
        // as the GPU. It also means that the Vulkan device is created even when only the CPU rows
        // are run.
        const Scene&           scene    = Bench::Get().GetScene();
        const Preset&          preset   = kPresets[state.range(0)];
        const LumTrufoSettings settings = Settings(preset);
        for (auto _ : state)
        {
            // Built inside the loop, so the model's setup counts towards its time along with
            // Run(). The last two arguments are the normal decoding used for the dispatch, and
            // DoNotOptimize keeps the result from being dropped as unused.
            lumora::test::TrufoReference reference(scene.depth, scene.normals, settings, preset.downsampled, scene.proj, kIdentity, 2.0f, -1.0f);
            benchmark::DoNotOptimize(reference.Run());
        }
    }
}

// DenseRange includes both ends, so 0 to 9 covers the ten presets; a change to the size of
// kPresets has to be followed here.
BENCHMARK(BM_TrufoGpu720p)->ArgName("preset")->DenseRange(0, 9)->UseManualTime()->Repetitions(20)->Iterations(1)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
// Runs only the highest and lowest quality of each mode: 0 and 4 are native, 5 and 9 downsampled.
// Without UseManualTime the library's own clock measures these rows.
BENCHMARK(BM_TrufoCpuReference720p)->ArgName("preset")->Arg(0)->Arg(4)->Arg(5)->Arg(9)->Iterations(1)->Repetitions(3)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
