/*
 * Queues log messages from calling threads and leaves the slow output to one worker thread. A
 * message is built in WriteInternal, moved by Push into a fixed ring, taken out by Worker, written
 * to the file and, under a debugger, to stderr, then moved into the history that GetMessages and
 * GetMessageCount read. Ring and history have separate mutexes, so reading the history does not
 * hold the lock that writers need. The Log functions do nothing useful while g_log is null, so
 * InitLogSystem has to come before the first message to be kept.
 */
#include "log.h"

#include "string_utils.h"
#include "wide_format.h"

#include <array>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>

namespace vessra
{
    namespace
    {
        constexpr size_t kRingSize        = 16;   // pending messages between writers and the worker
        constexpr size_t kHistorySize     = 1024; // messages kept for the UI's log window
        constexpr size_t kInlineTextLength = 256; // texts up to this length (with terminator) avoid the heap
        constexpr size_t kTimeStampLength = 10;   // "[HH:MM:SS]"

        // One pending or remembered message. Moving hands the heap text over; it is never copied.
        struct LogMessage
        {
            // Length picks the storage in Text(), so it must be set before the text is read or
            // written: 255 characters give Length 256 and stay inline, 256 characters give 257 and
            // live in HeapText.
            uint64_t                Length = 0; // wide characters including the terminator
            LogLevel                Level  = LogLevel::Trace;
            int64_t                 Time   = 0; // calendar seconds at the time of writing
            wchar_t                 InlineText[kInlineTextLength] = {};
            std::unique_ptr<wchar_t[]> HeapText;

            LogMessage() = default;
            LogMessage(const LogMessage&) = delete;
            LogMessage& operator=(const LogMessage&) = delete;
            LogMessage(LogMessage&& other) noexcept { *this = std::move(other); }
            // Length stays behind in the source but its heap text does not, so a moved-from long
            // message has no text and must be assigned again before use. Assigning to a used slot
            // also frees the heap text that slot held.
            LogMessage& operator=(LogMessage&& other) noexcept
            {
                Length   = other.Length;
                Level    = other.Level;
                Time     = other.Time;
                HeapText = std::move(other.HeapText);
                if (Length <= kInlineTextLength)
                    std::wmemcpy(InlineText, other.InlineText, Length);
                return *this;
            }

            wchar_t* Text() { return Length <= kInlineTextLength ? InlineText : HeapText.get(); }
            const wchar_t* Text() const { return Length <= kInlineTextLength ? InlineText : HeapText.get(); }
        };

        // Turns the single-bit level into an array index, such as Warning (8) into 3; a value with
        // several bits or none yields -1, which GetMessageCount skips.
        int LevelIndex(LogLevel level)
        {
            switch (level)
            {
            case LogLevel::Trace:   return 0;
            case LogLevel::Debug:   return 1;
            case LogLevel::Info:    return 2;
            case LogLevel::Warning: return 3;
            case LogLevel::Error:   return 4;
            case LogLevel::Fatal:   return 5;
            }
            return -1;
        }

        std::wstring TimeStamp(int64_t time)
        {
            const time_t t = static_cast<time_t>(time);
            tm local{};
            // localtime_r fills a caller-owned struct, which matters because the worker and
            // threads in GetMessages can format times at once.
            localtime_r(&t, &local);
            wchar_t stamp[kTimeStampLength + 1] = {};
            std::wcsftime(stamp, kTimeStampLength + 1, L"[%H:%M:%S]", &local);
            return stamp;
        }

        std::wstring FormatLine(const LogMessage& message)
        {
            std::wstring line = TimeStamp(message.Time);
            line += Log::LevelTag(message.Level);
            line += message.Text();
            return line;
        }

        // Debugger output stands in for the Windows debug string: any tracer attached to us.
        bool IsDebuggerAttached()
        {
            // Read afresh for each message, so a debugger attached or detached while the program
            // runs is noticed. A value of 0 after the key means no tracer; an unreadable file
            // counts as none.
            std::ifstream status("/proc/self/status");
            std::string   line;
            constexpr char kTracerKey[] = "TracerPid:";
            while (std::getline(status, line))
            {
                if (line.compare(0, sizeof(kTracerKey) - 1, kTracerKey) == 0)
                    return std::strtol(line.c_str() + sizeof(kTracerKey) - 1, nullptr, 10) != 0;
            }
            return false;
        }
    } // namespace

    namespace
    {
    class LogSystem
    {
    public:
        explicit LogSystem(const wchar_t* fileName)
        {
            // The file is written as UTF-8 bytes so that any character reaches it; a failed open
            // only loses the file output.
            m_file.open(WStringToString(fileName ? fileName : L""), std::ios::out | std::ios::trunc | std::ios::binary);
            m_worker = std::thread(&LogSystem::Worker, this);
        }

        ~LogSystem()
        {
            {
                // m_quit changes under the mutex so that a waiter cannot test the old value and
                // then sleep through the notification.
                std::lock_guard<std::mutex> lock(m_ringMutex);
                m_quit = true;
            }
            m_ringCondition.notify_all();
            // The join has to finish before the members are destroyed, since the worker uses the
            // ring, the file and the history until it has written the last message.
            if (m_worker.joinable())
                m_worker.join();
        }

        // Blocks the caller while all 16 slots are taken, so a burst waits for the output instead
        // of losing messages.
        void Push(LogMessage&& message)
        {
            {
                std::unique_lock<std::mutex> lock(m_ringMutex);
                m_ringCondition.wait(lock, [this] { return m_quit || m_pending < kRingSize; });
                if (m_quit)
                    return; // writing after shutdown began drops the message
                // The free slot lies m_pending places after the oldest message: with m_readIndex
                // 14 and m_pending 3 it is 17 % 16 = 1. The wait above guarantees that it is
                // unused.
                m_ring[(m_readIndex + m_pending) % kRingSize] = std::move(message);
                ++m_pending;
                ++m_queued;
            }
            // Writers waiting for room and the worker waiting for work share the condition:
            // wake all so the right side always gets the signal.
            m_ringCondition.notify_all();
        }

        void Flush()
        {
            std::unique_lock<std::mutex> lock(m_ringMutex);
            // Messages go out in ring order, so comparing totals is enough: with 7 queued and 5
            // written the caller waits for two more, and messages pushed meanwhile do not extend
            // the wait.
            const uint64_t target = m_queued;
            m_ringCondition.wait(lock, [this, target] { return m_written >= target || m_workerEnded; });
        }

        void GetMessages(std::vector<std::pair<LogLevel, std::wstring>>& messages, uint32_t levelMask)
        {
            std::lock_guard<std::mutex> lock(m_historyMutex);
            for (size_t i = 0; i < m_historyCount; ++i)
            {
                const LogMessage& entry = m_history[(m_historyStart + i) % kHistorySize];
                // A mask of Warning and Error is 8 | 16 = 24, which passes an Error entry (16 & 24
                // = 16) and skips an Info entry (4 & 24 = 0).
                if ((static_cast<uint32_t>(entry.Level) & levelMask) != 0)
                    messages.emplace_back(entry.Level, FormatLine(entry));
            }
        }

        void GetMessageCount(uint32_t counts[kLogLevelCount])
        {
            for (uint32_t i = 0; i < kLogLevelCount; ++i)
                counts[i] = 0;
            std::lock_guard<std::mutex> lock(m_historyMutex);
            for (size_t i = 0; i < m_historyCount; ++i)
            {
                const int index = LevelIndex(m_history[(m_historyStart + i) % kHistorySize].Level);
                if (index >= 0)
                    ++counts[index];
            }
        }

    private:
        void Worker()
        {
            std::printf("Log Worker thread started\n");
            std::fflush(stdout);

            LogMessage message;
            while (true)
            {
                {
                    std::unique_lock<std::mutex> lock(m_ringMutex);
                    m_ringCondition.wait(lock, [this] { return m_pending > 0 || m_quit; });
                    if (m_pending == 0)
                        break; // quit with an empty ring: everything queued has been written
                    // The message is moved out and its slot released before the output starts, so
                    // that writers can refill the ring while the file is being written.
                    message = std::move(m_ring[m_readIndex]);
                    --m_pending;
                    m_readIndex = (m_readIndex + 1) % kRingSize;
                }
                m_ringCondition.notify_all();

                // Output comes first because Remember moves the message away.
                WriteOut(message);
                Remember(std::move(message));

                {
                    std::lock_guard<std::mutex> lock(m_ringMutex);
                    // Counted after both steps, so when Flush returns, the messages it waited for
                    // have reached the history as well.
                    ++m_written;
                }
                m_ringCondition.notify_all();
            }

            {
                std::lock_guard<std::mutex> lock(m_ringMutex);
                m_workerEnded = true;
            }
            m_ringCondition.notify_all();
            std::printf("Log Worker thread ended\n");
            std::fflush(stdout);
        }

        void WriteOut(const LogMessage& message)
        {
            const std::string line = WStringToString(FormatLine(message)) + "\n";
            if (m_file.is_open())
            {
                m_file.write(line.data(), static_cast<std::streamsize>(line.size()));
                // Flushing per message hands the line to the operating system, so it is not lost
                // in the stream's buffer if the process crashes right after.
                m_file.flush();
            }
            if (IsDebuggerAttached())
            {
                std::fwrite(line.data(), 1, line.size(), stderr);
                std::fflush(stderr);
            }
        }

        void Remember(LogMessage&& message)
        {
            std::lock_guard<std::mutex> lock(m_historyMutex);
            if (m_historyCount == kHistorySize)
            {
                // A full history drops its oldest entry: with start 0 the new message takes slot 0
                // and start becomes 1, now the oldest. Readers walk from start, so the order
                // holds.
                m_history[m_historyStart] = std::move(message);
                m_historyStart = (m_historyStart + 1) % kHistorySize;
            }
            else
            {
                m_history[(m_historyStart + m_historyCount) % kHistorySize] = std::move(message);
                ++m_historyCount;
            }
        }

        // Ring, guarded by m_ringMutex.
        std::mutex                         m_ringMutex;
        std::condition_variable            m_ringCondition;
        std::array<LogMessage, kRingSize>  m_ring;
        uint64_t                           m_readIndex   = 0;
        uint64_t                           m_pending     = 0;
        bool                               m_quit        = false;
        bool                               m_workerEnded = false;
        uint64_t                           m_queued      = 0; // messages ever pushed
        uint64_t                           m_written     = 0; // messages ever written out

        // Output, touched by the worker only.
        std::ofstream                      m_file;

        // History, guarded by m_historyMutex (never held together with the ring mutex).
        std::mutex                         m_historyMutex;
        std::unique_ptr<LogMessage[]>      m_history = std::make_unique<LogMessage[]>(kHistorySize);
        size_t                             m_historyStart = 0;
        size_t                             m_historyCount = 0;

        std::thread                        m_worker; // last: started once everything above exists
    };

    // Set and cleared on the main thread while no other thread logs.
    std::unique_ptr<LogSystem> g_log;
    } // namespace

    int Log::InitLogSystem(const wchar_t* fileName)
    {
        if (g_log != nullptr)
            return -1;
        // The return value does not tell whether the file could be opened; history and debugger
        // output work either way.
        g_log = std::make_unique<LogSystem>(fileName);
        return 0;
    }

    int Log::ShutdownLogSystem()
    {
        if (g_log == nullptr)
            return 0;
        // Clear the global first so late writers see no logger; the destructor drains and joins.
        std::unique_ptr<LogSystem> log = std::move(g_log);
        log.reset();
        return 0;
    }

    void Log::Write(LogLevel level, const wchar_t* format, ...)
    {
        if (g_log == nullptr)
            return;
        va_list args;
        va_start(args, format);
        WriteInternal(level, nullptr, 0, format, args);
        va_end(args);
    }

    void Log::WriteText(LogLevel level, const wchar_t* text)
    {
        // The text is passed as an argument and not as the format, so a percent sign in it is not
        // taken for a conversion.
        Write(level, L"%ls", text ? text : L"");
    }

    void Log::Flush()
    {
        if (g_log != nullptr)
            g_log->Flush();
    }

    // Runs on the calling thread, so pointers in args need to stay valid just until the call
    // returns; the worker later sees finished text. args is used up here, and the caller ends it.
    void Log::WriteInternal(LogLevel level, const wchar_t* file, uint32_t line, const wchar_t* format, va_list args)
    {
        if (g_log == nullptr)
            return;

        LogMessage message;
        message.Level = level;
        message.Time  = static_cast<int64_t>(std::time(nullptr));

        std::wstring text = VFormatWide(format, args);
        if (file != nullptr)
            text += FormatWide(L" (%ls: %d)", file, static_cast<int>(line));

        message.Length = text.size() + 1;
        if (message.Length > kInlineTextLength)
            message.HeapText = std::make_unique<wchar_t[]>(message.Length);
        std::wmemcpy(message.Text(), text.c_str(), message.Length);

        g_log->Push(std::move(message));
    }

    void Log::GetMessages(std::vector<std::pair<LogLevel, std::wstring>>& messages, uint32_t levelMask)
    {
        if (g_log != nullptr)
            g_log->GetMessages(messages, levelMask);
    }

    void Log::GetMessageCount(uint32_t counts[kLogLevelCount])
    {
        // Without a logger, counts keeps whatever the caller had in it.
        if (g_log != nullptr)
            g_log->GetMessageCount(counts);
    }

    // Tags are padded to equal width so that message texts line up; the returned literals live as
    // long as the program and are not to be freed.
    const wchar_t* Log::LevelTag(LogLevel level)
    {
        switch (level)
        {
        case LogLevel::Trace:   return L"[Trace]   ";
        case LogLevel::Debug:   return L"[Debug]   ";
        case LogLevel::Info:    return L"[Info]    ";
        case LogLevel::Warning: return L"[Warning] ";
        case LogLevel::Error:   return L"[Error]   ";
        case LogLevel::Fatal:   return L"[Fatal]   ";
        }
        return L"[Unknown] ";
    }

} // namespace vessra
