#version 460
// Turns this frame's counts into the indirect arguments of the intersection pass (64 rays per
// group, offset 0) and of the denoiser (one tile per group, offset 12), both spread over two
// dimensions; pads the tile list up to the denoiser's groups, snapshots the counts and resets the
// live ones for the next frame.

#include "glnt_common.h"

layout(local_size_x = 64) in;

layout(set = 0, binding = 2005, std430) writeonly buffer rw_denoiser_tile_list { uint tileEntries[]; };
layout(set = 0, binding = 2006, std430) buffer rw_ray_counter { uint counters[4]; };
layout(set = 0, binding = 2007, std430) writeonly buffer rw_intersection_pass_indirect_args { uint arguments[6]; };

void main()
{
    const uint rays   = counters[GLNT_COUNTER_RAYS];
    const uint tiles  = counters[GLNT_COUNTER_TILES];
    const uint groups = (rays + LUM_RAYS_PER_GROUP - 1u) / LUM_RAYS_PER_GROUP;
    const uint padded = LUM_INDIRECT_GROUPS_X(tiles) * LUM_INDIRECT_GROUPS_Y(tiles);
    for (uint i = tiles + gl_LocalInvocationIndex; i < padded; i += 64u)
        tileEntries[i] = 0xFFFFFFFFu;
    barrier();
    if (gl_LocalInvocationIndex != 0u)
        return;
    arguments[0]                          = LUM_INDIRECT_GROUPS_X(groups);
    arguments[1]                          = LUM_INDIRECT_GROUPS_Y(groups);
    arguments[2]                          = 1u;
    arguments[3]                          = LUM_INDIRECT_GROUPS_X(tiles);
    arguments[4]                          = LUM_INDIRECT_GROUPS_Y(tiles);
    arguments[5]                          = 1u;
    counters[GLNT_COUNTER_RAYS_SNAPSHOT]  = rays;
    counters[GLNT_COUNTER_TILES_SNAPSHOT] = tiles;
    counters[GLNT_COUNTER_RAYS]           = 0u;
    counters[GLNT_COUNTER_TILES]          = 0u;
}
