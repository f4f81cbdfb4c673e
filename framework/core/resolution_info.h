#pragma once

#include <cstdint>
#include <functional>

namespace vessra
{
    struct ResolutionInfo
    {
        uint32_t RenderWidth   = 1920;
        uint32_t RenderHeight  = 1080;
        uint32_t DisplayWidth  = 1920;
        uint32_t DisplayHeight = 1080;
    };

    enum class UpscaleState : uint32_t
    {
        None        = 0,
        PreUpscale  = 1,
        PostUpscale = 2,
    };

    // Computes the render and display sizes from the display size when upscaling is enabled.
    using ResolutionUpdateFunc = std::function<ResolutionInfo(uint32_t displayWidth, uint32_t displayHeight)>;

    // The function of an upscaler with a display/render ratio: render size = display size / ratio
    // in float, truncated; display size unchanged. *pRatio is read at each call, so it must outlive
    // the function (an owner disables upscaling before it goes). A ratio below 1 or not finite
    // logs a warning and renders at display size.
    ResolutionUpdateFunc MakeRatioResolutionFunc(const float* pRatio);

} // namespace vessra
