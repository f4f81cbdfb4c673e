#pragma once

#include <cstdint>

namespace vessra
{
    enum class AssertLevel : uint32_t
    {
        Warning  = 0,
        Error    = 1,
        Critical = 2,
    };

    // Failure messages are formatted once into this many wide characters (terminator included);
    // a longer text is cut to kAssertMessageLength - 1 characters.
    constexpr uint32_t kAssertMessageLength = 512;

    // Exit code carried by the exception a critical error raises.
    constexpr int kCriticalErrorCode = 1;

    // Nothing when condition holds (the message is not even formatted). Otherwise logs a warning
    // or an error, or raises a critical error. Unknown levels act as warnings.
    void Assert(AssertLevel level, bool condition, const wchar_t* format, ...);

    // Logs the message at Fatal, flushes the log, shows it to the user when someone is there to
    // see it, and throws an int (kCriticalErrorCode). Never returns.
    [[noreturn]] void CriticalError(const wchar_t* format, ...);

    void LogError(const wchar_t* format, ...);
    void LogWarning(const wchar_t* format, ...);

} // namespace vessra
