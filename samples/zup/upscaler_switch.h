#pragma once

#include <cstdint>
#include <functional>

namespace vessra
{
    class RenderModule;

    // The values of the "Method" combo.
    enum UpscalerMethod : int32_t
    {
        UpscalerMethodNative   = 0,
        UpscalerMethodPoint    = 1,
        UpscalerMethodBilinear = 2,
        UpscalerMethodBicubic  = 3,
        UpscalerMethodZUP1     = 4,
        UpscalerMethodZUP2     = 5,
    };
    inline constexpr int32_t kUpscalerMethodCount = 6;

    // The modules the Upscaling sample switches between (not owned).
    struct UpscalerModules
    {
        RenderModule* ZUP2    = nullptr;
        RenderModule* ZUP1    = nullptr;
        RenderModule* Upscale = nullptr;
        RenderModule* TAA     = nullptr; // off while the temporal upscaler runs: it anti-aliases itself
    };

    // Applies one method at a time: at most one upscaling module enabled, TAA off only under the
    // temporal upscaler.
    class UpscalerSwitch
    {
    public:
        // setUpscaleMethod sets the plain upscale module's filter (1 to 3) before it is enabled;
        // waitForGpu returns once the GPU is idle.
        UpscalerSwitch(const UpscalerModules& modules, std::function<void(int32_t)> setUpscaleMethod,
                       std::function<void()> waitForGpu);

        // Applies method whatever the current one; a method outside 0-5 is a critical error
        // "Unsupported upscaler requested.".
        void SwitchUpscaler(int32_t method);
        // Applies selected only when it differs from the current method.
        void Update(int32_t selected);
        // Disables the active module, if any.
        void Shutdown();

        int32_t       GetCurrentMethod() const { return m_currentMethod; }
        RenderModule* GetActiveModule() const { return m_pActiveModule; }

    private:
        UpscalerModules              m_modules;
        std::function<void(int32_t)> m_setUpscaleMethod;
        std::function<void()>        m_waitForGpu;
        int32_t                      m_currentMethod = UpscalerMethodNative;
        RenderModule*                m_pActiveModule = nullptr;
    };

} // namespace vessra
