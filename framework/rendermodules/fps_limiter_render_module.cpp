/*
 * Applies the frame limit once per Execute call, using settings that the configuration seeds and
 * the UI edits in place. When enabled, Execute takes one of two paths: the CPU path blocks the
 * calling thread, and the GPU path records a compute dispatch whose cost follows the controller's
 * loop count. Init has to run before the GPU path, which uses the pipeline, parameter set and work
 * buffer without null checks.
 */
#include "fps_limiter_render_module.h"

#include "render_module_environment.h"

#include "core/framework.h"
#include "core/profiler.h"
#include "render/barrier.h"
#include "render/buffer.h"
#include "render/command_list.h"
#include "render/device.h"
#include "render/parameter_set.h"
#include "render/pipeline_desc.h"
#include "render/pipeline_object.h"
#include "render/root_signature.h"

#include <algorithm>
#include <limits>

namespace vessra
{
    namespace
    {
        constexpr uint64_t kNanosecondsPerMicrosecond = 1000;

        // The CPU method's reference outlives the module: it is set once per process.
        CPULimiterReference s_cpuReference;

        int32_t ClampTarget(uint32_t target)
        {
            // Above 2147483647 the cast would turn negative, and the period calculation would then
            // treat the target as 1 fps, so the value is capped first.
            return static_cast<int32_t>(std::min<uint32_t>(target, std::numeric_limits<int32_t>::max()));
        }
    } // namespace

    FPSLimiterRenderModule::FPSLimiterRenderModule()
        : RenderModule(L"FPSLimiterRenderModule")
    {
    }

    FPSLimiterRenderModule::~FPSLimiterRenderModule()
    {
        // The UI holds pointers to this module's switches.
        GetRenderModuleEnvironment().UnregisterUIElements(m_uiSection);
    }

    void FPSLimiterRenderModule::Init(const json& /*initData*/)
    {
        const RenderModuleEnvironment& env     = GetRenderModuleEnvironment();
        const FrameworkConfig*         pConfig = GetConfig();
        m_enabled   = pConfig->LimitFPS;
        m_gpuMethod = pConfig->GPULimitFPS;
        // Only the int32_t limit is applied here, not the slider's range. A configured 0 passes
        // through and counts as 1 fps in the pacing code.
        m_targetFPS = ClampTarget(pConfig->LimitFPSTarget);

        const BufferDesc bufferDesc =
            BufferDesc::Data(L"FPSLimiter_Buffer", kWorkBufferSize, kWorkBufferStride, 0, ResourceFlags::AllowUnorderedAccess);
        m_pWorkBuffer = Buffer::CreateBufferResource(&bufferDesc, ResourceState::Common);
        const Barrier toUnorderedAccess =
            Barrier::Transition(m_pWorkBuffer->GetResource(), ResourceState::Common, ResourceState::UnorderedAccess);
        // The buffer is moved to unordered access once, here; LimitOnGPU records no barrier and
        // relies on it staying in that state.
        GetDevice()->ExecuteResourceTransitionImmediate(1, &toUnorderedAccess);

        RootSignatureDesc signatureDesc;
        signatureDesc.AddConstantBufferView(0, ShaderBindStage::Compute, 1);
        signatureDesc.AddBufferUAVSet(0, ShaderBindStage::Compute, 1);
        m_pRootSignature = RootSignature::CreateRootSignature(L"FPSLimiter_RootSignature", signatureDesc);

        ShaderBuildDesc shaderDesc;
        shaderDesc.shader     = L"fpslimiter.hlsl";
        shaderDesc.entryPoint = L"CSMain";
        shaderDesc.stage      = ShaderStage::Compute;
        shaderDesc.model      = ShaderModel::SM6_0;

        PipelineDesc pipelineDesc;
        pipelineDesc.SetRootSignature(m_pRootSignature.get());
        pipelineDesc.AddShaderDesc(shaderDesc);
        m_pPipelineObj = PipelineObject::CreatePipelineObject(L"FPSLimiter_PipelineObj", pipelineDesc);

        m_pParameters = ParameterSet::CreateParameterSet(m_pRootSignature.get());
        m_pParameters->SetBufferUAV(m_pWorkBuffer.get(), 0);
        // Sized for the single uint32_t loop count; LimitOnGPU supplies a new address each time it
        // runs.
        m_pParameters->SetRootConstantBufferResource(env.GetConstantBufferResource(), sizeof(uint32_t), 0);

        m_uiSection = UISection("FPS Limiter", UISectionType::Framework);
        m_uiSection.RegisterCheckBoxElement("Enable FPS Limiter", &m_enabled);
        m_uiSection.RegisterCheckBoxElement("GPU Limiter", &m_gpuMethod, {}, &m_enabled);
        m_uiSection.RegisterIntSliderElement("Target FPS", &m_targetFPS, kMinTargetFPS, kMaxTargetFPS, {}, &m_enabled, false, "%d");
        env.RegisterUIElements(m_uiSection);

        SetModuleReady(true);
    }

    void FPSLimiterRenderModule::Execute(double /*deltaTime*/, CommandList* pCmdList)
    {
        if (!m_enabled)
            return;
        if (m_gpuMethod)
            LimitOnGPU(pCmdList);
        else
            LimitOnCPU();
    }

    void FPSLimiterRenderModule::LimitOnCPU()
    {
        CPUScopedProfileCapture capture(L"FPSLimiter");
        // After a spell on the GPU method or with the limiter off, the stored reference is old.
        // The elapsed time then exceeds a period, so the first frame re-bases without sleeping.
        LimitCPUFrame(m_targetFPS, SteadyLimiterClock(), s_cpuReference);
    }

    void FPSLimiterRenderModule::LimitOnGPU(CommandList* pCmdList)
    {
        GPUScopedProfileCapture capture(pCmdList, L"FPSLimiter");

        const RenderModuleEnvironment& env     = GetRenderModuleEnvironment();
        const TimingList&              timings = env.GetGPUTimings();
        // The first entry is the whole GPU frame.
        const uint64_t frameMicroseconds =
            timings.empty() || timings.front().EndTime < timings.front().StartTime
                ? 0
                : (timings.front().EndTime - timings.front().StartTime) / kNanosecondsPerMicrosecond;
        // A zero length, from an empty list or an end before its start, still enters the ring as a
        // sample. With only zeros there, the loop count grows by 5 % a frame.
        m_gpuController.Update(frameMicroseconds, m_targetFPS);

        // The controller keeps the fraction that the shader does not see: growing from 1.0 by 5 %
        // a frame, the shader's count first becomes 2 after 15 updates.
        const uint32_t          loopCount = m_gpuController.GetShaderLoopCount();
        const BufferAddressInfo constants = env.AllocConstantBuffer(sizeof(loopCount), &loopCount);
        m_pParameters->UpdateRootConstantBuffer(&constants, 0);
        m_pParameters->Bind(pCmdList, m_pPipelineObj.get());
        SetPipelineState(pCmdList, m_pPipelineObj.get());
        // The group count is fixed, so the loop count alone varies the cost of the pass.
        Dispatch(pCmdList, kDispatchGroups, 1, 1);
    }

} // namespace vessra
