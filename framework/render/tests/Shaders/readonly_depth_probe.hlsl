// A full-target triangle at a constant depth that writes the depth it samples from the
// depth target of its own pass (tested there, not written).
cbuffer DrawConstants : register(b0)
{
    float4 Color;
    float  Depth;
    float3 Padding;
};

Texture2D<float> SceneDepth : register(t0);

struct VertexOut
{
    float4 Position : SV_Position;
};

VertexOut VSMain(uint vertexId : SV_VertexID)
{
    const float2 uv = float2((vertexId << 1) & 2, vertexId & 2);
    VertexOut result;
    result.Position = float4(uv * float2(2.0, -2.0) + float2(-1.0, 1.0), Depth, 1.0);
    return result;
}

float4 PSMain(VertexOut input) : SV_Target0
{
    const float sampled = SceneDepth.Load(int3(int2(input.Position.xy), 0));
    return float4(sampled, Color.g, 0.0, 1.0);
}
