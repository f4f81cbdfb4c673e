#pragma once

#include <cstdint>
#include <vector>

namespace vessra
{
    // One run of 32-bit words written with one command: byte offset of the first word, first
    // index into the caller's value array, and the word count.
    struct BufferWordRun
    {
        uint32_t Offset     = 0;
        uint32_t FirstValue = 0;
        uint32_t WordCount  = 0;

        bool operator==(const BufferWordRun&) const = default;
    };

    // Largest run one buffer update carries: Vulkan updates at most 65,536 bytes per command.
    inline constexpr uint32_t kMaxBufferWordRun = 65536 / sizeof(uint32_t);

    // Groups word writes at offsets[0 .. count) into runs of consecutive offsets (each 4 bytes
    // after the one before), in the given order; a run reaching kMaxBufferWordRun words ends there.
    // Inline: the Vulkan library calls it and must not depend on link order for it.
    inline std::vector<BufferWordRun> SplitBufferWordRuns(uint32_t count, const uint32_t* offsets)
    {
        std::vector<BufferWordRun> runs;
        uint32_t                   start = 0;
        for (uint32_t i = 1; i <= count; ++i)
        {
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
