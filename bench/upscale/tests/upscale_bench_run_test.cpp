// Runs the upscaling benchmark's smoke mode end to end under Xvfb with validation on: every
// method run exits cleanly, captures its frames losslessly and the table compares them.
#include "sample_run_test.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <string>

namespace
{
    class UpscaleBenchRun : public vessra::testing::SampleRunTest
    {
    protected:
        UpscaleBenchRun()
            : SampleRunTest(UPSCALE_BENCH_PATH, { "configs/vessraconfig.json", "samples/zup/configs/zupconfig.json" })
        {
        }
    };
} // namespace

TEST_F(UpscaleBenchRun, SmokeRunComparesEveryMethodWithTheReference)
{
    ASSERT_EQ(Run("--smoke --out smoke -devmode"), 0) << Read("run.out");

    const nlohmann::json report = nlohmann::json::parse(Read("smoke/upscale_bench.json"));
    const nlohmann::json& rows  = report["rows"];
    // Native, bilinear and both upscalers of the sample, then the jittered-average reference.
    ASSERT_EQ(rows.size(), 5u) << report.dump(2);
    EXPECT_EQ(rows[3]["method"], "ZUP2");

    // The reference against itself: identical frames. The window is never below 640x480.
    EXPECT_TRUE(rows[0]["psnr_mean"].is_null()) << rows[0].dump();
    EXPECT_DOUBLE_EQ(rows[0]["ssim_mean"].get<double>(), 1.0);
    EXPECT_EQ(rows[0]["render_size"], "640x480");

    for (size_t r = 1; r < 4; ++r)
    {
        SCOPED_TRACE(rows[r].dump());
        EXPECT_EQ(rows[r]["render_size"], "320x240");
        ASSERT_TRUE(rows[r]["psnr_mean"].is_number());
        EXPECT_GT(rows[r]["psnr_mean"].get<double>(), 10.0);
        EXPECT_LT(rows[r]["ssim_mean"].get<double>(), 1.0);
        EXPECT_GT(rows[r]["ssim_mean"].get<double>(), 0.2);
        EXPECT_GT(rows[r]["gpu_total_median_ms"].get<double>(), 0.0);
        EXPECT_GT(rows[r]["gpu_upscaler_median_ms"].get<double>(), 0.0);
    }
    for (size_t r : { 2u, 3u })
        EXPECT_FLOAT_EQ(rows[r]["mip_bias"].get<float>(), std::log2(0.5f) - 1.0f + std::exp2(-23.0f));
    // Both segments are compared with both references; each reference matches itself.
    for (const char* segment : { "static", "path" })
    {
        EXPECT_TRUE(rows[0]["segments"][segment]["native"]["psnr_mean"].is_null()) << segment;
        EXPECT_TRUE(rows[4]["segments"][segment]["jittered"]["psnr_mean"].is_null()) << segment;
    }
    // The mean of the jittered frames: native resolution, at the reference's scene times (so
    // close to it, edges softened), and no GPU time of its own.
    const nlohmann::json& average = rows[4];
    EXPECT_EQ(average["render_size"], "640x480");
    for (const char* segment : { "static", "path" })
    {
        const nlohmann::json& psnr = average["segments"][segment]["native"]["psnr_worst"];
        ASSERT_TRUE(psnr.is_number()) << average.dump();
        EXPECT_GT(psnr.get<double>(), 25.0) << average.dump();
    }
    EXPECT_TRUE(average["gpu_total_median_ms"].is_null());

    for (int r = 0; r < 5; ++r)
    {
        const std::string log = Read("smoke/run_" + std::to_string(r) + "/run.out");
        EXPECT_EQ(log.find("Validation Error"), std::string::npos) << log;
    }
}
