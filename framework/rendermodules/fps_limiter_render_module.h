#pragma once

#include "fps_limiter_pacing.h"

#include "core/render_module.h"
#include "core/ui_section.h"

#include <cstdint>
#include <memory>

namespace vessra
{
    class Buffer;
    class ParameterSet;
    class PipelineObject;
    class RootSignature;

    // Holds the frame rate at or below a target: either by sleeping on the main thread until a
    // whole frame period has passed (CPU method), or by adding a busy compute pass whose length
    // adapts until the measured GPU frame time matches the period (GPU method).
    class FPSLimiterRenderModule : public RenderModule
    {
    public:
        // The work buffer: 1 MiB of 32-bit words, one per shader thread.
        static constexpr uint32_t kWorkBufferSize   = 1u << 20;
        static constexpr uint32_t kWorkBufferStride = 4;
        // Thread groups of the busy pass: 32768 groups of 8 threads cover the buffer's words.
        static constexpr uint32_t kDispatchGroups   = 32768;
        // Range of the "Target FPS" slider.
        static constexpr int32_t  kMinTargetFPS     = 5;
        static constexpr int32_t  kMaxTargetFPS     = 240;

        FPSLimiterRenderModule();
        ~FPSLimiterRenderModule() override;

        void Init(const json& initData) override;
        void Execute(double deltaTime, CommandList* pCmdList) override;

        bool    IsLimiterEnabled() const { return m_enabled; }
        bool    UsesGPUMethod() const { return m_gpuMethod; }
        int32_t GetTargetFPS() const { return m_targetFPS; }
        const GPULimiterController& GetGPUController() const { return m_gpuController; }

    private:
        void LimitOnCPU();
        void LimitOnGPU(CommandList* pCmdList);

        std::unique_ptr<RootSignature>  m_pRootSignature;
        std::unique_ptr<PipelineObject> m_pPipelineObj;
        std::unique_ptr<ParameterSet>   m_pParameters;
        std::unique_ptr<Buffer>         m_pWorkBuffer;
        GPULimiterController            m_gpuController;
        UISection                       m_uiSection;
        bool                            m_enabled   = false;
        bool                            m_gpuMethod = true;
        int32_t                         m_targetFPS = 240;
    };

} // namespace vessra
