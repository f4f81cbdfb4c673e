#pragma once

#include "trufo_presets.h"

#include "lum_trufo.h"

#include "core/render_module.h"
#include "core/ui_section.h"
#include "render/sampler.h"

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
    struct Mat4;

    // The normals-to-view matrix the effect reads row by row: the inverse view with its third row
    // negated, so that view space looks down +z.
    Mat4 TrufoNormalsToView(const Mat4& view);

    // Computes ambient occlusion with the Trufo effect into the G-buffer's occlusion target, which
    // lighting reads; with feedLighting off, a display pass also draws it onto the colour target.
    // Holds a native and a downsampled context and runs the one the controls choose.
    class TRUFORenderModule final : public RenderModule
    {
    public:
        TRUFORenderModule();
        ~TRUFORenderModule() override;

        void Init(const json& initData) override;
        // Enabling after a resize that happened while disabled re-creates the contexts at the new size.
        void EnableModule(bool enabled) override;
        void Execute(double deltaTime, CommandList* pCmdList) override;
        void OnResize(const ResolutionInfo& resInfo) override;

        void SetFeedLighting(bool feedLighting) { m_feedLighting = feedLighting; }
        TrufoControls& Controls() { return m_controls; }
        const UISection& Section() const { return m_uiSection; }
        // The render size the contexts were created for.
        uint32_t ContextWidth() const { return m_contextWidth; }
        uint32_t ContextHeight() const { return m_contextHeight; }

    private:
        void CreateContexts(uint32_t width, uint32_t height);
        void DestroyContexts();
        void BuildUI();
        void DrawDisplayPass(CommandList* pCmdList);

        Texture*    m_pAoTarget     = nullptr;
        Texture*    m_pColorTarget  = nullptr;
        Texture*    m_pDepthTarget  = nullptr;
        Texture*    m_pNormalTarget = nullptr;
        const RasterView* m_pColorRasterView = nullptr;
        SamplerDesc m_displaySamplerDesc;

        std::unique_ptr<RootSignature>  m_displayRootSignature;
        std::unique_ptr<PipelineObject> m_displayPipeline;
        std::unique_ptr<ParameterSet>   m_displayParameterSet;

        TrufoControls                    m_controls;
        bool                             m_generateNormalsOption = false;
        std::unique_ptr<LumTrufoContext> m_nativeContext;
        std::unique_ptr<LumTrufoContext> m_downsampledContext;
        bool                             m_contextsCreated = false;
        uint32_t                         m_contextWidth    = 0;
        uint32_t                         m_contextHeight   = 0;
        bool                             m_feedLighting    = true;
        UISection                        m_uiSection;
        bool                             m_uiRegistered = false;
        LumInterface                     m_backendInterface = {};
        std::vector<uint8_t>             m_scratch;
    };

} // namespace vessra
