#pragma once

#include "lum_zup1.h"

#include "rendermodules/upscale_preset.h"
#include "rendermodules/upscaler_render_module.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vessra
{
    class Texture;

    // Runs the spatial upscaler: while enabled the scene renders at display / ratio, and each
    // frame the render-size colour is copied aside and upscaled (and optionally sharpened) back
    // into the colour target at display size.
    class ZUP1RenderModule : public UpscalerRenderModule<LumZup1ContextDescription, 2>
    {
    public:
        static constexpr int32_t kCustomPreset = 4;

        ZUP1RenderModule();
        ~ZUP1RenderModule() override;

        void Init(const json& initData) override;
        void Execute(double deltaTime, CommandList* pCmdList) override;
        void OnResize(const ResolutionInfo& resInfo) override;

        // What the "KSHP Sharpening" check box does: waits for the GPU and recreates the context
        // with or without the sharpening pass.
        void SetSharpening(bool enabled);

        const UpscalePreset&            GetPreset(int32_t index) const { return m_presets[index]; }
        float                           GetUpscaleRatio() const { return m_upscaleRatio; }
        float                           GetMipLODBias() const { return m_mipBias; }
        const LumZup1ContextDescription& ContextDescription() const { return m_description; }

    private:
        void ApplyPreset() override;
        void CreateContext() override;
        void DestroyContext() override;

        UpscalePreset            m_presets[kCustomPreset + 1];
        std::vector<std::string> m_presetNames;
        int32_t                  m_scalePreset  = 0;
        float                    m_upscaleRatio = 2.0f;
        float                    m_mipBias      = 0.0f;
        float                    m_sharpness    = 1.0f;
        bool                     m_sharpening   = true;
        bool                     m_customScale  = false;
        Texture* m_pColorTarget = nullptr; // not owned
        Texture* m_pCopy        = nullptr; // owned by the resource pool

        std::unique_ptr<LumZup1Context> m_context        = std::make_unique<LumZup1Context>();
        bool                            m_contextCreated = false;
    };

} // namespace vessra
