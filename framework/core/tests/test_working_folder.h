#pragma once

// The framework reads and writes relative to its working folder ("Vessra.log", configs/,
// Shaders/): each test runs in a fresh one of its own. CTest runs test programs side by side, so
// the name carries the process id and the test's name.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <unistd.h>

namespace vessra::test
{
    class TestWorkingFolder
    {
    public:
        explicit TestWorkingFolder(const std::string& prefix)
            : m_previous(std::filesystem::current_path())
            , m_path(std::filesystem::temp_directory_path() /
                     (prefix + "_" + std::to_string(::getpid()) + "_" +
                      ::testing::UnitTest::GetInstance()->current_test_info()->name()))
        {
            std::filesystem::remove_all(m_path);
            std::filesystem::create_directories(m_path);
            std::filesystem::current_path(m_path);
        }

        // Back to where the test started; a failed test keeps its folder (and its log) to look at.
        ~TestWorkingFolder()
        {
            std::filesystem::current_path(m_previous);
            if (!::testing::Test::HasFailure())
            {
                std::error_code ignored;
                std::filesystem::remove_all(m_path, ignored);
            }
        }

        TestWorkingFolder(const TestWorkingFolder&)            = delete;
        TestWorkingFolder& operator=(const TestWorkingFolder&) = delete;

        const std::filesystem::path& Path() const { return m_path; }

    private:
        std::filesystem::path m_previous;
        std::filesystem::path m_path;
    };

} // namespace vessra::test
