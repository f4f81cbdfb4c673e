/*
 * Exercises TaskManager with real worker threads: completion records and their continuations,
 * queue order, shutdown with and without loads in flight, the minimum worker count and
 * destruction. Tests steer the threads with gates instead of guessing at timing: a blocking task
 * reports that it holds a worker, the test arranges the queue, then opens the release gate. Shared
 * pointers captured in continuations, watched through weak pointers, reveal whether a record was
 * freed. Warnings are read back from the log, which the fixture opens before and closes after a
 * test.
 */
#include "core/task_manager.h"

#include "core/log.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace vessra
{
    namespace
    {
        // Bounds every wait so a broken manager fails the test instead of hanging it.
        constexpr std::chrono::seconds kHangLimit{30};

        // A one-shot signal between threads.
        class Gate
        {
        public:
            // Notifies under the lock: a waiter may destroy the gate as soon as it sees it open.
            void Open()
            {
                std::lock_guard lock(m_mutex);
                m_open = true;
                m_condition.notify_all();
            }

            // Returns false if the gate is still shut after 30 seconds. The predicate is checked
            // before sleeping, so a gate opened before the call returns true at once and no signal
            // is lost.
            bool Wait()
            {
                std::unique_lock lock(m_mutex);
                return m_condition.wait_for(lock, kHangLimit, [this] { return m_open; });
            }

        private:
            std::mutex              m_mutex;
            std::condition_variable m_condition;
            bool                    m_open = false;
        };

        // Keeps the order in which tasks ran, from any thread.
        class RunLog
        {
        public:
            void Add(int id)
            {
                std::lock_guard lock(m_mutex);
                m_ids.push_back(id);
            }

            // Hands out a copy made under the lock, so a test can search it while workers are
            // still adding ids.
            std::vector<int> Ids()
            {
                std::lock_guard lock(m_mutex);
                return m_ids;
            }

        private:
            std::mutex       m_mutex;
            std::vector<int> m_ids;
        };

        // A task that blocks its worker until released; started tells when it holds the worker.
        struct BlockingTask
        {
            Gate started;
            Gate release;
            // Set after release has been passed, so true means the task ran to its end and was not
            // cut off. Atomic because the worker writes it and the test thread reads it.
            std::atomic_bool finished = false;

            // The task captures this, so the object must stay in place and outlive the run of the
            // task. If nobody opens release, the worker goes on after the 30-second limit.
            Task Make()
            {
                return Task(
                    [this](void*) {
                        started.Open();
                        release.Wait();
                        finished = true;
                    },
                    nullptr);
            }
        };

        // The logger writes to a temporary file so warnings can be read back from its history.
        class TaskManagerTest : public ::testing::Test
        {
        protected:
            void SetUp() override
            {
                // The process id keeps test programs that run side by side from writing to the
                // same log.
                const std::filesystem::path logPath =
                    std::filesystem::temp_directory_path() / ("vessra_task_manager_test_" + std::to_string(::getpid()) + ".log");
                m_logPath  = logPath;
                // Zero means this fixture opened the log. On another result TearDown leaves both
                // the log system and the file alone.
                m_ownsLog  = Log::InitLogSystem(logPath.wstring().c_str()) == 0;
            }

            void TearDown() override
            {
                if (m_ownsLog)
                {
                    // The log is shut down before its file is removed, so nothing is still writing
                    // to it.
                    Log::ShutdownLogSystem();
                    std::error_code ignored;
                    // The error_code overload keeps a failed removal from throwing out of
                    // TearDown.
                    std::filesystem::remove(m_logPath, ignored);
                }
            }

            // Flushes first, so a warning logged just before the call is counted too. A message
            // counts once however often the text occurs in it.
            static size_t CountWarningsContaining(const std::wstring& text)
            {
                Log::Flush();
                std::vector<std::pair<LogLevel, std::wstring>> messages;
                Log::GetMessages(messages, static_cast<uint32_t>(LogLevel::Warning));
                size_t count = 0;
                for (const auto& message : messages)
                    count += message.second.find(text) != std::wstring::npos ? 1 : 0;
                return count;
            }

            std::filesystem::path m_logPath;
            bool                  m_ownsLog = false;
        };

        constexpr uint32_t kPoolSize = 4;
    } // namespace

    // The continuation must run once, on a thread that also ran a task of the batch, and see all
    // eight tasks finished. The record must be gone by the end of Shutdown.
    TEST_F(TaskManagerTest, BatchContinuationRunsOnceAfterEveryTaskOnAWorkerOfTheBatch)
    {
        constexpr int kBatchSize = 8;

        TaskManager manager;
        ASSERT_EQ(manager.Init(kPoolSize), 0);

        std::atomic<int>         finished = 0;
        std::atomic<int>         continuationRuns = 0;
        // Starts at -1 so a continuation that never ran cannot be mistaken for one that saw no
        // finished task. It needs no atomic: the continuation writes it before opening done, and
        // the test reads it after waiting on done.
        int                      finishedSeenByContinuation = -1;
        std::thread::id          continuationThread;
        std::mutex               batchThreadsMutex;
        std::set<std::thread::id> batchThreads;
        Gate                     done;

        // The sentinel lives inside the record's continuation: it expires once the record is freed.
        auto sentinel = std::make_shared<int>(0);
        std::weak_ptr<int> recordAlive = sentinel;

        TaskCompletionCallback* completion = TaskCompletionCallback::Create(
            Task(
                [&, sentinel](void*) {
                    ++continuationRuns;
                    finishedSeenByContinuation = finished.load();
                    continuationThread          = std::this_thread::get_id();
                    done.Open();
                },
                nullptr),
            kBatchSize);
        // Drops the test's own reference. From here on the copy inside the continuation alone
        // keeps the weak pointer alive.
        sentinel.reset();

        // Uneven work so the tasks overlap and finish out of order.
        constexpr int    kDelayKinds = 3;
        // Filled completely before the tasks take addresses of its elements, because growing the
        // vector later could move them. (8 - i) % 3 gives delays of 2, 1, 0, 2, 1, 0, 2, 1 ms.
        std::vector<int> delaysMs;
        for (int i = 0; i < kBatchSize; ++i)
            delaysMs.push_back((kBatchSize - i) % kDelayKinds);

        std::deque<Task> batch;
        for (int i = 0; i < kBatchSize; ++i)
        {
            batch.emplace_back(
                [&](void* param) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(*static_cast<int*>(param)));
                    {
                        std::lock_guard lock(batchThreadsMutex);
                        batchThreads.insert(std::this_thread::get_id());
                    }
                    // Counted as the last act of the task, so a continuation started too early
                    // would see fewer than eight.
                    ++finished;
                },
                &delaysMs[i], completion);
        }

        manager.AddTaskList(batch);
        EXPECT_TRUE(batch.empty());
        ASSERT_TRUE(done.Wait());
        // Joining the workers first ensures that none of them still holds the record when the weak
        // pointer is checked.
        manager.Shutdown();

        EXPECT_EQ(continuationRuns.load(), 1);
        EXPECT_EQ(finishedSeenByContinuation, kBatchSize);
        EXPECT_NE(continuationThread, std::this_thread::get_id());
        // The continuation has to be run by a worker that finished a task of this batch, not by
        // some other thread.
        EXPECT_EQ(batchThreads.count(continuationThread), 1u);
        EXPECT_TRUE(recordAlive.expired());
    }

    // Nests two batches: the inner continuation counts as one of the two members of the outer
    // batch. If its end were not counted, the outer continuation would never run and done would
    // stay shut.
    TEST_F(TaskManagerTest, ContinuationCarryingItsOwnRecordCompletesTheOuterBatch)
    {
        TaskManager manager;
        ASSERT_EQ(manager.Init(kPoolSize), 0);

        RunLog runLog;
        Gate   done;

        // Outer batch: the inner continuation and one independent task.
        TaskCompletionCallback* outer = TaskCompletionCallback::Create(
            Task(
                [&](void*) {
                    runLog.Add(3);
                    done.Open();
                },
                nullptr),
            2);
        // Inner batch of three; its continuation belongs to the outer batch.
        TaskCompletionCallback* inner =
            TaskCompletionCallback::Create(Task([&](void*) { runLog.Add(2); }, nullptr, outer), 3);

        std::deque<Task> tasks;
        for (int i = 0; i < 3; ++i)
            tasks.emplace_back([&](void*) { runLog.Add(1); }, nullptr, inner);
        // The independent task may run anywhere before the outer continuation, so its position is
        // not checked.
        tasks.emplace_back([&](void*) { runLog.Add(0); }, nullptr, outer);
        manager.AddTaskList(tasks);

        ASSERT_TRUE(done.Wait());
        manager.Shutdown();

        const std::vector<int> ids = runLog.Ids();
        // Three inner tasks, one independent task and two continuations make six entries. The
        // outer continuation must be the last of them.
        ASSERT_EQ(ids.size(), 6u);
        EXPECT_EQ(std::count(ids.begin(), ids.end(), 2), 1);
        EXPECT_EQ(std::count(ids.begin(), ids.end(), 3), 1);
        EXPECT_EQ(ids.back(), 3);
        // The inner continuation comes after all three inner tasks.
        const auto innerContinuation = std::find(ids.begin(), ids.end(), 2);
        EXPECT_EQ(std::count(ids.begin(), innerContinuation, 1), 3);
    }

    TEST_F(TaskManagerTest, TasksStartInQueueOrderAndAListQueuesBehindWaitingTasks)
    {
        TaskManager manager;
        // Two workers are enough: one stays blocked for the whole check, the other drains the
        // queue.
        ASSERT_EQ(manager.Init(2), 0);

        // Hold both workers, queue everything, then free exactly one: it runs the queue alone.
        BlockingTask first, second;
        Task         firstTask  = first.Make();
        Task         secondTask = second.Make();
        manager.AddTask(firstTask);
        // Waiting for started before going on proves that a worker has taken the task. Otherwise
        // it could still be queued, and a worker would be free to run the ids early.
        ASSERT_TRUE(first.started.Wait());
        manager.AddTask(secondTask);
        ASSERT_TRUE(second.started.Wait());
        EXPECT_FALSE(firstTask.TaskFunction);

        RunLog runLog;
        for (int id = 0; id < 2; ++id)
        {
            Task task([&runLog, id](void*) { runLog.Add(id); }, nullptr);
            manager.AddTask(task);
            EXPECT_FALSE(task.TaskFunction) << "the caller's task is left empty";
        }
        std::deque<Task> list;
        for (int id = 2; id < 5; ++id)
            list.emplace_back([&runLog, id](void*) { runLog.Add(id); }, nullptr);
        manager.AddTaskList(list);
        EXPECT_TRUE(list.empty());
        Gate drained;
        Task last([&](void*) { drained.Open(); }, nullptr);
        // Queued last and run by the same single worker, so when it opens the gate the five ids
        // before it are complete.
        manager.AddTask(last);

        second.release.Open();
        ASSERT_TRUE(drained.Wait());
        // Ids 0 and 1 were added singly and 2 to 4 as a list. A list put at the front of the queue
        // would give 2, 3, 4, 0, 1 instead.
        EXPECT_EQ(runLog.Ids(), (std::vector<int>{0, 1, 2, 3, 4}));

        // The first task still holds its worker, and Shutdown waits for running tasks, so it has
        // to be released before that call.
        first.release.Open();
        manager.Shutdown();
    }

    // Both workers are held while a batch of three waits behind them. Shutdown must let the two
    // running tasks end, yet drop the batch without running its tasks or its continuation.
    TEST_F(TaskManagerTest, ShutdownFinishesRunningTasksAndDropsQueuedOnes)
    {
        TaskManager manager;
        ASSERT_EQ(manager.Init(2), 0);

        BlockingTask running[2];
        for (BlockingTask& blocking : running)
        {
            Task task = blocking.Make();
            manager.AddTask(task);
            ASSERT_TRUE(blocking.started.Wait());
        }

        // A queued batch whose tasks never run: its record and continuation are still released.
        std::atomic<int> queuedRuns = 0;
        auto             sentinel   = std::make_shared<int>(0);
        std::weak_ptr<int> recordAlive = sentinel;
        TaskCompletionCallback* completion =
            TaskCompletionCallback::Create(Task([&queuedRuns, sentinel](void*) { ++queuedRuns; }, nullptr), 3);
        sentinel.reset();
        std::deque<Task> queued;
        for (int i = 0; i < 3; ++i)
            queued.emplace_back([&](void*) { ++queuedRuns; }, nullptr, completion);
        manager.AddTaskList(queued);

        // The running tasks are released once Shutdown has begun; the query marks its start and
        // the delay lets it raise the stop flag first.
        constexpr std::chrono::milliseconds kStopFlagMargin{200};
        Gate shutdownStarted;
        // Returns false, so Shutdown has no loads to wait for and goes straight on to stopping.
        // Opening the gate again on a repeated query changes nothing.
        manager.SetLoadsInFlightQuery([&] {
            shutdownStarted.Open();
            return false;
        });
        std::thread releaser([&] {
            shutdownStarted.Wait();
            // If the workers were freed before the stop flag is up, they could take the queued
            // batch and queuedRuns would not stay zero.
            std::this_thread::sleep_for(kStopFlagMargin);
            for (BlockingTask& blocking : running)
                blocking.release.Open();
        });

        manager.Shutdown();
        releaser.join();

        EXPECT_EQ(manager.GetWorkerCount(), 0u);
        for (BlockingTask& blocking : running)
            EXPECT_TRUE(blocking.finished);
        EXPECT_EQ(queuedRuns.load(), 0);
        EXPECT_TRUE(recordAlive.expired());
    }

    // The load needs a second task to finish, which it posts while Shutdown is already waiting.
    // Shutdown must therefore keep the workers running and still accept tasks until the query
    // returns false.
    TEST_F(TaskManagerTest, ShutdownWaitsWhileTasksCanStillFinishTheLoads)
    {
        TaskManager manager;
        ASSERT_EQ(manager.Init(2), 0);

        // A load: one gated task that posts a sub-task, which counts the load down.
        std::atomic<int> loadsInFlight = 1;
        std::atomic<int> queries       = 0;
        Gate             release;
        manager.SetLoadsInFlightQuery([&] {
            ++queries;
            return loadsInFlight.load() != 0;
        });
        Task load(
            [&](void*) {
                release.Wait();
                Task finish([&](void*) { loadsInFlight = 0; }, nullptr);
                // Posted from inside a worker after Shutdown has begun. Dropping it would leave
                // loadsInFlight at 1.
                manager.AddTask(finish);
            },
            nullptr);
        manager.AddTask(load);

        auto shutdown = std::async(std::launch::async, [&] { manager.Shutdown(); });
        // Shutdown keeps polling the counters while the load is running.
        constexpr int kPollsBeforeRelease = 5;
        const auto deadline = std::chrono::steady_clock::now() + kHangLimit;
        // Ends after five queries, at the deadline, or as soon as Shutdown returns too early. The
        // one-millisecond wait also paces the loop.
        while (queries < kPollsBeforeRelease && std::chrono::steady_clock::now() < deadline &&
               shutdown.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready)
        {
        }
        EXPECT_NE(shutdown.wait_for(std::chrono::seconds(0)), std::future_status::ready);

        release.Open();
        ASSERT_EQ(shutdown.wait_for(kHangLimit), std::future_status::ready);
        EXPECT_EQ(loadsInFlight.load(), 0);
        // No such warning means Shutdown ended because the count reached zero, not because it gave
        // up.
        EXPECT_EQ(CountWarningsContaining(L"no task is left to finish them"), 0u);
    }

    // The query answers true forever, as if a failed load had not been counted down. Shutdown may
    // wait while a task is running, but must give up with one warning once no task remains.
    TEST_F(TaskManagerTest, ShutdownReturnsWhenFailedLoadsNeverCountDown)
    {
        TaskManager manager;
        ASSERT_EQ(manager.Init(2), 0);
        manager.SetLoadsInFlightQuery([] { return true; });

        BlockingTask failingLoad;
        Task         task = failingLoad.Make();
        manager.AddTask(task);
        ASSERT_TRUE(failingLoad.started.Wait());

        auto shutdown = std::async(std::launch::async, [&] { manager.Shutdown(); });
        EXPECT_NE(shutdown.wait_for(std::chrono::milliseconds(20)), std::future_status::ready)
            << "a running task may still count the loads down";

        failingLoad.release.Open();
        ASSERT_EQ(shutdown.wait_for(kHangLimit), std::future_status::ready);
        EXPECT_TRUE(failingLoad.finished);
        EXPECT_EQ(manager.GetWorkerCount(), 0u);
        EXPECT_EQ(CountWarningsContaining(L"no task is left to finish them"), 1u);
    }

    // Init is not called, so the queued task can never run and a wait for the loads would have no
    // end. Shutdown runs on the test thread here, so such a wait would hang the test itself.
    TEST_F(TaskManagerTest, ShutdownWithoutWorkersDoesNotWaitForLoads)
    {
        TaskManager manager;
        manager.SetLoadsInFlightQuery([] { return true; });
        Task queued([](void*) { ADD_FAILURE() << "no worker exists to run this"; }, nullptr);
        manager.AddTask(queued);
        manager.Shutdown();
        EXPECT_EQ(CountWarningsContaining(L"no task is left to finish them"), 1u);
    }

    TEST_F(TaskManagerTest, KeepsEnoughWorkersForATaskThatWaitsOnItsSubTask)
    {
        struct Case
        {
            uint32_t requested;
            uint32_t started;
            size_t   warnings;
        };
        // Requests of 0 and 1 are raised to the minimum with one warning, while 3 is taken as it
        // is, without a warning.
        const Case cases[] = {
            {0, TaskManager::kMinWorkerThreads, 1},
            {1, TaskManager::kMinWorkerThreads, 1},
            {3, 3, 0},
        };
        for (const Case& c : cases)
        {
            SCOPED_TRACE("requested " + std::to_string(c.requested));
            // The log stays open across the cases, so its history still holds the warnings of
            // earlier ones. The difference isolates those of this Init.
            const size_t warningsBefore = CountWarningsContaining(L"worker thread(s) requested");

            TaskManager manager;
            ASSERT_EQ(manager.Init(c.requested), 0);
            EXPECT_EQ(manager.GetWorkerCount(), c.started);
            EXPECT_EQ(CountWarningsContaining(L"worker thread(s) requested") - warningsBefore, c.warnings);

            // As a scene load does: block one worker until a sub-task has run on another.
            Gate outerDone;
            Task outer(
                [&](void*) {
                    // Lives on the stack of the waiting worker and is destroyed right after the
                    // wait, which is why Open notifies while holding the lock.
                    Gate subDone;
                    Task sub([&](void*) { subDone.Open(); }, nullptr);
                    manager.AddTask(sub);
                    // With a single worker the sub-task could not start while this one waits. The
                    // wait would then time out and outerDone would stay shut.
                    if (subDone.Wait())
                        outerDone.Open();
                },
                nullptr);
            manager.AddTask(outer);
            EXPECT_TRUE(outerDone.Wait());
            manager.Shutdown();
        }
    }

    TEST_F(TaskManagerTest, DestructionWithoutShutdownJoinsWorkersAndReleasesQueuedRecords)
    {
        auto               sentinel    = std::make_shared<int>(0);
        std::weak_ptr<int> recordAlive = sentinel;
        auto               chainSentinel = std::make_shared<int>(0);
        std::weak_ptr<int> chainAlive    = chainSentinel;
        {
            TaskManager idle;
            // Has workers but no tasks: its destructor must join them, since destroying a
            // std::thread that is still joinable ends the program.
            ASSERT_EQ(idle.Init(2), 0);

            // No workers: everything stays queued. The batch's continuation belongs to a second
            // batch, which must be released as well.
            TaskManager             unstarted;
            TaskCompletionCallback* chained = TaskCompletionCallback::Create(
                Task([chainSentinel](void*) { ADD_FAILURE() << "dropped continuation ran"; }, nullptr), 1);
            chainSentinel.reset();
            // Dropping the two tasks releases this record and its continuation. The continuation
            // is the one member of chained, so its going must release that record in turn.
            TaskCompletionCallback* completion = TaskCompletionCallback::Create(
                Task([sentinel](void*) { ADD_FAILURE() << "dropped continuation ran"; }, nullptr, chained), 2);
            sentinel.reset();
            for (int i = 0; i < 2; ++i)
            {
                Task task([](void*) { ADD_FAILURE() << "dropped task ran"; }, nullptr, completion);
                unstarted.AddTask(task);
            }
        }
        // Both managers have left scope here. The first pointer covers the batch of the queued
        // tasks, the second the batch behind its continuation.
        EXPECT_TRUE(recordAlive.expired());
        EXPECT_TRUE(chainAlive.expired());
    }

} // namespace vessra
