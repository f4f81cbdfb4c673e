#pragma once
// A fixed mixed trace of allocations and frees: sizes from 256 B to 4 MiB (log-uniform), random
// lifetimes, the same for every allocator measured.

#include <cstdint>
#include <map>
#include <vector>

namespace vessra::bench {

struct TraceOp {
    bool allocate;
    bool image;         // allocate only: an optimally tiled image rather than a buffer
    uint32_t slot;      // the allocation this operation makes or frees
    uint64_t size;      // allocate only
    uint64_t alignment; // allocate only
};

struct Workload {
    std::vector<TraceOp> ops;
    uint32_t slotCount = 0;
    uint64_t pairCount = 0;
    // The smallest request of the trace at the smallest alignment: a free range that cannot hold it
    // serves no request of the workload.
    uint64_t smallestSize = 0;
    uint64_t smallestAlignment = 0;
};

// operationCount operations, ending with frees of whatever is still live.
Workload MakeWorkload(uint64_t operationCount, uint32_t seed);

// What one placement of the trace wastes, taken when the live requested bytes reach their peak.
struct WasteAtPeak {
    uint64_t requested = 0;    // live requested bytes
    uint64_t padding = 0;      // reserved beyond the request inside the live ranges (granularity rounding)
    uint64_t stranded = 0;     // free bytes between live ranges, in ranges that cannot hold any request
    uint64_t usableHoles = 0;  // free bytes between live ranges that can still serve requests
    uint64_t extent = 0;       // highest end of a live range

    // Bytes that the live allocations tie up without holding requested data, over all bytes they
    // tie up: the bytes wasted to alignment and fragmentation.
    double Waste() const;
};

// Follows the live ranges of a placement: the waste at the peak of live requested bytes, and the
// older span figure (1 - live requested bytes / highest live end), sampled every kSampleInterval
// operations, in which every free byte below the highest live end counts as waste.
class WasteMeter {
public:
    static constexpr uint64_t kSampleInterval = 1024;

    explicit WasteMeter(const Workload& workload);

    void OnAllocate(uint64_t offset, uint64_t reserved, uint64_t requested);
    void OnFree(uint64_t offset);

    const WasteAtPeak& AtPeak() const { return m_atPeak; }
    double MeanSpanWaste() const { return m_samples == 0 ? 0.0 : m_spanWasteSum / static_cast<double>(m_samples); }
    uint64_t PeakLiveBytes() const { return m_atPeak.requested; }

private:
    struct Range {
        uint64_t reserved;
        uint64_t requested;
    };

    void Step();
    bool CanServe(uint64_t offset, uint64_t size) const;
    WasteAtPeak Snapshot() const;

    uint64_t m_smallestSize;
    uint64_t m_smallestAlignment;
    std::map<uint64_t, Range> m_live; // by offset
    uint64_t m_liveRequested = 0;
    WasteAtPeak m_atPeak;
    uint64_t m_operations = 0;
    double m_spanWasteSum = 0.0;
    uint64_t m_samples = 0;
};

} // namespace vessra::bench
