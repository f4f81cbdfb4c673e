#version 460
// Luminance pyramid and auto exposure in one dispatch over 64 x 64 tiles of the input colour.
// Each group averages log2 of the scene luma (colour / preExposure) over its tile: per 32 x 32
// quarter into mip 4 of the half-resolution exposure chain (the shading-change image) and over
// the whole tile into mip 5. Mip 5 has floor(size / 64) texels per axis, so the group of the
// last texel of a row or column also takes the partial tile beyond it. Every group then counts
// itself on the global atomic; the last one reads all of mip 5, weights each texel by the pixels
// it covers and so gets the exact mean log luma of the image (the log-average, or geometric mean,
// luminance), adapts it over time toward the frame's and writes exposure = key / luminance and
// the adapted luminance to the auto exposure. A reset auto exposure (x < 0) takes the frame's
// value at once. The last group also returns the counter to 0 for the next frame.

#extension GL_EXT_samplerless_texture_functions : require

#include "zup2_common.h"

layout(local_size_x = 8, local_size_y = 8) in;

layout(set = 0, binding = 3001, std140) uniform cbDWN
{
    uint  mips;
    uint  numWorkGroups;
    uvec2 workGroupOffset;
    uvec2 renderSize;
};

layout(set = 0, binding = 0) uniform texture2D r_input_color_jittered;
layout(set = 0, binding = 1001) uniform sampler s_LinearClamp;
layout(set = 0, binding = 2001, r32ui) uniform coherent uimage2D rw_dwn_global_atomic;
layout(set = 0, binding = 2002, r16f) uniform writeonly image2D rw_img_mip_shading_change;
layout(set = 0, binding = 2003, r16f) uniform coherent image2D rw_img_mip_5;
layout(set = 0, binding = 2004, rg32f) uniform coherent image2D rw_auto_exposure;

const int   kTile        = 64;
const float kMinLuma     = 1.0 / 65536.0;
const float kKey         = 0.18; // exposure maps the mean luminance to this
const float kAdaptSpeed  = 1.0;  // per second

shared float s_sum[64];
shared float s_count[64];
shared bool  s_last;

float LogLuma(ivec2 p)
{
    const float luma = Zup2Luma(texelFetch(r_input_color_jittered, p, 0).rgb) / Zup2PreExposure();
    return log2(Zup2IsFinite(luma) ? max(luma, kMinLuma) : kMinLuma);
}

// The exclusive end of the render area whose mean mip-5 texel t (per axis) holds.
ivec2 FootprintEnd(ivec2 texel, ivec2 texels, ivec2 size)
{
    return mix(min((texel + 1) * kTile, size), size, equal(texel, texels - 1));
}

// Sums s_sum and s_count over the whole group into element 0.
void ReduceGroup(uint index)
{
    for (uint stride = 32u; stride > 0u; stride >>= 1u)
    {
        if (index < stride)
        {
            s_sum[index] += s_sum[index + stride];
            s_count[index] += s_count[index + stride];
        }
        barrier();
    }
}

void main()
{
    const ivec2 size   = iRenderSize;
    const ivec2 group  = ivec2(gl_WorkGroupID.xy);
    const ivec2 tile   = group * kTile;
    const ivec2 thread = ivec2(gl_LocalInvocationID.xy);
    const uint  index  = gl_LocalInvocationIndex;

    // This thread's 8 x 8 block of the tile.
    float sum = 0.0, count = 0.0;
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
        {
            const ivec2 p = tile + thread * 8 + ivec2(x, y);
            if (all(lessThan(p, size)))
            {
                sum += LogLuma(p);
                count += 1.0;
            }
        }
    s_sum[index]   = sum;
    s_count[index] = count;
    barrier();

    // Quarters of the tile into mip 4 (only whole 32 x 32 blocks have a texel there).
    float quarterSum = 0.0, quarterCount = 0.0;
    if (index < 4u)
    {
        const ivec2 quarter = ivec2(index & 1u, index >> 1u);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x)
            {
                const uint t = uint((quarter.y * 4 + y) * 8 + quarter.x * 4 + x);
                quarterSum += s_sum[t];
                quarterCount += s_count[t];
            }
        const ivec2 texel = group * 2 + quarter;
        if (quarterCount > 0.0 && all(lessThan(texel, imageSize(rw_img_mip_shading_change))))
            imageStore(rw_img_mip_shading_change, texel, vec4(quarterSum / quarterCount));
    }
    barrier();

    // The tile (and the partial tiles beyond the last texel) into mip 5.
    const ivec2 texels = imageSize(rw_img_mip_5);
    if (all(lessThan(group, texels)))
    {
        const ivec2 end     = FootprintEnd(group, texels, size);
        const ivec2 tileEnd = min(tile + kTile, size);
        // Pixels right of the tile, then those below it.
        for (int y = tile.y + thread.y; y < end.y; y += 8)
            for (int x = tileEnd.x + thread.x; x < end.x; x += 8)
            {
                sum += LogLuma(ivec2(x, y));
                count += 1.0;
            }
        for (int y = tileEnd.y + thread.y; y < end.y; y += 8)
            for (int x = tile.x + thread.x; x < tileEnd.x; x += 8)
            {
                sum += LogLuma(ivec2(x, y));
                count += 1.0;
            }
        s_sum[index]   = sum;
        s_count[index] = count;
        barrier();
        ReduceGroup(index);
        if (index == 0u && s_count[0] > 0.0)
            imageStore(rw_img_mip_5, group, vec4(s_sum[0] / s_count[0]));
    }

    memoryBarrierImage();
    barrier();
    if (index == 0u)
        s_last = imageAtomicAdd(rw_dwn_global_atomic, ivec2(0), 1u) == numWorkGroups - 1u;
    barrier();
    if (!s_last)
        return;

    memoryBarrierImage();
    sum   = 0.0;
    count = 0.0;
    for (int t = int(index); t < texels.x * texels.y; t += 64)
    {
        const ivec2 texel  = ivec2(t % texels.x, t / texels.x);
        const ivec2 pixels = FootprintEnd(texel, texels, size) - texel * kTile;
        const float n      = float(max(pixels.x, 0) * max(pixels.y, 0));
        sum += imageLoad(rw_img_mip_5, texel).r * n;
        count += n;
    }
    s_sum[index]   = sum;
    s_count[index] = count;
    barrier();
    ReduceGroup(index);
    if (index != 0u)
        return;

    const float frameLog    = s_sum[0] / max(s_count[0], 1.0);
    const vec2  previous    = imageLoad(rw_auto_exposure, ivec2(0)).rg;
    float       adaptedLog  = frameLog;
    if (Zup2IsFinite(previous) && previous.x >= 0.0 && previous.y > 0.0)
        adaptedLog = mix(log2(previous.y), frameLog, 1.0 - exp(-fDeltaTime * kAdaptSpeed));
    const float luminance = exp2(adaptedLog);
    imageStore(rw_auto_exposure, ivec2(0), vec4(kKey / luminance, luminance, 0.0, 0.0));
    imageStore(rw_dwn_global_atomic, ivec2(0), uvec4(0u));
}
