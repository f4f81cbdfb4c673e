#pragma once
// Keeps a memory block mapped once it has been mapped and unmapped often, so that frequent map
// traffic costs no vkMapMemory/vkUnmapMemory pair each time.

#include <cstdint>

namespace vessra {

class QmbMapHysteresis {
public:
    // Major steps (maps, unmaps, and frees while extra-mapped) before the state flips.
    static constexpr uint32_t kCounterMinExtraMapping = 7;

    uint32_t ExtraMapping() const { return m_extraMapping; }
    uint32_t MajorCounter() const { return m_majorCounter; }
    uint32_t MinorCounter() const { return m_minorCounter; }

    // True when the block just gained its extra mapping.
    bool PostMap();
    void PostUnmap();
    void PostAlloc();
    // True when the extra mapping was just dropped and the block may need unmapping.
    bool PostFree();

private:
    void PostMinorCounter();
    void Reset(uint32_t extraMapping);

    uint32_t m_minorCounter = 0;
    uint32_t m_majorCounter = 0;
    uint32_t m_extraMapping = 0;
};

} // namespace vessra
