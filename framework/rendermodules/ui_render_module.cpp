/*
 * Draws the ImGui interface over the color target and, when switched on, first magnifies part of
 * that target. In a frame, Execute applies the key toggles, lets a compute pass read the target
 * and write an intermediate texture, copies that back, and then rasterizes the ImGui lists on top,
 * so the interface itself is not magnified. Init must come before SetFontResourceTexture, which
 * needs the parameter set made there and marks the module ready. The target is expected in the
 * ShaderResource state and is handed back in it. The magnifier constants persist between frames,
 * shared by the UI sliders and the per-frame update.
 */
#include "ui_render_module.h"

#include "render_module_environment.h"
#include "tonemapping_render_module.h"

#include "core/assert.h"
#include "core/framework.h"
#include "core/input_manager.h"
#include "core/profiler.h"
#include "render/barrier.h"
#include "render/dynamic_buffer_pool.h"
#include "render/dynamic_resource_pool.h"
#include "render/parameter_set.h"
#include "render/pipeline_desc.h"
#include "render/pipeline_object.h"
#include "render/raster_view.h"
#include "render/resource_view.h"
#include "render/root_signature.h"
#include "render/sampler.h"
#include "render/swap_chain.h"
#include "scene/mesh.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace vessra
{
    namespace
    {
        // Position and texture coordinate take 8 bytes each and the packed color 4. ImGui lets a
        // project replace this struct, and a changed size stops the build here instead of garbling
        // the input layout.
        static_assert(sizeof(ImDrawVert) == 20, "the pass reads the UI library's 20-byte vertex");
        // ImGui can be configured for 32-bit indices. With 16 bits, a list of more than 65,536
        // vertices depends on the per-command vertex offset added in WalkUIDrawData.
        static_assert(sizeof(ImDrawIdx) == 2, "the pass draws 16-bit indices");

        constexpr wchar_t kModuleName[]        = L"UIRenderModule";
        constexpr wchar_t kShaderFile[]        = L"ui.hlsl";
        constexpr wchar_t kIntermediateName[]  = L"Magnifier_Intermediate_Color";
        // Goes both into the shader defines and into the group count of the dispatch, so the two
        // cannot drift apart.
        constexpr uint32_t kMagnifierGroupSize = 8; // threads per side of a magnifier group

        // The radius is a fraction of the display height: at 1080 lines the limits give 10 and 918
        // pixels. The largest circle is therefore taller than the display, a case
        // PlaceMagnifiedImage has to handle.
        constexpr float kMinScreenRadius    = 0.01f;
        constexpr float kMaxScreenRadius    = 0.85f;
        // UpdateMagnifierConstants divides by the magnification, so the lower limit has to stay
        // above zero.
        constexpr float kMinMagnification   = 1.0f;
        constexpr float kMaxMagnification   = 32.0f;
        // Red marks a locked magnifier, green one that follows the mouse.
        constexpr float kLockedBorder[4]    = { 0.72f, 0.002f, 0.0f, 1.0f };
        constexpr float kFreeBorder[4]      = { 0.002f, 0.72f, 0.0f, 1.0f };
        // Bits of InputState::MouseButtonsReleased.
        constexpr uint8_t kMiddleMouseButton = 4;

        // Clip-space depth of the UI: the middle of the range, no depth test anyway.
        constexpr float kUIDepth = 0.5f;

        // One coordinate of the magnified image's offset from the centre (see
        // UpdateMagnifierConstants): kept when the image fits, mirrored when it fits on the other
        // side, else pushed against the far edge and then, if still out, against the near one.
        int32_t PlaceMagnifiedImage(int32_t centre, int32_t offset, int32_t radius, int32_t extent)
        {
            // Both ends of the span centre + offset ± radius must lie within 0..extent. With
            // centre 1800, offset 300, radius 200 and extent 1920 the far end is 2300, so this
            // test fails; the mirrored span 1300..1700 fits and -300 is returned.
            if (centre + offset + radius <= extent && centre + offset - radius >= 0)
                return offset;
            if (centre - offset + radius <= extent && centre - offset - radius >= 0)
                return -offset;
            // Neither side has room. With centre 960, offset 700, radius 400 and extent 1920 the
            // offset becomes 560, and the image spans 1120..1920.
            if (centre + offset + radius > extent)
                offset = extent - centre - radius;
            // Tested last, so the near edge wins when the image is larger than the extent. With
            // centre 540, radius 918 and extent 1080 the step above may give -378; this one then
            // gives 378, and the image starts at 0 and runs past the far edge.
            if (centre + offset - radius < 0)
                offset = radius - centre;
            return offset;
        }

        uint32_t ClampToTarget(float value, uint32_t extent)
        {
            // Written as a negation so that NaN also ends up here: it fails every comparison, and
            // converting NaN or a negative float below -1 to an unsigned integer is undefined.
            if (!(value > 0.0f))
                return 0;
            // The limit is applied while the value is still a float, so a huge coordinate cannot
            // overflow the conversion. Fractions are cut off: 100.7 becomes 100.
            return static_cast<uint32_t>(std::min(value, static_cast<float>(extent)));
        }
    } // namespace

    UIProjectionConstants MakeUIProjection(float displayWidth, float displayHeight)
    {
        // Laid out for row vectors, with the translation in the last row. For a 1920x1080 display,
        // x = 960 gives 960 * 2 / 1920 - 1 = 0 and y = 270 gives -0.5 + 1 = 0.5; the negative y
        // scale turns ImGui's downward axis into the upward one of clip space. Neither size may be
        // zero, and elements not set here have to start out as zero in the struct.
        UIProjectionConstants constants;
        constants.Projection[0][0] = 2.0f / displayWidth;
        constants.Projection[1][1] = -2.0f / displayHeight;
        constants.Projection[2][2] = kUIDepth;
        constants.Projection[3][0] = -1.0f;
        constants.Projection[3][1] = 1.0f;
        constants.Projection[3][2] = kUIDepth;
        constants.Projection[3][3] = 1.0f;
        return constants;
    }

    // The constants are both input and output: radius, magnification and the previous offset are
    // read, and the new offset is written back. An image that was mirrored to the other side
    // therefore stays there on later frames until it no longer fits.
    void UpdateMagnifierConstants(MagnifierConstants& constants, bool lockPosition, int32_t& lockedX, int32_t& lockedY,
                                  int64_t mouseX, int64_t mouseY, uint32_t width, uint32_t height)
    {
        if (lockPosition)
        {
            constants.MousePosX = lockedX;
            constants.MousePosY = lockedY;
        }
        else
        {
            // The locked position trails the mouse while the lock is off, so switching the lock on
            // freezes the last position used by an unlocked update. That pair does not move while
            // the magnifier is hidden, because this function is not called then.
            constants.MousePosX = static_cast<int32_t>(mouseX);
            constants.MousePosY = static_cast<int32_t>(mouseY);
            lockedX             = constants.MousePosX;
            lockedY             = constants.MousePosY;
        }
        constants.ImageWidth  = width;
        constants.ImageHeight = height;
        std::memcpy(constants.BorderColor, lockPosition ? kLockedBorder : kFreeBorder, sizeof(constants.BorderColor));

        // The radius follows the height alone, so the image stays a circle on a wide display. With
        // height 1080, screen radius 0.25 and magnification 4, the image radius is 270, the
        // magnified region's is 67 (67.5 cut off), and the minimum distance is 337.
        const float   radiusPixels = static_cast<float>(height) * constants.ScreenRadius;
        const int32_t radius       = static_cast<int32_t>(radiusPixels);
        const int32_t minimum      = radius + static_cast<int32_t>(radiusPixels / constants.MagnificationAmount);

        // The magnified image must not overlap the region it magnifies. 64-bit squares: the
        // offsets are the program's own, but nothing bounds them.
        const int64_t offsetX = constants.OffsetX;
        const int64_t offsetY = constants.OffsetY;
        // Two circles stay apart when their centres are at least the sum of their radii away from
        // each other. For a minimum of 337, an offset of (300, 300) is about 424 long and is kept,
        // while (200, 200) is about 283 long and becomes (338, 338).
        if (static_cast<double>(minimum) > std::sqrt(static_cast<double>(offsetX * offsetX + offsetY * offsetY)))
        {
            constants.OffsetX = minimum + 1;
            constants.OffsetY = minimum + 1;
        }

        // The axes are placed independently, so near the right edge just X may flip. This runs
        // after the distance check, which means staying on screen takes priority: pushing a large
        // image against an edge can bring it back over the region it magnifies.
        constants.OffsetX = PlaceMagnifiedImage(constants.MousePosX, constants.OffsetX, radius, static_cast<int32_t>(width));
        constants.OffsetY = PlaceMagnifiedImage(constants.MousePosY, constants.OffsetY, radius, static_cast<int32_t>(height));
    }

    void ApplyMagnifierKeys(const InputState& input, bool& showMagnifier, bool& lockPosition)
    {
        // The 64-bit one keeps the shift valid for key numbers above 31. Key and mouse button are
        // joined before the toggle, so releasing both in the same frame flips the magnifier once,
        // not twice.
        const bool magnifierKey = (input.KeysReleased & (uint64_t(1) << Key_M)) != 0
                               || (input.MouseButtonsReleased & kMiddleMouseButton) != 0;
        if (magnifierKey)
            showMagnifier = !showMagnifier;
        // Works while the magnifier is hidden too, so it can reappear already locked.
        if ((input.KeysReleased & (uint64_t(1) << Key_L)) != 0)
            lockPosition = !lockPosition;
    }

    // Turns the draw lists into draws against one shared vertex buffer and one shared index
    // buffer. The offsets are right only if the caller packed the lists in this same order without
    // gaps, as DrawUI does.
    void WalkUIDrawData(const ImDrawData& drawData, uint32_t targetWidth, uint32_t targetHeight,
                        const std::function<void(const UIDrawCall&)>& draw, const std::function<void()>& resetRenderState)
    {
        // Running totals over the lists. If the first list has 100 vertices and 150 indices, the
        // second list's first command starts at index 150 with base vertex 100 plus its own vertex
        // offset.
        uint32_t vertexOffset = 0;
        uint32_t indexOffset  = 0;
        for (int listIndex = 0; listIndex < drawData.CmdListsCount; ++listIndex)
        {
            const ImDrawList* list = drawData.CmdLists[listIndex];
            for (const ImDrawCmd& command : list->CmdBuffer)
            {
                if (command.UserCallback != nullptr)
                {
                    // The reset marker is a value, not a function.
                    if (command.UserCallback == ImDrawCallback_ResetRenderState)
                    {
                        // The caller may pass an empty function, and calling an empty
                        // std::function throws.
                        if (resetRenderState)
                            resetRenderState();
                    }
                    else
                    {
                        // Runs in the middle of the walk, so any state it changes on the command
                        // list stays in force for later commands until a reset marker comes along.
                        command.UserCallback(list, &command);
                    }
                }
                else
                {
                    // Scissor offsets must not be negative, nor reach past the target.
                    const Rect scissor = {
                        ClampToTarget(command.ClipRect.x - drawData.DisplayPos.x, targetWidth),
                        ClampToTarget(command.ClipRect.y - drawData.DisplayPos.y, targetHeight),
                        ClampToTarget(command.ClipRect.z - drawData.DisplayPos.x, targetWidth),
                        ClampToTarget(command.ClipRect.w - drawData.DisplayPos.y, targetHeight),
                    };
                    // Drops commands with nothing visible. A clip range from -50 to -5 clamps to 0
                    // on both sides, so left is no longer less than right.
                    if (scissor.Left < scissor.Right && scissor.Top < scissor.Bottom && command.ElemCount > 0)
                    {
                        // The backend announces vertex offsets, so large lists may start a
                        // command's vertices inside the list.
                        draw(UIDrawCall{ scissor, command.ElemCount, indexOffset,
                                         static_cast<int32_t>(vertexOffset + command.VtxOffset) });
                    }
                }
                // Advances for skipped commands as well, because their indices still occupy the
                // buffer; otherwise every later draw would read the wrong triangles.
                indexOffset += command.ElemCount;
            }
            // Moves on once per list, not per command, since the commands of a list share its
            // vertices.
            vertexOffset += static_cast<uint32_t>(list->VtxBuffer.Size);
        }
    }

    UIRenderModule::UIRenderModule()
        : RenderModule(kModuleName)
    {
    }

    UIRenderModule::~UIRenderModule()
    {
        // The UI holds pointers to this module's switches and sliders.
        GetRenderModuleEnvironment().UnregisterUIElements(m_uiSection);
    }

    // The order matters: pipelines need the root signatures and the formats of the targets, and
    // the parameter sets need the root signatures and the textures.
    void UIRenderModule::Init(const json& /*initData*/)
    {
        const RenderModuleEnvironment& env = GetRenderModuleEnvironment();

        // UI section.
        m_uiSection = UISection("Magnifier", UISectionType::Framework);
        m_uiSection.RegisterCheckBoxElement("Show Magnifier (M or Middle Mouse Button)", &m_showMagnifier);
        m_uiSection.RegisterCheckBoxElement("Lock Position (L)", &m_lockPosition, {}, &m_showMagnifier);
        // The sliders write straight into the constants that are uploaded to the shader, so a
        // change takes effect with the next magnifier update without a callback.
        m_uiSection.RegisterFloatSliderElement("Screen Size", &m_magnifierConstants.ScreenRadius, kMinScreenRadius, kMaxScreenRadius,
                                               {}, &m_showMagnifier, false, "%.3f");
        m_uiSection.RegisterFloatSliderElement("Magnification", &m_magnifierConstants.MagnificationAmount, kMinMagnification,
                                               kMaxMagnification, {}, &m_showMagnifier, false, "%.3f");
        env.RegisterUIElements(m_uiSection);

        // Targets.
        m_pColorTarget = env.GetColorTarget(kModuleName);
        Assert(AssertLevel::Critical, m_pColorTarget != nullptr,
               L"Couldn't get the swapchain render target when initializing UIRenderModule.");
        m_pRasterView = env.GetRasterViewAllocator()->RequestRasterView(m_pColorTarget, TextureDimension::Texture2D, -1, -1, -1);

        const ResolutionInfo resolution   = env.GetResolutionInfo();
        // Starting from the target's description gives the intermediate the same format, which the
        // copy back onto the target relies on.
        TextureDesc          intermediate = m_pColorTarget->GetDesc();
        intermediate.Width                = resolution.DisplayWidth;
        intermediate.Height               = resolution.DisplayHeight;
        intermediate.Name                 = kIntermediateName;
        intermediate.Flags |= ResourceFlags::AllowUnorderedAccess; // the magnifier writes it
        // The callback ignores the last two sizes it is given and follows the display size, so the
        // intermediate keeps matching the target after a resize.
        m_pIntermediate = CreateIntermediateTexture(
            intermediate, [](TextureDesc& desc, uint32_t displayWidth, uint32_t displayHeight, uint32_t, uint32_t) {
                desc.Width  = displayWidth;
                desc.Height = displayHeight;
            });
        Assert(AssertLevel::Critical, m_pIntermediate != nullptr, L"Could not create %ls", kIntermediateName);

        // Root signatures.
        SamplerDesc fontSampler;
        // Point filtering takes single texels of the font texture, without blending in neighboring
        // glyphs.
        fontSampler.Filter     = FilterFunc::MinMagMipPoint;
        fontSampler.AddressU   = AddressMode::Border;
        fontSampler.AddressV   = AddressMode::Border;
        fontSampler.AddressW   = AddressMode::Border;
        fontSampler.Comparison = ComparisonFunc::Never;

        RootSignatureDesc uiSignature;
        // The slot numbers are a contract with DrawUI: projection in constant buffer 0 for the
        // vertex shader, display settings in 1 for the pixel shader.
        uiSignature.AddConstantBufferView(0, ShaderBindStage::Vertex, 1);
        uiSignature.AddConstantBufferView(1, ShaderBindStage::Pixel, 1);
        uiSignature.AddTextureSRVSet(0, ShaderBindStage::Pixel, 1);
        uiSignature.AddSamplerSet(0, ShaderBindStage::Pixel, 1, &fontSampler);
        m_pUIRootSignature = RootSignature::CreateRootSignature(L"UIRenderModule_UIRootSignature", uiSignature);

        RootSignatureDesc magnifierSignature;
        // ExecuteMagnifier fills these by number: the frame size information in constant buffer 0,
        // the magnifier settings in 1.
        magnifierSignature.AddConstantBufferView(0, ShaderBindStage::Compute, 1);
        magnifierSignature.AddConstantBufferView(1, ShaderBindStage::Compute, 1);
        magnifierSignature.AddTextureSRVSet(0, ShaderBindStage::Compute, 1);
        magnifierSignature.AddTextureUAVSet(0, ShaderBindStage::Compute, 1);
        m_pMagnifierRootSignature = RootSignature::CreateRootSignature(L"UIRenderModule_MagnifierRootSignature", magnifierSignature);

        // Pipelines.
        DefineList defines;
        const std::wstring groupSize = std::to_wstring(kMagnifierGroupSize);
        defines.emplace(L"NUM_THREAD_X", groupSize);
        defines.emplace(L"NUM_THREAD_Y", groupSize);

        {
            ShaderBuildDesc vertexShader;
            vertexShader.shader     = kShaderFile;
            vertexShader.entryPoint = L"uiVS";
            vertexShader.stage      = ShaderStage::Vertex;
            vertexShader.model      = ShaderModel::SM6_0;
            vertexShader.defines    = defines;
            ShaderBuildDesc pixelShader = vertexShader;
            pixelShader.entryPoint      = L"uiPS";
            pixelShader.stage           = ShaderStage::Pixel;

            // Color uses straight alpha: source * a + target * (1 - a). Alpha takes the source at
            // full weight, so 0.5 drawn over an opaque target gives 0.5 + 0.5 = 1 and the target
            // stays opaque.
            BlendDesc blend;
            blend.BlendEnabled     = true;
            blend.SourceBlendColor = Blend::SrcAlpha;
            blend.DestBlendColor   = Blend::InvSrcAlpha;
            blend.ColorOp          = BlendOp::Add;
            blend.SourceBlendAlpha = Blend::One;
            blend.DestBlendAlpha   = Blend::InvSrcAlpha;
            blend.AlphaOp          = BlendOp::Add;

            DepthDesc depth;
            // Without a depth test the draw order decides what is on top, so the commands must be
            // issued in ImGui's order.
            depth.DepthEnable      = false;
            depth.DepthWriteEnable = false;
            depth.DepthFunc        = ComparisonFunc::Always;
            depth.StencilEnable    = false;
            depth.StencilReadMask  = 0xFF;
            depth.StencilWriteMask = 0;

            RasterDesc raster;
            // Triangles are drawn whichever way they wind.
            raster.CullingMode           = CullMode::None;
            raster.FrontCounterClockwise = false;
            raster.DepthClip             = true;

            PipelineDesc pipelineDesc;
            pipelineDesc.SetRootSignature(m_pUIRootSignature.get());
            pipelineDesc.AddShaderDesc(vertexShader);
            pipelineDesc.AddShaderDesc(pixelShader);
            // Offsets come from the struct itself, so reordered members would still be read
            // correctly. The packed color reaches the shader as four values from 0 to 1.
            pipelineDesc.AddInputLayout({
                { VertexAttributeType::Position, ResourceFormat::RG32_FLOAT, 0, static_cast<uint32_t>(offsetof(ImDrawVert, pos)) },
                { VertexAttributeType::Texcoord0, ResourceFormat::RG32_FLOAT, 0, static_cast<uint32_t>(offsetof(ImDrawVert, uv)) },
                { VertexAttributeType::Color0, ResourceFormat::RGBA8_UNORM, 0, static_cast<uint32_t>(offsetof(ImDrawVert, col)) },
            });
            pipelineDesc.AddBlendStates({ blend }, false, false);
            pipelineDesc.AddDepthState(&depth);
            pipelineDesc.AddRasterStateDescription(&raster);
            pipelineDesc.AddPrimitiveTopology(PrimitiveTopologyType::Triangle);
            // Has to equal the format of the view bound in DrawUI, which is made from this same
            // target.
            pipelineDesc.AddRasterFormat(m_pColorTarget->GetDesc().Format);
            m_pUIPipeline = PipelineObject::CreatePipelineObject(L"UI_PipelineObj", pipelineDesc);
        }

        {
            // The shader declares its output texture with an explicit format, so the qualifier is
            // chosen from the real texture. A null result means the format has none, and there is
            // no usable shader to build.
            const ResourceFormat format    = m_pIntermediate->GetDesc().Format;
            const wchar_t*       qualifier = GetToneMappingTargetFormatQualifier(format);
            Assert(AssertLevel::Critical, qualifier != nullptr,
                   L"The magnifier cannot write %ls in its format (format value %u)", kIntermediateName, static_cast<uint32_t>(format));

            ShaderBuildDesc computeShader;
            computeShader.shader     = kShaderFile;
            computeShader.entryPoint = L"MagnifierCS";
            computeShader.stage      = ShaderStage::Compute;
            computeShader.model      = ShaderModel::SM6_6;
            // A copy, so the format define added next does not reach the UI shaders.
            computeShader.defines    = defines;
            computeShader.defines.emplace(L"MAGNIFIER_TARGET_FORMAT", qualifier);

            PipelineDesc pipelineDesc;
            pipelineDesc.SetRootSignature(m_pMagnifierRootSignature.get());
            pipelineDesc.AddShaderDesc(computeShader);
            m_pMagnifierPipeline = PipelineObject::CreatePipelineObject(L"Magnifier_PipelineObj", pipelineDesc);
        }

        // Parameter sets; the font texture is bound when the UI backend hands it over.
        m_pUIParameters = ParameterSet::CreateParameterSet(m_pUIRootSignature.get());
        // The sizes must agree with the blocks DrawUI uploads to the same slots.
        m_pUIParameters->SetRootConstantBufferResource(env.GetConstantBufferResource(), sizeof(UIProjectionConstants), 0);
        m_pUIParameters->SetRootConstantBufferResource(env.GetConstantBufferResource(), sizeof(UIDisplayConstants), 1);

        m_pMagnifierParameters = ParameterSet::CreateParameterSet(m_pMagnifierRootSignature.get());
        m_pMagnifierParameters->SetRootConstantBufferResource(env.GetConstantBufferResource(), sizeof(MagnifierRenderInfo), 0);
        m_pMagnifierParameters->SetRootConstantBufferResource(env.GetConstantBufferResource(), sizeof(MagnifierConstants), 1);
        // Input and output are separate textures, so a pixel can be read from anywhere in the
        // frame without meeting one that this dispatch has already overwritten.
        m_pMagnifierParameters->SetTextureSRV(m_pColorTarget, TextureDimension::Texture2D, 0, -1, -1, -1);
        m_pMagnifierParameters->SetTextureUAV(m_pIntermediate, TextureDimension::Texture2D, 0, -1, -1, -1);
    }

    bool UIRenderModule::SetFontResourceTexture(const Texture* fontTexture)
    {
        // The parameter set is missing until Init has run, so a call that comes too early fails
        // like one without a texture. The ready flag is left as it was.
        if (fontTexture == nullptr || !m_pUIParameters)
        {
            LogError(L"UIRenderModule got no usable font texture; the UI will not be drawn.");
            return false;
        }
        m_pUIParameters->SetTextureSRV(fontTexture, TextureDimension::Texture2D, 0, -1, -1, -1);
        // Published after the binding: the main thread runs the module only once it sees this.
        SetModuleReady(true);
        return true;
    }

    void UIRenderModule::Execute(double /*deltaTime*/, CommandList* pCmdList)
    {
        GPUScopedProfileCapture capture(pCmdList, L"UI");

        // Just a warning: the frame goes on, and ExecuteMagnifier passes the render size for this
        // case.
        if (GetUpscaleState() == UpscaleState::PreUpscale)
            LogWarning(L"Upscale state is still PreUpscale when reaching UIRendermodule. This should not be the case.");

        // Keys are handled before the early return below, so the magnifier can be switched on in a
        // frame that has no interface to draw.
        const InputState* input = GetInputState();
        if (input != nullptr)
            ApplyMagnifierKeys(*input, m_showMagnifier, m_lockPosition);

        // Nothing to draw without draw data or without a single index in it.
        const ImDrawData* drawData = ImGui::GetCurrentContext() != nullptr ? ImGui::GetDrawData() : nullptr;
        // Folding empty draw data into null leaves one condition to test below and keeps DrawUI
        // from asking for zero-sized buffers.
        if (drawData != nullptr && (drawData->TotalVtxCount <= 0 || drawData->TotalIdxCount <= 0))
            drawData = nullptr;
        if (!m_showMagnifier && drawData == nullptr)
            return;

        GPUResource*  pTarget     = GetCurrentTargetResource(m_pColorTarget);
        // Tracks the state the target is really in, because DrawUI needs it as the starting point
        // of its transition: ShaderResource without the magnifier, CopyDest after it.
        ResourceState targetState = ResourceState::ShaderResource;
        if (m_showMagnifier)
        {
            // Must come before ExecuteMagnifier, which uploads the constants computed here.
            UpdateMagnifierParams(input);
            ExecuteMagnifier(pCmdList, pTarget);
            targetState = ResourceState::CopyDest;
            // DrawUI normally returns the target to ShaderResource. With no interface to draw,
            // that has to happen here.
            if (drawData == nullptr)
            {
                const Barrier back = Barrier::Transition(pTarget, ResourceState::CopyDest, ResourceState::ShaderResource);
                ResourceBarrier(pCmdList, 1, &back);
                return;
            }
        }
        // The draw data cannot be null at this point: without the magnifier the first return has
        // caught that case, with it the second.
        DrawUI(pCmdList, *drawData, pTarget, targetState);
    }

    void UIRenderModule::UpdateMagnifierParams(const InputState* input)
    {
        const ResolutionInfo resolution = GetRenderModuleEnvironment().GetResolutionInfo();
        // Without input the magnifier sits at the top left corner, unless it is locked, in which
        // case the mouse position is ignored.
        const int64_t        mouseX     = input ? input->MouseX : 0;
        const int64_t        mouseY     = input ? input->MouseY : 0;
        UpdateMagnifierConstants(m_magnifierConstants, m_lockPosition, m_lockedPosX, m_lockedPosY, mouseX, mouseY,
                                 resolution.DisplayWidth, resolution.DisplayHeight);
    }

    // Expects the target in ShaderResource and leaves it in CopyDest for the caller to move on.
    // The intermediate starts and ends in ShaderResource.
    void UIRenderModule::ExecuteMagnifier(CommandList* pCmdList, GPUResource* pTarget)
    {
        const RenderModuleEnvironment& env        = GetRenderModuleEnvironment();
        const ResolutionInfo           resolution = env.GetResolutionInfo();

        // The display size and ratio 1 unless the frame is still at render size.
        MagnifierRenderInfo renderInfo;
        // With a render size of 1280x720 on a 1920x1080 display, both ratios are about 0.667.
        if (GetUpscaleState() == UpscaleState::PreUpscale)
        {
            renderInfo = { static_cast<float>(resolution.RenderWidth), static_cast<float>(resolution.RenderHeight),
                           static_cast<float>(resolution.RenderWidth) / static_cast<float>(resolution.DisplayWidth),
                           static_cast<float>(resolution.RenderHeight) / static_cast<float>(resolution.DisplayHeight) };
        }
        else
        {
            renderInfo = { static_cast<float>(resolution.DisplayWidth), static_cast<float>(resolution.DisplayHeight), 1.0f, 1.0f };
        }
        const BufferAddressInfo constants = env.AllocConstantBuffer(sizeof(MagnifierConstants), &m_magnifierConstants);
        const BufferAddressInfo info      = env.AllocConstantBuffer(sizeof(MagnifierRenderInfo), &renderInfo);

        GPUResource*  pIntermediate = m_pIntermediate->GetResource();
        const Barrier toUnordered   = Barrier::Transition(pIntermediate, ResourceState::ShaderResource, ResourceState::UnorderedAccess);
        ResourceBarrier(pCmdList, 1, &toUnordered);

        // The new addresses must be set before Bind, so that this frame's blocks are the ones
        // bound.
        m_pMagnifierParameters->UpdateRootConstantBuffer(&info, 0);
        m_pMagnifierParameters->UpdateRootConstantBuffer(&constants, 1);
        SetPipelineState(pCmdList, m_pMagnifierPipeline.get());
        m_pMagnifierParameters->Bind(pCmdList, m_pMagnifierPipeline.get());
        const TextureDesc& targetDesc = m_pColorTarget->GetDesc();
        // Rounds up so that a partial group at the edge is still run. A width of 1366 gives 1373 /
        // 8 = 171 groups; rounding down would give 170 and leave the last 6 columns unwritten.
        Dispatch(pCmdList, (targetDesc.Width + kMagnifierGroupSize - 1) / kMagnifierGroupSize,
                 (targetDesc.Height + kMagnifierGroupSize - 1) / kMagnifierGroupSize, 1);

        const Barrier toCopy[] = {
            Barrier::Transition(pIntermediate, ResourceState::UnorderedAccess, ResourceState::CopySource),
            Barrier::Transition(pTarget, ResourceState::ShaderResource, ResourceState::CopyDest),
        };
        ResourceBarrier(pCmdList, static_cast<uint32_t>(std::size(toCopy)), toCopy);
        // The copy covers the whole texture, so the dispatch has to write the pixels outside the
        // magnifier as well, not just the enlarged circle.
        const TextureCopyDesc copy(pIntermediate, pTarget);
        CopyTextureRegion(pCmdList, &copy);
        // Restores the state from which the next frame's first transition starts.
        const Barrier toShaderResource = Barrier::Transition(pIntermediate, ResourceState::CopySource, ResourceState::ShaderResource);
        ResourceBarrier(pCmdList, 1, &toShaderResource);
    }

    // Requires draw data with at least one vertex and one index, and targetState must be the state
    // the target is in now. Leaves the target in ShaderResource.
    void UIRenderModule::DrawUI(CommandList* pCmdList, const ImDrawData& drawData, GPUResource* pTarget, ResourceState targetState)
    {
        const RenderModuleEnvironment& env        = GetRenderModuleEnvironment();
        const ResolutionInfo           resolution = env.GetResolutionInfo();

        const Barrier toRenderTarget = Barrier::Transition(pTarget, targetState, ResourceState::RenderTargetResource);
        ResourceBarrier(pCmdList, 1, &toRenderTarget);
        BeginRaster(pCmdList, 1, &m_pRasterView, nullptr, nullptr);

        // All lists' vertices, then all their indices, in one allocation each.
        void*                   pVertexData = nullptr;
        void*                   pIndexData  = nullptr;
        // The allocations are sized from ImGui's totals, and the loop below copies by list size
        // without further checks, so the totals must equal the sums over the lists.
        const BufferAddressInfo vertices    = AllocVertexBuffer(static_cast<uint32_t>(drawData.TotalVtxCount), sizeof(ImDrawVert), &pVertexData);
        const BufferAddressInfo indices     = AllocIndexBuffer(static_cast<uint32_t>(drawData.TotalIdxCount), sizeof(ImDrawIdx), &pIndexData);
        auto* pVertex = static_cast<ImDrawVert*>(pVertexData);
        auto* pIndex  = static_cast<ImDrawIdx*>(pIndexData);
        for (int listIndex = 0; listIndex < drawData.CmdListsCount; ++listIndex)
        {
            const ImDrawList* list = drawData.CmdLists[listIndex];
            std::memcpy(pVertex, list->VtxBuffer.Data, static_cast<size_t>(list->VtxBuffer.Size) * sizeof(ImDrawVert));
            std::memcpy(pIndex, list->IdxBuffer.Data, static_cast<size_t>(list->IdxBuffer.Size) * sizeof(ImDrawIdx));
            // Packing the lists back to back is what makes the running offsets in WalkUIDrawData
            // point at the right data.
            pVertex += list->VtxBuffer.Size;
            pIndex += list->IdxBuffer.Size;
        }

        // Vertices are scaled from ImGui's display size to the viewport, but clip rectangles are
        // used as pixels without scaling. The two line up when that size equals the display
        // resolution.
        const UIProjectionConstants projection = MakeUIProjection(drawData.DisplaySize.x, drawData.DisplaySize.y);
        UIDisplayConstants          display;
        ComputeGamutConversionMatrix(ColorGamut::Rec709, ColorGamut::Rec2020, display.GamutConversion);
        display.DisplayMaxLuminance = env.GetMaxLuminance();
        display.DisplayMode         = static_cast<uint32_t>(env.GetDisplayMode());
        const BufferAddressInfo projectionBlock = env.AllocConstantBuffer(sizeof(projection), &projection);
        const BufferAddressInfo displayBlock    = env.AllocConstantBuffer(sizeof(display), &display);
        m_pUIParameters->UpdateRootConstantBuffer(&projectionBlock, 0);
        m_pUIParameters->UpdateRootConstantBuffer(&displayBlock, 1);

        // Also what a user callback's reset request restores.
        const auto setRenderState = [&] {
            // Opens the scissor to the full display; the draws below narrow it again command by
            // command.
            SetViewportScissorRect(pCmdList, 0, 0, resolution.DisplayWidth, resolution.DisplayHeight, 0.0f, 1.0f);
            SetPrimitiveTopology(pCmdList, PrimitiveTopology::TriangleList);
            SetPipelineState(pCmdList, m_pUIPipeline.get());
            m_pUIParameters->Bind(pCmdList, m_pUIPipeline.get());
            SetVertexBuffers(pCmdList, 0, 1, &vertices);
            SetIndexBuffer(pCmdList, &indices);
        };
        // The first command may be an ordinary draw, so the state must be in place before the walk
        // begins.
        setRenderState();

        // Every command samples the font texture at t0 (commands' own textures are not used).
        WalkUIDrawData(
            drawData, resolution.DisplayWidth, resolution.DisplayHeight,
            [&](const UIDrawCall& call) {
                SetScissorRects(pCmdList, 1, &call.Scissor);
                // The base vertex is added to each index as it is read: with a base of 100, index
                // 7 fetches vertex 107 of the shared buffer.
                DrawIndexedInstanced(pCmdList, call.IndexCount, 1, call.StartIndex, call.BaseVertex, 0);
            },
            setRenderState);

        // The raster pass has to end before the target it draws to can change state.
        EndRaster(pCmdList, nullptr);
        const Barrier toShaderResource = Barrier::Transition(pTarget, ResourceState::RenderTargetResource, ResourceState::ShaderResource);
        ResourceBarrier(pCmdList, 1, &toShaderResource);
    }

    BufferAddressInfo UIRenderModule::AllocVertexBuffer(uint32_t vertexCount, uint32_t stride, void** pCpuAddress)
    {
        return GetDynamicBufferPool()->AllocVertexBuffer(vertexCount, stride, pCpuAddress);
    }

    BufferAddressInfo UIRenderModule::AllocIndexBuffer(uint32_t indexCount, uint32_t indexSize, void** pCpuAddress)
    {
        return GetDynamicBufferPool()->AllocIndexBuffer(indexCount, indexSize, pCpuAddress);
    }

    Texture* UIRenderModule::CreateIntermediateTexture(const TextureDesc& desc, TextureResizeFunction resizeFunction)
    {
        DynamicResourcePool* pPool = GetDynamicResourcePool();
        // A missing pool gives null, which the assertion in Init reports.
        return pPool != nullptr ? pPool->CreateRenderTexture(&desc, std::move(resizeFunction)) : nullptr;
    }

    const InputState* UIRenderModule::GetInputState() const
    {
        // Null here makes Execute skip the key toggles and the magnifier use mouse position 0, 0.
        if (GetFramework() == nullptr)
            return nullptr;
        const InputManager* pInputManager = vessra::GetInputManager();
        return pInputManager != nullptr ? &pInputManager->GetInputState(0) : nullptr;
    }

    UpscaleState UIRenderModule::GetUpscaleState() const
    {
        const Framework* framework = GetFramework();
        // Without a framework the state counts as None, so the magnifier works with the display
        // size.
        return framework != nullptr ? framework->GetUpscaleState() : UpscaleState::None;
    }

} // namespace vessra
