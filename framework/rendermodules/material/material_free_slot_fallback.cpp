/*
 * Asks the device whether descriptors may stay unwritten and, if not, creates a white texture and
 * a sampler and registers them with the cache, whose next WriteBindings fills the free registers
 * with them.
 */
#include "material_free_slot_fallback.h"

#include "material_pipeline_cache.h"

#include "rendermodules/default_textures.h"

#include "core/assert.h"
#include "core/framework.h"
#include "render/device.h"

namespace vessra
{
    MaterialFreeSlotFallback MakeFreeSlotFallback(MaterialPipelineCache& cache, const wchar_t* moduleName, const wchar_t* textureName,
                                                  const wchar_t* samplerName)
    {
        MaterialFreeSlotFallback fallback;
        if (GetDevice()->HasPartiallyBoundDescriptors())
            return fallback;

        LogWarning(L"%ls: the device cannot leave descriptors unwritten; the %u texture and %u sampler registers without material "
                   L"start with stand-ins.",
                   moduleName, cache.GetDesc().TextureSlotLimit, cache.GetDesc().SamplerLimit);
        fallback.pTexture = MakeDefaultTexture(textureName, ResourceFormat::RGBA8_UNORM, false, { 255, 255, 255, 255 });
        fallback.pSampler = Sampler::CreateSampler(samplerName, SamplerDesc{});
        // The cache gets raw pointers; returning the struct moves the owners but not the objects,
        // so the pointers stay valid while the caller keeps the result.
        cache.SetFreeSlotFallback(fallback.pTexture.get(), fallback.pSampler.get());
        return fallback;
    }

} // namespace vessra
