#pragma once

#include "rendermodules/material/material_free_slot_fallback.h"
#include "rendermodules/material/material_pipeline_cache.h"

#include "core/content_listener.h"
#include "core/render_module.h"

#include <array>
#include <memory>

namespace vessra
{
    class ParameterSet;
    class RasterView;
    class RootSignature;
    class Texture;

    // Rasterises every opaque surface of the loaded content into the G-buffer ("gbuffer.h"
    // describes the encoding): albedo, normal, ambient occlusion with roughness and metallic,
    // motion vectors when the configuration names this module for them, and depth.
    class GBufferRenderModule : public RenderModule, public ContentListener
    {
    public:
        // Texture table and sampler table sizes of the pass.
        static constexpr uint32_t kTextureSlotLimit = 1000;
        static constexpr uint32_t kSamplerLimit     = 20;
        // Every vertex stream except the texture coordinates, which the material's textures add.
        static constexpr uint32_t kBaseAttributeMask = 0x7E7;

        GBufferRenderModule();
        ~GBufferRenderModule() override;

        void Init(const json& initData) override;
        void Execute(double deltaTime, CommandList* pCmdList) override;

        void OnNewContentLoaded(ContentBlock* pContentBlock) override;
        void OnContentUnloaded(ContentBlock* pContentBlock) override;

        bool WritesMotionVectors() const { return m_motionVectors; }
        bool UsesVariableShading() const { return m_variableShading; }
        const MaterialPipelineCache& GetCache() const { return *m_pCache; }

    private:
        std::unique_ptr<PipelineObject> BuildPipeline(const DefineList& defines, uint32_t attributeMask, const Surface& surface);
        Texture* RequireTarget(const wchar_t* name) const;

        bool m_variableShading = false;
        bool m_motionVectors   = false;

        Texture* m_pAlbedo              = nullptr; // render targets, not owned
        Texture* m_pNormal              = nullptr;
        Texture* m_pAoRoughnessMetallic = nullptr;
        Texture* m_pMotionVectors       = nullptr;
        Texture* m_pDepth               = nullptr;

        // Albedo, normal, AO-roughness-metallic, motion vectors (null when off), depth; the
        // allocator owns them.
        std::array<const RasterView*, 5> m_rasterViews = {};

        // Fill the tables' free registers on a device without partially bound descriptors; they
        // outlive the set that points at them.
        MaterialFreeSlotFallback               m_fallback;
        std::unique_ptr<RootSignature>         m_pRootSignature;
        std::unique_ptr<ParameterSet>          m_pParameters;
        std::unique_ptr<MaterialPipelineCache> m_pCache;
        bool                                   m_listening = false;
    };

} // namespace vessra
