/*
 * Checks particle spawning in two stages. The first tests build a ParticleSystem directly from a
 * descriptor, step it with Update and read its emitter state, positions and tables, or check the
 * index and random value builders. The loader tests pass descriptors to a ContentManager and
 * inspect the ContentBlock that reaches the listener: one entity per accepted spawner, with its
 * component and particle system. Their fixture initialises the component manager before anything
 * is loaded and shuts the content manager down ahead of it.
 */
#include "content/content_manager.h"
#include "content/particle_loader.h"
#include "content/particle_spawner_component.h"
#include "content/particle_system.h"
#include "fake_content_environment.h"
#include "log_capture.h"

#include "core/content_listener.h"
#include "scene/content_block.h"
#include "scene/entity.h"

#include <gtest/gtest.h>

#include <stb_image_write.h>

#include <algorithm>
#include <numeric>

namespace vessra
{
    namespace
    {
        // All emitters share one rate and differ in their x offset, and no atlas is set. The
        // default of 30 per second gives half a particle per frame at 60 frames per second, which
        // makes the carried fraction visible.
        ParticleSpawnerDesc Spawner(const wchar_t* name, size_t emitters, uint32_t perSecond = 30)
        {
            ParticleSpawnerDesc desc;
            desc.Name     = name;
            desc.Position = { 1.0f, 2.0f, 3.0f, 0.0f };
            for (size_t i = 0; i < emitters; ++i)
            {
                ParticleEmitterDesc emitter;
                emitter.SpawnOffset        = { float(i), 0.0f, -1.0f, 0.0f };
                emitter.ParticlesPerSecond = perSecond;
                desc.Emitters.push_back(emitter);
            }
            return desc;
        }
    } // namespace

    TEST(ParticleSystem, EmitsWholeParticlesAndCarriesTheFraction)
    {
        ParticleSystem system(Spawner(L"s", 1), nullptr);
        // Each step adds 30 / 60 = 0.5. An accumulator that reaches exactly 1.0, as in frame 1,
        // emits nothing yet; the particle comes out one frame later and 0.5 remains.
        const int32_t  expected[]    = { 0, 0, 1, 0, 1 };
        const float    accumulator[] = { 0.5f, 1.0f, 0.5f, 1.0f, 0.5f };
        for (size_t frame = 0; frame < std::size(expected); ++frame)
        {
            SCOPED_TRACE(frame);
            system.Update(1.0 / 60.0);
            EXPECT_EQ(system.Emitters[0].EmitCount, expected[frame]);
            EXPECT_FLOAT_EQ(system.Emitters[0].EmissionAccumulator, accumulator[frame]);
        }
        // Spawner position plus emitter offset: x is 1 + 0 and z is 3 - 1 = 2. The w is 1 although
        // both inputs have 0 there.
        EXPECT_FLOAT_EQ(system.EmitterPositions[0].x, 1.0f);
        EXPECT_FLOAT_EQ(system.EmitterPositions[0].z, 2.0f);
        EXPECT_FLOAT_EQ(system.EmitterPositions[0].w, 1.0f);
    }

    TEST(ParticleSystem, AnEmitterWithoutARateKeepsItsState)
    {
        ParticleSystem system(Spawner(L"s", 1, 0), nullptr);
        // Planted values that are not zero, so that an Update which reset the count or the
        // fraction of an idle emitter would be caught.
        system.Emitters[0].EmitCount           = 5;
        system.Emitters[0].EmissionAccumulator = 0.25f;
        system.Update(0.5);
        EXPECT_EQ(system.Emitters[0].EmitCount, 5);
        EXPECT_FLOAT_EQ(system.Emitters[0].EmissionAccumulator, 0.25f);
    }

    TEST(ParticleSystem, FixedTablesHaveTwoRowsAndZerosElsewhere)
    {
        ParticleSystem system(Spawner(L"s", 2), nullptr);
        EXPECT_FLOAT_EQ(system.EmitterTable0[1].x, 10.0f);
        EXPECT_FLOAT_EQ(system.EmitterTable0[1].w, 0.9f);
        EXPECT_FLOAT_EQ(system.EmitterTable1[1].y, 8.0f);
        for (uint32_t row = 2; row < kMaxParticleEmitters; ++row)
        {
            EXPECT_EQ(system.EmitterTable0[row].x + system.EmitterTable0[row].w, 0.0f);
            EXPECT_EQ(system.EmitterTable1[row].y, 0.0f);
        }
    }

    TEST(ParticleSystem, QuadIndicesAndRandomValues)
    {
        const std::vector<uint32_t> indices = BuildParticleQuadIndices(3);
        // Each quad has four vertices and six indices. Its two triangles share the edge between
        // the second and third vertex, and the next quad repeats the pattern with 4 added.
        EXPECT_EQ(std::vector<uint32_t>(indices.begin(), indices.begin() + 12),
                  (std::vector<uint32_t>{ 0, 1, 2, 2, 1, 3, 4, 5, 6, 6, 5, 7 }));
        // 9830400 bytes are 2457600 indices of 4 bytes, or 409600 particles at six indices each.
        EXPECT_EQ(BuildParticleQuadIndices(kMaxParticles).size() * sizeof(uint32_t), 9830400u);

        // Every value in -1 .. 1 and spread over it (a rand() scaled by the wrong maximum lands
        // far outside).
        const std::vector<float> values = BuildParticleRandomValues(1 << 16, 7);
        // With 65536 values spread evenly, some are bound in practice to fall within 0.01 of
        // either end, so the bounds below also catch a range that is too narrow.
        const auto [low, high]          = std::minmax_element(values.begin(), values.end());
        EXPECT_GE(*low, -1.0f);
        EXPECT_LE(*high, 1.0f);
        EXPECT_LT(*low, -0.99f);
        EXPECT_GT(*high, 0.99f);
        // The start value 0.0 makes the sum a double. The mean of that many even values strays by
        // roughly 0.002, which leaves 0.02 a wide margin.
        EXPECT_NEAR(std::accumulate(values.begin(), values.end(), 0.0) / values.size(), 0.0, 0.02);
    }

    namespace
    {
        class BlockListener : public ContentListener
        {
        public:
            // Keeps the bare pointer without owning the block, so tests must look at it before
            // TearDown shuts the manager down.
            void OnNewContentLoaded(ContentBlock* block) override { Blocks.push_back(block); }
            void OnContentUnloaded(ContentBlock*) override {}
            std::vector<ContentBlock*> Blocks;
        };

        struct ParticleLoaderTest : public ::testing::Test
        {
            // Members are destroyed in reverse order, so the environment, declared first, outlives
            // both managers.
            test::FakeContentEnvironment env;
            ParticleSpawnerComponentMgr  spawners;
            ContentManager               manager;
            BlockListener                listener;

            void SetUp() override
            {
                spawners.Initialize();
                manager.AddContentListener(&listener);
            }
            void TearDown() override
            {
                // The content manager goes first, while the component manager is still
                // initialised.
                manager.Shutdown();
                spawners.Shutdown();
            }
        };
    } // namespace

    TEST_F(ParticleLoaderTest, SpawnersBecomeEntitiesWithTheirAtlas)
    {
        test::TempFolder folder("particles");
        // The colours do not matter here; the atlas just has to be a file that decodes. It must be
        // written before the load that names it.
        const uint8_t    rgba[16] = {};
        stbi_write_png((folder.Path() / "atlas.png").string().c_str(), 2, 2, 4, rgba, 8);

        ParticleSpawnerDesc fire  = Spawner(L"Fire", 2);
        fire.AtlasPath            = folder.File("atlas.png");
        ParticleSpawnerDesc smoke = Spawner(L"Smoke", 10); // no atlas
        manager.LoadParticlesToScene({ fire, smoke });
        // Nothing waits between the load and these checks: in this fixture the work is finished
        // when LoadParticlesToScene returns.
        EXPECT_EQ(manager.PendingContentLoads(), 0);
        EXPECT_EQ(manager.PendingTextureLoads(), 0);
        ASSERT_EQ(listener.Blocks.size(), 1u);
        EXPECT_EQ(manager.GetContentNames(), std::vector<std::wstring>{ L"ParticleSpawnerEntity" });

        const ContentBlock& block = *listener.Blocks[0];
        ASSERT_EQ(block.EntityDataBlocks.size(), 2u);
        const Entity& entity = *block.EntityDataBlocks[0]->pEntity;
        EXPECT_EQ(entity.GetName(), L"Fire");
        // Row 3 of the transform holds the translation, so its y is the spawner's position, 2.
        EXPECT_FLOAT_EQ(entity.GetTransform()[3].y, 2.0f);
        // The static_cast checks nothing; it relies on the spawner component being the entity's
        // first.
        auto* component = static_cast<ParticleSpawnerComponent*>(block.EntityDataBlocks[0]->Components[0].get());
        ASSERT_NE(component->GetParticleSystem()->AtlasTexture, nullptr);
        EXPECT_EQ(component->GetParticleSystem()->AtlasTexture->GetDesc().Name, fire.AtlasPath);
        auto* second = static_cast<ParticleSpawnerComponent*>(block.EntityDataBlocks[1]->Components[0].get());
        // A spawner without an atlas still becomes an entity, with a null texture. Its ten
        // emitters are exactly the limit.
        EXPECT_EQ(second->GetParticleSystem()->AtlasTexture, nullptr);
        EXPECT_EQ(second->GetParticleSystem()->Emitters.size(), 10u);

        // A second load is kept beside the first.
        manager.LoadParticlesToScene({ Spawner(L"More", 1) });
        EXPECT_EQ(manager.GetContentNames().size(), 2u);
    }

    TEST_F(ParticleLoaderTest, ASpawnerWithMoreThanTenEmittersIsRefused)
    {
        test::LogCapture log;
        // The refusal applies to one spawner, not to the whole call: "Fine" still arrives, as the
        // sole entity of the block.
        manager.LoadParticlesToScene({ Spawner(L"Huge", 11), Spawner(L"Fine", 1) });
        EXPECT_EQ(manager.PendingContentLoads(), 0);
        ASSERT_EQ(listener.Blocks.size(), 1u);
        ASSERT_EQ(listener.Blocks[0]->EntityDataBlocks.size(), 1u);
        EXPECT_EQ(listener.Blocks[0]->EntityDataBlocks[0]->pEntity->GetName(), L"Fine");
        EXPECT_TRUE(log.Contains({ L"Huge", L"11 emitters", L"at most 10" }));

        // The system itself never writes past its tables either.
        ParticleSystem system(Spawner(L"Direct", 12), nullptr);
        // Built directly, the system cuts twelve emitters down to the limit instead of refusing
        // them. Update then has to run over the shortened list.
        EXPECT_EQ(system.Emitters.size(), kMaxParticleEmitters);
        system.Update(0.1);
    }

    TEST_F(ParticleLoaderTest, SingleLoadIsACriticalError)
    {
        ParticleSpawnerDesc desc;
        // Particle descriptors go through LoadParticlesToScene; asking the loader for a single
        // item throws.
        EXPECT_ANY_THROW(manager.GetLoader(ContentLoaderType::Particle)->LoadAsync(&desc));
    }

} // namespace vessra
