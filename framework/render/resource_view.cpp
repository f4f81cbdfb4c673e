/*
 * Keeps the slot budget of each view heap type and turns requests into views. The typed Allocate
 * functions pick a heap and go through AllocateViews, which first reserves a slot range under the
 * lock and then has the backend's CreateView build a view over it. Slot numbers only grow, so
 * ranges from successive reservations never overlap.
 */
#include "resource_view.h"

#include "core/assert.h"

namespace vessra
{
    ResourceViewAllocator::ResourceViewAllocator(const uint32_t (&capacity)[kResourceViewHeapTypeCount])
    {
        // The array reference fixes the length at compile time, so a caller cannot pass too few
        // capacities. The order is that of ResourceViewHeapType.
        for (uint32_t i = 0; i < kResourceViewHeapTypeCount; ++i)
            m_capacity[i] = capacity[i];
    }

    uint32_t ResourceViewAllocator::GetAllocatedCount(ResourceViewHeapType heapType) const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_allocated[static_cast<uint32_t>(heapType)];
    }

    uint32_t ResourceViewAllocator::Reserve(ResourceViewHeapType heapType, uint32_t count)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const uint32_t heap = static_cast<uint32_t>(heapType);
        // Compared in 64 bits so a huge count cannot wrap past the check.
        if (static_cast<uint64_t>(m_allocated[heap]) + count > m_capacity[heap])
            CriticalError(L"Resource view allocator has run out of memory, please increase its size.");
        // The old count is the first free slot. With 10 of 16 slots taken, a request for 4 returns
        // 10 and leaves the count at 14; a further request for 3 would be critical.
        const uint32_t firstSlot = m_allocated[heap];
        m_allocated[heap] += count;
        return firstSlot;
    }

    std::unique_ptr<ResourceView> ResourceViewAllocator::AllocateViews(ResourceViewHeapType heapType, uint32_t count)
    {
        // CreateView runs after Reserve has released the lock, so backend creation on several
        // threads is not serialised here.
        const uint32_t                firstSlot = Reserve(heapType, count);
        std::unique_ptr<ResourceView> pView     = CreateView(heapType, firstSlot, count);
        // A failed creation returns null to the caller, and its slots stay counted as used.
        if (!pView)
            LogError(L"Could not allocate ResourceView");
        return pView;
    }

    std::unique_ptr<ResourceView> ResourceViewAllocator::AllocateCPUResourceViews(uint32_t count)
    {
        return AllocateViews(ResourceViewHeapType::CPUResourceView, count);
    }

    std::unique_ptr<ResourceView> ResourceViewAllocator::AllocateGPUResourceViews(uint32_t count)
    {
        return AllocateViews(ResourceViewHeapType::GPUResourceView, count);
    }

    std::unique_ptr<ResourceView> ResourceViewAllocator::AllocateGPUSamplerViews(uint32_t count)
    {
        return AllocateViews(ResourceViewHeapType::GPUSamplerView, count);
    }

    std::unique_ptr<ResourceView> ResourceViewAllocator::AllocateCPURenderViews(uint32_t count)
    {
        return AllocateViews(ResourceViewHeapType::CPURenderView, count);
    }

    std::unique_ptr<ResourceView> ResourceViewAllocator::AllocateCPUDepthViews(uint32_t count)
    {
        return AllocateViews(ResourceViewHeapType::CPUDepthView, count);
    }

} // namespace vessra
