/*
 * Draws the scene's depth, as seen from each shadow-casting light, into atlases that lights share
 * through a pool. Loading content files its surfaces in a pipeline cache and takes one atlas cell
 * per cascade for its lights; unloading gives both back. Execute then makes one raster pass per
 * atlas in use, with a viewport for each light cascade. The list of atlases and their lights is
 * shared by content callbacks, rendering and the UI callback, and m_mutex guards it. Init has to
 * come first: until the cache exists, content callbacks do nothing.
 */
#include "raster_shadow_render_module.h"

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
#include "render/root_signature.h"
#include "render/shadow_map_resource_pool.h"
#include "render/texture.h"
#include "scene/content_block.h"
#include "scene/entity.h"
#include "scene/light_component.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <set>

namespace vessra
{
    namespace
    {
        // Bits of the vertex attribute mask, one per attribute type, for the streams that only the
        // alpha test needs.
        constexpr uint32_t kColor0Bit    = 1u << static_cast<uint32_t>(VertexAttributeType::Color0);
        constexpr uint32_t kTexcoord0Bit = 1u << static_cast<uint32_t>(VertexAttributeType::Texcoord0);
        constexpr uint32_t kTexcoord1Bit = 1u << static_cast<uint32_t>(VertexAttributeType::Texcoord1);

        // The blended materials' shadow keeps only what is all but opaque.
        constexpr wchar_t kBlendAlphaCutoff[] = L"0.99";

        // Number of atlas cells a light takes: a light without cascades (count 0) still needs one,
        // and a light with four needs four.
        uint32_t CascadeSlots(const LightComponent& light) { return static_cast<uint32_t>(std::max(1, light.GetCascadeCount())); }

        // Six decimals, as "%f" prints them, whatever the program's locale.
        std::wstring FormatCutoff(float value)
        {
            // The longest float in fixed notation has a sign, 39 digits, a point and six decimals,
            // 47 characters in all, so the conversion cannot run out of room. A cutoff of 0.5
            // becomes "0.500000".
            std::array<char, 64> text = {};
            const auto result = std::to_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed, 6);
            return std::wstring(text.data(), result.ptr);
        }
    } // namespace

    RasterShadowRenderModule::RasterShadowRenderModule()
        : RenderModule(L"RasterShadowRenderModule")
        , m_uiSection("Shadow", UISectionType::Framework)
    {
    }

    // Stops the content callbacks before anything is torn down, then takes the UI section away,
    // whose elements point into this object. Any lights still listed are reported, and their cells
    // go back to the pool.
    RasterShadowRenderModule::~RasterShadowRenderModule()
    {
        if (m_listening)
            GetRenderModuleEnvironment().RemoveContentListener(this);
        if (m_uiRegistered)
            GetRenderModuleEnvironment().UnregisterUIElements(m_uiSection);

        const std::lock_guard<std::mutex> lock(m_mutex);
        Assert(AssertLevel::Error, m_atlases.empty(), L"Not all lights have been removed");
        for (const ShadowAtlasInfo& atlas : m_atlases)
        {
            for (LightComponent* pLight : atlas.LightComponents)
            {
                const LightComponentData& data = pLight->GetData();
                for (size_t i = 0; i < data.ShadowMapIndex.size(); ++i)
                {
                    // A light with cascades in two atlases is listed under both. Releasing only
                    // the cells of the atlas being visited gives each cell back once.
                    if (data.ShadowMapIndex[i] == atlas.AtlasIndex && m_pPool != nullptr)
                        m_pPool->ReleaseShadowMap(data.ShadowMapIndex[i], data.ShadowMapCellIndex[i]);
                }
            }
        }
        m_atlases.clear();
    }

    // Fills in the shader defines for a surface's depth pass and returns the mask of vertex
    // streams to bind. An opaque surface comes out with neither colour nor UVs; a masked or
    // blended one keeps what its alpha test reads.
    uint32_t RasterShadowRenderModule::AddShadowDefines(DefineList& defines, const Material& material, uint32_t surfaceAttributes)
    {
        uint32_t mask = kBaseAttributeMask & surfaceAttributes;
        if (material.MetallicRoughness)
        {
            defines.emplace(L"MATERIAL_METALLICROUGHNESS", L"");
            AddTextureDefines(defines, mask, surfaceAttributes, material, TextureClass::Albedo, L"ID_albedoTexture", L"ID_albedoTexCoord");
            AddTextureDefines(defines, mask, surfaceAttributes, material, TextureClass::MetalRough, L"ID_metallicRoughnessTexture",
                              L"ID_metallicRoughnessTexCoord");
        }
        else if (material.SpecularGlossiness)
        {
            defines.emplace(L"MATERIAL_SPECULARGLOSSINESS", L"");
            AddTextureDefines(defines, mask, surfaceAttributes, material, TextureClass::Albedo, L"ID_albedoTexture", L"ID_albedoTexCoord");
            AddTextureDefines(defines, mask, surfaceAttributes, material, TextureClass::SpecGloss, L"ID_specularGlossinessTexture",
                              L"ID_specularGlossinessTexCoord");
        }
        // Every material that is not opaque goes through the alpha test. Masked materials use
        // their own cutoff, and since it is written into the defines, two different cutoffs give
        // two different define sets.
        if (material.BlendMode != static_cast<uint32_t>(MaterialBlendMode::Opaque))
        {
            defines.emplace(L"DEF_alphaMode_MASK", L"");
            if (material.BlendMode == static_cast<uint32_t>(MaterialBlendMode::Mask))
                defines.emplace(L"DEF_alphaCutoff", FormatCutoff(material.AlphaCutoff));
            else if (material.BlendMode == static_cast<uint32_t>(MaterialBlendMode::Blend))
                defines.emplace(L"DEF_alphaCutoff", kBlendAlphaCutoff);
        }
        defines.emplace(L"NO_WORLDPOS", L"");

        // Bind only the streams the depth pass reads: an unread stream (or an interpolant the
        // pixel stage drops) is a validation warning on every pipeline. Colour and the albedo
        // texture's UV set feed the alpha test alone.
        uint32_t read = mask & ~(kColor0Bit | kTexcoord0Bit | kTexcoord1Bit);
        if (material.BlendMode != static_cast<uint32_t>(MaterialBlendMode::Opaque))
        {
            read |= mask & kColor0Bit;
            const TextureInfo* pAlbedo = material.GetTextureInfo(TextureClass::Albedo);
            // The albedo's alpha is sampled with one UV set, so only that one is added: set 1
            // takes Texcoord1, any other value Texcoord0. The AND with mask keeps out a stream
            // that mask does not hold.
            if ((material.MetallicRoughness || material.SpecularGlossiness) && pAlbedo != nullptr)
                read |= mask & (pAlbedo->UVSet == 1 ? kTexcoord1Bit : kTexcoord0Bit);
        }
        // The defines and the returned value come from the same mask, so the shader's inputs and
        // the streams bound for it agree.
        AddVertexAttributeDefines(read, defines);
        return read;
    }

    // Reads the cascade count, then creates the cache, the root signature and the parameter set,
    // and registers for content last. The order matters because a content callback may use any of
    // them.
    void RasterShadowRenderModule::Init(const json& initData)
    {
        const RenderModuleEnvironment& env = GetRenderModuleEnvironment();

        if (initData.is_object() && initData.contains("NumCascades"))
        {
            const json& option = initData["NumCascades"];
            if (!option.is_number_integer())
                CriticalError(L"RasterShadowRenderModule: the option \"NumCascades\" must be a whole number from 1 to %d.", kMaxCascades);
            // Read as 64 bits and clamped before it is narrowed, so a huge number becomes
            // kMaxCascades instead of wrapping around. Zero and negative values become 1.
            const int64_t requested = option.get<int64_t>();
            const int64_t clamped   = std::clamp<int64_t>(requested, 1, kMaxCascades);
            if (clamped != requested)
                LogWarning(L"RasterShadowRenderModule: \"NumCascades\" %lld is outside 1 to %d; %lld cascades are used.",
                           static_cast<long long>(requested), kMaxCascades, static_cast<long long>(clamped));
            m_numCascades = static_cast<int32_t>(clamped);
        }

        m_pPool = env.GetShadowMapResourcePool();
        Assert(AssertLevel::Critical, m_pPool != nullptr, L"RasterShadowRenderModule needs the shadow-map resource pool.");

        MaterialPipelineCacheDesc cacheDesc;
        cacheDesc.SamplerName       = L"RasterShadowSampler";
        cacheDesc.TextureSlotLimit  = kTextureSlotLimit;
        cacheDesc.SamplerLimit      = kSamplerLimit;
        cacheDesc.BaseAttributeMask = kBaseAttributeMask;
        cacheDesc.AlbedoOnly        = true; // every surface casts, blended ones included
        cacheDesc.AddDefines        = [](DefineList& defines, const Surface& surface) {
            return AddShadowDefines(defines, *surface.pMaterial, surface.GetVertexAttributes());
        };
        // The cache calls back into this object, so the module must outlive any use of the cache
        // that can build a pipeline.
        cacheDesc.BuildPipeline = [this](const DefineList& defines, uint32_t mask, const Surface& surface) {
            return BuildPipeline(defines, mask, surface);
        };
        m_pCache = std::make_unique<MaterialPipelineCache>(std::move(cacheDesc));
        m_fallback = MakeFreeSlotFallback(*m_pCache, L"RasterShadowRenderModule", L"RasterShadowDefaultTexture", L"RasterShadowSampler");

        // BuildPipeline hands this signature to each pipeline, so it must exist before the first
        // surface reaches the cache.
        m_pRootSignature = CreateMaterialRootSignature(L"RasterShadowRenderModule_RootSignature", kTextureSlotLimit, kSamplerLimit);
        m_pParameters    = ParameterSet::CreateParameterSet(m_pRootSignature.get());
        SetMaterialConstantBuffers(*m_pParameters, env);

        // From here on content callbacks can arrive and use the cache, the pool and the cascade
        // count set above. m_listening records that the destructor has a registration to undo.
        env.AddContentListener(this);
        m_listening = true;

        SetModuleReady(true);
    }

    // Builds the depth-only pipeline for one set of defines; the cache calls it through the
    // callback set in Init. The attribute mask shapes the input layout, which must agree with the
    // streams Execute binds.
    std::unique_ptr<PipelineObject> RasterShadowRenderModule::BuildPipeline(const DefineList& defines, uint32_t attributeMask,
                                                                           const Surface& surface)
    {
        PipelineDesc desc;
        desc.SetRootSignature(m_pRootSignature.get());

        // Also for opaque materials: the stage reads what the vertex stage passes on.
        AddMaterialStages(desc, defines, L"rastershadowps.hlsl");
        // No colour formats, matching the zero colour targets in Execute's BeginRaster. The depth
        // format has to be that of the atlases.
        desc.AddRasterFormats({}, ResourceFormat::D32_FLOAT);

        // Both faces and no rasteriser bias: the lights' depth bias is applied where the maps
        // are read.
        RasterDesc raster;
        raster.CullingMode           = CullMode::None;
        raster.FrontCounterClockwise = false;
        raster.DepthBias             = 0;
        raster.DepthBiasClamp        = 0.0f;
        raster.SlopeScaledDepthBias  = 0.0f;
        raster.DepthClip             = true;
        desc.AddRasterStateDescription(&raster);

        AddMaterialInputLayout(desc, attributeMask, surface);

        DepthDesc depth;
        depth.DepthEnable      = true;
        depth.DepthWriteEnable = true;
        depth.DepthFunc        = ComparisonFunc::Less; // Greater under inverted depth, by the graphics layer
        depth.StencilEnable    = false;
        depth.StencilReadMask  = 0xFF;
        depth.StencilWriteMask = 0x00;
        desc.AddDepthState(&depth);

        return PipelineObject::CreatePipelineObject(L"RasterShadowRenderModule_PipelineObj", desc);
    }

    // Takes one pool cell per cascade, writes it into the light's data and lists the light under
    // each atlas it landed in. The divisor splits the atlas edge: 1 gives a cascade the full
    // resolution, 2 half of it. The caller holds m_mutex and has released earlier cells, because
    // the entries are overwritten.
    void RasterShadowRenderModule::AcquireShadowMaps(LightComponent* pLight, uint32_t divisor)
    {
        LightComponentData& data = pLight->GetData();
        data.ShadowResolution    = kShadowMapAtlasSize / divisor;
        const uint32_t cascades  = CascadeSlots(*pLight);
        // A light set up without cascades still has its one entry.
        if (data.ShadowMapIndex.size() < cascades)
        {
            data.ShadowMapIndex.resize(cascades, -1);
            data.ShadowMapCellIndex.resize(cascades, -1);
            data.ShadowMapRect.resize(cascades, Rect{});
        }
        for (uint32_t i = 0; i < cascades; ++i)
        {
            // Each cascade asks for its own cell, so the cascades of one light can end up in
            // different atlases.
            const ShadowMapIndex cell = m_pPool->GetNewShadowMap(divisor);
            data.ShadowMapIndex[i]     = cell.AtlasIndex;
            data.ShadowMapCellIndex[i] = cell.CellIndex;
            data.ShadowMapRect[i]      = cell.CellRect;
            // A cell without an atlas is never drawn nor given a view.
            if (cell.AtlasIndex < 0)
            {
                Assert(AssertLevel::Warning, false, L"Unable to get a shadow map texture from the pool.");
                continue;
            }

            auto atlas = std::find_if(m_atlases.begin(), m_atlases.end(),
                                      [&](const ShadowAtlasInfo& info) { return info.AtlasIndex == cell.AtlasIndex; });
            if (atlas == m_atlases.end())
            {
                // The raster view stays null until Execute first draws into this atlas and
                // requests one.
                m_atlases.push_back({ cell.AtlasIndex, {}, nullptr });
                atlas = m_atlases.end() - 1;
            }
            // Listed once per atlas, however many of its cascades are there. Execute walks all
            // cascades of each listed light, so a second entry would draw them twice.
            if (std::find(atlas->LightComponents.begin(), atlas->LightComponents.end(), pLight) == atlas->LightComponents.end())
                atlas->LightComponents.push_back(pLight);
        }
    }

    // Gives a light's cells back to the pool and takes the light off the atlas lists; the caller
    // holds m_mutex. The indices in the light's data are left as they are, so a light that stays
    // in use must have them reset before it is released again.
    void RasterShadowRenderModule::ReleaseShadowMaps(LightComponent* pLight)
    {
        const LightComponentData& data     = pLight->GetData();
        // Bounded by the array as well as by the cascade count, so a light that never received
        // cells has nothing to walk.
        const uint32_t            cascades = std::min<uint32_t>(CascadeSlots(*pLight), static_cast<uint32_t>(data.ShadowMapIndex.size()));
        for (uint32_t i = 0; i < cascades; ++i)
        {
            const int32_t atlasIndex = data.ShadowMapIndex[i];
            if (atlasIndex < 0)
                continue;
            m_pPool->ReleaseShadowMap(atlasIndex, data.ShadowMapCellIndex[i]);

            // Searched afresh for each cascade, since the erase below can move the entries. If two
            // cascades share an atlas, the first removes the light from the list and the second
            // finds no entry, but its cell has already been released above.
            const auto atlas = std::find_if(m_atlases.begin(), m_atlases.end(), [&](const ShadowAtlasInfo& info) {
                return info.AtlasIndex == atlasIndex &&
                       std::find(info.LightComponents.begin(), info.LightComponents.end(), pLight) != info.LightComponents.end();
            });
            if (atlas == m_atlases.end())
                continue;
            atlas->LightComponents.erase(std::find(atlas->LightComponents.begin(), atlas->LightComponents.end(), pLight));
            // An atlas without lights is dropped, so Execute makes no pass for it; its raster view
            // is requested again if the atlas returns to the list.
            if (atlas->LightComponents.empty())
                m_atlases.erase(atlas);
        }
    }

    // Hands the current count, split points and pixel alignment to the light. Split points are
    // percentages, from 0 to 100 on the sliders.
    void RasterShadowRenderModule::SetupDirectionalCascades(LightComponent* pLight)
    {
        pLight->SetupCascades(m_numCascades, std::vector<float>(m_cascadeSplitPoints.begin(), m_cascadeSplitPoints.end()),
                              m_cameraPixelAlign);
    }

    // Gives a newly loaded light its shadow maps. The caller holds m_mutex, and the light must not
    // own a cell yet, or that cell would be overwritten and never returned to the pool.
    void RasterShadowRenderModule::AddLight(LightComponent* pLight)
    {
        LightComponentData& data = pLight->GetData();
        Assert(AssertLevel::Critical, data.ShadowMapIndex.empty() || data.ShadowMapIndex[0] == -1,
               L"A shadow map has already been set on this light.");
        switch (data.Type)
        {
        case LightType::Directional:
            // Before the cells are taken, because AcquireShadowMaps takes as many as the light's
            // cascade count says.
            SetupDirectionalCascades(pLight);
            AcquireShadowMaps(pLight, 1);
            break;
        case LightType::Spot:
            AcquireShadowMaps(pLight, 2);
            break;
        default:
            break; // point lights cast no mapped shadow
        }
    }

    void RasterShadowRenderModule::OnNewContentLoaded(ContentBlock* pContentBlock)
    {
        // Without a cache Init has not run, and there is nowhere to file surfaces or lights.
        if (pContentBlock == nullptr || !m_pCache)
            return;
        // Surfaces are filed under the cache's own lock; the tables reach the set in Execute.
        m_pCache->OnContentLoaded(*pContentBlock);

        // Locked only after the cache call has returned. Execute takes the cache's lock while
        // holding m_mutex, so nesting the two the other way round here could deadlock.
        const std::lock_guard<std::mutex> lock(m_mutex);
        for (const std::unique_ptr<EntityDataBlock>& pData : pContentBlock->EntityDataBlocks)
        {
            for (const std::unique_ptr<Component>& pComponent : pData->Components)
            {
                if (LightComponent* pLight = dynamic_cast<LightComponent*>(pComponent.get()))
                    AddLight(pLight);
            }
        }
    }

    // Drops the block's surfaces from the cache and then its lights from the atlas lists. Both
    // hold plain pointers into the block, so this has to be done before its components are
    // destroyed.
    void RasterShadowRenderModule::OnContentUnloaded(ContentBlock* pContentBlock)
    {
        if (pContentBlock == nullptr || !m_pCache)
            return;
        m_pCache->OnContentUnloaded(*pContentBlock);
        for (const std::unique_ptr<EntityDataBlock>& pData : pContentBlock->EntityDataBlocks)
        {
            for (const std::unique_ptr<Component>& pComponent : pData->Components)
            {
                if (LightComponent* pLight = dynamic_cast<LightComponent*>(pComponent.get()))
                {
                    // Locked for one light at a time, so Execute may record a frame between two of
                    // them; it then sees each light either with all its cells or with none. Point
                    // lights pass through too, but own no cell to release.
                    const std::lock_guard<std::mutex> lock(m_mutex);
                    ReleaseShadowMaps(pLight);
                }
            }
        }
    }

    // Records the shadow passes for the frame: all atlases go to depth writing, each one in use is
    // cleared and drawn, and all return to shader reading. Both locks are held while drawing, so
    // content callbacks cannot change the lists in the meantime.
    void RasterShadowRenderModule::Execute(double /*deltaTime*/, CommandList* pCmdList)
    {
        const RenderModuleEnvironment& env = GetRenderModuleEnvironment();
        GPUScopedProfileCapture         capture(pCmdList, L"RasterShadow");

        const std::lock_guard<std::mutex> lock(m_mutex);
        bool                              directionalLightDrawn = false;

        const uint32_t       atlasCount = m_pPool->GetRenderTargetCount();
        std::vector<Barrier> barriers;
        barriers.reserve(atlasCount);
        // Covers every atlas of the pool, not only those with lights. They are expected in the
        // shader-resource state on entry and are left in it at the end; empty slots are skipped.
        for (uint32_t i = 0; i < atlasCount; ++i)
        {
            if (Texture* pAtlas = m_pPool->GetRenderTarget(i))
                barriers.push_back(Barrier::Transition(pAtlas->GetResource(), ResourceState::ShaderResource, ResourceState::DepthWrite));
        }
        if (!barriers.empty())
            ResourceBarrier(pCmdList, static_cast<uint32_t>(barriers.size()), barriers.data());

        const SceneInformation* pScene    = env.GetSceneInformation();
        const float             mipBias   = pScene != nullptr ? pScene->MipLODBias : 0.0f;
        RasterViewAllocator*    pAllocator = env.GetRasterViewAllocator();

        {
            const std::unique_lock<std::mutex> cacheLock = m_pCache->Lock();
            // Textures and samplers of content loaded since the last frame, written on this
            // thread before the first Bind that uses them.
            m_pCache->WriteBindings(*m_pParameters, cacheLock);

            for (ShadowAtlasInfo& atlasInfo : m_atlases)
            {
                const std::vector<LightComponent*> lights = atlasInfo.LightComponents;
                Assert(AssertLevel::Error, atlasInfo.AtlasIndex >= 0,
                       L"RasterShadowRenderModule register a shadow casting light that doesn't have a render target");
                if (lights.empty() || atlasInfo.AtlasIndex < 0)
                    continue;
                Texture* pAtlas = m_pPool->GetRenderTarget(static_cast<uint32_t>(atlasInfo.AtlasIndex));
                Assert(AssertLevel::Critical, pAtlas != nullptr, L"Unable to get a shadow map");
                // Requested on first use and kept with the atlas entry, so later frames reuse it.
                if (atlasInfo.pRasterView == nullptr)
                    atlasInfo.pRasterView = pAllocator->RequestRasterView(pAtlas, TextureDimension::Texture2D, -1, -1, -1);

                // Cleared once for the whole atlas, before any light is drawn; clearing per light
                // would wipe the cells of the lights drawn before it.
                ClearDepthStencil(pCmdList, atlasInfo.pRasterView, 0);
                BeginRaster(pCmdList, 0, nullptr, atlasInfo.pRasterView, nullptr);
                // The scissor spans the whole atlas and is set once; the viewport set for each
                // cascade is what places its geometry in its own cell.
                const Rect scissor = { 0, 0, pAtlas->GetDesc().Width, pAtlas->GetDesc().Height };
                SetScissorRects(pCmdList, 1, &scissor);
                SetPrimitiveTopology(pCmdList, PrimitiveTopology::TriangleList);

                for (LightComponent* pLight : lights)
                {
                    const LightComponentData& data     = pLight->GetData();
                    const uint32_t            cascades = std::min<uint32_t>(CascadeSlots(*pLight), static_cast<uint32_t>(data.ShadowMapIndex.size()));
                    for (uint32_t cascade = 0; cascade < cascades; ++cascade)
                    {
                        // Cascades in other atlases are drawn in the pass of their own atlas. With
                        // indices 0, 0, 1 the pass for atlas 0 draws the first two and the pass
                        // for atlas 1 the third.
                        if (data.ShadowMapIndex[cascade] != atlasInfo.AtlasIndex)
                            continue;
                        if (data.Type == LightType::Directional)
                            directionalLightDrawn = true;

                        // Only the light's matrix and the mip bias are filled in; the other fields
                        // stay zero. The matrix takes the camera's place, and a light with fewer
                        // than two cascades uses its single view-projection.
                        SceneInformation lightScene{};
                        lightScene.ViewProjection = pLight->GetCascadeCount() < 2 ? pLight->GetViewProjection()
                                                                                   : pLight->GetCascadeViewProjection(cascade);
                        lightScene.MipLODBias     = mipBias;
                        // Allocated anew for each cascade, because the GPU reads the constants
                        // only after the whole list has been recorded.
                        const BufferAddressInfo sceneInfo = env.AllocConstantBuffer(sizeof(SceneInformation), &lightScene);
                        m_pParameters->UpdateRootConstantBuffer(&sceneInfo, 0);

                        const Viewport viewport = ShadowMapResourcePool::GetViewport(data.ShadowMapRect[cascade]);
                        SetViewport(pCmdList, &viewport);

                        for (const PipelineSurfaceGroup& group : m_pCache->GetGroups())
                        {
                            if (group.RenderSurfaces.empty())
                                continue;
                            SetPipelineState(pCmdList, group.Pipeline.get());
                            for (const PipelineSurfaceInfo& info : group.RenderSurfaces)
                            {
                                // Tested every frame, so switching an entity off removes its
                                // shadow without touching the cache.
                                if (!info.pOwner->IsActive())
                                    continue;
                                const Surface& surface = *info.pSurface;

                                InstanceInformation instance;
                                instance.World       = info.pOwner->GetTransform();
                                instance.AlphaCutoff = surface.pMaterial->AlphaCutoff;
                                const BufferAddressInfo instanceInfo = env.AllocConstantBuffer(sizeof(InstanceInformation), &instance);
                                const BufferAddressInfo indicesInfo  = env.AllocConstantBuffer(sizeof(TextureIndices), &info.Indices);
                                // Root buffers 1 and 2 change with each surface, while buffer 0
                                // keeps the cascade's scene data. Bind comes after the updates so
                                // that the draw sees all three.
                                m_pParameters->UpdateRootConstantBuffer(&instanceInfo, 1);
                                m_pParameters->UpdateRootConstantBuffer(&indicesInfo, 2);
                                m_pParameters->Bind(pCmdList, group.Pipeline.get());

                                std::array<BufferAddressInfo, kVertexAttributeCount> streams;
                                uint32_t                                              streamCount = 0;
                                for (uint32_t stream = 0; stream < kVertexAttributeCount; ++stream)
                                {
                                    // Streams are packed without gaps in attribute order: if bits
                                    // 0 and 3 are set, they go to slots 0 and 1. The pipeline's
                                    // input layout has to number its slots the same way.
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
                }

                EndRaster(pCmdList, nullptr);
            }
        }

        // The same barriers with their two states swapped bring every atlas back to shader reading
        // for the passes that sample it.
        for (Barrier& barrier : barriers)
            std::swap(barrier.SourceState, barrier.DestState);
        if (!barriers.empty())
            ResourceBarrier(pCmdList, static_cast<uint32_t>(barriers.size()), barriers.data());

        // Still under m_mutex, which is not recursive. Nothing called from UpdateUI may run the
        // slider callback directly, since UpdateCascades locks the same mutex.
        UpdateUI(directionalLightDrawn);
    }

    // N cascades have N - 1 splits between them, so slider i is enabled only above i + 1 cascades:
    // with three cascades the first two sliders are on and the third is off.
    void RasterShadowRenderModule::UpdateSplitSliderFlags()
    {
        for (int32_t i = 0; i < 3; ++i)
            m_splitEnabled[i] = m_numCascades > i + 1;
    }

    // Fills the UI section once; UpdateUI calls it only while the section has no elements. The
    // elements keep pointers to this object's members, so the section must be unregistered before
    // the module goes away.
    void RasterShadowRenderModule::BuildUISection()
    {
        UpdateSplitSliderFlags();
        m_cascadeCountEnabled = false;
        const UIElementCallback changed = [this](void*) { UpdateCascades(); };
        m_uiSection.RegisterIntSliderElement("Cascades Number", &m_numCascades, 1, kMaxCascades, changed, &m_cascadeCountEnabled, false, "%d");
        static const char* const kSplitLabels[3] = { "Cascade Split Points 0", "Cascade Split Points 1", "Cascade Split Points 2" };
        for (size_t i = 0; i < 3; ++i)
            m_uiSection.RegisterFloatSliderElement(kSplitLabels[i], &m_cascadeSplitPoints[i], 0.0f, 100.0f, changed, &m_splitEnabled[i],
                                                   false, "%.2f%%");
        m_uiSection.RegisterCheckBoxElement("Camera Pixel Align", &m_cameraPixelAlign, changed, nullptr, false);
    }

    // Shows the section only while a directional light is being drawn. The first such frame builds
    // and registers it; after that it is registered or unregistered only when the condition
    // changes, and its elements are kept.
    void RasterShadowRenderModule::UpdateUI(bool directionalLightDrawn)
    {
        const RenderModuleEnvironment& env = GetRenderModuleEnvironment();
        if (!m_uiSection.SectionElements.empty())
        {
            if (m_uiRegistered && !directionalLightDrawn)
            {
                env.UnregisterUIElements(m_uiSection);
                m_uiRegistered = false;
            }
            else if (!m_uiRegistered && directionalLightDrawn)
            {
                env.RegisterUIElements(m_uiSection);
                m_uiRegistered = true;
            }
        }
        else if (directionalLightDrawn)
        {
            BuildUISection();
            env.RegisterUIElements(m_uiSection);
            m_uiRegistered = true;
        }
    }

    // Runs when a slider or the check box changes, and applies the settings to every directional
    // light that is listed under an atlas.
    void RasterShadowRenderModule::UpdateCascades()
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        UpdateSplitSliderFlags();

        // Collected first because releasing and acquiring cells add and remove atlas entries,
        // which would invalidate a loop over m_atlases. The set also makes sure that a light
        // listed under several atlases is handled once.
        std::set<LightComponent*> directionalLights;
        for (const ShadowAtlasInfo& atlas : m_atlases)
        {
            for (LightComponent* pLight : atlas.LightComponents)
            {
                if (pLight->GetData().Type == LightType::Directional)
                    directionalLights.insert(pLight);
            }
        }
        for (LightComponent* pLight : directionalLights)
        {
            // With an unchanged count the light keeps its cells, and only its split points and
            // pixel alignment are refreshed.
            if (pLight->GetCascadeCount() == m_numCascades)
            {
                SetupDirectionalCascades(pLight);
                continue;
            }
            // SetupCascades resets the cell fields when the count changes: release first.
            ReleaseShadowMaps(pLight);
            // The new count must be in place before cells are taken again: going from four
            // cascades to two gives four cells back and then takes two.
            SetupDirectionalCascades(pLight);
            AcquireShadowMaps(pLight, 1);
        }
    }

} // namespace vessra
