#pragma once

// One Direct3D 12 command queue with its fence and its pool of command allocators.

#include "com_ref_dx12.h"

#include <vkd3d_windows.h>
#include <vkd3d_d3d12.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>

namespace vessra
{
    // Blocks until the fence reaches value. vkd3d's timed event wait returns at once, so this
    // waits without a time-out.
    void WaitForFenceValue(ID3D12Fence* pFence, uint64_t value);

    class QueueRecord
    {
    public:
        QueueRecord() = default;
        QueueRecord(const QueueRecord&)            = delete;
        QueueRecord& operator=(const QueueRecord&) = delete;

        // Creates the queue (high priority) and its fence at 1; fatal on failure.
        void Init(ID3D12Device* pDevice, D3D12_COMMAND_LIST_TYPE type, const wchar_t* name);

        // Submits the lists as one batch and signals the next value, under the submission mutex
        // so that values land on the fence in order. Returns that value; does not wait.
        uint64_t Execute(uint32_t count, ID3D12CommandList* const* ppLists);
        // Signals the next value after the work submitted so far.
        uint64_t Signal() { return Execute(0, nullptr); }
        // Returns at once for values the fence has reached (0 and 1 always). vkd3d may apply two
        // finished signals of one fence in the wrong order, so the fence's value can fall back
        // below a value it reached: a waiter that arrives then is woken by one more signal of the
        // latest value, which cannot finish before the awaited work.
        void     Wait(uint64_t value);

        // The oldest pooled allocator, reset, or a new one; fatal when none can be made.
        ComRef<ID3D12CommandAllocator> TakeAllocator(ID3D12Device* pDevice, const wchar_t* name);
        // Back to the end of the pool once the GPU is done with its lists.
        void                           ReturnAllocator(ComRef<ID3D12CommandAllocator> allocator);
        // Releases every pooled allocator (device teardown).
        void                           ClearAllocators();
        // Drops the allocators, the fence and the queue (device teardown, before the device goes).
        void                           Release();

        ID3D12CommandQueue*     GetQueue() const { return m_queue.Get(); }
        ID3D12Fence*            GetFence() const { return m_fence.Get(); }
        D3D12_COMMAND_LIST_TYPE GetType() const { return m_type; }
        uint64_t                GetLatestValue() const;
        // The highest value the fence was seen to reach.
        uint64_t                GetCompletedValue();

    private:
        ComRef<ID3D12CommandQueue>                 m_queue;
        std::deque<ComRef<ID3D12CommandAllocator>> m_allocators; // guarded by m_poolMutex
        std::mutex                                 m_poolMutex;
        ComRef<ID3D12Fence>                        m_fence;
        uint64_t                                   m_latestValue = 1; // guarded by m_submitMutex
        mutable std::mutex                         m_submitMutex;
        std::atomic<uint64_t>                      m_completedValue{ 1 };
        D3D12_COMMAND_LIST_TYPE                    m_type = D3D12_COMMAND_LIST_TYPE_DIRECT;
    };

} // namespace vessra
