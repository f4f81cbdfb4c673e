#ifndef ZUP1_COMMON_H
#define ZUP1_COMMON_H

// The spatial upscaler's constant block and the working space both of its filters run in.
// With the high-dynamic-range word set, colour goes through the reversible tone map
// c / (1 + max(r, g, b)), which maps [0, inf) into [0, 1) and keeps one bright texel from
// dominating a filter footprint; otherwise colour is filtered as it is, and values above 1 are
// allowed.

layout(set = 0, binding = 3000, std140) uniform cbZUP1
{
    uvec4 const0;
    uvec4 const1;
    uvec4 const2;
    uvec4 const3;
    uvec4 sample0; // x: the context's HDR flag (its value, 8), or 0
};

bool Zup1IsHdr() { return sample0.x != 0u; }

float Zup1Max3(vec3 v) { return max(max(v.r, v.g), v.b); }

vec3 Zup1ToWorking(vec3 color)
{
    if (!Zup1IsHdr())
        return color;
    color = max(color, vec3(0.0));
    return color / (1.0 + Zup1Max3(color));
}

vec3 Zup1FromWorking(vec3 working)
{
    if (!Zup1IsHdr())
        return working;
    // Results stay within their inputs' range, below 1; the floor only keeps the division finite.
    return working / max(1.0 - Zup1Max3(working), 1.0 / 65536.0);
}

float Zup1Luma(vec3 color) { return dot(color, vec3(0.2126, 0.7152, 0.0722)); }

#endif // ZUP1_COMMON_H
