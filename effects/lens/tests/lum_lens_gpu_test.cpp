// The lens effect end to end: its host code through the Vulkan effects backend on the framework's
// device (validation on), against a CPU model of the lens: the grain's integer hash, a bilinear
// fetch with clamped addressing, and the falloff in double precision.

#include "lum_lens.h"
#include "lum_vk.h"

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
        // One more than 1920 and 1080, so two edge cases are covered: the integer centre (960,
        // 540) lies half a pixel off the true middle, and the last column and row of 8 x 8 groups
        // hold a single pixel of the image.
        constexpr uint32_t kWidth    = 1921;
        constexpr uint32_t kHeight   = 1081;
        constexpr uint32_t kChannels = 4;

        // Image in float RGBA, row major.
        struct Image
        {
            uint32_t           width  = 0;
            uint32_t           height = 0;
            std::vector<float> texels;

            // Clamps out-of-range coordinates to the edge, so Bilinear can ask for a neighbour
            // without checking: column -1 reads column 0 and column 1921 reads 1920. The image
            // must have at least one texel, because std::clamp needs its low bound not to exceed
            // the high one.
            float At(int x, int y, uint32_t c) const
            {
                x = std::clamp(x, 0, int(width) - 1);
                y = std::clamp(y, 0, int(height) - 1);
                // The index is widened to size_t before the multiplication. Texel (2, 1), channel
                // 1 is at (1 * 1921 + 2) * 4 + 1 = 7693.
                return texels[(size_t(y) * width + size_t(x)) * kChannels + c];
            }
            // Unlike At, this does not clamp; x and y must lie inside the image.
            float& Ref(uint32_t x, uint32_t y, uint32_t c) { return texels[(size_t(y) * width + x) * kChannels + c]; }
        };

        // A checker, gradients and a bright disc: edges in every direction for the aberration.
        Image MakeInput()
        {
            Image image{ kWidth, kHeight, std::vector<float>(size_t(kWidth) * kHeight * kChannels) };
            for (uint32_t y = 0; y < kHeight; ++y)
                for (uint32_t x = 0; x < kWidth; ++x)
                {
                    // Cells are 37 x 29 pixels. At (40, 10) the sum is 1 + 0, which is odd, so red
                    // is 0.1 there and blue takes its 0.7 factor.
                    const bool   checker = ((x / 37) + (y / 29)) % 2 == 0;
                    const double dx = double(x) - 1500.0, dy = double(y) - 300.0;
                    // Radius 200 around (1500, 300), so the disc spans columns 1300 to 1700 and
                    // rows 100 to 500 and lies wholly inside the frame.
                    const bool   disc = dx * dx + dy * dy < 200.0 * 200.0;
                    image.Ref(x, y, 0) = disc ? 1.0f : (checker ? 0.8f : 0.1f);
                    image.Ref(x, y, 1) = disc ? 1.0f : float(x) / kWidth;
                    // Blue steps the opposite way to red at the checker edges and grows down the
                    // image, so fetching the wrong channel or mixing up the axes changes the
                    // result.
                    image.Ref(x, y, 2) = disc ? 1.0f : (checker ? 0.2f : 0.7f) * float(y) / kHeight;
                    image.Ref(x, y, 3) = 1.0f;
                }
            return image;
        }

        // One set of effect parameters, given unchanged to both Run and Reference so that the two
        // sides compute the same lens. The name serves only as a label in failure messages.
        struct Settings
        {
            const char* name;
            float       grainScale;
            float       grainAmount;
            uint32_t    grainSeed;
            float       chromAb;
            float       vignette;
        };

        // Reference of the 32-bit hash the grain is defined by: one permuted congruential step.
        uint32_t Pcg(uint32_t value)
        {
            // Relies on unsigned arithmetic wrapping modulo 2^32; a wider or signed type would
            // give a different hash.
            const uint32_t state = value * 747796405u + 2891336453u;
            // The top four bits of the state choose the shift. It ranges from 0 + 4 to 15 + 4 =
            // 19, so it stays below the 32 bits of the word and is well defined.
            const uint32_t word  = ((state >> ((state >> 28u) + 4u)) ^ state) * 277803737u;
            return (word >> 22u) ^ word;
        }

        // Grain noise in [-1, 1]: the top 24 bits of the hash of (cell, seed), mapped linearly.
        double Noise(uint32_t cellX, uint32_t cellY, uint32_t seed)
        {
            // The seed is hashed first, then mixed with y, then with x, so cells (1, 2) and (2, 1)
            // go through different chains. The shift by 8 leaves 24 bits, which a 32-bit float can
            // also hold exactly.
            const uint32_t bits = Pcg(cellX ^ Pcg(cellY ^ Pcg(seed))) >> 8;
            // 0 maps to -1 and the largest value, 16777215, maps to +1.
            return double(bits) / 16777215.0 * 2.0 - 1.0;
        }

        // Bilinear fetch at a position in pixels (texel centres at +0.5), edges clamped.
        double Bilinear(const Image& image, double px, double py, uint32_t c)
        {
            // Moves texel centres to whole numbers: 10.5 becomes 10 with weight 0 on the next
            // texel, so a fetch at a centre returns that texel exactly.
            const double sx = px - 0.5, sy = py - 0.5;
            // It must be floor and not a cast, which rounds towards zero. A position of 0.2 gives
            // -0.3, hence texel -1 with weight 0.7 on texel 0; both read column 0 after clamping.
            const double fx = std::floor(sx), fy = std::floor(sy);
            const double ax = sx - fx, ay = sy - fy;
            const int    x  = int(fx), y = int(fy);
            const double top    = image.At(x, y, c) * (1.0 - ax) + image.At(x + 1, y, c) * ax;
            const double bottom = image.At(x, y + 1, c) * (1.0 - ax) + image.At(x + 1, y + 1, c) * ax;
            return top * (1.0 - ay) + bottom * ay;
        }

        // The lens as the effect defines it: red and blue fetched at the pixel's offset from the
        // centre scaled by 1 +- 0.005 chromAb r^2 (r = 1 at the corners), grain of amount / 16
        // per cell of grainScale pixels added to the three channels, then the falloff
        // (1 - vignette r^2 / 2)^2, clamped at 0.
        Image Reference(const Image& input, const Settings& s)
        {
            // Starting from a copy carries alpha over, since the loop below writes only the three
            // colour channels.
            Image        out = input;
            // Integer division is intended: the centre is (960, 540), the same one the host code
            // puts in the constants for this size, not (960.5, 540.5).
            const double cx = double(kWidth / 2), cy = double(kHeight / 2);
            for (uint32_t y = 0; y < kHeight; ++y)
                for (uint32_t x = 0; x < kWidth; ++x)
                {
                    const double dx = x + 0.5 - cx, dy = y + 0.5 - cy;
                    // Normalised by the centre's own distance to the origin corner. Texel (0, 0)
                    // gets about 0.9988 and the opposite corner texel about 1.0012, so r2 can
                    // slightly exceed 1.
                    const double r2 = (dx * dx + dy * dy) / (cx * cx + cy * cy);
                    double       rgb[3] = { input.At(int(x), int(y), 0), input.At(int(x), int(y), 1), input.At(int(x), int(y), 2) };
                    if (s.chromAb != 0.0f)
                    {
                        // With chromAb 6 and r2 = 1 the shift is 0.03, which moves a fetch 960
                        // pixels from the centre by about 29 pixels. Red goes outwards, past the
                        // frame near the edges, where it depends on the clamping; blue goes
                        // inwards and green stays at the pixel.
                        const double shift = 0.005 * s.chromAb * r2;
                        rgb[0] = Bilinear(input, cx + dx * (1.0 + shift), cy + dy * (1.0 + shift), 0);
                        rgb[2] = Bilinear(input, cx + dx * (1.0 - shift), cy + dy * (1.0 - shift), 2);
                    }
                    if (s.grainAmount != 0.0f)
                    {
                        // grainScale must be above 0. With a scale of 4, columns 0 to 3 share cell
                        // 0. An amount of 2 gives at most 2 / 16 = 0.125 either way.
                        const double grain = s.grainAmount / 16.0 *
                                             Noise(uint32_t(std::floor(x / s.grainScale)), uint32_t(std::floor(y / s.grainScale)), s.grainSeed);
                        // The same value goes into all three channels, so the grain is grey. It is
                        // added before the falloff, which therefore darkens it too. The sum is not
                        // clamped: 0.1 - 0.125 stays negative in the float output.
                        for (double& v : rgb)
                            v += grain;
                    }
                    // The clamp has to come before the square. With vignette 2 and r2 above 1 the
                    // base is negative, and squaring it would make the texel brighten again
                    // instead of staying black. With 0.6 and r2 = 1 the factor is 0.7 * 0.7 =
                    // 0.49.
                    const double falloff = std::pow(std::clamp(1.0 - 0.5 * s.vignette * r2, 0.0, 1.0), 2.0);
                    for (uint32_t c = 0; c < 3; ++c)
                        out.Ref(x, y, c) = float(rgb[c] * falloff);
                }
            return out;
        }

        // Overload of the helper with the test's format and size filled in. Four 32-bit floats per
        // texel match the layout of Image, so buffers and images can be copied without conversion.
        VkImage CreateImage(Objects& objects, VkImageUsageFlags usage)
        {
            return CreateImage(objects, VK_FORMAT_R32G32B32A32_SFLOAT, kWidth, kHeight, usage);
        }

        class LumLensGpuTest : public GpuTest
        {
        protected:
            void SetUp() override
            {
                // The base must be set up first, because the backend is built on the device it
                // provides. A fatal failure here keeps the test body from running.
                GpuTest::SetUp();
                ASSERT_EQ(lumtest::CreateVkBackend(GetDevice(), m_device, m_scratch, m_interface), LUM_OK);
            }

            // Creates a context, runs one dispatch of the settings on the input and returns the
            // output image.
            Image Run(const Image& input, const Settings& settings, uint32_t precision)
            {
                LumLensContextDescription description = {};
                description.outputFormat              = LUM_SURFACE_FORMAT_R32G32B32A32_FLOAT;
                description.floatPrecision            = precision;
                description.backendInterface          = m_interface;
                auto context                          = std::make_unique<LumLensContext>();
                // EXPECT instead of ASSERT, here and below, because the fatal form can only be
                // used in functions that return void.
                EXPECT_EQ(lumLensContextCreate(context.get(), &description), LUM_OK);

                Objects            objects;
                // 1921 * 1081 texels of 16 bytes, 33225616 in all. Both buffers and both memcpy
                // calls use this size, so the input must be kWidth x kHeight.
                const VkDeviceSize bytes  = VkDeviceSize(input.texels.size()) * sizeof(float);
                const VkImage      source = CreateImage(objects, VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT);
                const VkImage      target = CreateImage(objects, VK_IMAGE_USAGE_STORAGE_BIT | VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT);
                auto [upload, uploadData]     = CreateHostBuffer(objects, bytes, VK_BUFFER_USAGE_TRANSFER_SRC_BIT);
                auto [readback, readbackData] = CreateHostBuffer(objects, bytes, VK_BUFFER_USAGE_TRANSFER_DST_BIT);
                std::memcpy(uploadData, input.texels.data(), bytes);
                // Row length and image height of 0 mean tightly packed rows, as in Image. The same
                // region serves the upload and the readback.
                const VkBufferImageCopy region = { 0, 0, 0, { VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1 }, { 0, 0, 0 }, { kWidth, kHeight, 1 } };

                const LumResourceDescription sourceDescription = { LUM_RESOURCE_TYPE_TEXTURE2D, LUM_SURFACE_FORMAT_R32G32B32A32_FLOAT, kWidth, kHeight,
                                                                   1, 1, LUM_RESOURCE_FLAGS_NONE, LUM_RESOURCE_USAGE_READ_ONLY };
                LumResourceDescription       targetDescription = sourceDescription;
                targetDescription.usage                        = LUM_RESOURCE_USAGE_UAV;
                LumLensDispatchDescription dispatch = {};
                // The state given here has to agree with the layout the barriers below put the
                // images in before the dispatch: both are in the shader read layout at that point.
                dispatch.input         = lumGetResourceVK(source, sourceDescription, u"Lens_Input", LUM_RESOURCE_STATE_PIXEL_COMPUTE_READ);
                dispatch.output        = lumGetResourceVK(target, targetDescription, u"Lens_Output", LUM_RESOURCE_STATE_PIXEL_COMPUTE_READ);
                dispatch.renderSize[0] = kWidth;
                dispatch.renderSize[1] = kHeight;
                dispatch.grainScale    = settings.grainScale;
                dispatch.grainAmount   = settings.grainAmount;
                dispatch.grainSeed     = settings.grainSeed;
                dispatch.chromAb       = settings.chromAb;
                dispatch.vignette      = settings.vignette;

                // The readback memory is read soon after this call and the context is destroyed,
                // so both rely on the GPU having finished when it returns.
                RunOnGraphicsQueue([&](CommandList* pList) {
                    VkCommandBuffer cmd = pList->GetImpl()->VKCmdBuffer();
                    // An undefined old layout lets the driver discard the contents, which is fine
                    // as the copy overwrites the whole image.
                    Barrier(cmd, source, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 0, VK_ACCESS_TRANSFER_WRITE_BIT,
                            VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT);
                    vkCmdCopyBufferToImage(cmd, upload, source, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);
                    // Makes the uploaded texels visible to the compute shader; without it the
                    // dispatch could read the image before the copy is done.
                    Barrier(cmd, source, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_ACCESS_TRANSFER_WRITE_BIT,
                            VK_ACCESS_SHADER_READ_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT);
                    Barrier(cmd, target, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, 0, VK_ACCESS_SHADER_READ_BIT,
                            VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT);
                    // The command buffer exists only inside the callback, so this field is filled
                    // last.
                    dispatch.commandList = cmd;
                    EXPECT_EQ(lumLensContextDispatch(context.get(), &dispatch), LUM_OK);
                    // The old layout is shader read again, although the shader writes the image as
                    // storage: the effect is expected to return the output to the state it was
                    // registered with.
                    Barrier(cmd, target, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_ACCESS_SHADER_WRITE_BIT,
                            VK_ACCESS_TRANSFER_READ_BIT, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT);
                    vkCmdCopyImageToBuffer(cmd, target, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, readback, 1, &region);
                    // Makes the copied bytes visible to the host; finishing the work on the queue
                    // does not by itself guarantee that.
                    VkMemoryBarrier hostRead = { VK_STRUCTURE_TYPE_MEMORY_BARRIER, nullptr, VK_ACCESS_TRANSFER_WRITE_BIT, VK_ACCESS_HOST_READ_BIT };
                    vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0, 1, &hostRead, 0, nullptr, 0, nullptr);
                });
                // Destroyed only after the queue has run, as the recorded commands use the
                // context's pipeline.
                EXPECT_EQ(lumLensContextDestroy(context.get()), LUM_OK);

                Image output{ kWidth, kHeight, std::vector<float>(input.texels.size()) };
                std::memcpy(output.texels.data(), readbackData, bytes);
                return output;
            }

            LumDevice         m_device = nullptr;
            // Filled together with the interface in SetUp and kept beside it for the whole test,
            // because every Run hands the same interface to a new context.
            std::vector<char> m_scratch;
            LumInterface      m_interface = {};
        };

        // Largest |got - want| / (absolute + relative * |want|) over the colour channels; <= 1 passes.
        void ExpectClose(const Image& got, const Image& want, double absolute, double relative)
        {
            double   worst = 0.0;
            uint32_t worstX = 0, worstY = 0, worstC = 0;
            for (uint32_t y = 0; y < want.height; ++y)
                for (uint32_t x = 0; x < want.width; ++x)
                    for (uint32_t c = 0; c < 3; ++c)
                    {
                        const double w     = want.At(int(x), int(y), c);
                        // The tolerance grows with the expected value: for 0.8 with 1e-6 and 1e-5
                        // it is 9e-6. The absolute part must be above 0, since black texels would
                        // otherwise divide by zero.
                        const double error = std::abs(got.At(int(x), int(y), c) - w) / (absolute + relative * std::abs(w));
                        if (!(error <= worst))
                        {
                            worst  = error;
                            worstX = x, worstY = y, worstC = c;
                        }
                    }
            // A single expectation after the loops names the worst texel, instead of reporting one
            // failure per texel.
            EXPECT_LE(worst, 1.0) << "worst texel (" << worstX << ", " << worstY << ") channel " << worstC << ": got "
                                  << got.At(int(worstX), int(worstY), worstC) << ", want " << want.At(int(worstX), int(worstY), worstC);
        }

        // All intensities 0: the output is the input, bit for bit at 32 bits and within half
        // precision with packed math.
        TEST_F(LumLensGpuTest, ZeroIntensitiesCopyTheInput)
        {
            const Image    input = MakeInput();
            // Seed 7 is there although the amount is 0: the seed must have no effect on its own.
            const Settings none  = { "none", 1.0f, 0.0f, 7, 0.0f, 0.0f };
            const Image    full  = Run(input, none, LUM_LENS_FLOAT_PRECISION_32BIT);
            // The byte comparison covers alpha too, which ExpectClose leaves out.
            EXPECT_EQ(std::memcmp(full.texels.data(), input.texels.data(), input.texels.size() * sizeof(float)), 0);
            // Half precision has 11 significant bits, so rounding costs at most about 0.0005 of
            // the value, inside the relative 1e-3.
            ExpectClose(Run(input, none, LUM_LENS_FLOAT_PRECISION_16BIT), input, 1e-4, 1e-3);
        }

        // Each term alone, then all together, against the CPU model.
        TEST_F(LumLensGpuTest, EachTermMatchesTheReference)
        {
            struct Case
            {
                Settings settings;
                double   absolute; // bilinear weights are not exact in hardware filtering
            };
            // The loose 5e-3 goes with the two cases that use the aberration. A filter weight off
            // by 1/256 across the red checker edge from 0.1 to 0.8 already changes the result by
            // about 0.0027. The other cases fetch no fractional positions and can be held to 1e-6.
            const Case cases[] = {
                { { "grain seed 0", 1.0f, 0.7f, 0, 0.0f, 0.0f }, 1e-6 },
                { { "grain seed 1, 4-pixel cells", 4.0f, 2.0f, 1, 0.0f, 0.0f }, 1e-6 },
                { { "aberration", 1.0f, 0.0f, 0, 6.0f, 0.0f }, 5e-3 },
                { { "vignette", 1.0f, 0.0f, 0, 0.0f, 0.6f }, 1e-6 },
                { { "vignette past black", 1.0f, 0.0f, 0, 0.0f, 2.0f }, 1e-6 },
                { { "all", 2.0f, 0.7f, 3, 1.65f, 0.6f }, 5e-3 },
            };
            const Image input = MakeInput();
            for (const Case& c : cases)
            {
                SCOPED_TRACE(c.settings.name);
                const Image got  = Run(input, c.settings, LUM_LENS_FLOAT_PRECISION_32BIT);
                const Image want = Reference(input, c.settings);
                ExpectClose(got, want, c.absolute, 1e-5);
                // The same double precision reference with wider bounds: for an expected 0.8 and
                // an absolute 1e-6 the tolerance is about 3.6e-3.
                ExpectClose(Run(input, c.settings, LUM_LENS_FLOAT_PRECISION_16BIT), want, c.absolute + 2e-3, 2e-3);

                // Only with the other two terms off is the output minus the input the grain alone.
                if (c.settings.grainAmount != 0.0f && c.settings.chromAb == 0.0f && c.settings.vignette == 0.0f)
                {
                    // The grain has no bias: its mean over the frame is near 0.
                    double sum = 0.0;
                    // Green is enough, as the three channels carry the same grain.
                    for (size_t i = 0; i < got.texels.size(); i += kChannels)
                        sum += got.texels[i + 1] - input.texels[i + 1];
                    // The bound scales with the amount: 0.0014 for 0.7 and 0.004 for 2. Cells of 4
                    // pixels still leave 481 * 271 = 130351 samples, so the expected random
                    // deviation of the mean is roughly a twentieth of the bound.
                    EXPECT_NEAR(sum / double(kWidth * kHeight), 0.0, 2e-3 * c.settings.grainAmount);
                }
                if (c.settings.vignette != 0.0f && c.settings.grainAmount == 0.0f && c.settings.chromAb == 0.0f)
                {
                    // The corner texel's factor from its distance to the centre (960, 540).
                    const double r2     = (959.5 * 959.5 + 539.5 * 539.5) / (960.0 * 960.0 + 540.0 * 540.0);
                    const double factor = std::pow(std::max(0.0, 1.0 - 0.5 * c.settings.vignette * r2), 2.0);
                    EXPECT_NEAR(got.At(0, 0, 1), input.At(0, 0, 1) * factor, 1e-6);
                }
            }
        }
    }
}
