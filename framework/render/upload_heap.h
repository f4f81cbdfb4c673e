#pragma once

#include "gpu_resource.h"

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace vessra
{
    class UploadHeapInternal;
    class UploadContextInternal;

    // One reservation of the upload heap: the range [pStart, pEnd) and one aligned CPU pointer per item.
    struct TransferInfo
    {
        uint8_t*              pStart = nullptr;
        uint8_t*              pEnd   = nullptr;
        uint64_t              Size   = 0;
        std::vector<uint8_t*> DataPointers;

        uint8_t* DataPtr(uint32_t index) const { return DataPointers[index]; }
    };

    // One persistently mapped host buffer through which initial data reaches GPU resources.
    // Reservations are first fit from a sorted free list; a reservation that does not fit waits
    // until enough space comes back.
    class UploadHeap
    {
    public:
        static std::unique_ptr<UploadHeap> CreateUploadHeap();

        virtual ~UploadHeap();

        UploadHeap(const UploadHeap&)            = delete;
        UploadHeap& operator=(const UploadHeap&) = delete;

        virtual UploadHeapInternal*       GetImpl()       = 0;
        virtual const UploadHeapInternal* GetImpl() const = 0;

        // Reserves count items of size bytes, each aligned to alignment (a power of two); blocks
        // until they fit. A request that can never fit is a critical error.
        TransferInfo* BeginResourceTransfer(uint64_t size, uint64_t alignment, uint32_t count);
        // As BeginResourceTransfer, but returns null at once when the request does not fit now.
        TransferInfo* TryBeginResourceTransfer(uint64_t size, uint64_t alignment, uint32_t count);
        // Gives a reservation back once the GPU has finished reading it; wakes every waiter.
        void EndResourceTransfer(TransferInfo* pTransferInfo);

        GPUResource* GetResource() const { return m_pResource.get(); }
        uint8_t*     BasePtr() const { return m_pDataBegin; }
        uint64_t     GetSize() const { return m_size; }

        // Bookkeeping views for tests and statistics.
        size_t   GetFreeRangeCount() const;
        uint64_t GetFreeSize() const;

    protected:
        UploadHeap() = default;

        // Makes [pBase, pBase + size) the single free range.
        void InitAllocator(uint8_t* pBase, uint64_t size);

        std::unique_ptr<GPUResource> m_pResource;
        uint64_t                     m_size       = 0;
        uint8_t*                     m_pDataEnd   = nullptr;
        uint8_t*                     m_pDataBegin = nullptr;

    private:
        struct AllocationBlock
        {
            uint8_t* pStart = nullptr;
            uint8_t* pEnd   = nullptr;
            uint64_t Size   = 0;
        };

        // Carves a reservation from the first range that holds it; null when none does. Call
        // under the mutex.
        TransferInfo* TryReserveLocked(uint64_t totalSize, uint64_t itemSize, uint64_t alignment, uint32_t count);
        uint64_t      ValidateRequest(uint64_t size, uint64_t alignment, uint32_t count) const;

        std::vector<AllocationBlock>               m_availableRanges;
        std::vector<std::unique_ptr<TransferInfo>> m_activeTransfers;
        mutable std::mutex                         m_mutex;
        std::condition_variable                    m_allocationCV;
    };

    // A batch of uploads on a copy-queue list and a graphics-queue list executed together; it
    // returns its reservations when deleted.
    class UploadContext
    {
    public:
        static std::unique_ptr<UploadContext> CreateUploadContext();

        virtual ~UploadContext();

        UploadContext(const UploadContext&)            = delete;
        UploadContext& operator=(const UploadContext&) = delete;

        // Submits what was recorded and waits for it.
        virtual void Execute() = 0;

        virtual UploadContextInternal*       GetImpl()       = 0;
        virtual const UploadContextInternal* GetImpl() const = 0;

        // Reserves upload space for this batch. When the heap is too full and this context holds
        // reservations itself, the recorded work is executed and its space returned before
        // waiting, so a context never waits for space it holds.
        TransferInfo* ReserveUploadSpace(uint64_t size, uint64_t alignment, uint32_t count);

        const std::vector<TransferInfo*>& GetTransferInfos() const { return m_transferInfos; }

    protected:
        UploadContext() = default;

        // Executes the recorded work, returns every reservation and starts fresh lists.
        virtual void Flush() = 0;
        void         ReleaseTransferInfos();

        std::vector<TransferInfo*> m_transferInfos;
    };

} // namespace vessra
