#include "upscaler_switch.h"

#include "core/assert.h"
#include "core/render_module.h"

#include <utility>

namespace vessra
{
    UpscalerSwitch::UpscalerSwitch(const UpscalerModules& modules, std::function<void(int32_t)> setUpscaleMethod,
                                   std::function<void()> waitForGpu)
        : m_modules(modules)
        , m_setUpscaleMethod(std::move(setUpscaleMethod))
        , m_waitForGpu(std::move(waitForGpu))
    {
    }

    void UpscalerSwitch::SwitchUpscaler(int32_t method)
    {
        // Refused before anything changes: the combo never offers such a value, only a start-up
        // option can.
        if (method < 0 || method >= kUpscalerMethodCount)
            CriticalError(L"Unsupported upscaler requested.");

        // Contexts and targets the disabled module releases must no longer be in use.
        m_waitForGpu();

        m_currentMethod                = method;
        RenderModule* previousModule   = m_pActiveModule;
        if (previousModule != nullptr && previousModule == m_modules.ZUP2)
            m_modules.TAA->EnableModule(true);

        switch (method)
        {
        case UpscalerMethodPoint:
        case UpscalerMethodBilinear:
        case UpscalerMethodBicubic:
            m_setUpscaleMethod(method);
            m_pActiveModule = m_modules.Upscale;
            break;
        case UpscalerMethodZUP1:
            m_pActiveModule = m_modules.ZUP1;
            break;
        case UpscalerMethodZUP2:
            m_pActiveModule = m_modules.ZUP2;
            m_modules.TAA->EnableModule(false);
            break;
        default:
            m_pActiveModule = nullptr;
            break;
        }

        // Each call resizes; between two plain filters the same module is disabled and enabled
        // again, which applies the new filter.
        if (previousModule != nullptr)
            previousModule->EnableModule(false);
        if (m_pActiveModule != nullptr)
            m_pActiveModule->EnableModule(true);
    }

    void UpscalerSwitch::Update(int32_t selected)
    {
        if (selected != m_currentMethod)
            SwitchUpscaler(selected);
    }

    void UpscalerSwitch::Shutdown()
    {
        if (m_pActiveModule != nullptr)
            m_pActiveModule->EnableModule(false);
        m_pActiveModule = nullptr;
    }

} // namespace vessra
