// Pixel stage of the shadow-map pass: depth only. Masked and blended materials drop the texels
// whose coverage (albedo texture alpha times vertex colour alpha) is below DEF_alphaCutoff.
#include "gbuffer_common.h"

Texture2D    MaterialTextures[200] : register(t0);
SamplerState MaterialSamplers[20]  : register(s0);

float2 AlbedoUV(GBufferVertex input)
{
#if defined(ID_albedoTexture) && defined(HAS_TEXCOORD_1)
    if (ID_albedoTexCoord == 1)
        return input.UV1;
#endif
#if defined(HAS_TEXCOORD_0)
    return input.UV0;
#else
    return float2(0.0, 0.0);
#endif
}

void MainPS(GBufferVertex input)
{
#ifdef DEF_alphaMode_MASK
    float coverage = 1.0;
#if defined(HAS_COLOR_0)
    coverage *= input.Color0.a;
#endif
#if defined(ID_albedoTexture)
    if (Indices.AlbedoTexture >= 0)
        coverage *= MaterialTextures[Indices.AlbedoTexture].Sample(MaterialSamplers[Indices.AlbedoSampler], AlbedoUV(input)).a;
#endif
    if (coverage < DEF_alphaCutoff)
        discard;
#endif
}
