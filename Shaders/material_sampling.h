// The glTF material of one drawn surface read from its textures, shared by the passes that draw
// loaded meshes. The includer declares MaterialTextures and MaterialSamplers (their registers
// differ per pass) before including this.
#ifndef VESSRA_MATERIAL_SAMPLING_H
#define VESSRA_MATERIAL_SAMPLING_H

#include "gbuffer_common.h"
#include "brdf.h"

float2 MaterialUV(GBufferVertex input, int uvSet)
{
#if defined(HAS_TEXCOORD_1)
    if (uvSet == 1)
        return input.UV1;
#endif
#if defined(HAS_TEXCOORD_0)
    return input.UV0;
#else
    return float2(0.0, 0.0);
#endif
}

// The texel of a material texture; fallback when the material has none (a negative slot).
// The scene's mip bias sharpens textures while an upscaler renders below the display size.
float4 SampleMaterial(int slot, int samplerIndex, float2 uv, float4 fallback)
{
    if (slot < 0)
        return fallback;
    return MaterialTextures[slot].SampleBias(MaterialSamplers[samplerIndex], uv, Scene.MipLODBias);
}

// Albedo, perceptual roughness and metallic of the metallic-roughness or specular-glossiness
// material (factors, vertex colour and textures), not yet clamped.
void EvaluateMaterial(GBufferVertex input, out float4 albedo, out float perceptualRoughness, out float metallic)
{
    albedo              = Instance.AlbedoFactor;
    perceptualRoughness = 1.0;
    metallic            = 0.0;
#if defined(HAS_COLOR_0)
    albedo *= input.Color0;
#endif
#if defined(MATERIAL_METALLICROUGHNESS)
    #if defined(ID_albedoTexture)
    albedo *= SampleMaterial(Indices.AlbedoTexture, Indices.AlbedoSampler, MaterialUV(input, ID_albedoTexCoord), 1.0.xxxx);
    #endif
    metallic            = Instance.PBRParams.x;
    perceptualRoughness = Instance.PBRParams.y;
    #if defined(ID_metallicRoughnessTexture)
    // glTF: roughness in green, metallic in blue.
    const float4 mr = SampleMaterial(Indices.MetalRoughGlossTexture, Indices.MetalRoughGlossSampler,
                                     MaterialUV(input, ID_metallicRoughnessTexCoord), 1.0.xxxx);
    perceptualRoughness *= mr.g;
    metallic *= mr.b;
    #endif
#elif defined(MATERIAL_SPECULARGLOSSINESS)
    #if defined(ID_albedoTexture)
    albedo *= SampleMaterial(Indices.AlbedoTexture, Indices.AlbedoSampler, MaterialUV(input, ID_albedoTexCoord), 1.0.xxxx);
    #endif
    float4 specularGlossiness = Instance.PBRParams;
    #if defined(ID_specularGlossinessTexture)
    specularGlossiness *= SampleMaterial(Indices.MetalRoughGlossTexture, Indices.MetalRoughGlossSampler,
                                         MaterialUV(input, ID_specularGlossinessTexCoord), 1.0.xxxx);
    #endif
    perceptualRoughness = 1.0 - specularGlossiness.a;
    float3 baseColor;
    SpecularGlossinessToMetallic(albedo.rgb, specularGlossiness.rgb, baseColor, metallic);
    albedo.rgb = baseColor;
#endif
}

#endif // VESSRA_MATERIAL_SAMPLING_H
