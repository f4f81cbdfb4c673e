/*
 * Runs a compute pass that rewrites the HDR colour target in place, with exposure, operator and
 * display settings passed as constants. Init builds the root signature, pipeline and parameter set
 * around that one texture and exposes two settings to the UI; it must run before Execute, which
 * relies on those objects. For a mode that needs the pass, Execute moves the texture to unordered
 * access, uploads m_constants, dispatches enough groups to cover it and moves it back. The UI
 * works on m_constants directly, so a changed setting reaches the shader with the next upload.
 */
#include "tonemapping_render_module.h"

#include "render_module_environment.h"

#include "core/assert.h"
#include "core/framework.h"
#include "core/profiler.h"
#include "render/barrier.h"
#include "render/command_list.h"
#include "render/parameter_set.h"
#include "render/pipeline_desc.h"
#include "render/pipeline_object.h"
#include "render/resource_view.h"
#include "render/root_signature.h"
#include "render/swap_chain.h"
#include "render/texture.h"

#include <string>
#include <vector>

namespace vessra
{
    namespace
    {
        constexpr wchar_t kColorTargetName[] = L"HDR11Color";
        constexpr float   kMinExposure       = 0.0f;
        constexpr float   kMaxExposure       = 5.0f;

        struct FormatQualifier
        {
            ResourceFormat Format;
            const wchar_t* Qualifier;
        };

        // Colour formats a storage image can hold, with the shader's qualifier for each.
        constexpr FormatQualifier kTargetFormats[] = {
            { ResourceFormat::RGBA16_FLOAT, L"format_rgba16f" },
            { ResourceFormat::RGBA32_FLOAT, L"format_rgba32f" },
            { ResourceFormat::RG11B10_FLOAT, L"format_r11fg11fb10f" },
            { ResourceFormat::RGB10A2_UNORM, L"format_rgb10a2" },
            { ResourceFormat::RGBA16_UNORM, L"format_rgba16" },
            { ResourceFormat::RGBA8_UNORM, L"format_rgba8" },
        };
    } // namespace

    // Ceiling division: adding group - 1 first makes a partial group count as a whole one, so 1081
    // rows in groups of 8 give 1088 / 8 = 136. A zero size gives zero groups.
    DispatchSize GetToneMappingDispatchSize(uint32_t width, uint32_t height)
    {
        const uint32_t group = kToneMappingThreadGroupSize;
        return { (width + group - 1) / group, (height + group - 1) / group, 1 };
    }

    // The two scRGB modes are the exceptions; any other value, including a mode added later,
    // records the pass.
    bool ToneMappingRecordsPass(DisplayMode displayMode)
    {
        return displayMode != DisplayMode::DISPLAYMODE_HDR10_SCRGB && displayMode != DisplayMode::DISPLAYMODE_SWHDR_SCRGB;
    }

    // Null tells the caller that the format has no entry in the table, which Init turns into a
    // critical error.
    const wchar_t* GetToneMappingTargetFormatQualifier(ResourceFormat format)
    {
        for (const FormatQualifier& entry : kTargetFormats)
        {
            if (entry.Format == format)
                return entry.Qualifier;
        }
        return nullptr;
    }

    ToneMappingRenderModule::ToneMappingRenderModule()
        : ToneMappingRenderModule(L"ToneMappingRenderModule")
    {
    }

    ToneMappingRenderModule::ToneMappingRenderModule(const wchar_t* name)
        : RenderModule(name)
    {
        // Without a framework the module is simply not published, so it can be constructed on its
        // own. A later instance replaces an earlier one here.
        if (Framework* pFramework = GetFramework())
            pFramework->m_toneMappingRenderModule = this;
    }

    ToneMappingRenderModule::~ToneMappingRenderModule()
    {
        // The UI holds pointers to this module's exposure and operator index.
        GetRenderModuleEnvironment().UnregisterUIElements(m_uiSection);

        Framework* pFramework = GetFramework();
        // Another instance may have taken the slot since, and its pointer must survive this
        // destructor.
        if (pFramework != nullptr && pFramework->m_toneMappingRenderModule == this)
            pFramework->m_toneMappingRenderModule = nullptr;
    }

    void ToneMappingRenderModule::Init(const json& /*initData*/)
    {
        const RenderModuleEnvironment& env = GetRenderModuleEnvironment();

        RootSignatureDesc signatureDesc;
        // All three entries use register 0, which does not clash because constant buffers, SRVs
        // and UAVs are numbered separately. The parameter set below fills the same slots.
        signatureDesc.AddConstantBufferView(0, ShaderBindStage::Compute, 1);
        signatureDesc.AddTextureSRVSet(0, ShaderBindStage::Compute, 1);
        signatureDesc.AddTextureUAVSet(0, ShaderBindStage::Compute, 1);
        m_pRootSignature = RootSignature::CreateRootSignature(L"ToneMappingRenderPass_RootSignature", signatureDesc);

        m_pTexture = env.GetRenderTexture(kColorTargetName);
        Assert(AssertLevel::Critical, m_pTexture != nullptr, L"Couldn't find the render target for the tone mapper");

        const ResourceFormat format    = m_pTexture->GetDesc().Format;
        const wchar_t*       qualifier = GetToneMappingTargetFormatQualifier(format);
        // Checked before the shader is described, because the qualifier becomes one of its
        // defines.
        if (qualifier == nullptr)
        {
            const std::string_view name = GetResourceFormatName(format);
            // The name is a string_view, which need not be null-terminated, so it is copied into a
            // std::string for %hs; that temporary lives until the call ends.
            CriticalError(L"The tone mapper cannot write %ls in format %hs (format value %u): use RGBA16_FLOAT, "
                          L"RGBA32_FLOAT, RG11B10_FLOAT, RGB10A2_UNORM, RGBA16_UNORM or RGBA8_UNORM.",
                          kColorTargetName, name.empty() ? "without a configuration name" : std::string(name).c_str(),
                          static_cast<uint32_t>(format));
        }

        ShaderBuildDesc shaderDesc;
        shaderDesc.shader     = L"tonemapping.hlsl";
        shaderDesc.entryPoint = L"MainCS";
        shaderDesc.stage      = ShaderStage::Compute;
        shaderDesc.model      = ShaderModel::SM6_0;
        // The shader's group size comes from the constant that GetToneMappingDispatchSize divides
        // by. If the two differed, the dispatch would miss texels or run more groups than needed.
        const std::wstring groupSize = std::to_wstring(kToneMappingThreadGroupSize);
        shaderDesc.defines.emplace(L"NUM_THREAD_X", groupSize);
        shaderDesc.defines.emplace(L"NUM_THREAD_Y", groupSize);
        shaderDesc.defines.emplace(L"COLOR_TARGET_FORMAT", qualifier);

        PipelineDesc pipelineDesc;
        pipelineDesc.SetRootSignature(m_pRootSignature.get());
        pipelineDesc.AddShaderDesc(shaderDesc);
        m_pPipelineObj = PipelineObject::CreatePipelineObject(L"ToneMappingRenderPass_PipelineObj", pipelineDesc);

        m_pParameters = ParameterSet::CreateParameterSet(m_pRootSignature.get());
        m_pParameters->SetRootConstantBufferResource(env.GetConstantBufferResource(), sizeof(ToneMappingConstants), 0);
        // Both views are of the same texture, so the pass needs no second target.
        m_pParameters->SetTextureSRV(m_pTexture, TextureDimension::Texture2D, 0, -1, -1, -1);
        m_pParameters->SetTextureUAV(m_pTexture, TextureDimension::Texture2D, 0, -1, -1, -1);

        m_uiSection = UISection("Post Processing", UISectionType::Framework);
        const std::vector<std::string> toneMappers(kToneMapperNames.begin(), kToneMapperNames.end());
        // The UI keeps the address of ToneMapper, so the module must stay where it is until the
        // destructor unregisters the section.
        m_uiSection.RegisterComboElement("Tone Mapper", &m_constants.ToneMapper, &toneMappers);
        // Read before the section is registered, so the slider starts at the scene's exposure
        // instead of the member's default.
        m_constants.Exposure = env.GetSceneExposure();
        // The slider edits m_constants.Exposure, and the callback passes the new value on to the
        // scene so that the two agree. The lambda captures this, which is one more reason to
        // unregister on destruction.
        m_uiSection.RegisterFloatSliderElement(
            "Exposure", &m_constants.Exposure, kMinExposure, kMaxExposure,
            [this](void*) { GetRenderModuleEnvironment().SetSceneExposure(m_constants.Exposure); }, nullptr, false, "%.3f");
        env.RegisterUIElements(m_uiSection);

        // Set last, so the module reports ready once everything Execute uses has been created.
        SetModuleReady(true);
    }

    void ToneMappingRenderModule::Execute(double /*deltaTime*/, CommandList* pCmdList)
    {
        const RenderModuleEnvironment& env         = GetRenderModuleEnvironment();
        const DisplayMode              displayMode = env.GetDisplayMode();
        // Returns before any barrier, so a skipped pass leaves the target's state untouched. The
        // mode is read on each call, so a switch takes effect without another Init.
        if (!ToneMappingRecordsPass(displayMode))
            return;

        GPUScopedProfileCapture capture(pCmdList, L"ToneMapping");

        GPUResource* pResource = m_pTexture->GetResource();
        // The before-state is fixed, so whatever used the target earlier must have left it in
        // ShaderResource.
        const Barrier toUnorderedAccess = Barrier::Transition(pResource, ResourceState::ShaderResource, ResourceState::UnorderedAccess);
        ResourceBarrier(pCmdList, 1, &toUnorderedAccess);

        // Display values are refreshed on each recorded pass, and must be written before the
        // allocation below takes the contents of m_constants.
        m_constants.DisplayMode  = static_cast<uint32_t>(displayMode);
        m_constants.MaxLuminance = env.GetMaxLuminance();
        ComputeGamutConversionMatrix(ColorGamut::Rec709, ColorGamut::Rec2020, m_constants.GamutConversion);

        const BufferAddressInfo constants = env.AllocConstantBuffer(sizeof(ToneMappingConstants), &m_constants);
        m_pParameters->UpdateRootConstantBuffer(&constants, 0);
        m_pParameters->Bind(pCmdList, m_pPipelineObj.get());
        SetPipelineState(pCmdList, m_pPipelineObj.get());

        // The size comes from the texture's current description, not from a value saved in Init.
        const TextureDesc& desc  = m_pTexture->GetDesc();
        const DispatchSize  size = GetToneMappingDispatchSize(desc.Width, desc.Height);
        Dispatch(pCmdList, size.X, size.Y, size.Z);

        // Restores the state that the first barrier of the next Execute expects, and makes the
        // result readable by later passes.
        const Barrier toShaderResource = Barrier::Transition(pResource, ResourceState::UnorderedAccess, ResourceState::ShaderResource);
        ResourceBarrier(pCmdList, 1, &toShaderResource);
    }

} // namespace vessra
