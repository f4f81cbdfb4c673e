/*
 * Cuts a list of word offsets into runs in a single pass.
 */
#include "buffer_word_runs.h"

namespace vessra
{
    std::vector<BufferWordRun> SplitBufferWordRuns(uint32_t count, const uint32_t* offsets)
    {
        std::vector<BufferWordRun> runs;
        uint32_t                   start = 0;
        for (uint32_t i = 1; i <= count; ++i)
        {
            // Offsets 0, 4, 8, 20 give runs {0, 0, 3} and {20, 3, 1}. Testing i == count first
            // closes the last run without reading past the array.
            const bool ends = i == count || offsets[i] != offsets[i - 1] + sizeof(uint32_t) || i - start == kMaxBufferWordRun;
            if (ends)
            {
                runs.push_back({ offsets[start], start, i - start });
                start = i;
            }
        }
        return runs;
    }

} // namespace vessra
