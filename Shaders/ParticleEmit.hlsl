// Emission: each thread takes one free index off the dead list (never more than the list holds)
// and starts a particle there at the emitter, with the emitter's velocity and random variance.
#include "particles.h"

cbuffer EmitterConstants : register(b1)
{
    float4 EmitterPosition;
    float4 EmitterVelocity;
    float4 PositionVariance;
    uint   EmitCount;
    float  Lifespan;
    float  StartSize;
    float  EndSize;
    float  VelocityVariance;
    float  Mass;
    uint   EmitterIndex;
    uint   EmitterStreaks;
    uint   AtlasIndex;
    uint3  EmitterPadding;
};

[numthreads(PARTICLE_EMIT_GROUP_SIZE, 1, 1)]
void CS_Emit(uint3 id : SV_DispatchThreadID)
{
    if (id.x >= EmitCount)
        return;

    uint freeCount;
    InterlockedAdd(DeadList[0], 0xFFFFFFFFu, freeCount);
    if (int(freeCount) <= 0)
    {
        // Pool exhausted: give the count back.
        InterlockedAdd(DeadList[0], 1u);
        return;
    }
    const uint index = DeadList[freeCount];

    const float2 uv = float2((id.x % 1024u + 0.5) / 1024.0, frac(ElapsedTime * 0.1 + (id.x / 1024u + EmitterIndex * 97u) / 1024.0));
    const float4 random0 = RandomValues.SampleLevel(PointWrap, uv, 0);
    const float4 random1 = RandomValues.SampleLevel(PointWrap, uv + float2(0.5, 0.5), 0);

    ParticleB b;
    b.Position     = EmitterPosition.xyz + random0.xyz * PositionVariance.xyz;
    b.Mass         = Mass;
    b.Velocity     = EmitterVelocity.xyz + random1.xyz * VelocityVariance;
    b.Lifespan     = Lifespan;
    b.Age          = Lifespan;
    b.StartSize    = StartSize;
    b.EndSize      = EndSize;
    b.EmitterIndex = EmitterIndex;
    ParticleBufferB[index] = b;

    ParticleA a;
    a.Color             = float4(1.0, 1.0, 1.0, 1.0);
    a.DistanceToEye     = 0.0;
    a.Radius            = StartSize;
    a.NormalizedAge     = 0.0;
    a.EmitterProperties = (EmitterIndex & 0xFFu) | ((AtlasIndex & 0xFFu) << 8) | ((EmitterStreaks & 1u) << 16);
    ParticleBufferA[index] = a;
}
