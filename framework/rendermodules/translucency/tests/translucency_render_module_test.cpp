/*
 * Checks the translucency pass's ordering and shader-define functions on the CPU, without creating
 * a device. The cases feed plain keys, matrices, masks and emitter flags to the free functions
 * that Execute and the pipeline building rely on, and compare exact results.
 */
#include "rendermodules/translucency/translucency_render_module.h"

#include "content/particle_system.h"
#include "core/math/matrix_ops.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vessra
{
    // Expected entries pair a particle flag with an index into the original key list, not a sorted
    // position. For surfaces 3, 10, 7 and spawners 7, 1 the order is surface 1 at 10, spawner 0 at
    // 7, surface 2 at 7, surface 0 at 3 and spawner 1 at 1.
    TEST(TranslucencyOrderTest, SurfacesAndSpawnersMergeFarthestFirstWithSpawnersFirstOnTies)
    {
        struct Case
        {
            const char*                  Name;
            std::vector<float>           Surfaces;
            std::vector<float>           Particles;
            std::vector<TranslucentDraw> Expected;
        };
        const Case cases[] = {
            { "nothing", {}, {}, {} },
            { "surfaces only, unsorted", { 3.0f, 10.0f, 7.0f }, {}, { { false, 1 }, { false, 2 }, { false, 0 } } },
            { "spawners only", {}, { 1.0f, 4.0f }, { { true, 1 }, { true, 0 } } },
            { "spawner between surfaces, tie goes to the spawner",
              { 3.0f, 10.0f, 7.0f },
              { 7.0f, 1.0f },
              { { false, 1 }, { true, 0 }, { false, 2 }, { false, 0 }, { true, 1 } } },
            { "spawner behind every surface", { 2.0f }, { 5.0f }, { { true, 0 }, { false, 0 } } },
        };
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.Name);
            const std::vector<TranslucentDraw> draws = MergeTranslucentDraws(c.Surfaces, c.Particles);
            // A fatal check, because the loop below indexes both lists by the same position.
            ASSERT_EQ(draws.size(), c.Expected.size());
            for (size_t i = 0; i < draws.size(); ++i)
            {
                EXPECT_EQ(draws[i].Particle, c.Expected[i].Particle) << i;
                EXPECT_EQ(draws[i].Index, c.Expected[i].Index) << i;
            }
        }
    }

    TEST(TranslucencyOrderTest, SortKeyIsTheViewDistanceOfTheTransformedPoint)
    {
        // Camera at the origin looking down -z: a perspective w is the distance along -z.
        Mat4 projection = Mat4::Identity();
        // The last entry of this column makes w equal to -z. In the second case the point at -1
        // moves by -5 to z = -6, which gives the key 6; x and y have no influence.
        projection[2]   = Vec4{ 0.0f, 0.0f, -1.0f, -1.0f };
        projection[3]   = Vec4{ 0.0f, 0.0f, -0.1f, 0.0f };
        struct Case
        {
            Mat4  World;
            Vec4  Point;
            float Key;
        };
        const Case cases[] = {
            { Mat4::Identity(), { 0.0f, 0.0f, -3.0f, 1.0f }, 3.0f },
            { TranslationMatrix(0.0f, 0.0f, -5.0f), { 1.0f, 2.0f, -1.0f, 1.0f }, 6.0f },
            // The stored w of a bounds centre does not matter: it is a point.
            { TranslationMatrix(0.0f, 0.0f, -5.0f), { 0.0f, 0.0f, 0.0f, 0.0f }, 5.0f },
        };
        for (const Case& c : cases)
            EXPECT_FLOAT_EQ(TranslucencySortKey(projection, c.World, c.Point), c.Key);
    }

    // The defines decide which shader variant is compiled, so the whole list is compared,
    // including the absence of REACTIVE_FLAGS for mask 0.
    TEST(TranslucencyParticlePipelineTest, EveryMaskGetsTheExtensionDefines)
    {
        const std::wstring outputs = L"float4 Reactive : SV_Target1;";
        const std::wstring exports = L"output.Reactive = 1.0;";
        struct Case
        {
            uint64_t   Mask;
            bool       WithExtension;
            DefineList Expected;
        };
        // The last mask has only bit 31 set, the highest an emitter can reach, and must be printed
        // as an unsigned decimal.
        const Case cases[] = {
            { 0, false, {} },
            // Mask 0 still blends into the extension targets, so it must write them.
            { 0, true, { { L"ADDITIONAL_TRANSLUCENT_OUTPUTS", outputs }, { L"ADDITIONAL_TRANSLUCENT_EXPORTS", exports } } },
            { 5, false, { { L"REACTIVE_FLAGS", L"5" } } },
            { 0x80000000ull, true,
              { { L"REACTIVE_FLAGS", L"2147483648" }, { L"ADDITIONAL_TRANSLUCENT_OUTPUTS", outputs }, { L"ADDITIONAL_TRANSLUCENT_EXPORTS", exports } } },
        };
        for (const Case& c : cases)
        {
            SCOPED_TRACE(testing::Message() << "mask " << c.Mask << (c.WithExtension ? " with extension" : ""));
            EXPECT_EQ(MakeParticleDefines(c.Mask, c.WithExtension ? outputs : L"", c.WithExtension ? exports : L""), c.Expected);
        }
    }

    // Emitter i sets bit i. Emitters 0 and 2 are reactive, so the mask is binary 0101; the other
    // flag bit, alone on emitter 3, must not count.
    TEST(TranslucencyParticlePipelineTest, ReactiveFlagsFollowTheEmitterOrder)
    {
        ParticleSpawnerDesc desc;
        desc.Name = L"Spawner";
        for (const uint32_t flags : { kParticleEmitterFlagReactive, 0u, kParticleEmitterFlagReactive | 1u, 1u })
        {
            ParticleEmitterDesc emitter;
            emitter.Flags = flags;
            desc.Emitters.push_back(emitter);
        }
        const ParticleSystem system(desc, nullptr);
        EXPECT_EQ(GetReactiveFlags(system), 0b0101u);
    }

} // namespace vessra
