// The flat qmb* interface: argument checks, then the allocator object.

#include <vkmemalloc/qmb.h>

#include "allocation.h"
#include "allocator.h"
#include "host_memory.h"

#include <algorithm>

namespace {

using vessra::QmbSuballocationKind;

// A handle is the object's address under another type, so the cast checks nothing; callers test
// for null first.
vessra::QmbAllocation* FromHandle(QmbAllocation handle)
{
    return reinterpret_cast<vessra::QmbAllocation*>(handle);
}

QmbAllocation ToHandle(vessra::QmbAllocation* allocation)
{
    return reinterpret_cast<QmbAllocation>(allocation);
}

// Fills the size, alignment and memory type bits for the buffer, and tells whether the driver
// requires or prefers memory of its own for it. Both flags are written on either path.
void GetBufferMemoryRequirements(vessra::QmbAllocator& allocator, VkBuffer buffer, VkMemoryRequirements& requirements,
                                 bool& requiresDedicated, bool& prefersDedicated)
{
    const QmbVulkanFunctions& f = allocator.Functions();
    if (allocator.UseDedicatedAllocationPath()) {
        VkBufferMemoryRequirementsInfo2 info{};
        info.sType = VK_STRUCTURE_TYPE_BUFFER_MEMORY_REQUIREMENTS_INFO_2;
        info.buffer = buffer;
        VkMemoryDedicatedRequirements dedicated{};
        dedicated.sType = VK_STRUCTURE_TYPE_MEMORY_DEDICATED_REQUIREMENTS;
        VkMemoryRequirements2 requirements2{};
        requirements2.sType = VK_STRUCTURE_TYPE_MEMORY_REQUIREMENTS_2;
        // The driver fills the dedicated structure only because it is chained here; both flags
        // start as VK_FALSE from the zero initialization.
        requirements2.pNext = &dedicated;
        f.vkGetBufferMemoryRequirements2(allocator.Device(), &info, &requirements2);
        requirements = requirements2.memoryRequirements;
        requiresDedicated = dedicated.requiresDedicatedAllocation != VK_FALSE;
        prefersDedicated = dedicated.prefersDedicatedAllocation != VK_FALSE;
        return;
    }
    // The older query has no way to report a dedicated requirement, so both flags become false.
    f.vkGetBufferMemoryRequirements(allocator.Device(), buffer, &requirements);
    requiresDedicated = false;
    prefersDedicated = false;
}

// Image counterpart of GetBufferMemoryRequirements, with the same two paths and the same meaning
// of the flags.
void GetImageMemoryRequirements(vessra::QmbAllocator& allocator, VkImage image, VkMemoryRequirements& requirements,
                                bool& requiresDedicated, bool& prefersDedicated)
{
    const QmbVulkanFunctions& f = allocator.Functions();
    if (allocator.UseDedicatedAllocationPath()) {
        VkImageMemoryRequirementsInfo2 info{};
        info.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_REQUIREMENTS_INFO_2;
        info.image = image;
        VkMemoryDedicatedRequirements dedicated{};
        dedicated.sType = VK_STRUCTURE_TYPE_MEMORY_DEDICATED_REQUIREMENTS;
        VkMemoryRequirements2 requirements2{};
        requirements2.sType = VK_STRUCTURE_TYPE_MEMORY_REQUIREMENTS_2;
        requirements2.pNext = &dedicated;
        f.vkGetImageMemoryRequirements2(allocator.Device(), &info, &requirements2);
        requirements = requirements2.memoryRequirements;
        requiresDedicated = dedicated.requiresDedicatedAllocation != VK_FALSE;
        prefersDedicated = dedicated.prefersDedicatedAllocation != VK_FALSE;
        return;
    }
    f.vkGetImageMemoryRequirements(allocator.Device(), image, &requirements);
    requiresDedicated = false;
    prefersDedicated = false;
}

// Creates the buffer, asks for its requirements, allocates memory and binds it, in that order,
// since each step needs the result of the one before. A failing step undoes the earlier ones, and
// the two output handles are then null. On success the caller owns both handles and can release
// them together with qmbDestroyBuffer.
VkResult CreateBuffer(QmbAllocator allocatorHandle, const VkBufferCreateInfo* bufferInfo,
                      const QmbAllocationCreateInfo* allocInfo, VkDeviceSize minAlignment, VkBuffer* buffer,
                      QmbAllocation* allocation, QmbAllocationInfo* allocationInfo)
{
    // allocationInfo is absent from this test because it is optional. When a required pointer is
    // null, the outputs are left untouched.
    if (allocatorHandle == nullptr || bufferInfo == nullptr || allocInfo == nullptr || buffer == nullptr ||
        allocation == nullptr) {
        return VK_ERROR_INITIALIZATION_FAILED;
    }
    *buffer = VK_NULL_HANDLE;
    *allocation = nullptr;
    vessra::QmbAllocator& allocator = *vessra::QmbAllocator::FromHandle(allocatorHandle);
    // Refused before any Vulkan object exists, so nothing has to be undone: an empty buffer, or
    // device address usage on an allocator that was not set up for it.
    if (bufferInfo->size == 0 || ((bufferInfo->usage & VK_BUFFER_USAGE_SHADER_DEVICE_ADDRESS_BIT) != 0 &&
                                  !allocator.UseBufferDeviceAddress())) {
        return VK_ERROR_INITIALIZATION_FAILED;
    }

    const QmbVulkanFunctions& f = allocator.Functions();
    VkResult result = f.vkCreateBuffer(allocator.Device(), bufferInfo, allocator.AllocationCallbacks(), buffer);
    // Vulkan errors are negative, and positive codes are not failures, hence the comparison with 0
    // instead of VK_SUCCESS.
    if (result < 0) {
        *buffer = VK_NULL_HANDLE;
        return result;
    }

    VkMemoryRequirements requirements{};
    bool requiresDedicated = false;
    bool prefersDedicated = false;
    GetBufferMemoryRequirements(allocator, *buffer, requirements, requiresDedicated, prefersDedicated);
    if (minAlignment != 0) {
        // The caller can only raise the alignment: with 256 from the driver, a minimum of 64 keeps
        // 256 and a minimum of 1024 gives 1024. A minimum of 0 leaves the driver's value.
        requirements.alignment = std::max(requirements.alignment, minAlignment);
    }

    vessra::QmbAllocation* newAllocation = nullptr;
    // Exactly one of the buffer and image arguments is set, matching the suballocation kind. The 1
    // asks for a single allocation, so one pointer is enough to receive it.
    result = allocator.AllocateMemory(requirements, requiresDedicated, prefersDedicated, *buffer, VK_NULL_HANDLE,
                                      bufferInfo->usage, *allocInfo, QmbSuballocationKind::Buffer, 1, &newAllocation);
    // Stricter than the other checks: any code but VK_SUCCESS counts as having no allocation.
    if (result != VK_SUCCESS) {
        f.vkDestroyBuffer(allocator.Device(), *buffer, allocator.AllocationCallbacks());
        *buffer = VK_NULL_HANDLE;
        return result;
    }
    // With QMB_ALLOC_NO_BIND the caller gets a buffer and an allocation that are not yet bound to
    // each other, and must bind them before use.
    if ((allocInfo->Flags & QMB_ALLOC_NO_BIND) == 0) {
        result = allocator.BindBuffer(newAllocation, *buffer);
        if (result < 0) {
            // Both the allocation and the buffer exist at this point, so both must be released;
            // the caller has received neither.
            allocator.FreeAllocations(1, &newAllocation);
            f.vkDestroyBuffer(allocator.Device(), *buffer, allocator.AllocationCallbacks());
            *buffer = VK_NULL_HANDLE;
            return result;
        }
    }
    // Recorded even when binding was skipped, since the usage comes from the create info and not
    // from the bind.
    newAllocation->SetResourceUsage(bufferInfo->usage);
    if (allocationInfo != nullptr) {
        // Runs after the bind and the usage update, so the caller's copy describes the finished
        // allocation.
        allocator.FillAllocationInfo(newAllocation, allocationInfo);
    }
    *allocation = ToHandle(newAllocation);
    return VK_SUCCESS;
}

} // namespace

extern "C" {

// Creates the allocator in two steps, because the constructor cannot return a VkResult: QmbNew
// builds the object and Init reports what went wrong. The handle is written only after both
// succeed, and stays null on a later failure once the pointers have been checked.
VkResult qmbCreateAllocator(const QmbAllocatorCreateInfo* createInfo, QmbAllocator* allocator)
{
    if (createInfo == nullptr || allocator == nullptr) {
        return VK_ERROR_INITIALIZATION_FAILED;
    }
    *allocator = nullptr;
    vessra::QmbAllocator* object = vessra::QmbNew<vessra::QmbAllocator>(createInfo->AllocationCallbacks, *createInfo);
    if (object == nullptr) {
        return VK_ERROR_OUT_OF_HOST_MEMORY;
    }
    const VkResult result = object->Init(*createInfo);
    if (result != VK_SUCCESS) {
        // The object is released through the same callbacks it was created with, as host
        // allocation callbacks must match between allocation and free.
        vessra::QmbDelete(createInfo->AllocationCallbacks, object);
        return result;
    }
    // Fetched once before the handle is handed out, so the first user of the allocator already
    // finds budget figures.
    if ((createInfo->Flags & QMB_ALLOCATOR_MEMORY_BUDGET) != 0) {
        object->UpdateVulkanBudget();
    }
    *allocator = object->Handle();
    return VK_SUCCESS;
}

// Deletes the allocator; null is accepted and does nothing.
void qmbDestroyAllocator(QmbAllocator allocator)
{
    if (allocator == nullptr) {
        return;
    }
    vessra::QmbAllocator* object = vessra::QmbAllocator::FromHandle(allocator);
    // The object holds the callbacks it is freed through.
    VkAllocationCallbacks callbacks{};
    const bool hasCallbacks = object->AllocationCallbacks() != nullptr;
    if (hasCallbacks) {
        // Copied by value, since a pointer into the object would dangle while its own memory is
        // being freed.
        callbacks = *object->AllocationCallbacks();
    }
    // Null is passed when the allocator had no callbacks, so the release takes the same default
    // path as the creation.
    vessra::QmbDelete(hasCallbacks ? &callbacks : nullptr, object);
}

VkResult qmbCreateBuffer(QmbAllocator allocator, const VkBufferCreateInfo* bufferInfo,
                         const QmbAllocationCreateInfo* allocInfo, VkBuffer* buffer, QmbAllocation* allocation,
                         QmbAllocationInfo* allocationInfo)
{
    // The 0 means no minimum alignment beyond the driver's.
    return CreateBuffer(allocator, bufferInfo, allocInfo, 0, buffer, allocation, allocationInfo);
}

VkResult qmbCreateBufferWithAlignment(QmbAllocator allocator, const VkBufferCreateInfo* bufferInfo,
                                      const QmbAllocationCreateInfo* allocInfo, VkDeviceSize minAlignment,
                                      VkBuffer* buffer, QmbAllocation* allocation, QmbAllocationInfo* allocationInfo)
{
    return CreateBuffer(allocator, bufferInfo, allocInfo, minAlignment, buffer, allocation, allocationInfo);
}

// Follows the same steps and rollback as CreateBuffer, with image checks and without a minimum
// alignment. The tiling also decides the suballocation kind.
VkResult qmbCreateImage(QmbAllocator allocatorHandle, const VkImageCreateInfo* imageInfo,
                        const QmbAllocationCreateInfo* allocInfo, VkImage* image, QmbAllocation* allocation,
                        QmbAllocationInfo* allocationInfo)
{
    if (allocatorHandle == nullptr || imageInfo == nullptr || allocInfo == nullptr || image == nullptr ||
        allocation == nullptr) {
        return VK_ERROR_INITIALIZATION_FAILED;
    }
    *image = VK_NULL_HANDLE;
    *allocation = nullptr;
    // An extent, mip count or layer count of 0 is refused before vkCreateImage, with both output
    // handles already null. A 2D image therefore needs a depth of 1.
    if (imageInfo->extent.width == 0 || imageInfo->extent.height == 0 || imageInfo->extent.depth == 0 ||
        imageInfo->mipLevels == 0 || imageInfo->arrayLayers == 0) {
        return VK_ERROR_INITIALIZATION_FAILED;
    }
    vessra::QmbAllocator& allocator = *vessra::QmbAllocator::FromHandle(allocatorHandle);
    const QmbVulkanFunctions& f = allocator.Functions();
    VkResult result = f.vkCreateImage(allocator.Device(), imageInfo, allocator.AllocationCallbacks(), image);
    if (result < 0) {
        *image = VK_NULL_HANDLE;
        return result;
    }

    VkMemoryRequirements requirements{};
    bool requiresDedicated = false;
    bool prefersDedicated = false;
    GetImageMemoryRequirements(allocator, *image, requirements, requiresDedicated, prefersDedicated);

    // Vulkan's bufferImageGranularity keeps linear and optimal resources apart within one memory,
    // so the kind has to tell them apart. Any tiling other than optimal is treated as linear.
    const QmbSuballocationKind kind = imageInfo->tiling == VK_IMAGE_TILING_OPTIMAL ? QmbSuballocationKind::ImageOptimal
                                                                                 : QmbSuballocationKind::ImageLinear;
    vessra::QmbAllocation* newAllocation = nullptr;
    // The image takes the place of the buffer argument, which stays null.
    result = allocator.AllocateMemory(requirements, requiresDedicated, prefersDedicated, VK_NULL_HANDLE, *image,
                                      imageInfo->usage, *allocInfo, kind, 1, &newAllocation);
    if (result != VK_SUCCESS) {
        f.vkDestroyImage(allocator.Device(), *image, allocator.AllocationCallbacks());
        *image = VK_NULL_HANDLE;
        return result;
    }
    if ((allocInfo->Flags & QMB_ALLOC_NO_BIND) == 0) {
        result = allocator.BindImage(newAllocation, *image);
        if (result < 0) {
            // Same rollback as for a buffer: the memory goes back to the allocator and the image
            // is destroyed, leaving the caller nothing to release.
            allocator.FreeAllocations(1, &newAllocation);
            f.vkDestroyImage(allocator.Device(), *image, allocator.AllocationCallbacks());
            *image = VK_NULL_HANDLE;
            return result;
        }
    }
    newAllocation->SetResourceUsage(imageInfo->usage);
    if (allocationInfo != nullptr) {
        allocator.FillAllocationInfo(newAllocation, allocationInfo);
    }
    *allocation = ToHandle(newAllocation);
    return VK_SUCCESS;
}

// Releases a buffer and its allocation in one call. Either may be null and is then skipped, so a
// pair whose creation failed can be passed as it is.
void qmbDestroyBuffer(QmbAllocator allocatorHandle, VkBuffer buffer, QmbAllocation allocation)
{
    if (allocatorHandle == nullptr) {
        return;
    }
    vessra::QmbAllocator& allocator = *vessra::QmbAllocator::FromHandle(allocatorHandle);
    if (buffer != VK_NULL_HANDLE) {
        // Destroyed before its memory is freed, so that no live buffer refers to memory the
        // allocator may hand out again. The GPU must have finished with it by then.
        allocator.Functions().vkDestroyBuffer(allocator.Device(), buffer, allocator.AllocationCallbacks());
    }
    if (allocation != nullptr) {
        vessra::QmbAllocation* object = FromHandle(allocation);
        // FreeAllocations takes an array, so the address of the local pointer serves as an array
        // of one.
        allocator.FreeAllocations(1, &object);
    }
}

// Image counterpart of qmbDestroyBuffer, with the same order and the same handling of null.
void qmbDestroyImage(QmbAllocator allocatorHandle, VkImage image, QmbAllocation allocation)
{
    if (allocatorHandle == nullptr) {
        return;
    }
    vessra::QmbAllocator& allocator = *vessra::QmbAllocator::FromHandle(allocatorHandle);
    if (image != VK_NULL_HANDLE) {
        allocator.Functions().vkDestroyImage(allocator.Device(), image, allocator.AllocationCallbacks());
    }
    if (allocation != nullptr) {
        vessra::QmbAllocation* object = FromHandle(allocation);
        allocator.FreeAllocations(1, &object);
    }
}

// Unlike the block's own Map, this one insists on a place for the pointer. Each successful call
// needs a matching qmbUnmapMemory, because mappings of a block are counted.
VkResult qmbMapMemory(QmbAllocator allocator, QmbAllocation allocation, void** data)
{
    if (allocator == nullptr || allocation == nullptr || data == nullptr) {
        return VK_ERROR_INITIALIZATION_FAILED;
    }
    return vessra::QmbAllocator::FromHandle(allocator)->Map(FromHandle(allocation), data);
}

// Gives back one reference taken by qmbMapMemory. Null arguments are ignored, as there is no
// result to report them through.
void qmbUnmapMemory(QmbAllocator allocator, QmbAllocation allocation)
{
    if (allocator == nullptr || allocation == nullptr) {
        return;
    }
    vessra::QmbAllocator::FromHandle(allocator)->Unmap(FromHandle(allocation));
}

// Makes host writes in part of an allocation available to the device. The offset is given relative
// to the allocation, and GetFlushRange turns it into a range of the VkDeviceMemory.
VkResult qmbFlushAllocation(QmbAllocator allocatorHandle, QmbAllocation allocation, VkDeviceSize offset,
                            VkDeviceSize size)
{
    if (allocatorHandle == nullptr || allocation == nullptr) {
        return VK_ERROR_INITIALIZATION_FAILED;
    }
    const vessra::QmbAllocator& allocator = *vessra::QmbAllocator::FromHandle(allocatorHandle);
    // Left uninitialized on purpose: it is read only after GetFlushRange has returned true.
    VkMappedMemoryRange range;
    if (!allocator.GetFlushRange(FromHandle(allocation), offset, size, &range)) {
        // When there is no range to flush, the call succeeds without reaching Vulkan.
        return VK_SUCCESS;
    }
    return allocator.Functions().vkFlushMappedMemoryRanges(allocator.Device(), 1, &range);
}

// The allocator is needed for its host callbacks, which SetName receives with the name. The name
// itself is passed on without a null check.
void qmbSetAllocationName(QmbAllocator allocator, QmbAllocation allocation, const char* name)
{
    if (allocator == nullptr || allocation == nullptr) {
        return;
    }
    FromHandle(allocation)->SetName(vessra::QmbAllocator::FromHandle(allocator)->AllocationCallbacks(), name);
}

} // extern "C"
