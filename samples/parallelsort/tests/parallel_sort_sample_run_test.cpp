// Runs the Parallel sort program as a person would (a window under Xvfb, validation on) with the
// shipped configuration at the 1080p key buffer, and checks what it leaves behind: exit code,
// log, benchmark report and the screenshot of the verification image.
#include "sample_run_test.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <stb_image.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace
{
    namespace fs = std::filesystem;

    constexpr int kWidth  = 1920;
    constexpr int kHeight = 1080;
    // Left of this the user interface's windows may cover the image.
    constexpr int kClearOfUI = 640;
    // How far the ruling channel of "pass" (green) or "fail" (red) stands above the others, well
    // beyond JPEG noise.
    constexpr int kMargin = 40;

    class ParallelSortSampleRun : public vessra::testing::SampleRunTest
    {
    protected:
        ParallelSortSampleRun()
            : SampleRunTest(PARALLELSORT_SAMPLE_PATH, { "configs/vessraconfig.json" })
        {
        }

        // The shipped configuration with the module's options replaced by these.
        void WriteConfig(const nlohmann::json& options)
        {
            std::ifstream  shipped(VESSRA_SOURCE_DIR "/samples/parallelsort/configs/parallelsortconfig.json");
            nlohmann::json config = nlohmann::json::parse(shipped);
            config["Lumora Parallel Sort"]["RenderModuleOverrides"]["ParallelSortRenderModule"] = options;
            std::ofstream(m_folder / "configs" / "parallelsortconfig.json") << config.dump(4);
        }

        struct Verdicts
        {
            size_t Pass = 0, Fail = 0, Other = 0;
        };

        // Counts the screenshot's pixels right of the user interface by colour.
        Verdicts ReadScreenshot()
        {
            Verdicts                    verdicts;
            const std::vector<fs::path> shots = Files("parallelsort_.*_1920x1080_.*\\.jpg");
            EXPECT_EQ(shots.size(), 1u);
            if (shots.size() != 1)
                return verdicts;
            int            width = 0, height = 0, channels = 0;
            unsigned char* pixels = stbi_load((m_folder / shots[0]).c_str(), &width, &height, &channels, 3);
            EXPECT_NE(pixels, nullptr);
            if (pixels == nullptr)
                return verdicts;
            EXPECT_EQ(width, kWidth);
            EXPECT_EQ(height, kHeight);
            for (int y = 0; y < height; ++y)
                for (int x = kClearOfUI; x < width; ++x)
                {
                    const unsigned char* p = pixels + (static_cast<size_t>(y) * width + x) * 3;
                    // The tone mapper pales both colours: the ruling channel is what tells them apart.
                    if (p[1] > p[0] + kMargin && p[1] > p[2] + kMargin)
                        ++verdicts.Pass;
                    else if (p[0] > p[1] + kMargin && p[0] > p[2] + kMargin)
                        ++verdicts.Fail;
                    else
                        ++verdicts.Other;
                }
            stbi_image_free(pixels);
            return verdicts;
        }

        std::string ErrorLines()
        {
            const std::string log = Read("Vessra.log");
            std::string       errors;
            std::istringstream lines(log);
            for (std::string line; std::getline(lines, line);)
                if (line.find("[Error]") != std::string::npos || line.find("[Fatal]") != std::string::npos)
                    errors += line + "\n";
            return errors;
        }
    };
} // namespace

// Fewer frames than a person's 300: lavapipe takes about a second per frame for the sort.
TEST_F(ParallelSortSampleRun, BenchmarkSortsEveryFrameAndShowsOnlyPass)
{
    WriteConfig({ { "BufferResolution", 0 }, { "RenderSortedKeys", true }, { "Seed", 1234 } });
    ASSERT_EQ(Run("-devmode -benchmark duration=20 json -screenshot"), 0) << Read("run.out");

    // Validation is on with -devmode: neither the layer nor the program reports a problem.
    EXPECT_EQ(ErrorLines(), "");

    const std::vector<fs::path> reports = Files("Lumora Parallel Sort-perf-.*\\.json");
    ASSERT_EQ(reports.size(), 1u);
    const nlohmann::json report = nlohmann::json::parse(Read(reports[0]));
    ASSERT_TRUE(report["GPULabels"].contains("LUM PARALLEL SORT"));
    EXPECT_GT(report["GPULabels"]["LUM PARALLEL SORT"]["total_ns"].get<uint64_t>(), 0u);

    const Verdicts verdicts = ReadScreenshot();
    EXPECT_GT(verdicts.Pass, 0u);
    EXPECT_EQ(verdicts.Fail, 0u);
    EXPECT_EQ(verdicts.Other, 0u);
}

TEST_F(ParallelSortSampleRun, UnsortedKeysShowFail)
{
    WriteConfig({ { "BufferResolution", 0 }, { "RenderSortedKeys", false } });
    ASSERT_EQ(Run("-benchmark duration=5 json -screenshot"), 0) << Read("run.out");
    EXPECT_EQ(ErrorLines(), "");
    const Verdicts verdicts = ReadScreenshot();
    EXPECT_GE(verdicts.Fail, (verdicts.Pass + verdicts.Fail + verdicts.Other) * 99 / 100);
}

TEST_F(ParallelSortSampleRun, MissingValidationImageStopsStartUpNamingIt)
{
    // The media folder without the 2K image.
    fs::remove(m_root / "media");
    fs::create_directories(m_root / "media" / "Textures" / "ParallelSort");
    for (const char* name : { "parallelsort_validate1080p.png", "parallelsort_validate4K.png" })
        fs::create_symlink(fs::path(VESSRA_MEDIA_DIR) / "Textures" / "ParallelSort" / name,
                           m_root / "media" / "Textures" / "ParallelSort" / name);
    WriteConfig({ { "BufferResolution", 0 } });

    EXPECT_NE(Run("-benchmark duration=5 json"), 0);
    const std::string log   = Read("Vessra.log");
    const size_t      fatal = log.find("[Fatal]");
    ASSERT_NE(fatal, std::string::npos) << log;
    EXPECT_NE(log.find("parallelsort_validate2K.png", fatal), std::string::npos) << log;
}
