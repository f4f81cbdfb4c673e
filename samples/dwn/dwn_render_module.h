#pragma once

#include "lum_dwn.h"

#include "core/render_module.h"
#include "core/ui_section.h"
#include "render/sampler.h"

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

    // Builds the mip chain of a cube map every frame with one of three downsamplers (multi-pass
    // pixel shader, multi-pass compute, the effects library's single pass) and draws every mip of
    // one slice onto the colour target.
    class DWNRenderModule final : public RenderModule
    {
    public:
        enum Downsampler : int32_t
        {
            kMultipassPS = 0,
            kMultipassCS = 1,
            kSinglePass  = 2,
        };

        // The effects library's context calls, replaceable by tests that record them.
        struct EffectCalls
        {
            LumErrorCode (*Create)(LumDwnContext*, const LumDwnContextDescription*) = lumDwnContextCreate;
            LumErrorCode (*Destroy)(LumDwnContext*)                                = lumDwnContextDestroy;
        };

        DWNRenderModule();
        ~DWNRenderModule() override;

        void Init(const json& initData) override;
        void Execute(double deltaTime, CommandList* pCmdList) override;
        void OnResize(const ResolutionInfo& resInfo) override;

        // The selected downsampler's passes alone (Execute adds the verification draw).
        void ExecuteDownsampler(CommandList* pCmdList);

        // Load completion (on the loader's worker): views, pipelines and parameter sets for the
        // texture, then the module is ready. textures[0] null: the load failed, the module stays
        // not ready.
        void TextureLoadComplete(const std::vector<const Texture*>& textures, void* additionalParams);

        void SetEffectCalls(const EffectCalls& calls) { m_effectCalls = calls; }
        // Tests hand the texture over through TextureLoadComplete instead of loading the file.
        void SetLoadsCubeMap(bool loads) { m_loadsCubeMap = loads; }
        bool ContextExists() const { return m_contextExists; }
        // The flags of the UI values, as the next context is created with.
        LumDwnContextFlags ContextFlags() const;

    private:
        struct DownsamplerPipeline
        {
            std::unique_ptr<RootSignature>             Signature;
            std::unique_ptr<PipelineObject>            Pipeline;
            std::vector<std::unique_ptr<ParameterSet>> Parameters;
        };

        void BuildMultipassPipeline(Downsampler which);
        void BuildVerificationPipeline();
        void ExecuteMultipassPS(CommandList* pCmdList);
        void ExecuteMultipassCS(CommandList* pCmdList);
        void ExecuteSinglePass(CommandList* pCmdList);
        void ExecuteVerification(CommandList* pCmdList);

        void CreateContext();
        void DestroyContext();
        void OnSelectionChanged(int32_t previous);
        void OnOptionChanged();

        uint32_t MipCount() const;
        uint32_t SliceCount() const;

        DownsamplerPipeline m_downsamplers[3];
        DownsamplerPipeline m_verification;

        // UI values (combo indices).
        int32_t m_selectedDownsampler = kSinglePass;
        int32_t m_sourceRead          = 0; // 0 load, 1 linear sampler
        int32_t m_waveInterop         = 0; // 0 group-shared memory, 1 wave operations
        int32_t m_math                = 0; // 0 non-packed, 1 packed
        int32_t m_sliceToView         = 0;
        UISection m_uiSection;

        std::vector<const RasterView*> m_rasterViews; // (mip - 1) + slice * (mip count - 1); not owned
        Texture*                       m_pTexture = nullptr;
        SamplerDesc                    m_samplerDesc;

        Texture*          m_pColorTarget     = nullptr;
        const RasterView* m_pColorRasterView = nullptr;

        std::vector<uint8_t>     m_scratch;
        LumDwnContextDescription m_contextDescription = {};
        std::unique_ptr<LumDwnContext> m_context;
        bool                     m_contextExists = false;
        // A failed create is not retried every frame; a new selection or option tries again.
        bool                     m_contextFailed = false;
        EffectCalls              m_effectCalls;
        bool                     m_loadsCubeMap = true;
    };

} // namespace vessra
