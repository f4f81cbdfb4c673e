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
#include "rendermodules/ui_render_module.h"

namespace vessra
{
    // FIXME-BRINGUP: the module classes not built yet register here, in the order documented in
    // the header, with RegisterRenderModule<T>("<Name>") as soon as they exist; until then a
    // configuration naming one stops at start-up with the unknown-module message.

    void RegisterFrameworkRenderModules()
    {
        RegisterRenderModule<ToneMappingRenderModule>("ToneMappingRenderModule");
        RegisterRenderModule<UIRenderModule>("UIRenderModule");
        RegisterRenderModule<FPSLimiterRenderModule>("FPSLimiterRenderModule");
        RegisterRenderModule<SwapChainRenderModule>("SwapChainRenderModule");
    }

    void RegisterCommonRenderModules()
    {
        RegisterRenderModule<SkyDomeRenderModule>("SkyDomeRenderModule");
        RegisterRenderModule<GBufferRenderModule>("GBufferRenderModule");
        RegisterRenderModule<GPUParticleRenderModule>("GPUParticleRenderModule");
        RegisterRenderModule<LightingRenderModule>("LightingRenderModule");
        RegisterRenderModule<RasterShadowRenderModule>("RasterShadowRenderModule");
        RegisterRenderModule<TAARenderModule>("TAARenderModule");
    }

} // namespace vessra
