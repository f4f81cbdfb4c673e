// Tone-mapping operators shared by the framework's passes. Each maps non-negative scene-linear
// colour to display-linear colour in [0, 1] (before any output encoding).
#ifndef TONEMAPPERS_H
#define TONEMAPPERS_H

// Operator indices, in the order of the tone mapper's UI list.
#define TONEMAPPER_ORVANE      0
#define TONEMAPPER_DX11DSK     1
#define TONEMAPPER_REINHARD    2
#define TONEMAPPER_UNCHARTED2  3
#define TONEMAPPER_ACES        4
#define TONEMAPPER_NONE        5

// Orvane tonemapper: a contrast-and-shoulder curve applied to the colour's peak channel, with
// the other channels kept in ratio (so hues do not shift) and blended towards white as the peak
// saturates. The curve is y = x^a / ((x^a)^d * b + c); b and c are solved so that the mid grey
// ORVANE_MID_IN maps to ORVANE_MID_OUT and ORVANE_HDR_MAX maps to 1.
#define ORVANE_CONTRAST   1.6   // a: slope of the toe
#define ORVANE_SHOULDER   0.977 // d: how soon the curve bends over
#define ORVANE_HDR_MAX    16.0  // scene value that reaches display white
#define ORVANE_MID_IN     0.18  // scene mid grey
#define ORVANE_MID_OUT    0.267 // display value of the mid grey
#define ORVANE_CROSSTALK  4.0   // higher: colours stay saturated further up the curve

float OrvaneCurve(float x)
{
    const float a     = ORVANE_CONTRAST;
    const float d     = ORVANE_SHOULDER;
    const float midA  = pow(ORVANE_MID_IN, a);
    const float maxA  = pow(ORVANE_HDR_MAX, a);
    const float midAD = pow(midA, d);
    const float maxAD = pow(maxA, d);
    const float denom = (maxAD - midAD) * ORVANE_MID_OUT;
    const float b     = (maxA * ORVANE_MID_OUT - midA) / denom;
    const float c     = (maxAD * midA - maxA * midAD * ORVANE_MID_OUT) / denom;
    const float xa    = pow(x, a);
    return xa / (pow(xa, d) * b + c);
}

float3 OrvaneTonemap(float3 color)
{
    const float peak = max(color.r, max(color.g, color.b));
    if (peak <= 0.0)
        return float3(0.0, 0.0, 0.0);
    const float3 ratio  = color / peak;
    const float  mapped = saturate(OrvaneCurve(peak));
    return mapped * lerp(ratio, float3(1.0, 1.0, 1.0), pow(mapped, ORVANE_CROSSTALK));
}

// A middle-grey scale followed by Reinhard with a white point: scaled inputs at the white point
// reach 1.
#define DX11DSK_MIDDLE_GRAY 0.72
#define DX11DSK_LUM_WHITE   1.5

float3 DX11DSKTonemap(float3 color)
{
    color *= DX11DSK_MIDDLE_GRAY;
    color *= 1.0 + color / (DX11DSK_LUM_WHITE * DX11DSK_LUM_WHITE);
    color /= 1.0 + color;
    return color;
}

float3 ReinhardTonemap(float3 color)
{
    return color / (1.0 + color);
}

// Filmic curve with its commonly published constants, normalised by the linear white point.
#define U2_SHOULDER_STRENGTH 0.15
#define U2_LINEAR_STRENGTH   0.50
#define U2_LINEAR_ANGLE      0.10
#define U2_TOE_STRENGTH      0.20
#define U2_TOE_NUMERATOR     0.02
#define U2_TOE_DENOMINATOR   0.30
#define U2_LINEAR_WHITE      11.2
#define U2_EXPOSURE_BIAS     2.0

float3 Uncharted2Curve(float3 x)
{
    const float A = U2_SHOULDER_STRENGTH;
    const float B = U2_LINEAR_STRENGTH;
    const float C = U2_LINEAR_ANGLE;
    const float D = U2_TOE_STRENGTH;
    const float E = U2_TOE_NUMERATOR;
    const float F = U2_TOE_DENOMINATOR;
    return ((x * (A * x + C * B) + D * E) / (x * (A * x + B) + D * F)) - E / F;
}

float3 Uncharted2Tonemap(float3 color)
{
    const float3 white = Uncharted2Curve(float3(U2_LINEAR_WHITE, U2_LINEAR_WHITE, U2_LINEAR_WHITE));
    return Uncharted2Curve(U2_EXPOSURE_BIAS * color) / white;
}

// The usual rational fit of the ACES reference rendering transform (sRGB primaries in and out).
float3 ACESTonemap(float3 color)
{
    const float a = 2.51;
    const float b = 0.03;
    const float c = 2.43;
    const float d = 0.59;
    const float e = 0.14;
    return saturate((color * (a * color + b)) / (color * (c * color + d) + e));
}

float3 ApplyTonemapper(float3 color, int toneMapper)
{
    switch (toneMapper)
    {
    case TONEMAPPER_ORVANE:     return OrvaneTonemap(color);
    case TONEMAPPER_DX11DSK:    return DX11DSKTonemap(color);
    case TONEMAPPER_REINHARD:   return ReinhardTonemap(color);
    case TONEMAPPER_UNCHARTED2: return Uncharted2Tonemap(color);
    case TONEMAPPER_ACES:       return ACESTonemap(color);
    default:                    return color;
    }
}

#endif // TONEMAPPERS_H
