#pragma once

#include "core/render_module.h"
#include "core/resolution_info.h"
#include "core/ui_font_receiver.h"
#include "core/ui_section.h"
#include "render/buffer.h"
#include "render/command_list.h"
#include "render/texture.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

struct ImDrawData;

namespace vessra
{
    class ParameterSet;
    class PipelineObject;
    class RasterView;
    class RootSignature;
    struct InputState;

    // b0 of the UI pass (vertex stage): the UI's display rectangle to clip space, row after row.
    struct UIProjectionConstants
    {
        float Projection[4][4] = {};
    };
    static_assert(sizeof(UIProjectionConstants) == 64, "the shader reads a 64-byte block");

    // b1 of the UI pass (pixel stage): what the pixel shader needs to encode for the display.
    struct UIDisplayConstants
    {
        float    GamutConversion[4][4] = {}; // Rec.709 to Rec.2020 (ComputeGamutConversionMatrix's layout)
        float    DisplayMaxLuminance   = 0.0f; // nits
        uint32_t DisplayMode           = 0;
        uint32_t Padding[2]            = {};
    };
    static_assert(sizeof(UIDisplayConstants) == 80, "the shader reads an 80-byte block");
    static_assert(offsetof(UIDisplayConstants, DisplayMaxLuminance) == 64 && offsetof(UIDisplayConstants, DisplayMode) == 68,
                  "field offsets are those the shader reads");

    // b0 of the magnifier pass: the size the frame was drawn at and its ratio to the display.
    struct MagnifierRenderInfo
    {
        float Width       = 0.0f;
        float Height      = 0.0f;
        float WidthRatio  = 1.0f;
        float HeightRatio = 1.0f;
    };
    static_assert(sizeof(MagnifierRenderInfo) == 16, "the shader reads a 16-byte block");

    // b1 of the magnifier pass.
    struct MagnifierConstants
    {
        uint32_t ImageWidth          = 2560;
        uint32_t ImageHeight         = 1440;
        int32_t  MousePosX           = 0;
        int32_t  MousePosY           = 0;
        float    BorderColor[4]      = { 0.72f, 0.002f, 0.0f, 1.0f };
        float    MagnificationAmount = 6.0f;
        float    ScreenRadius        = 0.35f; // fraction of the display height
        int32_t  OffsetX             = 500;   // where the magnified image is shown, from the centre
        int32_t  OffsetY             = -500;
    };
    static_assert(sizeof(MagnifierConstants) == 48, "the shader reads a 48-byte block");
    static_assert(offsetof(MagnifierConstants, BorderColor) == 16 && offsetof(MagnifierConstants, MagnificationAmount) == 32,
                  "field offsets are those the shader reads");

    // The UI library's display size to clip space, with the left and top edges at 0.
    UIProjectionConstants MakeUIProjection(float displayWidth, float displayHeight);

    // Refreshes the magnifier's centre, border and the placement of the magnified image for a
    // width x height display. While locked the centre stays at (lockedX, lockedY); otherwise it
    // follows the cursor and the locked position follows it too.
    void UpdateMagnifierConstants(MagnifierConstants& constants, bool lockPosition, int32_t& lockedX, int32_t& lockedY,
                                  int64_t mouseX, int64_t mouseY, uint32_t width, uint32_t height);

    // The magnifier's switches by the frame's input: M or the middle mouse button released
    // toggles showMagnifier (once, whichever of them were released), L released toggles
    // lockPosition.
    void ApplyMagnifierKeys(const InputState& input, bool& showMagnifier, bool& lockPosition);

    // One indexed draw of the UI.
    struct UIDrawCall
    {
        Rect     Scissor;
        uint32_t IndexCount = 0;
        uint32_t StartIndex = 0;
        int32_t  BaseVertex = 0;
    };

    // Walks the UI library's draw lists, whose vertices and indices lie back to back in one
    // vertex and one index buffer, in list order. Commands with a user callback are called
    // (ImGui's reset-render-state marker asks for resetRenderState instead: it is no function);
    // the others become draws with their clip rectangle, made relative to the display position,
    // clamped to the targetWidth x targetHeight target and skipped when empty.
    void WalkUIDrawData(const ImDrawData& drawData, uint32_t targetWidth, uint32_t targetHeight,
                        const std::function<void(const UIDrawCall&)>& draw, const std::function<void()>& resetRenderState);

    // Draws the frame's Dear ImGui draw lists over the main colour target, after an optional
    // screen magnifier around the cursor. Ready once the UI backend hands it the font texture.
    class UIRenderModule : public RenderModule, public UIFontReceiver
    {
    public:
        UIRenderModule();
        ~UIRenderModule() override;

        void Init(const json& initData) override;
        void Execute(double deltaTime, CommandList* pCmdList) override;

        // Binds the font texture, then makes the module ready. A null texture, or one that
        // arrives before Init, is refused (false; the module stays off). Safe from any thread
        // while the module is not executing.
        bool SetFontResourceTexture(const Texture* fontTexture) override;

        bool IsMagnifierShown() const { return m_showMagnifier; }
        bool IsMagnifierLocked() const { return m_lockPosition; }
        const MagnifierConstants& GetMagnifierConstants() const { return m_magnifierConstants; }

    protected:
        // Services of the running program; tests replace them to draw into an offscreen target.
        virtual BufferAddressInfo AllocVertexBuffer(uint32_t vertexCount, uint32_t stride, void** pCpuAddress);
        virtual BufferAddressInfo AllocIndexBuffer(uint32_t indexCount, uint32_t indexSize, void** pCpuAddress);
        // The magnifier's display-size copy of the colour target (kept by the resource pool).
        virtual Texture* CreateIntermediateTexture(const TextureDesc& desc, TextureResizeFunction resizeFunction);
        // Null without an input manager.
        virtual const InputState* GetInputState() const;
        virtual UpscaleState GetUpscaleState() const;

    private:
        void UpdateMagnifierParams(const InputState* input);
        void ExecuteMagnifier(CommandList* pCmdList, GPUResource* pTarget);
        void DrawUI(CommandList* pCmdList, const ImDrawData& drawData, GPUResource* pTarget, ResourceState targetState);

        MagnifierConstants m_magnifierConstants;
        bool               m_showMagnifier = false;
        bool               m_lockPosition  = false;
        int32_t            m_lockedPosX    = 0;
        int32_t            m_lockedPosY    = 0;

        std::unique_ptr<RootSignature>  m_pUIRootSignature;
        std::unique_ptr<RootSignature>  m_pMagnifierRootSignature;
        std::unique_ptr<PipelineObject> m_pUIPipeline;
        std::unique_ptr<PipelineObject> m_pMagnifierPipeline;
        std::unique_ptr<ParameterSet>   m_pUIParameters;
        std::unique_ptr<ParameterSet>   m_pMagnifierParameters;

        Texture*          m_pColorTarget  = nullptr; // not owned
        const RasterView* m_pRasterView   = nullptr; // owned by the raster view allocator
        Texture*          m_pIntermediate = nullptr; // owned by the resource pool
        UISection         m_uiSection;
    };

} // namespace vessra
