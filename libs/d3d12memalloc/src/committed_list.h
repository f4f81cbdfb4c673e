#pragma once
// The live committed and own-heap allocations of one heap type, linked through the allocations.
#include "d3d12memalloc/d3d12qa.h"

#include "vkmemalloc/src/qmb_mutex.h"

namespace D3D12Qa {

class CommittedList {
public:
    CommittedList(bool useLocks, D3D12_HEAP_TYPE heapType) : m_useLocks(useLocks), m_heapType(heapType) {}
    CommittedList(const CommittedList&) = delete;
    CommittedList& operator=(const CommittedList&) = delete;

    // Appends at the tail.
    void Register(Allocation* allocation);
    void Unregister(Allocation* allocation);

    D3D12_HEAP_TYPE HeapType() const { return m_heapType; }
    size_t Count() const { return m_count; }

private:
    bool m_useLocks;
    D3D12_HEAP_TYPE m_heapType;
    vessra::QmbRwMutex m_mutex;
    Allocation* m_first = nullptr;
    Allocation* m_last = nullptr;
    size_t m_count = 0;
};

} // namespace D3D12Qa
