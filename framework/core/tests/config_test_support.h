#pragma once

#include "core/log.h"
#include "test_working_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace vessra::testing
{
    // Writes text to a path relative to the working folder, creating its folders.
    inline void WriteTextFile(const std::filesystem::path& path, const std::string& text)
    {
        if (path.has_parent_path())
            std::filesystem::create_directories(path.parent_path());
        std::ofstream file(path, std::ios::binary | std::ios::trunc);
        file << text;
    }

    // Runs each test inside its own empty folder (configuration paths are relative to the working
    // folder) with the logger writing there.
    class ConfigFolderTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            m_folder.emplace("vessra_cfg");
            ASSERT_EQ(Log::InitLogSystem(L"test.log"), 0);
        }

        void TearDown() override
        {
            Log::ShutdownLogSystem();
            m_folder.reset();
        }

        static void WriteFile(const std::filesystem::path& path, const std::string& text) { WriteTextFile(path, text); }

        // Texts (without time stamp and level tag) of the logged messages of the given levels.
        static std::vector<std::wstring> Messages(LogLevel level)
        {
            Log::Flush();
            std::vector<std::pair<LogLevel, std::wstring>> history;
            Log::GetMessages(history, static_cast<uint32_t>(level));
            std::vector<std::wstring> texts;
            // "[HH:MM:SS]" and the 10-character level tag.
            constexpr size_t kPrefixLength = 20;
            for (const auto& [messageLevel, line] : history)
                texts.push_back(line.size() >= kPrefixLength ? line.substr(kPrefixLength) : line);
            return texts;
        }

        static std::wstring LastMessage(LogLevel level)
        {
            const std::vector<std::wstring> texts = Messages(level);
            return texts.empty() ? std::wstring() : texts.back();
        }

        std::optional<test::TestWorkingFolder> m_folder;
    };

} // namespace vessra::testing
