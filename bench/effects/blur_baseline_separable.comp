#version 460
// Baseline for the blur benchmark: the textbook two-pass separable Gaussian, one invocation per
// output texel reading its k taps straight from the image (no shared memory), run once along x
// into a scratch image and once along y. Same weights and borders as the effect.

#extension GL_EXT_samplerless_texture_functions : require

layout(local_size_x = 8, local_size_y = 8) in;

layout(set = 0, binding = 0) uniform texture2D u_source;
layout(set = 0, binding = 1) writeonly uniform image2D u_target;

layout(push_constant) uniform Params
{
    ivec2 size;
    ivec2 direction; // (1, 0) for the horizontal pass, (0, 1) for the vertical one
    int   radius;
    float sigma;
};

void main()
{
    const ivec2 position = ivec2(gl_GlobalInvocationID.xy);
    if (any(greaterThanEqual(position, size)))
        return;
    vec4  sum   = vec4(0.0);
    float total = 0.0;
    for (int i = -radius; i <= radius; ++i)
    {
        const float weight = exp(-float(i * i) / (2.0 * sigma * sigma));
        total += weight;
        sum += weight * texelFetch(u_source, clamp(position + i * direction, ivec2(0), size - 1), 0);
    }
    imageStore(u_target, position, sum / total);
}
