#pragma once

#include "core/render_module.h"

#include <cstdint>
#include <memory>

namespace vessra
{
    class ParameterSet;
    class PipelineObject;
    class RasterView;
    class RootSignature;
    class Texture;

    // Copies the frame's final colour into the swap chain's current back buffer with one
    // full-screen triangle; the copy shader is told the display mode every frame.
    class SwapChainRenderModule : public RenderModule
    {
    public:
        SwapChainRenderModule();
        ~SwapChainRenderModule() override;

        void Init(const json& initData) override;
        void Execute(double deltaTime, CommandList* pCmdList) override;

    private:
        uint32_t                        m_displayMode = 0; // the copy shader's whole constant block
        std::unique_ptr<RootSignature>  m_pRootSignature;
        std::unique_ptr<PipelineObject> m_pPipelineObj;
        std::unique_ptr<ParameterSet>   m_pParameters;
        const RasterView*               m_pRasterView = nullptr; // owned by the raster view allocator
        Texture*                        m_pTarget     = nullptr; // the presentation target, not owned
        Texture*                        m_pSource     = nullptr; // the main colour target, not owned
    };

} // namespace vessra
