#version 460
// Ambient occlusion, importance map of the adaptive quality (one texel per 2 x 2 texels of every
// layer). TRUFO_STAGE 0 measures how much the base pass's visibility varies (x 4) over the
// block; 1 spreads it with a 3 x 3 maximum; 2 smooths that with a 3 x 3 mean and adds the 8-bit
// results into the load counter, whose total sets the adaptive pass's sample budget.

#include "trufo_common.h"

layout(local_size_x = 8, local_size_y = 8) in;

#if TRUFO_STAGE == 0
layout(set = 0, binding = 0) uniform texture2DArray g_SsaoBufferPong;
layout(set = 0, binding = 2000, r8) writeonly uniform image2D g_RwImportanceMap;
#elif TRUFO_STAGE == 1
layout(set = 0, binding = 0) uniform texture2D g_ImportanceMap;
layout(set = 0, binding = 2000, r8) writeonly uniform image2D g_RwImportanceMapPong;
#else
layout(set = 0, binding = 0) uniform texture2D g_ImportanceMapPong;
layout(set = 0, binding = 2000, r8) writeonly uniform image2D g_RwImportanceMap;
layout(set = 0, binding = 2001, r32ui) uniform uimage1D g_RwLoadCounter;
#endif

void main()
{
    const ivec2 texel = ivec2(gl_GlobalInvocationID.xy);
    const ivec2 size  = ImportanceSize();
    if (any(greaterThanEqual(texel, size)))
        return;
#if TRUFO_STAGE == 0
    float lowest = 1.0, highest = 0.0;
    for (uint layer = 0u; layer < 4u; ++layer)
        for (int j = 0; j < 2; ++j)
            for (int i = 0; i < 2; ++i)
            {
                const float v = texelFetch(g_SsaoBufferPong, ivec3(min(texel * 2 + ivec2(i, j), SsaoSize() - 1), layer), 0).r;
                lowest        = min(lowest, v);
                highest       = max(highest, v);
            }
    imageStore(g_RwImportanceMap, texel, vec4(clamp((highest - lowest) * 4.0, 0.0, 1.0)));
#else
    float result = 0.0;
    for (int j = -1; j <= 1; ++j)
        for (int i = -1; i <= 1; ++i)
        {
            const ivec2 tap = clamp(texel + ivec2(i, j), ivec2(0), size - 1);
#if TRUFO_STAGE == 1
            result = max(result, texelFetch(g_ImportanceMap, tap, 0).r);
#else
            result += texelFetch(g_ImportanceMapPong, tap, 0).r;
#endif
        }
#if TRUFO_STAGE == 1
    imageStore(g_RwImportanceMapPong, texel, vec4(result));
#else
    const uint level = uint(clamp(result / 9.0, 0.0, 1.0) * 255.0 + 0.5);
    imageStore(g_RwImportanceMap, texel, vec4(float(level) / 255.0));
    imageAtomicAdd(g_RwLoadCounter, 0, level);
#endif
#endif
}
