// Runs the ambient-occlusion program as a person would (a window under Xvfb, validation on) and
// checks what it leaves behind: exit code, log, the effect's GPU time in the benchmark report, and
// a screenshot of the occlusion alone: grey, with darker creases.
#include "sample_run_test.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <stb_image.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace
{
    namespace fs = std::filesystem;

    class TrufoSampleRun : public vessra::testing::SampleRunTest
    {
    protected:
        TrufoSampleRun()
            : SampleRunTest(TRUFO_SAMPLE_PATH, { "configs/vessraconfig.json", "samples/trufo/configs/trufoconfig.json" })
        {
        }

        std::vector<unsigned char> Screenshot(int& width, int& height)
        {
            const std::vector<fs::path> shots = Files("trufo_.*\\.jpg");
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
            return rgb;
        }
    };
} // namespace

TEST_F(TrufoSampleRun, BenchmarkTimesTheEffectAndShowsTheOcclusion)
{
    ASSERT_EQ(Run("-devmode -benchmark duration=20 json -screenshot"), 0) << Read("run.out");

    const std::string log = Read("Vessra.log");
    EXPECT_EQ(log.find("[Error]"), std::string::npos) << log;
    EXPECT_EQ(log.find("[Fatal]"), std::string::npos) << log;

    const std::vector<fs::path> reports = Files("Lumora TRUFO-perf-.*\\.json");
    ASSERT_EQ(reports.size(), 1u);
    const nlohmann::json report = nlohmann::json::parse(Read(reports[0]));
    ASSERT_TRUE(report["GPULabels"].contains("TRUFO"));
    EXPECT_GT(report["GPULabels"]["TRUFO"]["total_ns"].get<uint64_t>(), 0u);

    int                              width = 0, height = 0;
    const std::vector<unsigned char> rgb = Screenshot(width, height);
    ASSERT_FALSE(rgb.empty());
    // The right half, clear of the UI panels: grey (R = G = B up to the JPEG's error), mostly lit,
    // with a share of clearly occluded pixels in the creases.
    size_t coloured = 0, dark = 0, bright = 0, count = 0;
    for (int y = 0; y < height; ++y)
        for (int x = width / 2; x < width; ++x)
        {
            const unsigned char* p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
            const int            hi = std::max({ p[0], p[1], p[2] }), lo = std::min({ p[0], p[1], p[2] });
            coloured += hi - lo > 12;
            dark += hi < 170;
            bright += lo > 230;
            ++count;
        }
    EXPECT_LT(coloured, count / 100) << "pixels that are not grey";
    EXPECT_GT(bright, count / 4);
    EXPECT_GT(dark, count / 200) << "occluded pixels";
}
