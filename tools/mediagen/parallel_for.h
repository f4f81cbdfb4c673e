#pragma once

#include <cstddef>
#include <functional>

namespace vessra::mediagen
{
    // Runs body(i) for every i in [0, count) on all hardware threads. Items are handed out one at a
    // time from a shared counter, so uneven rows balance themselves. Each item must write only its
    // own output, which keeps the result independent of the scheduling. The first exception thrown
    // by a body is re-thrown on the caller's thread after all threads have stopped.
    void ParallelFor(size_t count, const std::function<void(size_t)>& body);
}
