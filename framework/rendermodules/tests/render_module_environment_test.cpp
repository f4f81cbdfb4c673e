/*
 * Checks what RenderModuleEnvironment answers by default and two behaviours that depend on its
 * answers: the size GetPassSize picks, and tone mapping that records nothing for scRGB display
 * modes. The defaults are read through the global getter with no environment installed. The size
 * test passes a small subclass directly to the function, while the tone mapping test installs one
 * globally and must take it out again before it ends.
 */
#include "rendermodules/render_module_environment.h"
#include "rendermodules/tonemapping_render_module.h"

#include "core/ui_section.h"

#include <gtest/gtest.h>

namespace vessra
{
    namespace
    {
        // Overrides the display mode alone; every other service keeps the base class's answer.
        // Mode is public so the test can switch it between Execute calls.
        class DisplayModeOnlyEnvironment final : public RenderModuleEnvironment
        {
        public:
            DisplayMode GetDisplayMode() const override { return Mode; }
            DisplayMode Mode = DisplayMode::DISPLAYMODE_LDR;
        };
    } // namespace

    // Modules made before a program runs (or in tools) must not crash on the missing services.
    TEST(RenderModuleEnvironmentTest, WithoutAFrameworkEveryServiceIsAbsent)
    {
        // Holds only while no environment is installed, which is why a test that installs one has
        // to reset it to null.
        const RenderModuleEnvironment& env = GetRenderModuleEnvironment();
        EXPECT_EQ(env.GetRenderTexture(L"HDR11Color"), nullptr);
        EXPECT_EQ(env.GetColorTarget(L"SwapChainRenderModule"), nullptr);
        EXPECT_EQ(env.GetPresentTarget(), nullptr);
        EXPECT_EQ(env.GetRasterViewAllocator(), nullptr);
        EXPECT_EQ(env.GetDisplayMode(), DisplayMode::DISPLAYMODE_LDR);
        EXPECT_FLOAT_EQ(env.GetMaxLuminance(), 100.0f);
        EXPECT_FLOAT_EQ(env.GetSceneExposure(), 1.0f);
        EXPECT_TRUE(env.GetGPUTimings().empty());
        EXPECT_EQ(GetCurrentTargetResource(nullptr), nullptr);
        EXPECT_EQ(env.GetUpscaleState(), UpscaleState::None);
        EXPECT_FALSE(env.UpscalerEnabled());
        EXPECT_TRUE(env.GetMotionVectorGeneration().empty());
        EXPECT_EQ(env.GetSceneInformation(), nullptr);
        EXPECT_EQ(env.GetSceneLightingInformation(), nullptr);
        EXPECT_EQ(env.GetDiffuseIBLTexture(), nullptr);
        EXPECT_EQ(env.GetSpecularIBLTexture(), nullptr);
        EXPECT_EQ(env.GetBRDFLutTexture(), nullptr);
        EXPECT_EQ(env.GetScreenSpaceShadowTexture(), nullptr);
        EXPECT_EQ(env.GetShadowMapCount(), 0u);
        // With a count of 0, index 0 is already past the end, so the answer must be null rather
        // than a read.
        EXPECT_EQ(env.GetShadowMap(0), nullptr);
        // These calls have no result to compare; the test passes if they return normally, even
        // with a null listener.
        env.SetIBLFactor(0.5f);
        env.AddContentListener(nullptr);
        env.RemoveContentListener(nullptr);

        UISection section("Post Processing", UISectionType::Framework);
        env.RegisterUIElements(section);
        env.UnregisterUIElements(section);
        env.SetSceneExposure(2.0f);

        // Constants have nowhere to go: a clear stop, not a bad pointer.
        const uint32_t value = 0;
        // The thrown type must be int: an exception of another type fails the check too.
        EXPECT_THROW(env.AllocConstantBuffer(sizeof(value), &value), int);
        EXPECT_THROW(env.GetConstantBufferResource(), int);
    }

    TEST(RenderModuleEnvironmentTest, PassesBeforeUpscalingWorkAtTheRenderSize)
    {
        class UpscaleEnvironment final : public RenderModuleEnvironment
        {
        public:
            // Render size first, then display size. The two differ in both dimensions, so the
            // result shows which one was picked.
            ResolutionInfo GetResolutionInfo() const override { return { 1920, 1080, 3840, 2160 }; }
            UpscaleState   GetUpscaleState() const override { return State; }
            bool           UpscalerEnabled() const override { return Enabled; }
            UpscaleState   State   = UpscaleState::None;
            bool           Enabled = false;
        };
        struct Case
        {
            bool         Enabled;
            UpscaleState State;
            uint32_t     Width, Height;
        };
        // Only an enabled upscaler together with PreUpscale gives 1920 by 1080. The last row has
        // the same state with the upscaler off and expects the display size, 3840 by 2160.
        const Case cases[] = {
            { true, UpscaleState::PreUpscale, 1920, 1080 },
            { true, UpscaleState::PostUpscale, 3840, 2160 },
            { true, UpscaleState::None, 3840, 2160 },
            { false, UpscaleState::PreUpscale, 3840, 2160 },
        };
        UpscaleEnvironment env;
        for (const Case& c : cases)
        {
            SCOPED_TRACE(static_cast<int>(c.State));
            env.Enabled = c.Enabled;
            env.State   = c.State;
            // Starting from zero makes the checks fail if GetPassSize leaves either output
            // unwritten.
            uint32_t width = 0, height = 0;
            GetPassSize(env, width, height);
            EXPECT_EQ(width, c.Width);
            EXPECT_EQ(height, c.Height);
        }
    }

    TEST(RenderModuleEnvironmentTest, ScRGBFramesRecordNoToneMapping)
    {
        // The module was never initialised and there is no command list: any recording (a
        // barrier, a profiler scope, a dispatch) would fail.
        DisplayModeOnlyEnvironment env;
        // Installed before the module is made, so the module finds it both during construction and
        // in Execute.
        SetRenderModuleEnvironment(&env);
        ToneMappingRenderModule module;
        for (DisplayMode mode : { DisplayMode::DISPLAYMODE_HDR10_SCRGB, DisplayMode::DISPLAYMODE_SWHDR_SCRGB })
        {
            env.Mode = mode;
            EXPECT_NO_THROW(module.Execute(0.0, nullptr));
        }
        // The global would otherwise keep pointing at env, a local that ends with this test.
        SetRenderModuleEnvironment(nullptr);
    }

} // namespace vessra
