/*
 * Runs the Lumora ambient-occlusion effect as a render module. Init looks up the targets, builds
 * the display pipeline and the SDK interface, and creates one native and one downsampled context
 * at render size; both stay alive, so the choice can change from frame to frame. Execute passes
 * the current settings to the chosen context, records the effect into the caller's command list
 * and, when the result does not feed lighting, draws it on the colour target. Contexts are
 * replaced only after the queues are flushed, because submitted frames may still use them.
 */
#include "trufo_render_module.h"

#include "lum_bridge.h"
#include "lum_vk.h"

#include "core/assert.h"
#include "core/framework.h"
#include "core/math/matrix_ops.h"
#include "core/profiler.h"
#include "render/barrier.h"
#include "render/command_list.h"
#include "render/device.h"
#include "render/parameter_set.h"
#include "render/pipeline_desc.h"
#include "render/pipeline_object.h"
#include "render/raster_view.h"
#include "render/root_signature.h"
#include "render/texture.h"
#include "render/vk/command_list_vk.h"
#include "render/vk/device_vk.h"
#include "rendermodules/render_module_environment.h"
#include "scene/camera_component.h"

#include <cstring>

namespace vessra
{
    namespace
    {
        // Sets both the scratch memory size and the context limit given to the SDK, so a further
        // context needs a higher number here.
        constexpr uint32_t kContextCount = 2; // native and downsampled

        ShaderBuildDesc ShaderDesc(const wchar_t* file, const wchar_t* entryPoint, ShaderStage stage)
        {
            ShaderBuildDesc desc;
            desc.shader     = file;
            desc.entryPoint = entryPoint;
            desc.stage      = stage;
            desc.model      = ShaderModel::SM6_0;
            return desc;
        }

        // The caller must name the state the resource is really in at this point of the list;
        // nothing here tracks it.
        void Transition(CommandList* pCmdList, GPUResource* pResource, ResourceState from, ResourceState to)
        {
            const Barrier barrier = Barrier::Transition(pResource, from, to);
            ResourceBarrier(pCmdList, 1, &barrier);
        }

        // Stops start-up on a missing target, so that later code can use the stored pointers
        // without checking them.
        Texture* RequiredTexture(const wchar_t* name)
        {
            Texture* pTexture = GetRenderModuleEnvironment().GetRenderTexture(name);
            if (pTexture == nullptr)
                CriticalError(L"TRUFORenderModule: the render resource \"%ls\" does not exist; the configuration must provide it.", name);
            return pTexture;
        }

        bool LargeEnough(uint32_t width, uint32_t height)
        {
            return width >= LUM_TRUFO_MIN_OUTPUT_SIZE && height >= LUM_TRUFO_MIN_OUTPUT_SIZE;
        }
    } // namespace

    // Inverts the view matrix and flips the sign of its third vector. An identity view therefore
    // gives the diagonal 1, 1, -1, 1. Execute passes the result on as a pointer to its first
    // element, so the memory layout of Mat4 matters too.
    Mat4 TrufoNormalsToView(const Mat4& view)
    {
        Mat4 m = InverseMatrix(view);
        m[2]   = { -m[2].x, -m[2].y, -m[2].z, -m[2].w };
        return m;
    }

    // The context objects are only allocated here; m_contextsCreated tells whether the SDK has set
    // them up.
    TRUFORenderModule::TRUFORenderModule()
        : RenderModule(L"TRUFORenderModule")
        , m_nativeContext(std::make_unique<LumTrufoContext>())
        , m_downsampledContext(std::make_unique<LumTrufoContext>())
    {
    }

    TRUFORenderModule::~TRUFORenderModule()
    {
        // The section's elements point into this object, so they have to leave the environment
        // before it goes away.
        if (m_uiRegistered)
            GetRenderModuleEnvironment().UnregisterUIElements(m_uiSection);
        m_uiRegistered = false;
        RenderModule::EnableModule(false);
        // Waits for submitted work before the contexts it may use are destroyed.
        if (Device* pDevice = GetDevice())
            pDevice->FlushAllCommandQueues();
        DestroyContexts();
    }

    void TRUFORenderModule::Init(const json& /*initData*/)
    {
        // The preset must be loaded before BuildUI, which looks at the quality level to decide
        // which sliders exist.
        m_controls.preset = 0;
        m_controls.OnPresetSelected();
        m_generateNormalsOption = m_controls.settings.generateNormals;
        m_feedLighting          = true;

        // The lookups come before any GPU object is created, so a bad configuration fails early
        // and leaves little to undo.
        m_pAoTarget     = RequiredTexture(L"GBufferAoRoughnessMetallicRT");
        m_pColorTarget  = RequiredTexture(L"HDR11Color");
        m_pDepthTarget  = RequiredTexture(L"DepthTarget");
        m_pNormalTarget = RequiredTexture(L"GBufferNormalTarget");

        const RenderModuleEnvironment& env          = GetRenderModuleEnvironment();
        RasterViewAllocator*           pRasterViews = env.GetRasterViewAllocator();
        Assert(AssertLevel::Critical, pRasterViews != nullptr, L"TRUFORenderModule: the framework has no raster view allocator.");
        m_pColorRasterView = pRasterViews->RequestRasterView(m_pColorTarget, TextureDimension::Texture2D, -1, -1, -1);

        m_displaySamplerDesc.Filter        = FilterFunc::MinMagLinearMipPoint;
        m_displaySamplerDesc.MaxAnisotropy = 1;
        RootSignatureDesc signatureDesc;
        // Slot 0 here has to match the slot used by SetTextureSRV below.
        signatureDesc.AddTextureSRVSet(0, ShaderBindStage::Pixel, 1);
        signatureDesc.AddSamplerSet(0, ShaderBindStage::Pixel, 1, &m_displaySamplerDesc);
        m_displayRootSignature = RootSignature::CreateRootSignature(L"TRUFO_DisplayOutput", signatureDesc);

        PipelineDesc pipelineDesc;
        pipelineDesc.SetRootSignature(m_displayRootSignature.get());
        ShaderBuildDesc vertex = ShaderDesc(L"fullscreen.hlsl", L"FullscreenVS", ShaderStage::Vertex);
        ShaderBuildDesc pixel  = ShaderDesc(L"display_ssao.hlsl", L"ps_main", ShaderStage::Pixel);
        pipelineDesc.AddShaderDesc(vertex);
        pipelineDesc.AddShaderDesc(pixel);
        pipelineDesc.AddPrimitiveTopology(PrimitiveTopologyType::Triangle);
        pipelineDesc.AddBlendStates({ BlendDesc{} }, false, false);
        // Taken from the texture itself, so the pipeline agrees with the target whatever format
        // the configuration chose.
        pipelineDesc.AddRasterFormat(m_pColorTarget->GetDesc().Format);
        m_displayPipeline = PipelineObject::CreatePipelineObject(L"TRUFO_DisplayOutput", pipelineDesc);

        m_displayParameterSet = ParameterSet::CreateParameterSet(m_displayRootSignature.get());
        // Set once: the pass always shows the same texture, and only its contents change from
        // frame to frame.
        m_displayParameterSet->SetTextureSRV(m_pAoTarget, TextureDimension::Texture2D, 0, -1, -1, -1);

        DeviceInternal*              pDevice     = GetDevice()->GetImpl();
        const LumVkDeviceDescription description = { pDevice->VKDevice(), pDevice->VKPhysicalDevice(), nullptr };
        // The interface is given the address of this memory, so the vector must not be resized
        // while contexts made from it exist.
        m_scratch.resize(lumGetScratchMemorySizeVK(pDevice->VKPhysicalDevice(), kContextCount));
        const LumErrorCode result =
            lumGetInterfaceVK(&m_backendInterface, lumGetDeviceVK(&description), m_scratch.data(), m_scratch.size(), kContextCount);
        Assert(AssertLevel::Critical, result == LUM_OK, L"Could not initialize Lumora SDK backend context.");

        const ResolutionInfo resolution = env.GetResolutionInfo();
        CreateContexts(resolution.RenderWidth, resolution.RenderHeight);
        BuildUI();

        // The base version is called on purpose: it leaves the UI section unregistered until the
        // module is enabled through the override.
        RenderModule::EnableModule(true);
        // Comes last, since a ready module may have its contexts recreated by EnableModule, which
        // needs the interface built above.
        SetModuleReady(true);
    }

    // Expects no live contexts, so callers that replace them call DestroyContexts first.
    void TRUFORenderModule::CreateContexts(uint32_t width, uint32_t height)
    {
        // Recorded even when the size turns out too small. EnableModule then sees no difference
        // and does not try again until the size changes, while Execute skips its work because
        // m_contextsCreated stays false.
        m_contextWidth  = width;
        m_contextHeight = height;
        // Below the effect's minimum size the module draws nothing.
        if (!LargeEnough(width, height))
            return;
        LumTrufoContextDescription description = {};
        description.backendInterface           = m_backendInterface;
        description.width                      = width;
        description.height                     = height;
        description.useDownsampledSsao         = false;
        Assert(AssertLevel::Critical, lumTrufoContextCreate(m_nativeContext.get(), &description) == LUM_OK,
               L"Could not initialize Lumora SDK backend context.");
        // Everything else in the description is reused, so the two contexts differ in this flag
        // alone.
        description.useDownsampledSsao = true;
        Assert(AssertLevel::Critical, lumTrufoContextCreate(m_downsampledContext.get(), &description) == LUM_OK,
               L"Could not initialize Lumora SDK downsampled backend context.");
        m_contextsCreated = true;
    }

    // May be called with no contexts alive, and more than once. It does not wait for the GPU;
    // callers flush first.
    void TRUFORenderModule::DestroyContexts()
    {
        if (m_contextsCreated)
        {
            lumTrufoContextDestroy(m_nativeContext.get());
            lumTrufoContextDestroy(m_downsampledContext.get());
        }
        m_contextsCreated = false;
    }

    // The elements edit m_controls in place through pointers, so this object must keep its address
    // while the section is in use. The section is only built here; EnableModule shows it.
    void TRUFORenderModule::BuildUI()
    {
        m_uiSection               = UISection("LUM TRUFO", UISectionType::Sample);
        LumTrufoSettings& s       = m_controls.settings;
        // Shared by the controls other than the preset combo: after an edit, the values are
        // checked against the current preset.
        const auto        changed = [this](void*) { m_controls.OnValueChanged(); };
        // The combo writes its index straight into the enum, so the names must follow the order of
        // the enum's values. Static, because the combo receives the list's address.
        static const std::vector<std::string> kQualityNames = { "Lowest", "Low", "Medium", "High", "Highest" };
        m_uiSection.RegisterComboElement("Preset", &m_controls.preset, &TrufoPresetNames(), [this](void*) { m_controls.OnPresetSelected(); });
        m_uiSection.RegisterFloatSliderElement("Radius", &s.radius, 0.0f, 10.0f, changed, nullptr, false, "%.3f");
        m_uiSection.RegisterFloatSliderElement("Shadow Multiplier", &s.shadowMultiplier, 0.0f, 5.0f, changed, nullptr, false, "%.3f");
        m_uiSection.RegisterFloatSliderElement("Shadow Power", &s.shadowPower, 0.5f, 5.0f, changed, nullptr, false, "%.3f");
        m_uiSection.RegisterFloatSliderElement("Shadow Clamp", &s.shadowClamp, 0.0f, 1.0f, changed, nullptr, false, "%.3f");
        m_uiSection.RegisterFloatSliderElement("Horizon Angle Threshold", &s.horizonAngleThreshold, 0.0f, 0.2f, changed, nullptr, false, "%.3f");
        m_uiSection.RegisterFloatSliderElement("Fade Out From", &s.fadeOutFrom, 1.0f, 20.0f, changed, nullptr, false, "%.3f");
        m_uiSection.RegisterFloatSliderElement("Fade Out To", &s.fadeOutTo, 1.0f, 40.0f, changed, nullptr, false, "%.3f");
        static_assert(sizeof(LumTrufoQuality) == sizeof(int32_t));
        m_uiSection.RegisterComboElement("Quality Level", reinterpret_cast<int32_t*>(&s.qualityLevel), &kQualityNames, changed);
        // Decided once, while the section is built. Init has loaded preset 0 by then, which uses
        // the highest quality, so the slider is added and remains when another quality is chosen
        // later.
        if (s.qualityLevel == LUM_TRUFO_QUALITY_HIGHEST)
            m_uiSection.RegisterFloatSliderElement("Adaptive Quality Limit", &s.adaptiveQualityLimit, 0.5f, 1.0f, changed, nullptr, false, "%.3f");
        // The unsigned count is edited as a signed integer, which is harmless because the slider's
        // range of 0 to 8 reads the same in both.
        m_uiSection.RegisterIntSliderElement("Blur Pass Count", reinterpret_cast<int32_t*>(&s.blurPassCount), 0, 8, changed, nullptr, false, "%d");
        m_uiSection.RegisterFloatSliderElement("Sharpness", &s.sharpness, 0.0f, 1.0f, changed, nullptr, false, "%.3f");
        m_uiSection.RegisterFloatSliderElement("Detail Shadow Strength", &s.detailShadowStrength, 0.0f, 5.0f, changed, nullptr, false, "%.3f");
        m_uiSection.RegisterCheckBoxElement("Generate Normal Buffer From Depth Buffer", &m_generateNormalsOption, changed);
        m_uiSection.RegisterCheckBoxElement("Use Downsampled SSAO", &m_controls.useDownsampledSsao, changed);
        m_uiSection.RegisterFloatSliderElement("Bilateral Sigma Squared", &s.bilateralSigmaSquared, 0.0f, 10.0f, changed, nullptr, false, "%.3f");
        m_uiSection.RegisterFloatSliderElement("Bilateral Similarity Distance Sigma", &s.bilateralSimilarityDistanceSigma, 0.1f, 1.0f, changed,
                                               nullptr, false, "%.3f");
    }

    void TRUFORenderModule::EnableModule(bool enabled)
    {
        // Must precede the catch-up below, because OnResize returns at once unless the module is
        // enabled.
        RenderModule::EnableModule(enabled);
        const RenderModuleEnvironment& env = GetRenderModuleEnvironment();
        // The flag makes repeated calls harmless: the section is registered once and removed once.
        if (enabled && !m_uiRegistered)
        {
            env.RegisterUIElements(m_uiSection);
            m_uiRegistered = true;
        }
        else if (!enabled && m_uiRegistered)
        {
            env.UnregisterUIElements(m_uiSection);
            m_uiRegistered = false;
        }
        // A resize while disabled left the contexts at the old size.
        if (enabled && ModuleReady())
        {
            const ResolutionInfo resolution = env.GetResolutionInfo();
            // With an unchanged size the contexts are kept, which spares the flush and the
            // rebuild.
            if (resolution.RenderWidth != m_contextWidth || resolution.RenderHeight != m_contextHeight)
                OnResize(resolution);
        }
    }

    void TRUFORenderModule::OnResize(const ResolutionInfo& resInfo)
    {
        // Leaves the recorded size as it was, which is how EnableModule later notices that a
        // resize was missed.
        if (!ModuleEnabled())
            return;
        // Frames already submitted may still use the contexts' resources, so they have to finish
        // before the contexts go.
        if (Device* pDevice = GetDevice())
            pDevice->FlushAllCommandQueues();
        DestroyContexts();
        CreateContexts(resInfo.RenderWidth, resInfo.RenderHeight);
    }

    void TRUFORenderModule::Execute(double /*deltaTime*/, CommandList* pCmdList)
    {
        // Opened before the early return, so the label covers frames that do nothing, and it times
        // the display pass along with the effect.
        GPUScopedProfileCapture capture(pCmdList, L"TRUFO");
        const RenderModuleEnvironment& env     = GetRenderModuleEnvironment();
        const CameraComponent*         pCamera = env.GetActiveCamera();
        // Without contexts, as below the minimum size, or without a camera, neither the effect nor
        // the display pass is recorded and the targets stay as they are.
        if (pCamera == nullptr || !m_contextsCreated)
            return;

        // Both matrices are kept in locals because the dispatch description stores pointers to
        // their elements; they must live until the dispatch call has returned.
        const Mat4 projection   = pCamera->GetProjection();
        const Mat4 normalToView = TrufoNormalsToView(pCamera->GetView());

        // The context and the flag passed to lumTrufoUpdateSettings must agree, so both follow the
        // same control.
        LumTrufoContext* pContext = m_controls.useDownsampledSsao ? m_downsampledContext.get() : m_nativeContext.get();
        // The check box edits its own flag, so the setting is refreshed from it before the
        // settings are handed over.
        m_controls.settings.generateNormals = m_generateNormalsOption;
        Assert(AssertLevel::Critical, lumTrufoUpdateSettings(pContext, &m_controls.settings, m_controls.useDownsampledSsao) == LUM_OK,
               L"Error returned from lumTrufoUpdateSettings");

        LumTrufoDispatchDescription dispatch = {};
        dispatch.commandList                 = lumGetCommandListVK(pCmdList->GetImpl()->VKCmdBuffer());
        // The state given for each of the three textures is the one it is expected to be in on
        // entry. The output is also handed over as readable, although the effect writes to it.
        dispatch.depthBuffer  = GetLumResourceFromVessra(m_pDepthTarget->GetResource(), L"TrufoInputDepth", LUM_RESOURCE_STATE_PIXEL_COMPUTE_READ);
        dispatch.normalBuffer = GetLumResourceFromVessra(m_pNormalTarget->GetResource(), L"TrufoInputNormal", LUM_RESOURCE_STATE_PIXEL_COMPUTE_READ);
        dispatch.outputBuffer = GetLumResourceFromVessra(m_pAoTarget->GetResource(), L"TrufoInputOutput", LUM_RESOURCE_STATE_PIXEL_COMPUTE_READ);
        dispatch.proj         = &projection[0].x;
        dispatch.normalsToView   = &normalToView[0].x;
        // Maps stored normals from the range 0 to 1 onto -1 to 1: 0 becomes -1, 0.5 becomes 0 and
        // 1 stays 1.
        dispatch.normalUnpackMul = 2.0f;
        dispatch.normalUnpackAdd = -1.0f;
        Assert(AssertLevel::Critical, lumTrufoContextDispatch(pContext, &dispatch) == LUM_OK, L"Error returned from lumTrufoContextDispatch");
        // The effect has recorded its own bindings into the same list, so the framework's heaps
        // are set again before anything else binds through them.
        SetAllResourceViewHeaps(pCmdList);

        if (!m_feedLighting)
            DrawDisplayPass(pCmdList);
    }

    // Must follow the effect in the same list, since it samples the occlusion just written. It
    // replaces the colour target's contents where it draws, as the default blend state is used.
    void TRUFORenderModule::DrawDisplayPass(CommandList* pCmdList)
    {
        const ResolutionInfo resolution = GetRenderModuleEnvironment().GetResolutionInfo();
        GPUResource*         pTarget    = m_pColorTarget->GetResource();
        // Relies on the colour target arriving as a shader resource; the last transition returns
        // it to that state for whatever comes next.
        Transition(pCmdList, pTarget, ResourceState::ShaderResource, ResourceState::RenderTargetResource);
        SetPrimitiveTopology(pCmdList, PrimitiveTopology::TriangleList);
        BeginRaster(pCmdList, 1, &m_pColorRasterView, nullptr, nullptr);
        const Viewport viewport = { 0.0f, 0.0f, static_cast<float>(resolution.DisplayWidth), static_cast<float>(resolution.DisplayHeight), 0.0f, 1.0f };
        SetViewport(pCmdList, &viewport);
        const Rect scissor = { 0, 0, resolution.RenderWidth, resolution.RenderHeight };
        SetScissorRects(pCmdList, 1, &scissor);
        SetPipelineState(pCmdList, m_displayPipeline.get());
        m_displayParameterSet->Bind(pCmdList, m_displayPipeline.get());
        // One triangle from three vertices. No vertex or index buffer is bound, so the vertex
        // shader has to produce the positions itself.
        DrawInstanced(pCmdList, 3, 1, 0, 0);
        EndRaster(pCmdList, nullptr);
        Transition(pCmdList, pTarget, ResourceState::RenderTargetResource, ResourceState::ShaderResource);
    }

} // namespace vessra
