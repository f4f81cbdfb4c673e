#pragma once

#include "core/render_module.h"
#include "core/ui_section.h"

#include <cstdint>
#include <memory>

namespace vessra
{
    class ParameterSet;
    class PipelineObject;
    class RootSignature;
    class Texture;

    // Sub-pixel camera offset in normalised device coordinates.
    struct TAAJitter
    {
        float X = 0.0f;
        float Y = 0.0f;
    };

    // Sides of the passes' square thread groups.
    inline constexpr uint32_t kTAAThreadGroupSize       = 16;
    inline constexpr uint32_t kTAASharpenThreadGroupSize = 8;

    // Temporal anti-aliasing of the main colour target: the camera is jittered by a 16-step
    // Halton (2, 3) sequence, the current frame is resolved against a history reprojected with the
    // motion vectors and clamped to the current neighbourhood, and a sharpening pass writes the
    // result back to the colour target and refreshes the history.
    class TAARenderModule : public RenderModule
    {
    public:
        TAARenderModule();
        ~TAARenderModule() override;

        void Init(const json& initData) override;
        void EnableModule(bool enabled) override;
        void Execute(double deltaTime, CommandList* pCmdList) override;
        void OnResize(const ResolutionInfo& resInfo) override;

        // Advances index one step of the 16-step sequence and returns the offset for a scene
        // rendered at width x height: half a pixel peak to peak on each axis.
        static TAAJitter CalculateJitter(uint32_t width, uint32_t height, int32_t& index);

        bool IsTAAEnabled() const { return m_enableTAA; }
        void SetTAAEnabled(bool enabled) { m_enableTAA = enabled; }
        bool IsFirstFrame() const { return m_firstFrame; }

    private:
        void InitTAA();
        void InitPost();
        void StepCameraJitter();

        bool    m_enableTAA   = true;
        bool    m_firstFrame  = true;
        int32_t m_jitterIndex = 0; // of this module's sequence
        // Set by an off-to-on EnableModule; the section is handed to the UI at the next Execute,
        // which may not happen inside a UI callback.
        bool m_registerUIPending = false;
        bool m_uiRegistered      = false;

        Texture* m_pColorTarget   = nullptr; // not owned
        Texture* m_pDepthTarget   = nullptr;
        Texture* m_pHistoryTarget = nullptr;
        Texture* m_pMotionVectors = nullptr;
        Texture* m_pOutputTarget  = nullptr;

        std::unique_ptr<RootSignature>  m_pRootSignature;
        std::unique_ptr<PipelineObject> m_pFirstPipeline;
        std::unique_ptr<PipelineObject> m_pMainPipeline;
        std::unique_ptr<ParameterSet>   m_pParameters;

        std::unique_ptr<RootSignature>  m_pPostRootSignature;
        std::unique_ptr<PipelineObject> m_pPostPipeline;
        std::unique_ptr<ParameterSet>   m_pPostParameters;

        UISection m_uiSection;
    };

} // namespace vessra
