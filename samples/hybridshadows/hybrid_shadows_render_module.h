#pragma once

#include "hybrid_shadows_frame_math.h"

#include "lum_classifier.h"
#include "lum_denoiser.h"

#include "core/render_module.h"
#include "core/ui_section.h"
#include "render/barrier.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace vessra
{
    class Buffer;
    class IndirectWorkload;
    class ParameterSet;
    class PipelineObject;
    class ResourceView;
    class RootSignature;
    class Texture;

    // Framework states the module keeps its resources in: between frames, and while its frame
    // passes run. The mask is sampled by the lighting and translucency passes between frames.
    struct HybridShadowsResourceStates
    {
        ResourceState BetweenFrames;
        ResourceState DuringPasses;
    };
    inline constexpr HybridShadowsResourceStates kShadowMaskStates     = { ResourceState::ShaderResource, ResourceState::UnorderedAccess };
    inline constexpr HybridShadowsResourceStates kRayHitStates         = { ResourceState::UnorderedAccess, ResourceState::UnorderedAccess };
    inline constexpr HybridShadowsResourceStates kWorkQueueCountStates = { ResourceState::CopyDest, ResourceState::UnorderedAccess };
    inline constexpr HybridShadowsResourceStates kDispatchArgsStates   = { ResourceState::IndirectArgument, ResourceState::UnorderedAccess };

    // Replaces the sun's shadow-map lookup by a screen-space shadow mask: the classifier decides
    // per 8 x 4 tile from the cascades, the tiles it cannot decide are ray traced against the
    // scene's acceleration structure, and the shadow denoiser (or a plain resolve) writes the mask
    // that the lighting binds in place of the shadow maps.
    class HybridShadowsRenderModule final : public RenderModule
    {
    public:
        HybridShadowsRenderModule();
        ~HybridShadowsRenderModule() override;

        void Init(const json& initData) override;
        void Execute(double deltaTime, CommandList* pCmdList) override;
        void OnResize(const ResolutionInfo& resInfo) override;

        // The execution callback after "TranslucencyRenderModule": the debug views.
        void TileDebugCallback(double deltaTime, CommandList* pCmdList);

        // create: creates both effect contexts at the render size; else waits for the GPU and
        // destroys them (classifier first).
        void CreateContexts(bool create);

        // For tests.
        bool           ContextsCreated() const { return m_contextsCreated; }
        const Texture* ShadowMask() const { return m_pShadowMaskTexture; }
        const Texture* BlueNoiseTexture() const { return m_blueNoiseTexture.get(); }
        const Texture* RayHitTexture() const { return m_pRayHitTexture; }
        const Buffer*  WorkQueue() const { return m_pWorkQueueBuffer; }
        void           SetRunHybridShadows(bool run) { m_runHybridShadows = run; }

    private:
        struct Pass
        {
            std::unique_ptr<RootSignature>  Signature;
            std::unique_ptr<PipelineObject> Pipeline;
            std::unique_ptr<ParameterSet>   Parameters;
        };

        void CreatePoolResources();
        void CreateBlueNoiseTexture();
        void CreatePasses();
        void CreateBackend();
        void DestroyContexts();
        // Whether the frame's light can be classified; fills the light fields of the description.
        bool SelectLight(LumClassifierShadowDispatchDescription& description);
        void ClearShadowMaskIfNew(CommandList* pCmdList);
        void TraceShadowRays(CommandList* pCmdList, const LumClassifierShadowDispatchDescription& classifier);
        void Denoise(CommandList* pCmdList);
        void Resolve(CommandList* pCmdList);

        Texture* m_pDepthTarget          = nullptr;
        Texture* m_pCopyDepthTexture     = nullptr; // pool resources
        Texture* m_pNormalTarget         = nullptr;
        Buffer*  m_pWorkQueueBuffer      = nullptr;
        Buffer*  m_pWorkQueueCountBuffer = nullptr;
        Buffer*  m_pDispatchArgsBuffer   = nullptr;
        Texture* m_pRayHitTexture        = nullptr;
        Texture* m_pShadowMaskTexture    = nullptr;
        Texture* m_pColorTarget          = nullptr;
        Texture* m_pMotionVectorTarget   = nullptr;

        int32_t m_classificationMode        = 1;
        int32_t m_tileCutOff                = 0;
        float   m_pcfOffset                 = 0.002f;
        int32_t m_debugMode                 = 0;
        bool    m_rejectLitPixels           = true;
        bool    m_useShadowMapsForRayLength = true;
        bool    m_runHybridShadows          = true;
        float   m_sunSolidAngle             = 0.25f;
        bool    m_useDenoiser               = true;

        float    m_tanHalfSunAngle    = 0.0f;
        uint32_t m_traceFrameCounter  = 0;
        uint32_t m_denoiserFrameIndex = 0;
        // The mask was (re)created and holds nothing yet.
        bool m_shadowMaskNew = true;
        // This frame's ray dispatch arguments were written.
        bool m_raysPrepared = false;

        UISection                         m_uiSection;
        std::unique_ptr<IndirectWorkload> m_traceWorkload;
        std::unique_ptr<Texture>          m_blueNoiseTexture;
        std::unique_ptr<ResourceView>     m_shadowMaskClearView;
        Pass                              m_copyDepthPass;
        Pass                              m_tracePass;
        Pass                              m_resolvePass;
        Pass                              m_debugTilesPass;
        Pass                              m_debugRayTracingPass;
        Pass                              m_prepareRaysPass;

        std::vector<uint8_t>                 m_scratch;
        LumClassifierContextDescription      m_classifierDescription = {};
        LumDenoiserContextDescription        m_denoiserDescription   = {};
        std::unique_ptr<LumClassifierContext> m_classifierContext;
        std::unique_ptr<LumDenoiserContext>   m_denoiserContext;
        bool                                 m_contextsCreated = false;
    };

} // namespace vessra
