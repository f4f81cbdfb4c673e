/*
 * Runs the particle module's passes on a real device and checks the buffers they leave behind. The
 * fixture supplies a small depth target, identity view matrices and a module, and each test adds
 * its own particle systems. A frame is the CPU update, which counts the particles to emit,
 * followed by the GPU simulation that uses that count. ReadBack then copies the counters, lists
 * and particle records to the host, where they are compared with a small CPU model or a closed
 * formula.
 */
#include "rendermodules/tests/render_module_gpu_helpers.h"

#include "rendermodules/particles/gpu_particle_render_module.h"

#include "content/particle_system.h"
#include "core/log.h"
#include "render/buffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <cstdint>
#include <memory>
#include <vector>

namespace vessra
{
    namespace
    {
        // Seconds per frame in the counting tests: a spawner of 1000 particles per second emits
        // 100 a frame, and a lifespan of 0.35 s ends on the fourth step.
        constexpr double kFrameTime = 0.1;

        // Copies the first count 32-bit words of a buffer to the host through a command list of
        // its own. The buffer goes back to the state it was found in, so reading between two
        // simulations does not disturb the states the module's next pass starts from.
        std::vector<uint32_t> ReadBack(Buffer* pBuffer, uint32_t count)
        {
            HostReadbackBuffer readback(count * sizeof(uint32_t));
            RunOnGraphicsQueue([&](CommandList* pList) {
                GPUResource*        pResource = pBuffer->GetResource();
                // Taken before the first barrier, because both transitions need it: the first
                // leaves this state and the second returns to it.
                const ResourceState state     = pResource->GetCurrentResourceState();
                const Barrier       toCopy    = Barrier::Transition(pResource, state, ResourceState::CopySource);
                ResourceBarrier(pList, 1, &toCopy);
                const VkBufferCopy region = { 0, 0, count * sizeof(uint32_t) };
                vkCmdCopyBuffer(pList->GetImpl()->VKCmdBuffer(), pResource->GetImpl()->VKBuffer(), readback.Buffer(), 1, &region);
                const Barrier back = Barrier::Transition(pResource, ResourceState::CopySource, state);
                ResourceBarrier(pList, 1, &back);
            });
            std::vector<uint32_t> values(count);
            // Depends on RunOnGraphicsQueue coming back only once the copy has finished on the
            // GPU; otherwise the host would read stale memory.
            std::memcpy(values.data(), readback.Data(), count * sizeof(uint32_t));
            return values;
        }

        // Builds a spawner with a single emitter, 5 units along z from the origin and moved along
        // x by the caller. Offset and velocity both vary, so particles differ; a test that needs
        // identical ones has to zero both variances.
        ParticleSpawnerDesc MakeSpawner(const wchar_t* name, float x, uint32_t perSecond, float lifespan)
        {
            ParticleEmitterDesc emitter;
            emitter.Name                  = L"Emitter";
            emitter.SpawnVelocity         = { 0.0f, 1.0f, 0.0f, 0.0f };
            emitter.SpawnOffsetVariance   = { 0.5f, 0.5f, 0.5f, 0.0f };
            emitter.SpawnVelocityVariance = 0.5f;
            emitter.ParticlesPerSecond    = perSecond;
            emitter.Lifespan              = lifespan;
            emitter.SpawnSize             = 0.1f;
            emitter.KillSize              = 0.2f;
            emitter.Mass                  = 1.0f;
            emitter.AtlasIndex            = 0;

            ParticleSpawnerDesc desc;
            desc.Name     = name;
            desc.Position = { x, 0.0f, 5.0f, 0.0f };
            desc.Emitters = { emitter };
            return desc;
        }

        // What the emission model says: each frame the spawner emits what its CPU update
        // counted, as many as the pool has room for; a particle lives lifespan seconds, counted
        // in whole frames from the frame it is emitted in.
        class EmissionModel
        {
        public:
            EmissionModel(float lifespan)
                : m_lifespan(lifespan)
            {
            }

            // Advances the model by one frame in the order emit, age, die. A new batch starts at 0
            // and is aged in the same call, so its first frame already counts as a step. With a
            // lifespan of 0.55 s a batch stays at step 5 (0.5 s) and goes at step 6 (0.6 s).
            void Frame(int64_t emitCount)
            {
                // Deaths of this frame free room only after its emission.
                int64_t alive = 0;
                for (const Batch& batch : m_batches)
                    alive += batch.Count;
                // A full pool makes this zero, never negative, because alive cannot exceed
                // kMaxParticles. The empty batch that follows is harmless to the sums.
                const int64_t emitted = std::min<int64_t>(emitCount, int64_t(kMaxParticles) - alive);
                m_batches.push_back({ emitted, 0 });
                for (Batch& batch : m_batches)
                    ++batch.Frames;
                std::erase_if(m_batches, [&](const Batch& batch) { return batch.Frames * kFrameTime >= m_lifespan; });
            }

            uint32_t Alive() const
            {
                int64_t alive = 0;
                for (const Batch& batch : m_batches)
                    alive += batch.Count;
                return static_cast<uint32_t>(alive);
            }

        private:
            // Particles emitted in the same frame share one age, so a count and a step number
            // describe them all.
            struct Batch
            {
                int64_t Count;
                int     Frames; // simulation steps lived
            };
            float              m_lifespan;
            std::vector<Batch> m_batches;
        };

        class GPUParticleGpuTest : public RenderModuleGpuTest
        {
        protected:
            // The depth target must be registered before Init, which fails without it. Identity
            // view matrices put the eye at the origin, and the depth texture is 8 by 8 texels of
            // four zero bytes.
            void SetUp() override
            {
                RenderModuleGpuTest::SetUp();
                m_env->Scene.View        = Mat4::Identity();
                m_env->Scene.InverseView = Mat4::Identity();
                m_env->Resolution        = { 8, 8, 8, 8 };
                const TextureDesc depthDesc = TextureDesc::Tex2D(L"DepthTarget", ResourceFormat::R32_FLOAT, 8, 8, 1, 1, ResourceFlags::None);
                m_depth                     = MakeTextureWithData(depthDesc, std::vector<uint8_t>(8 * 8 * 4, 0));
                m_env->Textures[L"DepthTarget"] = m_depth.get();
                m_module = std::make_unique<GPUParticleRenderModule>();
                m_module->Init(json());
            }

            // The queues are flushed first so that no submitted work still uses what is destroyed
            // next. The systems go before the resource pool they were built from, and the base
            // class comes down last.
            void TearDown() override
            {
                GetDevice()->FlushAllCommandQueues();
                m_module.reset();
                m_systems.clear();
                m_resources.reset();
                m_depth.reset();
                RenderModuleGpuTest::TearDown();
            }

            // Each system is held by its own pointer, so the returned reference stays valid when a
            // later call makes the vector grow.
            ParticleSystem& AddSystem(const ParticleSpawnerDesc& desc)
            {
                m_systems.push_back(std::make_unique<ParticleSystem>(desc, m_resources.get()));
                return *m_systems.back();
            }

            // One frame: the CPU emission update, then the module's pass for every system.
            void RunFrame()
            {
                // Every system is updated before any recording starts, since the simulation emits
                // the count this update leaves in the emitter. All systems then share one command
                // list, so their passes follow each other in a single submission.
                for (const auto& pSystem : m_systems)
                    pSystem->Update(kFrameTime);
                RunOnGraphicsQueue([&](CommandList* pList) {
                    for (const auto& pSystem : m_systems)
                        m_module->Simulate(kFrameTime, pList, *pSystem);
                });
            }

            std::unique_ptr<Texture>                     m_depth;
            std::unique_ptr<DynamicResourcePool>         m_resources = std::make_unique<DynamicResourcePool>();
            std::vector<std::unique_ptr<ParticleSystem>> m_systems;
            std::unique_ptr<GPUParticleRenderModule>     m_module;
        };

        // Two spawners run side by side, each from its own reset pool; per spawner the alive
        // count after every frame follows the emission model, the draw arguments cover six
        // indices per alive particle and the dead list holds the rest of the pool. Covers the
        // steady state (deaths balance births), a pool that fills up, and a second spawner that
        // needs its own reset.
        TEST_F(GPUParticleGpuTest, AliveCountsFollowTheEmissionModel)
        {
            struct Spawner
            {
                uint32_t PerSecond;
                float    Lifespan;
            };
            // 0.55 s lives five and a half frames (dies on the sixth step); 20 s outlives the test.
            const Spawner spawners[] = { { 1234, 0.55f }, { 30000, 20.0f }, { 5000000, 0.55f } };
            // One model per spawner, at the same index as its system in m_systems; the loops below
            // rely on that pairing.
            std::vector<EmissionModel> models;
            for (size_t i = 0; i < std::size(spawners); ++i)
            {
                AddSystem(MakeSpawner(i == 0 ? L"A" : i == 1 ? L"B" : L"C", float(i), spawners[i].PerSecond, spawners[i].Lifespan));
                models.emplace_back(spawners[i].Lifespan);
            }

            for (int frame = 0; frame < 9; ++frame)
            {
                RunFrame();
                for (size_t i = 0; i < m_systems.size(); ++i)
                {
                    ParticleSystem& system = *m_systems[i];
                    // The model is fed the count the CPU update produced instead of working it out
                    // again. Spawner 0 asks for 123.4 particles a frame, and how that fraction is
                    // rounded is not what this test checks.
                    models[i].Frame(system.Emitters[0].EmitCount);
                    SCOPED_TRACE(::testing::Message() << "spawner " << i << ", frame " << frame);
                    const uint32_t alive = ReadBack(system.AliveCountBuffer, 1)[0];
                    EXPECT_EQ(alive, models[i].Alive());
                    const std::vector<uint32_t> args = ReadBack(system.IndirectArgsBuffer, 5);
                    EXPECT_EQ(args, (std::vector<uint32_t>{ alive * 6, 1, 0, 0, 0 }));
                    // Alive and dead indices together must make up the whole pool after each
                    // frame. An index lost or returned twice would break the sum even if the alive
                    // count looked right.
                    EXPECT_EQ(ReadBack(system.DeadListBuffer, 1)[0], kMaxParticles - alive);
                    EXPECT_TRUE(system.Simulated.load());
                }
            }
        }

        // With animation off nothing is emitted and the particles already alive age on.
        TEST_F(GPUParticleGpuTest, AnimationOffEmitsNothing)
        {
            // 1000 per second gives 100 in the first frame. The lifespan of 0.35 s is passed on
            // the fourth step (0.4 s), so the particles are still there after frame 2 and gone
            // after frame 4.
            ParticleSystem& system = AddSystem(MakeSpawner(L"A", 0.0f, 1000, 0.35f));
            RunFrame();
            const uint32_t first = ReadBack(system.AliveCountBuffer, 1)[0];
            EXPECT_EQ(first, 100u);
            m_module->SetAnimationEnabled(false);
            RunFrame();
            // RunFrame still runs the CPU update, so the system keeps counting particles to emit;
            // an unchanged 100 shows that the module skipped the emission.
            EXPECT_EQ(ReadBack(system.AliveCountBuffer, 1)[0], 100u);
            RunFrame();
            RunFrame();
            EXPECT_EQ(ReadBack(system.AliveCountBuffer, 1)[0], 0u);
            EXPECT_EQ(ReadBack(system.DeadListBuffer, 1)[0], kMaxParticles);
        }

        // A burst of identical particles (no variance), then half a second of flight: velocity
        // follows v0 + g m t, position the ballistic path within the step error of a per-frame
        // integration, and the draw record and sort key carry the age, size and distance to the
        // camera.
        TEST_F(GPUParticleGpuTest, ParticlesFlyTheBallisticPath)
        {
            // A power of two, so the step and the total time of 32 / 64 = 0.5 s are exact in
            // binary and add no rounding error to the comparison.
            constexpr double kStep = 1.0 / 64.0;
            constexpr int    kSteps = 32;
            const float      eye[3] = { 0.5f, 1.0f, -3.0f };
            // The fourth column of the inverse view is the camera's position in the world, the
            // point the distances below are measured from.
            m_env->Scene.InverseView.Columns[3] = { eye[0], eye[1], eye[2], 1.0f };

            ParticleSpawnerDesc desc = MakeSpawner(L"A", 1.0f, 1024, 2.0f);
            ParticleEmitterDesc& emitter  = desc.Emitters[0];
            emitter.SpawnOffset           = { 0.0f, 0.5f, 0.0f, 0.0f };
            emitter.SpawnOffsetVariance   = { 0.0f, 0.0f, 0.0f, 0.0f };
            emitter.SpawnVelocity         = { 2.0f, 3.0f, -1.0f, 0.0f };
            emitter.SpawnVelocityVariance = 0.0f;
            emitter.Mass                  = 0.5f;
            ParticleSystem& system        = AddSystem(desc);

            for (int step = 0; step < kSteps; ++step)
            {
                system.Update(kStep);
                RunOnGraphicsQueue([&](CommandList* pList) { m_module->Simulate(kStep, pList, system); });
                // Switched off after the first step, so the later steps move the burst without
                // adding to it. The lifespan of 2 s outlasts the half second of flight, so all 16
                // particles remain.
                m_module->SetAnimationEnabled(false); // one burst of 1024 / 64 particles
            }
            const uint32_t alive = ReadBack(system.AliveCountBuffer, 1)[0];
            ASSERT_EQ(alive, 16u);

            // With mass 0.5 the acceleration is -4.905. After 0.5 s the height is 0.5 + 1.5 -
            // 0.613 = 1.387 and the vertical velocity 3 - 2.4525 = 0.5475. The position is about
            // (2, 1.387, 4.5), some 7.66 units from the eye.
            const double t         = kStep * kSteps;
            const double gravity   = -9.81 * emitter.Mass;
            const double start[3]  = { 1.0, 0.5, 5.0 };
            const double v0[3]     = { 2.0, 3.0, -1.0 };
            const double pathY     = start[1] + v0[1] * t + 0.5 * gravity * t * t;
            const double velocityY = v0[1] + gravity * t;
            const double expected[3] = { start[0] + v0[0] * t, pathY, start[2] + v0[2] * t };
            const double distance    = std::sqrt(std::pow(expected[0] - eye[0], 2) + std::pow(expected[1] - eye[1], 2) +
                                                 std::pow(expected[2] - eye[2], 2));
            // Per-frame integration is first order: 0.5 |g m| dt t.
            const double pathTolerance = 0.5 * std::abs(gravity) * kStep * t + 1e-3;

            const std::vector<uint32_t> indices = ReadBack(system.AliveIndexBuffer, alive);
            const std::vector<uint32_t> keys    = ReadBack(system.AliveDistanceBuffer, alive);
            // Both particle buffers are read whole because alive indices may point anywhere in the
            // pool. A record takes 8 words in buffer A and 12 in buffer B.
            const std::vector<uint32_t> a       = ReadBack(system.ParticleBufferA, kMaxParticles * 8);
            const std::vector<uint32_t> b       = ReadBack(system.ParticleBufferB, kMaxParticles * 12);
            auto asFloat = [](uint32_t bits) { return double(std::bit_cast<float>(bits)); };
            for (uint32_t i = 0; i < alive; ++i)
            {
                SCOPED_TRACE(::testing::Message() << "particle " << indices[i]);
                // In buffer B, words 0 to 2 are the position, 4 to 6 the velocity and 8 the
                // remaining life. In buffer A, word 4 is the distance to the eye and word 5 the
                // radius, here 0.1 + 0.1 * 0.5 / 2 = 0.125.
                const uint32_t* pb = &b[size_t(indices[i]) * 12];
                const uint32_t* pa = &a[size_t(indices[i]) * 8];
                for (int c = 0; c < 3; ++c)
                    EXPECT_NEAR(asFloat(pb[c]), expected[c], pathTolerance) << "position " << c;
                EXPECT_NEAR(asFloat(pb[4]), v0[0], 1e-4);
                EXPECT_NEAR(asFloat(pb[5]), velocityY, 1e-4);
                EXPECT_NEAR(asFloat(pb[6]), v0[2], 1e-4);
                EXPECT_NEAR(asFloat(pb[8]), emitter.Lifespan - t, 1e-4) << "age left";
                EXPECT_NEAR(asFloat(pa[4]), distance, pathTolerance) << "distance to the eye";
                EXPECT_NEAR(asFloat(pa[5]), emitter.SpawnSize + (emitter.KillSize - emitter.SpawnSize) * t / emitter.Lifespan, 1e-4)
                    << "radius";
                // The key is the bitwise complement of the distance's float bits. Bits of
                // non-negative floats order like unsigned integers, so complementing them makes an
                // ascending sort put the farthest particle first.
                EXPECT_NEAR(asFloat(~keys[i]), distance, pathTolerance) << "sort key";
            }
        }

        // Sorted, the alive list runs back to front: keys ascending as unsigned numbers are
        // distances to the eye descending, and the list still names each alive particle once.
        TEST_F(GPUParticleGpuTest, SortOrdersTheAliveListBackToFront)
        {
            // 20000 per second over three frames of 0.1 s makes 6000 particles, and none dies
            // within a lifespan of 20 s.
            ParticleSystem& system = AddSystem(MakeSpawner(L"A", 0.0f, 20000, 20.0f));
            for (int frame = 0; frame < 3; ++frame)
                RunFrame();
            const uint32_t alive = ReadBack(system.AliveCountBuffer, 1)[0];
            ASSERT_EQ(alive, 6000u);
            // Read before the sort, since sorting rewrites this list in place; the copy is the
            // reference for the comparison at the end.
            std::vector<uint32_t> before = ReadBack(system.AliveIndexBuffer, alive);
            RunOnGraphicsQueue([&](CommandList* pList) { m_module->Sort(pList, system); });

            std::vector<uint32_t>       after = ReadBack(system.AliveIndexBuffer, alive);
            const std::vector<uint32_t> keys  = ReadBack(system.AliveDistanceBuffer, alive);
            for (uint32_t i = 1; i < alive; ++i)
            {
                ASSERT_LE(keys[i - 1], keys[i]) << i;
                ASSERT_GE(std::bit_cast<float>(~keys[i - 1]), std::bit_cast<float>(~keys[i])) << i;
            }
            // The spawner sits 5 units in front of the eye: distances around it.
            EXPECT_GT(std::bit_cast<float>(~keys.front()), 4.0f);
            EXPECT_LT(std::bit_cast<float>(~keys.back()), 6.0f);
            // Order no longer matters here: with both lists sorted by index, equality means the
            // sort neither lost nor invented an entry, and equal neighbours would reveal a
            // duplicate.
            std::sort(before.begin(), before.end());
            std::sort(after.begin(), after.end());
            EXPECT_EQ(after, before);
            EXPECT_EQ(std::adjacent_find(after.begin(), after.end()), after.end());
        }

        // Init must fail when the depth target is not registered, and the fatal message must quote
        // the missing name. A second module is used because the fixture's own was already
        // initialised with the texture present.
        TEST_F(GPUParticleGpuTest, MissingDepthTargetIsNamed)
        {
            m_env->Textures.erase(L"DepthTarget");
            GPUParticleRenderModule module;
            EXPECT_ANY_THROW(module.Init(json()));
            // Flushed so that the message is in the log before it is read; the last fatal entry is
            // the one checked.
            Log::Flush();
            std::vector<std::pair<LogLevel, std::wstring>> messages;
            Log::GetMessages(messages, static_cast<uint32_t>(LogLevel::Fatal));
            ASSERT_FALSE(messages.empty());
            EXPECT_NE(messages.back().second.find(L"\"DepthTarget\""), std::wstring::npos);
        }
    } // namespace
} // namespace vessra
