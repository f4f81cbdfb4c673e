// The depth-of-field effect end to end: its host code through the Vulkan effects backend on the
// framework's device (validation on), against the CPU model of the same gather.

#include "lum_dof.h"
#include "lum_vk.h"

#include "dof_reference.h"

#include "render/tests/gpu_readback.h"
#include "render/tests/gpu_test_fixture.h"
#include "tests/lum_vk_gpu_test_helpers.h"

#include <gtest/gtest.h>
#include <vulkan/vulkan.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace vessra
{
    namespace
    {
        using lumtest::Barrier;
        using lumtest::CreateHostBuffer;
        using lumtest::CreateImage;
        using lumtest::Objects;
        using lumora::test::DofReference;
        using lumora::test::DofSettings;
        using lumora::test::Grid;
        using lumora::test::Rgba;

        // Two planes seen through a thin lens, with reversed depth: a near rectangle (depth 0.9)
        // over a far background (depth 0.1), each with its own checker, plus a colour ramp.
        struct Scene
        {
            // Run copies the texels straight into an R32G32B32A32_SFLOAT image, so an Rgba has to
            // stay four packed 32-bit floats in row order. Run also takes the size of everything
            // from this grid, so the depth grid must have the same width and height.
            Grid<Rgba>  color;
            Grid<float> depth;
            // The threshold lies midway between the two depths, 0.1 and 0.9. The clamped lookup
            // matters because the border filter in TwoPlanesMatchTheReference asks about x - 2 and
            // x + 2, which fall outside the image at its left and right edges.
            bool        IsNear(int x, int y) const { return depth.clamped(x, y) > 0.5f; }
        };

        Scene MakeScene(int width, int height)
        {
            Scene scene{ Grid<Rgba>(width, height), Grid<float>(width, height) };
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x)
                {
                    // The near rectangle spans half the height and a quarter of the width. For 128
                    // x 72 it covers x 32 to 63 and y 18 to 53, which leaves a wide far region on
                    // the right that the tests use as background out of the blur's reach.
                    const bool near  = x >= width / 4 && x < width / 2 && y >= height / 4 && y < 3 * height / 4;
                    // Integer division makes square cells, 3 pixels wide on the near plane and 2
                    // on the far one, and the parity of the cell sum alternates them. On the near
                    // plane, (33, 18) gives 11 + 6 = 17, odd, while (36, 18) gives 12 + 6 = 18,
                    // even.
                    const bool check = near ? ((x / 3 + y / 3) % 2 == 0) : ((x / 2 + y / 2) % 2 == 0);
                    const float ramp = float(x) / float(width);
                    // The checker drives red on the near plane, and green and blue in opposite
                    // directions on the far one, while the ramp takes a remaining channel. Blur
                    // therefore shows as lost contrast, and a horizontal shift shows in the ramp.
                    scene.color.at(x, y) = near ? Rgba{ check ? 0.9f : 0.2f, 0.3f + 0.5f * ramp, 0.1f, 1.0f }
                                                : Rgba{ 0.1f + 0.7f * ramp, check ? 0.8f : 0.05f, check ? 0.25f : 0.6f, 1.0f };
                    scene.depth.at(x, y) = near ? 0.9f : 0.1f;
                }
            return scene;
        }

        // Circle of confusion c = k (z - focus): 0 on the plane at depth `focus` (0.9 or 0.1), a
        // radius of `radius` half-resolution pixels on the other plane, 0.8 away in depth.
        DofSettings FocusAt(float focus, float radius, uint32_t quality, bool merge)
        {
            // The planes are 0.8 apart, so this slope turns that distance into `radius`.
            // FocusAt(0.9, 5) gives k = 6.25 and a bias of -5.625: depth 0.9 yields 0 and depth
            // 0.1 yields 0.625 - 5.625 = -5. With the far plane in focus the sign is positive:
            // FocusAt(0.1, 4) gives 5 * 0.9 - 0.5 = 4.
            const float k = radius / 0.8f;
            return { k, -k * focus, 0.2f, quality, merge };
        }

        // How the colour reaches the effect.
        enum class Output
        {
            InPlace,  // the sample's way: colour and output one image, LUM_DOF_OUTPUT_PRE_INIT
            Separate, // a second image, no pre-initialisation
        };

        // Holds the Vulkan backend interface that the tests share and runs the effect through it.
        // Run installs a capability hook on its own copy of the interface, and the hook finds its
        // state in the two static members, so only one Run may be active at a time.
        class LumDofGpuTest : public GpuTest
        {
        protected:
            void SetUp() override
            {
                // The base class has to run first, since GetDevice supplies the device that the
                // backend is built on.
                GpuTest::SetUp();
                ASSERT_EQ(lumtest::CreateVkBackend(GetDevice(), m_device, m_scratch, m_interface), LUM_OK);
                // Static members outlive the fixture object that gtest makes for each test, so the
                // flag from an earlier test has to be cleared here.
                s_withoutFp16  = false;
                // Keeps the backend's own query for the hook to forward to. Run replaces the
                // pointer only in its copy of the interface, so m_interface still holds the
                // original and the hook can't end up calling itself.
                s_capabilities = m_interface.fpGetDeviceCapabilities;
            }

            // Runs one context over the frames (one dispatch each, all in one command list) and
            // returns each frame's output.
            std::vector<Grid<Rgba>> Run(const Scene& scene, const std::vector<DofSettings>& frames, Output output, bool fullPrecision)
            {
                const uint32_t width  = uint32_t(scene.color.width);
                const uint32_t height = uint32_t(scene.color.height);
                LumDofContextDescription description = {};
                // Flags, quality and the limit factor are fixed when the context is created and
                // come from the first entry. Further frames may differ only in cocScale and
                // cocBias; a different quality or merge setting in a later entry would reach the
                // CPU reference but not the GPU.
                description.flags            = (output == Output::InPlace ? LUM_DOF_OUTPUT_PRE_INIT : 0u) |
                                               (frames[0].mergeRings ? 0u : LUM_DOF_DISABLE_RING_MERGE) | LUM_DOF_REVERSE_DEPTH;
                description.quality          = frames[0].quality;
                description.resolution[0]    = width;
                description.resolution[1]    = height;
                description.cocLimitFactor   = frames[0].cocLimitFactor;
                description.backendInterface = m_interface;
                // The 32-bit permutations: a device reported without half-precision math.
                s_withoutFp16 = fullPrecision;
                // A lambda without captures converts to the plain function pointer the interface
                // needs, which is why its state is static. It can only take half precision away,
                // never add it: on a device without fp16, the "16-bit" runs use the 32-bit
                // permutations too.
                description.backendInterface.fpGetDeviceCapabilities = [](LumInterface* backend, LumDeviceCapabilities* caps) {
                    const LumErrorCode result = s_capabilities(backend, caps);
                    if (s_withoutFp16)
                        caps->fp16Supported = false;
                    return result;
                };
                auto context = std::make_unique<LumDofContext>();
                // gtest's ASSERT macros return from the enclosing function without a value, so
                // they can't be used in a function that returns a result. Errors in Run are
                // therefore recorded with EXPECT and execution continues.
                EXPECT_EQ(lumDofContextCreate(context.get(), &description), LUM_OK);

                Objects            objects;
                // The cast comes first so that the whole product is computed in 64 bits. At 1921 x
                // 1081 it is 2076601 pixels times 16 bytes, or 33225616 bytes.
                const VkDeviceSize colorBytes = VkDeviceSize(width) * height * sizeof(Rgba);
                const VkDeviceSize depthBytes = VkDeviceSize(width) * height * sizeof(float);
                const VkImageUsageFlags colorUsage = VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_STORAGE_BIT |
                                                     VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
                std::vector<VkImage> targets;
                // One target per frame: in place, each dispatch overwrites its own input, so a
                // shared image would hand the second frame the blurred result of the first. It
                // also lets the outputs be copied out together after the last dispatch.
                for (size_t frame = 0; frame < frames.size(); ++frame)
                    targets.push_back(CreateImage(objects, VK_FORMAT_R32G32B32A32_SFLOAT, width, height, colorUsage));
                // One source serves every frame because the effect only reads it in this mode. The
                // null handle for the in-place mode is what the recording code below tests to
                // choose the input.
                const VkImage source = output == Output::InPlace ? VK_NULL_HANDLE
                                                                 : CreateImage(objects, VK_FORMAT_R32G32B32A32_SFLOAT, width, height, colorUsage);
                // A depth attachment the caller keeps in the read-only depth layout while it is read,
                // as the framework does.
                const VkImage depth = CreateImage(objects, VK_FORMAT_D32_SFLOAT, width, height,
                                                  VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT |
                                                      VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT);
                auto [colorUpload, colorData] = CreateHostBuffer(objects, colorBytes, VK_BUFFER_USAGE_TRANSFER_SRC_BIT);
                auto [depthUpload, depthData] = CreateHostBuffer(objects, depthBytes, VK_BUFFER_USAGE_TRANSFER_SRC_BIT);
                std::vector<void*>    readbackData;
                std::vector<VkBuffer> readbacks;
                for (size_t frame = 0; frame < frames.size(); ++frame)
                {
                    // Each frame gets its own readback buffer, since the copies are recorded in
                    // one command list and the host looks at them only after it has run.
                    auto [buffer, data] = CreateHostBuffer(objects, colorBytes, VK_BUFFER_USAGE_TRANSFER_DST_BIT);
                    readbacks.push_back(buffer);
                    readbackData.push_back(data);
                }
                // Both upload buffers are filled before the command list is submitted. A queue
                // submission orders earlier host writes before its commands, so the list needs no
                // host barrier ahead of the copies.
                std::memcpy(colorData, scene.color.texels.data(), colorBytes);
                std::memcpy(depthData, scene.depth.texels.data(), depthBytes);
                // A buffer row length and image height of 0 mean tightly packed rows, which is how
                // the grids' texels are laid out. The same region serves the upload and the
                // readback.
                const VkBufferImageCopy colorRegion = { 0, 0, 0, { VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1 }, { 0, 0, 0 }, { width, height, 1 } };
                const VkBufferImageCopy depthRegion = { 0, 0, 0, { VK_IMAGE_ASPECT_DEPTH_BIT, 0, 0, 1 }, { 0, 0, 0 }, { width, height, 1 } };

                const LumResourceDescription colorDescription = { LUM_RESOURCE_TYPE_TEXTURE2D, LUM_SURFACE_FORMAT_R32G32B32A32_FLOAT, width, height,
                                                                  1, 1, LUM_RESOURCE_FLAGS_NONE, LUM_RESOURCE_USAGE_UAV };
                // The image is D32_SFLOAT but is described to the effect as R32_FLOAT, with the
                // depth-target usage marking it as depth. Both formats hold one 32-bit float per
                // texel.
                const LumResourceDescription depthDescription = { LUM_RESOURCE_TYPE_TEXTURE2D, LUM_SURFACE_FORMAT_R32_FLOAT, width, height,
                                                                  1, 1, LUM_RESOURCE_FLAGS_NONE,
                                                                  LUM_RESOURCE_USAGE_DEPTHTARGET | LUM_RESOURCE_USAGE_RENDERTARGET };
                const VkPipelineStageFlags compute  = VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT;
                const VkPipelineStageFlags transfer = VK_PIPELINE_STAGE_TRANSFER_BIT;
                const VkImageLayout        read     = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
                RunOnGraphicsQueue([&](CommandList* pList) {
                    VkCommandBuffer      cmd     = pList->GetImpl()->VKCmdBuffer();
                    // The targets are uploaded in both modes. In place, the upload is the input;
                    // with a separate output, the same steps bring the image into the shader-read
                    // layout that its registration announces.
                    std::vector<VkImage> uploads = targets;
                    if (source != VK_NULL_HANDLE)
                        uploads.push_back(source);
                    for (VkImage image : uploads)
                    {
                        // The old layout UNDEFINED lets the driver discard the contents. That is
                        // fine for a new image that the copy fills completely, and it is why no
                        // source access is given.
                        Barrier(cmd, image, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 0,
                                VK_ACCESS_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, transfer);
                        vkCmdCopyBufferToImage(cmd, colorUpload, image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &colorRegion);
                        Barrier(cmd, image, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, read, VK_ACCESS_TRANSFER_WRITE_BIT,
                                VK_ACCESS_SHADER_READ_BIT, transfer, compute);
                    }
                    Barrier(cmd, depth, VK_IMAGE_ASPECT_DEPTH_BIT, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 0,
                            VK_ACCESS_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, transfer);
                    vkCmdCopyBufferToImage(cmd, depthUpload, depth, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &depthRegion);
                    Barrier(cmd, depth, VK_IMAGE_ASPECT_DEPTH_BIT, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                            VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL, VK_ACCESS_TRANSFER_WRITE_BIT, VK_ACCESS_SHADER_READ_BIT,
                            transfer, compute);

                    for (size_t frame = 0; frame < frames.size(); ++frame)
                    {
                        const VkImage             input    = source != VK_NULL_HANDLE ? source : targets[frame];
                        LumDofDispatchDescription dispatch = {};
                        dispatch.commandList               = cmd;
                        // The announced state has to agree with the layout the barriers above left
                        // the image in, because the backend derives its own transitions from it.
                        // In place, this and the output registration name the same VkImage.
                        dispatch.color    = lumGetResourceVK(input, colorDescription, u"DoF_InputColor", LUM_RESOURCE_STATE_PIXEL_COMPUTE_READ);
                        dispatch.depth    = lumGetResourceVK(depth, depthDescription, u"DoF_InputDepth", LUM_RESOURCE_STATE_PIXEL_COMPUTE_READ);
                        dispatch.output   = lumGetResourceVK(targets[frame], colorDescription, u"DoF_Output", LUM_RESOURCE_STATE_PIXEL_COMPUTE_READ);
                        dispatch.cocScale = frames[frame].cocScale;
                        dispatch.cocBias  = frames[frame].cocBias;
                        EXPECT_EQ(lumDofContextDispatch(context.get(), &dispatch), LUM_OK);
                    }
                    for (size_t frame = 0; frame < frames.size(); ++frame)
                    {
                        // The old layout relies on the effect handing the output back in the state
                        // it was registered with. The source access covers the composite's storage
                        // writes, so the copy can't read the image before they are finished.
                        Barrier(cmd, targets[frame], VK_IMAGE_ASPECT_COLOR_BIT, read, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                                VK_ACCESS_SHADER_WRITE_BIT, VK_ACCESS_TRANSFER_READ_BIT, compute, transfer);
                        vkCmdCopyImageToBuffer(cmd, targets[frame], VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, readbacks[frame], 1, &colorRegion);
                    }
                    // Makes the copied data available to the host. Without this dependency the
                    // memcpy from the readback buffers could see stale contents, even after the
                    // queue has finished.
                    VkMemoryBarrier hostRead = { VK_STRUCTURE_TYPE_MEMORY_BARRIER, nullptr, VK_ACCESS_TRANSFER_WRITE_BIT, VK_ACCESS_HOST_READ_BIT };
                    vkCmdPipelineBarrier(cmd, transfer, VK_PIPELINE_STAGE_HOST_BIT, 0, 1, &hostRead, 0, nullptr, 0, nullptr);
                });
                // The recorded commands use the context's pipelines and internal images, so it may
                // be destroyed only once they have finished. This, like the readback below,
                // depends on RunOnGraphicsQueue returning after execution.
                EXPECT_EQ(lumDofContextDestroy(context.get()), LUM_OK);

                std::vector<Grid<Rgba>> outputs;
                for (size_t frame = 0; frame < frames.size(); ++frame)
                {
                    outputs.emplace_back(int(width), int(height));
                    std::memcpy(outputs.back().texels.data(), readbackData[frame], colorBytes);
                }
                return outputs;
            }

            static inline bool                         s_withoutFp16  = false;
            static inline LumGetDeviceCapabilitiesFunc s_capabilities = nullptr;

            LumDevice         m_device = nullptr;
            std::vector<char> m_scratch;
            LumInterface      m_interface = {};
        };

        struct Difference
        {
            double   rmse     = 0; // over the colour channels of the pixels compared
            double   maxError = 0;
            uint32_t count    = 0;
        };

        // Alpha is left out, and the mean runs over three channels per pixel: one pixel with
        // errors 0.03, 0 and 0 gives sqrt(0.0009 / 3), about 0.017. A filter that selects no pixel
        // yields zeros instead of a division by zero.
        template <typename Filter>
        Difference Compare(const Grid<Rgba>& got, const Grid<Rgba>& want, Filter include)
        {
            Difference d;
            double     sum = 0;
            for (int y = 0; y < want.height; ++y)
                for (int x = 0; x < want.width; ++x)
                {
                    if (!include(x, y))
                        continue;
                    const Rgba& g = got.at(x, y);
                    const Rgba& w = want.at(x, y);
                    for (double e : { double(g.r) - w.r, double(g.g) - w.g, double(g.b) - w.b })
                    {
                        sum += e * e;
                        d.maxError = std::max(d.maxError, std::fabs(e));
                    }
                    ++d.count;
                }
            d.rmse = d.count != 0 ? std::sqrt(sum / (3.0 * d.count)) : 0.0;
            return d;
        }

        // Mean squared difference of horizontally neighbouring pixels: the checkers' high-frequency
        // energy.
        template <typename Filter>
        double Energy(const Grid<Rgba>& image, Filter include)
        {
            double   sum   = 0;
            uint32_t count = 0;
            // Both pixels of a pair must pass the filter, so the step in colour at the edge
            // between the planes doesn't count as detail. The result is a sum over three channels
            // per pair, not a channel mean, so it is only good for comparing with another Energy.
            for (int y = 0; y < image.height; ++y)
                for (int x = 0; x + 1 < image.width; ++x)
                    if (include(x, y) && include(x + 1, y))
                    {
                        const Rgba& a = image.at(x, y);
                        const Rgba& b = image.at(x + 1, y);
                        for (double d : { double(b.r) - a.r, double(b.g) - a.g, double(b.b) - a.b })
                            sum += d * d;
                        ++count;
                    }
            return count != 0 ? sum / count : 0.0;
        }

        // A circle of confusion of 0 everywhere leaves the image as it is: bit for bit with 32-bit
        // math, and here as well with half-precision math (sharp pixels are never re-encoded). In
        // place with the output pre-initialised, and into a separate output.
        TEST_F(LumDofGpuTest, ZeroCircleOfConfusionLeavesTheImage)
        {
            // Odd on both axes, so the half-resolution images round up to 961 x 541 and the last
            // column and row have no full 2 x 2 block. The 64-pixel groups are only partly filled
            // at the edges as well.
            const Scene scene = MakeScene(1921, 1081);
            for (Output output : { Output::InPlace, Output::Separate })
                for (bool fullPrecision : { true, false })
                {
                    SCOPED_TRACE(std::string(output == Output::InPlace ? "in place" : "separate output") +
                                 (fullPrecision ? ", 32-bit" : ", 16-bit"));
                    // With scale and bias both 0 the circle is 0 at any depth, so neither plane
                    // may change.
                    const DofSettings zero = { 0.0f, 0.0f, 0.2f, 10, false };
                    const Grid<Rgba>  got  = Run(scene, { zero }, output, fullPrecision)[0];
                    // Comparing bytes also covers alpha, and it would catch a change that a float
                    // comparison lets through, such as 0 turning into -0.
                    EXPECT_EQ(std::memcmp(got.texels.data(), scene.color.texels.data(), got.texels.size() * sizeof(Rgba)), 0);
                }
        }

        // Two planes, one in focus: the focused plane stays as it is (apart from where a blurred
        // foreground covers it); the blurred one matches the CPU gather and loses its fine detail.
        TEST_F(LumDofGpuTest, TwoPlanesMatchTheReference)
        {
            struct Case
            {
                const char* name;
                DofSettings settings;
                bool        focusNear;
            };
            // The first three cases blur the far plane with a negative circle; the last blurs the
            // near plane with a positive one. The third pairs the largest radius, 6.5, with the
            // lowest quality, 2, so its few samples lie far apart.
            const Case cases[] = {
                { "focus near, 8 rings", FocusAt(0.9f, 5.0f, 8, false), true },
                { "focus near, merged rings", FocusAt(0.9f, 5.0f, 8, true), true },
                { "focus near, wide kernel on coarse levels", FocusAt(0.9f, 6.5f, 2, false), true },
                { "focus far, near plane blurred over it", FocusAt(0.1f, 4.0f, 6, false), false },
            };
            const Scene scene = MakeScene(128, 72);
            for (const Case& c : cases)
                for (Output output : { Output::InPlace, Output::Separate })
                    for (bool fullPrecision : { true, false })
                    {
                        SCOPED_TRACE(std::string(c.name) + (output == Output::InPlace ? ", in place" : ", separate output") +
                                     (fullPrecision ? ", 32-bit" : ", 16-bit"));
                        const Grid<Rgba> got  = Run(scene, { c.settings }, output, fullPrecision)[0];
                        const Grid<Rgba> want = DofReference(scene.color, scene.depth, c.settings).Composite();

                        // With the near plane in focus this selects the near pixels, otherwise the
                        // far ones. `blurred` is its exact complement, so each pixel belongs to
                        // one of the two sets.
                        auto focused = [&](int x, int y) { return scene.IsNear(x, y) == c.focusNear; };
                        auto blurred = [&](int x, int y) { return !focused(x, y); };
                        const Difference all = Compare(got, want, [](int, int) { return true; });
                        EXPECT_LT(all.rmse, 1e-3) << "max error " << all.maxError;
                        EXPECT_LT(all.maxError, 1e-2);
                        // Matching the reference alone would not show that any blur took place.
                        // The checker's energy within the blurred plane must also fall below a
                        // quarter of what the input had there.
                        EXPECT_LT(Energy(got, blurred), 0.25 * Energy(scene.color, blurred));
                        if (c.focusNear)
                        {
                            // A background never blurs over the sharp plane in front of it.
                            const Difference sharp = Compare(got, scene.color, focused);
                            EXPECT_EQ(sharp.maxError, 0.0);
                        }
                        else
                        {
                            // The blurred foreground spreads over the sharp background around it.
                            auto border = [&](int x, int y) { return focused(x, y) && (scene.IsNear(x - 2, y) || scene.IsNear(x + 2, y)); };
                            // The border holds far pixels at most 2 columns from the near
                            // rectangle: x 30, 31, 64 and 65 on rows 18 to 53. A radius of 4
                            // half-resolution pixels reaches about 8 full ones, so the near colour
                            // must show here.
                            EXPECT_GT(Compare(got, scene.color, border).maxError, 0.05);
                            // These pixels start 18 columns to the right of the near rectangle and
                            // 11 rows above or 12 rows below it, beyond the 8 pixels the blur can
                            // reach. They must keep their exact input values.
                            auto inside = [&](int x, int y) { return focused(x, y) && x > 80 && (y < 8 || y > 64); };
                            EXPECT_EQ(Compare(got, scene.color, inside).maxError, 0.0);
                        }
                    }
        }

        // Dispatches in a row on one context: each frame's own circle of confusion, whatever the
        // frame before it left in the effect's state.
        TEST_F(LumDofGpuTest, FramesInARowAreIndependent)
        {
            const Scene                    scene  = MakeScene(128, 72);
            // The radii run from wide to narrow to none, so tiles or blur layers left over from a
            // wider frame would show up in the next. Quality and merging are the same throughout,
            // because Run takes them from the first entry.
            const std::vector<DofSettings> frames = { FocusAt(0.9f, 12.0f, 6, true), FocusAt(0.9f, 2.0f, 6, true), FocusAt(0.9f, 0.0f, 6, true) };
            const std::vector<Grid<Rgba>>  got    = Run(scene, frames, Output::Separate, true);
            for (size_t frame = 0; frame < frames.size(); ++frame)
            {
                SCOPED_TRACE("frame " + std::to_string(frame));
                const Grid<Rgba> want = DofReference(scene.color, scene.depth, frames[frame]).Composite();
                EXPECT_LT(Compare(got[frame], want, [](int, int) { return true; }).rmse, 1e-3);
            }
            // Radius 0 makes scale and bias zero, so the last frame must return the input bit for
            // bit, even right after two blurred ones. This exact check relies on the 32-bit
            // permutations requested above.
            EXPECT_EQ(std::memcmp(got[2].texels.data(), scene.color.texels.data(), got[2].texels.size() * sizeof(Rgba)), 0);
        }
    }
}
