#pragma once

#include "render/resource_view.h"

#include <cstdint>
#include <functional>

namespace vessra
{
    class RenderModuleEnvironment;
    class Texture;

    // Hands bind the scene's lighting textures a lighting pass reads, from firstSlot on: the BRDF
    // table, the diffuse and specular IBL cubes, then the screen-space shadow texture when the
    // scene has one, else each shadow-map atlas. More atlases than maxShadowMaps is critical
    // (passName names the pass in the message).
    void BindSceneLightingTextures(const RenderModuleEnvironment& env, uint32_t firstSlot, uint32_t maxShadowMaps, const wchar_t* passName,
                                   const std::function<void(const Texture*, TextureDimension, uint32_t)>& bind);

} // namespace vessra
