// One triangle that covers the whole target; the depth and colour come from constants.
cbuffer DrawConstants : register(b0)
{
    float4 Color;
    float  Depth;
    float3 Padding;
};

struct VertexOut
{
    float4 Position : SV_Position;
    float2 UV       : TEXCOORD0;
};

VertexOut VSMain(uint vertexId : SV_VertexID)
{
    VertexOut result;
    result.UV       = float2((vertexId << 1) & 2, vertexId & 2);
    result.Position = float4(result.UV * float2(2.0, -2.0) + float2(-1.0, 1.0), Depth, 1.0);
    return result;
}

float4 PSMain(VertexOut input) : SV_Target0
{
    return float4(Color.rgb * input.UV.x, Color.a);
}
