#include "empty_sample.h"

#include "core/log.h"

namespace vessra
{
    namespace
    {
        constexpr double kReportIntervalSeconds = 1.0;
    } // namespace

    EmptySample::EmptySample(const FrameworkInitParams* initParams)
        : Framework(initParams)
    {
    }

    void EmptySample::DoSampleUpdates(double deltaTime)
    {
        ++m_totalFrames;
        ++m_framesSinceReport;
        m_secondsSinceReport += deltaTime;
        if (m_secondsSinceReport >= kReportIntervalSeconds)
        {
            Log::Write(LogLevel::Info, L"%llu frames in %.2f s (%.1f fps)",
                       static_cast<unsigned long long>(m_framesSinceReport), m_secondsSinceReport,
                       m_framesSinceReport / m_secondsSinceReport);
            m_secondsSinceReport = 0.0;
            m_framesSinceReport  = 0;
        }
    }

    void EmptySample::DoSampleShutdown()
    {
        Log::Write(LogLevel::Info, L"Ran %llu frames.", static_cast<unsigned long long>(m_totalFrames));
    }

} // namespace vessra
