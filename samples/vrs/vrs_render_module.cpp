/*
 * Sets up and drives variable-rate shading for each frame. Init picks a mode from the device's
 * tiers, builds the controls and their UI, then creates the textures, callbacks and overlay
 * objects that the mode calls for. Control changes flow through VrsControls, which calls back into
 * this module's hooks to create or destroy the effect context, and from there through
 * UpdateShadingRateInfo to the device. Per frame, Execute turns the colour history and motion
 * vectors into the rate image, one callback refreshes the history and another draws the image as
 * an overlay. Between these steps the shared textures rest in the ShaderResource state.
 */
#include "vrs_render_module.h"

#include "lum_backend_binding.h"

#include "core/assert.h"
#include "core/framework.h"
#include "core/profiler.h"
#include "render/barrier.h"
#include "render/command_list.h"
#include "render/device.h"
#include "render/dynamic_resource_pool.h"
#include "render/parameter_set.h"
#include "render/pipeline_desc.h"
#include "render/pipeline_object.h"
#include "render/raster_view.h"
#include "render/resource_view.h"
#include "render/root_signature.h"
#include "render/texture.h"
#include "rendermodules/render_module_environment.h"
#include "scene/content_block.h"

#include <array>

namespace vessra
{
    namespace
    {
        constexpr wchar_t  kModuleName[]    = L"VRSRenderModule";
        // The module owns a single context, so the backend is sized for one, and an old context
        // has to be destroyed before the next is created.
        constexpr uint32_t kMaxContexts     = 1;
        constexpr uint32_t kOverlayCBSize   = 12; // display width, height, tile width

        // The caller has to name the state the resource is really in, as nothing here looks it up.
        void Transition(CommandList* pCmdList, GPUResource* pResource, ResourceState from, ResourceState to)
        {
            const Barrier barrier = Barrier::Transition(pResource, from, to);
            ResourceBarrier(pCmdList, 1, &barrier);
        }

        // One texel per tile of the render size.
        void ShadingRateImageSize(uint32_t renderWidth, uint32_t renderHeight, uint32_t tileSize, uint32_t& width, uint32_t& height)
        {
            // With 16-pixel tiles a 1280x720 render size gives an 80x45 image. If the size query
            // fails, both extents become 1, so the texture description built from them never has
            // an undefined or zero size.
            if (lumVrsGetImageSizeFromeRenderResolution(&width, &height, renderWidth, renderHeight, tileSize) != LUM_OK)
                width = height = 1;
        }
    } // namespace

    // make_unique value-initialises the context, so it is zeroed from the start and DestroyContext
    // can run even if no context was ever created.
    VRSRenderModule::VRSRenderModule()
        : RenderModule(kModuleName)
        , m_context(std::make_unique<LumVrsContext>())
    {
    }

    VRSRenderModule::~VRSRenderModule()
    {
        const RenderModuleEnvironment& env = GetRenderModuleEnvironment();
        // The UI holds pointers to the controls.
        env.UnregisterUIElements(m_uiSection);
        // Work already submitted may still use the context's resources, so the queues are drained
        // before it is destroyed.
        if (Device* pDevice = GetDevice())
            pDevice->FlushAllCommandQueues();
        DestroyContext();
        // Only Init's motion vector branch registers the listener, so m_listening keeps a module
        // that never got there from removing itself.
        if (m_listening)
            env.RemoveContentListener(this);
        // Released after the listener is removed, because the content callbacks forward to this
        // pass.
        m_pMotionVectorPass.reset();
    }

    // The order of the steps matters: the controls come first because the UI binds to their
    // fields, the textures come before the callbacks and overlay that use them, and the
    // shading-rate state is written last because it takes the finished image.
    void VRSRenderModule::Init(const json& /*initData*/)
    {
        const RenderModuleEnvironment& env     = GetRenderModuleEnvironment();
        Device*                        pDevice = GetDevice();

        const bool          tier2 = pDevice->HasFeature(DeviceFeature::VRSTier2);
        const bool          tier1 = pDevice->HasFeature(DeviceFeature::VRSTier1);
        VariableShadingMode mode  = VrsControls::ModeFromFeatures(tier1, tier2);
        VRSFeatureInfo      info;
        // Tier 2 limits are read where the device has that tier, tier 1 limits otherwise. Without
        // either mode, info keeps its default values and is still passed to the controls.
        if (mode != VariableShadingMode::None)
            pDevice->GetFeatureInfo(tier2 ? DeviceFeature::VRSTier2 : DeviceFeature::VRSTier1, &info);

        // The hooks let VrsControls decide when a context is needed without knowing the effect's
        // API. They capture this, which holds because the module owns the controls.
        VrsContextHooks hooks;
        hooks.FlushGpu = [] {
            if (Device* pFlushDevice = GetDevice())
                pFlushDevice->FlushAllCommandQueues();
        };
        hooks.CreateContext  = [this](uint32_t flags, uint32_t tileSize) { return CreateContext(flags, tileSize); };
        hooks.DestroyContext = [this] { DestroyContext(); };
        m_pControls          = std::make_unique<VrsControls>(mode, info, std::move(hooks));

        BuildUI();

        if (mode != VariableShadingMode::None)
        {
            // CopyColorBufferCallback dereferences this pointer without a check of its own, so a
            // missing target has to stop here.
            m_pColorTarget = env.GetColorTarget(kModuleName);
            Assert(AssertLevel::Critical, m_pColorTarget != nullptr, L"VRSRenderModule: the framework has no colour target.");

            if (mode == VariableShadingMode::Image)
            {
                const ResolutionInfo resolution = env.GetResolutionInfo();
                DynamicResourcePool* pPool      = GetDynamicResourcePool();
                Assert(AssertLevel::Critical, pPool != nullptr, L"VRSRenderModule: the framework has no dynamic resource pool.");

                // Starting from the colour target's description keeps the format equal, which the
                // plain texture copy in CopyColorBufferCallback depends on. Only the size and name
                // are replaced.
                TextureDesc historyDesc = m_pColorTarget->GetDesc();
                historyDesc.Width       = resolution.RenderWidth;
                historyDesc.Height      = resolution.RenderHeight;
                historyDesc.Name        = L"HistoryColorBuffer";
                // The callback gives the pool the new extent when the resolution changes, so the
                // history follows the render size without any work in OnResize.
                m_pHistoryColor = pPool->CreateRenderTexture(&historyDesc, [](TextureDesc& desc, uint32_t, uint32_t, uint32_t renderWidth,
                                                                              uint32_t renderHeight) {
                    desc.Width  = renderWidth;
                    desc.Height = renderHeight;
                });
                // A failure is only logged. The pointer stays null, and both Execute and
                // CopyColorBufferCallback return early on that.
                if (m_pHistoryColor == nullptr)
                    LogError(L"Could not create history color texture");

                // The tile width alone is used for both directions here, in the dispatch and in
                // the overlay constants. The three have to agree, or texels and screen tiles no
                // longer line up.
                const uint32_t tileSize = info.MaxTileSize[0];
                uint32_t       width = 0, height = 0;
                ShadingRateImageSize(resolution.RenderWidth, resolution.RenderHeight, tileSize, width, height);
                const TextureDesc imageDesc = TextureDesc::Tex2D(L"VRSImage", ResourceFormat::R8_UINT, width, height, 1, 1,
                                                                 ResourceFlags::AllowShadingRate | ResourceFlags::AllowUnorderedAccess);
                // The starting state must be ShaderResource, since Execute's first barrier names
                // it as the state to leave. The resize callback captures tileSize by value because
                // it outlives this call.
                m_pVrsImage = pPool->CreateTexture(&imageDesc, ResourceState::ShaderResource,
                                                   [tileSize](TextureDesc& desc, uint32_t, uint32_t, uint32_t renderWidth, uint32_t renderHeight) {
                                                       ShadingRateImageSize(renderWidth, renderHeight, tileSize, desc.Width, desc.Height);
                                                   });
                if (m_pVrsImage == nullptr)
                    LogError(L"Could not create the VRS image texture");

                // Whichever module writes them: with another module than this one the effect reads
                // the vectors of the frame before.
                m_pMotionVectorTarget = env.GetRenderTexture(L"GBufferMotionVectorRT");
            }

            // These callbacks are registered in per-draw mode too. Each one tests the controls and
            // its own textures when it runs, so toggling a control needs no registering or
            // unregistering.
            env.RegisterExecutionCallback(L"ToneMappingRenderModule", false,
                                          { L"VRSRenderModule::DrawOverlayCallback", this,
                                            [this](double, CommandList* pCmdList) { DrawOverlayCallback(pCmdList); } });
            env.RegisterExecutionCallback(L"ToneMappingRenderModule", false,
                                          { L"VRSRenderModule::CopyColorBufferCallback", this,
                                            [this](double, CommandList* pCmdList) { CopyColorBufferCallback(pCmdList); } });

            // This choice is independent of the shading mode: when the configuration names this
            // module, it draws the motion vectors even if no rate image is built.
            if (env.GetMotionVectorGeneration() == "VRSRenderModule")
            {
                m_pMotionVectorPass = std::make_unique<MotionVectorPass>();
                // The named render texture wins if it was found above. Otherwise, and also in
                // per-draw mode where it was never looked up, the pass supplies its own target.
                if (m_pMotionVectorTarget == nullptr)
                    m_pMotionVectorTarget = m_pMotionVectorPass->GetMotionVectorTarget();
                // The lambda uses the pass without a null check, which holds because it is
                // registered only after the pass has been created.
                env.RegisterExecutionCallback(kModuleName, true,
                                              { L"VRSRenderModule::GenerateMotionVectorsCallback", this,
                                                [this](double, CommandList* pCmdList) { m_pMotionVectorPass->Execute(pCmdList); } });
                env.AddContentListener(this);
                m_listening = true;
            }

            // Runs in per-draw mode as well, but DrawOverlayCallback then returns early because
            // m_pVrsImage is still null.
            InitOverlay();
            if (mode == VariableShadingMode::Image)
                InitBackend();
        }

        // Comes after the image is created because its pointer goes into the device state. It also
        // runs when the mode is None, so the device then holds what the controls report for that
        // case.
        UpdateShadingRateInfo();
        SetModuleReady(true);
    }

    // The elements are given addresses of fields inside *m_pControls, so that object must not be
    // replaced while the section is registered. PerDrawEnabled and ImageControlsEnabled are passed
    // the same way, which lets VrsControls change them without rebuilding the section.
    void VRSRenderModule::BuildUI()
    {
        m_uiSection = UISection("Variable Shading", UISectionType::Sample);
        VrsControls& controls = *m_pControls;
        if (controls.Mode() == VariableShadingMode::None)
        {
            m_uiSection.SectionElements.emplace_back(UIElementType::Text, "GPU does not support VRS!");
        }
        else
        {
            m_uiSection.RegisterCheckBoxElement("Enable Variable Shading", &controls.EnableVariableShading, [this](void*) {
                // The controls have to digest the change first, since UpdateShadingRateInfo copies
                // the state they derive from it. The rate, image and combiner handlers below keep
                // the same order.
                m_pControls->OnEnableChanged();
                UpdateShadingRateInfo();
            });
            m_uiSection.RegisterComboElement("PerDraw VRS", &controls.PerDrawRateIndex, &controls.RateNames(),
                                             [this](void*) {
                                                 m_pControls->OnRateChanged();
                                                 UpdateShadingRateInfo();
                                             },
                                             &controls.PerDrawEnabled);
            if (controls.Mode() == VariableShadingMode::Image)
            {
                m_uiSection.RegisterCheckBoxElement("ShadingRateImage Enabled", &controls.ShadingRateImageEnabled,
                                                    [this](void*) {
                                                        m_pControls->OnImageChanged();
                                                        UpdateShadingRateInfo();
                                                    },
                                                    &controls.PerDrawEnabled);
                m_uiSection.RegisterComboElement("ShadingRateImage Combiner", &controls.CombinerIndex, &controls.CombinerNames(),
                                                 [this](void*) {
                                                     m_pControls->OnCombinerChanged();
                                                     UpdateShadingRateInfo();
                                                 },
                                                 &controls.ImageControlsEnabled);
                // Neither slider has a handler: Execute reads both values at each dispatch, so a
                // change takes effect with the next generated image.
                m_uiSection.RegisterFloatSliderElement("VRS variance Threshold", &controls.VarianceCutoff, 0.0f, 0.1f, {},
                                                       &controls.ImageControlsEnabled, false, "%.3f");
                m_uiSection.RegisterFloatSliderElement("VRS Motion Factor", &controls.MotionFactor, 0.0f, 0.1f, {},
                                                       &controls.ImageControlsEnabled, false, "%.3f");
                // The overlay does not alter the shading rate, so the device state is not written
                // again here.
                m_uiSection.RegisterCheckBoxElement("ShadingRateImage Overlay", &controls.ShowOverlay,
                                                    [this](void*) { m_pControls->OnOverlayChanged(); }, &controls.ImageControlsEnabled);
            }
        }
        GetRenderModuleEnvironment().RegisterUIElements(m_uiSection);
    }

    void VRSRenderModule::InitOverlay()
    {
        const RenderModuleEnvironment& env = GetRenderModuleEnvironment();

        RootSignatureDesc signatureDesc;
        // Constant buffer slot 0 and texture slot 0 are the indices that the parameter set calls
        // in DrawOverlayCallback use, so both sides have to change together.
        signatureDesc.AddConstantBufferView(0, ShaderBindStage::Pixel, 1);
        signatureDesc.AddTextureSRVSet(0, ShaderBindStage::Pixel, 1);
        m_pOverlayRootSignature = RootSignature::CreateRootSignature(L"VRSOverlay_RootSignature", signatureDesc);

        m_pOverlayTarget = env.GetColorTarget(L"VRSRenderModule::DrawOverlayCallback");
        Assert(AssertLevel::Critical, m_pOverlayTarget != nullptr, L"Couldn't find or create the render target for VRS Overlay.");
        RasterViewAllocator* pAllocator = env.GetRasterViewAllocator();
        Assert(AssertLevel::Critical, pAllocator != nullptr, L"VRSRenderModule needs the raster view allocator.");
        m_pOverlayRasterView = pAllocator->RequestRasterView(m_pOverlayTarget, TextureDimension::Texture2D);

        PipelineDesc    desc;
        ShaderBuildDesc vertexShader;
        vertexShader.shader     = L"VrsOverlay.hlsl";
        vertexShader.entryPoint = L"mainVS";
        vertexShader.stage      = ShaderStage::Vertex;
        vertexShader.model      = ShaderModel::SM6_0;
        desc.AddShaderDesc(vertexShader);
        // Copying the vertex description keeps the source file and shader model the same, leaving
        // only the entry point and stage to differ.
        ShaderBuildDesc pixelShader = vertexShader;
        pixelShader.entryPoint      = L"mainPS";
        pixelShader.stage           = ShaderStage::Pixel;
        desc.AddShaderDesc(pixelShader);
        desc.SetRootSignature(m_pOverlayRootSignature.get());

        BlendDesc blend;
        // Colour is source * a + target * (1 - a): with a = 0.25, a source of 0.8 over 0.4 gives
        // 0.2 + 0.3 = 0.5. Alpha adds a + target alpha * (1 - a), so an opaque target stays at
        // 0.25 + 0.75 = 1.
        blend.BlendEnabled     = true;
        blend.SourceBlendColor = Blend::SrcAlpha;
        blend.DestBlendColor   = Blend::InvSrcAlpha;
        blend.ColorOp          = BlendOp::Add;
        blend.SourceBlendAlpha = Blend::One;
        blend.DestBlendAlpha   = Blend::InvSrcAlpha;
        blend.AlphaOp          = BlendOp::Add;
        desc.AddBlendStates({ blend }, false, false);

        DepthDesc depth;
        // The overlay lies over the finished picture, so depth neither hides it nor is changed by
        // it.
        depth.DepthEnable      = false;
        depth.DepthWriteEnable = false;
        depth.DepthFunc        = ComparisonFunc::Always;
        depth.StencilEnable    = false;
        desc.AddDepthState(&depth);
        desc.AddPrimitiveTopology(PrimitiveTopologyType::Triangle);
        // A pipeline's raster format has to match the target it draws to, so it is read from the
        // target and not fixed here.
        desc.AddRasterFormat(m_pOverlayTarget->GetDesc().Format);
        m_pOverlayPipeline = PipelineObject::CreatePipelineObject(L"VRSOverlay_PipelineObj", desc);

        m_pOverlayParameters = ParameterSet::CreateParameterSet(m_pOverlayRootSignature.get());
        m_pOverlayParameters->SetRootConstantBufferResource(env.GetConstantBufferResource(), kOverlayCBSize, 0);
    }

    // Must run before the first CreateContext, which passes on the backendInterface filled in
    // here. A failure is logged and Init carries on.
    void VRSRenderModule::InitBackend()
    {
        const LumErrorCode result = LumInitBackendInterface(&m_contextDescription.backendInterface, m_scratch, kMaxContexts);
        if (result != LUM_OK)
            LogError(L"VRSRenderModule: the effects backend could not be set up (error %d).", static_cast<int>(result));
    }

    // Only the two values that vary are written. The backend interface from InitBackend stays in
    // the description, so the context can be created repeatedly, and the result tells the caller
    // whether it worked.
    bool VRSRenderModule::CreateContext(uint32_t flags, uint32_t tileSize)
    {
        m_contextDescription.flags                    = flags;
        m_contextDescription.shadingRateImageTileSize = tileSize;
        return lumVrsContextCreate(m_context.get(), &m_contextDescription) == LUM_OK;
    }

    void VRSRenderModule::DestroyContext()
    {
        // A zeroed or destroyed context is left as it is.
        lumVrsContextDestroy(m_context.get());
    }

    // Pushes the controls' current state to the device. It has to be called again after each
    // change that affects the rate, the image or the combiner, as the device is given the result
    // and not a link to the controls.
    void VRSRenderModule::UpdateShadingRateInfo()
    {
        Device* pDevice                        = GetDevice();
        pDevice->GetVariableShadingRateInfo()  = m_pControls->ShadingRateInfo(m_pVrsImage);
        const VRSFeatureInfo& info             = m_pControls->FeatureInfo();
        pDevice->SetShadingRateImageTileSize(info.MaxTileSize[0], info.MaxTileSize[1]);
    }

    void VRSRenderModule::OnNewContentLoaded(ContentBlock* pContentBlock)
    {
        // The pass exists only when this module draws the motion vectors, so it is tested as well
        // as the block.
        if (pContentBlock != nullptr && m_pMotionVectorPass)
            m_pMotionVectorPass->OnContentLoaded(*pContentBlock);
    }

    void VRSRenderModule::OnContentUnloaded(ContentBlock* pContentBlock)
    {
        if (pContentBlock != nullptr && m_pMotionVectorPass)
            m_pMotionVectorPass->OnContentUnloaded(*pContentBlock);
    }

    void VRSRenderModule::OnResize(const ResolutionInfo& /*resInfo*/)
    {
        if (!ModuleEnabled())
            return;
        // The pool callbacks set in Init give the textures their new size, which leaves only the
        // context to be rebuilt here.
        m_pControls->RecreateContext();
    }

    void VRSRenderModule::Execute(double /*deltaTime*/, CommandList* pCmdList)
    {
        // Any missing input skips the whole dispatch before a barrier is recorded, so the image
        // stays in ShaderResource and keeps its last contents.
        if (!m_pControls->GeneratesImage() || m_pVrsImage == nullptr || m_pHistoryColor == nullptr || m_pMotionVectorTarget == nullptr)
            return;
        const RenderModuleEnvironment& env = GetRenderModuleEnvironment();
        GPUScopedProfileCapture         capture(pCmdList, L"VRS_ImageGen");
        GPUResource*                    pImage = m_pVrsImage->GetResource();
        // The effect writes the image through unordered access, and the state declared for
        // dispatch.output below has to agree with this barrier.
        Transition(pCmdList, pImage, ResourceState::ShaderResource, ResourceState::UnorderedAccess);

        const ResolutionInfo      resolution = env.GetResolutionInfo();
        LumVrsDispatchDescription dispatch   = {};
        dispatch.commandList   = LumGetCommandList(pCmdList);
        // Both inputs are declared as already readable and get no barrier here. For the history,
        // CopyColorBufferCallback ensures this by returning it to ShaderResource after each copy.
        dispatch.historyColor  = LumGetResource(m_pHistoryColor->GetResource(), L"HistoryColorBuffer", LUM_RESOURCE_STATE_PIXEL_COMPUTE_READ);
        dispatch.motionVectors = LumGetResource(m_pMotionVectorTarget->GetResource(), L"VRSMotionVectorsTarget", LUM_RESOURCE_STATE_PIXEL_COMPUTE_READ);
        dispatch.output        = LumGetResource(pImage, L"VRSImage", LUM_RESOURCE_STATE_UNORDERED_ACCESS);
        dispatch.renderSize[0] = resolution.RenderWidth;
        dispatch.renderSize[1] = resolution.RenderHeight;
        dispatch.varianceCutoff       = m_pControls->VarianceCutoff;
        dispatch.motionFactor         = m_pControls->MotionFactor;
        // Has to be the tile size that the image was dimensioned with in Init, so that each texel
        // the effect writes stands for one tile.
        dispatch.tileSize             = m_pControls->FeatureInfo().MaxTileSize[0];
        dispatch.motionVectorScale[0] = -1.0f;
        dispatch.motionVectorScale[1] = -1.0f;
        lumVrsContextDispatch(m_context.get(), &dispatch);
        // The effect records its own bindings into the shared command list, so the framework's
        // descriptor heaps are set again for whatever is recorded next.
        SetAllResourceViewHeaps(pCmdList);

        // Restores the state that the overlay reads the image in and that the next Execute expects
        // to start from.
        Transition(pCmdList, pImage, ResourceState::UnorderedAccess, ResourceState::ShaderResource);
    }

    void VRSRenderModule::CopyColorBufferCallback(CommandList* pCmdList)
    {
        if (!m_pControls->CopiesHistory() || m_pHistoryColor == nullptr)
            return;
        GPUScopedProfileCapture capture(pCmdList, L"VRS_CopyColor");
        GPUResource*            pColor   = m_pColorTarget->GetResource();
        GPUResource*            pHistory = m_pHistoryColor->GetResource();
        // Both textures change state in one barrier call before the copy, and the second pair
        // undoes it exactly. Leaving either out would make the states named next frame wrong.
        const Barrier           toCopy[] = { Barrier::Transition(pColor, ResourceState::ShaderResource, ResourceState::CopySource),
                                             Barrier::Transition(pHistory, ResourceState::ShaderResource, ResourceState::CopyDest) };
        ResourceBarrier(pCmdList, 2, toCopy);
        const TextureCopyDesc copy(pColor, pHistory);
        CopyTextureRegion(pCmdList, &copy);
        const Barrier toRead[] = { Barrier::Transition(pColor, ResourceState::CopySource, ResourceState::ShaderResource),
                                   Barrier::Transition(pHistory, ResourceState::CopyDest, ResourceState::ShaderResource) };
        ResourceBarrier(pCmdList, 2, toRead);
    }

    void VRSRenderModule::DrawOverlayCallback(CommandList* pCmdList)
    {
        if (!m_pControls->DrawsOverlay() || m_pVrsImage == nullptr)
            return;
        const RenderModuleEnvironment& env = GetRenderModuleEnvironment();
        // The texture and, further down, the constant buffer address must be in the parameter set
        // before Bind puts them on the command list.
        m_pOverlayParameters->SetTextureSRV(m_pVrsImage, TextureDimension::Texture2D, 0);

        GPUScopedProfileCapture capture(pCmdList, L"VRS_DrawOverlay");
        // The resource is fetched once and used for both transitions, so the one that was made a
        // render target is also the one that is returned.
        GPUResource*            pTarget = GetCurrentTargetResource(m_pOverlayTarget);
        Transition(pCmdList, pTarget, ResourceState::ShaderResource, ResourceState::RenderTargetResource);
        BeginRaster(pCmdList, 1, &m_pOverlayRasterView, nullptr, nullptr);

        const ResolutionInfo          resolution = env.GetResolutionInfo();
        const std::array<uint32_t, 3> constants  = { resolution.DisplayWidth, resolution.DisplayHeight,
                                                     m_pControls->FeatureInfo().MaxTileSize[0] };
        // Three uint32_t values are 3 * 4 = 12 bytes, equal to kOverlayCBSize. Adding a constant
        // means raising both, since the size tells the allocator how much to read from the array.
        const BufferAddressInfo       cbInfo     = env.AllocConstantBuffer(kOverlayCBSize, constants.data());
        m_pOverlayParameters->UpdateRootConstantBuffer(&cbInfo, 0);
        m_pOverlayParameters->Bind(pCmdList, m_pOverlayPipeline.get());

        SetViewportScissorRect(pCmdList, 0, 0, resolution.DisplayWidth, resolution.DisplayHeight, 0.0f, 1.0f);
        SetPrimitiveTopology(pCmdList, PrimitiveTopology::TriangleList);
        SetPipelineState(pCmdList, m_pOverlayPipeline.get());
        // No vertex buffer is bound here and the pipeline declares no vertex input, so mainVS has
        // to produce the three corners itself.
        DrawInstanced(pCmdList, 3, 1, 0, 0);
        EndRaster(pCmdList, nullptr);
        Transition(pCmdList, pTarget, ResourceState::RenderTargetResource, ResourceState::ShaderResource);
    }

} // namespace vessra
