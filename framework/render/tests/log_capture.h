#pragma once

// Lets a test read back the messages it caused. Uses the running logger when there is one (a
// framework made by another test in the same process) and otherwise runs its own for the
// test's life, so it never blocks a framework made later.

#include "core/log.h"

#include <filesystem>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace vessra
{
    class LogCapture
    {
    public:
        LogCapture()
        {
            const std::filesystem::path file =
                std::filesystem::temp_directory_path() / ("vessra_log_capture_" + std::to_string(::getpid()) + ".log");
            m_ownsLogger = Log::InitLogSystem(file.wstring().c_str()) == 0;
            m_mark       = All().size();
        }

        ~LogCapture()
        {
            if (m_ownsLogger)
                Log::ShutdownLogSystem();
        }

        LogCapture(const LogCapture&)            = delete;
        LogCapture& operator=(const LogCapture&) = delete;

        // True when a message of this level logged since construction (or the last Reset) holds text.
        bool Contains(LogLevel level, const std::wstring& text) const
        {
            const auto messages = All();
            for (size_t i = m_mark; i < messages.size(); ++i)
                if (messages[i].first == level && messages[i].second.find(text) != std::wstring::npos)
                    return true;
            return false;
        }

        void Reset() { m_mark = All().size(); }

    private:
        static std::vector<std::pair<LogLevel, std::wstring>> All()
        {
            Log::Flush();
            std::vector<std::pair<LogLevel, std::wstring>> messages;
            Log::GetMessages(messages, kLogLevelMaskAll);
            return messages;
        }

        bool   m_ownsLogger = false;
        size_t m_mark       = 0;
    };

} // namespace vessra
