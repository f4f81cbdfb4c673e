// The shading-rate image effect end to end: its host code through the Vulkan effects backend on
// the framework's device (validation on), against the CPU model of the classification for
// synthetic history colour and motion.

#include "lum_vrs.h"
#include "lum_vk.h"
#include "vrs_reference.h"

#include "render/tests/gpu_readback.h"
#include "render/tests/gpu_test_fixture.h"
#include "tests/lum_vk_gpu_test_helpers.h"

#include <gtest/gtest.h>
#include <vulkan/vulkan.h>

#include <cstring>
#include <functional>
#include <memory>
#include <set>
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
        using lumora::test::ReferenceShadingRates;
        using lumora::test::VrsInputs;

        // A fixed integer mix with wrapping unsigned arithmetic, so every run and every machine
        // builds the same picture. Hash(0, 0) is 0, which makes the top left region pattern 0, the
        // flat one.
        uint32_t Hash(uint32_t x, uint32_t y)
        {
            uint32_t h = x * 73856093u ^ y * 19349663u;
            h ^= h >> 13;
            h *= 0x5bd1e995u;
            return h ^ (h >> 15);
        }

        // Grey level of one pixel of a pattern. Contrasts: none (flat), 0.004 per pixel (a
        // gradient, coarse even when still), 0.1 (coarse only when moving fast), 0.6 (never
        // coarse), in stripes along either axis, a 1-pixel checker and 2-pixel columns (coarse at
        // 2 but not at 4 horizontally).
        float Pattern(uint32_t pattern, uint32_t x, uint32_t y)
        {
            // Callers pass 0 to 7, so the default branch is pattern 7, the strong one-pixel
            // columns.
            switch (pattern)
            {
                case 0: return 0.5f;
                case 1: return ((x + y) & 1) != 0 ? 0.8f : 0.2f;
                case 2: return (y & 1) != 0 ? 0.8f : 0.2f;
                case 3: return (x & 1) != 0 ? 0.55f : 0.45f;
                case 4: return 0.3f + 0.004f * float((x + y) & 7);
                // A ramp along the diagonal that repeats every 8 pixels: it climbs from 0.3 to
                // 0.328 in steps of 0.004, then falls back to 0.3.
                case 5: return ((x >> 1) & 1) != 0 ? 0.8f : 0.2f;
                // The shift pairs neighbouring columns: x = 0 and 1 are dark, 2 and 3 bright, 4
                // and 5 dark again.
                case 6: return (y & 1) != 0 ? 0.55f : 0.45f;
                default: return (x & 1) != 0 ? 0.8f : 0.2f;
            }
        }

        // Patterns per 32 x 32 region; one region kind in nine mixes patterns per 8 x 8 cell.
        // The motion is uniform, in pixels, stored as the sample stores it (previous minus
        // current texture coordinate) and read back with a scale of (-1, -1).
        VrsInputs MakeInputs(uint32_t width, uint32_t height, float motionX, float motionY)
        {
            VrsInputs in;
            in.width  = width;
            in.height = height;
            // Widening to size_t first keeps the product out of 32-bit arithmetic. Colour has four
            // floats per pixel and motion two, tightly packed, as Upload expects.
            in.color.resize(size_t(width) * height * 4);
            in.motion.resize(size_t(width) * height * 2);
            in.scale[0]       = -1.0f;
            in.scale[1]       = -1.0f;
            // The cutoff lies between the gradient's step of 0.004 and the weak stripes' contrast
            // of 0.1, so the patterns fall on both sides of it.
            in.varianceCutoff = 0.015f;
            in.motionFactor   = 0.01f;
            for (uint32_t y = 0; y < height; ++y)
                for (uint32_t x = 0; x < width; ++x)
                {
                    // The remainder runs from 0 to 8, one more than there are patterns; 8 marks a
                    // mixed region.
                    uint32_t pattern = Hash(x / 32, y / 32) % 9;
                    // The second hash works on 8 x 8 cells, so a 32 x 32 region gets sixteen
                    // draws. Adding 1000 to x keeps these inputs apart from the region hash, and
                    // the remainder by 8 cannot give the marker 8 again.
                    if (pattern == 8)
                        pattern = Hash(x / 8 + 1000, y / 8) % 8;
                    const float v = Pattern(pattern, x, y);
                    float*      c = &in.color[(size_t(y) * width + x) * 4];
                    c[0] = c[1] = c[2] = v;
                    c[3]               = 1.0f;
                    // Pixels become a fraction of the image, with the sign turned. A motion of
                    // 1.25 pixels at width 1920 is stored as -1.25 / 1920, about -0.00065, and the
                    // scale of -1 makes it positive again.
                    in.motion[(size_t(y) * width + x) * 2]     = -motionX / float(width);
                    in.motion[(size_t(y) * width + x) * 2 + 1] = -motionY / float(height);
                }
            return in;
        }

        // Copies a host buffer into an image and leaves it for compute shaders in the given layout.
        void Upload(VkCommandBuffer cmd, VkBuffer source, VkImage image, uint32_t width, uint32_t height,
                    VkImageLayout layout = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL)
        {
            // Zero row length and image height tell Vulkan that the buffer is tightly packed,
            // which matches the way the inputs are laid out.
            const VkBufferImageCopy region = { 0, 0, 0, { VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1 }, { 0, 0, 0 }, { width, height, 1 } };
            // The old layout UNDEFINED lets the driver drop what the image held; that is fine
            // because the copy covers all of it.
            Barrier(cmd, image, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 0, VK_ACCESS_TRANSFER_WRITE_BIT,
                    VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT);
            vkCmdCopyBufferToImage(cmd, source, image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);
            // Covers shader reads and writes because the same helper prepares the sampled inputs
            // and the storage image. The layout passed in must fit the state that the image is
            // later declared with: read-only for the inputs, GENERAL for the output.
            Barrier(cmd, image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, layout, VK_ACCESS_TRANSFER_WRITE_BIT,
                    VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT);
        }

        class LumVrsGpuTest : public GpuTest
        {
        protected:
            // The base set-up has to run first, as it provides the device that the backend is
            // built on. A failed assertion here keeps the test body from running.
            void SetUp() override
            {
                GpuTest::SetUp();
                ASSERT_EQ(lumtest::CreateVkBackend(GetDevice(), m_device, m_scratch, m_interface), LUM_OK);
            }

            // Creates a context, runs one dispatch over the inputs into an image prefilled with
            // 0xFF and returns the image's bytes, row major.
            std::vector<uint8_t> Run(const VrsInputs& in, uint32_t tileSize, bool additionalRates)
            {
                // Each run makes its own context because flags and tile size are fixed at creation
                // and select the shader permutation.
                LumVrsContextDescription description = {};
                description.flags                    = additionalRates ? LUM_VRS_ALLOW_ADDITIONAL_SHADING_RATES : 0u;
                description.shadingRateImageTileSize = tileSize;
                description.backendInterface         = m_interface;
                auto context                         = std::make_unique<LumVrsContext>();
                EXPECT_EQ(lumVrsContextCreate(context.get(), &description), LUM_OK);

                // The output image takes its size from the effect's own function, so that function
                // is tested too: 1917 x 1079 at tile size 8 gives 240 x 135 texels.
                uint32_t tilesX = 0, tilesY = 0;
                EXPECT_EQ(lumVrsGetImageSizeFromeRenderResolution(&tilesX, &tilesY, in.width, in.height, tileSize), LUM_OK);

                Objects            objects;
                const VkDeviceSize colorBytes  = VkDeviceSize(in.color.size()) * sizeof(float);
                const VkDeviceSize motionBytes = VkDeviceSize(in.motion.size()) * sizeof(float);
                // R8_UINT has one byte per texel, so the byte count equals the tile count and the
                // readback can be compared without any stride.
                const VkDeviceSize rateBytes   = VkDeviceSize(tilesX) * tilesY;
                const VkImageUsageFlags input  = VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
                // The inputs are filled by a copy and then sampled, hence the two usage bits.
                const VkImage color  = CreateImage(objects, VK_FORMAT_R32G32B32A32_SFLOAT, in.width, in.height, input);
                const VkImage motion = CreateImage(objects, VK_FORMAT_R32G32_SFLOAT, in.width, in.height, input);
                // A plain storage image: the shading-rate usage needs a device feature lavapipe lacks.
                const VkImage rates = CreateImage(objects, VK_FORMAT_R8_UINT, tilesX, tilesY,
                                                  VK_IMAGE_USAGE_STORAGE_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT);
                auto [colorUpload, colorData]   = CreateHostBuffer(objects, colorBytes, VK_BUFFER_USAGE_TRANSFER_SRC_BIT);
                auto [motionUpload, motionData] = CreateHostBuffer(objects, motionBytes, VK_BUFFER_USAGE_TRANSFER_SRC_BIT);
                auto [sentinel, sentinelData]   = CreateHostBuffer(objects, rateBytes, VK_BUFFER_USAGE_TRANSFER_SRC_BIT);
                auto [readback, readbackData]   = CreateHostBuffer(objects, rateBytes, VK_BUFFER_USAGE_TRANSFER_DST_BIT);
                std::memcpy(colorData, in.color.data(), colorBytes);
                std::memcpy(motionData, in.motion.data(), motionBytes);
                // 0xFF is not a rate the reference is expected to give, so a texel that the shader
                // skipped shows up in the result.
                std::memset(sentinelData, 0xFF, rateBytes);

                // The descriptions repeat format and size of the Vulkan images in the effect's own
                // terms. The two have to be kept in step, as a bare VkImage handle carries
                // neither.
                const LumResourceDescription colorDescription  = { LUM_RESOURCE_TYPE_TEXTURE2D, LUM_SURFACE_FORMAT_R32G32B32A32_FLOAT, in.width,
                                                                   in.height, 1, 1, LUM_RESOURCE_FLAGS_NONE, LUM_RESOURCE_USAGE_READ_ONLY };
                const LumResourceDescription motionDescription = { LUM_RESOURCE_TYPE_TEXTURE2D, LUM_SURFACE_FORMAT_R32G32_FLOAT, in.width,
                                                                   in.height, 1, 1, LUM_RESOURCE_FLAGS_NONE, LUM_RESOURCE_USAGE_READ_ONLY };
                const LumResourceDescription rateDescription   = { LUM_RESOURCE_TYPE_TEXTURE2D, LUM_SURFACE_FORMAT_R8_UINT, tilesX, tilesY,
                                                                   1, 1, LUM_RESOURCE_FLAGS_NONE, LUM_RESOURCE_USAGE_UAV };
                LumVrsDispatchDescription dispatch = {};
                // The resource states name what Upload leaves behind: the inputs readable by
                // compute, the output ready for unordered access.
                dispatch.historyColor  = lumGetResourceVK(color, colorDescription, u"VRS_History", LUM_RESOURCE_STATE_PIXEL_COMPUTE_READ);
                dispatch.motionVectors = lumGetResourceVK(motion, motionDescription, u"VRS_Motion", LUM_RESOURCE_STATE_PIXEL_COMPUTE_READ);
                dispatch.output        = lumGetResourceVK(rates, rateDescription, u"VRS_Image", LUM_RESOURCE_STATE_UNORDERED_ACCESS);
                dispatch.renderSize[0] = in.width;
                dispatch.renderSize[1] = in.height;
                dispatch.varianceCutoff       = in.varianceCutoff;
                dispatch.motionFactor         = in.motionFactor;
                dispatch.tileSize             = tileSize;
                dispatch.motionVectorScale[0] = in.scale[0];
                dispatch.motionVectorScale[1] = in.scale[1];

                const VkBufferImageCopy rateRegion = { 0, 0, 0, { VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1 }, { 0, 0, 0 }, { tilesX, tilesY, 1 } };
                // The destroy and the readback below rely on the GPU having finished this work
                // when the call returns.
                RunOnGraphicsQueue([&](CommandList* pList) {
                    VkCommandBuffer cmd = pList->GetImpl()->VKCmdBuffer();
                    Upload(cmd, colorUpload, color, in.width, in.height);
                    Upload(cmd, motionUpload, motion, in.width, in.height);
                    Upload(cmd, sentinel, rates, tilesX, tilesY, VK_IMAGE_LAYOUT_GENERAL);
                    // The command buffer is known only inside the callback, so the description is
                    // completed here, just before use.
                    dispatch.commandList = cmd;
                    EXPECT_EQ(lumVrsContextDispatch(context.get(), &dispatch), LUM_OK);
                    // Makes the shader's writes visible to the copy and moves the image from
                    // GENERAL to the layout the copy names. Without it the readback could catch
                    // texels still holding the sentinel.
                    Barrier(cmd, rates, VK_IMAGE_LAYOUT_GENERAL, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_ACCESS_SHADER_WRITE_BIT,
                            VK_ACCESS_TRANSFER_READ_BIT, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT);
                    vkCmdCopyImageToBuffer(cmd, rates, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, readback, 1, &rateRegion);
                    // Waiting for the queue alone does not make transfer writes visible to the
                    // CPU; Vulkan asks for this barrier to the host stage before the mapped memory
                    // is read.
                    VkMemoryBarrier hostRead = { VK_STRUCTURE_TYPE_MEMORY_BARRIER, nullptr, VK_ACCESS_TRANSFER_WRITE_BIT, VK_ACCESS_HOST_READ_BIT };
                    vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0, 1, &hostRead, 0, nullptr, 0, nullptr);
                });
                // Comes after the submitted work, because the recorded commands use the pipeline
                // that this call releases.
                EXPECT_EQ(lumVrsContextDestroy(context.get()), LUM_OK);

                // Copies the bytes out so that the result does not depend on the mapped buffer,
                // whose owner is local to this function.
                std::vector<uint8_t> out(rateBytes);
                std::memcpy(out.data(), readbackData, rateBytes);
                return out;
            }

            // Members, so that the backend's interface and its scratch memory outlive each context
            // made from them in Run().
            LumDevice         m_device = nullptr;
            std::vector<char> m_scratch;
            LumInterface      m_interface = {};
        };

        // Every tile size with and without the additional rates, at an even and an odd size, for
        // still, slow and fast motion: the image equals the reference byte for byte, so every
        // texel is written (none keeps the 0xFF it started with), and without the flag no rate is
        // coarser than 2 x 2.
        TEST_F(LumVrsGpuTest, ImageMatchesTheReference)
        {
            // The values are pixels per frame step as handed to MakeInputs, with both signs used
            // so that a mistake in direction cannot cancel out.
            struct Motion
            {
                const char* name;
                float       x, y; // pixels, fractions away from the texel grid
            };
            const Motion motions[] = { { "still", 0.0f, 0.0f }, { "slow", 1.25f, -0.75f }, { "fast", -17.25f, 9.75f } };
            // Neither height is a multiple of 16 or 32, so partial tiles occur at both sizes. The
            // second also cuts the last column: 1917 is 119 tiles of 16 plus 13 pixels.
            const uint32_t sizes[][2] = { { 1920, 1080 }, { 1917, 1079 } };
            for (const auto& size : sizes)
                for (const Motion& motion : motions)
                {
                    // The inputs do not depend on tile size or flag, so one set serves six runs;
                    // the whole test makes 2 x 3 x 6 = 36.
                    const VrsInputs in = MakeInputs(size[0], size[1], motion.x, motion.y);
                    for (uint32_t tileSize : { 8u, 16u, 32u })
                        for (bool additionalRates : { false, true })
                        {
                            SCOPED_TRACE(std::to_string(size[0]) + " x " + std::to_string(size[1]) + ", " + motion.name + ", tile " +
                                         std::to_string(tileSize) + (additionalRates ? ", additional rates" : ""));
                            const std::vector<uint8_t> got  = Run(in, tileSize, additionalRates);
                            const std::vector<uint8_t> want = ReferenceShadingRates(in, tileSize, additionalRates);
                            // Has to stop the run on failure, as the loop below indexes both
                            // vectors with the same i.
                            ASSERT_EQ(got.size(), want.size());
                            size_t mismatches = 0, first = 0;
                            // The increment sits behind the comparison, so it counts mismatches
                            // alone, and its old value is 0 just once, which records the first.
                            // Reporting a count and one texel avoids thousands of failure lines.
                            for (size_t i = 0; i < want.size(); ++i)
                                if (got[i] != want[i] && mismatches++ == 0)
                                    first = i;
                            EXPECT_EQ(mismatches, 0u) << "first at texel " << first << ": got " << int(got[first]) << ", want " << int(want[first]);
                            const std::set<uint8_t> seen(got.begin(), got.end());
                            EXPECT_EQ(seen.count(0xFF), 0u);
                            // A rate holds the power of two of its width in bits 2 and 3 and that
                            // of its height in bits 0 and 1. So 0 is 1 x 1, 1 is 1 x 2, 4 is 2 x 1
                            // and 5 is 2 x 2.
                            if (!additionalRates)
                            {
                                for (uint8_t rate : seen)
                                    EXPECT_TRUE(rate == 0 || rate == 1 || rate == 4 || rate == 5) << "rate " << int(rate);
                            }
                            // The fixture reaches at least four rates (4 x 4 among them with the flag)
                            // in every run.
                            EXPECT_GE(seen.size(), 4u);
                            // 10 is (2 << 2) | 2, the 4 x 4 rate. Asking for it shows that the
                            // flag reached the shader, which a match with few distinct rates would
                            // not prove.
                            if (additionalRates)
                            {
                                EXPECT_EQ(seen.count(10), 1u);
                            }
                        }
                }
        }
    }
}
