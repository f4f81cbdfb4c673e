#version 460
// Reflections, pass 3 of 3: blends the reprojected history into the prefiltered radiance. The
// history is first clipped to the prefiltered 3 x 3 neighbourhood's mean +- gamma sigma per
// channel (variance clipping), so what no longer belongs to the pixel does not linger; the blend
// gives this frame 1 / sample count, and never less than 1 - temporalStabilityFactor. The clip
// widens with roughness and with how long the pixel was stable last frame.

#include "lum_common.h"
#include "denoiser_reflections_common.h"

layout(set = 0, binding = 7) uniform texture2D r_radiance;
layout(set = 0, binding = 9) uniform texture2D r_variance;
layout(set = 0, binding = 10) uniform texture2D r_sample_count;
layout(set = 0, binding = 11) uniform texture2D r_average_radiance;
layout(set = 0, binding = 12) uniform texture2D r_extracted_roughness;
layout(set = 0, binding = 16) uniform texture2D r_reprojected_radiance;
layout(set = 0, binding = 1000) uniform sampler s_LinearSampler;

layout(set = 0, binding = 2000) writeonly uniform image2D rw_radiance;
layout(set = 0, binding = 2001) writeonly uniform image2D rw_variance;

const float kFireflyRatio = 8.0;

void main()
{
    ivec2 pixel, tile;
    if (!TilePixel(pixel, tile))
        return;

    const vec4  center     = texelFetch(r_radiance, pixel, 0);
    const float variance   = texelFetch(r_variance, pixel, 0).r;
    const vec4  reprojected = texelFetch(r_reprojected_radiance, pixel, 0);
    const float count      = reprojected.a;

    vec3 current = center.rgb;
    const float tileLuminance = Luminance(texelFetch(r_average_radiance, tile, 0).rgb);
    const float l             = Luminance(current);
    if (tileLuminance > 0.0 && l > kFireflyRatio * tileLuminance)
        current *= kFireflyRatio * tileLuminance / l;

    vec3 result = current;
    if (count > 1.0 && IsFinite(vec4(reprojected.rgb, 0.0)))
    {
        vec3 sum = vec3(0.0), sumSquares = vec3(0.0);
        for (int j = -1; j <= 1; ++j)
            for (int i = -1; i <= 1; ++i)
            {
                const ivec2 q = clamp(pixel + ivec2(i, j), ivec2(0), ivec2(renderSize) - 1);
                const vec3  c = texelFetch(r_radiance, q, 0).rgb;
                sum += c;
                sumSquares += c * c;
            }
        const vec3  mean      = sum / 9.0;
        const vec3  sigma     = sqrt(max(sumSquares / 9.0 - mean * mean, vec3(0.0)));
        const float roughness = LinearRoughness(texelFetch(r_extracted_roughness, pixel, 0).r);
        const float stable    = clamp(texelFetch(r_sample_count, pixel, 0).r / kMaxSampleCount, 0.0, 1.0);
        const float gamma     = 1.0 + 0.5 * roughness + 0.25 * stable;
        const vec3  history   = clamp(reprojected.rgb, mean - gamma * sigma, mean + gamma * sigma);
        const float share     = max(1.0 / count, 1.0 - clamp(temporalStabilityFactor, 0.0, 1.0));
        result                = mix(history, current, share);
    }
    imageStore(rw_radiance, pixel, vec4(result, center.a));
    imageStore(rw_variance, pixel, vec4(variance));
}
