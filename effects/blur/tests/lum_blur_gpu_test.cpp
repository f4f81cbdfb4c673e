// The blur end to end: its host code through the Vulkan effects backend on the framework's
// device (validation on), against a double-precision Gaussian of the same input on the CPU.

#include "lum_blur.h"
#include "lum_vk.h"

#include "../../dwn/tests/dwn_gpu_test_helpers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace vessra
{
    namespace
    {
        using namespace dwntest;

        // Texels are stored row by row with this many values each, so channel c of (x, y) sits at
        // (y * width + x) * kChannels + c in the inputs, the references and both host buffers.
        constexpr uint32_t kChannels = 4;
        // Indexed by Pair::permutation, whose value also becomes the dispatch bit 1u <<
        // permutation. The order has to follow the weight sets of the blur, or the reference is
        // computed with another sigma than the shader uses.
        constexpr float    kSigmas[LUM_BLUR_KERNEL_PERMUTATION_COUNT] = { 1.6f, 2.8f, 4.0f };
        // Content is in [0, 1]. 32-bit math: a few float roundings over at most 42 taps. 16-bit
        // math: the weights and every partial sum round to half (2^-11 relative), then the
        // output rounds once more, about four half-ulps at 1.0 in the worst texel.
        constexpr double kToleranceFull = 1e-5;
        // Half of the spacing of 16-bit floats at 1.0 is 2^-11, about 0.00049; four of them come
        // to 0.00195, just under this bound.
        constexpr double kToleranceHalf = 2e-3;
        // Written over the output before each dispatch: a texel the blur misses shows.
        constexpr float kSentinel = 7.0f;

        // The format fields describe one texel layout to different consumers: format to Vulkan,
        // surfaceFormat to the blur. They have to change together, because the helpers branch on
        // format alone and treat everything but 32-bit float as 16-bit.
        struct Precision
        {
            const char* name;
            uint32_t    floatPrecision;
            VkFormat    format;
            LumSurfaceFormat surfaceFormat;
            double      tolerance;
        };
        const Precision kFull = { "fp32", LUM_BLUR_FLOAT_PRECISION_32BIT, VK_FORMAT_R32G32B32A32_SFLOAT,
                                  LUM_SURFACE_FORMAT_R32G32B32A32_FLOAT, kToleranceFull };
        const Precision kHalf = { "fp16", LUM_BLUR_FLOAT_PRECISION_16BIT, VK_FORMAT_R16G16B16A16_SFLOAT,
                                  LUM_SURFACE_FORMAT_R16G16B16A16_FLOAT, kToleranceHalf };

        // Four channels of 4 bytes make 16, four of 2 bytes make 8. The result sizes both the
        // upload and the readback buffer, so it must agree with the element type used in the casts
        // on their data.
        uint32_t TexelBytes(const Precision& p) { return p.format == VK_FORMAT_R32G32B32A32_SFLOAT ? 16 : 8; }

        // One image of four inputs, one per channel: an impulse at the centre, an impulse in the
        // corner (shows the border rule), and ramps along x and along y (show normalisation, the
        // border and any swap of the axes). Values are those the image format holds.
        std::vector<double> MakeInput(uint32_t width, uint32_t height, const Precision& precision)
        {
            // The cast widens the product before it can overflow 32 bits. The large image, 1921 x
            // 1081, needs 8,306,404 values.
            std::vector<double> texels(size_t(width) * height * kChannels, 0.0);
            for (uint32_t y = 0; y < height; ++y)
                for (uint32_t x = 0; x < width; ++x)
                {
                    double* t = &texels[(size_t(y) * width + x) * kChannels];
                    // Integer division places the centre: in a 61 x 37 image the impulse is at
                    // (30, 18), the exact middle because both sides are odd.
                    t[0]      = (x == width / 2 && y == height / 2) ? 1.0 : 0.0;
                    t[1]      = (x == 0 && y == 0) ? 1.0 : 0.0;
                    // The ramps run from 0 to exactly 1 at the last column or row. Both sides must
                    // be at least 2, since a side of 1 would divide 0 by 0 and fill the channel
                    // with NaN.
                    t[2]      = double(x) / double(width - 1);
                    t[3]      = double(y) / double(height - 1);
                    // Rounding here lets the reference start from the very values the GPU reads.
                    // Otherwise the rounding of something like 1/60 on upload would be counted as
                    // an error of the blur.
                    if (precision.format == VK_FORMAT_R16G16B16A16_SFLOAT)
                        for (uint32_t c = 0; c < kChannels; ++c)
                            t[c] = double(static_cast<_Float16>(t[c]));
                    else
                        for (uint32_t c = 0; c < kChannels; ++c)
                            t[c] = double(static_cast<float>(t[c]));
                }
            return texels;
        }

        // The definition: G(dx, dy) = exp(-(dx^2 + dy^2) / (2 sigma^2)) over the k x k window,
        // divided by its sum, reading the image clamped to its edge. Evaluated as two 1D passes
        // (the 2D kernel is their product), in double.
        std::vector<double> ReferenceBlur(const std::vector<double>& input, uint32_t width, uint32_t height, double sigma, int size)
        {
            // The size must be odd, so that -radius..radius has exactly size entries: 3 gives
            // radius 1 and indices 0 to 2. An even size would index one past the end of the
            // kernel.
            const int           radius = size / 2;
            std::vector<double> kernel(size);
            double              sum = 0.0;
            // The assignment's value feeds the sum, and the usual constant factor is left out
            // because the division below cancels it. For sigma 1.6 and size 3 the raw weights are
            // 0.8226, 1, 0.8226 with sum 2.6452, giving about 0.311, 0.378, 0.311.
            for (int i = -radius; i <= radius; ++i)
                sum += kernel[i + radius] = std::exp(-double(i) * i / (2.0 * sigma * sigma));
            for (double& k : kernel)
                k /= sum;

            // The coordinates are signed so that a tap left of or above the image arrives as a
            // negative number and clamps to 0; unsigned ones would wrap and clamp to the far edge.
            const auto at = [&](const std::vector<double>& image, int x, int y, uint32_t c) {
                x = std::clamp(x, 0, int(width) - 1);
                y = std::clamp(y, 0, int(height) - 1);
                return image[(size_t(y) * width + x) * kChannels + c];
            };
            // The first pass goes to its own buffer, as writing over the input would feed blurred
            // texels to later taps. Two passes cost 42 taps per value at size 21, against 441 for
            // the full window.
            std::vector<double> rows(input.size()), out(input.size());
            for (uint32_t y = 0; y < height; ++y)
                for (uint32_t x = 0; x < width; ++x)
                    for (uint32_t c = 0; c < kChannels; ++c)
                    {
                        double acc = 0.0;
                        for (int i = -radius; i <= radius; ++i)
                            acc += kernel[i + radius] * at(input, int(x) + i, int(y), c);
                        rows[(size_t(y) * width + x) * kChannels + c] = acc;
                    }
            for (uint32_t y = 0; y < height; ++y)
                for (uint32_t x = 0; x < width; ++x)
                    for (uint32_t c = 0; c < kChannels; ++c)
                    {
                        // The vertical pass reads the rows already blurred, not the input.
                        // Clamping y on them equals clamping in two dimensions, because x and y
                        // are clamped independently of each other.
                        double acc = 0.0;
                        for (int i = -radius; i <= radius; ++i)
                            acc += kernel[i + radius] * at(rows, int(x), int(y) + i, c);
                        out[(size_t(y) * width + x) * kChannels + c] = acc;
                    }
            return out;
        }

        // Holds bit indices, not masks, so that one number can give the sigma, the kernel size and
        // the dispatch bit. Permutation 2 with size 6 means sigma 4.0, 2 * 6 + 3 = 15 taps a side,
        // and the masks 0x4 and 0x40.
        struct Pair
        {
            uint32_t permutation; // bit index 0..2
            uint32_t size;        // bit index 0..9
        };

        // SetUp puts a backend interface on the framework's device, then RunPairs uploads one
        // input, blurs it once per pair and hands each readback to ExpectMatches. The interface is
        // built over the memory of m_scratch, so that vector must not be resized or freed while
        // the interface is in use.
        class LumBlurGpuTest : public GpuTest
        {
        protected:
            void SetUp() override
            {
                // The base fixture goes first, because the device it provides is read on the next
                // line.
                GpuTest::SetUp();
                DeviceInternal*              device      = GetDevice()->GetImpl();
                const LumVkDeviceDescription description = { device->VKDevice(), device->VKPhysicalDevice(), nullptr };
                m_device                                 = lumGetDeviceVK(&description);
                // The size query and the interface call take the same last argument, so the buffer
                // has the size this interface asks for. A failed assertion in SetUp keeps the test
                // body from running.
                m_scratch.resize(lumGetScratchMemorySizeVK(device->VKPhysicalDevice(), 1));
                ASSERT_EQ(lumGetInterfaceVK(&m_interface, m_device, m_scratch.data(), m_scratch.size(), 1), LUM_OK);
            }

            // Blurs one input image with each pair on one context of every pair, comparing each
            // output with the reference.
            void RunPairs(const Precision& precision, uint32_t width, uint32_t height, const std::vector<Pair>& pairs)
            {
                LumBlurContextDescription description = {};
                // All three weight sets and all ten sizes are enabled once, so whichever pair the
                // list names can be dispatched without creating the context again.
                description.kernelPermutations        = 0x7;
                description.kernelSizes               = 0x3FF;
                description.floatPrecision            = precision.floatPrecision;
                description.backendInterface          = m_interface;
                auto context                          = std::make_unique<LumBlurContext>();
                // A failed assertion returns from RunPairs only; the calling test goes on to its
                // next RunPairs call.
                ASSERT_EQ(lumBlurContextCreate(context.get(), &description), LUM_OK);

                const std::vector<double> input = MakeInput(width, height, precision);
                const Shape   shape    = { "blur", width, height, 1, precision.format, false, 1 };
                const size_t  bytes    = size_t(width) * height * TexelBytes(precision);
                Objects       objects;
                const VkImage source   = CreateTestImage(objects, shape);
                const VkImage target   = CreateTestImage(objects, shape);
                HostBuffer    upload   = MakeHostBuffer(objects, bytes, VK_BUFFER_USAGE_TRANSFER_SRC_BIT);
                HostBuffer    readback = MakeHostBuffer(objects, bytes, VK_BUFFER_USAGE_TRANSFER_DST_BIT);
                for (size_t i = 0; i < input.size(); ++i)
                {
                    // The narrowing loses nothing, since MakeInput already rounded each value to
                    // this format.
                    if (precision.format == VK_FORMAT_R32G32B32A32_SFLOAT)
                        static_cast<float*>(upload.data)[i] = float(input[i]);
                    else
                        static_cast<_Float16*>(upload.data)[i] = _Float16(input[i]);
                }

                // The buffer row length and image height stay 0, which Vulkan reads as tightly
                // packed rows. That matches the indexing of the vectors, and the same region
                // serves both the upload and every readback.
                VkBufferImageCopy region = {};
                region.imageSubresource  = { VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1 };
                region.imageExtent       = { width, height, 1 };
                RunOnGraphicsQueue([&](CommandList* pList) {
                    VkCommandBuffer cmd = pList->GetImpl()->VKCmdBuffer();
                    // Starting from the undefined layout discards the old contents, which is fine
                    // because the copy fills the whole image. The source then moves to the
                    // shader-read layout and stays valid as input for every pair.
                    ImageBarrier(cmd, source, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 0, VK_ACCESS_TRANSFER_WRITE_BIT,
                                 VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 1);
                    vkCmdCopyBufferToImage(cmd, upload.buffer, source, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);
                    ImageBarrier(cmd, source, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
                                 VK_ACCESS_TRANSFER_WRITE_BIT, VK_ACCESS_SHADER_READ_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT,
                                 VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, 0, 1);
                    // Nothing is copied from the target yet. It is put in the layout that the
                    // first barrier of each pass through the loop expects, so the first pair needs
                    // no special case.
                    ImageBarrier(cmd, target, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, 0, VK_ACCESS_TRANSFER_READ_BIT,
                                 VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 1);
                });

                const LumResourceDescription texture = { LUM_RESOURCE_TYPE_TEXTURE2D, precision.surfaceFormat, width, height, 1, 1,
                                                         LUM_RESOURCE_FLAGS_NONE, LUM_RESOURCE_USAGE_UAV };
                LumBlurDispatchDescription dispatch = {};
                dispatch.inputSize[0]               = width;
                dispatch.inputSize[1]               = height;
                // The state named here has to agree with the layout the upload left the image in,
                // shader read-only for compute.
                dispatch.input  = lumGetResourceVK(source, texture, u"BLUR_Input", LUM_RESOURCE_STATE_PIXEL_COMPUTE_READ);
                // Kept in the copy-source layout between dispatches, ready for the readback.
                dispatch.output = lumGetResourceVK(target, texture, u"BLUR_Output", LUM_RESOURCE_STATE_COPY_SRC);

                for (const Pair& pair : pairs)
                {
                    const int   size  = int(2 * pair.size + 3);
                    const float sigma = kSigmas[pair.permutation];
                    // The messages of ExpectMatches name only the channel and texel, so this trace
                    // is what tells one failing pair from another.
                    SCOPED_TRACE(std::string(precision.name) + " " + std::to_string(width) + "x" + std::to_string(height) + " sigma " +
                                 std::to_string(sigma) + " " + std::to_string(size) + "x" + std::to_string(size));
                    // Each selection must be a single enabled bit, so the indices are turned into
                    // masks here: size index 3 becomes 0x8, the 9 x 9 kernel.
                    dispatch.kernelPermutation = 1u << pair.permutation;
                    dispatch.kernelSize        = 1u << pair.size;
                    RunOnGraphicsQueue([&](CommandList* pList) {
                        VkCommandBuffer cmd = pList->GetImpl()->VKCmdBuffer();
                        // The previous pair's copy may still be reading the target, so the clear
                        // has to wait for it, and clearing needs the transfer-destination layout.
                        ImageBarrier(cmd, target, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                                     VK_ACCESS_TRANSFER_READ_BIT, VK_ACCESS_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT,
                                     VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 1);
                        // A normalised blur of values in [0, 1] stays in that range, so a texel
                        // left at 7 is off by about 6 or more. The clear also keeps the previous
                        // pair's result from passing as this one's.
                        const VkClearColorValue       sentinel = { { kSentinel, kSentinel, kSentinel, kSentinel } };
                        const VkImageSubresourceRange all      = { VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1 };
                        vkCmdClearColorImage(cmd, target, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &sentinel, 1, &all);
                        // Returns the target to the copy-source layout announced in
                        // dispatch.output and orders the clear before whatever follows.
                        ImageBarrier(cmd, target, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                                     VK_ACCESS_TRANSFER_WRITE_BIT, VK_ACCESS_TRANSFER_READ_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT,
                                     VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 1);
                        dispatch.commandList = cmd;
                        // A non-fatal check lets the recording finish: after a refused dispatch
                        // the sentinel is still copied out and the comparison fails too.
                        EXPECT_EQ(lumBlurContextDispatch(context.get(), &dispatch), LUM_OK);
                        // There is no barrier between the dispatch and this copy. It relies on the
                        // blur handing the output back in the state it was registered with, its
                        // writes finished.
                        vkCmdCopyImageToBuffer(cmd, target, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, readback.buffer, 1, &region);
                        // Waiting for the queue does not by itself make GPU writes visible to the
                        // CPU; this barrier does so for the mapped readback memory. ExpectMatches
                        // reads that memory right after the submission returns.
                        VkMemoryBarrier hostRead = {};
                        hostRead.sType           = VK_STRUCTURE_TYPE_MEMORY_BARRIER;
                        hostRead.srcAccessMask   = VK_ACCESS_TRANSFER_WRITE_BIT;
                        hostRead.dstAccessMask   = VK_ACCESS_HOST_READ_BIT;
                        vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0, 1, &hostRead, 0, nullptr, 0,
                                             nullptr);
                    });
                    ExpectMatches(readback, precision, ReferenceBlur(input, width, height, sigma, size), width);
                }
                EXPECT_EQ(lumBlurContextDestroy(context.get()), LUM_OK);
            }

            // One failure per channel, at its worst texel.
            static void ExpectMatches(const HostBuffer& readback, const Precision& precision, const std::vector<double>& want, uint32_t width)
            {
                static const char* const kInputs[kChannels] = { "centre impulse", "corner impulse", "x ramp", "y ramp" };
                for (uint32_t c = 0; c < kChannels; ++c)
                {
                    double worst = 0.0;
                    size_t where = 0;
                    double got   = 0.0;
                    for (size_t texel = 0; texel * kChannels < want.size(); ++texel)
                    {
                        const size_t i     = texel * kChannels + c;
                        const double value = precision.format == VK_FORMAT_R32G32B32A32_SFLOAT
                                                 ? double(static_cast<const float*>(readback.data)[i])
                                                 : double(static_cast<const _Float16*>(readback.data)[i]);
                        const double error = std::abs(value - want[i]);
                        // Written as a negation so that NaN gets in: every comparison with NaN is
                        // false, and error > worst would skip it.
                        if (!(error <= worst))
                        {
                            // Storing infinity keeps the failure, as no later finite error can
                            // replace it and EXPECT_LE then fails. A stored NaN would be
                            // overwritten by the next texel. With several NaNs the last one is
                            // reported.
                            worst = std::isnan(error) ? INFINITY : error;
                            where = texel;
                            got   = value;
                        }
                    }
                    EXPECT_LE(worst, precision.tolerance) << kInputs[c] << " at (" << where % width << ", " << where / width << "): got " << got
                                                          << ", want " << want[where * kChannels + c];
                }
            }

            LumDevice         m_device = nullptr;
            std::vector<char> m_scratch;
            LumInterface      m_interface = {};
        };

        // Sizes 3, 9 and 21 of every weight set and all ten of sigma 4.0 on a small odd image
        // (five of the 8 row bands hold one tile, three are empty); on an odd image of 1081 rows
        // (17 tiles per band, the last band short) the single-pass and the separable forms both
        // walk every row.
        std::vector<Pair> SmallImagePairs()
        {
            std::vector<Pair> pairs;
            // Stops before weight set 2, which the second loop covers with every size, so no pair
            // runs twice: 2 * 3 + 10 = 16 pairs.
            for (uint32_t p = 0; p < 2; ++p)
                for (uint32_t s : { 0u, 3u, 9u })
                    pairs.push_back({ p, s });
            for (uint32_t s = 0; s < LUM_BLUR_KERNEL_SIZE_COUNT; ++s)
                pairs.push_back({ 2, s });
            return pairs;
        }
        // These are sigma 4.0 at 3 x 3, sigma 1.6 at 9 x 9 and sigma 4.0 at 21 x 21. Each addition
        // costs CPU time: the reference for 21 x 21 alone takes about 349 million multiply-adds at
        // this image size.
        const std::vector<Pair> kLargeImagePairs = { { 2, 0 }, { 0, 3 }, { 2, 9 } };

        TEST_F(LumBlurGpuTest, FullPrecisionMatchesTheGaussian)
        {
            RunPairs(kFull, 61, 37, SmallImagePairs());
            RunPairs(kFull, 1921, 1081, kLargeImagePairs);
        }

        // The half-precision shaders are the ones this device's FP16 support selects.
        TEST_F(LumBlurGpuTest, HalfPrecisionMatchesTheGaussian)
        {
            // Zeroed so that a failed query reads as no FP16 support and leads to the skip below.
            LumDeviceCapabilities caps = {};
            uint32_t              id   = 0;
            // The query is made within a backend context of its own, which is destroyed again
            // before RunPairs has the blur create one on the same interface. The two checks after
            // it are non-fatal so that the destroy still runs if the query fails.
            ASSERT_EQ(m_interface.fpCreateBackendContext(&m_interface, &id), LUM_OK);
            EXPECT_EQ(m_interface.fpGetDeviceCapabilities(&m_interface, &caps), LUM_OK);
            EXPECT_EQ(m_interface.fpDestroyBackendContext(&m_interface, id), LUM_OK);
            // Without this skip the blur would fall back to its 32-bit shaders, and the test would
            // pass without running any half-precision code.
            if (!caps.fp16Supported)
                GTEST_SKIP() << "the device has no FP16 arithmetic";
            RunPairs(kHalf, 61, 37, SmallImagePairs());
            RunPairs(kHalf, 1921, 1081, kLargeImagePairs);
        }
    }
}
