#pragma once

#include "rendermodules/material/material_free_slot_fallback.h"
#include "rendermodules/material/material_pipeline_cache.h"

#include "core/content_listener.h"
#include "core/render_module.h"
#include "core/ui_section.h"

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace vessra
{
    class LightComponent;
    class ParameterSet;
    class RasterView;
    class RootSignature;
    class ShadowMapResourcePool;

    // One atlas of the pool in which at least one of the module's lights has a cell.
    struct ShadowAtlasInfo
    {
        int32_t                      AtlasIndex = -1;
        std::vector<LightComponent*> LightComponents; // not owned; each light once, in order of arrival
        // Depth view of the whole atlas, requested on the main thread by the first frame that
        // draws it (the allocator is main-thread only); owned by the allocator.
        const RasterView* pRasterView = nullptr;
    };

    // Renders the depth-only shadow maps of every shadow-casting light of the loaded content into
    // cells of the framework's shadow-map atlases: one whole atlas per cascade of a directional
    // light, a quarter atlas per spot light, nothing for point lights.
    class RasterShadowRenderModule : public RenderModule, public ContentListener
    {
    public:
        static constexpr uint32_t kTextureSlotLimit = 200;
        static constexpr uint32_t kSamplerLimit     = 20;
        // Position, Color0, Weights0, Weights1, Joints0, Joints1; the albedo texture adds its UVs.
        static constexpr uint32_t kBaseAttributeMask = 0x7A1;
        // The split-point list and the scene's light record hold four cascades.
        static constexpr int32_t kMaxCascades = 4;

        RasterShadowRenderModule();
        ~RasterShadowRenderModule() override;

        void Init(const json& initData) override;
        void Execute(double deltaTime, CommandList* pCmdList) override;

        void OnNewContentLoaded(ContentBlock* pContentBlock) override;
        void OnContentUnloaded(ContentBlock* pContentBlock) override;

        // Gives the light a cell of 2048 / divisor texels per cascade (directional 1, spot 2).
        // The caller holds the module lock.
        void AcquireShadowMaps(LightComponent* pLight, uint32_t divisor);
        // Returns the light's cells. The caller holds the module lock.
        void ReleaseShadowMaps(LightComponent* pLight);

        // Change callback of the "Shadow" section: refits (and, when the count changed, re-rents)
        // every directional light's cascades.
        void UpdateCascades();
        // Registers or removes the "Shadow" section.
        void UpdateUI(bool directionalLightDrawn);

        // The pass's defines of a surface's material; returns the vertex streams it reads.
        static uint32_t AddShadowDefines(DefineList& defines, const Material& material, uint32_t surfaceAttributes);

        std::unique_lock<std::mutex>        Lock() const { return std::unique_lock<std::mutex>(m_mutex); }
        const std::vector<ShadowAtlasInfo>& GetAtlases() const { return m_atlases; }
        const MaterialPipelineCache&        GetCache() const { return *m_pCache; }
        int32_t                             GetNumCascades() const { return m_numCascades; }
        // Far ends of the cascades in percent of the scene diagonal (what the sliders edit).
        std::array<float, kMaxCascades>&    CascadeSplitPoints() { return m_cascadeSplitPoints; }
        bool&                               CameraPixelAlign() { return m_cameraPixelAlign; }
        const UISection&                    GetUISection() const { return m_uiSection; }
        bool                                IsUIRegistered() const { return m_uiRegistered; }

    private:
        std::unique_ptr<PipelineObject> BuildPipeline(const DefineList& defines, uint32_t attributeMask, const Surface& surface);
        void                            AddLight(LightComponent* pLight);
        void                            SetupDirectionalCascades(LightComponent* pLight);
        void                            UpdateSplitSliderFlags();
        void                            BuildUISection();

        int32_t            m_numCascades        = kMaxCascades;
        std::array<float, kMaxCascades> m_cascadeSplitPoints = { 10.0f, 20.0f, 60.0f, 100.0f };
        bool               m_cameraPixelAlign   = true;

        ShadowMapResourcePool* m_pPool = nullptr; // the framework's, not owned

        std::unique_ptr<RootSignature>         m_pRootSignature;
        std::unique_ptr<ParameterSet>          m_pParameters;
        std::unique_ptr<MaterialPipelineCache> m_pCache;
        // Fill the tables' free registers on a device without partially bound descriptors.
        MaterialFreeSlotFallback m_fallback;
        bool                     m_listening = false;

        // Guards the atlas list and the shadow fields of the module's lights. Taken before the
        // cache's lock and before the pool's, never after either.
        mutable std::mutex           m_mutex;
        std::vector<ShadowAtlasInfo> m_atlases;

        UISection m_uiSection;
        bool      m_cascadeCountEnabled = false; // the count only changes through the configuration
        bool      m_splitEnabled[3]     = {};
        bool      m_uiRegistered        = false;
    };

} // namespace vessra
