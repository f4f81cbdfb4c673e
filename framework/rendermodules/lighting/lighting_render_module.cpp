#include "lighting_render_module.h"

#include "scene_lighting_textures.h"

#include "rendermodules/default_textures.h"
#include "rendermodules/render_module_environment.h"

#include "core/assert.h"
#include "core/framework.h"
#include "core/profiler.h"
#include "render/barrier.h"
#include "render/command_list.h"
#include "render/device.h"
#include "render/parameter_set.h"
#include "render/pipeline_desc.h"
#include "render/pipeline_object.h"
#include "render/root_signature.h"
#include "render/sampler.h"
#include "render/texture.h"
#include "scene/scene_information.h"

#include <cstring>
#include <string>
#include <vector>

namespace vessra
{
    namespace
    {
        constexpr uint32_t kThreadGroupSize   = 8;
        constexpr uint32_t kBRDFLutSlot       = 4;
        constexpr uint32_t kDiffuseIBLSlot    = 5;
        constexpr uint32_t kSpecularIBLSlot   = 6;
        // The shadow maps come last because they take a run of kMaxLightingShadowMaps registers,
        // starting at 7.
        constexpr uint32_t kFirstShadowSlot   = 7;
        static_assert(kDiffuseIBLSlot == kBRDFLutSlot + 1 && kSpecularIBLSlot == kBRDFLutSlot + 2 && kFirstShadowSlot == kBRDFLutSlot + 3,
                      "BindSceneLightingTextures binds the scene's lighting textures to consecutive registers");

        // Gives the raw bytes of a float in the machine's own byte order, the form in which
        // MakeDefaultTexture takes a texel. On a little-endian machine 1.0f becomes 00 00 80 3F.
        std::vector<uint8_t> FloatBytes(float value)
        {
            std::vector<uint8_t> bytes(sizeof(float));
            std::memcpy(bytes.data(), &value, sizeof(float));
            return bytes;
        }

        SamplerDesc MakeSampler(FilterFunc filter, AddressMode w, ComparisonFunc comparison, uint32_t anisotropy)
        {
            SamplerDesc desc;
            desc.Filter        = filter;
            desc.AddressU      = AddressMode::Clamp;
            desc.AddressV      = AddressMode::Clamp;
            desc.AddressW      = w;
            desc.Comparison    = comparison;
            desc.MinLOD        = 0.0f;
            // The largest finite float, so the sampler itself cuts off no mip level.
            desc.MaxLOD        = 3.402823466e+38f;
            desc.MipLODBias    = 0.0f;
            desc.MaxAnisotropy = anisotropy;
            return desc;
        }
    } // namespace

    std::array<uint32_t, 2> GetLightingDispatchSize(uint32_t width, uint32_t height)
    {
        // Rounds up so that a partial tile at the right or bottom edge still gets a group: 1920 x
        // 1080 gives 240 x 135, while a height of 1081 gives 136. A size of 0 gives 0 groups.
        return { (width + kThreadGroupSize - 1) / kThreadGroupSize, (height + kThreadGroupSize - 1) / kThreadGroupSize };
    }

    LightingRenderModule::LightingRenderModule()
        : RenderModule(L"LightingRenderModule")
    {
    }

    LightingRenderModule::~LightingRenderModule()
    {
        // The UI holds a pointer to the slider value.
        GetRenderModuleEnvironment().UnregisterUIElements(m_uiSection);
    }

    void LightingRenderModule::BindTexture(const Texture* pTexture, TextureDimension dimension, uint32_t slot)
    {
        // Re-setting an unchanged register would still cost the set a new copy every frame.
        if (pTexture == nullptr || m_boundTextures[slot] == pTexture)
            return;
        m_pParameters->SetTextureSRV(pTexture, dimension, slot);
        m_boundTextures[slot] = pTexture;
    }

    void LightingRenderModule::Init(const json& /*initData*/)
    {
        const RenderModuleEnvironment& env = GetRenderModuleEnvironment();

        // A missing input would otherwise be bound as no texture and read as nothing.
        const auto require = [&](const wchar_t* name) {
            Texture* pTexture = env.GetRenderTexture(name);
            Assert(AssertLevel::Critical, pTexture != nullptr,
                   L"LightingRenderModule: the render resource %ls is not configured (add it to \"RenderResources\").", name);
            return pTexture;
        };
        m_pAlbedo              = require(L"GBufferAlbedoRT");
        m_pNormal              = require(L"GBufferNormalRT");
        m_pAoRoughnessMetallic = require(L"GBufferAoRoughnessMetallicRT");
        m_pDepth               = require(L"GBufferDepth");

        // The comparison follows the configured depth direction, read once per process.
        const ComparisonFunc shadowComparison = IsInvertedDepth() ? ComparisonFunc::GreaterEqual : ComparisonFunc::LessEqual;
        // The array order is not the register order: the last two entries go to registers 4 and 3
        // in the AddSamplerSet calls below. Reordering the array means changing those calls too.
        const SamplerDesc    samplers[]       = {
            MakeSampler(FilterFunc::MinMagMipPoint, AddressMode::Clamp, ComparisonFunc::Never, 16),
            MakeSampler(FilterFunc::ComparisonMinMagLinearMipPoint, AddressMode::Clamp, shadowComparison, 1),
            MakeSampler(FilterFunc::MinMagMipLinear, AddressMode::Wrap, ComparisonFunc::Never, 1),
            MakeSampler(FilterFunc::MinMagMipLinear, AddressMode::Wrap, ComparisonFunc::Never, 1),
            MakeSampler(FilterFunc::MinMagMipPoint, AddressMode::Wrap, ComparisonFunc::Never, 1),
        };

        RootSignatureDesc signatureDesc;
        // Registers 0, 1 and 2 hold the scene, the lights and the image-based lighting factors, in
        // the order in which Execute updates them.
        for (uint32_t b = 0; b < 3; ++b)
            signatureDesc.AddConstantBufferView(b, ShaderBindStage::Compute, 1);
        // Registers 0 to 6 are seven sets of one texture each: four G-buffer inputs, the BRDF
        // table and the two cubes. The shadow maps follow as a single set.
        for (uint32_t t = 0; t < kFirstShadowSlot; ++t)
            signatureDesc.AddTextureSRVSet(t, ShaderBindStage::Compute, 1);
        signatureDesc.AddTextureSRVSet(kFirstShadowSlot, ShaderBindStage::Compute, kMaxLightingShadowMaps);
        signatureDesc.AddTextureUAVSet(0, ShaderBindStage::Compute, 1);
        signatureDesc.AddSamplerSet(0, ShaderBindStage::Compute, 1, &samplers[0]);
        signatureDesc.AddSamplerSet(1, ShaderBindStage::Compute, 1, &samplers[1]);
        signatureDesc.AddSamplerSet(2, ShaderBindStage::Compute, 1, &samplers[2]);
        signatureDesc.AddSamplerSet(4, ShaderBindStage::Compute, 1, &samplers[3]);
        signatureDesc.AddSamplerSet(3, ShaderBindStage::Compute, 1, &samplers[4]);
        m_pRootSignature = RootSignature::CreateRootSignature(L"LightingRenderModule_RootSignature", signatureDesc);

        m_pColorTarget = env.GetColorTarget(GetName().c_str());
        Assert(AssertLevel::Critical, m_pColorTarget != nullptr, L"Couldn't find or create the render target of PBRLightingRenderModule.");

        ShaderBuildDesc shaderDesc;
        shaderDesc.shader     = L"lighting.hlsl";
        shaderDesc.entryPoint = L"MainCS";
        shaderDesc.stage      = ShaderStage::Compute;
        shaderDesc.model      = ShaderModel::SM6_6;
        // The shader receives its thread counts from the constant that GetLightingDispatchSize
        // divides by. If the two differed, the dispatch would leave pixels unlit or run past the
        // edge.
        const std::wstring groupSize = std::to_wstring(kThreadGroupSize);
        shaderDesc.defines.emplace(L"NUM_THREAD_X", groupSize);
        shaderDesc.defines.emplace(L"NUM_THREAD_Y", groupSize);
        shaderDesc.defines.emplace(L"DEF_SSAO", L"1");
        PipelineDesc pipelineDesc;
        pipelineDesc.SetRootSignature(m_pRootSignature.get());
        pipelineDesc.AddShaderDesc(shaderDesc);
        m_pPipelineObj = PipelineObject::CreatePipelineObject(L"LightingRenderModule_PipelineObj", pipelineDesc);

        m_pParameters = ParameterSet::CreateParameterSet(m_pRootSignature.get());
        // These calls fix the buffer and the size of each block; the address within the buffer is
        // supplied by Execute every frame.
        m_pParameters->SetRootConstantBufferResource(env.GetConstantBufferResource(), sizeof(SceneInformation), 0);
        m_pParameters->SetRootConstantBufferResource(env.GetConstantBufferResource(), sizeof(SceneLightingInformation), 1);
        m_pParameters->SetRootConstantBufferResource(env.GetConstantBufferResource(), sizeof(IBLFactorConstants), 2);

        // The G-buffer inputs are bound just once, since Execute rebinds registers from
        // kBRDFLutSlot upwards only.
        BindTexture(m_pAlbedo, TextureDimension::Texture2D, 0);
        BindTexture(m_pNormal, TextureDimension::Texture2D, 1);
        BindTexture(m_pAoRoughnessMetallic, TextureDimension::Texture2D, 2);
        BindTexture(m_pDepth, TextureDimension::Texture2D, 3);
        m_pParameters->SetTextureUAV(m_pColorTarget, TextureDimension::Texture2D, 0);

        // Stand-ins: no light, no ambient and fully lit until the real textures arrive.
        const float farDepth = IsInvertedDepth() ? 0.0f : 1.0f;
        m_pDefaultTexture   = MakeDefaultTexture(L"LightingDefaultBlack", ResourceFormat::RGBA8_UNORM, false, { 0, 0, 0, 0 });
        m_pDefaultCube      = MakeDefaultTexture(L"LightingDefaultBlackCube", ResourceFormat::RGBA8_UNORM, true, { 0, 0, 0, 0 });
        m_pDefaultShadowMap = MakeDefaultTexture(L"LightingDefaultShadowMap", ResourceFormat::D32_FLOAT, false, FloatBytes(farDepth));
        BindTexture(m_pDefaultTexture.get(), TextureDimension::Texture2D, kBRDFLutSlot);
        BindTexture(m_pDefaultCube.get(), TextureDimension::TextureCube, kDiffuseIBLSlot);
        BindTexture(m_pDefaultCube.get(), TextureDimension::TextureCube, kSpecularIBLSlot);
        for (uint32_t i = 0; i < kMaxLightingShadowMaps; ++i)
        {
            const Texture* pAtlas = i < env.GetShadowMapCount() ? env.GetShadowMap(i) : nullptr;
            BindTexture(pAtlas != nullptr ? pAtlas : m_pDefaultShadowMap.get(), TextureDimension::Texture2D, kFirstShadowSlot + i);
        }

        // The slider starts from the environment's current factor, so registering it does not
        // change the lighting.
        m_sliderIBLFactor = env.GetIBLFactor();
        m_uiSection       = UISection("Lighting", UISectionType::Framework);
        m_uiSection.RegisterFloatSliderElement("IBLFactor", &m_sliderIBLFactor, 0.0f, 1.0f, [this](void*) { UpdateIBLFactor(); },
                                               nullptr, false, "%.3f");
        env.RegisterUIElements(m_uiSection);

        SetModuleReady(true);
    }

    // Runs as the slider's callback. Execute reads the factor from the environment, so without
    // this step a moved slider would have no effect.
    void LightingRenderModule::UpdateIBLFactor()
    {
        GetRenderModuleEnvironment().SetIBLFactor(m_sliderIBLFactor);
    }

    void LightingRenderModule::Execute(double /*deltaTime*/, CommandList* pCmdList)
    {
        const RenderModuleEnvironment& env = GetRenderModuleEnvironment();

        // Repeated every frame because the scene's textures can appear or change after Init.
        // BindTexture drops the unchanged ones, so a steady scene costs only the comparisons. It
        // runs before Bind so that new textures are used in this same frame.
        BindSceneLightingTextures(env, kBRDFLutSlot, kMaxLightingShadowMaps, L"Lighting Render Module",
                                  [this](const Texture* pTexture, TextureDimension dimension, uint32_t slot) {
                                      BindTexture(pTexture, dimension, slot);
                                  });

        GPUScopedProfileCapture capture(pCmdList, L"Lighting");

        GPUResource*  pTarget   = m_pColorTarget->GetResource();
        // Only the colour target changes state here. The G-buffer inputs have to be
        // shader-readable already, which is the state the G-buffer pass leaves them in.
        const Barrier toWrite   = Barrier::Transition(pTarget, ResourceState::ShaderResource, ResourceState::UnorderedAccess);
        ResourceBarrier(pCmdList, 1, &toWrite);

        static const SceneInformation kNoScene{};
        const SceneInformation*       pScene = env.GetSceneInformation();
        const BufferAddressInfo sceneInfo = env.AllocConstantBuffer(sizeof(SceneInformation), pScene != nullptr ? pScene : &kNoScene);
        m_pParameters->UpdateRootConstantBuffer(&sceneInfo, 0);

        const SceneLightingInformation* pLighting = env.GetSceneLightingInformation();
        // Without lighting information a value-initialised block replaces last frame's data, so
        // lights that are gone do not linger.
        const SceneLightingInformation  kNoLights{};
        const BufferAddressInfo lightingInfo =
            env.AllocConstantBuffer(sizeof(SceneLightingInformation), pLighting != nullptr ? pLighting : &kNoLights);
        m_pParameters->UpdateRootConstantBuffer(&lightingInfo, 1);

        // Both factors are read again each frame, so a change made through the environment takes
        // effect without another Init.
        m_iblFactors.IBLFactor         = env.GetIBLFactor();
        m_iblFactors.SpecularIBLFactor = env.GetSpecularIBLFactor();
        const BufferAddressInfo factorInfo = env.AllocConstantBuffer(sizeof(IBLFactorConstants), &m_iblFactors);
        m_pParameters->UpdateRootConstantBuffer(&factorInfo, 2);

        // Bind follows the three constant updates so that the dispatch uses this frame's
        // addresses.
        m_pParameters->Bind(pCmdList, m_pPipelineObj.get());
        SetPipelineState(pCmdList, m_pPipelineObj.get());

        uint32_t width = 0, height = 0;
        // The size is queried each frame rather than stored, so the group count follows a change
        // of pass size.
        GetPassSize(env, width, height);
        const std::array<uint32_t, 2> groups = GetLightingDispatchSize(width, height);
        Dispatch(pCmdList, groups[0], groups[1], 1);

        // Returns the target to the state that the first barrier of the next Execute expects, and
        // makes the dispatch's writes visible to later shader reads.
        const Barrier toRead = Barrier::Transition(pTarget, ResourceState::UnorderedAccess, ResourceState::ShaderResource);
        ResourceBarrier(pCmdList, 1, &toRead);
    }

} // namespace vessra
