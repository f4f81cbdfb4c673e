/*
 * Walks the environment's lighting textures in a fixed register order and passes each to the
 * caller's bind callback, which decides how a register is written.
 */
#include "scene_lighting_textures.h"

#include "rendermodules/render_module_environment.h"

#include "core/assert.h"

namespace vessra
{
    void BindSceneLightingTextures(const RenderModuleEnvironment& env, uint32_t firstSlot, uint32_t maxShadowMaps, const wchar_t* passName,
                                   const std::function<void(const Texture*, TextureDimension, uint32_t)>& bind)
    {
        // The three image-based-lighting textures come first, so with firstSlot 4 the shadows
        // start at register 7.
        const uint32_t firstShadowSlot = firstSlot + 3;
        bind(env.GetBRDFLutTexture(), TextureDimension::Texture2D, firstSlot);
        bind(env.GetDiffuseIBLTexture(), TextureDimension::TextureCube, firstSlot + 1);
        bind(env.GetSpecularIBLTexture(), TextureDimension::TextureCube, firstSlot + 2);
        // The two shadow sources share the same first register, so only one is bound; registers
        // that get no call here keep what the caller put there.
        if (const Texture* pScreenSpaceShadow = env.GetScreenSpaceShadowTexture())
        {
            bind(pScreenSpaceShadow, TextureDimension::Texture2D, firstShadowSlot);
        }
        else if (const uint32_t atlasCount = env.GetShadowMapCount(); atlasCount > 0)
        {
            // Checked before the loop, as a larger count would run past the caller's registers.
            Assert(AssertLevel::Critical, atlasCount <= maxShadowMaps,
                   L"%ls can only support up to %d shadow maps. There are currently %d shadow maps", passName,
                   static_cast<int>(maxShadowMaps), static_cast<int>(atlasCount));
            for (uint32_t i = 0; i < atlasCount; ++i)
                bind(env.GetShadowMap(i), TextureDimension::Texture2D, firstShadowSlot + i);
        }
    }

} // namespace vessra
