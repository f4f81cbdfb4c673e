/*
 * Owns one heap together with the metadata that tracks its ranges. Init creates the heap, counts
 * it in the budget and then builds the metadata; the destructor undoes whatever part of that was
 * reached. Metadata() dereferences its pointer, so it may be used only after Init succeeded.
 */
#include "normal_block.h"

#include "allocator_state.h"
#include "block_metadata_linear.h"
#include "block_metadata_tlsf.h"
#include "heap_flags.h"

namespace D3D12Qa {

NormalBlock::NormalBlock(AllocatorState& state, BlockList& list, D3D12_HEAP_TYPE heapType,
                         UINT heapFlags, UINT64 size)
    : m_state(state), m_heapFlags(heapFlags), m_size(size), m_list(list)
{
    m_heapProperties.Type = heapType;
}

NormalBlock::~NormalBlock()
{
    m_state.Host().Delete(m_metadata);
    if (m_heap != nullptr) {
        m_heap->Release();
        m_state.RemoveBlock(m_state.SegmentGroupOf(m_heapProperties), m_size);
    }
}

HRESULT NormalBlock::Init(UINT algorithm, UINT64 heapAlignment)
{
    D3D12_HEAP_DESC desc{};
    desc.SizeInBytes = m_size;
    desc.Properties = m_heapProperties;
    desc.Alignment = heapAlignment;
    SetHeapFlags(desc, m_heapFlags);
    const HRESULT hr = m_state.CreateHeap(desc, &m_heap);
    if (FAILED(hr)) {
        // Null tells the destructor that there is no heap to release and no budget entry to take
        // back.
        m_heap = nullptr;
        return hr;
    }
    m_state.AddBlock(m_state.SegmentGroupOf(m_heapProperties), m_size);

    const HostMemory& host = m_state.Host();
    if (algorithm == kAlgorithmLinear) {
        m_metadata = host.New<BlockMetadata_Linear>(host);
    } else {
        m_metadata = host.New<BlockMetadata_TLSF>(host);
    }
    if (m_metadata == nullptr) {
        // The heap stays counted and owned here; the destructor releases both.
        return E_OUTOFMEMORY;
    }
    m_metadata->Init(m_size);
    return S_OK;
}

} // namespace D3D12Qa
