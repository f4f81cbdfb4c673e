#pragma once

#include "lum_backend_binding.h"

#include "rendermodules/render_module_environment.h"

#include "core/assert.h"
#include "core/render_module.h"
#include "core/ui_section.h"

#include <cstdint>
#include <vector>

namespace vessra
{
    // The enable and disable sequence of the effects library's upscaler modules. Enabling saves
    // the scene's mip bias, applies the module's preset, binds the effects backend interface of
    // the context description and creates the context, and queues the UI section for the next
    // Execute (which may not happen inside a UI callback). Disabling turns upscaling off,
    // destroys the context, releases the backend's memory, gives the bias back and takes the
    // section away. Header-only: its users link the effects and the backend binding.
    template <typename ContextDescription, uint32_t kContexts>
    class UpscalerRenderModule : public RenderModule
    {
    public:
        void EnableModule(bool enabled) override
        {
            const bool                     wasEnabled = ModuleEnabled();
            const RenderModuleEnvironment& env        = GetRenderModuleEnvironment();
            if (enabled && !wasEnabled)
            {
                m_previousMipBias = env.GetMipLODBias();
                ApplyPreset();
                RenderModule::EnableModule(true);

                if (LumInitBackendInterface(&m_description.backendInterface, m_scratch, kContexts) != LUM_OK)
                    CriticalError(L"Could not initialize the Lumora SDK backend");
                CreateContext();
                if (!m_uiRegistered)
                    m_registerUIPending = true;
            }
            else if (!enabled && wasEnabled)
            {
                RenderModule::EnableModule(false);
                env.EnableUpscaling(false, nullptr);
                DestroyContext();
                m_scratch.clear();
                m_scratch.shrink_to_fit();
                // Native rendering and the other upscalers sample with the bias the scene had.
                env.SetMipLODBias(m_previousMipBias);
                OnDisabled();
                m_registerUIPending = false;
                if (m_uiRegistered)
                {
                    env.UnregisterUIElements(m_uiSection);
                    m_uiRegistered = false;
                }
            }
        }

    protected:
        explicit UpscalerRenderModule(const wchar_t* name)
            : RenderModule(name)
        {
        }

        virtual void ApplyPreset()    = 0;
        virtual void CreateContext()  = 0;
        virtual void DestroyContext() = 0;
        // After the context is gone and the bias is back.
        virtual void OnDisabled() {}

        // Hands a queued section to the UI; the first thing each Execute does.
        void RegisterPendingUI()
        {
            if (!m_registerUIPending)
                return;
            GetRenderModuleEnvironment().RegisterUIElements(m_uiSection);
            m_registerUIPending = false;
            m_uiRegistered      = true;
        }

        ContextDescription m_description = {};
        UISection          m_uiSection;

    private:
        // The scene's bias before enabling, given back on disabling.
        float                m_previousMipBias   = 0.0f;
        bool                 m_registerUIPending = false;
        bool                 m_uiRegistered      = false;
        std::vector<uint8_t> m_scratch; // the backend's memory while enabled
    };

} // namespace vessra
