#pragma once

// Internal seams of the Glnt effect for its own tests: the frame's five passes without the
// embedded denoiser, and the internal resources by identifier.

#include "lum_glnt.h"

namespace lumora::glnt
{
    // Ray counter words (GLNT_RayCounter, 16 bytes): the classifier appends to the live counts, the
    // indirect-argument pass copies them to the snapshots the later passes read and zeroes them.
    inline constexpr uint32_t kCounterRays          = 0;
    inline constexpr uint32_t kCounterTiles         = 1;
    inline constexpr uint32_t kCounterRaysSnapshot  = 2;
    inline constexpr uint32_t kCounterTilesSnapshot = 3;

    // Mips of the depth hierarchy for a render size: 0 (the backend's full chain) for 1 x 1.
    uint32_t DepthHierarchyMips(uint32_t width, uint32_t height);

    // Steps of a dispatch up to the execution of the five passes and the unregistration; the
    // frame index is not advanced. Same checks and results as lumGlntContextDispatch.
    LumErrorCode DispatchPasses(LumGlntContext* context, const LumGlntDispatchDescription* description);

    // The backend's view of an internal resource (ids 9 to 26; the aliases 10 to 12 as the last
    // dispatch set them in the shader-resource table). Empty for a context not created.
    LumResource InternalResource(LumGlntContext* context, uint32_t id);
}
