#version 460
// Gaussian blur of one image. Each workgroup owns 8 columns and one of 8 bands of rows (the
// dispatch always has 8 groups in y; a band is ceil(height / 64) tiles of 8 rows, so the bands
// cover any height), and walks its band down in 8 x 8 tiles. Weights are
// exp(-i^2 / (2 sigma^2)) normalised over the k x k window; reads outside the image clamp to its
// edge.
//
// Sums run from the window's edge inwards: the small tail terms are added while the running sum
// is still small, which keeps half-precision rounding down.
//
// Separable form: a ring in shared memory holds the tile's rows and their k/2 halo rows filtered
// horizontally; the vertical pass filters the ring. Walking down, a tile shares all but 8 of its
// rows with the one above, so each tile filters only its 8 new rows (the band's first tile fills
// the whole ring). Single-pass form (the small kernels, where the ring would cost more than it
// saves): each invocation sums its k x k window straight from the image with the product weights.

#extension GL_EXT_samplerless_texture_functions : require

// Permutation defines (set by the table build).
#ifndef LUM_BLUR_PERMUTATION
#define LUM_BLUR_PERMUTATION 0 // weight set: 0 sigma 1.6, 1 sigma 2.8, 2 sigma 4.0
#endif
#ifndef LUM_BLUR_KERNEL_SIZE
#define LUM_BLUR_KERNEL_SIZE 3 // odd, 3 to 21
#endif
#ifndef LUM_BLUR_SEPARABLE
#define LUM_BLUR_SEPARABLE 1 // 0: single pass over the k x k window
#endif

#include "lum_common.h"

layout(local_size_x = 8, local_size_y = 8) in;

const float kSigmas[3]     = float[3](1.6, 2.8, 4.0);
const float kSigma         = kSigmas[LUM_BLUR_PERMUTATION];
const int   kRadius        = LUM_BLUR_KERNEL_SIZE / 2;
const int   kTile          = 8;
const uint  kGroupThreads  = 64;
const uint  kBands         = 8;  // groups in y

layout(set = 0, binding = 3000, std140) uniform cbBLUR
{
    uvec2 imageSize;
};

layout(set = 0, binding = 0) uniform texture2D r_input_src;
layout(set = 0, binding = 2000) writeonly uniform image2D rw_output;

#if LUM_BLUR_SEPARABLE
const int kSpan = kTile + 2 * kRadius;   // rows one tile's vertical pass reads
shared LumFloat4 s_rows[kSpan * kTile];  // ring of horizontally filtered rows, 8 columns each

// Ring slot of an image row; rows start at -kRadius.
int Slot(int row)
{
    return (row + kRadius) % kSpan;
}
#endif

// One side of the symmetric 1D kernel, normalised so the whole window sums to 1. The sums are
// formed in float. The centre weight takes what the rounded outer weights leave of 1: rounded
// to half one by one, the weights' sum drifts by up to k/2 half-ulps, a bias every output
// texel would carry in proportion to its brightness.
LumFloat g_weights[kRadius + 1];

void ComputeWeights()
{
    float raw[kRadius + 1];
    float total = 0.0;
    for (int i = 0; i <= kRadius; ++i)
    {
        raw[i] = exp(-float(i * i) / (2.0 * kSigma * kSigma));
        total += (i == 0 ? 1.0 : 2.0) * raw[i];
    }
    float rest = 1.0;
    for (int i = 1; i <= kRadius; ++i)
    {
        g_weights[i] = LumFloat(raw[i] / total);
        rest -= 2.0 * float(g_weights[i]);
    }
    g_weights[0] = LumFloat(rest);
}

LumFloat4 Load(ivec2 position)
{
    position = clamp(position, ivec2(0), ivec2(imageSize) - 1);
    return LumFloat4(texelFetch(r_input_src, position, 0));
}

void main()
{
    ComputeWeights();
    const ivec2 local  = ivec2(gl_LocalInvocationID.xy);
    const uint  thread = gl_LocalInvocationIndex;
    const int   x0     = int(gl_WorkGroupID.x) * kTile;

    const uint bandRows  = (imageSize.y + kTile * kBands - 1) / (kTile * kBands) * kTile;
    const uint bandStart = gl_WorkGroupID.y * bandRows;
    const uint bandEnd   = min(imageSize.y, bandStart + bandRows);
    for (uint y0 = bandStart; y0 < bandEnd; y0 += kTile)
    {
        const ivec2 origin = ivec2(x0, int(y0));
#if LUM_BLUR_SEPARABLE
        // The tile reads rows y0 - r to y0 + 7 + r; the tile above left all but the last 8.
        const int  first = y0 == bandStart ? origin.y - kRadius : origin.y + kRadius;
        const uint count = uint(origin.y + kTile + kRadius - first) * kTile;
        for (uint i = thread; i < count; i += kGroupThreads)
        {
            const int   row    = first + int(i / kTile);
            const int   column = int(i % kTile);
            const ivec2 centre = ivec2(x0 + column, row);
            LumFloat4   sum    = LumFloat4(0);
            for (int d = kRadius; d >= 1; --d)
                sum += g_weights[d] * (Load(centre - ivec2(d, 0)) + Load(centre + ivec2(d, 0)));
            s_rows[Slot(row) * kTile + column] = sum + g_weights[0] * Load(centre);
        }
        barrier();

        const int row = origin.y + local.y;
        LumFloat4 sum = LumFloat4(0);
        for (int d = kRadius; d >= 1; --d)
            sum += g_weights[d] * (s_rows[Slot(row - d) * kTile + local.x] + s_rows[Slot(row + d) * kTile + local.x]);
        sum += g_weights[0] * s_rows[Slot(row) * kTile + local.x];
        // The next tile overwrites the oldest 8 rows of the ring.
        barrier();
#else
        LumFloat4 sum = LumFloat4(0);
        for (int dy = -kRadius; dy <= kRadius; ++dy)
            for (int dx = -kRadius; dx <= kRadius; ++dx)
                sum += (g_weights[abs(dx)] * g_weights[abs(dy)]) * Load(origin + local + ivec2(dx, dy));
#endif
        const ivec2 position = origin + local;
        if (position.x < int(imageSize.x) && position.y < int(imageSize.y))
            imageStore(rw_output, position, vec4(sum));
    }
}
