#pragma once

#include "lum_parallelsort.h"

#include "content/texture_loader.h"
#include "core/render_module.h"
#include "core/ui_section.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace vessra
{
    class Buffer;
    class CopyResource;
    class ParameterSet;
    class PipelineObject;
    class RasterView;
    class RootSignature;
    class Texture;

    // Sorts a buffer of shuffled keys with the parallel sort effect every frame and draws whether
    // the keys are in order: each display pixel compares one key with its index, read from the
    // validation image of the chosen key-buffer size.
    //
    // Options (all optional): "BufferResolution" (0 to 2, the key-buffer size), "RenderSortedKeys"
    // (bool) and "Seed" (an unsigned integer; without it every run shuffles differently).
    class ParallelSortRenderModule final : public RenderModule
    {
    public:
        static constexpr uint32_t kResolutionCount = 3;

        // The effects library's context calls, replaceable by tests that record them.
        struct EffectCalls
        {
            LumErrorCode (*Create)(LumParallelSortContext*, const LumParallelSortContextDescription*) = lumParallelSortContextCreate;
            LumErrorCode (*Destroy)(LumParallelSortContext*)                                         = lumParallelSortContextDestroy;
        };

        // Starts loading the validation images; the callback runs once, on any thread, with one
        // texture per entry (null for each that failed). The default goes to the content manager.
        using ImageLoader = std::function<void(const std::vector<TextureLoadInfo>&, TextureLoadCompletionCallback)>;

        ParallelSortRenderModule();
        ~ParallelSortRenderModule() override;

        // Returns once the validation images are loaded; a missing one ends the program.
        void Init(const json& initData) override;
        void Execute(double deltaTime, CommandList* pCmdList) override;
        void OnResize(const ResolutionInfo& resInfo) override;

        // Waits for the GPU, then destroys the sort context and creates it with the flags of
        // "Sort Payload" and "Use Indirect Execution".
        void RecreateContext();

        // Before Init.
        void SetEffectCalls(const EffectCalls& calls) { m_effectCalls = calls; }
        void SetImageLoader(ImageLoader loader) { m_imageLoader = std::move(loader); }

        LumParallelSortContextFlags ContextFlags() const;
        bool                        ContextExists() const { return m_contextExists; }
        Buffer*                     KeyBuffer() const { return m_pKeyBuffer; }
        Buffer*                     UnsortedKeyBuffer(uint32_t resolution) const { return m_resolutions[resolution].UnsortedKeys; }

    private:
        struct ResolutionData
        {
            Buffer*                       UnsortedKeys = nullptr; // owned by the dynamic resource pool
            std::unique_ptr<CopyResource> ShuffledKeys;           // the staging copy both key buffers are restored from
            const Texture*                ValidationImage = nullptr; // owned by the content manager
            // Filled on this module's first use of the resolution.
            bool UnsortedFilled = false;
        };

        void ReadOptions(const json& options);
        void CreateBackend();
        void CreateContext();
        void DestroyContext();
        void CreateKeyBuffers();
        void CreateVerificationPipeline();
        void LoadValidationImages();
        void CopyKeys(CommandList* pCmdList, CopyResource& source, Buffer& destination);
        void Sort(CommandList* pCmdList, uint32_t keyCount);
        void DrawVerification(CommandList* pCmdList, uint32_t resolution);

        // Key buffers of the largest size (the effect's maxEntries).
        Buffer* m_pKeyBuffer     = nullptr; // owned by the dynamic resource pool
        Buffer* m_pPayloadBuffer = nullptr; // owned by the dynamic resource pool
        std::array<ResolutionData, kResolutionCount> m_resolutions;

        std::vector<uint8_t>                      m_scratch;
        LumParallelSortContextDescription         m_contextDescription = {};
        std::unique_ptr<LumParallelSortContext>   m_context;
        bool                                      m_contextExists = false;
        EffectCalls                               m_effectCalls;

        // UI values.
        int32_t m_resolution       = 1; // 2560x1440
        bool    m_renderSortedKeys = false;
        bool    m_sortPayload      = false;
        bool    m_useIndirect      = false;
        std::optional<uint32_t> m_seed;
        UISection m_uiSection;

        std::unique_ptr<RootSignature>  m_rootSignature;
        std::unique_ptr<PipelineObject> m_pipeline;
        std::unique_ptr<ParameterSet>   m_parameterSet;
        Texture*                        m_pColorTarget     = nullptr;
        const RasterView*               m_pColorRasterView = nullptr;
        // What the parameter set holds, so it is rewritten only on a change.
        const Texture* m_pBoundImage = nullptr;
        const Buffer*  m_pBoundKeys  = nullptr;

        ImageLoader m_imageLoader;
    };

} // namespace vessra
