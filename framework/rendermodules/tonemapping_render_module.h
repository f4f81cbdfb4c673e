#pragma once

#include "core/framework_config.h"
#include "core/render_module.h"
#include "core/ui_section.h"
#include "render/resource_format.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace vessra
{
    class ParameterSet;
    class PipelineObject;
    class RootSignature;
    class Texture;

    // The constant block of "tonemapping.hlsl" (b0). Exposure and ToneMapper persist between
    // frames; the rest is refreshed every frame.
    struct ToneMappingConstants
    {
        float    Exposure     = 1.0f;
        int32_t  ToneMapper   = 0;    // index into kToneMapperNames
        float    MaxLuminance = 0.0f; // nits
        uint32_t DisplayMode  = 0;
        // Rec.709 to Rec.2020, column after column (ComputeGamutConversionMatrix's layout).
        float    GamutConversion[4][4] = {};
    };

    static_assert(sizeof(ToneMappingConstants) == 80, "the shader reads an 80-byte block");
    static_assert(offsetof(ToneMappingConstants, DisplayMode) == 12 && offsetof(ToneMappingConstants, GamutConversion) == 16,
                  "field offsets are those the shader reads");

    // The operators' UI labels, in shader index order.
    inline constexpr std::array<const char*, 6> kToneMapperNames = {
        "Orvane Tonemapper", "DX11DSK", "Reinhard", "Uncharted2Tonemap", "ACES", "No Tonemapper",
    };

    // Side of the shader's square thread group.
    inline constexpr uint32_t kToneMappingThreadGroupSize = 8;

    struct DispatchSize
    {
        uint32_t X = 1;
        uint32_t Y = 1;
        uint32_t Z = 1;
    };

    // Thread groups that cover a width x height target.
    DispatchSize GetToneMappingDispatchSize(uint32_t width, uint32_t height);

    // The scRGB modes take scene-linear colour: nothing is tone mapped for them.
    bool ToneMappingRecordsPass(DisplayMode displayMode);

    // The storage-image format qualifier of the shader for the colour target's format; null when
    // the pass cannot write that format.
    const wchar_t* GetToneMappingTargetFormatQualifier(ResourceFormat format);

    // Maps the main colour target "HDR11Color" in place to display values for the swap chain's
    // display mode, with the exposure and the operator chosen in the UI.
    class ToneMappingRenderModule : public RenderModule
    {
    public:
        ToneMappingRenderModule();
        ~ToneMappingRenderModule() override;

        void Init(const json& initData) override;
        void Execute(double deltaTime, CommandList* pCmdList) override;

        const ToneMappingConstants& GetConstants() const { return m_constants; }
        void SetToneMapper(int32_t toneMapper) { m_constants.ToneMapper = toneMapper; }
        void SetExposure(float exposure) { m_constants.Exposure = exposure; }

    protected:
        // Derived tone mappers pass their own name.
        explicit ToneMappingRenderModule(const wchar_t* name);

    private:
        ToneMappingConstants            m_constants;
        std::unique_ptr<RootSignature>  m_pRootSignature;
        std::unique_ptr<PipelineObject> m_pPipelineObj;
        std::unique_ptr<ParameterSet>   m_pParameters;
        Texture*                        m_pTexture = nullptr; // not owned; read and written in place
        UISection                       m_uiSection;
    };

} // namespace vessra
