#pragma once
// Linear metadata of a heap: a stack, a double stack or a ring buffer, over the shared core
// without granularity.
#include "block_metadata.h"

#include "vkmemalloc/src/block_metadata_linear.h"

namespace D3D12Qa {

class BlockMetadata_Linear final : public CoreBlockMetadata<vessra::QmbBlockMetadata_Linear> {
public:
    // Request kinds carried in PlacementRequest::algorithmData.
    static constexpr UINT64 kUpperAddress = 0;
    static constexpr UINT64 kEndOfFirst = 1;
    static constexpr UINT64 kEndOfSecond = 2;

    using PrivateDataCheck = vessra::QmbBlockMetadata_Linear::UserDataCheck;

    // check: Validate's test of a live entry against its private data; the default reads an
    // Allocation.
    explicit BlockMetadata_Linear(const HostMemory& hostMemory, PrivateDataCheck check = &MatchesAllocation);

    bool FindPlacement(UINT64 size, UINT64 alignment, bool topDown, UINT strategy,
                       PlacementRequest* request) override;
    void Place(const PlacementRequest& request, UINT64 size, void* privateData) override;

    static bool MatchesAllocation(const void* privateData, vessra::QmbAllocHandle handle, UINT64 size);
};

} // namespace D3D12Qa
