// One triangle that covers the whole viewport, made from the vertex index (no vertex buffer).

struct FullscreenVSOutput
{
    float4 Position : SV_Position;
};

FullscreenVSOutput FullscreenVS(uint vertexId : SV_VertexID)
{
    // Vertices 0, 1, 2 at (0,0), (2,0), (0,2) in viewport units (0,0 top left, 1,1 bottom
    // right): the corner beyond the viewport is clipped away, leaving the full screen.
    const float2 corner = float2((vertexId << 1) & 2, vertexId & 2);

    FullscreenVSOutput output;
    output.Position = float4(corner.x * 2.0 - 1.0, 1.0 - corner.y * 2.0, 0.0, 1.0);
    return output;
}
