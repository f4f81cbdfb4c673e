// Runs the Downsampler program as a person would (a window under Xvfb, validation on) and checks
// what it leaves behind: exit code, log, benchmark report and the screenshot of the mip tiles.
#include "sample_run_test.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <stb_image.h>

#include <cmath>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace
{
    namespace fs = std::filesystem;

    // The cube map's mips (512 down to 1) and the verification pass's layout at 1920 x 1080:
    // square tiles, four to a row, gaps of 0.02 of the width and height, the grid at the right edge.
    constexpr int   kMipCount = 10;
    constexpr int   kWidth    = 1920;
    constexpr int   kHeight   = 1080;
    constexpr float kGapX     = 0.02f * kWidth;
    constexpr float kGapY     = 0.02f * kHeight;
    constexpr float kTile     = (kHeight - 4 * kGapY) / 3;
    constexpr float kGridLeft = kWidth - 4 * kTile - 4 * kGapX;

    class DwnSampleRun : public vessra::testing::SampleRunTest
    {
    protected:
        DwnSampleRun()
            : SampleRunTest(DWN_SAMPLE_PATH, { "configs/vessraconfig.json", "samples/dwn/configs/dwnconfig.json" })
        {
        }
    };

    struct Rgb
    {
        double R = 0, G = 0, B = 0;
    };

    // The mean colour of the middle half of a rectangle of the image.
    Rgb MeanColour(const unsigned char* pixels, int width, float left, float top, float size)
    {
        Rgb    sum;
        int    count = 0;
        for (int y = static_cast<int>(top + size / 4); y < static_cast<int>(top + 3 * size / 4); ++y)
            for (int x = static_cast<int>(left + size / 4); x < static_cast<int>(left + 3 * size / 4); ++x, ++count)
            {
                const unsigned char* p = pixels + (static_cast<size_t>(y) * width + x) * 3;
                sum.R += p[0], sum.G += p[1], sum.B += p[2];
            }
        return { sum.R / count, sum.G / count, sum.B / count };
    }

    double Distance(const Rgb& a, const Rgb& b)
    {
        return std::max({ std::fabs(a.R - b.R), std::fabs(a.G - b.G), std::fabs(a.B - b.B) });
    }
} // namespace

TEST_F(DwnSampleRun, BenchmarkShowsEveryMipAndTimesTheEffect)
{
    ASSERT_EQ(Run("-devmode -benchmark duration=300 json -screenshot"), 0) << Read("run.out");

    // Validation is on with -devmode: neither the layer nor the program reports a problem.
    const std::string log = Read("Vessra.log");
    EXPECT_EQ(log.find("[Error]"), std::string::npos) << log;
    EXPECT_EQ(log.find("[Fatal]"), std::string::npos) << log;

    const std::vector<fs::path> reports = Files("Lumora DWN-perf-.*\\.json");
    ASSERT_EQ(reports.size(), 1u);
    const nlohmann::json report = nlohmann::json::parse(Read(reports[0]));
    for (const char* label : { "LUM DWN", "DWN" })
    {
        SCOPED_TRACE(label);
        ASSERT_TRUE(report["GPULabels"].contains(label));
        EXPECT_GT(report["GPULabels"][label]["total_ns"].get<uint64_t>(), 0u);
    }

    const std::vector<fs::path> shots = Files("dwn_.*_1920x1080_.*\\.jpg");
    ASSERT_EQ(shots.size(), 1u);
    int            width = 0, height = 0, channels = 0;
    unsigned char* pixels = stbi_load((m_folder / shots[0]).c_str(), &width, &height, &channels, 3);
    ASSERT_NE(pixels, nullptr);
    ASSERT_EQ(width, kWidth);
    ASSERT_EQ(height, kHeight);

    // Every mip's tile shows the face's colour (a box-filtered chain keeps its mean), not the
    // background and not the level marker an unwritten mip keeps.
    const Rgb background = MeanColour(pixels, width, kGridLeft, kGapY + 3 * (kTile + kGapY) - kGapY, kGapY);
    const Rgb top        = MeanColour(pixels, width, kGridLeft, kGapY, kTile);
    EXPECT_GT(Distance(top, background), 40.0);
    for (int mip = 1; mip < kMipCount; ++mip)
    {
        SCOPED_TRACE(mip);
        const Rgb tile = MeanColour(pixels, width, kGridLeft + (mip % 4) * (kTile + kGapX), kGapY + (mip / 4) * (kTile + kGapY), kTile);
        EXPECT_LT(Distance(tile, top), 12.0) << tile.R << " " << tile.G << " " << tile.B;
    }
    // Beside the last tile: the background.
    const Rgb beyond = MeanColour(pixels, width, kGridLeft + 3 * (kTile + kGapX), kGapY + 2 * (kTile + kGapY), kTile);
    EXPECT_LT(Distance(beyond, background), 3.0);
    stbi_image_free(pixels);
}
