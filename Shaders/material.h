// Per-draw blocks of the passes that draw material surfaces; offsets match the C++ records.
#ifndef VESSRA_MATERIAL_H
#define VESSRA_MATERIAL_H

struct InstanceInformation
{
    float4x4 World;
    float4x4 PrevWorld;
    float4   EmissiveFactor;
    float4   AlbedoFactor;
    float4   PBRParams; // (metallic, roughness, -, -) or (specular rgb, glossiness)
    float    AlphaCutoff;
    float3   InstancePadding;
};

// Texture-table slot and sampler index per material texture; a negative slot: no texture.
struct TextureIndices
{
    int AlbedoTexture;
    int AlbedoSampler;
    int MetalRoughGlossTexture;
    int MetalRoughGlossSampler;
    int NormalTexture;
    int NormalSampler;
    int EmissiveTexture;
    int EmissiveSampler;
    int OcclusionTexture;
    int OcclusionSampler;
    int2 IndicesPadding;
};

#endif // VESSRA_MATERIAL_H
