#pragma once

#include "upscaler_switch.h"

#include "core/framework.h"
#include "core/ui_section.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vessra
{
    class TranslucencyRenderModule;

    // The Upscaling program: renders the scene at a reduced size and brings it to the display
    // with the method chosen in its "Upscaling" section (native, point, bilinear, bicubic, the
    // spatial or the temporal upscaler). It owns no GPU work; it switches the modules.
    class ZUPSample : public Framework
    {
    public:
        explicit ZUPSample(const FrameworkInitParams* initParams);
        ~ZUPSample() override;

        void    ParseSampleConfig() override;
        // "-upscaler <0-5>" picks the method the program starts with (default 5, the temporal
        // upscaler).
        void    ParseSampleCmdLine(const wchar_t* cmdLine) override;
        void    RegisterSampleModules() override;
        int32_t DoSampleInit() override;
        void    DoSampleUpdates(double deltaTime) override;
        void    DoSampleShutdown() override;

        // Applies a method at once (0-5, else a critical error).
        void SwitchUpscaler(int32_t method);

        // What the "Method" combo writes: applied at the start of the next frame.
        void    SelectMethod(int32_t method) { m_selectedMethod = method; }
        int32_t GetSelectedMethod() const { return m_selectedMethod; }
        int32_t GetCurrentMethod() const { return m_switch ? m_switch->GetCurrentMethod() : UpscalerMethodNative; }

    private:
        void SetShaderExtension();

        int32_t                         m_selectedMethod = UpscalerMethodZUP2;
        std::unique_ptr<UpscalerSwitch> m_switch;
        TranslucencyRenderModule*       m_pTranslucency = nullptr; // not owned
        std::vector<std::string>        m_methodNames;
        UISection                       m_uiSection;
        bool                            m_uiRegistered = false;
    };

} // namespace vessra
