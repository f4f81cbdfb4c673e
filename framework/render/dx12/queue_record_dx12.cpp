/*
 * Owns the life of one Direct3D 12 queue: Init creates the queue and fence, Execute submits lists
 * and returns the fence value that marks their end, and Wait blocks on such a value. Submission
 * and the latest value share one mutex, the allocator pool has another, and the highest completed
 * value is an atomic that only rises. An allocator goes back with ReturnAllocator and is reset
 * when TakeAllocator hands it out again.
 */
#include "queue_record_dx12.h"

#include "core/assert.h"

#include <vkd3d_utils.h>

#include <algorithm>

namespace vessra
{
    namespace
    {
        // Matches the starting m_latestValue and m_completedValue in the header, so the first
        // Execute signals 2.
        constexpr uint64_t kFirstFenceValue = 1;
    } // namespace

    void WaitForFenceValue(ID3D12Fence* pFence, uint64_t value)
    {
        if (pFence->GetCompletedValue() >= value)
            return;
        HANDLE event = vkd3d_create_event();
        if (!event)
            CriticalError(L"Could not create a fence event.");
        // If the fence gets there between the check above and this call, the event is set at once,
        // so the wait below still ends.
        if (FAILED(pFence->SetEventOnCompletion(value, event)))
        {
            vkd3d_destroy_event(event);
            CriticalError(L"Could not wait for fence value %llu.", static_cast<unsigned long long>(value));
        }
        vkd3d_wait_event(event, VKD3D_INFINITE);
        vkd3d_destroy_event(event);
    }

    void QueueRecord::Init(ID3D12Device* pDevice, D3D12_COMMAND_LIST_TYPE type, const wchar_t* name)
    {
        m_type                          = type;
        D3D12_COMMAND_QUEUE_DESC desc   = {};
        desc.Type                       = type;
        desc.Priority                   = D3D12_COMMAND_QUEUE_PRIORITY_HIGH;
        desc.Flags                      = D3D12_COMMAND_QUEUE_FLAG_NONE;
        desc.NodeMask                   = 0;
        if (FAILED(pDevice->CreateCommandQueue(&desc, IID_ID3D12CommandQueue, m_queue.PutVoid())))
            CriticalError(L"Could not create required command queue!");
        m_queue->SetName(name);
        if (FAILED(pDevice->CreateFence(kFirstFenceValue, D3D12_FENCE_FLAG_NONE, IID_ID3D12Fence, m_fence.PutVoid())))
            CriticalError(L"Could not create required command queue fence!");
    }

    // With a count of 0 only the signal is queued, which is how Signal() marks the end of earlier
    // work.
    uint64_t QueueRecord::Execute(uint32_t count, ID3D12CommandList* const* ppLists)
    {
        // Taking the value and signalling it under one lock: a lower value signalled last would
        // move the fence back and leave the higher value's waiter blocked.
        std::lock_guard<std::mutex> lock(m_submitMutex);
        if (count > 0)
            m_queue->ExecuteCommandLists(count, ppLists);
        const uint64_t value = ++m_latestValue;
        if (FAILED(m_queue->Signal(m_fence.Get(), value)))
            CriticalError(L"Could not signal the queue's fence.");
        return value;
    }

    uint64_t QueueRecord::GetCompletedValue()
    {
        const uint64_t seen  = m_fence->GetCompletedValue();
        uint64_t       known = m_completedValue.load();
        // Raises the shared maximum without a lock. A failed exchange reloads known, so the loop
        // ends once another thread has stored as much or more. With 7 stored, a reading of 5
        // changes nothing and 7 is returned; a reading of 9 is stored and returned.
        while (seen > known && !m_completedValue.compare_exchange_weak(known, seen))
        {
        }
        return std::max(seen, known);
    }

    void QueueRecord::Wait(uint64_t value)
    {
        if (GetCompletedValue() >= value)
            return;
        HANDLE event = vkd3d_create_event();
        if (!event)
            CriticalError(L"Could not create a fence event.");
        // Registered before the extra signal below, so that signal finds the event waiting.
        if (FAILED(m_fence->SetEventOnCompletion(value, event)))
        {
            vkd3d_destroy_event(event);
            CriticalError(L"Could not wait for fence value %llu.", static_cast<unsigned long long>(value));
        }
        {
            // In queue order after the awaited signal, so it ends no earlier than the work.
            std::lock_guard<std::mutex> lock(m_submitMutex);
            // Repeats the latest value instead of taking a new one, so value must already have
            // been handed out by Execute for this signal to wake the waiter.
            if (FAILED(m_queue->Signal(m_fence.Get(), m_latestValue)))
                CriticalError(L"Could not signal the queue's fence.");
        }
        // The submission mutex is free again here, so other threads can submit while this one
        // blocks.
        vkd3d_wait_event(event, VKD3D_INFINITE);
        vkd3d_destroy_event(event);
        // Records the awaited value itself, so later calls return early even if the fence reads
        // lower by then.
        uint64_t known = m_completedValue.load();
        while (value > known && !m_completedValue.compare_exchange_weak(known, value))
        {
        }
    }

    uint64_t QueueRecord::GetLatestValue() const
    {
        std::lock_guard<std::mutex> lock(m_submitMutex);
        return m_latestValue;
    }

    ComRef<ID3D12CommandAllocator> QueueRecord::TakeAllocator(ID3D12Device* pDevice, const wchar_t* name)
    {
        ComRef<ID3D12CommandAllocator> allocator;
        {
            std::lock_guard<std::mutex> lock(m_poolMutex);
            if (!m_allocators.empty())
            {
                allocator = std::move(m_allocators.front());
                m_allocators.pop_front();
            }
        }
        if (allocator)
        {
            // Resetting is valid only when the GPU has finished every list recorded from the
            // allocator, so callers must wait before ReturnAllocator. It runs outside the pool
            // lock.
            if (FAILED(allocator->Reset()))
                CriticalError(L"Could not reset a command allocator %ls.", name);
            return allocator;
        }
        if (FAILED(pDevice->CreateCommandAllocator(m_type, IID_ID3D12CommandAllocator, allocator.PutVoid())))
            CriticalError(L"Could not create a command allocator %ls.", name);
        // A pooled allocator keeps the name from its creation; name then serves only the error
        // message.
        allocator->SetName(name);
        return allocator;
    }

    void QueueRecord::ReturnAllocator(ComRef<ID3D12CommandAllocator> allocator)
    {
        std::lock_guard<std::mutex> lock(m_poolMutex);
        m_allocators.push_back(std::move(allocator));
    }

    void QueueRecord::ClearAllocators()
    {
        std::lock_guard<std::mutex> lock(m_poolMutex);
        m_allocators.clear();
    }

    // Waits for nothing, so the queue must be idle before this call.
    void QueueRecord::Release()
    {
        ClearAllocators();
        m_fence.Reset();
        m_queue.Reset();
    }

} // namespace vessra
