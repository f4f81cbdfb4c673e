// Data exchanged between the tile classifier, the denoiser and the samples' tracing passes: list
// entries, counters, indirect-argument layouts and bit layouts. Written once here for every side:
// the effect shaders (GLSL, built with this folder on their include path), the samples' shaders
// (HLSL and GLSL compiled at run time from Shaders/) and C++ (effects/include/lum_tile_lists.h).
// Only #define constants and macros of scalar uint arithmetic, the subset all three languages share.
#ifndef LUM_TILE_LISTS_H
#define LUM_TILE_LISTS_H

// ---------------------------------------------------------------------------------------------
// Motion vectors
// "GBufferMotionVectorRT" holds previous minus current texture coordinate (0..1, y down, without
// jitter), so a point seen at uv was at uv + mv last frame. The effects take a motionVectorScale:
//   classifier: previous uv = uv - motionVectorScale * mv  (the G-buffer's vectors need (-1, -1))
//   denoiser:   previous uv = uv + motionVectorScale * mv  (the G-buffer's vectors need (1, 1))
#define LUM_GBUFFER_PREVIOUS_UV(uv, mv) ((uv) + (mv))
#define LUM_CLASSIFIER_PREVIOUS_UV(uv, mv, scale) ((uv) - (scale) * (mv))
#define LUM_DENOISER_PREVIOUS_UV(uv, mv, scale) ((uv) + (scale) * (mv))

// ---------------------------------------------------------------------------------------------
// Two-dimensional indirect dispatch: one group per item, at most 65535 groups per dimension.
// The producer writes (LUM_INDIRECT_GROUPS_X(n), LUM_INDIRECT_GROUPS_Y(n), 1); a consumer group
// handles item LUM_INDIRECT_ITEM(gx, gy, n) and returns when that is not below n.
#define LUM_INDIRECT_MAX_GROUPS 65535u
#define LUM_INDIRECT_GROUPS_X(n) ((n) < LUM_INDIRECT_MAX_GROUPS ? (n) : LUM_INDIRECT_MAX_GROUPS)
#define LUM_INDIRECT_GROUPS_Y(n) (((n) + LUM_INDIRECT_MAX_GROUPS - 1u) / LUM_INDIRECT_MAX_GROUPS)
#define LUM_INDIRECT_ITEM(gx, gy, n) ((gy) * LUM_INDIRECT_GROUPS_X(n) + (gx))

// ---------------------------------------------------------------------------------------------
// Reflections. Tiles are 8 x 8 pixels, one classifier group each.
#define LUM_REFLECTION_TILE_SIZE 8u

// Ray counter buffer (rw_ray_counter, "KRF_RayCounter"): 8 words. The classifier appends to the
// live counts; the pass that prepares the indirect arguments copies each count it consumes into its
// snapshot word and zeroes the live word, every frame the count can be appended to. Consumers bound
// their loops by the snapshots.
#define LUM_RAY_COUNTER_SW 0u              // rays for screen-space tracing (rw_ray_list)
#define LUM_RAY_COUNTER_HW 1u              // rays for hardware tracing (rw_hw_ray_list)
#define LUM_RAY_COUNTER_DENOISER_TILES 2u  // tiles in rw_denoiser_tile_list
#define LUM_RAY_COUNTER_SW_SNAPSHOT 4u
#define LUM_RAY_COUNTER_HW_SNAPSHOT 5u
#define LUM_RAY_COUNTER_DENOISER_TILES_SNAPSHOT 6u
#define LUM_RAY_COUNTER_WORDS 8u           // words 3 and 7 are reserved

// Indirect-argument buffer of the reflection passes ("KRF_IntersectionPassIndirectArgs", 48 bytes),
// byte offsets of its (x, y, z) group-count triples, each laid out by LUM_INDIRECT_GROUPS_*:
// screen-space rays at 64 rays per group, denoiser tiles at one group per tile, hardware rays at
// 64 rays per group. Bytes 24 to 35 are unused.
#define LUM_INDIRECT_ARGS_SW_RAYS 0u
#define LUM_INDIRECT_ARGS_DENOISER_TILES 12u
#define LUM_INDIRECT_ARGS_HW_RAYS 36u
#define LUM_RAYS_PER_GROUP 64u

// Ray-list entry (rw_ray_list, rw_hw_ray_list): one u32 per ray, pixel x in bits 0-14, y in bits
// 15-28, and three copy flags: the traced result also goes to the pixel's horizontal (x ^ 1),
// vertical (y ^ 1) and diagonal (x ^ 1, y ^ 1) neighbour in its 2 x 2 quad, which get no ray.
#define LUM_RAY_COPY_HORIZONTAL 1u
#define LUM_RAY_COPY_VERTICAL 2u
#define LUM_RAY_COPY_DIAGONAL 4u
#define LUM_PACK_RAY(x, y, copyFlags) (((x) & 0x7FFFu) | (((y) & 0x3FFFu) << 15u) | (((copyFlags) & 7u) << 29u))
#define LUM_RAY_X(entry) ((entry) & 0x7FFFu)
#define LUM_RAY_Y(entry) (((entry) >> 15u) & 0x3FFFu)
#define LUM_RAY_COPY_FLAGS(entry) ((entry) >> 29u)

// Denoiser tile-list entry (rw_denoiser_tile_list): the top-left pixel of an 8 x 8 tile, x in bits
// 0-15, y in bits 16-31. A tile is listed when any of its pixels needs a reflection (a ray of its
// own or a copy from its quad).
#define LUM_PACK_TILE(x, y) (((x) & 0xFFFFu) | (((y) & 0xFFFFu) << 16u))
#define LUM_TILE_X(entry) ((entry) & 0xFFFFu)
#define LUM_TILE_Y(entry) ((entry) >> 16u)

// Hit counter (rw_hit_counter / r_hit_counter_history, R32_UINT, one texel per 8 x 8 tile): screen-
// space hits in bits 0-15, misses in bits 16-31. The classifier zeroes the tiles it covers; the
// screen-space pass adds LUM_HIT_COUNTER_HIT or LUM_HIT_COUNTER_MISS per ray (at most 64 per tile,
// so neither half overflows).
#define LUM_HIT_COUNTER_HIT 1u
#define LUM_HIT_COUNTER_MISS 0x10000u
#define LUM_HIT_COUNTER_HITS(counter) ((counter) & 0xFFFFu)
#define LUM_HIT_COUNTER_MISSES(counter) ((counter) >> 16u)

// Ray G-buffer record ("KRF_RayGBufferList"): three u32 per ray. Word 0: barycentrics as two unorm16
// (u in bits 0-15, v in 16-31); word 1: primitive index; word 2: below.
#define LUM_RAY_GBUFFER_WORDS 3u
#define LUM_RAY_GBUFFER_FRONT_FACE 0x10000000u
#define LUM_RAY_GBUFFER_HIT 0x20000000u
#define LUM_PACK_RAY_GBUFFER_WORD2(instance, geometry, frontFace, hit) \
    (((instance) & 0xFFFFu) | (((geometry) & 0xFFFu) << 16u) | ((frontFace) != 0u ? LUM_RAY_GBUFFER_FRONT_FACE : 0u) | ((hit) != 0u ? LUM_RAY_GBUFFER_HIT : 0u))
#define LUM_RAY_GBUFFER_INSTANCE(word2) ((word2) & 0xFFFFu)
#define LUM_RAY_GBUFFER_GEOMETRY(word2) (((word2) >> 16u) & 0xFFFu)

// ---------------------------------------------------------------------------------------------
// Shadows. Tiles are 8 x 4 pixels, one classifier group each; tilesX = (width + 7) / 8,
// tilesY = (height + 3) / 4.
#define LUM_SHADOW_TILE_WIDTH 8u
#define LUM_SHADOW_TILE_HEIGHT 4u

// A pixel's bit inside its tile's 32-bit masks: bit y * 8 + x for the pixel (x, y) of the tile.
#define LUM_SHADOW_PIXEL_BIT(x, y) (1u << ((y) * LUM_SHADOW_TILE_WIDTH + (x)))

// Work-queue count buffer: 3 words that serve as indirect dispatch arguments. Word 0 counts the
// queued tiles (the classifier appends to it); the caller resets it to (0, 1, 1) every frame.
#define LUM_SHADOW_WORK_QUEUE_COUNT_WORDS 3u

// Work-queue record: 16 bytes (4 u32) per queued tile.
//   word 0: tile coordinate in tiles, x in bits 0-15, y in bits 16-31 (LUM_PACK_TILE)
//   word 1: ray mask, LUM_SHADOW_PIXEL_BIT set for every pixel that needs a shadow ray
//   word 2: float bits of the smallest ray distance the tile's rays need to cover (from 0)
//   word 3: float bits of the largest ray distance (the classifier's skyHeight when unbounded)
#define LUM_SHADOW_RECORD_WORDS 4u
#define LUM_SHADOW_RECORD_TILE 0u
#define LUM_SHADOW_RECORD_RAY_MASK 1u
#define LUM_SHADOW_RECORD_MIN_T 2u
#define LUM_SHADOW_RECORD_MAX_T 3u

// Ray-hit texture (R32_UINT, one texel per tile): LUM_SHADOW_PIXEL_BIT set = the pixel is in shadow.
// The classifier writes every tile's texel with the shadow maps' verdict for the pixels it decided
// (facing away from the light counts as shadowed, sky as lit) and clears the ray-mask bits; the
// trace pass then sets the bits of ray-mask pixels whose ray hit an occluder.

#endif // LUM_TILE_LISTS_H
