#pragma once
// Kind of resource held by a range of a memory block, for buffer-image granularity.

#include <cstdint>

namespace vessra {

enum class QmbSuballocationKind : uint8_t {
    Free = 0,
    Unknown = 1,
    Buffer = 2,
    ImageUnknown = 3,
    ImageLinear = 4,
    ImageOptimal = 5,
};

// The name written in the detailed JSON map.
const char* QmbSuballocationKindName(QmbSuballocationKind kind);

// True when resources of the two kinds may not share one granularity page.
bool QmbIsGranularityConflict(QmbSuballocationKind a, QmbSuballocationKind b);

} // namespace vessra
