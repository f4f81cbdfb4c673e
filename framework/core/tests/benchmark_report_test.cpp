/*
 * Tests the benchmark statistics, the report writer and the output names. SampleReport supplies
 * one fixed run, WriteBenchmarkReport puts it in a file, and ReadFile brings the bytes back for
 * nlohmann::json or for Lines and CsvCells to take apart. The writer's last two arguments select
 * appending and JSON, in that order. Many expected numbers follow from SampleReport, so changing
 * its values or list sizes means updating several tests.
 */
#include "core/benchmark_report.h"
#include "core/benchmark_stats.h"

#include "config_test_support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace vessra
{
    namespace
    {
        // The comma matters: a CSV field has to quote this name, while a screenshot file name
        // keeps it unchanged.
        constexpr wchar_t kLavapipeName[] = L"llvmpipe (LLVM 15.0.6, 256 bits)";

        using BenchmarkReportTest = testing::ConfigFolderTest;

        // Lays the entries end to end from time 1000, so durations of 30 and 5 become 1000 to 1030
        // and 1030 to 1035.
        TimingList Timings(std::vector<std::pair<const wchar_t*, uint64_t>> entries)
        {
            TimingList timings;
            uint64_t   start = 1000;
            for (const auto& [label, duration] : entries)
            {
                timings.push_back(TimingInfo{ label, start, start + duration });
                start += duration;
            }
            return timings;
        }

        // The totals divide evenly: 60 ms of CPU time and 24 ms of GPU time over 4 frames give
        // means of 15 and 6 ms, and 4 frames in 2 s give 2 FPS. Each stat lists its label,
        // minimum, maximum and total in nanoseconds. The quotes, the comma in a label and the
        // accented letter exercise escaping and UTF-8 output.
        BenchmarkReport SampleReport()
        {
            BenchmarkReport report;
            report.AppID          = L"hybridreflections_vk";
            report.GPUName        = kLavapipeName;
            report.DriverVersion  = L"25.0.7";
            report.APIName        = L"Vulkan";
            report.CPUName        = L"Some \"Quoted\" CPU";
            report.CmdLine        = L"-benchmark json path=r\u00e9sultats";
            report.Permutations   = { { L"displaymode", L"DISPLAYMODE_LDR" } };
            report.Resolution     = { 960, 540, 1920, 1080 };
            report.RuntimeSeconds = 2.0;
            report.FrameCount     = 4;
            report.CPUStats       = { { L"CPUFrame", 10'000'000, 20'000'000, 60'000'000 }, { L"UI Update", 1, 3, 8 } };
            report.GPUStats       = { { L"GPU Frame (total)", 5'000'000, 7'000'000, 24'000'000 }, { L"Tone, mapping", 2, 2, 8 } };
            return report;
        }

        // Binary mode keeps line endings as written, which the exact comparisons need. A file that
        // cannot be opened reads as an empty string.
        std::string ReadFile(const std::filesystem::path& path)
        {
            std::ifstream file(path, std::ios::binary);
            return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
        }

        // Splits one CSV line, honouring quotes.
        std::vector<std::string> CsvCells(const std::string& line)
        {
            // Starting with one empty cell makes a trailing comma yield a last empty cell.
            std::vector<std::string> cells(1);
            bool quoted = false;
            for (size_t i = 0; i < line.size(); ++i)
            {
                const char c = line[i];
                // A doubled quote inside a quoted cell stands for one quote. It has to be tested
                // before the plain quote, which would toggle the state twice and lose the
                // character.
                if (quoted && c == '"' && i + 1 < line.size() && line[i + 1] == '"')
                {
                    cells.back() += '"';
                    ++i;
                }
                else if (c == '"')
                    quoted = !quoted;
                else if (c == ',' && !quoted)
                    cells.emplace_back();
                else
                    cells.back() += c;
            }
            return cells;
        }

        // A final newline adds no empty line, but a carriage return would stay in the text and a
        // newline inside a quoted cell would split it.
        std::vector<std::string> Lines(const std::string& text)
        {
            std::vector<std::string> lines;
            std::istringstream       stream(text);
            for (std::string line; std::getline(stream, line);)
                lines.push_back(line);
            return lines;
        }
    } // namespace

    TEST(BenchmarkStatsTest, AccumulatesWhileTheMarkersStayAndRestartsWhenTheyChange)
    {
        BenchmarkStatList cpu;
        BenchmarkStatList gpu;
        int64_t           counter = 1;

        // The first timed frame builds the lists.
        EXPECT_EQ(AccumulateBenchmarkTimings(cpu, gpu, Timings({ { L"CPUFrame", 30 }, { L"A", 5 } }), Timings({ { L"GPU", 20 } }), counter),
                  BenchmarkAccounting::Started);
        // The frame that builds the lists is already counted by the initial 1, so the counter
        // stays; a restart returns it to 1 for the same reason.
        EXPECT_EQ(counter, 1);

        EXPECT_EQ(AccumulateBenchmarkTimings(cpu, gpu, Timings({ { L"CPUFrame", 10 }, { L"A", 7 } }), Timings({ { L"GPU", 40 } }), counter),
                  BenchmarkAccounting::Accumulated);
        EXPECT_EQ(counter, 2);
        ASSERT_EQ(cpu.size(), 2u);
        // CPUFrame has seen 30 and 10, giving minimum 10, maximum 30 and total 40; A sums 5 and 7
        // to 12.
        EXPECT_EQ(cpu[0].Minimum, 10);
        EXPECT_EQ(cpu[0].Maximum, 30);
        EXPECT_EQ(cpu[0].Total, 40);
        EXPECT_EQ(cpu[1].Total, 12);
        EXPECT_EQ(gpu[0].Maximum, 40);

        // A new GPU marker restarts both lists and the frame count.
        EXPECT_EQ(AccumulateBenchmarkTimings(cpu, gpu, Timings({ { L"CPUFrame", 11 }, { L"A", 1 } }),
                                             Timings({ { L"GPU", 9 }, { L"New", 3 } }), counter),
                  BenchmarkAccounting::Restarted);
        EXPECT_EQ(counter, 1);
        // The CPU labels did not change, yet their old total of 40 is gone too: both lists restart
        // together.
        EXPECT_EQ(cpu[0].Total, 11);
        EXPECT_EQ(gpu.size(), 2u);
    }

    TEST_F(BenchmarkReportTest, AppendedJsonRunsFormOneArray)
    {
        const std::filesystem::path path = "report.json";
        BenchmarkReport first  = SampleReport();
        BenchmarkReport second = SampleReport();
        // Only the frame count differs, so the second run is recognisable by its average of 8
        // frames / 2 s = 4 FPS.
        second.FrameCount      = 8;
        ASSERT_TRUE(WriteBenchmarkReport(path, first, true, true));
        ASSERT_TRUE(WriteBenchmarkReport(path, second, true, true));

        const std::string text = ReadFile(path);
        // A parser would accept other layouts, so the raw text is checked too: one object per run,
        // joined by a comma and newline, with the bracket as the very last byte.
        EXPECT_EQ(text.substr(0, 2), "[\n");
        EXPECT_NE(text.find("},\n{"), std::string::npos);
        EXPECT_EQ(text.back(), ']');

        // ordered_json keeps members in file order; plain nlohmann::json sorts them by key, and
        // the order comparisons below would fail.
        const nlohmann::ordered_json runs = nlohmann::ordered_json::parse(text);
        ASSERT_TRUE(runs.is_array());
        ASSERT_EQ(runs.size(), 2u);

        std::vector<std::string> members;
        for (const auto& [key, value] : runs[0].items())
            members.push_back(key);
        EXPECT_EQ(members, (std::vector<std::string>{ "AppID", "GPU", "DriverVersion", "API", "CPU", "CmdLine", "Permutations",
                                                       "DisplayResolution", "RenderResolution", "Runtime", "AvgFPS", "GPUTime",
                                                       "CPUTime", "GPULabels", "CPULabels", "ScreenshotName" }));
        std::vector<std::string> statMembers;
        for (const auto& [key, value] : runs[0]["CPUTime"].items())
            statMembers.push_back(key);
        EXPECT_EQ(statMembers, (std::vector<std::string>{ "min_ms", "min_ns", "max_ms", "max_ns", "avg_ms", "total_ns" }));

        EXPECT_EQ(runs[0]["GPU"], "llvmpipe (LLVM 15.0.6, 256 bits)");
        // C3 A9 is the UTF-8 form of the U+00E9 in SampleReport.
        EXPECT_EQ(runs[0]["CmdLine"], "-benchmark json path=r\xc3\xa9sultats");
        EXPECT_EQ(runs[0]["DisplayResolution"], nlohmann::ordered_json({ 1920, 1080 }));
        EXPECT_EQ(runs[0]["RenderResolution"], nlohmann::ordered_json({ 960, 540 }));
        EXPECT_DOUBLE_EQ(runs[0]["AvgFPS"].get<double>(), 2.0);
        // 60,000,000 ns in total over 4 frames is 15 ms.
        EXPECT_DOUBLE_EQ(runs[0]["CPUTime"]["avg_ms"].get<double>(), 15.0);
        EXPECT_EQ(runs[0]["GPULabels"]["Tone, mapping"]["total_ns"], 8);
        EXPECT_DOUBLE_EQ(runs[1]["AvgFPS"].get<double>(), 4.0);
    }

    TEST_F(BenchmarkReportTest, JsonAppendCopesWithWhatTheFileAlreadyHolds)
    {
        struct Case
        {
            const char* Title;
            std::string Existing;
            size_t      ExpectedRuns;
        };
        // The first two files already hold one run and end with two; an empty array and a blank
        // file end with just the new one. Whitespace after the bracket, CRLF included, must not
        // get in the way.
        const std::vector<Case> cases = {
            { "trailing newline", "[\n{\"AppID\":\"a\"}]\n", 2 },
            { "pretty printed", "[\n  {\n    \"AppID\": \"a\"\n  }\n]\r\n\r\n", 2 },
            { "empty array", "[\n]", 1 },
            { "blank file", "\n", 1 },
        };
        for (const Case& c : cases)
        {
            // Names the case in failure messages. A failed ASSERT in the loop ends the whole test,
            // not just this case.
            SCOPED_TRACE(c.Title);
            const std::filesystem::path path = "existing.json";
            WriteFile(path, c.Existing);
            ASSERT_TRUE(WriteBenchmarkReport(path, SampleReport(), true, true));
            // With exceptions off, malformed text gives a discarded value that is no array, so the
            // next assertion reports it instead of a throw.
            const nlohmann::json runs = nlohmann::json::parse(ReadFile(path), nullptr, false);
            ASSERT_TRUE(runs.is_array());
            EXPECT_EQ(runs.size(), c.ExpectedRuns);
            EXPECT_EQ(runs.back()["AppID"], "hybridreflections_vk");
        }
    }

    // The existing text is valid JSON, but its top level is an object, so there is no array to
    // extend. Refusal means returning false, keeping every byte of the file and logging an error.
    TEST_F(BenchmarkReportTest, JsonAppendLeavesAFileThatIsNoArrayAlone)
    {
        const std::filesystem::path path = "notes.json";
        const std::string           notes = "{\"mine\": true}\n";
        WriteFile(path, notes);
        EXPECT_FALSE(WriteBenchmarkReport(path, SampleReport(), true, true));
        EXPECT_EQ(ReadFile(path), notes);
        EXPECT_NE(LastMessage(LogLevel::Error).find(L"does not hold a JSON array"), std::wstring::npos);
    }

    TEST_F(BenchmarkReportTest, CsvRowsKeepTheHeaderColumnCountWithCommasAndQuotes)
    {
        const std::filesystem::path path = "report.csv";
        BenchmarkReport report = SampleReport();
        // This value holds a comma and quotes at once, so the cell has to be quoted and its inner
        // quotes doubled to read back unchanged.
        report.CmdLine         = L"-benchmark append path=\"a,b\"";
        ASSERT_TRUE(WriteBenchmarkReport(path, report, true, false));
        ASSERT_TRUE(WriteBenchmarkReport(path, report, true, false));

        const std::vector<std::string> lines = Lines(ReadFile(path));
        ASSERT_EQ(lines.size(), 3u); // one header, two rows
        const std::vector<std::string> header = CsvCells(lines[0]);
        // The count of 21 depends on the labels in SampleReport; a list of another length changes
        // it.
        EXPECT_EQ(header.size(), 15u + 2u + 2u + 2u);
        for (size_t row = 1; row < lines.size(); ++row)
        {
            const std::vector<std::string> cells = CsvCells(lines[row]);
            // ASSERT keeps the indexing below in range, and the raw row is printed to show which
            // cell broke.
            ASSERT_EQ(cells.size(), header.size()) << lines[row];
            EXPECT_EQ(cells[1], "llvmpipe (LLVM 15.0.6, 256 bits)");
            EXPECT_EQ(cells[4], "Some \"Quoted\" CPU");
            EXPECT_EQ(cells[5], "1920x1080");
            EXPECT_EQ(cells[6], "960x540");
            EXPECT_EQ(cells[11], "6");  // mean GPU ms: 24 ms over 4 frames
            EXPECT_EQ(cells.back(), "-benchmark append path=\"a,b\"");
        }
        // A label serves as a column title, so its comma needs quoting in the header as well.
        EXPECT_EQ(header[16], "Tone, mapping");
    }

    TEST_F(BenchmarkReportTest, FreshCsvTableQuotesItsFields)
    {
        const std::filesystem::path path = "fresh.csv";
        ASSERT_TRUE(WriteBenchmarkReport(path, SampleReport(), false, false));
        ASSERT_TRUE(WriteBenchmarkReport(path, SampleReport(), false, false)); // truncates

        const std::vector<std::string> lines = Lines(ReadFile(path));
        // Twelve lines end with the stats header at index 11; two CPU rows, two GPU rows and the
        // screenshot line bring the count to 17. Appending instead of truncating would leave more.
        ASSERT_EQ(lines.size(), 12u + 2u + 2u + 1u);
        EXPECT_EQ(lines[0], "Info,Value");
        EXPECT_EQ(CsvCells(lines[3]), (std::vector<std::string>{ "GPU", "llvmpipe (LLVM 15.0.6, 256 bits)" }));
        EXPECT_EQ(lines[11], "CPU/GPU,Label,Min [ms],Max [ms],Mean [ms]");
        EXPECT_EQ(lines[12], "CPU,CPUFrame,10,20,15");
        // With the CPU rows first, index 15 is the "Tone, mapping" row, which would split into six
        // cells if its label were not quoted.
        EXPECT_EQ(CsvCells(lines[15]).size(), 5u);
        EXPECT_EQ(lines.back(), "ScreenshotName,");
    }

    TEST_F(BenchmarkReportTest, ARunWithoutTimedFramesStillWritesAValidReport)
    {
        // A frame duration of 1 ends the run in its start frame, before any statistics exist.
        BenchmarkReport report = SampleReport();
        report.FrameCount      = 1;
        report.CPUStats.clear();
        report.GPUStats.clear();

        ASSERT_TRUE(WriteBenchmarkReport("empty.json", report, true, true));
        // This form of parse throws on malformed text, which also fails the test.
        const nlohmann::json runs = nlohmann::json::parse(ReadFile("empty.json"));
        EXPECT_TRUE(runs[0]["CPUTime"].is_null());
        // empty() is true for null as well as for an empty object, so either is accepted here.
        EXPECT_TRUE(runs[0]["GPULabels"].empty());

        ASSERT_TRUE(WriteBenchmarkReport("empty.csv", report, true, false));
        const std::vector<std::string> lines = Lines(ReadFile("empty.csv"));
        ASSERT_EQ(lines.size(), 2u);
        // No fixed number is expected: the row has to match the header, whatever columns remain
        // without labels.
        EXPECT_EQ(CsvCells(lines[1]).size(), CsvCells(lines[0]).size());

        ASSERT_TRUE(WriteBenchmarkReport("fresh.csv", report, false, false));
        // These are the 17 lines of FreshCsvTableQuotesItsFields less the four stat rows.
        EXPECT_EQ(Lines(ReadFile("fresh.csv")).size(), 13u);
    }

    // The folder does not exist and the writer is not expected to create it, so opening fails.
    // Only the start of the message is compared.
    TEST_F(BenchmarkReportTest, AnUnopenableFileIsLoggedAsFatal)
    {
        EXPECT_FALSE(WriteBenchmarkReport("missing-folder/report.csv", SampleReport(), false, false));
        EXPECT_NE(LastMessage(LogLevel::Fatal).find(L"Opening benchmark file failed: "), std::wstring::npos);
    }

    TEST(BenchmarkNamesTest, FileNamesFollowTheirLayouts)
    {
        std::tm time{};
        // std::tm counts years from 1900 and months from 0, so month 2 is March. The one-digit
        // values make zero padding visible in the names.
        time.tm_year = 2024 - 1900;
        time.tm_mon  = 2;
        time.tm_mday = 7;
        time.tm_hour = 9;
        time.tm_min  = 5;
        time.tm_sec  = 3;

        // Without a time in its name, an appended report is found again by later runs. A fresh one
        // carries the time, with dashes where colons would be invalid in Windows file names.
        EXPECT_EQ(BenchmarkReportFileName(L"Lumora Blur", true, true, time), L"Lumora Blur-perf.json");
        EXPECT_EQ(BenchmarkReportFileName(L"Lumora Blur", false, false, time), L"Lumora Blur-perf-2024-03-07T09-05-03.csv");

        EXPECT_EQ(ScreenshotFileName(L"blur_vk", kLavapipeName, 1920, 1080, {}, time),
                  L"blur_vk_llvmpipe (LLVM 15.0.6, 256 bits)_1920x1080_2024-03-07-09-05-03.jpg");
        // The slash in the GPU name would start a folder, so an underscore replaces it. Each
        // permutation adds its value, not its key, in list order: LDR, then 2.
        EXPECT_EQ(ScreenshotFileName(L"blur_vk", L"GPU/PCIe", 800, 600, { { L"displaymode", L"LDR" }, { L"q", L"2" } }, time),
                  L"blur_vk_GPU_PCIe_800x600_LDR_2_2024-03-07-09-05-03.jpg");

        EXPECT_EQ(JoinOutputPath(L"", L"a.jpg"), std::filesystem::path("a.jpg"));
        // Where the platform treats a backslash as an ordinary character, this path only matches
        // if the backslash is turned into a separator.
        EXPECT_EQ(JoinOutputPath(L"screenshots\\", L"a.jpg"), std::filesystem::path("screenshots/a.jpg"));
        EXPECT_EQ(JoinOutputPath(L"out", L"a.jpg"), std::filesystem::path("out/a.jpg"));
    }

} // namespace vessra
