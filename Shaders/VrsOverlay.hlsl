// Shading-rate image over the picture: one full-screen triangle; each pixel blends the colour of
// its tile's rate (texels hold (log2 width) << 2 | log2 height) at half opacity.

cbuffer OverlayConstants : register(b0)
{
    uint Width;
    uint Height;
    uint TileSize;
};

Texture2D<uint> ShadingRateImage : register(t0);

struct OverlayVertex
{
    float4 Position : SV_Position;
};

OverlayVertex mainVS(uint vertexId : SV_VertexID)
{
    const float2 corner = float2((vertexId << 1) & 2, vertexId & 2);
    OverlayVertex output;
    output.Position = float4(corner.x * 2.0 - 1.0, 1.0 - corner.y * 2.0, 0.0, 1.0);
    return output;
}

float4 mainPS(OverlayVertex input) : SV_Target0
{
    const uint2 pixel = uint2(input.Position.xy);
    if (pixel.x >= Width || pixel.y >= Height || TileSize == 0)
        return float4(0.0, 0.0, 0.0, 0.0);
    const uint rate        = ShadingRateImage.Load(int3(pixel / TileSize, 0));
    const uint log2Width   = (rate >> 2) & 3;
    const uint log2Height  = rate & 3;
    // Full rate stays clear; coarser in x reddens, coarser in y greens, both at 4x4 turn yellow.
    if (rate == 0)
        return float4(0.0, 0.0, 0.0, 0.0);
    return float4(log2Width * 0.5, log2Height * 0.5, 0.0, 0.5);
}
