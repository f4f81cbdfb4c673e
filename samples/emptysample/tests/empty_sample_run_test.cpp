// Runs the empty sample as a person would (a window under Xvfb, the framework configuration) and
// checks what it leaves behind: exit code, log, benchmark reports and screenshot.
#include "sample_run_test.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace
{
    namespace fs = std::filesystem;

    // Both tests build report names from this stem: a dash and more text follow it for a single
    // run, the extension alone for appended runs.
    constexpr const char* kReportStem = "Vessra Empty Sample-perf";

    class EmptySampleRun : public vessra::testing::SampleRunTest
    {
    protected:
        EmptySampleRun()
            : SampleRunTest(EMPTYSAMPLE_PATH, { "configs/vessraconfig.json", "configs/emptysampleconfig.json" })
        {
        }
    };

    // Splits one CSV row, honouring quoted fields.
    std::vector<std::string> CsvFields(const std::string& line)
    {
        // Starting with one empty field means an empty row gives one field and a trailing comma
        // gives an empty last one. The row "a, b",3 gives two fields, a, b and 3: the first comma
        // is met while quoted is true and stays text.
        std::vector<std::string> fields(1);
        bool                     quoted = false;
        for (size_t i = 0; i < line.size(); ++i)
        {
            const char c = line[i];
            // A doubled quote inside a quoted field stands for one quote character. This test has
            // to come before the plain quote test, which would otherwise close the field and open
            // it again, losing the character.
            if (c == '"' && quoted && i + 1 < line.size() && line[i + 1] == '"')
                fields.back() += '"', ++i;
            else if (c == '"')
                quoted = !quoted;
            else if (c == ',' && !quoted)
                fields.emplace_back();
            else
                fields.back() += c;
        }
        return fields;
    }
} // namespace

TEST_F(EmptySampleRun, BenchmarkWritesReportScreenshotAndOrderedLog)
{
    ASSERT_EQ(Run("-devmode -resolution 640 480 -benchmark duration=30 json -screenshot "
                  "-loadcontent '..\\media\\scenes\\vessra_testscene\\vessra_testscene.gltf'"),
              0)
        << Read("run.out");

    const std::string log = Read("Vessra.log");
    // The order is part of the check, so a new start-up step belongs at the place where its
    // message is logged.
    const char* const expectedOrder[] = {
        "Initializing configuration", "Initializing framework components.", "Initializing graphics device.",
        "Initializing graphics resource view allocator.", "Initializing raster view allocator.",
        "Initializing graphics dynamic resource pool.", "Initializing graphics shadow map resource pool.",
        "Initializing graphics swap chain.", "Initializing requested render resources.", "Initializing profiler.",
        "Initializing graphics upload heap.", "Initializing graphics constant buffer pool.", "Initializing shader compiler.",
        "Initializing input manager.", "Initializing UI manager.", "Initializing scene", "Initializing content manager.",
        "Creating RenderModules", "Initializing RenderModules",
        "Initializing sample.", "Shutting down sample.", "Shutting down vessra framework.",
    };
    size_t position = 0;
    for (const char* line : expectedOrder)
    {
        SCOPED_TRACE(line);
        // Each search starts at the previous hit, so a message logged too early is not found. The
        // start is the hit itself, not its end: an entry that is a prefix of the one before it
        // would match the same line again.
        const size_t found = log.find(std::string("[Trace]   ") + line, position);
        ASSERT_NE(found, std::string::npos) << log;
        position = found;
    }
    // Validation is on with -devmode: the layer and the framework report nothing.
    EXPECT_EQ(log.find("[Error]"), std::string::npos) << log;
    EXPECT_EQ(log.find("[Fatal]"), std::string::npos) << log;

    const std::vector<fs::path> reports = Files(std::string(kReportStem) + "-.*\\.json");
    // Exactly one report: a second match would leave it open which one the checks below read.
    ASSERT_EQ(reports.size(), 1u);
    const nlohmann::json report = nlohmann::json::parse(Read(reports[0]));
    for (const char* labels : { "CPULabels", "GPULabels" })
    {
        SCOPED_TRACE(labels);
        ASSERT_TRUE(report.contains(labels));
        EXPECT_FALSE(report[labels].empty());
        // A label with a total of zero would mean a scope that was registered but never measured.
        for (const auto& [name, stats] : report[labels].items())
            EXPECT_GT(stats["total_ns"].get<uint64_t>(), 0u) << name;
    }
    EXPECT_TRUE(report["CPULabels"].contains("RM Executes"));
    EXPECT_TRUE(report["GPULabels"].contains("GPU Frame (total)"));
    // The configured modules' passes, each timed.
    for (const char* pass : { "SkyDome", "GBuffer", "RasterShadow", "Lighting", "GPUParticleSim", "Translucency", "TAA", "TAA Sharpening Pass", "ToneMapping" })
        EXPECT_TRUE(report["GPULabels"].contains(pass)) << pass;
    EXPECT_EQ(report["DisplayResolution"], nlohmann::json::array({ 640, 480 }));

    const std::vector<fs::path> shots = Files("emptysample_.*_640x480_.*\\.jpg");
    ASSERT_EQ(shots.size(), 1u);
    // A low bound that only rules out an empty or cut-off image; the picture's content is not
    // compared.
    EXPECT_GT(fs::file_size(m_folder / shots[0]), 1000u);
}

// Four runs alternate between JSON and CSV, so each format is created once and extended once, with
// a run of the other format in between.
TEST_F(EmptySampleRun, AppendedRunsShareOneReport)
{
    for (int run = 0; run < 2; ++run)
    {
        ASSERT_EQ(Run("-resolution 640 480 -benchmark duration=10 json append"), 0) << Read("run.out");
        ASSERT_EQ(Run("-resolution 640 480 -benchmark duration=10 append"), 0) << Read("run.out");
    }

    // After two appending runs the file must still parse as one array with an element per run, not
    // as two documents one after the other.
    const nlohmann::json runs = nlohmann::json::parse(Read(std::string(kReportStem) + ".json"));
    ASSERT_TRUE(runs.is_array());
    EXPECT_EQ(runs.size(), 2u);

    // lavapipe's device name holds a comma: quoted fields keep every row as wide as the header.
    std::istringstream csv(Read(std::string(kReportStem) + ".csv"));
    std::string        line;
    ASSERT_TRUE(std::getline(csv, line));
    // The header sets the width that the data rows are compared with.
    const size_t columns = CsvFields(line).size();
    int          rows    = 0;
    while (std::getline(csv, line))
    {
        // Blank lines are neither measured nor counted, so a trailing newline does no harm.
        if (line.empty())
            continue;
        EXPECT_EQ(CsvFields(line).size(), columns) << line;
        ++rows;
    }
    // One row per CSV run. A header written again by the second run would make this 3.
    EXPECT_EQ(rows, 2);
}
