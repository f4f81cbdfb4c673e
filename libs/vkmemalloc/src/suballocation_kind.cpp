/*
 * Turns a suballocation kind into its printed name and decides whether two kinds conflict on a
 * shared granularity page. The conflict test relies on the numeric order of the enumerators, so
 * reordering them changes its answers.
 */
#include "suballocation_kind.h"

#include <utility>

namespace vessra {

const char* QmbSuballocationKindName(QmbSuballocationKind kind)
{
    switch (kind) {
    case QmbSuballocationKind::Free: return "FREE";
    case QmbSuballocationKind::Unknown: return "UNKNOWN";
    case QmbSuballocationKind::Buffer: return "BUFFER";
    case QmbSuballocationKind::ImageUnknown: return "IMAGE_UNKNOWN";
    case QmbSuballocationKind::ImageLinear: return "IMAGE_LINEAR";
    case QmbSuballocationKind::ImageOptimal: return "IMAGE_OPTIMAL";
    }
    return "UNKNOWN";
}

bool QmbIsGranularityConflict(QmbSuballocationKind a, QmbSuballocationKind b)
{
    // Ordering the pair makes the test symmetric: (ImageOptimal, Buffer) becomes (Buffer,
    // ImageOptimal), so a case need not list kinds below its own.
    if (a > b) {
        std::swap(a, b);
    }
    switch (a) {
    case QmbSuballocationKind::Free: return false;
    case QmbSuballocationKind::Unknown: return true;
    case QmbSuballocationKind::Buffer:
        return b == QmbSuballocationKind::ImageUnknown || b == QmbSuballocationKind::ImageOptimal;
    case QmbSuballocationKind::ImageUnknown:
        return b == QmbSuballocationKind::ImageUnknown || b == QmbSuballocationKind::ImageLinear ||
               b == QmbSuballocationKind::ImageOptimal;
    case QmbSuballocationKind::ImageLinear: return b == QmbSuballocationKind::ImageOptimal;
    case QmbSuballocationKind::ImageOptimal: return false;
    }
    // Reached only by a value outside the enum, which counts as a conflict.
    return true;
}

} // namespace vessra
