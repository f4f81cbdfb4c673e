/*
 * Sorts a buffer of 32-bit keys on the GPU with a radix sort, optionally carrying one 32-bit
 * payload value along with each key. Create must run first: it fixes the key limit, the payload
 * choice and direct or indirect mode, and builds scratch buffers plus one set of pipeline objects
 * per pass and digit. The two Execute overloads check that mode and hand over to Record, which
 * runs count, reduce, scan, scan-add and scatter for each digit, lowest bits first. Keys and
 * payload travel back and forth between the caller's buffers and the scratch buffers, and the
 * digits share the histogram scratch, so the barriers between passes carry the correctness of the
 * result.
 */
#include "parallel_sort.h"

#include "rendermodules/render_module_environment.h"

#include "core/assert.h"
#include "render/barrier.h"
#include "render/buffer.h"
#include "render/command_list.h"
#include "render/indirect_workload.h"
#include "render/parameter_set.h"
#include "render/pipeline_desc.h"
#include "render/pipeline_object.h"
#include "render/root_signature.h"

#include <string>
#include <utility>
#include <vector>

namespace vessra
{
    namespace
    {
        // MakePipeline gives these to each shader it builds. They silence two compiler warnings
        // and do not change the generated code.
        constexpr wchar_t kCompilerArguments[] = L"-Wno-for-redefinition -Wno-ambig-lit-shift";
        // Dispatch argument records: three group counts.
        constexpr uint32_t kDispatchArgsSize = 3 * sizeof(uint32_t);

        // The fixed part of a pass, from which CreatePass builds the objects of each digit.
        // UAVCount has to agree with the slots Record fills for that pass.
        struct PassInfo
        {
            // Both prefixes end in an underscore because CreatePass appends the iteration number,
            // so digit 0 of the count pass becomes ParallelSort_RootSignature_Sum_0.
            const wchar_t* RootSignaturePrefix;
            const wchar_t* PipelinePrefix;
            const wchar_t* Shader;
            uint32_t       UAVCount; // without the payload pair
        };

        // Indexed by ParallelSort::Pass.
        constexpr PassInfo kPasses[] = {
            { L"ParallelSort_RootSignature_Sum_", L"ParallelSort_Sum_PipelineObj_", L"lum_parallelsort_sum_pass.hlsl", 2 },
            { L"ParallelSort_RootSignature_Reduce_", L"ParallelSort_Reduce_PipelineObj_", L"lum_parallelsort_reduce_pass.hlsl", 2 },
            { L"ParallelSort_RootSignature_Scan_", L"ParallelSort_Scan_PipelineObj_", L"lum_parallelsort_scan_pass.hlsl", 2 },
            { L"ParallelSort_RootSignature_ScanAdd_", L"ParallelSort_ScanAdd_PipelineObj_", L"lum_parallelsort_scan_add_pass.hlsl", 3 },
            { L"ParallelSort_RootSignature_Scatter_", L"ParallelSort_Scatter_PipelineObj_", L"lum_parallelsort_scatter_pass.hlsl", 3 },
        };

        // Number of key blocks, rounded up so that a partly filled last block still counts. If a
        // block held 1024 keys, 1024 keys would give 1 block and 1025 keys would give 2. Zero keys
        // give zero blocks.
        uint32_t BlockCount(uint32_t keyCount)
        {
            return (keyCount + kParallelSortBlockSize - 1) / kParallelSortBlockSize;
        }

        // The buffer starts in the UnorderedAccess state. Record counts on this: its first
        // barriers on the indirect buffers name UnorderedAccess as the state before.
        Buffer* MakeScratch(const wchar_t* name, uint32_t size, uint32_t stride, ResourceFlags flags)
        {
            const BufferDesc desc = BufferDesc::Data(name, size, stride, 0, flags);
            return GetRenderModuleEnvironment().CreateBuffer(&desc, ResourceState::UnorderedAccess);
        }

        // Builds a compute pipeline with entry point CS. The signature must declare the registers
        // the shader uses under these defines, which is why CreatePass derives both from
        // m_hasPayload.
        std::unique_ptr<PipelineObject> MakePipeline(const std::wstring& name, const wchar_t* shader, RootSignature* pSignature,
                                                     DefineList defines)
        {
            ShaderBuildDesc shaderDesc;
            shaderDesc.shader              = shader;
            shaderDesc.entryPoint          = L"CS";
            shaderDesc.additionalArguments = kCompilerArguments;
            shaderDesc.stage               = ShaderStage::Compute;
            shaderDesc.model               = ShaderModel::SM6_2;
            shaderDesc.defines             = std::move(defines);

            PipelineDesc pipelineDesc;
            pipelineDesc.SetRootSignature(pSignature);
            pipelineDesc.AddShaderDesc(shaderDesc);
            return PipelineObject::CreatePipelineObject(name.c_str(), pipelineDesc);
        }
    } // namespace

    // Splits the keys of one digit among thread groups. The direct path calls this on the CPU; in
    // indirect mode the set-up pass fills the constant buffer on the GPU instead.
    ParallelSortConstants ComputeParallelSortConstants(uint32_t keyCount, uint32_t shift)
    {
        ParallelSortConstants constants;
        constants.NumKeys = keyCount;
        constants.Shift   = shift;

        const uint32_t blocks = BlockCount(keyCount);
        // With fewer blocks than the group limit, each group takes exactly one block. Exactly at
        // the limit the other branch gives the same split: one block per group and no remainder.
        if (blocks < kParallelSortMaxThreadGroups)
        {
            constants.NumBlocksPerThreadGroup             = 1;
            constants.NumThreadGroups                     = blocks;
            constants.NumThreadGroupsWithAdditionalBlocks = 0;
        }
        else
        {
            // The remainder is spread as one extra block over some of the groups. Were the limit
            // 800, 1700 blocks would give 2 blocks per group and 100 groups with a third one: 700
            // * 2 + 100 * 3 = 1700.
            constants.NumBlocksPerThreadGroup             = blocks / kParallelSortMaxThreadGroups;
            constants.NumThreadGroups                     = kParallelSortMaxThreadGroups;
            constants.NumThreadGroupsWithAdditionalBlocks = blocks % kParallelSortMaxThreadGroups;
        }

        // Number of partial sums per digit value, each covering up to kParallelSortReduceSpan
        // group counts. With a span of 128, say, 800 groups need (800 + 127) / 128 = 7. The first
        // case also yields 1 for zero groups, where rounding up would yield 0.
        constants.NumReduceThreadgroupPerBin = constants.NumThreadGroups < kParallelSortReduceSpan
                                                   ? 1
                                                   : (constants.NumThreadGroups + kParallelSortReduceSpan - 1) / kParallelSortReduceSpan;
        // One value for each digit value and partial sum; 16 bins with 7 sums each would make 112.
        // Record uses this as the group count of both reduce and scan-add.
        constants.NumScanValues = kParallelSortBinCount * constants.NumReduceThreadgroupPerBin;
        return constants;
    }

    // Defaulted here rather than in the header because the types behind the smart pointer members
    // are complete in this file.
    ParallelSort::ParallelSort()  = default;
    ParallelSort::~ParallelSort() = default;

    // Allocates for the largest sort up front, so Execute only records commands. The order
    // matters: CreatePass reads the mode members and, in indirect mode, the constant buffer made
    // here.
    void ParallelSort::Create(uint32_t maxKeys, bool hasPayload, bool indirect)
    {
        // m_pScratch doubles as the mark that Create has run; both Execute overloads test it too.
        Assert(AssertLevel::Critical, m_pScratch == nullptr, L"ParallelSort::Create was called twice.");
        // Zero keys would mean zero blocks and therefore scratch buffers of size 0.
        Assert(AssertLevel::Critical, maxKeys > 0, L"ParallelSort::Create needs a maximum key count above 0.");
        // 4 bytes per key must fit the 32-bit buffer sizes.
        Assert(AssertLevel::Critical, maxKeys <= UINT32_MAX / sizeof(uint32_t), L"ParallelSort::Create: %u keys do not fit a buffer.",
               maxKeys);

        m_maxKeys    = maxKeys;
        m_hasPayload = hasPayload;
        m_indirect   = indirect;

        const uint32_t      blocks = BlockCount(maxKeys);
        const ResourceFlags uav    = ResourceFlags::AllowUnorderedAccess;
        // Holds the keys after every other digit, so it needs the full key capacity at 4 bytes
        // each.
        m_pSortScratch = MakeScratch(L"ParallelSort_SortScratchBuffer", maxKeys * 4, 4, uav);
        if (hasPayload)
            m_pPayloadScratch = MakeScratch(L"ParallelSort_PayloadScratchBuffer", maxKeys * 4, 4, uav);
        // One 4-byte count per bin and block. The number of thread groups is never above the
        // number of blocks, so this fits any key count up to maxKeys. With 16 bins, 10 blocks
        // would take 16 * 4 * 10 = 640 bytes.
        m_pScratch        = MakeScratch(L"ParallelSort_ScratchBuffer", kParallelSortBinCount * 4 * blocks, 4, uav);
        // Rounds up over blocks instead of thread groups, so it holds at least NumScanValues
        // entries for any key count the sort accepts.
        m_pReducedScratch = MakeScratch(L"ParallelSort_ReducedScratchBuffer",
                                        kParallelSortBinCount * 4 * ((blocks + kParallelSortReduceSpan - 1) / kParallelSortReduceSpan), 4, uav);
        if (indirect)
        {
            // Two argument records cover four passes: count and scatter share this one, reduce and
            // scan-add share the next. Both are written by a shader and then read as dispatch
            // arguments, hence the two flags.
            m_pIndirectCountScatter = MakeScratch(L"ParallelSort_IndirectCountScatterArgsBuffer", kDispatchArgsSize, 4,
                                                  ResourceFlags::AllowIndirect | uav);
            m_pIndirectReduceScan   = MakeScratch(L"ParallelSort_IndirectReduceScanArgsBuffer", kDispatchArgsSize, 4,
                                                  ResourceFlags::AllowIndirect | uav);
            // Takes the place of the CPU-written constants, because only the GPU knows the key
            // count in this mode. It holds a single ParallelSortConstants, which each digit
            // overwrites.
            m_pIndirectConstants    = MakeScratch(L"ParallelSort_IndirectConstantBuffer", sizeof(ParallelSortConstants),
                                                  sizeof(ParallelSortConstants), ResourceFlags::AllowConstantBuffer | uav);

            RootSignatureDesc desc;
            // The registers follow the binding order in Record: the key count is read from SRV 0,
            // the constants go to UAV 0, the count and scatter arguments to UAV 1 and the reduce
            // and scan-add arguments to UAV 2.
            desc.AddBufferSRVSet(0, ShaderBindStage::Compute, 1);
            desc.AddBufferUAVSet(0, ShaderBindStage::Compute, 1);
            desc.AddBufferUAVSet(1, ShaderBindStage::Compute, 1);
            desc.AddBufferUAVSet(2, ShaderBindStage::Compute, 1);
            desc.AddConstantBufferView(0, ShaderBindStage::Compute, 1);
            m_setup.pRootSignature = RootSignature::CreateRootSignature(L"ParallelSort_RootSignature_SetupIndirectArgs", desc);
            // The set-up pass clamps a GPU-side count to what the scratch buffers hold.
            DefineList defines;
            defines.emplace(L"PARALLELSORT_MAX_KEYS", std::to_wstring(maxKeys));
            m_setup.pPipeline = MakePipeline(L"ParallelSort_SetupIndirectArgs_PipelineObj", L"parallelsortsetupindirectargs.hlsl",
                                             m_setup.pRootSignature.get(), std::move(defines));
            m_setup.pParameters = ParameterSet::CreateParameterSet(m_setup.pRootSignature.get());
            m_setup.pParameters->SetRootConstantBufferResource(GetRenderModuleEnvironment().GetConstantBufferResource(),
                                                               sizeof(ParallelSortSetupConstants), 0);
        }

        // Each digit gets its own parameter sets because source and destination trade places from
        // one digit to the next, so the buffers bound for one digit are wrong for the following
        // one.
        for (uint32_t iteration = 0; iteration < kParallelSortIterations; ++iteration)
        {
            for (uint32_t pass = 0; pass < kPassCount; ++pass)
                CreatePass(static_cast<Pass>(pass), iteration);
        }

        if (indirect)
            m_pIndirectWorkload = IndirectWorkload::CreateIndirectWorkload(IndirectCommandType::Dispatch);
    }

    // Apart from their names, the objects of a pass are built alike for every iteration; which
    // digit is handled comes from Shift in the constants.
    void ParallelSort::CreatePass(Pass pass, uint32_t iteration)
    {
        const PassInfo&    info   = kPasses[pass];
        const std::wstring suffix = std::to_wstring(iteration);

        RootSignatureDesc desc;
        // The payload pair only matters to the scatter pass, the one that moves data. It raises
        // the count from 3 to 5, giving slots 3 and 4 to the source and destination payload.
        const uint32_t    uavCount = info.UAVCount + (pass == kScatterPass && m_hasPayload ? 2 : 0);
        for (uint32_t slot = 0; slot < uavCount; ++slot)
            desc.AddBufferUAVSet(slot, ShaderBindStage::Compute, 1);
        desc.AddConstantBufferView(0, ShaderBindStage::Compute, 1);

        PassObjects& objects   = m_passes[pass][iteration];
        objects.pRootSignature = RootSignature::CreateRootSignature((info.RootSignaturePrefix + suffix).c_str(), desc);

        DefineList defines;
        defines.emplace(L"LUM_GPU", L"1");
        defines.emplace(L"LUM_HLSL", L"1");
        if (m_hasPayload)
            defines.emplace(L"LUM_PARALLELSORT_OPTION_HAS_PAYLOAD", L"1");
        objects.pPipeline = MakePipeline(info.PipelinePrefix + suffix, info.Shader, objects.pRootSignature.get(), std::move(defines));

        objects.pParameters = ParameterSet::CreateParameterSet(objects.pRootSignature.get());
        // The constants come from the buffer the set-up pass writes, or from the environment's
        // constant buffer that Record allocates from. Record later changes only the address.
        const GPUResource* pConstants = m_indirect ? m_pIndirectConstants->GetResource()
                                                   : GetRenderModuleEnvironment().GetConstantBufferResource();
        objects.pParameters->SetRootConstantBufferResource(pConstants, sizeof(ParallelSortConstants), 0);
    }

    // Direct mode: the key count is known on the CPU, so the group counts are computed here and
    // recorded as plain dispatches.
    void ParallelSort::Execute(CommandList* pCmdList, uint32_t keyCount, Buffer* pKeys, Buffer* pPayload)
    {
        Assert(AssertLevel::Critical, m_pScratch != nullptr && !m_indirect,
               L"ParallelSort: a key count was given to a sort not created in direct mode.");
        // The scratch buffers were sized for m_maxKeys, so a larger count would run past their
        // end.
        Assert(AssertLevel::Critical, keyCount <= m_maxKeys, L"ParallelSort: %u keys exceed the maximum of %u the sort was created for.",
               keyCount, m_maxKeys);
        // Nothing to sort, and a dispatch of zero groups is refused.
        if (keyCount == 0)
            return;
        // The shift of 0 is a placeholder; Record copies the constants and sets the shift of each
        // digit.
        const ParallelSortConstants constants = ComputeParallelSortConstants(keyCount, 0);
        Record(pCmdList, &constants, nullptr, pKeys, pPayload);
    }

    // Indirect mode: the count is read from pKeyCount when the GPU runs the set-up pass, so it
    // cannot be checked against m_maxKeys here.
    void ParallelSort::Execute(CommandList* pCmdList, Buffer* pKeyCount, Buffer* pKeys, Buffer* pPayload)
    {
        Assert(AssertLevel::Critical, m_pScratch != nullptr && m_indirect,
               L"ParallelSort: a key-count buffer was given to a sort not created in indirect mode.");
        Assert(AssertLevel::Critical, pKeyCount != nullptr, L"ParallelSort: no key-count buffer given.");
        Record(pCmdList, nullptr, pKeyCount, pKeys, pPayload);
    }

    // Exactly one of pDirectConstants and pKeyCount is set, matching m_indirect. No state
    // transitions are recorded for the caller's buffers: keys and payload must already allow
    // unordered access, and the key count must be readable by a compute shader.
    void ParallelSort::Record(CommandList* pCmdList, const ParallelSortConstants* pDirectConstants, Buffer* pKeyCount, Buffer* pKeys,
                              Buffer* pPayload)
    {
        // Fails both ways, for a missing payload and for an unexpected one, since the scatter
        // signature either has the payload slots or lacks them.
        Assert(AssertLevel::Critical, (pPayload != nullptr) == m_hasPayload, L"The payload setup is incorrect.");
        const RenderModuleEnvironment& env = GetRenderModuleEnvironment();

        // These bindings are the same for each digit, so they are set once; only the root
        // constants of the set-up pass change inside the loop.
        if (m_indirect)
        {
            m_setup.pParameters->SetBufferSRV(pKeyCount, 0);
            m_setup.pParameters->SetBufferUAV(m_pIndirectConstants, 0);
            m_setup.pParameters->SetBufferUAV(m_pIndirectCountScatter, 1);
            m_setup.pParameters->SetBufferUAV(m_pIndirectReduceScan, 2);
        }

        // Source and destination of the first digit. Without a payload both payload pointers stay
        // unused, though they are still swapped.
        Buffer* pSrcKeys    = pKeys;
        Buffer* pDstKeys    = m_pSortScratch;
        Buffer* pSrcPayload = pPayload;
        Buffer* pDstPayload = m_pPayloadScratch;

        for (uint32_t iteration = 0; iteration < kParallelSortIterations; ++iteration)
        {
            // Going from the lowest digit up works only because the scatter is stable: keys with
            // equal digits keep the order that the earlier digits gave them. With 4 bits per pass
            // the shifts would run 0, 4, 8 and so on.
            const uint32_t    shift = iteration * kParallelSortBitsPerPass;
            BufferAddressInfo constantAddress;
            // Both stay 0 in indirect mode, where run takes the group counts from the argument
            // buffers.
            uint32_t          groups     = 0;
            uint32_t          scanValues = 0;

            // [1] Constants of this digit.
            if (m_indirect)
            {
                const ParallelSortSetupConstants setup{ kParallelSortMaxThreadGroups, shift };
                const BufferAddressInfo          setupAddress = env.AllocConstantBuffer(sizeof(setup), &setup);
                m_setup.pParameters->UpdateRootConstantBuffer(&setupAddress, 0);
                m_setup.pParameters->Bind(pCmdList, m_setup.pPipeline.get());
                SetPipelineState(pCmdList, m_setup.pPipeline.get());
                // One group is enough, as it only writes the constants and the two argument
                // records for this digit.
                Dispatch(pCmdList, 1, 1, 1);

                // The set-up writes must be finished and visible before the passes read these
                // buffers as dispatch arguments and constants. Step 7 undoes the transitions.
                const Barrier toRead[] = {
                    Barrier::Transition(m_pIndirectCountScatter->GetResource(), ResourceState::UnorderedAccess, ResourceState::IndirectArgument),
                    Barrier::Transition(m_pIndirectReduceScan->GetResource(), ResourceState::UnorderedAccess, ResourceState::IndirectArgument),
                    Barrier::Transition(m_pIndirectConstants->GetResource(), ResourceState::UnorderedAccess,
                                        ResourceState::ConstantBufferResource),
                };
                ResourceBarrier(pCmdList, 3, toRead);
                constantAddress = m_pIndirectConstants->GetAddressInfo();
            }
            else
            {
                // Only the shift differs between digits. A separate allocation per digit leaves
                // the constants of the dispatches already recorded untouched.
                ParallelSortConstants constants = *pDirectConstants;
                constants.Shift                 = shift;
                constantAddress                 = env.AllocConstantBuffer(sizeof(constants), &constants);
                groups                          = constants.NumThreadGroups;
                scanValues                      = constants.NumScanValues;
            }

            // Picks the parameter set of this pass and digit and points it at the current
            // constants. Nothing reaches the command list yet: the caller fills the UAV slots
            // first, then run binds the set.
            auto bind = [&](Pass pass) -> ParameterSet* {
                PassObjects& objects = m_passes[pass][iteration];
                objects.pParameters->UpdateRootConstantBuffer(&constantAddress, 0);
                return objects.pParameters.get();
            };
            // A null pIndirectArgs selects the direct dispatch. The passes below hand over the
            // argument buffers in both modes, relying on those being null in direct mode because
            // Create makes them only for indirect sorts.
            auto run = [&](Pass pass, ParameterSet* pParameters, Buffer* pIndirectArgs, uint32_t directGroups) {
                const PipelineObject* pPipeline = m_passes[pass][iteration].pPipeline.get();
                pParameters->Bind(pCmdList, pPipeline);
                SetPipelineState(pCmdList, pPipeline);
                if (pIndirectArgs == nullptr)
                    Dispatch(pCmdList, directGroups, 1, 1);
                else
                    ExecuteIndirect(pCmdList, m_pIndirectWorkload.get(), pIndirectArgs, 1, 0);
            };

            // [2] Count: per-group digit histograms.
            {
                // The previous digit's scatter wrote these keys and read the offsets in
                // m_pScratch. Both must be done before the keys are counted and the scratch is
                // overwritten.
                const Barrier barriers[] = { Barrier::UAV(pSrcKeys->GetResource()), Barrier::UAV(m_pScratch->GetResource()) };
                ResourceBarrier(pCmdList, 2, barriers);
                ParameterSet* pSet = bind(kCountPass);
                pSet->SetBufferUAV(pSrcKeys, 0);
                pSet->SetBufferUAV(m_pScratch, 1);
                run(kCountPass, pSet, m_pIndirectCountScatter, groups);
            }
            // [3] Reduce: partial sums of each digit's group counts.
            {
                const Barrier barriers[] = { Barrier::UAV(m_pScratch->GetResource()), Barrier::UAV(m_pReducedScratch->GetResource()) };
                ResourceBarrier(pCmdList, 2, barriers);
                ParameterSet* pSet = bind(kReducePass);
                pSet->SetBufferUAV(m_pScratch, 0);
                pSet->SetBufferUAV(m_pReducedScratch, 1);
                // Runs one group per partial sum, so the direct count is NumScanValues and not the
                // number of key groups.
                run(kReducePass, pSet, m_pIndirectReduceScan, scanValues);
            }
            // [4] Scan of the partial sums, one group.
            {
                const Barrier barrier = Barrier::UAV(m_pReducedScratch->GetResource());
                ResourceBarrier(pCmdList, 1, &barrier);
                ParameterSet* pSet = bind(kScanPass);
                pSet->SetBufferUAV(m_pReducedScratch, 0);
                // The same buffer sits in both slots: the scan replaces the partial sums in place.
                pSet->SetBufferUAV(m_pReducedScratch, 1);
                // The explicit null forces a direct dispatch in indirect mode too, because this
                // pass is one group whatever the key count.
                run(kScanPass, pSet, nullptr, 1);
            }
            // [5] Scan-add: every group's output offset per digit.
            {
                // Waits for the histograms from the count pass as well as the scanned sums, since
                // this pass combines the two.
                const Barrier barriers[] = { Barrier::UAV(m_pScratch->GetResource()), Barrier::UAV(m_pReducedScratch->GetResource()) };
                ResourceBarrier(pCmdList, 2, barriers);
                ParameterSet* pSet = bind(kScanAddPass);
                pSet->SetBufferUAV(m_pScratch, 0);
                // Also in place: the group counts in m_pScratch are replaced by the offsets that
                // the scatter reads.
                pSet->SetBufferUAV(m_pScratch, 1);
                pSet->SetBufferUAV(m_pReducedScratch, 2);
                run(kScanAddPass, pSet, m_pIndirectReduceScan, scanValues);
            }
            // [6] Stable scatter into the other buffer.
            {
                // The offsets must be complete before they are read. The destination is included
                // because the previous digit read from it as its source.
                std::vector<Barrier> barriers = { Barrier::UAV(pSrcKeys->GetResource()), Barrier::UAV(pDstKeys->GetResource()),
                                                  Barrier::UAV(m_pScratch->GetResource()) };
                if (m_hasPayload)
                {
                    barriers.push_back(Barrier::UAV(pSrcPayload->GetResource()));
                    barriers.push_back(Barrier::UAV(pDstPayload->GetResource()));
                }
                ResourceBarrier(pCmdList, static_cast<uint32_t>(barriers.size()), barriers.data());
                ParameterSet* pSet = bind(kScatterPass);
                pSet->SetBufferUAV(pSrcKeys, 0);
                pSet->SetBufferUAV(pDstKeys, 1);
                pSet->SetBufferUAV(m_pScratch, 2);
                if (m_hasPayload)
                {
                    pSet->SetBufferUAV(pSrcPayload, 3);
                    pSet->SetBufferUAV(pDstPayload, 4);
                }
                // Must use the same group count as the count pass: the offsets are stored per
                // group, so each group has to meet the same blocks its histogram was made from.
                run(kScatterPass, pSet, m_pIndirectCountScatter, groups);
            }

            // [7] The set-up pass writes these again for the next digit.
            if (m_indirect)
            {
                // This also runs after the last digit, which leaves the buffers in the state they
                // were created in, so the next Execute can start with the same barriers.
                const Barrier toWrite[] = {
                    Barrier::Transition(m_pIndirectCountScatter->GetResource(), ResourceState::IndirectArgument, ResourceState::UnorderedAccess),
                    Barrier::Transition(m_pIndirectReduceScan->GetResource(), ResourceState::IndirectArgument, ResourceState::UnorderedAccess),
                    Barrier::Transition(m_pIndirectConstants->GetResource(), ResourceState::ConstantBufferResource,
                                        ResourceState::UnorderedAccess),
                };
                ResourceBarrier(pCmdList, 3, toWrite);
            }

            // The buffer just written becomes the next source. After digit 0 the keys are in the
            // scratch buffer, after digit 1 back in pKeys, so the result ends in the caller's
            // buffers only with an even kParallelSortIterations.
            std::swap(pSrcKeys, pDstKeys);
            std::swap(pSrcPayload, pDstPayload);
        }

        // The last scatter wrote the caller's buffers: make them visible to what comes next.
        std::vector<Barrier> done = { Barrier::UAV(pKeys->GetResource()) };
        // The payload took the same number of swaps as the keys, so it ends in the caller's buffer
        // along with them.
        if (m_hasPayload)
            done.push_back(Barrier::UAV(pPayload->GetResource()));
        ResourceBarrier(pCmdList, static_cast<uint32_t>(done.size()), done.data());
    }

} // namespace vessra
