// Copies the depth target into the R32_FLOAT texture the shadow denoiser reads. Each group covers
// 64 x 64 pixels, each invocation an 8 x 8 block.

Texture2D<float>                       InputDepth  : register(t0);
[[spv::format_r32f]] RWTexture2D<float> OutputDepth : register(u0);

[numthreads(8, 8, 1)]
void main(uint3 dtid : SV_DispatchThreadID)
{
    uint width, height;
    OutputDepth.GetDimensions(width, height);
    const uint2 first = dtid.xy * 8;
    for (uint y = 0; y < 8; ++y)
    {
        for (uint x = 0; x < 8; ++x)
        {
            const uint2 pixel = first + uint2(x, y);
            if (pixel.x < width && pixel.y < height)
                OutputDepth[pixel] = InputDepth.Load(int3(pixel, 0));
        }
    }
}
