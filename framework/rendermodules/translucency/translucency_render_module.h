#pragma once

#include "rendermodules/material/material_free_slot_fallback.h"
#include "rendermodules/material/material_pipeline_cache.h"

#include "core/content_listener.h"
#include "core/math/vector_math.h"
#include "core/render_module.h"
#include "render/pipeline_desc.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace vessra
{
    class Entity;
    class IndirectWorkload;
    class ParameterSet;
    class ParticleSystem;
    class RasterView;
    class RootSignature;
    class Texture;

    // One extra render target a sample lets translucent draws write, with its blend state.
    struct TranslucencyExtensionTarget
    {
        Texture*  pTexture = nullptr; // not owned
        BlendDesc Blend;
    };

    // What a sample adds to the pass: extra targets, and HLSL text handed to the pipelines as the
    // ADDITIONAL_TRANSLUCENT_OUTPUTS and ADDITIONAL_TRANSLUCENT_EXPORTS defines.
    struct TranslucencyShaderExtension
    {
        std::vector<TranslucencyExtensionTarget> Targets;
        std::wstring                             OutputDeclarations;
        std::wstring                             ExportCode;
    };

    // Block b0 of the particle pass (192 bytes).
    struct ParticleRenderConstants
    {
        Mat4     Projection;
        Mat4     InverseProjection;
        Vec4     LightColor         = { 0.8f, 0.8f, 0.7f, 0.0f };
        Vec4     AmbientColor       = { 0.2f, 0.2f, 0.3f, 0.0f };
        Vec4     LightDirectionView;
        uint32_t ScreenWidth        = 0;
        uint32_t ScreenHeight       = 0;
        uint32_t Padding[2]         = {};
    };
    static_assert(sizeof(ParticleRenderConstants) == 192, "the particle pass reads a 192-byte block");

    // Block b3 of the translucency pass.
    struct TranslucencyIBLFactors
    {
        float IBLFactor         = 1.0f;
        float SpecularIBLFactor = 1.0f;
    };

    // View depth of a point for back-to-front ordering: w of viewProjection x world x point
    // (point with w 1); larger is farther under a perspective projection.
    float TranslucencySortKey(const Mat4& viewProjection, const Mat4& world, const Vec4& point);

    // One draw of the pass, in order.
    struct TranslucentDraw
    {
        bool   Particle = false; // a particle spawner, else a surface
        size_t Index    = 0;     // into the keys it came from
    };

    // The pass's draw order: both lists farthest first, merged so that a spawner whose key equals
    // a surface's is drawn before it.
    std::vector<TranslucentDraw> MergeTranslucentDraws(const std::vector<float>& surfaceKeys, const std::vector<float>& particleKeys);

    // Bit i set for every emitter i (modulo 32) with the Reactive flag.
    uint64_t GetReactiveFlags(const ParticleSystem& system);

    // The defines of a particle pipeline: REACTIVE_FLAGS only for a non-zero mask, and the
    // extension's output and export text whenever it has them (its targets are blended into
    // whatever the mask).
    DefineList MakeParticleDefines(uint64_t reactiveFlags, const std::wstring& outputs, const std::wstring& exports);

    // Draws the blended surfaces of the loaded content and every simulated particle spawner,
    // back to front, over the lit colour target; the depth target is tested, not written, and
    // sampled by the particles for soft edges.
    class TranslucencyRenderModule : public RenderModule, public ContentListener
    {
    public:
        static constexpr uint32_t kTextureSlotLimit   = 1000;
        static constexpr uint32_t kSamplerLimit       = 20;
        static constexpr uint32_t kBaseAttributeMask  = 0x7E7;
        static constexpr uint32_t kMaxShadowMaps      = 15;
        static constexpr uint32_t kFirstMaterialSlot  = 18;
        static constexpr uint32_t kFirstMaterialSampler = 4;

        TranslucencyRenderModule();
        ~TranslucencyRenderModule() override;

        void Init(const json& initData) override;
        void Execute(double deltaTime, CommandList* pCmdList) override;

        void OnNewContentLoaded(ContentBlock* pContentBlock) override;
        void OnContentUnloaded(ContentBlock* pContentBlock) override;

        // Call after Init and before content loads: pipelines built earlier stay without it.
        void SetShaderExtension(const TranslucencyShaderExtension& extension);

        // Spawners drawn by the pass, and particle pipelines built so far.
        size_t GetParticleDrawCount() const;
        size_t GetParticlePipelineCount() const;
        const MaterialPipelineCache& GetCache() const { return *m_pCache; }

    private:
        struct ParticlePipelineInfo
        {
            std::unique_ptr<PipelineObject> Pipeline;
            uint64_t                        ReactiveFlags = 0;
        };

        struct ParticleDrawInfo
        {
            float                 SortKey         = 0.0f;
            const Entity*         pOwner          = nullptr;
            ParticleSystem*       pParticleSystem = nullptr;
            const PipelineObject* pPipeline       = nullptr;
            bool                  DrawThisFrame   = false;
        };

        struct SurfaceDraw
        {
            float                      SortKey = 0.0f;
            const PipelineSurfaceInfo* pInfo   = nullptr;
            const PipelineSurfaceGroup* pGroup = nullptr;
        };

        std::unique_ptr<PipelineObject> BuildSurfacePipeline(const DefineList& defines, uint32_t attributeMask, const Surface& surface);
        std::unique_ptr<PipelineObject> BuildParticlePipeline(uint64_t reactiveFlags);
        void AddColorFormatsAndBlends(PipelineDesc& desc, const BlendDesc& colorBlend, bool alwaysIndependent) const;
        void BindSceneTextures();
        void DrawSurface(CommandList* pCmdList, const SurfaceDraw& draw);
        void DrawParticles(CommandList* pCmdList, const ParticleDrawInfo& draw);

        bool m_variableShading = false;

        Texture* m_pColorTarget = nullptr; // not owned
        Texture* m_pDepthTarget = nullptr;
        // Colour view, one view per extension target, the depth view last.
        std::vector<const RasterView*>           m_rasterViews;
        std::vector<TranslucencyExtensionTarget> m_extensionTargets;
        std::wstring                             m_outputDeclarations;
        std::wstring                             m_exportCode;

        TranslucencyIBLFactors m_iblFactors;

        // Registers with nothing loaded yet: IBL, shadow maps, a spawner's missing atlas. They
        // outlive the parameter sets that point at them.
        std::unique_ptr<Texture> m_pDefaultTexture;
        std::unique_ptr<Texture> m_pDefaultCube;
        std::unique_ptr<Texture> m_pDefaultShadowMap;
        std::unique_ptr<Texture> m_pDefaultAtlas;
        // Fill the material tables' free registers on a device without partially bound
        // descriptors; they outlive the set that points at them.
        MaterialFreeSlotFallback m_fallback;

        std::unique_ptr<RootSignature>         m_pRootSignature;
        std::unique_ptr<ParameterSet>          m_pParameters;
        std::unique_ptr<RootSignature>         m_pParticleRootSignature;
        std::unique_ptr<ParameterSet>          m_pParticleParameters;
        std::unique_ptr<MaterialPipelineCache> m_pCache;
        std::unique_ptr<IndirectWorkload>      m_pIndirectWorkload;

        std::vector<const Texture*> m_boundSceneTextures; // t0 .. t17 as last set

        // Guards the particle pipelines and draw records (the cache guards the surfaces).
        mutable std::mutex                m_mutex;
        std::vector<ParticlePipelineInfo> m_particlePipelines;
        std::vector<ParticleDrawInfo>     m_particleDraws;
        bool                              m_listening = false;
    };

} // namespace vessra
