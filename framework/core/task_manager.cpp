#include "task_manager.h"

#include "log.h"

#include <chrono>
#include <utility>

namespace vessra
{
    namespace
    {
        // Content load counters change without notification, so Shutdown polls them this often.
        constexpr std::chrono::milliseconds kLoadPollInterval{1};

        // Counts a dropped task off its batch without running anything. A batch whose last task
        // is dropped releases its record, and its continuation is dropped in turn.
        void DropTask(Task task)
        {
            while (TaskCompletionCallback* completion = task.TaskCompletion)
            {
                if (completion->CompletionCount.fetch_sub(1, std::memory_order_acq_rel) != 1)
                    return;
                std::unique_ptr<TaskCompletionCallback> owned(completion);
                task = std::move(owned->CompletionTask);
            }
        }

        // Runs the task, then the continuation of every batch it completes, on this thread.
        void RunTask(Task task)
        {
            for (;;)
            {
                if (task.TaskFunction)
                    task.TaskFunction(task.TaskParam);

                TaskCompletionCallback* completion = task.TaskCompletion;
                if (!completion || completion->CompletionCount.fetch_sub(1, std::memory_order_acq_rel) != 1)
                    return;

                // Last finisher of the batch: the acquire above orders every other task's work before
                // the continuation.
                std::unique_ptr<TaskCompletionCallback> owned(completion);
                task = std::move(owned->CompletionTask);
            }
        }
    } // namespace

    Task::Task(std::function<void(void*)> function, void* param, TaskCompletionCallback* completion)
        : TaskFunction(std::move(function)), TaskParam(param), TaskCompletion(completion)
    {
    }

    Task::Task(Task&& other) noexcept
        : TaskFunction(std::exchange(other.TaskFunction, nullptr)),
          TaskParam(std::exchange(other.TaskParam, nullptr)),
          TaskCompletion(std::exchange(other.TaskCompletion, nullptr))
    {
    }

    Task& Task::operator=(Task&& other) noexcept
    {
        if (this != &other)
        {
            TaskFunction   = std::exchange(other.TaskFunction, nullptr);
            TaskParam      = std::exchange(other.TaskParam, nullptr);
            TaskCompletion = std::exchange(other.TaskCompletion, nullptr);
        }
        return *this;
    }

    TaskCompletionCallback::TaskCompletionCallback(Task completionTask, int32_t count)
        : CompletionTask(std::move(completionTask)), CompletionCount(count)
    {
    }

    TaskCompletionCallback* TaskCompletionCallback::Create(Task completionTask, int32_t count)
    {
        return std::make_unique<TaskCompletionCallback>(std::move(completionTask), count).release();
    }

    TaskManager::TaskManager() = default;

    TaskManager::~TaskManager()
    {
        // A failed start-up can skip Shutdown; joinable threads must not reach their destructor.
        StopWorkers();
        DropQueuedTasks();
    }

    int TaskManager::Init(uint32_t threadCount)
    {
        uint32_t workerCount = threadCount;
        if (workerCount < kMinWorkerThreads)
        {
            workerCount = kMinWorkerThreads;
            Log::Write(LogLevel::Warning,
                       L"Task manager: %u worker thread(s) requested, starting %u instead: loading tasks block their "
                       L"worker while they wait for their sub-tasks.",
                       threadCount, workerCount);
        }

        m_workers.reserve(m_workers.size() + workerCount);
        for (uint32_t i = 0; i < workerCount; ++i)
            m_workers.emplace_back(&TaskManager::TaskExecutor, this);
        return 0;
    }

    void TaskManager::AddTask(Task& task)
    {
        {
            std::lock_guard lock(m_mutex);
            m_taskQueue.push_back(std::move(task));
        }
        m_taskCondition.notify_one();
    }

    void TaskManager::AddTaskList(std::deque<Task>& tasks)
    {
        {
            std::lock_guard lock(m_mutex);
            for (Task& task : tasks)
                m_taskQueue.push_back(std::move(task));
            tasks.clear();
        }
        m_taskCondition.notify_all();
    }

    void TaskManager::Shutdown()
    {
        WaitForLoadsInFlight();
        StopWorkers();
        DropQueuedTasks();
    }

    void TaskManager::SetLoadsInFlightQuery(LoadsInFlightQuery query)
    {
        m_loadsInFlight = std::move(query);
    }

    void TaskManager::TaskExecutor()
    {
        bool wasBusy = false;
        for (;;)
        {
            Task task;
            {
                std::unique_lock lock(m_mutex);
                if (wasBusy)
                {
                    --m_busyWorkers;
                    if (m_busyWorkers == 0 && m_taskQueue.empty())
                        m_idleCondition.notify_all();
                }
                m_taskCondition.wait(lock, [this] { return m_stop || !m_taskQueue.empty(); });
                // Tasks still queued once stopping are never run.
                if (m_stop)
                    return;
                task = std::move(m_taskQueue.front());
                m_taskQueue.pop_front();
                ++m_busyWorkers;
                wasBusy = true;
            }
            RunTask(std::move(task));
        }
    }

    void TaskManager::WaitForLoadsInFlight()
    {
        if (!m_loadsInFlight)
            return;

        while (m_loadsInFlight())
        {
            std::unique_lock lock(m_mutex);
            const bool poolIdle = m_workers.empty() || (m_busyWorkers == 0 && m_taskQueue.empty());
            if (poolIdle)
            {
                lock.unlock();
                // Only tasks move the counters: an idle pool either just finished the last load or
                // holds loads that failed without counting down and never will.
                if (m_loadsInFlight())
                    Log::Write(LogLevel::Warning,
                               L"Task manager: content loads are still counted in flight but no task is left to "
                               L"finish them; stopping the workers.");
                return;
            }
            m_idleCondition.wait_for(lock, kLoadPollInterval);
        }
    }

    void TaskManager::StopWorkers()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_taskCondition.notify_all();

        // Each worker finishes the task (and continuations) it is running before it sees the flag.
        for (std::thread& worker : m_workers)
            worker.join();
        m_workers.clear();
    }

    void TaskManager::DropQueuedTasks()
    {
        std::deque<Task> dropped;
        {
            std::lock_guard lock(m_mutex);
            dropped.swap(m_taskQueue);
        }
        for (Task& task : dropped)
            DropTask(std::move(task));
    }

} // namespace vessra
