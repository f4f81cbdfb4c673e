#pragma once

#include <cstdint>
#include <span>

namespace vessra
{
    class RenderModuleEnvironment;

    // A scale preset of an upscaler module: its display / render ratio and the texture mip bias
    // that goes with it, log2(1 / ratio) - 1 + 2^-23.
    struct UpscalePreset
    {
        const char* Label;
        float       Ratio;
        float       MipBias;
    };

    float UpscalePresetBias(float ratio);

    // Takes preset index's ratio and bias; the last preset (or any index outside the list) is the
    // custom one, which keeps the ratio and biases for it. Hands both to the environment, which
    // reads the ratio through its address from then on.
    void ApplyUpscalePreset(const RenderModuleEnvironment& env, std::span<const UpscalePreset> presets, int32_t index,
                            float& upscaleRatio, float& mipBias, bool& customScale);
} // namespace vessra
