#pragma once

namespace vessra
{
    // Registers the factories of the four modules the framework creates itself, in this order:
    // "ToneMappingRenderModule", "UIRenderModule", "FPSLimiterRenderModule",
    // "SwapChainRenderModule". Called by Framework::RegisterFrameworkModules.
    void RegisterFrameworkRenderModules();

    // Registers the factories of the common render modules, in this order: "SkyDomeRenderModule",
    // "GBufferRenderModule", "GPUParticleRenderModule", "LightingRenderModule",
    // "RasterShadowRenderModule", "TAARenderModule", "TranslucencyRenderModule". A name already
    // registered keeps its first factory, so calling it twice changes nothing. Every sample calls
    // it first in its RegisterSampleModules.
    void RegisterCommonRenderModules();

} // namespace vessra
