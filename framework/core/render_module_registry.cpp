/*
 * Fills the factory map with the built-in modules, pairing each type with the name that
 * FindFactory later looks up. No module is constructed here: the map receives pointers to
 * CreateRenderModule<T>, which is why each type must be complete and default-constructible.
 */
#include "render_module_registry.h"

#include "render_module_factory.h"

#include "rendermodules/fps_limiter_render_module.h"
#include "rendermodules/gbuffer/gbuffer_render_module.h"
#include "rendermodules/lighting/lighting_render_module.h"
#include "rendermodules/particles/gpu_particle_render_module.h"
#include "rendermodules/rastershadow/raster_shadow_render_module.h"
#include "rendermodules/skydome/skydome_render_module.h"
#include "rendermodules/swap_chain_render_module.h"
#include "rendermodules/taa/taa_render_module.h"
#include "rendermodules/tonemapping_render_module.h"
#include "rendermodules/translucency/translucency_render_module.h"
#include "rendermodules/ui_render_module.h"

namespace vessra
{
    void RegisterFrameworkRenderModules()
    {
        // The result is ignored, so a name that is already taken keeps its earlier factory without
        // a message.
        RegisterRenderModule<ToneMappingRenderModule>("ToneMappingRenderModule");
        RegisterRenderModule<UIRenderModule>("UIRenderModule");
        RegisterRenderModule<FPSLimiterRenderModule>("FPSLimiterRenderModule");
        RegisterRenderModule<SwapChainRenderModule>("SwapChainRenderModule");
    }

    void RegisterCommonRenderModules()
    {
        // The map sorts by name, so this order shows neither in RegisteredNames nor in lookups.
        RegisterRenderModule<SkyDomeRenderModule>("SkyDomeRenderModule");
        RegisterRenderModule<GBufferRenderModule>("GBufferRenderModule");
        RegisterRenderModule<GPUParticleRenderModule>("GPUParticleRenderModule");
        RegisterRenderModule<LightingRenderModule>("LightingRenderModule");
        RegisterRenderModule<RasterShadowRenderModule>("RasterShadowRenderModule");
        RegisterRenderModule<TAARenderModule>("TAARenderModule");
        RegisterRenderModule<TranslucencyRenderModule>("TranslucencyRenderModule");
    }

} // namespace vessra
