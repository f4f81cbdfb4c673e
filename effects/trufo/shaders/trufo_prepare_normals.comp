#version 460
// Ambient occlusion, normal preparation: view-space normals of the four deinterleaved layers. From
// the input normals (unpacked, then taken to view space), or, with TRUFO_FROM_DEPTH, from the
// layer's own depths: across each axis the neighbour with the smaller depth difference gives the
// tangent, so that silhouettes do not bend the normal.

#include "trufo_common.h"

layout(local_size_x = 8, local_size_y = 8) in;

#if TRUFO_FROM_DEPTH
layout(set = 0, binding = 0) uniform texture2D g_DepthIn;
#else
layout(set = 0, binding = 0) uniform texture2D g_NormalIn;
#endif
layout(set = 0, binding = 2000, rgba8_snorm) writeonly uniform image2DArray g_RwDeinterleavedNormals;

#if TRUFO_FROM_DEPTH
vec3 LayerPosition(ivec2 texel, uint layer)
{
    const ivec2 pixel = clamp(LayerPixel(texel, layer), ivec2(0), DepthSize() - 1);
    return ViewPosition(LayerPixel(texel, layer), LinearViewZ(texelFetch(g_DepthIn, pixel, 0).r));
}

vec3 Tangent(vec3 centre, vec3 before, vec3 after)
{
    const vec3 forward  = after - centre;
    const vec3 backward = centre - before;
    return abs(forward.z) < abs(backward.z) ? forward : backward;
}
#endif

void main()
{
    const ivec2 texel = ivec2(gl_GlobalInvocationID.xy);
    const ivec2 size  = SsaoSize();
    if (any(greaterThanEqual(texel, size)))
        return;
    for (uint layer = 0u; layer < 4u; ++layer)
    {
#if TRUFO_FROM_DEPTH
        const vec3 centre = LayerPosition(texel, layer);
        const vec3 dx     = Tangent(centre, LayerPosition(texel - ivec2(1, 0), layer), LayerPosition(texel + ivec2(1, 0), layer));
        const vec3 dy     = Tangent(centre, LayerPosition(texel - ivec2(0, 1), layer), LayerPosition(texel + ivec2(0, 1), layer));
        // Texel rows run down the screen, against view y: this order faces the camera (z < 0).
        vec3 n = cross(dx, dy);
        n      = dot(n, n) > 0.0 ? normalize(n) : vec3(0.0, 0.0, -1.0);
#else
        const ivec2 pixel = clamp(LayerPixel(texel, layer), ivec2(0), OutputSize() - 1);
        const vec3  raw   = texelFetch(g_NormalIn, pixel, 0).xyz * NormalUnpackMul() + NormalUnpackAdd();
        vec3        n     = NormalToView(raw);
        n                 = dot(n, n) > 0.0 ? normalize(n) : vec3(0.0, 0.0, -1.0);
#endif
        imageStore(g_RwDeinterleavedNormals, ivec3(texel, layer), vec4(n, 0.0));
    }
}
