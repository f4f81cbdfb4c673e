// Runs the Upscaling programs as a person would (a window under Xvfb, validation on) and checks
// what they leave behind: exit code, log, the render and display sizes and the upscalers' GPU
// timings in the benchmark report, and a screenshot.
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

    // Every fixture here hands both files to SampleRunTest, whichever program it starts.
    constexpr const char* kConfigs[] = { "configs/vessraconfig.json", "samples/zup/configs/zupconfig.json" };

    class ZUPSampleRun : public vessra::testing::SampleRunTest
    {
    protected:
        // The program path is a parameter so that the derived fixtures reuse the same checks on
        // other binaries. The default argument keeps the class default-constructible, which TEST_F
        // needs.
        explicit ZUPSampleRun(const char* program = ZUP_SAMPLE_PATH)
            : SampleRunTest(program, { kConfigs[0], kConfigs[1] })
        {
        }

        // Looks for the level tags anywhere in the log, so a logged error fails the test even when
        // the program exits with 0. The whole log is printed on failure.
        void ExpectCleanLog()
        {
            const std::string log = Read("Vessra.log");
            EXPECT_EQ(log.find("[Error]"), std::string::npos) << log;
            EXPECT_EQ(log.find("[Fatal]"), std::string::npos) << log;
        }

        // Exactly one report must match. With none, the count check fails and a null value is
        // returned instead of indexing an empty list.
        nlohmann::json Report()
        {
            const std::vector<fs::path> reports = Files("Lumora ZUP-perf-.*\\.json");
            EXPECT_EQ(reports.size(), 1u);
            return reports.empty() ? nlohmann::json() : nlohmann::json::parse(Read(reports[0]));
        }
    };

    class ZUPVkSampleRun : public ZUPSampleRun
    {
    protected:
        ZUPVkSampleRun()
            : ZUPSampleRun(ZUP_VK_SAMPLE_PATH)
        {
        }
    };

    // The cycling program on the effects library's Vulkan backend and on the framework-written one.
    class ZUPMethodCycleRun : public ZUPSampleRun, public ::testing::WithParamInterface<const char*>
    {
    protected:
        // GetParam() can be read in the constructor because GoogleTest sets the parameter before
        // it creates the fixture.
        ZUPMethodCycleRun()
            : ZUPSampleRun(GetParam())
        {
        }
    };

    // What each method shows in the report: render size on a 960x540 display and the GPU scopes
    // present and absent.
    struct MethodCase
    {
        // The number passed to -upscaler.
        int                      Method;
        // Width then height, compared as a whole with the report's RenderResolution array.
        std::vector<int>         RenderSize;
        std::vector<const char*> Present;
        std::vector<const char*> Absent;
    };
} // namespace

TEST_F(ZUPSampleRun, StartsWithTheTemporalUpscalerAtQualityRatio)
{
    // Neither -upscaler nor -resolution is given, so this run checks the defaults: method 5 and a
    // 1920x1080 display.
    ASSERT_EQ(Run("-devmode -benchmark duration=20 json -screenshot"), 0) << Read("run.out");
    ExpectCleanLog();

    const nlohmann::json report = Report();
    EXPECT_EQ(report["DisplayResolution"], nlohmann::json::array({ 1920, 1080 }));
    // The ratio is 1.5 per axis: 1920 / 1.5 = 1280 and 1080 / 1.5 = 720.
    EXPECT_EQ(report["RenderResolution"], nlohmann::json::array({ 1280, 720 }));
    const nlohmann::json& labels = report["GPULabels"];
    EXPECT_TRUE(labels.contains("LUM ZUP2")) << labels.dump();
    // The temporal upscaler anti-aliases itself.
    EXPECT_FALSE(labels.contains("TAA")) << labels.dump();

    // The file name must carry the display size, not the render size.
    const std::vector<fs::path> shots = Files("zup_.*_1920x1080_.*\\.jpg");
    ASSERT_EQ(shots.size(), 1u);
    int            width = 0, height = 0, channels = 0;
    unsigned char* pixels = stbi_load((m_folder / shots[0]).c_str(), &width, &height, &channels, 3);
    ASSERT_NE(pixels, nullptr);
    EXPECT_EQ(width, 1920);
    EXPECT_EQ(height, 1080);
    stbi_image_free(pixels);
}

TEST_F(ZUPSampleRun, EveryMethodRunsFromTheCommandLine)
{
    // Method 0 renders at full size and the plain filters at half of it. ZUP1 divides by 1.3, so
    // 960 / 1.3 = 738.46 gives 738 and 540 / 1.3 = 415.38 gives 415; ZUP2 divides by 1.5.
    const MethodCase cases[] = {
        { 0, { 960, 540 }, { "TAA" }, { "LUM ZUP2", "LUM ZUP1", "Upsampler (basic)" } },
        { 1, { 480, 270 }, { "TAA", "Upsampler (basic)" }, { "LUM ZUP2", "LUM ZUP1" } },
        { 2, { 480, 270 }, { "TAA", "Upsampler (basic)" }, { "LUM ZUP2", "LUM ZUP1" } },
        { 3, { 480, 270 }, { "TAA", "Upsampler (basic)" }, { "LUM ZUP2", "LUM ZUP1" } },
        { 4, { 738, 415 }, { "TAA", "LUM ZUP1" }, { "LUM ZUP2", "Upsampler (basic)" } },
        { 5, { 640, 360 }, { "LUM ZUP2" }, { "TAA", "LUM ZUP1", "Upsampler (basic)" } },
    };
    for (const MethodCase& c : cases)
    {
        SCOPED_TRACE(c.Method);
        // Report() accepts a single matching file, so the one left by the previous method has to
        // go before the next run.
        for (const fs::path& report : Files("Lumora ZUP-perf-.*\\.json"))
            fs::remove(m_folder / report);
        ASSERT_EQ(Run("-devmode -resolution 960 540 -upscaler " + std::to_string(c.Method) + " -benchmark duration=8 json"), 0)
            << Read("run.out");
        ExpectCleanLog();

        const nlohmann::json report = Report();
        EXPECT_EQ(report["RenderResolution"], nlohmann::json(c.RenderSize));
        const nlohmann::json& labels = report["GPULabels"];
        for (const char* label : c.Present)
            EXPECT_TRUE(labels.contains(label)) << label;
        for (const char* label : c.Absent)
            EXPECT_FALSE(labels.contains(label)) << label;
    }
}

TEST_F(ZUPSampleRun, RefusesAnUnknownMethod)
{
    // The values just outside both ends of 0-5. Both parse as numbers, so it is the range check in
    // SwitchUpscaler that refuses them.
    for (const char* method : { "-1", "6" })
    {
        SCOPED_TRACE(method);
        EXPECT_NE(Run(std::string("-resolution 320 180 -upscaler ") + method), 0);
        EXPECT_NE(Read("Vessra.log").find("Unsupported upscaler requested."), std::string::npos);
    }
}

TEST_F(ZUPVkSampleRun, StartsWithTheTemporalUpscaler)
{
    ASSERT_EQ(Run("-devmode -resolution 960 540 -benchmark duration=8 json"), 0) << Read("run.out");
    ExpectCleanLog();
    const nlohmann::json report = Report();
    EXPECT_EQ(report["RenderResolution"], nlohmann::json::array({ 640, 360 }));
    EXPECT_TRUE(report["GPULabels"].contains("LUM ZUP2"));
}

TEST_P(ZUPMethodCycleRun, CyclingEveryMethodIsValidationClean)
{
    ASSERT_EQ(Run("-devmode -resolution 960 540 -benchmark duration=48"), 0) << Read("run.out");
    ExpectCleanLog();
    const std::string output = Read("run.out");
    size_t            position = 0;
    // Begins at the default method 5, visits the others in order and returns to 5, so the temporal
    // upscaler is also entered from another method.
    for (int method : { 5, 0, 1, 2, 3, 4, 5 })
    {
        SCOPED_TRACE(method);
        // Each search starts at the previous match, which enforces the order. Neighbouring methods
        // differ, so one line cannot count twice, and the newline makes the number match as a
        // whole.
        position = output.find("applied method " + std::to_string(method) + "\n", position);
        ASSERT_NE(position, std::string::npos) << output;
    }
}

// The index follows the order of the Values list, so the names must be changed together with it.
INSTANTIATE_TEST_SUITE_P(Backends, ZUPMethodCycleRun, ::testing::Values(ZUP_METHOD_CYCLE_PATH, ZUP_VK_METHOD_CYCLE_PATH),
                         [](const ::testing::TestParamInfo<const char*>& info) { return info.index == 0 ? "NativeVulkan" : "Framework"; });
