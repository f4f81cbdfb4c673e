#pragma once
// Baseline for the TLSF benchmark: free ranges in address order, searched from the lowest address
// for the first that fits; frees coalesce with both neighbours.

#include <cstdint>
#include <map>
#include <optional>

namespace vessra::bench {

class FirstFitFreeList {
public:
    explicit FirstFitFreeList(uint64_t size);

    // Offset of the new range, or nothing when no free range fits.
    std::optional<uint64_t> Allocate(uint64_t size, uint64_t alignment);
    void Free(uint64_t offset, uint64_t size);

private:
    std::map<uint64_t, uint64_t> m_free; // offset -> size
};

} // namespace vessra::bench
