#pragma once

#include "vector_math.h"

namespace vessra
{
    // View space is right-handed with the camera looking along -Z.

    // Depth [0, 1] from -nearZ to -farZ; invertedDepth maps -nearZ to 1 and -farZ to 0. The
    // scale terms come from a reciprocal estimate (relative error at most 1.5 x 2^-12).
    Mat4 Orthographic(float left, float right, float bottom, float top, float nearZ, float farZ, bool invertedDepth);

    // Clip w = -z. Normally maps -nearZ to depth -1 and -farZ to +1. invertedDepth puts the far
    // plane at infinity (farZ unused): depth nearZ / -z, 1 at the near plane.
    Mat4 Perspective(float fovY, float aspect, float nearZ, float farZ, bool invertedDepth);

    // Direction for yaw and pitch in radians: yaw 0, pitch 0 is +Z, positive pitch tilts towards
    // +Y, yaw turns from +Z towards +X.
    Vec3 PolarToVector(float yaw, float pitch);

} // namespace vessra
