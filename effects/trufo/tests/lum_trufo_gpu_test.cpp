// The ambient-occlusion effect end to end: its host code through the Vulkan effects backend on the
// framework's device (validation on), against the CPU model of the same estimator.

#include "lum_trufo.h"
#include "lum_vk.h"

#include "trufo_reference.h"

#include "core/math/projection.h"
#include "render/tests/gpu_readback.h"
#include "render/tests/gpu_test_fixture.h"
#include "tests/lum_vk_gpu_test_helpers.h"

#include <gtest/gtest.h>
#include <vulkan/vulkan.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace vessra
{
    namespace
    {
        using lumora::test::Grid;
        using lumora::test::TrufoReference;
        using lumora::test::Vec3;
        using lumtest::Barrier;
        using lumtest::CreateHostBuffer;
        using lumtest::CreateImage;
        using lumtest::Objects;

        constexpr float   kFovY          = 1.0f;
        // The four values differ from one another, so a swizzled or shifted write shows up as well
        // as an overwritten one. Red starts at 51, which reads back as 0.2, so an effect that
        // writes nothing cannot be mistaken for a fully lit result.
        constexpr uint8_t kKeptBytes[4]  = { 51, 102, 153, 204 }; // what the output holds before the effect
        // Scene normals are already in view space, so the normals-to-view matrix has nothing to
        // rotate. The identity also reads the same by rows and by columns.
        const float       kIdentity[16]  = { 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1 };

        // View-space geometry per pixel (x right, y up, z forward) seen through an inverted-depth
        // projection: depth-buffer values and stored normals (n / 2 + 1 / 2).
        struct Scene
        {
            // Device depth after the perspective divide, not distance. Its meaning depends on the
            // projection stored beside it, so the two have to travel together.
            Grid<float> depth;
            Grid<Vec3>  normals;
            // Elements 10 and 14 give clip z and elements 11 and 15 give clip w for a view-space
            // point, which is how MakeScene reads them.
            float       proj[16];
        };

        // The shapes vary along x only, so every row of a scene is the same and the tests can
        // measure whole columns.
        enum class Shape
        {
            Plane,  // facing the camera at distance 5
            Groove, // a 90-degree concave crease down the middle, 6 away, its faces at 45 degrees
            Step,   // a plane 2.5 away in front of the groove, up to 12 pixels left of its crease
        };

        // Casts one ray through each pixel centre, intersects it with the shape analytically, then
        // encodes the distance with the same projection that is later handed to the effect. Depth
        // and normals therefore describe one exact surface, with no rasterisation error between
        // them.
        Scene MakeScene(Shape shape, int width, int height, bool invertedDepth = true)
        {
            Scene      scene{ Grid<float>(width, height), Grid<Vec3>(width, height), {} };
            const Mat4 projection = Perspective(kFovY, float(width) / float(height), 0.1f, 100.0f, invertedDepth);
            std::memcpy(scene.proj, &projection, sizeof(scene.proj));
            const float* P      = scene.proj;
            // Element 0 scales view-space x over distance to the -1 to 1 range, so its reciprocal
            // is the x slope of the ray at the right edge of the image.
            const float  tanX   = 1.0f / P[0];
            const float  diag   = std::sqrt(0.5f);
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x)
                {
                    // Slope x / z of the ray through the pixel centre. At width 160, columns 79
                    // and 80 get -0.00625 and +0.00625 times tanX, so no column lies exactly on
                    // the crease.
                    const float rx = ((float(x) + 0.5f) / float(width) * 2.0f - 1.0f) * tanX;
                    float       z  = 5.0f;
                    Vec3        n  = { 0.0f, 0.0f, -1.0f };
                    // At width 160 the near plane covers columns 0 to 67. The remaining columns of
                    // a step scene fall through to the groove branch, so columns 68 to 79 still
                    // show its left face.
                    if (shape == Shape::Step && x < width / 2 - 12)
                        z = 2.5f;
                    else if (shape != Shape::Plane)
                    {
                        // Each face satisfies |x| + z = 6, and a ray has x = rx * z, which gives z
                        // * (1 + |rx|) = 6. A slope of 0.5 meets the face at z = 4 and x = 2. The
                        // distance is greatest at the crease, which makes it concave.
                        z = 6.0f / (1.0f + std::fabs(rx));
                        // The right face is the plane x + z = 6, and its normal points back at the
                        // camera, toward negative x and negative z. The left face mirrors it in x.
                        n = rx > 0.0f ? Vec3{ -diag, 0.0f, -diag } : Vec3{ diag, 0.0f, -diag };
                    }
                    // The projection expects a camera looking down negative z while the scene
                    // measures positive distances, hence the sign flip. The quotient is clip z
                    // over clip w, for inverted and regular depth alike.
                    scene.depth.at(x, y)   = (P[10] * -z + P[14]) / (P[11] * -z + P[15]);
                    // Packs -1 to 1 into 0 to 1. The dispatch and the CPU model undo it with a
                    // factor of 2 and an offset of -1: -1 is stored as 0 and comes back as -1.
                    scene.normals.at(x, y) = { n.x * 0.5f + 0.5f, n.y * 0.5f + 0.5f, n.z * 0.5f + 0.5f };
                }
            return scene;
        }

        // Quality, blur count and the source of the normals are the only things that vary between
        // tests. The rest is fixed here, and since the GPU run and the CPU model take the same
        // structure, changing a value moves both sides of a comparison.
        LumTrufoSettings Preset(LumTrufoQuality quality, uint32_t blur, bool generateNormals = false)
        {
            LumTrufoSettings s      = {};
            s.radius                = 1.2f;
            s.shadowMultiplier      = 1.0f;
            s.shadowPower           = 1.5f;
            s.shadowClamp           = 0.98f;
            s.horizonAngleThreshold = 0.06f;
            // Both fade distances lie well past the scenes, whose farthest point is 6 away.
            s.fadeOutFrom           = 20.0f;
            s.fadeOutTo             = 40.0f;
            s.qualityLevel          = quality;
            s.adaptiveQualityLimit  = 0.75f;
            s.blurPassCount         = blur;
            s.sharpness             = 0.98f;
            s.detailShadowStrength  = 0.5f;
            s.generateNormals       = generateNormals;
            s.bilateralSigmaSquared = 5.0f;
            s.bilateralSimilarityDistanceSigma = 0.1f;
            return s;
        }

        // The blur counts of the sample's presets, by quality.
        constexpr uint32_t kPresetBlur[5] = { 6, 6, 2, 2, 2 };

        // Keeps the raw bytes next to the decoded red channel, because the check on the untouched
        // channels needs exact values rather than floats.
        struct Output
        {
            Grid<float>          visibility; // red
            std::vector<uint8_t> bytes;      // RGBA8 as read back
        };

        class LumTrufoGpuTest : public GpuTest
        {
        protected:
            // The base fixture has to run first, since the backend is built on the device it
            // provides. The fatal assertion keeps a test body from running with an interface that
            // was not created.
            void SetUp() override
            {
                GpuTest::SetUp();
                ASSERT_EQ(lumtest::CreateVkBackend(GetDevice(), m_device, m_scratch, m_interface), LUM_OK);
            }

            // Creates, uses and destroys a fresh context for each call, so no context state
            // carries over from one configuration to the next. Failures inside are recorded with
            // EXPECT because the fatal assertions cannot be used in a function that returns a
            // value.
            Output Run(const Scene& scene, const LumTrufoSettings& settings, bool downsampled)
            {
                const uint32_t width  = uint32_t(scene.depth.width);
                const uint32_t height = uint32_t(scene.depth.height);
                LumTrufoContextDescription description = {};
                description.backendInterface           = m_interface;
                description.width                      = width;
                description.height                     = height;
                // The same flag is passed again to the settings update below, so the context and
                // its constants are set up for one mode.
                description.useDownsampledSsao         = downsampled;
                auto context                           = std::make_unique<LumTrufoContext>();
                EXPECT_EQ(lumTrufoContextCreate(context.get(), &description), LUM_OK);
                EXPECT_EQ(lumTrufoUpdateSettings(context.get(), &settings, downsampled), LUM_OK);

                // Every image and buffer of the run is created through this object, which stays in
                // scope until the readback has been copied out.
                Objects            objects;
                const size_t       texels      = size_t(width) * height;
                // Sizes of tightly packed texels: 4 bytes for depth, 16 for normals and 4 for
                // output. A 160 x 96 scene has 15360 texels, so 61440, 245760 and 61440 bytes.
                const VkDeviceSize depthBytes  = texels * sizeof(float);
                const VkDeviceSize normalBytes = texels * 4 * sizeof(float);
                const VkDeviceSize outputBytes = texels * 4;
                // Buffer copies to the depth aspect of this format use one 32-bit float per texel,
                // so the scene's floats can be uploaded without conversion.
                const VkImage depth = CreateImage(objects, VK_FORMAT_D32_SFLOAT, width, height,
                                                  VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT |
                                                      VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT);
                const VkImage normals = CreateImage(objects, VK_FORMAT_R32G32B32A32_SFLOAT, width, height,
                                                    VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT);
                // The effect writes through storage usage, and the two transfer usages serve the
                // initial fill and the readback. Sampled usage is needed too, because the image is
                // put into the shader-read-only layout before the dispatch.
                const VkImage output = CreateImage(objects, VK_FORMAT_R8G8B8A8_UNORM, width, height,
                                                   VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_STORAGE_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT |
                                                       VK_IMAGE_USAGE_TRANSFER_DST_BIT);
                auto [depthUpload, depthData]   = CreateHostBuffer(objects, depthBytes, VK_BUFFER_USAGE_TRANSFER_SRC_BIT);
                auto [normalUpload, normalData] = CreateHostBuffer(objects, normalBytes, VK_BUFFER_USAGE_TRANSFER_SRC_BIT);
                auto [outputUpload, outputData] = CreateHostBuffer(objects, outputBytes, VK_BUFFER_USAGE_TRANSFER_SRC_BIT);
                auto [readback, readbackData]   = CreateHostBuffer(objects, outputBytes, VK_BUFFER_USAGE_TRANSFER_DST_BIT);
                std::memcpy(depthData, scene.depth.texels.data(), depthBytes);
                // The image has four components and a normal has three, so the texels are widened
                // here and the fourth stays zero.
                std::vector<float> normalTexels(texels * 4, 0.0f);
                for (size_t i = 0; i < texels; ++i)
                {
                    normalTexels[4 * i + 0] = scene.normals.texels[i].x;
                    normalTexels[4 * i + 1] = scene.normals.texels[i].y;
                    normalTexels[4 * i + 2] = scene.normals.texels[i].z;
                }
                std::memcpy(normalData, normalTexels.data(), normalBytes);
                // Fills the output with the known pattern before the dispatch. Without it there
                // would be nothing to compare the green, blue and alpha channels with afterwards.
                for (size_t i = 0; i < texels; ++i)
                    std::memcpy(static_cast<uint8_t*>(outputData) + 4 * i, kKeptBytes, 4);

                // The zero row length and image height declare the buffer rows tightly packed. One
                // region serves the normals upload, the output upload and the readback, while
                // depth needs its own for the aspect mask.
                const VkBufferImageCopy colorRegion = { 0, 0, 0, { VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1 }, { 0, 0, 0 }, { width, height, 1 } };
                const VkBufferImageCopy depthRegion = { 0, 0, 0, { VK_IMAGE_ASPECT_DEPTH_BIT, 0, 0, 1 }, { 0, 0, 0 }, { width, height, 1 } };
                const LumResourceDescription depthDescription  = { LUM_RESOURCE_TYPE_TEXTURE2D, LUM_SURFACE_FORMAT_R32_FLOAT, width, height, 1, 1,
                                                                   LUM_RESOURCE_FLAGS_NONE,
                                                                   LUM_RESOURCE_USAGE_DEPTHTARGET | LUM_RESOURCE_USAGE_RENDERTARGET };
                const LumResourceDescription normalDescription = { LUM_RESOURCE_TYPE_TEXTURE2D, LUM_SURFACE_FORMAT_R32G32B32A32_FLOAT, width, height,
                                                                   1, 1, LUM_RESOURCE_FLAGS_NONE, LUM_RESOURCE_USAGE_READ_ONLY };
                const LumResourceDescription outputDescription = { LUM_RESOURCE_TYPE_TEXTURE2D, LUM_SURFACE_FORMAT_R8G8B8A8_UNORM, width, height, 1, 1,
                                                                   LUM_RESOURCE_FLAGS_NONE, LUM_RESOURCE_USAGE_UAV };
                const VkPipelineStageFlags compute  = VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT;
                const VkPipelineStageFlags transfer = VK_PIPELINE_STAGE_TRANSFER_BIT;
                const VkImageLayout        read     = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
                RunOnGraphicsQueue([&](CommandList* pList) {
                    VkCommandBuffer cmd = pList->GetImpl()->VKCmdBuffer();
                    for (auto [image, upload] : { std::pair{ normals, normalUpload }, std::pair{ output, outputUpload } })
                    {
                        // Starting from the undefined layout discards the old contents, which is
                        // fine because the copy covers the whole image. Nothing earlier touches
                        // it, so there is no access to wait for.
                        Barrier(cmd, image, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 0,
                                VK_ACCESS_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, transfer);
                        vkCmdCopyBufferToImage(cmd, upload, image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &colorRegion);
                        Barrier(cmd, image, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, read, VK_ACCESS_TRANSFER_WRITE_BIT,
                                VK_ACCESS_SHADER_READ_BIT, transfer, compute);
                    }
                    Barrier(cmd, depth, VK_IMAGE_ASPECT_DEPTH_BIT, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 0,
                            VK_ACCESS_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, transfer);
                    vkCmdCopyBufferToImage(cmd, depthUpload, depth, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &depthRegion);
                    // Depth goes to the read-only depth layout instead of the one used for the
                    // colour images, and the barrier makes the upload visible to compute reads.
                    Barrier(cmd, depth, VK_IMAGE_ASPECT_DEPTH_BIT, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL,
                            VK_ACCESS_TRANSFER_WRITE_BIT, VK_ACCESS_SHADER_READ_BIT, transfer, compute);

                    LumTrufoDispatchDescription dispatch = {};
                    dispatch.commandList                 = cmd;
                    // The state given for each resource has to match the layout its barrier just
                    // left it in, since the backend starts its own transitions from there.
                    dispatch.depthBuffer   = lumGetResourceVK(depth, depthDescription, u"TrufoInputDepth", LUM_RESOURCE_STATE_PIXEL_COMPUTE_READ);
                    dispatch.normalBuffer  = lumGetResourceVK(normals, normalDescription, u"TrufoInputNormal", LUM_RESOURCE_STATE_PIXEL_COMPUTE_READ);
                    // Registered as readable although the effect writes it, because that is its
                    // layout at this point. The barrier after the dispatch names the same layout
                    // as its source, so it relies on the image being back in that state.
                    dispatch.outputBuffer  = lumGetResourceVK(output, outputDescription, u"TrufoInputOutput", LUM_RESOURCE_STATE_PIXEL_COMPUTE_READ);
                    dispatch.proj          = scene.proj;
                    dispatch.normalsToView = kIdentity;
                    // Inverse of the packing in MakeScene. Reference passes the same pair, so the
                    // two places have to change together.
                    dispatch.normalUnpackMul = 2.0f;
                    dispatch.normalUnpackAdd = -1.0f;
                    EXPECT_EQ(lumTrufoContextDispatch(context.get(), &dispatch), LUM_OK);

                    // Waits for the compute writes to the output before the copy reads them.
                    Barrier(cmd, output, VK_IMAGE_ASPECT_COLOR_BIT, read, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_ACCESS_SHADER_WRITE_BIT,
                            VK_ACCESS_TRANSFER_READ_BIT, compute, transfer);
                    vkCmdCopyImageToBuffer(cmd, output, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, readback, 1, &colorRegion);
                    // Makes the copied bytes visible to the host. Without this dependency the
                    // mapped memory is not guaranteed to show them, even once the commands have
                    // finished.
                    VkMemoryBarrier hostRead = { VK_STRUCTURE_TYPE_MEMORY_BARRIER, nullptr, VK_ACCESS_TRANSFER_WRITE_BIT, VK_ACCESS_HOST_READ_BIT };
                    vkCmdPipelineBarrier(cmd, transfer, VK_PIPELINE_STAGE_HOST_BIT, 0, 1, &hostRead, 0, nullptr, 0, nullptr);
                });
                // Destruction comes after the queue run, as the recorded commands use the
                // context's resources. This and the read of the mapped buffer below depend on the
                // GPU work being complete by now.
                EXPECT_EQ(lumTrufoContextDestroy(context.get()), LUM_OK);

                Output out{ Grid<float>(int(width), int(height)), std::vector<uint8_t>(outputBytes) };
                std::memcpy(out.bytes.data(), readbackData, outputBytes);
                // Takes every fourth byte, so visibility moves in steps of 1/255: 255 becomes
                // exactly 1 and the initial 51 would become 0.2.
                for (size_t i = 0; i < texels; ++i)
                    out.visibility.texels[i] = float(out.bytes[4 * i]) / 255.0f;
                return out;
            }

            // Gives the CPU model the same encoded depth, packed normals, projection and unpack
            // constants as the dispatch in Run, so a difference in the result comes from the
            // estimators and not from their input.
            static Grid<float> Reference(const Scene& scene, const LumTrufoSettings& settings, bool downsampled)
            {
                return TrufoReference(scene.depth, scene.normals, settings, downsampled, scene.proj, kIdentity, 2.0f, -1.0f).Run();
            }

            LumDevice         m_device = nullptr;
            std::vector<char> m_scratch;
            // Copied into the description of each context that Run creates, so it has to outlive
            // SetUp, as do the device and scratch memory set up with it.
            LumInterface      m_interface = {};
        };

        // Averages the pixels whose coordinates the filter accepts. A filter that accepts none
        // yields 0, which reads as fully dark, instead of a division by zero.
        template <typename Filter>
        double MeanOf(const Grid<float>& image, Filter include)
        {
            double sum   = 0;
            int    count = 0;
            for (int y = 0; y < image.height; ++y)
                for (int x = 0; x < image.width; ++x)
                    if (include(x, y))
                    {
                        sum += image.at(x, y);
                        ++count;
                    }
            return count != 0 ? sum / count : 0.0;
        }

        // Both grids must have the same size, since the first one's length drives the loop. The
        // mean forgives local differences: one column of 160 that is wrong by a full 1.0 adds only
        // 0.00625.
        double MeanAbsoluteError(const Grid<float>& a, const Grid<float>& b)
        {
            double sum = 0;
            for (size_t i = 0; i < a.texels.size(); ++i)
                sum += std::fabs(double(a.texels[i]) - b.texels[i]);
            return sum / double(a.texels.size());
        }

        void ExpectOtherChannelsKept(const Output& output)
        {
            // Each comparison result adds 0 or 1, so a pixel counts once however many of its
            // channels differ. Red is left out because the effect owns it.
            size_t changed = 0;
            for (size_t i = 0; i < output.bytes.size(); i += 4)
                changed += output.bytes[i + 1] != kKeptBytes[1] || output.bytes[i + 2] != kKeptBytes[2] || output.bytes[i + 3] != kKeptBytes[3];
            EXPECT_EQ(changed, 0u) << "pixels whose green, blue or alpha changed";
        }

        // Labels the trace of a configuration, without which a failure inside the nested loops
        // would not tell which one it belongs to.
        std::string Name(int quality, bool downsampled)
        {
            return "quality " + std::to_string(quality) + (downsampled ? ", downsampled" : ", native");
        }

        // A plane facing the camera occludes nothing, with normals from the buffer or from depth.
        TEST_F(LumTrufoGpuTest, CameraFacingPlaneIsUnoccluded)
        {
            // Neither 157 nor 93 is a multiple of 2 or 4, so the right and bottom edges end in
            // partial blocks in both the native and the downsampled layout.
            const Scene scene = MakeScene(Shape::Plane, 157, 93);
            for (int quality = 0; quality <= 4; ++quality)
                for (bool downsampled : { false, true })
                    for (bool generate : { false, true })
                    {
                        SCOPED_TRACE(Name(quality, downsampled) + (generate ? ", normals from depth" : ""));
                        const Output out = Run(scene, Preset(LumTrufoQuality(quality), kPresetBlur[quality], generate), downsampled);
                        float        lowest = 1.0f;
                        for (float v : out.visibility.texels)
                            lowest = std::min(lowest, v);
                        // Exact equality works because a byte of 255 decodes to exactly 1. A
                        // single pixel darkened by one step, to 254, fails the test.
                        EXPECT_EQ(lowest, 1.0f);
                        ExpectOtherChannelsKept(out);
                    }
        }

        // The concave crease: every quality in both modes matches the CPU estimator and darkens
        // toward the crease; the red channel alone changes.
        TEST_F(LumTrufoGpuTest, ConcaveCornerMatchesTheReference)
        {
            const int   width = 160, height = 96;
            const Scene scene = MakeScene(Shape::Groove, width, height);
            for (int quality = 0; quality <= 4; ++quality)
                for (bool downsampled : { false, true })
                    for (bool generate : { false, true })
                    {
                        SCOPED_TRACE(Name(quality, downsampled) + (generate ? ", normals from depth" : ""));
                        const LumTrufoSettings settings = Preset(LumTrufoQuality(quality), kPresetBlur[quality], generate);
                        const Output           out      = Run(scene, settings, downsampled);
                        const Grid<float>      want     = Reference(scene, settings, downsampled);
                        // A mean difference of 0.03 is a little under 8 of the 255 output steps.
                        EXPECT_LT(MeanAbsoluteError(out.visibility, want), 0.03);
                        // Columns 75 to 85, on both sides of the crease.
                        const double crease = MeanOf(out.visibility, [&](int x, int) { return std::abs(x - width / 2) < 6; });
                        // 160 / 3 is 53 in integers, so this takes columns 0 to 26 and 134 to 159,
                        // the outer parts of both faces.
                        const double open   = MeanOf(out.visibility, [&](int x, int) { return std::abs(x - width / 2) > width / 3; });
                        // Checks the shape of the result independently of the CPU model: with 0.95
                        // in the open part, the crease has to be below 0.80. A uniform image fails
                        // even if the model were to agree with it.
                        EXPECT_LT(crease, open - 0.15) << "crease " << crease << ", open " << open;
                        ExpectOtherChannelsKept(out);
                    }
        }

        // The same crease through a projection without inverted depth.
        TEST_F(LumTrufoGpuTest, ConcaveCornerWithRegularDepth)
        {
            const int   width = 160, height = 96;
            const Scene scene = MakeScene(Shape::Groove, width, height, false);
            for (bool downsampled : { false, true })
            {
                SCOPED_TRACE(downsampled ? "downsampled" : "native");
                const LumTrufoSettings settings = Preset(LUM_TRUFO_QUALITY_HIGH, 2);
                const Output           out      = Run(scene, settings, downsampled);
                EXPECT_LT(MeanAbsoluteError(out.visibility, Reference(scene, settings, downsampled)), 0.03);
                // Renders the same shape with the other depth encoding. Occlusion depends on
                // view-space distance, so the two should nearly coincide, and the bound is tighter
                // than the one against the model.
                const Output inverted = Run(MakeScene(Shape::Groove, width, height, true), settings, downsampled);
                EXPECT_LT(MeanAbsoluteError(out.visibility, inverted.visibility), 0.02);
            }
        }

        // A near plane in front of the crease keeps its visibility next to the depth step: the blur
        // and the upsample do not carry the crease's darkness across it.
        TEST_F(LumTrufoGpuTest, DepthStepDoesNotBleed)
        {
            const int   width = 160, height = 96;
            const Scene scene = MakeScene(Shape::Step, width, height);
            for (int quality : { 0, 3 })
                for (bool downsampled : { false, true })
                {
                    SCOPED_TRACE(Name(quality, downsampled));
                    // Six passes for both qualities, more than the 2 that quality 3 has in its
                    // preset, to give the blur more chances to carry darkness over the edge.
                    const LumTrufoSettings settings = Preset(LumTrufoQuality(quality), 6);
                    const Output           out      = Run(scene, settings, downsampled);
                    EXPECT_LT(MeanAbsoluteError(out.visibility, Reference(scene, settings, downsampled)), 0.03);
                    // The crease behind the step is dark; the plane in front of it stays lit up to a
                    // few pixels from its edge.
                    const double behind = MeanOf(out.visibility, [&](int x, int) { return std::abs(x - width / 2) < 4; });
                    // Columns 60 to 64. The near plane ends at column 67, so the three columns
                    // next to the edge are left out.
                    const double front  = MeanOf(out.visibility, [&](int x, int) { return x >= width / 2 - 20 && x < width / 2 - 15; });
                    // Establishes that there is darkness behind the step; otherwise a bright front
                    // would prove nothing about bleeding.
                    EXPECT_LT(behind, 0.85);
                    EXPECT_GT(front, 0.97) << "behind " << behind;
                }
        }

        // The two contexts see the same occlusion at different resolutions.
        TEST_F(LumTrufoGpuTest, NativeAndDownsampledAgree)
        {
            const int   width = 160, height = 96;
            const Scene scene = MakeScene(Shape::Groove, width, height);
            for (int quality : { 0, 3 })
            {
                SCOPED_TRACE(quality);
                // One set of settings for both runs, including the blur count, so only the
                // resolution of the contexts differs.
                const LumTrufoSettings settings = Preset(LumTrufoQuality(quality), 2);
                const Output           native   = Run(scene, settings, false);
                const Output           down     = Run(scene, settings, true);
                // Looser than the bound against the model, because the layers differ in density:
                // for a 160 x 96 output they measure 80 x 48 texels in native mode and 40 x 24
                // downsampled.
                EXPECT_LT(MeanAbsoluteError(native.visibility, down.visibility), 0.06);
            }
        }
    }
}
