#version 460
// Reflection classification, one group per 8 x 8 tile.
//
// Every pixel gets its linear roughness written. Sky pixels get no reflection (radiance 0);
// pixels rougher than globalRoughnessThreshold get the prefiltered environment (mip from the
// perceptual roughness, times iblFactor) and no ray. The rest need a reflection, traced by
// samplesPerQuad rays per 2 x 2 quad: the quad's base pixel (rotating with frameIndex), its
// diagonal partner for 2, every pixel for 4. With variance-guided tracing a quad whose variance
// history stays below vrtVarianceThreshold takes one ray. A pixel that is not sampled copies the
// ray of a sampled quad neighbour (the ray entry carries the copy flags); when that neighbour
// needs no reflection the pixel traces itself.
//
// A ray goes to the hardware list when hardware tracing is available (mask 0x4), the ray is
// glossy enough (rtRoughnessThreshold) and either hybrid tracing is off (mask 0x2) or the
// screen-space miss share of its tile last frame exceeds hybridMissWeight; a hybridSpawnRate
// share of those rays stays in screen space so the tile's hit counter keeps being measured.
// Histories are read at the pixel's previous position. A tile with any pixel needing a reflection
// goes into the denoiser tile list; the tile's hit counter is zeroed for the tracing passes.
// Rays are appended with one atomic per subgroup.

#extension GL_EXT_samplerless_texture_functions : require
#extension GL_KHR_shader_subgroup_basic : require
#extension GL_KHR_shader_subgroup_ballot : require

#include "lum_common.h"
#include "lum_tile_lists.h"

#ifndef LUM_CLASSIFIER_DEPTH_INVERTED
#define LUM_CLASSIFIER_DEPTH_INVERTED 0
#endif

layout(local_size_x = 8, local_size_y = 8) in;

layout(set = 0, binding = 3000, std140) uniform cbClassifierReflection
{
    mat4  invViewProjection;
    mat4  projection;
    mat4  invProjection;
    mat4  viewMatrix;
    mat4  invView;
    mat4  prevViewProjection;
    uvec2 renderSize;
    vec2  inverseRenderSize;
    float iblFactor;
    uint  frameIndex;
    uint  samplesPerQuad;
    uint  temporalVarianceGuidedTracingEnabled;
    float globalRoughnessThreshold;
    float rtRoughnessThreshold;
    uint  mask;
    uint  reflectionWidth;
    uint  reflectionHeight;
    float hybridMissWeight;
    float hybridSpawnRate;
    float vrtVarianceThreshold;
    float reflectionsBackfacingThreshold;
    uint  randomSamplesPerPixel;
    vec2  motionVectorScale;
    float normalsUnpackMul;
    float normalsUnpackAdd;
    uint  roughnessChannel;
    uint  isRoughnessPerceptual;
};

layout(set = 0, binding = 0) uniform texture2D r_input_normal;
layout(set = 0, binding = 1) uniform texture2D r_input_material_parameters;
layout(set = 0, binding = 2) uniform textureCube r_input_environment_map;
layout(set = 0, binding = 3) uniform texture2D r_input_motion_vectors;
layout(set = 0, binding = 6) uniform texture2D r_variance_history;
layout(set = 0, binding = 7) uniform utexture2D r_hit_counter_history;
layout(set = 0, binding = 8) uniform texture2D r_input_depth;
layout(set = 0, binding = 1000) uniform sampler s_EnvironmentMapSampler;
layout(set = 0, binding = 1001) uniform sampler s_LinearSampler;

layout(set = 0, binding = 2000, rgba16f) writeonly uniform image2D rw_radiance;
layout(set = 0, binding = 2005, r8) writeonly uniform image2D rw_extracted_roughness;
layout(set = 0, binding = 2007, r32ui) writeonly uniform uimage2D rw_hit_counter;
layout(set = 0, binding = 2001, std430) buffer rw_ray_list { uint rayList[]; };
layout(set = 0, binding = 2002, std430) buffer rw_hw_ray_list { uint hwRayList[]; };
layout(set = 0, binding = 2003, std430) buffer rw_denoiser_tile_list { uint denoiserTileList[]; };
layout(set = 0, binding = 2004, std430) buffer rw_ray_counter { uint rayCounter[]; };

#if LUM_CLASSIFIER_DEPTH_INVERTED
const float kFarDepth = 0.0;
#else
const float kFarDepth = 1.0;
#endif

shared uint  s_needsReflection[64];
shared uint  s_tileNeeds;
shared float s_variance[64];

uint Hash(uint v)
{
    v ^= v >> 16u;
    v *= 0x7feb352du;
    v ^= v >> 15u;
    v *= 0x846ca68bu;
    v ^= v >> 16u;
    return v;
}

// Uniform in [0, 1) per pixel and frame.
float PixelRandom(uvec2 pixel)
{
    return float(Hash(Hash(pixel.x | (pixel.y << 16u)) ^ frameIndex) >> 8u) * (1.0 / 16777216.0);
}

// Appends to one list with one atomic per subgroup. Every invocation of the group calls it.
uint AppendIndex(bool append, uint counterWord)
{
    const uvec4 ballot = subgroupBallot(append);
    const uint  count  = subgroupBallotBitCount(ballot);
    uint        base   = 0u;
    if (subgroupElect() && count > 0u)
        base = atomicAdd(rayCounter[counterWord], count);
    base = subgroupBroadcastFirst(base);
    return base + subgroupBallotExclusiveBitCount(ballot);
}

void main()
{
    const uvec2 local  = gl_LocalInvocationID.xy;
    const uint  index  = gl_LocalInvocationIndex;
    const uvec2 pixel  = gl_GlobalInvocationID.xy;
    const bool  inside = all(lessThan(pixel, renderSize));
    const ivec2 ipixel = ivec2(pixel);

    if (index == 0u)
    {
        imageStore(rw_hit_counter, ivec2(gl_WorkGroupID.xy), uvec4(0u));
        s_tileNeeds = 0u;
    }
    barrier();

    bool  needsReflection = false;
    float roughness       = 1.0;
    float variance        = 0.0;
    uint  historyCounter  = 0u;
    if (inside)
    {
        const float depth = texelFetch(r_input_depth, ipixel, 0).r;
        const vec4  material = texelFetch(r_input_material_parameters, ipixel, 0);
        roughness = material[min(roughnessChannel, 3u)];
        if (isRoughnessPerceptual != 0u)
            roughness *= roughness;
        imageStore(rw_extracted_roughness, ipixel, vec4(roughness));

        const bool sky = depth == kFarDepth;
        needsReflection = !sky && roughness <= globalRoughnessThreshold;

        // Histories at the pixel's previous position; without one, the quad is traced fully and
        // the tile counts as unmeasured.
        const vec2 uv       = (vec2(pixel) + 0.5) * inverseRenderSize;
        const vec2 motion   = texelFetch(r_input_motion_vectors, ipixel, 0).xy;
        const vec2 previous = LUM_CLASSIFIER_PREVIOUS_UV(uv, motion, motionVectorScale);
        if (all(greaterThanEqual(previous, vec2(0.0))) && all(lessThan(previous, vec2(1.0))))
        {
            const ivec2 previousPixel = min(ivec2(previous * vec2(renderSize)), ivec2(renderSize) - 1);
            variance       = texelFetch(r_variance_history, previousPixel, 0).r;
            historyCounter = texelFetch(r_hit_counter_history, previousPixel / int(LUM_REFLECTION_TILE_SIZE), 0).r;
        }
        else
            variance = 3.0e38;

        if (sky)
            imageStore(rw_radiance, ipixel, vec4(0.0));
        else if (!needsReflection)
        {
            const vec3  normal   = normalize(texelFetch(r_input_normal, ipixel, 0).xyz * normalsUnpackMul + normalsUnpackAdd);
            const vec4  world    = invViewProjection * vec4(uv.x * 2.0 - 1.0, 1.0 - uv.y * 2.0, depth, 1.0);
            const vec3  camera   = (invView * vec4(0.0, 0.0, 0.0, 1.0)).xyz;
            const vec3  view     = normalize(world.xyz / world.w - camera);
            const vec3  reflected = reflect(view, normal);
            const float levels   = float(textureQueryLevels(samplerCube(r_input_environment_map, s_EnvironmentMapSampler)));
            const float mip      = sqrt(clamp(roughness, 0.0, 1.0)) * (levels - 1.0);
            const LumFloat4 environment =
                LumFloat4(textureLod(samplerCube(r_input_environment_map, s_EnvironmentMapSampler), reflected, mip));
            imageStore(rw_radiance, ipixel, vec4(vec3(environment.rgb * LumFloat(iblFactor)), 0.0));
        }
    }
    if (needsReflection)
        atomicOr(s_tileNeeds, 1u);
    s_needsReflection[index] = needsReflection ? 1u : 0u;
    s_variance[index]        = needsReflection ? variance : 0.0;
    barrier();

    // The quad: member q = (y & 1) * 2 + (x & 1); neighbour q ^ 1 is horizontal, q ^ 2 vertical.
    const uvec2 quadOrigin = local & ~1u;
    const uint  q          = (local.y & 1u) * 2u + (local.x & 1u);
    bool  quadNeeds[4];
    float quadVariance = 0.0;
    for (uint m = 0u; m < 4u; ++m)
    {
        const uint member = (quadOrigin.y + (m >> 1u)) * 8u + quadOrigin.x + (m & 1u);
        quadNeeds[m]      = s_needsReflection[member] != 0u;
        quadVariance      = max(quadVariance, s_variance[member]);
    }
    uint samples = samplesPerQuad >= 4u ? 4u : (samplesPerQuad >= 2u ? 2u : 1u);
    if (temporalVarianceGuidedTracingEnabled != 0u && quadVariance < vrtVarianceThreshold)
        samples = 1u;
    const uint base = frameIndex & 3u;

    bool isSample[4];
    uint source[4];
    for (uint m = 0u; m < 4u; ++m)
    {
        isSample[m] = samples == 4u || m == base || (samples == 2u && m == (base ^ 3u));
        source[m]   = samples == 2u ? (m ^ 1u) : base;
    }
    const bool traced = needsReflection && (isSample[q] || !quadNeeds[source[q]]);
    uint copyFlags = 0u;
    if (traced && isSample[q])
    {
        for (uint m = 0u; m < 4u; ++m)
        {
            if (m == q || !quadNeeds[m] || isSample[m] || source[m] != q)
                continue;
            const uint relation = m ^ q;
            copyFlags |= relation == 1u ? LUM_RAY_COPY_HORIZONTAL : (relation == 2u ? LUM_RAY_COPY_VERTICAL : LUM_RAY_COPY_DIAGONAL);
        }
    }

    bool hardware = false;
    if (traced && (mask & 0x4u) != 0u && roughness <= rtRoughnessThreshold)
    {
        if ((mask & 0x2u) == 0u)
            hardware = true;
        else
        {
            const float hits   = float(LUM_HIT_COUNTER_HITS(historyCounter));
            const float misses = float(LUM_HIT_COUNTER_MISSES(historyCounter));
            hardware = misses > 0.0 && misses > hybridMissWeight * (hits + misses) && PixelRandom(pixel) >= hybridSpawnRate;
        }
    }

    const uint entry       = LUM_PACK_RAY(pixel.x, pixel.y, copyFlags);
    const bool software    = traced && !hardware;
    const uint swIndex     = AppendIndex(software, LUM_RAY_COUNTER_SW);
    const uint hwIndex     = AppendIndex(traced && hardware, LUM_RAY_COUNTER_HW);
    if (software)
        rayList[swIndex] = entry;
    else if (traced)
        hwRayList[hwIndex] = entry;

    if (index == 0u && s_tileNeeds != 0u)
    {
        const uint  slot       = atomicAdd(rayCounter[LUM_RAY_COUNTER_DENOISER_TILES], 1u);
        const uvec2 tileOrigin = gl_WorkGroupID.xy * LUM_REFLECTION_TILE_SIZE;
        denoiserTileList[slot] = LUM_PACK_TILE(tileOrigin.x, tileOrigin.y);
    }
}
