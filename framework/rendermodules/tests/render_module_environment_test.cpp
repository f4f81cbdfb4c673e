#include "rendermodules/render_module_environment.h"
#include "rendermodules/tonemapping_render_module.h"

#include "core/ui_section.h"

#include <gtest/gtest.h>

namespace vessra
{
    namespace
    {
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

        UISection section("Post Processing", UISectionType::Framework);
        env.RegisterUIElements(section);
        env.UnregisterUIElements(section);
        env.SetSceneExposure(2.0f);

        // Constants have nowhere to go: a clear stop, not a bad pointer.
        const uint32_t value = 0;
        EXPECT_THROW(env.AllocConstantBuffer(sizeof(value), &value), int);
        EXPECT_THROW(env.GetConstantBufferResource(), int);
    }

    TEST(RenderModuleEnvironmentTest, ScRGBFramesRecordNoToneMapping)
    {
        // The module was never initialised and there is no command list: any recording (a
        // barrier, a profiler scope, a dispatch) would fail.
        DisplayModeOnlyEnvironment env;
        SetRenderModuleEnvironment(&env);
        ToneMappingRenderModule module;
        for (DisplayMode mode : { DisplayMode::DISPLAYMODE_HDR10_SCRGB, DisplayMode::DISPLAYMODE_SWHDR_SCRGB })
        {
            env.Mode = mode;
            EXPECT_NO_THROW(module.Execute(0.0, nullptr));
        }
        SetRenderModuleEnvironment(nullptr);
    }

} // namespace vessra
