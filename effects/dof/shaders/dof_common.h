#ifndef DOF_COMMON_H
#define DOF_COMMON_H

// Shared by the depth-of-field passes. Circle-of-confusion sizes are signed radii in
// half-resolution pixels: positive in front of the focus plane (near field), negative behind it
// (far field).

layout(set = 0, binding = 3000, std140) uniform cbDOF
{
    float cocScale;      // circle of confusion = cocScale x depth-buffer value + cocBias
    float cocBias;
    uvec2 halfSize;      // half-resolution width and height
    uvec2 fullSize;      // input width and height
    vec2  halfTexelSize; // 1 / halfSize
    float cocLimit;      // largest radius, half-resolution pixels
    uint  quality;       // gather rings
};

// A radius tile covers 4 x 4 half-resolution pixels (8 x 8 input pixels).
const uint kDofTileSize = 4u;

// Below this radius a pixel counts as sharp: half a half-resolution pixel is one input pixel.
const float kDofSharpRadius = 0.5;

// Mip levels of the bilateral colour chain.
const int kDofMipCount = 4;

float DofCoc(float depth)
{
    return clamp(cocScale * depth + cocBias, -cocLimit, cocLimit);
}

// Tiles that hold pixels; the radius textures may have a spare row past them.
ivec2 DofTileCount()
{
    return ivec2((halfSize + kDofTileSize - 1u) / kDofTileSize);
}

ivec2 DofMipSize(int mip)
{
    return max(ivec2(halfSize) >> mip, ivec2(1));
}

#endif // DOF_COMMON_H
