// The Lens sample's grain-seed step: one step per 0.02 s of accumulated frame time, the sum
// restarting at 0 after each step.

#include "lens_render_module.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vessra
{
    namespace
    {
        TEST(LensGrainSeedTest, AdvancesByAccumulatedFrameTime)
        {
            struct Case
            {
                double                frameTime;
                std::vector<uint32_t> seeds; // after each of the first frames
            };
            const Case cases[] = {
                { 0.01, { 0, 1, 1, 2, 2, 3 } },      // 100 fps: every second frame
                { 0.0333, { 1, 2, 3, 4 } },          // 30 fps: every frame
                { 0.02, { 1, 2, 3, 4 } },            // exactly the step: every frame
                { 0.005, { 0, 0, 0, 1, 1, 1, 1, 2 } }, // every fourth frame
                { 1.0, { 1, 2, 3 } },                // a long frame gives one step, no catch-up
            };
            for (const Case& c : cases)
            {
                SCOPED_TRACE("frame time " + std::to_string(c.frameTime));
                LensGrainSeed         state;
                std::vector<uint32_t> seeds;
                for (size_t frame = 0; frame < c.seeds.size(); ++frame)
                    seeds.push_back(AdvanceGrainSeed(state, c.frameTime, 0.02));
                EXPECT_EQ(seeds, c.seeds);
                EXPECT_EQ(state.Seed, c.seeds.back());
            }
        }
    } // namespace
} // namespace vessra
