#pragma once

#include "render/sampler.h"
#include "render/texture.h"

#include <memory>

namespace vessra
{
    class MaterialPipelineCache;

    // The white texture and default sampler a material pass's free table registers hold on a
    // device that cannot leave descriptors unwritten. The module owns them; they must outlive
    // the set that points at them.
    struct MaterialFreeSlotFallback
    {
        std::unique_ptr<Texture> pTexture;
        std::unique_ptr<Sampler> pSampler;
    };

    // Empty when the device has partially bound descriptors. Otherwise warns (naming
    // moduleName and the cache's table sizes), makes the stand-ins and hands them to cache.
    MaterialFreeSlotFallback MakeFreeSlotFallback(MaterialPipelineCache& cache, const wchar_t* moduleName, const wchar_t* textureName,
                                                  const wchar_t* samplerName);

} // namespace vessra
