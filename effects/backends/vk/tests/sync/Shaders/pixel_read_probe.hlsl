// A full-screen triangle whose pixels read one texture: the pixel-shader reader around effect jobs.
Texture2D<float4> Input        : register(t0);
SamplerState      PointSampler : register(s0);

struct VertexOut
{
    float4 Position : SV_Position;
    float2 UV       : TEXCOORD0;
};

VertexOut VSMain(uint vertexId : SV_VertexID)
{
    VertexOut result;
    result.UV       = float2((vertexId << 1) & 2, vertexId & 2);
    result.Position = float4(result.UV * float2(2.0, -2.0) + float2(-1.0, 1.0), 0.0, 1.0);
    return result;
}

float4 PSMain(VertexOut input) : SV_Target0
{
    return Input.SampleLevel(PointSampler, input.UV, 0);
}
