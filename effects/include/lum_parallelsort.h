#pragma once

// Parallel sort effect: a GPU least-significant-digit radix sort (4 bits per iteration) of 32-bit
// keys, in place, optionally carrying a 32-bit payload per key. Each iteration runs the count,
// reduce, scan, scan-add and scatter passes over blocks of 512 keys.

#include "lum_interface.h"

#include <cstdint>

inline constexpr uint32_t LUM_PARALLELSORT_CONTEXT_SIZE = 98304; // 32-bit words (393216 bytes)

inline constexpr uint32_t LUM_PARALLELSORT_BLOCK_SIZE        = 512;
inline constexpr uint32_t LUM_PARALLELSORT_MAX_THREAD_GROUPS = 800;
inline constexpr uint32_t LUM_PARALLELSORT_BITS_PER_PASS     = 4;

typedef uint32_t LumParallelSortContextFlags;
inline constexpr LumParallelSortContextFlags LUM_PARALLELSORT_INDIRECT_SORT = 0x1u;
inline constexpr LumParallelSortContextFlags LUM_PARALLELSORT_PAYLOAD_SORT  = 0x2u;

typedef enum LumParallelSortPass : uint32_t
{
    LUM_PARALLELSORT_PASS_SETUP_INDIRECT_ARGS = 0,
    LUM_PARALLELSORT_PASS_SUM                 = 1,
    LUM_PARALLELSORT_PASS_REDUCE              = 2,
    LUM_PARALLELSORT_PASS_SCAN                = 3,
    LUM_PARALLELSORT_PASS_SCAN_ADD            = 4,
    LUM_PARALLELSORT_PASS_SCATTER             = 5,
} LumParallelSortPass;

inline constexpr uint32_t LUM_PARALLELSORT_SHADER_PERMUTATION_HAS_PAYLOAD = 0x1u;
inline constexpr uint32_t LUM_PARALLELSORT_SHADER_PERMUTATION_FORCE_WAVE64 = 0x2u;
inline constexpr uint32_t LUM_PARALLELSORT_SHADER_PERMUTATION_ALLOW_FP16  = 0x4u;

typedef struct alignas(8) LumParallelSortContext
{
    uint32_t data[LUM_PARALLELSORT_CONTEXT_SIZE];
} LumParallelSortContext;

typedef struct LumParallelSortContextDescription
{
    LumParallelSortContextFlags flags;
    uint32_t                    maxEntries; // the most keys one dispatch sorts; sizes the scratch
    LumInterface                backendInterface;
} LumParallelSortContextDescription;

typedef struct LumParallelSortDispatchDescription
{
    LumCommandList commandList;
    LumResource    keyBuffer;     // read and written in place
    LumResource    payloadBuffer; // only with LUM_PARALLELSORT_PAYLOAD_SORT
    uint32_t       numKeysToSort; // at most maxEntries
} LumParallelSortDispatchDescription;

// The eight words of cbParallelSort for one key count (shiftBit and padding 0).
typedef struct LumParallelSortGroupCounts
{
    uint32_t numKeys;
    uint32_t numBlocksPerThreadGroup;
    uint32_t numThreadGroups;
    uint32_t numThreadGroupsWithAdditionalBlocks;
    uint32_t numReduceThreadgroupPerBin;
    uint32_t numScanValues;
} LumParallelSortGroupCounts;

LumParallelSortGroupCounts lumParallelSortComputeGroupCounts(uint32_t numKeys);

// LUM_ERROR_INVALID_POINTER for null arguments (nothing written); LUM_ERROR_INCOMPLETE_INTERFACE
// for an interface lacking a callback the effect makes; LUM_ERROR_INVALID_ARGUMENT for maxEntries
// 0 or above 0x3FFFFFFF (the key scratch would pass 4 GiB); otherwise the first failing backend
// result, after releasing what was made.
LumErrorCode lumParallelSortContextCreate(LumParallelSortContext* context, const LumParallelSortContextDescription* description);

// LUM_ERROR_INVALID_POINTER for null arguments; LUM_ERROR_NULL_DEVICE for a context never
// created; LUM_ERROR_OUT_OF_RANGE when numKeysToSort exceeds maxEntries; LUM_ERROR_INVALID_ARGUMENT
// for a null key buffer, or a null payload buffer with the payload flag. Zero keys record nothing.
LumErrorCode lumParallelSortContextDispatch(LumParallelSortContext* context, const LumParallelSortDispatchDescription* description);

// Releases what creation made; a context never created (or destroyed already) makes no backend
// call. LUM_ERROR_INVALID_POINTER for null.
LumErrorCode lumParallelSortContextDestroy(LumParallelSortContext* context);
