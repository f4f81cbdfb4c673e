/*
 * Exercises the logger through both of its outputs, the log file and the in-memory history, by
 * writing messages and reading them back. The fixture starts one logger per test on a file of its
 * own and shuts it down afterwards, and the tests reach it through static calls, so it is shared
 * by all threads of a test. Lines are queued before they reach the file, so a test flushes or
 * shuts down before it reads. Critical errors are the exception: their line must be on disk
 * without either call.
 */
#include "core/assert.h"
#include "core/log.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace vessra
{
    namespace
    {
        class LogTest : public ::testing::Test
        {
        protected:
            void SetUp() override
            {
                // The process id and the test name together keep test processes that run side by
                // side from writing to the same file.
                m_path = std::filesystem::temp_directory_path() /
                         ("vessra_log_test_" + std::to_string(::getpid()) + "_" +
                          ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".log");
                // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs
                // without its logger.
                ASSERT_EQ(Log::InitLogSystem(m_path.wstring().c_str()), 0);
            }

            void TearDown() override
            {
                // The logger is shut down before its file is removed. Some tests have already shut
                // it down by now, so this call must also work a second time.
                Log::ShutdownLogSystem();
                std::filesystem::remove(m_path);
            }

            // Lines of the log file without their "[HH:MM:SS]" stamps.
            std::vector<std::string> FileLines()
            {
                Log::Flush();
                std::ifstream            file(m_path, std::ios::binary);
                std::vector<std::string> lines;
                std::string              line;
                // The stamp is 1 + 8 + 1 = 10 characters. A shorter line is kept whole, because
                // substr(10) would throw on it; a line of exactly ten becomes empty.
                while (std::getline(file, line))
                    lines.push_back(line.size() >= 10 ? line.substr(10) : line);
                return lines;
            }

            std::vector<std::pair<LogLevel, std::wstring>> History(uint32_t mask = kLogLevelMaskAll)
            {
                Log::Flush();
                std::vector<std::pair<LogLevel, std::wstring>> messages;
                Log::GetMessages(messages, mask);
                return messages;
            }

            std::filesystem::path m_path;
        };

        // History lines carry the same 10-character stamp as the file.
        std::wstring Body(const std::wstring& line) { return line.substr(10); }
    } // namespace

    TEST_F(LogTest, EveryLineArrivesInOrderPerThread)
    {
        constexpr int kThreads  = 8;
        constexpr int kMessages = 5000;

        std::vector<std::thread> writers;
        for (int t = 0; t < kThreads; ++t)
        {
            // The index is captured by value because the loop changes it while earlier threads are
            // still running.
            writers.emplace_back([t] {
                for (int i = 0; i < kMessages; ++i)
                    Log::Write(LogLevel::Info, L"thread %d message %d", t, i);
            });
        }
        for (std::thread& writer : writers)
            writer.join();

        // Shutdown drains everything still queued.
        Log::ShutdownLogSystem();

        std::ifstream    file(m_path);
        std::vector<int> next(kThreads, 0);
        std::string      line;
        int              total = 0;
        while (std::getline(file, line))
        {
            int thread = -1, message = -1;
            // The starred fields are read but not counted, so a full match returns 2 and not 5. A
            // torn or interleaved line fails here.
            ASSERT_EQ(std::sscanf(line.c_str(), "[%*d:%*d:%*d][Info]    thread %d message %d", &thread, &message), 2) << line;
            // Each thread numbers its messages from 0, so comparing with the next expected number
            // catches a lost, repeated or swapped line at once. Lines of different threads may mix
            // freely.
            ASSERT_EQ(message, next[thread]) << "out of order for thread " << thread;
            ++next[thread];
            ++total;
        }
        // Losing the last lines of a thread leaves no gap in its numbers; only the total of 8 *
        // 5000 = 40000 shows it.
        EXPECT_EQ(total, kThreads * kMessages);
    }

    TEST_F(LogTest, FormatsAndCutsFailureMessages)
    {
        const std::wstring long600(600, L'x');
        // Lengths 255 and 256 sit on either side of the limit between the two storage cases named
        // in the table below.
        const std::wstring inline255(255, L'a');
        const std::wstring heap256(256, L'b');

        struct Case
        {
            const char*  name;
            void       (*write)(const std::wstring&);
            std::wstring text;
            std::wstring expected;
        };
        // The lambdas capture nothing, so they convert to plain function pointers. Expected texts
        // include the level tag, padded to ten characters, and the cut at 511 applies to the
        // message without that tag: 600 characters become 10 + 511. The percent case passes format
        // characters as an argument, which must come out unchanged and not be formatted a second
        // time.
        const Case cases[] = {
            { "inline text",          [](const std::wstring& s) { Log::Write(LogLevel::Info, L"%ls", s.c_str()); }, inline255, L"[Info]    " + inline255 },
            { "heap text",            [](const std::wstring& s) { Log::Write(LogLevel::Info, L"%ls", s.c_str()); }, heap256,   L"[Info]    " + heap256 },
            { "Write has no limit",   [](const std::wstring& s) { Log::Write(LogLevel::Info, L"%ls", s.c_str()); }, long600,   L"[Info]    " + long600 },
            { "LogError cuts to 511", [](const std::wstring& s) { LogError(L"%ls", s.c_str()); },                   long600,   L"[Error]   " + long600.substr(0, 511) },
            { "LogWarning cuts",      [](const std::wstring& s) { LogWarning(L"%ls", s.c_str()); },                 long600,   L"[Warning] " + long600.substr(0, 511) },
            { "percent kept",         [](const std::wstring& s) { LogError(L"file %ls", s.c_str()); },              L"C:\\100%ls%d.txt", L"[Error]   file C:\\100%ls%d.txt" },
            { "level 7 is a warning", [](const std::wstring& s) { Assert(static_cast<AssertLevel>(7), false, L"%ls", s.c_str()); }, L"odd", L"[Warning] odd" },
            { "assert error level",   [](const std::wstring& s) { Assert(AssertLevel::Error, false, L"%ls", s.c_str()); }, L"bad", L"[Error]   bad" },
            { "unknown level tag",    [](const std::wstring& s) { Log::Write(static_cast<LogLevel>(3), L"%ls", s.c_str()); }, L"mixed", L"[Unknown] mixed" },
        };

        for (const Case& c : cases)
            c.write(c.text);

        // A true assertion formats and logs nothing.
        Assert(AssertLevel::Error, true, L"never %ls", L"logged");

        const auto messages = History();
        // The count must match before the loop indexes both lists in step. It also proves that the
        // true assertion left no entry and that the full mask returns the line with the unknown
        // level.
        ASSERT_EQ(messages.size(), std::size(cases));
        for (size_t i = 0; i < std::size(cases); ++i)
        {
            SCOPED_TRACE(cases[i].name);
            EXPECT_EQ(Body(messages[i].second), cases[i].expected);
        }

        uint32_t counts[kLogLevelCount] = {};
        Log::GetMessageCount(counts);
        // The three Info lines are the 255, 256 and 600 character cases. The errors are the cut
        // one, the percent one and the failed assertion, so 3 + 2 + 3 = 8 of the 9 lines are
        // counted.
        EXPECT_EQ(counts[2], 3u); // Info
        EXPECT_EQ(counts[3], 2u); // Warning (LogWarning, level 7)
        EXPECT_EQ(counts[4], 3u); // Error; the unknown level counts nowhere
    }

    TEST_F(LogTest, HistoryKeepsTheLast1024AndFiltersByMask)
    {
        // Odd numbers are Debug and even ones Trace. One message more than the history holds
        // pushes out m1 and leaves m2 to m1025, which is 512 of each level.
        for (int i = 1; i <= 1025; ++i)
            Log::Write(i % 2 ? LogLevel::Debug : LogLevel::Trace, L"m%d", i);

        const auto all = History(kLogLevelMaskAll);
        ASSERT_EQ(all.size(), 1024u);
        EXPECT_EQ(Body(all.front().second), L"[Trace]   m2");
        EXPECT_EQ(Body(all.back().second), L"[Debug]   m1025");

        EXPECT_TRUE(History(0).empty());
        // A level's value doubles as its bit in the mask.
        EXPECT_EQ(History(static_cast<uint32_t>(LogLevel::Trace)).size(), 512u);

        uint32_t counts[kLogLevelCount] = {};
        Log::GetMessageCount(counts);
        // The counts follow the history and not the total written: the evicted m1 is no longer
        // included.
        EXPECT_EQ(counts[0] + counts[1], 1024u);
    }

    TEST_F(LogTest, NonAsciiTextDoesNotSilenceLaterLines)
    {
        // The characters need two, three and four bytes in UTF-8, so each multi-byte length is
        // covered.
        Log::Write(LogLevel::Info, L"caf\u00e9 \u65e5\u672c \U0001F600");
        Log::Write(LogLevel::Info, L"after");

        const auto lines = FileLines();
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0], "[Info]    caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80");
        // The second line shows that output goes on after the non-ASCII one.
        EXPECT_EQ(lines[1], "[Info]    after");
    }

    TEST_F(LogTest, SecondInitFailsAndWritesAfterShutdownAreIgnored)
    {
        // The fixture's logger is already running, so this call must fail and leave it untouched;
        // the next message still has to reach the first file.
        EXPECT_EQ(Log::InitLogSystem(L"/nonexistent/other.log"), -1);
        Log::Write(LogLevel::Info, L"kept");
        Log::ShutdownLogSystem();
        Log::Write(LogLevel::Info, L"dropped");
        LogError(L"dropped too");

        std::ifstream file(m_path);
        std::string   content((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        EXPECT_NE(content.find("kept"), std::string::npos);
        // One search covers both late messages, since each contains this word.
        EXPECT_EQ(content.find("dropped"), std::string::npos);
    }

    TEST_F(LogTest, CriticalErrorIsOnDiskBeforeItThrows)
    {
        // From a worker thread too: the line must not be lost when the thread's exception ends it.
        std::thread worker([] {
            // The exception is caught inside the thread because one that leaves a thread function
            // ends the process.
            try
            {
                CriticalError(L"worker failed at %d%%", 42);
            }
            catch (int code)
            {
                EXPECT_EQ(code, kCriticalErrorCode);
            }
        });
        worker.join();

        // The file is read without a flush or shutdown, since either would hide a line that was
        // still queued when the exception was thrown.
        std::ifstream file(m_path);
        std::string   content((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        EXPECT_NE(content.find("[Fatal]   worker failed at 42%"), std::string::npos);
        EXPECT_THROW(Assert(AssertLevel::Critical, false, L"boom"), int);
    }

    // This is a plain TEST without the fixture, so no logger is running here.
    TEST(LogWithoutLogger, CallsAreHarmless)
    {
        Log::Write(LogLevel::Info, L"nobody listens");
        Log::Flush();
        std::vector<std::pair<LogLevel, std::wstring>> messages;
        Log::GetMessages(messages, kLogLevelMaskAll);
        EXPECT_TRUE(messages.empty());
        // The array starts at 7 so that counts left alone can be told from counts set to zero.
        uint32_t counts[kLogLevelCount] = { 7, 7, 7, 7, 7, 7 };
        Log::GetMessageCount(counts);
        EXPECT_EQ(counts[0], 7u);
        EXPECT_EQ(Log::ShutdownLogSystem(), 0);
    }

} // namespace vessra
