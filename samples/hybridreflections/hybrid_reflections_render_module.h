#pragma once

#include "lum_classifier.h"
#include "lum_denoiser.h"
#include "lum_dwn.h"

#include "core/render_module.h"
#include "core/ui_section.h"
#include "render/sampler.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vessra
{
    class Buffer;
    class CommandList;
    class IndirectWorkload;
    class ParameterSet;
    class PipelineObject;
    class RasterView;
    class RootSignature;
    class Texture;

    // Bits of the mask the module hands to the classifier and to its passes.
    inline constexpr uint32_t kKrfMaskAlways             = 0x1u;
    inline constexpr uint32_t kKrfMaskHybridReflections  = 0x2u;
    inline constexpr uint32_t kKrfMaskHardwareRays       = 0x4u;
    inline constexpr uint32_t kKrfMaskDontReshade        = 0x20u;
    inline constexpr uint32_t kKrfMaskShowDebugTarget    = 0x2000u;
    inline constexpr uint32_t kKrfMaskShowReflection     = 0x8000u;
    inline constexpr uint32_t kKrfMaskAlwaysHigh         = 0x10000u;
    inline constexpr uint32_t kKrfMaskVisualizeHitCount  = 0x8000000u;
    inline constexpr uint32_t kKrfMaskVisualizePrimary   = 0x10000000u;
    inline constexpr uint32_t kKrfMaskVisualizerBits     = kKrfMaskShowReflection | kKrfMaskVisualizeHitCount | kKrfMaskVisualizePrimary;

    // The constant block b0 of the module's passes (576 bytes; the shaders read these offsets).
    struct ReflectionsFrameConstants
    {
        float    InvViewProjection[16];
        float    Projection[16];
        float    InvProjection[16];
        float    View[16];
        float    InvView[16];
        float    PrevViewProjection[16];
        float    PrevView[16];
        uint32_t FrameIndex;
        uint32_t MaxTraversalIntersections;
        uint32_t MinTraversalOccupancy;
        uint32_t MostDetailedMip;
        uint32_t SamplesPerQuad;
        uint32_t TemporalVarianceGuidedTracingEnabled;
        uint32_t Mask;
        uint32_t RandomSamplesPerPixel;
        uint32_t RenderWidth;
        uint32_t RenderHeight;
        uint32_t ReflectionWidth;
        uint32_t ReflectionHeight;
        uint32_t Reset;
        uint32_t Padding[3];
        float    TemporalStabilityFactor;
        float    ShaderScalar0;
        float    ShaderScalar1;
        float    GlobalRoughnessThreshold;
        float    HybridMissWeight;
        float    ShaderScalar2;
        float    HybridSpawnRate;
        float    ReflectionsBackfacingThreshold;
        float    VrtVarianceThreshold;
        float    ShaderScalar3;
        float    ShaderScalar4;
        float    ShaderScalar5;
        float    RtRoughnessThreshold;
        float    ShaderScalar6;
        float    IBLFactor;
        float    ShaderScalar7;
    };
    static_assert(sizeof(ReflectionsFrameConstants) == 576);
    static_assert(offsetof(ReflectionsFrameConstants, PrevView) == 384);
    static_assert(offsetof(ReflectionsFrameConstants, FrameIndex) == 448);
    static_assert(offsetof(ReflectionsFrameConstants, Mask) == 472);
    static_assert(offsetof(ReflectionsFrameConstants, RenderWidth) == 480);
    static_assert(offsetof(ReflectionsFrameConstants, Reset) == 496);
    static_assert(offsetof(ReflectionsFrameConstants, TemporalStabilityFactor) == 512);
    static_assert(offsetof(ReflectionsFrameConstants, RtRoughnessThreshold) == 560);
    static_assert(offsetof(ReflectionsFrameConstants, IBLFactor) == 568);

    // One side of the reflection size: the render size times the scale, truncated, at least 128.
    uint32_t ReflectionExtent(uint32_t renderExtent, float reflectionScale);
    // Mips of the full chain of a w x h texture: floor(log2(max(w, h))) + 1.
    uint32_t DepthHierarchyMipCount(uint32_t width, uint32_t height);
    // The mask bit of a visualizer option (0 for an unknown option).
    uint32_t VisualizerMaskBit(uint32_t visualizerIndex);
    // The mask after "Show Debug Target" changed to showDebugTarget.
    uint32_t MaskForDebugTarget(uint32_t mask, bool showDebugTarget, uint32_t visualizerIndex);
    // The mask after the visualizer changed to visualizerIndex.
    uint32_t MaskForVisualizer(uint32_t mask, uint32_t visualizerIndex);

    // The history textures a frame reads and writes: odd frames write the "0" textures, even
    // frames the "1" textures; the other one of each pair holds the previous frame.
    struct KrfParityNames
    {
        const wchar_t* RadianceA;
        const wchar_t* RadianceB;
        const wchar_t* VarianceA;
        const wchar_t* VarianceB;
        const wchar_t* HitCounterA;
        const wchar_t* HitCounterB;
    };
    KrfParityNames ParityNames(uint32_t frameIndex);

    // Saves the scene's specular image-based-lighting factor and zeroes it for the lighting
    // module, then puts it back after it.
    class SpecularIBLSwitch
    {
    public:
        explicit SpecularIBLSwitch(bool zeroForLighting)
            : m_zeroForLighting(zeroForLighting)
        {
        }

        void BeforeLighting(float& sceneFactor)
        {
            m_saved = sceneFactor;
            if (m_zeroForLighting)
                sceneFactor = 0.0f;
        }
        void AfterLighting(float& sceneFactor) const { sceneFactor = m_saved; }

    private:
        float m_saved = 1.0f;
        bool  m_zeroForLighting;
    };

    // Glossy reflections for the lit frame: the classifier effect sorts pixels into rays, the
    // module's passes trace them, the denoiser effect cleans them and a raster pass adds them to
    // the colour target. The single-pass downsampler builds the depth hierarchy.
    class HybridReflectionsRenderModule final : public RenderModule
    {
    public:
        HybridReflectionsRenderModule();
        ~HybridReflectionsRenderModule() override;

        void Init(const json& initData) override;
        void Execute(double deltaTime, CommandList* pCmdList) override;
        void OnResize(const ResolutionInfo& resInfo) override;

        uint32_t Mask() const { return m_mask; }
        uint32_t FrameIndex() const { return m_frameIndex; }
        bool     ResetPending() const { return m_resetHistory; }
        uint32_t ReflectionWidth() const { return m_reflectionWidth; }
        uint32_t ReflectionHeight() const { return m_reflectionHeight; }
        const std::array<SamplerDesc, 6>&     SamplerDescs() const { return m_samplerDescs; }
        const LumClassifierContextDescription& ClassifierDescription() const { return m_classifierDescription; }
        const LumDwnContextDescription&        DownsamplerDescription() const { return m_downsamplerDescription; }
        const LumDenoiserContextDescription&   DenoiserDescription() const { return m_denoiserDescription; }
        // The module's texture of that name (null for a name it does not own).
        Texture* KrfTexture(const std::wstring& name) const;
        // The frame constants of the last recorded frame.
        const ReflectionsFrameConstants& FrameConstants() const { return m_frameConstants; }

        // True once the scene's lighting textures are bound and the full frame runs.
        bool LightingTexturesBound() const { return m_pSpecularIBL != nullptr; }
        // What the UI's change callbacks do, for a value already stored.
        void SetShowDebugTarget(bool show);
        void SetVisualizer(uint32_t index);

        // The three execution callbacks' bodies.
        void CopyColorBuffer(CommandList* pCmdList);
        void PreLighting();
        void PostLighting();

    private:
        struct Pass
        {
            std::unique_ptr<RootSignature>  Signature;
            std::unique_ptr<PipelineObject> Pipeline;
            std::unique_ptr<ParameterSet>   Parameters;
        };

        void CheckRequirements() const;
        void CreateResources();
        void CreateEffectContexts();
        void DestroyEffectContexts();
        void BuildUI();
        void BuildApplyReflections();
        void BuildPrepareBlueNoise();
        void BuildHybridDeferred();
        void BuildPrepareIndirectHybrid();
        void BuildCopyDepth();
        void BindCopyDepthViews();
        void BindHybridDeferredViews();
        bool FillFrameConstants();
        void ExecutePrepareBlueNoise(CommandList* pCmdList);
        void ExecuteDepthDownsample(CommandList* pCmdList);
        void ExecuteClassifier(CommandList* pCmdList);
        void ExecuteIndirectArgsHybrid(CommandList* pCmdList);
        void ExecuteHybridDeferred(CommandList* pCmdList);
        void ExecuteDenoiser(CommandList* pCmdList);
        void ExecuteApplyReflections(CommandList* pCmdList);

        // Tuning values and frame state.
        uint32_t m_frameIndex                         = 0;
        bool     m_resetHistory                       = true; // the histories are unwritten at first
        float    m_shaderScalar0                      = 0.9f;
        float    m_temporalStabilityFactor            = 0.7f;
        float    m_shaderScalar1                      = 0.2f;
        uint32_t m_mostDetailedMip                    = 0;
        uint32_t m_samplesPerQuad                     = 4;
        bool     m_temporalVarianceGuidedTracingEnabled = false;
        float    m_reflectionScale                    = 1.0f;
        float    m_shaderScalar4                      = 0.03f;
        float    m_globalRoughnessThreshold           = 0.22f;
        float    m_rtRoughnessThreshold               = 0.22f;
        bool     m_dontReshade                        = false;
        bool     m_enableHybridReflections            = true;
        bool     m_showDebugTarget                    = false;
        uint32_t m_reflectionWidth                    = 128;
        uint32_t m_reflectionHeight                   = 128;
        float    m_hybridMissWeight                   = 0.5f;
        float    m_hybridSpawnRate                    = 0.02f;
        float    m_vrtVarianceThreshold               = 0.02f;
        float    m_shaderScalar3                      = 0.01f;
        float    m_reflectionsBackfacingThreshold     = 1.0f;
        uint32_t m_randomSamplesPerPixel              = 32;
        float    m_shaderScalar2                      = 100.0f;
        float    m_shaderScalar5                      = 5.0f;
        uint32_t m_minTraversalOccupancy              = 0;
        uint32_t m_maxTraversalIntersections          = 128;
        float    m_shaderScalar7                      = 30.0f;
        float    m_shaderScalar6                      = 1.3f;
        int32_t  m_visualizerIndex                    = 0; // the UI's combo takes an int32_t
        uint32_t m_mask                               = 0;

        // Render size the effect contexts were made for; a resize while disabled leaves them old.
        uint32_t m_contextWidth  = 0;
        uint32_t m_contextHeight = 0;

        // The reflections replace the lighting's specular IBL once the module has the scene's
        // lighting textures; until then the lighting keeps it.
        SpecularIBLSwitch m_specularIBL{ true };
        bool              m_specularZeroed = false;

        // The scene's lighting textures, bound once the scene has them (not owned).
        const Texture* m_pSpecularIBL = nullptr;
        const Texture* m_pBRDFLut     = nullptr;

        // Framework targets (not owned).
        const RasterView* m_pColorRasterView = nullptr;
        Texture*    m_pColorTarget        = nullptr;
        Texture*    m_pDepthTarget        = nullptr;
        Texture*    m_pReflectionOutput   = nullptr;
        Texture*    m_pMotionVectors      = nullptr;
        Texture*    m_pNormal             = nullptr;
        Texture*    m_pAlbedo             = nullptr;
        Texture*    m_pAoRoughnessMetallic = nullptr;

        // Owned by the dynamic resource pool.
        Texture* m_pDepthHierarchy     = nullptr;
        Texture* m_pExtractedRoughness = nullptr;
        Texture* m_pHistoryColor       = nullptr;
        Texture* m_pRadiance[2]        = {};
        Texture* m_pVariance[2]        = {};
        Texture* m_pHitCounter[2]      = {};
        Texture* m_pBlueNoise          = nullptr;
        Texture* m_pDebugImage         = nullptr;
        Buffer*  m_pRayList            = nullptr;
        Buffer*  m_pHWRayList          = nullptr;
        Buffer*  m_pDenoiserTileList   = nullptr;
        Buffer*  m_pRayCounter         = nullptr;
        Buffer*  m_pIndirectArgs       = nullptr;
        Buffer*  m_pSobol              = nullptr;
        Buffer*  m_pRankingTile        = nullptr;
        Buffer*  m_pScramblingTile     = nullptr;
        bool     m_tablesReadable      = false; // the three tables left CopyDest

        std::array<SamplerDesc, 6> m_samplerDescs;
        ReflectionsFrameConstants  m_frameConstants = {};

        Pass                              m_applyReflections;
        Pass                              m_prepareBlueNoise;
        Pass                              m_hybridDeferred;
        Pass                              m_prepareIndirectHybrid;
        Pass                              m_copyDepth;
        std::unique_ptr<IndirectWorkload> m_hybridDeferredWorkload;

        UISection                                       m_uiSection;
        std::vector<uint8_t>                            m_scratch;
        LumInterface                                    m_effectsInterface       = {};
        LumDenoiserContextDescription                   m_denoiserDescription    = {};
        LumClassifierContextDescription                 m_classifierDescription  = {};
        LumDwnContextDescription                        m_downsamplerDescription = {};
        std::unique_ptr<LumDenoiserContext>             m_denoiserContext;
        std::unique_ptr<LumClassifierContext>           m_classifierContext;
        std::unique_ptr<LumDwnContext>                  m_downsamplerContext;
        bool                                            m_contextsCreated = false;
    };

} // namespace vessra
