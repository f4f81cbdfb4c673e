/*
 * Upscales the render-size scene colour to display size through the Lumora ZUP2 SDK and steers the
 * camera jitter this depends on. Init looks up the shared textures, creates the opaque copy,
 * builds the UI and hooks two callbacks around the translucency pass. Within a frame,
 * PreTranslucency clears the masks and may copy the colour, PostTranslucency may turn that copy
 * into a reactive mask, and Execute dispatches with what the masks then hold and sets the jitter
 * for the following frame. The SDK context must exist before PostTranslucency generates or Execute
 * dispatches, and a resize rebuilds it.
 */
#include "zup2_render_module.h"

#include "lum_backend_binding.h"

#include "rendermodules/render_module_environment.h"

#include "core/assert.h"
#include "core/framework.h"
#include "core/log.h"
#include "core/profiler.h"
#include "render/barrier.h"
#include "render/command_list.h"
#include "render/device.h"
#include "render/raster_view.h"
#include "render/texture.h"
#include "scene/camera_component.h"

#include <cfloat>
#include <cmath>

namespace vessra
{
    namespace
    {
        constexpr wchar_t kModuleName[]  = L"ZUP2RenderModule";
        constexpr wchar_t kOpaqueName[]  = L"ZUP2_OpaqueTexture";

        // Reactive-mask generator settings: tonemapped inputs, thresholded to binaryValue, on the
        // largest channel difference.
        constexpr uint32_t kGenerateReactiveFlags = 0x1u | 0x4u | 0x8u;

        // Declares the texture to the SDK as shader-readable, so it has to be in that state when
        // the SDK call is recorded. The callbacks therefore return what they touch to
        // ShaderResource. pTexture must not be null.
        LumResource Wrap(const Texture* pTexture, const wchar_t* name)
        {
            return LumGetResource(pTexture->GetResource(), name, LUM_RESOURCE_STATE_PIXEL_COMPUTE_READ);
        }

        // Stands for an input that is left out: the SDK receives a null resource under the given
        // name.
        LumResource Empty(const wchar_t* name) { return LumGetResource(nullptr, name, LUM_RESOURCE_STATE_PIXEL_COMPUTE_READ); }
    } // namespace

    ZUP2RenderModule::ZUP2RenderModule()
        : UpscalerRenderModule(kModuleName)
        , m_presets{ { "Quality (1.5x)", 1.5f, UpscalePresetBias(1.5f) },
                     { "Balanced (1.7x)", 1.7f, UpscalePresetBias(1.7f) },
                     { "Performance (2x)", 2.0f, UpscalePresetBias(2.0f) },
                     { "Ultra Performance (3x)", 3.0f, UpscalePresetBias(3.0f) },
                     { "Custom", 0.0f, 0.0f } }
        , m_reactiveModeNames{ "Disabled", "Manual Reactive Mask Generation", "Autogen ZUP2 Helper Function" }
    {
        // Labels are taken in array order, so the index the combo stores in m_scalePreset also
        // indexes m_presets. "Custom" has to stay last, at kCustomPreset (4).
        for (const UpscalePreset& preset : m_presets)
            m_presetNames.emplace_back(preset.Label);
        m_mipBias = m_presets[0].MipBias;
    }

    ZUP2RenderModule::~ZUP2RenderModule()
    {
        // Done here rather than left to a base destructor, because virtual calls still reach this
        // class's overrides, and its members are still alive, only while this body runs.
        if (ModuleEnabled())
            EnableModule(false);
    }

    void ZUP2RenderModule::ApplyPreset()
    {
        ApplyUpscalePreset(GetRenderModuleEnvironment(), m_presets, m_scalePreset, m_upscaleRatio, m_mipBias, m_customScale);
    }

    void ZUP2RenderModule::Init(const json& /*initData*/)
    {
        const RenderModuleEnvironment& env = GetRenderModuleEnvironment();
        m_pColorTarget                     = env.GetColorTarget(kModuleName);
        m_pDepthTarget                     = env.GetRenderTexture(L"DepthTarget");
        m_pMotionVectors                   = env.GetRenderTexture(L"GBufferMotionVectorRT");
        m_pReactiveMask                    = env.GetRenderTexture(L"ReactiveMask");
        m_pTransCompMask                   = env.GetRenderTexture(L"TransCompMask");
        // A missing depth would reach the upscaler as an empty resource and be read unbound.
        if (m_pColorTarget == nullptr || m_pDepthTarget == nullptr || m_pMotionVectors == nullptr || m_pReactiveMask == nullptr ||
            m_pTransCompMask == nullptr)
            CriticalError(L"Could not get one of the needed resources for ZUP2 Rendermodule.");

        const ResolutionInfo resolution = env.GetResolutionInfo();
        // Starting from the colour target's description gives the copy the same format, which the
        // texture copy in PreTranslucency relies on. Only the size and name differ.
        TextureDesc          desc       = m_pColorTarget->GetDesc();
        desc.Width                      = resolution.RenderWidth;
        desc.Height                     = resolution.RenderHeight;
        desc.Name                       = kOpaqueName;
        // The callback keeps the copy at render size when the targets are resized, ignoring the
        // other two dimensions it is passed.
        m_pOpaqueTexture = env.CreateRenderTexture(&desc, [](TextureDesc& resized, uint32_t, uint32_t, uint32_t renderWidth, uint32_t renderHeight) {
            resized.Width  = renderWidth;
            resized.Height = renderHeight;
        });
        Assert(AssertLevel::Critical, m_pOpaqueTexture != nullptr, L"Couldn't create ZUP2_OpaqueTexture.");

        RasterViewAllocator* pViews = env.GetRasterViewAllocator();
        // These views exist for the clears in PreTranslucency; the SDK gets the mask textures
        // themselves.
        m_pReactiveView             = pViews->RequestRasterView(m_pReactiveMask, TextureDimension::Texture2D);
        m_pTransCompView            = pViews->RequestRasterView(m_pTransCompMask, TextureDimension::Texture2D);

        const FrameworkConfig* pConfig = env.GetConfig();
        // Falls back to normal depth when there is no config. The value feeds both the context
        // flags and the clip distances in Execute, which have to agree, so changing it later would
        // need a new context.
        m_invertedDepth                = pConfig != nullptr && pConfig->InvertedDepth;

        m_uiSection = UISection("Upscaling", UISectionType::Sample);
        // The UI elements hold the addresses of members, so the module must stay where it is in
        // memory while the section is in use.
        m_uiSection.RegisterComboElement("Scale Preset", &m_scalePreset, &m_presetNames, [this](void*) { ApplyPreset(); });
        m_uiSection.RegisterFloatSliderElement(
            "Mip LOD Bias", &m_mipBias, -5.0f, 0.0f, [this](void*) { GetRenderModuleEnvironment().SetMipLODBias(m_mipBias); }, nullptr, false,
            "%.3f");
        // The resolution function is given the address of the ratio, not a copy. At ratio 2.0 a
        // 1920 wide display renders 960 pixels wide.
        m_uiSection.RegisterFloatSliderElement(
            "Custom Scale", &m_upscaleRatio, 1.0f, 3.0f,
            [this](void*) { GetRenderModuleEnvironment().EnableUpscaling(true, MakeRatioResolutionFunc(&m_upscaleRatio)); }, &m_customScale,
            false, "%.3f");
        m_uiSection.RegisterComboElement("Reactive Mask Mode", &m_reactiveMaskMode, &m_reactiveModeNames);
        m_uiSection.RegisterCheckBoxElement("Use Transparency and Composition Mask", &m_useTransparencyMask);
        m_uiSection.RegisterCheckBoxElement("KSHP Sharpening", &m_sharpening);
        m_uiSection.RegisterFloatSliderElement("Sharpness", &m_sharpness, 0.0f, 1.0f, {}, &m_sharpening, false, "%.3f");

        // Both callbacks capture this, so they may run only while the module is alive. The first
        // is hooked to the lighting module, so that it sees the scene before translucency is
        // drawn; the second is hooked to the translucency module itself.
        ExecutionCallback preTranslucency;
        preTranslucency.Name     = L"ZUP2RenderModule::PreTransCallback";
        preTranslucency.Module   = this;
        preTranslucency.Callback = [this](double, CommandList* pCmdList) { PreTranslucency(pCmdList); };
        env.RegisterExecutionCallback(L"LightingRenderModule", false, std::move(preTranslucency));
        ExecutionCallback postTranslucency;
        postTranslucency.Name     = L"ZUP2RenderModule::PostTransCallback";
        postTranslucency.Module   = this;
        postTranslucency.Callback = [this](double, CommandList* pCmdList) { PostTranslucency(pCmdList); };
        env.RegisterExecutionCallback(L"TranslucencyRenderModule", false, std::move(postTranslucency));

        // The qualified call runs the RenderModule version directly and bypasses any override
        // further down, as no context exists yet to be torn down.
        RenderModule::EnableModule(false); // constructed enabled: off until asked
        SetModuleReady(true);
    }

    void ZUP2RenderModule::OnDisabled()
    {
        // Without this the camera would keep the last offset Execute gave it. There may be no
        // active camera, for instance during shutdown, hence the check.
        if (CameraComponent* pCamera = GetRenderModuleEnvironment().GetActiveCamera())
            pCamera->SetProjectionJitterValues(0.0f, 0.0f);
    }

    void ZUP2RenderModule::CreateContext()
    {
        const ResolutionInfo resolution = GetRenderModuleEnvironment().GetResolutionInfo();
        // Plain assignment, not |=, so that flags from an earlier context do not carry over when
        // the context is rebuilt.
        m_description.flags             = LUM_ZUP2_ENABLE_HDR_INPUT | LUM_ZUP2_ENABLE_AUTO_EXPOSURE;
        // Inverted depth is always paired with an infinite far plane here; Execute passes clip
        // distances to match.
        if (m_invertedDepth)
            m_description.flags |= LUM_ZUP2_ENABLE_DEPTH_INVERTED | LUM_ZUP2_ENABLE_DEPTH_INFINITE;
        m_description.maxRenderSize[0] = resolution.RenderWidth;
        m_description.maxRenderSize[1] = resolution.RenderHeight;
        m_description.displaySize[0]   = resolution.DisplayWidth;
        m_description.displaySize[1]   = resolution.DisplayHeight;
        m_description.fpMessage        = nullptr;
        // Initialises the storage that m_context has owned since construction. A context already
        // living there must go through DestroyContext first.
        if (lumZup2ContextCreate(m_context.get(), &m_description) != LUM_OK)
            CriticalError(L"Couldn't create the Lumora SDK ZUP2 context.");
        m_contextCreated = true;
        m_frameCounter   = 0;
    }

    void ZUP2RenderModule::DestroyContext()
    {
        // Makes repeated calls harmless, whether or not a context was ever created.
        if (!m_contextCreated)
            return;
        // The GPU may still be running command lists that use the context's resources, so the
        // queues are drained before those are released.
        GetDevice()->FlushAllCommandQueues();
        lumZup2ContextDestroy(m_context.get());
        m_contextCreated = false;
    }

    void ZUP2RenderModule::OnResize(const ResolutionInfo& /*resInfo*/)
    {
        // Nothing to do without a live context, since CreateContext reads the current resolution
        // itself whenever it next runs.
        if (!ModuleEnabled() || !m_contextCreated)
            return;
        // The render and display sizes are fixed in the description at creation, so a new size
        // needs a new context. This also restarts the jitter sequence.
        DestroyContext();
        CreateContext();
    }

    void ZUP2RenderModule::PreTranslucency(CommandList* pCmdList)
    {
        GPUScopedProfileCapture capture(pCmdList, L"Pre-Trans (ZUP2)");

        GPUResource*  pReactive  = m_pReactiveMask->GetResource();
        GPUResource*  pTransComp = m_pTransCompMask->GetResource();
        // Both masks are expected in ShaderResource on entry. They are cleared in every mode, so
        // that nothing from the previous frame survives into this one.
        const Barrier toTarget[] = { Barrier::Transition(pReactive, ResourceState::ShaderResource, ResourceState::RenderTargetResource),
                                     Barrier::Transition(pTransComp, ResourceState::ShaderResource, ResourceState::RenderTargetResource) };
        ResourceBarrier(pCmdList, 2, toTarget);
        constexpr float kZero[4] = { 0.0f, 0.0f, 0.0f, 0.0f };
        ClearRenderTarget(pCmdList, m_pReactiveView, kZero);
        ClearRenderTarget(pCmdList, m_pTransCompView, kZero);
        const Barrier toRead[] = { Barrier::Transition(pReactive, ResourceState::RenderTargetResource, ResourceState::ShaderResource),
                                   Barrier::Transition(pTransComp, ResourceState::RenderTargetResource, ResourceState::ShaderResource) };
        ResourceBarrier(pCmdList, 2, toRead);

        // The other modes never read the opaque copy, so they skip its cost and leave it stale.
        if (m_reactiveMaskMode != kReactiveMaskGenerated)
            return;
        // The lit opaque scene, before translucency, for the reactive-mask generator.
        GPUResource*  pColor   = m_pColorTarget->GetResource();
        GPUResource*  pOpaque  = m_pOpaqueTexture->GetResource();
        const Barrier toCopy[] = { Barrier::Transition(pColor, ResourceState::ShaderResource, ResourceState::CopySource),
                                   Barrier::Transition(pOpaque, ResourceState::ShaderResource, ResourceState::CopyDest) };
        ResourceBarrier(pCmdList, 2, toCopy);
        const TextureCopyDesc copy(pColor, pOpaque);
        CopyTextureRegion(pCmdList, &copy);
        // The colour goes back to a readable state for the passes that follow, and the opaque copy
        // for the SDK, which is told it is readable.
        const Barrier back[] = { Barrier::Transition(pColor, ResourceState::CopySource, ResourceState::ShaderResource),
                                 Barrier::Transition(pOpaque, ResourceState::CopyDest, ResourceState::ShaderResource) };
        ResourceBarrier(pCmdList, 2, back);
    }

    void ZUP2RenderModule::PostTranslucency(CommandList* pCmdList)
    {
        // In manual mode the mask keeps what was drawn into it since the clear; generating here
        // would overwrite that.
        if (m_reactiveMaskMode != kReactiveMaskGenerated)
            return;
        GPUScopedProfileCapture capture(pCmdList, L"Gen Reactive Mask (ZUP2)");

        const ResolutionInfo               resolution = GetRenderModuleEnvironment().GetResolutionInfo();
        LumZup2GenerateReactiveDescription generate   = {};
        generate.commandList                          = LumGetCommandList(pCmdList);
        generate.colorOpaqueOnly                      = Wrap(m_pOpaqueTexture, L"ZUP2_Input_Opaque_Color");
        generate.colorPreUpscale                      = Wrap(m_pColorTarget, L"ZUP2_Input_PreUpscaleColor");
        generate.outReactive                          = Wrap(m_pReactiveMask, L"ZUP2_InputReactiveMask");
        generate.renderSize[0]                        = resolution.RenderWidth;
        generate.renderSize[1]                        = resolution.RenderHeight;
        // With a scale of 1.0, a pixel whose largest channel differs by 0.3 between the two
        // tonemapped colours passes the 0.2 threshold and is marked 0.9, while a difference of 0.1
        // does not pass.
        generate.scale                                = 1.0f;
        generate.threshold                            = 0.2f;
        generate.binaryValue                          = 0.9f;
        generate.flags                                = kGenerateReactiveFlags;
        const LumErrorCode result                     = lumZup2ContextGenerateReactiveMask(m_context.get(), &generate);
        // A failure is logged and the frame goes on; Execute still passes the mask in whatever
        // state it is left.
        if (result != LUM_OK)
            Log::Write(LogLevel::Error, L"ZUP2RenderModule: lumZup2ContextGenerateReactiveMask failed (error %d).", static_cast<int>(result));
        // The SDK records into this same command list and can bind its own descriptor heaps, so
        // the framework's are bound again, even after an error.
        SetAllResourceViewHeaps(pCmdList);
    }

    void ZUP2RenderModule::Execute(double deltaTime, CommandList* pCmdList)
    {
        const RenderModuleEnvironment& env = GetRenderModuleEnvironment();
        RegisterPendingUI();

        GPUScopedProfileCapture capture(pCmdList, L"LUM ZUP2");

        // Render modules run only once the scene has its camera.
        CameraComponent*     pCamera    = env.GetActiveCamera();
        const ResolutionInfo resolution = env.GetResolutionInfo();
        const float          renderWidth  = static_cast<float>(resolution.RenderWidth);
        const float          renderHeight = static_cast<float>(resolution.RenderHeight);

        // This frame was rendered with the jitter the camera holds now: a jitter set here reaches
        // the camera's matrices at its next update, in the next frame. So the upscaler is told
        // the jitter the frame used, in render pixels, and the next phase goes to the camera.
        const float renderedJitterX = -pCamera->GetJitterX() * renderWidth * 0.5f;
        const float renderedJitterY = pCamera->GetJitterY() * renderHeight * 0.5f;

        // Incremented before use, so the first call after a context is created asks for index 1.
        ++m_frameCounter;
        // The sequence length depends on the ratio of the two widths, so it is asked for again
        // each frame.
        const int32_t phaseCount = lumZup2GetJitterPhaseCount(static_cast<int32_t>(resolution.RenderWidth),
                                                              static_cast<int32_t>(resolution.DisplayWidth));
        float jitterX = 0.0f, jitterY = 0.0f;
        lumZup2GetJitterOffset(&jitterX, &jitterY, static_cast<int32_t>(m_frameCounter), phaseCount);
        // Converts pixels to clip space, which spans 2 units across the screen, and is the exact
        // inverse of the conversion above. At width 1280, a jitterX of 0.25 is stored as
        // -0.000390625, and the next frame reads it back as 0.25.
        pCamera->SetProjectionJitterValues(-2.0f * jitterX / renderWidth, 2.0f * jitterY / renderHeight);

        LumZup2DispatchDescription dispatch = {};
        dispatch.commandList                = LumGetCommandList(pCmdList);
        dispatch.color                      = Wrap(m_pColorTarget, L"ZUP2_Input_OutputColor");
        dispatch.depth                      = Wrap(m_pDepthTarget, L"ZUP2_InputDepth");
        dispatch.motionVectors              = Wrap(m_pMotionVectors, L"ZUP2_InputMotionVectors");
        // No exposure texture is needed because the context is created with auto exposure.
        dispatch.exposure                   = Empty(L"ZUP2_InputExposure");
        // Manual and generated modes bind the same texture and differ only in who filled it.
        dispatch.reactive = m_reactiveMaskMode != kReactiveMaskDisabled ? Wrap(m_pReactiveMask, L"ZUP2_InputReactiveMap")
                                                                         : Empty(L"ZUP2_EmptyInputReactiveMap");
        dispatch.transparencyAndComposition = m_useTransparencyMask ? Wrap(m_pTransCompMask, L"ZUP2_TransparencyAndCompositionMap")
                                                                    : Empty(L"ZUP2_EmptyTransparencyAndCompositionMap");
        // The upscale works in place: the colour target is both input and output.
        dispatch.output                  = dispatch.color;
        dispatch.jitterOffset[0]         = renderedJitterX;
        dispatch.jitterOffset[1]         = renderedJitterY;
        // Scales the stored vectors to render pixels: 0.01 at width 1280 becomes 12.8.
        dispatch.motionVectorScale[0]    = renderWidth;
        dispatch.motionVectorScale[1]    = renderHeight;
        dispatch.renderSize[0]           = resolution.RenderWidth;
        dispatch.renderSize[1]           = resolution.RenderHeight;
        dispatch.enableSharpening        = m_sharpening;
        dispatch.sharpness               = m_sharpness;
        // Seconds become milliseconds, so 0.016 is passed as 16.
        dispatch.frameTimeDelta          = static_cast<float>(deltaTime * 1000.0);
        dispatch.preExposure             = env.GetSceneExposure();
        dispatch.reset                   = false;
        // Inverted infinite depth swaps the planes: a near plane of 0.1 gives cameraNear FLT_MAX
        // and cameraFar 0.1. Otherwise the camera's own distances are passed unchanged.
        dispatch.cameraNear              = m_invertedDepth ? FLT_MAX : pCamera->GetNearPlane();
        dispatch.cameraFar               = m_invertedDepth ? pCamera->GetNearPlane() : pCamera->GetFarPlane();
        dispatch.cameraFovAngleVertical  = pCamera->GetFovY();
        dispatch.viewSpaceToMetersFactor = 0.0f;
        dispatch.enableAutoReactive      = false;
        // Stored before the call, so LastDispatch reports the inputs even when the dispatch fails.
        m_lastDispatch                   = dispatch;

        const LumErrorCode result = lumZup2ContextDispatch(m_context.get(), &dispatch);
        if (result != LUM_OK)
            Log::Write(LogLevel::Error, L"ZUP2RenderModule: lumZup2ContextDispatch failed (error %d).", static_cast<int>(result));
        SetAllResourceViewHeaps(pCmdList);
        // Tells the rest of the frame that the colour target now counts as display size, so this
        // has to come after the dispatch.
        env.SetUpscaleState(UpscaleState::PostUpscale);
    }

} // namespace vessra
