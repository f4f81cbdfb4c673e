/*
 * Hands out pieces of one fixed block of host memory and takes them back through a free list that
 * is sorted, free of overlaps and guarded by one mutex. A request is validated, then carved from
 * the first range that holds it; the blocking form sleeps until returned space is enough, the
 * trying form gives null. The heap owns each reservation record while it is active, and callers
 * hold a bare pointer to it. An upload context gathers such pointers for its batch and returns
 * them together. InitAllocator has to finish before the first request.
 */
#include "upload_heap.h"

#include "gpu_resource.h"

#include "core/assert.h"
#include "core/framework.h"

#include <algorithm>

namespace vessra
{
    namespace
    {
        // Works only for a power of two, where alignment - 1 is a mask of the low bits. With
        // alignment 256, 100 becomes 355 and is cut to 256, while 256 stays 256.
        uint64_t AlignUp(uint64_t value, uint64_t alignment)
        {
            return (value + alignment - 1) & ~(alignment - 1);
        }

        uint8_t* AlignUp(uint8_t* pointer, uint64_t alignment)
        {
            return reinterpret_cast<uint8_t*>(AlignUp(reinterpret_cast<uintptr_t>(pointer), alignment));
        }
    } // namespace

    UploadHeap::~UploadHeap() = default;

    void UploadHeap::InitAllocator(uint8_t* pBase, uint64_t size)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_pDataBegin = pBase;
        m_size       = size;
        m_pDataEnd   = pBase + size;
        m_availableRanges.clear();
        m_availableRanges.push_back({ m_pDataBegin, m_pDataEnd, m_size });
    }

    // Runs before the mutex is taken, on values that only InitAllocator sets here. Passing means
    // that the request fits once every reservation is back, so a blocked caller is not waiting for
    // the impossible.
    uint64_t UploadHeap::ValidateRequest(uint64_t size, uint64_t alignment, uint32_t count) const
    {
        if (m_pDataBegin == nullptr)
            CriticalError(L"The upload heap has no memory to hand out.");
        if (alignment == 0 || (alignment & (alignment - 1)) != 0)
            CriticalError(L"Upload heap alignment %llu is not a power of two.", static_cast<unsigned long long>(alignment));

        // Each item is charged its aligned size: three items of 100 bytes at alignment 256 take
        // 768 bytes.
        const uint64_t total = count * AlignUp(size, alignment);
        // Even the empty heap must hold the request after aligning its start.
        const uint64_t startGap = static_cast<uint64_t>(AlignUp(m_pDataBegin, alignment) - m_pDataBegin);
        if (total >= m_size || total + startGap > m_size)
            CriticalError(L"Resource will not fit into upload heap. Please make it bigger");
        return total;
    }

    TransferInfo* UploadHeap::TryReserveLocked(uint64_t totalSize, uint64_t itemSize, uint64_t alignment, uint32_t count)
    {
        for (auto range = m_availableRanges.begin(); range != m_availableRanges.end(); ++range)
        {
            uint8_t*       aligned = AlignUp(range->pStart, alignment);
            // The bytes skipped to reach the alignment have to fit as well. A range starting at
            // offset 100 with alignment 256 has a gap of 156, so 768 bytes of items need 924.
            const uint64_t gap     = static_cast<uint64_t>(aligned - range->pStart);
            if (range->Size < gap + totalSize)
                continue;

            auto pInfo    = std::make_unique<TransferInfo>();
            // The reservation starts at the range's own start, gap included, so returning it
            // restores the whole piece and leaves no sliver behind.
            pInfo->pStart = range->pStart;
            pInfo->pEnd   = aligned + totalSize;
            pInfo->Size   = static_cast<uint64_t>(pInfo->pEnd - pInfo->pStart);
            uint8_t* pItem = pInfo->pStart;
            for (uint32_t i = 0; i < count; ++i)
            {
                pItem = AlignUp(pItem, alignment);
                pInfo->DataPointers.push_back(pItem);
                pItem += itemSize;
            }

            // Carved from the front, so the list stays sorted; an emptied range goes away.
            range->pStart = pInfo->pEnd;
            range->Size   = static_cast<uint64_t>(range->pEnd - range->pStart);
            if (range->Size == 0)
                m_availableRanges.erase(range);

            // Taken before the move empties pInfo. The record stays at this address while the
            // vector grows, because the vector holds only the owning pointer.
            TransferInfo* pResult = pInfo.get();
            m_activeTransfers.push_back(std::move(pInfo));
            return pResult;
        }
        return nullptr;
    }

    TransferInfo* UploadHeap::BeginResourceTransfer(uint64_t size, uint64_t alignment, uint32_t count)
    {
        const uint64_t total = ValidateRequest(size, alignment, count);
        std::unique_lock<std::mutex> lock(m_mutex);
        TransferInfo* pInfo = nullptr;
        // The predicate makes the reservation itself, under the lock, both before the first sleep
        // and after each wake, so no other thread can take the space between check and use.
        m_allocationCV.wait(lock, [&] {
            pInfo = TryReserveLocked(total, size, alignment, count);
            return pInfo != nullptr;
        });
        return pInfo;
    }

    TransferInfo* UploadHeap::TryBeginResourceTransfer(uint64_t size, uint64_t alignment, uint32_t count)
    {
        const uint64_t total = ValidateRequest(size, alignment, count);
        std::lock_guard<std::mutex> lock(m_mutex);
        return TryReserveLocked(total, size, alignment, count);
    }

    void UploadHeap::EndResourceTransfer(TransferInfo* pTransferInfo)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            auto active = std::find_if(m_activeTransfers.begin(), m_activeTransfers.end(),
                                       [pTransferInfo](const std::unique_ptr<TransferInfo>& p) { return p.get() == pTransferInfo; });
            if (active == m_activeTransfers.end())
                CriticalError(L"Upload heap reservation returned twice or never handed out.");

            // Copied because erasing the active entry below destroys the record that pTransferInfo
            // points to.
            const AllocationBlock block = { pTransferInfo->pStart, pTransferInfo->pEnd, pTransferInfo->Size };
            auto insertAt = std::find_if(m_availableRanges.begin(), m_availableRanges.end(),
                                         [&block](const AllocationBlock& range) { return range.pStart >= block.pEnd; });
            m_availableRanges.insert(insertAt, block);

            // Merge touching neighbours, from the back.
            for (size_t i = m_availableRanges.size(); i-- > 1;)
            {
                // Going backwards keeps the smaller indices valid after an erase. Returning [256,
                // 512) between [0, 256) and [512, 1024) first gives [256, 1024), then [0, 1024).
                AllocationBlock& previous = m_availableRanges[i - 1];
                if (previous.pEnd == m_availableRanges[i].pStart)
                {
                    previous.pEnd = m_availableRanges[i].pEnd;
                    previous.Size += m_availableRanges[i].Size;
                    m_availableRanges.erase(m_availableRanges.begin() + static_cast<std::ptrdiff_t>(i));
                }
            }
            m_activeTransfers.erase(active);
        }
        // Every waiter looks again: several of them may fit now.
        m_allocationCV.notify_all();
    }

    size_t UploadHeap::GetFreeRangeCount() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_availableRanges.size();
    }

    // The sum may be spread over several ranges, so a request smaller than it can still fail to
    // fit.
    uint64_t UploadHeap::GetFreeSize() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        uint64_t total = 0;
        for (const AllocationBlock& range : m_availableRanges)
            total += range.Size;
        return total;
    }

    //////////////////////////////////////////////////////////////////////////

    UploadContext::~UploadContext() = default;

    // Call once the GPU has finished with the batch. The list is emptied afterwards, since
    // returning a reservation twice is a critical error.
    void UploadContext::ReleaseTransferInfos()
    {
        UploadHeap* pHeap = GetUploadHeap();
        for (TransferInfo* pInfo : m_transferInfos)
            pHeap->EndResourceTransfer(pInfo);
        m_transferInfos.clear();
    }

    TransferInfo* UploadContext::ReserveUploadSpace(uint64_t size, uint64_t alignment, uint32_t count)
    {
        UploadHeap*   pHeap = GetUploadHeap();
        // Trying first means the batch is executed early only when the heap has no room at the
        // moment.
        TransferInfo* pInfo = pHeap->TryBeginResourceTransfer(size, alignment, count);
        if (!pInfo)
        {
            // Waiting while holding space would wait for this context itself.
            if (!m_transferInfos.empty())
                Flush();
            pInfo = pHeap->BeginResourceTransfer(size, alignment, count);
        }
        m_transferInfos.push_back(pInfo);
        return pInfo;
    }

} // namespace vessra
