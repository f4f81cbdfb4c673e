// Vertex stage of the G-buffer pass: world and clip positions, the surface frame and the vertex
// attributes the material reads. Inputs are declared in stream order, one location each, as the
// pipeline's input layout lists the streams it binds.
#include "gbuffer_common.h"

struct VertexInput
{
#if defined(HAS_POSITION) || defined(MOTION_VECTORS_ONLY)
    float3 Position : POSITION;
#endif
#ifdef HAS_NORMAL
    float3 Normal   : NORMAL;
#endif
#ifdef HAS_TANGENT
    float4 Tangent  : TANGENT;
#endif
#ifdef HAS_TEXCOORD_0
    float2 UV0      : TEXCOORD0;
#endif
#ifdef HAS_TEXCOORD_1
    float2 UV1      : TEXCOORD1;
#endif
#ifdef HAS_COLOR_0
    float4 Color0   : COLOR0;
#endif
#ifdef HAS_COLOR_1
    float4 Color1   : COLOR1;
#endif
#ifdef HAS_WEIGHTS_0
    float4 Weights0 : WEIGHTS0;
#endif
#ifdef HAS_WEIGHTS_1
    float4 Weights1 : WEIGHTS1;
#endif
#ifdef HAS_JOINTS_0
    uint4  Joints0  : JOINTS0;
#endif
#ifdef HAS_JOINTS_1
    uint4  Joints1  : JOINTS1;
#endif
};

// A normal through the inverse transpose of the world matrix's upper 3x3, as its cofactor
// matrix (the inverse transpose times the determinant) signed by the determinant: right under
// non-uniform scale and mirroring, renormalised per pixel.
float3 TransformNormal(float4x4 world, float3 n)
{
    const float3x3 columns = transpose((float3x3)world); // row i: column i of the matrix
    const float3   a = columns[0];
    const float3   b = columns[1];
    const float3   c = columns[2];
    const float3   r = cross(b, c) * n.x + cross(c, a) * n.y + cross(a, b) * n.z;
    return dot(a, cross(b, c)) < 0.0 ? -r : r;
}

GBufferVertex MainVS(VertexInput input)
{
    GBufferVertex output;
    const float4 world = mul(Instance.World, float4(input.Position, 1.0));
#ifdef GBUFFER_WORLD_POSITION
    output.WorldPosition = world.xyz;
#endif
    output.Position = mul(Scene.ViewProjection, world);
#ifdef HAS_NORMAL
    output.Normal = TransformNormal(Instance.World, input.Normal);
#endif
#ifdef GBUFFER_TANGENT
    output.Tangent = float4(mul((float3x3)Instance.World, input.Tangent.xyz), input.Tangent.w);
#endif
#ifdef HAS_TEXCOORD_0
    output.UV0 = input.UV0;
#endif
#ifdef HAS_TEXCOORD_1
    output.UV1 = input.UV1;
#endif
#ifdef HAS_COLOR_0
    output.Color0 = input.Color0;
#endif
#ifdef HAS_MOTION_VECTORS
    output.CurrentClip  = output.Position;
    output.PreviousClip = mul(Scene.PreviousViewProjection, mul(Instance.PrevWorld, float4(input.Position, 1.0)));
#endif
    return output;
}
