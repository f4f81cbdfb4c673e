#include "assert.h"

#include "log.h"
#include "platform/message_box.h"
#include "wide_format.h"

#include <cstdarg>

namespace vessra
{
    namespace
    {
        // Formats once and cuts to the failure-message limit; the result is logged as text, so a
        // '%' in it (a path, a percentage) stays as it is.
        std::wstring FormatMessage(const wchar_t* format, va_list args)
        {
            std::wstring text = VFormatWide(format, args);
            if (text.size() > kAssertMessageLength - 1)
                text.resize(kAssertMessageLength - 1);
            return text;
        }

        [[noreturn]] void RaiseCritical(const std::wstring& text)
        {
            Log::WriteText(LogLevel::Fatal, text.c_str());
            // The program ends right after this: the fatal line must be on disk first, whichever
            // thread raised it.
            Log::Flush();
            ShowMessageBox(L"Critical Error", text);
            throw kCriticalErrorCode;
        }
    } // namespace

    void Assert(AssertLevel level, bool condition, const wchar_t* format, ...)
    {
        if (condition)
            return;

        va_list args;
        va_start(args, format);
        const std::wstring text = FormatMessage(format, args);
        va_end(args);

        switch (level)
        {
        case AssertLevel::Critical:
            RaiseCritical(text);
        case AssertLevel::Error:
            Log::WriteText(LogLevel::Error, text.c_str());
            break;
        default:
            Log::WriteText(LogLevel::Warning, text.c_str());
            break;
        }
    }

    void CriticalError(const wchar_t* format, ...)
    {
        va_list args;
        va_start(args, format);
        const std::wstring text = FormatMessage(format, args);
        va_end(args);
        RaiseCritical(text);
    }

    void LogError(const wchar_t* format, ...)
    {
        va_list args;
        va_start(args, format);
        const std::wstring text = FormatMessage(format, args);
        va_end(args);
        Log::WriteText(LogLevel::Error, text.c_str());
    }

    void LogWarning(const wchar_t* format, ...)
    {
        va_list args;
        va_start(args, format);
        const std::wstring text = FormatMessage(format, args);
        va_end(args);
        Log::WriteText(LogLevel::Warning, text.c_str());
    }

} // namespace vessra
