/*
 * Runs the GPU particle systems: each frame it records the emission and simulation of the active
 * spawners' systems, and later, in a callback tied to the translucency module, sorts their alive
 * particles. Init builds one root signature and one parameter set shared by the reset, emit and
 * simulate pipelines, so bindings are rewritten for each system and emitter. Simulate produces the
 * alive count, distances and indices that Sort then consumes without a CPU readback. StateA and
 * StateB in each ParticleSystem carry the buffer states from one recording to the next, so
 * barriers and these fields have to change together.
 */
#include "gpu_particle_render_module.h"

#include "rendermodules/render_module_environment.h"

#include "content/particle_spawner_component.h"
#include "content/particle_system.h"
#include "core/assert.h"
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
#include "render/sampler.h"
#include "render/texture.h"
#include "scene/entity.h"

#include <algorithm>
#include <array>

namespace vessra
{
    namespace
    {
        // Rounded up so that a last, partly filled group still covers the remaining particles when
        // kMaxParticles is not a multiple of the group size.
        constexpr uint32_t kSimulateGroups = (kMaxParticles + kParticleSimulateGroupSize - 1) / kParticleSimulateGroupSize;
        // The alive count (4 bytes) and the draw arguments (20 bytes) start at zero each frame.
        constexpr uint32_t kZeroBytes = 20;

        // A component without an owner counts as active; with an owner, the owner's state decides.
        bool IsActive(const Component* pComponent)
        {
            return pComponent->GetOwner() == nullptr || pComponent->GetOwner()->IsActive();
        }
    } // namespace

    uint32_t ParticleEmitGroupCount(int64_t emitCount)
    {
        // Clamping comes first, so a negative count gives 0 groups and the rounding below cannot
        // overflow. One particle already needs a whole group, and kParticleEmitGroupSize + 1
        // particles need two.
        const int64_t clamped = std::clamp<int64_t>(emitCount, 0, kMaxParticles);
        return static_cast<uint32_t>((clamped + kParticleEmitGroupSize - 1) / kParticleEmitGroupSize);
    }

    float AdvanceParticleElapsedTime(float elapsed, double deltaTime)
    {
        elapsed += static_cast<float>(deltaTime);
        // Subtracting instead of resetting to zero keeps the part beyond the wrap, so time runs on
        // evenly. One subtraction suffices as long as a step is no longer than the wrap itself; a
        // value exactly at the wrap is kept.
        if (elapsed > kParticleElapsedTimeWrap)
            elapsed -= kParticleElapsedTimeWrap;
        return elapsed;
    }

    GPUParticleRenderModule::GPUParticleRenderModule()
        : RenderModule(L"GPUParticleRenderModule")
    {
    }

    GPUParticleRenderModule::~GPUParticleRenderModule()
    {
        // The flag is set only once Init has registered the section, so a module destroyed before
        // that point does not try to unregister it.
        if (m_uiRegistered)
            GetRenderModuleEnvironment().UnregisterUIElements(m_uiSection);
    }

    void GPUParticleRenderModule::Init(const json& /*initData*/)
    {
        const RenderModuleEnvironment& env = GetRenderModuleEnvironment();
        m_pDepthTarget = env.GetRenderTexture(L"DepthTarget");
        Assert(AssertLevel::Critical, m_pDepthTarget != nullptr, L"GPUParticleRenderModule: no render resource \"DepthTarget\" is configured.");

        SamplerDesc pointWrap;
        pointWrap.Filter   = FilterFunc::MinMagMipPoint;
        pointWrap.AddressU = AddressMode::Wrap;
        pointWrap.AddressV = AddressMode::Wrap;
        pointWrap.AddressW = AddressMode::Clamp;

        RootSignatureDesc desc;
        // Slots 0 to 8 correspond to the nine entries of the uavs array in Simulate; adding a
        // buffer means changing both places and the shaders' registers.
        for (uint32_t slot = 0; slot < 9; ++slot)
            desc.AddBufferUAVSet(slot, ShaderBindStage::Compute, 1);
        desc.AddTextureSRVSet(0, ShaderBindStage::Compute, 1);
        desc.AddTextureSRVSet(1, ShaderBindStage::Compute, 1);
        desc.AddConstantBufferView(0, ShaderBindStage::Compute, 1);
        desc.AddConstantBufferView(1, ShaderBindStage::Compute, 1);
        desc.AddSamplerSet(0, ShaderBindStage::Compute, 1, &pointWrap);
        m_pRootSignature = RootSignature::CreateRootSignature(L"GPUParticleRenderModule_RootSignature_Simulation", desc);

        // Captures by reference and reads m_pRootSignature, so it may be called only after the
        // root signature exists. The three pipelines share that signature, which lets one
        // parameter set serve them all.
        auto build = [&](const wchar_t* file, const wchar_t* entry, const wchar_t* name) {
            ShaderBuildDesc shaderDesc;
            shaderDesc.shader     = file;
            shaderDesc.entryPoint = entry;
            shaderDesc.stage      = ShaderStage::Compute;
            shaderDesc.model      = ShaderModel::SM6_0;
            PipelineDesc pipelineDesc;
            pipelineDesc.SetRootSignature(m_pRootSignature.get());
            pipelineDesc.AddShaderDesc(shaderDesc);
            return PipelineObject::CreatePipelineObject(name, pipelineDesc);
        };
        m_pResetPipeline    = build(L"ParticleSimulation.hlsl", L"CS_Reset", L"ResetParticles_PipelineObj");
        m_pSimulatePipeline = build(L"ParticleSimulation.hlsl", L"CS_Simulate", L"Simulation_PipelineObj");
        m_pEmitPipeline     = build(L"ParticleEmit.hlsl", L"CS_Emit", L"Emit_PipelineObj");

        m_pParameters = ParameterSet::CreateParameterSet(m_pRootSignature.get());
        // The sizes are fixed here for b0 (simulation) and b1 (emitter); later updates only point
        // these slots at freshly allocated constants.
        m_pParameters->SetRootConstantBufferResource(env.GetConstantBufferResource(), sizeof(ParticleSimulationConstants), 0);
        m_pParameters->SetRootConstantBufferResource(env.GetConstantBufferResource(), sizeof(ParticleEmitterConstants), 1);

        const BufferDesc zerosDesc = BufferDesc::Data(L"GPUParticleRenderModule_Zeros", kZeroBytes, 4, 0, ResourceFlags::None);
        // Created as a copy destination so it can be filled, then moved once to CopySource, the
        // state in which Simulate copies from it each time.
        m_pZeros = Buffer::CreateBufferResource(&zerosDesc, ResourceState::CopyDest);
        const std::array<uint32_t, kZeroBytes / 4> zeros = {};
        m_pZeros->CopyDataImmediate(zeros.data(), kZeroBytes);
        const Barrier toSource = Barrier::Transition(m_pZeros->GetResource(), ResourceState::CopyDest, ResourceState::CopySource);
        GetDevice()->ExecuteResourceTransitionImmediate(1, &toSource);

        // Sized for the largest possible alive count, with a payload to carry the alive indices
        // and an indirect count because the number of alive particles is known only on the GPU.
        m_sort.Create(kMaxParticles, true, true);

        m_uiSection = UISection("Particle", UISectionType::Framework);
        // The check boxes get the addresses of the members, so a change in the UI is picked up at
        // the next recording.
        m_uiSection.RegisterCheckBoxElement("Particle animation", &m_animate);
        m_uiSection.RegisterCheckBoxElement("Sort", &m_sortEnabled);
        env.RegisterUIElements(m_uiSection);
        m_uiRegistered = true;

        ExecutionCallback callback;
        callback.Name     = L"GPUParticleRenderModule::PreTransCallback";
        callback.Module   = this;
        // Sorting happens here and not in Execute, so it relies on the buffer states and the
        // Simulated flag that Simulate leaves behind.
        callback.Callback = [this](double, CommandList* pCmdList) { PreTranslucencySort(pCmdList); };
        env.RegisterExecutionCallback(L"TranslucencyRenderModule", true, std::move(callback));

        SetModuleReady(true);
    }

    void GPUParticleRenderModule::Execute(double deltaTime, CommandList* pCmdList)
    {
        GPUScopedProfileCapture capture(pCmdList, L"GPUParticleSim");
        // Advances before the early return below, so the clock keeps running while there are no
        // spawners, and also while animation is switched off.
        m_elapsedTime = AdvanceParticleElapsedTime(m_elapsedTime, deltaTime);

        ParticleSpawnerComponentMgr* pSpawners = ParticleSpawnerComponentMgr::Get();
        if (pSpawners == nullptr)
            return;
        for (Component* pComponent : pSpawners->GetComponentList())
        {
            auto* pSpawner = static_cast<ParticleSpawnerComponent*>(pComponent);
            // Spawners whose particle system is null are skipped, as are inactive ones; their
            // buffers and tracked states stay as they were.
            if (IsActive(pSpawner) && pSpawner->GetParticleSystem() != nullptr)
                Simulate(deltaTime, pCmdList, *pSpawner->GetParticleSystem());
        }
    }

    void GPUParticleRenderModule::Simulate(double deltaTime, CommandList* pCmdList, ParticleSystem& system)
    {
        const RenderModuleEnvironment& env = GetRenderModuleEnvironment();

        // The order is the binding contract: the index in this array is the UAV slot the shaders
        // read and write.
        Buffer* const uavs[] = { system.ParticleBufferA,     system.ParticleBufferB,  system.DeadListBuffer,
                                 system.AliveIndexBuffer,    system.AliveDistanceBuffer, system.MaxRadiusBuffer,
                                 system.PackedViewSpaceParticlePositions, system.IndirectArgsBuffer, system.AliveCountBuffer };
        // The parameter set is shared between systems, so the slots have to be pointed at this
        // system's buffers before the Bind below.
        for (uint32_t slot = 0; slot < 9; ++slot)
            m_pParameters->SetBufferUAV(uavs[slot], slot);
        m_pParameters->SetTextureSRV(m_pDepthTarget, TextureDimension::Texture2D, 0);
        m_pParameters->SetTextureSRV(system.RandomTexture, TextureDimension::Texture2D, 1);

        // Every system is reset on its own first simulation: its dead list starts full.
        const bool firstSimulation = system.StateB == ResourceState::Common;
        // StateB doubles as the first-run marker. It leaves Common here and is not put back in
        // this module, so the reset dispatch runs once per system.
        if (firstSimulation)
        {
            // These four buffers form the StateB group and stay in UnorderedAccess between frames.
            // The draw arguments leave it only for the clear below, and must be back in it when
            // the next Simulate starts.
            const Barrier toUav[] = {
                Barrier::Transition(system.ParticleBufferB->GetResource(), ResourceState::Common, ResourceState::UnorderedAccess),
                Barrier::Transition(system.DeadListBuffer->GetResource(), ResourceState::Common, ResourceState::UnorderedAccess),
                Barrier::Transition(system.AliveDistanceBuffer->GetResource(), ResourceState::Common, ResourceState::UnorderedAccess),
                Barrier::Transition(system.IndirectArgsBuffer->GetResource(), ResourceState::Common, ResourceState::UnorderedAccess),
            };
            ResourceBarrier(pCmdList, 4, toUav);
            system.StateB = ResourceState::UnorderedAccess;
        }

        ParticleSimulationConstants constants;
        std::copy_n(system.EmitterTable0.begin(), 4, constants.EmitterTable0);
        std::copy_n(system.EmitterTable1.begin(), 4, constants.EmitterTable1);
        std::copy_n(system.EmitterPositions.begin(), 4, constants.EmitterPositions);
        // Without scene information the matrices and eye position keep the defaults of the
        // constants struct.
        if (const SceneInformation* pScene = env.GetSceneInformation())
        {
            constants.ViewProjection    = pScene->ViewProjection;
            constants.View              = pScene->View;
            constants.InverseView       = pScene->InverseView;
            constants.InverseProjection = pScene->InverseProjection;
            // The fourth column of the inverse view matrix is its translation, which is the
            // camera's position in world space.
            constants.EyePosition       = pScene->InverseView.Columns[3];
        }
        const ResolutionInfo resolution = env.GetResolutionInfo();
        constants.ScreenWidth  = resolution.RenderWidth;
        constants.ScreenHeight = resolution.RenderHeight;
        constants.ElapsedTime  = m_elapsedTime;
        constants.FrameTime    = static_cast<float>(deltaTime);
        constants.MaxParticles = kMaxParticles;
        const BufferAddressInfo simulationConstants = env.AllocConstantBuffer(sizeof(constants), &constants);
        m_pParameters->UpdateRootConstantBuffer(&simulationConstants, 0);
        // The reset dispatch relies on this Bind: it only swaps the pipeline afterwards, which
        // works because both pipelines use the same root signature.
        m_pParameters->Bind(pCmdList, m_pSimulatePipeline.get());

        GPUResource* pAliveCount = system.AliveCountBuffer->GetResource();
        GPUResource* pDrawArgs   = system.IndirectArgsBuffer->GetResource();
        {
            // The counters have to be cleared before the simulate dispatch; otherwise last frame's
            // counts would carry over. The alive count comes from StateA, while the draw arguments
            // come from UnorderedAccess.
            const Barrier toCopy[] = {
                Barrier::Transition(pAliveCount, system.StateA, ResourceState::CopyDest),
                Barrier::Transition(pDrawArgs, ResourceState::UnorderedAccess, ResourceState::CopyDest),
            };
            ResourceBarrier(pCmdList, 2, toCopy);
            BufferCopyDesc copy;
            copy.pSource      = m_pZeros->GetResource();
            copy.pDestination = pAliveCount;
            copy.Size         = 4;
            CopyBufferRegion(pCmdList, &copy);
            // The source set above is kept; only the destination and size change, so the same zero
            // buffer clears 4 bytes first and then 20.
            copy.pDestination = pDrawArgs;
            copy.Size         = kZeroBytes;
            CopyBufferRegion(pCmdList, &copy);
        }

        // The alive count and draw arguments leave CopyDest here, not their earlier states,
        // because the clear has just moved them. The other four are still in StateA, so the field
        // may be updated only after this array is built.
        const Barrier toSimulate[] = {
            Barrier::Transition(system.ParticleBufferA->GetResource(), system.StateA, ResourceState::UnorderedAccess),
            Barrier::Transition(system.PackedViewSpaceParticlePositions->GetResource(), system.StateA, ResourceState::UnorderedAccess),
            Barrier::Transition(system.MaxRadiusBuffer->GetResource(), system.StateA, ResourceState::UnorderedAccess),
            Barrier::Transition(system.AliveIndexBuffer->GetResource(), system.StateA, ResourceState::UnorderedAccess),
            Barrier::Transition(pAliveCount, ResourceState::CopyDest, ResourceState::UnorderedAccess),
            Barrier::Transition(pDrawArgs, ResourceState::CopyDest, ResourceState::UnorderedAccess),
        };
        ResourceBarrier(pCmdList, 6, toSimulate);
        system.StateA = ResourceState::UnorderedAccess;

        if (firstSimulation)
        {
            SetPipelineState(pCmdList, m_pResetPipeline.get());
            Dispatch(pCmdList, kSimulateGroups, 1, 1);
            // Emit and simulate use these buffers next, so the reset's writes have to be finished
            // and visible before either dispatch starts.
            const Barrier reset[] = {
                Barrier::UAV(system.ParticleBufferA->GetResource()),
                Barrier::UAV(system.ParticleBufferB->GetResource()),
                Barrier::UAV(system.DeadListBuffer->GetResource()),
            };
            ResourceBarrier(pCmdList, 3, reset);
        }

        // With animation off no particles are added, but the simulate dispatch below still runs
        // with the same frame time.
        if (m_animate)
            Emit(pCmdList, system);

        // Emit leaves its own pipeline and bindings in place, and the reset leaves its pipeline,
        // so both are set again before simulating.
        m_pParameters->Bind(pCmdList, m_pSimulatePipeline.get());
        SetPipelineState(pCmdList, m_pSimulatePipeline.get());
        Dispatch(pCmdList, kSimulateGroups, 1, 1);

        // The alive count stays readable by shaders: the sort reads it as a storage buffer.
        const Barrier done[] = {
            Barrier::Transition(system.ParticleBufferA->GetResource(), ResourceState::UnorderedAccess, ResourceState::ShaderResource),
            Barrier::Transition(system.PackedViewSpaceParticlePositions->GetResource(), ResourceState::UnorderedAccess,
                                ResourceState::ShaderResource),
            Barrier::Transition(system.MaxRadiusBuffer->GetResource(), ResourceState::UnorderedAccess, ResourceState::ShaderResource),
            Barrier::Transition(system.AliveIndexBuffer->GetResource(), ResourceState::UnorderedAccess, ResourceState::ShaderResource),
            Barrier::Transition(pAliveCount, ResourceState::UnorderedAccess, ResourceState::ShaderResource),
            Barrier::UAV(system.DeadListBuffer->GetResource()),
            Barrier::UAV(system.AliveDistanceBuffer->GetResource()),
            Barrier::UAV(pDrawArgs),
        };
        // Five buffers become readable by shaders. The dead list, distances and draw arguments
        // stay in UnorderedAccess and need only a UAV barrier so later work sees the finished
        // writes.
        ResourceBarrier(pCmdList, static_cast<uint32_t>(std::size(done)), done);
        // Has to match the transitions just recorded: the next Simulate and Sort use this field as
        // the state their barriers start from.
        system.StateA = ResourceState::ShaderResource;
        // Lets PreTranslucencySort take this system. Before the first simulation the distance
        // buffer is still in Common and nothing has produced a count to sort by.
        system.Simulated.store(true);
    }

    // Records one dispatch per emitter that has particles to spawn, reusing the parameter set
    // Simulate prepared and replacing only the b1 constants. It expects the particle buffers and
    // dead list to be in UnorderedAccess already.
    void GPUParticleRenderModule::Emit(CommandList* pCmdList, ParticleSystem& system)
    {
        const RenderModuleEnvironment& env = GetRenderModuleEnvironment();
        SetPipelineState(pCmdList, m_pEmitPipeline.get());
        for (size_t i = 0; i < system.Emitters.size(); ++i)
        {
            const ParticleEmitter&     emitter = system.Emitters[i];
            const ParticleEmitterDesc& desc    = emitter.Desc;
            if (desc.ParticlesPerSecond == 0)
                continue;

            // The group count is rounded up while EmitCount below stays exact, so the last group
            // can have more threads than particles to spawn. Both clamp to the same range and
            // therefore agree.
            const uint32_t           groups = ParticleEmitGroupCount(emitter.EmitCount);
            ParticleEmitterConstants constants;
            constants.EmitterPosition  = { system.Position.x + desc.SpawnOffset[0], system.Position.y + desc.SpawnOffset[1],
                                           system.Position.z + desc.SpawnOffset[2], 1.0f };
            constants.EmitterVelocity  = { desc.SpawnVelocity[0], desc.SpawnVelocity[1], desc.SpawnVelocity[2], 1.0f };
            constants.PositionVariance = { desc.SpawnOffsetVariance[0], desc.SpawnOffsetVariance[1], desc.SpawnOffsetVariance[2], 1.0f };
            constants.EmitCount        = static_cast<uint32_t>(std::clamp<int64_t>(emitter.EmitCount, 0, kMaxParticles));
            constants.Lifespan         = desc.Lifespan;
            constants.StartSize        = desc.SpawnSize;
            constants.EndSize          = desc.KillSize;
            constants.VelocityVariance = desc.SpawnVelocityVariance;
            constants.Mass             = desc.Mass;
            // Skipped emitters are counted too, so the index remains the emitter's position in
            // system.Emitters.
            constants.EmitterIndex     = static_cast<uint32_t>(i);
            // Keeps the masked bit in place, so the value is zero or the flag itself, not
            // necessarily 1.
            constants.Streaks          = desc.Flags & kParticleEmitterFlagStreaks;
            // A negative atlas index becomes 0; the maximum is taken before the cast, which would
            // otherwise turn it into a huge unsigned number.
            constants.AtlasIndex       = static_cast<uint32_t>(std::max(desc.AtlasIndex, 0));
            const BufferAddressInfo address = env.AllocConstantBuffer(sizeof(constants), &constants);
            m_pParameters->UpdateRootConstantBuffer(&address, 1);
            // Needed again for each emitter: the address changed in the line above, and the
            // dispatch has to run with this emitter's constants.
            m_pParameters->Bind(pCmdList, m_pEmitPipeline.get());
            if (groups != 0)
            {
                Dispatch(pCmdList, groups, 1, 1);
                // The emitters share one dead list, so each dispatch has to finish with it before
                // the next one uses it.
                const Barrier deadList = Barrier::UAV(system.DeadListBuffer->GetResource());
                ResourceBarrier(pCmdList, 1, &deadList);
            }
        }
        // Placed after the loop so that one pair of barriers makes the new particles visible to
        // the simulate dispatch that follows.
        const Barrier particles[] = { Barrier::UAV(system.ParticleBufferA->GetResource()),
                                      Barrier::UAV(system.ParticleBufferB->GetResource()) };
        ResourceBarrier(pCmdList, 2, particles);
    }

    // Orders one system's alive indices by their distance keys. Simulate must have run first: it
    // leaves the distances in UnorderedAccess and the count readable by shaders, so only the index
    // buffer needs a transition here.
    void GPUParticleRenderModule::Sort(CommandList* pCmdList, ParticleSystem& system)
    {
        GPUResource*  pIndices = system.AliveIndexBuffer->GetResource();
        const Barrier toSort   = Barrier::Transition(pIndices, system.StateA, ResourceState::UnorderedAccess);
        ResourceBarrier(pCmdList, 1, &toSort);
        // Distances are the keys and indices the payload. Key values 5, 2, 9 with indices 10, 11,
        // 12 end up as 2, 5, 9 with 11, 10, 12; both buffers are rewritten in place.
        m_sort.Execute(pCmdList, system.AliveCountBuffer, system.AliveDistanceBuffer, system.AliveIndexBuffer);
        // Returns the indices to StateA, which is why the field itself is left unchanged by the
        // sort.
        const Barrier back = Barrier::Transition(pIndices, ResourceState::UnorderedAccess, system.StateA);
        ResourceBarrier(pCmdList, 1, &back);
    }

    void GPUParticleRenderModule::PreTranslucencySort(CommandList* pCmdList)
    {
        ParticleSpawnerComponentMgr* pSpawners = ParticleSpawnerComponentMgr::Get();
        // Returns before the profiling scope opens, so frames without spawners record no empty
        // capture.
        if (pSpawners == nullptr || pSpawners->GetComponentList().empty())
            return;
        GPUScopedProfileCapture capture(pCmdList, L"Pre-Trans (particles sorting)");
        for (Component* pComponent : pSpawners->GetComponentList())
        {
            auto*           pSpawner = static_cast<ParticleSpawnerComponent*>(pComponent);
            ParticleSystem* pSystem  = pSpawner->GetParticleSystem();
            // The null test has to stand before the two reads through pSystem. Sorting needs both
            // the module-wide check box and the system's own Sort setting.
            if (!IsActive(pSpawner) || pSystem == nullptr || !pSystem->Simulated.load() || !m_sortEnabled || !pSystem->Sort)
                continue;
            // The systems share one m_sort, and their sorts are recorded one after another into
            // the same command list.
            Sort(pCmdList, *pSystem);
        }
    }

} // namespace vessra
