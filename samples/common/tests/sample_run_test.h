#pragma once

// Runs a sample program as a person would (a window under Xvfb) in a fresh folder laid out like
// the build: bin/ with configs/ and Shaders/ beside the program, media/ beside bin/. Each sample's
// run test derives its fixture from SampleRunTest with its program and configuration files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <regex>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace vessra::testing
{
    namespace fs = std::filesystem;

    class SampleRunTest : public ::testing::Test
    {
    protected:
        // program: the executable; configs: files under the source tree linked into bin/configs.
        SampleRunTest(std::string program, std::initializer_list<const char*> configs)
            : m_program(std::move(program))
            , m_configs(configs)
        {
        }

        void SetUp() override
        {
            m_root = fs::temp_directory_path() /
                     ("vessra_run_" + std::to_string(::getpid()) + "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
            fs::remove_all(m_root);
            m_folder = m_root / "bin";
            fs::create_directories(m_folder / "configs");
            fs::create_directory_symlink(VESSRA_MEDIA_DIR, m_root / "media");
            fs::create_directory_symlink(VESSRA_SOURCE_DIR "/Shaders", m_folder / "Shaders");
            for (const char* config : m_configs)
                fs::create_symlink(fs::path(VESSRA_SOURCE_DIR) / config, m_folder / "configs" / fs::path(config).filename());
        }

        void TearDown() override
        {
            if (!HasFailure())
                fs::remove_all(m_root);
        }

        // The program's exit code; its output goes to run.out in the folder. The CPU limiter, given
        // last, replaces the GPU limiter a benchmark turns on: lavapipe allocates a 4 KiB-aligned
        // block for each of the busy pass's 32768 work groups, which AddressSanitizer's quarantine
        // keeps at about 8 KiB each while counting a few bytes, ~270 MB per frame in a sanitized run.
        int Run(const std::string& arguments)
        {
            const std::string command =
                "cd '" + m_folder.string() + "' && CI=1 '" + m_program + "' " + arguments + " -cpulimiter 240 >> run.out 2>&1";
            const int status = std::system(command.c_str());
            // With -devmode the validation layer runs; its errors are logged as warnings, so
            // look for them here for every run test.
            if (arguments.find("-devmode") != std::string::npos)
            {
                const std::string log = Read("Vessra.log");
                EXPECT_EQ(log.find("Validation Error"), std::string::npos) << "the validation layer reported errors (see " << (m_folder / "Vessra.log").string() << ")";
            }
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }

        std::string Read(const fs::path& file) const
        {
            std::ifstream     in(m_folder / file, std::ios::binary);
            std::stringstream text;
            text << in.rdbuf();
            return text.str();
        }

        // Names of the files in bin/ that match the regular expression.
        std::vector<fs::path> Files(const std::string& pattern) const
        {
            std::vector<fs::path> files;
            const std::regex      re(pattern);
            for (const fs::directory_entry& entry : fs::directory_iterator(m_folder))
                if (std::regex_match(entry.path().filename().string(), re))
                    files.push_back(entry.path().filename());
            return files;
        }

        fs::path m_root;   // the run's own build-like folder
        fs::path m_folder; // its bin/, the working folder

    private:
        std::string              m_program;
        std::vector<const char*> m_configs;
    };
} // namespace vessra::testing
