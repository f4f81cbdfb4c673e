/*
 * Tracks one memory block as a stack, a ring buffer or a double stack, using two vectors of
 * records sorted by offset. A request only computes a place and stores it as offset + 1; Alloc
 * then appends the record to the vector the request names. Free removes a record at an end or
 * marks it as freed in the middle, and the trimming that follows drops freed records, compacts the
 * first vector and swaps the roles of the two vectors once the first runs out. Freed space in the
 * middle is not reused until the records around it go. Searches, walks and validation depend on
 * the mode, because the second vector ascends in a ring buffer and descends in a double stack.
 */
#include "block_metadata_linear.h"

#include "allocation.h"
#include "qmb_math.h"

#include <algorithm>
#include <cassert>

namespace vessra {

namespace {

bool ValidateFail()
{
    return false;
}

// Returns from the enclosing function, so it works only where that function returns bool. Inside a
// lambda it would leave just the lambda, which is why checkRecord in Validate returns false by
// itself.
#define QMB_VALIDATE(cond)         \
    do {                           \
        if (!(cond)) {             \
            return ValidateFail(); \
        }                          \
    } while (false)

// A range and a later offset share a granularity page.
bool IsOnSamePage(VkDeviceSize offsetA, VkDeviceSize sizeA, VkDeviceSize offsetB, VkDeviceSize pageSize)
{
    // Compares the page of the first range's last byte with the page of offsetB, so sizeA must be
    // at least 1. With pages of 1024, a range at 0 of size 1000 shares page 0 with offset 1000,
    // but a range of size 1024 does not share a page with offset 1024.
    return QmbAlignDown(offsetA + sizeA - 1, pageSize) == QmbAlignDown(offsetB, pageSize);
}

// Checks that the allocation object agrees with the record pointing to it. The handle is the
// record's offset plus 1, so offset 0 still gives a nonzero handle.
bool MatchesQmbAllocation(const void* userData, QmbAllocHandle handle, VkDeviceSize size)
{
    const auto* allocation = static_cast<const QmbAllocation*>(userData);
    return allocation->AllocHandle() == handle && allocation->Size() == size;
}

bool IsFreed(const QmbSuballocation& record)
{
    return record.kind == QmbSuballocationKind::Free;
}

// First record at index from..count whose offset is not below the given one (ascending order).
size_t LowerBoundAscending(const QmbVector<QmbSuballocation>& records, size_t from, VkDeviceSize offset)
{
    // Skipping the records before from matters in a ring buffer: a freed record at the start of
    // the first vector can have the same offset as a live wrapped record in the second, and a
    // search from index 0 would stop at the dead one.
    const QmbSuballocation* it = std::lower_bound(
        records.begin() + from, records.end(), offset,
        [](const QmbSuballocation& record, VkDeviceSize value) { return record.offset < value; });
    return static_cast<size_t>(it - records.begin());
}

// For the upper stack of a double stack, whose records are pushed from the top of the block
// downwards. The comparison is reversed to match, so the result is the first record whose offset
// is not above the given one.
size_t LowerBoundDescending(const QmbVector<QmbSuballocation>& records, VkDeviceSize offset)
{
    const QmbSuballocation* it = std::lower_bound(
        records.begin(), records.end(), offset,
        [](const QmbSuballocation& record, VkDeviceSize value) { return record.offset > value; });
    return static_cast<size_t>(it - records.begin());
}

} // namespace

QmbBlockMetadata_Linear::QmbBlockMetadata_Linear(const VkAllocationCallbacks* callbacks, VkDeviceSize granularity)
    : QmbBlockMetadata(callbacks, granularity), m_suballocations0(callbacks), m_suballocations1(callbacks),
      m_userDataCheck(&MatchesQmbAllocation)
{
}

void QmbBlockMetadata_Linear::Init(VkDeviceSize size)
{
    // The size is set once here and both vectors stay empty, so the whole block counts as free.
    QmbBlockMetadata::Init(size);
    m_sumFreeSize = size;
}

bool QmbBlockMetadata_Linear::Validate() const
{
    const QmbVector<QmbSuballocation>& first = FirstVector();
    const QmbVector<QmbSuballocation>& second = SecondVector();

    // The mode and the second vector must change together: code that sees a mode other than Empty
    // reads second.back() without checking for emptiness. Likewise, a ring buffer needs a first
    // vector that is not empty, since its first live record bounds the wrapped part.
    QMB_VALIDATE(second.empty() == (m_2ndVectorMode == SecondVectorMode::Empty));
    QMB_VALIDATE(m_2ndVectorMode != SecondVectorMode::RingBuffer || !first.empty());
    QMB_VALIDATE(m_1stNullItemsBeginCount + m_1stNullItemsMiddleCount <= first.size());
    QMB_VALIDATE(m_2ndNullItemsCount <= second.size());
    // After trimming, the record just past the freed prefix and the last record are both live.
    // Free relies on this when it compares offsets at the ends without testing whether those
    // records are already freed.
    if (!first.empty()) {
        QMB_VALIDATE(m_1stNullItemsBeginCount < first.size());
        QMB_VALIDATE(!IsFreed(first[m_1stNullItemsBeginCount]));
        QMB_VALIDATE(!IsFreed(first.back()));
    }
    if (!second.empty()) {
        QMB_VALIDATE(!IsFreed(second.back()));
    }

    VkDeviceSize sumUsedSize = 0;
    VkDeviceSize offset = 0;
    // Visits records in address order and keeps in offset the end of the previous one, so a record
    // starting below it overlaps and fails. A record must be freed in both kind and user data or
    // in neither, because some code tests one and some the other.
    auto checkRecord = [&](const QmbSuballocation& record, size_t& freedCount) {
        const bool freed = IsFreed(record);
        if (freed != (record.userData == nullptr) || record.offset < offset) {
            return false;
        }
        if (freed) {
            ++freedCount;
        } else {
            if (!m_userDataCheck(record.userData, record.offset + 1, record.size)) {
                return false;
            }
            sumUsedSize += record.size;
        }
        offset = record.offset + record.size;
        return true;
    };

    size_t secondFreed = 0;
    // Wrapped records lie below the first vector, so they are checked before it. The upper stack
    // lies above and is checked last and backwards, which keeps the offsets ascending throughout.
    if (m_2ndVectorMode == SecondVectorMode::RingBuffer) {
        for (const QmbSuballocation& record : second) {
            QMB_VALIDATE(checkRecord(record, secondFreed));
        }
    }

    for (size_t i = 0; i < m_1stNullItemsBeginCount; ++i) {
        QMB_VALIDATE(IsFreed(first[i]) && first[i].userData == nullptr);
    }
    // Starts at the prefix count because those records were checked in the loop above, so the
    // total can be compared with both counters together.
    size_t firstFreed = m_1stNullItemsBeginCount;
    for (size_t i = m_1stNullItemsBeginCount; i < first.size(); ++i) {
        QMB_VALIDATE(checkRecord(first[i], firstFreed));
    }
    QMB_VALIDATE(firstFreed == m_1stNullItemsBeginCount + m_1stNullItemsMiddleCount);

    if (m_2ndVectorMode == SecondVectorMode::DoubleStack) {
        for (size_t i = second.size(); i-- > 0;) {
            QMB_VALIDATE(checkRecord(second[i], secondFreed));
        }
    }
    QMB_VALIDATE(secondFreed == m_2ndNullItemsCount);
    QMB_VALIDATE(offset <= Size());
    // Gaps between records count as free, so only the sizes of live records are subtracted;
    // alignment padding is never charged to an allocation.
    QMB_VALIDATE(m_sumFreeSize == Size() - sumUsedSize);
    return true;
}

size_t QmbBlockMetadata_Linear::AllocationCount() const
{
    return FirstVector().size() - m_1stNullItemsBeginCount - m_1stNullItemsMiddleCount + SecondVector().size() -
           m_2ndNullItemsCount;
}

// Expects the offset of a record that is still tracked. The first vector is searched from its
// first live record, then the second in the direction its mode requires. The reference is
// writable, and const callers cast their constness away but only read through it.
QmbSuballocation& QmbBlockMetadata_Linear::FindSuballocation(VkDeviceSize offset)
{
    QmbVector<QmbSuballocation>& first = First();
    const size_t index = LowerBoundAscending(first, m_1stNullItemsBeginCount, offset);
    if (index < first.size() && first[index].offset == offset) {
        return first[index];
    }
    if (m_2ndVectorMode != SecondVectorMode::Empty) {
        QmbVector<QmbSuballocation>& second = Second();
        const size_t secondIndex = m_2ndVectorMode == SecondVectorMode::RingBuffer
                                       ? LowerBoundAscending(second, 0, offset)
                                       : LowerBoundDescending(second, offset);
        if (secondIndex < second.size() && second[secondIndex].offset == offset) {
            return second[secondIndex];
        }
    }
    assert(!first.empty());
    return first.back();
}

void QmbBlockMetadata_Linear::AllocationInfo(QmbAllocHandle handle, VkDeviceSize& offset, VkDeviceSize& size,
                                             void*& userData) const
{
    QmbSuballocation& record = const_cast<QmbBlockMetadata_Linear*>(this)->FindSuballocation(handle - 1);
    offset = handle - 1;
    size = record.size;
    userData = record.userData;
}

void* QmbBlockMetadata_Linear::AllocationUserData(QmbAllocHandle handle) const
{
    return const_cast<QmbBlockMetadata_Linear*>(this)->FindSuballocation(handle - 1).userData;
}

// The user data also tells live from freed when ranges are walked, so a live record given null
// would be reported as free space.
void QmbBlockMetadata_Linear::SetAllocationUserData(QmbAllocHandle handle, void* userData)
{
    FindSuballocation(handle - 1).userData = userData;
}

// Calls back for live and free ranges in address order, in up to three sections: wrapped records,
// first vector, upper stack. Freed records are skipped without moving lastOffset, so neighbouring
// freed records and padding merge into one free range.
template <typename OnAllocation, typename OnFree>
void QmbBlockMetadata_Linear::ForEachRange(OnAllocation onAllocation, OnFree onFree) const
{
    const QmbVector<QmbSuballocation>& first = FirstVector();
    const QmbVector<QmbSuballocation>& second = SecondVector();
    VkDeviceSize lastOffset = 0;

    auto walk = [&](const QmbSuballocation& record) {
        if (record.userData == nullptr) {
            return;
        }
        if (lastOffset < record.offset) {
            onFree(lastOffset, record.offset - lastOffset);
        }
        onAllocation(record);
        lastOffset = record.offset + record.size;
    };
    auto closeSection = [&](VkDeviceSize sectionEnd) {
        if (lastOffset < sectionEnd) {
            onFree(lastOffset, sectionEnd - lastOffset);
            lastOffset = sectionEnd;
        }
    };

    if (m_2ndVectorMode == SecondVectorMode::RingBuffer) {
        // The wrapped section ends at the first live record of the first vector, so space left by
        // its freed prefix is reported here. With that record at 600 and one wrapped record of 200
        // bytes at 0, the walk gives an allocation at 0 and then a free range of 400 at 200.
        const VkDeviceSize end = first[m_1stNullItemsBeginCount].offset;
        for (size_t i = 0; i < second.size() && lastOffset < end; ++i) {
            walk(second[i]);
        }
        closeSection(end);
    }

    // In a double stack the last record of the second vector is the lowest of the upper stack, so
    // the gap between the stacks is closed as part of this section.
    const VkDeviceSize firstEnd =
        m_2ndVectorMode == SecondVectorMode::DoubleStack ? second.back().offset : Size();
    for (size_t i = m_1stNullItemsBeginCount; i < first.size() && lastOffset < firstEnd; ++i) {
        walk(first[i]);
    }
    closeSection(firstEnd);

    if (m_2ndVectorMode == SecondVectorMode::DoubleStack) {
        for (size_t i = second.size(); i-- > 0 && lastOffset < Size();) {
            walk(second[i]);
        }
        closeSection(Size());
    }
}

void QmbBlockMetadata_Linear::AddDetailedStatistics(QmbDetailedStatistics& stats) const
{
    ++stats.statistics.blockCount;
    stats.statistics.blockBytes += Size();
    ForEachRange([&](const QmbSuballocation& record) { stats.AddAllocation(record.size); },
                 [&](VkDeviceSize, VkDeviceSize size) { stats.AddUnusedRange(size); });
}

void QmbBlockMetadata_Linear::VisitRanges(RangeVisitor visitor, void* context) const
{
    ForEachRange([&](const QmbSuballocation& record) { visitor(context, record.offset, record.size, record.userData); },
                 [&](VkDeviceSize offset, VkDeviceSize size) { visitor(context, offset, size, nullptr); });
}

// Adds to what stats already holds, so one object can sum many blocks. The bytes come from the
// running free total, while the count takes a walk over the records.
void QmbBlockMetadata_Linear::AddStatistics(QmbStatistics& stats) const
{
    ++stats.blockCount;
    stats.blockBytes += Size();
    stats.allocationBytes += Size() - m_sumFreeSize;
    ForEachRange([&](const QmbSuballocation&) { ++stats.allocationCount; }, [](VkDeviceSize, VkDeviceSize) {});
}

void QmbBlockMetadata_Linear::WriteDetailedMap(QmbJsonWriter& json) const
{
    size_t allocationCount = 0;
    size_t unusedRangeCount = 0;
    VkDeviceSize usedBytes = 0;
    // The totals must be written before the array of ranges, so the ranges are walked twice: once
    // to count and once to write.
    ForEachRange(
        [&](const QmbSuballocation& record) {
            ++allocationCount;
            usedBytes += record.size;
        },
        [&](VkDeviceSize, VkDeviceSize) { ++unusedRangeCount; });

    PrintDetailedMapBegin(json, Size() - usedBytes, allocationCount, unusedRangeCount);
    ForEachRange(
        [&](const QmbSuballocation& record) {
            PrintDetailedMapAllocation(json, record.offset, record.size, record.userData);
        },
        [&](VkDeviceSize offset, VkDeviceSize size) { PrintDetailedMapUnusedRange(json, offset, size); });
    PrintDetailedMapEnd(json);
}

// Changes nothing in the metadata. The place found holds only until the next Alloc, Free or Clear,
// and Alloc does not check it again. The strategy is ignored, and on failure the request is left
// partly filled.
bool QmbBlockMetadata_Linear::CreateAllocationRequest(VkDeviceSize size, VkDeviceSize alignment, bool upperAddress,
                                                      QmbSuballocationKind kind, uint32_t,
                                                      QmbAllocationRequest* request)
{
    assert(size > 0);
    request->size = size;
    request->customData = kind;
    return upperAddress ? RequestAtHighEnd(size, alignment, kind, request)
                        : RequestAtLowEnd(size, alignment, kind, request);
}

bool QmbBlockMetadata_Linear::RequestAtLowEnd(VkDeviceSize size, VkDeviceSize alignment, QmbSuballocationKind kind,
                                              QmbAllocationRequest* request)
{
    const VkDeviceSize granularity = Granularity();
    const QmbVector<QmbSuballocation>& first = FirstVector();
    const QmbVector<QmbSuballocation>& second = SecondVector();

    // After the end of the first vector.
    if (m_2ndVectorMode == SecondVectorMode::Empty || m_2ndVectorMode == SecondVectorMode::DoubleStack) {
        const VkDeviceSize baseOffset = first.empty() ? 0 : first.back().offset + first.back().size;
        VkDeviceSize offset = QmbAlignUp(baseOffset, alignment);

        // If the last records on the same page conflict with the new kind, the start moves to the
        // next page. With granularity 1024, a conflicting record ending at 1500 and alignment 256,
        // offset is first 1536, on the page from 1024, and then becomes 2048. An alignment equal
        // to the granularity already starts a new page, so the search is skipped.
        if (granularity > 1 && granularity != alignment && !first.empty()) {
            for (size_t i = first.size(); i-- > 0;) {
                const QmbSuballocation& prev = first[i];
                if (!IsOnSamePage(prev.offset, prev.size, offset, granularity)) {
                    break;
                }
                if (QmbIsGranularityConflict(prev.kind, kind)) {
                    offset = QmbAlignUp(offset, granularity);
                    break;
                }
            }
        }

        const VkDeviceSize freeSpaceEnd =
            m_2ndVectorMode == SecondVectorMode::DoubleStack ? second.back().offset : Size();
        if (offset + size <= freeSpaceEnd) {
            // The next record above cannot share a page if both offset and size are multiples of
            // the granularity, since the range then ends on a page boundary. Otherwise a conflict
            // fails the request, because moving up would only bring it closer to the upper stack.
            if (m_2ndVectorMode == SecondVectorMode::DoubleStack &&
                (size % granularity != 0 || offset % granularity != 0)) {
                for (size_t i = second.size(); i-- > 0;) {
                    const QmbSuballocation& next = second[i];
                    if (!IsOnSamePage(offset, size, next.offset, granularity)) {
                        break;
                    }
                    if (QmbIsGranularityConflict(kind, next.kind)) {
                        return false;
                    }
                }
            }
            request->handle = offset + 1;
            request->kind = QmbAllocationRequestKind::EndOf1st;
            return true;
        }
        if (m_2ndVectorMode == SecondVectorMode::DoubleStack) {
            return false;
        }
    }

    // Wrapping around, after the end of the second vector.
    if (m_2ndVectorMode == SecondVectorMode::Empty || m_2ndVectorMode == SecondVectorMode::RingBuffer) {
        // The second vector is empty on the first wrap, so the search restarts at offset 0. In a
        // block of 1000 with live records from 600 to 950, a request of 200 does not fit at 950
        // but does at 0, as 200 is not above 600.
        const VkDeviceSize baseOffset = second.empty() ? 0 : second.back().offset + second.back().size;
        VkDeviceSize offset = QmbAlignUp(baseOffset, alignment);

        if (granularity > 1 && granularity != alignment && !second.empty()) {
            for (size_t i = second.size(); i-- > 0;) {
                const QmbSuballocation& prev = second[i];
                if (!IsOnSamePage(prev.offset, prev.size, offset, granularity)) {
                    break;
                }
                if (QmbIsGranularityConflict(prev.kind, kind)) {
                    offset = QmbAlignUp(offset, granularity);
                    break;
                }
            }
        }

        // With an empty first vector this is the same space that was just found too small, so a
        // wrap succeeds only when the first vector has a live record. That keeps the ring buffer
        // rule checked by Validate.
        const VkDeviceSize freeSpaceEnd =
            m_1stNullItemsBeginCount < first.size() ? first[m_1stNullItemsBeginCount].offset : Size();
        if (offset + size <= freeSpaceEnd) {
            if (size % granularity != 0 || offset % granularity != 0) {
                for (size_t i = m_1stNullItemsBeginCount; i < first.size(); ++i) {
                    const QmbSuballocation& next = first[i];
                    if (!IsOnSamePage(offset, size, next.offset, granularity)) {
                        break;
                    }
                    if (QmbIsGranularityConflict(kind, next.kind)) {
                        return false;
                    }
                }
            }
            request->handle = offset + 1;
            request->kind = QmbAllocationRequestKind::EndOf2nd;
            return true;
        }
    }
    return false;
}

bool QmbBlockMetadata_Linear::RequestAtHighEnd(VkDeviceSize size, VkDeviceSize alignment,
                                               QmbSuballocationKind kind, QmbAllocationRequest* request)
{
    const VkDeviceSize granularity = Granularity();
    const QmbVector<QmbSuballocation>& first = FirstVector();
    const QmbVector<QmbSuballocation>& second = SecondVector();

    // A ring buffer already uses the second vector, so it cannot hold an upper stack as well. The
    // size test also keeps the unsigned subtraction below from wrapping around; the test against
    // last.offset does the same for a stack that has records.
    if (m_2ndVectorMode == SecondVectorMode::RingBuffer || size > Size()) {
        return false;
    }
    VkDeviceSize baseOffset = Size() - size;
    if (!second.empty()) {
        const QmbSuballocation& last = second.back();
        if (size > last.offset) {
            return false;
        }
        baseOffset = last.offset - size;
    }
    // Rounds down, so the padding falls above the new range. In a block of 1000, a first request
    // of 100 with alignment 64 starts at 900 and moves to 896; a second one then starts at 796 and
    // moves to 768.
    VkDeviceSize offset = QmbAlignDown(baseOffset, alignment);

    if (granularity > 1 && granularity != alignment && !second.empty()) {
        for (size_t i = second.size(); i-- > 0;) {
            const QmbSuballocation& next = second[i];
            if (!IsOnSamePage(offset, size, next.offset, granularity)) {
                break;
            }
            if (QmbIsGranularityConflict(next.kind, kind)) {
                // Aligning only the start down would leave the end on the conflicting page: the
                // whole range moves below that page.
                const VkDeviceSize endPageStart = QmbAlignDown(offset + size - 1, granularity);
                // With granularity 1024, a conflicting record at 3000, size 500 and alignment 4,
                // the range first starts at 2500 and its last byte is on the page from 2048. The
                // new start is 2048 - 500 = 1548, so the range ends just below that page. A page
                // start smaller than size leaves no room.
                if (endPageStart < size) {
                    return false;
                }
                offset = QmbAlignDown(endPageStart - size, alignment);
                break;
            }
        }
    }

    const VkDeviceSize firstEnd = first.empty() ? 0 : first.back().offset + first.back().size;
    if (firstEnd > offset) {
        return false;
    }
    // A conflict with the lower stack cannot be solved by moving, as going down only brings the
    // range closer to it, so the request fails.
    if (granularity > 1) {
        for (size_t i = first.size(); i-- > 0;) {
            const QmbSuballocation& prev = first[i];
            if (!IsOnSamePage(prev.offset, prev.size, offset, granularity)) {
                break;
            }
            if (QmbIsGranularityConflict(kind, prev.kind)) {
                return false;
            }
        }
    }
    request->handle = offset + 1;
    request->kind = QmbAllocationRequestKind::UpperAddress;
    return true;
}

// Commits a request made by this object with no change in between. Appending keeps each vector
// sorted because the request was placed beyond the last record of its vector, and the second
// vector gets its mode with its first record.
void QmbBlockMetadata_Linear::Alloc(const QmbAllocationRequest& request, QmbSuballocationKind kind, void* userData)
{
    const QmbSuballocation record{request.handle - 1, request.size, userData, kind};
    switch (request.kind) {
    case QmbAllocationRequestKind::UpperAddress:
        assert(m_2ndVectorMode != SecondVectorMode::RingBuffer);
        Second().push_back(record);
        m_2ndVectorMode = SecondVectorMode::DoubleStack;
        break;
    case QmbAllocationRequestKind::EndOf1st:
        First().push_back(record);
        break;
    case QmbAllocationRequestKind::EndOf2nd:
        assert(m_2ndVectorMode != SecondVectorMode::DoubleStack);
        if (m_2ndVectorMode == SecondVectorMode::Empty) {
            m_2ndVectorMode = SecondVectorMode::RingBuffer;
        }
        Second().push_back(record);
        break;
    case QmbAllocationRequestKind::Tlsf:
        assert(false && "TLSF request committed to linear metadata");
        // Returns before the free total is touched, as no record was added.
        return;
    }
    m_sumFreeSize -= request.size;
}

// Tries the cheap cases first: the oldest live record, then the end of the second vector or,
// without one, of the first. Only then does it search. Each successful case ends in TrimAfterFree,
// which restores the rules checked by Validate; an offset that matches no live record changes
// nothing.
void QmbBlockMetadata_Linear::Free(QmbAllocHandle handle)
{
    QmbVector<QmbSuballocation>& first = First();
    QmbVector<QmbSuballocation>& second = Second();
    const VkDeviceSize offset = handle - 1;

    // Offset and size stay in the record, so the vector remains sorted for binary search while the
    // freed record waits to be trimmed.
    auto markFreed = [this](QmbSuballocation& record) {
        record.kind = QmbSuballocationKind::Free;
        record.userData = nullptr;
        m_sumFreeSize += record.size;
    };

    if (!first.empty()) {
        QmbSuballocation& firstLive = first[m_1stNullItemsBeginCount];
        if (firstLive.offset == offset) {
            // The record stays in the vector and only joins the freed prefix, which avoids
            // shifting all the later ones each time a queue frees its oldest entry.
            markFreed(firstLive);
            ++m_1stNullItemsBeginCount;
            TrimAfterFree();
            return;
        }
    }

    // Either end of the stacks: the record goes at once.
    if (m_2ndVectorMode != SecondVectorMode::Empty) {
        if (second.back().offset == offset) {
            m_sumFreeSize += second.back().size;
            second.pop_back();
            TrimAfterFree();
            return;
        }
    } else if (!first.empty() && first.back().offset == offset) {
        // The size must be read before the pop. While a second vector exists, the last record of
        // the first goes through the search below instead, and trimming then pops it.
        m_sumFreeSize += first.back().size;
        first.pop_back();
        TrimAfterFree();
        return;
    }

    // In the middle: only marked. Records already freed count as not found.
    const size_t index = LowerBoundAscending(first, m_1stNullItemsBeginCount, offset);
    if (index < first.size() && first[index].offset == offset && !IsFreed(first[index])) {
        markFreed(first[index]);
        ++m_1stNullItemsMiddleCount;
        TrimAfterFree();
        return;
    }
    if (m_2ndVectorMode != SecondVectorMode::Empty) {
        const size_t secondIndex = m_2ndVectorMode == SecondVectorMode::RingBuffer
                                       ? LowerBoundAscending(second, 0, offset)
                                       : LowerBoundDescending(second, offset);
        if (secondIndex < second.size() && second[secondIndex].offset == offset && !IsFreed(second[secondIndex])) {
            markFreed(second[secondIndex]);
            ++m_2ndNullItemsCount;
            TrimAfterFree();
        }
    }
}

bool QmbBlockMetadata_Linear::ShouldCompactFirst() const
{
    // Compaction pays once freed records reach 1.5 times the live ones.
    const size_t freedCount = m_1stNullItemsBeginCount + m_1stNullItemsMiddleCount;
    constexpr size_t kFreedWeight = 2;
    constexpr size_t kLiveWeight = 3;
    const size_t recordCount = FirstVector().size();
    // Multiplying both sides avoids fractions. Of 100 records with 60 freed, 120 >= 120 holds and
    // the vector is compacted, provided 100 is above the minimum; with 59 freed, 118 >= 123 does
    // not hold.
    return recordCount > kMinRecordsToCompact && freedCount * kFreedWeight >= (recordCount - freedCount) * kLiveWeight;
}

void QmbBlockMetadata_Linear::TrimAfterFree()
{
    QmbVector<QmbSuballocation>& first = First();
    QmbVector<QmbSuballocation>& second = Second();

    // With nothing live, all freed records and counters go at once, and the block can start again
    // in any mode.
    if (IsEmpty()) {
        first.clear();
        second.clear();
        m_1stNullItemsBeginCount = 0;
        m_1stNullItemsMiddleCount = 0;
        m_2ndNullItemsCount = 0;
        m_2ndVectorMode = SecondVectorMode::Empty;
        return;
    }

    // A live record may have had freed ones right behind it. They move from the middle count to
    // the prefix count, so the sum of the two still equals the number of freed records.
    while (m_1stNullItemsBeginCount < first.size() && IsFreed(first[m_1stNullItemsBeginCount])) {
        ++m_1stNullItemsBeginCount;
        --m_1stNullItemsMiddleCount;
    }
    while (m_1stNullItemsMiddleCount > 0 && IsFreed(first.back())) {
        first.pop_back();
        --m_1stNullItemsMiddleCount;
    }
    while (m_2ndNullItemsCount > 0 && IsFreed(second.back())) {
        second.pop_back();
        --m_2ndNullItemsCount;
    }
    // Removing from the front shifts the remaining records, but the second vector has no prefix
    // counter that could skip them.
    while (m_2ndNullItemsCount > 0 && IsFreed(second.front())) {
        second.remove(0);
        --m_2ndNullItemsCount;
    }

    if (ShouldCompactFirst()) {
        // Copies in place: live never passes i, so no record is overwritten before it is read, and
        // the order by offset is kept. The prefix is dropped too, hence both counters return to 0.
        size_t live = 0;
        for (size_t i = m_1stNullItemsBeginCount; i < first.size(); ++i) {
            if (!IsFreed(first[i])) {
                first[live++] = first[i];
            }
        }
        first.resize(live);
        m_1stNullItemsBeginCount = 0;
        m_1stNullItemsMiddleCount = 0;
    }

    if (second.empty()) {
        m_2ndVectorMode = SecondVectorMode::Empty;
    }

    // Only freed prefix records are left, or none at all. In a double stack the upper stack stays
    // where it is and the lower one simply becomes empty.
    if (first.size() == m_1stNullItemsBeginCount) {
        first.clear();
        m_1stNullItemsBeginCount = 0;
        if (!second.empty() && m_2ndVectorMode == SecondVectorMode::RingBuffer) {
            // The wrapped records become the stack.
            m_2ndVectorMode = SecondVectorMode::Empty;
            // The freed count moves along with the records, since the vector holding them is about
            // to be the first one.
            m_1stNullItemsMiddleCount = m_2ndNullItemsCount;
            while (m_1stNullItemsBeginCount < second.size() && IsFreed(second[m_1stNullItemsBeginCount])) {
                ++m_1stNullItemsBeginCount;
                --m_1stNullItemsMiddleCount;
            }
            m_2ndNullItemsCount = 0;
            // Swaps the roles without copying records: the cleared vector becomes the empty second
            // one. The references first and second still name the old roles after this, so it must
            // come last.
            m_1stVectorIndex ^= 1;
        }
    }
}

// Drops the records without touching the allocation objects they point to. Which vector is first
// does not matter here, as both end up empty.
void QmbBlockMetadata_Linear::Clear()
{
    m_sumFreeSize = Size();
    m_suballocations0.clear();
    m_suballocations1.clear();
    m_2ndVectorMode = SecondVectorMode::Empty;
    m_1stNullItemsBeginCount = 0;
    m_1stNullItemsMiddleCount = 0;
    m_2ndNullItemsCount = 0;
}

} // namespace vessra
