// The scene's per-frame constant blocks, as the framework copies them (matrices column-major,
// column-vector convention: mul(M, v)). Offsets match the C++ records byte for byte.
#ifndef VESSRA_SCENE_H
#define VESSRA_SCENE_H

#define MAX_LIGHT_COUNT      128
#define MAX_SHADOW_CASCADES  4

#define LIGHT_TYPE_DIRECTIONAL 0
#define LIGHT_TYPE_SPOT        1
#define LIGHT_TYPE_POINT       2

struct SceneInformation
{
    float4x4 View;
    float4x4 Projection; // without jitter
    float4x4 ViewProjection; // with this frame's jitter
    float4x4 InverseView;
    float4x4 InverseProjection;
    float4x4 InverseViewProjection;
    float4x4 PreviousView;
    float4x4 PreviousViewProjection; // with the previous frame's jitter
    float4   CameraPosition;
    float2   CameraJitter;         // x, y of the jittered projection's third column: the NDC jitter negated
    float2   PreviousCameraJitter;
    float4   RenderSize;           // width, height, width ratio, height ratio
    float    MipLODBias;
    float3   SceneReserved;
};

struct LightInformation
{
    float4x4 ViewProjections[MAX_SHADOW_CASCADES];
    float3   Direction; // towards the light (the light shines along -Direction)
    float    Range;     // <= 0: unbounded
    float3   Color;
    float    Intensity;
    float3   Position;
    float    DepthBias;
    float    InnerConeAngle;
    float    OuterConeAngle;
    uint     Type;
    int      NumCascades;
    int4     ShadowMapIndex; // atlas per cascade, -1 when the cascade has no cell
    float4   ShadowMapTransformation[MAX_SHADOW_CASCADES]; // clip xy to atlas uv: xy * t.xy + t.zw
};

#endif // VESSRA_SCENE_H
