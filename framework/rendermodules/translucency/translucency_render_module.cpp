/*
 * Blends translucent surfaces and particle systems over the lit scene in one back-to-front pass.
 * Init creates the shared root signatures, default textures and material cache, then registers for
 * content events; loading a block builds pipelines and files its particle systems, and unloading
 * removes them. Execute takes both kinds of draw, sorts them by view distance and records them
 * with as few pipeline changes as that order allows. A shader extension adds colour targets and
 * code to every pipeline, so it belongs between Init and the first content. m_mutex guards the
 * particle lists against content events during a frame.
 */
#include "translucency_render_module.h"

#include "rendermodules/default_textures.h"
#include "rendermodules/lighting/scene_lighting_textures.h"
#include "rendermodules/material/material_pass_layout.h"
#include "rendermodules/render_module_environment.h"

#include "content/particle_spawner_component.h"
#include "content/particle_system.h"
#include "core/assert.h"
#include "core/framework.h"
#include "core/particle_spawner_desc.h"
#include "core/profiler.h"
#include "render/barrier.h"
#include "render/buffer.h"
#include "render/command_list.h"
#include "render/device.h"
#include "render/indirect_workload.h"
#include "render/parameter_set.h"
#include "render/pipeline_object.h"
#include "render/raster_view.h"
#include "render/root_signature.h"
#include "render/sampler.h"
#include "render/texture.h"
#include "scene/content_block.h"
#include "scene/entity.h"
#include "scene/scene_information.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace vessra
{
    namespace
    {
        constexpr wchar_t kDepthTargetName[] = L"DepthTarget";

        // Registers 0 to 2 hold the image-based lighting textures and the shadow maps follow from
        // 3; the surface shader's other textures begin at kFirstMaterialSlot.
        constexpr uint32_t kBRDFLutSlot     = 0;
        constexpr uint32_t kDiffuseIBLSlot  = 1;
        constexpr uint32_t kSpecularIBLSlot = 2;
        constexpr uint32_t kFirstShadowSlot = 3;
        static_assert(kDiffuseIBLSlot == kBRDFLutSlot + 1 && kSpecularIBLSlot == kBRDFLutSlot + 2 && kFirstShadowSlot == kBRDFLutSlot + 3,
                      "BindSceneLightingTextures binds the scene's lighting textures to consecutive registers");

        // Particle pass registers.
        constexpr uint32_t kParticleAtlasSlot = 4;
        // Registers 0 to 3 of the particle signature are the four particle buffers, so its
        // textures start at 4.
        constexpr uint32_t kParticleDepthSlot = 5;

        // U and V are clamped for every sampler of this pass; only the W mode, filter, comparison
        // and anisotropy vary.
        SamplerDesc MakeSampler(FilterFunc filter, AddressMode w, ComparisonFunc comparison, uint32_t anisotropy)
        {
            SamplerDesc desc;
            desc.Filter        = filter;
            desc.AddressU      = AddressMode::Clamp;
            desc.AddressV      = AddressMode::Clamp;
            desc.AddressW      = w;
            desc.Comparison    = comparison;
            desc.MinLOD        = 0.0f;
            // The largest finite float, so the sampler sets no upper limit on the mip level.
            desc.MaxLOD        = 3.402823466e+38f;
            desc.MipLODBias    = 0.0f;
            desc.MaxAnisotropy = anisotropy;
            return desc;
        }

        // Straight-alpha "over" onto the colour target.
        BlendDesc MakeOverBlend(Blend sourceAlpha)
        {
            // Colour becomes source * a + destination * (1 - a). Alpha drops the destination and
            // keeps the source's alpha times the given factor: with One an alpha of 0.6 is written
            // as 0.6, with InvSrcAlpha as 0.6 * 0.4 = 0.24.
            BlendDesc blend;
            blend.BlendEnabled          = true;
            blend.SourceBlendColor      = Blend::SrcAlpha;
            blend.DestBlendColor        = Blend::InvSrcAlpha;
            blend.ColorOp               = BlendOp::Add;
            blend.SourceBlendAlpha      = sourceAlpha;
            blend.DestBlendAlpha        = Blend::Zero;
            blend.AlphaOp               = BlendOp::Add;
            blend.RenderTargetWriteMask = kColorWriteAll;
            return blend;
        }

        // Culling is off, so both sides of a pane and billboards of either winding are drawn.
        RasterDesc MakeRasterState()
        {
            RasterDesc raster;
            raster.CullingMode           = CullMode::None;
            raster.FrontCounterClockwise = false;
            raster.DepthBias             = 0;
            raster.DepthBiasClamp        = 0.0f;
            raster.SlopeScaledDepthBias  = 0.0f;
            raster.DepthClip             = true;
            return raster;
        }

        // Depth is tested but not written. Translucent draws thus do not hide each other, and the
        // depth target can serve as a shader input during the same pass.
        DepthDesc MakeReadOnlyDepth(ComparisonFunc func)
        {
            DepthDesc depth;
            depth.DepthEnable      = true;
            depth.DepthWriteEnable = false;
            depth.DepthFunc        = func; // mirrored under inverted depth by the graphics layer
            depth.StencilEnable    = false;
            depth.StencilReadMask  = 0xFF;
            depth.StencilWriteMask = 0x00;
            return depth;
        }
    } // namespace

    // Under a perspective projection the clip-space w is the distance along the view direction, so
    // a larger key means farther away. The fourth component of the point is replaced by 1 so that
    // the translations of both matrices take effect.
    float TranslucencySortKey(const Mat4& viewProjection, const Mat4& world, const Vec4& point)
    {
        const Vec4 p = { point.x, point.y, point.z, 1.0f };
        return (viewProjection * (world * p)).w;
    }

    // Sorts each list from far to near and merges the two like the last step of a merge sort. The
    // results carry indices into the caller's lists, so keys must be passed in the same order as
    // the draws they stand for.
    std::vector<TranslucentDraw> MergeTranslucentDraws(const std::vector<float>& surfaceKeys, const std::vector<float>& particleKeys)
    {
        const auto farthestFirst = [](const std::vector<float>& keys) {
            std::vector<size_t> order(keys.size());
            for (size_t i = 0; i < order.size(); ++i)
                order[i] = i;
            // Sorts positions rather than keys; being stable, it keeps equal keys in list order,
            // so coplanar draws do not swap places between frames that list them alike.
            std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return keys[a] > keys[b]; });
            return order;
        };
        const std::vector<size_t> surfaces  = farthestFirst(surfaceKeys);
        const std::vector<size_t> particles = farthestFirst(particleKeys);

        std::vector<TranslucentDraw> draws;
        draws.reserve(surfaces.size() + particles.size());
        size_t s = 0, p = 0;
        while (s < surfaces.size() && p < particles.size())
        {
            // The strict comparison sends ties to the particle branch: with both keys at 7 the
            // spawner is drawn first and the surface blends over it.
            if (surfaceKeys[surfaces[s]] > particleKeys[particles[p]])
                draws.push_back({ false, surfaces[s++] });
            else
                draws.push_back({ true, particles[p++] });
        }
        // One list is exhausted by now, so at most one of the two loops below adds anything,
        // already in order.
        for (; s < surfaces.size(); ++s)
            draws.push_back({ false, surfaces[s] });
        for (; p < particles.size(); ++p)
            draws.push_back({ true, particles[p] });
        return draws;
    }

    // Builds the mask that selects a particle system's shader variant, one bit per reactive
    // emitter.
    uint64_t GetReactiveFlags(const ParticleSystem& system)
    {
        uint64_t flags = 0;
        for (size_t i = 0; i < system.Emitters.size(); ++i)
        {
            // Bit positions repeat after 32 emitters: emitter 33 shares bit 1 with emitter 1. The
            // mask therefore fits in 32 bits although its type is wider.
            if ((system.Emitters[i].Desc.Flags & kParticleEmitterFlagReactive) != 0)
                flags |= uint64_t{ 1 } << (i % 32);
        }
        return flags;
    }

    // The result is the complete set of variant switches for one particle pipeline. Mask 0 leaves
    // REACTIVE_FLAGS undefined rather than defining it as 0, which matters to a shader that tests
    // whether it is defined.
    DefineList MakeParticleDefines(uint64_t reactiveFlags, const std::wstring& outputs, const std::wstring& exports)
    {
        DefineList defines;
        if (reactiveFlags != 0)
            defines.emplace(L"REACTIVE_FLAGS", std::to_wstring(reactiveFlags));
        // Extension targets are in every particle pipeline's blend list, so every mask writes them.
        if (!outputs.empty())
            defines.emplace(L"ADDITIONAL_TRANSLUCENT_OUTPUTS", outputs);
        if (!exports.empty())
            defines.emplace(L"ADDITIONAL_TRANSLUCENT_EXPORTS", exports);
        return defines;
    }

    TranslucencyRenderModule::TranslucencyRenderModule()
        : RenderModule(L"TranslucencyRenderModule")
    {
    }

    TranslucencyRenderModule::~TranslucencyRenderModule()
    {
        // The flag is set only at the end of Init, so a module that was never initialised does not
        // try to remove itself.
        if (m_listening)
            GetRenderModuleEnvironment().RemoveContentListener(this);
    }

    // Prepares everything that does not depend on content. Later steps use earlier ones: the
    // parameter sets need their root signatures, and the content callbacks need the cache.
    void TranslucencyRenderModule::Init(const json& initData)
    {
        const RenderModuleEnvironment& env = GetRenderModuleEnvironment();

        // The option may be left out, which keeps the member's default; a value that is present
        // but not a boolean is a configuration error.
        if (initData.is_object() && initData.contains("VariableShading"))
        {
            const json& option = initData["VariableShading"];
            if (!option.is_boolean())
                CriticalError(L"TranslucencyRenderModule: the option \"VariableShading\" must be true or false.");
            m_variableShading = option.get<bool>();
        }

        // The colour target is chosen by the module's own name, whereas depth is found under a
        // fixed resource name.
        m_pColorTarget = env.GetColorTarget(GetName().c_str());
        Assert(AssertLevel::Critical, m_pColorTarget != nullptr,
               L"TranslucencyRenderModule: no colour target is configured for the module.");
        m_pDepthTarget = env.GetRenderTexture(kDepthTargetName);
        Assert(AssertLevel::Critical, m_pDepthTarget != nullptr,
               L"TranslucencyRenderModule: the render resource %ls is not configured (add it to \"RenderResources\").", kDepthTargetName);

        RasterViewAllocator* pAllocator = env.GetRasterViewAllocator();
        Assert(AssertLevel::Critical, pAllocator != nullptr, L"TranslucencyRenderModule needs the raster view allocator.");
        // Colour views come first and the depth view last. SetShaderExtension and Execute both
        // depend on this layout.
        m_rasterViews = { pAllocator->RequestRasterView(m_pColorTarget, TextureDimension::Texture2D),
                          pAllocator->RequestRasterView(m_pDepthTarget, TextureDimension::Texture2D) };

        MaterialPipelineCacheDesc cacheDesc;
        cacheDesc.SamplerName       = L"TranslucencySampler";
        cacheDesc.TextureSlotLimit  = kTextureSlotLimit;
        cacheDesc.SamplerLimit      = kSamplerLimit;
        cacheDesc.BaseAttributeMask = kBaseAttributeMask;
        // Leaves opaque surfaces out of this pass's groups.
        cacheDesc.TakesSurface      = [](const Surface& surface) { return surface.HasTranslucency(); };
        // The lambda reads the extension strings when a surface is processed, not when it is
        // created, so text added after Init still reaches pipelines built later. The returned mask
        // says which vertex attributes the variant uses.
        cacheDesc.AddDefines        = [this](DefineList& defines, const Surface& surface) {
            const uint32_t mask = AddMaterialDefines(defines, *surface.pMaterial, surface.GetVertexAttributes(), kBaseAttributeMask);
            if (!m_outputDeclarations.empty())
                defines.emplace(L"ADDITIONAL_TRANSLUCENT_OUTPUTS", m_outputDeclarations);
            if (!m_exportCode.empty())
                defines.emplace(L"ADDITIONAL_TRANSLUCENT_EXPORTS", m_exportCode);
            defines.emplace(L"TRANS_ALL_TEXTURES_INDEX", L"t18");
            return mask;
        };
        // The callback uses m_pRootSignature, which is created further down, so no surface may
        // reach the cache before Init has finished.
        cacheDesc.BuildPipeline = [this](const DefineList& defines, uint32_t mask, const Surface& surface) {
            return BuildSurfacePipeline(defines, mask, surface);
        };
        m_pCache = std::make_unique<MaterialPipelineCache>(std::move(cacheDesc));
        m_fallback = MakeFreeSlotFallback(*m_pCache, L"TranslucencyRenderModule", L"TranslucencyFallbackTexture", L"TranslucencySampler");

        // The comparison follows the configured depth direction, read once per process.
        const ComparisonFunc shadowComparison = IsInvertedDepth() ? ComparisonFunc::GreaterEqual : ComparisonFunc::LessEqual;
        // The names refer to U and V; only W wraps. Never is a placeholder here because these
        // filters do no comparison.
        const SamplerDesc    linearClamp = MakeSampler(FilterFunc::MinMagMipLinear, AddressMode::Wrap, ComparisonFunc::Never, 1);
        const SamplerDesc    pointClamp  = MakeSampler(FilterFunc::MinMagMipPoint, AddressMode::Wrap, ComparisonFunc::Never, 1);
        const SamplerDesc    shadow      = MakeSampler(FilterFunc::ComparisonMinMagLinearMipPoint, AddressMode::Clamp, shadowComparison, 1);

        constexpr ShaderBindStage kBoth = ShaderBindStage::Vertex | ShaderBindStage::Pixel;
        RootSignatureDesc         signatureDesc;
        // Constant registers: 0 is the scene, 1 the instance, 2 the texture indices of the
        // surface, 3 the image-based light factors and 4 the scene's lights. The vertex stage sees
        // only the first two.
        signatureDesc.AddConstantBufferView(0, kBoth, 1);
        signatureDesc.AddConstantBufferView(1, kBoth, 1);
        signatureDesc.AddConstantBufferView(2, ShaderBindStage::Pixel, 1);
        signatureDesc.AddConstantBufferView(3, ShaderBindStage::Pixel, 1);
        signatureDesc.AddConstantBufferView(4, ShaderBindStage::Pixel, 1);
        signatureDesc.AddTextureSRVSet(kBRDFLutSlot, ShaderBindStage::Pixel, 1);
        signatureDesc.AddTextureSRVSet(kDiffuseIBLSlot, ShaderBindStage::Pixel, 1);
        signatureDesc.AddTextureSRVSet(kSpecularIBLSlot, ShaderBindStage::Pixel, 1);
        signatureDesc.AddTextureSRVSet(kFirstShadowSlot, ShaderBindStage::Pixel, kMaxShadowMaps);
        signatureDesc.AddTextureSRVSet(kFirstMaterialSlot, ShaderBindStage::Pixel, kTextureSlotLimit);
        signatureDesc.AddDynamicSamplerSet(kFirstMaterialSampler, ShaderBindStage::Pixel, kSamplerLimit);
        // Static samplers: 0 and 2 filter linearly, 1 takes the nearest texel and 3 compares for
        // shadows. Material samplers are dynamic because they change with the loaded content.
        signatureDesc.AddSamplerSet(3, ShaderBindStage::Pixel, 1, &shadow);
        signatureDesc.AddSamplerSet(0, ShaderBindStage::Pixel, 1, &linearClamp);
        signatureDesc.AddSamplerSet(2, ShaderBindStage::Pixel, 1, &linearClamp);
        signatureDesc.AddSamplerSet(1, ShaderBindStage::Pixel, 1, &pointClamp);
        m_pRootSignature = RootSignature::CreateRootSignature(L"TranslucencyPass_RootSignature", signatureDesc);

        m_pParameters = ParameterSet::CreateParameterSet(m_pRootSignature.get());
        SetMaterialConstantBuffers(*m_pParameters, env);
        // The sizes given here must match the structures that Execute later uploads to the same
        // registers.
        m_pParameters->SetRootConstantBufferResource(env.GetConstantBufferResource(), sizeof(TranslucencyIBLFactors), 3);
        m_pParameters->SetRootConstantBufferResource(env.GetConstantBufferResource(), sizeof(SceneLightingInformation), 4);

        // Until the scene's textures load: no image-based light, fully lit, no atlas.
        const float farDepth = IsInvertedDepth() ? 0.0f : 1.0f;
        // A one-texel shadow map needs its depth as raw bytes. At the far value the shadow
        // comparison succeeds for any depth in range: reference <= 1 normally, reference >= 0 with
        // inverted depth.
        std::vector<uint8_t> farBytes(sizeof(float));
        std::memcpy(farBytes.data(), &farDepth, sizeof(float));
        m_pDefaultTexture   = MakeDefaultTexture(L"TranslucencyDefaultBlack", ResourceFormat::RGBA8_UNORM, false, { 0, 0, 0, 0 });
        m_pDefaultCube      = MakeDefaultTexture(L"TranslucencyDefaultBlackCube", ResourceFormat::RGBA8_UNORM, true, { 0, 0, 0, 0 });
        m_pDefaultShadowMap = MakeDefaultTexture(L"TranslucencyDefaultShadowMap", ResourceFormat::D32_FLOAT, false, farBytes);
        m_pDefaultAtlas     = MakeDefaultTexture(L"TranslucencyDefaultParticleAtlas", ResourceFormat::RGBA8_UNORM, false, { 255, 255, 255, 255 });
        // One entry per register below the material textures, indexed by register. The shadow
        // registers have to fit below kFirstMaterialSlot, or the writes in the lambda would leave
        // the vector.
        m_boundSceneTextures.assign(kFirstMaterialSlot, nullptr);
        // Records what each register holds so that BindSceneTextures can later skip unchanged
        // ones.
        const auto bind = [this](const Texture* pTexture, TextureDimension dimension, uint32_t slot) {
            m_pParameters->SetTextureSRV(pTexture, dimension, slot);
            m_boundSceneTextures[slot] = pTexture;
        };
        bind(m_pDefaultTexture.get(), TextureDimension::Texture2D, kBRDFLutSlot);
        bind(m_pDefaultCube.get(), TextureDimension::TextureCube, kDiffuseIBLSlot);
        bind(m_pDefaultCube.get(), TextureDimension::TextureCube, kSpecularIBLSlot);
        for (uint32_t i = 0; i < kMaxShadowMaps; ++i)
        {
            // Every register of the shadow array receives a texture: the index is compared with
            // the count before the lookup, and missing maps fall back to the fully lit default.
            const Texture* pAtlas = i < env.GetShadowMapCount() ? env.GetShadowMap(i) : nullptr;
            bind(pAtlas != nullptr ? pAtlas : m_pDefaultShadowMap.get(), TextureDimension::Texture2D, kFirstShadowSlot + i);
        }

        const SamplerDesc particleSampler = MakeSampler(FilterFunc::MinMagLinearMipPoint, AddressMode::Clamp, ComparisonFunc::Never, 16);
        RootSignatureDesc particleDesc;
        // The vertex shader reads, from register 0 on, the particle records, packed positions,
        // alive count and alive indices; DrawParticles sets them in this order.
        for (uint32_t t = 0; t < 4; ++t)
            particleDesc.AddBufferSRVSet(t, ShaderBindStage::Vertex, 1);
        particleDesc.AddTextureSRVSet(kParticleAtlasSlot, ShaderBindStage::Pixel, 1);
        particleDesc.AddTextureSRVSet(kParticleDepthSlot, ShaderBindStage::Pixel, 1);
        particleDesc.AddConstantBufferView(0, kBoth, 1);
        particleDesc.AddSamplerSet(0, ShaderBindStage::Pixel, 1, &particleSampler);
        m_pParticleRootSignature = RootSignature::CreateRootSignature(L"ParticleRenderPass_RootSignature", particleDesc);
        m_pParticleParameters    = ParameterSet::CreateParameterSet(m_pParticleRootSignature.get());
        m_pParticleParameters->SetRootConstantBufferResource(env.GetConstantBufferResource(), sizeof(ParticleRenderConstants), 0);

        // Registration comes last because a content event uses the cache, both root signatures and
        // the target formats set up above.
        env.AddContentListener(this);
        m_listening = true;
        SetModuleReady(true);
    }

    // Adds targets and shader code to those already present, so several extensions can be
    // combined. Call it after Init, because inserting before the last view needs the depth view to
    // exist, and before content is loaded, because finished pipelines keep their formats and code.
    void TranslucencyRenderModule::SetShaderExtension(const TranslucencyShaderExtension& extension)
    {
        RasterViewAllocator* pAllocator = GetRenderModuleEnvironment().GetRasterViewAllocator();
        for (const TranslucencyExtensionTarget& target : extension.Targets)
        {
            Assert(AssertLevel::Critical, target.pTexture != nullptr, L"TranslucencyRenderModule: an extension target has no texture.");
            m_extensionTargets.push_back(target);
            // The depth view stays last.
            m_rasterViews.insert(m_rasterViews.end() - 1, pAllocator->RequestRasterView(target.pTexture, TextureDimension::Texture2D));
        }
        // The line break keeps the code of successive extensions apart when the strings are
        // joined.
        if (!extension.OutputDeclarations.empty())
            m_outputDeclarations += extension.OutputDeclarations + L"\n";
        if (!extension.ExportCode.empty())
            m_exportCode += extension.ExportCode + L"\n";
    }

    // Formats and blends are listed in the order of the raster views: scene colour, then the
    // extension targets as they were added. A mismatch would pair a target with another one's
    // format or blend.
    void TranslucencyRenderModule::AddColorFormatsAndBlends(PipelineDesc& desc, const BlendDesc& colorBlend, bool alwaysIndependent) const
    {
        std::vector<ResourceFormat> formats = { m_pColorTarget->GetDesc().Format };
        std::vector<BlendDesc>      blends  = { colorBlend };
        for (const TranslucencyExtensionTarget& target : m_extensionTargets)
        {
            formats.push_back(target.pTexture->GetDesc().Format);
            blends.push_back(target.Blend);
        }
        desc.AddRasterFormats(formats, m_pDepthTarget->GetDesc().Format);
        // With more than one target each needs its own blend state, hence independent blending;
        // particle pipelines request it even for a single target.
        desc.AddBlendStates(blends, false, alwaysIndependent || blends.size() > 1);
    }

    // Called by the cache for a surface that needs a new variant. The attribute mask must describe
    // the same vertex streams that DrawSurface binds later, or the input layout will not fit them.
    std::unique_ptr<PipelineObject> TranslucencyRenderModule::BuildSurfacePipeline(const DefineList& defines, uint32_t attributeMask,
                                                                                    const Surface& surface)
    {
        PipelineDesc desc;
        desc.SetRootSignature(m_pRootSignature.get());

        AddMaterialStages(desc, defines, L"translucencyps.hlsl");
        AddColorFormatsAndBlends(desc, MakeOverBlend(Blend::One), false);
        const RasterDesc raster = MakeRasterState();
        desc.AddRasterStateDescription(&raster);

        AddMaterialInputLayout(desc, attributeMask, surface);

        // Strictly less: a translucent surface lying exactly on an opaque one is hidden, whereas
        // particles at equal depth pass.
        const DepthDesc depth = MakeReadOnlyDepth(ComparisonFunc::Less);
        desc.AddDepthState(&depth);
        return PipelineObject::CreatePipelineObject(L"TranslucencyRenderPass_PipelineObj", desc);
    }

    // One pipeline serves every particle system with the same mask, since nothing else about a
    // system enters its state.
    std::unique_ptr<PipelineObject> TranslucencyRenderModule::BuildParticlePipeline(uint64_t reactiveFlags)
    {
        PipelineDesc desc;
        desc.SetRootSignature(m_pParticleRootSignature.get());

        ShaderBuildDesc vertexShader;
        vertexShader.shader     = L"ParticleRender.hlsl";
        vertexShader.entryPoint = L"VS_StructuredBuffer";
        vertexShader.stage      = ShaderStage::Vertex;
        vertexShader.model      = ShaderModel::SM6_0;
        vertexShader.defines    = MakeParticleDefines(reactiveFlags, m_outputDeclarations, m_exportCode);
        desc.AddShaderDesc(vertexShader);

        // Copied from the vertex stage so that both stages share file, shader model and defines;
        // only entry point and stage differ.
        ShaderBuildDesc pixelShader = vertexShader;
        pixelShader.entryPoint      = L"PS_Billboard";
        pixelShader.stage           = ShaderStage::Pixel;
        desc.AddShaderDesc(pixelShader);

        desc.AddPrimitiveTopology(PrimitiveTopologyType::Triangle);
        AddColorFormatsAndBlends(desc, MakeOverBlend(Blend::InvSrcAlpha), true);
        const RasterDesc raster = MakeRasterState();
        desc.AddRasterStateDescription(&raster);
        desc.AddInputLayout({});
        const DepthDesc depth = MakeReadOnlyDepth(ComparisonFunc::LessEqual);
        desc.AddDepthState(&depth);

        // The mask in the name tells the variants apart.
        const std::wstring name = L"ParticleRenderPass_PipelineObj_" + std::to_wstring(reactiveFlags);
        return PipelineObject::CreatePipelineObject(name.c_str(), desc);
    }

    // Registers a new block's drawables: surfaces through the cache, particle systems as draw
    // records. A null block, or a call before Init has created the cache, is ignored.
    void TranslucencyRenderModule::OnNewContentLoaded(ContentBlock* pContentBlock)
    {
        if (pContentBlock == nullptr || !m_pCache)
            return;
        // The cache handles the surfaces before m_mutex is taken; the lock below covers the
        // particle lists.
        m_pCache->OnContentLoaded(*pContentBlock);

        const std::lock_guard<std::mutex> lock(m_mutex);
        for (const std::unique_ptr<EntityDataBlock>& pData : pContentBlock->EntityDataBlocks)
        {
            for (const std::unique_ptr<Component>& pComponent : pData->Components)
            {
                // The cast yields null for other component types, and a spawner may lack a
                // particle system; neither gets a record.
                const auto* pSpawner = dynamic_cast<const ParticleSpawnerComponent*>(pComponent.get());
                if (pSpawner == nullptr || pSpawner->GetParticleSystem() == nullptr)
                    continue;
                ParticleSystem& system = *pSpawner->GetParticleSystem();
                const uint64_t  flags  = GetReactiveFlags(system);
                // A linear search is enough, as there is one entry per distinct mask. If two
                // systems both have mask 0, the second finds the first one's pipeline.
                auto pipeline = std::find_if(m_particlePipelines.begin(), m_particlePipelines.end(),
                                             [&](const ParticlePipelineInfo& info) { return info.ReactiveFlags == flags; });
                if (pipeline == m_particlePipelines.end())
                {
                    m_particlePipelines.push_back({ BuildParticlePipeline(flags), flags });
                    pipeline = m_particlePipelines.end() - 1;
                }
                // Created with the first particle system and then shared, because every particle
                // draw uses the same kind of indirect command.
                if (!m_pIndirectWorkload)
                    m_pIndirectWorkload = IndirectWorkload::CreateIndirectWorkload(IndirectCommandType::DrawIndexed);
                // The record borrows its pointers. The pipeline address survives growth of
                // m_particlePipelines because each pipeline sits behind its own unique_ptr, and
                // unloading content does not remove pipelines.
                m_particleDraws.push_back({ 0.0f, pSpawner->GetOwner(), &system, pipeline->Pipeline.get(), false });
            }
        }
    }

    // The counterpart of loading; it has to run while the block's entities and components still
    // exist, because it finds the records through them.
    void TranslucencyRenderModule::OnContentUnloaded(ContentBlock* pContentBlock)
    {
        if (pContentBlock == nullptr || !m_pCache)
            return;
        m_pCache->OnContentUnloaded(*pContentBlock);

        // The spawner owns its particle system: once the block goes, its record must not be drawn.
        const std::lock_guard<std::mutex> lock(m_mutex);
        // Pipelines are kept, so content that returns with the same mask needs no new build.
        for (const std::unique_ptr<EntityDataBlock>& pData : pContentBlock->EntityDataBlocks)
        {
            for (const std::unique_ptr<Component>& pComponent : pData->Components)
            {
                const auto* pSpawner = dynamic_cast<const ParticleSpawnerComponent*>(pComponent.get());
                if (pSpawner == nullptr)
                    continue;
                const ParticleSystem* pSystem = pSpawner->GetParticleSystem();
                // Both owner and system must match, so records that belong to other blocks stay.
                std::erase_if(m_particleDraws, [&](const ParticleDrawInfo& draw) {
                    return draw.pOwner == pSpawner->GetOwner() && draw.pParticleSystem == pSystem;
                });
            }
        }
    }

    size_t TranslucencyRenderModule::GetParticleDrawCount() const
    {
        // Content events change the list under the same mutex, so the size is read under it too.
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_particleDraws.size();
    }

    size_t TranslucencyRenderModule::GetParticlePipelineCount() const
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_particlePipelines.size();
    }

    // Replaces the defaults from Init as the scene's own lighting textures become available, and
    // follows later changes of them.
    void TranslucencyRenderModule::BindSceneTextures()
    {
        const RenderModuleEnvironment& env = GetRenderModuleEnvironment();
        // An unchanged register is not set again: each set would cost the parameter set a copy.
        const auto bind = [this](const Texture* pTexture, TextureDimension dimension, uint32_t slot) {
            // A null texture leaves the register as it is, so the default or the last valid
            // texture stays bound.
            if (pTexture == nullptr || m_boundSceneTextures[slot] == pTexture)
                return;
            m_pParameters->SetTextureSRV(pTexture, dimension, slot);
            m_boundSceneTextures[slot] = pTexture;
        };
        BindSceneLightingTextures(env, kBRDFLutSlot, kMaxShadowMaps, L"Translucency Render Module", bind);
    }

    // Records the pass in fixed stages: gather draws, update bindings, transition resources, draw
    // in sorted order, then undo the transitions. Colour, depth and extension targets must arrive
    // in the shader-resource state and leave in it.
    void TranslucencyRenderModule::Execute(double /*deltaTime*/, CommandList* pCmdList)
    {
        const RenderModuleEnvironment& env = GetRenderModuleEnvironment();

        // Both locks are held until the recording is done, m_mutex first and the cache's second.
        // Code that needs both has to take them in this order, or two threads could block each
        // other.
        const std::lock_guard<std::mutex> lock(m_mutex);
        const std::unique_lock<std::mutex> cacheLock = m_pCache->Lock();

        // The flat surface list of this frame (the cache files surfaces by pipeline).
        std::vector<SurfaceDraw> surfaces;
        // The entries point into the cache's groups and stay valid because the cache is locked for
        // the whole function.
        for (const PipelineSurfaceGroup& group : m_pCache->GetGroups())
        {
            for (const PipelineSurfaceInfo& info : group.RenderSurfaces)
                surfaces.push_back({ 0.0f, &info, &group });
        }
        // Leaves before any barrier or upload, so an empty frame does not touch the targets.
        if (surfaces.empty() && m_particleDraws.empty())
            return;

        GPUScopedProfileCapture capture(pCmdList, L"Translucency");

        BindSceneTextures();
        // Passes on the cache's texture and sampler bindings, shifting its zero-based slots to the
        // registers of this root signature. The lock is handed over to show that it is held.
        m_pCache->WriteBindings([this](uint32_t slot, const Texture* pTexture) {
                                    m_pParameters->SetTextureSRV(pTexture, TextureDimension::Texture2D, kFirstMaterialSlot + slot);
                                },
                                [this](uint32_t slot, const Sampler* pSampler) {
                                    m_pParameters->SetSampler(pSampler, kFirstMaterialSampler + slot);
                                },
                                cacheLock);

        m_iblFactors.IBLFactor         = env.GetIBLFactor();
        m_iblFactors.SpecularIBLFactor = env.GetSpecularIBLFactor();
        const BufferAddressInfo factorInfo = env.AllocConstantBuffer(sizeof(TranslucencyIBLFactors), &m_iblFactors);
        m_pParameters->UpdateRootConstantBuffer(&factorInfo, 3);

        // Depth goes to a state that allows depth testing and shader reads together, because the
        // particle shader samples it while it is bound. The list is kept for the way back at the
        // end.
        std::vector<Barrier> barriers = {
            Barrier::Transition(m_pColorTarget->GetResource(), ResourceState::ShaderResource, ResourceState::RenderTargetResource),
            Barrier::Transition(m_pDepthTarget->GetResource(), ResourceState::ShaderResource, ResourceState::DepthShaderResource),
        };
        for (const TranslucencyExtensionTarget& target : m_extensionTargets)
            barriers.push_back(
                Barrier::Transition(target.pTexture->GetResource(), ResourceState::ShaderResource, ResourceState::RenderTargetResource));
        ResourceBarrier(pCmdList, static_cast<uint32_t>(barriers.size()), barriers.data());

        for (ParticleDrawInfo& draw : m_particleDraws)
        {
            // The flag is read once and remembered, so the barrier here, the draw and the barrier
            // back agree even if the simulation changes it meanwhile.
            draw.DrawThisFrame = draw.pParticleSystem->Simulated.load();
            if (!draw.DrawThisFrame)
                continue;
            // Done before the raster pass begins, since the draws inside it already read the
            // arguments.
            const Barrier toArguments = Barrier::Transition(draw.pParticleSystem->IndirectArgsBuffer->GetResource(),
                                                            ResourceState::UnorderedAccess, ResourceState::IndirectArgument);
            ResourceBarrier(pCmdList, 1, &toArguments);
        }

        // The device's variable-shading state when the pass opts in (full rate in mode None).
        const VariableShadingRateInfo* pVrsInfo = m_variableShading ? &GetDevice()->GetVariableShadingRateInfo() : nullptr;
        // All views except the last are colour targets; the last is depth.
        BeginRaster(pCmdList, static_cast<uint32_t>(m_rasterViews.size() - 1), m_rasterViews.data(), m_rasterViews.back(), pVrsInfo);

        // Without a scene the pass uses default values instead of dereferencing null; the lights
        // below are treated alike.
        static const SceneInformation kNoScene{};
        const SceneInformation*       pScene    = env.GetSceneInformation();
        const SceneInformation&       scene     = pScene != nullptr ? *pScene : kNoScene;
        const BufferAddressInfo       sceneInfo = env.AllocConstantBuffer(sizeof(SceneInformation), &scene);
        // Scene and lights are uploaded once per frame; DrawSurface changes only registers 1 and
        // 2.
        m_pParameters->UpdateRootConstantBuffer(&sceneInfo, 0);
        const SceneLightingInformation* pLighting = env.GetSceneLightingInformation();
        const SceneLightingInformation  kNoLights{};
        const BufferAddressInfo         lightingInfo =
            env.AllocConstantBuffer(sizeof(SceneLightingInformation), pLighting != nullptr ? pLighting : &kNoLights);
        m_pParameters->UpdateRootConstantBuffer(&lightingInfo, 4);

        uint32_t width = 0, height = 0;
        GetPassSize(env, width, height);
        SetViewportScissorRect(pCmdList, 0, 0, width, height, 0.0f, 1.0f);
        SetPrimitiveTopology(pCmdList, PrimitiveTopology::TriangleList);

        // Entry i belongs to surfaces[i], so the merged indices lead straight back to the draw.
        std::vector<float> surfaceKeys(surfaces.size());
        for (size_t i = 0; i < surfaces.size(); ++i)
            surfaceKeys[i] = TranslucencySortKey(scene.ViewProjection, surfaces[i].pInfo->pOwner->GetTransform(), surfaces[i].pInfo->pSurface->Center);
        // The system's position already is where its emitters are; the owner's transform is a
        // translation by that same position, so it is not applied again.
        std::vector<float> particleKeys(m_particleDraws.size());
        // A whole system is sorted by one point, so its particles lie together in front of or
        // behind a given surface. Systems that are not drawn this frame still get a key, which
        // keeps the indices aligned.
        for (size_t i = 0; i < m_particleDraws.size(); ++i)
            particleKeys[i] = TranslucencySortKey(scene.ViewProjection, Mat4::Identity(), m_particleDraws[i].pParticleSystem->Position);

        // Remembers the pipeline last set. Sorting by distance mixes pipelines, so the state is
        // set only when it differs from the previous draw's.
        const PipelineObject* pCurrent = nullptr;
        for (const TranslucentDraw& draw : MergeTranslucentDraws(surfaceKeys, particleKeys))
        {
            if (draw.Particle)
            {
                const ParticleDrawInfo& particles = m_particleDraws[draw.Index];
                // Skipped systems had no barrier, so their argument buffers are not in the state
                // an indirect draw needs.
                if (!particles.DrawThisFrame)
                    continue;
                if (particles.pPipeline != pCurrent)
                {
                    SetPipelineState(pCmdList, particles.pPipeline);
                    pCurrent = particles.pPipeline;
                }
                DrawParticles(pCmdList, particles);
            }
            else
            {
                const SurfaceDraw& surface = surfaces[draw.Index];
                if (surface.pGroup->Pipeline.get() != pCurrent)
                {
                    SetPipelineState(pCmdList, surface.pGroup->Pipeline.get());
                    pCurrent = surface.pGroup->Pipeline.get();
                }
                // An inactive owner suppresses only the draw; the pipeline set above stays
                // correctly tracked in pCurrent.
                if (surface.pInfo->pOwner->IsActive())
                    DrawSurface(pCmdList, surface);
            }
        }

        // Receives the same shading-rate pointer as BeginRaster, so begin and end match whether or
        // not the option is on.
        EndRaster(pCmdList, pVrsInfo);

        for (ParticleDrawInfo& draw : m_particleDraws)
        {
            if (!draw.DrawThisFrame)
                continue;
            // Back to unordered access, so that the simulation can write next frame's arguments.
            const Barrier toWrite = Barrier::Transition(draw.pParticleSystem->IndirectArgsBuffer->GetResource(),
                                                        ResourceState::IndirectArgument, ResourceState::UnorderedAccess);
            ResourceBarrier(pCmdList, 1, &toWrite);
            draw.DrawThisFrame = false;
        }

        // Swapping source and destination turns the opening barriers into their exact reverse,
        // extension targets included.
        for (Barrier& barrier : barriers)
            std::swap(barrier.SourceState, barrier.DestState);
        ResourceBarrier(pCmdList, static_cast<uint32_t>(barriers.size()), barriers.data());
    }

    // Expects the surface's pipeline and the frame-wide constants to be set already; adds the
    // per-surface data and issues the draw.
    void TranslucencyRenderModule::DrawSurface(CommandList* pCmdList, const SurfaceDraw& draw)
    {
        const RenderModuleEnvironment& env      = GetRenderModuleEnvironment();
        const Surface&                 surface  = *draw.pInfo->pSurface;
        const Material&                material = *surface.pMaterial;

        const InstanceInformation instance =
            MakeInstanceInformation(draw.pInfo->pOwner->GetTransform(), draw.pInfo->pOwner->GetPrevTransform(), material);

        // Each draw allocates its own range, because draws recorded earlier still refer to theirs
        // when the GPU runs the list.
        const BufferAddressInfo instanceInfo = env.AllocConstantBuffer(sizeof(InstanceInformation), &instance);
        m_pParameters->UpdateRootConstantBuffer(&instanceInfo, 1);
        const BufferAddressInfo indicesInfo = env.AllocConstantBuffer(sizeof(TextureIndices), &draw.pInfo->Indices);
        m_pParameters->UpdateRootConstantBuffer(&indicesInfo, 2);
        // Bound only after both updates above, so that this draw sees its own instance data and
        // texture indices.
        m_pParameters->Bind(pCmdList, draw.pGroup->Pipeline.get());

        std::array<BufferAddressInfo, kVertexAttributeCount> streams;
        uint32_t                                              streamCount = 0;
        for (uint32_t stream = 0; stream < kVertexAttributeCount; ++stream)
        {
            // Used streams are packed without gaps: a mask of binary 1011 puts attributes 0, 1 and
            // 3 into slots 0, 1 and 2. Every attribute in the mask must have a buffer, as its
            // pointer is not checked.
            if ((draw.pGroup->UsedAttributes & (1u << stream)) != 0)
                streams[streamCount++] = surface.VertexBuffers[stream].pBuffer->GetAddressInfo();
        }
        SetVertexBuffers(pCmdList, 0, streamCount, streams.data());
        const BufferAddressInfo indexInfo = surface.IndexBuffer.pBuffer->GetAddressInfo();
        SetIndexBuffer(pCmdList, &indexInfo);
        DrawIndexedInstanced(pCmdList, surface.IndexBuffer.Count, 1, 0, 0, 0);
    }

    // Draws one particle system with the instance count its simulation wrote into the argument
    // buffer, so the CPU need not know how many particles are alive.
    void TranslucencyRenderModule::DrawParticles(CommandList* pCmdList, const ParticleDrawInfo& draw)
    {
        const RenderModuleEnvironment& env    = GetRenderModuleEnvironment();
        const ParticleSystem&          system = *draw.pParticleSystem;

        // All systems share one parameter set, so the buffers and the atlas are set again for each
        // draw; otherwise the previous system's would be used.
        m_pParticleParameters->SetBufferSRV(system.ParticleBufferA, 0);
        m_pParticleParameters->SetBufferSRV(system.PackedViewSpaceParticlePositions, 1);
        m_pParticleParameters->SetBufferSRV(system.AliveCountBuffer, 2);
        m_pParticleParameters->SetBufferSRV(system.AliveIndexBuffer, 3);
        // A system without an atlas gets the white default, so the register always holds a
        // texture.
        const Texture* pAtlas = system.AtlasTexture != nullptr ? system.AtlasTexture : m_pDefaultAtlas.get();
        m_pParticleParameters->SetTextureSRV(pAtlas, TextureDimension::Texture2D, kParticleAtlasSlot);
        // The same texture is bound as the depth view at this moment, which works only because
        // depth writes are off and the barrier chose a state that allows both uses.
        m_pParticleParameters->SetTextureSRV(m_pDepthTarget, TextureDimension::Texture2D, kParticleDepthSlot);

        static const SceneInformation kNoScene{};
        const SceneInformation*       pScene = env.GetSceneInformation();
        const SceneInformation&       scene  = pScene != nullptr ? *pScene : kNoScene;
        ParticleRenderConstants       constants;
        constants.Projection         = scene.Projection;
        constants.InverseProjection  = scene.InverseProjection;
        // The fourth component is 0, so the view matrix rotates the direction without adding the
        // camera's translation.
        constants.LightDirectionView = scene.View * Vec4{ 0.7f, 0.7f, 0.0f, 0.0f };
        const ResolutionInfo resolution = env.GetResolutionInfo();
        // The render size, which is also the size the shader needs to relate a pixel position to
        // the depth texture.
        constants.ScreenWidth  = resolution.RenderWidth;
        constants.ScreenHeight = resolution.RenderHeight;
        const BufferAddressInfo constantInfo = env.AllocConstantBuffer(sizeof(ParticleRenderConstants), &constants);
        m_pParticleParameters->UpdateRootConstantBuffer(&constantInfo, 0);
        m_pParticleParameters->Bind(pCmdList, draw.pPipeline);

        // The index buffer comes from the system itself; the indirect arguments say how many of
        // its indices are drawn.
        const BufferAddressInfo indexInfo = system.IndexBuffer->GetAddressInfo();
        SetIndexBuffer(pCmdList, &indexInfo);
        // No vertex streams: the vertex shader reads the particle buffers.
        ExecuteIndirect(pCmdList, m_pIndirectWorkload.get(), system.IndirectArgsBuffer, 1, 0);
    }

} // namespace vessra
