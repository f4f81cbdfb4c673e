/*
 * Plays the part of a Vulkan driver in memory: the free functions go into a QmbVulkanFunctions
 * table and work on the one live FakeVulkan object, reached through g_current. The constructor
 * registers the object and the destructor clears the pointer, so the object has to exist while
 * entries that use its state are called. Settings such as memory, failAllocation and
 * requirementAlignment are read at call time, so a test can change them between calls. The calls
 * leave their traces in atomic counters and, under callsMutex, in allocateCalls and flushedRanges,
 * which the tests inspect afterwards.
 */
#include "fake_vulkan.h"

#include <cassert>
#include <cstdint>

namespace vessra::test {

namespace {

// Vulkan entry points carry no user pointer, so the functions below find their object through this
// global.
FakeVulkan* g_current = nullptr;
// Starts at 1 because handle 0 would be VK_NULL_HANDLE, which FreeMemory ignores. Memory, buffers
// and images draw from this one counter, and being atomic it gives concurrent callers different
// values.
std::atomic<uint64_t> g_nextHandle{1};

// Mapped pointers are never dereferenced by the fake tests: distinct fake addresses suffice.
constexpr uintptr_t kFakeMappedBase = 0x100000000000;

// The casts rely on handle types being pointers, as Vulkan defines them on 64-bit platforms.
template <typename Handle>
Handle NewHandle()
{
    return reinterpret_cast<Handle>(static_cast<uintptr_t>(g_nextHandle++));
}

VKAPI_ATTR void VKAPI_CALL GetPhysicalDeviceProperties(VkPhysicalDevice, VkPhysicalDeviceProperties* properties)
{
    *properties = FakeVulkan::Current()->properties;
}

VKAPI_ATTR void VKAPI_CALL GetPhysicalDeviceMemoryProperties(VkPhysicalDevice,
                                                             VkPhysicalDeviceMemoryProperties* properties)
{
    *properties = FakeVulkan::Current()->memory;
}

// Answers like a driver: the core part is filled first, then the pNext chain is searched for a
// memory-budget structure. Structures of another type are passed over untouched.
VKAPI_ATTR void VKAPI_CALL GetPhysicalDeviceMemoryProperties2(VkPhysicalDevice,
                                                              VkPhysicalDeviceMemoryProperties2* properties)
{
    FakeVulkan* fake = FakeVulkan::Current();
    properties->memoryProperties = fake->memory;
    for (auto* next = static_cast<VkBaseOutStructure*>(properties->pNext); next != nullptr; next = next->pNext) {
        if (next->sType == VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MEMORY_BUDGET_PROPERTIES_EXT) {
            auto* budget = reinterpret_cast<VkPhysicalDeviceMemoryBudgetPropertiesEXT*>(next);
            // Copies the whole array whatever memoryHeapCount says; heaps a test did not set
            // report 0 for both values.
            for (uint32_t i = 0; i < VK_MAX_MEMORY_HEAPS; ++i) {
                budget->heapUsage[i] = fake->heapUsage[i];
                budget->heapBudget[i] = fake->heapBudget[i];
            }
        }
    }
}

// Records every attempt, including the refused ones, so AttemptedSizes and SuccessfulSizes can
// differ. A refused call leaves the output handle unwritten and liveMemory unchanged.
VKAPI_ATTR VkResult VKAPI_CALL AllocateMemory(VkDevice, const VkMemoryAllocateInfo* info,
                                              const VkAllocationCallbacks*, VkDeviceMemory* memory)
{
    FakeVulkan* fake = FakeVulkan::Current();
    FakeAllocateCall call{info->allocationSize, info->memoryTypeIndex, false, false, false};
    // Extension structures may be chained in any order, so the walk looks at each sType and notes
    // what it finds.
    for (auto* next = static_cast<const VkBaseInStructure*>(info->pNext); next != nullptr; next = next->pNext) {
        if (next->sType == VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_FLAGS_INFO) {
            const auto* flags = reinterpret_cast<const VkMemoryAllocateFlagsInfo*>(next);
            call.deviceAddressFlag = (flags->flags & VK_MEMORY_ALLOCATE_DEVICE_ADDRESS_BIT) != 0;
        } else if (next->sType == VK_STRUCTURE_TYPE_MEMORY_DEDICATED_ALLOCATE_INFO) {
            call.dedicatedInfo = true;
        }
    }
    // An empty failAllocation means success, and testing it first avoids std::bad_function_call.
    // The callback runs before callsMutex is taken, so it may itself call AttemptedSizes without a
    // deadlock.
    call.succeeded = !(fake->failAllocation && fake->failAllocation(info->allocationSize, info->memoryTypeIndex));
    {
        std::lock_guard lock(fake->callsMutex);
        fake->allocateCalls.push_back(call);
    }
    if (!call.succeeded) {
        return VK_ERROR_OUT_OF_DEVICE_MEMORY;
    }
    ++fake->liveMemory;
    *memory = NewHandle<VkDeviceMemory>();
    return VK_SUCCESS;
}

VKAPI_ATTR void VKAPI_CALL FreeMemory(VkDevice, VkDeviceMemory memory, const VkAllocationCallbacks*)
{
    // Vulkan allows freeing a null handle as a no-op, so it must not be counted; otherwise
    // liveMemory would drop below the number of live allocations.
    if (memory != VK_NULL_HANDLE) {
        ++FakeVulkan::Current()->freeCount;
        --FakeVulkan::Current()->liveMemory;
    }
}

// The address depends on the memory handle alone, so mapping the same memory again gives the same
// pointer. Handles are spaced 4 GiB apart: handle 3 maps to 0x100000000000 + 0x300000000 =
// 0x100300000000. A failed map is not counted.
VKAPI_ATTR VkResult VKAPI_CALL MapMemory(VkDevice, VkDeviceMemory memory, VkDeviceSize, VkDeviceSize,
                                         VkMemoryMapFlags, void** data)
{
    FakeVulkan* fake = FakeVulkan::Current();
    if (fake->failMap) {
        return VK_ERROR_MEMORY_MAP_FAILED;
    }
    ++fake->mapCount;
    *data = reinterpret_cast<void*>(kFakeMappedBase + (reinterpret_cast<uintptr_t>(memory) << 32));
    return VK_SUCCESS;
}

VKAPI_ATTR void VKAPI_CALL UnmapMemory(VkDevice, VkDeviceMemory)
{
    ++FakeVulkan::Current()->unmapCount;
}

// One call raises flushCount by one but adds count entries to flushedRanges, so a test can tell a
// batched flush from several single ones.
VKAPI_ATTR VkResult VKAPI_CALL Flush(VkDevice, uint32_t count, const VkMappedMemoryRange* ranges)
{
    FakeVulkan* fake = FakeVulkan::Current();
    ++fake->flushCount;
    std::lock_guard lock(fake->callsMutex);
    fake->flushedRanges.insert(fake->flushedRanges.end(), ranges, ranges + count);
    return VK_SUCCESS;
}

VKAPI_ATTR VkResult VKAPI_CALL Invalidate(VkDevice, uint32_t, const VkMappedMemoryRange*)
{
    return VK_SUCCESS;
}

VKAPI_ATTR VkResult VKAPI_CALL BindBufferMemory(VkDevice, VkBuffer, VkDeviceMemory, VkDeviceSize)
{
    ++FakeVulkan::Current()->bindCount;
    return VK_SUCCESS;
}

VKAPI_ATTR VkResult VKAPI_CALL BindImageMemory(VkDevice, VkImage, VkDeviceMemory, VkDeviceSize)
{
    ++FakeVulkan::Current()->bindCount;
    return VK_SUCCESS;
}

// Builds the answer shared by the four requirement queries. The alignment divides here, so
// requirementAlignment must not be 0.
VkMemoryRequirements Requirements(VkDeviceSize size)
{
    const FakeVulkan* fake = FakeVulkan::Current();
    const VkDeviceSize alignment = fake->requirementAlignment;
    // Rounds the size up to a multiple of the alignment: 1000 with 256 gives 1255 / 256 = 4, times
    // 256 = 1024, while 1024 stays 1024.
    return VkMemoryRequirements{(size + alignment - 1) / alignment * alignment, alignment, fake->requirementTypeBits};
}

// Sizes of the fake resources, kept in the handle's upper bits to need no table.
constexpr int kSizeShift = 20;

// Recovers the size from the handle that CreateBuffer packed, so it works only for handles made
// there. The separate counters for this form and the "2" form show which query the allocator
// chose.
VKAPI_ATTR void VKAPI_CALL GetBufferMemoryRequirements(VkDevice, VkBuffer buffer, VkMemoryRequirements* requirements)
{
    ++FakeVulkan::Current()->requirements1Count;
    *requirements = Requirements(reinterpret_cast<uintptr_t>(buffer) >> kSizeShift);
}

VKAPI_ATTR void VKAPI_CALL GetImageMemoryRequirements(VkDevice, VkImage image, VkMemoryRequirements* requirements)
{
    ++FakeVulkan::Current()->requirements1Count;
    *requirements = Requirements(reinterpret_cast<uintptr_t>(image) >> kSizeShift);
}

// Writes the dedicated-allocation answers into a chained VkMemoryDedicatedRequirements, if the
// caller supplied one. The two settings are independent of each other.
void FillDedicated(void* next)
{
    const FakeVulkan* fake = FakeVulkan::Current();
    for (auto* record = static_cast<VkBaseOutStructure*>(next); record != nullptr; record = record->pNext) {
        if (record->sType == VK_STRUCTURE_TYPE_MEMORY_DEDICATED_REQUIREMENTS) {
            auto* dedicated = reinterpret_cast<VkMemoryDedicatedRequirements*>(record);
            dedicated->requiresDedicatedAllocation = fake->requiresDedicated ? VK_TRUE : VK_FALSE;
            dedicated->prefersDedicatedAllocation = fake->prefersDedicated ? VK_TRUE : VK_FALSE;
        }
    }
}

VKAPI_ATTR void VKAPI_CALL GetBufferMemoryRequirements2(VkDevice, const VkBufferMemoryRequirementsInfo2* info,
                                                        VkMemoryRequirements2* requirements)
{
    ++FakeVulkan::Current()->requirements2Count;
    requirements->memoryRequirements = Requirements(reinterpret_cast<uintptr_t>(info->buffer) >> kSizeShift);
    FillDedicated(requirements->pNext);
}

VKAPI_ATTR void VKAPI_CALL GetImageMemoryRequirements2(VkDevice, const VkImageMemoryRequirementsInfo2* info,
                                                       VkMemoryRequirements2* requirements)
{
    ++FakeVulkan::Current()->requirements2Count;
    requirements->memoryRequirements = Requirements(reinterpret_cast<uintptr_t>(info->image) >> kSizeShift);
    FillDedicated(requirements->pNext);
}

// Packs the size above the low 20 bits and a running number into them: size 4096 with number 5
// gives 0x100000005, and shifting right by 20 returns 4096. The number keeps buffers of equal size
// apart, repeating after 1048576 handles. Sizes must stay below 2^44 to fit.
VKAPI_ATTR VkResult VKAPI_CALL CreateBuffer(VkDevice, const VkBufferCreateInfo* info, const VkAllocationCallbacks*,
                                            VkBuffer* buffer)
{
    ++FakeVulkan::Current()->liveBuffers;
    *buffer = reinterpret_cast<VkBuffer>(static_cast<uintptr_t>((info->size << kSizeShift) | (g_nextHandle++ & 0xFFFFF)));
    return VK_SUCCESS;
}

VKAPI_ATTR void VKAPI_CALL DestroyBuffer(VkDevice, VkBuffer buffer, const VkAllocationCallbacks*)
{
    if (buffer != VK_NULL_HANDLE) {
        --FakeVulkan::Current()->liveBuffers;
    }
}

VKAPI_ATTR VkResult VKAPI_CALL CreateImage(VkDevice, const VkImageCreateInfo* info, const VkAllocationCallbacks*,
                                           VkImage* image)
{
    ++FakeVulkan::Current()->liveImages;
    // Counts 4 bytes per texel whatever the format, and leaves mip levels and layers out: 64 x 64
    // x 1 gives 16384. Widening the first factor makes the whole product 64-bit, so large extents
    // do not wrap at 32 bits.
    const VkDeviceSize size = VkDeviceSize{info->extent.width} * info->extent.height * info->extent.depth * 4;
    *image = reinterpret_cast<VkImage>(static_cast<uintptr_t>((size << kSizeShift) | (g_nextHandle++ & 0xFFFFF)));
    return VK_SUCCESS;
}

VKAPI_ATTR void VKAPI_CALL DestroyImage(VkDevice, VkImage image, const VkAllocationCallbacks*)
{
    if (image != VK_NULL_HANDLE) {
        --FakeVulkan::Current()->liveImages;
    }
}

VKAPI_ATTR void VKAPI_CALL CmdCopyBuffer(VkCommandBuffer, VkBuffer, VkBuffer, uint32_t, const VkBufferCopy*) {}

// Succeeds without touching bindCount, which is raised by the two single-resource bind functions.
VKAPI_ATTR VkResult VKAPI_CALL BindBufferMemory2(VkDevice, uint32_t, const VkBindBufferMemoryInfo*)
{
    return VK_SUCCESS;
}

VKAPI_ATTR VkResult VKAPI_CALL BindImageMemory2(VkDevice, uint32_t, const VkBindImageMemoryInfo*)
{
    return VK_SUCCESS;
}

// Resolves no name, so the functions of the fake are reached through the table from Functions().
VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL GetInstanceProcAddr(VkInstance, const char*)
{
    return nullptr;
}

VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL GetDeviceProcAddr(VkDevice, const char*)
{
    return nullptr;
}

} // namespace

FakeVulkan::FakeVulkan()
{
    // Two objects at once would share the one global pointer, so a test must destroy the first
    // before it creates another.
    assert(g_current == nullptr);
    g_current = this;
    properties.apiVersion = VK_API_VERSION_1_2;
    properties.deviceType = VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU;
    properties.limits.bufferImageGranularity = 64;
    properties.limits.nonCoherentAtomSize = 64;
    // Leaves the allocation count practically unlimited.
    properties.limits.maxMemoryAllocationCount = UINT32_MAX;
    // The default layout is one 8 GiB heap with a single device-local type that is not
    // host-visible.
    SetMemory({8 * kGiB}, {{VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, 0}});
}

FakeVulkan::~FakeVulkan()
{
    // Lets the next test construct its own object.
    g_current = nullptr;
}

FakeVulkan* FakeVulkan::Current()
{
    return g_current;
}

void FakeVulkan::SetMemory(const std::vector<VkDeviceSize>& heapSizes,
                           const std::vector<std::pair<VkMemoryPropertyFlags, uint32_t>>& types)
{
    // Clearing everything first keeps entries of an earlier, larger layout from surviving. The
    // heap flags stay 0.
    memory = VkPhysicalDeviceMemoryProperties{};
    memory.memoryHeapCount = static_cast<uint32_t>(heapSizes.size());
    for (size_t i = 0; i < heapSizes.size(); ++i) {
        memory.memoryHeaps[i].size = heapSizes[i];
    }
    memory.memoryTypeCount = static_cast<uint32_t>(types.size());
    // Each second value must index heapSizes, and both lists must fit Vulkan's fixed arrays, as
    // nothing here checks them.
    for (size_t i = 0; i < types.size(); ++i) {
        memory.memoryTypes[i].propertyFlags = types[i].first;
        memory.memoryTypes[i].heapIndex = types[i].second;
    }
}

// The table holds no reference to this object; its entries look up Current() when called. Members
// not set below stay null.
QmbVulkanFunctions FakeVulkan::Functions() const
{
    QmbVulkanFunctions f{};
    f.vkGetInstanceProcAddr = GetInstanceProcAddr;
    f.vkGetDeviceProcAddr = GetDeviceProcAddr;
    f.vkGetPhysicalDeviceProperties = GetPhysicalDeviceProperties;
    f.vkGetPhysicalDeviceMemoryProperties = GetPhysicalDeviceMemoryProperties;
    f.vkAllocateMemory = AllocateMemory;
    f.vkFreeMemory = FreeMemory;
    f.vkMapMemory = MapMemory;
    f.vkUnmapMemory = UnmapMemory;
    f.vkFlushMappedMemoryRanges = Flush;
    f.vkInvalidateMappedMemoryRanges = Invalidate;
    f.vkBindBufferMemory = BindBufferMemory;
    f.vkBindImageMemory = BindImageMemory;
    f.vkGetBufferMemoryRequirements = GetBufferMemoryRequirements;
    f.vkGetImageMemoryRequirements = GetImageMemoryRequirements;
    f.vkCreateBuffer = CreateBuffer;
    f.vkDestroyBuffer = DestroyBuffer;
    f.vkCreateImage = CreateImage;
    f.vkDestroyImage = DestroyImage;
    f.vkCmdCopyBuffer = CmdCopyBuffer;
    f.vkGetBufferMemoryRequirements2 = GetBufferMemoryRequirements2;
    f.vkGetImageMemoryRequirements2 = GetImageMemoryRequirements2;
    f.vkBindBufferMemory2 = BindBufferMemory2;
    f.vkBindImageMemory2 = BindImageMemory2;
    f.vkGetPhysicalDeviceMemoryProperties2 = GetPhysicalDeviceMemoryProperties2;
    return f;
}

// Returns a copy in call order, made under the lock, so it can be called while other threads
// allocate.
std::vector<VkDeviceSize> FakeVulkan::SuccessfulSizes()
{
    std::lock_guard lock(callsMutex);
    std::vector<VkDeviceSize> sizes;
    for (const FakeAllocateCall& call : allocateCalls) {
        if (call.succeeded) {
            sizes.push_back(call.size);
        }
    }
    return sizes;
}

std::vector<VkDeviceSize> FakeVulkan::AttemptedSizes()
{
    std::lock_guard lock(callsMutex);
    std::vector<VkDeviceSize> sizes;
    for (const FakeAllocateCall& call : allocateCalls) {
        sizes.push_back(call.size);
    }
    return sizes;
}

// Forgets the allocation attempts only; flushedRanges and the counters keep their values.
void FakeVulkan::ClearCalls()
{
    std::lock_guard lock(callsMutex);
    allocateCalls.clear();
}

} // namespace vessra::test
