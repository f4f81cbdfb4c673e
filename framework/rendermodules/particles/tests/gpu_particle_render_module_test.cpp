#include "rendermodules/particles/gpu_particle_render_module.h"

#include "content/particle_system.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace vessra
{
    namespace
    {
        // Emit dispatches: whole groups of 1024, nothing for none (or a negative count), and a
        // count beyond the pool clamped to it so the dispatch stays under the group limit.
        TEST(ParticleEmitGroups, RoundUpToWholeGroupsOfAClampedCount)
        {
            struct Case
            {
                int64_t  EmitCount;
                uint32_t Groups;
            };
            const Case cases[] = {
                { 0, 0 }, { -5, 0 }, { 1, 1 }, { 1024, 1 }, { 1025, 2 }, { kMaxParticles, 400 }, { 100000000, 400 },
            };
            for (const Case& c : cases)
                EXPECT_EQ(ParticleEmitGroupCount(c.EmitCount), c.Groups) << c.EmitCount;
        }

        TEST(ParticleElapsedTime, WrapsOnceBelowTenSeconds)
        {
            EXPECT_FLOAT_EQ(AdvanceParticleElapsedTime(9.0f, 1.25), 0.25f);
            EXPECT_FLOAT_EQ(AdvanceParticleElapsedTime(2.0f, 0.5), 2.5f);
            EXPECT_FLOAT_EQ(AdvanceParticleElapsedTime(0.0f, 10.0), 10.0f);

            float elapsed = 0.0f;
            for (int frame = 0; frame < 41; ++frame)
                elapsed = AdvanceParticleElapsedTime(elapsed, 0.25);
            EXPECT_NEAR(elapsed, 0.25f, 1e-5f);
        }
    } // namespace
} // namespace vessra
