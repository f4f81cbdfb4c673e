#ifndef ZUP2_COMMON_H
#define ZUP2_COMMON_H

// The temporal upscaler's main constant block, the option defines every pass may test and the
// conventions the passes share:
// - Render pixel p holds the scene sampled at p + 0.5 + fJitter (render pixels, y down): the
//   camera's projection is shifted by the jitter so that the content moves the other way.
// - Motion vectors times fMotionVectorScale are (previous - current) positions in UV units; the
//   dilated ones are stored that way, jitter already cancelled.
// - Colour is accumulated in a working space: with HDR input the exposed colour goes through
//   the reversible tone map c / (1 + max(r, g, b)), which maps [0, inf) into [0, 1), so one bright
//   sample cannot dominate a filter or a blend; low dynamic range input is used as it is.
// - Reconstructed previous depth holds, per pixel of last frame's grid, the nearest depth that
//   lands there as an ordered uint: 0 is "nothing landed" and counts as the far plane.
// The build sets each define per permutation; the defaults let a pass compile on its own.

#ifndef LUM_ZUP2_LANCZOS_LUT
#define LUM_ZUP2_LANCZOS_LUT 0 // 1: Lanczos weights come from r_lanczos_lut
#endif
#ifndef LUM_ZUP2_HDR
#define LUM_ZUP2_HDR 0 // 1: the colour input is high dynamic range
#endif
#ifndef LUM_ZUP2_LOW_RES_MOTION_VECTORS
#define LUM_ZUP2_LOW_RES_MOTION_VECTORS 0 // 1: motion vectors are at render resolution
#endif
#ifndef LUM_ZUP2_JITTERED_MOTION_VECTORS
#define LUM_ZUP2_JITTERED_MOTION_VECTORS 0 // 1: motion vectors contain the jitter
#endif
#ifndef LUM_ZUP2_DEPTH_INVERTED
#define LUM_ZUP2_DEPTH_INVERTED 0 // 1: depth 1 is near
#endif
#ifndef LUM_ZUP2_SHARPEN
#define LUM_ZUP2_SHARPEN 0 // 1: a sharpening pass follows; the accumulation writes no output
#endif

#ifndef ZUP2_NO_MAIN_CONSTANTS
layout(set = 0, binding = 3000, std140) uniform cbZUP2
{
    ivec2 iRenderSize;
    ivec2 iMaxRenderSize;
    ivec2 iDisplaySize;
    ivec2 iInputColorResourceDimensions;
    ivec2 iLumaMipDimensions;
    int   iLumaMipLevelToUse;
    int   iFrameIndex;
    vec4  fDeviceToViewDepth;
    vec2  fJitter;
    vec2  fMotionVectorScale;
    vec2  fDownscaleFactor;
    vec2  fMotionVectorJitterCancellation;
    float fPreExposure;
    float fPreviousFramePreExposure;
    float fTanHalfFOV;
    float fJitterSequenceLength;
    float fDeltaTime;
    float fDynamicResChangeFactor;
    float fViewSpaceToMetersFactor;
};

// View depth of a device depth, as the constants pin it: e1 / (d - e0).
float Zup2ViewDepth(float deviceDepth) { return fDeviceToViewDepth.y / (deviceDepth - fDeviceToViewDepth.x); }

// The scene colour the input holds is colour / preExposure.
float Zup2PreExposure() { return fPreExposure > 0.0 ? fPreExposure : 1.0; }
#endif

float Zup2Luma(vec3 color) { return dot(color, vec3(0.2126, 0.7152, 0.0722)); }
float Zup2Max3(vec3 v) { return max(max(v.r, v.g), v.b); }

// Bit tests, which no compiler may fold away as it may fold x != x.
bool Zup2IsFinite(float v) { return (floatBitsToUint(v) & 0x7F800000u) != 0x7F800000u; }
bool Zup2IsFinite(vec3 v) { return Zup2IsFinite(v.r) && Zup2IsFinite(v.g) && Zup2IsFinite(v.b); }
bool Zup2IsFinite(vec2 v) { return Zup2IsFinite(v.x) && Zup2IsFinite(v.y); }

// Finite, non-negative colour: a NaN or infinite channel makes the texel black, so one bad
// sample can never enter the history.
vec3 Zup2SanitizeColor(vec3 c) { return Zup2IsFinite(c) ? max(c, vec3(0.0)) : vec3(0.0); }

// An exposure texel: a value that is not a positive finite number (the default exposure holds 0,
// a reset auto exposure -1) means 1.
float Zup2Exposure(float texel) { return (Zup2IsFinite(texel) && texel > 0.0) ? texel : 1.0; }

vec3 Zup2ToneMap(vec3 c) { return c / (1.0 + Zup2Max3(c)); }
// Inverse of the tone map; the floor keeps the division finite for values at its ceiling.
vec3 Zup2InverseToneMap(vec3 t) { return t / max(1.0 - Zup2Max3(t), 1.0 / 65536.0); }

#ifndef ZUP2_NO_MAIN_CONSTANTS
vec3 Zup2ToWorking(vec3 color, float exposure)
{
    color = Zup2SanitizeColor(color);
#if LUM_ZUP2_HDR
    return Zup2ToneMap(color * (exposure / Zup2PreExposure()));
#else
    return color;
#endif
}

vec3 Zup2FromWorking(vec3 working, float exposure)
{
#if LUM_ZUP2_HDR
    return Zup2InverseToneMap(working) * (Zup2PreExposure() / exposure);
#else
    return working;
#endif
}
#endif

vec3 Zup2RgbToYCoCg(vec3 c) { return vec3(0.25 * c.r + 0.5 * c.g + 0.25 * c.b, 0.5 * c.r - 0.5 * c.b, -0.25 * c.r + 0.5 * c.g - 0.25 * c.b); }
vec3 Zup2YCoCgToRgb(vec3 c) { return vec3(c.x + c.y - c.z, c.x + c.z, c.x - c.y - c.z); }

#endif // ZUP2_COMMON_H
