// The spatial upscaler's module on the device (validation on): enabling picks the preset's
// render size and mip bias, disabling gives the scene its previous bias back and renders at
// display size again; a frame upscales the colour target's render-size corner as the model of
// the effect does, sharpened or not as the "KSHP Sharpening" setting says.

#include "rendermodules/tests/render_module_gpu_helpers.h"

#include "rendermodules/zup1/zup1_render_module.h"
#include "zup1_reference.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

namespace vessra
{
    namespace
    {
        using lumora::zup1test::Image;
        using lumora::zup1test::Rgba;

        class Zup1RenderModuleGpuTest : public RenderModuleGpuTest
        {
        protected:
            void TearDown() override
            {
                m_module.reset();
                m_pColor.reset();
                RenderModuleGpuTest::TearDown();
            }

            // A display-sized RGBA16F colour target filled with 9 (what a frame leaves outside the
            // render area) and the module on it.
            void Start(uint32_t displayWidth, uint32_t displayHeight)
            {
                m_env->Resolution = { displayWidth, displayHeight, displayWidth, displayHeight };
                std::vector<uint8_t> bytes(size_t(displayWidth) * displayHeight * 8);
                const uint16_t       nine = FloatToHalf(9.0f);
                for (size_t i = 0; i < bytes.size(); i += 2)
                    std::memcpy(bytes.data() + i, &nine, 2);
                const TextureDesc desc = TextureDesc::Tex2D(L"HDR11Color", ResourceFormat::RGBA16_FLOAT, displayWidth, displayHeight, 1, 1,
                                                            ResourceFlags::AllowUnorderedAccess | ResourceFlags::AllowRenderTarget);
                m_pColor                       = MakeTextureWithData(desc, bytes);
                m_env->Textures[L"HDR11Color"] = m_pColor.get();
                m_module                       = std::make_unique<ZUP1RenderModule>();
                m_module->Init(json());
            }

            // Writes a pattern into the render-size corner and returns it as the target holds it.
            Image FillRenderArea()
            {
                const uint32_t       width = m_env->Resolution.RenderWidth, height = m_env->Resolution.RenderHeight;
                const TextureDesc&   desc  = m_pColor->GetDesc();
                std::vector<uint8_t> bytes(size_t(desc.Width) * desc.Height * 8);
                const uint16_t       nine = FloatToHalf(9.0f);
                for (size_t i = 0; i < bytes.size(); i += 2)
                    std::memcpy(bytes.data() + i, &nine, 2);
                Image image;
                image.width  = width;
                image.height = height;
                for (uint32_t y = 0; y < height; ++y)
                    for (uint32_t x = 0; x < width; ++x)
                    {
                        const double edge  = (x / 9 + y / 6) % 2 == 0 ? 0.15 : 0.85;
                        const double ramp  = 0.5 + 0.4 * std::sin(0.21 * x + 0.13 * y);
                        const Rgba   texel = { edge, ramp, 0.5 * (edge + ramp), 1.0 };
                        Rgba         held;
                        for (int c = 0; c < 4; ++c)
                        {
                            const uint16_t half = FloatToHalf(static_cast<float>(texel[c]));
                            std::memcpy(bytes.data() + (size_t(y) * desc.Width + x) * 8 + c * 2, &half, 2);
                            held[c] = HalfToFloat(half);
                        }
                        image.texels.push_back(held);
                    }
                GPUResource*  pResource = m_pColor->GetResource();
                const Barrier toCopy    = Barrier::Transition(pResource, ResourceState::ShaderResource, ResourceState::CopyDest);
                GetDevice()->ExecuteResourceTransitionImmediate(1, &toCopy);
                MemoryTextureData source(bytes);
                m_pColor->CopyData(&source);
                const Barrier back = Barrier::Transition(pResource, ResourceState::CopyDest, ResourceState::ShaderResource);
                GetDevice()->ExecuteResourceTransitionImmediate(1, &back);
                return image;
            }

            double WorstDifference(const Image& want)
            {
                RunOnGraphicsQueue([&](CommandList* pList) { m_module->Execute(0.0, pList); });
                const std::vector<float> output = ReadBackHalfTexels(m_pColor.get());
                double                   worst  = 0.0;
                for (size_t i = 0; i < want.texels.size(); ++i)
                    for (int c = 0; c < 4; ++c)
                    {
                        const double got = output[i * 4 + c];
                        worst            = std::max(worst, std::isnan(got) ? INFINITY : std::abs(got - want.texels[i][c]));
                    }
                return worst;
            }

            std::unique_ptr<Texture>          m_pColor;
            std::unique_ptr<ZUP1RenderModule> m_module;
        };
    } // namespace

    // The first preset on a 1920 x 1080 display: 1476 x 830 and the preset's bias; the scene's
    // own bias comes back on disabling, with the display size.
    TEST_F(Zup1RenderModuleGpuTest, EnablingSetsThePresetAndDisablingRestoresTheBias)
    {
        Start(1920, 1080);
        m_env->Scene.MipLODBias = 0.25f;
        m_module->EnableModule(true);
        EXPECT_TRUE(m_env->UpscalerOn);
        EXPECT_EQ(m_env->Resolution.RenderWidth, 1476u);
        EXPECT_EQ(m_env->Resolution.RenderHeight, 830u);
        EXPECT_NEAR(m_env->Scene.MipLODBias, -1.37851, 1e-5);
        EXPECT_EQ(m_module->ContextDescription().flags & LUM_ZUP1_ENABLE_KSHP, LUM_ZUP1_ENABLE_KSHP);

        m_module->EnableModule(false);
        EXPECT_FALSE(m_env->UpscalerOn);
        EXPECT_EQ(m_env->Resolution.RenderWidth, 1920u);
        EXPECT_EQ(m_env->Scene.MipLODBias, 0.25f);
    }

    // A frame with sharpening and, after unticking it, one without: each equals the effect's
    // model on the render area (half precision on this device: 6/255).
    TEST_F(Zup1RenderModuleGpuTest, FramesMatchTheEffectModel)
    {
        Start(192, 108);
        m_module->EnableModule(true);
        m_module->OnResize(m_env->Resolution);
        ASSERT_EQ(m_env->Resolution.RenderWidth, 147u);
        ASSERT_EQ(m_env->Resolution.RenderHeight, 83u);
        const lumora::zup1test::Options options;

        const Image input     = FillRenderArea();
        const Image upscaled  = lumora::zup1test::Upscale(input, 147, 83, 192, 108, options);
        Image       stored    = upscaled;
        for (Rgba& texel : stored.texels)
            for (double& v : texel)
                v = HalfToFloat(FloatToHalf(static_cast<float>(v)));
        EXPECT_LE(WorstDifference(lumora::zup1test::Sharpen(stored, 1.0, options)), 6.0 / 255.0);
        EXPECT_EQ(m_env->Upscale, UpscaleState::PostUpscale);

        m_module->SetSharpening(false);
        EXPECT_EQ(m_module->ContextDescription().flags & LUM_ZUP1_ENABLE_KSHP, 0u);
        FillRenderArea();
        EXPECT_LE(WorstDifference(upscaled), 6.0 / 255.0);
    }

} // namespace vessra
