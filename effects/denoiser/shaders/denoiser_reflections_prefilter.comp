#version 460
// Reflections, pass 2 of 3: an edge-aware cross-bilateral filter of this frame's radiance over a
// 3 x 3 footprint whose spacing grows with roughness (a mirror keeps its detail, a rough surface
// blurs over a wider lobe). Each tap is weighted by a Gaussian of its distance and by how far its
// depth, normal, roughness and luminance are from the centre's, the luminance against the
// centre's standard deviation. Samples far brighter than the tile's mean of the last frame are
// scaled down first, so a firefly does not spread.

#include "lum_common.h"
#include "denoiser_reflections_common.h"

layout(set = 0, binding = 2) uniform texture2D r_input_depth_hierarchy;
layout(set = 0, binding = 4) uniform texture2D r_input_normal;
layout(set = 0, binding = 7) uniform texture2D r_radiance;
layout(set = 0, binding = 9) uniform texture2D r_variance;
layout(set = 0, binding = 11) uniform texture2D r_average_radiance;
layout(set = 0, binding = 12) uniform texture2D r_extracted_roughness;
layout(set = 0, binding = 1000) uniform sampler s_LinearSampler;

layout(set = 0, binding = 2000) writeonly uniform image2D rw_radiance;
layout(set = 0, binding = 2001) writeonly uniform image2D rw_variance;

const float kFireflyRatio = 8.0;

vec3 LimitFirefly(vec3 radiance, float tileLuminance)
{
    const float l = Luminance(radiance);
    return tileLuminance > 0.0 && l > kFireflyRatio * tileLuminance ? radiance * (kFireflyRatio * tileLuminance / l) : radiance;
}

void main()
{
    ivec2 pixel, tile;
    if (!TilePixel(pixel, tile))
        return;

    const vec4  center    = texelFetch(r_radiance, pixel, 0);
    const float variance  = texelFetch(r_variance, pixel, 0).r;
    const float viewDepth = ViewDepth(texelFetch(r_input_depth_hierarchy, pixel, 0).r);
    const float roughness = LinearRoughness(texelFetch(r_extracted_roughness, pixel, 0).r);
    const float radius    = roughness * 8.0;
    if (!IsSurface(viewDepth) || radius < 0.5)
    {
        imageStore(rw_radiance, pixel, center);
        imageStore(rw_variance, pixel, vec4(variance));
        return;
    }

    const vec3  normal        = UnpackNormal(texelFetch(r_input_normal, pixel, 0).xyz);
    const float tileLuminance = Luminance(texelFetch(r_average_radiance, tile, 0).rgb);
    const float centerLum     = Luminance(LimitFirefly(center.rgb, tileLuminance));
    const float lumSigma      = 4.0 * sqrt(max(variance, 0.0)) + 1e-3;
    const float spacing       = radius * 0.5;

    vec3  sum         = vec3(0.0);
    float sumVariance = 0.0;
    float sumWeight   = 0.0;
    for (int j = -1; j <= 1; ++j)
        for (int i = -1; i <= 1; ++i)
        {
            const ivec2 q = pixel + ivec2(round(vec2(i, j) * spacing));
            if (any(lessThan(q, ivec2(0))) || any(greaterThanEqual(q, ivec2(renderSize))))
                continue;
            const vec3  radiance = LimitFirefly(texelFetch(r_radiance, q, 0).rgb, tileLuminance);
            const float v        = texelFetch(r_variance, q, 0).r;
            const float d        = ViewDepth(texelFetch(r_input_depth_hierarchy, q, 0).r);
            const vec3  n        = UnpackNormal(texelFetch(r_input_normal, q, 0).xyz);
            const float r        = LinearRoughness(texelFetch(r_extracted_roughness, q, 0).r);
            const float distance = float(i * i + j * j) / 2.0;
            const float weight   = exp(-distance) * exp(-abs(d - viewDepth) / (0.02 * viewDepth)) * NormalWeight(n, normal) *
                                 exp(-abs(r - roughness) * 20.0) * exp(-abs(Luminance(radiance) - centerLum) / lumSigma);
            // A tap that is not finite (or a sky texel) takes no part.
            if (IsFinite(vec4(radiance, v)) && weight > 0.0)
            {
                sum += weight * radiance;
                sumVariance += weight * weight * v;
                sumWeight += weight;
            }
        }
    const vec3  filtered         = sumWeight > 0.0 ? sum / sumWeight : center.rgb;
    const float filteredVariance = sumWeight > 0.0 ? sumVariance / (sumWeight * sumWeight) : variance;
    imageStore(rw_radiance, pixel, vec4(filtered, center.a));
    imageStore(rw_variance, pixel, vec4(filteredVariance));
}
