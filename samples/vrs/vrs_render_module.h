#pragma once

#include "motion_vector_pass.h"
#include "vrs_controls.h"

#include "lum_vrs.h"

#include "core/content_listener.h"
#include "core/render_module.h"
#include "core/ui_section.h"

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

    // Variable-rate shading: writes the device's variable-shading state from the "Variable
    // Shading" controls (one rate per draw, or a shading-rate image the effect builds each frame
    // from the previous frame's colour and this frame's motion vectors), copies the finished
    // colour for the next frame and can draw the image over the picture. A device without
    // variable-rate shading gets a notice and nothing else.
    class VRSRenderModule final : public RenderModule, public ContentListener
    {
    public:
        VRSRenderModule();
        ~VRSRenderModule() override;

        void Init(const json& initData) override;
        void Execute(double deltaTime, CommandList* pCmdList) override;
        void OnResize(const ResolutionInfo& resInfo) override;

        void OnNewContentLoaded(ContentBlock* pContentBlock) override;
        void OnContentUnloaded(ContentBlock* pContentBlock) override;

        const VrsControls& GetControls() const { return *m_pControls; }
        const UISection&   GetUISection() const { return m_uiSection; }

    private:
        void BuildUI();
        void InitOverlay();
        void InitBackend();
        void UpdateShadingRateInfo();

        bool CreateContext(uint32_t flags, uint32_t tileSize);
        void DestroyContext();

        void CopyColorBufferCallback(CommandList* pCmdList);
        void DrawOverlayCallback(CommandList* pCmdList);

        std::unique_ptr<VrsControls> m_pControls;

        Texture* m_pColorTarget       = nullptr; // render targets and pool textures, not owned
        Texture* m_pHistoryColor      = nullptr;
        Texture* m_pVrsImage          = nullptr;
        Texture* m_pMotionVectorTarget = nullptr;

        std::vector<uint8_t>           m_scratch;
        LumVrsContextDescription       m_contextDescription = {};
        std::unique_ptr<LumVrsContext> m_context;

        std::unique_ptr<MotionVectorPass> m_pMotionVectorPass; // when the module draws the motion vectors

        std::unique_ptr<RootSignature>  m_pOverlayRootSignature;
        std::unique_ptr<PipelineObject> m_pOverlayPipeline;
        std::unique_ptr<ParameterSet>   m_pOverlayParameters;
        Texture*                        m_pOverlayTarget     = nullptr;
        const RasterView*               m_pOverlayRasterView = nullptr;

        UISection m_uiSection;
        bool      m_listening = false;
    };

} // namespace vessra
