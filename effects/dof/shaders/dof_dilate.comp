#version 460
// Depth of field, pass 2: spreads the near-field radius over the tiles it reaches, so that a
// blurred foreground can cover pixels behind it. A near sample of radius r covers pixels less
// than r + 0.5 away; a tile takes in every near tile whose closest pixels lie less than r + 1.5
// from its own, one pixel more, since the composite's bilinear upsampling also reads the
// half-resolution pixels just outside the tile. The far-field radius stays the tile's own:
// a background never blurs over what lies in front of it. The search reaches as far as the
// frame's largest radius.

#include "lum_common.h"
#include "dof_common.h"

layout(local_size_x = 8, local_size_y = 8) in;

layout(set = 0, binding = 2000, rg16f) readonly uniform image2D rw_internal_radius;
layout(set = 0, binding = 2001, rg16f) writeonly uniform image2D rw_internal_dilated_radius;
layout(set = 0, binding = 2002, std430) readonly buffer rw_internal_globals
{
    uint maxRadiusBits;
};

void main()
{
    const ivec2 tile  = ivec2(gl_GlobalInvocationID.xy);
    const ivec2 tiles = DofTileCount();
    if (any(greaterThanEqual(tile, tiles)))
        return;

    const vec2  own      = imageLoad(rw_internal_radius, tile).rg;
    const float maxReach = min(uintBitsToFloat(maxRadiusBits), cocLimit) + 1.5;
    // Tiles whose closest pixels can lie within maxReach: 4 |d| - 3 < maxReach.
    const int   reach    = int(ceil((maxReach + 3.0) / float(kDofTileSize)));
    float near = own.r;
    for (int dy = -reach; dy <= reach; ++dy)
    {
        const int y = tile.y + dy;
        if (y < 0 || y >= tiles.y)
            continue;
        const float gapY = float(max(0, int(kDofTileSize) * abs(dy) - int(kDofTileSize - 1u)));
        for (int dx = -reach; dx <= reach; ++dx)
        {
            const int x = tile.x + dx;
            if (x < 0 || x >= tiles.x)
                continue;
            const float gapX   = float(max(0, int(kDofTileSize) * abs(dx) - int(kDofTileSize - 1u)));
            const float radius = imageLoad(rw_internal_radius, ivec2(x, y)).r;
            if (radius > near && gapX * gapX + gapY * gapY < (radius + 1.5) * (radius + 1.5))
                near = radius;
        }
    }
    imageStore(rw_internal_dilated_radius, tile, vec4(near, own.g, 0.0, 0.0));
}
