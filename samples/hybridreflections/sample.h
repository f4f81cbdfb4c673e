#pragma once

#include "core/framework.h"

namespace vessra
{
    // The Hybrid reflections program: the framework with the sample's configuration and its module.
    class Sample final : public Framework
    {
    public:
        explicit Sample(const FrameworkInitParams* initParams);

        void ParseSampleConfig() override;
        void RegisterSampleModules() override;
    };

} // namespace vessra
