#pragma once

#include "core/math/vector_math.h"
#include "core/particle_spawner_desc.h"
#include "render/barrier.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vessra
{
    class Buffer;
    class DynamicResourcePool;
    class Texture;

    // The per-emitter tables are ten rows each: a spawner has at most this many emitters.
    constexpr uint32_t kMaxParticleEmitters = 10;
    // Room for this many particles per spawner.
    constexpr uint32_t kMaxParticles = 409600;
    // Side of the square RGBA32F texture of random values in -1 .. 1.
    constexpr uint32_t kParticleRandomTextureSize = 1024;

    // One emitter with its per-frame emission.
    struct ParticleEmitter
    {
        ParticleEmitterDesc Desc;
        int32_t             EmitCount           = 0; // particles to emit this frame
        float               EmissionAccumulator = 0.0f; // the fraction carried to the next frame
    };

    // The GPU objects of one particle spawner (owned by the dynamic resource pool) and the
    // emission computed on the CPU each frame.
    class ParticleSystem
    {
    public:
        // Creates the buffers and textures through pool (no GPU objects without one). A spawner
        // with more emitters than the tables hold keeps the first kMaxParticleEmitters.
        ParticleSystem(const ParticleSpawnerDesc& desc, DynamicResourcePool* pool);
        ~ParticleSystem();

        ParticleSystem(const ParticleSystem&)            = delete;
        ParticleSystem& operator=(const ParticleSystem&) = delete;

        // Emitter world positions and this frame's emit counts.
        void Update(double deltaTime);

        std::wstring                 Name;
        Vec4                         Position;
        std::vector<ParticleEmitter> Emitters;
        std::atomic<bool>            Simulated = false; // set by the render module after the first simulation
        bool                         Sort      = true;

        // Named after the spawner with the suffixes below; null without a pool.
        Buffer*  ParticleBufferA                   = nullptr;
        Buffer*  ParticleBufferB                   = nullptr;
        Buffer*  PackedViewSpaceParticlePositions  = nullptr;
        Buffer*  MaxRadiusBuffer                   = nullptr;
        Buffer*  DeadListBuffer                    = nullptr;
        Buffer*  AliveIndexBuffer                  = nullptr;
        Buffer*  AliveDistanceBuffer               = nullptr;
        Buffer*  AliveCountBuffer                  = nullptr;
        Buffer*  IndirectArgsBuffer                = nullptr;
        Buffer*  IndexBuffer                       = nullptr;
        Texture* RandomTexture                     = nullptr;
        const Texture* AtlasTexture                = nullptr; // null until the atlas has loaded

        // Shared by the buffers of group A (particles A, packed positions, max radius, alive
        // index, alive count) and group B (particles B, dead list, alive distance, indirect args).
        ResourceState StateA = ResourceState::Common;
        ResourceState StateB = ResourceState::Common;

        // Rows 0 and 1 fixed, the rest zero; the render module copies rows 0 .. 3.
        std::array<Vec4, kMaxParticleEmitters> EmitterTable0   = {};
        std::array<Vec4, kMaxParticleEmitters> EmitterTable1   = {};
        std::array<Vec4, kMaxParticleEmitters> EmitterPositions = {};
        float                                  FrameTime = 0.0f;

    private:
        void CreateGpuObjects(DynamicResourcePool& pool);
    };

    // The index list of quadCount quads: quad q (v = 4q) gives v, v+1, v+2, v+2, v+1, v+3.
    std::vector<uint32_t> BuildParticleQuadIndices(uint32_t quadCount);

    // count floats uniformly distributed in [-1, 1] from a generator of known range (the C
    // library's rand() range differs between platforms).
    std::vector<float> BuildParticleRandomValues(size_t count, uint32_t seed);

} // namespace vessra
