#pragma once

#include "lum_blur.h"

#include "core/render_module.h"
#include "core/ui_section.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace vessra
{
    class GPUResource;
    class ParameterSet;
    class PipelineObject;
    class RootSignature;
    class Texture;

    // Blurs the lit colour target every frame with the effects library's blur or one of the
    // sample's own Gaussian filters; in compare mode it runs two of them and writes their scaled
    // difference to the colour target instead.
    class BlurRenderModule final : public RenderModule
    {
    public:
        // Entries of the "Algorithm" and "Compare Algorithm" combos.
        enum Algorithm : int32_t
        {
            kNone                       = 0,
            kLumoraBlur                 = 1,
            kSinglePassBoxFilter        = 2,
            kMultiPassSeparable         = 3,
            kMultiPassSeparableTranspose = 4,
        };
        // Entries of the precision combos.
        enum Precision : int32_t
        {
            kFP16 = 0,
            kFP32 = 1,
        };
        // The two effect contexts.
        enum Context : uint32_t
        {
            kMainContext    = 0,
            kCompareContext = 1,
            kContextCount   = 2,
        };

        // The effects library's blur calls, replaceable by tests that record them.
        struct EffectCalls
        {
            LumErrorCode (*Create)(LumBlurContext*, const LumBlurContextDescription*)     = lumBlurContextCreate;
            LumErrorCode (*Dispatch)(LumBlurContext*, const LumBlurDispatchDescription*) = lumBlurContextDispatch;
            LumErrorCode (*Destroy)(LumBlurContext*)                                     = lumBlurContextDestroy;
        };

        BlurRenderModule();
        ~BlurRenderModule() override;

        void Init(const json& initData) override;
        void Execute(double deltaTime, CommandList* pCmdList) override;
        void OnResize(const ResolutionInfo& resInfo) override;

        // Creates each context not yet created; a context whose creation fails stays not created
        // (logged), and its algorithm then runs as a pass-through.
        void CreateContexts();
        // Waits for the GPU and destroys the created contexts.
        void DestroyContexts();

        void SetEffectCalls(const EffectCalls& calls) { m_effectCalls = calls; }
        bool ContextCreated(Context which) const { return m_contexts[which].Created; }

    private:
        // The settings of one side: main or compare.
        struct AlgorithmSettings
        {
            int32_t Algorithm;
            int32_t Sigma;      // index into the sigmas list
            int32_t KernelSize; // index into the kernel sizes list
            int32_t Precision;
        };

        struct BlurContext
        {
            std::unique_ptr<LumBlurContext> Block = std::make_unique<LumBlurContext>();
            bool                            Created = false;
        };

        // Where an algorithm writes: the colour target, or one of the compare outputs.
        enum Output : uint32_t
        {
            kToColorTarget = 0,
            kToCompare1    = 1,
            kToCompare2    = 2,
            kOutputCount   = 3,
        };

        void CreateTextures();
        void BuildPipelines();
        void BuildParameterSets();

        void ExecuteAlgorithm(CommandList* pCmdList, const AlgorithmSettings& settings, Output output);
        void ExecuteLumoraBlur(CommandList* pCmdList, const AlgorithmSettings& settings, Output output);
        // One baseline pass: constants {source width, source height}, 8 x 8 groups over the source.
        void ExecuteBaselinePass(CommandList* pCmdList, PipelineObject* pPipeline, ParameterSet* pSet, const Texture* pSource);
        void ExecuteComparison(CommandList* pCmdList);
        Texture* OutputTexture(Output output) const;

        void OnAlgorithmChanged(int32_t previous);
        void OnCompareAlgorithmChanged(int32_t previous);
        void RecreateContexts();

        // UI values: combo indices as int32, as the combos bind them.
        AlgorithmSettings m_main    = { kLumoraBlur, 2, 6, kFP32 };
        AlgorithmSettings m_compare = { kLumoraBlur, 1, 2, kFP32 };
        bool              m_compareMode            = false;
        float             m_differenceFactor       = 1.0f;
        bool              m_mainSettingsEnabled    = true;
        bool              m_compareSettingsEnabled = false;
        UISection         m_uiSection;

        std::vector<uint8_t> m_scratch;
        LumInterface         m_interface = {};
        BlurContext          m_contexts[kContextCount];
        EffectCalls          m_effectCalls;
        uint32_t             m_kernelSizeCount = 0;

        // Owned by the dynamic resource pool; handed back in the destructor.
        Texture* m_pColorTarget         = nullptr;
        Texture* m_pInput               = nullptr;
        Texture* m_pCompareOutput1      = nullptr;
        Texture* m_pCompareOutput2      = nullptr;
        Texture* m_pPass1Output         = nullptr;
        Texture* m_pTransposePass1Output = nullptr;

        std::unique_ptr<RootSignature> m_rootSignature;
        std::unique_ptr<RootSignature> m_compareRootSignature;

        // Indexed sigma x 10 + kernel; the separable ones 2 x (sigma x 10 + kernel) + pass - 1.
        std::vector<std::unique_ptr<PipelineObject>> m_boxFilterFP16;
        std::vector<std::unique_ptr<PipelineObject>> m_boxFilterFP32;
        std::vector<std::unique_ptr<PipelineObject>> m_separableFP16;
        std::vector<std::unique_ptr<PipelineObject>> m_separableFP32;
        std::vector<std::unique_ptr<PipelineObject>> m_transposeFP16;
        std::vector<std::unique_ptr<PipelineObject>> m_transposeFP32;
        std::unique_ptr<PipelineObject>              m_passThrough;
        std::unique_ptr<PipelineObject>              m_comparePipeline;

        // Per output: pass-through and box filter read BLUR_Input; the two-pass filters have one
        // set per pass.
        std::unique_ptr<ParameterSet> m_directSets[kOutputCount];
        std::unique_ptr<ParameterSet> m_separableSets[kOutputCount][2];
        std::unique_ptr<ParameterSet> m_transposeSets[kOutputCount][2];
        std::unique_ptr<ParameterSet> m_compareSet;
    };

} // namespace vessra
