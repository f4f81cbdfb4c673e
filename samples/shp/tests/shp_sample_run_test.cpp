// Runs the Sharpening program as a person would (a window under Xvfb, validation on) in each of
// its modes and checks what it leaves behind: exit code, log, the effect's GPU time in the
// benchmark report, and a screenshot whose edges are sharper than without the effect.
#include "sample_run_test.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <stb_image.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace
{
    namespace fs = std::filesystem;

    constexpr int kWidth  = 1920;
    constexpr int kHeight = 1080;

    class ShpSampleRun : public vessra::testing::SampleRunTest
    {
    protected:
        ShpSampleRun()
            : SampleRunTest(SHP_SAMPLE_PATH, { "configs/vessraconfig.json", "samples/shp/configs/shpconfig.json" })
        {
        }

        // The sample's configuration with its module started in mode (a "Shp Options" text).
        void UseMode(const char* mode)
        {
            std::ifstream  in(fs::path(VESSRA_SOURCE_DIR) / "samples/shp/configs/shpconfig.json");
            nlohmann::json config = nlohmann::json::parse(in);
            config["Lumora SHP"]["RenderModuleOverrides"]["SHPRenderModule"]["Mode"] = mode;
            const fs::path file = m_folder / "configs" / "shpconfig.json";
            fs::remove(file);
            std::ofstream(file) << config.dump(4);
        }

        // Runs the benchmark and checks exit code, log and the GPU time of "LUM SHP" (present
        // or absent); returns the mean luma gradient of the screenshot, or -1.
        double RunAndMeasure(bool sharpens)
        {
            EXPECT_EQ(Run("-devmode -benchmark duration=30 json -screenshot"), 0) << Read("run.out");

            // Validation is on with -devmode: neither the layer nor the program reports a problem.
            const std::string log = Read("Vessra.log");
            EXPECT_EQ(log.find("[Error]"), std::string::npos) << log;
            EXPECT_EQ(log.find("[Fatal]"), std::string::npos) << log;

            const std::vector<fs::path> reports = Files("Lumora SHP-perf-.*\\.json");
            EXPECT_EQ(reports.size(), 1u);
            if (reports.size() != 1u)
                return -1.0;
            const nlohmann::json report = nlohmann::json::parse(Read(reports[0]));
            EXPECT_EQ(report["GPULabels"].contains("LUM SHP"), sharpens);
            if (sharpens && report["GPULabels"].contains("LUM SHP"))
            {
                EXPECT_GT(report["GPULabels"]["LUM SHP"]["total_ns"].get<uint64_t>(), 0u);
            }

            const std::vector<fs::path> shots = Files(".*\\.jpg");
            EXPECT_EQ(shots.size(), 1u);
            if (shots.size() != 1u)
                return -1.0;
            int            width = 0, height = 0, channels = 0;
            unsigned char* pixels = stbi_load((m_folder / shots[0]).c_str(), &width, &height, &channels, 3);
            EXPECT_NE(pixels, nullptr);
            if (pixels == nullptr)
                return -1.0;
            EXPECT_EQ(width, kWidth);
            EXPECT_EQ(height, kHeight);
            const double gradient = MeanGradient(pixels, width, height);
            stbi_image_free(pixels);
            return gradient;
        }

        // Edge contrast: the mean absolute difference of neighbouring pixels' luma, across and down.
        static double MeanGradient(const unsigned char* pixels, int width, int height)
        {
            auto luma = [&](int x, int y) {
                const unsigned char* p = pixels + (static_cast<size_t>(y) * width + x) * 3;
                return 0.2126 * p[0] + 0.7152 * p[1] + 0.0722 * p[2];
            };
            double sum = 0.0;
            for (int y = 0; y + 1 < height; ++y)
                for (int x = 0; x + 1 < width; ++x)
                    sum += std::fabs(luma(x + 1, y) - luma(x, y)) + std::fabs(luma(x, y + 1) - luma(x, y));
            return sum / (static_cast<double>(width - 1) * (height - 1));
        }
    };
} // namespace

TEST_F(ShpSampleRun, SharpenOnlyRaisesEdgeContrastOverNoShp)
{
    const double sharpened = RunAndMeasure(true);

    // The same scene and frame count without the effect.
    fs::remove_all(m_root);
    SetUp();
    UseMode("No Shp");
    const double plain = RunAndMeasure(false);

    ASSERT_GT(plain, 0.0);
    EXPECT_GT(sharpened, plain * 1.05) << "sharpened " << sharpened << ", no sharpening " << plain;
}

TEST_F(ShpSampleRun, UpsampleRunsAndTimesTheEffect)
{
    UseMode("Shp Upsample");
    const double gradient = RunAndMeasure(true);
    // An image, not a cleared target.
    EXPECT_GT(gradient, 0.5);
}
