#pragma once
// Intrusive list of the dedicated allocations of one memory type; it always locks.

#include "qmb_mutex.h"

#include <cstddef>

namespace vessra {

class QmbAllocation;

class QmbDedicatedAllocationList {
public:
    QmbDedicatedAllocationList() = default;
    QmbDedicatedAllocationList(const QmbDedicatedAllocationList&) = delete;
    QmbDedicatedAllocationList& operator=(const QmbDedicatedAllocationList&) = delete;

    void Register(QmbAllocation* allocation);
    void Remove(QmbAllocation* allocation);

    size_t Count();
    bool IsEmpty() { return Count() == 0; }

private:
    static constexpr bool kUseMutex = true;

    QmbRwMutex m_mutex;
    QmbAllocation* m_first = nullptr;
    QmbAllocation* m_last = nullptr;
    size_t m_count = 0;
};

} // namespace vessra
