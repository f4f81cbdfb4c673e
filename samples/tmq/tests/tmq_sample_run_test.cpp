// Runs the Tone mapper program as a person would (a window under Xvfb, validation on) and checks
// what it leaves behind: exit code, log, the effect's GPU time in the benchmark report and a
// screenshot that shows the tone-mapped test image; and that a missing test image stops the
// program with a message naming it.
#include "sample_run_test.h"

#include "tmq_reference.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <stb_image.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace
{
    namespace fs = std::filesystem;

    constexpr int  kWidth         = 1920;
    constexpr int  kHeight        = 1080;
    constexpr char kTestImageFile[] = "Textures/TMQ/LuxoDoubleChecker_EXR_ARGB_16F_1.dds";
    constexpr size_t kDdsHeaderSize = 148;
    // The UI windows sit at the left edge; everything right of this column (a JPEG block
    // boundary) is the image alone.
    constexpr int  kFirstColumnWithoutUI = 720;
    // A block whose texels span at most this many levels per channel holds no sharp edge.
    constexpr int  kSmoothBlock          = 16;

    class TmqSampleRun : public vessra::testing::SampleRunTest
    {
    protected:
        TmqSampleRun()
            : SampleRunTest(TMQ_SAMPLE_PATH, { "configs/vessraconfig.json", "samples/tmq/configs/tmqconfig.json" })
        {
        }
    };

    float HalfToFloat(uint16_t half)
    {
        const int      exponent = (half >> 10) & 0x1F;
        const int      mantissa = half & 0x3FF;
        const float    sign     = (half & 0x8000) ? -1.0f : 1.0f;
        if (exponent == 0)
            return sign * std::ldexp(static_cast<float>(mantissa), -24);
        return sign * std::ldexp(static_cast<float>(mantissa + 1024), exponent - 25);
    }

    double SrgbEncode(double linear)
    {
        return linear <= 0.0031308 ? 12.92 * linear : 1.055 * std::pow(linear, 1.0 / 2.4) - 0.055;
    }

    // The settings the sample starts with, as its module hands them to the effect.
    LumTmqDispatchDescription DefaultDispatch()
    {
        LumTmqDispatchDescription d = {};
        d.shoulder                  = true;
        d.softGap                   = 0.0f;
        d.hdrMax                    = 1847.0f;
        d.tmqExposure               = 1.0f;
        d.contrast                  = 0.3f;
        d.shoulderContrast          = 1.0f;
        d.crosstalk[0]              = 1.0f;
        d.crosstalk[1]              = 0.5f;
        d.crosstalk[2]              = 0.03125f;
        d.colorSpace                = LUM_TMQ_COLOR_SPACE_REC709;
        d.displayMode               = LUM_TMQ_DISPLAYMODE_LDR;
        return d;
    }
} // namespace

TEST_F(TmqSampleRun, BenchmarkShowsTheToneMappedImageAndTimesTheEffect)
{
    ASSERT_EQ(Run("-devmode -benchmark duration=30 json -screenshot"), 0) << Read("run.out");

    // Validation is on with -devmode: neither the layer nor the program reports a problem.
    const std::string log = Read("Vessra.log");
    EXPECT_EQ(log.find("[Error]"), std::string::npos) << log;
    EXPECT_EQ(log.find("[Fatal]"), std::string::npos) << log;

    const std::vector<fs::path> reports = Files("Lumora TMQ-perf-.*\\.json");
    ASSERT_EQ(reports.size(), 1u);
    const nlohmann::json report = nlohmann::json::parse(Read(reports[0]));
    ASSERT_TRUE(report["GPULabels"].contains("TMQ"));
    EXPECT_GT(report["GPULabels"]["TMQ"]["total_ns"].get<uint64_t>(), 0u);

    const std::vector<fs::path> shots = Files("tmq_.*\\.jpg");
    ASSERT_EQ(shots.size(), 1u);
    int            width = 0, height = 0, channels = 0;
    unsigned char* pixels = stbi_load((m_folder / shots[0]).c_str(), &width, &height, &channels, 3);
    ASSERT_NE(pixels, nullptr);
    ASSERT_EQ(width, kWidth);
    ASSERT_EQ(height, kHeight);

    // The CPU rendering: the test image tone-mapped, clamped and sRGB-encoded for the back buffer.
    std::ifstream              in(fs::path(VESSRA_MEDIA_DIR) / kTestImageFile, std::ios::binary);
    const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(file.size(), kDdsHeaderSize + size_t(kWidth) * kHeight * 8);
    const LumTmqDispatchDescription  dispatch = DefaultDispatch();
    const lumora::tmqtest::ToneSetup setup    = lumora::tmqtest::ComputeSetup(dispatch);
    std::vector<int>                 rendering(size_t(kWidth) * kHeight * 3);
    for (size_t texel = 0; texel < size_t(kWidth) * kHeight; ++texel)
    {
        uint16_t halves[4];
        std::memcpy(halves, file.data() + kDdsHeaderSize + texel * 8, sizeof(halves));
        const lumora::tmqtest::Vector mapped =
            lumora::tmqtest::MapPixel(setup, dispatch, { HalfToFloat(halves[0]), HalfToFloat(halves[1]), HalfToFloat(halves[2]) });
        for (int c = 0; c < 3; ++c)
            rendering[texel * 3 + c] = static_cast<int>(std::lround(255.0 * SrgbEncode(std::clamp(mapped[c], 0.0, 1.0))));
    }

    // Compared 8 x 8 JPEG block by block: within 2 levels where the block is smooth (checker
    // squares, ramps); where it holds a sharp edge the encoder's rounding, even at full
    // quality, moves a few texels further.
    int worstSmooth = 0, worstEdge = 0;
    for (int by = 0; by < kHeight; by += 8)
        for (int bx = kFirstColumnWithoutUI; bx < kWidth; bx += 8)
        {
            int lowest = 255, highest = 0, worst = 0;
            for (int y = by; y < std::min(by + 8, kHeight); ++y)
                for (int x = bx; x < bx + 8; ++x)
                    for (int c = 0; c < 3; ++c)
                    {
                        const size_t at = (size_t(y) * kWidth + x) * 3 + c;
                        lowest          = std::min(lowest, rendering[at]);
                        highest         = std::max(highest, rendering[at]);
                        worst           = std::max(worst, std::abs(int(pixels[at]) - rendering[at]));
                    }
            int& bound = highest - lowest <= kSmoothBlock ? worstSmooth : worstEdge;
            bound      = std::max(bound, worst);
        }
    stbi_image_free(pixels);
    EXPECT_LE(worstSmooth, 2);
    EXPECT_LE(worstEdge, 4);
}

// Without the test image the program stops with an error that names the file.
TEST_F(TmqSampleRun, MissingTestImageStopsNamingTheFile)
{
    // A media folder with everything but the tone mapper's textures.
    fs::remove(m_root / "media");
    fs::create_directories(m_root / "media" / "Textures");
    for (const fs::directory_entry& entry : fs::directory_iterator(VESSRA_MEDIA_DIR))
        if (entry.path().filename() != "Textures")
            fs::create_symlink(entry.path(), m_root / "media" / entry.path().filename());
    for (const fs::directory_entry& entry : fs::directory_iterator(fs::path(VESSRA_MEDIA_DIR) / "Textures"))
        if (entry.path().filename() != "TMQ")
            fs::create_symlink(entry.path(), m_root / "media" / "Textures" / entry.path().filename());

    EXPECT_NE(Run("-benchmark duration=30"), 0);
    const std::string log = Read("Vessra.log");
    const size_t      fatal = log.find("[Fatal]");
    ASSERT_NE(fatal, std::string::npos) << log;
    EXPECT_NE(log.find("LuxoDoubleChecker_EXR_ARGB_16F_1.dds", fatal), std::string::npos) << log;
}
