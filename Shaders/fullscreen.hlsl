// One triangle that covers the whole viewport, made from the vertex index (no vertex buffer).

struct FullscreenVSOutput
{
    float4 Position : SV_Position;
    float2 UV       : TEXCOORD0; // 0,0 top left to 1,1 bottom right
};

FullscreenVSOutput FullscreenVS(uint vertexId : SV_VertexID)
{
    // Vertices 0, 1, 2 at UV (0,0), (2,0), (0,2): the triangle's corner beyond the viewport is
    // clipped away, leaving the full screen.
    const float2 uv = float2((vertexId << 1) & 2, vertexId & 2);

    FullscreenVSOutput output;
    output.UV       = uv;
    output.Position = float4(uv.x * 2.0 - 1.0, 1.0 - uv.y * 2.0, 0.0, 1.0);
    return output;
}
