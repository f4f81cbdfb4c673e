// Benchmark accounting, the benchmark report and the screenshot name.
#include "framework.h"

#include "assert.h"
#include "benchmark_report.h"
#include "log.h"
#include "string_utils.h"

#include <chrono>
#include <ctime>

namespace vessra
{
    namespace
    {
        // The configured frame duration that means "until the window closes".
        constexpr uint32_t kUnlimitedFrames = UINT32_MAX;
        constexpr double   kNanosecondsPerSecond = 1e9;
        // Screenshots go here when no benchmark folder applies.
        constexpr wchar_t kScreenshotFolder[] = L"screenshots\\";

        // The steady clock keeps the run time free of wall-clock changes. Its epoch is arbitrary,
        // so only the difference of two readings means anything.
        int64_t SteadyNanoseconds()
        {
            return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
        }

        // localtime_r fills a struct the caller owns, so the result doesn't sit in a buffer shared
        // with other threads.
        std::tm LocalTimeNow()
        {
            const std::time_t now = std::time(nullptr);
            std::tm           local{};
            localtime_r(&now, &local);
            return local;
        }

        void RequireFolder(const std::wstring& folder)
        {
            if (!CreateOutputFolder(folder))
                CriticalError(L"Could not create the folder %ls", folder.c_str());
        }
    } // namespace

    // The sign of m_benchmarkFrameCounter is the state: negative counts warm-up frames, 0 starts
    // the clock, positive accumulates timings. One call moves through at most one of these stages.
    void Framework::UpdateBenchmarkStatistics(bool contentLoaded)
    {
        if (!m_config.BenchmarkEnabled || !contentLoaded)
            return;
        // One unready module leaves before the counter is touched, so warm-up pauses rather than
        // starting over, and a frame during the measurement adds no timings.
        for (const std::unique_ptr<RenderModule>& module : m_renderModules)
        {
            if (!module->ModuleReady())
                return;
        }

        const uint32_t frameDuration = m_config.BenchmarkFrameDuration;
        // From -2, two ready frames raise the counter to -1 and 0, the third starts the clock, and
        // the fourth is the first to accumulate timings.
        if (m_benchmarkFrameCounter < 0)
        {
            // The first back-buffer-count ready frames still carry start-up work.
            ++m_benchmarkFrameCounter;
            return;
        }

        if (m_benchmarkFrameCounter == 0)
        {
            Log::Write(LogLevel::Trace, L"All modules ready, commencing benchmark.");
            m_benchmarkStartTime = SteadyNanoseconds();
            if (frameDuration != kUnlimitedFrames)
                Log::Write(LogLevel::Trace, L"Benchmarking for %u frames.", frameDuration);
            // A positive counter is also how WriteBenchmarkReport recognises a run that has
            // started.
            m_benchmarkFrameCounter   = 1;
            // The report uses this copy, so a resize during the run doesn't change the resolution
            // it names.
            m_benchmarkResolutionInfo = m_resolutionInfo;
            return;
        }

        // Static, so the references below have a lasting empty list to bind to when there is no
        // profiler.
        static const TimingList kNoTimings;
        const TimingList& cpuTimings = m_profiler ? m_profiler->GetCPUTimings() : kNoTimings;
        const TimingList& gpuTimings = m_profiler ? m_profiler->GetGPUTimings() : kNoTimings;
        const BenchmarkAccounting result =
            AccumulateBenchmarkTimings(m_cpuBenchmarkStats, m_gpuBenchmarkStats, cpuTimings, gpuTimings, m_benchmarkFrameCounter);
        if (result == BenchmarkAccounting::Restarted)
        {
            Log::Write(LogLevel::Info, L"Timing markers changed during benchmark. Resetting stats.");
            if (frameDuration != kUnlimitedFrames)
                Log::Write(LogLevel::Trace, L"Benchmarking for another %u frames.", frameDuration);
        }
    }

    void Framework::WriteBenchmarkReport(const std::wstring& gpuName, const std::wstring& driverVersion,
                                         const std::wstring& apiName)
    {
        if (!m_config.BenchmarkEnabled)
            return;
        // Covers both a warm-up that never finished (negative) and a clock that never started (0).
        // Past this point m_benchmarkStartTime and m_benchmarkResolutionInfo have been set.
        if (m_benchmarkFrameCounter <= 0)
        {
            LogWarning(L"The benchmark ended before its first frame (content or render modules not ready, or a frame "
                       L"duration of 0); no benchmark report was written.");
            return;
        }

        // The statistics of a frame arrive with the next frame, so a one-frame run has none.
        if (m_cpuBenchmarkStats.empty() && m_gpuBenchmarkStats.empty())
            LogWarning(L"The benchmark ended in its first frame; the report holds no timings. Benchmark at least 2 frames.");

        BenchmarkReport report;
        report.AppID          = m_config.AppID;
        report.GPUName        = gpuName;
        report.DriverVersion  = driverVersion;
        report.APIName        = apiName;
        report.CPUName        = m_cpuName;
        report.CmdLine        = m_cmdLine;
        report.Permutations   = m_config.BenchmarkPermutations;
        report.Resolution     = m_benchmarkResolutionInfo;
        // The subtraction is done in whole nanoseconds and only the difference becomes a double,
        // which keeps precision: 2,500,000,000 ns gives 2.5 seconds.
        report.RuntimeSeconds = static_cast<double>(SteadyNanoseconds() - m_benchmarkStartTime) / kNanosecondsPerSecond;
        report.FrameCount     = m_benchmarkFrameCounter;
        report.CPUStats       = m_cpuBenchmarkStats;
        report.GPUStats       = m_gpuBenchmarkStats;
        // Filled by BuildScreenshotPath, which therefore has to run before the report is written
        // for the path to appear in it.
        report.ScreenshotPath = m_config.ScreenshotPath;

        RequireFolder(m_config.BenchmarkPath);
        const std::wstring fileName =
            BenchmarkReportFileName(m_name, m_config.BenchmarkAppend, m_config.BenchmarkJson, LocalTimeNow());
        // The namespace qualifier is required: inside this member function the plain name finds
        // Framework::WriteBenchmarkReport and hides the free function that writes the file.
        vessra::WriteBenchmarkReport(JoinOutputPath(m_config.BenchmarkPath, fileName), report, m_config.BenchmarkAppend,
                                     m_config.BenchmarkJson);
    }

    std::wstring Framework::BuildScreenshotPath(const std::wstring& gpuName)
    {
        // While benchmarking, the screenshot goes to the same folder as the report.
        const std::wstring folder = m_config.BenchmarkEnabled ? m_config.BenchmarkPath : std::wstring(kScreenshotFolder);
        RequireFolder(folder);

        // Takes the display size at the time of the call, not the one saved when the benchmark
        // started.
        const std::wstring fileName = ScreenshotFileName(m_config.AppID, gpuName, m_resolutionInfo.DisplayWidth,
                                                         m_resolutionInfo.DisplayHeight, m_config.BenchmarkPermutations,
                                                         LocalTimeNow());
        const std::wstring path = StringToWString(JoinOutputPath(folder, fileName).string());
        if (m_config.BenchmarkEnabled)
            m_config.ScreenshotPath = path;
        return path;
    }

} // namespace vessra
