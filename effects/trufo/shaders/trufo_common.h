#ifndef TRUFO_COMMON_H
#define TRUFO_COMMON_H

// Shared by every ambient-occlusion pass: the constant block, depth linearisation, view-space
// positions of deinterleaved texels and the sample kernel.
//
// Layer k of the deinterleaved buffers holds the pixels at offset (k & 1, k >> 1) of every 2 x 2
// block (native) or at offset 2 (k & 1, k >> 1) of every 4 x 4 block (downsampled). View space has
// x right, y up and z forward (positive distances).

#extension GL_EXT_samplerless_texture_functions : require

#include "lum_common.h"

layout(set = 0, binding = 3000, std140) uniform SSAOConstantsBuffer
{
    uvec4 g_Words[43];
};

float Word(uint index) { return uintBitsToFloat(g_Words[index >> 2u][index & 3u]); }
uint WordU(uint index) { return g_Words[index >> 2u][index & 3u]; }
vec2 Word2(uint index) { return vec2(Word(index), Word(index + 1u)); }

const float kMaxViewZ = 65000.0; // stays finite in half precision

float DepthMul() { return Word(0u); }
float DepthAdd() { return Word(1u); }
vec2 NdcToViewMul() { return Word2(4u); }
vec2 NdcToViewAdd() { return Word2(6u); }
float EffectRadius() { return Word(12u); }
float ShadowMultiplier() { return Word(13u); }
float ShadowPower() { return Word(14u); }
float ShadowClamp() { return Word(15u); }
float FadeMul() { return Word(16u); }
float FadeAdd() { return Word(17u); }
float HorizonAngleThreshold() { return Word(18u); }
float NegRecEffectRadius() { return Word(21u); }
float LoadCounterAvgDiv() { return Word(22u); }
float AdaptiveQualityLimit() { return Word(23u); }
float InvSharpness() { return Word(24u); }
uint PassCount() { return WordU(25u); }
float BilateralSigmaSquared() { return Word(26u); }
float BilateralSimilarityDistanceSigma() { return Word(27u); }
vec4 RotationScale(uint entry) { return vec4(Word(28u + 4u * entry), Word(29u + 4u * entry), Word(30u + 4u * entry), Word(31u + 4u * entry)); }
float NormalUnpackMul() { return Word(108u); }
float NormalUnpackAdd() { return Word(109u); }
float DetailStrength() { return Word(110u); }
ivec2 SsaoSize() { return ivec2(Word2(112u)); }
ivec2 DepthSize() { return ivec2(Word2(116u)); }
ivec2 OutputSize() { return ivec2(Word2(140u)); }
vec2 OutputInvSize() { return Word2(142u); }
ivec2 ImportanceSize() { return ivec2(Word2(144u)); }

// Row r of the normals-to-view matrix is words 156 + 4 r to 159 + 4 r.
vec3 NormalToView(vec3 n)
{
    return vec3(dot(vec3(Word(156u), Word(157u), Word(158u)), n), dot(vec3(Word(160u), Word(161u), Word(162u)), n),
                dot(vec3(Word(164u), Word(165u), Word(166u)), n));
}

// Downsampled contexts hold a quarter of the output per side, native ones half of it.
bool IsDownsampled() { return SsaoSize().x * 2 < OutputSize().x; }
int PixelStep() { return IsDownsampled() ? 4 : 2; }

ivec2 LayerOffset(uint layer) { return ivec2(int(layer & 1u), int(layer >> 1u)); }

// Output pixel that a texel of a layer stands for.
ivec2 LayerPixel(ivec2 texel, uint layer)
{
    const int step = PixelStep();
    return texel * step + LayerOffset(layer) * (step / 2);
}

float LinearViewZ(float depth)
{
    const float z = abs(DepthMul() / (DepthAdd() - depth));
    return isnan(z) ? kMaxViewZ : min(z, kMaxViewZ);
}

vec3 ViewPosition(ivec2 pixel, float viewZ)
{
    const vec2 uv = (vec2(pixel) + 0.5) * OutputInvSize();
    return vec3((uv * NdcToViewMul() + NdcToViewAdd()) * viewZ, viewZ);
}

// Sample i of a 16-point spiral over the unit disc.
vec2 KernelPoint(uint i)
{
    const float r = sqrt((float(i) + 0.5) / 16.0);
    const float a = float(i) * 2.3999632;
    return r * vec2(cos(a), sin(a));
}

float Quantize8(float v) { return floor(clamp(v, 0.0, 1.0) * 255.0 + 0.5) / 255.0; }

#endif // TRUFO_COMMON_H
