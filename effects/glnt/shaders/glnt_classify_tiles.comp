#version 460
// Tile classification, one 8 x 8 tile per group. Every pixel stores its roughness for the
// denoiser. Sky pixels get no reflection; pixels rougher than the threshold get the prefiltered
// environment at once; the rest need a reflection, traced by up to samplesPerQuad rays per 2 x 2
// quad and copied to the quad's other pixels. The rays are appended to the ray list, and a tile
// with any pixel that needs a reflection to the denoiser's tile list.

#extension GL_KHR_shader_subgroup_basic : require
#extension GL_KHR_shader_subgroup_ballot : require

#include "glnt_common.h"
#include "glnt_environment.h"

layout(local_size_x = 8, local_size_y = 8) in;

layout(set = 0, binding = 1) uniform texture2D r_input_depth;
layout(set = 0, binding = 3) uniform texture2D r_input_normal;
layout(set = 0, binding = 4) uniform texture2D r_input_material_parameters;
layout(set = 0, binding = 8) uniform texture2D r_variance;
layout(set = 0, binding = 2001, rgba16f) writeonly uniform image2D rw_radiance;
layout(set = 0, binding = 2002, r8) writeonly uniform image2D rw_extracted_roughness;
layout(set = 0, binding = 2004, std430) writeonly buffer rw_ray_list { uint rayEntries[]; };
layout(set = 0, binding = 2005, std430) writeonly buffer rw_denoiser_tile_list { uint tileEntries[]; };
layout(set = 0, binding = 2006, std430) buffer rw_ray_counter { uint counters[4]; };

shared uint s_needs[8][8];
shared uint s_ownRay[8][8];
shared uint s_tileNeeds;

// The pixel of the quad (offset 0 or 1 per axis) whose ray serves pixel q of the quad at corner c.
uvec2 Server(uvec2 corner, uvec2 q)
{
    if (s_ownRay[corner.y + q.y][corner.x + q.x] != 0u)
        return q;
    uvec2 server = q;
    if (samplesPerQuad <= 1u)
    {
        // One ray: a designated pixel that moves around the quad frame by frame, or the first pixel
        // that needs a reflection when the designated one does not.
        const uvec2 designated = uvec2(frameIndex & 1u, (frameIndex >> 1u) & 1u);
        server                 = designated;
        if (s_needs[corner.y + designated.y][corner.x + designated.x] == 0u)
            for (uint i = 4u; i-- > 0u;)
            {
                const uvec2 candidate = uvec2(i & 1u, i >> 1u);
                if (s_needs[corner.y + candidate.y][corner.x + candidate.x] != 0u)
                    server = candidate;
            }
    }
    else if (samplesPerQuad < 4u)
    {
        // Two rays on a diagonal that alternates every frame; a pixel off it takes its horizontal
        // neighbour's ray.
        const bool onDiagonal = ((q.x ^ q.y) & 1u) == (frameIndex & 1u);
        server                = onDiagonal ? q : uvec2(q.x ^ 1u, q.y);
    }
    // A server that needs no reflection traces nothing: the pixel traces its own ray.
    return s_needs[corner.y + server.y][corner.x + server.x] != 0u ? server : q;
}

uint CopyFlag(uvec2 from, uvec2 to)
{
    const uvec2 d = from ^ to;
    return d.x != 0u && d.y != 0u ? LUM_RAY_COPY_DIAGONAL : (d.x != 0u ? LUM_RAY_COPY_HORIZONTAL : LUM_RAY_COPY_VERTICAL);
}

void main()
{
    const uvec2 lid    = gl_LocalInvocationID.xy;
    const uvec2 pixel  = gl_WorkGroupID.xy * 8u + lid;
    const bool  inside = all(lessThan(pixel, RenderSize()));
    if (all(equal(lid, uvec2(0))))
        s_tileNeeds = 0u;

    bool needs = false;
    bool own   = false;
    if (inside)
    {
        const float depth  = texelFetch(r_input_depth, ivec2(pixel), 0).r;
        const float stored = texelFetch(r_input_material_parameters, ivec2(pixel), 0)[roughnessChannel & 3u];
        imageStore(rw_extracted_roughness, ivec2(pixel), vec4(stored));
        if (IsSky(depth))
            imageStore(rw_radiance, ivec2(pixel), vec4(0.0));
        else if (LinearRoughness(stored) > roughnessThreshold)
        {
            const vec3 view   = ViewPosition(PixelUV(pixel), depth);
            const vec3 normal = UnpackNormal(texelFetch(r_input_normal, ivec2(pixel), 0).xyz);
            const vec3 mirror = reflect(WorldDirection(normalize(view)), normal);
            imageStore(rw_radiance, ivec2(pixel), vec4(EnvironmentRadiance(mirror, stored), GLNT_MISS_DISTANCE));
        }
        else
        {
            needs = true;
            own   = samplesPerQuad >= 4u ||
                  (temporalVarianceGuidedTracingEnabled != 0u && texelFetch(r_variance, ivec2(pixel), 0).r > temporalVarianceThreshold);
        }
    }
    s_needs[lid.y][lid.x]  = needs ? 1u : 0u;
    s_ownRay[lid.y][lid.x] = own ? 1u : 0u;
    barrier();

    const uvec2 corner = lid & ~1u;
    const uvec2 q      = lid & 1u;
    bool        traces = false;
    uint        flags  = 0u;
    if (needs && all(equal(Server(corner, q), q)))
    {
        traces = true;
        for (uint i = 0u; i < 4u; ++i)
        {
            const uvec2 other = uvec2(i & 1u, i >> 1u);
            if (any(notEqual(other, q)) && s_needs[corner.y + other.y][corner.x + other.x] != 0u && all(equal(Server(corner, other), q)))
                flags |= CopyFlag(q, other);
        }
    }

    // One atomic per subgroup: correct for any subgroup size.
    const uvec4 ballot = subgroupBallot(traces);
    const uint  count  = subgroupBallotBitCount(ballot);
    uint        first  = 0u;
    if (subgroupElect() && count > 0u)
        first = atomicAdd(counters[GLNT_COUNTER_RAYS], count);
    first = subgroupBroadcastFirst(first);
    if (traces)
        rayEntries[first + subgroupBallotExclusiveBitCount(ballot)] = LUM_PACK_RAY(pixel.x, pixel.y, flags);
    if (needs)
        atomicOr(s_tileNeeds, 1u);
    barrier();

    if (all(equal(lid, uvec2(0))) && s_tileNeeds != 0u)
    {
        const uint index   = atomicAdd(counters[GLNT_COUNTER_TILES], 1u);
        tileEntries[index] = LUM_PACK_TILE(pixel.x, pixel.y);
    }
}
