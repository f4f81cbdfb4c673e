#pragma once

#include "core/math/vector_math.h"

namespace vessra
{
    // The thin-lens camera the sample's sliders describe: aperture, sensor size and focus distance
    // in scene units.
    struct DofLens
    {
        float Aperture      = 0.0f;
        float SensorSize    = 0.0f;
        float FocusDistance = 0.0f;
    };

    // What the effect needs each frame: the circle of confusion, in pixels, as a linear function
    // of the depth-buffer value, CoC = CocScale x depth + CocBias = K x (focus / distance - 1).
    struct DofCocConstants
    {
        float FocalLength = 0.0f; // f
        float LensFactor  = 0.0f; // K
        float CocScale    = 0.0f;
        float CocBias     = 0.0f;
    };

    // yFov and aspect: the camera's vertical field of view (radians) and width / height; width:
    // the render width in pixels; projection: the camera's unjittered projection (columns), which
    // maps view distance to the depth-buffer value. The focal length follows from the horizontal
    // field of view, since the sensor size is its width. A camera the model cannot describe (field
    // of view outside (0, pi), aspect not above 0) and any non-finite result give no blur (K, scale
    // and bias 0); a focus at or inside the focal length is taken just beyond it.
    DofCocConstants ComputeDofCocConstants(const DofLens& lens, float yFov, float aspect, float width, const Mat4& projection);

} // namespace vessra
