// Procedural daylight sky: single scattering of sunlight by air molecules (Rayleigh) and
// aerosols (Mie, from the turbidity), with extinction along optical paths from the
// Kasten-Young air mass, after the analytic daylight models of Preetham et al. (1999) and
// Hoffman and Preetham (2002). The light reaching the scattering air is the sun's, dimmed by the
// extinction along the sun's own path, so the sky reddens as the sun sets.
#include "skydome_common.h"

cbuffer ProceduralSkyInformation : register(b1)
{
    column_major float4x4 InverseViewProjection;
    float4 SunDirection;
    float  Rayleigh;  // scale of the molecular scattering
    float  Turbidity; // aerosol amount
    float  Mie;       // scale of the aerosol scattering
    float  Luminance; // exposure of the result
    float  MieDir;    // Henyey-Greenstein asymmetry of the aerosol scattering
};

// Bound by the module (the DiffuseIBL cube); the sky itself does not read it.
TextureCube DiffuseCube : register(t0);

static const float  kPi = 3.14159265;
// Red, green, blue wavelengths in metres.
static const float3 kWavelengths = float3(680e-9, 550e-9, 450e-9);
// Air: refractive index, molecules per cubic metre, depolarisation factor.
static const float  kAirIndex         = 1.0003;
static const float  kAirMolecules     = 2.545e25;
static const float  kDepolarisation   = 0.035;
// Aerosol wavelength dependence (Junge exponent 4) and per-channel scattering factors.
static const float3 kMieK             = float3(0.686, 0.678, 0.666);
// Scale heights of molecules and aerosols in metres.
static const float  kRayleighHeight   = 8400.0;
static const float  kMieHeight        = 1250.0;
// Sun irradiance and the exposure unit Luminance multiplies.
static const float  kSunIrradiance    = 1000.0;
static const float  kExposureUnit     = 0.01;
// Angular radius of the drawn sun disk (radians; wider than the real sun to show at any size).
static const float  kSunDiskRadius    = 0.02;
static const float  kSunDiskRadiance  = 500.0;

float3 RayleighCoefficients()
{
    const float n2 = kAirIndex * kAirIndex - 1.0;
    const float3 lambda4 = kWavelengths * kWavelengths * kWavelengths * kWavelengths;
    const float depolarisation = (6.0 + 3.0 * kDepolarisation) / (6.0 - 7.0 * kDepolarisation);
    return 8.0 * kPi * kPi * kPi * n2 * n2 / (3.0 * kAirMolecules * lambda4) * depolarisation;
}

float3 MieCoefficients(float turbidity)
{
    const float concentration = 0.2 * turbidity * 1e-17;
    const float3 k = 2.0 * kPi / kWavelengths;
    return 0.434 * concentration * kPi * k * k * kMieK;
}

// Relative optical path through the atmosphere for a direction of height y (Kasten-Young).
float AirMass(float y)
{
    const float cosZenith = saturate(y);
    const float zenithDegrees = degrees(acos(cosZenith));
    return 1.0 / (cosZenith + 0.15 * pow(93.885 - zenithDegrees, -1.253));
}

float3 Extinction(float3 betaR, float3 betaM, float y)
{
    const float m = AirMass(y);
    return exp(-(betaR * kRayleighHeight * m + betaM * kMieHeight * m));
}

float3 EvaluateSky(float3 ray, float3 sun)
{
    const float3 betaR = RayleighCoefficients() * Rayleigh;
    const float3 betaM = MieCoefficients(Turbidity) * Mie;

    const float cosTheta = dot(ray, sun);
    const float phaseR   = 3.0 / (16.0 * kPi) * (1.0 + cosTheta * cosTheta);
    const float g        = MieDir;
    const float phaseM   = (1.0 - g * g) / (4.0 * kPi * pow(max(1.0 + g * g - 2.0 * g * cosTheta, 1e-6), 1.5));

    // Fades the sun out just below the horizon.
    const float  sunVisible = saturate(sun.y * 20.0 + 1.0);
    const float3 sunLight   = kSunIrradiance * sunVisible * Extinction(betaR, betaM, sun.y);
    const float3 viewExtinction = Extinction(betaR, betaM, ray.y);
    const float3 scattered = sunLight * (betaR * phaseR + betaM * phaseM) / max(betaR + betaM, 1e-12) * (1.0 - viewExtinction);

    const float  disk = smoothstep(cos(kSunDiskRadius * 1.25), cos(kSunDiskRadius), cosTheta);
    const float3 sunDisk = disk * kSunDiskRadiance * sunLight * viewExtinction / kSunIrradiance;
    return (scattered + sunDisk) * Luminance * kExposureUnit;
}

[numthreads(NUM_THREAD_X, NUM_THREAD_Y, 1)]
void MainCS(uint3 dispatchThreadId : SV_DispatchThreadID)
{
    // The scene's render size: smaller than the colour target while an upscaler runs.
    const uint width  = uint(RenderSize.x);
    const uint height = uint(RenderSize.y);
    if (dispatchThreadId.x >= width || dispatchThreadId.y >= height)
        return;

    const float3 ray = GetViewRay(InverseViewProjection, dispatchThreadId.xy, uint2(width, height));
    ColorTarget[dispatchThreadId.xy] = float4(EvaluateSky(ray, normalize(SunDirection.xyz)), 1.0);
}
