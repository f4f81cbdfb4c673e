// How the G-buffer stores a surface. Every pass that writes or reads the G-buffer (the G-buffer
// and lighting passes, effects, samples) encodes and decodes through these functions only.
//
// "GBufferAlbedoRT"              rgb: base colour (linear), a: coverage alpha
// "GBufferNormalRT"              rgb: world-space unit normal n stored as n * 0.5 + 0.5
// "GBufferAoRoughnessMetallicRT" r: ambient occlusion, g: roughness as glTF stores it (perceptual;
//                                square it for the GGX alpha), b: metallic
// "GBufferMotionVectorRT"        rg: previous minus current texture coordinate (0..1, y down) of
//                                the surface point, both without camera jitter: uv + mv is where the
//                                point was last frame
// "GBufferDepth"                 hardware depth of the jittered projection (FAR_DEPTH where nothing
//                                was drawn)
#ifndef VESSRA_GBUFFER_H
#define VESSRA_GBUFFER_H

float3 EncodeGBufferNormal(float3 n)
{
    return n * 0.5 + 0.5;
}

float3 DecodeGBufferNormal(float3 stored)
{
    return normalize(stored * 2.0 - 1.0);
}

float4 EncodeGBufferAoRoughnessMetallic(float ao, float perceptualRoughness, float metallic)
{
    return float4(ao, perceptualRoughness, metallic, 0.0);
}

// Texture coordinate (0..1, y down) of a clip-space position, with the projection's jitter
// removed. projectionColumn2 is the x and y of the jittered projection's third column, as the
// scene passes it: with a perspective projection (clip w = -view z) that is the NDC translation
// negated, so adding it takes the translation out.
float2 ClipToUnjitteredUV(float4 clip, float2 projectionColumn2)
{
    const float2 ndc = clip.xy / clip.w + projectionColumn2;
    return float2(ndc.x * 0.5 + 0.5, 0.5 - ndc.y * 0.5);
}

float2 EncodeGBufferMotionVector(float2 currentUV, float2 previousUV)
{
    return previousUV - currentUV;
}

// Where the surface point seen at currentUV was last frame (both unjittered).
float2 DecodeGBufferPreviousUV(float2 currentUV, float2 motionVector)
{
    return currentUV + motionVector;
}

// World position of a pixel centre from its depth: uv (0..1, y down), InverseViewProjection of
// the same (jittered) projection the depth was drawn with.
float3 ReconstructWorldPosition(float2 uv, float depth, float4x4 inverseViewProjection)
{
    const float4 ndc   = float4(uv.x * 2.0 - 1.0, 1.0 - uv.y * 2.0, depth, 1.0);
    const float4 world = mul(inverseViewProjection, ndc);
    return world.xyz / world.w;
}

#endif // VESSRA_GBUFFER_H
