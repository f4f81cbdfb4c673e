#include "workload.h"

#include <algorithm>
#include <cmath>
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
    std::uniform_real_distribution<double> logSize(std::log(kMinSize), std::log(kMaxSize));
    std::vector<uint32_t> live;
    std::vector<uint32_t> freeSlots;

    auto allocate = [&] {
        uint32_t slot = 0;
        if (!freeSlots.empty()) {
            slot = freeSlots.back();
            freeSlots.pop_back();
        } else {
            slot = workload.slotCount++;
        }
        const auto size = static_cast<uint64_t>(std::exp(logSize(random)));
        const uint64_t alignment = random() % kImageOneIn == 0 ? kImageAlignment : kBufferAlignment;
        workload.ops.push_back(TraceOp{true, slot, size, alignment});
        live.push_back(slot);
        ++workload.pairCount;
    };
    auto freeOne = [&] {
        const size_t index = random() % live.size();
        const uint32_t slot = live[index];
        live[index] = live.back();
        live.pop_back();
        workload.ops.push_back(TraceOp{false, slot, 0, 0});
        freeSlots.push_back(slot);
    };

    while (workload.ops.size() + live.size() < operationCount) {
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

void WasteMeter::OnAllocate(uint64_t offset, uint64_t size, uint64_t requested)
{
    m_ends.insert(offset + size);
    m_liveRequested += requested;
    m_peakLiveRequested = std::max(m_peakLiveRequested, m_liveRequested);
    m_peakExtent = std::max(m_peakExtent, *m_ends.rbegin());
    Step();
}

void WasteMeter::OnFree(uint64_t offset, uint64_t size, uint64_t requested)
{
    m_ends.erase(m_ends.find(offset + size));
    m_liveRequested -= requested;
    Step();
}

void WasteMeter::Step()
{
    if (++m_operations % kSampleInterval != 0 || m_ends.empty()) {
        return;
    }
    const auto extent = static_cast<double>(*m_ends.rbegin());
    m_wasteSum += 1.0 - static_cast<double>(m_liveRequested) / extent;
    ++m_samples;
}

double WasteMeter::PeakWaste() const
{
    return m_peakExtent == 0 ? 0.0 : 1.0 - static_cast<double>(m_peakLiveRequested) / static_cast<double>(m_peakExtent);
}

} // namespace vessra::bench
