#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace vessra
{
    // A float3 kept in four floats; the fourth component is 0.
    using ParticleVector = std::array<float, 4>;

    // Emitter flag bits.
    constexpr uint32_t kParticleEmitterFlagStreaks  = 1u << 0;
    constexpr uint32_t kParticleEmitterFlagReactive = 1u << 1;

    // One emitter of a particle spawner, as the configuration describes it.
    struct ParticleEmitterDesc
    {
        std::wstring   Name;
        ParticleVector SpawnOffset           = {};
        ParticleVector SpawnOffsetVariance   = {};
        ParticleVector SpawnVelocity         = {};
        float          SpawnVelocityVariance = 0.f;
        uint32_t       ParticlesPerSecond    = 0;
        float          Lifespan              = 0.f;
        float          SpawnSize             = 0.f;
        float          KillSize              = 0.f;
        float          Mass                  = 0.f;
        int32_t        AtlasIndex            = -1;
        uint32_t       Flags                 = kParticleEmitterFlagReactive;
    };

    // One particle spawner to create at start-up.
    struct ParticleSpawnerDesc
    {
        std::wstring                     Name;
        std::wstring                     AtlasPath; // the particle atlas texture file
        ParticleVector                   Position = {};
        std::vector<ParticleEmitterDesc> Emitters;
        bool                             Sort     = true;
    };

} // namespace vessra
