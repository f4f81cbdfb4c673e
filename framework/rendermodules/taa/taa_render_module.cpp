/*
 * Resolves each frame against an accumulated history in one compute pass, then sharpens the result
 * in a second. The resolve reads colour, depth, history and motion vectors and writes the output
 * target; the sharpening pass reads that output and writes colour and history, so the history one
 * frame leaves is the input of the next. Init must come first, since it looks up the shared
 * targets that both parameter sets bind. m_firstFrame links the entry points: enabling, resizing
 * or switching TAA off sets it, and the next recorded frame uses the pipeline for a fresh start
 * and clears it.
 */
#include "taa_render_module.h"

#include "rendermodules/render_module_environment.h"

#include "core/assert.h"
#include "core/profiler.h"
#include "render/barrier.h"
#include "render/command_list.h"
#include "render/parameter_set.h"
#include "render/pipeline_desc.h"
#include "render/pipeline_object.h"
#include "render/resource_view.h"
#include "render/root_signature.h"
#include "render/sampler.h"
#include "render/texture.h"
#include "scene/camera_component.h"

#include <cmath>

namespace vessra
{
    namespace
    {
        // Steps of the jitter sequence before it repeats.
        constexpr int32_t kJitterPhases = 16;

        // Looks a target up by name and asserts at critical level when it is absent, so the
        // message names the resource before a null pointer can reach a parameter set.
        Texture* RequireTarget(const RenderModuleEnvironment& env, const wchar_t* name)
        {
            Texture* pTexture = env.GetRenderTexture(name);
            Assert(AssertLevel::Critical, pTexture != nullptr, L"TAARenderModule: no render resource \"%ls\" is configured.", name);
            return pTexture;
        }

        // Mirrors the digits of n in the given base around the radix point, lowest digit first.
        // For n = 6 in base 2 (110) the sum is 0/2 + 1/4 + 1/8 = 0.375; for n = 5 in base 3 (12)
        // it is 2/3 + 1/9 = 7/9. The result stays below 1, and n = 0 gives 0.
        float RadicalInverse(uint32_t n, uint32_t base)
        {
            float f = 1.0f, h = 0.0f;
            do
            {
                f /= static_cast<float>(base);
                h += static_cast<float>(n % base) * f;
                n /= base;
            } while (n != 0);
            return h;
        }
    } // namespace

    TAAJitter TAARenderModule::CalculateJitter(uint32_t width, uint32_t height, int32_t& index)
    {
        // The mask wraps 15 back to 0 and works as a modulo only while kJitterPhases is a power of
        // two. The step comes before the use, so a caller starting at 0 gets the point for index 1
        // first.
        index             = (index + 1) & (kJitterPhases - 1);
        // Shifts the range to 1..16, because n = 0 would give 0 on both axes and put the sample at
        // the extreme corner of the range.
        const uint32_t n  = static_cast<uint32_t>(index) + 1;
        const float    h2 = RadicalInverse(n, 2);
        const float    h3 = RadicalInverse(n, 3);
        // Centres the values on zero. One pixel spans 2 / width in device coordinates, so an
        // offset of at most 0.5 / width is a quarter pixel to either side. From index 0 at 40 x
        // 24, n is 2, h2 is 0.25 and h3 is 2/3, giving X = -0.00625 and Y of about 0.0069.
        return { (h2 - 0.5f) / static_cast<float>(width), (h3 - 0.5f) / static_cast<float>(height) };
    }

    TAARenderModule::TAARenderModule()
        : RenderModule(L"TAARenderModule")
    {
    }

    TAARenderModule::~TAARenderModule()
    {
        // The section holds a check box given the address of m_enableTAA, so it has to leave the
        // UI before this object goes. Disabling the module may already have removed it, hence the
        // flag.
        if (m_uiRegistered)
            GetRenderModuleEnvironment().UnregisterUIElements(m_uiSection);
    }

    void TAARenderModule::Init(const json& /*initData*/)
    {
        const RenderModuleEnvironment& env     = GetRenderModuleEnvironment();
        const FrameworkConfig*         pConfig = env.GetConfig();
        // The motion vectors are an input of the resolve, so some module must be configured to
        // produce them. InitTAA later dereferences the config without a check of its own and
        // relies on this one.
        Assert(AssertLevel::Critical, pConfig != nullptr && !pConfig->MotionVectorGeneration.empty(),
               L"Error : TAARendermodule requires MotionVectorGeneration be set");

        m_pColorTarget = env.GetColorTarget(GetName().c_str());
        Assert(AssertLevel::Critical, m_pColorTarget != nullptr, L"TAARenderModule: no colour target is configured for the module.");
        m_pDepthTarget   = RequireTarget(env, L"DepthTarget");
        m_pHistoryTarget = RequireTarget(env, L"TAAHistoryBufferTarget");
        m_pMotionVectors = RequireTarget(env, L"GBufferMotionVectorRT");
        m_pOutputTarget  = RequireTarget(env, L"TAAOutputBufferTarget");

        // The passes declare their storage images as four 16-bit floats.
        for (const Texture* pTarget : { m_pColorTarget, m_pHistoryTarget, m_pOutputTarget })
        {
            // Only the targets bound for writing are checked; depth and motion vectors are just
            // read and may have other formats.
            Assert(AssertLevel::Critical, pTarget->GetDesc().Format == ResourceFormat::RGBA16_FLOAT,
                   L"TAARenderModule: render resource \"%ls\" must be RGBA16_FLOAT, the format the TAA passes write.",
                   pTarget->GetDesc().Name.c_str());
        }

        // Both calls store the target pointers in parameter sets, so they must follow the lookups
        // above.
        InitTAA();
        InitPost();

        m_uiSection = UISection("TAA", UISectionType::Framework);
        m_uiSection.RegisterCheckBoxElement("Enable TAA", &m_enableTAA, {}, nullptr, false);
        env.RegisterUIElements(m_uiSection);
        m_uiRegistered = true;

        SetModuleReady(true);
    }

    void TAARenderModule::InitTAA()
    {
        const RenderModuleEnvironment& env = GetRenderModuleEnvironment();

        SamplerDesc point;
        point.Filter   = FilterFunc::MinMagMipPoint;
        point.AddressU = AddressMode::Clamp;
        point.AddressV = AddressMode::Clamp;
        point.AddressW = AddressMode::Wrap;
        SamplerDesc linear = point;
        linear.Filter      = FilterFunc::MinMagMipLinear;

        RootSignatureDesc desc;
        // Slots 0 to 3 must match the SetTextureSRV indices below: colour, depth, history, motion
        // vectors.
        for (uint32_t slot = 0; slot < 4; ++slot)
            desc.AddTextureSRVSet(slot, ShaderBindStage::Compute, 1);
        desc.AddTextureUAVSet(0, ShaderBindStage::Compute, 1);
        desc.AddSamplerSet(0, ShaderBindStage::Compute, 1, &point);
        desc.AddSamplerSet(1, ShaderBindStage::Compute, 1, &linear);
        desc.AddConstantBufferView(0, ShaderBindStage::Compute, 1);
        m_pRootSignature = RootSignature::CreateRootSignature(L"TAARenderModule_RootSignature", desc);

        // Both resolve pipelines are built on the same root signature, which therefore has to
        // exist before the first call. This is what lets one parameter set serve either of them.
        auto build = [&](const wchar_t* entry, bool invertedDepth, const wchar_t* name) {
            ShaderBuildDesc shaderDesc;
            shaderDesc.shader     = L"taa.hlsl";
            shaderDesc.entryPoint = entry;
            shaderDesc.stage      = ShaderStage::Compute;
            shaderDesc.model      = ShaderModel::SM6_0;
            // The define is left out, not set to 0, for a conventional depth range.
            if (invertedDepth)
                shaderDesc.defines.emplace(L"INVERTED_DEPTH", L"1");
            PipelineDesc pipelineDesc;
            pipelineDesc.SetRootSignature(m_pRootSignature.get());
            pipelineDesc.AddShaderDesc(shaderDesc);
            return PipelineObject::CreatePipelineObject(name, pipelineDesc);
        };
        m_pFirstPipeline = build(L"FirstCS", false, L"TAAFirstRenderPass_PipelineObj");
        m_pMainPipeline  = build(L"MainCS", env.GetConfig()->InvertedDepth, L"TAAMainRenderPass_PipelineObj");

        m_pParameters = ParameterSet::CreateParameterSet(m_pRootSignature.get());
        m_pParameters->SetTextureSRV(m_pColorTarget, TextureDimension::Texture2D, 0);
        m_pParameters->SetTextureSRV(m_pDepthTarget, TextureDimension::Texture2D, 1);
        m_pParameters->SetTextureSRV(m_pHistoryTarget, TextureDimension::Texture2D, 2);
        m_pParameters->SetTextureSRV(m_pMotionVectors, TextureDimension::Texture2D, 3);
        m_pParameters->SetTextureUAV(m_pOutputTarget, TextureDimension::Texture2D, 0);
        // Sets the buffer and the size of the block; Execute supplies the address of the current
        // frame's constants.
        m_pParameters->SetRootConstantBufferResource(env.GetConstantBufferResource(), sizeof(ResolutionInfo), 0);
    }

    void TAARenderModule::InitPost()
    {
        RootSignatureDesc desc;
        desc.AddConstantBufferView(0, ShaderBindStage::Compute, 1);
        desc.AddTextureSRVSet(0, ShaderBindStage::Compute, 1);
        desc.AddTextureUAVSet(0, ShaderBindStage::Compute, 1);
        desc.AddTextureUAVSet(1, ShaderBindStage::Compute, 1);
        m_pPostRootSignature = RootSignature::CreateRootSignature(L"TAARenderModule_Post_RootSignature", desc);

        ShaderBuildDesc shaderDesc;
        shaderDesc.shader     = L"taaPost.hlsl";
        shaderDesc.entryPoint = L"PostCS";
        shaderDesc.stage      = ShaderStage::Compute;
        shaderDesc.model      = ShaderModel::SM6_0;
        PipelineDesc pipelineDesc;
        pipelineDesc.SetRootSignature(m_pPostRootSignature.get());
        pipelineDesc.AddShaderDesc(shaderDesc);
        m_pPostPipeline = PipelineObject::CreatePipelineObject(L"TAARenderPass_Post_PipelineObj", pipelineDesc);

        m_pPostParameters = ParameterSet::CreateParameterSet(m_pPostRootSignature.get());
        // The resolution constants, updated every frame.
        m_pPostParameters->SetRootConstantBufferResource(GetRenderModuleEnvironment().GetConstantBufferResource(),
                                                         sizeof(ResolutionInfo), 0);
        m_pPostParameters->SetTextureSRV(m_pOutputTarget, TextureDimension::Texture2D, 0);
        // Colour and history are shader inputs in the resolve's set and storage images here, which
        // is why Execute has to change their states between the two dispatches.
        m_pPostParameters->SetTextureUAV(m_pColorTarget, TextureDimension::Texture2D, 0);
        m_pPostParameters->SetTextureUAV(m_pHistoryTarget, TextureDimension::Texture2D, 1);
    }

    void TAARenderModule::StepCameraJitter()
    {
        // The scene is drawn at the render size, below the targets' size while an upscaler runs.
        const ResolutionInfo resolution = GetRenderModuleEnvironment().GetResolutionInfo();
        // The index advances even when no camera is active, so the sequence keeps pace with the
        // calls.
        const TAAJitter      jitter     = CalculateJitter(resolution.RenderWidth, resolution.RenderHeight, m_jitterIndex);
        if (CameraComponent* pCamera = GetRenderModuleEnvironment().GetActiveCamera())
            pCamera->SetProjectionJitterValues(jitter.X, jitter.Y);
    }

    void TAARenderModule::EnableModule(bool enabled)
    {
        // Must be read before the base class call, which updates the state, or an off-to-on change
        // could not be told from a repeated enable.
        const bool wasEnabled = ModuleEnabled();
        RenderModule::EnableModule(enabled);
        if (enabled)
        {
            // The sequence starts over with each enabling, not wherever the frames before
            // (loading ones included) left it, so runs repeat.
            if (!wasEnabled)
                m_jitterIndex = 0;
            // The output target is the last one Init looks up, so it is null until then and an
            // earlier enable leaves the camera alone. Otherwise the step gives the next scene draw
            // its offset, since no Execute has run to do so.
            if (m_pOutputTarget != nullptr)
                StepCameraJitter();
            m_firstFrame = true;
            // Only a real off-to-on change adds the section, and not from inside a UI callback.
            if (!wasEnabled && !m_uiRegistered)
                m_registerUIPending = true;
        }
        else if (wasEnabled)
        {
            // Cancels a registration that no Execute has carried out yet, so switching on and off
            // again between two frames leaves no section behind.
            m_registerUIPending = false;
            if (m_uiRegistered)
            {
                GetRenderModuleEnvironment().UnregisterUIElements(m_uiSection);
                m_uiRegistered = false;
            }
        }
    }

    void TAARenderModule::OnResize(const ResolutionInfo& /*resInfo*/)
    {
        // The accumulated history belongs to the old size, so the next frame must not blend with
        // it.
        m_firstFrame = true;
    }

    void TAARenderModule::Execute(double /*deltaTime*/, CommandList* pCmdList)
    {
        const RenderModuleEnvironment& env = GetRenderModuleEnvironment();
        // Handled before the m_enableTAA test, so the check box returns even while TAA is
        // unchecked and can be used to switch it on again.
        if (m_registerUIPending)
        {
            env.RegisterUIElements(m_uiSection);
            m_registerUIPending = false;
            m_uiRegistered      = true;
        }

        if (!m_enableTAA)
        {
            // With no accumulation to average the offsets out, a jittered camera would make the
            // image shake. Returning here also comes before any barrier, so the targets keep the
            // states the next frame expects.
            if (CameraComponent* pCamera = env.GetActiveCamera())
                pCamera->SetProjectionJitterValues(0.0f, 0.0f);
            m_firstFrame = true;
            return;
        }

        // The colour target already holds this frame's scene, drawn with the previous offset; the
        // new one applies to the next scene draw.
        StepCameraJitter();

        GPUScopedProfileCapture capture(pCmdList, L"TAA");

        GPUResource* pOutput  = m_pOutputTarget->GetResource();
        GPUResource* pColor   = m_pColorTarget->GetResource();
        GPUResource* pHistory = m_pHistoryTarget->GetResource();

        // Between frames the output, colour and history targets rest in the shader resource state,
        // and the barriers in this method rely on that.
        const Barrier toUav = Barrier::Transition(pOutput, ResourceState::ShaderResource, ResourceState::UnorderedAccess);
        ResourceBarrier(pCmdList, 1, &toUav);

        const ResolutionInfo    resolution = env.GetResolutionInfo();
        // One allocation per frame serves both passes, so they work with the same resolution.
        const BufferAddressInfo constants  = env.AllocConstantBuffer(sizeof(resolution), &resolution);
        m_pParameters->UpdateRootConstantBuffer(&constants, 0);
        m_pPostParameters->UpdateRootConstantBuffer(&constants, 0);
        // Binding through the first pipeline also suits the main one because they share a root
        // signature; the pipeline state set next decides which shader runs.
        m_pParameters->Bind(pCmdList, m_pFirstPipeline.get());
        if (m_firstFrame)
        {
            SetPipelineState(pCmdList, m_pFirstPipeline.get());
            m_firstFrame = false;
        }
        else
            SetPipelineState(pCmdList, m_pMainPipeline.get());

        const uint32_t width  = resolution.RenderWidth;
        const uint32_t height = resolution.RenderHeight;
        // Rounds up so partial groups cover the right and bottom edges: 40 x 24 gives 55 / 16 = 3
        // by 39 / 16 = 2 groups. The render size counts here, not the possibly larger target size.
        Dispatch(pCmdList, (width + kTAAThreadGroupSize - 1) / kTAAThreadGroupSize, (height + kTAAThreadGroupSize - 1) / kTAAThreadGroupSize, 1);

        {
            GPUScopedProfileCapture sharpenCapture(pCmdList, L"TAA Sharpening Pass");
            const Barrier toSharpen[] = {
                Barrier::Transition(pOutput, ResourceState::UnorderedAccess, ResourceState::ShaderResource),
                Barrier::Transition(pColor, ResourceState::ShaderResource, ResourceState::UnorderedAccess),
                Barrier::Transition(pHistory, ResourceState::ShaderResource, ResourceState::UnorderedAccess),
            };
            // The output must finish being written before it is read, and colour and history must
            // finish being read before they are overwritten.
            ResourceBarrier(pCmdList, 3, toSharpen);

            m_pPostParameters->Bind(pCmdList, m_pPostPipeline.get());
            SetPipelineState(pCmdList, m_pPostPipeline.get());
            // The same rounding with smaller groups: 40 x 24 gives 5 by 3.
            Dispatch(pCmdList, (width + kTAASharpenThreadGroupSize - 1) / kTAASharpenThreadGroupSize,
                     (height + kTAASharpenThreadGroupSize - 1) / kTAASharpenThreadGroupSize, 1);

            const Barrier back[] = {
                Barrier::Transition(pColor, ResourceState::UnorderedAccess, ResourceState::ShaderResource),
                Barrier::Transition(pHistory, ResourceState::UnorderedAccess, ResourceState::ShaderResource),
            };
            // Restores the resting state for later readers and the next frame. The output is not
            // listed because it already returned to it before the sharpening dispatch.
            ResourceBarrier(pCmdList, 2, back);
        }
    }

} // namespace vessra
