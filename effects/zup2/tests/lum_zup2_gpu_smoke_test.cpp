// The temporal upscaler end to end through the Vulkan effects backend on the framework's device
// (validation on): create, dispatches that take every path of the host code (first frame,
// sharpening on and off, autogeneration, a smaller render size with reset, the separate reactive
// generator), then destroy, twice over, so that a second context starts on a clean backend. The
// output stays finite. What the passes compute is the shader tests' business.

#include "lum_vk.h"
#include "lum_zup2.h"

#include "dwn_gpu_test_helpers.h"
#include "lum_vk_gpu_test_helpers.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <memory>
#include <vector>

namespace vessra
{
    namespace
    {
        using dwntest::HostBuffer;
        using dwntest::Shape;

        // 160 x 96 to 240 x 144 is a ratio of 1.5 on both axes, which gives a jitter sequence of
        // 18 phases.
        constexpr uint32_t kRenderWidth   = 160;
        constexpr uint32_t kRenderHeight  = 96;
        constexpr uint32_t kDisplayWidth  = 240;
        constexpr uint32_t kDisplayHeight = 144;

        LumResourceDescription TextureDescription(LumSurfaceFormat format, uint32_t width, uint32_t height, LumResourceUsage usage)
        {
            return { LUM_RESOURCE_TYPE_TEXTURE2D, format, width, height, 1, 1, LUM_RESOURCE_FLAGS_NONE, usage };
        }

        // One input image with its contents, uploaded and left shader-readable.
        struct Input
        {
            Shape      shape;
            VkImage    image = VK_NULL_HANDLE;
            HostBuffer upload;
        };

        // The content callback is a plain function pointer, so the lambdas passed in cannot
        // capture; they reach the size constants because those are compile-time values. No GPU
        // command is recorded here, RecordInput does that later.
        Input MakeInput(dwntest::Objects& objects, const Shape& shape, float (*content)(uint32_t x, uint32_t y, uint32_t c))
        {
            Input input;
            input.shape = shape;
            input.image = dwntest::CreateTestImage(objects, shape);
            dwntest::SourceData source;
            source.mip0.resize(1);
            const uint32_t channels = dwntest::Channels(shape.format);
            // The channel runs fastest, then x, then y, which is the order of tightly packed rows
            // in the upload.
            for (uint32_t y = 0; y < shape.height; ++y)
                for (uint32_t x = 0; x < shape.width; ++x)
                    for (uint32_t c = 0; c < channels; ++c)
                        source.mip0[0].push_back(content(x, y, c));
            input.upload = dwntest::MakeUpload(objects, shape, source);
            return input;
        }

        void RecordInput(VkCommandBuffer cmd, const Input& input)
        {
            // The old layout is undefined because the upload overwrites the image, so nothing has
            // to be kept and no earlier access has to be waited for.
            dwntest::ImageBarrier(cmd, input.image, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 0, VK_ACCESS_TRANSFER_WRITE_BIT,
                                  VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 1);
            dwntest::RecordUpload(cmd, input.image, input.upload, input.shape);
            // Makes the copied texels visible to compute shader reads and leaves the layout that
            // matches the state the images are registered in.
            dwntest::ImageBarrier(cmd, input.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
                                  VK_ACCESS_TRANSFER_WRITE_BIT, VK_ACCESS_SHADER_READ_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT,
                                  VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, 0, 1);
        }

        class LumZup2GpuSmokeTest : public GpuTest
        {
        protected:
            void SetUp() override
            {
                GpuTest::SetUp();
                // An ASSERT ends SetUp here on failure, and GoogleTest then skips the test body,
                // so no test runs on an interface that was not filled.
                ASSERT_EQ(lumtest::CreateVkBackend(GetDevice(), m_device, m_scratch, m_interface), LUM_OK);
            }

            LumDevice         m_device = nullptr;
            std::vector<char> m_scratch;
            LumInterface      m_interface = {};
        };

        TEST_F(LumZup2GpuSmokeTest, CreateDispatchDestroyStaysValidAndFinite)
        {
            // Both holders stand outside the loop over contexts, so the images made through them
            // serve both contexts and outlive them.
            dwntest::Objects objects;
            lumtest::Objects rawObjects;
            const VkFormat   rgba16f = VK_FORMAT_R16G16B16A16_SFLOAT;
            // The colour stays between 0.1 and 0.9 with alpha 1, finite everywhere, so a value
            // that is not finite in the output must come from the upscaler.
            const Input      color   = MakeInput(objects, { "color", kRenderWidth, kRenderHeight, 1, rgba16f, false, 1 },
                                                 [](uint32_t x, uint32_t y, uint32_t c) { return c == 3 ? 1.0f : 0.5f + 0.4f * std::sin(0.3f * float(x + 2 * y + c)); });
            // Differs from the colour input over much of the image, which gives the mask
            // autogeneration and the separate generator a difference to work on.
            const Input      opaque  = MakeInput(objects, { "opaque", kRenderWidth, kRenderHeight, 1, rgba16f, false, 1 },
                                                 [](uint32_t x, uint32_t, uint32_t c) { return c == 3 ? 1.0f : (x < kRenderWidth / 2 ? 0.5f : 0.2f); });
            // A uniform shift of 0.01 of the width along x, which is 1.6 render pixels, so
            // reprojection reads between texels.
            const Input      motion  = MakeInput(objects, { "motion", kRenderWidth, kRenderHeight, 1, rgba16f, false, 1 },
                                                 [](uint32_t, uint32_t, uint32_t c) { return c == 0 ? 0.01f : 0.0f; });
            // Inverted infinite depth with the near plane at 0.1: 0.02 is 0.1 / 0.02 = 5 units
            // away and 0.005 is 20, so a depth edge runs down the middle.
            const Input      depth   = MakeInput(objects, { "depth", kRenderWidth, kRenderHeight, 1, VK_FORMAT_R32_SFLOAT, false, 1 },
                                                 [](uint32_t x, uint32_t, uint32_t) { return x < kRenderWidth / 2 ? 0.02f : 0.005f; });
            const Shape      outputShape = { "output", kDisplayWidth, kDisplayHeight, 1, rgba16f, false, 1 };
            const VkImage    output      = dwntest::CreateTestImage(objects, outputShape);
            // Needs storage usage because the generator writes it.
            const VkImage    reactive    = lumtest::CreateImage(rawObjects, VK_FORMAT_R8_UNORM, kRenderWidth, kRenderHeight,
                                                                VK_IMAGE_USAGE_STORAGE_BIT | VK_IMAGE_USAGE_SAMPLED_BIT);
            const dwntest::Readback readback = dwntest::MakeReadback(objects, outputShape);

            RunOnGraphicsQueue([&](CommandList* pList) {
                VkCommandBuffer cmd = pList->GetImpl()->VKCmdBuffer();
                for (const Input* input : { &color, &opaque, &motion, &depth })
                    RecordInput(cmd, *input);
                // The output and the mask get no upload, so they go straight from undefined to
                // shader-readable. Both are registered in that state below.
                for (VkImage image : { output, reactive })
                    dwntest::ImageBarrier(cmd, image, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, 0, VK_ACCESS_SHADER_READ_BIT,
                                          VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, 0, 1);
            });

            // The state named here must match the layout the images are really in, since the
            // backend derives its barriers from it.
            const auto resource = [](VkImage image, LumSurfaceFormat format, uint32_t width, uint32_t height, LumResourceUsage usage) {
                return lumGetResourceVK(image, TextureDescription(format, width, height, usage), u"", LUM_RESOURCE_STATE_PIXEL_COMPUTE_READ);
            };
            // Zeroed first, so the optional inputs not set below (exposure, reactive, transparency
            // and composition) stay absent.
            LumZup2DispatchDescription frame = {};
            frame.color           = resource(color.image, LUM_SURFACE_FORMAT_R16G16B16A16_FLOAT, kRenderWidth, kRenderHeight, LUM_RESOURCE_USAGE_READ_ONLY);
            frame.colorOpaqueOnly = resource(opaque.image, LUM_SURFACE_FORMAT_R16G16B16A16_FLOAT, kRenderWidth, kRenderHeight, LUM_RESOURCE_USAGE_READ_ONLY);
            frame.motionVectors   = resource(motion.image, LUM_SURFACE_FORMAT_R16G16B16A16_FLOAT, kRenderWidth, kRenderHeight, LUM_RESOURCE_USAGE_READ_ONLY);
            frame.depth           = resource(depth.image, LUM_SURFACE_FORMAT_R32_FLOAT, kRenderWidth, kRenderHeight, LUM_RESOURCE_USAGE_READ_ONLY);
            frame.output          = resource(output, LUM_SURFACE_FORMAT_R16G16B16A16_FLOAT, kDisplayWidth, kDisplayHeight, LUM_RESOURCE_USAGE_UAV);
            // The motion texture holds fractions of the image, so the scale is the render size:
            // 0.01 * 160 = 1.6 pixels.
            frame.motionVectorScale[0]   = float(kRenderWidth);
            frame.motionVectorScale[1]   = float(kRenderHeight);
            frame.sharpness              = 0.8f;
            frame.frameTimeDelta         = 16.6f;
            frame.preExposure            = 1.0f;
            // The context has inverted, infinite depth, so cameraNear carries the infinite far
            // plane as FLT_MAX and cameraFar the near plane.
            frame.cameraNear             = FLT_MAX;
            frame.cameraFar              = 0.1f;
            frame.cameraFovAngleVertical = 1.0f;
            // These four apply to the rows below that switch autoReactive on, the second and the
            // third.
            frame.autoTcThreshold        = 0.05f;
            frame.autoTcScale            = 1.0f;
            frame.autoReactiveScale      = 5.0f;
            frame.autoReactiveMax        = 0.9f;

            struct Frame
            {
                bool     sharpen, autoReactive, reset;
                uint32_t width, height;
            };
            // The third row renders at 120 x 72 inside the 160 x 96 maximum and resets at the same
            // time. The last has a render size of 0, which the dispatch must still answer with
            // LUM_OK.
            const Frame frames[] = { { true, false, false, kRenderWidth, kRenderHeight },
                                     { false, true, false, kRenderWidth, kRenderHeight },
                                     { true, true, true, kRenderWidth * 3 / 4, kRenderHeight * 3 / 4 },
                                     { false, false, false, 0, 0 } };

            // Two contexts one after the other: the second must find the backend as the first found it.
            for (int round = 0; round < 2; ++round)
            {
                // Names the round in a failure message, which tells a fault of the first context
                // from one that needs a predecessor.
                SCOPED_TRACE("context " + std::to_string(round));
                LumZup2ContextDescription description = {};
                description.flags            = LUM_ZUP2_ENABLE_HDR_INPUT | LUM_ZUP2_ENABLE_AUTO_EXPOSURE | LUM_ZUP2_ENABLE_DEPTH_INVERTED |
                                    LUM_ZUP2_ENABLE_DEPTH_INFINITE;
                // The upper bound for the sizes in the frames table.
                description.maxRenderSize[0] = kRenderWidth;
                description.maxRenderSize[1] = kRenderHeight;
                description.displaySize[0]   = kDisplayWidth;
                description.displaySize[1]   = kDisplayHeight;
                description.backendInterface = m_interface;
                auto context                 = std::make_unique<LumZup2Context>();
                // An ASSERT, because dispatching or destroying a context that was not created
                // would be meaningless.
                ASSERT_EQ(lumZup2ContextCreate(context.get(), &description), LUM_OK);

                // Restarts with each context, so both rounds see the same jitter offsets 0 to 3.
                int32_t index = 0;
                for (const Frame& f : frames)
                {
                    lumZup2GetJitterOffset(&frame.jitterOffset[0], &frame.jitterOffset[1], index++, lumZup2GetJitterPhaseCount(kRenderWidth, kDisplayWidth));
                    frame.enableSharpening   = f.sharpen;
                    frame.enableAutoReactive = f.autoReactive;
                    frame.reset              = f.reset;
                    frame.renderSize[0]      = f.width;
                    frame.renderSize[1]      = f.height;
                    // The command buffer exists inside the callback alone, so it is put into the
                    // description there, anew for each frame.
                    RunOnGraphicsQueue([&](CommandList* pList) {
                        frame.commandList = pList->GetImpl()->VKCmdBuffer();
                        EXPECT_EQ(lumZup2ContextDispatch(context.get(), &frame), LUM_OK);
                    });
                }

                // Threshold, binary value and flags stay 0, which asks for the plain scaled
                // difference without tone mapping or thresholding.
                LumZup2GenerateReactiveDescription generate = {};
                generate.colorOpaqueOnly = frame.colorOpaqueOnly;
                generate.colorPreUpscale = frame.color;
                generate.outReactive     = resource(reactive, LUM_SURFACE_FORMAT_R8_UNORM, kRenderWidth, kRenderHeight, LUM_RESOURCE_USAGE_UAV);
                generate.renderSize[0]   = kRenderWidth;
                generate.renderSize[1]   = kRenderHeight;
                generate.scale           = 1.0f;
                RunOnGraphicsQueue([&](CommandList* pList) {
                    generate.commandList = pList->GetImpl()->VKCmdBuffer();
                    EXPECT_EQ(lumZup2ContextGenerateReactiveMask(context.get(), &generate), LUM_OK);
                });
                // Destroying inside the loop gives the backend its resources back before the next
                // create on the same interface. That create fails if something was left behind.
                EXPECT_EQ(lumZup2ContextDestroy(context.get()), LUM_OK);
            }

            // The output is read once, after both rounds, so it shows what the second context's
            // last frame wrote.
            RunOnGraphicsQueue([&](CommandList* pList) {
                dwntest::RecordComputeOutputReadback(pList->GetImpl()->VKCmdBuffer(), output, readback, outputShape);
            });
            const std::vector<double> texels = dwntest::ReadLevels(readback, outputShape)[0][0].texels;
            // Without this check an empty readback would leave the count below at 0 and pass.
            ASSERT_EQ(texels.size(), size_t(kDisplayWidth) * kDisplayHeight * 4);
            // Counting gives one failure with the number of bad values instead of one for each of
            // up to 138240.
            size_t notFinite = 0;
            for (double v : texels)
                notFinite += std::isfinite(v) ? 0 : 1;
            EXPECT_EQ(notFinite, 0u);
        }
    } // namespace
} // namespace vessra
