#pragma once

#include "core/render_module.h"
#include "core/ui_section.h"
#include "render/resource_view.h"

#include <array>
#include <cstdint>
#include <memory>

namespace vessra
{
    class ParameterSet;
    class PipelineObject;
    class RootSignature;
    class Texture;

    // The image-based-lighting factors the lighting pass reads (b2).
    struct IBLFactorConstants
    {
        float IBLFactor         = 1.0f; // diffuse
        float SpecularIBLFactor = 1.0f;
    };
    static_assert(sizeof(IBLFactorConstants) == 8, "the shader reads an 8-byte block");

    // Most shadow-map atlases the pass binds (t7 .. t21).
    inline constexpr uint32_t kMaxLightingShadowMaps = 15;

    // Thread groups of the 8 x 8 lighting pass over a width x height target.
    std::array<uint32_t, 2> GetLightingDispatchSize(uint32_t width, uint32_t height);

    // Deferred lighting: one compute pass reads the G-buffer, the scene's lights with their shadow
    // maps and the image-based-lighting textures and writes the lit colour into the main colour
    // target, leaving far-depth pixels (the sky) as they are.
    class LightingRenderModule : public RenderModule
    {
    public:
        LightingRenderModule();
        ~LightingRenderModule() override;

        void Init(const json& initData) override;
        void Execute(double deltaTime, CommandList* pCmdList) override;

        // The "IBLFactor" slider's change callback: the scene's diffuse factor := the slider value.
        void UpdateIBLFactor();

        const IBLFactorConstants& GetIBLFactors() const { return m_iblFactors; }

    private:
        // Binds tex at slot as dimension when it differs from what the slot holds.
        void BindTexture(const Texture* pTexture, TextureDimension dimension, uint32_t slot);

        Texture* m_pAlbedo              = nullptr; // not owned
        Texture* m_pNormal              = nullptr;
        Texture* m_pAoRoughnessMetallic = nullptr;
        Texture* m_pDepth               = nullptr;
        Texture* m_pColorTarget         = nullptr;

        // 1x1 stand-ins bound at Init, so no register is read unwritten before the scene's
        // textures load (or while there are no shadow maps).
        std::unique_ptr<Texture> m_pDefaultTexture;
        std::unique_ptr<Texture> m_pDefaultCube;
        std::unique_ptr<Texture> m_pDefaultShadowMap;

        std::unique_ptr<RootSignature>  m_pRootSignature;
        std::unique_ptr<PipelineObject> m_pPipelineObj;
        std::unique_ptr<ParameterSet>   m_pParameters;

        // What each texture register (t0 .. t21) holds now.
        std::array<const Texture*, 22> m_boundTextures = {};

        IBLFactorConstants m_iblFactors;
        float              m_sliderIBLFactor = 0.0f;
        UISection          m_uiSection;
    };

} // namespace vessra
