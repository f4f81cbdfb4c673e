// Runs the Hybrid reflections program as a person would (a window under Xvfb, validation on) and
// checks what it leaves behind: exit code, log and the module's passes in the benchmark report.
#include "sample_run_test.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace
{
    namespace fs = std::filesystem;

    class HybridReflectionsSampleRun : public vessra::testing::SampleRunTest
    {
    protected:
        HybridReflectionsSampleRun()
            : SampleRunTest(HYBRIDREFLECTIONS_SAMPLE_PATH,
                            { "configs/vessraconfig.json", "samples/hybridreflections/configs/hybridreflectionsconfig.json" })
        {
        }
    };

    TEST_F(HybridReflectionsSampleRun, BenchmarkTimesTheModulePasses)
    {
        ASSERT_EQ(Run("-devmode -benchmark duration=20 json -screenshot"), 0) << Read("run.out");

        const std::string log = Read("Vessra.log");
        EXPECT_EQ(log.find("[Error]"), std::string::npos) << log;
        EXPECT_EQ(log.find("[Fatal]"), std::string::npos) << log;

        const std::vector<fs::path> reports = Files("Lumora Hybrid Reflections-perf-.*\\.json");
        ASSERT_EQ(reports.size(), 1u);
        const nlohmann::json report = nlohmann::json::parse(Read(reports[0]));
        for (const char* label : { "KRF_DepthDownsample", "LUM KRF Classifier", "LUM KRF HybridDeferred", "LUM KRF Denoiser",
                                   "LUM KRF ApplyReflections", "KRF_CopyColor" })
        {
            ASSERT_TRUE(report["GPULabels"].contains(label)) << label;
            EXPECT_GT(report["GPULabels"][label]["total_ns"].get<uint64_t>(), 0u) << label;
        }
        EXPECT_EQ(Files("hybridreflections_.*\\.jpg").size(), 1u);
    }

    TEST_F(HybridReflectionsSampleRun, ConfigurationThatIsNoObjectEndsTheProgramWithItsName)
    {
        const fs::path config = m_folder / "configs" / "hybridreflectionsconfig.json";
        fs::remove(config);
        std::ofstream(config) << "[1, 2, 3]";
        EXPECT_NE(Run("-benchmark duration=5"), 0);
        EXPECT_NE(Read("Vessra.log").find("Could not parse JSON file configs/hybridreflectionsconfig.json"), std::string::npos)
            << Read("Vessra.log");
    }
} // namespace
