// The tone mapper end to end: host code, shader tables and compute pass through the Vulkan
// effects backend on the framework's device (validation on), against the double-precision
// model of the same curve and conversions.

#include "lum_tmq.h"
#include "lum_vk.h"

#include "dwn_gpu_test_helpers.h"
#include "tmq_reference.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace vessra
{
    namespace
    {
        using namespace dwntest;
        using namespace lumora::tmqtest;

        // Odd, so the last groups are partly outside the image.
        constexpr uint32_t kWidth  = 67;
        // With 16 x 16 groups the image takes 5 x 3 of them: 67 = 4 x 16 + 3 and 45 = 2 x 16 + 13,
        // so the last column covers 3 texels and the last row 13.
        constexpr uint32_t kHeight = 45;
        constexpr float    kHdrMax = 64.0f;

        // Rows of test content: an HDR grey-to-colour ramp up to 4 x hdrMax, a grey ramp in
        // [0, 1], saturated primaries and secondaries at rising intensity, and hashed colours.
        float Content(uint32_t x, uint32_t y, uint32_t c)
        {
            // Reaches exactly 1 in the last column, so each ramp touches its upper end.
            const float t    = float(x) / float(kWidth - 1);
            // Integer division gives four bands: rows 0 to 11, 12 to 22, 23 to 33 and 34 to 44.
            const uint32_t band = y * 4 / kHeight;
            switch (band)
            {
            case 0:
            {
                const float tint[3] = { 1.0f, 0.8f, 0.6f };
                // Squaring t puts more columns in the dark end. Red meets hdrMax exactly at x = 33
                // (t = 0.5, 256 x 0.25 = 64), so the right half of the band lies above the curve's
                // stated maximum and ends at 256.
                return 4.0f * kHdrMax * t * t * tint[c];
            }
            case 1: return t;
            case 2:
            {
                // At x = 20 this is 140 / 67 + 1 = 3, which lights red and green. The last columns
                // give 7, a neutral.
                const uint32_t hue = (x * 7 / kWidth) + 1; // 1 to 7: RGB bit patterns
                // Rows step the peak through 8, 16, 24, 32 and 40. The 0.05 keeps lit channels
                // above zero at x = 0, while unlit channels are exactly zero, which tests the
                // curve on pixels with empty channels.
                return ((hue >> c) & 1u) != 0 ? 0.05f + 40.0f * float((y % 5) + 1) / 5.0f * t : 0.0f;
            }
            default:
            {
                // The multiplications bind before the XORs and wrap modulo 2^32. The colours are
                // therefore the same on every run, and a failing pixel can be reproduced. Using c
                // + 1 gives channel 0 a term of its own.
                uint32_t h = x * 0x9E3779B1u ^ y * 0x85EBCA77u ^ (c + 1) * 0xC2B2AE3Du;
                h ^= h >> 15;
                h *= 0x2C1B3C6Du;
                h ^= h >> 13;
                // The low 16 bits scale to the range 0 to 8, both ends included.
                return float(h & 0xFFFF) / 65535.0f * 8.0f;
            }
            }
        }

        LumTmqDispatchDescription Parameters(uint32_t colorSpace, uint32_t displayMode)
        {
            // Images and the command list stay null here. Run fills them in on its own copy, and
            // the model needs only the numeric parameters.
            LumTmqDispatchDescription d = {};
            d.shoulder                  = true;
            d.softGap                   = 0.05f;
            d.hdrMax                    = kHdrMax;
            d.tmqExposure               = 0.5f;
            d.contrast                  = 0.2f;
            d.shoulderContrast          = 1.1f;
            d.saturation[0]             = 0.1f;
            d.saturation[1]             = -0.05f;
            d.saturation[2]             = 0.2f;
            d.crosstalk[0]              = 0.3f;
            d.crosstalk[1]              = 0.1f;
            d.crosstalk[2]              = 0.6f;
            d.colorSpace                = colorSpace;
            d.displayMode               = displayMode;
            const float red[2] = { 0.68f, 0.32f }, green[2] = { 0.265f, 0.69f }, blue[2] = { 0.15f, 0.06f }, white[2] = { 0.3127f, 0.329f };
            std::copy(red, red + 2, d.displayRedPrimary);
            std::copy(green, green + 2, d.displayGreenPrimary);
            std::copy(blue, blue + 2, d.displayBluePrimary);
            std::copy(white, white + 2, d.displayWhitePoint);
            d.displayMinLuminance = 0.005f;
            d.displayMaxLuminance = 1000.0f;
            return d;
        }

        // Owns one effect context per test on the framework's device. The scratch memory is handed
        // to the backend interface, so m_scratch must not be resized or freed while the context
        // exists.
        class LumTmqGpuTest : public GpuTest
        {
        protected:
            void SetUp() override
            {
                // Has to come first, because the lines below take the Vulkan handles from the
                // device of the base fixture.
                GpuTest::SetUp();
                DeviceInternal*              device      = GetDevice()->GetImpl();
                const LumVkDeviceDescription description = { device->VKDevice(), device->VKPhysicalDevice(), nullptr };
                m_device                                 = lumGetDeviceVK(&description);
                // The count of 1 must agree with the one passed to lumGetInterfaceVK, or the
                // scratch size would not fit the number of contexts the interface serves.
                m_scratch.resize(lumGetScratchMemorySizeVK(device->VKPhysicalDevice(), 1));
                ASSERT_EQ(lumGetInterfaceVK(&m_interface, m_device, m_scratch.data(), m_scratch.size(), 1), LUM_OK);
                LumTmqContextDescription create = {};
                create.backendInterface         = m_interface;
                ASSERT_EQ(lumTmqContextCreate(m_context.get(), &create), LUM_OK);
            }

            void TearDown() override
            {
                // The context goes before the base class tears down, while the device its backend
                // objects came from is still there. GoogleTest also calls this after a failed
                // assertion in SetUp.
                EXPECT_EQ(lumTmqContextDestroy(m_context.get()), LUM_OK);
                GpuTest::TearDown();
            }

            // Uploads the content, tone maps it (into the same image, or into a second one) and
            // returns the output's texels, RGBA interleaved.
            std::vector<double> Run(LumTmqDispatchDescription d, const std::vector<float>& input, bool inPlace)
            {
                const Shape shape = { "TMQ", kWidth, kHeight, 1, VK_FORMAT_R16G16B16A16_SFLOAT, false, 1 };
                Objects     objects;
                const VkImage source = CreateTestImage(objects, shape);
                // In place, target is a second name for the same image, so the final barrier and
                // the readback work unchanged in both modes.
                const VkImage target = inPlace ? source : CreateTestImage(objects, shape);
                // Two bytes per half: 67 x 45 x 4 = 12060 components take 24120 bytes.
                const HostBuffer upload = MakeHostBuffer(objects, input.size() * 2, VK_BUFFER_USAGE_TRANSFER_SRC_BIT);
                for (size_t i = 0; i < input.size(); ++i)
                {
                    // Loses nothing, because the caller has already rounded its values to half
                    // precision.
                    const _Float16 h = static_cast<_Float16>(input[i]);
                    std::memcpy(static_cast<uint8_t*>(upload.data) + i * 2, &h, 2);
                }
                const Readback readback = MakeReadback(objects, shape);

                const LumResourceDescription texture = { LUM_RESOURCE_TYPE_TEXTURE2D, LUM_SURFACE_FORMAT_R16G16B16A16_FLOAT, kWidth, kHeight, 1, 1,
                                                         LUM_RESOURCE_FLAGS_NONE, LUM_RESOURCE_USAGE_UAV };
                // The state given here has to describe the layout the image is in when the
                // dispatch is recorded: read-only for the input, and general for a separate
                // output.
                d.inputColor  = lumGetResourceVK(source, texture, u"TMQ_Input", LUM_RESOURCE_STATE_PIXEL_COMPUTE_READ);
                d.outputColor = inPlace ? lumGetResourceVK(source, texture, u"TMQ_Output", LUM_RESOURCE_STATE_PIXEL_COMPUTE_READ)
                                        : lumGetResourceVK(target, texture, u"TMQ_Output", LUM_RESOURCE_STATE_UNORDERED_ACCESS);

                // The lambda captures locals by reference and the texels are read right after this
                // call, so the commands must have been recorded and finished by the time it
                // returns.
                RunOnGraphicsQueue([&](CommandList* pList) {
                    VkCommandBuffer cmd = pList->GetImpl()->VKCmdBuffer();
                    // An undefined old layout lets the driver discard the contents, which is
                    // harmless as the upload overwrites the whole image.
                    ImageBarrier(cmd, source, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 0, VK_ACCESS_TRANSFER_WRITE_BIT,
                                 VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 1);
                    RecordUpload(cmd, source, upload, shape);
                    ImageBarrier(cmd, source, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
                                 VK_ACCESS_TRANSFER_WRITE_BIT, VK_ACCESS_SHADER_READ_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT,
                                 VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, 0, 1);
                    // In place this is skipped: the image already holds the uploaded input, and a
                    // transition from undefined could discard it.
                    if (!inPlace)
                        ImageBarrier(cmd, target, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_GENERAL, 0, VK_ACCESS_SHADER_WRITE_BIT,
                                     VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, 0, 1);
                    d.commandList = cmd;
                    EXPECT_EQ(lumTmqContextDispatch(m_context.get(), &d), LUM_OK);
                    // The old layout is the one the output was registered in. This relies on the
                    // dispatch returning the image to that state after its shader writes; with
                    // validation on, a mismatch would be reported.
                    ImageBarrier(cmd, target, inPlace ? VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL : VK_IMAGE_LAYOUT_GENERAL,
                                 VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_ACCESS_SHADER_WRITE_BIT, VK_ACCESS_TRANSFER_READ_BIT,
                                 VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 1);
                    RecordReadback(cmd, target, readback, shape);
                });
                return ReadLevels(readback, shape)[0][0].texels;
            }

            LumDevice                      m_device = nullptr;
            std::vector<char>              m_scratch;
            LumInterface                   m_interface = {};
            std::unique_ptr<LumTmqContext> m_context   = std::make_unique<LumTmqContext>();
        };

        // Colour spaces into the standard display, into a PQ container and into an scRGB one,
        // each in place (one image registered as input and output) and into a second image.
        TEST_F(LumTmqGpuTest, OutputMatchesTheModelForEachRow)
        {
            std::vector<float> input;
            for (uint32_t y = 0; y < kHeight; ++y)
                for (uint32_t x = 0; x < kWidth; ++x)
                {
                    // Rounding to half here gives the model exactly the values the shader will
                    // read. Otherwise the upload's rounding would count as tone mapping error.
                    for (uint32_t c = 0; c < 3; ++c)
                        input.push_back(float(static_cast<_Float16>(Content(x, y, c))));
                    // Alpha is exact in half precision and must come through unchanged.
                    input.push_back(0.5f);
                }

            struct Case
            {
                uint32_t    colorSpace;
                uint32_t    displayMode;
                const char* what;
            };
            const Case cases[] = {
                { LUM_TMQ_COLOR_SPACE_REC709, LUM_TMQ_DISPLAYMODE_LDR, "Rec.709, standard" },
                { LUM_TMQ_COLOR_SPACE_P3, LUM_TMQ_DISPLAYMODE_LDR, "P3, standard" },
                { LUM_TMQ_COLOR_SPACE_REC2020, LUM_TMQ_DISPLAYMODE_LDR, "Rec.2020, standard" },
                { LUM_TMQ_COLOR_SPACE_REC709, LUM_TMQ_DISPLAYMODE_HDR10_2084, "Rec.709, HDR10 PQ" },
                { LUM_TMQ_COLOR_SPACE_REC2020, LUM_TMQ_DISPLAYMODE_SWHDR_SCRGB, "Rec.2020, scRGB" },
            };
            // All ten runs share one context, so repeated dispatches with changed parameters are
            // covered too.
            for (const Case& c : cases)
                for (bool inPlace : { true, false })
                {
                    SCOPED_TRACE(std::string(c.what) + (inPlace ? ", in place" : ", into a second image"));
                    const LumTmqDispatchDescription d      = Parameters(c.colorSpace, c.displayMode);
                    const std::vector<double>       output = Run(d, input, inPlace);
                    const ToneSetup                     model  = ComputeSetup(d);
                    double worst = 0.0;
                    size_t worstIndex = 0;
                    double want = 0.0;
                    for (size_t p = 0; p < size_t(kWidth) * kHeight; ++p)
                    {
                        const Vector mapped = MapPixel(model, d, { input[p * 4], input[p * 4 + 1], input[p * 4 + 2] });
                        for (int ch = 0; ch < 4; ++ch)
                        {
                            // For alpha, the allowance is 0.5 / 1024 plus 0.001, so about 0.4985
                            // to 0.5015 passes.
                            const double expected = ch < 3 ? mapped[ch] : 0.5;
                            // One step of the 16-bit output (the store may truncate rather
                            // than round), plus 1e-3.
                            const double error = std::abs(output[p * 4 + ch] - expected) - std::abs(expected) * 0x1p-10;
                            // The negated comparison is true for NaN, which a plain "error >
                            // worst" would let through. Storing NaN as infinity keeps later finite
                            // errors from replacing it.
                            if (!(error <= worst))
                            {
                                worst      = std::isnan(error) ? INFINITY : error;
                                worstIndex = p * 4 + ch;
                                want       = expected;
                            }
                        }
                    }
                    const size_t pixel = worstIndex / 4;
                    // One check per run reports the worst texel only, instead of up to 12060
                    // failures. The index is split back into column, row and channel.
                    EXPECT_LE(worst, 1e-3) << "pixel (" << pixel % kWidth << ", " << pixel / kWidth << ") channel " << worstIndex % 4
                                           << ": got " << output[worstIndex] << ", want " << want;
                }
        }
    }
}
