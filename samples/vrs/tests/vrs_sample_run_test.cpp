// Runs the variable-shading program as a person would (a window under Xvfb, validation on). This
// device has no variable-rate shading: the program must still run clean and show the scene,
// shaded at full rate.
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

    class VrsSampleRun : public vessra::testing::SampleRunTest
    {
    protected:
        VrsSampleRun()
            : SampleRunTest(VRS_SAMPLE_PATH, { "configs/vessraconfig.json", "samples/vrs/configs/vrsconfig.json" })
        {
        }
    };
} // namespace

TEST_F(VrsSampleRun, RunsAtFullRateWithoutVariableShading)
{
    ASSERT_EQ(Run("-devmode -benchmark duration=30 json -screenshot"), 0) << Read("run.out");

    const std::string log = Read("Vessra.log");
    EXPECT_EQ(log.find("[Error]"), std::string::npos) << log;
    EXPECT_EQ(log.find("[Fatal]"), std::string::npos) << log;

    const std::vector<fs::path> reports = Files("Lumora Variable Shading-perf-.*\\.json");
    ASSERT_EQ(reports.size(), 1u);
    const nlohmann::json report = nlohmann::json::parse(Read(reports[0]));
    ASSERT_TRUE(report["GPULabels"].contains("GBuffer"));
    EXPECT_GT(report["GPULabels"]["GBuffer"]["total_ns"].get<uint64_t>(), 0u);
    // No variable shading here: nothing of the image path runs.
    for (const char* label : { "VRS_ImageGen", "VRS_CopyColor", "VRS_DrawOverlay", "VRS_MotionVectors" })
        EXPECT_FALSE(report["GPULabels"].contains(label)) << label;

    // The scene, not a blank frame: the picture has detail.
    const std::vector<fs::path> shots = Files("vrs_.*\\.jpg");
    ASSERT_EQ(shots.size(), 1u);
    int            width = 0, height = 0, channels = 0;
    unsigned char* pixels = stbi_load((m_folder / shots[0]).c_str(), &width, &height, &channels, 3);
    ASSERT_NE(pixels, nullptr);
    double sum = 0.0, sumSquares = 0.0;
    const size_t count = static_cast<size_t>(width) * height * 3;
    for (size_t i = 0; i < count; ++i)
    {
        sum += pixels[i];
        sumSquares += static_cast<double>(pixels[i]) * pixels[i];
    }
    stbi_image_free(pixels);
    const double mean = sum / count;
    EXPECT_GT(sumSquares / count - mean * mean, 100.0) << "the screenshot is nearly flat";
}
