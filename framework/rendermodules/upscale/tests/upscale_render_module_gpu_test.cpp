// The plain upscalers on the device (validation on): point sampling replicates texels exactly;
// bilinear and Catmull-Rom bicubic filtering match direct CPU evaluations of the same filters
// with clamped edges; enabling switches the render size to display / ratio and disabling back.

#include "rendermodules/tests/render_module_gpu_helpers.h"

#include "rendermodules/upscale/upscale_render_module.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <string>

namespace vessra
{
    namespace
    {
        using Rgba    = std::array<double, 4>;
        using Content = std::function<Rgba(uint32_t x, uint32_t y)>;

        class UpscaleRenderModuleGpuTest : public RenderModuleGpuTest
        {
        protected:
            void TearDown() override
            {
                m_module.reset();
                m_pColor.reset();
                RenderModuleGpuTest::TearDown();
            }

            // A display-sized colour target holding content in its render-size corner (as a frame
            // rendered before upscaling leaves it) and 9 elsewhere, and the module on it, enabled.
            void Start(uint32_t displayWidth, uint32_t displayHeight, int32_t method, const Content& content)
            {
                m_env->Resolution = { displayWidth, displayHeight, displayWidth, displayHeight };
                m_renderWidth     = static_cast<uint32_t>(static_cast<float>(displayWidth) / 2.0f);
                m_renderHeight    = static_cast<uint32_t>(static_cast<float>(displayHeight) / 2.0f);
                std::vector<uint8_t> bytes(size_t(displayWidth) * displayHeight * 8);
                m_input.assign(size_t(m_renderWidth) * m_renderHeight, {});
                for (uint32_t y = 0; y < displayHeight; ++y)
                    for (uint32_t x = 0; x < displayWidth; ++x)
                    {
                        const bool inside = x < m_renderWidth && y < m_renderHeight;
                        const Rgba texel  = inside ? content(x, y) : Rgba{ 9.0, 9.0, 9.0, 9.0 };
                        for (int c = 0; c < 4; ++c)
                        {
                            const uint16_t half = FloatToHalf(static_cast<float>(texel[c]));
                            std::memcpy(bytes.data() + (size_t(y) * displayWidth + x) * 8 + c * 2, &half, 2);
                            if (inside)
                                m_input[size_t(y) * m_renderWidth + x][c] = HalfToFloat(half);
                        }
                    }
                const TextureDesc desc = TextureDesc::Tex2D(L"HDR11Color", ResourceFormat::RGBA16_FLOAT, displayWidth, displayHeight, 1, 1,
                                                            ResourceFlags::AllowUnorderedAccess | ResourceFlags::AllowRenderTarget);
                m_pColor                       = MakeTextureWithData(desc, bytes);
                m_env->Textures[L"HDR11Color"] = m_pColor.get();

                m_module = std::make_unique<UpscaleRenderModule>();
                m_module->Init(json());
                m_module->SetMethod(method);
                m_module->EnableModule(true);
                m_module->OnResize(m_env->Resolution); // as the framework's resize event does
            }

            std::vector<float> RunFrame()
            {
                RunOnGraphicsQueue([&](CommandList* pList) { m_module->Execute(0.0, pList); });
                return ReadBackHalfTexels(m_pColor.get());
            }

            // The input texel, its coordinates clamped into the render area.
            const Rgba& Input(int x, int y) const
            {
                x = std::clamp(x, 0, int(m_renderWidth) - 1);
                y = std::clamp(y, 0, int(m_renderHeight) - 1);
                return m_input[size_t(y) * m_renderWidth + size_t(x)];
            }

            std::unique_ptr<Texture>             m_pColor;
            std::unique_ptr<UpscaleRenderModule> m_module;
            std::vector<Rgba>                    m_input;
            uint32_t                             m_renderWidth  = 0;
            uint32_t                             m_renderHeight = 0;
        };

        double CatmullRom(double t)
        {
            t = std::abs(t);
            if (t < 1.0)
                return 1.5 * t * t * t - 2.5 * t * t + 1.0;
            if (t < 2.0)
                return -0.5 * t * t * t + 2.5 * t * t - 4.0 * t + 2.0;
            return 0.0;
        }
    } // namespace

    // The default preset on a 1920 x 1080 display renders at 960 x 540, and the point upscale of
    // a one-texel checkerboard is its exact 2 x 2 replication; disabling renders at display size.
    TEST_F(UpscaleRenderModuleGpuTest, PointUpscaleReplicatesTexels)
    {
        Start(1920, 1080, UpscaleMethodPoint, [](uint32_t x, uint32_t y) {
            const double v = ((x + y) & 1) != 0 ? 0.75 : 0.125;
            return Rgba{ v, 1.0 - v, 0.5 * v, 1.0 };
        });
        EXPECT_TRUE(m_env->UpscalerOn);
        EXPECT_EQ(m_env->Resolution.RenderWidth, 960u);
        EXPECT_EQ(m_env->Resolution.RenderHeight, 540u);
        EXPECT_EQ(m_env->Resolution.DisplayWidth, 1920u);

        const std::vector<float> output = RunFrame();
        size_t                   wrong  = 0;
        for (uint32_t y = 0; y < 1080; ++y)
            for (uint32_t x = 0; x < 1920; ++x)
                for (int c = 0; c < 4; ++c)
                    wrong += output[(size_t(y) * 1920 + x) * 4 + c] != Input(int(x / 2), int(y / 2))[c] ? 1 : 0;
        EXPECT_EQ(wrong, 0u);
        EXPECT_EQ(m_env->Upscale, UpscaleState::PostUpscale);

        m_module->EnableModule(false);
        EXPECT_FALSE(m_env->UpscalerOn);
        EXPECT_EQ(m_env->Resolution.RenderWidth, 1920u);
        EXPECT_EQ(m_env->Resolution.RenderHeight, 1080u);
    }

    // Bilinear and bicubic filtering of smooth content and hard edges against the direct CPU
    // filters at the same source positions, within the sampler's filtering precision; an odd
    // display size puts the sources off the texel grid's symmetry.
    TEST_F(UpscaleRenderModuleGpuTest, FiltersMatchTheReference)
    {
        const Content content = [](uint32_t x, uint32_t y) {
            const double smooth = 0.5 + 0.4 * std::sin(0.3 * x + 0.2 * y);
            const double edge   = (x / 7 + y / 5) % 2 == 0 ? 0.1 : 0.9;
            return Rgba{ smooth, edge, 0.5 * (smooth + edge), x < 50 ? 1.0 : 0.25 };
        };
        for (const int32_t method : { int32_t(UpscaleMethodBilinear), int32_t(UpscaleMethodBicubic) })
        {
            SCOPED_TRACE(method == UpscaleMethodBilinear ? "bilinear" : "bicubic");
            m_module.reset();
            m_pColor.reset();
            const uint32_t displayWidth = 201, displayHeight = 123;
            Start(displayWidth, displayHeight, method, content);
            const std::vector<float> output = RunFrame();

            double worst = 0.0;
            for (uint32_t py = 0; py < displayHeight; ++py)
                for (uint32_t px = 0; px < displayWidth; ++px)
                {
                    const double sx = (px + 0.5) * m_renderWidth / displayWidth - 0.5;
                    const double sy = (py + 0.5) * m_renderHeight / displayHeight - 0.5;
                    const int    x0 = int(std::floor(sx)), y0 = int(std::floor(sy));
                    const double fx = sx - x0, fy = sy - y0;
                    for (int c = 0; c < 4; ++c)
                    {
                        double want = 0.0;
                        if (method == UpscaleMethodBilinear)
                            want = (1 - fy) * ((1 - fx) * Input(x0, y0)[c] + fx * Input(x0 + 1, y0)[c]) +
                                   fy * ((1 - fx) * Input(x0, y0 + 1)[c] + fx * Input(x0 + 1, y0 + 1)[c]);
                        else
                            for (int j = -1; j <= 2; ++j)
                                for (int i = -1; i <= 2; ++i)
                                    want += CatmullRom(i - fx) * CatmullRom(j - fy) * Input(x0 + i, y0 + j)[c];
                        const double got = output[(size_t(py) * displayWidth + px) * 4 + c];
                        worst            = std::max(worst, std::isnan(got) ? INFINITY : std::abs(got - want));
                    }
                }
            EXPECT_LE(worst, 2.0 / 255.0);
        }
    }

} // namespace vessra
