#pragma once

#include "lum_zup2.h"

#include "rendermodules/upscale_preset.h"
#include "rendermodules/upscaler_render_module.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vessra
{
    class RasterView;
    class Texture;

    // Runs the temporal upscaler: while enabled the scene renders at display / ratio with a
    // jittered camera, the reactive and transparency-and-composition masks are prepared around
    // the translucency pass, and each frame the render-size colour is accumulated into the
    // display-size history and written back into the colour target at display size.
    class ZUP2RenderModule : public UpscalerRenderModule<LumZup2ContextDescription, 1>
    {
    public:
        static constexpr int32_t kCustomPreset = 4;

        // Values of the "Reactive Mask Mode" combo.
        static constexpr int32_t kReactiveMaskDisabled  = 0;
        static constexpr int32_t kReactiveMaskManual    = 1;
        static constexpr int32_t kReactiveMaskGenerated = 2;

        ZUP2RenderModule();
        ~ZUP2RenderModule() override;

        void Init(const json& initData) override;
        void Execute(double deltaTime, CommandList* pCmdList) override;
        void OnResize(const ResolutionInfo& resInfo) override;

        const UpscalePreset&             GetPreset(int32_t index) const { return m_presets[index]; }
        float                            GetUpscaleRatio() const { return m_upscaleRatio; }
        float                            GetMipLODBias() const { return m_mipBias; }
        const LumZup2ContextDescription& ContextDescription() const { return m_description; }
        // What the last dispatch was given (render pixels and clip distances).
        const LumZup2DispatchDescription& LastDispatch() const { return m_lastDispatch; }

    private:
        void ApplyPreset() override;
        void CreateContext() override;
        void DestroyContext() override;
        // Nothing resolves the jitter any more: the camera stops jittering.
        void OnDisabled() override;
        void PreTranslucency(CommandList* pCmdList);
        void PostTranslucency(CommandList* pCmdList);

        UpscalePreset            m_presets[kCustomPreset + 1];
        std::vector<std::string> m_presetNames;
        std::vector<std::string> m_reactiveModeNames;
        int32_t                  m_scalePreset      = 0;
        float                    m_upscaleRatio     = 2.0f;
        float                    m_mipBias          = 0.0f;
        int32_t                  m_reactiveMaskMode = kReactiveMaskManual;
        float                    m_sharpness        = 0.8f;
        bool                     m_useTransparencyMask = true;
        bool                     m_sharpening          = true;
        bool                     m_customScale         = false;
        // Jitter index; restarts with every context.
        uint32_t m_frameCounter  = 0;
        bool     m_invertedDepth = false;

        // Not owned; the opaque copy is owned by the resource pool, the views by their allocator.
        Texture*          m_pColorTarget     = nullptr;
        Texture*          m_pDepthTarget     = nullptr;
        Texture*          m_pMotionVectors   = nullptr;
        Texture*          m_pReactiveMask    = nullptr;
        Texture*          m_pTransCompMask   = nullptr;
        Texture*          m_pOpaqueTexture   = nullptr;
        const RasterView* m_pReactiveView    = nullptr;
        const RasterView* m_pTransCompView   = nullptr;

        LumZup2DispatchDescription      m_lastDispatch   = {};
        std::unique_ptr<LumZup2Context> m_context        = std::make_unique<LumZup2Context>();
        bool                            m_contextCreated = false;
    };

} // namespace vessra
