// Shows every mip of one slice of the downsampled texture side by side: instance i draws mip i
// as a square tile, four tiles to a row, mip 0 top left of the grid. The grid keeps to the right
// edge, clear of the user interface's windows on the left.

static const uint  kTilesPerRow = 4;
static const uint  kTileRows    = 3;
static const float kTileGap     = 0.04; // clip-space units between tiles

cbuffer VerifyConstants : register(b0)
{
    uint  ParameterSetCount;
    uint  SliceToView;
    float InvAspectRatio; // display height / display width
    uint  Padding;
};

Texture2DArray<float4> MipTexture    : register(t0);
SamplerState           LinearSampler : register(s0);

struct VerifyVSOutput
{
    float4 Position : SV_Position;
    float2 UV       : TEXCOORD0;
    nointerpolation uint Mip : TEXCOORD1;
};

VerifyVSOutput MainVS(uint vertexId : SV_VertexID, uint instanceId : SV_InstanceID)
{
    // Two triangles: (0,0) (1,0) (0,1) and (0,1) (1,0) (1,1).
    static const float2 kCorners[6] = { float2(0, 0), float2(1, 0), float2(0, 1), float2(0, 1), float2(1, 0), float2(1, 1) };
    const float2 corner = kCorners[vertexId];

    // Square on screen: the clip-space width is the height scaled by the aspect ratio.
    const float tileHeight = (2.0 - kTileGap * (kTileRows + 1)) / kTileRows;
    const float2 tileSize  = float2(tileHeight * InvAspectRatio, tileHeight);
    const uint2  tile      = uint2(instanceId % kTilesPerRow, instanceId / kTilesPerRow);
    const float  gridLeft  = 1.0 - kTileGap - kTilesPerRow * tileSize.x - (kTilesPerRow - 1) * kTileGap;
    const float2 topLeft   = float2(gridLeft, 1.0 - kTileGap) + float2(tile) * float2(tileSize.x + kTileGap, -(tileSize.y + kTileGap));

    VerifyVSOutput output;
    output.Position = float4(topLeft.x + corner.x * tileSize.x, topLeft.y - corner.y * tileSize.y, 0.0, 1.0);
    output.UV       = corner;
    output.Mip      = instanceId;
    return output;
}

float4 MainPS(VerifyVSOutput input) : SV_Target
{
    return float4(MipTexture.SampleLevel(LinearSampler, float3(input.UV, SliceToView), input.Mip).rgb, 1.0);
}
