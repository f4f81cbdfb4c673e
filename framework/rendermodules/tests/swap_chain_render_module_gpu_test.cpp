/*
 * Runs the swap chain module's copy on the GPU and compares the presented pixels with values
 * computed on the CPU. The fixture publishes a small half-float source through the shared
 * environment, and each drawing test adds an offscreen target before Init, then executes one frame
 * and reads the target back. The environment holds raw pointers while the fixture owns the
 * textures, so both must outlive the module's use of them. The tests cover LDR clamping, unclamped
 * scRGB output, a target larger than the source, and Init with a target or source missing.
 */
#include "render_module_gpu_helpers.h"

#include "render/tests/log_capture.h"
#include "rendermodules/swap_chain_render_module.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace vessra
{
    namespace
    {
        constexpr uint32_t kSourceWidth  = 16;
        constexpr uint32_t kSourceHeight = 8;

        // The source's texel (x, y): a ramp over red and green from black to beyond white, blue
        // holding a second ramp, alpha 0.5.
        float SourceValue(uint32_t x, uint32_t y, uint32_t channel)
        {
            // Sixteen columns take red to 15 / 10 = 1.5 and eight rows take green to 7 / 4 = 1.75,
            // so both cross 1.0. Blue peaks at 22 / 24 and stays below it.
            switch (channel)
            {
            // The round trip through half yields the value the texture really holds. 0.1, for
            // example, has no exact half, and the exact comparison in the scRGB test would fail
            // against the unrounded number.
            case 0: return HalfToFloat(FloatToHalf(static_cast<float>(x) / 10.0f));
            case 1: return HalfToFloat(FloatToHalf(static_cast<float>(y) / 4.0f));
            case 2: return HalfToFloat(FloatToHalf(static_cast<float>(x + y) / 24.0f));
            default: return 0.5f;
            }
        }

        std::vector<uint8_t> SourceBytes()
        {
            std::vector<uint8_t> bytes(kSourceWidth * kSourceHeight * 4 * sizeof(uint16_t));
            for (uint32_t y = 0; y < kSourceHeight; ++y)
                for (uint32_t x = 0; x < kSourceWidth; ++x)
                    for (uint32_t c = 0; c < 4; ++c)
                    {
                        const uint16_t half = FloatToHalf(SourceValue(x, y, c));
                        // Texels are packed row after row without padding, two bytes per channel:
                        // blue of texel (1, 0) is value 1 * 4 + 2 = 6 and starts at byte 12.
                        std::memcpy(bytes.data() + ((y * kSourceWidth + x) * 4 + c) * sizeof(uint16_t), &half, sizeof(half));
                    }
            return bytes;
        }

        // The byte an sRGB target stores for a linear value. Clamping comes first, so 1.5 gives
        // 255; 0.5 takes the power branch to about 0.7354 and gives 188.
        uint8_t SrgbByte(double linear)
        {
            linear           = std::clamp(linear, 0.0, 1.0);
            const double srgb = linear <= 0.0031308 ? 12.92 * linear : 1.055 * std::pow(linear, 1.0 / 2.4) - 0.055;
            return static_cast<uint8_t>(std::lround(srgb * 255.0));
        }

        class SwapChainCopyGpuTest : public RenderModuleGpuTest
        {
        protected:
            void SetUp() override
            {
                RenderModuleGpuTest::SetUp();
                const TextureDesc desc = TextureDesc::Tex2D(L"HDR11Color", ResourceFormat::RGBA16_FLOAT, kSourceWidth, kSourceHeight, 1, 1,
                                                            ResourceFlags::AllowRenderTarget);
                m_pSource = MakeTextureWithData(desc, SourceBytes());
                // Init looks the source up under this name. The map gets a plain pointer, and
                // m_pSource keeps the ownership.
                m_env->Textures[L"HDR11Color"] = m_pSource.get();
            }

            void TearDown() override
            {
                // The textures are released before the base class takes down its own setup, the
                // reverse of the order in SetUp.
                m_pTarget.reset();
                m_pSource.reset();
                RenderModuleGpuTest::TearDown();
            }

            // The offscreen stand-in for the back buffer, in the state the frame leaves it in
            // before the modules run.
            void MakeTarget(ResourceFormat format, uint32_t width, uint32_t height)
            {
                const TextureDesc desc = TextureDesc::Tex2D(L"OffscreenBackBuffer", format, width, height, 1, 1, ResourceFlags::AllowRenderTarget);
                m_pTarget               = Texture::CreateTexture(&desc, ResourceState::ShaderResource);
                // Has to be set before Init, which throws without a presentation target. A second
                // call frees the previous target and repoints the environment at the new one.
                m_env->PresentTarget    = m_pTarget.get();
                m_env->Resolution       = { width, height, width, height };
            }

            // Needs MakeTarget and a successful Init first. The state check confirms that the copy
            // hands the target back as it found it, which lets a test call this again on the same
            // target.
            void CopyOnce(SwapChainRenderModule& module)
            {
                RunOnGraphicsQueue([&](CommandList* pList) { module.Execute(0.0, pList); });
                EXPECT_EQ(m_pTarget->GetResource()->GetCurrentResourceState(), ResourceState::ShaderResource);
            }

            std::unique_ptr<Texture> m_pSource;
            std::unique_ptr<Texture> m_pTarget;
        };
    } // namespace

    TEST_F(SwapChainCopyGpuTest, LdrCopyClampsForTheSrgbBackBuffer)
    {
        MakeTarget(ResourceFormat::RGBA8_SRGB, kSourceWidth, kSourceHeight);
        // Created before Init so that it is listening when Init compares the sizes.
        LogCapture            log;
        SwapChainRenderModule module;
        module.Init(json());
        ASSERT_TRUE(module.ModuleReady());
        EXPECT_FALSE(log.Contains(LogLevel::Error, L"does not match"));
        CopyOnce(module);

        const std::vector<uint8_t> pixels = ReadBackTexture(m_pTarget.get(), 0, 0, kSourceWidth * kSourceHeight * 4);
        for (uint32_t y = 0; y < kSourceHeight; ++y)
            for (uint32_t x = 0; x < kSourceWidth; ++x)
            {
                SCOPED_TRACE(std::to_string(x) + ", " + std::to_string(y));
                const uint8_t* pixel = &pixels[(y * kSourceWidth + x) * 4];
                // One step of tolerance absorbs rounding differences between the GPU's sRGB
                // conversion and the CPU formula.
                for (uint32_t c = 0; c < 3; ++c)
                    EXPECT_NEAR(pixel[c], SrgbByte(SourceValue(x, y, c)), 1) << "channel " << c;
                EXPECT_EQ(pixel[3], 255); // presented opaque
            }
    }

    TEST_F(SwapChainCopyGpuTest, ScRGBCopyKeepsValuesAboveWhite)
    {
        MakeTarget(ResourceFormat::RGBA16_FLOAT, kSourceWidth, kSourceHeight);
        m_env->Mode = DisplayMode::DISPLAYMODE_HDR10_SCRGB;
        SwapChainRenderModule module;
        module.Init(json());
        CopyOnce(module);

        const std::vector<float> texels = ReadBackHalfTexels(m_pTarget.get());
        // Source and target are both half-float and nothing is clamped, so the values must match
        // exactly: red in column 15 has to arrive as 1.5.
        for (uint32_t y = 0; y < kSourceHeight; ++y)
            for (uint32_t x = 0; x < kSourceWidth; ++x)
                for (uint32_t c = 0; c < 3; ++c)
                    EXPECT_EQ(texels[(y * kSourceWidth + x) * 4 + c], SourceValue(x, y, c)) << x << ", " << y << " channel " << c;

        // The mode is read every frame: back in LDR the same module clamps.
        m_env->Mode = DisplayMode::DISPLAYMODE_LDR;
        CopyOnce(module);
        // Index 15 * 4 is red of the last texel in the first row, 1.5 in the source. A float
        // target can hold that, so the 1.0 must come from the pass and not from the format.
        EXPECT_EQ(ReadBackHalfTexels(m_pTarget.get())[(kSourceWidth - 1) * 4], 1.0f);
    }

    TEST_F(SwapChainCopyGpuTest, SizeMismatchIsReportedAndTheFrameStillDraws)
    {
        constexpr uint32_t kTargetWidth  = kSourceWidth + 4;
        constexpr uint32_t kTargetHeight = kSourceHeight + 2;
        MakeTarget(ResourceFormat::RGBA8_UNORM, kTargetWidth, kTargetHeight);
        LogCapture            log;
        SwapChainRenderModule module;
        module.Init(json());
        // The mismatch is logged as an error, yet Init completes and leaves the module ready to
        // draw.
        EXPECT_TRUE(log.Contains(LogLevel::Error, L"Final Render Resource and SwapChain width does not match."));
        ASSERT_TRUE(module.ModuleReady());
        CopyOnce(module);

        // The whole display-size viewport is drawn: inside the source a copy, beyond it black.
        const std::vector<uint8_t> pixels = ReadBackTexture(m_pTarget.get(), 0, 0, kTargetWidth * kTargetHeight * 4);
        for (uint32_t y = 0; y < kTargetHeight; ++y)
            for (uint32_t x = 0; x < kTargetWidth; ++x)
            {
                const uint8_t* pixel  = &pixels[(y * kTargetWidth + x) * 4];
                const bool     inside = x < kSourceWidth && y < kSourceHeight;
                // This target is UNORM, so the expected byte is the clamped linear value without
                // sRGB encoding: column 5 holds 0.5 and gives 128, while columns 16 to 19 expect
                // 0.
                const double   red    = inside ? std::clamp(SourceValue(x, y, 0), 0.0f, 1.0f) : 0.0;
                EXPECT_NEAR(pixel[0], std::lround(red * 255.0), 1) << x << ", " << y;
                EXPECT_EQ(pixel[3], 255) << x << ", " << y;
            }
    }

    TEST_F(SwapChainCopyGpuTest, MissingTargetsStopInit)
    {
        {
            // SetUp has already published the source, and MakeTarget has not been called, so the
            // target is what Init lacks here.
            SCOPED_TRACE("no presentation target");
            SwapChainRenderModule module;
            EXPECT_THROW(module.Init(json()), int);
            EXPECT_FALSE(module.ModuleReady());
        }
        {
            SCOPED_TRACE("no source");
            MakeTarget(ResourceFormat::RGBA8_SRGB, kSourceWidth, kSourceHeight);
            // Drops the environment's pointer but not the texture, which m_pSource still owns.
            // Init must then fail on the lookup and name the texture in a fatal message.
            m_env->Textures.clear();
            LogCapture            log;
            SwapChainRenderModule module;
            EXPECT_THROW(module.Init(json()), int);
            EXPECT_TRUE(log.Contains(LogLevel::Fatal, L"HDR11Color"));
        }
    }

} // namespace vessra
