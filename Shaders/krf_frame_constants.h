// The hybrid reflections passes' constant block b0 (576 bytes; the C++ side is
// ReflectionsFrameConstants in samples/hybridreflections).
#ifndef KRF_FRAME_CONSTANTS_H
#define KRF_FRAME_CONSTANTS_H

cbuffer cbKrfFrame : register(b0)
{
    float4x4 InvViewProjection;
    float4x4 Projection;
    float4x4 InvProjection;
    float4x4 ViewMatrix;
    float4x4 InvView;
    float4x4 PrevViewProjection;
    float4x4 PrevView;
    uint     FrameIndex;
    uint     MaxTraversalIntersections;
    uint     MinTraversalOccupancy;
    uint     MostDetailedMip;
    uint     SamplesPerQuad;
    uint     TemporalVarianceGuidedTracingEnabled;
    uint     Mask;
    uint     RandomSamplesPerPixel;
    uint     RenderWidth;
    uint     RenderHeight;
    uint     ReflectionWidth;
    uint     ReflectionHeight;
    uint     Reset;
    uint3    Padding;
    float    TemporalStabilityFactor;
    float    ShaderScalar0;
    float    ShaderScalar1;
    float    GlobalRoughnessThreshold;
    float    HybridMissWeight;
    float    ShaderScalar2;
    float    HybridSpawnRate;
    float    ReflectionsBackfacingThreshold;
    float    VrtVarianceThreshold;
    float    ShaderScalar3;
    float    ShaderScalar4;
    float    ShaderScalar5;
    float    RtRoughnessThreshold;
    float    ShaderScalar6;
    float    IBLFactor;
    float    ShaderScalar7;
};

// Variance written by a history reset: above any tracing threshold, so a pixel without history
// is always traced.
#define KRF_VARIANCE_UNKNOWN 1.0

#endif // KRF_FRAME_CONSTANTS_H
