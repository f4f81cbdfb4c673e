/*
 * Groups the settings, framework textures and GPU objects with which one render module runs the
 * Glnt effect and draws its result. Init, Execute and OnResize are the entry points of the
 * RenderModule base; the private methods split off context creation and the work around lighting.
 * The tuning values have defaults in the class, so they are defined before Init runs.
 */
#pragma once

#include "lum_glnt.h"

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

    // Screen-space reflections of the lit image by the Glnt effect, added to the colour target by a
    // full-screen pass. While they are applied the lighting pass runs without the scene's specular
    // image-based lighting, which the reflections replace.
    class GLNTRenderModule final : public RenderModule
    {
    public:
        GLNTRenderModule();
        // Defined out of line, because RootSignature, PipelineObject and ParameterSet are only
        // declared above and unique_ptr needs the complete types where it destroys them.
        ~GLNTRenderModule() override;

        void Init(const json& initData) override;
        void Execute(double deltaTime, CommandList* pCmdList) override;
        void OnResize(const ResolutionInfo& resInfo) override;

        // Returns a reference to the member, so a caller sees later changes and must not keep it
        // beyond the module's life.
        const LumGlntContextDescription& ContextDescription() const { return m_contextDescription; }
        // Only stores the flag; the call itself records no GPU work.
        void SetApplyReflections(bool apply) { m_applyReflections = apply; }

    private:
        LumErrorCode CreateContext();
        void         DestroyContext();
        void         PreLighting();
        void         PostLighting();

        float m_savedSpecularIBLFactor = 1.0f;
        bool  m_specularSaved          = false;

        bool     m_applyReflections          = true;
        bool     m_showReflectionTarget      = false;
        float    m_intensity                 = 1.0f;
        int32_t  m_maxTraversalIterations    = 128;
        int32_t  m_minTraversalOccupancy     = 4;
        int32_t  m_mostDetailedMip           = 0;
        float    m_depthBufferThickness      = 0.015f;
        float    m_roughnessThreshold        = 0.2f;
        float    m_temporalStability         = 0.7f;
        float    m_temporalVarianceThreshold = 0.0f;
        bool     m_varianceGuidedTracing     = true;
        int32_t  m_samplesPerQuadIndex       = 0;
        uint32_t m_samplesPerQuad            = 1;

        // These are raw pointers, so the end of the member frees nothing; the unique_ptr members
        // below do own their objects.
        Texture*       m_pColorTarget        = nullptr;
        Texture*       m_pDepthTarget        = nullptr;
        Texture*       m_pOutputTarget       = nullptr;
        Texture*       m_pAlbedoTarget       = nullptr;
        Texture*       m_pMotionVectorTarget = nullptr;
        Texture*       m_pNormalTarget       = nullptr;
        Texture*       m_pMaterialTarget     = nullptr;
        const Texture* m_pSpecularIBLTexture = nullptr;
        const Texture* m_pBrdfLutTexture     = nullptr;
        const RasterView* m_pColorRasterView = nullptr;

        SamplerDesc                     m_applySamplerDesc;
        std::unique_ptr<RootSignature>  m_pApplyRootSignature;
        std::unique_ptr<PipelineObject> m_pApplyPipeline;
        std::unique_ptr<ParameterSet>   m_pApplyParameters;

        UISection                       m_uiSection;
        std::vector<char>               m_scratch;
        LumGlntContextDescription       m_contextDescription = {};
        std::unique_ptr<LumGlntContext> m_context;
        bool                            m_contextCreated = false;
    };

} // namespace vessra
