/*
 * Tone maps a small HDR image on the GPU and checks each pixel against a double-precision CPU
 * reference. The reference follows the order of the pass: exposure and a floor at zero, then the
 * operator, then encoding for the display mode. The pass writes its result into the texture it
 * reads, so the operator test uploads the original pixels again before each case. Settings reach
 * the module both through its setters and through the shared environment, which also carries the
 * scene exposure and the UI sections. Further tests cover the scRGB modes, the UI binding and a
 * missing color target.
 */
#include "render_module_gpu_helpers.h"

#include "render/swap_chain.h"
#include "rendermodules/tonemapping_render_module.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

namespace vessra
{
    namespace
    {
        // [SECTION] CPU reference of "tonemappers.h" and "displaymodes.h"

        using Color = std::array<double, 3>;

        Color Map(const Color& c, double (*f)(double))
        {
            return { f(c[0]), f(c[1]), f(c[2]) };
        }

        double Saturate(double v)
        {
            return std::clamp(v, 0.0, 1.0);
        }

        double OrvaneCurve(double x)
        {
            const double a = 1.6, d = 0.977, hdrMax = 16.0, midIn = 0.18, midOut = 0.267;
            const double midA = std::pow(midIn, a), maxA = std::pow(hdrMax, a);
            const double midAD = std::pow(midA, d), maxAD = std::pow(maxA, d);
            // b and c are solved so that the curve passes through two fixed points: midIn 0.18
            // gives midOut 0.267, and hdrMax 16 gives 1. Changing one of the constants above moves
            // both coefficients.
            const double b = (maxA * midOut - midA) / ((maxAD - midAD) * midOut);
            const double c = (maxAD * midA - maxA * midAD * midOut) / ((maxAD - midAD) * midOut);
            const double xa = std::pow(x, a);
            return xa / (std::pow(xa, d) * b + c);
        }

        // Maps the largest channel and scales the others by their ratio to it, which keeps the
        // hue, then blends towards white by the fourth power of the result. At a peak of 0.18 the
        // blend is about 0.005; at 16 it is 1 and the three channels all become 1.
        Color Orvane(const Color& c)
        {
            const double peak = std::max({ c[0], c[1], c[2] });
            // Black has no channel ratios, and dividing by a zero peak would give NaN.
            if (peak <= 0.0)
                return { 0.0, 0.0, 0.0 };
            // The curve keeps rising past 16, so the test level 40 would exceed 1 without the
            // clamp.
            const double mapped = Saturate(OrvaneCurve(peak));
            const double toWhite = std::pow(mapped, 4.0);
            Color out;
            for (int i = 0; i < 3; ++i)
                out[i] = mapped * (c[i] / peak + (1.0 - c[i] / peak) * toWhite);
            return out;
        }

        // Works on each channel alone and stays below 1. An input of 1 becomes 0.72, then 0.72 *
        // 1.32 = 0.9504, and finally 0.9504 / 1.9504, about 0.487.
        Color DX11DSK(const Color& c)
        {
            return Map(c, [](double v) {
                v *= 0.72;
                v *= 1.0 + v / (1.5 * 1.5);
                return v / (1.0 + v);
            });
        }

        Color Reinhard(const Color& c)
        {
            return Map(c, [](double v) { return v / (1.0 + v); });
        }

        // Subtracting E / F cancels the value of the fraction at x = 0, so black stays black.
        double Uncharted2Curve(double x)
        {
            const double A = 0.15, B = 0.50, C = 0.10, D = 0.20, E = 0.02, F = 0.30;
            return ((x * (A * x + C * B) + D * E) / (x * (A * x + B) + D * F)) - E / F;
        }

        Color Uncharted2(const Color& c)
        {
            // Dividing by the curve at 11.2 sets the white point. With the factor 2, an input of
            // 5.6 gives exactly 1; brighter inputs go above 1 and are left for Encode to clamp.
            return Map(c, [](double v) { return Uncharted2Curve(2.0 * v) / Uncharted2Curve(11.2); });
        }

        Color ACES(const Color& c)
        {
            // The fraction tends to 2.51 / 2.43, slightly above 1, hence the clamp. An input of 1
            // gives 2.54 / 3.16, about 0.804.
            return Map(c, [](double v) { return Saturate((v * (2.51 * v + 0.03)) / (v * (2.43 * v + 0.59) + 0.14)); });
        }

        // The numbers are the ones the tests pass to SetToneMapper. A number outside 0 to 4, such
        // as the 5 used below, returns the color unchanged.
        Color ToneMap(const Color& c, int32_t op)
        {
            switch (op)
            {
            case 0: return Orvane(c);
            case 1: return DX11DSK(c);
            case 2: return Reinhard(c);
            case 3: return Uncharted2(c);
            case 4: return ACES(c);
            default: return c;
            }
        }

        // The PQ encoding of SMPTE ST 2084, where an input of 1 stands for 10000 nits. At 1 both
        // c1 + c2 and 1 + c3 equal 19.6875, so the result is exactly 1.
        double LinearToPQ(double normalized)
        {
            const double m1 = 2610.0 / 16384.0, m2 = 2523.0 / 4096.0 * 128.0;
            const double c1 = 3424.0 / 4096.0, c2 = 2413.0 / 4096.0 * 32.0, c3 = 2392.0 / 4096.0 * 32.0;
            const double ym1 = std::pow(Saturate(normalized), m1);
            return std::pow((c1 + c2 * ym1) / (1.0 + c3 * ym1), m2);
        }

        // LDR just clamps; any other mode takes the PQ path, so the scRGB modes must not be passed
        // in. White at a maximum of 500 nits becomes 500 / 10000 = 0.05 and encodes to about 0.68.
        Color Encode(const Color& c, DisplayMode mode, float maxLuminance)
        {
            if (mode == DisplayMode::DISPLAYMODE_LDR)
                return Map(c, Saturate);
            float matrix[4][4];
            ComputeGamutConversionMatrix(ColorGamut::Rec709, ColorGamut::Rec2020, matrix);
            Color out;
            for (int row = 0; row < 3; ++row)
            {
                // matrix[column][row]: the conversion is stored column after column.
                double wide = 0.0;
                for (int column = 0; column < 3; ++column)
                    wide += matrix[column][row] * c[column];
                out[row] = LinearToPQ(std::max(wide, 0.0) * maxLuminance / 10000.0);
            }
            return out;
        }

        // [SECTION] Test image

        constexpr uint32_t kWidth  = 21; // not a multiple of the 8 x 8 groups: edge groups are partial
        constexpr uint32_t kHeight = 13;

        // HDR input from black through mid grey to far above white, one negative channel, and
        // varying alpha; every value exactly representable in half precision.
        std::vector<float> MakeHdrTexels()
        {
            const float kLevels[] = { 0.0f, 0.05f, 0.18f, 0.5f, 1.0f, 1.7f, 4.0f, 11.0f, 40.0f, -0.25f };
            std::vector<float> texels(kWidth * kHeight * 4);
            for (uint32_t i = 0; i < kWidth * kHeight; ++i)
            {
                // Red cycles through ten levels, including the negative one; green and blue use
                // the first nine and so stay non-negative. The different strides mix the levels:
                // pixel 8 gets 40.0, 0.18 and 1.0 with alpha 0.75.
                texels[i * 4 + 0] = kLevels[i % 10];
                texels[i * 4 + 1] = kLevels[(i / 3) % 9];
                texels[i * 4 + 2] = kLevels[(i * 7 + 2) % 9];
                texels[i * 4 + 3] = static_cast<float>(i % 5) / 4.0f;
            }
            // Levels such as 0.05 are not exact in half, so they are replaced by what the texture
            // will store. The exact comparisons of alpha and of untouched pixels depend on this.
            for (float& value : texels)
                value = HalfToFloat(FloatToHalf(value));
            return texels;
        }

        // Packs the values in order, two bytes each. Nothing is lost for texels from
        // MakeHdrTexels, which are already rounded to half.
        std::vector<uint8_t> ToHalfBytes(const std::vector<float>& texels)
        {
            std::vector<uint8_t> bytes(texels.size() * sizeof(uint16_t));
            for (size_t i = 0; i < texels.size(); ++i)
            {
                const uint16_t half = FloatToHalf(texels[i]);
                std::memcpy(bytes.data() + i * sizeof(uint16_t), &half, sizeof(half));
            }
            return bytes;
        }

        // Puts the pixels back into the texture (which stays in ShaderResource).
        void Reupload(Texture* pTexture, const std::vector<uint8_t>& bytes)
        {
            GPUResource*  pResource = pTexture->GetResource();
            // The upload needs the texture as a copy destination. The second transition restores
            // the state in which the pass and the next call of this function expect it.
            const Barrier toCopy    = Barrier::Transition(pResource, ResourceState::ShaderResource, ResourceState::CopyDest);
            GetDevice()->ExecuteResourceTransitionImmediate(1, &toCopy);
            MemoryTextureData source(bytes);
            pTexture->CopyData(&source);
            const Barrier back = Barrier::Transition(pResource, ResourceState::CopyDest, ResourceState::ShaderResource);
            GetDevice()->ExecuteResourceTransitionImmediate(1, &back);
        }

        // Half-precision storage plus GPU transcendental precision.
        constexpr double kAbsoluteTolerance = 2e-3;
        // Both tolerances are added: an expected 0 allows 0.002 and an expected 1 allows 0.004.
        // The absolute part keeps the test usable near black, where the relative part vanishes.
        constexpr double kRelativeTolerance = 2e-3;

        class ToneMappingGpuTest : public RenderModuleGpuTest
        {
        protected:
            void SetUp() override
            {
                RenderModuleGpuTest::SetUp();
                m_input = MakeHdrTexels();
                m_bytes = ToHalfBytes(m_input);
                const TextureDesc desc = TextureDesc::Tex2D(L"HDR11Color", ResourceFormat::RGBA16_FLOAT, kWidth, kHeight, 1, 1,
                                                            ResourceFlags::AllowUnorderedAccess | ResourceFlags::AllowRenderTarget);
                m_pColor = MakeTextureWithData(desc, m_bytes);
                m_env->Textures[L"HDR11Color"] = m_pColor.get();
            }

            void TearDown() override
            {
                // The module goes first, while the texture it was initialized with still exists.
                m_module.reset();
                m_pColor.reset();
                RenderModuleGpuTest::TearDown();
            }

            // Environment values that Init reads, such as SceneExposure, must be set before this
            // call. The reference stays valid until TearDown or another call replaces the module.
            ToneMappingRenderModule& InitModule()
            {
                m_module = std::make_unique<ToneMappingRenderModule>();
                m_module->Init(json());
                return *m_module;
            }

            // Dereferences m_module, so InitModule must have run. The result replaces the contents
            // of m_pColor.
            void RunFrame()
            {
                RunOnGraphicsQueue([&](CommandList* pList) { m_module->Execute(0.0, pList); });
            }

            // The pixels as the CPU reference reads them; m_bytes holds the same pixels in upload
            // form. Neither changes after SetUp, while a frame may overwrite m_pColor.
            std::vector<float>                       m_input;
            std::vector<uint8_t>                     m_bytes;
            std::unique_ptr<Texture>                 m_pColor;
            std::unique_ptr<ToneMappingRenderModule> m_module;
        };
    } // namespace

    TEST_F(ToneMappingGpuTest, EveryOperatorMatchesTheCpuReference)
    {
        struct Case
        {
            int32_t     Operator;
            float       Exposure;
            DisplayMode Mode;
            float       MaxLuminance;
        };
        const Case cases[] = {
            { 0, 1.0f, DisplayMode::DISPLAYMODE_LDR, 100.0f },
            { 1, 1.0f, DisplayMode::DISPLAYMODE_LDR, 100.0f },
            { 2, 1.0f, DisplayMode::DISPLAYMODE_LDR, 100.0f },
            { 3, 1.0f, DisplayMode::DISPLAYMODE_LDR, 100.0f },
            { 4, 1.0f, DisplayMode::DISPLAYMODE_LDR, 100.0f },
            // No operator in LDR: the input clamped to the display range.
            { 5, 1.0f, DisplayMode::DISPLAYMODE_LDR, 100.0f },
            { 2, 2.5f, DisplayMode::DISPLAYMODE_LDR, 100.0f },
            { 4, 0.25f, DisplayMode::DISPLAYMODE_LDR, 100.0f },
            // PQ output: Rec.2020 primaries, 1.0 at the display's peak.
            { 0, 1.0f, DisplayMode::DISPLAYMODE_HDR10_2084, 500.0f },
            { 5, 1.0f, DisplayMode::DISPLAYMODE_SWHDR_2084, 1000.0f },
        };

        // One module serves all cases, so this also shows that changed settings take effect
        // without another Init.
        ToneMappingRenderModule& module = InitModule();
        ASSERT_TRUE(module.ModuleReady());
        for (const Case& c : cases)
        {
            SCOPED_TRACE("operator " + std::to_string(c.Operator) + ", exposure " + std::to_string(c.Exposure) + ", mode " +
                         std::to_string(static_cast<int>(c.Mode)));
            // Without this, a case would tone map the previous case's output.
            Reupload(m_pColor.get(), m_bytes);
            module.SetToneMapper(c.Operator);
            module.SetExposure(c.Exposure);
            m_env->Mode         = c.Mode;
            m_env->MaxLuminance = c.MaxLuminance;
            RunFrame();

            EXPECT_EQ(m_pColor->GetResource()->GetCurrentResourceState(), ResourceState::ShaderResource);
            const std::vector<float> output = ReadBackHalfTexels(m_pColor.get());
            int failures = 0;
            // Stops after the pixel that brings the count to five or more, so a broken operator
            // does not flood the log. A pixel can add three failures, which makes seven the most
            // that are counted.
            for (uint32_t i = 0; i < kWidth * kHeight && failures < 5; ++i)
            {
                Color input;
                // Exposure is applied before the operator, and negative results become 0. With
                // exposure 2.5 and operator 2, an input of 1 turns into 2.5 / 3.5, about 0.714.
                for (int k = 0; k < 3; ++k)
                    input[k] = std::max(static_cast<double>(m_input[i * 4 + k]) * c.Exposure, 0.0);
                const Color expected = Encode(ToneMap(input, c.Operator), c.Mode, c.MaxLuminance);
                for (int k = 0; k < 3; ++k)
                {
                    const double actual = output[i * 4 + k];
                    if (std::abs(actual - expected[k]) > kAbsoluteTolerance + kRelativeTolerance * std::abs(expected[k]))
                    {
                        ADD_FAILURE() << "pixel " << i << " channel " << k << ": input " << m_input[i * 4 + k] << " gave " << actual
                                      << ", expected " << expected[k];
                        ++failures;
                    }
                }
                // Alpha is compared exactly, since neither exposure nor the operator may touch it.
                EXPECT_EQ(output[i * 4 + 3], m_input[i * 4 + 3]) << "alpha of pixel " << i;
            }
        }
    }

    TEST_F(ToneMappingGpuTest, ScRGBModesLeaveTheTargetUntouched)
    {
        ToneMappingRenderModule& module = InitModule();
        for (DisplayMode mode : { DisplayMode::DISPLAYMODE_HDR10_SCRGB, DisplayMode::DISPLAYMODE_SWHDR_SCRGB })
        {
            SCOPED_TRACE(static_cast<int>(mode));
            m_env->Mode = mode;
            RunFrame();
            // Compares each value exactly, including the negative reds and alpha. There is no
            // upload between the two modes, so damage done in the first would also show in the
            // second.
            EXPECT_EQ(ReadBackHalfTexels(m_pColor.get()), m_input);
        }
        // Switching back resumes the pass.
        m_env->Mode = DisplayMode::DISPLAYMODE_LDR;
        // Operator 5 leaves the color as it is, so what remains to be seen is the LDR clamp on
        // pixel 8, whose red is 40.0.
        module.SetToneMapper(5);
        RunFrame();
        EXPECT_FLOAT_EQ(ReadBackHalfTexels(m_pColor.get())[8 * 4], 1.0f); // 40.0 clamped to white
    }

    TEST_F(ToneMappingGpuTest, UIStartsAtTheSceneExposureAndWritesItBack)
    {
        // Set before InitModule because Init copies the scene exposure into the module's
        // constants.
        m_env->SceneExposure = 1.75f;
        ToneMappingRenderModule& module = InitModule();
        EXPECT_FLOAT_EQ(module.GetConstants().Exposure, 1.75f);

        // An assertion that ends the test, because the next line indexes the first section; the
        // element count below is asserted for the same reason.
        ASSERT_EQ(m_env->Sections.size(), 1u);
        const UISection& section = m_env->Sections[0];
        EXPECT_EQ(section.SectionName, "Post Processing");
        EXPECT_EQ(section.SectionType, UISectionType::Framework);
        ASSERT_EQ(section.SectionElements.size(), 2u);

        const UIElement& combo = section.SectionElements[0];
        EXPECT_EQ(combo.Type, UIElementType::Combo);
        EXPECT_EQ(combo.Label, "Tone Mapper");
        EXPECT_EQ(combo.Options, std::vector<std::string>(kToneMapperNames.begin(), kToneMapperNames.end()));
        EXPECT_FALSE(combo.Callback);

        const UIElement& slider = section.SectionElements[1];
        EXPECT_EQ(slider.Type, UIElementType::Slider);
        EXPECT_EQ(slider.Label, "Exposure");
        EXPECT_FALSE(slider.IntSlider);
        EXPECT_FLOAT_EQ(slider.Min.Float, 0.0f);
        EXPECT_FLOAT_EQ(slider.Max.Float, 5.0f);
        EXPECT_EQ(slider.Format, "%.3f");

        // The UI writes the bound value, then calls back with the previous one.
        float previous = *static_cast<float*>(slider.Data);
        *static_cast<float*>(slider.Data) = 3.0f;
        // The callback must publish the value now stored behind Data, 3.0, and not the previous
        // one it is handed.
        slider.Callback(&previous);
        EXPECT_FLOAT_EQ(m_env->SceneExposure, 3.0f);
    }

    TEST_F(ToneMappingGpuTest, MissingColorTargetStopsInit)
    {
        // Removes the environment's pointer while m_pColor still owns the texture, so Init fails
        // on the lookup. It throws an int and leaves the module not ready.
        m_env->Textures.clear();
        ToneMappingRenderModule module;
        EXPECT_THROW(module.Init(json()), int);
        EXPECT_FALSE(module.ModuleReady());
    }

} // namespace vessra
