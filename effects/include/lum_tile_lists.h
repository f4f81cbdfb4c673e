#pragma once

// C++ view of the data the tile classifier, the denoiser and the samples' tracing passes exchange
// (list entries, counters, bit layouts). The layouts themselves live in one file shared with the
// shaders, Shaders/lum_tile_lists.h; this header includes it and fixes the properties the shaders
// rely on.

#include <cstddef>
#include <cstdint>

#include "../../Shaders/lum_tile_lists.h"

namespace lumora::tile_lists
{
    // The largest pixel coordinates a ray-list entry holds.
    inline constexpr uint32_t kMaxRayX = 0x7FFFu;
    inline constexpr uint32_t kMaxRayY = 0x3FFFu;

    // One record of the hybrid shadows' work queue, as the shaders read it.
    struct ShadowWorkQueueRecord
    {
        uint32_t tile;    // LUM_PACK_TILE(tile x, tile y)
        uint32_t rayMask; // LUM_SHADOW_PIXEL_BIT per pixel that needs a ray
        uint32_t minT;    // float bits
        uint32_t maxT;    // float bits
    };

    static_assert(sizeof(ShadowWorkQueueRecord) == LUM_SHADOW_RECORD_WORDS * 4u, "the work-queue record is 16 bytes");
    static_assert(offsetof(ShadowWorkQueueRecord, rayMask) == LUM_SHADOW_RECORD_RAY_MASK * 4u);
    static_assert(offsetof(ShadowWorkQueueRecord, minT) == LUM_SHADOW_RECORD_MIN_T * 4u);
    static_assert(offsetof(ShadowWorkQueueRecord, maxT) == LUM_SHADOW_RECORD_MAX_T * 4u);

    // Every pixel of an 8 x 4 shadow tile has its own bit of one u32.
    static_assert(LUM_SHADOW_TILE_WIDTH * LUM_SHADOW_TILE_HEIGHT == 32u);
    static_assert(LUM_SHADOW_PIXEL_BIT(7u, 3u) == 0x80000000u);

    // The ray-list fields do not overlap and fill the word.
    static_assert(LUM_PACK_RAY(kMaxRayX, 0u, 0u) == 0x00007FFFu);
    static_assert(LUM_PACK_RAY(0u, kMaxRayY, 0u) == 0x1FFF8000u);
    static_assert(LUM_PACK_RAY(0u, 0u, 7u) == 0xE0000000u);

    // The snapshots stay inside the 8-word counter buffer, and the indirect triples inside the
    // 48-byte argument buffer.
    static_assert(LUM_RAY_COUNTER_DENOISER_TILES_SNAPSHOT < LUM_RAY_COUNTER_WORDS);
    static_assert(LUM_INDIRECT_ARGS_HW_RAYS + 12u <= 48u);

    // A full 8 x 8 tile of hits or misses fits its half of the hit counter.
    static_assert(LUM_HIT_COUNTER_HITS(64u * LUM_HIT_COUNTER_HIT) == 64u);
    static_assert(LUM_HIT_COUNTER_MISSES(64u * LUM_HIT_COUNTER_MISS + 64u * LUM_HIT_COUNTER_HIT) == 64u);
} // namespace lumora::tile_lists
