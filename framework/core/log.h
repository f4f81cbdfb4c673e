#pragma once

#include <cstdarg>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace vessra
{
    // One message has exactly one level; a level mask combines several.
    enum class LogLevel : uint32_t
    {
        Trace   = 1,
        Debug   = 2,
        Info    = 4,
        Warning = 8,
        Error   = 16,
        Fatal   = 32,
    };

    // Number of levels counted by Log::GetMessageCount (Trace .. Fatal).
    constexpr uint32_t kLogLevelCount = 6;
    // Mask with every level set.
    constexpr uint32_t kLogLevelMaskAll = (1u << kLogLevelCount) - 1;

    // The process-wide logger. Messages are formatted on the writer's thread and handed through
    // a 16-slot ring to one worker thread, which writes the log file, the debugger output (when
    // a debugger is attached) and a history of the last 1024 messages.
    class Log
    {
    public:
        // 0 when the logger was created, -1 when one already exists.
        static int InitLogSystem(const wchar_t* fileName);

        // Drains every queued message, stops the worker and frees the logger. Always 0.
        static int ShutdownLogSystem();

        // Formats and queues one message; nothing when no logger exists. No length limit.
        static void Write(LogLevel level, const wchar_t* format, ...);

        // Writes a finished text as it stands (no formatting); nothing when no logger exists.
        static void WriteText(LogLevel level, const wchar_t* text);

        // Blocks until every message queued before the call has been written out.
        static void Flush();

        // Appends, oldest first, each history entry whose level shares a bit with levelMask,
        // as (level, "[HH:MM:SS]" + tag + text).
        static void GetMessages(std::vector<std::pair<LogLevel, std::wstring>>& messages, uint32_t levelMask);

        // Sets counts[0..5] to the number of history entries per level (Trace .. Fatal).
        static void GetMessageCount(uint32_t counts[kLogLevelCount]);

        // The 10-character tag written before a message of this level ("[Unknown] " for others).
        static const wchar_t* LevelTag(LogLevel level);

        // Formats one message; file may be null (no " (file: line)" suffix).
        static void WriteInternal(LogLevel level, const wchar_t* file, uint32_t line, const wchar_t* format, va_list args);
    };

} // namespace vessra
