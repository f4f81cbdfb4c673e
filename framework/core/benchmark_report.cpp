/*
 * Turns a finished benchmark run into text and stores it, and builds the names of report and
 * screenshot files. WriteBenchmarkReport is the entry point for storing: it picks JSON or CSV and
 * either starts a file afresh or adds to an existing one. The four outcomes differ in layout: a
 * bare JSON object, a JSON array of such objects, a vertical CSV table, or one CSV row per run
 * under a shared header. Times arrive as integer nanoseconds and are converted to milliseconds
 * only while formatting. File failures are logged and returned as false.
 */
#include "benchmark_report.h"

#include "file_path.h"
#include "log.h"
#include "string_utils.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

namespace vessra
{
    namespace
    {
        constexpr double kNanosecondsPerMillisecond = 1e6;
        // strftime output of the two time formats is 19 characters; room to spare.
        constexpr size_t kTimeTextLength = 64;

        // strftime returns 0 when the text doesn't fit, which gives an empty string here instead
        // of a partly filled buffer.
        std::string FormatTime(const char* format, const std::tm& localTime)
        {
            char text[kTimeTextLength] = {};
            const size_t length = std::strftime(text, sizeof(text), format, &localTime);
            return std::string(text, length);
        }

        // Separators in a file-name part would make it a path.
        std::wstring FileNamePart(std::wstring text)
        {
            for (wchar_t& c : text)
            {
                // The null character is replaced too, as it would end the name early in system
                // calls. For example, "a/b\c" becomes "a_b_c".
                if (c == L'/' || c == L'\\' || c == L'\0')
                    c = L'_';
            }
            return text;
        }

        std::string Utf8(const std::wstring& text)
        {
            return WStringToString(text);
        }

        double Milliseconds(int64_t nanoseconds)
        {
            return static_cast<double>(nanoseconds) / kNanosecondsPerMillisecond;
        }

        // The mean is taken over the frames of the whole run, not over how often the label was
        // recorded. A Total of 50,000,000 ns over 10 frames is 50 ms / 10 = 5 ms. Zero frames give
        // 0 instead of a division by zero.
        double MeanMilliseconds(const BenchmarkStat& stat, int64_t frameCount)
        {
            return frameCount > 0 ? Milliseconds(stat.Total) / static_cast<double>(frameCount) : 0.0;
        }

        double AverageFPS(const BenchmarkReport& report)
        {
            // 600 frames in 10 seconds give 60. A run without runtime reports 0, which keeps
            // infinity and NaN out of the files.
            return report.RuntimeSeconds > 0.0 ? static_cast<double>(report.FrameCount) / report.RuntimeSeconds : 0.0;
        }

        // Numbers in the stream's default formatting (six significant digits, C locale).
        std::string Number(double value)
        {
            std::ostringstream stream;
            // The global locale might write a decimal comma, which would split a CSV cell in two.
            // With the classic locale 16.6666667 always comes out as 16.6667.
            stream.imbue(std::locale::classic());
            stream << value;
            return stream.str();
        }

        std::string Resolution(uint32_t width, uint32_t height)
        {
            return std::to_string(width) + "x" + std::to_string(height);
        }

        // Minimum, maximum and total keep their exact nanosecond integers; the millisecond values
        // are the rounded-off convenience form. The average exists only in milliseconds because it
        // is a quotient.
        nlohmann::ordered_json StatJson(const BenchmarkStat& stat, int64_t frameCount)
        {
            nlohmann::ordered_json object;
            object["min_ms"]   = Milliseconds(stat.Minimum);
            object["min_ns"]   = stat.Minimum;
            object["max_ms"]   = Milliseconds(stat.Maximum);
            object["max_ns"]   = stat.Maximum;
            object["avg_ms"]   = MeanMilliseconds(stat, frameCount);
            object["total_ns"] = stat.Total;
            return object;
        }

        // A run that ended before its first timed frame has no records: the whole-frame entries
        // are null rather than invented zeros.
        nlohmann::ordered_json FirstStatJson(const BenchmarkStatList& stats, int64_t frameCount)
        {
            return stats.empty() ? nlohmann::ordered_json(nullptr) : StatJson(stats.front(), frameCount);
        }

        nlohmann::ordered_json LabelsJson(const BenchmarkStatList& stats, int64_t frameCount)
        {
            // Starts as an explicit object so that a run without records gives {} and not null.
            // Labels are the keys, so when two records share a label the later one replaces the
            // earlier.
            nlohmann::ordered_json object = nlohmann::ordered_json::object();
            for (const BenchmarkStat& stat : stats)
                object[Utf8(stat.Label)] = StatJson(stat, frameCount);
            return object;
        }

        // Minimum, maximum and mean of the first record; empty cells when there is none.
        void AppendFirstStatCells(std::string& row, const BenchmarkStatList& stats, int64_t frameCount)
        {
            if (stats.empty())
            {
                // Three commas stand for three empty cells, the same number the other branch adds,
                // so the columns after them stay under their headings.
                row += ",,,";
                return;
            }
            const BenchmarkStat& stat = stats.front();
            row += "," + Number(Milliseconds(stat.Minimum));
            row += "," + Number(Milliseconds(stat.Maximum));
            row += "," + Number(MeanMilliseconds(stat, frameCount));
        }

        // One line per record with five cells, matching the "CPU/GPU,Label,..." heading in
        // BenchmarkCsvTable. kind is written without quoting, so it must not contain a comma,
        // quote or line break.
        void AppendTableRows(std::string& table, const char* kind, const BenchmarkStatList& stats, int64_t frameCount)
        {
            for (const BenchmarkStat& stat : stats)
            {
                table += kind;
                table += "," + CsvField(Utf8(stat.Label));
                table += "," + Number(Milliseconds(stat.Minimum));
                table += "," + Number(Milliseconds(stat.Maximum));
                table += "," + Number(MeanMilliseconds(stat, frameCount)) + "\n";
            }
        }

        void LogOpenFailure(int error)
        {
            const std::wstring reason = StringToWString(std::strerror(error));
            Log::Write(LogLevel::Fatal, L"Opening benchmark file failed: %ls", reason.c_str());
        }

        // A file that doesn't exist counts as success with empty content, so the first append to a
        // new path takes the same route as one to an empty file. False means the file is there but
        // could not be read.
        bool ReadWholeFile(const std::filesystem::path& path, std::string& content)
        {
            std::error_code error;
            // The error_code overloads used throughout report failure by value instead of throwing
            // filesystem_error.
            if (!std::filesystem::exists(path, error))
            {
                content.clear();
                return true;
            }
            std::ifstream file(path, std::ios::binary);
            if (!file)
                return false;
            content.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
            return !file.bad();
        }

        // Replaces the file's content in one step, so a failure midway leaves the old file.
        bool ReplaceFile(const std::filesystem::path& path, const std::string& content)
        {
            // The temporary sits beside the target, so the rename stays within one file system and
            // needs no copying.
            std::filesystem::path temporary = path;
            temporary += ".tmp";
            {
                // Cleared first so that a leftover code from an earlier call isn't reported as the
                // reason for this failure.
                errno = 0;
                std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
                if (!file)
                {
                    LogOpenFailure(errno);
                    return false;
                }
                file.write(content.data(), static_cast<std::streamsize>(content.size()));
                // Buffered data may fail to reach the file only now. Without this check the
                // failure would surface in the destructor, which reports nothing, and a truncated
                // file would replace the good one.
                if (!file.flush())
                {
                    Log::Write(LogLevel::Error, L"Writing benchmark file %ls failed", temporary.wstring().c_str());
                    return false;
                }
            }
            // The block above has closed the stream by now; Windows would refuse to rename a file
            // that is still open for writing.
            std::error_code error;
            std::filesystem::rename(temporary, path, error);
            if (error)
            {
                Log::Write(LogLevel::Error, L"Could not replace benchmark file %ls: %ls", path.wstring().c_str(),
                           StringToWString(error.message()).c_str());
                // Reuses error, so the original reason has to be logged before this call
                // overwrites it.
                std::filesystem::remove(temporary, error);
                return false;
            }
            return true;
        }

        // Writes straight into the target, unlike ReplaceFile. Binary mode keeps each "\n" as a
        // single byte on every platform, and both open modes create a missing file.
        bool WriteOrAppend(const std::filesystem::path& path, const std::string& content, bool append)
        {
            errno = 0;
            std::ofstream file(path, std::ios::binary | (append ? std::ios::app : std::ios::trunc));
            if (!file)
            {
                LogOpenFailure(errno);
                return false;
            }
            file.write(content.data(), static_cast<std::streamsize>(content.size()));
            if (!file.flush())
            {
                Log::Write(LogLevel::Error, L"Writing benchmark file %ls failed", path.wstring().c_str());
                return false;
            }
            return true;
        }

        bool IsBlank(const std::string& text)
        {
            return text.find_first_not_of(" \t\r\n") == std::string::npos;
        }

        // Adds the object as the last element of the array in the file. The old text is spliced,
        // not written out again from the parsed value, so earlier entries keep their exact
        // formatting and key order.
        bool AppendJson(const std::filesystem::path& path, const std::string& object)
        {
            std::string existing;
            if (!ReadWholeFile(path, existing))
            {
                LogOpenFailure(errno);
                return false;
            }

            // A new or blank file becomes an array straight away, even for one report, so the next
            // append finds the array it requires.
            if (IsBlank(existing))
                return ReplaceFile(path, "[\n" + object + "]");

            // Only a file that is one JSON array is extended; anything else is somebody's data.
            const nlohmann::json parsed = nlohmann::json::parse(existing, nullptr, false);
            if (parsed.is_discarded() || !parsed.is_array())
            {
                Log::Write(LogLevel::Error, L"Benchmark file %ls does not hold a JSON array; the report was not appended.",
                           path.wstring().c_str());
                return false;
            }

            // A valid array ends in ']' followed only by whitespace (a trailing newline, say).
            const size_t closing = existing.find_last_of(']');
            std::string  content = existing.substr(0, closing);
            content += parsed.empty() ? "" : ",\n";
            content += object + "]";
            return ReplaceFile(path, content);
        }

        bool AppendCsv(const std::filesystem::path& path, const BenchmarkReport& report)
        {
            std::error_code error;
            const bool      exists = std::filesystem::exists(path, error);
            const uintmax_t size   = exists ? std::filesystem::file_size(path, error) : 0;

            std::string content;
            // Only a new or empty file gets the header. Later rows rely on it, so their columns
            // line up only while the runs record the same labels in the same order. A size that
            // could not be read is treated like an empty file.
            if (size == 0 || error)
            {
                content = BenchmarkCsvHeader(report);
            }
            else
            {
                // A file edited by hand may have lost its last line break.
                std::ifstream file(path, std::ios::binary);
                // Reads just the last byte. If it isn't a line break, one is put in front of the
                // row, which would otherwise continue the previous run's line. The reader is
                // closed at the end of this branch, before the file is opened for appending.
                file.seekg(-1, std::ios::end);
                if (file && file.get() != '\n')
                    content = "\n";
            }
            content += BenchmarkCsvRow(report);
            return WriteOrAppend(path, content, true);
        }
    } // namespace

    // Append mode leaves out the time so that successive runs find the same file: "App-perf.csv".
    // Otherwise each second gets its own name, such as "App-perf-2024-05-01T13-04-09.csv". The
    // time uses dashes because Windows doesn't allow colons in file names.
    std::wstring BenchmarkReportFileName(const std::wstring& appName, bool append, bool json, const std::tm& localTime)
    {
        std::wstring name = FileNamePart(appName);
        if (append)
            name += L"-perf";
        else
            name += L"-perf-" + StringToWString(FormatTime("%FT%H-%M-%S", localTime));
        name += json ? L".json" : L".csv";
        return name;
    }

    std::wstring ScreenshotFileName(const std::wstring& appID, const std::wstring& gpuName, uint32_t displayWidth,
                                    uint32_t displayHeight,
                                    const std::vector<std::pair<std::wstring, std::wstring>>& permutations,
                                    const std::tm& localTime)
    {
        std::wstring name = FileNamePart(appID) + L"_" + FileNamePart(gpuName) + L"_" + std::to_wstring(displayWidth) +
                            L"x" + std::to_wstring(displayHeight);
        // Only the values go into the name, not the permutation names, so their order in the list
        // is what tells them apart. Values "High" and "On" at 1920 by 1080 give
        // "App_Gpu_1920x1080_High_On_" followed by the time.
        for (const auto& [permutation, value] : permutations)
            name += L"_" + FileNamePart(value);
        name += L"_" + StringToWString(FormatTime("%Y-%m-%d-%H-%M-%S", localTime)) + L".jpg";
        return name;
    }

    std::filesystem::path JoinOutputPath(const std::wstring& folder, const std::wstring& fileName)
    {
        // Without a folder the result is a bare name, which resolves against the current
        // directory.
        if (folder.empty())
            return std::filesystem::path(Utf8(fileName));
        return std::filesystem::path(NormalizePath(folder)) / Utf8(fileName);
    }

    bool CreateOutputFolder(const std::wstring& folder)
    {
        // An empty folder means the current directory, as in JoinOutputPath, so there is nothing
        // to create.
        if (folder.empty())
            return true;
        const std::filesystem::path path(NormalizePath(folder));
        std::error_code error;
        if (std::filesystem::is_directory(path, error))
            return true;
        // Creates the last level only: the parent has to exist already, otherwise this fails.
        std::filesystem::create_directory(path, error);
        // Asks again instead of relying on the call's own result, which is also false when the
        // directory appeared in the meantime. A plain file of that name still ends in failure.
        return !error && std::filesystem::is_directory(path, error);
    }

    std::string BenchmarkReportJson(const BenchmarkReport& report)
    {
        nlohmann::ordered_json permutations = nlohmann::ordered_json::object();
        for (const auto& [name, value] : report.Permutations)
            permutations[Utf8(name)] = Utf8(value);

        // The ordered type writes keys in the order they are assigned, so moving a line here
        // changes the layout of the output.
        nlohmann::ordered_json object;
        object["AppID"]             = Utf8(report.AppID);
        object["GPU"]               = Utf8(report.GPUName);
        object["DriverVersion"]     = Utf8(report.DriverVersion);
        object["API"]               = Utf8(report.APIName);
        object["CPU"]               = Utf8(report.CPUName);
        object["CmdLine"]           = Utf8(report.CmdLine);
        object["Permutations"]      = std::move(permutations);
        // A braced pair of numbers becomes a two-element array, for example [1920,1080].
        object["DisplayResolution"] = { report.Resolution.DisplayWidth, report.Resolution.DisplayHeight };
        object["RenderResolution"]  = { report.Resolution.RenderWidth, report.Resolution.RenderHeight };
        object["Runtime"]           = report.RuntimeSeconds;
        object["AvgFPS"]            = AverageFPS(report);
        // The front record stands for the whole frame. It appears once more under its own label in
        // the label objects below.
        object["GPUTime"]           = FirstStatJson(report.GPUStats, report.FrameCount);
        object["CPUTime"]           = FirstStatJson(report.CPUStats, report.FrameCount);
        object["GPULabels"]         = LabelsJson(report.GPUStats, report.FrameCount);
        object["CPULabels"]         = LabelsJson(report.CPUStats, report.FrameCount);
        object["ScreenshotName"]    = Utf8(report.ScreenshotPath);
        // An indent of -1 puts the object on a single line. The replace handler swaps invalid
        // UTF-8 for the replacement character; the default handler would throw and lose the
        // report.
        return object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    }

    // Quotes a field only when it holds a comma, quote or line break, and doubles the quotes
    // inside. The text 5" wide becomes "5"" wide", while plain text is returned unchanged.
    std::string CsvField(const std::string& text)
    {
        if (text.find_first_of(",\"\r\n") == std::string::npos)
            return text;
        std::string quoted = "\"";
        for (const char c : text)
        {
            if (c == '"')
                quoted += '"';
            quoted += c;
        }
        return quoted + "\"";
    }

    // Has to match BenchmarkCsvRow cell for cell: 15 fixed columns, one per GPU label, one per CPU
    // label, then two closing ones. With 2 GPU and 3 CPU labels both produce 22 cells. Any column
    // added here needs its counterpart in the row at the same position.
    std::string BenchmarkCsvHeader(const BenchmarkReport& report)
    {
        std::string header = "AppID,GPU,DriverVersion,API,CPU,Display Resolution,Render Resolution,Runtime [s],Avg FPS,"
                             "Min GPU [ms],Max GPU [ms],Avg GPU [ms],Min CPU [ms],Max CPU [ms],Avg CPU [ms]";
        for (const BenchmarkStat& stat : report.GPUStats)
            header += "," + CsvField(Utf8(stat.Label));
        for (const BenchmarkStat& stat : report.CPUStats)
            header += "," + CsvField(Utf8(stat.Label));
        header += ",ScreenshotName,CmdLine\n";
        return header;
    }

    std::string BenchmarkCsvRow(const BenchmarkReport& report)
    {
        const ResolutionInfo& res = report.Resolution;
        std::string row = CsvField(Utf8(report.AppID));
        row += "," + CsvField(Utf8(report.GPUName));
        row += "," + CsvField(Utf8(report.DriverVersion));
        row += "," + CsvField(Utf8(report.APIName));
        row += "," + CsvField(Utf8(report.CPUName));
        row += "," + Resolution(res.DisplayWidth, res.DisplayHeight);
        row += "," + Resolution(res.RenderWidth, res.RenderHeight);
        row += "," + Number(report.RuntimeSeconds);
        row += "," + Number(AverageFPS(report));
        AppendFirstStatCells(row, report.GPUStats, report.FrameCount);
        AppendFirstStatCells(row, report.CPUStats, report.FrameCount);
        // Label columns carry the mean alone; minimum and maximum are kept only for the front
        // records above.
        for (const BenchmarkStat& stat : report.GPUStats)
            row += "," + Number(MeanMilliseconds(stat, report.FrameCount));
        for (const BenchmarkStat& stat : report.CPUStats)
            row += "," + Number(MeanMilliseconds(stat, report.FrameCount));
        row += "," + CsvField(Utf8(report.ScreenshotPath));
        row += "," + CsvField(Utf8(report.CmdLine)) + "\n";
        return row;
    }

    // The layout for a file holding a single run: name and value pairs first, then a five-column
    // block with one line per label, then the screenshot as a last pair. Readers have to expect
    // lines of different widths.
    std::string BenchmarkCsvTable(const BenchmarkReport& report)
    {
        const ResolutionInfo& res = report.Resolution;
        std::string table = "Info,Value\n";
        table += "CmdLine," + CsvField(Utf8(report.CmdLine)) + "\n";
        table += "AppId," + CsvField(Utf8(report.AppID)) + "\n";
        table += "GPU," + CsvField(Utf8(report.GPUName)) + "\n";
        table += "DriverVersion," + CsvField(Utf8(report.DriverVersion)) + "\n";
        table += "API," + CsvField(Utf8(report.APIName)) + "\n";
        table += "CPU," + CsvField(Utf8(report.CPUName)) + "\n";
        table += "Display Resolution," + Resolution(res.DisplayWidth, res.DisplayHeight) + "\n";
        table += "Render Resolution," + Resolution(res.RenderWidth, res.RenderHeight) + "\n";
        table += "Runtime [s]," + Number(report.RuntimeSeconds) + "\n";
        table += "Avg FPS," + Number(AverageFPS(report)) + "\n";
        table += "CPU/GPU,Label,Min [ms],Max [ms],Mean [ms]\n";
        AppendTableRows(table, "CPU", report.CPUStats, report.FrameCount);
        AppendTableRows(table, "GPU", report.GPUStats, report.FrameCount);
        table += "ScreenshotName," + CsvField(Utf8(report.ScreenshotPath)) + "\n";
        return table;
    }

    // Append mode expects a file that append mode created. A JSON file written without it holds a
    // bare object, which AppendJson refuses to extend, and a CSV table has other columns than the
    // rows AppendCsv adds. BenchmarkReportFileName keeps the two kinds under different names.
    bool WriteBenchmarkReport(const std::filesystem::path& path, const BenchmarkReport& report, bool append, bool json)
    {
        if (json)
        {
            const std::string object = BenchmarkReportJson(report);
            return append ? AppendJson(path, object) : WriteOrAppend(path, object, false);
        }
        return append ? AppendCsv(path, report) : WriteOrAppend(path, BenchmarkCsvTable(report), false);
    }

} // namespace vessra
