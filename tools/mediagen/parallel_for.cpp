/*
 * Starts threads for one call and lets them and the caller draw indices from a shared counter
 * until it runs out or an item fails.
 */
#include "parallel_for.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace vessra::mediagen
{
    void ParallelFor(size_t count, const std::function<void(size_t)>& body)
    {
        if (count == 0)
            return;
        // hardware_concurrency may return 0, hence the minimum of 1. Three items never start more
        // than three workers.
        const size_t threadCount = std::min<size_t>(std::max(1u, std::thread::hardware_concurrency()), count);

        std::atomic<size_t> next{0};
        std::atomic<bool> failed{false};
        std::exception_ptr firstError;
        std::mutex errorMutex;

        auto worker = [&]() {
            for (;;)
            {
                // Relaxed order is enough: each index is still handed out once, and joining the
                // threads makes their writes visible.
                const size_t i = next.fetch_add(1, std::memory_order_relaxed);
                if (i >= count || failed.load(std::memory_order_relaxed))
                    return;
                try
                {
                    body(i);
                }
                catch (...)
                {
                    const std::lock_guard lock(errorMutex);
                    if (!firstError)
                        firstError = std::current_exception();
                    failed = true;
                }
            }
        };

        {
            // The jthread destructors join at the end of this scope, before firstError is read
            // without the lock.
            std::vector<std::jthread> threads;
            threads.reserve(threadCount - 1);
            for (size_t t = 1; t < threadCount; ++t)
                threads.emplace_back(worker);
            worker();
        }
        if (firstError)
            std::rethrow_exception(firstError);
    }
}
