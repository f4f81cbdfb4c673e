// Shows the shadow mask on the colour target: the sun's visibility as grey.

[[spv::format_rgba8]] RWTexture2D<float4> ShadowMask  : register(u0);
RWTexture2D<float4>                       ColorTarget : register(u1);

[numthreads(8, 8, 1)]
void main(uint3 dtid : SV_DispatchThreadID)
{
    uint width, height;
    ColorTarget.GetDimensions(width, height);
    if (dtid.x >= width || dtid.y >= height)
        return;
    const float visibility = ShadowMask[dtid.xy].r;
    ColorTarget[dtid.xy]   = float4(visibility, visibility, visibility, 1.0);
}
