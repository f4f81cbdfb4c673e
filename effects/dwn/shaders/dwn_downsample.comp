#version 460
// Single-pass mip-chain reduction. Every workgroup reduces one 64 x 64 tile of mip 0 down to one
// texel of mip 6; the last group of each slice to finish (found with a per-slice counter) then
// reduces mip 6 down to the last requested level. Each 2 x 2 block of a level becomes one texel of
// the next by its mean, minimum or maximum.

#extension GL_EXT_shader_image_load_formatted : require
#extension GL_KHR_shader_subgroup_basic : require
#extension GL_KHR_shader_subgroup_quad : require

// Permutation defines (set by the table build).
#ifndef LUM_DWN_LINEAR
#define LUM_DWN_LINEAR 0 // 1: read mip 0 through the sampled view (bilinear for the mean)
#endif
#ifndef LUM_DWN_LDS
#define LUM_DWN_LDS 0 // 1: fold 2 x 2 blocks through shared memory; 0: through quad operations
#endif
#ifndef LUM_DWN_FILTER
#define LUM_DWN_FILTER 0 // 0 mean, 1 minimum, 2 maximum
#endif

#include "lum_common.h"

layout(local_size_x = 256) in;

const uint kTileLevels   = 6;  // a 64 x 64 tile folds to one texel in six levels
const uint kMaxLevel     = 12; // the mips array holds levels 0 to 12
const uint kCounterCount = 6;  // one completion counter per slice

layout(set = 0, binding = 3000, std140) uniform cbDWN
{
    uint  mips;
    uint  numWorkGroups;
    uvec2 workGroupOffset;
    vec2  invInputSize;
    vec2  padding;
};

#if LUM_DWN_LINEAR
layout(set = 0, binding = 0) uniform texture2DArray r_input_downsample_src;
layout(set = 0, binding = 1000) uniform sampler s_LinearClamp;
#endif

layout(set = 0, binding = 2000, std430) coherent buffer rw_internal_global_atomic
{
    uint counters[kCounterCount];
};
// Mip 6, written by every group and read back by the last one: coherent so those reads see it.
layout(set = 0, binding = 2001) coherent uniform image2DArray rw_input_downsample_src_mid_mip;
layout(set = 0, binding = 2002) uniform image2DArray rw_input_downsample_src_mips[kMaxLevel + 1];

shared LumFloat4 s_values[256];
shared uint      s_isLastGroup;

LumFloat4 Reduce4(LumFloat4 a, LumFloat4 b, LumFloat4 c, LumFloat4 d)
{
#if LUM_DWN_FILTER == 1
    return min(min(a, b), min(c, d));
#elif LUM_DWN_FILTER == 2
    return max(max(a, b), max(c, d));
#else
    return (a + b + c + d) * LumFloat(0.25);
#endif
}

// A 2 x 2 block in Morton order (x0y0, x1y0, x0y1, x1y1) of a level whose extent is levelSize.
// Once a side has reached one texel the block's second column or row lies past the edge; it
// repeats the edge there, as a clamped read of that level would.
LumFloat4 ReduceBlock(LumFloat4 v0, LumFloat4 v1, LumFloat4 v2, LumFloat4 v3, uvec2 levelSize)
{
    if (levelSize.x == 1u)
    {
        v1 = v0;
        v3 = v2;
    }
    if (levelSize.y == 1u)
    {
        v2 = v0;
        v3 = v1;
    }
    return Reduce4(v0, v1, v2, v3);
}

uvec2 LevelSize(uvec2 size0, uint level)
{
    return max(size0 >> level, uvec2(1u));
}

void StoreLevel(uint level, uvec2 position, uint slice, LumFloat4 value, uvec2 size0)
{
    if (level > min(mips, kMaxLevel) || any(greaterThanEqual(position, LevelSize(size0, level))))
        return;
    if (level == kTileLevels)
        imageStore(rw_input_downsample_src_mid_mip, ivec3(position, slice), vec4(value));
    else
        imageStore(rw_input_downsample_src_mips[level], ivec3(position, slice), vec4(value));
}

LumFloat4 LoadSource(bool fromMidMip, ivec2 position, uint slice, uvec2 sourceSize)
{
    position = clamp(position, ivec2(0), ivec2(sourceSize) - 1);
    if (fromMidMip)
        return LumFloat4(imageLoad(rw_input_downsample_src_mid_mip, ivec3(position, slice)));
#if LUM_DWN_LINEAR
    return LumFloat4(texelFetch(sampler2DArray(r_input_downsample_src, s_LinearClamp), ivec3(position, slice), 0));
#else
    return LumFloat4(imageLoad(rw_input_downsample_src_mips[0], ivec3(position, slice)));
#endif
}

// Texel q of level baseLevel + 1, from the 2 x 2 block of baseLevel below it.
LumFloat4 ReduceFromSource(bool fromMidMip, uvec2 q, uint slice, uvec2 sourceSize)
{
#if LUM_DWN_LINEAR && LUM_DWN_FILTER == 0
    // A bilinear fetch at the block's shared corner is the mean of its four texels; the
    // clamp-to-edge sampler repeats the edge as LoadSource does.
    if (!fromMidMip)
    {
        const vec2 uv = (vec2(q) * 2.0 + 1.0) * invInputSize;
        return LumFloat4(textureLod(sampler2DArray(r_input_downsample_src, s_LinearClamp), vec3(uv, float(slice)), 0.0));
    }
#endif
    const ivec2 s = ivec2(q * 2u);
    return Reduce4(LoadSource(fromMidMip, s, slice, sourceSize), LoadSource(fromMidMip, s + ivec2(1, 0), slice, sourceSize),
                   LoadSource(fromMidMip, s + ivec2(0, 1), slice, sourceSize), LoadSource(fromMidMip, s + ivec2(1, 1), slice, sourceSize));
}

// Folds the values of the first 4 * outputs invocations (Morton order) into the first outputs.
LumFloat4 FoldStep(uint index, uint outputs, LumFloat4 value, uvec2 sourceLevelSize)
{
#if LUM_DWN_LDS
    s_values[index] = value;
    barrier();
    if (index < outputs)
        value = ReduceBlock(s_values[4u * index], s_values[4u * index + 1u], s_values[4u * index + 2u], s_values[4u * index + 3u],
                            sourceLevelSize);
    barrier();
#else
    // Quads are four consecutive lanes, which the Morton layout makes a 2 x 2 block.
    const LumFloat4 v0      = subgroupQuadBroadcast(value, 0u);
    const LumFloat4 v1      = subgroupQuadBroadcast(value, 1u);
    const LumFloat4 v2      = subgroupQuadBroadcast(value, 2u);
    const LumFloat4 v3      = subgroupQuadBroadcast(value, 3u);
    const LumFloat4 reduced = ReduceBlock(v0, v1, v2, v3, sourceLevelSize);
    if ((index & 3u) == 0u && index < 4u * outputs)
        s_values[index >> 2u] = reduced;
    barrier();
    if (index < outputs)
        value = s_values[index];
    barrier();
#endif
    return value;
}

// Reduces the 64 x 64 tile of level baseLevel at tile position `tile` down to one texel of
// baseLevel + 6, writing every level up to the requested one.
void DownsampleTile(bool fromMidMip, uvec2 tile, uint index, uint slice, uint baseLevel, uvec2 size0)
{
    const uint  lastLevel  = min(min(mips, kMaxLevel), baseLevel + kTileLevels);
    const uvec2 sourceSize = LevelSize(size0, baseLevel);
    const uvec2 p          = LumMortonDecode8(index);

    // Levels +1 and +2 in registers: each invocation owns a 4 x 4 block of the source.
    const uvec2 origin2 = tile * 16u + p;
    LumFloat4   level1[4];
    for (uint i = 0u; i < 4u; ++i)
    {
        const uvec2 q = origin2 * 2u + uvec2(i & 1u, i >> 1u);
        level1[i]     = ReduceFromSource(fromMidMip, q, slice, sourceSize);
        StoreLevel(baseLevel + 1u, q, slice, level1[i], size0);
    }
    LumFloat4 value = ReduceBlock(level1[0], level1[1], level1[2], level1[3], LevelSize(size0, baseLevel + 1u));
    StoreLevel(baseLevel + 2u, origin2, slice, value, size0);

    // Levels +3 to +6: 64, 16, 4 and 1 outputs.
    uint outputs = 64u;
    for (uint level = baseLevel + 3u; level <= lastLevel; ++level)
    {
        value = FoldStep(index, outputs, value, LevelSize(size0, level - 1u));
        if (index < outputs)
            StoreLevel(level, tile * (1u << (baseLevel + kTileLevels - level)) + LumMortonDecode8(index), slice, value, size0);
        outputs >>= 2u;
    }
}

void main()
{
#if LUM_DWN_LDS
    const uint index = gl_LocalInvocationIndex;
#else
    const uint index = gl_SubgroupID * gl_SubgroupSize + gl_SubgroupInvocationID;
#endif
    const uint  slice = gl_WorkGroupID.z;
    const uvec2 size0 = uvec2(imageSize(rw_input_downsample_src_mips[0]).xy);

    DownsampleTile(false, gl_WorkGroupID.xy + workGroupOffset, index, slice, 0u, size0);

    // The counter buffer has no counter past the sixth slice: such slices stop at mip 6.
    if (mips <= kTileLevels || slice >= kCounterCount)
        return;

    if (index == 0u)
    {
        // This group's mip-6 texel (stored by invocation 0) must be visible before the count.
        memoryBarrierImage();
        const uint finished = atomicAdd(counters[slice], 1u);
        s_isLastGroup       = finished == numWorkGroups - 1u ? 1u : 0u;
        if (s_isLastGroup != 0u)
            counters[slice] = 0u; // ready for the next dispatch
    }
    barrier();
    if (s_isLastGroup == 0u)
        return;
    memoryBarrierImage();
    DownsampleTile(true, uvec2(0u), index, slice, kTileLevels, size0);
}
