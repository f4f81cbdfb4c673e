#pragma once

#include "lum_tmq.h"

#include "core/ui_section.h"
#include "render/sampler.h"
#include "rendermodules/tonemapping_render_module.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace vessra
{
    class ParameterSet;
    class PipelineObject;
    class RasterView;
    class RootSignature;
    class Texture;

    // Draws a high-dynamic-range test image over the colour target "HDR11Color" every frame and
    // tone-maps the target in place with the luma-preserving tone mapper. Registers itself as the
    // framework's tone mapper; the inherited tone-mapping pass is not used.
    class TMQRenderModule final : public ToneMappingRenderModule
    {
    public:
        // The effects library's context calls, replaceable by tests that record them.
        struct EffectCalls
        {
            LumErrorCode (*Create)(LumTmqContext*, const LumTmqContextDescription*)     = lumTmqContextCreate;
            LumErrorCode (*Destroy)(LumTmqContext*)                                     = lumTmqContextDestroy;
            LumErrorCode (*Dispatch)(LumTmqContext*, const LumTmqDispatchDescription*) = lumTmqContextDispatch;
        };

        TMQRenderModule();
        ~TMQRenderModule() override;

        void Init(const json& initData) override;
        void Execute(double deltaTime, CommandList* pCmdList) override;
        void OnResize(const ResolutionInfo& resInfo) override;

        // Load completion (on the loader's worker): the copy pass for the test image, then the
        // module is ready. A failed load stops the program at the next frame, naming the file.
        void TextureLoadComplete(const std::vector<const Texture*>& textures, void* additionalParams);

        void SetEffectCalls(const EffectCalls& calls) { m_effectCalls = calls; }
        // Tests hand the image over through TextureLoadComplete instead of loading the file.
        void SetLoadsTestImage(bool loads) { m_loadsTestImage = loads; }

    private:
        void BuildCopyPipeline();

        std::unique_ptr<RootSignature>  m_pCopyRootSignature;
        const RasterView*               m_pColorRasterView = nullptr;
        std::unique_ptr<PipelineObject> m_pCopyPipeline;
        std::unique_ptr<ParameterSet>   m_pCopyParameters;
        SamplerDesc                     m_copySampler;
        const Texture*                  m_pTestImage  = nullptr;
        Texture*                        m_pCopyTarget = nullptr;

        bool     m_shoulder         = true;
        float    m_softGap          = 0.0f;
        float    m_hdrMax           = 1847.0f;
        float    m_exposure         = 1.0f;
        float    m_contrast         = 0.3f;
        float    m_shoulderContrast = 1.0f;
        float    m_saturation[3]    = { 0.0f, 0.0f, 0.0f };
        float    m_crosstalk[3]     = { 1.0f, 0.5f, 0.03125f };
        uint32_t m_colorSpace       = LUM_TMQ_COLOR_SPACE_REC709;
        uint32_t m_displayMode      = LUM_TMQ_DISPLAYMODE_LDR;

        UISection                      m_uiSection;
        std::vector<uint8_t>           m_scratch;
        LumTmqContextDescription       m_contextDescription = {};
        std::unique_ptr<LumTmqContext> m_context;
        EffectCalls                    m_effectCalls;

        Texture*          m_pInput         = nullptr;
        Texture*          m_pOutput        = nullptr;
        bool              m_loadsTestImage = true;
        std::atomic<bool> m_loadFailed     = false;
    };

} // namespace vessra
