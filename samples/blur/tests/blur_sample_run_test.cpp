// Runs the Blur program as a person would (a window under Xvfb, validation on) and checks what it
// leaves behind: exit code, log, the effect's GPU time in the benchmark report, and a screenshot
// with less fine detail than the same program's frame without the blur.
#include "sample_run_test.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <stb_image.h>

#include <filesystem>
#include <iostream>
#include <regex>
#include <string>
#include <vector>

namespace
{
    namespace fs = std::filesystem;

    class BlurSampleRun : public vessra::testing::SampleRunTest
    {
    protected:
        BlurSampleRun()
            : SampleRunTest(BLUR_SAMPLE_PATH, { "configs/vessraconfig.json", "samples/blur/configs/blurconfig.json" })
        {
        }
    };

    // Mean squared 4-neighbour Laplacian of the luma over the right 60 % of the screenshot (the UI
    // panels sit at the left): how much fine detail the frame holds.
    double HighFrequencyEnergy(const fs::path& file)
    {
        int            width = 0, height = 0, channels = 0;
        unsigned char* pixels = stbi_load(file.c_str(), &width, &height, &channels, 3);
        EXPECT_NE(pixels, nullptr) << file;
        if (pixels == nullptr)
            return 0.0;
        const auto luma = [&](int x, int y) {
            const unsigned char* p = pixels + (static_cast<size_t>(y) * width + x) * 3;
            return 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2];
        };
        double energy = 0.0;
        size_t count  = 0;
        for (int y = 1; y + 1 < height; ++y)
            for (int x = width * 2 / 5; x + 1 < width; ++x, ++count)
            {
                const double laplacian = 4.0 * luma(x, y) - luma(x - 1, y) - luma(x + 1, y) - luma(x, y - 1) - luma(x, y + 1);
                energy += laplacian * laplacian;
            }
        stbi_image_free(pixels);
        return count != 0 ? energy / static_cast<double>(count) : 0.0;
    }

    // Seconds between the log lines that open and close the modules' initialisation, where the
    // module builds its pipelines ("[hh:mm:ss]" stamps).
    int ModuleInitSeconds(const std::string& log)
    {
        const std::regex stamp(R"(\[(\d\d):(\d\d):(\d\d)\]\[Trace\]\s+Initializing (RenderModules|sample))");
        int              times[2] = { -1, -1 };
        for (std::sregex_iterator it(log.begin(), log.end(), stamp), end; it != end; ++it)
            times[(*it)[4] == "sample" ? 1 : 0] = std::stoi((*it)[1]) * 3600 + std::stoi((*it)[2]) * 60 + std::stoi((*it)[3]);
        return times[0] < 0 || times[1] < 0 ? -1 : times[1] - times[0];
    }
} // namespace

TEST_F(BlurSampleRun, BenchmarkTimesTheEffectAndBlursTheFrame)
{
    // First the unblurred frame: the same program with a configuration that leaves the blur
    // module out. Its screenshot and log are put aside.
    const fs::path config = m_folder / "configs" / "blurconfig.json";
    fs::remove(config);
    fs::create_symlink(fs::path(VESSRA_SOURCE_DIR) / "samples/blur/tests/unblurred/blurconfig.json", config);
    ASSERT_EQ(Run("-benchmark duration=10 -screenshot"), 0) << Read("run.out");
    std::vector<fs::path> shots = Files("blur_.*\\.jpg");
    ASSERT_EQ(shots.size(), 1u);
    fs::rename(m_folder / shots[0], m_folder / "unblurred.jpg");
    fs::rename(m_folder / "Vessra.log", m_folder / "unblurred.log");
    fs::remove(config);
    fs::create_symlink(fs::path(VESSRA_SOURCE_DIR) / "samples/blur/configs/blurconfig.json", config);

    ASSERT_EQ(Run("-devmode -benchmark duration=30 json -screenshot"), 0) << Read("run.out");

    // Validation is on with -devmode: neither the layer nor the program reports a problem.
    const std::string log = Read("Vessra.log");
    EXPECT_EQ(log.find("[Error]"), std::string::npos) << log;
    EXPECT_EQ(log.find("[Fatal]"), std::string::npos) << log;
    std::cout << "module initialisation (the blur's 242 pipelines and 2 contexts among it): " << ModuleInitSeconds(log) << " s\n";

    const std::vector<fs::path> reports = Files("Lumora Blur-perf-.*\\.json");
    ASSERT_EQ(reports.size(), 1u);
    const nlohmann::json report = nlohmann::json::parse(Read(reports[0]));
    ASSERT_TRUE(report["GPULabels"].contains("LUM Blur"));
    EXPECT_GT(report["GPULabels"]["LUM Blur"]["total_ns"].get<uint64_t>(), 0u);

    shots = Files("blur_.*\\.jpg");
    ASSERT_EQ(shots.size(), 1u);
    const double blurred = HighFrequencyEnergy(m_folder / shots[0]);
    const double sharp   = HighFrequencyEnergy(m_folder / "unblurred.jpg");
    std::cout << "high-frequency energy: blurred " << blurred << ", unblurred " << sharp << "\n";
    // Sigma 4 over 15 x 15 removes most of the texel-scale detail.
    EXPECT_LT(blurred, 0.5 * sharp) << "blurred " << blurred << ", unblurred " << sharp;
}
