// The sharpening effect end to end: its host code through the Vulkan effects backend on the
// framework's device (validation on), against a CPU evaluation of the filter in double precision.
// Half precision is what lavapipe selects; 32-bit math is forced by hiding the device's FP16.

#include "lum_shp.h"
#include "lum_vk.h"

#include "../../dwn/tests/dwn_gpu_test_helpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace vessra
{
    namespace
    {
        using dwntest::HostBuffer;
        using dwntest::Objects;
        using dwntest::Shape;

        // The filter's divisor floor: below it the headroom ratio uses it instead of the maximum.
        constexpr double kMinDivisor = 1.0e-4;

        // Tolerances against the double-precision reference. 32-bit math at the same size: float
        // rounding only. 32-bit math resampled: the source position x * scale carries about 1e-4
        // pixel of rounding, times the steepest sharpened step (about 1.5 per pixel). 32-bit math
        // stored to a half texture: one half ulp of [0.5, 1). Packed half math: a few half ulps
        // through the filter, and the blend weights held as halves (about 2e-4 pixel).
        constexpr double kToleranceFloat          = 2e-5;
        constexpr double kToleranceFloatResampled = 5e-4;
        // A half in [0.5, 1) moves in steps of 2^-11, about 4.9e-4, so this allows about two steps
        // and the packed-math tolerance below about six.
        constexpr double kToleranceFloatHalf      = 1e-3;
        constexpr double kToleranceHalf           = 3e-3;

        // The arithmetic a run asks for. Half leaves the device's capabilities alone, so it gives
        // packed math just where the device reports FP16; Float hides that report from the effect.
        enum class Math
        {
            Float,
            Half
        };

        // A picture in doubles, used alike for inputs, expected results and read-back outputs. All
        // hold their texels row by row in the same layout, so two of them can be compared index by
        // index.
        struct Image
        {
            uint32_t            width    = 0;
            uint32_t            height   = 0;
            uint32_t            channels = 0;
            std::vector<double> texels; // channels interleaved

            // Has no bounds check, so callers clamp their coordinates first. The cast keeps the
            // product out of 32-bit arithmetic.
            double At(uint32_t x, uint32_t y, uint32_t c) const { return texels[(size_t(y) * width + x) * channels + c]; }
        };

        // A step edge over the top half and a checker of 3-pixel cells below it, per channel
        // shifted, with an alpha that varies so its pass-through shows.
        double EdgeContent(uint32_t x, uint32_t y, uint32_t c, uint32_t width, uint32_t height)
        {
            // The remainder runs from 0 to 10, so alpha stays in [0.25, 0.75]: pixel (0, 0) gives
            // 0.25 and pixel (1, 1) gives 0.75. Neighbours differ, so a filter that touched alpha
            // would be seen.
            if (c == 3)
                return 0.25 + 0.5 * double((x * 7 + y * 3) % 11) / 10.0;
            // Shifts of 0, 0.05 and 0.1 tell the colour channels apart. The colours stay within
            // [0.2, 0.8], which leaves room towards both 0 and 1; without it the filter would do
            // nothing.
            const double shift = 0.05 * c;
            if (y < height / 2)
                return (x < width / 3 ? 0.2 : 0.7) + shift;
            // The parity of the cell numbers picks the value. In row 30 (cell 10), x = 4 lies in
            // cell 1, an odd sum, so red is 0.8; x = 7 lies in cell 2, an even sum, so red is 0.3.
            return (((x / 3) + (y / 3)) & 1) ? 0.8 - shift : 0.3 + shift;
        }

        // Fills the texels in the row, column, channel order that At indexes. The content function
        // gets the whole image size, so its pattern scales with the image.
        Image MakeImage(uint32_t width, uint32_t height, VkFormat format, double (*content)(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t))
        {
            Image image;
            image.width    = width;
            image.height   = height;
            image.channels = dwntest::Channels(format);
            for (uint32_t y = 0; y < height; ++y)
                for (uint32_t x = 0; x < width; ++x)
                    for (uint32_t c = 0; c < image.channels; ++c)
                    {
                        double v = content(x, y, c, width, height);
                        // The reference sees what the texture holds.
                        v = format == VK_FORMAT_R32_SFLOAT ? double(float(v)) : double(static_cast<_Float16>(v));
                        image.texels.push_back(v);
                    }
            return image;
        }

        // The filter at input pixel (x, y), clamped into the render area: per colour channel a
        // normalised kernel with the centre weight 1 / (1 + 4k) and k / (1 + 4k) on each edge
        // neighbour, k = peak * sqrt(headroom / maximum) over the 3 x 3 neighbourhood.
        void SharpenAt(const Image& input, int x, int y, uint32_t renderWidth, uint32_t renderHeight, double peak, double* out)
        {
            // Takes signed coordinates because the neighbourhood of pixel 0 asks for -1. After
            // clamping, an edge pixel stands in for its own missing neighbour.
            auto at = [&](int px, int py, uint32_t c) {
                px = std::clamp(px, 0, int(renderWidth) - 1);
                py = std::clamp(py, 0, int(renderHeight) - 1);
                return input.At(uint32_t(px), uint32_t(py), c);
            };
            // A one-channel image has that channel sharpened; a four-channel image keeps its alpha
            // out of the loop.
            const uint32_t colour = std::min(input.channels, 3u);
            for (uint32_t c = 0; c < colour; ++c)
            {
                // The extremes come from all nine pixels, although the kernel further down weighs
                // just the five of the cross. The start values lie far outside the test data, so
                // the first sample replaces both.
                double lo = 1e30, hi = -1e30;
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx)
                    {
                        lo = std::min(lo, at(x + dx, y + dy, c));
                        hi = std::max(hi, at(x + dx, y + dy, c));
                    }
                // Headroom is the smaller of the distances to 0 and to 1. With lo = 0.2 and hi =
                // 0.7 the ratio is min(0.2, 0.3) / 0.7 = 0.286. The clamp keeps the square root
                // from a negative argument when a texel lies outside [0, 1].
                const double ratio  = std::clamp(std::min(lo, 1.0 - hi) / std::max(hi, kMinDivisor), 0.0, 1.0);
                // Zero or negative, as peak is negative. A peak of -0.1786 and a ratio of 0.286
                // give k = -0.0955, a centre weight of 1.6176 and edge weights of -0.1544. Centre
                // plus four edges makes 1, so flat areas keep their value. With peak no lower than
                // -0.2 and the ratio at most 1, the divisor 1 + 4k stays at 0.2 or more.
                const double k      = peak * std::sqrt(ratio);
                const double centre = 1.0 / (1.0 + 4.0 * k);
                const double edge   = k / (1.0 + 4.0 * k);
                // On the bright side of a vertical step from 0.2 to 0.7, with the weights above:
                // 1.6176 * 0.7 - 0.1544 * (0.2 + 3 * 0.7) = 0.777. This overshoot past 0.7 is the
                // sharpening.
                out[c] = centre * at(x, y, c) + edge * (at(x - 1, y, c) + at(x + 1, y, c) + at(x, y - 1, c) + at(x, y + 1, c));
            }
            if (input.channels == 4)
                out[3] = at(x, y, 3);
        }

        // Each output pixel's centre mapped into the render area, the filter evaluated at the
        // four input pixels around it and blended bilinearly (or taken as is, sharpen-only).
        Image Reference(const Image& input, uint32_t renderWidth, uint32_t renderHeight, uint32_t displayWidth, uint32_t displayHeight,
                        bool sharpenOnly, double sharpness)
        {
            const double s    = std::clamp(sharpness, 0.0, 1.0);
            // The same formula as the host's PeakOf, whose (8 - 8s) + 5s is 8 - 3s, but kept in
            // double precision.
            const double peak = -1.0 / (8.0 - 3.0 * s);
            Image        out;
            out.width    = displayWidth;
            out.height   = displayHeight;
            out.channels = input.channels;
            out.texels.resize(size_t(displayWidth) * displayHeight * input.channels);
            for (uint32_t y = 0; y < displayHeight; ++y)
                for (uint32_t x = 0; x < displayWidth; ++x)
                {
                    double* texel = &out.texels[(size_t(y) * displayWidth + x) * input.channels];
                    if (sharpenOnly)
                    {
                        // No scaling takes place here: output pixel (x, y) is input pixel (x, y),
                        // whatever the two sizes are. Beyond the render area SharpenAt repeats the
                        // edge.
                        SharpenAt(input, int(x), int(y), renderWidth, renderHeight, peak, texel);
                        continue;
                    }
                    // The same mapping as the host's scale and offset constants. For 45 input
                    // pixels across 70 output pixels, x = 0 gives 0.5 * 45 / 70 - 0.5 = -0.179,
                    // left of the first pixel centre.
                    const double sx = (x + 0.5) * renderWidth / displayWidth - 0.5;
                    const double sy = (y + 0.5) * renderHeight / displayHeight - 0.5;
                    // Needs floor, not a plain cast: -0.179 must go to -1 with fraction 0.821.
                    // Truncation would give 0 and a negative blend weight.
                    const int    x0 = int(std::floor(sx)), y0 = int(std::floor(sy));
                    const double fx = sx - x0, fy = sy - y0;
                    double       corner[4][4];
                    // Bit 0 of i steps right and bit 1 steps down, so the corners run top-left,
                    // top-right, bottom-left, bottom-right. With one channel, just the first entry
                    // of each corner is filled, and the blend below reads no further.
                    for (int i = 0; i < 4; ++i)
                        SharpenAt(input, x0 + (i & 1), y0 + (i >> 1), renderWidth, renderHeight, peak, corner[i]);
                    if (input.channels == 4)
                        for (int i = 0; i < 4; ++i)
                            corner[i][3] = input.At(uint32_t(std::clamp(x0 + (i & 1), 0, int(renderWidth) - 1)),
                                                    uint32_t(std::clamp(y0 + (i >> 1), 0, int(renderHeight) - 1)), 3);
                    // Blends corners that are already sharpened. The order matters: sharpening
                    // after the blend would measure the neighbourhood at display resolution and
                    // give a different picture.
                    for (uint32_t c = 0; c < input.channels; ++c)
                        texel[c] = (1 - fy) * ((1 - fx) * corner[0][c] + fx * corner[1][c]) + fy * ((1 - fx) * corner[2][c] + fx * corner[3][c]);
                }
            return out;
        }

        // Worst difference; one failure naming the texel.
        void ExpectImagesMatch(const Image& got, const Image& want, double tolerance)
        {
            // A failed ASSERT returns from this helper alone, which keeps the loop from reading
            // past a shorter vector; the calling test carries on with its next case.
            ASSERT_EQ(got.texels.size(), want.texels.size());
            double worst = 0.0;
            size_t index = 0;
            for (size_t i = 0; i < want.texels.size(); ++i)
            {
                const double error = std::abs(got.texels[i] - want.texels[i]);
                // Written as a negation so that a NaN gets in: every ordered comparison with NaN
                // is false.
                if (!(error <= worst))
                {
                    // A NaN is stored as infinity, which fails the tolerance check at the end.
                    // Stored as NaN, it would be replaced by the next ordinary error and so be
                    // lost.
                    worst = std::isnan(error) ? INFINITY : error;
                    index = i;
                }
            }
            // Undoes the interleaving: with four channels, index 7 is texel 1, channel 3.
            const size_t texel = index / want.channels;
            EXPECT_LE(worst, tolerance) << "texel (" << texel % want.width << ", " << texel / want.width << ") channel " << index % want.channels
                                        << ": got " << got.texels[index] << ", want " << want.texels[index];
        }

        // Knows the two formats used here; whatever is not R32_SFLOAT is reported as RGBA16F. A
        // third format needs a change here and in MakeImage's rounding.
        LumSurfaceFormat SurfaceFormat(VkFormat format)
        {
            return format == VK_FORMAT_R32_SFLOAT ? LUM_SURFACE_FORMAT_R32_FLOAT : LUM_SURFACE_FORMAT_R16G16B16A16_FLOAT;
        }

        // The device's capabilities without FP16, so the effect selects its 32-bit variant.
        LumGetDeviceCapabilitiesFunc g_deviceCapabilities = nullptr;
        // Stands in for the interface's own query. A plain function pointer can carry no state, so
        // the real function is reached through the global that SetUp fills. The rest of the
        // reported capabilities pass through unchanged.
        LumErrorCode                 CapabilitiesWithoutHalf(LumInterface* backend, LumDeviceCapabilities* capabilities)
        {
            const LumErrorCode result    = g_deviceCapabilities(backend, capabilities);
            capabilities->fp16Supported = false;
            return result;
        }

        // Settings of one run. The test tables fill it by position, so reordering the members
        // would silently change the cases.
        struct RunCase
        {
            uint32_t flags       = 0;
            uint32_t colorSpace  = 0;
            Math     math        = Math::Half;
            uint32_t renderSize[2];
            uint32_t displaySize[2];
            float    sharpness = 0.8f;
        };

        class LumShpGpuTest : public GpuTest
        {
        protected:
            // The base class has to run first, as it provides the device that the effects backend
            // is then built on.
            void SetUp() override
            {
                GpuTest::SetUp();
                DeviceInternal*              device      = GetDevice()->GetImpl();
                const LumVkDeviceDescription description = { device->VKDevice(), device->VKPhysicalDevice(), nullptr };
                m_device                                 = lumGetDeviceVK(&description);
                // Sized with the same count of 1 that lumGetInterfaceVK is given below; the two
                // have to be changed together.
                m_scratch.resize(lumGetScratchMemorySizeVK(device->VKPhysicalDevice(), 1));
                ASSERT_EQ(lumGetInterfaceVK(&m_interface, m_device, m_scratch.data(), m_scratch.size(), 1), LUM_OK);
                // Saved from the untouched interface. The tests swap the pointer in copies of
                // m_interface, so this one stays the real query.
                g_deviceCapabilities = m_interface.fpGetDeviceCapabilities;
            }

            // Creates a context, sharpens `input` once into a display-sized texture of the same
            // format, destroys the context and returns the output.
            Image Sharpen(const RunCase& run, const Image& input, VkFormat format)
            {
                LumShpContextDescription description = {};
                description.flags                    = run.flags;
                description.colorSpaceConversion     = run.colorSpace;
                // The maximum equals the size dispatched later, so the effect's range check is met
                // exactly.
                description.maxRenderSize[0]         = run.renderSize[0];
                description.maxRenderSize[1]         = run.renderSize[1];
                description.displaySize[0]           = run.displaySize[0];
                description.displaySize[1]           = run.displaySize[1];
                // Copied by value: swapping the capability query below affects this one context
                // and not the fixture's interface.
                description.backendInterface         = m_interface;
                if (run.math == Math::Float)
                    description.backendInterface.fpGetDeviceCapabilities = &CapabilitiesWithoutHalf;
                auto context = std::make_unique<LumShpContext>();
                // EXPECT is needed here, since gtest's ASSERT macros work just in functions
                // returning void and this one returns an Image.
                EXPECT_EQ(lumShpContextCreate(context.get(), &description), LUM_OK);

                // The input texture takes the image's own size, which may exceed the render size;
                // the output texture takes the display size.
                const Shape inputShape  = { "input", input.width, input.height, 1, format, false, 1 };
                const Shape outputShape = { "output", run.displaySize[0], run.displaySize[1], 1, format, false, 1 };
                Objects     objects;
                const VkImage inputImage  = dwntest::CreateTestImage(objects, inputShape);
                const VkImage outputImage = dwntest::CreateTestImage(objects, outputShape);
                dwntest::SourceData source;
                source.mip0.resize(1);
                // Loses nothing: MakeImage has already rounded each value to a float or a half,
                // and a float holds both exactly.
                for (double v : input.texels)
                    source.mip0[0].push_back(float(v));
                const HostBuffer        upload   = dwntest::MakeUpload(objects, inputShape, source);
                const dwntest::Readback readback = dwntest::MakeReadback(objects, outputShape);

                LumShpDispatchDescription dispatch = {};
                dispatch.color = lumGetResourceVK(inputImage,
                                                  { LUM_RESOURCE_TYPE_TEXTURE2D, SurfaceFormat(format), input.width, input.height, 1, 1,
                                                    LUM_RESOURCE_FLAGS_NONE, LUM_RESOURCE_USAGE_READ_ONLY },
                                                  u"SHP_InputColor", LUM_RESOURCE_STATE_PIXEL_COMPUTE_READ);
                dispatch.output = lumGetResourceVK(outputImage,
                                                   { LUM_RESOURCE_TYPE_TEXTURE2D, SurfaceFormat(format), run.displaySize[0], run.displaySize[1], 1,
                                                     1, LUM_RESOURCE_FLAGS_NONE, LUM_RESOURCE_USAGE_UAV },
                                                   u"SHP_OutputColor", LUM_RESOURCE_STATE_PIXEL_COMPUTE_READ);
                dispatch.renderSize[0] = run.renderSize[0];
                dispatch.renderSize[1] = run.renderSize[1];
                dispatch.sharpness     = run.sharpness;

                // The work goes to the queue in three steps that must keep this order: fill the
                // input, run the effect, copy the output to host memory.
                RunOnGraphicsQueue([&](CommandList* pList) {
                    VkCommandBuffer cmd = pList->GetImpl()->VKCmdBuffer();
                    dwntest::RecordComputeInputs(cmd, inputImage, upload, inputShape, outputImage);
                });
                RunOnGraphicsQueue([&](CommandList* pList) {
                    // The command buffer exists just inside this callback, so it is the last field
                    // of the dispatch description to be set.
                    dispatch.commandList = pList->GetImpl()->VKCmdBuffer();
                    EXPECT_EQ(lumShpContextDispatch(context.get(), &dispatch), LUM_OK);
                });
                RunOnGraphicsQueue([&](CommandList* pList) {
                    VkCommandBuffer cmd = pList->GetImpl()->VKCmdBuffer();
                    dwntest::RecordComputeOutputReadback(cmd, outputImage, readback, outputShape);
                });
                // Vulkan forbids destroying a pipeline that is still in use, so the queued work
                // has to be finished by here. Reading the copied output below depends on the same
                // thing.
                EXPECT_EQ(lumShpContextDestroy(context.get()), LUM_OK);

                const auto levels = dwntest::ReadLevels(readback, outputShape);
                Image      out;
                out.width    = run.displaySize[0];
                out.height   = run.displaySize[1];
                out.channels = input.channels;
                out.texels   = levels[0][0].texels;
                return out;
            }

            LumDevice         m_device = nullptr;
            // The interface is given a pointer into this memory, so it must not be resized after
            // SetUp and has to live as long as the interface is used.
            std::vector<char> m_scratch;
            LumInterface      m_interface = {};
        };

        // Colours of 0.4, 0.5 and 0.6 and an alpha of 0.6, the same at every pixel. The filter is
        // far from idle on them: at 0.5 the ratio is 1, the strongest kernel, and the result is
        // right just because the weights sum to 1.
        double Flat(uint32_t, uint32_t, uint32_t c, uint32_t, uint32_t) { return c == 3 ? 0.6 : 0.4 + 0.1 * c; }

        // A flat image has nothing to sharpen: every variant, upscaling or not, gives it back.
        // Without colour conversion bit for bit; through a conversion within one half ulp of [0.5, 1).
        TEST_F(LumShpGpuTest, FlatImageComesBackUnchanged)
        {
            struct Case
            {
                const char* name;
                RunCase     run;
                VkFormat    format;
                double      tolerance;
            };
            // The sizes are no multiples of the 16-pixel group, so partly filled groups are
            // covered as well. The 5e-4 of the conversion cases lies just above one half step in
            // [0.5, 1), which is 2^-11 or 4.88e-4.
            const Case cases[] = {
                { "sharpen-only, float", { LUM_SHP_SHARPEN_ONLY, 0, Math::Float, { 45, 37 }, { 45, 37 }, 1.0f }, VK_FORMAT_R32_SFLOAT, 0.0 },
                { "upscale, float", { 0, 0, Math::Float, { 45, 37 }, { 70, 51 }, 1.0f }, VK_FORMAT_R32_SFLOAT, 0.0 },
                { "sharpen-only, half", { LUM_SHP_SHARPEN_ONLY, 0, Math::Half, { 45, 37 }, { 45, 37 }, 1.0f }, VK_FORMAT_R16G16B16A16_SFLOAT, 0.0 },
                { "upscale, half", { 0, 0, Math::Half, { 45, 37 }, { 70, 51 }, 1.0f }, VK_FORMAT_R16G16B16A16_SFLOAT, 0.0 },
                { "sRGB", { LUM_SHP_SHARPEN_ONLY, 1, Math::Half, { 45, 37 }, { 45, 37 }, 1.0f }, VK_FORMAT_R16G16B16A16_SFLOAT, 5e-4 },
                { "gamma 2.2", { 0, 2, Math::Half, { 45, 37 }, { 70, 51 }, 1.0f }, VK_FORMAT_R16G16B16A16_SFLOAT, 5e-4 },
                { "ST 2084", { LUM_SHP_SHARPEN_ONLY, 3, Math::Float, { 45, 37 }, { 45, 37 }, 1.0f }, VK_FORMAT_R16G16B16A16_SFLOAT, 5e-4 },
                { "linear HDR", { 0, 4, Math::Float, { 45, 37 }, { 70, 51 }, 1.0f }, VK_FORMAT_R16G16B16A16_SFLOAT, 5e-4 },
            };
            for (const Case& c : cases)
            {
                SCOPED_TRACE(c.name);
                const Image input = MakeImage(c.run.renderSize[0], c.run.renderSize[1], c.format, &Flat);
                // Built afresh at display size instead of through Reference: a flat picture looks
                // the same at any size, and equal rounding makes an exact comparison possible.
                const Image want  = MakeImage(c.run.displaySize[0], c.run.displaySize[1], c.format, &Flat);
                ExpectImagesMatch(Sharpen(c.run, input, c.format), want, c.tolerance);
            }
        }

        // Edges and a fine checker, against the reference, in both modes and precisions; the
        // half upscale's texture is larger than its render size, whose edge must clamp the reads.
        TEST_F(LumShpGpuTest, EdgesMatchTheReference)
        {
            // Holds the texture size apart from the run's render size, so a case can leave texels
            // outside the render area.
            struct Case
            {
                const char* name;
                RunCase     run;
                uint32_t    textureSize[2];
                VkFormat    format;
                double      tolerance;
            };
            // Colour space is 0 throughout, because Reference models no conversion. Each tolerance
            // follows from the precision, the texture format and whether the case resamples.
            const Case cases[] = {
                { "sharpen-only, float", { LUM_SHP_SHARPEN_ONLY, 0, Math::Float, { 67, 45 }, { 67, 45 }, 0.8f }, { 67, 45 }, VK_FORMAT_R32_SFLOAT,
                  kToleranceFloat },
                { "sharpen-only, float to half texture", { LUM_SHP_SHARPEN_ONLY, 0, Math::Float, { 67, 45 }, { 67, 45 }, 0.3f }, { 67, 45 },
                  VK_FORMAT_R16G16B16A16_SFLOAT, kToleranceFloatHalf },
                { "sharpen-only, half", { LUM_SHP_SHARPEN_ONLY, 0, Math::Half, { 67, 45 }, { 67, 45 }, 1.0f }, { 67, 45 },
                  VK_FORMAT_R16G16B16A16_SFLOAT, kToleranceHalf },
                { "upscale 1477x831 to 1920x1080, float", { 0, 0, Math::Float, { 1477, 831 }, { 1920, 1080 }, 0.8f }, { 1477, 831 },
                  VK_FORMAT_R32_SFLOAT, kToleranceFloatResampled },
                { "upscale 1477x831 to 1920x1080, half", { 0, 0, Math::Half, { 1477, 831 }, { 1920, 1080 }, 0.8f }, { 1477, 831 },
                  VK_FORMAT_R16G16B16A16_SFLOAT, kToleranceHalf },
                { "upscale, half, render area inside the texture", { 0, 0, Math::Half, { 150, 93 }, { 203, 127 }, 0.5f }, { 160, 100 },
                  VK_FORMAT_R16G16B16A16_SFLOAT, kToleranceHalf },
                // A render size above the display: sources spread past one group's tile.
                { "downscale, float", { 0, 0, Math::Float, { 90, 61 }, { 67, 45 }, 0.8f }, { 90, 61 }, VK_FORMAT_R32_SFLOAT,
                  kToleranceFloatResampled },
            };
            for (const Case& c : cases)
            {
                SCOPED_TRACE(c.name);
                // The pattern covers the whole texture, also outside the render area. In the 160 x
                // 100 case, columns 149 and 150 lie in checker cells 49 and 50, which have
                // opposite values, so a read past the 150-pixel render width would show in the
                // lower half.
                const Image input = MakeImage(c.textureSize[0], c.textureSize[1], c.format, &EdgeContent);
                // Gets the very image that is uploaded, together with the run's own sizes and
                // sharpness, so both sides start from equal data.
                const Image want  = Reference(input, c.run.renderSize[0], c.run.renderSize[1], c.run.displaySize[0], c.run.displaySize[1],
                                              (c.run.flags & LUM_SHP_SHARPEN_ONLY) != 0, c.run.sharpness);
                ExpectImagesMatch(Sharpen(c.run, input, c.format), want, c.tolerance);
            }
        }

        // Every colour space and mode makes its pipeline through the backend and releases it.
        TEST_F(LumShpGpuTest, EveryVariantCreatesAndDestroys)
        {
            // Two precisions, two modes and six colour space values make 24 contexts. Nothing is
            // dispatched: this checks pipeline creation and release, while the other tests check
            // pixels.
            for (Math math : { Math::Half, Math::Float })
                for (uint32_t flags : { 0u, LUM_SHP_SHARPEN_ONLY })
                    for (uint32_t cs = 0; cs <= 5; ++cs)
                    {
                        SCOPED_TRACE("flags " + std::to_string(flags) + " colour space " + std::to_string(cs));
                        // Made anew in each round, so the swapped capability query of the Float
                        // rounds does not carry over.
                        LumShpContextDescription description = { flags, cs, { 64, 64 }, { 128, 128 }, m_interface };
                        if (math == Math::Float)
                            description.backendInterface.fpGetDeviceCapabilities = &CapabilitiesWithoutHalf;
                        auto context = std::make_unique<LumShpContext>();
                        EXPECT_EQ(lumShpContextCreate(context.get(), &description), LUM_OK);
                        // Has to be called explicitly: the unique_ptr frees the block's memory but
                        // does not release the pipeline or the backend context. It also keeps one
                        // context alive at a time.
                        EXPECT_EQ(lumShpContextDestroy(context.get()), LUM_OK);
                    }
        }
    }
}
