/*
 * Places allocations inside a growing set of heaps. Allocate takes the list's lock and AllocateOne
 * searches the existing blocks, then creates a new one if flags, block limit and budget permit;
 * CommitPlacement turns the range found into an Allocation and books its bytes. Free returns the
 * range, drops a surplus empty block and moves the list one step closer to sorted order, which the
 * next search relies on to fill the fullest blocks first. Free gives back the range only: it
 * neither deletes the Allocation nor lowers the allocation counters.
 */
#include "block_list.h"

#include "allocator_state.h"

#include <algorithm>
#include <utility>

namespace D3D12Qa {

BlockList::BlockList(AllocatorState& state, D3D12_HEAP_TYPE heapType, UINT heapFlags,
                     UINT64 preferredBlockSize, bool denyMsaa, UINT algorithm)
    : m_state(state), m_heapFlags(heapFlags), m_preferredBlockSize(preferredBlockSize), m_algorithm(algorithm),
      m_denyMsaa(denyMsaa), m_blocks(state.Host().Core())
{
    // The other properties stay zero, meaning UNKNOWN page property and memory pool, as Direct3D
    // 12 requires for heap types other than CUSTOM.
    m_heapProperties.Type = heapType;
}

BlockList::~BlockList()
{
    for (size_t i = m_blocks.size(); i-- > 0;) {
        m_state.Host().Delete(m_blocks[i]);
    }
}

HRESULT BlockList::Allocate(UINT64 size, UINT64 alignment, const AllocationDesc& allocDesc, Allocation** allocation)
{
    // Held through search and heap creation, so that two threads can't be given the same range or
    // both grow the list for want of one block.
    vessra::QmbWriteLock lock(m_mutex, m_state.UseLocks());
    const HRESULT hr = AllocateOne(size, alignment, allocDesc, allocation);
    if (FAILED(hr)) {
        *allocation = nullptr;
    }
    return hr;
}

HRESULT BlockList::AllocateOne(UINT64 size, UINT64 alignment, const AllocationDesc& allocDesc,
                               Allocation** allocation)
{
    // No block is created larger than the preferred size, so such a request is turned away before
    // any search.
    if (size > m_preferredBlockSize) {
        return E_OUTOFMEMORY;
    }
    // Zeroed because the call leaves the record untouched for other heap types; usage 0 and budget
    // 0 then give freeMemory 0, and no block is created.
    BudgetInfo budget{};
    m_state.GetBudgetForHeapType(budget, HeapType());
    // Usage can exceed the budget, and the unsigned subtraction would then wrap to a huge amount
    // of free memory.
    const UINT64 freeMemory = budget.UsageBytes >= budget.BudgetBytes ? 0 : budget.BudgetBytes - budget.UsageBytes;
    // Limits new blocks only; existing ones are still searched. The test uses size, not the
    // preferred block size, because the block may be made smaller below.
    const bool canCreateBlock = (allocDesc.Flags & ALLOCATION_FLAG_NO_NEW_MEMORY) == 0 &&
                                m_blocks.size() < m_maxBlockCount && freeMemory >= size;

    alignment = std::max(alignment, m_minAllocationAlignment);
    const bool topDown = (allocDesc.Flags & ALLOCATION_FLAG_TOP_DOWN) != 0;
    const UINT strategy = allocDesc.Flags & ALLOCATION_FLAG_STRATEGY_MASK;
    for (NormalBlock* block : m_blocks) {
        PlacementRequest request{};
        if (block->Metadata().FindPlacement(size, alignment, topDown, strategy, &request)) {
            return CommitPlacement(*block, request, size, allocDesc, allocation);
        }
    }
    if (!canCreateBlock) {
        return E_OUTOFMEMORY;
    }

    // Small first blocks: halve while the half still beats the largest block and holds two requests.
    UINT64 blockSize = m_preferredBlockSize;
    UINT halvings = 0;
    if (!m_explicitBlockSize) {
        UINT64 largestBlock = 0;
        for (const NormalBlock* block : m_blocks) {
            largestBlock = std::max(largestBlock, block->Size());
        }
        // With a preferred size of 64 MiB and requests of 1 MiB, the first block is 8 MiB. While
        // that is the largest, halving stops at 16, then at 32, and the fourth block gets the full
        // 64.
        for (UINT i = 0; i < kMaxHalvings; ++i) {
            const UINT64 half = blockSize / 2;
            if (half <= largestBlock || half < size * 2) {
                break;
            }
            blockSize = half;
            ++halvings;
        }
    }
    HRESULT hr = blockSize <= freeMemory ? CreateBlock(blockSize) : E_OUTOFMEMORY;
    if (!m_explicitBlockSize) {
        // A retry needs room for one request, not two, and shares the halving limit. For 20 MiB
        // with 40 MiB free, the 64 MiB block is over budget, 32 MiB is tried, and 16 would be too
        // small.
        while (FAILED(hr) && halvings < kMaxHalvings) {
            const UINT64 half = blockSize / 2;
            if (half < size) {
                break;
            }
            blockSize = half;
            ++halvings;
            hr = blockSize <= freeMemory ? CreateBlock(blockSize) : E_OUTOFMEMORY;
        }
    }
    if (FAILED(hr)) {
        return E_OUTOFMEMORY;
    }
    // CreateBlock appends, so the new block is the last one.
    NormalBlock& block = *m_blocks.back();
    PlacementRequest request{};
    if (!block.Metadata().FindPlacement(size, alignment, topDown, strategy, &request)) {
        return E_OUTOFMEMORY;
    }
    return CommitPlacement(block, request, size, allocDesc, allocation);
}

HRESULT BlockList::CommitPlacement(NormalBlock& block, const PlacementRequest& request, UINT64 size,
                                   const AllocationDesc& allocDesc, Allocation** allocation)
{
    // Obtained before the metadata changes, so a failure here leaves the block's ranges as they
    // were.
    Allocation* result = m_state.NewAllocation(size);
    if (result == nullptr) {
        return E_OUTOFMEMORY;
    }
    block.Metadata().Place(request, size, result);
    result->m_packed.kind = static_cast<UINT>(Allocation::Kind::Placed);
    result->m_placed.handle = request.handle;
    result->m_placed.block = &block;
    result->m_privateData = allocDesc.pPrivateData;
    m_state.AddAllocation(m_state.SegmentGroupOf(block.HeapProperties()), size);
    *allocation = result;
    return S_OK;
}

UINT64 BlockList::HeapAlignment() const
{
    // Both deny flags must be set; with just one, some kind of texture is still allowed.
    const bool bufferOnly =
        (m_heapFlags & AllocatorState::kBufferOnlyHeapFlags) == AllocatorState::kBufferOnlyHeapFlags;
    return m_denyMsaa || bufferOnly ? AllocatorState::kSmallHeapAlignment : AllocatorState::kLargeHeapAlignment;
}

HRESULT BlockList::CreateBlock(UINT64 size)
{
    const HostMemory& host = m_state.Host();
    NormalBlock* block = host.New<NormalBlock>(m_state, *this, HeapType(), m_heapFlags, size);
    if (block == nullptr) {
        return E_OUTOFMEMORY;
    }
    const HRESULT hr = block->Init(m_algorithm, HeapAlignment());
    if (FAILED(hr)) {
        host.Delete(block);
        return hr;
    }
    // Added only after Init succeeded, so searches never meet a block without a heap.
    m_blocks.push_back(block);
    return S_OK;
}

size_t BlockList::EmptyBlockCount() const
{
    return static_cast<size_t>(std::count_if(m_blocks.begin(), m_blocks.end(),
                                             [](const NormalBlock* block) { return block->Metadata().IsEmpty(); }));
}

void BlockList::RemoveBlock(size_t index)
{
    // Takes the pointer out of the list without deleting the block; Free does that later.
    m_blocks.remove(index);
}

void BlockList::Free(Allocation* allocation)
{
    // Read before the list's lock is taken, which keeps the budget query out of the locked
    // section.
    bool budgetExceeded = false;
    {
        BudgetInfo budget{};
        m_state.GetBudgetForHeapType(budget, HeapType());
        budgetExceeded = budget.UsageBytes >= budget.BudgetBytes;
    }

    NormalBlock* blockToDestroy = nullptr;
    {
        vessra::QmbWriteLock lock(m_mutex, m_state.UseLocks());
        NormalBlock* block = allocation->m_placed.block;
        block->Metadata().FreeAllocation(allocation->m_placed.handle);

        // Empty blocks are counted, not flagged: a flag cleared when an empty block fills misses
        // another empty block that is still kept.
        if (block->Metadata().IsEmpty()) {
            // The block just emptied is counted too, hence more than 1.
            const bool anotherEmpty = EmptyBlockCount() > 1;
            if ((anotherEmpty || budgetExceeded) && m_blocks.size() > m_minBlockCount) {
                const auto it = std::find(m_blocks.begin(), m_blocks.end(), block);
                RemoveBlock(static_cast<size_t>(it - m_blocks.begin()));
                blockToDestroy = block;
            }
        } else if (EmptyBlockCount() > 0 && m_blocks.size() > m_minBlockCount) {
            // The freed block has room again, so a spare empty one can go. Ascending order tends
            // to put it last, and only that position is checked.
            if (m_blocks.back()->Metadata().IsEmpty()) {
                blockToDestroy = m_blocks.back();
                m_blocks.pop_back();
            }
        }
        if (m_incrementalSort) {
            IncrementalSort();
        }
    }
    // Heaps are released outside the lock.
    m_state.Host().Delete(blockToDestroy);
}

void BlockList::IncrementalSort()
{
    for (size_t i = 1; i < m_blocks.size(); ++i) {
        if (m_blocks[i - 1]->Metadata().FreeBytes() > m_blocks[i]->Metadata().FreeBytes()) {
            // Only pointers move, so the block pointers kept in allocations stay valid. Free bytes
            // of 5, 3, 1 become 3, 5, 1, then 3, 1, 5, then 1, 3, 5 over three calls.
            std::swap(m_blocks[i - 1], m_blocks[i]);
            return;
        }
    }
}

} // namespace D3D12Qa
