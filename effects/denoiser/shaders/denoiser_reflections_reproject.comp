#version 460
// Reflections, pass 1 of 3: finds each pixel's history. Two candidates: the surface point moved
// by its motion vector, and the reflected (virtual) point behind the surface at the hit distance,
// moved by the camera alone, which follows a mirror image under camera motion. Glossy surfaces
// lean on the virtual point, rough ones and moving objects on the surface. A history texel counts
// only where it was accumulated before (sample count above 0) and its depth, normal and
// roughness match the surface; the tests are selects, so a NaN history never leaks in. Writes the
// reprojected radiance with its new sample count in alpha, the variance estimate, the sample
// count, and the tile's mean radiance for the next frame's passes.

#include "lum_common.h"
#include "denoiser_reflections_common.h"

layout(set = 0, binding = 2) uniform texture2D r_input_depth_hierarchy;
layout(set = 0, binding = 3) uniform texture2D r_input_motion_vectors;
layout(set = 0, binding = 4) uniform texture2D r_input_normal;
layout(set = 0, binding = 7) uniform texture2D r_radiance;
layout(set = 0, binding = 8) uniform texture2D r_radiance_history;
layout(set = 0, binding = 9) uniform texture2D r_variance;
layout(set = 0, binding = 10) uniform texture2D r_sample_count;
layout(set = 0, binding = 12) uniform texture2D r_extracted_roughness;
layout(set = 0, binding = 13) uniform texture2D r_depth_history;
layout(set = 0, binding = 14) uniform texture2D r_normal_history;
layout(set = 0, binding = 15) uniform texture2D r_roughness_history;
layout(set = 0, binding = 1000) uniform sampler s_LinearSampler;

layout(set = 0, binding = 2001) writeonly uniform image2D rw_variance;
layout(set = 0, binding = 2002, r16f) writeonly uniform image2D rw_sample_count;
layout(set = 0, binding = 2003, r11f_g11f_b10f) writeonly uniform image2D rw_average_radiance;
layout(set = 0, binding = 2009, rgba16f) writeonly uniform image2D rw_reprojected_radiance;

shared vec4 s_tileSum[64];

struct History
{
    vec3  radiance;
    float variance;
    float count;
    float weight;
};

// Bilinear history at uv over the texels that pass the surface tests.
History FetchHistory(vec2 uv, float expectedViewDepth, float depthTolerance, vec3 normal, float roughness)
{
    History history = History(vec3(0.0), 0.0, 0.0, 0.0);
    const vec2  texel = uv * vec2(renderSize) - 0.5;
    const ivec2 base  = ivec2(floor(texel));
    const vec2  f     = texel - vec2(base);
    for (int j = 0; j < 2; ++j)
        for (int i = 0; i < 2; ++i)
        {
            const ivec2 q = base + ivec2(i, j);
            if (any(lessThan(q, ivec2(0))) || any(greaterThanEqual(q, ivec2(renderSize))))
                continue;
            const float bilinear = (i == 0 ? 1.0 - f.x : f.x) * (j == 0 ? 1.0 - f.y : f.y);
            const float count    = texelFetch(r_sample_count, q, 0).r;
            const float depth    = ViewDepth(texelFetch(r_depth_history, q, 0).r);
            const vec3  n        = UnpackNormal(texelFetch(r_normal_history, q, 0).xyz);
            const float r        = LinearRoughness(texelFetch(r_roughness_history, q, 0).r);
            const vec4  radiance = texelFetch(r_radiance_history, q, 0);
            const float variance = texelFetch(r_variance, q, 0).r;
            const bool  similar  = count > 0.0 && abs(depth - expectedViewDepth) <= depthTolerance * expectedViewDepth &&
                                  dot(n, normal) > 0.9 && abs(r - roughness) < 0.1 && IsFinite(vec4(radiance.rgb, variance)) && bilinear > 0.0;
            if (similar)
            {
                history.radiance += bilinear * radiance.rgb;
                history.variance += bilinear * variance;
                history.count += bilinear * count;
                history.weight += bilinear;
            }
        }
    if (history.weight > 0.0)
    {
        history.radiance /= history.weight;
        history.variance /= history.weight;
        history.count /= history.weight;
    }
    return history;
}

// Luminance variance of the 3 x 3 neighbourhood of this frame's radiance.
float SpatialVariance(ivec2 pixel)
{
    float sum = 0.0, sumSquares = 0.0;
    for (int j = -1; j <= 1; ++j)
        for (int i = -1; i <= 1; ++i)
        {
            const ivec2 q = clamp(pixel + ivec2(i, j), ivec2(0), ivec2(renderSize) - 1);
            const float l = Luminance(texelFetch(r_radiance, q, 0).rgb);
            sum += l;
            sumSquares += l * l;
        }
    const float mean = sum / 9.0;
    return max(sumSquares / 9.0 - mean * mean, 0.0);
}

void main()
{
    ivec2      pixel, tile;
    const bool inside = TilePixel(pixel, tile);
    const uint lane   = gl_LocalInvocationIndex;
    s_tileSum[lane]   = vec4(0.0);

    if (inside)
    {
        const vec4  current   = texelFetch(r_radiance, pixel, 0);
        const float depth     = texelFetch(r_input_depth_hierarchy, pixel, 0).r;
        const float viewDepth = ViewDepth(depth);
        const vec3  normal    = UnpackNormal(texelFetch(r_input_normal, pixel, 0).xyz);
        const float roughness = LinearRoughness(texelFetch(r_extracted_roughness, pixel, 0).r);
        const float spatial   = SpatialVariance(pixel);

        History history = History(vec3(0.0), 0.0, 0.0, 0.0);
        if (IsSurface(viewDepth))
        {
            const vec2 uv            = PixelUV(pixel);
            const vec3 world         = WorldPosition(uv, depth);
            const vec3 camera        = invView[3].xyz;
            float      previousDepth = 0.0;
            const vec2 cameraUV      = PreviousUV(world, previousDepth);
            const vec2 surfaceUV     = uv + texelFetch(r_input_motion_vectors, pixel, 0).xy * motionVectorScale;
            const float expected     = ViewDepth(previousDepth);
            float      virtualDepth  = 0.0;
            const vec2 virtualUV     = PreviousUV(world + normalize(world - camera) * max(current.a, 0.0), virtualDepth);

            // A surface that moves on its own carries its reflection with it; rough surfaces
            // reflect a blur that follows the surface.
            const bool    objectMotion = length((surfaceUV - cameraUV) * vec2(renderSize)) > 0.5;
            const float   surfaceShare = objectMotion ? 1.0 : clamp(roughness * 4.0, 0.0, 1.0);
            const History surface      = FetchHistory(surfaceUV, expected, 0.05, normal, roughness);
            // The virtual point lies on the mirror image, not on the surface: its texel's depth is
            // checked more loosely.
            const History reflected = surfaceShare < 1.0 ? FetchHistory(virtualUV, expected, 0.1, normal, roughness)
                                                          : History(vec3(0.0), 0.0, 0.0, 0.0);
            const bool hasSurface   = surface.weight > 0.05;
            const bool hasReflected = reflected.weight > 0.05;
            if (hasSurface && hasReflected)
            {
                history.radiance = mix(reflected.radiance, surface.radiance, surfaceShare);
                history.variance = mix(reflected.variance, surface.variance, surfaceShare);
                history.count    = mix(reflected.count, surface.count, surfaceShare);
                history.weight   = 1.0;
            }
            else if (hasSurface)
                history = surface;
            else if (hasReflected)
                history = reflected;
        }

        const bool  valid    = history.weight > 0.0;
        const float count    = valid ? min(floor(history.count + 0.5) + 1.0, kMaxSampleCount) : 1.0;
        const float variance = valid ? mix(history.variance, spatial, 1.0 / count) : spatial;
        imageStore(rw_reprojected_radiance, pixel, vec4(valid ? history.radiance : current.rgb, valid ? count : 0.0));
        imageStore(rw_variance, pixel, vec4(variance));
        imageStore(rw_sample_count, pixel, vec4(count));
        if (IsSurface(viewDepth) && IsFinite(current))
            s_tileSum[lane] = vec4(current.rgb, 1.0);
    }

    // The tile's mean radiance, by a tree in shared memory (subgroup-size independent).
    barrier();
    for (uint stride = 32u; stride > 0u; stride >>= 1u)
    {
        if (lane < stride)
            s_tileSum[lane] += s_tileSum[lane + stride];
        barrier();
    }
    if (lane == 0u && all(lessThan(uvec2(tile * 8), renderSize)))
    {
        const vec4 sum = s_tileSum[0];
        imageStore(rw_average_radiance, tile, vec4(sum.w > 0.0 ? sum.rgb / sum.w : vec3(0.0), 0.0));
    }
}
