#pragma once
// Two-level segregated-fit metadata of a heap: the shared core without granularity.
#include "block_metadata.h"

#include "vkmemalloc/src/block_metadata_tlsf.h"

namespace D3D12Qa {

class BlockMetadata_TLSF final : public CoreBlockMetadata<vessra::QmbBlockMetadata_TLSF> {
public:
    explicit BlockMetadata_TLSF(const HostMemory& hostMemory) : CoreBlockMetadata(hostMemory) {}

    // Top-down is ignored: regions are always taken from their low end.
    bool FindPlacement(UINT64 size, UINT64 alignment, bool topDown, UINT strategy,
                       PlacementRequest* request) override;
    void Place(const PlacementRequest& request, UINT64 size, void* privateData) override;

    // Size of the list searched after a size's own list.
    static UINT64 NextListSize(UINT64 size);
    UINT ListCount() const { return m_core.ListCount(); }
    static UINT ListIndexOf(UINT64 size) { return vessra::QmbBlockMetadata_TLSF::GetListIndex(size); }
};

// The core's strategy bits for the ALLOCATION_FLAG_SEARCH_* bits, tested in the same order.
uint32_t CoreStrategy(UINT strategy);

} // namespace D3D12Qa
