// Runs the Depth of field program as a person would (a window under Xvfb, validation on) and
// checks what it leaves behind: exit code, log, the effect's GPU time in the benchmark report, and
// a screenshot whose far scene holds less fine detail than the same view with no lens blur.
#include "sample_run_test.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <stb_image.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace
{
    namespace fs = std::filesystem;

    class DofSampleRun : public vessra::testing::SampleRunTest
    {
    protected:
        DofSampleRun()
            : SampleRunTest(DOF_SAMPLE_PATH, { "configs/vessraconfig.json", "samples/dof/configs/dofconfig.json" })
        {
        }

        // The run's one screenshot as RGB rows.
        std::vector<unsigned char> Screenshot(int& width, int& height)
        {
            const std::vector<fs::path> shots = Files("dof_.*\\.jpg");
            EXPECT_EQ(shots.size(), 1u);
            if (shots.empty())
                return {};
            int            channels = 0;
            unsigned char* pixels   = stbi_load((m_folder / shots[0]).c_str(), &width, &height, &channels, 3);
            EXPECT_NE(pixels, nullptr);
            if (pixels == nullptr)
                return {};
            std::vector<unsigned char> rgb(pixels, pixels + static_cast<size_t>(width) * height * 3);
            stbi_image_free(pixels);
            for (const fs::path& shot : shots)
                fs::remove(m_folder / shot);
            return rgb;
        }

        // The same configuration with the depth-of-field module left out: the view an aperture of
        // 0 gives, as a circle of confusion of 0 leaves the colour unchanged.
        void WriteConfigWithoutTheEffect()
        {
            const fs::path config = m_folder / "configs" / "dofconfig.json";
            nlohmann::json json   = nlohmann::json::parse(std::ifstream(fs::path(VESSRA_SOURCE_DIR) / "samples/dof/configs/dofconfig.json"));
            auto&          modules = json["Lumora DoF"]["RenderModules"];
            modules.erase(std::remove(modules.begin(), modules.end(), "DoFRenderModule"), modules.end());
            fs::remove(config);
            std::ofstream(config) << json.dump(4);
        }
    };

    // Mean squared luminance difference between horizontal and vertical neighbours in the upper
    // right quarter: the far part of the view (column, sphere, horizon), clear of the UI panels
    // on the left, which the effect never touches.
    double HighFrequencyEnergy(const std::vector<unsigned char>& rgb, int width, int height)
    {
        const auto luma = [&](int x, int y) {
            const unsigned char* p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
            return 0.2126 * p[0] + 0.7152 * p[1] + 0.0722 * p[2];
        };
        double sum   = 0.0;
        size_t count = 0;
        for (int y = 1; y < height / 2; ++y)
            for (int x = width / 2 + 1; x < width; ++x)
            {
                const double dx = luma(x, y) - luma(x - 1, y);
                const double dy = luma(x, y) - luma(x, y - 1);
                sum += dx * dx + dy * dy;
                ++count;
            }
        return count > 0 ? sum / static_cast<double>(count) : 0.0;
    }
} // namespace

TEST_F(DofSampleRun, BenchmarkTimesTheEffectAndBlursTheFarScene)
{
    ASSERT_EQ(Run("-devmode -benchmark duration=30 json -screenshot"), 0) << Read("run.out");

    // Validation is on with -devmode: neither the layer nor the program reports a problem.
    const std::string log = Read("Vessra.log");
    EXPECT_EQ(log.find("[Error]"), std::string::npos) << log;
    EXPECT_EQ(log.find("[Fatal]"), std::string::npos) << log;

    const std::vector<fs::path> reports = Files("Lumora DoF-perf-.*\\.json");
    ASSERT_EQ(reports.size(), 1u);
    const nlohmann::json report = nlohmann::json::parse(Read(reports[0]));
    ASSERT_TRUE(report["GPULabels"].contains("LUM DOF"));
    EXPECT_GT(report["GPULabels"]["LUM DOF"]["total_ns"].get<uint64_t>(), 0u);

    int                              width = 0, height = 0;
    const std::vector<unsigned char> blurred = Screenshot(width, height);
    ASSERT_FALSE(blurred.empty());

    WriteConfigWithoutTheEffect();
    ASSERT_EQ(Run("-benchmark duration=30 -screenshot"), 0) << Read("run.out");
    int                              sharpWidth = 0, sharpHeight = 0;
    const std::vector<unsigned char> sharp = Screenshot(sharpWidth, sharpHeight);
    ASSERT_EQ(sharpWidth, width);
    ASSERT_EQ(sharpHeight, height);

    const double blurredEnergy = HighFrequencyEnergy(blurred, width, height);
    const double sharpEnergy   = HighFrequencyEnergy(sharp, width, height);
    EXPECT_LT(blurredEnergy, 0.5 * sharpEnergy) << "with the effect " << blurredEnergy << ", without " << sharpEnergy;
}
