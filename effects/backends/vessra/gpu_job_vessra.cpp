/*
 * Holds effect jobs (clears, copies and compute dispatches) in a queue and later records them on a
 * framework command list. Scheduling copies a job into the context's array; execution walks that
 * array in order, and a job looks up its resource records by index, queues the barriers their
 * tracked states call for, flushes that batch and then issues its command. Compute jobs also write
 * views into a descriptor ring shared by the context's dispatches and take a parameter set from
 * lists chosen by the ring index. Unregistration comes after execution, because it returns
 * registered resources to their initial states and empties the records that queued jobs refer to.
 */
#include "gpu_job_vessra.h"

#include "backend_pipeline_vessra.h"
#include "backend_resource_vessra.h"

#include "core/assert.h"
#include "core/framework.h"
#include "render/buffer.h"
#include "render/command_list.h"
#include "render/dynamic_buffer_pool.h"
#include "render/gpu_resource.h"
#include "render/indirect_workload.h"
#include "render/parameter_set.h"
#include "render/pipeline_object.h"
#include "render/resource_view.h"
#include "render/root_signature.h"
#include "render/texture.h"

#include <algorithm>

namespace
{
    // Process-wide: unregistrations since the ring index last advanced.
    uint32_t g_unregistrations = 0;
} // namespace

namespace lumora
{
    using namespace vessra;

    // Restarts the count that decides when UnregisterResourcesVessra moves the ring index on. The
    // ring index itself stays where it is.
    void ResetUnregistrationCounterVessra() { g_unregistrations = 0; }

    // [SECTION] Barriers

    namespace
    {
        // True when current already includes every bit of wanted, so a resource in a combined
        // state needs no transition to one of its parts. With current 0b110, wanted 0b010 passes
        // and 0b011 fails. A wanted value of 0 passes for any current state.
        bool HasAllBits(LumResourceStates current, LumResourceStates wanted)
        {
            return (static_cast<uint32_t>(current) & static_cast<uint32_t>(wanted)) == static_cast<uint32_t>(wanted);
        }

        // An image registered twice in one dispatch (as a read and as a write entry) has one
        // tracked state: every registered record of it follows each barrier.
        void FollowTwins(BackendContextVessra* context, LumResourceInternal index, LumResourceStates state)
        {
            // Twins are matched by the framework resource pointer, not by index, since each
            // registration has its own index and record. The search covers the registered ranges
            // of all contexts in use, so a resource shared by two effects stays consistent in
            // both.
            const GPUResource* resource = context->resources[index].resource;
            for (uint32_t id = 0; id < GetMaxContextsVessra(); ++id)
            {
                const EffectContextVessra& slot = context->contexts[id];
                if (!slot.inUse)
                    continue;
                // Each context owns a block of kVessraResourcesPerContext records, and registered
                // ones fill it from the top down. With 100 per context, context 2 owns 200 to 299;
                // if nextRegisteredIndex is 296, the registered records are 297 to 299. When it
                // equals last, nothing is registered and the loop does not run.
                const uint32_t last = id * kVessraResourcesPerContext + kVessraResourcesPerContext - 1;
                for (uint32_t other = slot.nextRegisteredIndex + 1; other <= last; ++other)
                    if (context->resources[other].resource == resource)
                        context->resources[other].currentState = state;
            }
        }

        void QueueBarrier(BackendContextVessra* context, CommandList* commandList, const Barrier& barrier)
        {
            // A full batch is recorded as it stands: the barriers keep their order.
            if (context->barrierCount == kVessraMaxQueuedBarriers)
                FlushBarriersVessra(context, commandList);
            // After a flush the count is 0 again, so the new barrier becomes the first of the next
            // batch and the index stays below kVessraMaxQueuedBarriers.
            context->barriers[context->barrierCount++] = barrier;
        }

        // Queues a transition from the tracked state to destination and makes newState the tracked
        // state. The caller passes both forms, and the next transition derives its before state
        // from currentState rather than from destination, so the two must describe the same state.
        void QueueTransition(BackendContextVessra* context, CommandList* commandList, LumResourceInternal index,
                             LumResourceStates newState, ResourceState destination)
        {
            BackendResourceVessra& record = context->resources[index];
            QueueBarrier(context, commandList,
                         Barrier::Transition(record.resource, GetVessraStateFromResourceState(record.currentState), destination));
            // Changed only after the barrier is built, because the barrier's before state is read
            // from the old value.
            record.currentState = newState;
            FollowTwins(context, index, newState);
        }
    } // namespace

    // Brings a resource to newState with the least work: a transition when bits are missing, a UAV
    // barrier when it is already writable, otherwise nothing. The barrier is only queued, so a
    // command that relies on it must be preceded by FlushBarriersVessra.
    void AddBarrierVessra(BackendContextVessra* context, CommandList* commandList, LumResourceInternal index,
                          LumResourceStates newState)
    {
        BackendResourceVessra* record = GetResourceRecordVessra(context, index);
        if (record == nullptr)
            return;
        if (HasAllBits(record->currentState, newState))
        {
            // Staying in the unordered-access state involves no transition, yet a later pass may
            // read or overwrite what an earlier one wrote. The UAV barrier makes it wait for those
            // writes; repeated read or copy states need no such ordering here.
            if (newState == LUM_RESOURCE_STATE_UNORDERED_ACCESS)
                QueueBarrier(context, commandList, Barrier::UAV(record->resource));
            return;
        }
        QueueTransition(context, commandList, index, newState, GetVessraStateFromResourceState(newState));
    }

    void FlushBarriersVessra(BackendContextVessra* context, CommandList* commandList)
    {
        // Callers flush without checking first, so an empty batch must record nothing.
        if (context->barrierCount == 0)
            return;
        ResourceBarrier(commandList, context->barrierCount, context->barriers);
        context->barrierCount = 0;
    }

    // [SECTION] Queue

    namespace
    {
        // Dividing an index by the block size gives the context that owns it: with 100 records per
        // context, index 250 belongs to context 2. Index 0 and negative values count as no
        // resource, so 0 does not match even context 0.
        bool IndexOfContext(LumResourceInternal index, uint32_t effectContextId)
        {
            return index > 0 && static_cast<uint32_t>(index) / kVessraResourcesPerContext == effectContextId;
        }

        // Used by PurgeContextJobsVessra to find the jobs to drop. One match is enough, so a copy
        // between two contexts goes when either of them is purged.
        bool JobNamesContext(const LumGpuJobDescription& job, uint32_t effectContextId)
        {
            switch (job.jobType)
            {
            case LUM_GPU_JOB_CLEAR_FLOAT:
                return IndexOfContext(job.clearJobDescriptor.target, effectContextId);
            case LUM_GPU_JOB_COPY:
                return IndexOfContext(job.copyJobDescriptor.src, effectContextId) ||
                       IndexOfContext(job.copyJobDescriptor.dst, effectContextId);
            case LUM_GPU_JOB_COMPUTE: {
                const LumComputeJobDescription& compute = job.computeJobDescriptor;
                // The four arrays are searched over their full length, not up to the pipeline's
                // binding counts, so an entry beyond those counts also ties the job to the
                // context.
                for (uint32_t i = 0; i < LUM_MAX_BINDINGS; ++i)
                    if (IndexOfContext(compute.srvTextures[i], effectContextId) ||
                        IndexOfContext(compute.uavTextures[i], effectContextId) ||
                        IndexOfContext(compute.srvBuffers[i], effectContextId) ||
                        IndexOfContext(compute.uavBuffers[i], effectContextId))
                        return true;
                return false;
            }
            default:
                return false;
            }
        }
    } // namespace

    // Compacts the queue in place, keeping the remaining jobs in their scheduled order. With jobs
    // A, B, C and only B naming the context, A stays at 0, C moves to 1 and jobCount becomes 2.
    // Since kept never exceeds i, no job is overwritten before it has been examined.
    void PurgeContextJobsVessra(BackendContextVessra* context, uint32_t effectContextId)
    {
        uint32_t kept = 0;
        for (uint32_t i = 0; i < context->jobCount; ++i)
        {
            if (JobNamesContext(context->jobs[i], effectContextId))
                continue;
            if (kept != i)
                context->jobs[kept] = context->jobs[i];
            ++kept;
        }
        context->jobCount = kept;
    }

    // Stores a copy of the description, so the caller's struct may go away after the call. The
    // pipeline and root signature inside are copied as pointers and must stay valid until
    // ExecuteGpuJobsVessra has run the job. All contexts share the one array and its limit.
    LumErrorCode ScheduleGpuJobVessra(LumInterface* backendInterface, const LumGpuJobDescription* job)
    {
        BackendContextVessra* context = GetBackendContextVessra(backendInterface);
        if (context == nullptr || job == nullptr)
            return LUM_ERROR_INVALID_POINTER;
        // No command list here to run the queue on: a full queue refuses the job rather than
        // writing past its records.
        if (context->jobCount == GetMaxContextsVessra() * kVessraJobsPerContext)
        {
            LogError(L"LUMInterface: Vessra: the job queue is full (%u jobs); the job is dropped.", context->jobCount);
            return LUM_ERROR_OUT_OF_RANGE;
        }
        context->jobs[context->jobCount++] = *job;
        return LUM_OK;
    }

    // [SECTION] Clear and copy

    namespace
    {
        // Clears need a shader-visible and a CPU-side view of the same resource at the same
        // descriptor index, which is why gpuViews and cpuViews are always used as a pair here.
        // Jobs whose target has no record or no unordered-access descriptor record nothing.
        void ExecuteClearJob(BackendContextVessra* context, CommandList* commandList, const LumClearFloatJobDescription& job)
        {
            BackendResourceVessra* target = GetResourceRecordVessra(context, job.target);
            if (target == nullptr)
                return;
            if (target->uavDescriptorCount == 0)
            {
                LogError(L"LUMInterface: Vessra: %ls has no unordered-access view to clear.", target->resource->GetName().c_str());
                return;
            }
            SetAllResourceViewHeaps(commandList, context->viewAllocator.get());
            // If the target is already writable this queues a UAV barrier, so the clear is ordered
            // after earlier writes. The flush must follow at once, as the clear is recorded
            // directly below.
            AddBarrierVessra(context, commandList, job.target, LUM_RESOURCE_STATE_UNORDERED_ACCESS);
            FlushBarriersVessra(context, commandList);

            // Registered textures get no views when registered; their first view is written here.
            if (const Texture* texture = target->resource->GetTexture())
            {
                // Rounds the index down to the start of its context's block, which also yields the
                // context number. With 100 records per context, target 297 gives base 200 and
                // context 2; if that context's nextRegisteredIndex is 296, 297 lies above it and
                // is a registered resource.
                const uint32_t base = job.target - job.target % kVessraResourcesPerContext;
                const bool registered = static_cast<uint32_t>(job.target) > context->contexts[base / kVessraResourcesPerContext].nextRegisteredIndex;
                if (registered)
                {
                    // Asks for the write dimension, which differs from the read dimension for cube
                    // maps. The view covers mip 0 only, so that is the level cleared.
                    const TextureDimension dimension = GetViewDimensionVessra(texture->GetDesc(), target->description.usage, true);
                    context->gpuViews->BindTextureResource(target->resource, texture->GetDesc(), ResourceViewType::TextureUAV,
                                                           dimension, 0, -1, -1, target->uavDescriptor);
                    context->cpuViews->BindTextureResource(target->resource, texture->GetDesc(), ResourceViewType::TextureUAV,
                                                           dimension, 0, -1, -1, target->uavDescriptor);
                }
            }
            ClearUavFloatVessra(commandList, target->resource, *context->gpuViews, *context->cpuViews, target->uavDescriptor,
                                job.color);
        }

        void ExecuteCopyJob(BackendContextVessra* context, CommandList* commandList, const LumCopyJobDescription& job)
        {
            BackendResourceVessra* source      = GetResourceRecordVessra(context, job.src);
            BackendResourceVessra* destination = GetResourceRecordVessra(context, job.dst);
            if (source == nullptr || destination == nullptr)
                return;
            // The source is transitioned with an explicit CopySource state instead of going
            // through AddBarrierVessra, which would derive the framework state from the effect's
            // state. Both barriers are flushed together before the copy.
            if (!HasAllBits(source->currentState, LUM_RESOURCE_STATE_COPY_SRC))
                QueueTransition(context, commandList, job.src, LUM_RESOURCE_STATE_COPY_SRC, ResourceState::CopySource);
            AddBarrierVessra(context, commandList, job.dst, LUM_RESOURCE_STATE_COPY_DEST);
            FlushBarriersVessra(context, commandList);

            // The destination alone decides between a buffer and a texture copy, so source and
            // destination must be of the same kind.
            if (destination->resource->GetOwnerType() == OwnerType::Buffer)
            {
                const BufferCopyDesc copy(source->resource, destination->resource);
                CopyBufferRegion(commandList, &copy);
            }
            else
            {
                const TextureCopyDesc copy(source->resource, destination->resource);
                CopyTextureRegion(commandList, &copy);
            }
        }
    } // namespace

    // [SECTION] Compute

    namespace
    {
        // Largest slot + elements over a table's bindings: the ring entries it takes (0: none).
        uint32_t TableSize(const LumResourceBinding* bindings, uint32_t count, uint32_t slotOffset)
        {
            uint32_t size = 0;
            // Bindings may leave gaps and come in any order, so the size follows the highest slot
            // used, not the sum of counts. Slots 0 (1 element) and 2 (3 elements) give max(1, 5) =
            // 5 entries. The subtraction is unsigned, so no slotIndex may lie below slotOffset.
            for (uint32_t i = 0; i < count; ++i)
                size = std::max(size, bindings[i].slotIndex - slotOffset + bindings[i].bindCount);
            return size;
        }

        // The table's first ring entry; one threshold for every table, so no table runs past the ring.
        uint32_t ReserveTable(BackendContextVessra* context, uint32_t size)
        {
            // A table must be contiguous, so one that does not fit in the remainder starts again
            // at 0 and the tail is left unused. With a ring of 1000 and an offset of 990, a table
            // of 20 gets base 0 and the offset becomes 20; at offset 980 it still fits exactly.
            if (context->descriptorRingOffset + size > context->descriptorRingSize)
                context->descriptorRingOffset = 0;
            const uint32_t base = context->descriptorRingOffset;
            context->descriptorRingOffset += size;
            return base;
        }

        // Gives each dispatch under one ring index its own parameter set, so a later dispatch does
        // not rewrite the set an earlier one was recorded with. The record's list keeps ownership;
        // the caller gets a plain pointer.
        ParameterSet* NextParameterSet(BackendContextVessra* context, PipelineRecordVessra& record, RootSignature* rootSignature)
        {
            // The first use under a new ring index starts again at set 0 and reuses the sets made
            // when that index was last current. If three dispatches made sets 0 to 2 then, the
            // next three take the same ones, and a fourth adds set 3.
            if (record.lastRingIndex != context->ringIndex)
            {
                record.lastRingIndex = context->ringIndex;
                record.nextSet       = 0;
            }
            auto& sets = record.parameterSets[context->ringIndex];
            if (record.nextSet == sets.size())
                sets.push_back(ParameterSet::CreateParameterSet(rootSignature, context->ringViews.get()));
            return sets[record.nextSet++].get();
        }

        // A sampled-texture entry without a resource binds the backend's null texture, so that the
        // ring slot holds no view of something that may be gone.
        void BindNullTexture(BackendContextVessra* context, uint32_t position)
        {
            const Texture* texture = GetNullTextureVessra();
            // The position counts from the start of the ring, with the table's base already added.
            context->ringViews->BindTextureResource(texture->GetResource(), texture->GetDesc(), ResourceViewType::TextureSRV,
                                                    TextureDimension::Texture2D, -1, -1, -1, position);
        }

        // Records one dispatch: views and transitions are gathered table by table, the barriers
        // flushed together, then constants, pipeline and parameter set bound. The opening checks
        // return before anything is queued or reserved, so a rejected job leaves tracked states
        // and the ring untouched.
        void ExecuteComputeJob(BackendContextVessra* context, CommandList* commandList, const LumComputeJobDescription& job)
        {
            const LumPipelineState& pipeline = job.pipeline;
            auto* record        = static_cast<PipelineRecordVessra*>(pipeline.pipeline);
            auto* rootSignature = static_cast<RootSignature*>(pipeline.rootSignature);
            if (record == nullptr || rootSignature == nullptr || pipeline.srvTextureCount > LUM_MAX_BINDINGS ||
                pipeline.uavTextureCount > LUM_MAX_BINDINGS || pipeline.srvBufferCount > LUM_MAX_BINDINGS ||
                pipeline.uavBufferCount > LUM_MAX_BINDINGS || pipeline.constCount > LUM_MAX_CONSTANT_BUFFERS)
                return;

            // 1-2. Heaps and the parameter set.
            SetAllResourceViewHeaps(commandList, context->viewAllocator.get());
            ParameterSet* set = NextParameterSet(context, *record, rootSignature);

            // Entries are taken in one running sequence over all bindings and elements of a table,
            // so a binding after an array reads its own entry.

            // 3. Sampled textures.
            if (pipeline.srvTextureCount > 0)
            {
                const uint32_t base = ReserveTable(context, TableSize(pipeline.srvTextureBindings, pipeline.srvTextureCount, 0));
                // Points this table of the set at its reserved part of the ring, so a shader slot
                // s reads ring entry base + s.
                set->SetExternalViewOffset(BindingType::TextureSRV, base);
                uint32_t k = 0;
                for (uint32_t i = 0; i < pipeline.srvTextureCount; ++i)
                {
                    const LumResourceBinding& binding = pipeline.srvTextureBindings[i];
                    // k walks the job's array while m walks the elements of one binding. With
                    // bindings at slot 0 (3 elements) and slot 4 (1 element), entries 0 to 2 land
                    // at base + 0 to 2 and entry 3 at base + 4. The limit on k keeps large bind
                    // counts from reading past the job's arrays, and continue still advances both
                    // counters.
                    for (uint32_t m = 0; m < binding.bindCount && k < LUM_MAX_BINDINGS; ++m, ++k)
                    {
                        const uint32_t         position = base + binding.slotIndex + m;
                        BackendResourceVessra* entry    = GetResourceRecordVessra(context, job.srvTextures[k]);
                        const Texture*         texture  = entry != nullptr ? entry->resource->GetTexture() : nullptr;
                        if (texture == nullptr)
                        {
                            BindNullTexture(context, position);
                            continue;
                        }
                        // Only a resource lacking the read state is transitioned, so a texture
                        // bound to several slots gets one barrier: the first call updates the
                        // tracked state that later entries test.
                        if (!HasAllBits(entry->currentState, LUM_RESOURCE_STATE_COMPUTE_READ))
                            QueueTransition(context, commandList, job.srvTextures[k], LUM_RESOURCE_STATE_COMPUTE_READ,
                                            ResourceState::NonPixelShaderResource);
                        context->ringViews->BindTextureResource(entry->resource, texture->GetDesc(), ResourceViewType::TextureSRV,
                                                                GetViewDimensionVessra(texture->GetDesc(), entry->description.usage, false),
                                                                -1, -1, -1, position);
                    }
                }
            }

            // 4. Storage textures, one barrier per resource.
            if (pipeline.uavTextureCount > 0)
            {
                const uint32_t base =
                    ReserveTable(context, TableSize(pipeline.uavTextureBindings, pipeline.uavTextureCount, kVessraUavBindingOffset));
                set->SetExternalViewOffset(BindingType::TextureUAV, base);
                uint32_t k = 0;
                for (uint32_t i = 0; i < pipeline.uavTextureCount; ++i)
                {
                    const LumResourceBinding& binding = pipeline.uavTextureBindings[i];
                    for (uint32_t m = 0; m < binding.bindCount && k < LUM_MAX_BINDINGS; ++m, ++k)
                    {
                        const LumResourceInternal index   = job.uavTextures[k];
                        BackendResourceVessra*    entry   = GetResourceRecordVessra(context, index);
                        const Texture*            texture = entry != nullptr ? entry->resource->GetTexture() : nullptr;
                        if (texture == nullptr)
                            continue;
                        // A texture may appear several times, for example once per mip. Only its
                        // first entry queues a barrier; a second call would find it already
                        // writable and add a needless UAV barrier. For indices 7, 7, 9 the
                        // barriers come at k = 0 and k = 2.
                        if (std::find(job.uavTextures, job.uavTextures + k, index) == job.uavTextures + k)
                            AddBarrierVessra(context, commandList, index, LUM_RESOURCE_STATE_UNORDERED_ACCESS);
                        // Each entry binds the single mip the job names for it, so one texture can
                        // be written at several levels in a dispatch. Slots of writable bindings
                        // include kVessraUavBindingOffset, which is removed to give the place
                        // within the table, matching how TableSize measured it.
                        context->ringViews->BindTextureResource(
                            entry->resource, texture->GetDesc(), ResourceViewType::TextureUAV,
                            GetViewDimensionVessra(texture->GetDesc(), entry->description.usage, true),
                            static_cast<int32_t>(job.uavTextureMips[k]), -1, -1, base + binding.slotIndex - kVessraUavBindingOffset + m);
                    }
                }
            }

            // 5. Read-only buffers.
            if (pipeline.srvBufferCount > 0)
            {
                const uint32_t base = ReserveTable(context, TableSize(pipeline.srvBufferBindings, pipeline.srvBufferCount, 0));
                set->SetExternalViewOffset(BindingType::BufferSRV, base);
                uint32_t k = 0;
                for (uint32_t i = 0; i < pipeline.srvBufferCount; ++i)
                {
                    const LumResourceBinding& binding = pipeline.srvBufferBindings[i];
                    for (uint32_t m = 0; m < binding.bindCount && k < LUM_MAX_BINDINGS; ++m, ++k)
                    {
                        BackendResourceVessra* entry  = GetResourceRecordVessra(context, job.srvBuffers[k]);
                        const Buffer*          buffer = entry != nullptr ? entry->resource->GetBuffer() : nullptr;
                        if (buffer == nullptr)
                            continue;
                        if (!HasAllBits(entry->currentState, LUM_RESOURCE_STATE_COMPUTE_READ))
                            QueueTransition(context, commandList, job.srvBuffers[k], LUM_RESOURCE_STATE_COMPUTE_READ,
                                            ResourceState::NonPixelShaderResource);
                        const BufferDesc& desc = buffer->GetDesc();
                        // A structured buffer is viewed whole, as Size / Stride elements: 4096
                        // bytes with a stride of 16 give 256. A stride of 0 would divide by zero,
                        // so -1 is passed as the count instead.
                        context->ringViews->BindBufferResource(entry->resource, desc, ResourceViewType::BufferSRV, 0,
                                                               desc.Stride != 0 ? static_cast<int32_t>(desc.Size / desc.Stride) : -1,
                                                               base + binding.slotIndex + m);
                    }
                }
            }

            // 6. Read-write buffers.
            if (pipeline.uavBufferCount > 0)
            {
                const uint32_t base =
                    ReserveTable(context, TableSize(pipeline.uavBufferBindings, pipeline.uavBufferCount, kVessraUavBindingOffset));
                set->SetExternalViewOffset(BindingType::BufferUAV, base);
                uint32_t k = 0;
                for (uint32_t i = 0; i < pipeline.uavBufferCount; ++i)
                {
                    const LumResourceBinding& binding = pipeline.uavBufferBindings[i];
                    for (uint32_t m = 0; m < binding.bindCount && k < LUM_MAX_BINDINGS; ++m, ++k)
                    {
                        const LumResourceInternal index  = job.uavBuffers[k];
                        BackendResourceVessra*    entry  = GetResourceRecordVessra(context, index);
                        const Buffer*             buffer = entry != nullptr ? entry->resource->GetBuffer() : nullptr;
                        if (buffer == nullptr)
                            continue;
                        // As with storage textures, a buffer bound to several slots gets its
                        // barrier at the first one only.
                        if (std::find(job.uavBuffers, job.uavBuffers + k, index) == job.uavBuffers + k)
                            AddBarrierVessra(context, commandList, index, LUM_RESOURCE_STATE_UNORDERED_ACCESS);
                        const BufferDesc& desc = buffer->GetDesc();
                        context->ringViews->BindBufferResource(entry->resource, desc, ResourceViewType::BufferUAV, 0,
                                                               desc.Stride != 0 ? static_cast<int32_t>(desc.Size / desc.Stride) : -1,
                                                               base + binding.slotIndex - kVessraUavBindingOffset + m);
                    }
                }
            }

            // 7. Indirect arguments.
            const auto*            workload  = reinterpret_cast<const IndirectWorkload*>(pipeline.cmdSignature);
            BackendResourceVessra* arguments = nullptr;
            // A command signature makes the dispatch indirect; without one, arguments stays null
            // and the group counts come from the job.
            if (workload != nullptr)
            {
                arguments = GetResourceRecordVessra(context, job.cmdArgument);
                if (arguments == nullptr || arguments->resource->GetBuffer() == nullptr)
                {
                    // The table transitions above are already queued and their tracked states
                    // changed, so they are recorded even though the dispatch is dropped.
                    FlushBarriersVessra(context, commandList);
                    LogError(L"LUMInterface: Vessra: an indirect dispatch names no argument buffer; it is skipped.");
                    return;
                }
                if (!HasAllBits(arguments->currentState, LUM_RESOURCE_STATE_INDIRECT_ARGUMENT))
                    QueueTransition(context, commandList, job.cmdArgument, LUM_RESOURCE_STATE_INDIRECT_ARGUMENT,
                                    ResourceState::IndirectArgument);
            }

            // 8. One batch of barriers before the dispatch.
            FlushBarriersVessra(context, commandList);

            // 9. Constant blocks, from the framework's per-frame pool.
            DynamicBufferPool* constants = GetDynamicBufferPool();
            for (uint32_t i = 0; i < pipeline.constCount; ++i)
            {
                const LumConstantBuffer& block = job.cbs[i];
                // Counts are in 32-bit words and capped at the maximum block size: 6 words give a
                // range of 24 bytes.
                const uint32_t bytes = std::min(block.num32BitEntries, LUM_MAX_CONSTANT_BUFFER_WORDS) * static_cast<uint32_t>(sizeof(uint32_t));
                // An empty block still binds a valid range.
                const uint32_t range = bytes != 0 ? bytes : DynamicBufferPool::kAllocationAlignment;
                set->SetRootConstantBufferResource(constants->GetResource(), range, i);
                // Each block gets a fresh allocation per dispatch, so constants of earlier
                // dispatches on this list are not overwritten. The same i selects the root
                // constant buffer in both calls on the set.
                const BufferAddressInfo address = constants->AllocConstantBuffer(range, block.data);
                set->UpdateRootConstantBuffer(&address, i);
            }

            // 10-11. Bind and dispatch.
            SetPipelineState(commandList, record->pipelineObject.get());
            set->Bind(commandList, record->pipelineObject.get());
            // Indirect dispatches run a single command, read at cmdArgumentOffset in the argument
            // buffer.
            if (workload != nullptr)
                ExecuteIndirect(commandList, workload, arguments->resource->GetBuffer(), 1, job.cmdArgumentOffset);
            else
                Dispatch(commandList, job.dimensions[0], job.dimensions[1], job.dimensions[2]);
        }
    } // namespace

    // Runs the queue in scheduling order, which matters because each job's barriers start from the
    // states the previous jobs left. A null context or command list returns before the loop,
    // leaving the queue intact for a later call.
    LumErrorCode ExecuteGpuJobsVessra(LumInterface* backendInterface, LumCommandList commandList)
    {
        BackendContextVessra* context = GetBackendContextVessra(backendInterface);
        if (context == nullptr || commandList == nullptr)
            return LUM_ERROR_INVALID_POINTER;
        auto* list = static_cast<CommandList*>(commandList);
        for (uint32_t i = 0; i < context->jobCount; ++i)
        {
            const LumGpuJobDescription& job = context->jobs[i];
            switch (job.jobType)
            {
            case LUM_GPU_JOB_CLEAR_FLOAT: ExecuteClearJob(context, list, job.clearJobDescriptor); break;
            case LUM_GPU_JOB_COPY:        ExecuteCopyJob(context, list, job.copyJobDescriptor); break;
            case LUM_GPU_JOB_COMPUTE:     ExecuteComputeJob(context, list, job.computeJobDescriptor); break;
            default:                      break;
            }
        }
        // Records barriers that are still waiting in the batch when no job flushed them, as can
        // happen after AddBarrierVessra calls with an empty queue.
        FlushBarriersVessra(context, list);
        context->jobCount = 0;
        return LUM_OK;
    }

    // [SECTION] Unregistration

    LumErrorCode UnregisterResourcesVessra(LumInterface* backendInterface, LumCommandList commandList, uint32_t effectContextId)
    {
        BackendContextVessra* context = GetBackendContextVessra(backendInterface);
        if (context == nullptr || commandList == nullptr)
            return LUM_ERROR_INVALID_POINTER;
        if (effectContextId >= GetMaxContextsVessra() || !context->contexts[effectContextId].inUse)
            return LUM_ERROR_INVALID_ARGUMENT;
        auto*                list = static_cast<CommandList*>(commandList);
        EffectContextVessra& slot = context->contexts[effectContextId];
        const uint32_t       last = effectContextId * kVessraResourcesPerContext + kVessraResourcesPerContext - 1;

        // States are restored while the records still exist. Twins cost one transition: restoring
        // the first updates the second's tracked state too, so if both began in the same read
        // state the second adds nothing.
        for (uint32_t index = slot.nextRegisteredIndex + 1; index <= last; ++index)
            if (context->resources[index].resource != nullptr)
                AddBarrierVessra(context, list, static_cast<LumResourceInternal>(index), context->resources[index].initialState);
        FlushBarriersVessra(context, list);
        // The records name the caller's resources only for one dispatch.
        for (uint32_t index = slot.nextRegisteredIndex + 1; index <= last; ++index)
            context->resources[index] = {};
        // Setting both counters to the top of the block marks the registered range as empty, ready
        // for the next dispatch's registrations.
        slot.nextRegisteredIndex         = last;
        slot.nextRegisteredUavDescriptor = last;

        // The ring index moves once per round of live contexts. With two live, the first call
        // makes the count 1 and the second makes it 2, which resets it and advances the index.
        // Calls are counted, not distinct contexts, and >= still triggers if a context was
        // destroyed mid-round.
        if (++g_unregistrations >= GetLiveContextCountVessra())
        {
            g_unregistrations  = 0;
            context->ringIndex = (context->ringIndex + 1) % kVessraParameterSetLists;
        }
        return LUM_OK;
    }

} // namespace lumora
