/*
 * Checks how a list of byte offsets of 4-byte words is cut into runs that can each go out as one
 * buffer update. An expected run reads as first byte offset, index of its first word in the input,
 * and word count.
 */
#include "render/buffer_word_runs.h"

#include <gtest/gtest.h>

#include <vector>

namespace vessra
{
    TEST(BufferWordRunsTest, ConsecutiveOffsetsMergeInTheGivenOrder)
    {
        struct Case
        {
            const char*                Name;
            std::vector<uint32_t>      Offsets;
            std::vector<BufferWordRun> Runs;
        };
        // A run grows only while the next offset is exactly 4 above the last. In the final row 12,
        // 16, 20 become { 12, 1, 3 }, while 4 stays alone at index 4.
        const Case cases[] = {
            { "empty", {}, {} },
            { "one word", { 16 }, { { 16, 0, 1 } } },
            { "three consecutive words", { 0, 4, 8 }, { { 0, 0, 3 } } },
            { "a gap", { 0, 8 }, { { 0, 0, 1 }, { 8, 1, 1 } } },
            { "descending", { 8, 0 }, { { 8, 0, 1 }, { 0, 1, 1 } } },
            { "the same word twice", { 4, 4 }, { { 4, 0, 1 }, { 4, 1, 1 } } },
            { "a run after a gap", { 0, 12, 16, 20, 4 }, { { 0, 0, 1 }, { 12, 1, 3 }, { 4, 4, 1 } } },
        };
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.Name);
            EXPECT_EQ(SplitBufferWordRuns(static_cast<uint32_t>(c.Offsets.size()), c.Offsets.data()), c.Runs);
        }
    }

    // One update carries at most 64 KiB: a longer run continues in a second one.
    TEST(BufferWordRunsTest, RunsStopAtTheLargestUpdate)
    {
        // Three words over the limit force a second run, which starts at input index
        // kMaxBufferWordRun.
        std::vector<uint32_t> offsets(kMaxBufferWordRun + 3);
        for (uint32_t i = 0; i < offsets.size(); ++i)
            offsets[i] = 64 + i * 4;
        const std::vector<BufferWordRun> expected = { { 64, 0, kMaxBufferWordRun }, { 64 + kMaxBufferWordRun * 4, kMaxBufferWordRun, 3 } };
        EXPECT_EQ(SplitBufferWordRuns(static_cast<uint32_t>(offsets.size()), offsets.data()), expected);
    }

} // namespace vessra
