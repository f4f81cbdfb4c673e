#pragma once

// The framework and device of a test program with synchronization validation on. The layer's
// checks are chosen when the device is made, so such tests are programs of their own.
#include "gpu_test_fixture.h"

#include "core/log.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

namespace vessra
{
    class SyncValidationEnvironment
    {
      public:
        // Made on the first call, in a fresh folder named after folderPrefix whose Shaders/ is
        // shaderDir; later calls return the same framework.
        static GpuTestFramework& Get(const char* folderPrefix, const char* shaderDir)
        {
            static SyncValidationEnvironment s_environment(folderPrefix, shaderDir);
            return *s_environment.m_framework;
        }

        // Errors and hazards the validation layer logged; its best-practice warnings, which this
        // configuration also turns on, do not count.
        static std::vector<std::wstring> Problems()
        {
            Log::Flush();
            std::vector<std::pair<LogLevel, std::wstring>> messages;
            Log::GetMessages(messages, kLogLevelMaskAll);
            std::vector<std::wstring> problems;
            for (const auto& message : messages)
                if (message.second.find(L"Validation Error") != std::wstring::npos ||
                    message.second.find(L"SYNC-HAZARD") != std::wstring::npos)
                    problems.push_back(message.second);
            return problems;
        }

      private:
        SyncValidationEnvironment(const char* folderPrefix, const char* shaderDir)
        {
            std::string pattern = (std::filesystem::temp_directory_path() / (std::string(folderPrefix) + "_XXXXXX")).string();
            if (::mkdtemp(pattern.data()) == nullptr)
                throw std::filesystem::filesystem_error("cannot make the test folder", pattern,
                                                        std::error_code(errno, std::generic_category()));
            m_folder = pattern;
            std::filesystem::current_path(m_folder);
            std::filesystem::create_directory_symlink(shaderDir, m_folder / "Shaders");
            m_framework                            = std::make_unique<GpuTestFramework>();
            GetConfig()->GpuValidationLayerEnabled = true;
            m_framework->CreateGraphics();
        }

        ~SyncValidationEnvironment()
        {
            m_framework.reset();
            if (::testing::UnitTest::GetInstance()->Passed())
            {
                std::error_code error;
                std::filesystem::remove_all(m_folder, error);
            }
        }

        std::filesystem::path             m_folder;
        std::unique_ptr<GpuTestFramework> m_framework;
    };
} // namespace vessra
