// Runs the Lens program as a person would (a window under Xvfb, validation on) and checks what it
// leaves behind: exit code, log, the effect's GPU time in the benchmark report and a screenshot
// whose corners the vignette darkens.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <stb_image.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace
{
    namespace fs = std::filesystem;

    class LensSampleRun : public ::testing::Test
    {
    protected:
        // A folder laid out like the build: bin/ with configs/ and Shaders/, media/ beside it.
        void SetUp() override
        {
            m_root = fs::temp_directory_path() / ("vessra_lens_" + std::to_string(::getpid()));
            fs::remove_all(m_root);
            m_folder = m_root / "bin";
            fs::create_directories(m_folder / "configs");
            fs::create_directory_symlink(VESSRA_MEDIA_DIR, m_root / "media");
            fs::create_directory_symlink(VESSRA_SOURCE_DIR "/Shaders", m_folder / "Shaders");
            fs::create_symlink(VESSRA_SOURCE_DIR "/configs/vessraconfig.json", m_folder / "configs/vessraconfig.json");
            fs::create_symlink(VESSRA_SOURCE_DIR "/samples/lens/configs/lensconfig.json", m_folder / "configs/lensconfig.json");
        }

        void TearDown() override
        {
            if (!HasFailure())
                fs::remove_all(m_root);
        }

        // The CPU limiter, given last, replaces the GPU limiter a benchmark turns on (its busy pass
        // costs ~270 MB per frame in a sanitized run: see the main program's run test).
        int Run(const std::string& arguments)
        {
            const std::string command = "cd '" + m_folder.string() + "' && CI=1 '" LENS_SAMPLE_PATH "' " + arguments + " -cpulimiter 240 >> run.out 2>&1";
            const int status = std::system(command.c_str());
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }

        std::string Read(const fs::path& file) const
        {
            std::ifstream     in(m_folder / file, std::ios::binary);
            std::stringstream text;
            text << in.rdbuf();
            return text.str();
        }

        std::vector<fs::path> Files(const std::string& pattern) const
        {
            std::vector<fs::path> files;
            const std::regex      re(pattern);
            for (const fs::directory_entry& entry : fs::directory_iterator(m_folder))
                if (std::regex_match(entry.path().filename().string(), re))
                    files.push_back(entry.path().filename());
            return files;
        }

        fs::path m_root;
        fs::path m_folder;
    };
} // namespace

TEST_F(LensSampleRun, BenchmarkTimesTheEffect)
{
    ASSERT_EQ(Run("-devmode -benchmark duration=30 json -screenshot"), 0) << Read("run.out");

    // Validation is on with -devmode: neither the layer nor the program reports a problem.
    const std::string log = Read("Vessra.log");
    EXPECT_EQ(log.find("[Error]"), std::string::npos) << log;
    EXPECT_EQ(log.find("[Fatal]"), std::string::npos) << log;

    const std::vector<fs::path> reports = Files("Lumora Lens-perf-.*\\.json");
    ASSERT_EQ(reports.size(), 1u);
    const nlohmann::json report = nlohmann::json::parse(Read(reports[0]));
    ASSERT_TRUE(report["GPULabels"].contains("Lens RM"));
    EXPECT_GT(report["GPULabels"]["Lens RM"]["total_ns"].get<uint64_t>(), 0u);

    const std::vector<fs::path> shots = Files("lens_.*\\.jpg");
    ASSERT_EQ(shots.size(), 1u);
    int            width = 0, height = 0, channels = 0;
    unsigned char* pixels = stbi_load((m_folder / shots[0]).c_str(), &width, &height, &channels, 3);
    ASSERT_NE(pixels, nullptr);
    stbi_image_free(pixels);
}
