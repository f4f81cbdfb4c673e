/*
 * Checks that framework and common render modules can be created by name through the static
 * factory, and that the first registration of a name wins. The first test fills the factory, tries
 * to take over names already in it, then builds a module from each listed name and inspects it.
 * The other two tests construct modules directly, so they do not depend on registration. No test
 * here calls Init, so the values they see come from the constructors.
 */
#include "core/render_module_factory.h"
#include "core/render_module_registry.h"
#include "rendermodules/fps_limiter_render_module.h"
#include "rendermodules/gbuffer/gbuffer_render_module.h"
#include "rendermodules/lighting/lighting_render_module.h"
#include "rendermodules/particles/gpu_particle_render_module.h"
#include "rendermodules/rastershadow/raster_shadow_render_module.h"
#include "rendermodules/swap_chain_render_module.h"
#include "rendermodules/tonemapping_render_module.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace vessra
{
    namespace
    {
        // Reports a name that differs from the keys it is offered under, so a registration that
        // did replace a module would show up in the GetName check below.
        class ImpostorModule final : public RenderModule
        {
        public:
            ImpostorModule() : RenderModule(L"Impostor") {}
            void Execute(double, CommandList*) override {}
        };
    } // namespace

    TEST(RenderModuleRegistryTest, FrameworkModulesKeepTheirFirstRegistration)
    {
        // Both calls come before the impostor attempts: if a name were still free, the impostor
        // would be its first registration and would be accepted.
        RegisterFrameworkRenderModules();
        RegisterCommonRenderModules();
        // A sample registering a framework or common name afterwards does not replace the module;
        // a second call changes nothing.
        EXPECT_FALSE(RegisterRenderModule<ImpostorModule>("ToneMappingRenderModule"));
        EXPECT_FALSE(RegisterRenderModule<ImpostorModule>("GBufferRenderModule"));
        EXPECT_FALSE(RegisterRenderModule<ImpostorModule>("SkyDomeRenderModule"));
        // Taken after the rejected attempts, so a repeated registration that added an entry would
        // show up as a larger count.
        const auto namesBefore = RenderModuleFactory::RegisteredNames();
        RegisterFrameworkRenderModules();
        RegisterCommonRenderModules();
        EXPECT_EQ(RenderModuleFactory::RegisteredNames().size(), namesBefore.size());

        struct Case
        {
            const char*    Name;
            const wchar_t* ModuleName;
        };
        const Case cases[] = {
            { "ToneMappingRenderModule", L"ToneMappingRenderModule" },
            { "FPSLimiterRenderModule", L"FPSLimiterRenderModule" },
            { "SwapChainRenderModule", L"SwapChainRenderModule" },
            { "GBufferRenderModule", L"GBufferRenderModule" },
            { "GPUParticleRenderModule", L"GPUParticleRenderModule" },
            { "LightingRenderModule", L"LightingRenderModule" },
            { "SkyDomeRenderModule", L"SkyDomeRenderModule" },
            { "TAARenderModule", L"TAARenderModule" },
            { "RasterShadowRenderModule", L"RasterShadowRenderModule" },
            { "TranslucencyRenderModule", L"TranslucencyRenderModule" },
        };
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.Name);
            const RenderModuleCreateFunc create = RenderModuleFactory::FindFactory(c.Name);
            // Ends the test at the first name without a factory, because the next step calls
            // through this pointer. The trace above tells which name it was.
            ASSERT_NE(create, nullptr);
            // A new module is named after its key, enabled and not ready until its Init.
            const std::unique_ptr<RenderModule> module = create();
            EXPECT_EQ(module->GetName(), c.ModuleName);
            EXPECT_FALSE(module->ModuleReady());
            EXPECT_TRUE(module->ModuleEnabled());
        }
    }

    TEST(RenderModuleRegistryTest, CommonModulesStartInTheirConstructorState)
    {
        const GBufferRenderModule gbuffer;
        EXPECT_FALSE(gbuffer.UsesVariableShading());
        EXPECT_FALSE(gbuffer.WritesMotionVectors());
        const LightingRenderModule lighting;
        EXPECT_FLOAT_EQ(lighting.GetIBLFactors().IBLFactor, 1.0f);
        EXPECT_FLOAT_EQ(lighting.GetIBLFactors().SpecularIBLFactor, 1.0f);
        RasterShadowRenderModule shadows;
        EXPECT_EQ(shadows.GetNumCascades(), 4);
        // One split point per cascade. The comparison is exact, which works because float holds
        // these whole numbers without rounding.
        EXPECT_EQ(shadows.CascadeSplitPoints(), (std::array<float, 4>{ 10.0f, 20.0f, 60.0f, 100.0f }));
        EXPECT_TRUE(shadows.CameraPixelAlign());
        const GPUParticleRenderModule particles;
        EXPECT_TRUE(particles.IsAnimationEnabled());
        EXPECT_TRUE(particles.IsSortEnabled());
        EXPECT_FLOAT_EQ(particles.GetElapsedTime(), 0.0f);
    }

    // The closing Execute is a check in itself: a disabled limiter that still recorded work would
    // go through the null command list. Enabling the limiter before that call would need a real
    // list.
    TEST(RenderModuleRegistryTest, FPSLimiterStartsOffAtTwoHundredForty)
    {
        FPSLimiterRenderModule module;
        EXPECT_FALSE(module.IsLimiterEnabled());
        EXPECT_TRUE(module.UsesGPUMethod());
        EXPECT_EQ(module.GetTargetFPS(), 240);
        EXPECT_DOUBLE_EQ(module.GetGPUController().GetLoopCount(), 1.0);
        // Disabled: a frame records nothing (there is no command list to record on).
        module.Execute(0.0, nullptr);
    }

} // namespace vessra
