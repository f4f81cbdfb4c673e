#pragma once

#include "benchmark_stats.h"
#include "resolution_info.h"

#include <ctime>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace vessra
{
    // Everything one benchmark report holds.
    struct BenchmarkReport
    {
        std::wstring AppID;
        std::wstring GPUName;
        std::wstring DriverVersion;
        std::wstring APIName;
        std::wstring CPUName;
        std::wstring CmdLine;
        std::vector<std::pair<std::wstring, std::wstring>> Permutations;
        ResolutionInfo    Resolution;           // the benchmark's
        double            RuntimeSeconds = 0.0;
        int64_t           FrameCount     = 0;   // frames in the statistics
        BenchmarkStatList CPUStats;             // first record: the whole frame
        BenchmarkStatList GPUStats;
        std::wstring      ScreenshotPath;       // empty when none was taken
    };

    // "<app>-perf.<ext>" when appending, else "<app>-perf-<YYYY-MM-DDTHH-MM-SS>.<ext>"; the
    // extension is "json" or "csv".
    std::wstring BenchmarkReportFileName(const std::wstring& appName, bool append, bool json, const std::tm& localTime);

    // "<AppID>_<GPU>_<W>x<H>[_<permutation value>...]_<YYYY-MM-DD-HH-MM-SS>.jpg". Path separators
    // inside the parts are replaced, so a GPU name cannot move the file into another folder.
    std::wstring ScreenshotFileName(const std::wstring& appID, const std::wstring& gpuName, uint32_t displayWidth,
                                    uint32_t displayHeight,
                                    const std::vector<std::pair<std::wstring, std::wstring>>& permutations,
                                    const std::tm& localTime);

    // A configured folder (Windows-style separators allowed) joined with a file name; an empty
    // folder gives the bare name.
    std::filesystem::path JoinOutputPath(const std::wstring& folder, const std::wstring& fileName);

    // Creates one missing folder level; an empty or existing folder is fine. False when it cannot
    // be created.
    bool CreateOutputFolder(const std::wstring& folder);

    // The report as one compact JSON object (UTF-8).
    std::string BenchmarkReportJson(const BenchmarkReport& report);

    // The appended CSV layout: the header line and one row per run (each with its "\n").
    std::string BenchmarkCsvHeader(const BenchmarkReport& report);
    std::string BenchmarkCsvRow(const BenchmarkReport& report);
    // The CSV layout of a fresh file per run.
    std::string BenchmarkCsvTable(const BenchmarkReport& report);

    // One CSV field, quoted when it holds a comma, a quote or a line break.
    std::string CsvField(const std::string& text);

    // Writes the report as UTF-8. Appending JSON adds the run to the array the file holds (an
    // empty or missing file starts one); appending CSV adds a row, with the header only in an
    // empty file. Logs why and returns false when the file cannot be opened, or when the file to
    // append to holds no JSON array (it is left as it was).
    bool WriteBenchmarkReport(const std::filesystem::path& path, const BenchmarkReport& report, bool append, bool json);

} // namespace vessra
