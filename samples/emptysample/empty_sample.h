#pragma once

#include "core/framework.h"

namespace vessra
{
    // The smallest program on the framework: the common render modules over the generated scene
    // (configs/emptysampleconfig.json), the frame loop and a log line per second.
    class EmptySample final : public Framework
    {
    public:
        explicit EmptySample(const FrameworkInitParams* initParams);

        void ParseSampleConfig() override;
        void RegisterSampleModules() override;
        void DoSampleUpdates(double deltaTime) override;
        void DoSampleShutdown() override;

    private:
        double   m_secondsSinceReport = 0.0;
        uint64_t m_framesSinceReport  = 0;
        uint64_t m_totalFrames        = 0;
    };

} // namespace vessra
