#pragma once

#include "core/log.h"

#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

// Collects the errors and warnings logged while it lives. The log history is process-wide, so
// the capture remembers where it started.
namespace vessra::test
{
    class LogCapture
    {
    public:
        LogCapture()
        {
            static const bool started = [] {
                const std::filesystem::path file = std::filesystem::temp_directory_path() /
                                                   ("vessra_content_tests_" + std::to_string(::getpid()) + ".log");
                Log::InitLogSystem(file.wstring().c_str());
                return true;
            }();
            (void)started;
            m_start = Count();
        }

        // Messages (errors and warnings, tag included) logged since construction.
        std::vector<std::wstring> Messages() const
        {
            Log::Flush();
            std::vector<std::pair<LogLevel, std::wstring>> all;
            Log::GetMessages(all, static_cast<uint32_t>(LogLevel::Error) | static_cast<uint32_t>(LogLevel::Warning) |
                                      static_cast<uint32_t>(LogLevel::Fatal));
            std::vector<std::wstring> out;
            for (size_t i = m_start < all.size() ? m_start : all.size(); i < all.size(); ++i)
                out.push_back(all[i].second);
            return out;
        }

        // True when some message since construction contains every one of the parts.
        bool Contains(std::initializer_list<std::wstring> parts) const
        {
            for (const std::wstring& message : Messages())
            {
                bool all = true;
                for (const std::wstring& part : parts)
                    all = all && message.find(part) != std::wstring::npos;
                if (all)
                    return true;
            }
            return false;
        }

        std::wstring Joined() const
        {
            std::wstring text;
            for (const std::wstring& message : Messages())
                text += message + L"\n";
            return text;
        }

    private:
        static size_t Count()
        {
            Log::Flush();
            std::vector<std::pair<LogLevel, std::wstring>> all;
            Log::GetMessages(all, static_cast<uint32_t>(LogLevel::Error) | static_cast<uint32_t>(LogLevel::Warning) |
                                      static_cast<uint32_t>(LogLevel::Fatal));
            return all.size();
        }

        size_t m_start = 0;
    };

    // A fresh folder under the system's temporary folder, removed with the object. The process id
    // keeps test programs that CTest runs side by side out of each other's folders.
    class TempFolder
    {
    public:
        explicit TempFolder(const std::string& name)
            : m_path(std::filesystem::temp_directory_path() /
                     ("vessra_content_" + std::to_string(::getpid()) + "_" + name))
        {
            std::filesystem::remove_all(m_path);
            std::filesystem::create_directories(m_path);
        }
        ~TempFolder() { std::filesystem::remove_all(m_path); }

        const std::filesystem::path& Path() const { return m_path; }
        std::wstring File(const std::string& name) const { return (m_path / name).wstring(); }

    private:
        std::filesystem::path m_path;
    };

} // namespace vessra::test
