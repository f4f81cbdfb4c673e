#pragma once

#include "core/render_module.h"
#include "core/ui_section.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vessra
{
    class ParameterSet;
    class PipelineObject;
    class RootSignature;
    class Sampler;
    class Texture;

    // The constant block of "upscalecs.hlsl" (b0).
    struct UpscaleConstants
    {
        uint32_t Method           = 1; // UpscaleMethod
        float    InvRenderWidth   = 1.0f;
        float    InvRenderHeight  = 1.0f;
        float    InvDisplayWidth  = 1.0f;
        float    InvDisplayHeight = 1.0f;
    };
    static_assert(sizeof(UpscaleConstants) == 20, "the shader reads a 20-byte block");

    enum UpscaleMethod : int32_t
    {
        UpscaleMethodPoint    = 1,
        UpscaleMethodBilinear = 2,
        UpscaleMethodBicubic  = 3,
    };

    // Side of the passes' square thread group.
    inline constexpr uint32_t kUpscaleThreadGroupSize = 32;

    // The plain upscalers: point sampling, bilinear filtering and Catmull-Rom bicubic filtering
    // of the render-size colour into the display-size colour target. Each frame the colour is
    // copied aside, since the pass writes the target that holds its input.
    class UpscaleRenderModule : public RenderModule
    {
    public:
        UpscaleRenderModule();
        ~UpscaleRenderModule() override;

        void Init(const json& initData) override;
        void EnableModule(bool enabled) override;
        void Execute(double deltaTime, CommandList* pCmdList) override;
        void OnResize(const ResolutionInfo& resInfo) override;

        // 1 point, 2 bilinear, 3 bicubic; set before enabling.
        void    SetMethod(int32_t method) { m_method = method; }
        int32_t GetMethod() const { return m_method; }
        float   GetUpscaleRatio() const { return m_upscaleRatio; }

    private:
        void ApplyPreset();

        int32_t m_method         = UpscaleMethodPoint;
        float   m_upscaleRatio   = 2.0f;
        int32_t m_scalePreset    = 2; // "Performance (2x)"
        bool    m_customScale    = false;
        // Set by an off-to-on EnableModule; the section is handed to the UI at the next Execute,
        // which may not happen inside a UI callback.
        bool m_registerUIPending = false;
        bool m_uiRegistered      = false;

        UpscaleConstants m_constants;

        Texture* m_pColorTarget  = nullptr; // not owned
        Texture* m_pIntermediate = nullptr; // owned by the resource pool

        std::unique_ptr<Sampler>        m_pPointSampler;
        std::unique_ptr<Sampler>        m_pLinearSampler;
        std::unique_ptr<RootSignature>  m_pRootSignature;
        std::unique_ptr<RootSignature>  m_pBicubicRootSignature;
        std::unique_ptr<PipelineObject> m_pPipeline;
        std::unique_ptr<PipelineObject> m_pBicubicPipeline;
        std::unique_ptr<ParameterSet>   m_pParameters;
        std::unique_ptr<ParameterSet>   m_pBicubicParameters;

        UISection                m_uiSection;
        std::vector<std::string> m_presetNames;
    };

} // namespace vessra
