/*
 * Manages one block of device memory as a chain of neighbouring ranges, with the free ranges also
 * linked into lists by size, so that a fitting one is found without walking the chain. The last
 * range, the null block, is the free tail: it is in no list and may be empty.
 * CreateAllocationRequest picks a free range, Alloc splits it, and Free merges it back with free
 * neighbours, so two free ranges never touch. A request names its range by pointer, so it must
 * reach Alloc before anything else changes the metadata. Init has to run before the other methods.
 */
#include "block_metadata_tlsf.h"

#include "allocation.h"
#include "host_memory.h"
#include "qmb_math.h"
#include "qmb_vector.h"

#include <vkmemalloc/qmb.h>

#include <algorithm>
#include <cassert>
#include <cstdlib>

namespace vessra {

namespace {

// Width of one list of class 0. CreateAllocationRequest adds it to a small size to reach the next
// list.
constexpr uint32_t kSmallSizeStep =
    static_cast<uint32_t>(QmbBlockMetadata_TLSF::kSmallBufferSize / QmbBlockMetadata_TLSF::kSmallSecondLevelCount);
// Lists of class 0 come first, so the lists of class c start at (c - 1) * 32 + 4.
constexpr uint32_t kSecondLevelCount = 1u << QmbBlockMetadata_TLSF::kSecondLevelIndex;
// Strategy bits that select a search other than the default one.
constexpr uint32_t kNamedStrategies =
    QMB_ALLOC_STRATEGY_FIRST_FIT | QMB_ALLOC_STRATEGY_BEST_FIT | QMB_ALLOC_STRATEGY_LOWEST_OFFSET;

// Each failed QMB_VALIDATE returns through here, so one breakpoint catches whichever check breaks.
bool ValidateFail()
{
    return false;
}

// Returns from the enclosing function, so it fits only functions that return bool. The do/while
// keeps it a single statement under an unbraced if.
#define QMB_VALIDATE(cond)         \
    do {                           \
        if (!(cond)) {             \
            return ValidateFail(); \
        }                          \
    } while (false)

// A handle is the address of the block's record. It goes stale once the record is given back to
// m_blockAllocator, by a merge or by Clear, and 0 stands for no allocation, so it must not be
// passed to a method that looks up a block.
QmbTlsfBlock* ToBlock(QmbAllocHandle handle)
{
    return reinterpret_cast<QmbTlsfBlock*>(handle);
}

QmbAllocHandle ToHandle(const QmbTlsfBlock* block)
{
    return reinterpret_cast<QmbAllocHandle>(block);
}

} // namespace

QmbBlockMetadata_TLSF::QmbBlockMetadata_TLSF(const VkAllocationCallbacks* callbacks, VkDeviceSize granularity)
    : QmbBlockMetadata(callbacks, granularity), m_blockAllocator(callbacks, kFirstBlockRecords),
      m_pageTable(callbacks, granularity)
{
}

QmbBlockMetadata_TLSF::~QmbBlockMetadata_TLSF()
{
    QmbFree(AllocationCallbacks(), m_freeList);
    // The block records, the null block's included, are released together with their allocator, so
    // the chain need not be walked.
    m_blockAllocator.Clear();
}

// Unlinks a block from its list and puts it in front: A, B, C becomes C, A, B when C is moved. The
// block must be in the list of listIndex and must not be its head already, since a head has a null
// prevFree, which the first statement reads through.
void QmbBlockMetadata_TLSF::MoveToListHead(QmbTlsfBlock& block, uint32_t listIndex)
{
    block.prevFree->nextFree = block.nextFree;
    if (block.nextFree != nullptr) {
        block.nextFree->prevFree = block.prevFree;
    }
    block.prevFree = nullptr;
    block.nextFree = m_freeList[listIndex];
    m_freeList[listIndex] = &block;
    if (block.nextFree != nullptr) {
        block.nextFree->prevFree = &block;
    }
}

inline QmbTlsfBlock* QmbBlockMetadata_TLSF::NewBlock()
{
    QmbTlsfBlock* block = m_blockAllocator.Alloc();
    if (block == nullptr) {
        // Block records cannot be dropped without corrupting the block's range list.
        std::abort();
    }
    return block;
}

void QmbBlockMetadata_TLSF::Init(VkDeviceSize size)
{
    QmbBlockMetadata::Init(size);
    // The page table is set up only for granularities above kSmallBufferSize. Smaller ones are met
    // in CreateAllocationRequest by rounding the sizes of images.
    if (Granularity() > kSmallBufferSize && !m_pageTable.Init(size)) {
        std::abort();
    }

    // At first the null block spans the whole memory and the free lists are empty, so the first
    // allocation is carved from it.
    m_nullBlock = NewBlock();
    m_nullBlock->size = size;
    m_nullBlock->offset = 0;
    m_nullBlock->prevPhysical = nullptr;
    m_nullBlock->nextPhysical = nullptr;
    m_nullBlock->MarkFree();
    m_nullBlock->nextFree = nullptr;

    const uint8_t memoryClass = SizeToMemoryClass(size);
    const uint16_t secondIndex = SizeToSecondIndex(size, memoryClass);
    // The list for the full block size has to be the last one. With class 2 and second index 3 the
    // count is 32 + 3 + 1 + 4 = 40, and that size has list index 32 + 4 + 3 = 39. Class 0 gives 5
    // lists, whatever the second index.
    m_listsCount = (memoryClass == 0 ? 0 : (memoryClass - 1u) * kSecondLevelCount + secondIndex) + 1 +
                   kSmallSecondLevelCount;
    m_memoryClasses = static_cast<uint8_t>(memoryClass + 2);
    std::fill(std::begin(m_innerIsFreeBitmap), std::end(m_innerIsFreeBitmap), 0u);

    m_freeList = static_cast<QmbTlsfBlock**>(
        QmbMalloc(AllocationCallbacks(), sizeof(QmbTlsfBlock*) * m_listsCount, alignof(QmbTlsfBlock*)));
    if (m_freeList == nullptr) {
        std::abort();
    }
    std::fill(m_freeList, m_freeList + m_listsCount, nullptr);
}

// Recomputes the totals from the chain and compares them with the stored counters. Each block is
// also searched for in a free list, so the cost can grow with the square of the number of blocks.
bool QmbBlockMetadata_TLSF::Validate() const
{
    QMB_VALIDATE(SumFreeSize() <= Size());

    // The null block is free space but is left out of m_blocksFreeCount, so its size starts both
    // sums while freeCount starts at 0.
    VkDeviceSize calculatedSize = m_nullBlock->size;
    VkDeviceSize calculatedFreeSize = m_nullBlock->size;
    size_t allocationCount = 0;
    size_t freeCount = 0;

    // Every list head is free and unlinked backward; every next free block links back.
    for (uint32_t list = 0; list < m_listsCount; ++list) {
        const QmbTlsfBlock* block = m_freeList[list];
        if (block != nullptr) {
            QMB_VALIDATE(block->IsFree());
            QMB_VALIDATE(block->prevFree == nullptr);
            while (block->nextFree != nullptr) {
                QMB_VALIDATE(block->nextFree->IsFree());
                QMB_VALIDATE(block->nextFree->prevFree == block);
                block = block->nextFree;
            }
        }
    }

    QmbVector<uint32_t> pageCounts(AllocationCallbacks());
    if (m_pageTable.IsEnabled()) {
        pageCounts.resize(m_pageTable.PageCount());
        std::fill(pageCounts.begin(), pageCounts.end(), 0u);
    }

    QMB_VALIDATE(m_nullBlock->nextPhysical == nullptr);
    QMB_VALIDATE(m_nullBlock->IsFree());
    if (m_nullBlock->prevPhysical != nullptr) {
        QMB_VALIDATE(m_nullBlock->prevPhysical->nextPhysical == m_nullBlock);
    }
    // The null block reaches to the end of the memory even when its size is 0.
    QMB_VALIDATE(m_nullBlock->offset + m_nullBlock->size == Size());

    for (const QmbTlsfBlock* prev = m_nullBlock->prevPhysical; prev != nullptr; prev = prev->prevPhysical) {
        QMB_VALIDATE(prev->offset + prev->size == prev->nextPhysical->offset);
        calculatedSize += prev->size;

        const uint32_t listIndex = GetListIndex(prev->size);
        if (prev->IsFree()) {
            ++freeCount;
            // A free block must be found in the list of its own size.
            QMB_VALIDATE(listIndex < m_listsCount);
            const QmbTlsfBlock* freeBlock = m_freeList[listIndex];
            while (freeBlock != nullptr && freeBlock != prev) {
                freeBlock = freeBlock->nextFree;
            }
            QMB_VALIDATE(freeBlock == prev);
            calculatedFreeSize += prev->size;
            // Free neighbours would have been merged.
            // Free neighbours, the null block included, are always merged at once.
            QMB_VALIDATE(!prev->nextPhysical->IsFree());
        } else {
            ++allocationCount;
            if (listIndex < m_listsCount) {
                // A taken block that is still in a free list could be handed out a second time.
                for (const QmbTlsfBlock* freeBlock = m_freeList[listIndex]; freeBlock != nullptr;
                     freeBlock = freeBlock->nextFree) {
                    QMB_VALIDATE(freeBlock != prev);
                }
            }
            if (m_pageTable.IsEnabled()) {
                const uint32_t startPage = m_pageTable.PageOf(prev->offset);
                // The - 1 selects the last byte, so an allocation that ends right on a page
                // boundary is not counted on the page after it. Pages strictly between the first
                // and the last are skipped: the allocation fills them, so no other one can share
                // them.
                const uint32_t endPage = m_pageTable.PageOf(prev->offset + prev->size - 1);
                ++pageCounts[startPage];
                if (endPage != startPage) {
                    ++pageCounts[endPage];
                }
            }
        }

        if (prev->prevPhysical != nullptr) {
            QMB_VALIDATE(prev->prevPhysical->nextPhysical == prev);
        } else {
            QMB_VALIDATE(prev->offset == 0);
        }
    }
    if (m_nullBlock->prevPhysical == nullptr) {
        QMB_VALIDATE(m_nullBlock->offset == 0);
    }

    // Without a page table pageCounts is empty and this loop does nothing.
    for (uint32_t page = 0; page < pageCounts.size(); ++page) {
        QMB_VALIDATE(pageCounts[page] == m_pageTable.PageAllocationCount(page));
    }

    QMB_VALIDATE(calculatedSize == Size());
    QMB_VALIDATE(calculatedFreeSize == SumFreeSize());
    QMB_VALIDATE(allocationCount == m_allocationCount);
    QMB_VALIDATE(freeCount == m_blocksFreeCount);
    return true;
}

void QmbBlockMetadata_TLSF::AllocationInfo(QmbAllocHandle handle, VkDeviceSize& offset, VkDeviceSize& size,
                                           void*& userData) const
{
    const QmbTlsfBlock* block = ToBlock(handle);
    assert(!block->IsFree());
    offset = block->offset;
    size = block->size;
    userData = block->userData;
}

VkDeviceSize QmbBlockMetadata_TLSF::AllocationOffset(QmbAllocHandle handle) const
{
    return ToBlock(handle)->offset;
}

void* QmbBlockMetadata_TLSF::AllocationUserData(QmbAllocHandle handle) const
{
    const QmbTlsfBlock* block = ToBlock(handle);
    assert(!block->IsFree());
    return block->userData;
}

// Starts at the end of the memory, so the first allocation is the one with the highest offset, and
// NextAllocation goes down from there. Returns 0 if there is none.
QmbAllocHandle QmbBlockMetadata_TLSF::FirstAllocation() const
{
    if (m_allocationCount == 0) {
        return 0;
    }
    for (const QmbTlsfBlock* block = m_nullBlock->prevPhysical; block != nullptr; block = block->prevPhysical) {
        if (!block->IsFree()) {
            return ToHandle(block);
        }
    }
    return 0;
}

// Returns 0 after the allocation with the lowest offset. The record of previous must still be
// live, so a caller that frees while walking has to fetch the next handle before it frees the
// current one.
QmbAllocHandle QmbBlockMetadata_TLSF::NextAllocation(QmbAllocHandle previous) const
{
    for (const QmbTlsfBlock* block = ToBlock(previous)->prevPhysical; block != nullptr; block = block->prevPhysical) {
        if (!block->IsFree()) {
            return ToHandle(block);
        }
    }
    return 0;
}

// Next is meant in the direction of NextAllocation, toward lower offsets. One look at the
// neighbour is enough, since adjacent free blocks are merged; the result is 0 if that neighbour is
// taken or does not exist.
VkDeviceSize QmbBlockMetadata_TLSF::NextFreeRegionSize(QmbAllocHandle handle) const
{
    const QmbTlsfBlock* block = ToBlock(handle);
    if (block->prevPhysical != nullptr && block->prevPhysical->IsFree()) {
        return block->prevPhysical->size;
    }
    return 0;
}

void QmbBlockMetadata_TLSF::AddDetailedStatistics(QmbDetailedStatistics& stats) const
{
    ++stats.statistics.blockCount;
    stats.statistics.blockBytes += Size();
    if (m_nullBlock->size > 0) {
        stats.AddUnusedRange(m_nullBlock->size);
    }
    for (const QmbTlsfBlock* block = m_nullBlock->prevPhysical; block != nullptr; block = block->prevPhysical) {
        if (block->IsFree()) {
            stats.AddUnusedRange(block->size);
        } else {
            stats.AddAllocation(block->size);
        }
    }
}

// Works from the stored totals without walking the chain, unlike AddDetailedStatistics, and counts
// as allocated whatever is not free.
void QmbBlockMetadata_TLSF::AddStatistics(QmbStatistics& stats) const
{
    ++stats.blockCount;
    stats.allocationCount += static_cast<uint32_t>(m_allocationCount);
    stats.blockBytes += Size();
    stats.allocationBytes += Size() - SumFreeSize();
}

// Walks back through the whole chain, so the cost grows with the number of blocks. If there are no
// others, the null block itself is returned.
QmbTlsfBlock* QmbBlockMetadata_TLSF::FirstPhysicalBlock() const
{
    QmbTlsfBlock* block = m_nullBlock;
    while (block->prevPhysical != nullptr) {
        block = block->prevPhysical;
    }
    return block;
}

void QmbBlockMetadata_TLSF::VisitRanges(RangeVisitor visitor, void* context) const
{
    for (const QmbTlsfBlock* block = FirstPhysicalBlock(); block != nullptr; block = block->nextPhysical) {
        // An empty null region is no range.
        if (block->size > 0) {
            // A null user data pointer tells the visitor that the range is free.
            visitor(context, block->offset, block->size, block->IsFree() ? nullptr : block->userData);
        }
    }
}

void QmbBlockMetadata_TLSF::WriteDetailedMap(QmbJsonWriter& json) const
{
    QmbDetailedStatistics stats;
    AddDetailedStatistics(stats);
    PrintDetailedMapBegin(json, stats.statistics.blockBytes - stats.statistics.allocationBytes,
                          stats.statistics.allocationCount, stats.unusedRangeCount);
    for (const QmbTlsfBlock* block = FirstPhysicalBlock(); block != nullptr; block = block->nextPhysical) {
        if (block == m_nullBlock) {
            if (block->size > 0) {
                PrintDetailedMapUnusedRange(json, block->offset, block->size);
            }
        } else if (block->IsFree()) {
            PrintDetailedMapUnusedRange(json, block->offset, block->size);
        } else {
            PrintDetailedMapAllocation(json, block->offset, block->size, block->userData);
        }
    }
    PrintDetailedMapEnd(json);
}

// Looks for a free range and describes it in request; nothing is taken until Alloc. Enough free
// space in total does not ensure success, as it may be split into ranges that are each too small
// or badly aligned.
bool QmbBlockMetadata_TLSF::CreateAllocationRequest(VkDeviceSize size, VkDeviceSize alignment, bool upperAddress,
                                                    QmbSuballocationKind kind, uint32_t strategy,
                                                    QmbAllocationRequest* request)
{
    assert(size > 0);
    assert(!upperAddress);
    (void)upperAddress;

    // Small granularities are honoured by giving images whole granularity pages.
    if (Granularity() > 1 && Granularity() <= kSmallBufferSize &&
        (kind == QmbSuballocationKind::Unknown || kind == QmbSuballocationKind::ImageUnknown ||
         kind == QmbSuballocationKind::ImageOptimal)) {
        // Unknown kinds are padded too, as they may turn out to be optimal images. With a
        // granularity of 64, a size of 100 becomes 128 and the start falls on a multiple of 64, so
        // no neighbour shares a page with it.
        alignment = std::max(alignment, Granularity());
        size = QmbAlignUp(size, Granularity());
    }

    if (size > SumFreeSize()) {
        return false;
    }
    if (m_blocksFreeCount == 0) {
        // The null block belongs to no list, so it is passed with m_listsCount, one past the last
        // valid index.
        return CheckBlock(*m_nullBlock, m_listsCount, size, alignment, kind, request);
    }

    // Any block of the next list up is at least this large.
    VkDeviceSize sizeForNextList = size;
    if (size > kSmallBufferSize) {
        // Adds the width of one list, 1/32 of the highest power of two in the size. For a size of
        // 5000, if above kSmallBufferSize, the top bit is 12, so 1 << (12 - 5) = 128 is added and
        // the search starts at 5128.
        sizeForNextList += VkDeviceSize{1} << (QmbBitScanMsb(size) - kSecondLevelIndex);
    } else if (size > kSmallBufferSize - kSmallSizeStep) {
        // The size is already in the last small step, so the next list is the first one beyond the
        // small sizes.
        sizeForNextList = kSmallBufferSize + 1;
    } else {
        sizeForNextList += kSmallSizeStep;
    }

    uint32_t nextListIndex = 0;
    QmbTlsfBlock* nextListBlock = nullptr;
    if ((strategy & kNamedStrategies) == 0) {
        // The default strategy's first candidate, the head of the next larger list, passes unless
        // alignment or granularity intervene: checked here, the rest of the search out of line.
        nextListBlock = FindFreeBlock(sizeForNextList, nextListIndex);
        if (nextListBlock != nullptr && CheckBlock(*nextListBlock, nextListIndex, size, alignment, kind, request)) {
            return true;
        }
    }
    return SearchFreeBlocks(size, alignment, kind, strategy, sizeForNextList, nextListBlock, nextListIndex, request);
}

// Tries candidates in an order set by the strategy. If several strategy bits are set, first fit
// wins over best fit, and best fit over lowest offset. Just the default branch uses the
// nextListBlock found by the caller; first fit and best fit look it up themselves.
bool QmbBlockMetadata_TLSF::SearchFreeBlocks(VkDeviceSize size, VkDeviceSize alignment, QmbSuballocationKind kind,
                                             uint32_t strategy, VkDeviceSize sizeForNextList,
                                             QmbTlsfBlock* nextListBlock, uint32_t nextListIndex,
                                             QmbAllocationRequest* request)
{
    uint32_t prevListIndex = 0;
    QmbTlsfBlock* prevListBlock = nullptr;

    if ((strategy & QMB_ALLOC_STRATEGY_FIRST_FIT) != 0) {
        // First fit tries two single candidates, a list head and the null block, before it walks
        // whole lists.
        nextListBlock = FindFreeBlock(sizeForNextList, nextListIndex);
        if (nextListBlock != nullptr && CheckBlock(*nextListBlock, nextListIndex, size, alignment, kind, request)) {
            return true;
        }
        if (CheckBlock(*m_nullBlock, m_listsCount, size, alignment, kind, request)) {
            return true;
        }
        for (; nextListBlock != nullptr; nextListBlock = nextListBlock->nextFree) {
            if (CheckBlock(*nextListBlock, nextListIndex, size, alignment, kind, request)) {
                return true;
            }
        }
        // The search now starts from the size's own list, which can also hold blocks a little
        // smaller than the request, so each one has to be checked.
        prevListBlock = FindFreeBlock(size, prevListIndex);
        for (; prevListBlock != nullptr; prevListBlock = prevListBlock->nextFree) {
            if (CheckBlock(*prevListBlock, prevListIndex, size, alignment, kind, request)) {
                return true;
            }
        }
    } else if ((strategy & QMB_ALLOC_STRATEGY_BEST_FIT) != 0) {
        // Best fit starts with the list of the size itself, where the least space is left over,
        // and keeps the larger lists for after the null block. Within a list the first block that
        // passes is taken, not the smallest.
        prevListBlock = FindFreeBlock(size, prevListIndex);
        for (; prevListBlock != nullptr; prevListBlock = prevListBlock->nextFree) {
            if (CheckBlock(*prevListBlock, prevListIndex, size, alignment, kind, request)) {
                return true;
            }
        }
        if (CheckBlock(*m_nullBlock, m_listsCount, size, alignment, kind, request)) {
            return true;
        }
        nextListBlock = FindFreeBlock(sizeForNextList, nextListIndex);
        for (; nextListBlock != nullptr; nextListBlock = nextListBlock->nextFree) {
            if (CheckBlock(*nextListBlock, nextListIndex, size, alignment, kind, request)) {
                return true;
            }
        }
    } else if ((strategy & QMB_ALLOC_STRATEGY_LOWEST_OFFSET) != 0) {
        // Free blocks large enough, in ascending offset order.
        QmbVector<QmbTlsfBlock*> candidates(AllocationCallbacks());
        candidates.resize(m_blocksFreeCount);
        size_t count = m_blocksFreeCount;
        // The chain is walked from high to low offsets while the array is filled from its end,
        // which leaves it ascending without a sort. With 5 free blocks, 3 of them large enough,
        // slots 4, 3 and 2 are filled and count stops at 2, where the next loop starts.
        for (QmbTlsfBlock* block = m_nullBlock->prevPhysical; block != nullptr && count > 0;
             block = block->prevPhysical) {
            if (block->IsFree() && block->size >= size) {
                candidates[--count] = block;
            }
        }
        for (size_t i = count; i < candidates.size(); ++i) {
            QmbTlsfBlock* block = candidates[i];
            if (CheckBlock(*block, GetListIndex(block->size), size, alignment, kind, request)) {
                return true;
            }
        }
        // The null block has the highest offset and so comes last. The free blocks that are large
        // enough have all been tried by then, so the search of larger lists below is not needed.
        return CheckBlock(*m_nullBlock, m_listsCount, size, alignment, kind, request);
    } else {
        // The list's head failed already.
        for (nextListBlock = nextListBlock != nullptr ? nextListBlock->nextFree : nullptr; nextListBlock != nullptr;
             nextListBlock = nextListBlock->nextFree) {
            if (CheckBlock(*nextListBlock, nextListIndex, size, alignment, kind, request)) {
                return true;
            }
        }
        if (CheckBlock(*m_nullBlock, m_listsCount, size, alignment, kind, request)) {
            return true;
        }
        prevListBlock = FindFreeBlock(size, prevListIndex);
        for (; prevListBlock != nullptr; prevListBlock = prevListBlock->nextFree) {
            if (CheckBlock(*prevListBlock, prevListIndex, size, alignment, kind, request)) {
                return true;
            }
        }
    }

    // Larger lists, when alignment or granularity made every earlier candidate fail.
    while (++nextListIndex < m_listsCount) {
        for (QmbTlsfBlock* block = m_freeList[nextListIndex]; block != nullptr; block = block->nextFree) {
            if (CheckBlock(*block, nextListIndex, size, alignment, kind, request)) {
                return true;
            }
        }
    }
    return false;
}

// Takes the range chosen by CreateAllocationRequest and cuts it to fit. For a block of 400 bytes
// at 100, an aligned start of 128 and a size of 300, the result is a free gap of 28 bytes at 100,
// the allocation at 128 and a free remainder of 72 bytes at 428.
void QmbBlockMetadata_TLSF::Alloc(const QmbAllocationRequest& request, QmbSuballocationKind kind, void* userData)
{
    assert(request.kind == QmbAllocationRequestKind::Tlsf);
    QmbTlsfBlock* block = ToBlock(request.handle);
    assert(block->IsFree());
    if (block != m_nullBlock) {
        // Has to come before the size changes below, because a block's list follows from its size.
        RemoveFreeBlock(block);
    }

    // The bytes skipped for alignment stay free, in front of the allocation.
    const VkDeviceSize missingAlignment = request.algorithmData - block->offset;
    if (missingAlignment != 0) {
        QmbTlsfBlock* prev = block->prevPhysical;
        if (prev != nullptr && prev->IsFree()) {
            const uint32_t oldList = GetListIndex(prev->size);
            const uint32_t newList = GetListIndex(prev->size + missingAlignment);
            if (oldList != newList) {
                // A block that outgrows its list is taken out under the old size and inserted
                // again under the new one. Otherwise a search by size would look for it in the
                // wrong list.
                RemoveFreeBlock(prev);
                prev->size += missingAlignment;
                InsertFreeBlock(prev);
            } else {
                prev->size += missingAlignment;
                // Growth in place bypasses InsertFreeBlock, so the total of free bytes is raised
                // by hand.
                m_blocksFreeSize += missingAlignment;
            }
        } else {
            QmbTlsfBlock* gap = NewBlock();
            gap->prevPhysical = prev;
            gap->nextPhysical = block;
            gap->offset = block->offset;
            gap->size = missingAlignment;
            gap->MarkFree();
            if (prev != nullptr) {
                prev->nextPhysical = gap;
            }
            block->prevPhysical = gap;
            InsertFreeBlock(gap);
        }
        block->size -= missingAlignment;
        block->offset += missingAlignment;
    }

    const VkDeviceSize size = request.size;
    if (block->size == size) {
        if (block == m_nullBlock) {
            // An exact fit uses up the null block, so an empty one is made behind it. Other code
            // relies on a null block at the end of the chain: Free, for one, reads the next block
            // without a null test.
            m_nullBlock = NewBlock();
            m_nullBlock->size = 0;
            m_nullBlock->offset = block->offset + size;
            m_nullBlock->prevPhysical = block;
            m_nullBlock->nextPhysical = nullptr;
            m_nullBlock->MarkFree();
            m_nullBlock->nextFree = nullptr;
            block->nextPhysical = m_nullBlock;
            // The null block did not go through RemoveFreeBlock above, so its state is changed
            // here.
            block->MarkTaken();
        }
    } else {
        assert(block->size > size);
        QmbTlsfBlock* remainder = NewBlock();
        remainder->size = block->size - size;
        remainder->offset = block->offset + size;
        remainder->prevPhysical = block;
        remainder->nextPhysical = block->nextPhysical;
        block->nextPhysical = remainder;
        block->size = size;
        if (block == m_nullBlock) {
            // What is left of the null block becomes the new null block and so stays out of the
            // free lists.
            m_nullBlock = remainder;
            m_nullBlock->MarkFree();
            m_nullBlock->nextFree = nullptr;
            block->MarkTaken();
        } else {
            // No null test is needed: a block that is not the null block has a successor, at the
            // latest the null block.
            remainder->nextPhysical->prevPhysical = remainder;
            remainder->MarkFree();
            InsertFreeBlock(remainder);
        }
    }
    block->userData = userData;

    if (m_pageTable.IsEnabled()) {
        // Comes after the splitting, since the pages must be counted for the final offset and
        // size, without the gap and the remainder.
        m_pageTable.AllocPages(kind, block->offset, block->size);
    }
    ++m_allocationCount;
}

// Extends block downward over prev and gives prev's record back, so pointers and handles to prev
// are dead afterwards. Neither may be in a free list at this point: prev's record goes away and
// block's size changes.
inline void QmbBlockMetadata_TLSF::MergeInto(QmbTlsfBlock* block, QmbTlsfBlock* prev)
{
    assert(block->prevPhysical == prev);
    block->offset = prev->offset;
    block->size += prev->size;
    block->prevPhysical = prev->prevPhysical;
    if (block->prevPhysical != nullptr) {
        block->prevPhysical->nextPhysical = block;
    }
    m_blockAllocator.Free(prev);
}

// Merges upward, so the record of the highest block survives. With free blocks of 100 bytes at 0
// and 50 bytes at 150, freeing the 50 bytes at 100 first gives a block of 150 bytes at 0, then one
// of 200 bytes in the record of the upper neighbour.
void QmbBlockMetadata_TLSF::Free(QmbAllocHandle handle)
{
    QmbTlsfBlock* block = ToBlock(handle);
    assert(!block->IsFree());
    assert(block != m_nullBlock);

    if (m_pageTable.IsEnabled()) {
        // Needs the allocation's own offset and size, which the merge with the previous block
        // would change.
        m_pageTable.FreePages(block->offset, block->size);
    }
    --m_allocationCount;

    // Both neighbours are read before either merge (which leaves the next block as it is), so that
    // their cache misses overlap.
    QmbTlsfBlock* prev = block->prevPhysical;
    QmbTlsfBlock* next = block->nextPhysical;
    const bool nextFree = next->IsFree();
    if (prev != nullptr && prev->IsFree()) {
        RemoveFreeBlock(prev);
        MergeInto(block, prev);
    }

    if (!nextFree) {
        InsertFreeBlock(block);
    } else if (next == m_nullBlock) {
        // The null block's record is the one kept, so m_nullBlock stays valid and the tail just
        // grows. It enters no list.
        MergeInto(m_nullBlock, block);
    } else {
        // Taken out under its old size and inserted under the merged one, since the size decides
        // the list.
        RemoveFreeBlock(next);
        MergeInto(next, block);
        InsertFreeBlock(next);
    }
}

// Goes back to a single null block over the whole size without freeing allocations one by one.
// Handles given out before are dead afterwards. The free list array and the null block's record
// are kept, so the metadata can be used again without another Init.
void QmbBlockMetadata_TLSF::Clear()
{
    m_allocationCount = 0;
    m_blocksFreeCount = 0;
    m_blocksFreeSize = 0;
    m_isFreeBitmap = 0;
    m_nullBlock->offset = 0;
    m_nullBlock->size = Size();
    QmbTlsfBlock* block = m_nullBlock->prevPhysical;
    m_nullBlock->prevPhysical = nullptr;
    while (block != nullptr) {
        // Read before the record is given back, as it must not be touched after that.
        QmbTlsfBlock* prev = block->prevPhysical;
        m_blockAllocator.Free(block);
        block = prev;
    }
    std::fill(m_freeList, m_freeList + m_listsCount, nullptr);
    std::fill(m_innerIsFreeBitmap, m_innerIsFreeBitmap + m_memoryClasses, 0u);
    m_pageTable.Clear();
}

void QmbBlockMetadata_TLSF::SetAllocationUserData(QmbAllocHandle handle, void* userData)
{
    QmbTlsfBlock* block = ToBlock(handle);
    assert(!block->IsFree());
    block->userData = userData;
}

} // namespace vessra
