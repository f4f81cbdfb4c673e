// The GPU particle records and constant blocks shared by the emit, simulation and draw passes.
// One pool of PARTICLE_POOL_SIZE particles per spawner; a particle is alive while its Age > 0.
#ifndef VESSRA_PARTICLES_H
#define VESSRA_PARTICLES_H

#define PARTICLE_SIMULATE_GROUP_SIZE 256
#define PARTICLE_EMIT_GROUP_SIZE     1024

// What the draw reads (32 bytes).
struct ParticleA
{
    float4 Color;
    float  DistanceToEye;
    float  Radius;
    float  NormalizedAge;   // 0 at birth, 1 at death
    uint   EmitterProperties; // bits 0-7 emitter index, 8-15 atlas index, bit 16 streaks
};

// What only the simulation reads (48 bytes).
struct ParticleB
{
    float3 Position;
    float  Mass;
    float3 Velocity;
    float  Lifespan;
    float  Age;       // seconds left to live
    float  StartSize;
    float  EndSize;
    uint   EmitterIndex;
};

// PARTICLE_RECORDS_ONLY: the draw pass, with its own bindings.
#ifndef PARTICLE_RECORDS_ONLY
cbuffer SimulationConstants : register(b0)
{
    float4   EmitterTable0[4];
    float4   EmitterTable1[4];
    float4   EmitterPositions[4];
    float4x4 ViewProjection;
    float4x4 View;
    float4x4 InverseView;
    float4x4 InverseProjection;
    float4   EyePosition;
    float4   SunDirection;
    uint     ScreenWidth;
    uint     ScreenHeight;
    float    ElapsedTime;
    float    CollisionThickness;
    uint3    SimulationPadding0;
    float    FrameTime;
    uint     MaxParticles;
    uint3    SimulationPadding1;
};

// Dead list: entry 0 is the count of free indices, entries 1 .. count the indices.
RWStructuredBuffer<ParticleA>  ParticleBufferA : register(u0);
RWStructuredBuffer<ParticleB>  ParticleBufferB : register(u1);
RWStructuredBuffer<uint>       DeadList : register(u2);
RWStructuredBuffer<uint>       AliveIndices : register(u3);
RWStructuredBuffer<uint>       AliveKeys : register(u4);
RWStructuredBuffer<float>      MaxRadius : register(u5);
RWStructuredBuffer<uint2>      PackedViewSpacePositions : register(u6);
// Indexed-draw arguments: index count, instance count, first index, vertex offset, first instance.
RWStructuredBuffer<uint>       DrawArgs : register(u7);
RWStructuredBuffer<uint>       AliveCount : register(u8);

Texture2D<float>  DepthBuffer : register(t0);
Texture2D<float4> RandomValues : register(t1);
SamplerState      PointWrap : register(s0);
#endif // PARTICLE_RECORDS_ONLY

#endif // VESSRA_PARTICLES_H
