/*
 * Logs the frame rate about once a second and the total at shutdown. ParseSampleConfig passes on
 * its own object from the JSON file and ends in CriticalError when the file or object is missing.
 * DoSampleUpdates feeds the counters that the shutdown line reads.
 */
#include "empty_sample.h"

#include "core/assert.h"
#include "core/file_io.h"
#include "core/log.h"
#include "core/render_module_registry.h"

namespace vessra
{
    namespace
    {
        constexpr double  kReportIntervalSeconds = 1.0;
        constexpr wchar_t kConfigPath[]          = L"configs/emptysampleconfig.json";
        constexpr char    kConfigMember[]        = "Vessra Empty Sample";
    } // namespace

    EmptySample::EmptySample(const FrameworkInitParams* initParams)
        : Framework(initParams)
    {
    }

    void EmptySample::ParseSampleConfig()
    {
        json config;
        if (!ParseJsonFile(kConfigPath, config))
            CriticalError(L"Could not parse JSON file %ls", kConfigPath);
        if (!config.is_object() || !config.contains(kConfigMember))
            CriticalError(L"Configuration file %ls: the object \"%hs\" is missing", kConfigPath, kConfigMember);
        ParseConfigData(config[kConfigMember]);
    }

    void EmptySample::RegisterSampleModules()
    {
        RegisterCommonRenderModules();
    }

    void EmptySample::DoSampleUpdates(double deltaTime)
    {
        ++m_totalFrames;
        ++m_framesSinceReport;
        m_secondsSinceReport += deltaTime;
        // At 0.016 s a frame the 63rd frame brings the sum to 1.008 s, so the line shows 63 /
        // 1.008 = 62.5 fps. The divisor is at least the interval here, never zero.
        if (m_secondsSinceReport >= kReportIntervalSeconds)
        {
            Log::Write(LogLevel::Info, L"%llu frames in %.2f s (%.1f fps)",
                       static_cast<unsigned long long>(m_framesSinceReport), m_secondsSinceReport,
                       m_framesSinceReport / m_secondsSinceReport);
            // Starting from zero is exact: the time past the interval was part of the rate just
            // logged.
            m_secondsSinceReport = 0.0;
            m_framesSinceReport  = 0;
        }
    }

    void EmptySample::DoSampleShutdown()
    {
        Log::Write(LogLevel::Info, L"Ran %llu frames.", static_cast<unsigned long long>(m_totalFrames));
    }

} // namespace vessra
