#pragma once
// A fixed mixed trace of allocations and frees: sizes from 256 B to 4 MiB (log-uniform), random
// lifetimes, the same for every allocator measured.

#include <cstdint>
#include <set>
#include <vector>

namespace vessra::bench {

struct TraceOp {
    bool allocate;
    uint32_t slot;      // the allocation this operation makes or frees
    uint64_t size;      // allocate only
    uint64_t alignment; // allocate only
};

struct Workload {
    std::vector<TraceOp> ops;
    uint32_t slotCount = 0;
    uint64_t pairCount = 0;
};

// operationCount operations, ending with frees of whatever is still live.
Workload MakeWorkload(uint64_t operationCount, uint32_t seed);

// Waste of a placement, sampled every kSampleInterval operations: 1 - live requested bytes / used
// address span (up to the highest live end offset). Padding and holes both count.
class WasteMeter {
public:
    static constexpr uint64_t kSampleInterval = 1024;

    void OnAllocate(uint64_t offset, uint64_t size, uint64_t requested);
    void OnFree(uint64_t offset, uint64_t size, uint64_t requested);
    double MeanWaste() const { return m_samples == 0 ? 0.0 : m_wasteSum / static_cast<double>(m_samples); }
    // Span needed at its peak against the peak of live requested bytes.
    double PeakWaste() const;
    uint64_t PeakLiveBytes() const { return m_peakLiveRequested; }

private:
    void Step();

    std::multiset<uint64_t> m_ends;
    uint64_t m_liveRequested = 0;
    uint64_t m_peakLiveRequested = 0;
    uint64_t m_peakExtent = 0;
    uint64_t m_operations = 0;
    double m_wasteSum = 0.0;
    uint64_t m_samples = 0;
};

} // namespace vessra::bench
