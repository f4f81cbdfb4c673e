/*
 * Stretches the colour rendered at reduced size over the whole display-size target with one
 * compute dispatch per frame. Init builds two parallel sets of root signature, pipeline and
 * parameters, one for bicubic and one shared by point and bilinear, and leaves the module off.
 * EnableModule and the UI callbacks give the environment a resolution function built on the
 * address of m_upscaleRatio, which is how a ratio change reaches the render size. Execute then
 * copies the colour target to the intermediate texture and filters it back. Init has to come
 * before Execute, which uses both textures without checking them.
 */
#include "upscale_render_module.h"

#include "rendermodules/render_module_environment.h"

#include "core/assert.h"
#include "core/profiler.h"
#include "render/barrier.h"
#include "render/command_list.h"
#include "render/parameter_set.h"
#include "render/pipeline_desc.h"
#include "render/pipeline_object.h"
#include "render/root_signature.h"
#include "render/sampler.h"
#include "render/texture.h"

#include <cfloat>
#include <iterator>

namespace vessra
{
    namespace
    {
        constexpr wchar_t kModuleName[]       = L"UpscaleRenderModule";
        constexpr wchar_t kIntermediateName[] = L"UpscaleIntermediateTarget";

        // One row of the preset combo. The row's index is the value the combo stores in
        // m_scalePreset.
        struct Preset
        {
            const char* Label;
            float       Ratio; // 0: Custom, the current ratio stays
        };
        constexpr Preset kPresets[] = {
            { "Quality (1.5x)", 1.5f }, { "Balanced (1.7x)", 1.7f }, { "Performance (2x)", 2.0f }, { "Ultra Performance (3x)", 3.0f }, { "Custom", 0.0f },
        };
        // Index of the "Custom" row, which has to stay last: ApplyPreset takes a ratio only from
        // the rows before it.
        constexpr int32_t kCustomPreset = 4;

        // The shader's one binding of four samplers: MainCS reads 1 (point) and 2 (linear),
        // BicubicMainCS 0 (linear). Every element is written, so none is left undefined.
        constexpr uint32_t kSamplerCount = 4;

        // The samplers differ only in their filter. Clamping U and V makes a filter footprint that
        // reaches past the image repeat the border texel instead of wrapping in colour from the
        // opposite edge.
        std::unique_ptr<Sampler> MakeSampler(const wchar_t* name, FilterFunc filter)
        {
            SamplerDesc desc;
            desc.Filter        = filter;
            desc.AddressU      = AddressMode::Clamp;
            desc.AddressV      = AddressMode::Clamp;
            desc.AddressW      = AddressMode::Wrap;
            desc.Comparison    = ComparisonFunc::Never;
            desc.MinLOD        = 0.0f;
            desc.MaxLOD        = FLT_MAX;
            desc.MipLODBias    = 0.0f;
            desc.MaxAnisotropy = 16;
            return Sampler::CreateSampler(name, desc);
        }

        // Both passes share this layout, with slot 0 for the constants, the input texture, the
        // output texture and the start of the sampler set. Init and Execute use the same slot
        // numbers, so a change here must be made there too.
        std::unique_ptr<RootSignature> MakeRootSignature(const wchar_t* name)
        {
            RootSignatureDesc desc;
            desc.AddConstantBufferView(0, ShaderBindStage::Compute, 1);
            desc.AddTextureSRVSet(0, ShaderBindStage::Compute, 1);
            desc.AddTextureUAVSet(0, ShaderBindStage::Compute, 1);
            desc.AddDynamicSamplerSet(0, ShaderBindStage::Compute, kSamplerCount);
            return RootSignature::CreateRootSignature(name, desc);
        }

        std::unique_ptr<PipelineObject> MakePipeline(const wchar_t* name, const wchar_t* entryPoint, RootSignature* pRootSignature)
        {
            ShaderBuildDesc shaderDesc;
            shaderDesc.shader     = L"upscalecs.hlsl";
            shaderDesc.entryPoint = entryPoint;
            shaderDesc.stage      = ShaderStage::Compute;
            shaderDesc.model      = ShaderModel::SM6_0;
            // The shader gets its group size from the same constant that Execute divides by, so
            // the dispatched groups and the compiled thread count stay in step.
            const std::wstring groupSize = std::to_wstring(kUpscaleThreadGroupSize);
            shaderDesc.defines.emplace(L"NUM_THREAD_X", groupSize);
            shaderDesc.defines.emplace(L"NUM_THREAD_Y", groupSize);

            PipelineDesc pipelineDesc;
            pipelineDesc.SetRootSignature(pRootSignature);
            pipelineDesc.AddShaderDesc(shaderDesc);
            return PipelineObject::CreatePipelineObject(name, pipelineDesc);
        }
    } // namespace

    UpscaleRenderModule::UpscaleRenderModule()
        : RenderModule(kModuleName)
    {
        // Copied in table order, so that an index chosen in the combo is also an index into
        // kPresets.
        for (const Preset& preset : kPresets)
            m_presetNames.emplace_back(preset.Label);
    }

    UpscaleRenderModule::~UpscaleRenderModule()
    {
        // The environment was given a resolution function made from the address of a member, so
        // upscaling is switched off before that member goes away. This also unregisters the UI
        // section.
        if (ModuleEnabled())
            EnableModule(false);
    }

    void UpscaleRenderModule::ApplyPreset()
    {
        // Index 1 sets the ratio to 1.7, for example, while index 4 (Custom) leaves it as it was,
        // so the slider starts from the last preset's value.
        if (m_scalePreset >= 0 && m_scalePreset < kCustomPreset)
            m_upscaleRatio = kPresets[m_scalePreset].Ratio;
        m_customScale = m_scalePreset == kCustomPreset;
        GetRenderModuleEnvironment().EnableUpscaling(true, MakeRatioResolutionFunc(&m_upscaleRatio));
    }

    void UpscaleRenderModule::Init(const json& /*initData*/)
    {
        const RenderModuleEnvironment& env = GetRenderModuleEnvironment();

        m_uiSection = UISection("Upscaling", UISectionType::Sample);
        // The elements are given the addresses of members and callbacks that capture this, so the
        // section must not stay registered longer than the module lives.
        m_uiSection.RegisterComboElement("Scale Preset", &m_scalePreset, &m_presetNames, [this](void*) { ApplyPreset(); });
        m_uiSection.RegisterFloatSliderElement(
            "Custom Scale", &m_upscaleRatio, 1.0f, 3.0f,
            [this](void*) { GetRenderModuleEnvironment().EnableUpscaling(true, MakeRatioResolutionFunc(&m_upscaleRatio)); }, &m_customScale,
            false, "%.3f");

        m_pColorTarget = env.GetColorTarget(kModuleName);
        Assert(AssertLevel::Critical, m_pColorTarget != nullptr, L"Couldn't find the colour target for the upscaler");

        // Starting from the colour target's description keeps the formats equal for the copy in
        // Execute.
        TextureDesc desc = m_pColorTarget->GetDesc();
        desc.Name        = kIntermediateName;
        // On a resize the intermediate takes the render size, not the display size. Its edges are
        // then the edges of the rendered image, and clamped sampling cannot pick up texels from
        // outside the rendered area.
        m_pIntermediate  = env.CreateRenderTexture(&desc, [](TextureDesc& resized, uint32_t /*displayWidth*/, uint32_t /*displayHeight*/,
                                                                 uint32_t renderWidth, uint32_t renderHeight) {
            resized.Width  = renderWidth;
            resized.Height = renderHeight;
        });
        Assert(AssertLevel::Critical, m_pIntermediate != nullptr, L"Couldn't create intermediate texture.");

        m_pPointSampler  = MakeSampler(L"UpscalerRM point sampler", FilterFunc::MinMagMipPoint);
        m_pLinearSampler = MakeSampler(L"UpsamplerRM linear sampler", FilterFunc::MinMagMipLinear);

        m_pRootSignature        = MakeRootSignature(L"UpscaleRenderPass_RootSignature");
        m_pBicubicRootSignature = MakeRootSignature(L"UpscaleBicubicRenderPass_RootSignature");
        m_pPipeline             = MakePipeline(L"UpscaleRenderPass_PipelineObj", L"MainCS", m_pRootSignature.get());
        m_pBicubicPipeline      = MakePipeline(L"UpscaleBicubicRenderPass_PipelineObj", L"BicubicMainCS", m_pBicubicRootSignature.get());

        m_pParameters        = ParameterSet::CreateParameterSet(m_pRootSignature.get());
        m_pBicubicParameters = ParameterSet::CreateParameterSet(m_pBicubicRootSignature.get());
        // Both sets read the intermediate and write the colour target. Only the constant buffer's
        // size is settled here; Execute supplies its address each frame.
        for (ParameterSet* pSet : { m_pParameters.get(), m_pBicubicParameters.get() })
        {
            pSet->SetRootConstantBufferResource(env.GetConstantBufferResource(), sizeof(UpscaleConstants), 0);
            pSet->SetTextureUAV(m_pColorTarget, TextureDimension::Texture2D, 0, -1, -1, -1);
            pSet->SetTextureSRV(m_pIntermediate, TextureDimension::Texture2D, 0, -1, -1, -1);
        }
        const Sampler* mainSamplers[kSamplerCount] = { m_pLinearSampler.get(), m_pPointSampler.get(), m_pLinearSampler.get(), m_pLinearSampler.get() };
        for (uint32_t slot = 0; slot < kSamplerCount; ++slot)
        {
            m_pParameters->SetSampler(mainSamplers[slot], slot);
            m_pBicubicParameters->SetSampler(m_pLinearSampler.get(), slot);
        }

        // The base version is called on purpose: the override would see an enabled module being
        // turned off and would tell the environment to stop upscaling.
        RenderModule::EnableModule(false); // constructed enabled: off until asked
        SetModuleReady(true);
    }

    void UpscaleRenderModule::EnableModule(bool enabled)
    {
        // Read before the base call changes it. Only a real change of state queues or removes the
        // UI section, and disabling a module that is already off leaves the environment's
        // upscaling alone.
        const bool wasEnabled = ModuleEnabled();
        RenderModule::EnableModule(enabled);
        const RenderModuleEnvironment& env = GetRenderModuleEnvironment();
        if (enabled)
        {
            // The current ratio, not the preset's: a custom ratio survives switching away and back.
            env.EnableUpscaling(true, MakeRatioResolutionFunc(&m_upscaleRatio));
            if (!wasEnabled && !m_uiRegistered)
                m_registerUIPending = true;
        }
        else if (wasEnabled)
        {
            env.EnableUpscaling(false, nullptr);
            // If no Execute ran since enabling, the section was never registered, and dropping the
            // request is enough.
            m_registerUIPending = false;
            if (m_uiRegistered)
            {
                env.UnregisterUIElements(m_uiSection);
                m_uiRegistered = false;
            }
        }
    }

    void UpscaleRenderModule::OnResize(const ResolutionInfo& /*resInfo*/)
    {
        // The intermediate texture was recreated at the new render size: view the new image.
        if (m_pIntermediate == nullptr)
            return;
        for (ParameterSet* pSet : { m_pParameters.get(), m_pBicubicParameters.get() })
            pSet->SetTextureSRV(m_pIntermediate, TextureDimension::Texture2D, 0, -1, -1, -1);
    }

    // Expects the colour target in the ShaderResource state and returns it in that state. The
    // intermediate also starts and ends each frame there, so the transitions below match from one
    // frame to the next.
    void UpscaleRenderModule::Execute(double /*deltaTime*/, CommandList* pCmdList)
    {
        const RenderModuleEnvironment& env = GetRenderModuleEnvironment();
        if (m_registerUIPending)
        {
            env.RegisterUIElements(m_uiSection);
            m_registerUIPending = false;
            m_uiRegistered      = true;
        }

        GPUResource* pIntermediate = m_pIntermediate->GetResource();
        GPUResource* pColor        = m_pColorTarget->GetResource();
        {
            const Barrier toCopy[] = {
                Barrier::Transition(pIntermediate, ResourceState::ShaderResource, ResourceState::CopyDest),
                Barrier::Transition(pColor, ResourceState::ShaderResource, ResourceState::CopySource),
            };
            ResourceBarrier(pCmdList, static_cast<uint32_t>(std::size(toCopy)), toCopy);
            GPUScopedProfileCapture capture(pCmdList, L"CopyToTemp");
            const TextureCopyDesc copy(pColor, pIntermediate);
            CopyTextureRegion(pCmdList, &copy);
        }
        // The roles swap after the copy: the intermediate becomes the shader's input and the
        // colour target its output.
        const Barrier afterCopy[] = {
            Barrier::Transition(pIntermediate, ResourceState::CopyDest, ResourceState::ShaderResource),
            Barrier::Transition(pColor, ResourceState::CopySource, ResourceState::UnorderedAccess),
        };
        ResourceBarrier(pCmdList, static_cast<uint32_t>(std::size(afterCopy)), afterCopy);

        {
            GPUScopedProfileCapture capture(pCmdList, L"Upsampler (basic)");
            // Fetched every frame, so a new ratio or window size needs no extra step here. For a
            // 1920 x 1080 display at ratio 2 the reciprocals are 1/960 and 1/540 for the render
            // size, 1/1920 and 1/1080 for the display.
            const ResolutionInfo resolution = env.GetResolutionInfo();
            m_constants.Method              = static_cast<uint32_t>(m_method);
            m_constants.InvRenderWidth      = 1.0f / static_cast<float>(resolution.RenderWidth);
            m_constants.InvRenderHeight     = 1.0f / static_cast<float>(resolution.RenderHeight);
            m_constants.InvDisplayWidth     = 1.0f / static_cast<float>(resolution.DisplayWidth);
            m_constants.InvDisplayHeight    = 1.0f / static_cast<float>(resolution.DisplayHeight);
            const BufferAddressInfo constants = env.AllocConstantBuffer(sizeof(UpscaleConstants), &m_constants);

            // Every method other than bicubic runs MainCS, which receives the method number in the
            // constants. The parameter set and pipeline must be picked together, since each pair
            // is built on its own root signature.
            const bool      bicubic    = m_method == UpscaleMethodBicubic;
            ParameterSet*   pSet       = bicubic ? m_pBicubicParameters.get() : m_pParameters.get();
            PipelineObject* pPipeline  = bicubic ? m_pBicubicPipeline.get() : m_pPipeline.get();
            // Set before Bind, so that the set is bound with this frame's constants.
            pSet->UpdateRootConstantBuffer(&constants, 0);
            pSet->Bind(pCmdList, pPipeline);
            SetPipelineState(pCmdList, pPipeline);
            const TextureDesc& desc = m_pColorTarget->GetDesc();
            // Rounded up so that a partial group still covers the last rows and columns. A height
            // of 1080 gives (1080 + 31) / 32 = 34 groups, or 1088 rows; rounding down would give
            // 33 groups and leave the bottom 24 rows unwritten.
            Dispatch(pCmdList, (desc.Width + kUpscaleThreadGroupSize - 1) / kUpscaleThreadGroupSize,
                     (desc.Height + kUpscaleThreadGroupSize - 1) / kUpscaleThreadGroupSize, 1);
        }

        const Barrier toShaderResource = Barrier::Transition(pColor, ResourceState::UnorderedAccess, ResourceState::ShaderResource);
        ResourceBarrier(pCmdList, 1, &toShaderResource);
        // Set once the target holds the display-size image, so that code asking for the upscale
        // state afterwards sees the frame as upscaled.
        env.SetUpscaleState(UpscaleState::PostUpscale);
    }

} // namespace vessra
