/*
 * Sorts 32-bit keys, and optionally a 32-bit payload per key, on the GPU with a radix sort that
 * handles LUM_PARALLELSORT_BITS_PER_PASS bits per iteration, lowest bits first. Create checks the
 * description, opens a backend context and makes the scratch buffers and pipelines, undoing its
 * work on failure. Dispatch registers the caller's buffers, schedules five compute passes per
 * iteration over a shared binding table that it retargets as it goes, swaps source and destination
 * after each iteration, and hands the queued jobs to the caller's command list. Destroy ends the
 * context, so the order is create, dispatch as often as needed, destroy.
 */
#include "lum_parallelsort.h"

#include "lum_effect_helpers.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string_view>
#include <utility>

namespace
{
    // Resource ids: the index of the created-resource and binding tables.
    constexpr uint32_t kIdKeys                = 1;
    constexpr uint32_t kIdPayload             = 2;
    // Ids 3 to 8 are the buffers the context makes itself. Release walks exactly this range, so a
    // new owned buffer needs an id inside it or it would leak.
    constexpr uint32_t kIdSortScratch         = 3;
    constexpr uint32_t kIdPayloadScratch      = 4;
    constexpr uint32_t kIdScratch             = 5;
    constexpr uint32_t kIdReducedScratch      = 6;
    constexpr uint32_t kIdCountScatterArgs    = 7;
    constexpr uint32_t kIdReduceScanArgs      = 8;
    // Ids 10 to 18 are slots without a buffer of their own. Dispatch points them at the keys, the
    // payload or a scratch buffer before the passes that use them, which lets one shader binding
    // serve both directions of the swap.
    constexpr uint32_t kIdSumTable            = 10;
    constexpr uint32_t kIdReduceTable         = 11;
    constexpr uint32_t kIdScanSource          = 12;
    constexpr uint32_t kIdScanDest            = 13;
    constexpr uint32_t kIdScanScratch         = 14;
    constexpr uint32_t kIdSourceKeys          = 15;
    constexpr uint32_t kIdDestKeys            = 16;
    constexpr uint32_t kIdSourcePayloads      = 17;
    constexpr uint32_t kIdDestPayloads        = 18;
    constexpr uint32_t kResourceCount         = 19;
    constexpr uint32_t kConstantBlockId       = 0;

    // Must match the words WriteConstants fills; it sizes both the root constants of the pipelines
    // and the constant block of the context.
    constexpr uint32_t kConstantWords   = 8;
    // Covers the 32 key bits: 4 bits per pass give 8 iterations. The count has to be even, because
    // each iteration swaps source and destination and the result must end in the caller's buffer.
    constexpr uint32_t kIterations      = 32 / LUM_PARALLELSORT_BITS_PER_PASS;
    constexpr uint32_t kBinBytes        = 16 * sizeof(uint32_t); // 16 digit counts per block
    constexpr uint32_t kReduceSpan      = 512;                   // groups one reduce group folds
    constexpr uint32_t kArgumentBytes   = 3 * sizeof(uint32_t);
    constexpr uint32_t kElementStride   = 4;
    // The largest count whose byte size still fits 32 bits: 0x3FFFFFFF entries take 0xFFFFFFFC
    // bytes, and one more entry would wrap to 0.
    constexpr uint32_t kMaxEntries      = 0xFFFFFFFFu / sizeof(uint32_t);

    // The passes every iteration runs, in the order they are recorded.
    enum IterationPass : uint32_t
    {
        kSum,
        kReduce,
        kScan,
        kScanAdd,
        kScatter,
        kIterationPassCount,
    };
    // Indexed by IterationPass, like kPassLabels, so both arrays must keep the order of the enum.
    constexpr LumParallelSortPass kPassIds[kIterationPassCount] = { LUM_PARALLELSORT_PASS_SUM, LUM_PARALLELSORT_PASS_REDUCE,
                                                                    LUM_PARALLELSORT_PASS_SCAN, LUM_PARALLELSORT_PASS_SCAN_ADD,
                                                                    LUM_PARALLELSORT_PASS_SCATTER };
    constexpr std::u16string_view kPassLabels[kIterationPassCount] = { u"PARALLELSORT-SUM", u"PARALLELSORT-REDUCE", u"PARALLELSORT-SCAN",
                                                                       u"PARALLELSORT-SCAN_ADD", u"PARALLELSORT-SCATTER" };
    constexpr std::u16string_view kSetupLabel = u"PARALLELSORT-SETUPDINDIRECTARGS";

    constexpr LumBindingName kUavBufferNames[] = {
        { kIdCountScatterArgs, u"rw_count_scatter_args" }, { kIdReduceScanArgs, u"rw_reduce_scan_args" },
        { kIdSumTable, u"rw_sum_table" },                  { kIdReduceTable, u"rw_reduce_table" },
        { kIdScanSource, u"rw_scan_source" },              { kIdScanDest, u"rw_scan_dest" },
        { kIdScanScratch, u"rw_scan_scratch" },            { kIdSourceKeys, u"rw_source_keys" },
        { kIdDestKeys, u"rw_dest_keys" },                  { kIdSourcePayloads, u"rw_source_payloads" },
        { kIdDestPayloads, u"rw_dest_payloads" },
    };
    constexpr LumBindingName kConstantBufferNames[] = { { kConstantBlockId, u"cbParallelSort" } };
    constexpr LumBindingNameTables kBindingNames    = { { nullptr, 0 },
                                                        { nullptr, 0 },
                                                        { nullptr, 0 },
                                                        { kUavBufferNames, std::size(kUavBufferNames) },
                                                        { kConstantBufferNames, std::size(kConstantBufferNames) } };

    // The state behind the opaque public block. It is never constructed: create zeroes the block
    // and fills it in, so zero bytes must be a valid start for the members.
    struct ParallelSortContextPrivate
    {
        LumParallelSortContextDescription description;
        uint32_t                          effectContextId;
        LumDevice                         device;
        // Set once everything has been made; dispatch refuses and destroy does nothing while it is
        // false, which covers failed and already destroyed contexts.
        bool                              created;
        LumDeviceCapabilities             capabilities;
        LumConstantBuffer                 constants;
        LumPipelineState                  setupPipeline;
        LumPipelineState                  passPipelines[kIterationPassCount][kIterations];
        // Which pipeline states the backend made: only those are released.
        bool                              setupPipelineMade;
        bool                              passPipelinesMade[kIterationPassCount][kIterations];
        LumResourceInternal               createdResources[kResourceCount]; // LUM_RESOURCE_NONE until made
        LumResourceInternal               bindings[kResourceCount];
    };
    static_assert(sizeof(ParallelSortContextPrivate) <= sizeof(LumParallelSortContext), "the private state must fit the public block");
    static_assert(alignof(ParallelSortContextPrivate) <= alignof(LumParallelSortContext),
                  "the public block must be aligned for the private state");

    ParallelSortContextPrivate& Private(LumParallelSortContext* context) { return *reinterpret_cast<ParallelSortContextPrivate*>(context); }

    uint32_t PermutationOptions(const LumParallelSortContextDescription& description, const LumDeviceCapabilities& capabilities)
    {
        uint32_t options = 0;
        if (description.flags & LUM_PARALLELSORT_PAYLOAD_SORT)
            options |= LUM_PARALLELSORT_SHADER_PERMUTATION_HAS_PAYLOAD;
        // A wave size is forced where the device may pick between 32 and 64 lanes, and forcing one
        // needs shader model 6.6. A device reporting 64 to 64 fails the first test and keeps the
        // default variant.
        if (capabilities.waveLaneCountMin == 32 && capabilities.waveLaneCountMax == 64 &&
            capabilities.minimumSupportedShaderModel >= LUM_SHADER_MODEL_6_6)
            options |= LUM_PARALLELSORT_SHADER_PERMUTATION_FORCE_WAVE64;
        if (capabilities.fp16Supported)
            options |= LUM_PARALLELSORT_SHADER_PERMUTATION_ALLOW_FP16;
        return options;
    }

    // Describes a default-heap buffer that starts in unordered access state. For a buffer, width
    // is the size in bytes and height the stride of an element.
    LumCreateResourceDescription ScratchBuffer(const LumChar* name, uint32_t id, uint32_t bytes, LumResourceUsage usage)
    {
        LumCreateResourceDescription create = {};
        create.heapType                     = LUM_HEAP_TYPE_DEFAULT;
        create.resourceDescription.type     = LUM_RESOURCE_TYPE_BUFFER;
        create.resourceDescription.format   = LUM_SURFACE_FORMAT_UNKNOWN;
        create.resourceDescription.width    = bytes;
        create.resourceDescription.height   = kElementStride;
        create.resourceDescription.flags    = LUM_RESOURCE_FLAGS_NONE;
        create.resourceDescription.usage    = usage;
        create.initialState                 = LUM_RESOURCE_STATE_UNORDERED_ACCESS;
        create.name                         = name;
        create.id                           = id;
        return create;
    }

    // Releases the pipelines and buffers the backend made (newest resources last), ends the
    // backend context and zeroes the state, so that a second release makes no call.
    void Release(ParallelSortContextPrivate& state)
    {
        // This reference points into state, so the zeroing has to stay the last step: the release
        // calls still go through it.
        LumInterface& backend = state.description.backendInterface;
        if (state.setupPipelineMade)
            ReleaseEffectPipeline(&backend, &state.setupPipeline, state.effectContextId);
        for (uint32_t iteration = 0; iteration < kIterations; ++iteration)
            for (uint32_t pass = 0; pass < kIterationPassCount; ++pass)
                if (state.passPipelinesMade[pass][iteration])
                    ReleaseEffectPipeline(&backend, &state.passPipelines[pass][iteration], state.effectContextId);
        // Index 0 can be a resource this context made, so only the unset marker is skipped.
        for (uint32_t id = kIdSortScratch; id <= kIdReduceScanArgs; ++id)
            if (state.createdResources[id] != LUM_RESOURCE_NONE)
                backend.fpDestroyResource(&backend, state.createdResources[id]);
        backend.fpDestroyBackendContext(&backend, state.effectContextId);
        std::memset(&state, 0, sizeof(state));
    }

    LumErrorCode CreatePipeline(ParallelSortContextPrivate& state, uint32_t pass, std::u16string_view label, bool indirect,
                                uint32_t options, LumPipelineState& out)
    {
        LumInterface&              backend   = state.description.backendInterface;
        LumRootConstantDescription constants = { kConstantWords, LUM_BIND_STAGE_COMPUTE };
        LumPipelineDescription     pipeline  = {};
        pipeline.contextFlags                = state.description.flags;
        pipeline.rootConstants               = &constants;
        pipeline.rootConstantCount           = 1;
        pipeline.stage                       = LUM_BIND_STAGE_COMPUTE;
        pipeline.indirectWorkload            = indirect ? 1 : 0;
        // The view is copied without a terminator; the zeroed description supplies it, so a label
        // has to be shorter than the name array.
        std::copy(label.begin(), label.end(), pipeline.name);
        return backend.fpCreatePipeline(&backend, LUM_EFFECT_PARALLEL_SORT, pass, options, &pipeline, state.effectContextId, &out);
    }

    // Makes the buffers first, then the pipelines, and names their bindings last. It returns at
    // the first failure without cleaning up: what exists by then is recorded in state, and create
    // passes that to Release.
    LumErrorCode CreateAll(ParallelSortContextPrivate& state)
    {
        LumInterface&  backend    = state.description.backendInterface;
        const uint32_t maxEntries = state.description.maxEntries;
        const bool     indirect   = (state.description.flags & LUM_PARALLELSORT_INDIRECT_SORT) != 0;

        LumErrorCode result = backend.fpGetDeviceCapabilities(&backend, &state.capabilities);
        if (result != LUM_OK)
            return result;

        // Rounds up, so a partly filled block gets its own counts. With 512 keys per block, 513
        // entries need 2 blocks and 128 bytes of counts. The sum cannot wrap, because create
        // limits maxEntries to 0x3FFFFFFF.
        const uint32_t blocks        = (maxEntries + LUM_PARALLELSORT_BLOCK_SIZE - 1) / LUM_PARALLELSORT_BLOCK_SIZE;
        const uint32_t reducedBlocks = (blocks + LUM_PARALLELSORT_BLOCK_SIZE - 1) / LUM_PARALLELSORT_BLOCK_SIZE;
        const LumCreateResourceDescription buffers[] = {
            ScratchBuffer(u"ParallelSort_SortScratchBuffer", kIdSortScratch, maxEntries * 4, LUM_RESOURCE_USAGE_UAV),
            ScratchBuffer(u"ParallelSort_PayloadScratchBuffer", kIdPayloadScratch, maxEntries * 4, LUM_RESOURCE_USAGE_UAV),
            ScratchBuffer(u"ParallelSort_ScratchBuffer", kIdScratch, blocks * kBinBytes, LUM_RESOURCE_USAGE_UAV),
            ScratchBuffer(u"ParallelSort_ReducedScratchBuffer", kIdReducedScratch, reducedBlocks * kBinBytes, LUM_RESOURCE_USAGE_UAV),
            ScratchBuffer(u"ParallelSort_IndirectCountScatterArgsBuffer", kIdCountScatterArgs, kArgumentBytes,
                          LUM_RESOURCE_USAGE_UAV | LUM_RESOURCE_USAGE_INDIRECT),
            ScratchBuffer(u"ParallelSort_IndirectReduceScanArgsBuffer", kIdReduceScanArgs, kArgumentBytes,
                          LUM_RESOURCE_USAGE_UAV | LUM_RESOURCE_USAGE_INDIRECT),
        };
        for (const LumCreateResourceDescription& buffer : buffers)
        {
            if (!indirect && (buffer.id == kIdCountScatterArgs || buffer.id == kIdReduceScanArgs))
                continue;
            LumResourceInternal made = LUM_RESOURCE_NONE;
            result                   = backend.fpCreateResource(&backend, &buffer, state.effectContextId, &made);
            if (result != LUM_OK)
                return result;
            state.createdResources[buffer.id] = made;
        }
        std::copy(std::begin(state.createdResources), std::end(state.createdResources), std::begin(state.bindings));
        // Entries never made bind nothing.
        for (LumResourceInternal& binding : state.bindings)
            if (binding == LUM_RESOURCE_NONE)
                binding = 0;

        backend.fpGetDeviceCapabilities(&backend, &state.capabilities);
        const uint32_t options = PermutationOptions(state.description, state.capabilities);
        if (indirect)
        {
            result = CreatePipeline(state, LUM_PARALLELSORT_PASS_SETUP_INDIRECT_ARGS, kSetupLabel, false, options, state.setupPipeline);
            if (result != LUM_OK)
                return result;
            state.setupPipelineMade = true;
        }
        // Scan first: it alone stays a direct dispatch in indirect mode.
        constexpr IterationPass kCreationOrder[] = { kScan, kSum, kReduce, kScanAdd, kScatter };
        for (uint32_t iteration = 0; iteration < kIterations; ++iteration)
        {
            for (IterationPass pass : kCreationOrder)
            {
                // The indirect flag here must agree with the schedule calls in dispatch, where the
                // scan alone passes 0 as its argument buffer.
                result = CreatePipeline(state, kPassIds[pass], kPassLabels[pass], indirect && pass != kScan, options,
                                        state.passPipelines[pass][iteration]);
                if (result != LUM_OK)
                    return result;
                state.passPipelinesMade[pass][iteration] = true;
            }
        }

        // The tables name every binding the compiled passes carry.
        if (indirect)
            PatchResourceBindings(&state.setupPipeline, kBindingNames);
        for (uint32_t iteration = 0; iteration < kIterations; ++iteration)
            for (uint32_t pass = 0; pass < kIterationPassCount; ++pass)
                PatchResourceBindings(&state.passPipelines[pass][iteration], kBindingNames);
        return LUM_OK;
    }

    // The word order is the layout of cbParallelSort, so both sides must change together. Dispatch
    // calls this before each iteration, as just the shift differs between them: 0, 4, 8 and so on
    // up to 28 with 4 bits per pass.
    void WriteConstants(ParallelSortContextPrivate& state, const LumParallelSortGroupCounts& counts, uint32_t shiftBit)
    {
        uint32_t* words = state.constants.data;
        words[0]        = counts.numKeys;
        words[1]        = counts.numBlocksPerThreadGroup;
        words[2]        = counts.numThreadGroups;
        words[3]        = counts.numThreadGroupsWithAdditionalBlocks;
        words[4]        = counts.numReduceThreadgroupPerBin;
        words[5]        = counts.numScanValues;
        words[6]        = shiftBit;
        words[7]        = 0;
    }
}

// Splits the keys into blocks and the blocks over a capped number of thread groups. With blocks of
// 512 keys and a cap of 800 groups, 2073600 keys make 4050 blocks: 800 groups of 5 blocks, 50 of
// them with one more. Zero keys give no groups but still one reduce group per digit.
LumParallelSortGroupCounts lumParallelSortComputeGroupCounts(uint32_t numKeys)
{
    LumParallelSortGroupCounts counts = {};
    counts.numKeys                    = numKeys;
    // Divides before rounding up, because adding to numKeys first could wrap for counts near the
    // 32-bit limit.
    const uint32_t blocks             = numKeys / LUM_PARALLELSORT_BLOCK_SIZE + (numKeys % LUM_PARALLELSORT_BLOCK_SIZE != 0 ? 1 : 0);
    if (blocks < LUM_PARALLELSORT_MAX_THREAD_GROUPS)
    {
        counts.numThreadGroups         = blocks;
        counts.numBlocksPerThreadGroup = 1;
    }
    else
    {
        counts.numThreadGroups                     = LUM_PARALLELSORT_MAX_THREAD_GROUPS;
        counts.numBlocksPerThreadGroup             = blocks / LUM_PARALLELSORT_MAX_THREAD_GROUPS;
        counts.numThreadGroupsWithAdditionalBlocks = blocks % LUM_PARALLELSORT_MAX_THREAD_GROUPS;
    }
    // One reduce group folds up to 512 groups of a digit: 512 groups need 1, 586 groups need 2.
    counts.numReduceThreadgroupPerBin =
        counts.numThreadGroups < kReduceSpan ? 1 : (counts.numThreadGroups + kReduceSpan - 1) / kReduceSpan;
    counts.numScanValues = 16 * counts.numReduceThreadgroupPerBin;
    return counts;
}

// Zeroes the block right after the null tests, so destroy does nothing after a failed create. A
// live context must be destroyed first, as its handles would be lost here.
LumErrorCode lumParallelSortContextCreate(LumParallelSortContext* context, const LumParallelSortContextDescription* description)
{
    if (context == nullptr || description == nullptr)
        return LUM_ERROR_INVALID_POINTER;
    std::memset(context, 0, sizeof(LumParallelSortContext));
    const LumErrorCode interfaceCheck = CheckEffectInterface(description->backendInterface, LUM_NEEDS_RESOURCE_CREATION);
    if (interfaceCheck != LUM_OK)
        return interfaceCheck;
    // Zero-sized scratch buffers are no buffers at all, and a key scratch of 4 GiB or more has a
    // byte size that wraps in the 32-bit buffer width.
    if (description->maxEntries == 0 || description->maxEntries > kMaxEntries)
        return LUM_ERROR_INVALID_ARGUMENT;

    ParallelSortContextPrivate& state = Private(context);
    state.description                 = *description;
    LumInterface& backend             = state.description.backendInterface;
    state.device                      = backend.device;
    state.constants.num32BitEntries   = kConstantWords;
    // Zero can be a real resource index, so the zeroed table is not enough to tell made entries
    // from unset ones.
    std::fill(std::begin(state.createdResources), std::end(state.createdResources), LUM_RESOURCE_NONE);
    state.createdResources[0] = 0; // never assigned

    LumErrorCode result = backend.fpCreateBackendContext(&backend, &state.effectContextId);
    if (result != LUM_OK)
    {
        // No backend context exists yet, so Release, which would end one, is not the way out here.
        std::memset(&state, 0, sizeof(state));
        return result;
    }
    result = CreateAll(state);
    if (result != LUM_OK)
    {
        Release(state);
        return result;
    }
    state.created = true;
    return LUM_OK;
}

// Records one sort of the first numKeysToSort keys into the given command list, leaving the sorted
// keys, and the payload if enabled, in the caller's buffers. The checks come before anything is
// registered, so a rejected call changes no state.
LumErrorCode lumParallelSortContextDispatch(LumParallelSortContext* context, const LumParallelSortDispatchDescription* description)
{
    if (context == nullptr || description == nullptr)
        return LUM_ERROR_INVALID_POINTER;
    ParallelSortContextPrivate& state = Private(context);
    if (!state.created)
        return LUM_ERROR_NULL_DEVICE;
    // Keys past maxEntries would be written beyond the scratch buffers.
    if (description->numKeysToSort > state.description.maxEntries)
        return LUM_ERROR_OUT_OF_RANGE;
    const bool payload  = (state.description.flags & LUM_PARALLELSORT_PAYLOAD_SORT) != 0;
    const bool indirect = (state.description.flags & LUM_PARALLELSORT_INDIRECT_SORT) != 0;
    // A null buffer registers as index 0, which may be this context's own scratch.
    if (description->keyBuffer.resource == nullptr || (payload && description->payloadBuffer.resource == nullptr))
        return LUM_ERROR_INVALID_ARGUMENT;
    if (description->numKeysToSort == 0)
        return LUM_OK;

    LumInterface& backend = state.description.backendInterface;
    backend.fpRegisterResource(&backend, &description->keyBuffer, state.effectContextId, &state.bindings[kIdKeys]);
    if (payload)
        backend.fpRegisterResource(&backend, &description->payloadBuffer, state.effectContextId, &state.bindings[kIdPayload]);

    const LumParallelSortGroupCounts counts  = lumParallelSortComputeGroupCounts(description->numKeysToSort);
    // Points at the live bindings and constants, so the entries a pass needs must be written
    // before its schedule call.
    const LumEffectJobSources        sources = { &backend, state.bindings, kResourceCount, state.bindings, kResourceCount, &state.constants, 1 };
    LumResourceInternal*             b       = state.bindings;

    // Picks the dispatch kind for a pass. In indirect mode the groups argument is ignored unless
    // argumentsId is 0, which marks a pass that stays direct.
    const auto schedule = [&](const LumPipelineState& pipeline, uint32_t argumentsId, uint32_t groups) {
        if (indirect && argumentsId != 0)
            ScheduleIndirectDispatch(sources, pipeline, &state.createdResources[argumentsId], 0);
        else
            ScheduleDispatch(sources, pipeline, groups, 1);
    };

    if (indirect)
    {
        WriteConstants(state, counts, 0);
        // The setup job goes first, because the indirect jobs in the loop take their group counts
        // from the argument buffers.
        ScheduleDispatch(sources, state.setupPipeline, 1, 1);
    }

    // Source and destination are ids rather than bindings, so a swap redirects the next iteration.
    // Iteration 0 goes from the keys to the scratch and iteration 1 back again; after an even
    // count the result is in the keys.
    uint32_t sourceKeys = kIdKeys, destKeys = kIdSortScratch;
    uint32_t sourcePayload = kIdPayload, destPayload = kIdPayloadScratch;
    for (uint32_t iteration = 0; iteration < kIterations; ++iteration)
    {
        WriteConstants(state, counts, iteration * LUM_PARALLELSORT_BITS_PER_PASS);

        b[kIdSourceKeys] = b[sourceKeys];
        b[kIdSumTable]   = b[kIdScratch];
        schedule(state.passPipelines[kSum][iteration], kIdCountScatterArgs, counts.numThreadGroups);

        // kIdSumTable still points at the counts from the sum pass, which reduce folds into the
        // smaller table.
        b[kIdReduceTable] = b[kIdReducedScratch];
        schedule(state.passPipelines[kReduce][iteration], kIdReduceScanArgs, counts.numScanValues);

        // Scans the reduced table in place, with a single group, so source and destination are the
        // same buffer.
        b[kIdScanSource] = b[kIdReducedScratch];
        b[kIdScanDest]   = b[kIdReducedScratch];
        schedule(state.passPipelines[kScan][iteration], 0, 1);

        // Carries the scanned reduced totals back into the full table, again in place. The table
        // then tells scatter where each group's digits go, so scatter cannot run earlier.
        b[kIdScanSource]  = b[kIdScratch];
        b[kIdScanDest]    = b[kIdScratch];
        b[kIdScanScratch] = b[kIdReducedScratch];
        schedule(state.passPipelines[kScanAdd][iteration], kIdReduceScanArgs, counts.numScanValues);

        b[kIdSourceKeys]     = b[sourceKeys];
        b[kIdDestKeys]       = b[destKeys];
        b[kIdSumTable]       = b[kIdScratch];
        // Without the payload flag the slots take entry 0 in place of a caller's buffer, and the
        // swap below is skipped as well.
        b[kIdSourcePayloads] = payload ? b[sourcePayload] : b[0];
        b[kIdDestPayloads]   = payload ? b[destPayload] : b[0];
        schedule(state.passPipelines[kScatter][iteration], kIdCountScatterArgs, counts.numThreadGroups);

        std::swap(sourceKeys, destKeys);
        if (payload)
            std::swap(sourcePayload, destPayload);
    }

    const LumErrorCode result = ExecuteAndRelease(backend, description->commandList, state.effectContextId);
    return result;
}

// Ends a created context. Release zeroes the state, so a second call finds created false and
// returns LUM_OK without touching the backend.
LumErrorCode lumParallelSortContextDestroy(LumParallelSortContext* context)
{
    if (context == nullptr)
        return LUM_ERROR_INVALID_POINTER;
    ParallelSortContextPrivate& state = Private(context);
    if (!state.created)
        return LUM_OK;
    Release(state);
    return LUM_OK;
}
