// The spatial upscaler end to end: host code, shader tables and both compute passes through the
// Vulkan effects backend on the framework's device (validation on), against the double-precision
// model of the same filters, and against properties that hold whatever the filter's details: a
// constant stays constant, a ramp stays a ramp, an edge stays as sharp as bilinear filtering makes
// it and never leaves the range of its nearest texels. Half precision is what lavapipe selects;
// 32-bit math is forced by hiding the device's FP16.

#include "lum_zup1.h"
#include "lum_vk.h"

#include "dwn_gpu_test_helpers.h"
#include "zup1_reference.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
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
        using lumora::zup1test::Image;
        using lumora::zup1test::Rgba;

        // The raw context flag bits for the noise weakening and the soft kernel. They travel in
        // RunCase::flags, go to the effect unchanged and are read again by ModelOptions, so both
        // sides of a comparison act on the same bits.
        constexpr uint32_t kFlagDenoise   = 0x2;
        constexpr uint32_t kFlagIsotropic = 0x10;

        // Half leaves the backend's capability query alone, so a device that reports no FP16 runs
        // those cases in 32-bit math too. Float swaps the query for CapabilitiesWithoutHalf, which
        // makes the 32-bit choice certain.
        enum class Math
        {
            Float,
            Half
        };

        using Content = std::function<Rgba(uint32_t x, uint32_t y)>;

        // The content as an RGBA16F texture holds it.
        Image MakeImage(uint32_t width, uint32_t height, const Content& content)
        {
            Image image;
            image.width  = width;
            image.height = height;
            for (uint32_t y = 0; y < height; ++y)
                for (uint32_t x = 0; x < width; ++x)
                {
                    // Rounding gives the model the values the GPU samples: 0.1 becomes
                    // 0.0999755859375 in half precision. Without this step the model would start
                    // from a slightly different input than the texture.
                    Rgba texel = content(x, y);
                    for (double& v : texel)
                        v = double(static_cast<_Float16>(v));
                    image.texels.push_back(texel);
                }
            return image;
        }

        Image RoundToHalf(Image image)
        {
            for (Rgba& texel : image.texels)
                for (double& v : texel)
                    v = double(static_cast<_Float16>(v));
            return image;
        }

        // Differences relative to the value above 1, so HDR content is held to the same share of
        // its magnitude as [0, 1] content is to 1.
        double Difference(double got, double want) { return std::abs(got - want) / std::max(1.0, std::abs(want)); }

        // Finds the single worst channel and makes one check on it, so a bad image gives one
        // message rather than thousands. The assertion on the texel counts returns from this
        // function alone; a caller's loop goes on to its next case.
        void ExpectImagesMatch(const Image& got, const Image& want, double tolerance)
        {
            ASSERT_EQ(got.texels.size(), want.texels.size());
            double worst = 0.0;
            size_t index = 0;
            int    channel = 0;
            for (size_t i = 0; i < want.texels.size(); ++i)
                for (int c = 0; c < 4; ++c)
                {
                    const double error = Difference(got.texels[i][c], want.texels[i][c]);
                    // The negated comparison is also true for a NaN, which error > worst would let
                    // pass. A NaN is stored as infinity, so no finite error can replace it
                    // afterwards and the tolerance check fails.
                    if (!(error <= worst))
                    {
                        worst   = std::isnan(error) ? INFINITY : error;
                        index   = i;
                        channel = c;
                    }
                }
            EXPECT_LE(worst, tolerance) << "pixel (" << index % want.width << ", " << index / want.width << ") channel " << channel << ": got "
                                        << got.texels[index][channel] << ", want " << want.texels[index][channel];
        }

        // The device's capabilities without FP16, so the effect selects its 32-bit upscale.
        LumGetDeviceCapabilitiesFunc g_deviceCapabilities = nullptr;
        // A backend callback is a plain function pointer and carries no state, so the real query
        // is reached through the global that SetUp fills; that has to happen before a context is
        // created with this one. The flag is cleared after the call, because the real query fills
        // the structure, and the result code is passed on.
        LumErrorCode                 CapabilitiesWithoutHalf(LumInterface* backend, LumDeviceCapabilities* capabilities)
        {
            const LumErrorCode result   = g_deviceCapabilities(backend, capabilities);
            capabilities->fp16Supported = false;
            return result;
        }

        // One upscale to run on the GPU and in the model alike. The cases fill it by position, so
        // the order of the members matters. Sizes are width then height and have no default, while
        // leaving out the last two members gives a run without sharpening.
        struct RunCase
        {
            uint32_t flags = 0;
            Math     math  = Math::Half;
            uint32_t renderSize[2];
            uint32_t displaySize[2];
            bool     sharpen   = false;
            float    sharpness = 0.0f;
        };

        lumora::zup1test::Options ModelOptions(uint32_t flags)
        {
            return { (flags & LUM_ZUP1_ENABLE_HDR) != 0, (flags & kFlagIsotropic) != 0, (flags & kFlagDenoise) != 0 };
        }

        // What the model gives for a run: the upscale, stored to the internal RGBA16F colour
        // before the sharpening reads it.
        Image Model(const RunCase& run, const Image& input)
        {
            const auto options  = ModelOptions(run.flags);
            const Image upscale = lumora::zup1test::Upscale(input, run.renderSize[0], run.renderSize[1], run.displaySize[0], run.displaySize[1], options);
            // An unsharpened result is returned at full precision, so the rounding of the GPU's
            // half-float output counts against the tolerance.
            return run.sharpen ? lumora::zup1test::Sharpen(RoundToHalf(upscale), run.sharpness, options) : upscale;
        }

        // SetUp builds one backend interface over the framework's Vulkan device, with scratch
        // memory for a single context. Upscale fits in that because it destroys its context before
        // it returns, so a test may call it many times.
        class LumZup1GpuTest : public GpuTest
        {
        protected:
            void SetUp() override
            {
                GpuTest::SetUp();
                DeviceInternal*              device      = GetDevice()->GetImpl();
                const LumVkDeviceDescription description = { device->VKDevice(), device->VKPhysicalDevice(), nullptr };
                m_device                                 = lumGetDeviceVK(&description);
                // The size is asked for one context, the same count the interface is created with
                // below; the two have to agree. The buffer is a member so that it lives as long as
                // the interface built on it.
                m_scratch.resize(lumGetScratchMemorySizeVK(device->VKPhysicalDevice(), 1));
                ASSERT_EQ(lumGetInterfaceVK(&m_interface, m_device, m_scratch.data(), m_scratch.size(), 1), LUM_OK);
                // Taken from the untouched interface. Upscale changes its own copy alone, so this
                // pointer never becomes CapabilitiesWithoutHalf, which would then call itself.
                g_deviceCapabilities = m_interface.fpGetDeviceCapabilities;
            }

            // Creates a context, upscales `input` (whose top-left renderSize corner is the render
            // area) once into a display-sized RGBA16F texture, destroys the context and returns
            // the output.
            Image Upscale(const RunCase& run, const Image& input)
            {
                LumZup1ContextDescription description = {};
                // Sharpening needs the flag at creation and enableSharpening at dispatch. Both
                // come from run.sharpen, since a context made without the flag refuses a sharpened
                // dispatch.
                description.flags                     = run.flags | (run.sharpen ? LUM_ZUP1_ENABLE_KSHP : 0u);
                description.outputFormat              = LUM_SURFACE_FORMAT_R16G16B16A16_FLOAT;
                description.maxRenderSize[0]          = run.renderSize[0];
                description.maxRenderSize[1]          = run.renderSize[1];
                description.displaySize[0]            = run.displaySize[0];
                description.displaySize[1]            = run.displaySize[1];
                description.backendInterface          = m_interface;
                // The interface was copied into the description just above, so the swap lasts for
                // this run and the next one starts from the real query again.
                if (run.math == Math::Float)
                    description.backendInterface.fpGetDeviceCapabilities = &CapabilitiesWithoutHalf;
                auto context = std::make_unique<LumZup1Context>();
                EXPECT_EQ(lumZup1ContextCreate(context.get(), &description), LUM_OK);

                const VkFormat format      = VK_FORMAT_R16G16B16A16_SFLOAT;
                const Shape    inputShape  = { "input", input.width, input.height, 1, format, false, 1 };
                const Shape    outputShape = { "output", run.displaySize[0], run.displaySize[1], 1, format, false, 1 };
                Objects        objects;
                const VkImage  inputImage  = dwntest::CreateTestImage(objects, inputShape);
                const VkImage  outputImage = dwntest::CreateTestImage(objects, outputShape);
                dwntest::SourceData source;
                source.mip0.resize(1);
                // One level of RGBA floats, four per texel in row order. MakeImage has already
                // rounded the values to half precision, and each half has an exact float, so
                // nothing is lost here.
                for (const Rgba& texel : input.texels)
                    for (double v : texel)
                        source.mip0[0].push_back(float(v));
                const HostBuffer        upload   = dwntest::MakeUpload(objects, inputShape, source);
                const dwntest::Readback readback = dwntest::MakeReadback(objects, outputShape);

                LumZup1DispatchDescription dispatch = {};
                dispatch.color  = lumGetResourceVK(inputImage,
                                                   { LUM_RESOURCE_TYPE_TEXTURE2D, LUM_SURFACE_FORMAT_R16G16B16A16_FLOAT, input.width, input.height, 1,
                                                     1, LUM_RESOURCE_FLAGS_NONE, LUM_RESOURCE_USAGE_READ_ONLY },
                                                   u"ZUP1_InputColor", LUM_RESOURCE_STATE_PIXEL_COMPUTE_READ);
                dispatch.output = lumGetResourceVK(outputImage,
                                                   { LUM_RESOURCE_TYPE_TEXTURE2D, LUM_SURFACE_FORMAT_R16G16B16A16_FLOAT, run.displaySize[0],
                                                     run.displaySize[1], 1, 1, LUM_RESOURCE_FLAGS_NONE, LUM_RESOURCE_USAGE_UAV },
                                                   u"ZUP1_Output", LUM_RESOURCE_STATE_PIXEL_COMPUTE_READ);
                dispatch.renderSize[0]    = run.renderSize[0];
                dispatch.renderSize[1]    = run.renderSize[1];
                dispatch.enableSharpening = run.sharpen;
                dispatch.sharpness        = run.sharpness;

                // Three recordings in a fixed order: fill the input, run the effect, copy the
                // output back. The context stays alive through all of them because the middle one
                // uses its pipelines, and the CPU reads the result after the last.
                RunOnGraphicsQueue([&](CommandList* pList) {
                    VkCommandBuffer cmd = pList->GetImpl()->VKCmdBuffer();
                    dwntest::RecordComputeInputs(cmd, inputImage, upload, inputShape, outputImage);
                });
                RunOnGraphicsQueue([&](CommandList* pList) {
                    dispatch.commandList = pList->GetImpl()->VKCmdBuffer();
                    EXPECT_EQ(lumZup1ContextDispatch(context.get(), &dispatch), LUM_OK);
                });
                RunOnGraphicsQueue([&](CommandList* pList) {
                    VkCommandBuffer cmd = pList->GetImpl()->VKCmdBuffer();
                    dwntest::RecordComputeOutputReadback(cmd, outputImage, readback, outputShape);
                });
                EXPECT_EQ(lumZup1ContextDestroy(context.get()), LUM_OK);

                const std::vector<double>  texels = dwntest::ReadLevels(readback, outputShape)[0][0].texels;
                Image                      out;
                out.width  = run.displaySize[0];
                out.height = run.displaySize[1];
                // The readback is a flat list with four values per texel. The bound i + 3 < size
                // skips an incomplete last group and is false at once for an empty list;
                // ExpectImagesMatch then reports the wrong count.
                for (size_t i = 0; i + 3 < texels.size(); i += 4)
                    out.texels.push_back({ texels[i], texels[i + 1], texels[i + 2], texels[i + 3] });
                return out;
            }

            LumDevice         m_device = nullptr;
            std::vector<char> m_scratch;
            LumInterface      m_interface = {};
        };

        // A zone plate cos(k r^2) in [0.05, 0.95] per channel at a different phase, alpha a slower one.
        Rgba ZonePlate(uint32_t x, uint32_t y, uint32_t width, uint32_t height)
        {
            // Dividing by the width fixes how fine the rings get whatever the size: the phase
            // changes by 1.8 * d / width per texel at distance d from the centre. At the middle of
            // the left edge of a 256 wide image that is 0.9 radians, a period of about 7 texels;
            // the alpha's factor 0.2 gives about 31.
            const double dx = double(x) - 0.5 * width, dy = double(y) - 0.5 * height;
            const double r2 = (dx * dx + dy * dy) / double(width);
            return { 0.5 + 0.45 * std::cos(0.9 * r2), 0.5 + 0.45 * std::cos(0.9 * r2 + 1.0), 0.5 + 0.45 * std::cos(0.9 * r2 + 2.0),
                     0.5 + 0.4 * std::cos(0.2 * r2) };
        }

        // A vertical step between columns width / 2 - 1 and width / 2, a diagonal one below, and
        // a one-texel line; `low` and `high` the two sides.
        Rgba Steps(uint32_t x, uint32_t y, uint32_t width, uint32_t height, double low, double high)
        {
            // Three bands from top to bottom, each with one kind of edge. For 64 x 48, rows 0 to
            // 15 step at column 32; rows 16 to 31 have the slanted edge 2x + y >= 88, which starts
            // at column 36 in row 16 and at column 29 in row 31; rows 32 to 47 hold the line at
            // column 21.
            bool bright;
            if (y < height / 3)
                bright = x >= width / 2;
            else if (y < 2 * height / 3)
                bright = 2 * x + y >= width + height / 2;
            else
                bright = x == width / 3;
            const double v = bright ? high : low;
            // The channels differ, so one that is swapped or copied shows up: green follows red at
            // half the contrast, 0.15 to 0.55 for sides of 0.1 and 0.9, blue steps the opposite
            // way and alpha is constant.
            return { v, 0.5 * v + 0.1, bright ? low : high, 1.0 };
        }

        // Every variant against the model: both precisions, HDR and standard colour (each with
        // values above 1), the soft kernel, sharpening at two strengths with and without the
        // noise weakening, and a texture larger than its render area (outside it: a value the
        // filters would show).
        TEST_F(LumZup1GpuTest, OutputMatchesTheModel)
        {
            struct Case
            {
                const char* what;
                RunCase     run;
                uint32_t    texture[2];
                Content     content;
                double      tolerance;
            };
            // 2/255 with 32-bit math; 6/255 with the half-precision accumulation.
            constexpr double kFloat = 2.0 / 255.0, kHalf = 6.0 / 255.0;
            // These contents have their sizes built in, so a case has to pair them with the
            // matching render size: zone with 256 x 144, steps and hdr with 64 x 48, edged with 60
            // x 40.
            const auto zone  = [](uint32_t x, uint32_t y) { return ZonePlate(x, y, 256, 144); };
            const auto steps = [](uint32_t x, uint32_t y) { return Steps(x, y, 64, 48, 0.1, 0.9); };
            const auto hdr   = [](uint32_t x, uint32_t y) { return Steps(x, y, 64, 48, 0.2, 40.0); };
            // The standard context filters colour without the tone map, so even a small weight on
            // one of these 1000s moves the result far beyond the tolerance: a weight of 0.01 adds
            // about 10.
            const auto edged = [](uint32_t x, uint32_t y) { return x >= 60 || y >= 40 ? Rgba{ 1000, 1000, 1000, 1000 } : Steps(x, y, 60, 40, 0.1, 0.9); };
            // The tolerance is relative above 1, so kFloat allows about 0.31 at the HDR value 40.
            // The 1.7x case has slightly different ratios on its axes, 109 / 64 = 1.703 and 81 /
            // 48 = 1.688.
            const Case cases[] = {
                { "zone plate 1.5x, half", { 0, Math::Half, { 256, 144 }, { 384, 216 } }, { 256, 144 }, zone, kHalf },
                { "zone plate 1.5x, float", { 0, Math::Float, { 256, 144 }, { 384, 216 } }, { 256, 144 }, zone, kFloat },
                { "steps 2x, half", { 0, Math::Half, { 64, 48 }, { 128, 96 } }, { 64, 48 }, steps, kHalf },
                { "steps 2x, float", { 0, Math::Float, { 64, 48 }, { 128, 96 } }, { 64, 48 }, steps, kFloat },
                { "steps 1.7x, soft kernel", { kFlagIsotropic, Math::Float, { 64, 48 }, { 109, 81 } }, { 64, 48 }, steps, kFloat },
                { "HDR steps, HDR context", { LUM_ZUP1_ENABLE_HDR, Math::Float, { 64, 48 }, { 96, 72 } }, { 64, 48 }, hdr, kFloat },
                { "HDR steps, HDR context, half", { LUM_ZUP1_ENABLE_HDR, Math::Half, { 64, 48 }, { 96, 72 } }, { 64, 48 }, hdr, kHalf },
                { "HDR steps, standard context", { 0, Math::Float, { 64, 48 }, { 96, 72 } }, { 64, 48 }, hdr, kFloat },
                { "render area inside a larger texture", { 0, Math::Float, { 60, 40 }, { 90, 60 } }, { 64, 48 }, edged, kFloat },
                { "sharpened, strongest", { 0, Math::Half, { 64, 48 }, { 96, 72 }, true, 0.0f }, { 64, 48 }, steps, kHalf },
                { "sharpened, one stop, float", { 0, Math::Float, { 256, 144 }, { 384, 216 }, true, 1.0f }, { 256, 144 }, zone, kFloat },
                { "sharpened with noise weakening", { kFlagDenoise, Math::Float, { 256, 144 }, { 384, 216 }, true, 0.0f }, { 256, 144 }, zone, kFloat },
                { "sharpened HDR", { LUM_ZUP1_ENABLE_HDR, Math::Float, { 64, 48 }, { 96, 72 }, true, 0.0f }, { 64, 48 }, hdr, kFloat },
                { "sharpened HDR in a standard context", { 0, Math::Float, { 64, 48 }, { 96, 72 }, true, 0.5f }, { 64, 48 }, hdr, kFloat },
            };
            for (const Case& c : cases)
            {
                SCOPED_TRACE(c.what);
                const Image input = MakeImage(c.texture[0], c.texture[1], c.content);
                ExpectImagesMatch(Upscale(c.run, input), Model(c.run, input), c.tolerance);
            }
        }

        // Not a property of the model but of any upscale: a constant image (standard, HDR,
        // sharpened, above 1 without the HDR flag) comes back unchanged.
        TEST_F(LumZup1GpuTest, ConstantStaysConstant)
        {
            struct Case
            {
                const char* what;
                RunCase     run;
                Rgba        value;
            };
            const Case cases[] = {
                { "standard", { 0, Math::Half, { 40, 30 }, { 67, 45 } }, { 0.3, 0.6, 0.9, 0.5 } },
                { "HDR", { LUM_ZUP1_ENABLE_HDR, Math::Half, { 40, 30 }, { 67, 45 } }, { 37.0, 12.5, 0.25, 1.0 } },
                { "HDR sharpened", { LUM_ZUP1_ENABLE_HDR, Math::Float, { 40, 30 }, { 67, 45 }, true, 0.0f }, { 37.0, 12.5, 0.25, 1.0 } },
                { "above 1, standard, sharpened", { 0, Math::Float, { 40, 30 }, { 67, 45 }, true, 0.0f }, { 3.0, 1.5, 0.25, 1.0 } },
            };
            for (const Case& c : cases)
            {
                SCOPED_TRACE(c.what);
                const Image input  = MakeImage(c.run.renderSize[0], c.run.renderSize[1], [&](uint32_t, uint32_t) { return c.value; });
                const Image output = Upscale(c.run, input);
                // MakeImage rounds the expected value as it rounded the input, so the two start
                // out equal. The 1e-3 below is relative above 1: it allows 0.037 at 37, where
                // neighbouring half floats are 0.031 apart.
                const Image want   = MakeImage(c.run.displaySize[0], c.run.displaySize[1], [&](uint32_t, uint32_t) { return c.value; });
                ExpectImagesMatch(output, want, 1e-3);
            }
        }

        // A linear ramp upscales to the ramp evaluated at each pixel's source position, away from
        // the borders where the footprint is clamped; in every direction.
        TEST_F(LumZup1GpuTest, RampStaysARamp)
        {
            const double angles[] = { 0.0, 0.4, 0.785, 1.3 };
            for (const double angle : angles)
            {
                SCOPED_TRACE("angle " + std::to_string(angle));
                // Over 63 columns and 47 rows the ramp rises by at most 0.61 for these angles, so
                // it stays between 0.2 and about 0.81 and no value exceeds 1.
                const double slope = 1.0 / 128.0;
                auto         ramp  = [&](double x, double y) { return 0.2 + slope * (std::cos(angle) * x + std::sin(angle) * y); };
                const RunCase run   = { 0, Math::Float, { 64, 48 }, { 96, 72 } };
                const Image  input = MakeImage(64, 48, [&](uint32_t x, uint32_t y) {
                    const double v = ramp(x, y);
                    return Rgba{ v, v, v, 1.0 };
                });
                const Image output = Upscale(run, input);
                double      worst  = 0.0;
                for (uint32_t py = 0; py < 72; ++py)
                    for (uint32_t px = 0; px < 96; ++px)
                    {
                        // Pixel centres map to positions between texel centres, here 2/3 * px -
                        // 1/6 across. Pixel 3 lands at 1.83 and is skipped as too near the border;
                        // pixel 4 at 2.5 is the first one compared.
                        const double sx = (px + 0.5) * 64.0 / 96.0 - 0.5, sy = (py + 0.5) * 48.0 / 72.0 - 0.5;
                        if (sx < 2 || sy < 2 || sx > 61 || sy > 45)
                            continue;
                        // Green stands for all three colour channels, which hold the same value in
                        // the input.
                        worst = std::max(worst, std::abs(output.At(int(px), int(py))[1] - ramp(sx, sy)));
                    }
                // A twentieth of the per-texel step, plus the half-float output's rounding.
                EXPECT_LE(worst, 0.05 * slope + 1e-3);
            }
        }

        // A step edge: every output lies within its four nearest texels' range (no ringing),
        // and the transition is no wider than bilinear filtering's.
        TEST_F(LumZup1GpuTest, EdgeStaysSharpWithoutOvershoot)
        {
            for (const uint32_t flags : { 0u, uint32_t(LUM_ZUP1_ENABLE_HDR) })
            {
                SCOPED_TRACE(flags != 0 ? "HDR" : "standard");
                const double high  = flags != 0 ? 20.0 : 0.9;
                const Image  input = MakeImage(64, 48, [&](uint32_t x, uint32_t y) { return Steps(x, y, 64, 48, 0.1, high); });
                const RunCase run   = { flags, Math::Half, { 64, 48 }, { 128, 96 } };
                const Image  output = Upscale(run, input);

                for (uint32_t py = 0; py < 96; ++py)
                    for (uint32_t px = 0; px < 128; ++px)
                    {
                        // At 2x this is px / 2 - 0.25, so pixel 0 lands at -0.25, left of the
                        // first texel, and x0 is -1; the clamp below then repeats the border
                        // texel. Pixel 63 at 31.25 has texels 31 and 32 as its neighbours.
                        const double sx = (px + 0.5) * 0.5 - 0.5, sy = (py + 0.5) * 0.5 - 0.5;
                        const int    x0 = int(std::floor(sx)), y0 = int(std::floor(sy));
                        for (int c = 0; c < 4; ++c)
                        {
                            double lo = 1e30, hi = -1e30;
                            for (int j = 0; j < 2; ++j)
                                for (int i = 0; i < 2; ++i)
                                {
                                    const double v = input.At(std::clamp(x0 + i, 0, 63), std::clamp(y0 + j, 0, 47))[c];
                                    lo             = std::min(lo, v);
                                    hi             = std::max(hi, v);
                                }
                            const double got = output.At(int(px), int(py))[c];
                            // The slack is 1e-3 up to 1 and relative above it: 0.02 at 20, just
                            // over one half-float step of 0.016 there. These assertions sit in the
                            // test body, so the first value out of range ends the test, including
                            // any round still to come.
                            ASSERT_GE(got, lo - 1e-3 * std::max(1.0, lo)) << "pixel (" << px << ", " << py << ") channel " << c;
                            ASSERT_LE(got, hi + 1e-3 * std::max(1.0, hi)) << "pixel (" << px << ", " << py << ") channel " << c;
                        }
                    }

                // The vertical step's row: pixels strictly between the sides (10% to 90%).
                auto transition = [&](auto value) {
                    int count = 0;
                    for (uint32_t px = 0; px < 128; ++px)
                    {
                        // Scales the value so that the dark side is 0 and the bright side 1, which
                        // lets one pair of limits serve 0.9 and 20 alike. Both limits are
                        // exclusive.
                        const double t = (value(px) - 0.1) / (high - 0.1);
                        count += t > 0.1 && t < 0.9 ? 1 : 0;
                    }
                    return count;
                };
                // Output row 8 samples at 3.75, between input rows 3 and 4. Both lie in the top
                // band and are identical, so the bilinear count below can read row 4 alone and
                // needs no vertical blend.
                const uint32_t row       = 8;
                const int      upscaled  = transition([&](uint32_t px) { return output.At(int(px), int(row))[0]; });
                // Bilinear filtering gives 0.25 of the step at pixel 63, 0.75 at pixel 64 and the
                // plain sides elsewhere, so its count is 2.
                const int      bilinear  = transition([&](uint32_t px) {
                    const double sx = (px + 0.5) * 0.5 - 0.5;
                    const int    x0 = int(std::floor(sx));
                    const double f  = sx - x0;
                    return (1 - f) * input.At(std::clamp(x0, 0, 63), 4)[0] + f * input.At(std::clamp(x0 + 1, 0, 63), 4)[0];
                });
                // A count of 0 would mean a hard nearest-texel step with no pixel in between.
                EXPECT_GE(upscaled, 1);
                EXPECT_LE(upscaled, bilinear);
            }
        }
    }
}
