// Display modes as the swap chain reports them, and the output encodings they need.
#ifndef DISPLAYMODES_H
#define DISPLAYMODES_H

#define DISPLAYMODE_LDR         0
#define DISPLAYMODE_HDR10_2084  1
#define DISPLAYMODE_HDR10_SCRGB 2
#define DISPLAYMODE_SWHDR_2084  3
#define DISPLAYMODE_SWHDR_SCRGB 4

// Luminance that PQ code value 1 stands for.
#define PQ_MAX_NITS 10000.0

// SMPTE ST 2084 inverse EOTF: absolute luminance / PQ_MAX_NITS in [0, 1] to a code value in [0, 1].
float3 LinearToPQ(float3 normalized)
{
    const float m1 = 2610.0 / 16384.0;
    const float m2 = 2523.0 / 4096.0 * 128.0;
    const float c1 = 3424.0 / 4096.0;
    const float c2 = 2413.0 / 4096.0 * 32.0;
    const float c3 = 2392.0 / 4096.0 * 32.0;
    const float3 ym1 = pow(saturate(normalized), m1);
    return pow((c1 + c2 * ym1) / (1.0 + c3 * ym1), m2);
}

// Display-linear colour in [0, 1] (Rec.709 primaries, 1 = display white) to what the back buffer
// of the mode holds. LDR: clamped linear, the sRGB back buffer encodes on write. PQ modes: to
// the gamut of the matrix, scaled so that 1 reaches the display's maximum luminance, PQ-encoded.
// scRGB modes take scene-linear colour unchanged.
float3 EncodeForDisplay(float3 color, uint displayMode, float4x4 gamutConversion, float maxLuminance)
{
    switch (displayMode)
    {
    case DISPLAYMODE_HDR10_2084:
    case DISPLAYMODE_SWHDR_2084:
    {
        const float3 wideGamut = max(mul(gamutConversion, float4(color, 0.0)).rgb, 0.0);
        return LinearToPQ(wideGamut * (maxLuminance / PQ_MAX_NITS));
    }
    case DISPLAYMODE_HDR10_SCRGB:
    case DISPLAYMODE_SWHDR_SCRGB:
        return color;
    default:
        return saturate(color);
    }
}

#endif // DISPLAYMODES_H
