#pragma once

#include "lum_lens.h"

#include "core/render_module.h"
#include "core/ui_section.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace vessra
{
    class Texture;

    // Grain-seed state: frame time accumulated since the last step, and the seed.
    struct LensGrainSeed
    {
        double   Accumulated = 0.0;
        uint32_t Seed        = 0;
    };

    // Adds the frame time; once the sum reaches step the seed advances by one and the sum
    // restarts at 0 (no catch-up after a long frame). Returns the seed after the step.
    uint32_t AdvanceGrainSeed(LensGrainSeed& state, double frameTime, double step);

    // Applies the lens effect (grain, chromatic aberration, vignette) to the colour target every
    // frame: the target is copied into a render-size intermediate that the effect reads, and the
    // effect writes the target.
    class LensRenderModule final : public RenderModule
    {
    public:
        LensRenderModule();
        ~LensRenderModule() override;

        void Init(const json& initData) override;
        void Execute(double deltaTime, CommandList* pCmdList) override;
        void OnResize(const ResolutionInfo& resInfo) override;

        // The description the next context is created with (flags accumulate across creations).
        const LumLensContextDescription& ContextDescription() const { return m_contextDescription; }
        // Selects "Use FP32" (0) or "Use FP16" (1) as the "Lens Math" combo does.
        void SetLensMath(int32_t choice);

    private:
        void CreateContext();
        void DestroyContext();

        int32_t m_lensMath    = 0;
        float   m_grainScale  = 0.0f;
        float   m_grainAmount = 0.0f;
        float   m_chromAb     = 0.0f;
        float   m_vignette    = 0.0f;
        double  m_seedStep    = 0.02;

        Texture* m_pColorTarget  = nullptr;
        Texture* m_pIntermediate = nullptr; // owned by the dynamic resource pool

        UISection                       m_uiSection;
        std::vector<uint8_t>            m_scratch;
        LumLensContextDescription       m_contextDescription = {};
        std::unique_ptr<LumLensContext> m_context;
        bool                            m_contextCreated = false;
    };

} // namespace vessra
