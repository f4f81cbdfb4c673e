/*
 * Holds the state of one particle spawner: GPU buffers and textures created through a pool, and
 * the emission worked out on the CPU. The constructor copies the emitters, fills the table
 * defaults and, given a pool, creates the GPU objects with their first contents. After that Update
 * turns elapsed time into emitter positions and whole particle counts, and touches no GPU object.
 * The two Build functions only compute data, so they work without a device.
 */
#include "particle_system.h"

#include "texture_data_blocks.h"

#include "core/assert.h"
#include "core/framework.h"
#include "render/buffer.h"
#include "render/device.h"
#include "render/dynamic_resource_pool.h"
#include "render/texture.h"

#include <cmath>
#include <random>

namespace vessra
{
    namespace
    {
        constexpr uint32_t kIndicesPerQuad  = 6;
        constexpr uint32_t kVerticesPerQuad = 4;
        constexpr uint32_t kRandomChannels  = 4; // RGBA32F
        // The random texture's values are reproducible from run to run.
        constexpr uint32_t kRandomSeed = 0x5EED1234u;

        // Emitter table defaults the render module expects in rows 0 and 1.
        constexpr Vec4 kTable0Row0 = { 0.3f, 0.3f, 0.3f, 0.4f };
        constexpr Vec4 kTable0Row1 = { 10.0f, 10.0f, 10.0f, 0.9f };
        constexpr Vec4 kTable1Row0 = { 0.4f, 0.4f, 0.4f, 0.1f };
        constexpr Vec4 kTable1Row1 = { 5.0f, 8.0f, 5.0f, 0.1f };

        // One row of the buffer table. Member says which ParticleSystem pointer receives the
        // created buffer, so CreateGpuObjects can handle the whole table in one loop.
        struct PoolBuffer
        {
            const wchar_t* Suffix;
            uint32_t       Size;
            uint32_t       Stride;
            ResourceFlags  Flags;
            Buffer* ParticleSystem::*Member;
        };

        // Bytes per particle: A 32, B 48, packed positions 8, radius and lists 4 each; the dead
        // list has one more word (its count).
        constexpr ResourceFlags kUAV = ResourceFlags::AllowUnorderedAccess;
        // Sizes are in bytes and fit a uint32_t: the largest, buffer B, takes 409600 x 48 =
        // 19660800. Changing a stride here means changing the factor in its size as well.
        const PoolBuffer kPoolBuffers[] = {
            { L"_ParticleBufferA", kMaxParticles * 32, 32, kUAV, &ParticleSystem::ParticleBufferA },
            { L"_ParticleBufferB", kMaxParticles * 48, 48, kUAV, &ParticleSystem::ParticleBufferB },
            { L"_PackedViewSpaceParticlePositions", kMaxParticles * 8, 8, kUAV, &ParticleSystem::PackedViewSpaceParticlePositions },
            { L"_MaxRadiusBuffer", kMaxParticles * 4, 4, kUAV, &ParticleSystem::MaxRadiusBuffer },
            { L"_DeadListBuffer", kMaxParticles * 4 + 4, 4, kUAV, &ParticleSystem::DeadListBuffer },
            { L"_AliveIndexBuffer", kMaxParticles * 4, 4, kUAV, &ParticleSystem::AliveIndexBuffer },
            { L"_AliveDistanceBuffer", kMaxParticles * 4, 4, kUAV, &ParticleSystem::AliveDistanceBuffer },
            { L"_AliveCountBuffer", 4, 4, kUAV, &ParticleSystem::AliveCountBuffer },
            { L"_IndirectArgsBuffer", 20, 20, kUAV | ResourceFlags::AllowIndirect, &ParticleSystem::IndirectArgsBuffer },
        };
    } // namespace

    std::vector<uint32_t> BuildParticleQuadIndices(uint32_t quadCount)
    {
        std::vector<uint32_t> indices(static_cast<size_t>(quadCount) * kIndicesPerQuad);
        for (uint32_t q = 0; q < quadCount; ++q)
        {
            const uint32_t v   = q * kVerticesPerQuad;
            uint32_t*      out = indices.data() + static_cast<size_t>(q) * kIndicesPerQuad;
            // Two triangles that share the edge v + 1, v + 2. Quad 1 has v = 4 and writes 4, 5, 6,
            // 6, 5, 7 to slots 6 to 11.
            out[0] = v, out[1] = v + 1, out[2] = v + 2, out[3] = v + 2, out[4] = v + 1, out[5] = v + 3;
        }
        return indices;
    }

    std::vector<float> BuildParticleRandomValues(size_t count, uint32_t seed)
    {
        // The C++ standard fixes this engine's sequence for a given seed, but not how the
        // distribution maps it to floats. The values therefore repeat from run to run, yet may
        // differ between standard libraries.
        std::mt19937                          generator(seed);
        std::uniform_real_distribution<float> distribution(-1.0f, 1.0f);
        std::vector<float>                    values(count);
        for (float& value : values)
            value = distribution(generator);
        return values;
    }

    ParticleSystem::ParticleSystem(const ParticleSpawnerDesc& desc, DynamicResourcePool* pool)
        : Name(desc.Name)
        , Position{ desc.Position[0], desc.Position[1], desc.Position[2], desc.Position[3] }
        , Sort(desc.Sort)
    {
        if (desc.Emitters.size() > kMaxParticleEmitters)
            LogError(L"Particle spawner %ls has %zu emitters; only the first %u are used", desc.Name.c_str(), desc.Emitters.size(),
                     kMaxParticleEmitters);
        // The cap keeps the emitter index within EmitterPositions, which Update writes with the
        // same index. Emission starts with nothing to emit and nothing carried over.
        for (size_t i = 0; i < desc.Emitters.size() && i < kMaxParticleEmitters; ++i)
            Emitters.push_back({ desc.Emitters[i], 0, 0.0f });

        EmitterTable0[0] = kTable0Row0;
        EmitterTable0[1] = kTable0Row1;
        EmitterTable1[0] = kTable1Row0;
        EmitterTable1[1] = kTable1Row1;

        // Without a pool the GPU pointers stay null, and Update still works because it uses CPU
        // data alone.
        if (pool != nullptr)
            CreateGpuObjects(*pool);
    }

    ParticleSystem::~ParticleSystem() = default;

    void ParticleSystem::CreateGpuObjects(DynamicResourcePool& pool)
    {
        for (const PoolBuffer& entry : kPoolBuffers)
        {
            // The string is a named local so that the pointer given to the description stays valid
            // until CreateBuffer has returned.
            const std::wstring name = Name + entry.Suffix;
            const BufferDesc   desc = BufferDesc::Data(name.c_str(), entry.Size, entry.Stride, 0, entry.Flags);
            this->*entry.Member     = pool.CreateBuffer(&desc, ResourceState::Common);
        }

        // Index buffer: one quad per particle.
        {
            const std::wstring name = Name + L"_IndexBuffer";
            BufferDesc         desc;
            desc.Type   = BufferType::Index;
            desc.Format = ResourceFormat::R32_UINT;
            // 409600 particles x 6 indices x 4 bytes = 9830400 bytes, which is exactly what
            // BuildParticleQuadIndices(kMaxParticles) fills.
            desc.Size   = kMaxParticles * kIndicesPerQuad * sizeof(uint32_t);
            desc.Name   = name;
            // Created as a copy destination because the indices are uploaded first. The barrier
            // below names the same state as its starting point, so the two must be changed
            // together.
            IndexBuffer = pool.CreateBuffer(&desc, ResourceState::CopyDest);
            // The upload and the transition are skipped together when there is no buffer or no
            // resource behind it.
            if (IndexBuffer != nullptr && IndexBuffer->GetResource() != nullptr)
            {
                const std::vector<uint32_t> indices = BuildParticleQuadIndices(kMaxParticles);
                IndexBuffer->CopyDataImmediate(indices.data(), indices.size() * sizeof(uint32_t));
                const Barrier barrier =
                    Barrier::Transition(IndexBuffer->GetResource(), ResourceState::CopyDest, ResourceState::IndexBufferResource);
                GetDevice()->ExecuteResourceTransitionImmediate(1, &barrier);
            }
        }

        // Random texture: values in -1 .. 1 whatever the platform's rand() range.
        {
            const std::wstring name = Name + L"_RadomTexture";
            const TextureDesc  desc = TextureDesc::Tex2D(name.c_str(), ResourceFormat::RGBA32_FLOAT, kParticleRandomTextureSize,
                                                         kParticleRandomTextureSize, 1, 1, ResourceFlags::None);
            RandomTexture = pool.CreateTexture(&desc, ResourceState::CopyDest);
            if (RandomTexture != nullptr && RandomTexture->GetResource() != nullptr)
            {
                // 1024 x 1024 texels with 4 channels make 4194304 floats, or 16 MiB, held in
                // memory until the copy call has returned.
                const std::vector<float> values = BuildParticleRandomValues(
                    size_t(kParticleRandomTextureSize) * kParticleRandomTextureSize * kRandomChannels, kRandomSeed);
                MemTextureDataBlock block(values.data(), values.size() * sizeof(float));
                RandomTexture->CopyData(&block);
                const Barrier barrier =
                    Barrier::Transition(RandomTexture->GetResource(), ResourceState::CopyDest, ResourceState::ShaderResource);
                GetDevice()->ExecuteResourceTransitionImmediate(1, &barrier);
            }
        }
    }

    void ParticleSystem::Update(double deltaTime)
    {
        // Stored first, since the emission below multiplies by it.
        FrameTime = static_cast<float>(deltaTime);
        for (size_t i = 0; i < Emitters.size(); ++i)
        {
            ParticleEmitter& emitter = Emitters[i];
            const auto&      offset  = emitter.Desc.SpawnOffset;
            // Recomputed on each call, so a change to Position moves the emitters at the next
            // Update. The index is in range because the constructor limits Emitters to the number
            // of rows.
            EmitterPositions[i]      = { offset[0] + Position.x, offset[1] + Position.y, offset[2] + Position.z, 1.0f };

            const auto perSecond = static_cast<float>(emitter.Desc.ParticlesPerSecond);
            // An emitter whose rate is not positive is passed over, and its EmitCount keeps the
            // value it already had.
            if (perSecond > 0.0f)
            {
                emitter.EmitCount = 0;
                emitter.EmissionAccumulator += perSecond * FrameTime;
                // At 100 particles per second and 0.016 s a frame, the first frame accumulates
                // 1.6, emits 1 and carries 0.6; the second reaches 2.2, emits 2 and carries 0.2.
                // Carrying the fraction keeps the average rate right when a frame is worth less
                // than one particle. A sum of exactly 1 waits for the next frame.
                if (emitter.EmissionAccumulator > 1.0f)
                {
                    const float whole           = std::floor(emitter.EmissionAccumulator);
                    emitter.EmitCount           = static_cast<int32_t>(whole);
                    emitter.EmissionAccumulator -= whole;
                }
            }
        }
    }

} // namespace vessra
