#include "dof_coc_constants.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vessra
{
    namespace
    {
        // How far beyond the focal length the focus is kept: a focus at f images at infinity.
        constexpr float kMinFocusGap = 1e-3f;
    } // namespace

    DofCocConstants ComputeDofCocConstants(const DofLens& lens, float yFov, float aspect, float width, const Mat4& projection)
    {
        DofCocConstants constants;
        if (!(yFov > 0.0f && yFov < std::numbers::pi_v<float>) || !(aspect > 0.0f) || !std::isfinite(aspect))
            return constants;

        // tan of half the horizontal field of view, 2 atan(tan(yFov / 2) x aspect).
        const float tanHalfX = std::tan(yFov * 0.5f) * aspect;
        const float focal    = lens.SensorSize / (2.0f * tanHalfX);
        const float focus    = std::max(std::fabs(lens.FocusDistance), focal + kMinFocusGap);

        // Sensor pixels per unit, (width / 2) / sensor, times f is width / (4 tan): the sensor size
        // cancels, so a zero sensor (the slider's minimum) stays finite.
        const float pixelsTimesFocal = width / (4.0f * tanHalfX);
        const float lensFactor       = lens.Aperture * pixelsTimesFocal / (focus - focal);

        // Depth-buffer value z of view distance d: z = (P22 (-d) + P32) / d with P23 = -1, so
        // K (focus / d - 1) = scale x z + bias.
        const float p22   = projection[2].z;
        const float p23   = projection[2].w;
        const float p32   = projection[3].z;
        const float scale = (lensFactor * -focus) * (p23 / p32);
        const float bias  = ((p22 / p32) * focus - 1.0f) * lensFactor;

        constants.FocalLength = focal;
        if (std::isfinite(lensFactor) && std::isfinite(scale) && std::isfinite(bias))
        {
            constants.LensFactor = lensFactor;
            constants.CocScale   = scale;
            constants.CocBias    = bias;
        }
        return constants;
    }

} // namespace vessra
