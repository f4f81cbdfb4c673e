#ifndef ZUP2_COMMON_H
#define ZUP2_COMMON_H

// The temporal upscaler's main constant block and the option defines every pass may test. The
// build sets each define per permutation; the defaults here let a pass compile on its own.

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
#endif

float Zup2Luma(vec3 color) { return dot(color, vec3(0.2126, 0.7152, 0.0722)); }

#endif // ZUP2_COMMON_H
