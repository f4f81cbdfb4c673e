#pragma once
// The blocks (heaps) of one heap type and heap-flag combination, kept roughly in ascending order
// of free bytes so that placement tries the fullest first.
#include "d3d12memalloc/d3d12qa.h"
#include "normal_block.h"

#include "vkmemalloc/src/qmb_mutex.h"
#include "vkmemalloc/src/qmb_vector.h"

#include <cstdint>

namespace D3D12Qa {

class AllocatorState;

class BlockList {
public:
    // A list's first blocks are 1/8, 1/4 and 1/2 of the preferred size.
    static constexpr UINT kMaxHalvings = 3;

    BlockList(AllocatorState& state, D3D12_HEAP_TYPE heapType, UINT heapFlags, UINT64 preferredBlockSize,
              bool denyMsaa, UINT algorithm = NormalBlock::kAlgorithmTlsf);
    // Destroys the blocks from the last to the first.
    ~BlockList();
    BlockList(const BlockList&) = delete;
    BlockList& operator=(const BlockList&) = delete;

    // A placed allocation (no resource yet) or E_OUTOFMEMORY.
    HRESULT Allocate(UINT64 size, UINT64 alignment, const AllocationDesc& allocDesc, Allocation** allocation);
    // Frees a placed allocation's range; keeps at most one empty block.
    void Free(Allocation* allocation);

    D3D12_HEAP_TYPE HeapType() const { return m_heapProperties.Type; }
    UINT HeapFlags() const { return m_heapFlags; }
    UINT64 PreferredBlockSize() const { return m_preferredBlockSize; }
    size_t BlockCount() const { return m_blocks.size(); }
    const NormalBlock& BlockAt(size_t index) const { return *m_blocks[index]; }
    size_t EmptyBlockCount() const;

private:
    HRESULT AllocateOne(UINT64 size, UINT64 alignment, const AllocationDesc& allocDesc, Allocation** allocation);
    HRESULT CreateBlock(UINT64 size);
    HRESULT CommitPlacement(NormalBlock& block, const PlacementRequest& request, UINT64 size,
                            const AllocationDesc& allocDesc, Allocation** allocation);
    UINT64 HeapAlignment() const;
    // One swap per call: the first pair out of ascending free-bytes order.
    void IncrementalSort();
    void RemoveBlock(size_t index);

    AllocatorState& m_state;
    D3D12_HEAP_PROPERTIES m_heapProperties{};
    UINT m_heapFlags;
    UINT64 m_preferredBlockSize;
    size_t m_minBlockCount = 0;
    size_t m_maxBlockCount = SIZE_MAX;
    bool m_explicitBlockSize = false;
    UINT64 m_minAllocationAlignment = 1;
    UINT m_algorithm;
    bool m_denyMsaa;
    vessra::QmbRwMutex m_mutex;
    vessra::QmbVector<NormalBlock*> m_blocks;
    bool m_incrementalSort = true;
};

} // namespace D3D12Qa
