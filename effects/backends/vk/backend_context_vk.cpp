/*
 * Keeps the whole state of a Vulkan effects backend inside one scratch buffer supplied by the
 * caller, and shares it between effect contexts. Filling in the interface only records the buffer
 * and the context limit; the first context creation carves the buffer into arrays, loads device
 * functions, and makes the descriptor pool and the uniform ring. Each context then owns a fixed
 * slice of those arrays, found by multiplying its id by a per-context count. Destroying a context
 * clears its slice, and destroying the last one releases the shared Vulkan objects, so a later
 * creation builds them anew.
 */
#include "backend_context_vk.h"

#include "gpu_job_vk.h"

#include <cstring>
#include <iterator>

namespace lumora
{
    namespace
    {
        // Process-wide: one backend instance is active at a time, shared by all effect contexts.
        LumVkDeviceDescription s_device = {};
        // Zero means that the shared state is not built: creation builds it on leaving zero, and
        // destruction releases it on returning to zero.
        uint32_t s_liveContexts         = 0;
        // Fixes the array sizes in the scratch memory, so it may change only while no context is
        // live.
        uint32_t s_maxContexts          = 0;

        constexpr size_t kScratchAlignment = 8;

        // Works only for powers of two, because the mask clears the low bits. For example, 0x1003
        // aligned to 8 becomes 0x100A after the addition and 0x1008 after the mask.
        uintptr_t AlignUp(uintptr_t value, uintptr_t alignment)
        {
            return (value + alignment - 1) & ~(alignment - 1);
        }

        // A null physical device counts as having no extensions, which lets the scratch size be
        // asked for without one.
        uint32_t CountDeviceExtensions(VkPhysicalDevice physicalDevice)
        {
            uint32_t count = 0;
            if (physicalDevice != VK_NULL_HANDLE)
                vkEnumerateDeviceExtensionProperties(physicalDevice, nullptr, &count, nullptr);
            return count;
        }

        // The scratch regions in order; returns false when they do not fit the scratch memory.
        bool CarveScratchMemory(LumInterface* backendInterface, BackendContextVK* context, uint32_t maxContexts,
                                uint32_t extensionCapacity)
        {
            // The regions start directly behind the context structure, which itself sits at the
            // aligned start of the scratch buffer.
            uintptr_t cursor    = reinterpret_cast<uintptr_t>(context) + sizeof(BackendContextVK);
            const uintptr_t end = reinterpret_cast<uintptr_t>(backendInterface->scratchBuffer) +
                                  static_cast<uintptr_t>(backendInterface->scratchBufferSize);
            // Aligns the cursor, hands out that position and moves past the region. From 0x1004, a
            // request for 24 bytes aligned to 8 returns 0x1008 and leaves the cursor at 0x1020. It
            // does no bounds check; the single comparison after the last region covers them all,
            // and nothing is written before it.
            auto take = [&cursor](size_t bytes, size_t alignment) {
                cursor          = AlignUp(cursor, alignment);
                uintptr_t start = cursor;
                cursor += bytes;
                return reinterpret_cast<void*>(start);
            };
            context->jobs = static_cast<LumGpuJobDescription*>(
                take(sizeof(LumGpuJobDescription) * kJobSlotsPerContext * maxContexts, alignof(LumGpuJobDescription)));
            context->views = static_cast<VkImageView*>(
                take(sizeof(VkImageView) * kViewsPerContext * maxContexts, alignof(VkImageView)));
            context->uniformBuffers = static_cast<UniformBufferVK*>(
                take(sizeof(UniformBufferVK) * kUniformBuffersPerContext * maxContexts, alignof(UniformBufferVK)));
            context->pipelines = static_cast<BackendPipelineVK*>(
                take(sizeof(BackendPipelineVK) * kPipelinesPerContext * maxContexts, alignof(BackendPipelineVK)));
            context->resources = static_cast<BackendResourceVK*>(
                take(sizeof(BackendResourceVK) * kResourcesPerContext * maxContexts, alignof(BackendResourceVK)));
            context->slots = static_cast<EffectContextSlotVK*>(
                take(sizeof(EffectContextSlotVK) * maxContexts, alignof(EffectContextSlotVK)));
            // Kept last because its length is the only one that depends on the device: changing it
            // moves none of the regions before it.
            context->extensions = static_cast<VkExtensionProperties*>(
                take(sizeof(VkExtensionProperties) * extensionCapacity, alignof(VkExtensionProperties)));
            if (cursor > end)
                return false;
            // Clears everything from the first region to the cursor, padding included. Zero gives
            // null handles and slots that are not in use, which the rest of the code relies on.
            std::memset(static_cast<void*>(context->jobs), 0,
                        cursor - reinterpret_cast<uintptr_t>(static_cast<void*>(context->jobs)));
            return true;
        }

        // Resolves each entry of the function list for this device. A missing function does not
        // stop the loop, so the others are still filled in, but the result becomes false.
        bool LoadDeviceFunctions(BackendContextVK* context, PFN_vkGetDeviceProcAddr getDeviceProcAddr)
        {
            bool complete = true;
// The debug naming function is the one entry allowed to be null, since it belongs to an optional
// extension; code that calls it has to test the pointer first.
#define LUM_VK_LOAD_FUNCTION(name)                                                                                     \
    context->vk.name = reinterpret_cast<PFN_##name>(getDeviceProcAddr(context->device, #name));                        \
    complete = complete && (context->vk.name != nullptr || std::strcmp(#name, "vkSetDebugUtilsObjectNameEXT") == 0);
            LUM_VK_DEVICE_FUNCTIONS(LUM_VK_LOAD_FUNCTION)
#undef LUM_VK_LOAD_FUNCTION
            return complete;
        }

        // Releases whatever part of the shared state exists; safe on a half-built state.
        void ReleaseSharedState(BackendContextVK* context)
        {
            // The device handle is needed by each destroy call here, so it is cleared only at the
            // end.
            if (context->descriptorPool != VK_NULL_HANDLE)
                context->vk.vkDestroyDescriptorPool(context->device, context->descriptorPool, nullptr);
            context->descriptorPool = VK_NULL_HANDLE;
            // Counts only buffers whose creation succeeded, so a ring that failed halfway is
            // released exactly as far as it got.
            for (uint32_t i = 0; i < context->uniformBufferCount; ++i)
            {
                if (context->uniformBuffers[i].buffer != VK_NULL_HANDLE)
                    context->vk.vkDestroyBuffer(context->device, context->uniformBuffers[i].buffer, nullptr);
                context->uniformBuffers[i] = {};
            }
            context->uniformBufferCount = 0;
            // The memory is freed after the buffers bound to it are gone.
            if (context->uniformMemory != VK_NULL_HANDLE)
            {
                // Unmapping memory that was never mapped is harmless to skip: freeing unmaps it.
                context->vk.vkFreeMemory(context->device, context->uniformMemory, nullptr);
            }
            context->uniformMemory  = VK_NULL_HANDLE;
            // A null device marks the state as down: resource indices then count as invalid and
            // the capability query reports a missing device.
            context->device         = VK_NULL_HANDLE;
            context->physicalDevice = VK_NULL_HANDLE;
        }

        // Host-visible types only: the ring is written through a persistent mapping. Coherent
        // memory first, so that no flush is needed per constant block.
        bool ChooseUniformMemoryType(VkPhysicalDevice physicalDevice, uint32_t allowedTypes, uint32_t* typeIndex,
                                     VkMemoryPropertyFlags* flags)
        {
            // The search runs once per preference over all types, so a coherent type late in the
            // list still wins over an earlier one that is merely host-visible.
            VkPhysicalDeviceMemoryProperties properties = {};
            vkGetPhysicalDeviceMemoryProperties(physicalDevice, &properties);
            const VkMemoryPropertyFlags preferences[] = {
                VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT,
                VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT,
            };
            for (VkMemoryPropertyFlags wanted : preferences)
            {
                for (uint32_t i = 0; i < properties.memoryTypeCount; ++i)
                {
                    const VkMemoryPropertyFlags typeFlags = properties.memoryTypes[i].propertyFlags;
                    // Bit i of the mask says whether type i may back the buffer. With a mask of 6
                    // (binary 110), type 0 is skipped even if its properties fit.
                    if ((allowedTypes & (1u << i)) != 0 && (typeFlags & wanted) == wanted)
                    {
                        *typeIndex = i;
                        *flags     = typeFlags;
                        // The full flags are returned, not just the wanted ones, so the caller can
                        // tell whether the memory is coherent.
                        return true;
                    }
                }
            }
            return false;
        }

        // Creates equal uniform buffers, backs them with one allocation and maps it for as long as
        // the shared state lives. On failure it returns at once and leaves the partial work in the
        // context, where the caller releases it.
        LumErrorCode CreateUniformRing(BackendContextVK* context, uint32_t maxContexts)
        {
            const uint32_t count          = kUniformBuffersPerContext * maxContexts;
            VkBufferCreateInfo bufferInfo = VkInit<VkBufferCreateInfo>(VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO);
            bufferInfo.size               = kUniformBufferSize;
            bufferInfo.usage              = VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT;
            bufferInfo.sharingMode        = VK_SHARING_MODE_EXCLUSIVE;
            for (uint32_t i = 0; i < count; ++i)
            {
                if (context->vk.vkCreateBuffer(context->device, &bufferInfo, nullptr,
                                               &context->uniformBuffers[i].buffer) != VK_SUCCESS)
                    return LUM_ERROR_BACKEND_API_ERROR;
                // Advanced after each success, so that cleanup knows how many entries hold a
                // buffer.
                context->uniformBufferCount = i + 1;
            }

            // Buffers created with identical parameters have identical memory requirements in
            // Vulkan, so asking for the first one is enough.
            VkMemoryRequirements requirements = {};
            context->vk.vkGetBufferMemoryRequirements(context->device, context->uniformBuffers[0].buffer,
                                                      &requirements);
            uint32_t typeIndex = 0;
            if (!ChooseUniformMemoryType(context->physicalDevice, requirements.memoryTypeBits, &typeIndex,
                                         &context->uniformMemoryFlags))
                return LUM_ERROR_BACKEND_API_ERROR;
            const VkDeviceSize alignment   = requirements.alignment != 0 ? requirements.alignment : 1;
            // Rounds the size up to a multiple of the alignment so that each buffer starts at a
            // valid offset. A size of 300 with alignment 256 gives 555 / 256 = 2, hence a stride
            // of 512.
            context->uniformBufferStride   = (requirements.size + alignment - 1) / alignment * alignment;
            VkMemoryAllocateInfo allocInfo = VkInit<VkMemoryAllocateInfo>(VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO);
            allocInfo.allocationSize       = context->uniformBufferStride * count;
            allocInfo.memoryTypeIndex      = typeIndex;
            VkResult result =
                context->vk.vkAllocateMemory(context->device, &allocInfo, nullptr, &context->uniformMemory);
            // Running out of memory is reported apart from other API errors, so a caller can tell
            // the two cases apart.
            if (result == VK_ERROR_OUT_OF_HOST_MEMORY || result == VK_ERROR_OUT_OF_DEVICE_MEMORY)
                return LUM_ERROR_OUT_OF_MEMORY;
            if (result != VK_SUCCESS)
                return LUM_ERROR_BACKEND_API_ERROR;

            void* mapped = nullptr;
            // One mapping serves all buffers, because Vulkan does not allow the same memory object
            // to be mapped twice at a time.
            if (context->vk.vkMapMemory(context->device, context->uniformMemory, 0, VK_WHOLE_SIZE, 0, &mapped) !=
                VK_SUCCESS)
                return LUM_ERROR_BACKEND_API_ERROR;
            for (uint32_t i = 0; i < count; ++i)
            {
                // With a stride of 512, buffer 3 is bound at offset 1,536 and its CPU pointer is
                // the same distance into the mapping, so a write through the pointer lands in that
                // buffer.
                const VkDeviceSize offset = context->uniformBufferStride * i;
                if (context->vk.vkBindBufferMemory(context->device, context->uniformBuffers[i].buffer,
                                                   context->uniformMemory, offset) != VK_SUCCESS)
                    return LUM_ERROR_BACKEND_API_ERROR;
                context->uniformBuffers[i].mapped = static_cast<uint8_t*>(mapped) + offset;
            }
            context->uniformRingPosition = 0;
            return LUM_OK;
        }

        // Built when the first context is created; on failure everything made so far is released.
        LumErrorCode SetUpSharedState(LumInterface* backendInterface, BackendContextVK* context)
        {
            auto* deviceRecord = static_cast<LumVkDeviceDescription*>(backendInterface->device);
            // Old contents of the scratch buffer are meaningless here, so the context starts from
            // zero; the handles tested below are null unless the device record supplies them.
            std::memset(static_cast<void*>(context), 0, sizeof(BackendContextVK));
            context->maxContexts = s_maxContexts;

            // The default is written back into the device record, so later set-ups from the same
            // record find it in place.
            if (deviceRecord->getDeviceProcAddr == nullptr)
                deviceRecord->getDeviceProcAddr = vkGetDeviceProcAddr;
            if (deviceRecord->device != VK_NULL_HANDLE)
                context->device = deviceRecord->device;
            if (deviceRecord->physicalDevice != VK_NULL_HANDLE)
                context->physicalDevice = deviceRecord->physicalDevice;
            if (context->device == VK_NULL_HANDLE || context->physicalDevice == VK_NULL_HANDLE)
                return LUM_ERROR_NULL_DEVICE;

            // The scratch memory was sized for the extension count at lumGetInterfaceVK time.
            const uintptr_t scratchEnd = reinterpret_cast<uintptr_t>(backendInterface->scratchBuffer) +
                                         static_cast<uintptr_t>(backendInterface->scratchBufferSize);
            uint32_t extensionCount = CountDeviceExtensions(context->physicalDevice);
            // The first pass asks for no extension records. It shows whether the fixed regions fit
            // and where the extension array would begin.
            if (!CarveScratchMemory(backendInterface, context, s_maxContexts, 0))
                return LUM_ERROR_INSUFFICIENT_MEMORY;
            const uintptr_t extensionStart = reinterpret_cast<uintptr_t>(context->extensions);
            const uint32_t extensionRoom =
                static_cast<uint32_t>((scratchEnd - extensionStart) / sizeof(VkExtensionProperties));
            // The device may report more extensions now than when the buffer was sized. With room
            // for 200 and 210 reported, only 200 are kept.
            extensionCount = extensionCount < extensionRoom ? extensionCount : extensionRoom;
            // The same inputs put the earlier regions at the same addresses, and the clamped count
            // fits by construction, so the result needs no check. This pass clears the memory
            // again, which is why the view markers are set after it.
            CarveScratchMemory(backendInterface, context, s_maxContexts, extensionCount);
            // Zero is a real view index, the first one of context 0, so cleared records need an
            // explicit marker for having no view.
            for (uint32_t i = 0; i < kResourcesPerContext * s_maxContexts; ++i)
            {
                context->resources[i].sampledView      = kNoView;
                context->resources[i].firstStorageView = kNoView;
            }

            if (!LoadDeviceFunctions(context, deviceRecord->getDeviceProcAddr))
            {
                // No Vulkan object exists yet, so clearing the device is enough to mark the state
                // as down.
                context->device = VK_NULL_HANDLE;
                return LUM_ERROR_BACKEND_API_ERROR;
            }

            // Passed in as the capacity of the array and overwritten with the number of records
            // stored.
            context->extensionCount = extensionCount;
            vkEnumerateDeviceExtensionProperties(context->physicalDevice, nullptr, &context->extensionCount,
                                                 context->extensions);

            // Each descriptor type gets the same budget, taken from the number of uniform buffers
            // and shared by all contexts.
            const uint32_t descriptorCount   = kUniformBuffersPerContext * s_maxContexts;
            VkDescriptorPoolSize poolSizes[] = {
                { VK_DESCRIPTOR_TYPE_SAMPLER, descriptorCount },
                { VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, descriptorCount },
                { VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, descriptorCount },
                { VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, descriptorCount },
                { VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, descriptorCount },
            };
            VkDescriptorPoolCreateInfo poolInfo =
                VkInit<VkDescriptorPoolCreateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO);
            // Allows sets to be freed one by one; without this flag they could be returned only by
            // resetting or destroying the pool.
            poolInfo.flags         = VK_DESCRIPTOR_POOL_CREATE_FREE_DESCRIPTOR_SET_BIT;
            poolInfo.maxSets       = kDescriptorSetsPerContext * s_maxContexts;
            poolInfo.poolSizeCount = static_cast<uint32_t>(std::size(poolSizes));
            poolInfo.pPoolSizes    = poolSizes;
            LumErrorCode result    = LUM_OK;
            if (context->vk.vkCreateDescriptorPool(context->device, &poolInfo, nullptr, &context->descriptorPool) !=
                VK_SUCCESS)
                result = LUM_ERROR_BACKEND_API_ERROR;
            // Skipped when the pool failed, so that the first error is the one returned.
            if (result == LUM_OK)
                result = CreateUniformRing(context, s_maxContexts);
            if (result != LUM_OK)
                ReleaseSharedState(context);
            return result;
        }

        // Gives a context its slice of the shared arrays. Nothing is cleared here: the slice must
        // already be empty, either from set-up or from the previous owner's destruction.
        void InitialiseSlot(EffectContextSlotVK* slot, uint32_t effectContextId)
        {
            const uint32_t firstIndex = effectContextId * kResourcesPerContext;
            const uint32_t firstView  = effectContextId * kViewsPerContext;
            // Created resources count up from the second index of the slice, and registered ones
            // start at its last index. The first index is skipped because index 0, which falls in
            // context 0, is treated as invalid.
            slot->nextCreatedIndex    = firstIndex + 1;
            slot->nextRegisteredIndex = firstIndex + kResourcesPerContext - 1;
            slot->nextViewIndex       = firstView;
            // Each ring starts empty with its top at its last entry, and the entries above the top
            // are the used ones. If a ring held 100 views, ring 1 would start at firstView + 199.
            for (uint32_t ring = 0; ring < kViewRingCount; ++ring)
                slot->ringTops[ring] = firstView + kViewRingSize * ring + kViewRingSize - 1;
            slot->nextPipelineIndex = effectContextId * kPipelinesPerContext;
            slot->currentRing       = 0;
            slot->inUse             = true;
        }

    } // namespace

    // The context is found from the scratch pointer alone, using the same alignment each time, so
    // callers need no stored pointer. The scratch buffer must therefore stay in place while
    // contexts live.
    BackendContextVK* GetBackendContextVK(LumInterface* backendInterface)
    {
        return reinterpret_cast<BackendContextVK*>(
            AlignUp(reinterpret_cast<uintptr_t>(backendInterface->scratchBuffer), kScratchAlignment));
    }

    // Checks the owner, not the record: the index has to fall into the slice of a context in use,
    // yet the record itself may still be empty.
    bool IsValidResourceIndexVK(const BackendContextVK* context, LumResourceInternal index)
    {
        if (index <= 0 || context->device == VK_NULL_HANDLE)
            return false;
        // Slices are contiguous, so the division yields the owner. If a slice held 100 records,
        // index 250 would belong to context 2.
        const uint32_t effectContextId = static_cast<uint32_t>(index) / kResourcesPerContext;
        return effectContextId < context->maxContexts && context->slots[effectContextId].inUse;
    }

    // Picks a memory type in up to three passes, then allocates. Binding the memory to a buffer or
    // image is left to the caller.
    LumErrorCode AllocateDeviceMemoryVK(BackendContextVK* context, const VkMemoryRequirements& requirements,
                                        VkMemoryPropertyFlags wanted, BackendResourceVK* resource)
    {
        VkPhysicalDeviceMemoryProperties properties = {};
        vkGetPhysicalDeviceMemoryProperties(context->physicalDevice, &properties);
        const bool wantsDeviceLocal = (wanted & VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT) != 0;
        const bool wantsHostVisible = (wanted & VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT) != 0;
        auto allowed                = [&](uint32_t i) { return (requirements.memoryTypeBits & (1u << i)) != 0; };

        int32_t chosen = -1;
        for (uint32_t i = 0; i < properties.memoryTypeCount; ++i)
        {
            const VkMemoryPropertyFlags flags = properties.memoryTypes[i].propertyFlags;
            if (!allowed(i) || (flags & wanted) != wanted)
                continue;
            // A device-local request first avoids host-visible types, leaving those to requests
            // that need CPU access.
            if (wantsDeviceLocal && (flags & VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT) != 0)
                continue;
            // The search goes on after a match, so the last match wins, except that a host-visible
            // request stops at the first coherent type. If type 1 is host-visible and type 2 is
            // also coherent, type 1 is taken first and then replaced by type 2.
            chosen = static_cast<int32_t>(i);
            if (wantsHostVisible && (flags & VK_MEMORY_PROPERTY_HOST_COHERENT_BIT) != 0)
                break;
        }
        // Unified-memory devices (lavapipe among them) have no device-local type that is not also
        // host-visible: take the first device-local type, then any allowed type.
        if (chosen < 0 && wantsDeviceLocal)
        {
            for (uint32_t i = 0; i < properties.memoryTypeCount && chosen < 0; ++i)
                if (allowed(i) && (properties.memoryTypes[i].propertyFlags & VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT) != 0)
                    chosen = static_cast<int32_t>(i);
            for (uint32_t i = 0; i < properties.memoryTypeCount && chosen < 0; ++i)
                if (allowed(i))
                    chosen = static_cast<int32_t>(i);
        }
        // Host-visible requests have no fallback: memory that cannot be mapped would be of no use
        // to them.
        if (chosen < 0)
            return LUM_ERROR_BACKEND_API_ERROR;

        // Records what the chosen type offers, which can be more or less than was asked for after
        // a fallback.
        resource->memoryFlags          = properties.memoryTypes[chosen].propertyFlags;
        VkMemoryAllocateInfo allocInfo = VkInit<VkMemoryAllocateInfo>(VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO);
        allocInfo.allocationSize       = requirements.size;
        allocInfo.memoryTypeIndex      = static_cast<uint32_t>(chosen);
        const VkResult result = context->vk.vkAllocateMemory(context->device, &allocInfo, nullptr, &resource->memory);
        if (result == VK_ERROR_OUT_OF_HOST_MEMORY || result == VK_ERROR_OUT_OF_DEVICE_MEMORY)
            return LUM_ERROR_OUT_OF_MEMORY;
        return result == VK_SUCCESS ? LUM_OK : LUM_ERROR_BACKEND_API_ERROR;
    }

    // Destroys the views handed out from one ring of a context and makes the ring empty again.
    // Vulkan requires that submitted work using these views has finished; this function does not
    // wait for it.
    void ReleaseDescriptorRingVK(BackendContextVK* context, uint32_t effectContextId, uint32_t ring)
    {
        EffectContextSlotVK& slot = context->slots[effectContextId];
        const uint32_t last       = effectContextId * kViewsPerContext + kViewRingSize * ring + kViewRingSize - 1;
        // Used entries lie between the top and the end of the ring. With an untouched ring the
        // start is already past the end and the loop does nothing.
        for (uint32_t view = slot.ringTops[ring] + 1; view <= last; ++view)
        {
            if (context->views[view] != VK_NULL_HANDLE)
                context->vk.vkDestroyImageView(context->device, context->views[view], nullptr);
            // Cleared so that a later release cannot destroy the same view twice.
            context->views[view] = VK_NULL_HANDLE;
        }
        slot.ringTops[ring] = last;
    }

    // Reads nothing from the interface, so it can be called before a context exists.
    uint32_t GetSdkVersionVK(LumInterface*)
    {
        return LUM_SDK_VERSION;
    }

    // Builds the shared state if this is the first context, then hands out the lowest free id. The
    // id is written only on success.
    LumErrorCode CreateBackendContextVK(LumInterface* backendInterface, uint32_t* effectContextId)
    {
        if (backendInterface == nullptr || effectContextId == nullptr || backendInterface->scratchBuffer == nullptr ||
            backendInterface->device == nullptr)
            return LUM_ERROR_INVALID_POINTER;
        // The limit is zero until an interface has been filled in with room for at least one
        // context.
        if (s_maxContexts == 0)
            return LUM_ERROR_OUT_OF_RANGE;
        BackendContextVK* context = GetBackendContextVK(backendInterface);
        // The set-up wipes the whole context structure and its arrays, so it must not run while
        // another context is live.
        if (s_liveContexts == 0)
        {
            const LumErrorCode result = SetUpSharedState(backendInterface, context);
            if (result != LUM_OK)
                return result;
        }

        // Find the slot before counting the context: with every slot taken nothing changes.
        for (uint32_t id = 0; id < context->maxContexts; ++id)
        {
            if (!context->slots[id].inUse)
            {
                ++s_liveContexts;
                InitialiseSlot(&context->slots[id], id);
                *effectContextId = id;
                return LUM_OK;
            }
        }
        // Reached only with other contexts live: after a fresh set-up the first slot is free.
        return LUM_ERROR_OUT_OF_RANGE;
    }

    // Takes a context down in order: queued jobs, created resources, registered records, view
    // rings, and last the slot. The shared objects go only with the last context, since the others
    // still use them.
    LumErrorCode DestroyBackendContextVK(LumInterface* backendInterface, uint32_t effectContextId)
    {
        if (backendInterface == nullptr || backendInterface->scratchBuffer == nullptr)
            return LUM_ERROR_INVALID_POINTER;
        BackendContextVK* context = GetBackendContextVK(backendInterface);
        // A second destroy, or an id never handed out, must not release the state of live contexts.
        if (s_liveContexts == 0 || effectContextId >= context->maxContexts || !context->slots[effectContextId].inUse)
            return LUM_ERROR_INVALID_ARGUMENT;

        // Jobs queued for this context (its creation copies) would run against freed resources.
        PurgeContextJobsVK(context, effectContextId);

        EffectContextSlotVK& slot = context->slots[effectContextId];
        // Starts at the second index and stops at the next free one, matching how the slot was
        // initialised, so registered records at the top of the slice are not destroyed here.
        for (uint32_t index = effectContextId * kResourcesPerContext + 1; index < slot.nextCreatedIndex; ++index)
        {
            // Records already destroyed are empty and skipped; one that has memory but no handle
            // still counts, so its allocation is released too.
            if (context->resources[index].handle != nullptr || context->resources[index].memory != VK_NULL_HANDLE)
                DestroyResourceVK(backendInterface, static_cast<LumResourceInternal>(index));
        }
        // Registered records keep the caller's handles; forget them so a later slot starts clean.
        for (uint32_t index = effectContextId * kResourcesPerContext;
             index < (effectContextId + 1) * kResourcesPerContext; ++index)
        {
            context->resources[index]                  = {};
            context->resources[index].sampledView      = kNoView;
            context->resources[index].firstStorageView = kNoView;
        }
        for (uint32_t ring = 0; ring < kViewRingCount; ++ring)
            ReleaseDescriptorRingVK(context, effectContextId, ring);

        --s_liveContexts;
        // The id can be handed out again from here on, so this follows the clean-up of the slice.
        slot.inUse            = false;
        slot.nextCreatedIndex = 0;
        if (s_liveContexts == 0)
        {
            // The mapping made with the uniform ring is ended while the memory and the device
            // handle are still valid.
            if (context->uniformMemory != VK_NULL_HANDLE)
                context->vk.vkUnmapMemory(context->device, context->uniformMemory);
            ReleaseSharedState(context);
        }
        return LUM_OK;
    }

    // Reports limits and features of the physical device by walking the extension list stored at
    // set-up, and queries a feature only if its extension is listed. It therefore needs a live
    // context.
    LumErrorCode GetDeviceCapabilitiesVK(LumInterface* backendInterface, LumDeviceCapabilities* capabilities)
    {
        if (backendInterface == nullptr || capabilities == nullptr || backendInterface->scratchBuffer == nullptr)
            return LUM_ERROR_INVALID_POINTER;
        BackendContextVK* context                 = GetBackendContextVK(backendInterface);
        capabilities->minimumSupportedShaderModel = LUM_SHADER_MODEL_5_1;
        // Conservative defaults come first, so the structure is filled even when there is no
        // device or an extension is absent.
        capabilities->waveLaneCountMin            = 32;
        capabilities->waveLaneCountMax            = 32;
        capabilities->fp16Supported               = false;
        capabilities->raytracingSupported         = false;
        if (context->device == VK_NULL_HANDLE)
            return LUM_ERROR_NULL_DEVICE;

        for (uint32_t i = 0; i < context->extensionCount; ++i)
        {
            const char* name = context->extensions[i].extensionName;
            if (std::strcmp(name, VK_EXT_SUBGROUP_SIZE_CONTROL_EXTENSION_NAME) == 0)
            {
                VkPhysicalDeviceSubgroupSizeControlProperties subgroup =
                    VkInit<VkPhysicalDeviceSubgroupSizeControlProperties>(
                        VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SUBGROUP_SIZE_CONTROL_PROPERTIES);
                VkPhysicalDeviceProperties2 properties =
                    VkInit<VkPhysicalDeviceProperties2>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2, &subgroup);
                // The extension structure is chained to the general one, and the driver fills both
                // in this call.
                vkGetPhysicalDeviceProperties2(context->physicalDevice, &properties);
                capabilities->waveLaneCountMin = subgroup.minSubgroupSize;
                capabilities->waveLaneCountMax = subgroup.maxSubgroupSize;
            }
            else if (std::strcmp(name, VK_KHR_SHADER_FLOAT16_INT8_EXTENSION_NAME) == 0)
            {
                VkPhysicalDeviceShaderFloat16Int8Features float16 = VkInit<VkPhysicalDeviceShaderFloat16Int8Features>(
                    VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SHADER_FLOAT16_INT8_FEATURES);
                VkPhysicalDeviceFeatures2 features =
                    VkInit<VkPhysicalDeviceFeatures2>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2, &float16);
                vkGetPhysicalDeviceFeatures2(context->physicalDevice, &features);
                // The extension being listed is not enough, as it also covers 8-bit integers; the
                // feature bit decides about 16-bit floats.
                capabilities->fp16Supported = float16.shaderFloat16 == VK_TRUE;
            }
            else if (std::strcmp(name, VK_KHR_ACCELERATION_STRUCTURE_EXTENSION_NAME) == 0)
            {
                VkPhysicalDeviceAccelerationStructureFeaturesKHR accelerationStructure =
                    VkInit<VkPhysicalDeviceAccelerationStructureFeaturesKHR>(
                        VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ACCELERATION_STRUCTURE_FEATURES_KHR);
                VkPhysicalDeviceFeatures2 features = VkInit<VkPhysicalDeviceFeatures2>(
                    VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2, &accelerationStructure);
                vkGetPhysicalDeviceFeatures2(context->physicalDevice, &features);
                capabilities->raytracingSupported = accelerationStructure.accelerationStructure == VK_TRUE;
            }
        }
        return LUM_OK;
    }

} // namespace lumora

using namespace lumora;

// Copies the description into the single process-wide record and returns its address, so the
// argument need not outlive the call. A second call overwrites the record that earlier returned
// pointers refer to.
LumDevice lumGetDeviceVK(const LumVkDeviceDescription* deviceDescription)
{
    if (deviceDescription == nullptr)
        return nullptr;
    s_device = *deviceDescription;
    return &s_device;
}

// Adds a part that grows with the number of contexts, one that grows with the number of device
// extensions, and a fixed part. The slack leaves room for aligning the start of the buffer.
size_t lumGetScratchMemorySizeVK(VkPhysicalDevice physicalDevice, uint32_t maxContexts)
{
    const size_t perContext = kScratchJobBytesPerContext + kScratchViewAndResourceBytes +
                              kScratchPipelineBytesPerContext + kScratchUniformBytesPerContext + kScratchSlotBytes;
    const size_t size = perContext * maxContexts + kScratchExtensionBytes * CountDeviceExtensions(physicalDevice) +
                        kScratchSharedBytes + kScratchAlignmentSlack;
    // Rounds down to a multiple of 8, for example from 1,003 to 1,000.
    return size & ~static_cast<size_t>(7);
}

// Connects the backend's functions and the scratch buffer to the interface. No Vulkan object is
// created here; that waits for the first context.
LumErrorCode lumGetInterfaceVK(LumInterface* backendInterface, LumDevice device, void* scratchBuffer,
                               size_t scratchBufferSize, uint32_t maxContexts)
{
    // Live contexts depend on the current limit for their array layout, so the interface cannot be
    // set up again until they are gone.
    if (s_liveContexts != 0)
        return LUM_ERROR_BACKEND_API_ERROR;
    if (backendInterface == nullptr || scratchBuffer == nullptr || device == nullptr)
        return LUM_ERROR_INVALID_POINTER;
    const auto* deviceRecord = static_cast<const LumVkDeviceDescription*>(device);
    // The size is computed again for the given limit, so a buffer too small for this number of
    // contexts is refused before the interface is touched.
    if (scratchBufferSize < lumGetScratchMemorySizeVK(deviceRecord->physicalDevice, maxContexts))
        return LUM_ERROR_INSUFFICIENT_MEMORY;

    backendInterface->fpGetSdkVersion          = GetSdkVersionVK;
    backendInterface->fpCreateBackendContext   = CreateBackendContextVK;
    backendInterface->fpGetDeviceCapabilities  = GetDeviceCapabilitiesVK;
    backendInterface->fpDestroyBackendContext  = DestroyBackendContextVK;
    backendInterface->fpCreateResource         = CreateResourceVK;
    backendInterface->fpRegisterResource       = RegisterResourceVK;
    backendInterface->fpGetResource            = GetResourceVK;
    backendInterface->fpUnregisterResources    = UnregisterResourcesVK;
    backendInterface->fpGetResourceDescription = GetResourceDescriptionVK;
    backendInterface->fpDestroyResource        = DestroyResourceVK;
    backendInterface->fpCreatePipeline         = CreatePipelineVK;
    backendInterface->fpDestroyPipeline        = DestroyPipelineVK;
    backendInterface->fpScheduleGpuJob         = ScheduleGpuJobVK;
    backendInterface->fpExecuteGpuJobs         = ExecuteGpuJobsVK;
    backendInterface->scratchBuffer            = scratchBuffer;
    backendInterface->scratchBufferSize        = scratchBufferSize;
    backendInterface->device                   = device;
    // Set only after all checks have passed, so a refused call leaves the earlier limit in force.
    s_maxContexts                              = maxContexts;
    return LUM_OK;
}

// Packs a Vulkan handle with the caller's description and state, making no Vulkan call. The state
// is taken on trust, so it has to match the one the resource is really in. The name argument is
// ignored.
LumResource lumGetResourceVK(void* vkResource, LumResourceDescription description, const LumChar*,
                             LumResourceStates state)
{
    LumResource resource = {};
    resource.resource    = vkResource;
    resource.description = description;
    resource.state       = state;
    return resource;
}
