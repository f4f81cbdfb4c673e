#pragma once

#include "trufo_presets.h"

#include "core/framework.h"
#include "core/ui_section.h"

namespace vessra
{
    class RenderModule;
    class TRUFORenderModule;

    // The ambient-occlusion program: the deferred renderer with the Trufo module between the
    // G-buffer and lighting, and two switches: the occlusion alone on screen, and the effect on or off.
    class TrufoSample final : public Framework
    {
    public:
        explicit TrufoSample(const FrameworkInitParams* initParams);

        void    ParseSampleConfig() override;
        void    RegisterSampleModules() override;
        int32_t DoSampleInit() override;
        void    DoSampleUpdates(double deltaTime) override;
        void    DoSampleShutdown() override;

    private:
        TRUFORenderModule* m_pTrufoModule       = nullptr;
        RenderModule*      m_pLightingModule    = nullptr;
        RenderModule*      m_pToneMappingModule = nullptr;
        TrufoOutputSwitch  m_switch;
        UISection          m_uiSection;
        bool               m_uiRegistered = false;
    };

} // namespace vessra
