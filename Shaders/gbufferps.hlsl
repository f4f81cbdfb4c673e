// Pixel stage of the G-buffer pass: evaluates the glTF material (metallic-roughness or
// specular-glossiness, with its textures) and writes the G-buffer as "gbuffer.h" lays it out.
#include "gbuffer_common.h"
#include "gbuffer.h"
#include "brdf.h"

Texture2D    MaterialTextures[1000] : register(t0);
SamplerState MaterialSamplers[20]   : register(s0);

struct GBufferOutput
{
    float4 Albedo               : SV_Target0;
    float4 Normal               : SV_Target1;
    float4 AoRoughnessMetallic  : SV_Target2;
#ifdef HAS_MOTION_VECTORS_RT
    float2 MotionVectors        : SV_Target3;
#endif
};

#include "material_sampling.h"

float3 GeometricNormal(float3 worldPosition)
{
    // Screen x and y derivatives: their cross product faces the camera in a y-down frame.
    return normalize(cross(ddy(worldPosition), ddx(worldPosition)));
}

GBufferOutput MainPS(GBufferVertex input, bool pipelineFrontFace : SV_IsFrontFace)
{
    // The pipeline declares clockwise faces front, which are the glTF back faces.
    const bool isFrontFace = !pipelineFrontFace;

    // [Material]
    float4 albedo;
    float  perceptualRoughness;
    float  metallic;
    EvaluateMaterial(input, albedo, perceptualRoughness, metallic);

#if defined(ID_alphaMask)
    clip(albedo.a - Instance.AlphaCutoff);
#endif

    // [Normal]
#if defined(HAS_NORMAL)
    float3 N = normalize(input.Normal);
#else
    float3 N = GeometricNormal(input.WorldPosition);
#endif
#if defined(ID_doublesided)
    if (!isFrontFace)
        N = -N;
#endif
#if defined(ID_normalTexture)
    if (Indices.NormalTexture >= 0)
    {
        const float2 uv = MaterialUV(input, ID_normalTexCoord);
        float3 T, B;
    #if defined(GBUFFER_TANGENT)
        T = normalize(input.Tangent.xyz - N * dot(N, input.Tangent.xyz));
        B = cross(N, T) * (input.Tangent.w < 0.0 ? -1.0 : 1.0);
        #if defined(ID_doublesided)
        if (!isFrontFace)
        {
            T = -T;
            B = -B;
        }
        #endif
    #else
        // Cotangent frame from the screen derivatives of position and texture coordinate.
        const float3 dp1  = ddx(input.WorldPosition);
        const float3 dp2  = ddy(input.WorldPosition);
        const float2 duv1 = ddx(uv);
        const float2 duv2 = ddy(uv);
        const float3 dp2perp = cross(dp2, N);
        const float3 dp1perp = cross(N, dp1);
        const float3 t = dp2perp * duv1.x + dp1perp * duv2.x;
        const float3 b = dp2perp * duv1.y + dp1perp * duv2.y;
        const float  invmax = rsqrt(max(max(dot(t, t), dot(b, b)), 1e-20));
        T = t * invmax;
        B = b * invmax;
    #endif
        const float3 tangentNormal = MaterialTextures[Indices.NormalTexture].SampleBias(MaterialSamplers[Indices.NormalSampler], uv, Scene.MipLODBias).xyz * 2.0 - 1.0;
        N = normalize(tangentNormal.x * T + tangentNormal.y * B + tangentNormal.z * N);
    }
#endif

    // [Occlusion]
    float ao = 1.0;
#if defined(ID_occlusionTexture)
    ao = SampleMaterial(Indices.OcclusionTexture, Indices.OcclusionSampler, MaterialUV(input, ID_occlusionTexCoord), 1.0.xxxx).r;
#endif

    GBufferOutput output;
    output.Albedo              = float4(albedo.rgb, albedo.a);
    output.Normal              = float4(EncodeGBufferNormal(N), 0.0);
    output.AoRoughnessMetallic = EncodeGBufferAoRoughnessMetallic(ao, saturate(perceptualRoughness), saturate(metallic));
#if defined(HAS_MOTION_VECTORS_RT)
    output.MotionVectors = EncodeGBufferMotionVector(ClipToUnjitteredUV(input.CurrentClip, Scene.CameraJitter),
                                                     ClipToUnjitteredUV(input.PreviousClip, Scene.PreviousCameraJitter));
#endif
    return output;
}
