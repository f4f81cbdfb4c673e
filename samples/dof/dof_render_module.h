#pragma once

#include "lum_dof.h"

#include "core/render_module.h"
#include "core/ui_section.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace vessra
{
    class CameraComponent;
    class Texture;
    struct BoundingBox;
    struct Mat4;

    // The context flags: the output is the colour input (pre-initialised), ring merging unless
    // switched off, reversed depth with the configuration's inverted depth.
    LumDofContextFlags DofContextFlags(bool ringMerging, bool invertedDepth);

    // The "Focus Distance" slider's maximum: 1.2 x the farthest distance ahead of the camera of a
    // bounding-box corner (at least 0.1), never below the current focus. An empty box keeps
    // currentMaximum. inverseView: the camera's camera-to-world matrix (it looks down -Z).
    float FocusDistanceMaximum(const BoundingBox& bounds, const Mat4& inverseView, float focusDistance, float currentMaximum);

    // Applies the depth-of-field effect to the lit colour target in place, with a thin-lens camera
    // model driven by aperture, sensor size and focus distance from the UI section.
    class DoFRenderModule final : public RenderModule
    {
    public:
        // The effects library's context calls, replaceable by tests that record them.
        struct EffectCalls
        {
            LumErrorCode (*Create)(LumDofContext*, const LumDofContextDescription*) = lumDofContextCreate;
            LumErrorCode (*Destroy)(LumDofContext*)                                = lumDofContextDestroy;
        };

        DoFRenderModule();
        ~DoFRenderModule() override;

        void Init(const json& initData) override;
        // Enabling after a resize that happened while disabled re-creates the context at the new size.
        void EnableModule(bool enabled) override;
        void Execute(double deltaTime, CommandList* pCmdList) override;
        void OnResize(const ResolutionInfo& resInfo) override;

        // Waits for the GPU, then destroys and creates the context from the current settings.
        void RecreateContext();

        void SetEffectCalls(const EffectCalls& calls) { m_effectCalls = calls; }
        // The description the current context was created with.
        const LumDofContextDescription& ContextDescription() const { return m_contextDescription; }

    private:
        void FillDescription();
        void CreateContext();
        void DestroyContext();
        void UpdateFocusRange(const CameraComponent& camera);

        float   m_aperture      = 0.01f;
        float   m_focusDistance = 2.0f;
        float   m_sensorSize    = 0.02f;
        float   m_blurSizeLimit = 0.01f;
        int32_t m_quality       = 10;
        bool    m_ringMerging   = false;
        float   m_focusMaximum  = 120.0f;

        UISection m_uiSection;
        Texture*  m_pColorTarget = nullptr;
        Texture*  m_pDepthTarget = nullptr;

        EffectCalls                    m_effectCalls;
        std::vector<uint8_t>           m_scratch;
        LumDofContextDescription       m_contextDescription = {};
        std::unique_ptr<LumDofContext> m_context;
        bool                           m_contextCreated = false;
    };

} // namespace vessra
