#pragma once

#include "cpu_info.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace vessra
{
    struct TaskCompletionCallback;

    // One unit of work: TaskFunction(TaskParam). The parameter belongs to the code that made the
    // task. Moving a task leaves the source empty.
    struct Task
    {
        Task() = default;
        Task(std::function<void(void*)> function, void* param, TaskCompletionCallback* completion = nullptr);

        Task(const Task&)            = default;
        Task& operator=(const Task&) = default;
        Task(Task&& other) noexcept;
        Task& operator=(Task&& other) noexcept;

        std::function<void(void*)> TaskFunction;
        void*                      TaskParam      = nullptr;
        TaskCompletionCallback*    TaskCompletion = nullptr; // the batch this task belongs to, or null
    };

    // Shared by the tasks of one batch. The worker whose task takes CompletionCount from 1 to 0
    // runs CompletionTask on its own thread and then releases the record.
    struct TaskCompletionCallback
    {
        TaskCompletionCallback(Task completionTask, int32_t count);

        // The record on the heap, for handing to tasks; the task system owns it from then on and
        // releases it when the count reaches zero.
        static TaskCompletionCallback* Create(Task completionTask, int32_t count);

        Task                 CompletionTask;
        std::atomic<int32_t> CompletionCount;
    };

    // The framework's pool of worker threads, taking tasks first in, first out.
    class TaskManager
    {
    public:
        // True while content loads are in flight; Shutdown waits for it to turn false.
        using LoadsInFlightQuery = std::function<bool()>;

        TaskManager();
        virtual ~TaskManager();

        TaskManager(const TaskManager&)            = delete;
        TaskManager& operator=(const TaskManager&) = delete;

        // Starts the workers (never fewer than kMinWorkerThreads); 0 on success. A thread the
        // system cannot start raises std::system_error.
        int Init(uint32_t threadCount);

        // Moves the task to the back of the queue and wakes one worker.
        void AddTask(Task& task);

        // Moves every task, front first, to the back of the queue, empties the list and wakes all
        // workers.
        void AddTaskList(std::deque<Task>& tasks);

        // Waits for the content loads in flight (while tasks can still finish them), then stops
        // and joins the workers. Tasks still queued are dropped without running.
        void Shutdown();

        // Set by the owner of the content load counters that Shutdown waits for.
        void SetLoadsInFlightQuery(LoadsInFlightQuery query);

        size_t GetWorkerCount() const { return m_workers.size(); }

        // Loading tasks block their worker while they wait for their own sub-tasks: a single
        // worker would deadlock the first scene load.
        static constexpr uint32_t kMinWorkerThreads = 2;

    private:
        void TaskExecutor();
        void WaitForLoadsInFlight();
        void StopWorkers();
        void DropQueuedTasks();

        LoadsInFlightQuery       m_loadsInFlight;
        std::vector<std::thread> m_workers;
        std::deque<Task>         m_taskQueue;
        std::mutex               m_mutex;
        std::condition_variable  m_taskCondition;  // idle workers wait here
        std::condition_variable  m_idleCondition;  // signalled when the last busy worker goes idle
        uint32_t                 m_busyWorkers = 0;
        bool                     m_stop        = false;
    };

} // namespace vessra
