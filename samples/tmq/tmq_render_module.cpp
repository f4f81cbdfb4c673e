/*
 * Draws an HDR test image into the shared colour target each frame, then lets the Lumora effect
 * tone-map that same texture in place. Init looks up the target, creates the effect context and
 * starts the image load. The load's completion builds the copy pass and marks the module ready,
 * and until then Execute returns without drawing. The context is built over memory in m_scratch
 * and is recreated on resize from the same description, so both must stay in place while the
 * module lives.
 */
#include "tmq_render_module.h"

#include "lum_bridge.h"
#include "lum_vk.h"

#include "content/content_manager.h"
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
#include "render/swap_chain.h"
#include "render/texture.h"
#include "render/vk/command_list_vk.h"
#include "render/vk/device_vk.h"
#include "rendermodules/render_module_environment.h"

#include <cfloat>
#include <string>

namespace vessra
{
    namespace
    {
        constexpr wchar_t  kColorTargetName[] = L"HDR11Color";
        constexpr wchar_t  kTestImagePath[]   = L"..\\media\\Textures\\TMQ\\LuxoDoubleChecker_EXR_ARGB_16F_1.dds";
        // Goes both to the scratch size query and to the interface creation, which must agree. One
        // is enough because OnResize destroys the old context before it creates the next.
        constexpr uint32_t kMaxContexts       = 1;

        constexpr wchar_t kBackendMessage[] = L"Couldn't initialize the Lumora SDK backend interface.";
        constexpr wchar_t kDestroyMessage[] = L"Errors occurred while destroying the LumTmqContext.";

        ShaderBuildDesc ShaderDesc(const wchar_t* file, const wchar_t* entryPoint, ShaderStage stage)
        {
            ShaderBuildDesc desc;
            desc.shader     = file;
            desc.entryPoint = entryPoint;
            desc.stage      = stage;
            desc.model      = ShaderModel::SM6_0;
            return desc;
        }

        // Records a single state change. The caller has to pass the state the resource is really
        // in as the first state, because nothing here tracks it.
        void Transition(CommandList* pCmdList, GPUResource* pResource, ResourceState from, ResourceState to)
        {
            const Barrier barrier = Barrier::Transition(pResource, from, to);
            ResourceBarrier(pCmdList, 1, &barrier);
        }
    } // namespace

    TMQRenderModule::TMQRenderModule()
        : ToneMappingRenderModule(L"TMQRenderModule")
        , m_context(std::make_unique<LumTmqContext>())
    {
        *m_context = {};
    }

    TMQRenderModule::~TMQRenderModule()
    {
        // The UI holds pointers to this module's values.
        GetRenderModuleEnvironment().UnregisterUIElements(m_uiSection);
        // The frames in flight still use the context's pipeline and the copy pass's objects.
        if (Device* pDevice = GetDevice())
            pDevice->FlushAllCommandQueues();
        // Raising from a destructor would end the program without its log: report instead.
        Assert(AssertLevel::Error, m_effectCalls.Destroy(m_context.get()) == LUM_OK, kDestroyMessage);
    }

    // The order matters: the environment's values are read before the sliders show them, the
    // backend interface is filled in before the context is created from it, and the image load
    // starts last.
    void TMQRenderModule::Init(const json& /*initData*/)
    {
        const RenderModuleEnvironment& env = GetRenderModuleEnvironment();

        m_pInput = env.GetRenderTexture(kColorTargetName);
        Assert(AssertLevel::Critical, m_pInput != nullptr, L"Couldn't find the input texture for the tone mapper");
        // Output and input are one texture, so later passes find the tone-mapped result under the
        // same target name.
        m_pOutput = m_pInput;

        m_exposure    = env.GetSceneExposure();
        // The number is passed on unchanged, so the framework's display modes and the effect's
        // must be numbered alike.
        m_displayMode = static_cast<uint32_t>(env.GetDisplayMode());

        m_uiSection = UISection("TMQ Tonemapper", UISectionType::Sample);
        // The sliders write straight into the members, and the next Execute copies those into the
        // dispatch. The shoulder flag and the colour space have no slider and keep their header
        // defaults.
        m_uiSection.RegisterFloatSliderElement("Soft Gap", &m_softGap, 0.0f, 0.5f);
        m_uiSection.RegisterFloatSliderElement("HDR Max", &m_hdrMax, 6.0f, 2048.0f);
        // This slider also writes the value back to the environment, so the scene exposure that
        // Init started from follows the user's change.
        m_uiSection.RegisterFloatSliderElement("TMQ Exposure", &m_exposure, 1.0f, 16.0f,
                                               [this](void*) { GetRenderModuleEnvironment().SetSceneExposure(m_exposure); });
        m_uiSection.RegisterFloatSliderElement("Contrast", &m_contrast, 0.0f, 1.0f);
        m_uiSection.RegisterFloatSliderElement("Shoulder Contrast", &m_shoulderContrast, 1.0f, 1.5f);
        m_uiSection.RegisterFloatSliderElement("Saturation Red", &m_saturation[0], -1.0f, 1.0f);
        m_uiSection.RegisterFloatSliderElement("Saturation Green", &m_saturation[1], -1.0f, 1.0f);
        m_uiSection.RegisterFloatSliderElement("Saturation Blue", &m_saturation[2], -1.0f, 1.0f);
        m_uiSection.RegisterFloatSliderElement("Crosstalk Red", &m_crosstalk[0], 0.0f, 1.0f);
        m_uiSection.RegisterFloatSliderElement("Crosstalk Green", &m_crosstalk[1], 0.0f, 1.0f);
        m_uiSection.RegisterFloatSliderElement("Crosstalk Blue", &m_crosstalk[2], 0.0f, 1.0f);

        DeviceInternal*              pDevice     = GetDevice()->GetImpl();
        const LumVkDeviceDescription description = { pDevice->VKDevice(), pDevice->VKPhysicalDevice(), nullptr };
        // The backend interface is given a pointer into this vector, so it must not be resized
        // again while a context exists.
        m_scratch.resize(lumGetScratchMemorySizeVK(pDevice->VKPhysicalDevice(), kMaxContexts));
        const LumErrorCode backend = lumGetInterfaceVK(&m_contextDescription.backendInterface, lumGetDeviceVK(&description),
                                                       m_scratch.data(), m_scratch.size(), kMaxContexts);
        Assert(AssertLevel::Critical, backend == LUM_OK, kBackendMessage);

        const LumErrorCode created = m_effectCalls.Create(m_context.get(), &m_contextDescription);
        if (created != LUM_OK)
            Log::Write(LogLevel::Error, L"TMQRenderModule: lumTmqContextCreate failed (error %d).", static_cast<int>(created));

        env.RegisterUIElements(m_uiSection);

        m_pCopyTarget = m_pInput;
        Assert(AssertLevel::Critical, m_pCopyTarget != nullptr,
               L"Couldn't get the TMQ fullscreen render target when initializing TMQRenderModule.");
        RasterViewAllocator* pRasterViews = env.GetRasterViewAllocator();
        Assert(AssertLevel::Critical, pRasterViews != nullptr, L"TMQRenderModule: the framework has no raster view allocator.");
        m_pColorRasterView = pRasterViews->RequestRasterView(m_pCopyTarget, TextureDimension::Texture2D, -1, -1, -1);

        m_copySampler               = SamplerDesc();
        m_copySampler.Filter        = FilterFunc::MinMagLinearMipPoint;
        // With the largest float as upper limit, the sampler itself cuts off no mip level.
        m_copySampler.MaxLOD        = FLT_MAX;
        m_copySampler.MaxAnisotropy = 1;

        // The callback may run on a loader thread and reads m_copySampler and m_pCopyTarget, so
        // both are set before the load begins. With the flag off, the module stays idle until
        // someone calls TextureLoadComplete directly.
        if (m_loadsTestImage)
        {
            TextureLoadInfo info;
            info.TexturePath    = kTestImagePath;
            // The image holds linear half-float values, so sampling must not apply an sRGB decode.
            info.SRGB           = false;
            info.AlphaThreshold = 1.0f;
            GetContentManager()->LoadTexture(
                info, [this](const std::vector<const Texture*>& textures, void* params) { TextureLoadComplete(textures, params); },
                nullptr);
        }
    }

    void TMQRenderModule::TextureLoadComplete(const std::vector<const Texture*>& textures, void* /*additionalParams*/)
    {
        if (textures.empty() || textures[0] == nullptr)
        {
            // Raised on the main thread: the next frame runs Execute, which stops the program.
            m_loadFailed.store(true);
            // The failure flag is stored first, so a frame that finds the module ready also finds
            // the failure and does not go on to bind a copy pipeline that was not built.
            SetModuleReady(true);
            return;
        }
        m_pTestImage = textures[0];
        BuildCopyPipeline();
        // Comes last because Execute takes readiness to mean that the pipeline and its parameters
        // exist.
        SetModuleReady(true);
    }

    // Needs the test image, the copy target and the sampler to be set. The root signature is
    // created first, since both the pipeline and the parameter set are made from it.
    void TMQRenderModule::BuildCopyPipeline()
    {
        RootSignatureDesc signatureDesc;
        signatureDesc.AddSamplerSet(0, ShaderBindStage::Pixel, 1, &m_copySampler);
        signatureDesc.AddTextureSRVSet(0, ShaderBindStage::Pixel, 1);
        m_pCopyRootSignature = RootSignature::CreateRootSignature(L"TMQ_FullscreenPS_RootSignature", signatureDesc);

        // No vertex input is declared, so the vertex shader has to derive its positions from the
        // vertex index alone.
        ShaderBuildDesc vertex = ShaderDesc(L"fullscreen.hlsl", L"FullscreenVS", ShaderStage::Vertex);
        ShaderBuildDesc pixel  = ShaderDesc(L"copytexture.hlsl", L"CopyTexturePS", ShaderStage::Pixel);
        PipelineDesc    pipelineDesc;
        pipelineDesc.SetRootSignature(m_pCopyRootSignature.get());
        pipelineDesc.AddShaderDesc(vertex);
        pipelineDesc.AddShaderDesc(pixel);
        pipelineDesc.AddPrimitiveTopology(PrimitiveTopologyType::Triangle);
        // The pass renders into the copy target, whatever format the test image has.
        pipelineDesc.AddRasterFormat(m_pCopyTarget->GetDesc().Format);
        m_pCopyPipeline = PipelineObject::CreatePipelineObject(L"TMQ_FullscreenPS_PipelineObj", pipelineDesc);

        m_pCopyParameters = ParameterSet::CreateParameterSet(m_pCopyRootSignature.get());
        // Slot 0 is the texture slot declared in the root signature above. The image stays the
        // same, so it is set once here and Execute just binds the finished set.
        m_pCopyParameters->SetTextureSRV(m_pTestImage, TextureDimension::Texture2D, 0, -1, -1, -1);
    }

    void TMQRenderModule::Execute(double /*deltaTime*/, CommandList* pCmdList)
    {
        // Tested before readiness, so a failed load is reported from the frame instead of from the
        // loader's thread.
        if (m_loadFailed.load())
            CriticalError(L"TMQRenderModule: the test image %ls could not be loaded.", kTestImagePath);
        if (!ModuleReady())
            return;

        const ResolutionInfo resolution = GetRenderModuleEnvironment().GetResolutionInfo();
        GPUResource*         pTarget    = m_pCopyTarget->GetResource();

        // The target must arrive as a shader resource. It is a render target just for the copy and
        // goes back afterwards, because the dispatch below declares it to the effect as readable.
        Transition(pCmdList, pTarget, ResourceState::ShaderResource, ResourceState::RenderTargetResource);
        BeginRaster(pCmdList, 1, &m_pColorRasterView, nullptr, nullptr);
        m_pCopyParameters->Bind(pCmdList, m_pCopyPipeline.get());
        const Viewport viewport = { 0.0f, 0.0f, static_cast<float>(resolution.DisplayWidth), static_cast<float>(resolution.DisplayHeight),
                                    0.0f, 1.0f };
        SetViewport(pCmdList, &viewport);
        const Rect scissor = { 0, 0, resolution.RenderWidth, resolution.RenderHeight };
        SetScissorRects(pCmdList, 1, &scissor);
        SetPrimitiveTopology(pCmdList, PrimitiveTopology::TriangleList);
        SetPipelineState(pCmdList, m_pCopyPipeline.get());
        // Three vertices make one triangle that covers the whole viewport, so no vertex or index
        // buffer is bound.
        DrawInstanced(pCmdList, 3, 1, 0, 0);
        EndRaster(pCmdList, nullptr);
        Transition(pCmdList, pTarget, ResourceState::RenderTargetResource, ResourceState::ShaderResource);

        // Times the GPU work from here to the end of the function, which leaves the copy pass out
        // of the figure. The benchmark report lists it under this label.
        GPUScopedProfileCapture capture(pCmdList, L"TMQ");
        LumTmqDispatchDescription dispatch = {};
        // The effect records into the same Vulkan command buffer, so its work follows the copy
        // recorded above.
        dispatch.commandList               = lumGetCommandListVK(pCmdList->GetImpl()->VKCmdBuffer());
        dispatch.shoulder                  = m_shoulder;
        dispatch.softGap                   = m_softGap;
        dispatch.hdrMax                    = m_hdrMax;
        dispatch.tmqExposure               = m_exposure;
        dispatch.contrast                  = m_contrast;
        dispatch.shoulderContrast          = m_shoulderContrast;
        for (int i = 0; i < 3; ++i)
        {
            dispatch.saturation[i] = m_saturation[i];
            dispatch.crosstalk[i]  = m_crosstalk[i];
        }
        dispatch.colorSpace  = m_colorSpace;
        dispatch.displayMode = m_displayMode;

        // Without a framework there is no swap chain to ask, and the display primaries and
        // luminances are then passed as zeros.
        const SwapChain*  pSwapChain = GetFramework() != nullptr ? GetSwapChain() : nullptr;
        const HDRMetadata metadata   = pSwapChain != nullptr ? pSwapChain->GetHDRMetaData() : HDRMetadata{};
        for (int i = 0; i < 2; ++i)
        {
            dispatch.displayRedPrimary[i]   = metadata.RedPrimary[i];
            dispatch.displayGreenPrimary[i] = metadata.GreenPrimary[i];
            dispatch.displayBluePrimary[i]  = metadata.BluePrimary[i];
            dispatch.displayWhitePoint[i]   = metadata.WhitePoint[i];
        }
        dispatch.displayMinLuminance = metadata.MinLuminance;
        dispatch.displayMaxLuminance = metadata.MaxLuminance;

        // One image as input and output: the effect reads each texel only where it writes it.
        dispatch.inputColor  = GetLumResourceFromVessra(m_pInput->GetResource(), L"Tmq_InputColor", LUM_RESOURCE_STATE_PIXEL_COMPUTE_READ);
        dispatch.outputColor = GetLumResourceFromVessra(m_pOutput->GetResource(), L"Tmq_OutputColor", LUM_RESOURCE_STATE_PIXEL_COMPUTE_READ);
        m_effectCalls.Dispatch(m_context.get(), &dispatch);
        // The effect binds its own descriptors on this command list, so the framework's are set
        // again for the passes recorded after it.
        SetAllResourceViewHeaps(pCmdList);
    }

    // Rebuilds the effect context in the same storage. The new size is not needed here, since
    // Execute asks for the resolution and the target's resource each frame. A disabled module
    // keeps the context it has.
    void TMQRenderModule::OnResize(const ResolutionInfo& /*resInfo*/)
    {
        if (!ModuleEnabled())
            return;
        // Frames still in flight may use the context's objects, so the GPU has to finish before
        // they are destroyed.
        if (Device* pDevice = GetDevice())
            pDevice->FlushAllCommandQueues();
        Assert(AssertLevel::Critical, m_effectCalls.Destroy(m_context.get()) == LUM_OK, kDestroyMessage);
        Assert(AssertLevel::Critical, m_effectCalls.Create(m_context.get(), &m_contextDescription) == LUM_OK, kBackendMessage);
    }

} // namespace vessra
