/*
 * Keeps the table of GPU resources that effects address by index, together with the Vulkan objects
 * behind it. Within an effect context's range, created resources take indices from the bottom up
 * and stay until destroyed, while the caller's own resources are registered from the top down and
 * dropped together by UnregisterResourcesVK. Views follow the same pattern, but those of
 * registered images sit in rings, so they outlive the dispatch that made them. Initial data for a
 * default-heap resource goes through an upload buffer and a queued copy job, so it arrives when
 * the jobs are executed.
 */
#include "backend_resource_vk.h"

#include "backend_context_vk.h"
#include "backend_pipeline_vk.h"
#include "gpu_job_vk.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace lumora
{
    namespace
    {
        constexpr uint32_t kCubeFaces = 6;

        // The order of the tests matters: the id is compared with maxContexts before it indexes
        // the slot array. A slot that is not in use is refused as well, because the callers go on
        // to change its index counters.
        bool IsValidContext(const BackendContextVK* context, uint32_t effectContextId)
        {
            return context->device != VK_NULL_HANDLE && effectContextId < context->maxContexts &&
                   context->slots[effectContextId].inUse;
        }

        // Full chain of a texture; only a 3D texture's depth is an extent (elsewhere it counts layers).
        uint32_t FullMipCount(const LumResourceDescription& description)
        {
            // The largest extent decides the length of the chain, since a smaller one just stays
            // at 1 after reaching it.
            uint32_t largest = std::max(description.width, description.height);
            if (description.type == LUM_RESOURCE_TYPE_TEXTURE3D)
                largest = std::max(largest, description.depth);
            // bit_width counts the halvings down to 1 including the top level: 1920x1080 gives
            // bit_width(1920) = 11 levels, from 1920 through 960 and 480 down to 1. bit_width(0)
            // is 0, so the lower bound of 1 guarantees one level.
            return static_cast<uint32_t>(std::bit_width(std::max(largest, 1u)));
        }

        // A cube texture holds six layers per cube.
        uint32_t LayerCount(const LumResourceDescription& description)
        {
            switch (description.type)
            {
            case LUM_RESOURCE_TYPE_TEXTURE3D:
                // Vulkan allows a 3D image one array layer; its depth goes into the extent
                // instead.
                return 1;
            case LUM_RESOURCE_TYPE_TEXTURE_CUBE:
                // The depth is rounded down to whole cubes, with one cube as the minimum: 1 gives
                // 6 layers, 12 gives 12 and 13 also gives 12.
                return kCubeFaces * std::max(description.depth / kCubeFaces, 1u);
            default:
                return std::max(description.depth, 1u);
            }
        }

        VkImageAspectFlags AspectOf(const BackendResourceVK& resource)
        {
            return IsDepthTarget(resource) ? VK_IMAGE_ASPECT_DEPTH_BIT : VK_IMAGE_ASPECT_COLOR_BIT;
        }

        // The flag matters for a texture of one layer. The view type has to match the way the
        // shader declares the texture, so a shader that expects an array needs an array view even
        // when depth is 1.
        bool IsArrayView(const LumResourceDescription& description)
        {
            return description.depth > 1 || (description.usage & LUM_RESOURCE_USAGE_ARRAYVIEW) != 0;
        }

        VkImageViewType SampledViewType(const LumResourceDescription& description)
        {
            switch (description.type)
            {
            case LUM_RESOURCE_TYPE_TEXTURE1D:
                return IsArrayView(description) ? VK_IMAGE_VIEW_TYPE_1D_ARRAY : VK_IMAGE_VIEW_TYPE_1D;
            case LUM_RESOURCE_TYPE_TEXTURE_CUBE:
                // The array flag plays no part for cubes; the layer count alone decides. A depth
                // of 6 is still a single cube, and a depth of 12 makes a cube array of two.
                return LayerCount(description) > kCubeFaces ? VK_IMAGE_VIEW_TYPE_CUBE_ARRAY : VK_IMAGE_VIEW_TYPE_CUBE;
            case LUM_RESOURCE_TYPE_TEXTURE3D:
                return VK_IMAGE_VIEW_TYPE_3D;
            default:
                return IsArrayView(description) ? VK_IMAGE_VIEW_TYPE_2D_ARRAY : VK_IMAGE_VIEW_TYPE_2D;
            }
        }

        // Storage views see a cube as its layers: cube storage images do not exist in shaders.
        VkImageViewType StorageViewType(const LumResourceDescription& description)
        {
            // LayerCount already counts faces, so a single cube becomes a 2D array of 6 layers and
            // a shader picks the face through the layer index.
            if (description.type == LUM_RESOURCE_TYPE_TEXTURE_CUBE)
                return VK_IMAGE_VIEW_TYPE_2D_ARRAY;
            return SampledViewType(description);
        }

        // The format the image itself is created with, which can differ from the format of its
        // views. A depth target is D32 whatever its description says.
        VkFormat ImageFormat(const BackendResourceVK& resource)
        {
            if (IsDepthTarget(resource))
                return VK_FORMAT_D32_SFLOAT;
            // sRGB formats generally do not support storage usage, so a writable sRGB texture is
            // stored as UNORM. CreateImage then makes the format mutable, and CreateView puts the
            // sRGB interpretation back for sampling.
            if (resource.description.format == LUM_SURFACE_FORMAT_R8G8B8A8_SRGB &&
                (resource.description.usage & LUM_RESOURCE_USAGE_UAV) != 0)
                return VK_FORMAT_R8G8B8A8_UNORM;
            return GetVKFormatFromSurfaceFormat(resource.description.format);
        }

        // Writes the new view straight into the context's view array at viewIndex, a place the
        // caller must have reserved. With storage false the mip argument is ignored and the view
        // covers the whole chain.
        LumErrorCode CreateView(BackendContextVK* context, const BackendResourceVK& resource, bool storage,
                                uint32_t mip, uint32_t viewIndex)
        {
            const LumResourceDescription& description = resource.description;
            VkImageViewCreateInfo info = VkInit<VkImageViewCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO);
            info.image                 = static_cast<VkImage>(resource.handle);
            info.viewType              = storage ? StorageViewType(description) : SampledViewType(description);
            // A storage view exposes exactly one level, because a shader writes a storage image
            // without choosing a mip. The sampled view starts at level 0 and needs a mipCount that
            // is already resolved, not 0.
            info.subresourceRange      = { AspectOf(resource), storage ? mip : 0, storage ? 1 : description.mipCount, 0,
                                           LayerCount(description) };
            // Declared outside the branch that fills it, because info.pNext may still point here
            // when vkCreateImageView runs.
            VkImageViewUsageCreateInfo usage =
                VkInit<VkImageViewUsageCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_VIEW_USAGE_CREATE_INFO);
            if (IsDepthTarget(resource))
                info.format = VK_FORMAT_D32_SFLOAT;
            else if (storage)
                info.format = GetVKUAVFormatFromSurfaceFormat(description.format);
            else
            {
                info.format = GetVKFormatFromSurfaceFormat(description.format);
                // The sRGB view of a storage image may not carry the storage usage of its image.
                if (description.format == LUM_SURFACE_FORMAT_R8G8B8A8_SRGB &&
                    (description.usage & LUM_RESOURCE_USAGE_UAV) != 0)
                {
                    // The view's usage has to be a subset of the image's usage. CreateImage sets
                    // both of these bits on each image it makes.
                    usage.usage = VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
                    info.pNext  = &usage;
                }
            }
            // Reached when the surface format has no Vulkan counterpart, for instance a format
            // that can be sampled but has no storage equivalent.
            if (info.format == VK_FORMAT_UNDEFINED)
                return LUM_ERROR_INVALID_ARGUMENT;
            if (context->vk.vkCreateImageView(context->device, &info, nullptr, &context->views[viewIndex]) !=
                VK_SUCCESS)
                return LUM_ERROR_BACKEND_API_ERROR;
            return LUM_OK;
        }

        // Fills the record step by step, storing the buffer and then its memory as soon as they
        // exist. On failure nothing is released here; the record still holds the objects, so
        // DestroyResourceVK can free them.
        LumErrorCode CreateBuffer(BackendContextVK* context, const LumCreateResourceDescription& create,
                                  BackendResourceVK* resource)
        {
            const LumResourceDescription& description = create.resourceDescription;
            VkBufferCreateInfo info = VkInit<VkBufferCreateInfo>(VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO);
            // For a buffer, width is the size in bytes; the other extents are not used.
            info.size               = description.width;
            info.sharingMode        = VK_SHARING_MODE_EXCLUSIVE;
            // Read-only buffers are bound as storage buffers too, and clear and copy jobs may name any buffer.
            info.usage = VK_BUFFER_USAGE_STORAGE_BUFFER_BIT | VK_BUFFER_USAGE_TRANSFER_SRC_BIT |
                         VK_BUFFER_USAGE_TRANSFER_DST_BIT;
            if ((description.usage & LUM_RESOURCE_USAGE_UAV) == 0)
                info.usage |= VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT;
            if ((description.usage & LUM_RESOURCE_USAGE_INDIRECT) != 0)
                info.usage |= VK_BUFFER_USAGE_INDIRECT_BUFFER_BIT;
            VkBuffer buffer = VK_NULL_HANDLE;
            if (context->vk.vkCreateBuffer(context->device, &info, nullptr, &buffer) != VK_SUCCESS)
                return LUM_ERROR_BACKEND_API_ERROR;
            resource->handle = buffer;

            VkMemoryRequirements requirements = {};
            context->vk.vkGetBufferMemoryRequirements(context->device, buffer, &requirements);
            // Upload buffers must be mappable for the copy below. Other heap types ask for
            // device-local memory, which the CPU may be unable to map, and that is why their data
            // takes the staging route in CreateResourceVK.
            const VkMemoryPropertyFlags wanted = create.heapType == LUM_HEAP_TYPE_UPLOAD
                                                     ? VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT
                                                     : VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
            LumErrorCode result                = AllocateDeviceMemoryVK(context, requirements, wanted, resource);
            if (result != LUM_OK)
                return result;
            // The offset is 0 because the memory belongs to this buffer alone; DestroyResourceVK
            // frees it with the record.
            if (context->vk.vkBindBufferMemory(context->device, buffer, resource->memory, 0) != VK_SUCCESS)
                return LUM_ERROR_BACKEND_API_ERROR;

            if (create.heapType == LUM_HEAP_TYPE_UPLOAD && create.initData != nullptr && create.initDataSize != 0)
            {
                void* mapped = nullptr;
                // Maps just the bytes that will be written. The staging buffers made by
                // CreateResourceVK have a width equal to initDataSize, so there the mapping covers
                // the buffer's full size.
                if (context->vk.vkMapMemory(context->device, resource->memory, 0, create.initDataSize, 0, &mapped) !=
                    VK_SUCCESS)
                    return LUM_ERROR_BACKEND_API_ERROR;
                std::memcpy(mapped, create.initData, create.initDataSize);
                // Without coherent memory the CPU's writes are not guaranteed to reach the device
                // until they are flushed. The flush has to come before the unmap, since it applies
                // to mapped memory.
                if ((resource->memoryFlags & VK_MEMORY_PROPERTY_HOST_COHERENT_BIT) == 0)
                {
                    VkMappedMemoryRange range = VkInit<VkMappedMemoryRange>(VK_STRUCTURE_TYPE_MAPPED_MEMORY_RANGE);
                    range.memory              = resource->memory;
                    range.size                = VK_WHOLE_SIZE;
                    context->vk.vkFlushMappedMemoryRanges(context->device, 1, &range);
                }
                context->vk.vkUnmapMemory(context->device, resource->memory);
            }
            return LUM_OK;
        }

        // Works like CreateBuffer: handle and memory go into the record as they appear, and a
        // failure leaves them there for DestroyResourceVK. The views are made later by
        // CreateResourceVK, after the memory is bound.
        LumErrorCode CreateImage(BackendContextVK* context, const LumCreateResourceDescription& create,
                                 BackendResourceVK* resource)
        {
            // Taken from the record and not from create, because the record has the resolved mip
            // count while create may still say 0.
            const LumResourceDescription& description = resource->description;
            VkImageCreateInfo info                    = VkInit<VkImageCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO);
            switch (description.type)
            {
            case LUM_RESOURCE_TYPE_TEXTURE1D:
                info.imageType = VK_IMAGE_TYPE_1D;
                info.extent    = { description.width, 1, 1 };
                break;
            case LUM_RESOURCE_TYPE_TEXTURE3D:
                info.imageType = VK_IMAGE_TYPE_3D;
                info.extent    = { description.width, description.height, std::max(description.depth, 1u) };
                break;
            case LUM_RESOURCE_TYPE_TEXTURE_CUBE:
                info.imageType = VK_IMAGE_TYPE_2D;
                info.extent    = { description.width, description.height, 1 };
                // Vulkan has no cube image type. A cube is a 2D image whose layers are the faces,
                // and this flag is what allows a cube view of it.
                info.flags     = VK_IMAGE_CREATE_CUBE_COMPATIBLE_BIT;
                break;
            default:
                info.imageType = VK_IMAGE_TYPE_2D;
                info.extent    = { description.width, description.height, 1 };
                break;
            }
            info.mipLevels     = description.mipCount;
            info.arrayLayers   = LayerCount(description);
            info.format        = ImageFormat(*resource);
            info.samples       = VK_SAMPLE_COUNT_1_BIT;
            info.tiling        = VK_IMAGE_TILING_OPTIMAL;
            info.sharingMode   = VK_SHARING_MODE_EXCLUSIVE;
            info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
            // Copy jobs may read any texture, not only storage ones.
            info.usage = VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
            // A depth target gets the attachment bit only if it is also marked as a render target.
            // GetVKImageLayoutFromResourceState tests the same pair of flags when it picks the
            // read-only depth layout.
            if ((description.usage & LUM_RESOURCE_USAGE_RENDERTARGET) != 0)
                info.usage |= IsDepthTarget(*resource) ? VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT
                                                       : VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
            if ((description.usage & LUM_RESOURCE_USAGE_UAV) != 0)
                info.usage |= VK_IMAGE_USAGE_STORAGE_BIT;
            // Needed because ImageFormat stores this texture as UNORM while its sampled view is
            // sRGB; a view of a different format requires a mutable image.
            if (description.format == LUM_SURFACE_FORMAT_R8G8B8A8_SRGB &&
                (description.usage & LUM_RESOURCE_USAGE_UAV) != 0)
                info.flags |= VK_IMAGE_CREATE_MUTABLE_FORMAT_BIT;
            // Checked before the first Vulkan call, so a refusal here leaves no object in the
            // record.
            if (info.format == VK_FORMAT_UNDEFINED)
                return LUM_ERROR_INVALID_ARGUMENT;

            VkImage image = VK_NULL_HANDLE;
            if (context->vk.vkCreateImage(context->device, &info, nullptr, &image) != VK_SUCCESS)
                return LUM_ERROR_BACKEND_API_ERROR;
            resource->handle                  = image;
            VkMemoryRequirements requirements = {};
            context->vk.vkGetImageMemoryRequirements(context->device, image, &requirements);
            const VkMemoryPropertyFlags wanted = create.heapType == LUM_HEAP_TYPE_UPLOAD
                                                     ? VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT
                                                     : VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
            LumErrorCode result                = AllocateDeviceMemoryVK(context, requirements, wanted, resource);
            if (result != LUM_OK)
                return result;
            if (context->vk.vkBindImageMemory(context->device, image, resource->memory, 0) != VK_SUCCESS)
                return LUM_ERROR_BACKEND_API_ERROR;
            return LUM_OK;
        }

        // The number of view array entries a texture uses: one sampled view, plus one storage view
        // per mip if it is writable. A writable texture with 11 mips takes 12, a read-only one
        // takes 1. It must agree with what the create and register paths consume, because their
        // space checks rest on it.
        uint32_t ViewCount(const LumResourceDescription& description)
        {
            return 1 + ((description.usage & LUM_RESOURCE_USAGE_UAV) != 0 ? description.mipCount : 0);
        }

        // A texture needs a Vulkan format for its views (depth targets bring their own), and a
        // depth texture has no storage views.
        bool IsAcceptableTexture(const LumResourceDescription& description)
        {
            // The comparison treats the 3D texture as the last enumerator, so a type with a
            // greater value is refused.
            if (description.type > LUM_RESOURCE_TYPE_TEXTURE3D)
                return false;
            // Buffers pass at once, whatever their format, so CreateResourceVK can call this for
            // any resource.
            if (description.type == LUM_RESOURCE_TYPE_BUFFER)
                return true;
            const bool depth = (description.usage & LUM_RESOURCE_USAGE_DEPTHTARGET) != 0;
            const bool uav   = (description.usage & LUM_RESOURCE_USAGE_UAV) != 0;
            if (!depth && GetVKFormatFromSurfaceFormat(description.format) == VK_FORMAT_UNDEFINED)
                return false;
            return !(depth && uav);
        }

    } // namespace

    // Checks the arguments and the free space first, then takes an index and builds the resource.
    // Once the index is taken, a failure leaves the partial record in the table and its index in
    // outResource, so the handle and memory it holds can still be released through
    // DestroyResourceVK.
    LumErrorCode CreateResourceVK(LumInterface* backendInterface, const LumCreateResourceDescription* createDescription,
                                  uint32_t effectContextId, LumResourceInternal* outResource)
    {
        if (backendInterface == nullptr || createDescription == nullptr || outResource == nullptr ||
            backendInterface->scratchBuffer == nullptr)
            return LUM_ERROR_INVALID_POINTER;
        BackendContextVK* context = GetBackendContextVK(backendInterface);
        if (!IsValidContext(context, effectContextId))
            return LUM_ERROR_INVALID_ARGUMENT;
        const LumCreateResourceDescription& create = *createDescription;
        if (!IsAcceptableTexture(create.resourceDescription))
            return LUM_ERROR_INVALID_ARGUMENT;
        const bool isTexture = create.resourceDescription.type != LUM_RESOURCE_TYPE_BUFFER;
        // The height must be set for a 1D texture too, although CreateImage uses 1 for it.
        if (isTexture && (create.resourceDescription.width == 0 || create.resourceDescription.height == 0))
            return LUM_ERROR_INVALID_ARGUMENT;

        // A local copy, since the caller's description is const. From here on a mip count of 0 has
        // been replaced by the full chain, which ViewCount and the storage view loop depend on.
        LumResourceDescription description = create.resourceDescription;
        if (isTexture && description.mipCount == 0)
            description.mipCount = FullMipCount(description);

        // Created indices and views grow towards registered ones; they must not meet.
        EffectContextSlotVK& slot = context->slots[effectContextId];
        const bool defaultUpload =
            create.heapType == LUM_HEAP_TYPE_DEFAULT && create.initData != nullptr && create.initDataSize != 0;
        // Device-local data needs a staging buffer, which takes an index of its own. Reserving
        // room for both now avoids creating the resource and then finding no index for its data.
        const uint32_t indicesNeeded = defaultUpload ? 2 : 1;
        // Both counters point at the next free entry, so the free count is nextRegisteredIndex -
        // nextCreatedIndex + 1. With 10 and 11 two entries are free, and a request for 2 passes
        // because 12 > 12 is false.
        if (slot.nextCreatedIndex + indicesNeeded > slot.nextRegisteredIndex + 1)
            return LUM_ERROR_OUT_OF_RANGE;
        // Created views share the lowest part of the context's view range with ring 0, which is
        // filled downwards, so the room ends at that ring's top.
        if (isTexture && slot.nextViewIndex + ViewCount(description) > slot.ringTops[0] + 1)
            return LUM_ERROR_OUT_OF_RANGE;

        const LumResourceInternal index = static_cast<LumResourceInternal>(slot.nextCreatedIndex++);
        BackendResourceVK& resource     = context->resources[index];
        resource                        = {};
        resource.description            = description;
        resource.sampledView            = kNoView;
        resource.firstStorageView       = kNoView;
        // A new image has no defined layout, whatever state is recorded. The flag makes its first
        // barrier start from the undefined layout.
        resource.undefinedContents      = true;
        // With initial data the first use is the copy job queued below, so the record starts in
        // the copy state and create.initialState is not applied.
        resource.registeredState        = defaultUpload ? LUM_RESOURCE_STATE_COPY_DEST : create.initialState;
        resource.currentState           = resource.registeredState;
        *outResource                    = index;

        if (!isTexture)
        {
            LumErrorCode result = CreateBuffer(context, create, &resource);
            // An upload buffer is finished here, because CreateBuffer has already copied its data.
            if (result != LUM_OK || create.heapType == LUM_HEAP_TYPE_UPLOAD)
                return result;
        }
        else
        {
            LumErrorCode result = CreateImage(context, create, &resource);
            if (result != LUM_OK)
                return result;
            resource.sampledView = static_cast<int32_t>(slot.nextViewIndex++);
            result               = CreateView(context, resource, false, 0, static_cast<uint32_t>(resource.sampledView));
            if (result != LUM_OK)
                return result;
            if ((description.usage & LUM_RESOURCE_USAGE_UAV) != 0)
            {
                // The storage views take consecutive entries, so the view of mip m is found at
                // firstStorageView + m.
                resource.firstStorageView = static_cast<int32_t>(slot.nextViewIndex);
                for (uint32_t mip = 0; mip < description.mipCount; ++mip)
                {
                    result = CreateView(context, resource, true, mip, slot.nextViewIndex++);
                    if (result != LUM_OK)
                        return result;
                    // Counted after the view exists, so that DestroyResourceVK and the mip check
                    // of compute jobs reach no view that failed.
                    ++resource.storageViewCount;
                }
            }
        }

        if (defaultUpload)
        {
            LumCreateResourceDescription upload = {};
            upload.heapType                     = LUM_HEAP_TYPE_UPLOAD;
            upload.resourceDescription          = description;
            upload.resourceDescription.type     = LUM_RESOURCE_TYPE_BUFFER;
            // The staging buffer is as large as the data. The copied description holds the
            // texture's width in texels, which would be the wrong size in bytes.
            upload.resourceDescription.width    = create.initDataSize;
            upload.resourceDescription.usage    = LUM_RESOURCE_USAGE_READ_ONLY;
            upload.initialState                 = LUM_RESOURCE_STATE_GENERIC_READ;
            upload.initDataSize                 = create.initDataSize;
            upload.initData                     = create.initData;
            upload.name                         = create.name;
            upload.id                           = create.id;
            LumResourceInternal uploadIndex     = LUM_RESOURCE_NONE;
            // Goes through the interface's callback table. The upload heap type makes
            // defaultUpload false in CreateResourceVK, so a staging buffer does not ask for
            // another one.
            LumErrorCode result =
                backendInterface->fpCreateResource(backendInterface, &upload, effectContextId, &uploadIndex);
            if (result != LUM_OK)
                return result;

            // The copy is queued, not performed. The data reaches the resource when
            // ExecuteGpuJobsVK runs, and the staging buffer has to exist until the device has
            // finished that copy.
            LumGpuJobDescription job  = {};
            job.jobType               = LUM_GPU_JOB_COPY;
            job.copyJobDescriptor.src = uploadIndex;
            job.copyJobDescriptor.dst = index;
            return backendInterface->fpScheduleGpuJob(backendInterface, &job);
        }
        return LUM_OK;
    }

    // Wraps an object owned by the caller in a record for the current dispatch and gives an image
    // views from the current ring. No memory is attached, and the record is dropped by
    // UnregisterResourcesVK.
    LumErrorCode RegisterResourceVK(LumInterface* backendInterface, const LumResource* inResource,
                                    uint32_t effectContextId, LumResourceInternal* outResource)
    {
        if (backendInterface == nullptr || inResource == nullptr || outResource == nullptr ||
            backendInterface->scratchBuffer == nullptr)
            return LUM_ERROR_INVALID_POINTER;
        // Optional resources may be absent: they get index 0, which uses no record and is skipped
        // when jobs bind their resources.
        if (inResource->resource == nullptr)
        {
            *outResource = 0;
            return LUM_OK;
        }
        BackendContextVK* context = GetBackendContextVK(backendInterface);
        if (!IsValidContext(context, effectContextId))
            return LUM_ERROR_INVALID_ARGUMENT;

        const LumResourceDescription& description = inResource->description;
        const bool isTexture                      = description.type != LUM_RESOURCE_TYPE_BUFFER;
        // A zero mip count would make views of no level.
        if (isTexture && (description.mipCount == 0 || !IsAcceptableTexture(description)))
            return LUM_ERROR_INVALID_ARGUMENT;

        EffectContextSlotVK& slot = context->slots[effectContextId];
        // The range is full once the counter from the top has passed the one from the bottom.
        // Equal counters still leave one free entry.
        if (slot.nextRegisteredIndex < slot.nextCreatedIndex)
            return LUM_ERROR_OUT_OF_RANGE;
        // A reference, so the decrements below move the ring's top in the slot itself.
        uint32_t& top = slot.ringTops[slot.currentRing];
        if (isTexture)
        {
            // Ring 0 has no fixed lower end: it stops at the first entry not yet taken by created
            // views. The later rings end at their own fixed offset.
            const uint32_t ringBottom = slot.currentRing == 0
                                            ? slot.nextViewIndex
                                            : effectContextId * kViewsPerContext + kViewRingSize * slot.currentRing;
            if (top + 1 < ringBottom + ViewCount(description))
                return LUM_ERROR_OUT_OF_RANGE;
        }

        const LumResourceInternal index = static_cast<LumResourceInternal>(slot.nextRegisteredIndex--);
        BackendResourceVK& resource     = context->resources[index];
        resource                        = {};
        resource.handle                 = inResource->resource;
        resource.description            = description;
        resource.registeredState        = inResource->state;
        resource.currentState           = inResource->state;
        resource.sampledView            = kNoView;
        resource.firstStorageView       = kNoView;
        resource.undefinedContents      = (description.flags & LUM_RESOURCE_FLAGS_UNDEFINED) != 0;
        // The flag now lives in undefinedContents, which the first barrier clears. Left in the
        // description, it would go on claiming that the contents may be discarded.
        resource.description.flags &= ~LUM_RESOURCE_FLAGS_UNDEFINED;
        *outResource = index;
        if (!isTexture)
            return LUM_OK;

        resource.sampledView = static_cast<int32_t>(top);
        LumErrorCode result  = CreateView(context, resource, false, 0, top);
        // Moved before the result is tested, so the entry counts as used even when the view
        // failed.
        --top;
        if (result != LUM_OK)
            return result;
        if ((description.usage & LUM_RESOURCE_USAGE_UAV) != 0)
        {
            // The ring is filled downwards, but mips must lie in ascending order for
            // firstStorageView + mip to work. With top at 99 and 4 mips, first is 96, the mips
            // take 96 to 99, and top ends at 95.
            const uint32_t first      = top + 1 - description.mipCount;
            resource.firstStorageView = static_cast<int32_t>(first);
            for (uint32_t mip = 0; mip < description.mipCount; ++mip)
            {
                result = CreateView(context, resource, true, mip, first + mip);
                if (result != LUM_OK)
                    break;
                ++resource.storageViewCount;
            }
            // The whole block is given up even if the loop stopped early, so the next registration
            // does not reuse a part of it.
            top -= description.mipCount;
        }
        return result;
    }

    // Ends a dispatch for one context: returns the registered resources to the state they arrived
    // in, forgets their records and moves on to the next view ring. Without a command list the
    // records are dropped and no barriers are recorded.
    LumErrorCode UnregisterResourcesVK(LumInterface* backendInterface, LumCommandList commandList,
                                       uint32_t effectContextId)
    {
        if (backendInterface == nullptr || backendInterface->scratchBuffer == nullptr)
            return LUM_ERROR_INVALID_POINTER;
        BackendContextVK* context = GetBackendContextVK(backendInterface);
        if (!IsValidContext(context, effectContextId))
            return LUM_ERROR_INVALID_ARGUMENT;
        EffectContextSlotVK& slot = context->slots[effectContextId];
        const uint32_t lastIndex  = effectContextId * kResourcesPerContext + kResourcesPerContext - 1;
        auto commandBuffer        = static_cast<VkCommandBuffer>(commandList);
        for (uint32_t index = slot.nextRegisteredIndex + 1; index <= lastIndex; ++index)
        {
            BackendResourceVK& resource = context->resources[index];
            // The views stay alive until their ring comes round again.
            resource.sampledView      = kNoView;
            resource.firstStorageView = kNoView;
            resource.storageViewCount = 0;
            // An image registered twice in one dispatch is returned once, from the record that
            // moved it; a barrier from the other record would start from a stale layout.
            bool returned = false;
            // Compares the handle with the records before this one. It is quadratic, but runs over
            // the registered records alone.
            for (uint32_t earlier = slot.nextRegisteredIndex + 1; earlier < index && !returned; ++earlier)
                returned = context->resources[earlier].handle == resource.handle;
            if (returned || commandBuffer == VK_NULL_HANDLE)
                continue;
            uint32_t mover = index;
            for (uint32_t later = index + 1; later <= lastIndex; ++later)
            {
                const BackendResourceVK& twin = context->resources[later];
                // AddBarrierVK keeps currentState equal among registered records of one image, so
                // a moved image shows as a difference from registeredState. The last such record
                // does the return; if no later one differs, the current record does it.
                if (twin.handle == resource.handle && twin.currentState != twin.registeredState)
                    mover = later;
            }
            AddBarrierVK(context, static_cast<LumResourceInternal>(mover), context->resources[mover].registeredState,
                         commandBuffer);
        }
        // The return barriers must be in the command buffer before control goes back, because the
        // caller's next commands rely on the registered states.
        if (commandBuffer != VK_NULL_HANDLE)
            FlushBarriersVK(context, commandBuffer);
        slot.nextRegisteredIndex = lastIndex;

        slot.currentRing = (slot.currentRing + 1) % kViewRingCount;
        // The ring about to be filled again is released here, which is the point where its old
        // views end. The rings between it and the one just used keep theirs, for command buffers
        // that may still be executing.
        ReleaseDescriptorRingVK(context, effectContextId, slot.currentRing);
        return LUM_OK;
    }

    LumResourceDescription GetResourceDescriptionVK(LumInterface* backendInterface, LumResourceInternal index)
    {
        if (backendInterface == nullptr || backendInterface->scratchBuffer == nullptr)
            return {};
        BackendContextVK* context = GetBackendContextVK(backendInterface);
        // An invalid index yields an empty description and no error, so a caller cannot tell the
        // two apart by a return code.
        if (!IsValidResourceIndexVK(context, index))
            return {};
        return context->resources[index].description;
    }

    // Reports the state as the last queued barrier leaves it, so the caller can register the
    // result with another effect and have tracking continue from there.
    LumResource GetResourceVK(LumInterface* backendInterface, LumResourceInternal index)
    {
        if (backendInterface == nullptr || backendInterface->scratchBuffer == nullptr)
            return {};
        BackendContextVK* context = GetBackendContextVK(backendInterface);
        if (!IsValidResourceIndexVK(context, index))
            return {};
        BackendResourceVK& record = context->resources[index];
        LumResource resource      = {};
        resource.resource         = record.handle;
        resource.description      = record.description;
        resource.state            = record.currentState;
        // Handed out once: the effect that registers the result may discard the contents.
        if (record.undefinedContents)
        {
            resource.description.flags |= LUM_RESOURCE_FLAGS_UNDEFINED;
            record.undefinedContents = false;
        }
        return resource;
    }

    // Destroys a created resource at once, without waiting for the device, so the caller must make
    // sure no pending command buffer still uses it. Handle, memory and view entries are cleared on
    // the way, which turns a second call for the same index into a no-op. The index itself is not
    // handed back to the slot.
    LumErrorCode DestroyResourceVK(LumInterface* backendInterface, LumResourceInternal index)
    {
        // Both values mean no resource, and they are accepted before the other arguments are
        // looked at.
        if (index == LUM_RESOURCE_NONE || index == 0)
            return LUM_OK;
        if (backendInterface == nullptr || backendInterface->scratchBuffer == nullptr)
            return LUM_ERROR_INVALID_POINTER;
        BackendContextVK* context = GetBackendContextVK(backendInterface);
        if (!IsValidResourceIndexVK(context, index))
            return LUM_ERROR_INVALID_ARGUMENT;
        // Registered records hold the caller's objects; only created ones are the backend's to destroy.
        const uint32_t effectContextId = static_cast<uint32_t>(index) / kResourcesPerContext;
        // nextCreatedIndex is one past the last created record, so this also refuses indices that
        // were not handed out yet.
        if (static_cast<uint32_t>(index) >= context->slots[effectContextId].nextCreatedIndex)
            return LUM_ERROR_INVALID_ARGUMENT;

        BackendResourceVK& resource = context->resources[index];
        if (IsBuffer(resource))
        {
            if (resource.handle != nullptr)
                context->vk.vkDestroyBuffer(context->device, static_cast<VkBuffer>(resource.handle), nullptr);
        }
        else
        {
            // A resource released twice (aliased table entries) has no views left: -1 is skipped.
            if (resource.sampledView != kNoView)
            {
                VkImageView& view = context->views[resource.sampledView];
                if (view != VK_NULL_HANDLE)
                    context->vk.vkDestroyImageView(context->device, view, nullptr);
                view = VK_NULL_HANDLE;
            }
            if (resource.firstStorageView != kNoView)
            {
                // Runs to storageViewCount and not to mipCount, since creation may have stopped
                // part of the way through the chain.
                for (uint32_t mip = 0; mip < resource.storageViewCount; ++mip)
                {
                    VkImageView& view = context->views[resource.firstStorageView + static_cast<int32_t>(mip)];
                    if (view != VK_NULL_HANDLE)
                        context->vk.vkDestroyImageView(context->device, view, nullptr);
                    view = VK_NULL_HANDLE;
                }
            }
            resource.sampledView      = kNoView;
            resource.firstStorageView = kNoView;
            resource.storageViewCount = 0;
            if (resource.handle != nullptr)
                context->vk.vkDestroyImage(context->device, static_cast<VkImage>(resource.handle), nullptr);
        }
        resource.handle = nullptr;
        // Registered records carry no memory, and a creation that failed early may have none
        // either. The object bound to the memory is already gone at this point.
        if (resource.memory != VK_NULL_HANDLE)
            context->vk.vkFreeMemory(context->device, resource.memory, nullptr);
        resource.memory = VK_NULL_HANDLE;
        return LUM_OK;
    }

} // namespace lumora
