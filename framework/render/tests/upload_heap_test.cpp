/*
 * Tests how the upload heap reserves, aligns, returns and merges ranges, using ordinary memory in
 * place of a GPU buffer. BeginResourceTransfer hands out a TransferInfo and waits when there is no
 * room yet, TryBeginResourceTransfer returns null in that case, and EndResourceTransfer gives the
 * range back. Requests that could not succeed even on an empty heap throw an int.
 */
#include "render/upload_heap.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <thread>

namespace vessra
{
    namespace
    {
        constexpr uint64_t kMiB = 1ull << 20;

        // The heap's bookkeeping over plain memory: no device needed.
        class MemoryUploadHeap final : public UploadHeap
        {
        public:
            // Offsets that are multiples of 256 or 512 become equally aligned addresses only
            // because the base itself is aligned more strictly. std::aligned_alloc also wants
            // sizes that are multiples of this value, which whole MiB are.
            static constexpr uint64_t kBaseAlignment = 4096;

            explicit MemoryUploadHeap(uint64_t size)
                : m_memory(static_cast<uint8_t*>(std::aligned_alloc(kBaseAlignment, size)), &std::free)
            {
                InitAllocator(m_memory.get(), size);
            }

            UploadHeapInternal*       GetImpl() override { return nullptr; }
            const UploadHeapInternal* GetImpl() const override { return nullptr; }

        private:
            // Memory from std::aligned_alloc has to be released with std::free, not with delete.
            std::unique_ptr<uint8_t, decltype(&std::free)> m_memory;
        };
    } // namespace

    TEST(UploadHeap, ItemsAreAlignedAndPacked)
    {
        MemoryUploadHeap heap(kMiB);
        // Each 1000-byte item is rounded up to 1024, the last one included, so three take 3072
        // bytes.
        TransferInfo*    pInfo = heap.BeginResourceTransfer(1000, 256, 3);
        ASSERT_EQ(pInfo->DataPointers.size(), 3u);
        EXPECT_EQ(pInfo->DataPtr(0), heap.BasePtr());
        EXPECT_EQ(pInfo->DataPtr(1) - pInfo->DataPtr(0), 1024);
        EXPECT_EQ(pInfo->DataPtr(2) - pInfo->DataPtr(1), 1024);
        EXPECT_EQ(pInfo->Size, 3072u);
        EXPECT_EQ(heap.GetFreeSize(), kMiB - 3072);
        heap.EndResourceTransfer(pInfo);
        EXPECT_EQ(heap.GetFreeSize(), kMiB);
    }

    TEST(UploadHeap, ReturnedRangesMergeInEitherOrder)
    {
        // Returning A first makes B merge with the range before it; returning B first makes A
        // merge with the range after it.
        for (bool firstFirst : { true, false })
        {
            SCOPED_TRACE(firstFirst);
            MemoryUploadHeap heap(kMiB);
            TransferInfo*    pA = heap.BeginResourceTransfer(4096, 256, 1);
            TransferInfo*    pB = heap.BeginResourceTransfer(4096, 256, 1);
            TransferInfo*    pC = heap.BeginResourceTransfer(4096, 256, 1);
            heap.EndResourceTransfer(firstFirst ? pA : pB);
            heap.EndResourceTransfer(firstFirst ? pB : pA);
            EXPECT_EQ(heap.GetFreeRangeCount(), 2u); // [A+B] and the tail after C
            // C lies between the two free ranges, so its return has to join both sides at once.
            heap.EndResourceTransfer(pC);
            EXPECT_EQ(heap.GetFreeRangeCount(), 1u);
            EXPECT_EQ(heap.GetFreeSize(), kMiB);
        }
    }

    TEST(UploadHeap, UnalignedRangeServesOnlyWithItsGap)
    {
        MemoryUploadHeap heap(kMiB);
        // 100 bytes at alignment 4 leave the free range starting 100 bytes in.
        TransferInfo* pSmall   = heap.BeginResourceTransfer(100, 4, 1);
        // The free range starts at 100 and the next multiple of 512 is 512, so 412 bytes go unused
        // in front of the data.
        TransferInfo* pAligned = heap.BeginResourceTransfer(1000, 512, 1);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(pAligned->DataPtr(0)) % 512, 0u);
        EXPECT_EQ(pAligned->pStart, pSmall->pEnd); // the gap belongs to the reservation
        heap.EndResourceTransfer(pSmall);
        heap.EndResourceTransfer(pAligned);
        // Would come out 412 bytes short if the gap were not returned with the reservation.
        EXPECT_EQ(heap.GetFreeSize(), kMiB);
    }

    TEST(UploadHeap, RequestsThatCanNeverFitAreCritical)
    {
        MemoryUploadHeap heap(kMiB);
        EXPECT_THROW(heap.BeginResourceTransfer(kMiB, 256, 1), int);
        // Two items of half the heap add up to the whole of it, so the total is refused just like
        // the single request above.
        EXPECT_THROW(heap.BeginResourceTransfer(kMiB / 2, 256, 2), int);
        EXPECT_THROW(heap.BeginResourceTransfer(16, 3, 1), int); // not a power of two
        // Leaves 520192 bytes free, 4096 fewer than the half heap asked for next.
        TransferInfo* pHeld = heap.TryBeginResourceTransfer(kMiB / 2 + 4096, 256, 1);
        ASSERT_NE(pHeld, nullptr);
        EXPECT_EQ(heap.TryBeginResourceTransfer(kMiB / 2, 256, 1), nullptr); // fits later, not now
        heap.EndResourceTransfer(pHeld);
        TransferInfo* pHalf = heap.TryBeginResourceTransfer(kMiB / 2, 256, 1);
        EXPECT_NE(pHalf, nullptr);
    }

    TEST(UploadHeap, EveryWaiterThatFitsWakesUp)
    {
        // With 50 of 64 MiB held, 14 remain, too few for either waiter. Later 40 + 20 = 60 MiB fit
        // together.
        MemoryUploadHeap heap(64 * kMiB);
        TransferInfo*    pHeld = heap.BeginResourceTransfer(50 * kMiB, 256, 1);

        // Neither fits beside the 50 MiB; both fit once it is back.
        auto waiter = [&heap](uint64_t size) {
            TransferInfo* pInfo = heap.BeginResourceTransfer(size, 256, 1);
            return pInfo;
        };
        // Each request blocks its caller, so it needs a thread of its own.
        std::future<TransferInfo*> first  = std::async(std::launch::async, waiter, 40 * kMiB);
        std::future<TransferInfo*> second = std::async(std::launch::async, waiter, 20 * kMiB);
        constexpr auto kSettle = std::chrono::milliseconds(100);
        // A timeout here means the request is still waiting, as it should be.
        EXPECT_EQ(first.wait_for(kSettle), std::future_status::timeout);
        EXPECT_EQ(second.wait_for(kSettle), std::future_status::timeout);

        // This single return must wake both waiters. If only one were woken, the other would sleep
        // on, as no further return comes before the checks.
        heap.EndResourceTransfer(pHeld);
        constexpr auto kLimit = std::chrono::seconds(10);
        ASSERT_EQ(first.wait_for(kLimit), std::future_status::ready);
        ASSERT_EQ(second.wait_for(kLimit), std::future_status::ready);
        heap.EndResourceTransfer(first.get());
        heap.EndResourceTransfer(second.get());
        EXPECT_EQ(heap.GetFreeSize(), 64 * kMiB);
    }

    TEST(UploadHeap, ReturningUnknownReservationIsCritical)
    {
        MemoryUploadHeap heap(kMiB);
        TransferInfo*    pInfo = heap.BeginResourceTransfer(64, 64, 1);
        // Never handed out by the heap, so returning it must be refused while the real reservation
        // stays valid and can still be returned.
        TransferInfo     stranger;
        EXPECT_THROW(heap.EndResourceTransfer(&stranger), int);
        heap.EndResourceTransfer(pInfo);
    }

} // namespace vessra
