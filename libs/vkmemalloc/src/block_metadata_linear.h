/*
 * Declares a QmbBlockMetadata that records a block's suballocations in two vectors, with an index
 * choosing which one plays the first and which the second. A handle is built from the offset, so
 * an allocation is looked up by its place in memory and not by a pointer to its record. Placement
 * takes two steps: CreateAllocationRequest fills a request and Alloc then takes it, with no change
 * to the records in between. Counters of freed records are kept beside the vectors and have to
 * agree with them.
 */
#pragma once
// Linear metadata: allocations follow one another, as a stack, a ring buffer or a double stack.

#include "block_metadata.h"
#include "qmb_vector.h"

#include <cstdint>

namespace vessra {

// A freed record can outlive its allocation in the vector, so code that walks a vector must test
// userData before it treats a record as live.
struct QmbSuballocation {
    VkDeviceSize offset;
    VkDeviceSize size;
    void* userData; // the QmbAllocation of a live record, null once freed
    QmbSuballocationKind kind;
};

class QmbBlockMetadata_Linear : public QmbBlockMetadata {
public:
    enum class SecondVectorMode : uint32_t { Empty = 0, RingBuffer = 1, DoubleStack = 2 };

    // The first vector is compacted only past this many records.
    static constexpr size_t kMinRecordsToCompact = 32;

    QmbBlockMetadata_Linear(const VkAllocationCallbacks* callbacks, VkDeviceSize granularity);

    void Init(VkDeviceSize size) override;
    bool Validate() const override;
    size_t AllocationCount() const override;
    // SIZE_MAX stands for a count that is not tracked here, so a caller must not size or bound
    // anything with it.
    size_t FreeRegionCount() const override { return SIZE_MAX; }
    VkDeviceSize SumFreeSize() const override { return m_sumFreeSize; }
    bool IsEmpty() const override { return AllocationCount() == 0; }
    void AllocationInfo(QmbAllocHandle handle, VkDeviceSize& offset, VkDeviceSize& size,
                        void*& userData) const override;
    // Undoes the handle encoding, offset plus one: offset 0 has handle 1, which leaves 0 free to
    // mean no allocation. Handle 0 would wrap around to the largest VkDeviceSize and must not be
    // passed.
    VkDeviceSize AllocationOffset(QmbAllocHandle handle) const override { return handle - 1; }
    void* AllocationUserData(QmbAllocHandle handle) const override;
    // Walking by handle is not offered: this and NextAllocation answer 0 even when allocations
    // exist. VisitRanges is the way to go through the contents.
    QmbAllocHandle FirstAllocation() const override { return 0; }
    QmbAllocHandle NextAllocation(QmbAllocHandle) const override { return 0; }
    VkDeviceSize NextFreeRegionSize(QmbAllocHandle) const override { return 0; }
    void AddDetailedStatistics(QmbDetailedStatistics& stats) const override;
    void AddStatistics(QmbStatistics& stats) const override;
    void WriteDetailedMap(QmbJsonWriter& json) const override;
    bool CreateAllocationRequest(VkDeviceSize size, VkDeviceSize alignment, bool upperAddress,
                                 QmbSuballocationKind kind, uint32_t strategy,
                                 QmbAllocationRequest* request) override;
    VkResult CheckCorruption(const void*) override { return VK_SUCCESS; }
    void Alloc(const QmbAllocationRequest& request, QmbSuballocationKind kind, void* userData) override;
    void Free(QmbAllocHandle handle) override;
    void Clear() override;
    void SetAllocationUserData(QmbAllocHandle handle, void* userData) override;
    void VisitRanges(RangeVisitor visitor, void* context) const override;

    // Validate's check of a live record against the object in its user data; the default reads a
    // QmbAllocation.
    using UserDataCheck = bool (*)(const void* userData, QmbAllocHandle handle, VkDeviceSize size);
    void SetUserDataCheck(UserDataCheck check) { m_userDataCheck = check; }

    SecondVectorMode Mode() const { return m_2ndVectorMode; }
    const QmbVector<QmbSuballocation>& FirstVector() const { return m_1stVectorIndex ? m_suballocations1 : m_suballocations0; }
    const QmbVector<QmbSuballocation>& SecondVector() const { return m_1stVectorIndex ? m_suballocations0 : m_suballocations1; }
    size_t LeadingFreeCount() const { return m_1stNullItemsBeginCount; }
    size_t MiddleFreeCount() const { return m_1stNullItemsMiddleCount; }
    size_t SecondFreeCount() const { return m_2ndNullItemsCount; }

    QmbSuballocation& FindSuballocation(VkDeviceSize offset);
    bool RequestAtLowEnd(VkDeviceSize size, VkDeviceSize alignment, QmbSuballocationKind kind,
                         QmbAllocationRequest* request);
    bool RequestAtHighEnd(VkDeviceSize size, VkDeviceSize alignment, QmbSuballocationKind kind,
                          QmbAllocationRequest* request);
    void TrimAfterFree();

private:
    // Must pick the same vector as FirstVector. Changing m_1stVectorIndex exchanges the roles
    // without moving a record, so a reference taken before the change names the other role after
    // it.
    QmbVector<QmbSuballocation>& First() { return m_1stVectorIndex ? m_suballocations1 : m_suballocations0; }
    QmbVector<QmbSuballocation>& Second() { return m_1stVectorIndex ? m_suballocations0 : m_suballocations1; }
    bool ShouldCompactFirst() const;
    // Visits the live records and the gaps between them in address order.
    template <typename OnAllocation, typename OnFree>
    void ForEachRange(OnAllocation onAllocation, OnFree onFree) const;

    VkDeviceSize m_sumFreeSize = 0;
    QmbVector<QmbSuballocation> m_suballocations0;
    QmbVector<QmbSuballocation> m_suballocations1;
    uint32_t m_1stVectorIndex = 0;
    SecondVectorMode m_2ndVectorMode = SecondVectorMode::Empty;
    size_t m_1stNullItemsBeginCount = 0;
    size_t m_1stNullItemsMiddleCount = 0;
    size_t m_2ndNullItemsCount = 0;
    UserDataCheck m_userDataCheck;
};

} // namespace vessra
