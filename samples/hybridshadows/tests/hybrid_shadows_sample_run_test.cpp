// Runs the Hybrid Shadows program as a person would (a window under Xvfb, validation on) and
// checks what it leaves behind: exit code, a clean log, the passes' GPU times in the benchmark
// report and a screenshot.
#include "sample_run_test.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <stb_image.h>

#include <filesystem>
#include <string>
#include <vector>

namespace
{
    namespace fs = std::filesystem;

    class HybridShadowsSampleRun : public vessra::testing::SampleRunTest
    {
    protected:
        HybridShadowsSampleRun()
            : SampleRunTest(HYBRIDSHADOWS_SAMPLE_PATH, { "configs/vessraconfig.json", "samples/hybridshadows/configs/hybridshadowsconfig.json" })
        {
        }
    };
} // namespace

TEST_F(HybridShadowsSampleRun, BenchmarkTimesTheShadowPasses)
{
    ASSERT_EQ(Run("-devmode -benchmark duration=30 json -screenshot"), 0) << Read("run.out");

    // Validation is on with -devmode: neither the layer nor the program reports a problem.
    const std::string log = Read("Vessra.log");
    EXPECT_EQ(log.find("[Error]"), std::string::npos) << log;
    EXPECT_EQ(log.find("[Fatal]"), std::string::npos) << log;

    const std::vector<fs::path> reports = Files("Lumora Hybrid Shadows-perf-.*\\.json");
    ASSERT_EQ(reports.size(), 1u);
    const nlohmann::json report = nlohmann::json::parse(Read(reports[0]));
    for (const char* label : { "Lumora Hybrid Shadows", "Lumora Classifier", "Trace Shadow Rays", "Lumora Shadow Denoiser" })
    {
        SCOPED_TRACE(label);
        ASSERT_TRUE(report["GPULabels"].contains(label));
        EXPECT_GT(report["GPULabels"][label]["total_ns"].get<uint64_t>(), 0u);
    }

    const std::vector<fs::path> shots = Files("hybridshadows_.*\\.jpg");
    ASSERT_EQ(shots.size(), 1u);
    int            width = 0, height = 0, channels = 0;
    unsigned char* pixels = stbi_load((m_folder / shots[0]).c_str(), &width, &height, &channels, 3);
    ASSERT_NE(pixels, nullptr);
    stbi_image_free(pixels);
}
