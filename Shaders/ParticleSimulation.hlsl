// Particle pool reset and per-frame simulation. The simulation ages every live particle,
// integrates its velocity under gravity scaled by its mass, returns particles that die to the
// dead list, and appends the survivors to the alive list with a key that sorts back to front
// (ascending unsigned order of the inverted distance bits). The last group to finish writes the
// indexed-draw arguments of the survivors (six indices per particle quad).
#include "particles.h"

static const float3 kGravity = float3(0.0, -9.81, 0.0);

// Groups of this dispatch that have finished; kept in the index-count word of the draw
// arguments, which the host zeroes before the dispatch.
groupshared uint gs_IsLastGroup;

[numthreads(PARTICLE_SIMULATE_GROUP_SIZE, 1, 1)]
void CS_Reset(uint3 id : SV_DispatchThreadID)
{
    const uint index = id.x;
    if (index == 0)
        DeadList[0] = MaxParticles;
    if (index >= MaxParticles)
        return;
    DeadList[index + 1] = index;

    ParticleA a = (ParticleA)0;
    ParticleB b = (ParticleB)0;
    ParticleBufferA[index] = a;
    ParticleBufferB[index] = b;
}

[numthreads(PARTICLE_SIMULATE_GROUP_SIZE, 1, 1)]
void CS_Simulate(uint3 id : SV_DispatchThreadID, uint3 localId : SV_GroupThreadID)
{
    const uint index = id.x;
    if (index < MaxParticles)
    {
        ParticleB b = ParticleBufferB[index];
        if (b.Age > 0.0)
        {
            b.Age -= FrameTime;
            if (b.Age <= 0.0)
            {
                b.Age = 0.0;
                uint deadCount;
                InterlockedAdd(DeadList[0], 1, deadCount);
                DeadList[deadCount + 1] = index;
                ParticleBufferA[index].NormalizedAge = 1.0;
            }
            else
            {
                b.Velocity += kGravity * b.Mass * FrameTime;
                b.Position += b.Velocity * FrameTime;

                const float life   = saturate(1.0 - b.Age / max(b.Lifespan, 1e-6));
                const float radius = lerp(b.StartSize, b.EndSize, life);
                const float3 view  = mul(View, float4(b.Position, 1.0)).xyz;
                const float distance = length(b.Position - EyePosition.xyz);

                ParticleA a      = ParticleBufferA[index];
                a.DistanceToEye  = distance;
                a.Radius         = radius;
                a.NormalizedAge  = life;
                a.Color.a        = 1.0 - life;
                ParticleBufferA[index] = a;

                PackedViewSpacePositions[index] = uint2(f32tof16(view.x) | (f32tof16(view.y) << 16),
                                                        f32tof16(view.z) | (f32tof16(radius) << 16));
                MaxRadius[index] = radius;

                uint slot;
                InterlockedAdd(AliveCount[0], 1, slot);
                AliveIndices[slot] = index;
                AliveKeys[slot]    = ~asuint(distance);
            }
            ParticleBufferB[index] = b;
        }
    }

    // Last group out writes the draw arguments from the final alive count.
    DeviceMemoryBarrierWithGroupSync();
    if (localId.x == 0)
    {
        const uint groups = (MaxParticles + PARTICLE_SIMULATE_GROUP_SIZE - 1) / PARTICLE_SIMULATE_GROUP_SIZE;
        uint finished;
        InterlockedAdd(DrawArgs[0], 1, finished);
        gs_IsLastGroup = finished == groups - 1 ? 1 : 0;
    }
    GroupMemoryBarrierWithGroupSync();
    if (localId.x == 0 && gs_IsLastGroup != 0)
    {
        uint alive;
        InterlockedAdd(AliveCount[0], 0, alive);
        DrawArgs[0] = alive * 6;
        DrawArgs[1] = 1;
        DrawArgs[2] = 0;
        DrawArgs[3] = 0;
        DrawArgs[4] = 0;
    }
}
