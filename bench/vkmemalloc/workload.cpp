/*
 * Generates a reproducible trace of allocations and frees, and measures how much space a placement
 * of that trace wastes. MakeWorkload simulates a changing population of live slots and records
 * each step as an operation; whoever replays the trace reports the resulting offsets to
 * WasteMeter. The meter keeps the live ranges by address, takes a snapshot at each new peak of
 * requested bytes and samples the span at intervals.
 */
#include "workload.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <random>

namespace vessra::bench {

namespace {

constexpr double kMinSize = 256.0;
constexpr double kMaxSize = 4.0 * 1024 * 1024;
// Live allocations hover around this count; frees pick a random live one (random lifetimes).
constexpr uint32_t kTargetLive = 512;
// Buffers want 256-byte alignment; one in four requests is an image wanting a 4 KiB page.
constexpr uint64_t kBufferAlignment = 256;
constexpr uint64_t kImageAlignment = 4096;
constexpr uint32_t kImageOneIn = 4;

} // namespace

Workload MakeWorkload(uint64_t operationCount, uint32_t seed)
{
    Workload workload;
    workload.ops.reserve(operationCount);
    std::mt19937_64 random(seed);
    // Uniform in the logarithm, so each of the 14 doublings from 256 B to 4 MiB is equally likely.
    std::uniform_real_distribution<double> logSize(std::log(kMinSize), std::log(kMaxSize));
    std::vector<uint32_t> live;
    std::vector<uint32_t> freeSlots;

    auto allocate = [&] {
        uint32_t slot = 0;
        // Reusing freed slots keeps slotCount at the highest number of allocations live at once.
        if (!freeSlots.empty()) {
            slot = freeSlots.back();
            freeSlots.pop_back();
        } else {
            slot = workload.slotCount++;
        }
        const auto size = static_cast<uint64_t>(std::exp(logSize(random)));
        const bool image = random() % kImageOneIn == 0;
        const uint64_t alignment = image ? kImageAlignment : kBufferAlignment;
        workload.ops.push_back(TraceOp{true, image, slot, size, alignment});
        if (workload.smallestSize == 0 || size < workload.smallestSize) {
            workload.smallestSize = size;
        }
        if (workload.smallestAlignment == 0 || alignment < workload.smallestAlignment) {
            workload.smallestAlignment = alignment;
        }
        live.push_back(slot);
        ++workload.pairCount;
    };
    auto freeOne = [&] {
        const size_t index = random() % live.size();
        const uint32_t slot = live[index];
        live[index] = live.back();
        live.pop_back();
        workload.ops.push_back(TraceOp{false, false, slot, 0, 0});
        freeSlots.push_back(slot);
    };

    // An allocation adds 2 to this sum, its operation and its pending free, while a free adds 0. A
    // count of 1,000,000 therefore gives exactly 500,000 pairs; an odd count ends one higher.
    while (workload.ops.size() + live.size() < operationCount) {
        // Below 256 live it must allocate, from 768 on it must free, and in between a coin
        // decides.
        const bool doAllocate = live.empty() || live.size() < kTargetLive / 2 ||
                                (live.size() < kTargetLive * 3 / 2 && random() % 2 == 0);
        if (doAllocate) {
            allocate();
        } else {
            freeOne();
        }
    }
    while (!live.empty()) {
        freeOne();
    }
    return workload;
}

double WasteAtPeak::Waste() const
{
    const uint64_t wasted = padding + stranded;
    const uint64_t tiedUp = requested + wasted;
    return tiedUp == 0 ? 0.0 : static_cast<double>(wasted) / static_cast<double>(tiedUp);
}

WasteMeter::WasteMeter(const Workload& workload)
    : m_smallestSize(workload.smallestSize), m_smallestAlignment(workload.smallestAlignment)
{
}

void WasteMeter::OnAllocate(uint64_t offset, uint64_t reserved, uint64_t requested)
{
    m_live.emplace(offset, Range{reserved, requested});
    m_liveRequested += requested;
    // The new range is already in m_live here, so the snapshot includes it. Of equal peaks the
    // first is kept.
    if (m_liveRequested > m_atPeak.requested) {
        m_atPeak = Snapshot();
    }
    Step();
}

void WasteMeter::OnFree(uint64_t offset)
{
    const auto it = m_live.find(offset);
    m_liveRequested -= it->second.requested;
    m_live.erase(it);
    Step();
}

bool WasteMeter::CanServe(uint64_t offset, uint64_t size) const
{
    // A hole of 400 bytes at 300 cannot serve 256 bytes at alignment 256: the range would run from
    // 512 to 768, past the end at 700.
    const uint64_t aligned = (offset + m_smallestAlignment - 1) / m_smallestAlignment * m_smallestAlignment;
    return aligned + m_smallestSize <= offset + size;
}

WasteAtPeak WasteMeter::Snapshot() const
{
    WasteAtPeak waste;
    waste.requested = m_liveRequested;
    uint64_t previousEnd = 0;
    for (const auto& [offset, range] : m_live) {
        // Live ranges must not overlap, or this subtraction would wrap around.
        const uint64_t hole = offset - previousEnd;
        if (hole > 0) {
            (CanServe(previousEnd, hole) ? waste.usableHoles : waste.stranded) += hole;
        }
        waste.padding += range.reserved - range.requested;
        previousEnd = offset + range.reserved;
    }
    waste.extent = previousEnd;
    return waste;
}

void WasteMeter::Step()
{
    // A sample that falls due with nothing live is dropped, as it has no extent to divide by.
    if (++m_operations % kSampleInterval != 0 || m_live.empty()) {
        return;
    }
    const auto last = std::prev(m_live.end());
    const auto extent = static_cast<double>(last->first + last->second.reserved);
    m_spanWasteSum += 1.0 - static_cast<double>(m_liveRequested) / extent;
    ++m_samples;
}

} // namespace vessra::bench
