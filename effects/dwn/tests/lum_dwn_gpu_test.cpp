// The downsampler end to end: its host code through the Vulkan effects backend on the framework's
// device (validation on), against the CPU reduction of the texture's mip 0.

#include "lum_dwn.h"
#include "lum_vk.h"

#include "dwn_gpu_test_helpers.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace vessra
{
    namespace
    {
        using namespace dwntest;

        // Any format other than R32_SFLOAT is reported as 16-bit RGBA float, so a shape in a third
        // format needs its own case here, or the effect is told the wrong format.
        LumSurfaceFormat SurfaceFormat(VkFormat format)
        {
            return format == VK_FORMAT_R32_SFLOAT ? LUM_SURFACE_FORMAT_R32_FLOAT : LUM_SURFACE_FORMAT_R16G16B16A16_FLOAT;
        }

        // Sets up the Vulkan backend interface for each test and offers Run, which takes one
        // context through create, dispatches and destroy on a real image. Its tests compare the
        // resulting levels with the CPU chain or just exercise creation and release.
        class LumDwnGpuTest : public GpuTest
        {
        protected:
            void SetUp() override
            {
                // The base has to run first because it provides the device whose handles are read
                // next.
                GpuTest::SetUp();
                DeviceInternal*              device      = GetDevice()->GetImpl();
                const LumVkDeviceDescription description = { device->VKDevice(), device->VKPhysicalDevice(), nullptr };
                m_device                                 = lumGetDeviceVK(&description);
                // The scratch memory is sized for one context, and the same count goes to the
                // interface below. The two have to change together, and a test that needs two live
                // contexts has to raise both.
                m_scratch.resize(lumGetScratchMemorySizeVK(device->VKPhysicalDevice(), 1));
                // A fatal failure in SetUp makes gtest skip the test body, so no test runs with an
                // interface that was not filled.
                ASSERT_EQ(lumGetInterfaceVK(&m_interface, m_device, m_scratch.data(), m_scratch.size(), 1), LUM_OK);
            }

            // Creates a context, dispatches it `dispatches` times on the texture (mips 1 and up
            // cleared to the sentinel before each), destroys it and returns the texture's levels.
            std::vector<std::vector<Level>> Run(const Shape& shape, const SourceData& source, uint32_t flags, uint32_t filter, uint32_t dispatches)
            {
                LumDwnContextDescription description = {};
                description.flags                    = flags;
                description.downsampleFilter         = filter;
                description.backendInterface         = m_interface;
                auto context                         = std::make_unique<LumDwnContext>();
                // One context serves all the dispatches, so whatever its counters hold after one
                // dispatch is what the next one starts from.
                EXPECT_EQ(lumDwnContextCreate(context.get(), &description), LUM_OK);

                const uint32_t   mipCount = MipCount(shape);
                Objects          objects;
                const VkImage    image    = CreateTestImage(objects, shape);
                const HostBuffer upload   = MakeUpload(objects, shape, source);
                const Readback   readback = MakeReadback(objects, shape);

                // A cube is described as a 2D texture whose depth is its slice count, so six faces
                // arrive as six array slices. The mip count is the texture's real one, which may
                // be shorter than the full chain.
                const LumResourceDescription textureDescription = {
                    LUM_RESOURCE_TYPE_TEXTURE2D, SurfaceFormat(shape.format), shape.width, shape.height, shape.slices, mipCount,
                    LUM_RESOURCE_FLAGS_NONE, LUM_RESOURCE_USAGE_UAV | LUM_RESOURCE_USAGE_ARRAYVIEW };
                LumDwnDispatchDescription dispatch = {};
                // The state declared here has to match the image's layout whenever the effect is
                // dispatched, which is why the barriers below return the image to the shader-read
                // layout. The effect is in turn expected to leave the image in that state, since
                // the next barrier starts from it.
                dispatch.resource = lumGetResourceVK(image, textureDescription, u"DWN_Test", LUM_RESOURCE_STATE_PIXEL_COMPUTE_READ);

                RunOnGraphicsQueue([&](CommandList* pList) {
                    VkCommandBuffer cmd = pList->GetImpl()->VKCmdBuffer();
                    ImageBarrier(cmd, image, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 0, VK_ACCESS_TRANSFER_WRITE_BIT,
                                 VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, mipCount);
                    RecordUpload(cmd, image, upload, shape);
                    ImageBarrier(cmd, image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
                                 VK_ACCESS_TRANSFER_WRITE_BIT, VK_ACCESS_SHADER_READ_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT,
                                 VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT | VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, 0, mipCount);
                });
                // Each dispatch gets a command list and a submission of its own, as it would in
                // successive frames.
                for (uint32_t i = 0; i < dispatches; ++i)
                    RunOnGraphicsQueue([&](CommandList* pList) {
                        VkCommandBuffer cmd = pList->GetImpl()->VKCmdBuffer();
                        // Wipe mips 1 and up: each dispatch must write all of them again.
                        ImageBarrier(cmd, image, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                                     VK_ACCESS_SHADER_WRITE_BIT, VK_ACCESS_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT,
                                     VK_PIPELINE_STAGE_TRANSFER_BIT, 1, mipCount - 1);
                        const VkClearColorValue       sentinel = { { kSentinel, kSentinel, kSentinel, kSentinel } };
                        // Mip 0 is spared because it is the source of each dispatch, so the
                        // texture needs at least two levels for this range to be valid.
                        const VkImageSubresourceRange rest     = { VK_IMAGE_ASPECT_COLOR_BIT, 1, mipCount - 1, 0, shape.slices };
                        vkCmdClearColorImage(cmd, image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &sentinel, 1, &rest);
                        ImageBarrier(cmd, image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
                                     VK_ACCESS_TRANSFER_WRITE_BIT, VK_ACCESS_SHADER_READ_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT,
                                     VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, 1, mipCount - 1);
                        // Only the command list changes between dispatches; the rest of the
                        // description is reused. The effect records into this list, and the work
                        // runs once the lambda has returned.
                        dispatch.commandList = cmd;
                        EXPECT_EQ(lumDwnContextDispatch(context.get(), &dispatch), LUM_OK);
                    });
                RunOnGraphicsQueue([&](CommandList* pList) {
                    VkCommandBuffer cmd = pList->GetImpl()->VKCmdBuffer();
                    // The old layout is the shader-read one for all levels, so this too relies on
                    // the effect having put back the levels it wrote.
                    ImageBarrier(cmd, image, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                                 VK_ACCESS_SHADER_WRITE_BIT, VK_ACCESS_TRANSFER_READ_BIT, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT,
                                 VK_PIPELINE_STAGE_TRANSFER_BIT, 0, mipCount);
                    RecordReadback(cmd, image, readback, shape);
                });
                // The context goes only after the last submission, because its pipeline and
                // counter buffer are in use until then.
                EXPECT_EQ(lumDwnContextDestroy(context.get()), LUM_OK);
                return ReadLevels(readback, shape);
            }

            LumDevice         m_device = nullptr;
            // Backing memory for m_interface: it has to outlive every context made from the
            // interface and must not be resized while one exists.
            std::vector<char> m_scratch;
            LumInterface      m_interface = {};
        };

        // The flags lavapipe and the sample use, on a cube map seen as six slices and on an odd
        // 2D texture, dispatched twice in a row: the counters the first dispatch leaves must let
        // the second finish the tail levels.
        TEST_F(LumDwnGpuTest, DispatchesFillTheChainTwiceInARow)
        {
            // The filter appears twice, as the API constant given to the effect and as the enum
            // given to the CPU reduction; both have to name the same filter or the comparison
            // means nothing.
            struct Case
            {
                Shape    shape;
                uint32_t flags;
                uint32_t filter;
                Filter   reference;
            };
            // Each case takes a different filter and a different mix of flags. In the last one the
            // trailing 5 is the mip count, so levels 1 to 4 are written and checked.
            const Case cases[] = {
                { { "Cube", 128, 128, 6, VK_FORMAT_R16G16B16A16_SFLOAT, true }, LUM_DWN_MATH_PACKED, LUM_DWN_DOWNSAMPLE_FILTER_MEAN, Filter::Mean },
                { { "Odd2D", 517, 300, 1, VK_FORMAT_R32_SFLOAT, false }, LUM_DWN_SAMPLER_LINEAR | LUM_DWN_WAVE_INTEROP_LDS,
                  LUM_DWN_DOWNSAMPLE_FILTER_MIN, Filter::Min },
                // Five of the chain's nine levels: the levels past the texture's last mip are not
                // written (their array elements name mip 0), and mip 0 stays as it was.
                { { "FiveMips", 256, 256, 2, VK_FORMAT_R16G16B16A16_SFLOAT, false, 5 }, LUM_DWN_MATH_NONPACKED,
                  LUM_DWN_DOWNSAMPLE_FILTER_MAX, Filter::Max },
            };
            for (const Case& c : cases)
            {
                SCOPED_TRACE(c.shape.name);
                const SourceData source = MakeSource(c.shape);
                // Run clears the mips before each dispatch, so the levels returned here were
                // written by the second one alone.
                const auto       levels = Run(c.shape, source, c.flags, c.filter, 2);
                ExpectChainsMatch(levels, ReferenceChain(c.shape, source, c.reference), Channels(c.shape.format),
                                  (c.flags & LUM_DWN_MATH_PACKED) ? kToleranceHalf : kToleranceFull);
            }
        }

        // Every flag and filter combination makes its pipeline through the backend, with the
        // effect's own static sampler, and releases it (validation watching both).
        TEST_F(LumDwnGpuTest, EveryFlagCombinationCreatesAndDestroys)
        {
            // These are the eight subsets of the three flags, so together with the three filters
            // the test makes 24 contexts.
            const uint32_t flagSets[] = { 0,
                                          LUM_DWN_SAMPLER_LINEAR,
                                          LUM_DWN_WAVE_INTEROP_LDS,
                                          LUM_DWN_MATH_PACKED,
                                          LUM_DWN_SAMPLER_LINEAR | LUM_DWN_WAVE_INTEROP_LDS,
                                          LUM_DWN_SAMPLER_LINEAR | LUM_DWN_MATH_PACKED,
                                          LUM_DWN_WAVE_INTEROP_LDS | LUM_DWN_MATH_PACKED,
                                          LUM_DWN_SAMPLER_LINEAR | LUM_DWN_WAVE_INTEROP_LDS | LUM_DWN_MATH_PACKED };
            for (uint32_t flags : flagSets)
                for (uint32_t filter = 0; filter < 3; ++filter)
                {
                    SCOPED_TRACE("flags " + std::to_string(flags) + " filter " + std::to_string(filter));
                    LumDwnContextDescription description = {};
                    description.flags                    = flags;
                    description.downsampleFilter         = filter;
                    description.backendInterface         = m_interface;
                    auto context                         = std::make_unique<LumDwnContext>();
                    EXPECT_EQ(lumDwnContextCreate(context.get(), &description), LUM_OK);
                    // Destroying inside the loop matters: the fixture's scratch memory has room
                    // for one context, so the next create depends on this release.
                    EXPECT_EQ(lumDwnContextDestroy(context.get()), LUM_OK);
                }
        }
    }
}
