/*
 * Weighs events that favour changing the mapping state against those that favour keeping it, using
 * a major and a minor counter. Both restart at zero after a change.
 */
#include "map_hysteresis.h"

namespace vessra {

bool QmbMapHysteresis::PostMap()
{
    if (m_extraMapping == 0) {
        ++m_majorCounter;
        // Unmaps count too, but only a map can switch the state: alternating from a map, the
        // fourth map reaches 7.
        if (m_majorCounter >= kCounterMinExtraMapping) {
            Reset(1);
            return true;
        }
    } else {
        PostMinorCounter();
    }
    return false;
}

void QmbMapHysteresis::PostUnmap()
{
    if (m_extraMapping == 0) {
        ++m_majorCounter;
    } else {
        PostMinorCounter();
    }
}

void QmbMapHysteresis::PostAlloc()
{
    if (m_extraMapping == 1) {
        ++m_majorCounter;
    } else {
        PostMinorCounter();
    }
}

bool QmbMapHysteresis::PostFree()
{
    if (m_extraMapping == 1) {
        ++m_majorCounter;
        if (m_majorCounter >= kCounterMinExtraMapping && m_majorCounter > m_minorCounter + 1) {
            Reset(0);
            return true;
        }
    } else {
        PostMinorCounter();
    }
    return false;
}

void QmbMapHysteresis::PostMinorCounter()
{
    // The minor counter first catches up, then both fall: from major 2 and minor 0, four calls
    // reach zero.
    if (m_minorCounter < m_majorCounter) {
        ++m_minorCounter;
    } else if (m_majorCounter > 0) {
        --m_majorCounter;
        --m_minorCounter;
    }
}

void QmbMapHysteresis::Reset(uint32_t extraMapping)
{
    m_extraMapping = extraMapping;
    m_majorCounter = 0;
    m_minorCounter = 0;
}

} // namespace vessra
