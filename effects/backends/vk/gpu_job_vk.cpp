/*
 * Records queued clear, copy and compute jobs as Vulkan commands and tracks the state of the
 * resources they use. Scheduling stores a copy of the job; execution walks the queue in order,
 * looks resources up by index, queues the barriers, flushes them together and then records the
 * command. Resource records run ahead of the command buffer: AddBarrierVK updates currentState at
 * once, so a FlushBarriersVK must follow before a command relies on it. The end of a dispatch uses
 * the same barrier queue to return registered resources.
 */
#include "gpu_job_vk.h"

#include "backend_context_vk.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>

namespace lumora
{
    namespace
    {
        // Descriptor writes of one compute job: every element of every binding class at most.
        constexpr uint32_t kMaxImageWrites        = 2 * LUM_MAX_BINDINGS;
        // Constant blocks are written as buffer descriptors too, which is why they add to the two
        // classes of storage buffer.
        constexpr uint32_t kMaxBufferWrites       = 2 * LUM_MAX_BINDINGS + LUM_MAX_CONSTANT_BUFFERS;
        constexpr uint32_t kMaxWrites             = kMaxImageWrites + kMaxBufferWrites;
        // The three 32-bit group counts that vkCmdDispatchIndirect reads, 12 bytes in total.
        constexpr uint32_t kIndirectArgumentsSize = 3 * sizeof(uint32_t);

        // Looks up a job's resource when the job runs, not when it was scheduled. A record whose
        // handle has been cleared, as DestroyResourceVK does, counts as absent, so callers need a
        // single null test.
        BackendResourceVK* ResourceOf(BackendContextVK* context, LumResourceInternal index)
        {
            if (!IsValidResourceIndexVK(context, index))
                return nullptr;
            BackendResourceVK* resource = &context->resources[index];
            return resource->handle != nullptr ? resource : nullptr;
        }

        // Resources that already have their barrier in the job being recorded: an image bound to
        // several elements (a mip chain) needs one.
        struct JobBarrierSet
        {
            // One entry per possible descriptor write, plus one for the indirect argument buffer,
            // which needs a barrier but no descriptor.
            LumResourceInternal indices[kMaxWrites + 1];
            uint32_t count = 0;

            bool Contains(LumResourceInternal index) const
            {
                return std::find(indices, indices + count, index) != indices + count;
            }
            void Add(LumResourceInternal index)
            {
                // Adding an index twice changes nothing, and a full set ignores the new one, so
                // the array cannot be overrun.
                if (!Contains(index) && count < std::size(indices))
                    indices[count++] = index;
            }
        };

        uint32_t MipExtent(uint32_t size, uint32_t mip)
        {
            // The extent of a mip never drops below 1: 1080 at mip 3 is 135, while 5 at mip 3
            // would shift to 0 and becomes 1.
            return std::max(size >> mip, 1u);
        }

        // Must give the same layer count as the one CreateImage used, because clears and copies
        // address layers of that image. A cube with depth 12 has 12 layers, and one with depth 1
        // has 6.
        uint32_t LayersOf(const BackendResourceVK& resource)
        {
            const LumResourceDescription& description = resource.description;
            if (description.type == LUM_RESOURCE_TYPE_TEXTURE3D)
                return 1;
            if (description.type == LUM_RESOURCE_TYPE_TEXTURE_CUBE)
                return 6 * std::max(description.depth / 6, 1u);
            return std::max(description.depth, 1u);
        }

        VkImageAspectFlags AspectOf(const BackendResourceVK& resource)
        {
            return IsDepthTarget(resource) ? VK_IMAGE_ASPECT_DEPTH_BIT : VK_IMAGE_ASPECT_COLOR_BIT;
        }

        // A negative or NaN value fills zeroes; the conversion of those is undefined.
        uint32_t ClearValueToUint(float value)
        {
            // Written as a negated comparison so that NaN, for which each comparison is false,
            // ends up here as well.
            if (!(value >= 0.0f))
                return 0;
            // The bound is 2^32, which a float holds exactly; UINT32_MAX itself is not
            // representable and would round up to it. Smaller values are truncated, so 3.7 becomes
            // 3.
            if (value >= 4294967296.0f)
                return UINT32_MAX;
            return static_cast<uint32_t>(value);
        }

        // Clears a whole resource, that is every mip and layer of an image or the full length of a
        // buffer. The target is checked before a barrier is queued, so a refused job leaves its
        // state untouched.
        LumErrorCode ExecuteGpuJobClearVK(BackendContextVK* context, const LumClearFloatJobDescription& job,
                                          VkCommandBuffer commandBuffer)
        {
            BackendResourceVK* target = ResourceOf(context, job.target);
            if (target == nullptr)
                return LUM_ERROR_INVALID_ARGUMENT;
            // The colour clear cannot reach a depth aspect.
            if (!IsBuffer(*target) && IsDepthTarget(*target))
                return LUM_ERROR_INVALID_ARGUMENT;
            AddBarrierVK(context, job.target, LUM_RESOURCE_STATE_COPY_DEST, commandBuffer);
            FlushBarriersVK(context, commandBuffer);
            if (IsBuffer(*target))
            {
                // The fill repeats one 32-bit word, so a buffer takes the first colour component
                // alone, and as an integer: 1.0 writes the value 1, not the bit pattern of the
                // float. With VK_WHOLE_SIZE a tail shorter than 4 bytes is left as it was.
                context->vk.vkCmdFillBuffer(commandBuffer, static_cast<VkBuffer>(target->handle), 0, VK_WHOLE_SIZE,
                                            ClearValueToUint(job.color[0]));
                return LUM_OK;
            }
            VkClearColorValue color       = {};
            VkImageSubresourceRange range = { VK_IMAGE_ASPECT_COLOR_BIT, 0, target->description.mipCount, 0,
                                              LayersOf(*target) };
            std::memcpy(color.float32, job.color, sizeof(color.float32));
            // The layout named here must be the one the barrier above moved the image to, which is
            // what the copy destination state maps to.
            context->vk.vkCmdClearColorImage(commandBuffer, static_cast<VkImage>(target->handle),
                                             VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &color, 1, &range);
            return LUM_OK;
        }

        // Copies between two buffers, from a buffer to an image or between two images; from an
        // image to a buffer is refused. It also carries the uploads that CreateResourceVK queues
        // for resources with initial data.
        LumErrorCode ExecuteGpuJobCopyVK(BackendContextVK* context, const LumCopyJobDescription& job,
                                         VkCommandBuffer commandBuffer)
        {
            BackendResourceVK* src = ResourceOf(context, job.src);
            BackendResourceVK* dst = ResourceOf(context, job.dst);
            if (src == nullptr || dst == nullptr || (!IsBuffer(*src) && IsBuffer(*dst)))
                return LUM_ERROR_INVALID_ARGUMENT;
            AddBarrierVK(context, job.src, LUM_RESOURCE_STATE_COPY_SRC, commandBuffer);
            AddBarrierVK(context, job.dst, LUM_RESOURCE_STATE_COPY_DEST, commandBuffer);
            // Both barriers are queued first and go out in one command, ahead of the copy.
            FlushBarriersVK(context, commandBuffer);

            const LumResourceDescription& s = src->description;
            const LumResourceDescription& d = dst->description;
            if (IsBuffer(*src) && IsBuffer(*dst))
            {
                // The smaller of the two sizes, so neither buffer is exceeded. A staging buffer of
                // 256 bytes copied into a buffer of 1024 fills the first 256.
                VkBufferCopy region = { 0, 0, std::min(s.width, d.width) };
                context->vk.vkCmdCopyBuffer(commandBuffer, static_cast<VkBuffer>(src->handle),
                                            static_cast<VkBuffer>(dst->handle), 1, &region);
            }
            else if (IsBuffer(*src))
            {
                // Mip 0 of every layer; a 3D texture's depth is an extent, not layers.
                VkBufferImageCopy region = {};
                // The region starts out zeroed, and a zero row length and image height tell Vulkan
                // that the buffer is tightly packed. The source data must therefore have no
                // padding between rows, and its layers must follow one another.
                region.imageSubresource  = { AspectOf(*dst), 0, 0, LayersOf(*dst) };
                region.imageExtent       = { d.width, std::max(d.height, 1u),
                                       d.type == LUM_RESOURCE_TYPE_TEXTURE3D ? std::max(d.depth, 1u) : 1u };
                context->vk.vkCmdCopyBufferToImage(commandBuffer, static_cast<VkBuffer>(src->handle),
                                                   static_cast<VkImage>(dst->handle),
                                                   VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);
            }
            else
            {
                const uint32_t mips   = std::min(s.mipCount, d.mipCount);
                const uint32_t layers = std::min(LayersOf(*src), LayersOf(*dst));
                VkImageCopy regions[16];
                // Sixteen regions cover the full chain of an image up to 32768 or even 65535
                // texels wide, since bit_width(65535) is 16. Levels beyond that would not be
                // copied.
                const uint32_t count = std::min<uint32_t>(mips, std::size(regions));
                for (uint32_t mip = 0; mip < count; ++mip)
                {
                    regions[mip]                = {};
                    regions[mip].srcSubresource = { AspectOf(*src), mip, 0, layers };
                    regions[mip].dstSubresource = { AspectOf(*dst), mip, 0, layers };
                    // The extents come from the source, so the destination's mips must be at least
                    // as large. A 256x128 source copies 32x16 at mip 3.
                    regions[mip].extent         = { MipExtent(s.width, mip), MipExtent(std::max(s.height, 1u), mip),
                                            s.type == LUM_RESOURCE_TYPE_TEXTURE3D ? MipExtent(s.depth, mip) : 1u };
                }
                context->vk.vkCmdCopyImage(commandBuffer, static_cast<VkImage>(src->handle),
                                           VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, static_cast<VkImage>(dst->handle),
                                           VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, count, regions);
            }
            return LUM_OK;
        }

        // The index this job writes the resource's image through (its own, or another record of
        // the same image), or 0.
        LumResourceInternal WriterOf(BackendContextVK* context, const JobBarrierSet& written,
                                     const BackendResourceVK& resource)
        {
            // Compares handles, not indices, so a second registration of the same image is
            // recognised as well.
            for (uint32_t i = 0; i < written.count; ++i)
                if (context->resources[written.indices[i]].handle == resource.handle)
                    return written.indices[i];
            return 0;
        }

        // The rootSignature field carries a pointer to one of this backend's pipeline records, not
        // a Vulkan object. The range test refuses a pointer outside the context's pipeline array,
        // and the VkPipeline itself must be set too.
        BackendPipelineVK* PipelineOf(BackendContextVK* context, const LumPipelineState& state)
        {
            auto* record = static_cast<BackendPipelineVK*>(state.rootSignature);
            if (record < context->pipelines ||
                record >= context->pipelines + kPipelinesPerContext * context->maxContexts || state.pipeline == nullptr)
                return nullptr;
            return record;
        }

        // Records one dispatch. It walks the pipeline's binding tables, pairs each entry with the
        // job's resource, and collects descriptor writes and barriers; both are issued together
        // just before the dispatch. Storage textures come first because the sampled textures need
        // to know which images the job writes.
        LumErrorCode ExecuteGpuJobComputeVK(BackendContextVK* context, const LumComputeJobDescription& job,
                                            VkCommandBuffer commandBuffer)
        {
            const LumPipelineState& pipeline = job.pipeline;
            BackendPipelineVK* record        = PipelineOf(context, pipeline);
            if (record == nullptr)
                return LUM_ERROR_INVALID_ARGUMENT;
            // The counts are checked before the first barrier or write, because the fixed arrays
            // below are sized from these limits.
            if (pipeline.uavTextureCount > LUM_MAX_BINDINGS || pipeline.srvTextureCount > LUM_MAX_BINDINGS ||
                pipeline.uavBufferCount > LUM_MAX_BINDINGS || pipeline.srvBufferCount > LUM_MAX_BINDINGS ||
                pipeline.constCount > LUM_MAX_CONSTANT_BUFFERS)
                return LUM_ERROR_OUT_OF_RANGE;
            // Keeps the later memcpy within the size a uniform block may have.
            for (uint32_t j = 0; j < pipeline.constCount; ++j)
                if (job.cbs[j].num32BitEntries > LUM_MAX_CONSTANT_BUFFER_WORDS)
                    return LUM_ERROR_OUT_OF_RANGE;

            // The set is taken now and the position moves on at the very end, so a job refused on
            // the way does not use up a set.
            const VkDescriptorSet set = record->descriptorSets[record->currentDescriptorSet];
            VkWriteDescriptorSet writes[kMaxWrites];
            // The writes keep pointers into these two arrays until vkUpdateDescriptorSets. Fixed
            // arrays serve that purpose, as a container that grows could move its elements.
            VkDescriptorImageInfo imageInfos[kMaxImageWrites];
            VkDescriptorBufferInfo bufferInfos[kMaxBufferWrites];
            uint32_t writeCount = 0, imageCount = 0, bufferCount = 0;
            JobBarrierSet barriered;
            JobBarrierSet written; // storage textures of this job

            // Queues a write of a single array element. Entries without a usable resource are
            // skipped by the callers, so the elements of a binding may have gaps, and one write
            // per element copes with that.
            auto addWrite = [&](uint32_t binding, uint32_t element, VkDescriptorType type) -> VkWriteDescriptorSet& {
                VkWriteDescriptorSet& write = writes[writeCount++];
                write                       = VkInit<VkWriteDescriptorSet>(VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET);
                write.dstSet                = set;
                write.dstBinding            = binding;
                write.dstArrayElement       = element;
                write.descriptorCount       = 1;
                write.descriptorType        = type;
                return write;
            };
            // The first request for an index decides its state within the job; later ones are
            // ignored. A buffer bound for both writing and reading therefore keeps the read-write
            // state, whose access mask includes shader reads.
            auto barrierOnce = [&](LumResourceInternal index, LumResourceStates state) {
                if (!barriered.Contains(index))
                {
                    AddBarrierVK(context, index, state, commandBuffer);
                    barriered.Add(index);
                }
            };

            // 1. Storage textures, one entry per element in binding order. Index 0 (a null
            // registration or an unset entry) is neither barriered nor bound.
            uint32_t element = 0;
            for (uint32_t j = 0; j < pipeline.uavTextureCount; ++j)
            {
                const LumResourceBinding& binding = pipeline.uavTextureBindings[j];
                // k restarts with each binding while element runs on. Bindings of 2 and 3 elements
                // use job entries 0 and 1, then 2, 3 and 4. A skipped entry still advances both
                // counters, so those after it keep their places.
                for (uint32_t k = 0; k < binding.bindCount && element < LUM_MAX_BINDINGS; ++k, ++element)
                {
                    const LumResourceInternal index = job.uavTextures[element];
                    BackendResourceVK* resource     = ResourceOf(context, index);
                    if (resource == nullptr || IsBuffer(*resource))
                        continue;
                    const uint32_t mip = job.uavTextureMips[element];
                    // The image was not made writable, or the requested mip has no storage view.
                    // Barriers queued for earlier entries stay in the queue and must still be
                    // recorded, because their resources already carry the new state.
                    if (resource->firstStorageView == kNoView || mip >= resource->storageViewCount)
                        return LUM_ERROR_INVALID_ARGUMENT;
                    // Queued even if the image is already in this state. AddBarrierVK does not
                    // skip equal states, so a dispatch that follows another one writing the same
                    // image waits for those writes.
                    barrierOnce(index, LUM_RESOURCE_STATE_UNORDERED_ACCESS);
                    written.Add(index);
                    VkDescriptorImageInfo& info = imageInfos[imageCount++];
                    info = { VK_NULL_HANDLE, context->views[resource->firstStorageView + static_cast<int32_t>(mip)],
                             VK_IMAGE_LAYOUT_GENERAL };
                    addWrite(binding.slotIndex, k, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE).pImageInfo = &info;
                }
            }

            // 2. Read-write buffers.
            for (uint32_t j = 0; j < pipeline.uavBufferCount; ++j)
            {
                // A buffer binding holds one element, so the job's entry has the same number as
                // the binding.
                const LumResourceInternal index = job.uavBuffers[j];
                BackendResourceVK* resource     = ResourceOf(context, index);
                if (resource == nullptr || !IsBuffer(*resource))
                    continue;
                barrierOnce(index, LUM_RESOURCE_STATE_UNORDERED_ACCESS);
                VkDescriptorBufferInfo& info = bufferInfos[bufferCount++];
                info                         = { static_cast<VkBuffer>(resource->handle), 0, VK_WHOLE_SIZE };
                addWrite(pipeline.uavBufferBindings[j].slotIndex, 0, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER).pBufferInfo =
                    &info;
            }

            // 3. Sampled textures: element k of binding j is entry j + k. An image this job also
            // writes stays in the general layout, which both of its descriptors then name.
            for (uint32_t j = 0; j < pipeline.srvTextureCount; ++j)
            {
                const LumResourceBinding& binding = pipeline.srvTextureBindings[j];
                // With j = 2 and a bindCount of 3, entries 2, 3 and 4 are read. The second test
                // keeps the sum inside the job's array.
                for (uint32_t k = 0; k < binding.bindCount && j + k < LUM_MAX_BINDINGS; ++k)
                {
                    const LumResourceInternal index = job.srvTextures[j + k];
                    BackendResourceVK* resource     = ResourceOf(context, index);
                    // Neighbouring bindings can reach the same entries, so their writes may add up
                    // to more than LUM_MAX_BINDINGS. The last test stops them from running past
                    // imageInfos.
                    if (resource == nullptr || IsBuffer(*resource) || resource->sampledView == kNoView ||
                        imageCount == kMaxImageWrites)
                        continue;
                    // The same image may also be registered a second time for writing: that
                    // record's barrier already moved it, so this one only follows it.
                    const LumResourceInternal writer = WriterOf(context, written, *resource);
                    const bool alsoWritten           = writer != 0;
                    // An image that is also written gets no read barrier, since that would take it
                    // out of the general layout its storage descriptor names.
                    if (!alsoWritten)
                        barrierOnce(index, LUM_RESOURCE_STATE_COMPUTE_READ);
                    else if (writer != index)
                    {
                        // Only the tracking is corrected here. With its old state, this record's
                        // next barrier would name a layout the image has already left.
                        resource->currentState      = LUM_RESOURCE_STATE_UNORDERED_ACCESS;
                        resource->undefinedContents = false;
                    }
                    VkDescriptorImageInfo& info = imageInfos[imageCount++];
                    // The layout in the descriptor must match the actual one at dispatch. Asking
                    // the same function as AddBarrierVK keeps the two in step, including for depth
                    // attachments.
                    info                        = { VK_NULL_HANDLE, context->views[resource->sampledView],
                             alsoWritten ? VK_IMAGE_LAYOUT_GENERAL
                                         : GetVKImageLayoutFromResourceState(*resource, LUM_RESOURCE_STATE_COMPUTE_READ) };
                    addWrite(binding.slotIndex, k, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE).pImageInfo = &info;
                }
            }

            // 4. Read-only buffers.
            for (uint32_t j = 0; j < pipeline.srvBufferCount; ++j)
            {
                const LumResourceInternal index = job.srvBuffers[j];
                BackendResourceVK* resource     = ResourceOf(context, index);
                if (resource == nullptr || !IsBuffer(*resource))
                    continue;
                // If this job also writes the buffer, it is already in the set and the read-write
                // barrier stands.
                barrierOnce(index, LUM_RESOURCE_STATE_COMPUTE_READ);
                VkDescriptorBufferInfo& info = bufferInfos[bufferCount++];
                info                         = { static_cast<VkBuffer>(resource->handle), 0, VK_WHOLE_SIZE };
                addWrite(pipeline.srvBufferBindings[j].slotIndex, 0, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER).pBufferInfo =
                    &info;
            }

            // 5. Constant blocks, through the uniform ring shared by all contexts.
            for (uint32_t j = 0; j < pipeline.constCount; ++j)
            {
                const LumConstantBuffer& block = job.cbs[j];
                const uint32_t bytes           = block.num32BitEntries * static_cast<uint32_t>(sizeof(uint32_t));
                // Each constant block takes the next buffer of the ring. An earlier dispatch may
                // still be reading its own block, so the ring must be long enough for all blocks
                // in flight across the contexts.
                const UniformBufferVK& buffer  = context->uniformBuffers[context->uniformRingPosition];
                std::memcpy(buffer.mapped, block.data, bytes);
                if ((context->uniformMemoryFlags & VK_MEMORY_PROPERTY_HOST_COHERENT_BIT) == 0)
                {
                    VkMappedMemoryRange range = VkInit<VkMappedMemoryRange>(VK_STRUCTURE_TYPE_MAPPED_MEMORY_RANGE);
                    range.memory              = context->uniformMemory;
                    // All ring buffers share one memory object, in which buffer i starts at i
                    // times the stride. The position must not advance before this offset is
                    // computed.
                    range.offset              = context->uniformBufferStride * context->uniformRingPosition;
                    range.size                = context->uniformBufferStride;
                    context->vk.vkFlushMappedMemoryRanges(context->device, 1, &range);
                }
                VkDescriptorBufferInfo& info = bufferInfos[bufferCount++];
                // An empty block still binds a valid range.
                info = { buffer.buffer, 0, bytes != 0 ? bytes : kUniformBufferSize };
                addWrite(pipeline.constantBufferBindings[j].slotIndex, 0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER)
                    .pBufferInfo             = &info;
                context->uniformRingPosition = (context->uniformRingPosition + 1) % context->uniformBufferCount;
            }

            // 6. Indirect arguments.
            BackendResourceVK* arguments = nullptr;
            if (pipeline.cmdSignature != 0)
            {
                arguments = ResourceOf(context, job.cmdArgument);
                // The sum is formed in 64 bits so that a large offset cannot wrap around. With a
                // width of 32, offset 20 just fits because 20 + 12 = 32, while 24 is refused.
                if (arguments == nullptr || !IsBuffer(*arguments) ||
                    static_cast<uint64_t>(job.cmdArgumentOffset) + kIndirectArgumentsSize >
                        arguments->description.width)
                {
                    // The bound resources already have their new states recorded, so their
                    // barriers are issued although the dispatch is dropped.
                    FlushBarriersVK(context, commandBuffer);
                    return LUM_ERROR_INVALID_ARGUMENT;
                }
                barrierOnce(job.cmdArgument, LUM_RESOURCE_STATE_INDIRECT_ARGUMENT);
            }

            // 7-11. One barrier, one descriptor update, bind, dispatch, next set.
            FlushBarriersVK(context, commandBuffer);
            // The update has to precede the bind: changing an ordinary descriptor set after it was
            // bound would invalidate the command buffer.
            context->vk.vkUpdateDescriptorSets(context->device, writeCount, writes, 0, nullptr);
            context->vk.vkCmdBindPipeline(commandBuffer, VK_PIPELINE_BIND_POINT_COMPUTE,
                                          static_cast<VkPipeline>(pipeline.pipeline));
            context->vk.vkCmdBindDescriptorSets(commandBuffer, VK_PIPELINE_BIND_POINT_COMPUTE, record->pipelineLayout,
                                                0, 1, &set, 0, nullptr);
            if (arguments != nullptr)
                context->vk.vkCmdDispatchIndirect(commandBuffer, static_cast<VkBuffer>(arguments->handle),
                                                  job.cmdArgumentOffset);
            else
                context->vk.vkCmdDispatch(commandBuffer, job.dimensions[0], job.dimensions[1], job.dimensions[2]);
            // Moving to another set leaves the one just bound unchanged while the device may still
            // read it. The sets repeat after kDescriptorSetsPerPipeline dispatches of this
            // pipeline, so that many must cover those still pending.
            record->currentDescriptorSet = (record->currentDescriptorSet + 1) % kDescriptorSetsPerPipeline;
            return LUM_OK;
        }

        // The division finds the owner because each context has a block of kResourcesPerContext
        // indices. Index 0 would fall into context 0, but it stands for no resource and is
        // excluded.
        bool IndexOfContext(LumResourceInternal index, uint32_t effectContextId)
        {
            return index > 0 && static_cast<uint32_t>(index) / kResourcesPerContext == effectContextId;
        }

        // Decides which jobs PurgeContextJobsVK drops. Clears and copies are judged by their
        // resource indices, compute jobs by their pipeline record.
        bool JobBelongsToContext(const BackendContextVK* context, const LumGpuJobDescription& job,
                                 uint32_t effectContextId)
        {
            switch (job.jobType)
            {
            case LUM_GPU_JOB_CLEAR_FLOAT:
                return IndexOfContext(job.clearJobDescriptor.target, effectContextId);
            case LUM_GPU_JOB_COPY:
                // One end is enough, because the copy could not run once either resource is gone.
                return IndexOfContext(job.copyJobDescriptor.src, effectContextId) ||
                       IndexOfContext(job.copyJobDescriptor.dst, effectContextId);
            case LUM_GPU_JOB_COMPUTE: {
                const auto* record =
                    static_cast<const BackendPipelineVK*>(job.computeJobDescriptor.pipeline.rootSignature);
                const BackendPipelineVK* first = context->pipelines + effectContextId * kPipelinesPerContext;
                // Each context owns a contiguous run of pipeline records, so the address alone
                // tells the owner and the record need not be read.
                return record >= first && record < first + kPipelinesPerContext;
            }
            default:
                return false;
            }
        }

    } // namespace

    // Used for both sides of a barrier: the current state gives the accesses to wait for, the new
    // one those that follow. States without a case of their own count as shader reads.
    VkAccessFlags GetVKAccessFlagsFromResourceState(LumResourceStates state)
    {
        switch (state)
        {
        case LUM_RESOURCE_STATE_UNORDERED_ACCESS:
            return VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT;
        case LUM_RESOURCE_STATE_COPY_SRC:
            return VK_ACCESS_TRANSFER_READ_BIT;
        case LUM_RESOURCE_STATE_COPY_DEST:
            return VK_ACCESS_TRANSFER_WRITE_BIT;
        case LUM_RESOURCE_STATE_INDIRECT_ARGUMENT:
            return VK_ACCESS_INDIRECT_COMMAND_READ_BIT;
        default:
            return VK_ACCESS_SHADER_READ_BIT;
        }
    }

    // States not listed, among them unordered access, use the general layout, which permits any
    // kind of access.
    VkImageLayout GetVKImageLayoutFromResourceState(LumResourceStates state)
    {
        switch (state)
        {
        case LUM_RESOURCE_STATE_COMPUTE_READ:
        case LUM_RESOURCE_STATE_PIXEL_READ:
        case LUM_RESOURCE_STATE_PIXEL_COMPUTE_READ:
            return VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
        case LUM_RESOURCE_STATE_COPY_SRC:
            return VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
        case LUM_RESOURCE_STATE_COPY_DEST:
            return VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
        default:
            return VK_IMAGE_LAYOUT_GENERAL;
        }
    }

    // The variant for a known image. A depth target that is also a render target is read in the
    // read-only depth layout; the others keep the plain mapping. Barriers and sampled descriptors
    // both come through here, so they name the same layout.
    VkImageLayout GetVKImageLayoutFromResourceState(const BackendResourceVK& resource, LumResourceStates state)
    {
        const VkImageLayout layout      = GetVKImageLayoutFromResourceState(state);
        const bool          attachment  = IsDepthTarget(resource) && (resource.description.usage & LUM_RESOURCE_USAGE_RENDERTARGET) != 0;
        return attachment && layout == VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL ? VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL
                                                                                : layout;
    }

    // States read by pixel shaders include the fragment stage: the caller's earlier fragment reads
    // must finish before an effect writes, and the effect's writes must be visible to its later ones.
    VkPipelineStageFlags GetVKPipelineStageFlagsFromResourceState(LumResourceStates state)
    {
        switch (state)
        {
        case LUM_RESOURCE_STATE_PIXEL_READ:
        case LUM_RESOURCE_STATE_PIXEL_COMPUTE_READ:
            return VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT | VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT;
        case LUM_RESOURCE_STATE_COPY_SRC:
        case LUM_RESOURCE_STATE_COPY_DEST:
            return VK_PIPELINE_STAGE_TRANSFER_BIT;
        case LUM_RESOURCE_STATE_INDIRECT_ARGUMENT:
            return VK_PIPELINE_STAGE_DRAW_INDIRECT_BIT;
        default:
            return VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT;
        }
    }

    // Queues the transition of a whole resource to newState and records that state at once, before
    // the command buffer has seen it. Equal states are queued as well, which gives the memory
    // dependency between two uses of the same kind. An index without a resource is ignored.
    void AddBarrierVK(BackendContextVK* context, LumResourceInternal index, LumResourceStates newState,
                      VkCommandBuffer commandBuffer)
    {
        BackendResourceVK* resource = ResourceOf(context, index);
        if (resource == nullptr)
            return;
        // If either array is full, both are emptied, so there is room whichever kind comes next.
        // The command buffer parameter serves this case alone.
        if (context->imageBarrierCount == kMaxQueuedBarriers || context->bufferBarrierCount == kMaxQueuedBarriers)
            FlushBarriersVK(context, commandBuffer);

        const LumResourceStates current = resource->currentState;
        if (IsBuffer(*resource))
        {
            VkBufferMemoryBarrier& barrier = context->bufferBarriers[context->bufferBarrierCount++];
            barrier                        = VkInit<VkBufferMemoryBarrier>(VK_STRUCTURE_TYPE_BUFFER_MEMORY_BARRIER);
            barrier.srcAccessMask          = GetVKAccessFlagsFromResourceState(current);
            barrier.dstAccessMask          = GetVKAccessFlagsFromResourceState(newState);
            barrier.srcQueueFamilyIndex    = VK_QUEUE_FAMILY_IGNORED;
            barrier.dstQueueFamilyIndex    = VK_QUEUE_FAMILY_IGNORED;
            barrier.buffer                 = static_cast<VkBuffer>(resource->handle);
            barrier.size                   = VK_WHOLE_SIZE;
        }
        else
        {
            VkImageMemoryBarrier& barrier = context->imageBarriers[context->imageBarrierCount++];
            barrier                       = VkInit<VkImageMemoryBarrier>(VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER);
            barrier.srcAccessMask         = GetVKAccessFlagsFromResourceState(current);
            barrier.dstAccessMask         = GetVKAccessFlagsFromResourceState(newState);
            // Starting from the undefined layout lets the driver discard the old contents. It is
            // also the one valid start for a new image, whose recorded state does not reflect a
            // real layout.
            barrier.oldLayout =
                resource->undefinedContents ? VK_IMAGE_LAYOUT_UNDEFINED : GetVKImageLayoutFromResourceState(*resource, current);
            barrier.newLayout           = GetVKImageLayoutFromResourceState(*resource, newState);
            barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
            barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
            barrier.image               = static_cast<VkImage>(resource->handle);
            // The whole image moves together, because the record holds one state and not one per
            // mip.
            barrier.subresourceRange    = { AspectOf(*resource), 0, VK_REMAINING_MIP_LEVELS, 0,
                                            VK_REMAINING_ARRAY_LAYERS };
        }
        // The masks gather the stages of the queued barriers, since they are issued by one command
        // that has a single pair of stage masks.
        context->srcStageMask |= GetVKPipelineStageFlagsFromResourceState(current);
        context->dstStageMask |= GetVKPipelineStageFlagsFromResourceState(newState);
        resource->currentState      = newState;
        // Cleared after the first barrier; another one from the undefined layout could throw away
        // what has been written since.
        resource->undefinedContents = false;

        // An image registered more than once in this dispatch has one layout: every record of it
        // follows the barrier, whichever job uses it next.
        const uint32_t contextId        = static_cast<uint32_t>(index) / kResourcesPerContext;
        const EffectContextSlotVK& slot = context->slots[contextId];
        const uint32_t lastIndex        = contextId * kResourcesPerContext + kResourcesPerContext - 1;
        // A created resource has one record and no twins. Registered ones lie above
        // nextRegisteredIndex, and the search is confined to them.
        if (static_cast<uint32_t>(index) <= slot.nextRegisteredIndex)
            return;
        for (uint32_t other = slot.nextRegisteredIndex + 1; other <= lastIndex; ++other)
        {
            BackendResourceVK& twin = context->resources[other];
            if (other != static_cast<uint32_t>(index) && twin.handle == resource->handle)
            {
                twin.currentState      = newState;
                twin.undefinedContents = false;
            }
        }
    }

    void FlushBarriersVK(BackendContextVK* context, VkCommandBuffer commandBuffer)
    {
        // With nothing queued the stage masks are 0, which vkCmdPipelineBarrier does not accept
        // without extra features.
        if (context->imageBarrierCount == 0 && context->bufferBarrierCount == 0)
            return;
        context->vk.vkCmdPipelineBarrier(commandBuffer, context->srcStageMask, context->dstStageMask,
                                         VK_DEPENDENCY_BY_REGION_BIT, 0, nullptr, context->bufferBarrierCount,
                                         context->bufferBarriers, context->imageBarrierCount, context->imageBarriers);
        // Counts and masks are reset together. A mask left over would make the next batch wait for
        // stages it has nothing to do with.
        context->imageBarrierCount  = 0;
        context->bufferBarrierCount = 0;
        context->srcStageMask       = 0;
        context->dstStageMask       = 0;
    }

    // Removes a context's jobs from the shared queue and closes the gaps in place, so the others
    // keep their order. From jobs A, B, A, B, purging A moves the B jobs to places 0 and 1 and
    // leaves a count of 2.
    void PurgeContextJobsVK(BackendContextVK* context, uint32_t effectContextId)
    {
        uint32_t kept = 0;
        for (uint32_t i = 0; i < context->jobCount; ++i)
        {
            if (JobBelongsToContext(context, context->jobs[i], effectContextId))
                continue;
            if (kept != i)
                context->jobs[kept] = context->jobs[i];
            ++kept;
        }
        context->jobCount = kept;
    }

    // Appends a copy of the job structure, so the caller's own may go out of scope. The resources
    // are not checked here; a bad index shows up as an error when the jobs are executed.
    LumErrorCode ScheduleGpuJobVK(LumInterface* backendInterface, const LumGpuJobDescription* job)
    {
        if (backendInterface == nullptr || job == nullptr || backendInterface->scratchBuffer == nullptr)
            return LUM_ERROR_INVALID_POINTER;
        BackendContextVK* context = GetBackendContextVK(backendInterface);
        if (context->device == VK_NULL_HANDLE)
            return LUM_ERROR_NULL_DEVICE;
        // The queue is shared, so its capacity is the sum over the contexts, and one context may
        // use more than its share while there is room.
        if (context->jobCount == kJobSlotsPerContext * context->maxContexts)
            return LUM_ERROR_OUT_OF_RANGE;
        context->jobs[context->jobCount++] = *job;
        return LUM_OK;
    }

    // Records the queued jobs of all contexts in the order they were scheduled, then empties the
    // queue. The order matters, because each barrier starts from the state the job before it left
    // behind.
    LumErrorCode ExecuteGpuJobsVK(LumInterface* backendInterface, LumCommandList commandList)
    {
        if (backendInterface == nullptr || commandList == nullptr || backendInterface->scratchBuffer == nullptr)
            return LUM_ERROR_INVALID_POINTER;
        BackendContextVK* context = GetBackendContextVK(backendInterface);
        if (context->device == VK_NULL_HANDLE)
            return LUM_ERROR_NULL_DEVICE;
        auto commandBuffer      = static_cast<VkCommandBuffer>(commandList);
        LumErrorCode firstError = LUM_OK;
        for (uint32_t i = 0; i < context->jobCount; ++i)
        {
            const LumGpuJobDescription& job = context->jobs[i];
            LumErrorCode result             = LUM_OK;
            switch (job.jobType)
            {
            case LUM_GPU_JOB_CLEAR_FLOAT:
                result = ExecuteGpuJobClearVK(context, job.clearJobDescriptor, commandBuffer);
                break;
            case LUM_GPU_JOB_COPY:
                result = ExecuteGpuJobCopyVK(context, job.copyJobDescriptor, commandBuffer);
                break;
            case LUM_GPU_JOB_COMPUTE:
                result = ExecuteGpuJobComputeVK(context, job.computeJobDescriptor, commandBuffer);
                break;
            // An unknown job type is passed over without an error.
            default:
                break;
            }
            // Keeps the first failure while the remaining jobs still run, so later results do not
            // hide it.
            if (firstError == LUM_OK)
                firstError = result;
        }
        // A job that failed half-way leaves no barrier behind for the next one to inherit.
        FlushBarriersVK(context, commandBuffer);
        // The queue is emptied after errors too; a failed job is not tried again.
        context->jobCount = 0;
        return firstError;
    }

} // namespace lumora
