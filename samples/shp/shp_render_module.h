#pragma once

#include "lum_shp.h"

#include "core/render_module.h"
#include "core/resolution_info.h"
#include "core/ui_section.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace vessra
{
    class Texture;

    // Sharpens the rendered frame with the effects library's contrast-adaptive sharpening, either
    // at the same resolution or while scaling a lower render resolution up to the display size
    // (the framework's upscaling with this module's ratio).
    class SHPRenderModule final : public RenderModule
    {
    public:
        // "Shp Options" entries.
        enum Mode : int32_t
        {
            kNoShp       = 0,
            kUpsample    = 1,
            kSharpenOnly = 2,
        };
        // "Scale Preset" entries; kCustom keeps the ratio "Custom Scale" sets.
        static constexpr int32_t kCustomPreset = 5;

        // The effects library's context calls, replaceable by tests that record them.
        struct EffectCalls
        {
            LumErrorCode (*Create)(LumShpContext*, const LumShpContextDescription*) = lumShpContextCreate;
            LumErrorCode (*Destroy)(LumShpContext*)                                 = lumShpContextDestroy;
        };

        SHPRenderModule();
        ~SHPRenderModule() override;

        // Option "Mode": one of the "Shp Options" texts, applied by ApplyConfiguredMode.
        void Init(const json& initData) override;
        void Execute(double deltaTime, CommandList* pCmdList) override;
        void OnResize(const ResolutionInfo& resInfo) override;

        // Destroys the context (unless this module has none yet) and creates it for the current
        // resolution and mode.
        void RecreateContext();
        // Sets the ratio from the preset and turns upscaling on with it.
        void UpdatePreset();
        // Selects a mode as "Shp Options" does.
        void SelectMode(int32_t mode);
        // Selects the mode the options named; once every module is initialised, as a mode change
        // resizes them all.
        void ApplyConfiguredMode();

        // Before Init.
        void SetEffectCalls(const EffectCalls& calls) { m_effectCalls = calls; }
        // The description the last context was created with.
        const LumShpContextDescription& ContextDescription() const { return m_contextDescription; }
        bool ContextCreated() const { return m_contextCreated; }

    private:
        void OnModeChanged();

        int32_t m_mode               = kSharpenOnly;
        bool    m_sharpnessEnabled   = true;
        float   m_sharpness          = 0.8f;
        int32_t m_scalePreset        = 0;
        // Shared with the resolution function the framework keeps, which may outlive the module.
        std::shared_ptr<float> m_upscaleRatio = std::make_shared<float>(1.3f);
        bool    m_customScaleEnabled = false;
        bool    m_upsampling         = false;
        int32_t m_configuredMode     = kSharpenOnly;

        Texture* m_pColorTarget = nullptr;
        Texture* m_pCopyTarget  = nullptr; // owned by the dynamic resource pool

        ResolutionUpdateFunc           m_resolutionFunc;
        UISection                      m_uiSection;
        std::vector<uint8_t>           m_scratch;
        LumShpContextDescription       m_contextDescription = {};
        std::unique_ptr<LumShpContext> m_context;
        // Per module: a second module's first creation must not destroy a context it never made.
        bool                           m_contextCreated = false;
        EffectCalls                    m_effectCalls;
    };

} // namespace vessra
