/*
 * Runs the FPS limiter module on a real graphics queue and checks what it takes from the framework
 * configuration, the controls it registers and how its GPU loop count reacts to timings. Each test
 * writes the shared configuration first and then calls Init, and the fixture puts the old values
 * back afterwards.
 */
#include "render_module_gpu_helpers.h"

#include "core/framework.h"
#include "rendermodules/fps_limiter_render_module.h"

#include <gtest/gtest.h>

namespace vessra
{
    namespace
    {
        class FPSLimiterGpuTest : public RenderModuleGpuTest
        {
        protected:
            void SetUp() override
            {
                RenderModuleGpuTest::SetUp();
                // The copy is taken before a test changes the shared configuration, so one test's
                // limiter settings can't leak into the next.
                m_savedConfig = *GetConfig();
            }

            void TearDown() override
            {
                *GetConfig() = m_savedConfig;
                // The base class goes last, so the configuration is restored while its environment
                // is still up.
                RenderModuleGpuTest::TearDown();
            }

            FrameworkConfig m_savedConfig;
        };
    } // namespace

    TEST_F(FPSLimiterGpuTest, InitTakesTheConfigurationAndBuildsTheUI)
    {
        FrameworkConfig* pConfig = GetConfig();
        // The two switches get opposite values, so a module that mixed them up would fail the
        // checks below.
        pConfig->LimitFPS        = true;
        pConfig->GPULimitFPS     = false;
        pConfig->LimitFPSTarget  = 75;

        FPSLimiterRenderModule module;
        module.Init(json());
        EXPECT_TRUE(module.ModuleReady());
        EXPECT_TRUE(module.IsLimiterEnabled());
        EXPECT_FALSE(module.UsesGPUMethod());
        EXPECT_EQ(module.GetTargetFPS(), 75);

        ASSERT_EQ(m_env->Sections.size(), 1u);
        const UISection& section = m_env->Sections[0];
        EXPECT_EQ(section.SectionName, "FPS Limiter");
        ASSERT_EQ(section.SectionElements.size(), 3u);
        const UIElement& enable = section.SectionElements[0];
        const UIElement& gpu    = section.SectionElements[1];
        const UIElement& target = section.SectionElements[2];
        EXPECT_EQ(enable.Label, "Enable FPS Limiter");
        EXPECT_EQ(enable.EnableCondition, nullptr);
        EXPECT_EQ(gpu.Label, "GPU Limiter");
        // Both sides are addresses: the control follows the very flag that the enable box edits.
        EXPECT_EQ(gpu.EnableCondition, enable.Data); // greyed out while the limiter is off
        EXPECT_EQ(target.Label, "Target FPS");
        EXPECT_TRUE(target.IntSlider);
        EXPECT_EQ(target.Min.Int, 5);
        EXPECT_EQ(target.Max.Int, 240);
        EXPECT_EQ(target.Format, "%d");
        EXPECT_EQ(target.EnableCondition, enable.Data);
    }

    TEST_F(FPSLimiterGpuTest, GpuMethodRecordsTheBusyPassAndAdapts)
    {
        FrameworkConfig* pConfig = GetConfig();
        pConfig->LimitFPS        = true;
        pConfig->GPULimitFPS     = true;
        pConfig->LimitFPSTarget  = 60;

        FPSLimiterRenderModule module;
        module.Init(json());

        // No timings yet: the busy pass grows by 5 % per frame.
        for (int frame = 0; frame < 3; ++frame)
            RunOnGraphicsQueue([&](CommandList* pList) { module.Execute(0.0, pList); });
        // Three idle frames give 1.157625. This also lifts the count above its floor of 1, without
        // which the shrink below could not show.
        EXPECT_NEAR(module.GetGPUController().GetLoopCount(), 1.05 * 1.05 * 1.05, 1e-12);

        // A frame far over the 16666 us period shrinks it again.
        m_env->Timings = { TimingInfo{ L"GPU Frame (total)", 0, 1000000000 } };
        const double before = module.GetGPUController().GetLoopCount();
        RunOnGraphicsQueue([&](CommandList* pList) { module.Execute(0.0, pList); });
        // Only the direction is checked here; the exact step is covered by the controller's own
        // tests.
        EXPECT_LT(module.GetGPUController().GetLoopCount(), before);
    }

} // namespace vessra
