#version 460
// Accumulation of the jittered render samples into the display-resolution history.
// Current frame: the 4 x 4 render samples around the output pixel (each at its jittered
// position) are weighted by the Lanczos-2 kernel twice: at render-pixel scale, which
// interpolates the frame (the estimate used where there is no history), and at display-pixel
// scale, whose sum says how close this frame's samples came to the pixel (the new samples'
// weight in the history) and whose weighted mean is what they add. Both estimates are clamped
// to the range of the four nearest samples, so the kernel's negative lobes cannot ring.
// History: last frame's result along the motion vector, fetched with a Catmull-Rom filter, then
// clamped to the box of the current 3 x 3 neighbourhood in YCoCg; a lock (a thin feature seen
// recently) widens the box toward the history. Each pixel counts its accumulated sample weight in
// alpha (0: no history, as the cleared halves of a reset read); the reactive mask cuts it, and the
// new samples are blended in by their weight against it, both sides weighted by 1 / (1 + luma),
// which keeps a single bright sample from flickering through. Locks decay over one jitter
// cycle, end where the composition mask or a disocclusion says so or where a close sample shows
// the feature's luma has changed, and start where the lock pass saw a thin feature this frame.
// The luma history keeps the last three output lumas and how often they flip direction.

#extension GL_EXT_samplerless_texture_functions : require

#include "lum_common.h"
#include "zup2_common.h"

#if LUM_HALF
#define LumFloat3 f16vec3
#else
#define LumFloat3 vec3
#endif

layout(local_size_x = 8, local_size_y = 8) in;

layout(set = 0, binding = 0) uniform texture2D r_input_exposure;
layout(set = 0, binding = 1) uniform texture2D r_dilated_reactive_masks;
#if LUM_ZUP2_LOW_RES_MOTION_VECTORS
layout(set = 0, binding = 2) uniform texture2D r_dilated_motion_vectors;
#else
layout(set = 0, binding = 2) uniform texture2D r_input_motion_vectors;
#endif
layout(set = 0, binding = 3) uniform texture2D r_internal_upscaled_color;
layout(set = 0, binding = 4) uniform texture2D r_lock_status;
layout(set = 0, binding = 6) uniform texture2D r_prepared_input_color;
#if LUM_ZUP2_LANCZOS_LUT
layout(set = 0, binding = 8) uniform texture2D r_lanczos_lut;
#endif
layout(set = 0, binding = 10) uniform texture2D r_imgMips;
layout(set = 0, binding = 12) uniform texture2D r_luma_history;
layout(set = 0, binding = 1001) uniform sampler s_LinearClamp;
layout(set = 0, binding = 2013, rgba16f) uniform writeonly image2D rw_internal_upscaled_color;
layout(set = 0, binding = 2014, rg16f) uniform writeonly image2D rw_lock_status;
#if !LUM_ZUP2_SHARPEN
layout(set = 0, binding = 2015) uniform writeonly image2D rw_upscaled_output;
#endif
layout(set = 0, binding = 2016, r8) uniform image2D rw_new_locks;
layout(set = 0, binding = 2017, rgba8) uniform writeonly image2D rw_luma_history;

const float kPi              = 3.14159265358979;
const float kMaxSampleWeight = 16.0;  // history weight cap, in samples landing on the pixel
const float kMinWeightSum    = 1.0e-3;
const float kCloseSample     = 0.5;   // sample weight above which the current luma judges a lock
const float kLockTolerance   = 0.25;  // of the brighter of the lock's and the local luma
const float kFlipThreshold   = 1.0 / 64.0;

float Lanczos2(float x)
{
    x = abs(x);
    if (x >= 2.0)
        return 0.0;
#if LUM_ZUP2_LANCZOS_LUT
    // 128 entries over [0, 2], entry i at 2 i / 127.
    return textureLod(sampler2D(r_lanczos_lut, s_LinearClamp), vec2((x * 63.5 + 0.5) / 128.0, 0.5), 0.0).r;
#else
    if (x < 1.0e-4)
        return 1.0;
    const float px = kPi * x;
    return (sin(px) * sin(0.5 * px)) / (0.5 * px * px);
#endif
}

LumFloat3 LoadPrepared(ivec2 p) { return LumFloat3(texelFetch(r_prepared_input_color, clamp(p, ivec2(0), iRenderSize - 1), 0).rgb); }

vec2 LoadMotion(ivec2 displayPixel, ivec2 renderPixel)
{
#if LUM_ZUP2_LOW_RES_MOTION_VECTORS
    const vec2 motion = texelFetch(r_dilated_motion_vectors, renderPixel, 0).xy;
#else
    vec2 motion = texelFetch(r_input_motion_vectors, min(displayPixel, textureSize(r_input_motion_vectors, 0) - 1), 0).xy *
                  fMotionVectorScale;
#if LUM_ZUP2_JITTERED_MOTION_VECTORS
    motion += fMotionVectorJitterCancellation;
#endif
#endif
    return Zup2IsFinite(motion) ? motion : vec2(0.0);
}

// Catmull-Rom weights of the four taps around fraction t.
vec4 CatmullRom(float t)
{
    const float t2 = t * t, t3 = t2 * t;
    return vec4(-0.5 * t3 + t2 - 0.5 * t, 1.5 * t3 - 2.5 * t2 + 1.0, -1.5 * t3 + 2.0 * t2 + 0.5 * t, 0.5 * t3 - 0.5 * t2);
}

// Last frame's colour at display position pos (pixels), and the smallest sample weight of the
// four texels nearest it: a texel without history makes the whole fetch count as none.
vec4 FetchHistory(vec2 pos)
{
    const vec2  s    = pos - 0.5;
    const ivec2 base = ivec2(floor(s));
    const vec2  f    = s - vec2(base);
    const vec4  wx = CatmullRom(f.x), wy = CatmullRom(f.y);
    const ivec2 last = iDisplaySize - 1;
    vec3        sum  = vec3(0.0);
    float       count = kMaxSampleWeight;
    for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 4; ++i)
        {
            const vec4 texel = texelFetch(r_internal_upscaled_color, clamp(base + ivec2(i - 1, j - 1), ivec2(0), last), 0);
            sum += wx[i] * wy[j] * texel.rgb;
            if ((i == 1 || i == 2) && (j == 1 || j == 2))
                count = min(count, texel.a);
        }
    return vec4(max(sum, vec3(0.0)), count);
}

void main()
{
    const ivec2 pixel = ivec2(gl_GlobalInvocationID.xy);
    if (any(greaterThanEqual(pixel, iDisplaySize)))
        return;

    const float exposure = Zup2Exposure(texelFetch(r_input_exposure, ivec2(0), 0).r);
    const vec2  uv       = (vec2(pixel) + 0.5) / vec2(iDisplaySize);
    const vec2  position = uv * vec2(iRenderSize);            // render pixels
    const vec2  ratio    = vec2(iDisplaySize) / vec2(iRenderSize);
    const ivec2 centre   = clamp(ivec2(floor(position - fJitter)), ivec2(0), iRenderSize - 1); // nearest sample
    const ivec2 base     = ivec2(floor(position - fJitter - 0.5)) - 1;

    // This frame's samples.
    LumFloat3 interpolated = LumFloat3(0.0), accumulated = LumFloat3(0.0);
    float     interpolatedWeight = 0.0, sampleWeight = 0.0;
    LumFloat3 nearLo = LumFloat3(65504.0), nearHi = LumFloat3(0.0);
    for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 4; ++i)
        {
            const ivec2     p     = base + ivec2(i, j);
            const LumFloat3 color = LoadPrepared(p);
            const vec2      d     = vec2(p) + 0.5 + fJitter - position;
            const float     wi    = Lanczos2(d.x) * Lanczos2(d.y);
            const float     wa    = Lanczos2(d.x * ratio.x) * Lanczos2(d.y * ratio.y);
            interpolated += color * LumFloat(wi);
            accumulated += color * LumFloat(wa);
            interpolatedWeight += wi;
            sampleWeight += wa;
            if ((i == 1 || i == 2) && (j == 1 || j == 2))
            {
                nearLo = min(nearLo, color);
                nearHi = max(nearHi, color);
            }
        }
    interpolated = clamp(interpolated / LumFloat(interpolatedWeight), nearLo, nearHi);
    const vec3 current = sampleWeight > kMinWeightSum ? vec3(clamp(accumulated / LumFloat(sampleWeight), nearLo, nearHi)) : vec3(interpolated);
    sampleWeight       = clamp(sampleWeight, 0.0, 1.0);

    // The neighbourhood box the history must stay in.
    vec3 boxLo = vec3(65504.0), boxHi = vec3(-65504.0);
    for (int y = -1; y <= 1; ++y)
        for (int x = -1; x <= 1; ++x)
        {
            const vec3 c = Zup2RgbToYCoCg(vec3(LoadPrepared(centre + ivec2(x, y))));
            boxLo        = min(boxLo, c);
            boxHi        = max(boxHi, c);
        }

    const vec2  masks       = texelFetch(r_dilated_reactive_masks, centre, 0).rg;
    const vec2  previousUv  = uv + LoadMotion(pixel, centre);
    const vec2  previousPos = previousUv * vec2(iDisplaySize);
    const bool  onScreen    = all(greaterThanEqual(previousUv, vec2(0.0))) && all(lessThan(previousUv, vec2(1.0)));
    vec4        history     = vec4(0.0);
    vec2        lock        = vec2(0.0);
    vec4        lumaHistory = vec4(0.0);
    if (iFrameIndex > 0 && onScreen)
    {
        history = FetchHistory(previousPos);
        if (!Zup2IsFinite(history.rgb) || !Zup2IsFinite(history.a) || !(history.a > 0.0))
            history = vec4(0.0);
        const ivec2 previousPixel = ivec2(previousPos);
        lock        = texelFetch(r_lock_status, previousPixel, 0).rg;
        lumaHistory = texelFetch(r_luma_history, previousPixel, 0);
        if (!Zup2IsFinite(lock) || !(lock.x > 0.0))
            lock = vec2(0.0);
        if (!Zup2IsFinite(lumaHistory.rgb) || !Zup2IsFinite(lumaHistory.a))
            lumaHistory = vec4(0.0);
    }
    const float historyWeight = history.a * clamp(1.0 - masks.r, 0.0, 1.0);

    // Locks.
    const float currentLuma = Zup2Luma(current);
    const vec2  mipUv       = position / (2.0 * vec2(textureSize(r_imgMips, 0)));
    float       localLuma   = exp2(textureLod(sampler2D(r_imgMips, s_LinearClamp), mipUv, float(iLumaMipLevelToUse)).r);
    localLuma               = Zup2IsFinite(localLuma) ? localLuma * Zup2PreExposure() : 0.0;
#if LUM_ZUP2_HDR
    localLuma = Zup2ToneMap(vec3(localLuma * exposure / Zup2PreExposure())).r;
#endif
    float lockStrength = max(lock.x - 1.0 / max(fJitterSequenceLength, 1.0), 0.0);
    float lockLuma     = lock.y;
    if (masks.g > 0.5 || lumaHistory.a > 0.5)
        lockStrength = 0.0;
    if (sampleWeight > kCloseSample && abs(currentLuma - lockLuma) > kLockTolerance * max(max(lockLuma, localLuma), 1.0 / 64.0))
        lockStrength = 0.0;
    // New locks are only taken over an existing history; the first frame also finds whatever the
    // target held before the lock pass first ran.
    if (iFrameIndex > 0 && imageLoad(rw_new_locks, pixel).r > 0.5)
    {
        lockStrength = 1.0;
        lockLuma     = currentLuma;
    }
    imageStore(rw_new_locks, pixel, vec4(0.0));

    vec3  result;
    float resultWeight;
    if (historyWeight > 0.0)
    {
        boxLo             = mix(boxLo, min(boxLo, Zup2RgbToYCoCg(history.rgb)), lockStrength);
        boxHi             = mix(boxHi, max(boxHi, Zup2RgbToYCoCg(history.rgb)), lockStrength);
        const vec3  clamped = max(Zup2YCoCgToRgb(clamp(Zup2RgbToYCoCg(history.rgb), boxLo, boxHi)), vec3(0.0));
        const float wh      = historyWeight / (1.0 + Zup2Luma(clamped));
        const float wc      = sampleWeight / (1.0 + currentLuma);
        result              = (clamped * wh + current * wc) / (wh + wc);
        resultWeight        = min(historyWeight + sampleWeight, kMaxSampleWeight);
    }
    else
    {
        result       = vec3(interpolated);
        resultWeight = sampleWeight;
    }

    // Luma history: the last three output lumas and whether they keep flipping direction.
    const float luma    = Zup2Luma(result);
    const bool  flipped = (luma - lumaHistory.r) * (lumaHistory.r - lumaHistory.g) < 0.0 && abs(luma - lumaHistory.r) > kFlipThreshold &&
                         abs(lumaHistory.r - lumaHistory.g) > kFlipThreshold;
    const float instability = flipped ? 1.0 : max(lumaHistory.a - 0.25, 0.0);

    imageStore(rw_internal_upscaled_color, pixel, vec4(result, resultWeight));
    imageStore(rw_lock_status, pixel, vec4(lockStrength, lockLuma, 0.0, 0.0));
    imageStore(rw_luma_history, pixel, vec4(clamp(vec3(luma, lumaHistory.rg), 0.0, 1.0), instability));
#if !LUM_ZUP2_SHARPEN
    imageStore(rw_upscaled_output, pixel, vec4(Zup2FromWorking(result, exposure), 1.0));
#endif
}
