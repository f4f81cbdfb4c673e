// Runs the Hybrid reflections program as a person would (a window under Xvfb, validation on) and
// checks what it leaves behind: exit code, log and the module's passes in the benchmark report.
#include "sample_run_test.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <stb_image.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace
{
    namespace fs = std::filesystem;

    // Fixture for tests that start the real program in m_folder and then inspect the files there.
    // Its helpers let one test compare two runs that differ in a single render module.
    class HybridReflectionsSampleRun : public vessra::testing::SampleRunTest
    {
    protected:
        HybridReflectionsSampleRun()
            : SampleRunTest(HYBRIDREFLECTIONS_SAMPLE_PATH,
                            { "configs/vessraconfig.json", "samples/hybridreflections/configs/hybridreflectionsconfig.json" })
        {
        }

        // The run's one screenshot as RGB rows (removed from the folder).
        std::vector<unsigned char> Screenshot(int& width, int& height)
        {
            // Exactly one match is expected, so an image left by an earlier run would make this
            // count fail.
            const std::vector<fs::path> shots = Files("hybridreflections_.*\\.jpg");
            EXPECT_EQ(shots.size(), 1u);
            // EXPECT records the failure but carries on, so the empty list must be caught before
            // shots[0] is read. ASSERT cannot be used here because the function returns a value.
            // Callers recognise failure by the empty vector.
            if (shots.empty())
                return {};
            int            channels = 0;
            // The final 3 makes the decoder deliver three channels whatever the file holds;
            // channels only receives the file's own count.
            unsigned char* pixels   = stbi_load((m_folder / shots[0]).c_str(), &width, &height, &channels, 3);
            EXPECT_NE(pixels, nullptr);
            if (pixels == nullptr)
                return {};
            // The pixels are copied before the decoder's buffer is freed. Casting width first
            // makes the whole product size_t arithmetic.
            std::vector<unsigned char> rgb(pixels, pixels + static_cast<size_t>(width) * height * 3);
            stbi_image_free(pixels);
            // Clearing the matches lets the next run's screenshot be the only one found.
            for (const fs::path& shot : shots)
                fs::remove(m_folder / shot);
            return rgb;
        }

        // The same configuration without the reflections module.
        void WriteConfigWithoutTheModule()
        {
            const fs::path config = m_folder / "configs" / "hybridreflectionsconfig.json";
            // Parsing starts from the source tree's configuration, so the result does not depend
            // on what the run folder holds.
            nlohmann::json json   = nlohmann::json::parse(
                std::ifstream(fs::path(VESSRA_SOURCE_DIR) / "samples/hybridreflections/configs/hybridreflectionsconfig.json"));
            auto& modules = json["Lumora Hybrid Reflections"]["RenderModules"];
            // Removes every entry with this name and keeps the others in order; a list without it
            // stays as it was.
            modules.erase(std::remove(modules.begin(), modules.end(), "HybridReflectionsRenderModule"), modules.end());
            fs::remove(config);
            // The temporary stream is closed at the end of this statement, so the file is complete
            // before the next run reads it.
            std::ofstream(config) << json.dump(4);
        }
    };

    // Mean absolute difference of two screenshots in a box given in shares of the image size.
    double MeanDifference(const std::vector<unsigned char>& a, const std::vector<unsigned char>& b, int width, int height, double x0,
                          double y0, double x1, double y1)
    {
        // Both images must have the given width and height with three bytes per pixel, as nothing
        // here checks the bounds. The result is in channel levels from 0 to 255. Box ends are
        // exclusive: at width 1000, shares 0.40 to 0.90 cover columns 400 to 899.
        double sum   = 0.0;
        size_t count = 0;
        for (int y = static_cast<int>(y0 * height); y < static_cast<int>(y1 * height); ++y)
            for (int x = static_cast<int>(x0 * width); x < static_cast<int>(x1 * width); ++x)
                for (int c = 0; c < 3; ++c)
                {
                    // Rows are stored without padding. At width 100, the green value of x = 2, y =
                    // 1 is at (100 + 2) * 3 + 1 = 307.
                    const size_t i = (static_cast<size_t>(y) * width + x) * 3 + c;
                    sum += std::abs(static_cast<int>(a[i]) - static_cast<int>(b[i]));
                    ++count;
                }
        // A box too small to hold a pixel gives 0 instead of dividing by zero.
        return count > 0 ? sum / static_cast<double>(count) : 0.0;
    }

    TEST_F(HybridReflectionsSampleRun, BenchmarkTimesTheModulePasses)
    {
        // Everything below reads this run's output, so a bad exit code ends the test here and
        // prints the program's captured output.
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
            // The report is const, and reading a missing key from a const json object is
            // undefined, so the label must be confirmed before its time is read.
            ASSERT_TRUE(report["GPULabels"].contains(label)) << label;
            EXPECT_GT(report["GPULabels"][label]["total_ns"].get<uint64_t>(), 0u) << label;
        }
        int                              width = 0, height = 0;
        // Taken before the second run, because this call also removes the image from the folder.
        const std::vector<unsigned char> reflected = Screenshot(width, height);
        ASSERT_FALSE(reflected.empty());

        WriteConfigWithoutTheModule();
        // Only the image of this run is used, so no JSON report is requested.
        ASSERT_EQ(Run("-benchmark duration=20 -screenshot"), 0) << Read("run.out");
        int                              plainWidth = 0, plainHeight = 0;
        const std::vector<unsigned char> plain = Screenshot(plainWidth, plainHeight);
        // MeanDifference indexes both images with one width and height, so a mismatch has to stop
        // the test first.
        ASSERT_EQ(plainWidth, width);
        ASSERT_EQ(plainHeight, height);

        // The polished slab in front of the pedestal and the chrome sphere show the reflections;
        // the sky above the scene has none to show.
        const double slab   = MeanDifference(reflected, plain, width, height, 0.45, 0.66, 0.55, 0.74);
        const double sphere = MeanDifference(reflected, plain, width, height, 0.26, 0.50, 0.36, 0.66);
        const double sky    = MeanDifference(reflected, plain, width, height, 0.40, 0.02, 0.90, 0.15);
        // The limits are mean levels out of 255, so 8 is about 3 percent. The sky limit works the
        // other way: it shows that the two runs otherwise match, which ties the larger differences
        // to the removed module.
        EXPECT_GT(slab, 8.0) << "slab";
        EXPECT_GT(sphere, 4.0) << "sphere";
        EXPECT_LT(sky, 1.0) << "sky";
    }

    TEST_F(HybridReflectionsSampleRun, ConfigurationThatIsNoObjectEndsTheProgramWithItsName)
    {
        const fs::path config = m_folder / "configs" / "hybridreflectionsconfig.json";
        fs::remove(config);
        // An array is valid JSON, so this reaches the check on the top-level type and not just a
        // syntax error.
        std::ofstream(config) << "[1, 2, 3]";
        // Any nonzero exit code is accepted; the log must also name the file by its path relative
        // to the run folder.
        EXPECT_NE(Run("-benchmark duration=5"), 0);
        EXPECT_NE(Read("Vessra.log").find("Could not parse JSON file configs/hybridreflectionsconfig.json"), std::string::npos)
            << Read("Vessra.log");
    }
} // namespace
