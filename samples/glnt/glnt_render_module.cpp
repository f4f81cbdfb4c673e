/*
 * Adds screen space reflections to the lit colour target in two steps: the Lumora effect writes
 * reflections to an output texture, then a full-screen draw blends them over the colour. Init
 * gathers the targets, builds the apply pass and creates the effect context; Execute records both
 * steps each frame once the environment textures are there. Two callbacks around the lighting
 * module take out its specular image-based light while reflections replace it, then restore the
 * scene's value. The UI writes straight into the members that Execute reads, so changed settings
 * take effect with the next dispatch.
 */
#include "glnt_render_module.h"

#include "lum_bridge.h"
#include "lum_vk.h"

#include "core/assert.h"
#include "core/framework.h"
#include "core/log.h"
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
#include "scene/scene.h"

#include <cfloat>
#include <cstring>

namespace vessra
{
    namespace
    {
        // Sizes the scratch memory and is passed to the backend as well; the two uses must agree,
        // or the backend would count on more room than it was given.
        constexpr uint32_t kMaxContexts = 2; // the effect and its embedded denoiser
        constexpr wchar_t  kModuleName[] = L"GLNTRenderModule";

        // The apply pass's constants (32 bytes).
        struct ApplyConstants
        {
            float    cameraAxis[3];
            uint32_t zero;
            uint32_t showReflectionTarget;
            uint32_t applyReflections;
            float    intensity;
            uint32_t reserved;
        };
        // The three floats and the integer after them fill the first 16 bytes, the four remaining
        // values the second 16. A field added here must be added to the shader too.
        static_assert(sizeof(ApplyConstants) == 32, "the apply shader reads 32 bytes");

        ShaderBuildDesc ShaderDesc(const wchar_t* file, const wchar_t* entryPoint, ShaderStage stage)
        {
            ShaderBuildDesc desc;
            desc.shader     = file;
            desc.entryPoint = entryPoint;
            desc.stage      = stage;
            desc.model      = ShaderModel::SM6_0;
            return desc;
        }

        // The from state must be the one the resource is really in at this point of the command
        // list; nothing here looks it up.
        void Transition(CommandList* pCmdList, GPUResource* pResource, ResourceState from, ResourceState to)
        {
            const Barrier barrier = Barrier::Transition(pResource, from, to);
            ResourceBarrier(pCmdList, 1, &barrier);
        }

        // Copies the 64 bytes as they lie in memory, without transposing, so the effect receives
        // the matrices in the framework's own column layout.
        void CopyMatrix(const Mat4& matrix, float (&out)[16]) { std::memcpy(out, &matrix, sizeof(out)); }
    } // namespace

    GLNTRenderModule::GLNTRenderModule()
        : RenderModule(kModuleName)
        , m_context(std::make_unique<LumGlntContext>())
    {
        // The context is plain memory to this module: it stays zeroed until lumGlntContextCreate
        // fills it, and m_contextCreated tells the two states apart.
        std::memset(m_context.get(), 0, sizeof(LumGlntContext));
        m_applySamplerDesc.Filter        = FilterFunc::MinMagMipLinear;
        m_applySamplerDesc.AddressU      = AddressMode::Clamp;
        m_applySamplerDesc.AddressV      = AddressMode::Clamp;
        m_applySamplerDesc.AddressW      = AddressMode::Clamp;
        m_applySamplerDesc.MinLOD        = 0.0f;
        m_applySamplerDesc.MaxLOD        = FLT_MAX;
        m_applySamplerDesc.MipLODBias    = 0.0f;
        m_applySamplerDesc.MaxAnisotropy = 16;
    }

    // The order matters: the UI lets go of the members first, then the GPU finishes, and only then
    // are the effect's resources released. Without a device there is nothing to wait for, and
    // DestroyContext does nothing if no context was created.
    GLNTRenderModule::~GLNTRenderModule()
    {
        // The UI holds pointers to this module's values.
        GetRenderModuleEnvironment().UnregisterUIElements(m_uiSection);
        // Frames in flight still use the context's resources and the apply pass.
        if (Device* pDevice = GetDevice())
            pDevice->FlushAllCommandQueues();
        DestroyContext();
    }

    // The order inside is fixed by what later steps read: the targets come first because the
    // pipeline needs the colour format and the context the normal format, and the backend
    // interface must be filled before CreateContext uses it.
    void GLNTRenderModule::Init(const json& /*initData*/)
    {
        const RenderModuleEnvironment& env = GetRenderModuleEnvironment();

        m_pColorTarget = env.GetColorTarget(kModuleName);
        Assert(AssertLevel::Critical, m_pColorTarget != nullptr, L"GLNTRenderModule: the framework has no colour target.");
        RasterViewAllocator* pRasterViews = env.GetRasterViewAllocator();
        Assert(AssertLevel::Critical, pRasterViews != nullptr, L"GLNTRenderModule: the framework has no raster view allocator.");
        m_pColorRasterView = pRasterViews->RequestRasterView(m_pColorTarget, TextureDimension::Texture2D, -1, -1, -1);

        m_pDepthTarget        = env.GetRenderTexture(L"DepthTarget");
        m_pOutputTarget       = env.GetRenderTexture(L"GLNT_Output");
        m_pAlbedoTarget       = env.GetRenderTexture(L"GBufferAlbedoRT");
        m_pMotionVectorTarget = env.GetRenderTexture(L"GBufferMotionVectorRT");
        m_pNormalTarget       = env.GetRenderTexture(L"GBufferNormalRT");
        m_pMaterialTarget     = env.GetRenderTexture(L"GBufferAoRoughnessMetallicRT");
        // The effect reads the depth and writes the output: neither may be missing.
        if (m_pDepthTarget == nullptr)
            CriticalError(L"GLNTRenderModule: the render resource \"DepthTarget\" is missing from the configuration.");
        if (m_pOutputTarget == nullptr)
            CriticalError(L"GLNTRenderModule: the render resource \"GLNT_Output\" is missing from the configuration.");
        Assert(AssertLevel::Critical,
               m_pAlbedoTarget != nullptr && m_pMotionVectorTarget != nullptr && m_pNormalTarget != nullptr && m_pMaterialTarget != nullptr,
               L"Could not get one of the needed resources for GLNT Rendermodule.");

        // The two callbacks work as a pair around the lighting module. Both ignore the command
        // list, since they only change a value in the scene that the lighting reads.
        ExecutionCallback preLighting;
        preLighting.Name     = L"GLNTRenderModule::PreLightingCallback";
        preLighting.Module   = this;
        preLighting.Callback = [this](double, CommandList*) { PreLighting(); };
        env.RegisterExecutionCallback(L"LightingRenderModule", true, std::move(preLighting));
        ExecutionCallback postLighting;
        postLighting.Name     = L"GLNTRenderModule::PostLightingCallback";
        postLighting.Module   = this;
        postLighting.Callback = [this](double, CommandList*) { PostLighting(); };
        env.RegisterExecutionCallback(L"LightingRenderModule", false, std::move(postLighting));

        // Apply pass.
        m_applySamplerDesc.Filter        = FilterFunc::MinMagLinearMipPoint;
        // Filter and anisotropy replace the constructor's values and must be set before the
        // description goes to AddSamplerSet below.
        m_applySamplerDesc.MaxAnisotropy = 1;
        // One constant buffer, five textures and one sampler, all for the pixel stage. The slot
        // numbers must match both the shader's registers and the SetTextureSRV calls on the
        // parameter set.
        RootSignatureDesc signatureDesc;
        signatureDesc.AddConstantBufferView(0, ShaderBindStage::Pixel, 1);
        signatureDesc.AddTextureSRVSet(0, ShaderBindStage::Pixel, 1);
        signatureDesc.AddTextureSRVSet(1, ShaderBindStage::Pixel, 1);
        signatureDesc.AddTextureSRVSet(2, ShaderBindStage::Pixel, 1);
        signatureDesc.AddTextureSRVSet(3, ShaderBindStage::Pixel, 1);
        signatureDesc.AddTextureSRVSet(4, ShaderBindStage::Pixel, 1);
        signatureDesc.AddSamplerSet(0, ShaderBindStage::Pixel, 1, &m_applySamplerDesc);
        m_pApplyRootSignature = RootSignature::CreateRootSignature(L"GLNT_ApplyReflections", signatureDesc);

        ShaderBuildDesc vertex = ShaderDesc(L"fullscreen.hlsl", L"FullscreenVS", ShaderStage::Vertex);
        ShaderBuildDesc pixel  = ShaderDesc(L"glnt_apply_reflections.hlsl", L"ps_main", ShaderStage::Pixel);
        PipelineDesc    pipelineDesc;
        pipelineDesc.SetRootSignature(m_pApplyRootSignature.get());
        pipelineDesc.AddShaderDesc(vertex);
        pipelineDesc.AddShaderDesc(pixel);
        pipelineDesc.AddPrimitiveTopology(PrimitiveTopologyType::Triangle);
        // The colour result is source + target * source alpha, so the shader's alpha says how much
        // of the lit colour remains. A source of 0.2 with alpha 0.5 over 0.6 gives 0.2 + 0.3 =
        // 0.5; with alpha 0 the source replaces the target.
        BlendDesc blend        = {};
        blend.BlendEnabled     = true;
        blend.SourceBlendColor = Blend::One;
        blend.DestBlendColor   = Blend::SrcAlpha;
        blend.ColorOp          = BlendOp::Add;
        blend.SourceBlendAlpha = Blend::One;
        blend.DestBlendAlpha   = Blend::One;
        blend.AlphaOp          = BlendOp::Add;
        pipelineDesc.AddBlendStates({ blend }, false, false);
        // The pipeline is built for the colour target's format and must be used with the raster
        // view of that same target.
        pipelineDesc.AddRasterFormat(m_pColorTarget->GetDesc().Format);
        m_pApplyPipeline = PipelineObject::CreatePipelineObject(L"GLNT_ApplyReflections", pipelineDesc);

        m_pApplyParameters = ParameterSet::CreateParameterSet(m_pApplyRootSignature.get());
        m_pApplyParameters->SetRootConstantBufferResource(env.GetConstantBufferResource(), sizeof(ApplyConstants), 0);
        // These four textures exist from the start and are bound once. Slot 4, the BRDF table, may
        // still be loading and is bound by Execute when it arrives.
        m_pApplyParameters->SetTextureSRV(m_pOutputTarget, TextureDimension::Texture2D, 0);
        m_pApplyParameters->SetTextureSRV(m_pNormalTarget, TextureDimension::Texture2D, 1);
        m_pApplyParameters->SetTextureSRV(m_pAlbedoTarget, TextureDimension::Texture2D, 2);
        m_pApplyParameters->SetTextureSRV(m_pMaterialTarget, TextureDimension::Texture2D, 3);

        // The elements keep the addresses of the members, so this module has to outlive its
        // registration; the destructor unregisters the section for that reason.
        m_uiSection = UISection("GLNT", UISectionType::Sample);
        m_uiSection.RegisterCheckBoxElement("Apply Screen Space Reflections", &m_applyReflections);
        m_uiSection.RegisterCheckBoxElement("Show Reflection Target", &m_showReflectionTarget);
        m_uiSection.RegisterFloatSliderElement("Reflections Intensity (1 for PBR correctness)", &m_intensity, 0.0f, 10.0f, {}, nullptr, false, "%.3f");
        m_uiSection.RegisterIntSliderElement("Max Traversal Iterations", &m_maxTraversalIterations, 0, 256);
        m_uiSection.RegisterIntSliderElement("Min Traversal Occupancy", &m_minTraversalOccupancy, 0, 32);
        m_uiSection.RegisterIntSliderElement("Most Detailed Mip", &m_mostDetailedMip, 0, 5);
        m_uiSection.RegisterFloatSliderElement("Depth Buffer Thickness", &m_depthBufferThickness, 0.0f, 0.03f, {}, nullptr, false, "%.3f");
        m_uiSection.RegisterFloatSliderElement("Roughness Threshold", &m_roughnessThreshold, 0.0f, 1.0f, {}, nullptr, false, "%.3f");
        m_uiSection.RegisterFloatSliderElement("Temporal Stability", &m_temporalStability, 0.0f, 1.0f, {}, nullptr, false, "%.3f");
        m_uiSection.RegisterFloatSliderElement("Temporal Variance Threshold", &m_temporalVarianceThreshold, 0.0f, 0.01f, {}, nullptr, false,
                                               "%.3f");
        m_uiSection.RegisterCheckBoxElement("Enable Variance Guided Tracing", &m_varianceGuidedTracing);
        // Static because the combo box is given the list's address and reads it after Init has
        // returned.
        static const std::vector<std::string> kSamplesPerQuad = { "1", "2", "4" };
        // The combo changes an index, while the effect wants a count: index 2 becomes 4 samples.
        // kCounts must keep the order of the strings above, and an index outside 0 to 2 leaves the
        // last count in place.
        m_uiSection.RegisterComboElement("Samples Per Quad", &m_samplesPerQuadIndex, &kSamplesPerQuad, [this](void*) {
            constexpr uint32_t kCounts[] = { 1, 2, 4 };
            if (m_samplesPerQuadIndex >= 0 && m_samplesPerQuadIndex < 3)
                m_samplesPerQuad = kCounts[m_samplesPerQuadIndex];
        });
        env.RegisterUIElements(m_uiSection);

        DeviceInternal*              pDevice     = GetDevice()->GetImpl();
        const LumVkDeviceDescription description = { pDevice->VKDevice(), pDevice->VKPhysicalDevice(), nullptr };
        // The backend is handed a pointer into this vector, so it gets its full size before the
        // call and must not be resized while the backend is in use, as that could move the memory.
        m_scratch.resize(lumGetScratchMemorySizeVK(pDevice->VKPhysicalDevice(), kMaxContexts));
        const LumErrorCode backend = lumGetInterfaceVK(&m_contextDescription.backendInterface, lumGetDeviceVK(&description), m_scratch.data(),
                                                       m_scratch.size(), kMaxContexts);
        if (backend != LUM_OK)
            CriticalError(L"GLNTRenderModule: the Lumora Vulkan backend could not be set up (error 0x%x).", static_cast<uint32_t>(backend));

        const LumErrorCode created = CreateContext();
        if (created != LUM_OK)
            CriticalError(L"GLNTRenderModule: lumGlntContextCreate failed (error 0x%x).", static_cast<uint32_t>(created));
        // Set last, when the targets, pipeline and context are all in place.
        SetModuleReady(true);
    }

    // Used by Init and again by OnResize. It needs the normal target and the backend interface
    // from Init, and reads the render size and depth direction afresh on each call. A missing
    // configuration counts as depth that is not inverted. The caller decides what to do with an
    // error; the flag is true only after success.
    LumErrorCode GLNTRenderModule::CreateContext()
    {
        const RenderModuleEnvironment& env        = GetRenderModuleEnvironment();
        const FrameworkConfig*         pConfig    = env.GetConfig();
        const ResolutionInfo           resolution = env.GetResolutionInfo();
        m_contextDescription.flags         = pConfig != nullptr && pConfig->InvertedDepth ? LUM_GLNT_ENABLE_DEPTH_INVERTED : 0u;
        m_contextDescription.renderSize[0] = resolution.RenderWidth;
        m_contextDescription.renderSize[1] = resolution.RenderHeight;
        m_contextDescription.normalsHistoryBufferFormat = GetLumSurfaceFormat(m_pNormalTarget->GetDesc().Format);
        const LumErrorCode result = lumGlntContextCreate(m_context.get(), &m_contextDescription);
        m_contextCreated          = result == LUM_OK;
        return result;
    }

    // The flag makes a call without a live context harmless, whether creation never happened,
    // failed or was already undone.
    void GLNTRenderModule::DestroyContext()
    {
        if (m_contextCreated)
            lumGlntContextDestroy(m_context.get());
        m_contextCreated = false;
    }

    // Saves the factor even when reflections are off, so PostLighting can restore it without
    // knowing which case applied. Without a scene nothing is saved.
    void GLNTRenderModule::PreLighting()
    {
        Scene* pScene = GetScene();
        if (pScene == nullptr)
            return;
        m_savedSpecularIBLFactor = pScene->GetSpecularIBLFactor();
        m_specularSaved          = true;
        // Until the effect runs (its textures are loaded), the lighting keeps its specular term.
        if (m_applyReflections && m_pSpecularIBLTexture != nullptr && m_pBrdfLutTexture != nullptr)
            pScene->SetSpecularIBLFactor(0.0f);
    }

    void GLNTRenderModule::PostLighting()
    {
        Scene* pScene = GetScene();
        // The saved value is written back only if PreLighting has stored one; otherwise the
        // member's initial value would overwrite the scene's factor.
        if (pScene != nullptr && m_specularSaved)
            pScene->SetSpecularIBLFactor(m_savedSpecularIBLFactor);
    }

    // The colour target is expected in the shader resource state and is left in it. The apply pass
    // depends on the dispatch recorded before it, since it samples the output that the dispatch
    // writes.
    void GLNTRenderModule::Execute(double /*deltaTime*/, CommandList* pCmdList)
    {
        const RenderModuleEnvironment& env = GetRenderModuleEnvironment();
        // The textures load in the background, so they are asked for on each call until both are
        // there.
        if (m_pSpecularIBLTexture == nullptr || m_pBrdfLutTexture == nullptr)
        {
            m_pSpecularIBLTexture = env.GetSpecularIBLTexture();
            m_pBrdfLutTexture     = env.GetBRDFLutTexture();
            if (m_pSpecularIBLTexture != nullptr && m_pBrdfLutTexture != nullptr)
                m_pApplyParameters->SetTextureSRV(m_pBrdfLutTexture, TextureDimension::Texture2D, 4);
            // Returns even when both have just been found. PreLighting saw them missing in this
            // frame and left the specular term in the lighting, so reflections on top would count
            // it twice; the effect starts with the next call.
            return;
        }
        CameraComponent* pCamera = env.GetActiveCamera();
        if (pCamera == nullptr || !m_contextCreated)
            return;

        GPUScopedProfileCapture capture(pCmdList, L"LUM GLNT");
        const ResolutionInfo       resolution = env.GetResolutionInfo();
        // Every resource below, the output included, is described to the effect as being in this
        // state. If one were in another state when the dispatch is reached, the effect's barriers
        // would start from the wrong layout.
        const LumResourceStates    read       = LUM_RESOURCE_STATE_PIXEL_COMPUTE_READ;
        LumGlntDispatchDescription dispatch   = {};
        // The effect records into the framework's own Vulkan command buffer, so its work runs in
        // order with the passes around it and needs no submission of its own.
        dispatch.commandList        = lumGetCommandListVK(pCmdList->GetImpl()->VKCmdBuffer());
        dispatch.color              = GetLumResourceFromVessra(m_pColorTarget->GetResource(), L"GLNT_InputColor", read);
        dispatch.depth              = GetLumResourceFromVessra(m_pDepthTarget->GetResource(), L"GLNT_InputDepth", read);
        dispatch.motionVectors      = GetLumResourceFromVessra(m_pMotionVectorTarget->GetResource(), L"GLNT_InputMotionVectors", read);
        dispatch.normal             = GetLumResourceFromVessra(m_pNormalTarget->GetResource(), L"GLNT_InputNormal", read);
        dispatch.materialParameters = GetLumResourceFromVessra(m_pMaterialTarget->GetResource(), L"GLNT_InputAoRoughnessMetallic", read);
        dispatch.environmentMap     = GetLumResourceFromVessra(m_pSpecularIBLTexture->GetResource(), L"GLNT_InputEnvironmentMapTexture", read);
        dispatch.brdfTexture        = GetLumResourceFromVessra(m_pBrdfLutTexture->GetResource(), L"GLNT_InputBRDFTexture", read);
        dispatch.output             = GetLumResourceFromVessra(m_pOutputTarget->GetResource(), L"GLNT_Output", read);
        CopyMatrix(pCamera->GetInverseViewProjection(), dispatch.invViewProjection);
        CopyMatrix(pCamera->GetProjection(), dispatch.projection);
        CopyMatrix(pCamera->GetInverseProjection(), dispatch.invProjection);
        CopyMatrix(pCamera->GetView(), dispatch.view);
        CopyMatrix(pCamera->GetInverseView(), dispatch.invView);
        // Last frame's matrix lets the effect find where a surface was before, which its temporal
        // history relies on.
        CopyMatrix(pCamera->GetPreviousViewProjection(), dispatch.prevViewProjection);
        dispatch.renderSize[0]        = resolution.RenderWidth;
        dispatch.renderSize[1]        = resolution.RenderHeight;
        // A scale of 1 uses the motion vectors as the G-buffer stores them.
        dispatch.motionVectorScale[0] = 1.0f;
        dispatch.motionVectorScale[1] = 1.0f;
        dispatch.iblFactor            = env.GetIBLFactor();
        // Stored normals lie in 0 to 1 and are unpacked as n * 2 - 1: 0 becomes -1, 0.5 becomes 0
        // and 1 stays 1.
        dispatch.normalsUnpackMul     = 2.0f;
        dispatch.normalsUnpackAdd     = -1.0f;
        // Channels count from 0, so this is green, where glTF keeps roughness.
        dispatch.roughnessChannel     = 1;
        // The G-buffer stores roughness as glTF does: perceptual.
        dispatch.isRoughnessPerceptual                = true;
        dispatch.temporalStabilityFactor              = m_temporalStability;
        dispatch.depthBufferThickness                 = m_depthBufferThickness;
        dispatch.roughnessThreshold                   = m_roughnessThreshold;
        dispatch.temporalVarianceThreshold            = m_temporalVarianceThreshold;
        // A negative value would turn into a huge unsigned one in these casts; the sliders in Init
        // therefore start at 0.
        dispatch.maxTraversalIterations               = static_cast<uint32_t>(m_maxTraversalIterations);
        dispatch.minTraversalOccupancy                = static_cast<uint32_t>(m_minTraversalOccupancy);
        dispatch.mostDetailedMip                      = static_cast<uint32_t>(m_mostDetailedMip);
        dispatch.samplesPerQuad                       = m_samplesPerQuad;
        dispatch.temporalVarianceGuidedTracingEnabled = m_varianceGuidedTracing;
        const LumErrorCode dispatched                 = lumGlntContextDispatch(m_context.get(), &dispatch);
        // A failure is logged and not fatal; recording goes on with the apply pass.
        if (dispatched != LUM_OK)
            Log::Write(LogLevel::Error, L"GLNTRenderModule: lumGlntContextDispatch failed (error 0x%x).", static_cast<uint32_t>(dispatched));
        // The effect may have bound its own descriptors on the shared command buffer, so the
        // framework's are bound again before its next draw.
        SetAllResourceViewHeaps(pCmdList);

        GPUResource* pTarget = m_pColorTarget->GetResource();
        // The effect has read the colour as a texture; now the same image becomes the render
        // target. This must come after the dispatch and before BeginRaster.
        Transition(pCmdList, pTarget, ResourceState::ShaderResource, ResourceState::RenderTargetResource);
        BeginRaster(pCmdList, 1, &m_pColorRasterView, nullptr, nullptr);
        ApplyConstants constants = {};
        const Mat4&    invView   = pCamera->GetInverseView();
        // The third column of the inverse view matrix is the camera's z axis in world space. Only
        // 12 bytes are copied, so the column's fourth component does not spill into the next
        // field.
        std::memcpy(constants.cameraAxis, &invView.Columns[2], sizeof(constants.cameraAxis));
        constants.showReflectionTarget    = m_showReflectionTarget ? 1u : 0u;
        constants.applyReflections        = m_applyReflections ? 1u : 0u;
        constants.intensity               = m_intensity;
        // The constants get a new allocation on each call, so frames still in flight keep reading
        // their own values.
        const BufferAddressInfo allocation = env.AllocConstantBuffer(sizeof(constants), &constants);
        m_pApplyParameters->UpdateRootConstantBuffer(&allocation, 0);
        m_pApplyParameters->Bind(pCmdList, m_pApplyPipeline.get());
        const Viewport viewport = { 0.0f, 0.0f, static_cast<float>(resolution.DisplayWidth), static_cast<float>(resolution.DisplayHeight), 0.0f, 1.0f };
        SetViewport(pCmdList, &viewport);
        const Rect scissor = { 0, 0, resolution.RenderWidth, resolution.RenderHeight };
        SetScissorRects(pCmdList, 1, &scissor);
        SetPrimitiveTopology(pCmdList, PrimitiveTopology::TriangleList);
        SetPipelineState(pCmdList, m_pApplyPipeline.get());
        // Three vertices and no vertex buffer: the vertex shader makes one triangle that covers
        // the screen.
        DrawInstanced(pCmdList, 3, 1, 0, 0);
        EndRaster(pCmdList, nullptr);
        // Back to the state that the next call's dispatch and transition start from.
        Transition(pCmdList, pTarget, ResourceState::RenderTargetResource, ResourceState::ShaderResource);
    }

    // The size argument is not used: CreateContext takes the resolution from the environment.
    void GLNTRenderModule::OnResize(const ResolutionInfo& /*resInfo*/)
    {
        if (!ModuleEnabled())
            return;
        // The framework has flushed the GPU. A new context restarts the histories at the new size.
        DestroyContext();
        const LumErrorCode created = CreateContext();
        if (created != LUM_OK)
            CriticalError(L"GLNTRenderModule: lumGlntContextCreate failed after a resize (error 0x%x).", static_cast<uint32_t>(created));
    }

} // namespace vessra
