// The blur sample's own Gaussian filters, the baselines the effect is compared with: a single
// pass over the whole k x k window, a two-pass separable filter (rows, then columns), its
// transposing form (each pass filters rows and writes them as columns, so both passes read
// along rows), and a plain copy. Weights are exp(-i^2 / (2 sigma^2)) normalised over the window
// and reads outside the image repeat the nearest edge texel, as in the effect, so that the
// compare view of the effect against any of them is close to zero.
//
// One thread per output texel, in 8 x 8 groups over the source size of the pass.

#ifndef GAUSSIAN_SIGMA_PERMUTATION
#define GAUSSIAN_SIGMA_PERMUTATION 0 // 0 sigma 1.6, 1 sigma 2.8, 2 sigma 4.0
#endif
#ifndef KERNEL_DIMENSION
#define KERNEL_DIMENSION 3 // odd, 3 to 21
#endif
#ifndef HALF_PRECISION
#define HALF_PRECISION 0
#endif
#ifndef TRANSPOSE_OUT
#define TRANSPOSE_OUT 0
#endif
// Storage format of the written texture (the colour target's).
#ifndef BLUR_TARGET_FORMAT
#define BLUR_TARGET_FORMAT format_rgba16f
#endif

#if HALF_PRECISION
// Relaxed precision: the compiler runs without 16-bit types, so half math is a hint.
typedef min16float  BlurFloat;
typedef min16float4 BlurFloat4;
#else
typedef float  BlurFloat;
typedef float4 BlurFloat4;
#endif

static const float kSigmas[3] = { 1.6, 2.8, 4.0 };
static const int   kRadius    = KERNEL_DIMENSION / 2;

cbuffer BlurConstants : register(b0)
{
    uint2 SourceSize; // of the texture this pass reads
};

Texture2D<float4>                            Source      : register(t0);
[[spv::BLUR_TARGET_FORMAT]] RWTexture2D<float4> Destination : register(u0);

// One side of the symmetric kernel, normalised so the whole 1D window sums to 1 (the 2D window
// is the product of two of them, so it sums to 1 too).
void KernelWeights(out BlurFloat weights[kRadius + 1])
{
    const float sigma = kSigmas[GAUSSIAN_SIGMA_PERMUTATION];
    float       raw[kRadius + 1];
    float       total = 0.0;
    for (int i = 0; i <= kRadius; ++i)
    {
        raw[i] = exp(-float(i * i) / (2.0 * sigma * sigma));
        total += (i == 0 ? 1.0 : 2.0) * raw[i];
    }
    for (int j = 0; j <= kRadius; ++j)
        weights[j] = BlurFloat(raw[j] / total);
}

BlurFloat4 Load(int2 texel)
{
    return BlurFloat4(Source.Load(int3(clamp(texel, int2(0, 0), int2(SourceSize) - 1), 0)));
}

bool Outside(uint2 texel)
{
    return texel.x >= SourceSize.x || texel.y >= SourceSize.y;
}

// Sum along one axis; the outer taps first, while the running sum is still small.
BlurFloat4 FilterLine(int2 centre, int2 step)
{
    BlurFloat weights[kRadius + 1];
    KernelWeights(weights);
    BlurFloat4 sum = BlurFloat4(0, 0, 0, 0);
    for (int d = kRadius; d >= 1; --d)
        sum += weights[d] * (Load(centre - d * step) + Load(centre + d * step));
    return sum + weights[0] * Load(centre);
}

[numthreads(8, 8, 1)]
void CSMain_SinglePass_BoxFilter(uint3 id : SV_DispatchThreadID)
{
    if (Outside(id.xy))
        return;
    BlurFloat weights[kRadius + 1];
    KernelWeights(weights);
    const int2 centre = int2(id.xy);
    BlurFloat4 sum    = BlurFloat4(0, 0, 0, 0);
    for (int dy = -kRadius; dy <= kRadius; ++dy)
        for (int dx = -kRadius; dx <= kRadius; ++dx)
            sum += (weights[abs(dx)] * weights[abs(dy)]) * Load(centre + int2(dx, dy));
    Destination[id.xy] = float4(sum);
}

[numthreads(8, 8, 1)]
void CSMain_SeparableFilter_X(uint3 id : SV_DispatchThreadID)
{
    if (Outside(id.xy))
        return;
    const float4 value = float4(FilterLine(int2(id.xy), int2(1, 0)));
#if TRANSPOSE_OUT
    Destination[id.yx] = value;
#else
    Destination[id.xy] = value;
#endif
}

[numthreads(8, 8, 1)]
void CSMain_SeparableFilter_Y(uint3 id : SV_DispatchThreadID)
{
    if (Outside(id.xy))
        return;
    Destination[id.xy] = float4(FilterLine(int2(id.xy), int2(0, 1)));
}

[numthreads(8, 8, 1)]
void CSMain_PassThrough(uint3 id : SV_DispatchThreadID)
{
    if (Outside(id.xy))
        return;
    Destination[id.xy] = Source.Load(int3(id.xy, 0));
}
