#version 460
// Shading-rate image from the previous frame's colour. Each pixel of a tile is reprojected into
// the history by its motion vector and turned into Rec. 709 luminance. Inside every aligned 2 x 2
// block (and 4 x 4 block for the additional rates) the largest difference between horizontal
// neighbours and, apart, between vertical neighbours is taken over the tile. A direction whose
// difference stays below the threshold may be shaded at half (or quarter) rate there; the
// threshold is varianceCutoff raised by motionFactor per pixel of the tile's fastest motion.
// Texels are written as (log2 width) << 2 | log2 height.
//
// A group covers 16 x 16 pixels (2 x 2 tiles) for tile 8, one tile for 16 and 32, and 32 x 32
// pixels with the additional rates.

#extension GL_EXT_samplerless_texture_functions : require

#ifndef LUM_VRS_TILE_SIZE
#define LUM_VRS_TILE_SIZE 8
#endif
#ifndef LUM_VRS_ADDITIONAL_RATES
#define LUM_VRS_ADDITIONAL_RATES 0
#endif

#if LUM_VRS_ADDITIONAL_RATES
#define FOOTPRINT 32
#elif LUM_VRS_TILE_SIZE == 8
#define FOOTPRINT 16
#else
#define FOOTPRINT LUM_VRS_TILE_SIZE
#endif
#define TILES_PER_AXIS (FOOTPRINT / LUM_VRS_TILE_SIZE)
#define TILES_PER_GROUP (TILES_PER_AXIS * TILES_PER_AXIS)

layout(local_size_x = 8, local_size_y = 8) in;

layout(set = 0, binding = 3000, std140) uniform cbVRS
{
    vec2  motionVectorScale;
    float varianceCutoff;
    float motionFactor;
    uvec2 renderSize;
    uint  tileSize;
};

layout(set = 0, binding = 0) uniform texture2D r_input_color;
layout(set = 0, binding = 1) uniform texture2D r_input_velocity;
layout(set = 0, binding = 2000, r8ui) writeonly uniform uimage2D rw_vrsimage_output;

// Per tile of the group, as float bits (all values are >= 0, so unsigned order is float order).
shared uint s_horizontal2[TILES_PER_GROUP];
shared uint s_vertical2[TILES_PER_GROUP];
shared uint s_horizontal4[TILES_PER_GROUP];
shared uint s_vertical4[TILES_PER_GROUP];
shared uint s_motion[TILES_PER_GROUP];

// Motion of a pixel in pixels, current minus previous position.
vec2 MotionPixels(ivec2 pixel)
{
    return texelFetch(r_input_velocity, pixel, 0).xy * motionVectorScale * vec2(renderSize);
}

// Luminance of the history at the pixel's previous position (nearest texel, edges clamped).
float ReprojectedLuminance(ivec2 pixel)
{
    const vec2  previous = floor(vec2(pixel) + 0.5 - MotionPixels(pixel));
    const ivec2 texel    = clamp(ivec2(previous), ivec2(0), ivec2(renderSize) - 1);
    const vec3  color    = texelFetch(r_input_color, texel, 0).rgb;
    return dot(color, vec3(0.2126, 0.7152, 0.0722));
}

void main()
{
    const uint local = gl_LocalInvocationIndex;
    if (local < TILES_PER_GROUP)
    {
        s_horizontal2[local] = 0u;
        s_vertical2[local]   = 0u;
        s_horizontal4[local] = 0u;
        s_vertical4[local]   = 0u;
        s_motion[local]      = 0u;
    }
    barrier();

    const ivec2 origin = ivec2(gl_WorkGroupID.xy) * FOOTPRINT;
    const ivec2 size   = ivec2(renderSize);
    for (int y = int(gl_LocalInvocationID.y); y < FOOTPRINT; y += 8)
        for (int x = int(gl_LocalInvocationID.x); x < FOOTPRINT; x += 8)
        {
            const ivec2 pixel = origin + ivec2(x, y);
            if (pixel.x >= size.x || pixel.y >= size.y)
                continue;
            const uint  tile      = uint(y / LUM_VRS_TILE_SIZE) * TILES_PER_AXIS + uint(x / LUM_VRS_TILE_SIZE);
            const float luminance = ReprojectedLuminance(pixel);
            atomicMax(s_motion[tile], floatBitsToUint(length(MotionPixels(pixel))));
            // Pairs that start at a pixel and stay inside its 4-aligned block; the ones that
            // start at an even position stay inside its 2-aligned block too.
            if ((x & 3) != 3 && pixel.x + 1 < size.x)
            {
                const uint difference = floatBitsToUint(abs(ReprojectedLuminance(pixel + ivec2(1, 0)) - luminance));
                atomicMax(s_horizontal4[tile], difference);
                if ((x & 1) == 0)
                    atomicMax(s_horizontal2[tile], difference);
            }
            if ((y & 3) != 3 && pixel.y + 1 < size.y)
            {
                const uint difference = floatBitsToUint(abs(ReprojectedLuminance(pixel + ivec2(0, 1)) - luminance));
                atomicMax(s_vertical4[tile], difference);
                if ((y & 1) == 0)
                    atomicMax(s_vertical2[tile], difference);
            }
        }
    barrier();

    if (local < TILES_PER_GROUP)
    {
        const ivec2 tileCoord = ivec2(gl_WorkGroupID.xy) * TILES_PER_AXIS + ivec2(local % TILES_PER_AXIS, local / TILES_PER_AXIS);
        if (any(greaterThanEqual(tileCoord * LUM_VRS_TILE_SIZE, size)) || any(greaterThanEqual(tileCoord, imageSize(rw_vrsimage_output))))
            return;
        const float threshold = varianceCutoff + motionFactor * uintBitsToFloat(s_motion[local]);
        uint log2Width  = uintBitsToFloat(s_horizontal2[local]) < threshold ? 1u : 0u;
        uint log2Height = uintBitsToFloat(s_vertical2[local]) < threshold ? 1u : 0u;
#if LUM_VRS_ADDITIONAL_RATES
        if (log2Width == 1u && uintBitsToFloat(s_horizontal4[local]) < threshold)
            log2Width = 2u;
        if (log2Height == 1u && uintBitsToFloat(s_vertical4[local]) < threshold)
            log2Height = 2u;
        // 4 x 1 and 1 x 4 are no rates: keep the long side at 2.
        if (log2Height == 0u)
            log2Width = min(log2Width, 1u);
        if (log2Width == 0u)
            log2Height = min(log2Height, 1u);
#endif
        imageStore(rw_vrsimage_output, tileCoord, uvec4((log2Width << 2) | log2Height));
    }
}
