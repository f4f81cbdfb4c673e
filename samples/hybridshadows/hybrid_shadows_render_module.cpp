/*
 * Produces the screen-space sun shadow mask for each frame: a classifier queues screen tiles, an
 * indirect compute pass traces rays for them, and either the denoiser or a plain resolve writes
 * the mask that the scene is given. Init creates the resources before the passes that bind them,
 * and the backend before the contexts that use it. Execute runs the chain over these shared
 * resources, and TileDebugCallback later draws from what it left behind. Each method must return
 * resources in the states the next user starts from, on early returns too.
 */
#include "hybrid_shadows_render_module.h"

#include "lum_bridge.h"
#include "lum_tile_lists.h"
#include "lum_vk.h"

#include "content/texture_data_blocks.h"
#include "core/assert.h"
#include "core/file_io.h"
#include "core/framework.h"
#include "core/log.h"
#include "core/profiler.h"
#include "render/acceleration_structure.h"
#include "render/buffer.h"
#include "render/command_list.h"
#include "render/device.h"
#include "render/dynamic_resource_pool.h"
#include "render/indirect_workload.h"
#include "render/parameter_set.h"
#include "render/pipeline_desc.h"
#include "render/pipeline_object.h"
#include "render/resource_view.h"
#include "render/root_signature.h"
#include "render/shader_compiler.h"
#include "render/shadow_map_resource_pool.h"
#include "render/texture.h"
#include "render/vk/command_list_vk.h"
#include "render/vk/device_vk.h"
#include "render/vk/resource_view_vk.h"
#include "rendermodules/render_module_environment.h"
#include "scene/camera_component.h"
#include "scene/entity.h"
#include "scene/light_component.h"
#include "scene/scene.h"

#include <cstring>
#include <string>

namespace vessra
{
    namespace
    {
        // The classifier and the denoiser share one backend. This count sizes its scratch memory
        // and is also its context limit, so a further effect needs a higher value.
        constexpr uint32_t kMaxContexts    = 2;
        // SelectLight asserts this limit before it fills the per-cascade arrays of the
        // classifier's description.
        constexpr uint32_t kMaxCascades    = 4;
        constexpr uint32_t kCopyDepthTile  = 64; // pixels per copy-depth group and axis
        constexpr uint32_t kDebugViewTile  = 8;
        // The work-queue counter and the dispatch arguments are each three 32-bit words, 12 bytes.
        constexpr uint32_t kCountWords     = 3;
        // Stored normals in 0..1 become -1..1, so 0.5 maps to 0. Both effects receive the same
        // pair and therefore read the normal target alike.
        constexpr float    kNormalsUnpackMul = 2.0f;
        constexpr float    kNormalsUnpackAdd = -1.0f;

        // The path is relative to the working directory, and the trailing separator is needed
        // because file names are appended directly.
        constexpr wchar_t kBlueNoiseFolder[] = L"..\\media\\Textures\\BlueNoise\\HybridShadows\\";

        // The position in this list is the value of m_debugMode: 0 turns the view off, 5 must stay
        // in step with the constant below, and 1 to 4 go to the tile shader as they are. The UI is
        // given the list's address, so it has to live as long as the section does.
        const std::vector<std::string> kDebugModes = { "Disabled",           "Show RayTraced Tiles", "Show Ray minT",
                                                       "Show Ray maxT",      "Show Ray length",      "Show RayTracing Texture" };
        constexpr int32_t kDebugModeRayTracingTexture = 5;

        // Padded to 16 bytes, the size of one constant-buffer register.
        struct DebugTilesConstants
        {
            uint32_t DebugMode;
            uint32_t Padding[3];
        };

        // Records a single barrier. The caller supplies the old state, so it must be the one the
        // previous pass really left the resource in.
        void Transition(CommandList* pCmdList, GPUResource* pResource, ResourceState from, ResourceState to)
        {
            const Barrier barrier = Barrier::Transition(pResource, from, to);
            ResourceBarrier(pCmdList, 1, &barrier);
        }

        // The file must have exactly the expected length: a shorter or longer one fails on the
        // size test, before anything is read. The Sobol table, for example, is 65,536 words and
        // must be 262,144 bytes. Any mismatch is a critical error.
        std::vector<uint32_t> ReadTable(const std::wstring& path, size_t words)
        {
            std::vector<uint32_t> table(words);
            const int64_t         size = QueryFileSize(path.c_str());
            if (size != static_cast<int64_t>(words * sizeof(uint32_t)) ||
                ReadFileAll(path.c_str(), reinterpret_cast<char*>(table.data()), words * sizeof(uint32_t)) != size)
                CriticalError(L"%ls: cannot read %llu bytes of blue-noise table", path.c_str(),
                              static_cast<unsigned long long>(words * sizeof(uint32_t)));
            return table;
        }

        // The destination is a reference to an array, so sizeof gives all 64 bytes and a wrong
        // array length does not compile. The elements are copied in stored order, without a
        // transpose.
        void CopyMatrix(float (&out)[16], const Mat4& matrix)
        {
            static_assert(sizeof(Mat4) == sizeof(out));
            std::memcpy(out, &matrix, sizeof(out));
        }

        // Used for the setup calls, where a failure is critical. The per-frame dispatches log
        // their errors instead and let the frame go on.
        void CheckEffectResult(LumErrorCode result, const wchar_t* effect, const wchar_t* call)
        {
            if (result != LUM_OK)
                CriticalError(L"HybridShadowsRenderModule: %ls failed: %ls returned 0x%08x", effect, call, static_cast<uint32_t>(result));
        }
    } // namespace

    // The context blocks are allocated here rather than in Init, so the destructor has valid
    // pointers to hand to DestroyContexts even if Init never ran.
    HybridShadowsRenderModule::HybridShadowsRenderModule()
        : RenderModule(L"HybridShadowsRenderModule")
        , m_classifierContext(std::make_unique<LumClassifierContext>())
        , m_denoiserContext(std::make_unique<LumDenoiserContext>())
    {
    }

    HybridShadowsRenderModule::~HybridShadowsRenderModule()
    {
        // Whether enabled or not: the contexts, passes and blue noise are this module's.
        GetRenderModuleEnvironment().UnregisterUIElements(m_uiSection);
        // Submitted command lists may still use the contexts' resources, so the GPU has to finish
        // before they are destroyed.
        if (Device* pDevice = GetDevice())
            pDevice->FlushAllCommandQueues();
        DestroyContexts();
        // The scene's mask is cleared only if it is still this module's texture; one set by
        // someone else is left in place. The framework is checked first, because the scene is
        // looked up through it.
        if (Scene* pScene = GetFramework() != nullptr ? GetScene() : nullptr; pScene != nullptr &&
                                                                             pScene->GetScreenSpaceShadowTexture() == m_pShadowMaskTexture)
            pScene->SetScreenSpaceShadowTexture(nullptr);
    }

    void HybridShadowsRenderModule::Init(const json& /*initData*/)
    {
        const RenderModuleEnvironment& env = GetRenderModuleEnvironment();
        Assert(AssertLevel::Critical, !env.GetMotionVectorGeneration().empty(),
               L"Error : HybridShadowsRenderModule requires MotionVectorGeneration be set");
        Assert(AssertLevel::Critical, GetDevice()->HasFeature(DeviceFeature::RT_1_1), L"Error : HybridShadowsRenderModule requires RT1.1");
        // CreatePasses compiles the shader model 6.5 passes with 16-bit types, which depend on
        // this feature.
        Assert(AssertLevel::Critical, GetDevice()->HasFeature(DeviceFeature::FP16), L"Error : HybridShadowsRenderModule requires FP16");

        m_pDepthTarget        = env.GetRenderTexture(L"DepthTarget");
        m_pNormalTarget       = env.GetRenderTexture(L"GBufferNormalRT");
        m_pColorTarget        = env.GetColorTarget(GetName().c_str());
        m_pMotionVectorTarget = env.GetRenderTexture(L"GBufferMotionVectorRT");
        // Pairing each pointer with its name lets one loop report exactly which input is absent.
        const std::pair<const Texture*, const wchar_t*> lookups[] = { { m_pDepthTarget, L"DepthTarget" },
                                                                      { m_pNormalTarget, L"GBufferNormalRT" },
                                                                      { m_pColorTarget, L"the colour target" },
                                                                      { m_pMotionVectorTarget, L"GBufferMotionVectorRT" } };
        for (const auto& [pTexture, name] : lookups)
            Assert(AssertLevel::Critical, pTexture != nullptr, L"HybridShadowsRenderModule: the framework has no %ls", name);

        // Must come before CreatePasses, which stores these resources in the parameter sets.
        CreatePoolResources();

        m_uiSection = UISection("Hybrid Shadows", UISectionType::Sample);
        // The controls write straight into the members through their addresses. Changes therefore
        // take effect at the next Execute or debug callback, and the section must be unregistered
        // before the module goes away, as the destructor does first.
        m_uiSection.RegisterCheckBoxElement("Run Hybrid Shadows", &m_runHybridShadows);
        m_uiSection.RegisterCheckBoxElement("Use Denoiser", &m_useDenoiser);
        m_uiSection.RegisterFloatSliderElement("Sun solid angle", &m_sunSolidAngle, 0.0f, 1.0f, {}, nullptr, false, "%.2f deg");
        m_uiSection.RegisterComboElement("Debug Mode", &m_debugMode, &kDebugModes);
        // A tile has 8 x 4 = 32 pixels, so the slider covers zero up to a whole tile and its value
        // can be cast to unsigned.
        m_uiSection.RegisterIntSliderElement("TileCutOff", &m_tileCutOff, 0, 32);
        m_uiSection.RegisterFloatSliderElement("PCF offset", &m_pcfOffset, 0.0f, 0.008f);
        m_uiSection.RegisterCheckBoxElement("Reject Lit Pixels for Ray Tracing", &m_rejectLitPixels);
        m_uiSection.RegisterCheckBoxElement("Use Shadow Maps to determine RayT", &m_useShadowMapsForRayLength);
        env.RegisterUIElements(m_uiSection);

        // One dispatch command layout serves both the trace and the debug tile view, which read
        // the same argument buffer.
        m_traceWorkload = IndirectWorkload::CreateIndirectWorkload(IndirectCommandType::Dispatch);
        CreatePasses();
        // Fills the backend interface in both effect descriptions, which CreateContexts then
        // passes on.
        CreateBackend();
        CreateContexts(true);

        // The debug view is hooked to the translucency module instead of running in Execute, so it
        // draws into the colour target after the mask has been made. The callback captures this
        // module by raw pointer.
        env.RegisterExecutionCallback(L"TranslucencyRenderModule", false,
                                      { L"HybridShadowsRenderModule::TileDebugCallback", this,
                                        [this](double deltaTime, CommandList* pCmdList) { TileDebugCallback(deltaTime, pCmdList); } });

        SetModuleReady(true);
        EnableModule(true);
    }

    // Creates what the passes share. Sizes that depend on the render resolution are given twice,
    // once for now and once in a callback for later resizes, and both must use the same formula.
    void HybridShadowsRenderModule::CreatePoolResources()
    {
        DynamicResourcePool* pPool = GetDynamicResourcePool();
        const ResolutionInfo size  = GetRenderModuleEnvironment().GetResolutionInfo();
        const ShadowTileGrid grid  = ShadowTileGrid::ForRenderSize(size.RenderWidth, size.RenderHeight);

        const BufferDesc countDesc = BufferDesc::Data(L"LumoraClassifier_WorkQueueCount", kCountWords * sizeof(uint32_t), sizeof(uint32_t), 0,
                                                      ResourceFlags::AllowIndirect | ResourceFlags::AllowUnorderedAccess);
        // Created in its between-frames state because Execute's first transition of this buffer
        // starts from there.
        m_pWorkQueueCountBuffer    = pPool->CreateBuffer(&countDesc, kWorkQueueCountStates.BetweenFrames);
        // Kept apart from the counter because both are in use during the trace: the shader reads
        // the counter as a resource while the dispatch reads this buffer as indirect arguments.
        const BufferDesc argsDesc  = BufferDesc::Data(L"HybridShadows_RayDispatchArgs", kCountWords * sizeof(uint32_t), sizeof(uint32_t), 0,
                                                      ResourceFlags::AllowIndirect | ResourceFlags::AllowUnorderedAccess);
        m_pDispatchArgsBuffer      = pPool->CreateBuffer(&argsDesc, kDispatchArgsStates.BetweenFrames);

        // The stride is one whole record, so shader index n addresses the nth queued tile.
        const BufferDesc queueDesc = BufferDesc::Data(L"LumoraClassifier_WorkQueue", grid.WorkQueueBytes(), LUM_SHADOW_RECORD_WORDS * sizeof(uint32_t),
                                                      0, ResourceFlags::AllowUnorderedAccess);
        m_pWorkQueueBuffer = pPool->CreateBuffer(&queueDesc, ResourceState::UnorderedAccess,
                                                 [](BufferDesc& desc, uint32_t, uint32_t, uint32_t renderWidth, uint32_t renderHeight) {
                                                     // Without this, a larger render size would have more
                                                     // tiles than the queue has records.
                                                     desc.Size = ShadowTileGrid::ForRenderSize(renderWidth, renderHeight).WorkQueueBytes();
                                                 });

        // One texel stands for one tile, and its 32 bits match the tile's 8 x 4 pixels. A 1920 x
        // 1080 frame therefore needs only 240 x 270 texels.
        const TextureDesc rayHitDesc = TextureDesc::Tex2D(L"LumoraClassifier_RayHitTexture", ResourceFormat::R32_UINT, grid.TilesX, grid.TilesY,
                                                          1, 1, ResourceFlags::AllowUnorderedAccess);
        m_pRayHitTexture             = pPool->CreateTexture(&rayHitDesc, kRayHitStates.BetweenFrames,
                                                            [](TextureDesc& desc, uint32_t, uint32_t, uint32_t renderWidth, uint32_t renderHeight) {
                                                                const ShadowTileGrid tiles = ShadowTileGrid::ForRenderSize(renderWidth, renderHeight);
                                                                desc.Width                 = tiles.TilesX;
                                                                desc.Height                = tiles.TilesY;
                                                            });

        // Shared by the mask and the depth copy, which both hold one texel per render pixel.
        const auto renderSized = [](TextureDesc& desc, uint32_t, uint32_t, uint32_t renderWidth, uint32_t renderHeight) {
            desc.Width  = renderWidth;
            desc.Height = renderHeight;
        };
        const TextureDesc maskDesc = TextureDesc::Tex2D(L"Lumora_HybridShadows_ShadowMaskOutput", ResourceFormat::RGBA8_UNORM, size.RenderWidth,
                                                        size.RenderHeight, 1, 1, ResourceFlags::AllowUnorderedAccess);
        m_pShadowMaskTexture       = pPool->CreateTexture(&maskDesc, kShadowMaskStates.BetweenFrames, renderSized);
        // The scene gets the mask before any pass has written it, which is why it is also flagged
        // as new below.
        GetScene()->SetScreenSpaceShadowTexture(m_pShadowMaskTexture);
        // The clear needs a view of its own, since the views in the parameter sets belong to the
        // passes.
        m_shadowMaskClearView = GetResourceViewAllocator()->AllocateGPUResourceViews(1);
        m_shadowMaskNew       = true;

        // Filled by the copy-depth pass in Denoise and read there by the denoiser in place of the
        // depth target. It rests as a shader resource between frames.
        const TextureDesc depthDesc = TextureDesc::Tex2D(L"LumoraShadowDenoiser_CopyDepth", ResourceFormat::R32_FLOAT, size.RenderWidth,
                                                         size.RenderHeight, 1, 1, ResourceFlags::AllowUnorderedAccess);
        m_pCopyDepthTexture         = pPool->CreateTexture(&depthDesc, ResourceState::ShaderResource, renderSized);

        // Buffers and textures have different types, so the pointers are cast to void to go
        // through one null check.
        for (const void* pResource : { static_cast<const void*>(m_pWorkQueueCountBuffer), static_cast<const void*>(m_pDispatchArgsBuffer),
                                       static_cast<const void*>(m_pWorkQueueBuffer), static_cast<const void*>(m_pRayHitTexture),
                                       static_cast<const void*>(m_pShadowMaskTexture), static_cast<const void*>(m_pCopyDepthTexture) })
            Assert(AssertLevel::Critical, pResource != nullptr, L"HybridShadowsRenderModule: a render resource could not be created");
    }

    void HybridShadowsRenderModule::CreateBlueNoiseTexture()
    {
        const std::wstring     folder = kBlueNoiseFolder;
        BlueNoiseSamplerTables tables;
        // These lengths are the ones BuildBlueNoiseTexture asserts: 65,536 words for Sobol and
        // 131,072 for each of the two tile tables.
        tables.Sobol          = ReadTable(folder + L"sobol.bin", 256 * 256);
        tables.RankingTile    = ReadTable(folder + L"ranking_tile.bin", kBlueNoiseTextureSize * kBlueNoiseTextureSize * 8);
        tables.ScramblingTile = ReadTable(folder + L"scrambling_tile.bin", kBlueNoiseTextureSize * kBlueNoiseTextureSize * 8);
        const std::vector<uint8_t> texels = BuildBlueNoiseTexture(tables);

        const TextureDesc desc = TextureDesc::Tex2D(L"BlueNoise Texture", ResourceFormat::RGBA8_UNORM, kBlueNoiseTextureSize, kBlueNoiseTextureSize,
                                                    1, 1, ResourceFlags::None);
        // The noise does not depend on the render size, so it is held by the module rather than
        // the resource pool and no resize touches it.
        m_blueNoiseTexture     = Texture::CreateContentTexture(&desc);
        Assert(AssertLevel::Critical, m_blueNoiseTexture != nullptr, L"Could not create the texture %ls", desc.Name.c_str());
        MemTextureDataBlock data(texels.data(), texels.size());
        m_blueNoiseTexture->CopyData(&data);
        // The upload leaves it a copy destination; the trace pass samples it.
        const Barrier barrier = Barrier::Transition(m_blueNoiseTexture->GetResource(), ResourceState::CopyDest, ResourceState::ShaderResource);
        // Init has no frame command list to record into, so the barrier is executed at once.
        GetDevice()->ExecuteResourceTransitionImmediate(1, &barrier);
    }

    // Builds the six compute passes from one table, then binds the resources that stay the same
    // from frame to frame. A slot number in a layout must agree with both the shader and the
    // matching setter after the loop.
    void HybridShadowsRenderModule::CreatePasses()
    {
        const RenderModuleEnvironment& env = GetRenderModuleEnvironment();
        struct PassDesc
        {
            Pass*          pPass;
            const wchar_t* File;
            const wchar_t* Entry;
            ShaderModel    Model;
            const wchar_t* SignatureName;
            const wchar_t* PipelineName;
            // A plain function pointer, so the layout lambdas cannot capture anything. They can
            // still use kCompute because it is a compile-time constant.
            void (*Layout)(RootSignatureDesc&);
        };
        constexpr ShaderBindStage kCompute = ShaderBindStage::Compute;
        // Slots are numbered separately for each kind of resource, so a constant buffer, a shader
        // resource and an unordered access view can all sit at 0 in one pass.
        const PassDesc            passes[] = {
            { &m_copyDepthPass, L"copydepth.hlsl", L"main", ShaderModel::SM6_0, L"CopyDepth_RootSignature", L"CopyDepth_PipelineObj",
              [](RootSignatureDesc& d) {
                  d.AddTextureSRVSet(0, kCompute, 1);
                  d.AddTextureUAVSet(0, kCompute, 1);
              } },
            { &m_tracePass, L"traceshadows.glsl", L"TraceOpaqueOnly", ShaderModel::SM6_5, L"Lumora_HybridShadows_RayTracingSignature",
              L"Lumora_HybridShadows_RayTracingPipelineObj",
              [](RootSignatureDesc& d) {
                  d.AddConstantBufferView(0, kCompute, 1);
                  d.AddBufferSRVSet(0, kCompute, 1);
                  d.AddTextureSRVSet(1, kCompute, 1);
                  d.AddTextureSRVSet(2, kCompute, 1);
                  d.AddTextureSRVSet(3, kCompute, 1);
                  // This slot gets no setter after the loop; TraceShadowRays sets the structure in
                  // each frame that traces.
                  d.AddRTAccelerationStructureSet(4, kCompute, 1);
                  d.AddBufferSRVSet(5, kCompute, 1);
                  d.AddTextureUAVSet(0, kCompute, 1);
              } },
            { &m_resolvePass, L"resolveraytracing.hlsl", L"main", ShaderModel::SM6_5, L"Lumora_HybridShadows_ResolveRayTracingSignature",
              L"Lumora_HybridShadows_ResolveRayTracingPipelineObj",
              [](RootSignatureDesc& d) {
                  d.AddTextureSRVSet(0, kCompute, 1);
                  d.AddTextureUAVSet(0, kCompute, 1);
              } },
            { &m_debugTilesPass, L"debugtiles.hlsl", L"MainCS", ShaderModel::SM6_5, L"Lumora_HybridShadows_DebugTilesSignature",
              L"Lumora_HybridShadows_DebugTilesPipelineObj",
              [](RootSignatureDesc& d) {
                  d.AddConstantBufferView(0, kCompute, 1);
                  d.AddBufferSRVSet(0, kCompute, 1);
                  d.AddBufferSRVSet(1, kCompute, 1);
                  d.AddTextureUAVSet(0, kCompute, 1);
              } },
            { &m_debugRayTracingPass, L"copydebugraytracing.hlsl", L"main", ShaderModel::SM6_0, L"Lumora_HybridShadows_DebugRayTracingSignature",
              L"Lumora_HybridShadows_DebugRayTracingPipelineObj",
              [](RootSignatureDesc& d) {
                  d.AddTextureUAVSet(0, kCompute, 1);
                  d.AddTextureUAVSet(1, kCompute, 1);
              } },
            { &m_prepareRaysPass, L"prepareshadowrays.hlsl", L"main", ShaderModel::SM6_0, L"Lumora_HybridShadows_PrepareRaysSignature",
              L"Lumora_HybridShadows_PrepareRaysPipelineObj",
              [](RootSignatureDesc& d) {
                  d.AddBufferUAVSet(0, kCompute, 1);
                  d.AddBufferUAVSet(1, kCompute, 1);
              } },
        };
        for (const PassDesc& desc : passes)
        {
            // The noise must exist by the time the trace pass's slots are filled after the loop.
            if (desc.pPass == &m_tracePass)
                CreateBlueNoiseTexture();
            RootSignatureDesc signatureDesc;
            desc.Layout(signatureDesc);
            // The signature comes first because the pipeline and the parameter set are both built
            // from it. They receive a raw pointer, and the pass keeps the object alive.
            desc.pPass->Signature = RootSignature::CreateRootSignature(desc.SignatureName, signatureDesc);

            ShaderBuildDesc shader;
            shader.shader     = desc.File;
            shader.entryPoint = desc.Entry;
            shader.stage      = ShaderStage::Compute;
            shader.model      = desc.Model;
            // The compiler accepts this switch only from shader model 6.2 on, so the 6.0 passes
            // must not get it.
            if (desc.Model == ShaderModel::SM6_5)
                shader.additionalArguments = L"-enable-16bit-types";
            PipelineDesc pipelineDesc;
            pipelineDesc.AddShaderDesc(shader);
            pipelineDesc.SetRootSignature(desc.pPass->Signature.get());
            desc.pPass->Pipeline   = PipelineObject::CreatePipelineObject(desc.PipelineName, pipelineDesc);
            desc.pPass->Parameters = ParameterSet::CreateParameterSet(desc.pPass->Signature.get());
        }

        const GPUResource* pConstants = env.GetConstantBufferResource();
        m_copyDepthPass.Parameters->SetTextureSRV(m_pDepthTarget, TextureDimension::Texture2D, 0);
        m_copyDepthPass.Parameters->SetTextureUAV(m_pCopyDepthTexture, TextureDimension::Texture2D, 0);

        // Only the buffer and the block's size are fixed here. The address changes with each
        // allocation, so UpdateRootConstantBuffer supplies it before the pass is bound.
        m_tracePass.Parameters->SetRootConstantBufferResource(pConstants, sizeof(TraceShadowConstants), 0);
        m_tracePass.Parameters->SetBufferSRV(m_pWorkQueueBuffer, 0);
        m_tracePass.Parameters->SetTextureSRV(m_pDepthTarget, TextureDimension::Texture2D, 1);
        m_tracePass.Parameters->SetTextureSRV(m_pNormalTarget, TextureDimension::Texture2D, 2);
        m_tracePass.Parameters->SetTextureSRV(m_blueNoiseTexture.get(), TextureDimension::Texture2D, 3);
        m_tracePass.Parameters->SetBufferSRV(m_pWorkQueueCountBuffer, 5);
        m_tracePass.Parameters->SetTextureUAV(m_pRayHitTexture, TextureDimension::Texture2D, 0);

        m_resolvePass.Parameters->SetTextureSRV(m_pRayHitTexture, TextureDimension::Texture2D, 0);
        m_resolvePass.Parameters->SetTextureUAV(m_pShadowMaskTexture, TextureDimension::Texture2D, 0);

        m_debugTilesPass.Parameters->SetRootConstantBufferResource(pConstants, sizeof(DebugTilesConstants), 0);
        m_debugTilesPass.Parameters->SetBufferSRV(m_pWorkQueueBuffer, 0);
        m_debugTilesPass.Parameters->SetBufferSRV(m_pWorkQueueCountBuffer, 1);
        m_debugTilesPass.Parameters->SetTextureUAV(m_pColorTarget, TextureDimension::Texture2D, 0);

        // Both textures are bound for unordered access, so the debug callback moves both into that
        // state before it dispatches.
        m_debugRayTracingPass.Parameters->SetTextureUAV(m_pShadowMaskTexture, TextureDimension::Texture2D, 0);
        m_debugRayTracingPass.Parameters->SetTextureUAV(m_pColorTarget, TextureDimension::Texture2D, 1);

        // The counter is bound for unordered access here but as a shader resource in the trace
        // pass, so it needs a transition between the two.
        m_prepareRaysPass.Parameters->SetBufferUAV(m_pWorkQueueCountBuffer, 0);
        m_prepareRaysPass.Parameters->SetBufferUAV(m_pDispatchArgsBuffer, 1);
    }

    // Hands the framework's Vulkan device to the effects library. It runs once in Init, and the
    // resulting interface is reused each time the contexts are recreated.
    void HybridShadowsRenderModule::CreateBackend()
    {
        DeviceInternal*              pDevice     = GetDevice()->GetImpl();
        const LumVkDeviceDescription description = { pDevice->VKDevice(), pDevice->VKPhysicalDevice(), vkGetDeviceProcAddr };
        // The interface is given a pointer into this vector, so it is a member rather than a
        // local, and a later resize could move the memory away from under it.
        m_scratch.resize(lumGetScratchMemorySizeVK(pDevice->VKPhysicalDevice(), kMaxContexts));
        LumInterface backend = {};
        CheckEffectResult(lumGetInterfaceVK(&backend, lumGetDeviceVK(&description), m_scratch.data(), m_scratch.size(), kMaxContexts),
                          L"the effects backend", L"lumGetInterfaceVK");
        // Both effects get a copy of the same interface and so share the device and the scratch
        // memory.
        m_classifierDescription.backendInterface = backend;
        m_denoiserDescription.backendInterface   = backend;
    }

    // With false it tears the contexts down, with true it builds them. Building does not release
    // earlier contexts, so a rebuild has to call it with false first, as OnResize does.
    void HybridShadowsRenderModule::CreateContexts(bool create)
    {
        if (!create)
        {
            // The effects may still be in use by commands the GPU has not finished.
            if (Device* pDevice = GetDevice())
                pDevice->FlushAllCommandQueues();
            DestroyContexts();
            return;
        }
        const RenderModuleEnvironment& env      = GetRenderModuleEnvironment();
        const ResolutionInfo           size     = env.GetResolutionInfo();
        const FrameworkConfig*         pConfig  = env.GetConfig();
        // Without a configuration, depth counts as not inverted.
        const bool                     inverted = pConfig != nullptr && pConfig->InvertedDepth;

        // The mode and depth direction are fixed when the context is created, so changing either
        // one takes a rebuild of the contexts and not just a new dispatch value.
        m_classifierDescription.flags         = ClassifierContextFlags(m_classificationMode, inverted);
        m_classifierDescription.resolution[0] = size.RenderWidth;
        m_classifierDescription.resolution[1] = size.RenderHeight;
        CheckEffectResult(lumClassifierContextCreate(m_classifierContext.get(), &m_classifierDescription), L"the classifier",
                          L"lumClassifierContextCreate");

        m_denoiserDescription.flags                      = DenoiserContextFlags(inverted);
        m_denoiserDescription.windowSize[0]              = size.RenderWidth;
        m_denoiserDescription.windowSize[1]              = size.RenderHeight;
        m_denoiserDescription.normalsHistoryBufferFormat = LUM_SURFACE_FORMAT_UNKNOWN;
        const LumErrorCode denoiser = lumDenoiserContextCreate(m_denoiserContext.get(), &m_denoiserDescription);
        // The classifier is released before the error is raised below, so a failed denoiser does
        // not leave half of the pair behind.
        if (denoiser != LUM_OK)
            lumClassifierContextDestroy(m_classifierContext.get());
        CheckEffectResult(denoiser, L"the shadow denoiser", L"lumDenoiserContextCreate");
        m_contextsCreated = true;
    }

    void HybridShadowsRenderModule::DestroyContexts()
    {
        // Both destroys do nothing on a block never created.
        lumClassifierContextDestroy(m_classifierContext.get());
        lumDenoiserContextDestroy(m_denoiserContext.get());
        m_contextsCreated = false;
    }

    void HybridShadowsRenderModule::OnResize(const ResolutionInfo& /*resInfo*/)
    {
        // Also while disabled: the contexts must follow the pool resources, which resized.
        CreateContexts(false);
        CreateContexts(true);
        // A resized mask has no written contents yet, so the next Execute that runs the chain
        // clears it again.
        m_shadowMaskNew = true;
    }

    // Fills in the light part of the classifier's input and says whether to classify at all. False
    // means this frame is skipped, and the description may then be partly filled, so the caller
    // must drop it. True with no active light is deliberate and leaves the light fields at zero.
    bool HybridShadowsRenderModule::SelectLight(LumClassifierShadowDispatchDescription& description)
    {
        const LightComponentMgr* pLights = LightComponentMgr::Get();
        const LightComponent*    pLight  = nullptr;
        if (pLights != nullptr)
        {
            for (const Component* pComponent : pLights->GetComponentList())
            {
                // The first active light decides. If it turns out not to be directional, the
                // method returns false without trying the ones after it.
                if (pComponent->GetOwner()->IsActive())
                {
                    pLight = static_cast<const LightComponent*>(pComponent);
                    break;
                }
            }
        }
        if (pLight == nullptr)
            return true; // no light: classified with zeroed light fields, every ray pixel lit
        const LightComponentData& data     = pLight->GetData();
        const int                 cascades = pLight->GetCascadeCount();
        if (cascades <= 0 || data.Type != LightType::Directional)
            return false;
        Assert(AssertLevel::Critical, cascades <= static_cast<int>(kMaxCascades),
               L"HybridShadowsRenderModule does not support lights with more than 4 cascades");

        // The third column of the inverse view is the light's z axis in world space. It is negated
        // to get the direction the light travels, while SunSizeInLightSpace below takes it as it
        // is.
        const Mat4& inverseView = pLight->GetInverseView();
        const Vec4& axis        = inverseView.Columns[2];
        description.lightDir[0] = -axis.x;
        description.lightDir[1] = -axis.y;
        description.lightDir[2] = -axis.z;
        CopyMatrix(description.lightView, pLight->GetView());
        CopyMatrix(description.inverseLightView, inverseView);
        description.cascadeCount = static_cast<uint32_t>(cascades);
        description.cascadeSize  = static_cast<float>(data.ShadowResolution);

        ShadowMapResourcePool* pShadowMaps = GetRenderModuleEnvironment().GetShadowMapResourcePool();
        for (uint32_t i = 0; i < description.cascadeCount; ++i)
        {
            // The raster shadows rent their cells on their first frames; until then, no maps.
            Texture* pMap = pShadowMaps != nullptr && i < data.ShadowMapIndex.size() && data.ShadowMapIndex[i] >= 0
                                ? pShadowMaps->GetRenderTarget(static_cast<uint32_t>(data.ShadowMapIndex[i]))
                                : nullptr;
            // One cascade without a map, a rectangle or a projection rejects the whole light, so
            // the classifier never gets a cascade count that is larger than the set of filled
            // entries. The size tests also guard the indexing below.
            if (pMap == nullptr || i >= data.ShadowMapRect.size() || i >= pLight->GetCascadeProjections().size())
                return false;
            description.shadowMaps[i] = GetLumResourceFromVessra(pMap->GetResource(), L"LumoraClassifier_ShadowMap", LUM_RESOURCE_STATE_PIXEL_COMPUTE_READ);
            // The cascade's projection alone: the classifier applies the light's view itself.
            const CascadeTransform transform = ComputeCascadeTransform(pLight->GetCascadeProjections()[i],
                                                                       ShadowMapResourcePool::GetTransformation(data.ShadowMapRect[i]));
            std::memcpy(description.cascadeScale[i], &transform.Scale, sizeof(description.cascadeScale[i]));
            std::memcpy(description.cascadeOffset[i], &transform.Offset, sizeof(description.cascadeOffset[i]));
        }
        // Reads the tangent that Execute refreshed from the slider earlier in the same frame;
        // called before that, it would use the previous setting.
        description.sunSizeLightSpace = SunSizeInLightSpace(axis, m_tanHalfSunAngle, pLight->GetView());
        return true;
    }

    // Needs the mask in its during-passes state, so Execute calls it after the transition. The
    // view is bound at clear time and not at creation, so after a resize it describes the current
    // texture.
    void HybridShadowsRenderModule::ClearShadowMaskIfNew(CommandList* pCmdList)
    {
        if (!m_shadowMaskNew)
            return;
        // Lit until a frame writes it: the lighting may read it before any frame ran the chain.
        m_shadowMaskClearView->BindTextureResource(m_pShadowMaskTexture->GetResource(), m_pShadowMaskTexture->GetDesc(), ResourceViewType::TextureUAV,
                                                   TextureDimension::Texture2D, 0, 1, 0, 0);
        const ResourceViewInfo view     = m_shadowMaskClearView->GetViewInfo(0);
        // A value of 1 means lit, so an unwritten mask darkens nothing.
        const float            lit[4]   = { 1.0f, 1.0f, 1.0f, 1.0f };
        ClearUAVFloat(pCmdList, m_pShadowMaskTexture->GetResource(), &view, nullptr, lit);
        m_shadowMaskNew = false;
    }

    // Runs the chain for one frame. The mask and the counter leave their between-frames states
    // near the start, and each later exit has to put them back.
    void HybridShadowsRenderModule::Execute(double /*deltaTime*/, CommandList* pCmdList)
    {
        Scene* pScene = GetScene();
        if (!m_runHybridShadows)
        {
            // With the feature off, the scene must not go on using the mask of the last frame that
            // ran.
            pScene->SetScreenSpaceShadowTexture(nullptr);
            return;
        }
        // Set in each running frame, because an earlier frame with the feature off may have
        // removed it.
        pScene->SetScreenSpaceShadowTexture(m_pShadowMaskTexture);
        m_tanHalfSunAngle = TanHalfSunAngle(m_sunSolidAngle);

        // Reset before the chance of an early return, so the tile view cannot dispatch arguments
        // from an older frame.
        m_raysPrepared = false;
        GPUScopedProfileCapture total(pCmdList, L"Lumora Hybrid Shadows");
        GPUResource* pMask  = m_pShadowMaskTexture->GetResource();
        GPUResource* pCount = m_pWorkQueueCountBuffer->GetResource();
        // Done ahead of the light check, because the clear of a new mask has to happen even in a
        // frame that classifies nothing.
        Transition(pCmdList, pMask, kShadowMaskStates.BetweenFrames, kShadowMaskStates.DuringPasses);
        ClearShadowMaskIfNew(pCmdList);

        const CameraComponent* pCamera = pScene->GetActiveCamera();
        LumClassifierShadowDispatchDescription classifier = {};
        {
            GPUScopedProfileCapture scope(pCmdList, L"Lumora Classifier");
            const uint32_t offsets[kCountWords] = { 0, 4, 8 };
            // The counter starts at zero queued tiles, with 1 in the other two words. Without this
            // reset the count would carry on from the last frame. The write is recorded before the
            // transition, while the buffer is still in its between-frames state.
            const uint32_t values[kCountWords]  = { 0, 1, 1 };
            WriteBufferImmediate(pCmdList, pCount, kCountWords, offsets, values);
            Transition(pCmdList, pCount, kWorkQueueCountStates.BetweenFrames, kWorkQueueCountStates.DuringPasses);

            // The effect records into the framework's own command buffer, so its work falls in
            // order between the passes around it.
            classifier.commandList      = lumGetCommandListVK(pCmdList->GetImpl()->VKCmdBuffer());
            classifier.depth            = GetLumResourceFromVessra(m_pDepthTarget->GetResource(), L"LumoraClassifier_InputDepth",
                                                                   LUM_RESOURCE_STATE_PIXEL_COMPUTE_READ);
            classifier.normals          = GetLumResourceFromVessra(m_pNormalTarget->GetResource(), L"LumoraClassifier_InputNormals",
                                                                   LUM_RESOURCE_STATE_PIXEL_COMPUTE_READ);
            classifier.workQueue        = GetLumResourceFromVessra(m_pWorkQueueBuffer->GetResource(), L"LumoraClassifier_WorkQueue",
                                                                   LUM_RESOURCE_STATE_UNORDERED_ACCESS);
            classifier.workQueueCounter = GetLumResourceFromVessra(pCount, L"LumoraClassifier_WorkQueueCount", LUM_RESOURCE_STATE_UNORDERED_ACCESS);
            classifier.rayHitTexture    = GetLumResourceFromVessra(m_pRayHitTexture->GetResource(), L"LumoraClassifier_RayHit",
                                                                   LUM_RESOURCE_STATE_UNORDERED_ACCESS);
            // Declared in a read state although the field is named as an output.
            classifier.outputColor      = GetLumResourceFromVessra(GetCurrentTargetResource(m_pColorTarget), L"LumoraClassifier_OutPutColor",
                                                                   LUM_RESOURCE_STATE_PIXEL_COMPUTE_READ);
            classifier.normalsUnpackMul    = kNormalsUnpackMul;
            classifier.normalsUnpackAdd    = kNormalsUnpackAdd;
            classifier.tileCutOff          = static_cast<uint32_t>(m_tileCutOff);
            classifier.bRejectLitPixels    = m_rejectLitPixels;
            classifier.blockerOffset       = m_pcfOffset;
            // The classifier takes ray lengths from the cascades only in mode 1, so in mode 0 the
            // checkbox has no effect. The trace constants reuse this combined value, so rays use
            // the recorded maximum distance only when it was asked for here.
            classifier.bUseCascadesForRayT = m_useShadowMapsForRayLength && m_classificationMode == 1;
            if (pCamera != nullptr)
                CopyMatrix(classifier.viewToWorld, pCamera->GetInverseViewProjection());

            if (!SelectLight(classifier))
            {
                // Undoes the two transitions made above. The mask keeps what it held, either the
                // lit clear or an earlier frame's result, and the tile view stays off because no
                // arguments were prepared.
                Transition(pCmdList, pCount, kWorkQueueCountStates.DuringPasses, kWorkQueueCountStates.BetweenFrames);
                Transition(pCmdList, pMask, kShadowMaskStates.DuringPasses, kShadowMaskStates.BetweenFrames);
                return;
            }
            // A failure is logged and the later passes still run, so the resource states stay
            // consistent.
            const LumErrorCode result = lumClassifierContextShadowDispatch(m_classifierContext.get(), &classifier);
            if (result != LUM_OK)
                LogError(L"HybridShadowsRenderModule: lumClassifierContextShadowDispatch returned 0x%08x", static_cast<uint32_t>(result));
            // The effect has recorded its own bindings into the shared command buffer, so the
            // framework's heaps must be set again before the next pass binds its parameters.
            SetAllResourceViewHeaps(pCmdList);
        }
        // The trace reads what the classifier queued and adds to the words it seeded.
        const Barrier classified[] = { Barrier::UAV(m_pWorkQueueBuffer->GetResource()), Barrier::UAV(pCount),
                                       Barrier::UAV(m_pRayHitTexture->GetResource()) };
        // The three resources stay in unordered access; these barriers only make the classifier's
        // writes visible to the dispatches that follow.
        ResourceBarrier(pCmdList, 3, classified);

        TraceShadowRays(pCmdList, classifier);
        // Exactly one of the two writes the mask, and both start from the ray-hit texture in
        // unordered access.
        if (m_useDenoiser)
            Denoise(pCmdList);
        else
            Resolve(pCmdList);
        Transition(pCmdList, pMask, kShadowMaskStates.DuringPasses, kShadowMaskStates.BetweenFrames);
    }

    // Expects the counter in its during-passes state and returns it in the between-frames state,
    // whether or not any rays were traced. The ray-hit texture stays in unordered access
    // throughout.
    void HybridShadowsRenderModule::TraceShadowRays(CommandList* pCmdList, const LumClassifierShadowDispatchDescription& classifier)
    {
        GPUScopedProfileCapture scope(pCmdList, L"Trace Shadow Rays");
        GPUResource*            pCount = m_pWorkQueueCountBuffer->GetResource();
        GPUResource*            pArgs  = m_pDispatchArgsBuffer->GetResource();

        Transition(pCmdList, pArgs, kDispatchArgsStates.BetweenFrames, kDispatchArgsStates.DuringPasses);
        m_prepareRaysPass.Parameters->Bind(pCmdList, m_prepareRaysPass.Pipeline.get());
        SetPipelineState(pCmdList, m_prepareRaysPass.Pipeline.get());
        // One group is enough to turn the counter into three argument words. This happens on the
        // GPU because the CPU does not know how many tiles were queued.
        Dispatch(pCmdList, 1, 1, 1);
        // Set even if no rays follow, since the tile view needs only the queue and its arguments.
        m_raysPrepared           = true;
        // The arguments' between-frames state is also the one the indirect dispatches read them
        // in, so this barrier must come before ExecuteIndirect. The counter becomes readable for
        // the trace shader.
        const Barrier prepared[] = { Barrier::Transition(pArgs, kDispatchArgsStates.DuringPasses, kDispatchArgsStates.BetweenFrames),
                                     Barrier::Transition(pCount, kWorkQueueCountStates.DuringPasses, ResourceState::NonPixelShaderResource) };
        ResourceBarrier(pCmdList, 2, prepared);

        // An empty or unbuilt structure has nothing to hit: the classifier's bits stand.
        ASManager* pManager = GetScene()->GetASManager();
        if (pManager != nullptr && pManager->GetTLAS()->GetInstanceCount() > 0)
        {
            const ResolutionInfo       size      = GetRenderModuleEnvironment().GetResolutionInfo();
            // Direction, sun size, matrix and ray-length choice come from the classifier's own
            // description, so the rays match the tiles it queued. The noise counter advances only
            // in frames that trace.
            const TraceShadowConstants constants = MakeTraceShadowConstants(size.RenderWidth, size.RenderHeight, classifier.lightDir,
                                                                            classifier.sunSizeLightSpace, classifier.bUseCascadesForRayT,
                                                                            m_traceFrameCounter++, m_tanHalfSunAngle, classifier.viewToWorld);
            const BufferAddressInfo    address   = GetRenderModuleEnvironment().AllocConstantBuffer(sizeof(constants), &constants);
            // Set each time so that the pass uses the scene's current top-level structure.
            m_tracePass.Parameters->SetAccelerationStructure(pManager->GetTLAS(), 4);
            m_tracePass.Parameters->UpdateRootConstantBuffer(&address, 0);
            // The queue's size follows the render resolution, so its view is set again at each
            // use.
            m_tracePass.Parameters->SetBufferSRV(m_pWorkQueueBuffer, 0);
            m_tracePass.Parameters->Bind(pCmdList, m_tracePass.Pipeline.get());
            SetPipelineState(pCmdList, m_tracePass.Pipeline.get());
            ExecuteIndirect(pCmdList, m_traceWorkload.get(), m_pDispatchArgsBuffer, 1, 0);
            // The denoiser or the resolve reads this texture next and must see the finished ray
            // writes.
            const Barrier traced = Barrier::UAV(m_pRayHitTexture->GetResource());
            ResourceBarrier(pCmdList, 1, &traced);
        }
        // Stands outside the branch because the counter became a shader resource above on either
        // path.
        Transition(pCmdList, pCount, ResourceState::NonPixelShaderResource, kWorkQueueCountStates.BetweenFrames);
    }

    // Copies depth into the module's own texture, then lets the denoiser filter the ray hits over
    // time and write the mask, which must be in unordered access by now.
    void HybridShadowsRenderModule::Denoise(CommandList* pCmdList)
    {
        const ResolutionInfo size = GetRenderModuleEnvironment().GetResolutionInfo();
        GPUResource*         pCopy = m_pCopyDepthTexture->GetResource();
        Transition(pCmdList, pCopy, ResourceState::ShaderResource, ResourceState::UnorderedAccess);
        m_copyDepthPass.Parameters->Bind(pCmdList, m_copyDepthPass.Pipeline.get());
        SetPipelineState(pCmdList, m_copyDepthPass.Pipeline.get());
        // Rounded up so the edges are covered: 1920 x 1080 takes 30 x 17 groups of 64 pixels.
        Dispatch(pCmdList, (size.RenderWidth + kCopyDepthTile - 1) / kCopyDepthTile, (size.RenderHeight + kCopyDepthTile - 1) / kCopyDepthTile, 1);
        // The denoiser is told below that this texture is in a read state, so the transition has
        // to come first.
        Transition(pCmdList, pCopy, ResourceState::UnorderedAccess, ResourceState::ShaderResource);

        GPUScopedProfileCapture                scope(pCmdList, L"Lumora Shadow Denoiser");
        const CameraComponent*                 pCamera = GetScene()->GetActiveCamera();
        LumDenoiserShadowsDispatchDescription  denoiser = {};
        denoiser.commandList      = lumGetCommandListVK(pCmdList->GetImpl()->VKCmdBuffer());
        // The classifier and the trace leave it in unordered access, as the backend must know.
        denoiser.hitMaskResults   = GetLumResourceFromVessra(m_pRayHitTexture->GetResource(), L"Lumora_ShadowDenoiser_RayHit",
                                                             LUM_RESOURCE_STATE_UNORDERED_ACCESS);
        denoiser.depth            = GetLumResourceFromVessra(pCopy, L"Lumora_ShadowDenoiser_InputDepth", LUM_RESOURCE_STATE_PIXEL_COMPUTE_READ);
        denoiser.velocity         = GetLumResourceFromVessra(m_pMotionVectorTarget->GetResource(), L"Lumora_ShadowDenoiser_InputVelocity",
                                                             LUM_RESOURCE_STATE_PIXEL_COMPUTE_READ);
        denoiser.normal           = GetLumResourceFromVessra(m_pNormalTarget->GetResource(), L"Lumora_ShadowDenoiser_InputNormals",
                                                             LUM_RESOURCE_STATE_PIXEL_COMPUTE_READ);
        denoiser.shadowMaskOutput = GetLumResourceFromVessra(m_pShadowMaskTexture->GetResource(), L"Lumora_ShadowDenoiser_ShadowMaskOutput",
                                                             LUM_RESOURCE_STATE_UNORDERED_ACCESS);
        denoiser.motionVectorScale[0] = 1.0f;
        denoiser.motionVectorScale[1] = 1.0f;
        denoiser.normalsUnpackMul     = kNormalsUnpackMul;
        denoiser.normalsUnpackAdd     = kNormalsUnpackAdd;
        denoiser.frameIndex           = m_denoiserFrameIndex;
        if (pCamera != nullptr)
        {
            // The fourth column of the owner's transform is its translation, which is the camera's
            // world position.
            const Vec4& eye    = pCamera->GetOwner()->GetTransform().Columns[3];
            denoiser.eye[0]    = eye.x;
            denoiser.eye[1]    = eye.y;
            denoiser.eye[2]    = eye.z;
            CopyMatrix(denoiser.projectionInverse, pCamera->GetInverseProjection());
            // Current clip to world, to the previous view, to clip through the unjittered projection.
            CopyMatrix(denoiser.reprojectionMatrix, pCamera->GetProjection() * pCamera->GetPreviousView() * pCamera->GetInverseViewProjection());
            CopyMatrix(denoiser.viewProjectionInverse, pCamera->GetInverseViewProjection());
        }
        denoiser.depthSimilaritySigma = 1.0f;
        // As with the classifier, a failure is only logged; the mask then keeps its earlier
        // contents unless the call wrote some of it.
        const LumErrorCode result     = lumDenoiserContextDispatchShadows(m_denoiserContext.get(), &denoiser);
        if (result != LUM_OK)
            LogError(L"HybridShadowsRenderModule: lumDenoiserContextDispatchShadows returned 0x%08x", static_cast<uint32_t>(result));
        SetAllResourceViewHeaps(pCmdList);
        // Counts denoised frames only, so frames that resolve directly or stop early leave no gaps
        // in the sequence the denoiser sees.
        ++m_denoiserFrameIndex;
    }

    // The path without filtering: it expands the bits of each tile into mask pixels, with no
    // history from earlier frames.
    void HybridShadowsRenderModule::Resolve(CommandList* pCmdList)
    {
        GPUScopedProfileCapture scope(pCmdList, L"Write to Shadow Texture");
        const ResolutionInfo    size    = GetRenderModuleEnvironment().GetResolutionInfo();
        const ShadowTileGrid    grid    = ShadowTileGrid::ForRenderSize(size.RenderWidth, size.RenderHeight);
        GPUResource*            pRayHit = m_pRayHitTexture->GetResource();
        Transition(pCmdList, pRayHit, ResourceState::UnorderedAccess, ResourceState::ShaderResource);
        m_resolvePass.Parameters->Bind(pCmdList, m_resolvePass.Pipeline.get());
        SetPipelineState(pCmdList, m_resolvePass.Pipeline.get());
        // One group per tile, which is one ray-hit texel: 240 x 270 groups at 1920 x 1080.
        Dispatch(pCmdList, grid.TilesX, grid.TilesY, 1);
        // Goes back to unordered access, the state in which the next frame's classifier is told to
        // expect it.
        Transition(pCmdList, pRayHit, ResourceState::ShaderResource, ResourceState::UnorderedAccess);
    }

    // Draws the chosen debug view over the colour target, which arrives and leaves as a shader
    // resource. It relies on the mask, queue and arguments that Execute left in their
    // between-frames states.
    void HybridShadowsRenderModule::TileDebugCallback(double /*deltaTime*/, CommandList* pCmdList)
    {
        // With the feature off, Execute does not refresh the mask or the queue, so there is
        // nothing current to show.
        if (m_debugMode == 0 || !m_runHybridShadows)
            return;
        GPUResource* pColor = GetCurrentTargetResource(m_pColorTarget);
        GPUResource* pCount = m_pWorkQueueCountBuffer->GetResource();
        const ResolutionInfo size = GetRenderModuleEnvironment().GetResolutionInfo();
        // This view needs just the mask, so it also works in frames where no arguments were
        // prepared.
        if (m_debugMode == kDebugModeRayTracingTexture)
        {
            GPUScopedProfileCapture scope(pCmdList, L"Debug-RayTracing (HybridShadows)");
            GPUResource*            pMask    = m_pShadowMaskTexture->GetResource();
            const Barrier           before[] = { Barrier::Transition(pColor, ResourceState::ShaderResource, ResourceState::UnorderedAccess),
                                                 Barrier::Transition(pMask, kShadowMaskStates.BetweenFrames, kShadowMaskStates.DuringPasses) };
            ResourceBarrier(pCmdList, 2, before);
            m_debugRayTracingPass.Parameters->Bind(pCmdList, m_debugRayTracingPass.Pipeline.get());
            SetPipelineState(pCmdList, m_debugRayTracingPass.Pipeline.get());
            // Covers the whole screen in groups of 8 pixels, rounded up: 240 x 135 at 1920 x 1080.
            Dispatch(pCmdList, (size.RenderWidth + kDebugViewTile - 1) / kDebugViewTile, (size.RenderHeight + kDebugViewTile - 1) / kDebugViewTile, 1);
            const Barrier after[] = { Barrier::Transition(pColor, ResourceState::UnorderedAccess, ResourceState::ShaderResource),
                                      Barrier::Transition(pMask, kShadowMaskStates.DuringPasses, kShadowMaskStates.BetweenFrames) };
            ResourceBarrier(pCmdList, 2, after);
            return;
        }

        // The tile view dispatches the arguments this frame's classification prepared.
        if (!m_raysPrepared)
            return;
        GPUScopedProfileCapture scope(pCmdList, L"Debug-Tiles (HybridShadows)");
        // The argument buffer needs no barrier here, because TraceShadowRays already returned it
        // to the state for indirect reads.
        const Barrier           before[] = { Barrier::Transition(pColor, ResourceState::ShaderResource, ResourceState::UnorderedAccess),
                                             Barrier::Transition(pCount, kWorkQueueCountStates.BetweenFrames, ResourceState::NonPixelShaderResource) };
        ResourceBarrier(pCmdList, 2, before);
        const DebugTilesConstants constants = { static_cast<uint32_t>(m_debugMode), {} };
        const BufferAddressInfo   address   = GetRenderModuleEnvironment().AllocConstantBuffer(sizeof(constants), &constants);
        m_debugTilesPass.Parameters->UpdateRootConstantBuffer(&address, 0);
        m_debugTilesPass.Parameters->SetBufferSRV(m_pWorkQueueBuffer, 0);
        m_debugTilesPass.Parameters->Bind(pCmdList, m_debugTilesPass.Pipeline.get());
        SetPipelineState(pCmdList, m_debugTilesPass.Pipeline.get());
        // Uses the same arguments as the trace, so it runs one group per queued tile and leaves
        // the other tiles' colour untouched.
        ExecuteIndirect(pCmdList, m_traceWorkload.get(), m_pDispatchArgsBuffer, 1, 0);
        // The next Execute assumes the counter is in its between-frames state, and later users of
        // the colour target expect to sample it.
        const Barrier after[] = { Barrier::Transition(pColor, ResourceState::UnorderedAccess, ResourceState::ShaderResource),
                                  Barrier::Transition(pCount, ResourceState::NonPixelShaderResource, kWorkQueueCountStates.BetweenFrames) };
        ResourceBarrier(pCmdList, 2, after);
    }

} // namespace vessra
