/*
 * Draws the non-translucent surfaces of the loaded content into the G-buffer targets. Init
 * resolves the targets and sets up a pipeline cache, whose callbacks choose the surfaces and build
 * the pipelines; content events are then forwarded to that cache. Execute makes the targets
 * writable, draws the cached groups under the cache's lock and returns the targets to the
 * shader-readable state. Motion vectors are optional, and the choice made in Init has to agree
 * across raster views, shader defines, pipeline formats, clears and barriers.
 */
#include "gbuffer_render_module.h"

#include "rendermodules/material/material_pass_layout.h"
#include "rendermodules/render_module_environment.h"

#include "core/assert.h"
#include "core/framework.h"
#include "core/profiler.h"
#include "render/barrier.h"
#include "render/command_list.h"
#include "render/device.h"
#include "render/parameter_set.h"
#include "render/pipeline_desc.h"
#include "render/raster_view.h"
#include "render/resource_view.h"
#include "render/root_signature.h"
#include "render/texture.h"
#include "scene/entity.h"

#include <vector>

namespace vessra
{
    namespace
    {
        constexpr wchar_t kAlbedoName[]              = L"GBufferAlbedoRT";
        constexpr wchar_t kNormalName[]              = L"GBufferNormalRT";
        constexpr wchar_t kAoRoughnessMetallicName[] = L"GBufferAoRoughnessMetallicRT";
        constexpr wchar_t kMotionVectorName[]        = L"GBufferMotionVectorRT";
        constexpr wchar_t kDepthName[]               = L"GBufferDepth";
        constexpr char    kModuleName[]              = "GBufferRenderModule";

        // Depth keeps this index whether or not motion vectors are on, because slot 3 is left null
        // rather than closed up.
        constexpr uint32_t kDepthViewIndex = 4;
    } // namespace

    GBufferRenderModule::GBufferRenderModule()
        : RenderModule(L"GBufferRenderModule")
    {
    }

    GBufferRenderModule::~GBufferRenderModule()
    {
        // Init sets the flag only after adding the listener, so a module that was never
        // initialised has nothing to remove.
        if (m_listening)
            GetRenderModuleEnvironment().RemoveContentListener(this);
    }

    Texture* GBufferRenderModule::RequireTarget(const wchar_t* name) const
    {
        Texture* pTexture = GetRenderModuleEnvironment().GetRenderTexture(name);
        Assert(AssertLevel::Critical, pTexture != nullptr,
               L"GBufferRenderModule: the render resource %ls is not configured (add it to \"RenderResources\").", name);
        return pTexture;
    }

    void GBufferRenderModule::Init(const json& initData)
    {
        const RenderModuleEnvironment& env = GetRenderModuleEnvironment();

        // Decided before anything else, because the targets, views, defines and pipeline formats
        // below all depend on this flag.
        m_motionVectors = env.GetMotionVectorGeneration() == kModuleName;
        if (initData.is_object() && initData.contains("VariableShading"))
        {
            const json& option = initData["VariableShading"];
            // A missing option keeps the default of false, but a present one must be a JSON
            // boolean: 1 or the string "true" is an error, not converted.
            if (!option.is_boolean())
                CriticalError(L"GBufferRenderModule: the option \"VariableShading\" must be true or false.");
            m_variableShading = option.get<bool>();
        }

        // A missing target would otherwise surface as a raster view of no texture, unnamed.
        m_pAlbedo              = RequireTarget(kAlbedoName);
        m_pNormal              = RequireTarget(kNormalName);
        m_pAoRoughnessMetallic = RequireTarget(kAoRoughnessMetallicName);
        if (m_motionVectors)
            m_pMotionVectors = RequireTarget(kMotionVectorName);
        m_pDepth = RequireTarget(kDepthName);

        RasterViewAllocator* pAllocator = env.GetRasterViewAllocator();
        Assert(AssertLevel::Critical, pAllocator != nullptr, L"GBufferRenderModule needs the raster view allocator.");
        m_rasterViews[0] = pAllocator->RequestRasterView(m_pAlbedo, TextureDimension::Texture2D);
        m_rasterViews[1] = pAllocator->RequestRasterView(m_pNormal, TextureDimension::Texture2D);
        m_rasterViews[2] = pAllocator->RequestRasterView(m_pAoRoughnessMetallic, TextureDimension::Texture2D);
        // A null view is fine here because Execute then clears and binds three colour targets and
        // does not reach this slot.
        m_rasterViews[3] = m_motionVectors ? pAllocator->RequestRasterView(m_pMotionVectors, TextureDimension::Texture2D) : nullptr;
        m_rasterViews[kDepthViewIndex] = pAllocator->RequestRasterView(m_pDepth, TextureDimension::Texture2D);

        MaterialPipelineCacheDesc cacheDesc;
        cacheDesc.SamplerName       = L"GBufferSampler";
        cacheDesc.TextureSlotLimit  = kTextureSlotLimit;
        cacheDesc.SamplerLimit      = kSamplerLimit;
        // 0x7E7 has bits 3 and 4 clear; those are the texture coordinate streams, so a surface
        // gets them only when its material needs them.
        cacheDesc.BaseAttributeMask = kBaseAttributeMask;
        // The pass writes depth and sets up no blending, so a translucent surface drawn here would
        // hide what lies behind it.
        cacheDesc.TakesSurface      = [](const Surface& surface) { return !surface.HasTranslucency(); };
        if (m_motionVectors)
        {
            cacheDesc.LeadingDefines.emplace(L"HAS_MOTION_VECTORS", L"1");
            // The value 3 is the target index of the motion vectors, after albedo 0, normal 1 and
            // AO-roughness-metallic 2. It has to match the order of m_rasterViews and of the
            // formats in BuildPipeline.
            cacheDesc.LeadingDefines.emplace(L"HAS_MOTION_VECTORS_RT", L"3");
        }
        // The callback captures this and reads the root signature and the target textures. The
        // root signature is created further down, so no pipeline may be built before then.
        cacheDesc.BuildPipeline = [this](const DefineList& defines, uint32_t mask, const Surface& surface) {
            return BuildPipeline(defines, mask, surface);
        };
        m_pCache = std::make_unique<MaterialPipelineCache>(std::move(cacheDesc));
        m_fallback = MakeFreeSlotFallback(*m_pCache, L"GBufferRenderModule", L"GBufferDefaultTexture", L"GBufferSampler");

        // The limits are the same constants that the cache received, so the texture and sampler
        // indices it hands out fit the tables declared here.
        m_pRootSignature = CreateMaterialRootSignature(L"GBufferRenderPass_RootSignature", kTextureSlotLimit, kSamplerLimit);
        m_pParameters    = ParameterSet::CreateParameterSet(m_pRootSignature.get());
        SetMaterialConstantBuffers(*m_pParameters, env);

        // Registered after the cache, root signature and parameter set exist, since a content
        // event goes straight to the cache and can lead to BuildPipeline.
        env.AddContentListener(this);
        m_listening = true;

        SetModuleReady(true);
    }

    // Reached through the cache's BuildPipeline callback. The defines select the shader variant
    // and the culling, the attribute mask shapes the input layout, and the target formats come
    // from the textures resolved in Init. The caller receives ownership of the pipeline.
    std::unique_ptr<PipelineObject> GBufferRenderModule::BuildPipeline(const DefineList& defines, uint32_t attributeMask,
                                                                      const Surface& surface)
    {
        PipelineDesc desc;
        desc.SetRootSignature(m_pRootSignature.get());

        AddMaterialStages(desc, defines, L"gbufferps.hlsl");

        // The order has to be the one in which Execute binds the views. With motion vectors off
        // the list has three entries, matching the three colour targets bound there.
        std::vector<ResourceFormat> colorFormats = { m_pAlbedo->GetDesc().Format, m_pNormal->GetDesc().Format,
                                                     m_pAoRoughnessMetallic->GetDesc().Format };
        if (m_motionVectors)
            colorFormats.push_back(m_pMotionVectors->GetDesc().Format);
        desc.AddRasterFormats(colorFormats, m_pDepth->GetDesc().Format);

        // Clockwise is the pipeline's front: under the y-flipped viewport that is the glTF back face
        // (glTF fronts wind counter-clockwise), so single-sided surfaces cull the pipeline's front.
        RasterDesc raster;
        raster.CullingMode           = defines.count(L"ID_doublesided") != 0 ? CullMode::None : CullMode::Front;
        raster.FrontCounterClockwise = false;
        raster.DepthBias             = 0;
        raster.DepthBiasClamp        = 0.0f;
        raster.SlopeScaledDepthBias  = 0.0f;
        raster.DepthClip             = true;
        desc.AddRasterStateDescription(&raster);

        AddMaterialInputLayout(desc, attributeMask, surface);

        // Less is strict: where two surfaces have exactly the same depth, the one drawn first
        // stays, and the second writes neither colour nor depth.
        DepthDesc depth;
        depth.DepthEnable      = true;
        depth.DepthWriteEnable = true;
        depth.DepthFunc        = ComparisonFunc::Less; // Greater under inverted depth, by the graphics layer
        depth.StencilEnable    = false;
        depth.StencilReadMask  = 0xFF;
        depth.StencilWriteMask = 0x00;
        desc.AddDepthState(&depth);

        return PipelineObject::CreatePipelineObject(L"GBufferRenderPass_PipelineObj", desc);
    }

    // A null block is ignored, and so is an event that comes before Init has created the cache.
    void GBufferRenderModule::OnNewContentLoaded(ContentBlock* pContentBlock)
    {
        if (pContentBlock != nullptr && m_pCache)
            m_pCache->OnContentLoaded(*pContentBlock);
    }

    void GBufferRenderModule::OnContentUnloaded(ContentBlock* pContentBlock)
    {
        if (pContentBlock != nullptr && m_pCache)
            m_pCache->OnContentUnloaded(*pContentBlock);
    }

    void GBufferRenderModule::Execute(double /*deltaTime*/, CommandList* pCmdList)
    {
        const RenderModuleEnvironment& env = GetRenderModuleEnvironment();
        GPUScopedProfileCapture         capture(pCmdList, L"GBuffer");

        // Every target is expected in the shader-readable state on entry. The list is kept until
        // the end of the pass, where it is reversed to restore that state.
        std::vector<Barrier> barriers = {
            Barrier::Transition(m_pAlbedo->GetResource(), ResourceState::ShaderResource, ResourceState::RenderTargetResource),
            Barrier::Transition(m_pNormal->GetResource(), ResourceState::ShaderResource, ResourceState::RenderTargetResource),
            Barrier::Transition(m_pAoRoughnessMetallic->GetResource(), ResourceState::ShaderResource, ResourceState::RenderTargetResource),
            Barrier::Transition(m_pDepth->GetResource(), ResourceState::ShaderResource, ResourceState::DepthWrite),
        };
        if (m_motionVectors)
            barriers.push_back(Barrier::Transition(m_pMotionVectors->GetResource(), ResourceState::ShaderResource,
                                                   ResourceState::RenderTargetResource));
        ResourceBarrier(pCmdList, static_cast<uint32_t>(barriers.size()), barriers.data());

        const float    clearColor[4] = { 0.0f, 0.0f, 0.0f, 0.0f };
        // One count drives both the clears and the raster binding, which keeps the null fourth
        // view out of both when motion vectors are off.
        const uint32_t colorCount    = m_motionVectors ? 4u : 3u;
        for (uint32_t i = 0; i < colorCount; ++i)
            ClearRenderTarget(pCmdList, m_rasterViews[i], clearColor);
        ClearDepthStencil(pCmdList, m_rasterViews[kDepthViewIndex], 0);

        // The device's variable-shading state when the pass opts in (full rate in mode None).
        const VariableShadingRateInfo* pVrsInfo = m_variableShading ? &GetDevice()->GetVariableShadingRateInfo() : nullptr;
        // The same shading-rate pointer goes to EndRaster, so begin and end agree on whether the
        // pass uses variable shading.
        BeginRaster(pCmdList, colorCount, m_rasterViews.data(), m_rasterViews[kDepthViewIndex], pVrsInfo);

        static const SceneInformation kNoScene{};
        const SceneInformation*       pScene = env.GetSceneInformation();
        // Without scene information a value-initialised block is uploaded, so register 0 still
        // points at data of the right size.
        const BufferAddressInfo       sceneInfo = env.AllocConstantBuffer(sizeof(SceneInformation), pScene != nullptr ? pScene : &kNoScene);
        m_pParameters->UpdateRootConstantBuffer(&sceneInfo, 0);

        uint32_t width = 0, height = 0;
        GetPassSize(env, width, height);
        SetViewportScissorRect(pCmdList, 0, 0, width, height, 0.0f, 1.0f);
        SetPrimitiveTopology(pCmdList, PrimitiveTopology::TriangleList);

        {
            // The lock stays held through the binding writes and the whole draw loop, because the
            // loop holds references into the cache's groups and follows their surface pointers.
            // Releasing it earlier would let a content change invalidate them in the middle of
            // recording.
            const std::unique_lock<std::mutex> lock = m_pCache->Lock();
            // Textures and samplers of content loaded since the last frame, written on this
            // thread before the frame's first Bind of a surface that uses them.
            m_pCache->WriteBindings(*m_pParameters, lock);
            for (const PipelineSurfaceGroup& group : m_pCache->GetGroups())
            {
                // Skipping an empty group also saves a pipeline switch that no draw would use.
                if (group.RenderSurfaces.empty())
                    continue;
                SetPipelineState(pCmdList, group.Pipeline.get());
                for (const PipelineSurfaceInfo& info : group.RenderSurfaces)
                {
                    // Inactive entities stay in the cache and are tested again each frame, so
                    // switching one back on needs no new pipeline.
                    if (!info.pOwner->IsActive())
                        continue;
                    const Surface&  surface  = *info.pSurface;
                    const Material& material = *surface.pMaterial;

                    const InstanceInformation instance =
                        MakeInstanceInformation(info.pOwner->GetTransform(), info.pOwner->GetPrevTransform(), material);

                    // Each draw takes its own constant allocations, because the GPU reads them
                    // after this loop has moved on to other surfaces. Register 1 holds the
                    // instance data and register 2 the texture indices; register 0, the scene, is
                    // set once above.
                    const BufferAddressInfo instanceInfo = env.AllocConstantBuffer(sizeof(InstanceInformation), &instance);
                    m_pParameters->UpdateRootConstantBuffer(&instanceInfo, 1);
                    const BufferAddressInfo indicesInfo = env.AllocConstantBuffer(sizeof(TextureIndices), &info.Indices);
                    m_pParameters->UpdateRootConstantBuffer(&indicesInfo, 2);
                    // Bind is repeated for each surface since two constant addresses have just
                    // changed, even though the pipeline is the same for the group.
                    m_pParameters->Bind(pCmdList, group.Pipeline.get());

                    std::array<BufferAddressInfo, kVertexAttributeCount> streams;
                    uint32_t                                              streamCount = 0;
                    for (uint32_t stream = 0; stream < kVertexAttributeCount; ++stream)
                    {
                        // Used streams are packed without gaps: a mask of 0x25 has bits 0, 2 and 5
                        // set, so those buffers land in slots 0, 1 and 2. The pipeline's input
                        // layout must number its slots in the same ascending order.
                        if ((group.UsedAttributes & (1u << stream)) != 0)
                            streams[streamCount++] = surface.VertexBuffers[stream].pBuffer->GetAddressInfo();
                    }
                    SetVertexBuffers(pCmdList, 0, streamCount, streams.data());
                    const BufferAddressInfo indexInfo = surface.IndexBuffer.pBuffer->GetAddressInfo();
                    SetIndexBuffer(pCmdList, &indexInfo);
                    DrawIndexedInstanced(pCmdList, surface.IndexBuffer.Count, 1, 0, 0, 0);
                }
            }
        }

        EndRaster(pCmdList, pVrsInfo);

        // Swapping source and destination turns each entry barrier into its inverse, for instance
        // DepthWrite back to ShaderResource. Motion vectors are covered exactly when their barrier
        // was added above.
        for (Barrier& barrier : barriers)
            std::swap(barrier.SourceState, barrier.DestState);
        ResourceBarrier(pCmdList, static_cast<uint32_t>(barriers.size()), barriers.data());
    }

} // namespace vessra
