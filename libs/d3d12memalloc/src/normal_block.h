#pragma once
// One heap of a block list with the metadata of its ranges.
#include "block_metadata.h"

namespace D3D12Qa {

class AllocatorState;
class BlockList;

class NormalBlock {
public:
    // Placement algorithms of a block list.
    static constexpr UINT kAlgorithmTlsf = 0;
    static constexpr UINT kAlgorithmLinear = 1;

    NormalBlock(AllocatorState& state, BlockList& list, D3D12_HEAP_TYPE heapType, UINT heapFlags,
                UINT64 size);
    // Releases the heap and leaves the budget counters, when Init got that far.
    ~NormalBlock();
    NormalBlock(const NormalBlock&) = delete;
    NormalBlock& operator=(const NormalBlock&) = delete;

    HRESULT Init(UINT algorithm, UINT64 heapAlignment);

    ID3D12Heap* Heap() const { return m_heap; }
    BlockMetadata& Metadata() const { return *m_metadata; }
    UINT64 Size() const { return m_size; }
    BlockList& List() const { return m_list; }
    const D3D12_HEAP_PROPERTIES& HeapProperties() const { return m_heapProperties; }
    UINT HeapFlags() const { return m_heapFlags; }

private:
    AllocatorState& m_state;
    D3D12_HEAP_PROPERTIES m_heapProperties{};
    UINT m_heapFlags;
    UINT64 m_size;
    ID3D12Heap* m_heap = nullptr;
    BlockMetadata* m_metadata = nullptr;
    BlockList& m_list;
};

} // namespace D3D12Qa
