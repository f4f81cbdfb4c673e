/*
 * Turns a preset choice into an upscale ratio and mip bias, then passes both to the environment.
 */
#include "upscale_preset.h"

#include "rendermodules/render_module_environment.h"

#include "core/resolution_info.h"

#include <cmath>

namespace vessra
{
    // A ratio of 2 gives -1 - 1 = -2, plus a tiny 2^-23. The ratio must be above zero.
    float UpscalePresetBias(float ratio) { return std::log2(1.0f / ratio) - 1.0f + std::exp2(-23.0f); }

    void ApplyUpscalePreset(const RenderModuleEnvironment& env, std::span<const UpscalePreset> presets, int32_t index,
                            float& upscaleRatio, float& mipBias, bool& customScale)
    {
        const int32_t customPreset = static_cast<int32_t>(presets.size()) - 1;
        if (index >= 0 && index < customPreset)
        {
            upscaleRatio = presets[index].Ratio;
            mipBias      = presets[index].MipBias;
            customScale  = false;
        }
        else
        {
            // Reached by the last entry and by any out-of-range index; the caller's ratio is kept.
            customScale = true;
            mipBias     = UpscalePresetBias(upscaleRatio);
        }
        env.SetMipLODBias(mipBias);
        env.EnableUpscaling(true, MakeRatioResolutionFunc(&upscaleRatio));
    }
} // namespace vessra
