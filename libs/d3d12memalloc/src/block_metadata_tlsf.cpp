/*
 * Adapts the shared two-level segregated-fit core to the block metadata interface of this library.
 * A search translates the strategy bits, asks the core for a free region and returns what it found
 * in a PlacementRequest; Place later rebuilds the core's request from that and commits it. Handle
 * and algorithmData carry the link between the two steps, so they must reach Place as
 * FindPlacement filled them.
 */
#include "block_metadata_tlsf.h"

#include "vkmemalloc/include/vkmemalloc/qmb.h"

#include <cassert>

namespace D3D12Qa {

// The first matching bit wins, so FASTEST together with TIGHTEST gives first fit; with none of the
// three set the result is 0.
uint32_t CoreStrategy(UINT strategy)
{
    if ((strategy & ALLOCATION_FLAG_SEARCH_FASTEST) != 0) {
        return QMB_ALLOC_STRATEGY_FIRST_FIT;
    }
    if ((strategy & ALLOCATION_FLAG_SEARCH_TIGHTEST) != 0) {
        return QMB_ALLOC_STRATEGY_BEST_FIT;
    }
    if ((strategy & ALLOCATION_FLAG_SEARCH_LOWEST_OFFSET) != 0) {
        return QMB_ALLOC_STRATEGY_LOWEST_OFFSET;
    }
    return 0;
}

bool BlockMetadata_TLSF::FindPlacement(UINT64 size, UINT64 alignment, bool, UINT strategy,
                                       PlacementRequest* request)
{
    assert(size > 0);
    vessra::QmbAllocationRequest coreRequest;
    if (!m_core.CreateAllocationRequest(size, alignment, false, vessra::QmbSuballocationKind::Unknown,
                                        CoreStrategy(strategy), &coreRequest)) {
        return false;
    }
    request->handle = coreRequest.handle;
    request->size = coreRequest.size;
    request->algorithmData = coreRequest.algorithmData;
    return true;
}

void BlockMetadata_TLSF::Place(const PlacementRequest& request, UINT64 size, void* privateData)
{
    vessra::QmbAllocationRequest coreRequest;
    coreRequest.handle = ToCore(request.handle);
    // The size comes from the caller, not from request.size.
    coreRequest.size = size;
    coreRequest.algorithmData = request.algorithmData;
    coreRequest.kind = vessra::QmbAllocationRequestKind::Tlsf;
    m_core.Alloc(coreRequest, vessra::QmbSuballocationKind::Unknown, privateData);
}

UINT64 BlockMetadata_TLSF::NextListSize(UINT64 size)
{
    constexpr UINT64 kSmallLimit = vessra::QmbBlockMetadata_TLSF::kSmallBufferSize;
    constexpr UINT64 kSmallStep = kSmallLimit / vessra::QmbBlockMetadata_TLSF::kSmallSecondLevelCount;
    if (size > kSmallLimit) {
        // One second-level step: the power of two at the size's top bit, divided by
        // 2^kSecondLevelIndex.
        return size + (UINT64{1} << (vessra::QmbBitScanMsb(size) - vessra::QmbBlockMetadata_TLSF::kSecondLevelIndex));
    }
    if (size > kSmallLimit - kSmallStep) {
        // A further small step would pass the limit, so the answer is the first size beyond the
        // small range.
        return kSmallLimit + 1;
    }
    return size + kSmallStep;
}

} // namespace D3D12Qa
