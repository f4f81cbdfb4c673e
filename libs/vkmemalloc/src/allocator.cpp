/*
 * Chooses a memory type for each request and serves it from that type's block vector or from a
 * VkDeviceMemory of its own. AllocateMemory takes the cheapest type and moves on to the next while
 * AllocateInMemoryType fails; the latter decides between sharing a block and AllocateDedicated.
 * AllocateDeviceMemory and FreeDeviceMemory keep the heap counters and the count of memory objects
 * in step with the driver. Init must succeed before the first request, since it fills in the
 * function table, the memory properties and the block vectors. Binding, mapping and flushing then
 * branch on the allocation's type.
 */
#include "allocator.h"

#include "block_vector.h"
#include "memory_block.h"
#include "qmb_math.h"

#include <algorithm>
#include <cassert>
#include <cstring>

namespace vessra {

namespace {

// Having either flag is what makes a dedicated allocation mappable: AllocateInMemoryType passes
// that test on as mappingAllowed.
constexpr uint32_t kHostAccessFlags = QMB_ALLOC_HOST_SEQUENTIAL_WRITE | QMB_ALLOC_HOST_RANDOM_ACCESS;
// Used for the block vectors Init makes; a dedicated allocation takes the priority from its own
// create info.
constexpr float kDefaultBlockPriority = 0.5f;
// Transfer source and destination alone give a resource no device access of its own.
constexpr uint32_t kTransferOnlyUsage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT;

// Auto usages derive the memory flags from the resource's usage and the host access flags, so a
// missing host access flag means something there and AllocateMemory leaves it missing.
bool IsAutoUsage(uint32_t usage)
{
    return usage == QMB_USAGE_AUTO || usage == QMB_USAGE_AUTO_DEVICE || usage == QMB_USAGE_AUTO_HOST;
}

// Puts a record at the head of the pNext chain. Only pointers are stored, so the record must
// outlive each call that reads info; that is why AllocateDedicated declares its records at
// function scope and not inside the ifs.
template <typename T>
void PushFront(VkMemoryAllocateInfo& info, T& record)
{
    record.pNext = info.pNext;
    info.pNext = &record;
}

// Multiplies before dividing to keep precision: 50 percent of 50 is 2500 / 100 = 25, where
// dividing first would give 0. The product has to fit 64 bits.
uint64_t PercentOf(uint64_t value, uint32_t percent)
{
    constexpr uint64_t kHundred = 100;
    return value * percent / kHundred;
}

} // namespace

// 4096 gives 3072, and fractions round down, so 5 gives 3. The caller compares with >, so a count
// of exactly 3072 still allows preferring dedicated memory.
uint64_t QmbDedicatedAllocationCountLimit(uint32_t maxMemoryAllocationCount)
{
    // Three quarters, in 64 bits: 4294967295 * 3 does not fit 32.
    constexpr uint64_t kNumerator = 3;
    constexpr uint64_t kDenominator = 4;
    return static_cast<uint64_t>(maxMemoryAllocationCount) * kNumerator / kDenominator;
}

// [SECTION] Construction and destruction

QmbAllocator::QmbAllocator(const QmbAllocatorCreateInfo& createInfo)
    : m_useMutex((createInfo.Flags & QMB_ALLOCATOR_NO_LOCKING) == 0),
      m_vulkanApiVersion(createInfo.VulkanApiVersion != 0 ? createInfo.VulkanApiVersion : kQmbApiVersion10),
      m_useKhrDedicatedAllocation((createInfo.Flags & QMB_ALLOCATOR_KHR_DEDICATED_ALLOCATION) != 0),
      m_useKhrBindMemory2((createInfo.Flags & QMB_ALLOCATOR_KHR_BIND_MEMORY2) != 0),
      m_useMemoryBudget((createInfo.Flags & QMB_ALLOCATOR_MEMORY_BUDGET) != 0),
      m_useDeviceCoherentMemory((createInfo.Flags & QMB_ALLOCATOR_DEVICE_COHERENT_MEMORY) != 0),
      m_useBufferDeviceAddress((createInfo.Flags & QMB_ALLOCATOR_BUFFER_DEVICE_ADDRESS) != 0),
      m_useMemoryPriority((createInfo.Flags & QMB_ALLOCATOR_MEMORY_PRIORITY) != 0),
      m_allocationCallbacksSpecified(createInfo.AllocationCallbacks != nullptr),
      m_allocationCallbacks(createInfo.AllocationCallbacks != nullptr ? *createInfo.AllocationCallbacks
                                                                      : VkAllocationCallbacks{}),
      m_device(createInfo.Device), m_instance(createInfo.Instance),
      m_allocationObjects(m_allocationCallbacksSpecified ? &m_allocationCallbacks : nullptr),
      m_physicalDevice(createInfo.PhysicalDevice)
{
    // Both are core from 1.1 on and are then used through the core path.
    if (m_vulkanApiVersion >= kQmbApiVersion11) {
        // With the flags cleared, ImportVulkanFunctions skips the lookups of the KHR names.
        m_useKhrDedicatedAllocation = false;
        m_useKhrBindMemory2 = false;
    }
    // Each callback is tested for null before its call, so a caller may set just one of them.
    if (createInfo.DeviceMemoryCallbacks != nullptr) {
        m_deviceMemoryCallbacks = *createInfo.DeviceMemoryCallbacks;
    }
}

// The part of construction that can fail. The steps build on each other: functions, then the
// properties read through them, then the limits that cut the heap sizes, and last the block
// vectors sized from those heaps. Block vectors made before a failure stay in their slots for the
// destructor to release.
VkResult QmbAllocator::Init(const QmbAllocatorCreateInfo& createInfo)
{
    ImportVulkanFunctions(createInfo.VulkanFunctions);
    const QmbVulkanFunctions& f = m_functions;
    // Tested once here, so that the rest of the class can call these entries without a null test.
    if (f.vkGetPhysicalDeviceProperties == nullptr || f.vkGetPhysicalDeviceMemoryProperties == nullptr ||
        f.vkAllocateMemory == nullptr || f.vkFreeMemory == nullptr || f.vkMapMemory == nullptr ||
        f.vkUnmapMemory == nullptr || f.vkBindBufferMemory == nullptr || f.vkBindImageMemory == nullptr ||
        f.vkGetBufferMemoryRequirements == nullptr || f.vkGetImageMemoryRequirements == nullptr ||
        f.vkCreateBuffer == nullptr || f.vkDestroyBuffer == nullptr || f.vkCreateImage == nullptr ||
        f.vkDestroyImage == nullptr) {
        return VK_ERROR_INITIALIZATION_FAILED;
    }
    if (UseDedicatedAllocationPath() &&
        (f.vkGetBufferMemoryRequirements2 == nullptr || f.vkGetImageMemoryRequirements2 == nullptr)) {
        return VK_ERROR_INITIALIZATION_FAILED;
    }
    // UpdateVulkanBudget calls this entry untested.
    if (m_useMemoryBudget && f.vkGetPhysicalDeviceMemoryProperties2 == nullptr) {
        return VK_ERROR_INITIALIZATION_FAILED;
    }

    f.vkGetPhysicalDeviceProperties(m_physicalDevice, &m_physicalDeviceProperties);
    f.vkGetPhysicalDeviceMemoryProperties(m_physicalDevice, &m_memoryProperties);
    // Type and heap numbers index fixed arrays and serve as shift counts on 1u, so both counts are
    // capped at the array sizes.
    m_memoryProperties.memoryTypeCount = std::min<uint32_t>(m_memoryProperties.memoryTypeCount, VK_MAX_MEMORY_TYPES);
    m_memoryProperties.memoryHeapCount = std::min<uint32_t>(m_memoryProperties.memoryHeapCount, VK_MAX_MEMORY_HEAPS);

    // Must be set before the block vectors are made, because PreferredBlockSize reads it for large
    // heaps.
    m_preferredLargeHeapBlockSize = createInfo.PreferredLargeHeapBlockSize != 0
                                        ? createInfo.PreferredLargeHeapBlockSize
                                        : kQmbDefaultLargeHeapBlockSize;

    // Starts with all bits set and clears those of device-coherent types unless the caller enabled
    // them; if only type 2 is such a type, the mask becomes 0xFFFFFFFB. A type with a cleared bit
    // gets no block vector below. FindMemoryTypeIndex applies the same mask, so AllocateMemory
    // does not land on an empty slot.
    m_globalMemoryTypeBits = UINT32_MAX;
    if (!m_useDeviceCoherentMemory) {
        for (uint32_t i = 0; i < MemoryTypeCount(); ++i) {
            if ((MemoryTypeFlags(i) & VK_MEMORY_PROPERTY_DEVICE_COHERENT_BIT_AMD) != 0) {
                m_globalMemoryTypeBits &= ~(1u << i);
            }
        }
    }

    // The caller's array needs an entry for each memory type. A nonzero entry makes
    // AllocateDedicated chain an export record for that type.
    if (createInfo.TypeExternalMemoryHandleTypes != nullptr) {
        for (uint32_t i = 0; i < MemoryTypeCount(); ++i) {
            m_typeExternalMemoryHandleTypes[i] = createInfo.TypeExternalMemoryHandleTypes[i];
        }
    }

    if (createInfo.HeapSizeLimit != nullptr) {
        for (uint32_t heap = 0; heap < MemoryHeapCount(); ++heap) {
            const VkDeviceSize limit = createInfo.HeapSizeLimit[heap];
            // VK_WHOLE_SIZE stands for no limit on this heap.
            if (limit != VK_WHOLE_SIZE) {
                // The bit turns on the strict check in AllocateDeviceMemory. It is set even when
                // the limit exceeds the real size, and the heap is then held to its real size.
                m_heapSizeLimitMask |= 1u << heap;
                VkDeviceSize& heapSize = m_memoryProperties.memoryHeaps[heap].size;
                // Lowering the stored size makes block sizes and budgets follow the limit too: an
                // 8 GiB heap limited to 2 GiB counts as 2 GiB from here on.
                heapSize = std::min(heapSize, limit);
            }
        }
    }

    // A reported 0 is raised to 1, which means no constraint; the atom size gets the same
    // treatment.
    const VkDeviceSize granularity =
        std::max<VkDeviceSize>(1, m_physicalDeviceProperties.limits.bufferImageGranularity);
    const VkDeviceSize atomSize = std::max<VkDeviceSize>(1, m_physicalDeviceProperties.limits.nonCoherentAtomSize);
    for (uint32_t type = 0; type < MemoryTypeCount(); ++type) {
        if ((m_globalMemoryTypeBits & (1u << type)) == 0) {
            continue;
        }
        // On non-coherent types each allocation starts on an atom, so a flush rounded up to whole
        // atoms ends at or before the start of the next allocation.
        const VkDeviceSize minAlignment = IsMemoryTypeNonCoherent(type) ? atomSize : 1;
        m_blockVectors[type] = QmbMakeUnique<QmbBlockVector>(
            AllocationCallbacks(), this, type, PreferredBlockSize(type), size_t{0}, SIZE_MAX, granularity, false,
            kQmbAlgorithmTlsf, kDefaultBlockPriority, minAlignment, nullptr);
        if (m_blockVectors[type] == nullptr) {
            return VK_ERROR_OUT_OF_HOST_MEMORY;
        }
    }
    return VK_SUCCESS;
}

// Releases the block vectors in the reverse of the order Init made them. Slots that were never
// filled are null, and resetting them does nothing, so this also works after a failed Init.
QmbAllocator::~QmbAllocator()
{
    for (uint32_t type = VK_MAX_MEMORY_TYPES; type-- > 0;) {
        m_blockVectors[type].reset();
    }
}

// The second step overwrites the first, while the third fills only entries that are still null. So
// the caller's pointer comes first, then the linked symbol, then the lookup. The lookup has to be
// last because it goes through vkGetInstanceProcAddr and vkGetDeviceProcAddr from this same table,
// which the caller may have replaced.
void QmbAllocator::ImportVulkanFunctions(const QmbVulkanFunctions* functions)
{
    QmbVulkanFunctions& f = m_functions;

    // 1. What the loader exports.
    f.vkGetInstanceProcAddr = ::vkGetInstanceProcAddr;
    f.vkGetDeviceProcAddr = ::vkGetDeviceProcAddr;
    f.vkGetPhysicalDeviceProperties = ::vkGetPhysicalDeviceProperties;
    f.vkGetPhysicalDeviceMemoryProperties = ::vkGetPhysicalDeviceMemoryProperties;
    f.vkAllocateMemory = ::vkAllocateMemory;
    f.vkFreeMemory = ::vkFreeMemory;
    f.vkMapMemory = ::vkMapMemory;
    f.vkUnmapMemory = ::vkUnmapMemory;
    f.vkFlushMappedMemoryRanges = ::vkFlushMappedMemoryRanges;
    f.vkInvalidateMappedMemoryRanges = ::vkInvalidateMappedMemoryRanges;
    f.vkBindBufferMemory = ::vkBindBufferMemory;
    f.vkBindImageMemory = ::vkBindImageMemory;
    f.vkGetBufferMemoryRequirements = ::vkGetBufferMemoryRequirements;
    f.vkGetImageMemoryRequirements = ::vkGetImageMemoryRequirements;
    f.vkCreateBuffer = ::vkCreateBuffer;
    f.vkDestroyBuffer = ::vkDestroyBuffer;
    f.vkCreateImage = ::vkCreateImage;
    f.vkDestroyImage = ::vkDestroyImage;
    f.vkCmdCopyBuffer = ::vkCmdCopyBuffer;
    // For 1.0 these entries are left to the caller or to the KHR lookups below.
    if (m_vulkanApiVersion >= kQmbApiVersion11) {
        f.vkGetBufferMemoryRequirements2 = ::vkGetBufferMemoryRequirements2;
        f.vkGetImageMemoryRequirements2 = ::vkGetImageMemoryRequirements2;
        f.vkBindBufferMemory2 = ::vkBindBufferMemory2;
        f.vkBindImageMemory2 = ::vkBindImageMemory2;
        f.vkGetPhysicalDeviceMemoryProperties2 = ::vkGetPhysicalDeviceMemoryProperties2;
    }

    // 2. The caller's entries win.
    if (functions != nullptr) {
// Null entries are passed over, so the caller may fill in just part of the table.
#define QMB_COPY_FUNCTION(name)             \
    if (functions->name != nullptr) {       \
        f.name = functions->name;           \
    }
        QMB_COPY_FUNCTION(vkGetInstanceProcAddr)
        QMB_COPY_FUNCTION(vkGetDeviceProcAddr)
        QMB_COPY_FUNCTION(vkGetPhysicalDeviceProperties)
        QMB_COPY_FUNCTION(vkGetPhysicalDeviceMemoryProperties)
        QMB_COPY_FUNCTION(vkAllocateMemory)
        QMB_COPY_FUNCTION(vkFreeMemory)
        QMB_COPY_FUNCTION(vkMapMemory)
        QMB_COPY_FUNCTION(vkUnmapMemory)
        QMB_COPY_FUNCTION(vkFlushMappedMemoryRanges)
        QMB_COPY_FUNCTION(vkInvalidateMappedMemoryRanges)
        QMB_COPY_FUNCTION(vkBindBufferMemory)
        QMB_COPY_FUNCTION(vkBindImageMemory)
        QMB_COPY_FUNCTION(vkGetBufferMemoryRequirements)
        QMB_COPY_FUNCTION(vkGetImageMemoryRequirements)
        QMB_COPY_FUNCTION(vkCreateBuffer)
        QMB_COPY_FUNCTION(vkDestroyBuffer)
        QMB_COPY_FUNCTION(vkCreateImage)
        QMB_COPY_FUNCTION(vkDestroyImage)
        QMB_COPY_FUNCTION(vkCmdCopyBuffer)
        QMB_COPY_FUNCTION(vkGetBufferMemoryRequirements2)
        QMB_COPY_FUNCTION(vkGetImageMemoryRequirements2)
        QMB_COPY_FUNCTION(vkBindBufferMemory2)
        QMB_COPY_FUNCTION(vkBindImageMemory2)
        QMB_COPY_FUNCTION(vkGetPhysicalDeviceMemoryProperties2)
#undef QMB_COPY_FUNCTION
    }

    // 3. Look up what is still missing by name.
    auto instanceProc = [&](auto& entry, const char* name) {
        // When the lookup isn't possible the entry stays null, and Init decides whether that is an
        // error.
        if (entry == nullptr && m_instance != VK_NULL_HANDLE && f.vkGetInstanceProcAddr != nullptr) {
            // The lookup returns a generic function pointer; the cast takes its target type from
            // the entry itself, so one lambda serves entries of different signatures.
            entry = reinterpret_cast<std::remove_reference_t<decltype(entry)>>(f.vkGetInstanceProcAddr(m_instance, name));
        }
    };
    auto deviceProc = [&](auto& entry, const char* name) {
        if (entry == nullptr && m_device != VK_NULL_HANDLE && f.vkGetDeviceProcAddr != nullptr) {
            entry = reinterpret_cast<std::remove_reference_t<decltype(entry)>>(f.vkGetDeviceProcAddr(m_device, name));
        }
    };
    // Functions that take a physical device are looked up through the instance, because
    // vkGetDeviceProcAddr covers only device-level functions.
    instanceProc(f.vkGetPhysicalDeviceProperties, "vkGetPhysicalDeviceProperties");
    instanceProc(f.vkGetPhysicalDeviceMemoryProperties, "vkGetPhysicalDeviceMemoryProperties");
    deviceProc(f.vkAllocateMemory, "vkAllocateMemory");
    deviceProc(f.vkFreeMemory, "vkFreeMemory");
    deviceProc(f.vkMapMemory, "vkMapMemory");
    deviceProc(f.vkUnmapMemory, "vkUnmapMemory");
    deviceProc(f.vkFlushMappedMemoryRanges, "vkFlushMappedMemoryRanges");
    deviceProc(f.vkInvalidateMappedMemoryRanges, "vkInvalidateMappedMemoryRanges");
    deviceProc(f.vkBindBufferMemory, "vkBindBufferMemory");
    deviceProc(f.vkBindImageMemory, "vkBindImageMemory");
    deviceProc(f.vkGetBufferMemoryRequirements, "vkGetBufferMemoryRequirements");
    deviceProc(f.vkGetImageMemoryRequirements, "vkGetImageMemoryRequirements");
    deviceProc(f.vkCreateBuffer, "vkCreateBuffer");
    deviceProc(f.vkDestroyBuffer, "vkDestroyBuffer");
    deviceProc(f.vkCreateImage, "vkCreateImage");
    deviceProc(f.vkDestroyImage, "vkDestroyImage");
    deviceProc(f.vkCmdCopyBuffer, "vkCmdCopyBuffer");
    if (m_vulkanApiVersion >= kQmbApiVersion11) {
        deviceProc(f.vkGetBufferMemoryRequirements2, "vkGetBufferMemoryRequirements2");
        deviceProc(f.vkGetImageMemoryRequirements2, "vkGetImageMemoryRequirements2");
        deviceProc(f.vkBindBufferMemory2, "vkBindBufferMemory2");
        deviceProc(f.vkBindImageMemory2, "vkBindImageMemory2");
        instanceProc(f.vkGetPhysicalDeviceMemoryProperties2, "vkGetPhysicalDeviceMemoryProperties2");
    }
    // The KHR functions have the same signatures as the core ones and share their entries, so
    // callers need not know which they got.
    if (m_useKhrDedicatedAllocation) {
        deviceProc(f.vkGetBufferMemoryRequirements2, "vkGetBufferMemoryRequirements2KHR");
        deviceProc(f.vkGetImageMemoryRequirements2, "vkGetImageMemoryRequirements2KHR");
    }
    if (m_useKhrBindMemory2) {
        deviceProc(f.vkBindBufferMemory2, "vkBindBufferMemory2KHR");
        deviceProc(f.vkBindImageMemory2, "vkBindImageMemory2KHR");
    }
    // The budget flag isn't cleared for 1.1, so this can run after the core lookup above; the null
    // test in instanceProc then keeps the core entry.
    if (m_useMemoryBudget) {
        instanceProc(f.vkGetPhysicalDeviceMemoryProperties2, "vkGetPhysicalDeviceMemoryProperties2KHR");
    }
}

// A small heap is split into several blocks, so that one block can't swallow most of it; a heap of
// exactly kQmbSmallHeapMaxSize still counts as small. The heap size already includes the caller's
// limit. Half of the result is also the size above which AllocateInMemoryType prefers dedicated
// memory.
VkDeviceSize QmbAllocator::PreferredBlockSize(uint32_t type) const
{
    const VkDeviceSize heapSize = m_memoryProperties.memoryHeaps[MemoryTypeToHeap(type)].size;
    const bool isSmallHeap = heapSize <= kQmbSmallHeapMaxSize;
    return QmbAlignUp(isSmallHeap ? heapSize / kQmbSmallHeapBlockDivisor : m_preferredLargeHeapBlockSize,
                      kQmbBlockSizeAlignment);
}

// [SECTION] Memory-type choice

VkResult QmbAllocator::CalcMemoryTypeParams(const QmbAllocationCreateInfo& createInfo, uint32_t resourceUsage,
                                            VkMemoryPropertyFlags& required, VkMemoryPropertyFlags& preferred,
                                            VkMemoryPropertyFlags& notPreferred) const
{
    // The caller's own flags are the starting point and the switch only adds to them. Required
    // bits rule types out in FindMemoryTypeIndex, while the other two masks only add to a type's
    // cost.
    required = createInfo.RequiredFlags;
    preferred = createInfo.PreferredFlags;
    notPreferred = 0;

    const bool isIntegrated = m_physicalDeviceProperties.deviceType == VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU;
    // On an integrated device host-visible memory is as fast; do not insist on DEVICE_LOCAL then.
    const bool preferDeviceLocal = !isIntegrated || (preferred & VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT) == 0;

    switch (createInfo.Usage) {
    case QMB_USAGE_DEVICE_ONLY:
        if (preferDeviceLocal) {
            preferred |= VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
        }
        break;
    case QMB_USAGE_HOST_ONLY:
        // Coherence is required too, so host writes here need no flush. The two transfer usages
        // below accept non-coherent types, for which GetFlushRange yields a range.
        required |= VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
        break;
    case QMB_USAGE_HOST_TO_DEVICE:
        required |= VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT;
        if (preferDeviceLocal) {
            preferred |= VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
        }
        break;
    case QMB_USAGE_DEVICE_TO_HOST:
        required |= VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT;
        // Host reads from uncached memory are slow, but a type without the bit is still accepted.
        preferred |= VK_MEMORY_PROPERTY_HOST_CACHED_BIT;
        break;
    case QMB_USAGE_HOST_COPY:
        // Just a cost: if the device has only device-local types, one of them is still chosen.
        notPreferred |= VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
        break;
    case QMB_USAGE_LAZY:
        // Fails where no type has this bit. AllocateMemory has also forced dedicated memory for
        // this usage.
        required |= VK_MEMORY_PROPERTY_LAZILY_ALLOCATED_BIT;
        break;
    case QMB_USAGE_AUTO:
    case QMB_USAGE_AUTO_DEVICE:
    case QMB_USAGE_AUTO_HOST: {
        // Auto usages reason from the resource, so a request that doesn't say how its resource is
        // used can't be answered.
        if (resourceUsage == kQmbResourceUsageNotGiven) {
            return VK_ERROR_FEATURE_NOT_PRESENT;
        }
        // A staging buffer with TRANSFER_SRC alone gives false; adding VERTEX_BUFFER makes it
        // true.
        const bool deviceAccess = (resourceUsage & ~kTransferOnlyUsage) != 0;
        const bool hostSequentialWrite = (createInfo.Flags & QMB_ALLOC_HOST_SEQUENTIAL_WRITE) != 0;
        const bool hostRandomAccess = (createInfo.Flags & QMB_ALLOC_HOST_RANDOM_ACCESS) != 0;
        const bool preferDevice = createInfo.Usage == QMB_USAGE_AUTO_DEVICE;
        const bool preferHost = createInfo.Usage == QMB_USAGE_AUTO_HOST;
        // The caller accepts memory it can't map and will then upload by a transfer. That pays off
        // only where device memory is separate and the device really uses the resource, so
        // HOST_VISIBLE is no longer required in that case.
        const bool transferInstead = (createInfo.Flags & QMB_ALLOC_HOST_ACCESS_OR_TRANSFER) != 0 && !isIntegrated &&
                                     deviceAccess && !preferHost;
        // Tested before sequential write, so random access wins when both flags are set.
        if (hostRandomAccess) {
            if (transferInstead) {
                preferred |= VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT | VK_MEMORY_PROPERTY_HOST_CACHED_BIT;
            } else {
                required |= VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_CACHED_BIT;
            }
        } else if (hostSequentialWrite) {
            // Memory that is only written in order gains nothing from the host cache, and uncached
            // types usually combine such writes.
            notPreferred |= VK_MEMORY_PROPERTY_HOST_CACHED_BIT;
            if (transferInstead) {
                // A type that is DEVICE_LOCAL and HOST_VISIBLE costs 0 here, one that is only
                // DEVICE_LOCAL costs 1, and one that is HOST_VISIBLE and HOST_CACHED costs 2. The
                // allocation may therefore end up unmappable.
                preferred |= VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT | VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT;
            } else {
                required |= VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT;
                // With plain AUTO a uniform buffer prefers device-local memory and a staging
                // buffer avoids it. AUTO_HOST turns the first round and AUTO_DEVICE the second.
                const bool wantDeviceLocal = deviceAccess ? !preferHost : preferDevice;
                (wantDeviceLocal ? preferred : notPreferred) |= VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
            }
        } else {
            (preferHost ? notPreferred : preferred) |= VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
        }
        break;
    }
    default: // QMB_USAGE_UNSPECIFIED and unknown values add nothing
        break;
    }

    // Device-uncached memory is slow for the device, so it adds to the cost unless the caller
    // named one of these bits. The test reads the caller's own flags, not the masks built above.
    if (((createInfo.RequiredFlags | createInfo.PreferredFlags) &
         (VK_MEMORY_PROPERTY_DEVICE_COHERENT_BIT_AMD | VK_MEMORY_PROPERTY_DEVICE_UNCACHED_BIT_AMD)) == 0) {
        notPreferred |= VK_MEMORY_PROPERTY_DEVICE_UNCACHED_BIT_AMD;
    }
    return VK_SUCCESS;
}

// Picks the allowed type with the lowest cost. The comparison is strict, so on a tie the lower
// index wins. It changes no state of the allocator, which lets AllocateMemory call it again with
// fewer bits after a failure.
VkResult QmbAllocator::FindMemoryTypeIndex(uint32_t typeBits, const QmbAllocationCreateInfo& createInfo,
                                           uint32_t resourceUsage, uint32_t* typeIndex) const
{
    typeBits &= m_globalMemoryTypeBits;
    // 0 means the caller sets no restriction, not that no type is allowed.
    if (createInfo.MemoryTypeBits != 0) {
        typeBits &= createInfo.MemoryTypeBits;
    }

    VkMemoryPropertyFlags required = 0;
    VkMemoryPropertyFlags preferred = 0;
    VkMemoryPropertyFlags notPreferred = 0;
    const VkResult result = CalcMemoryTypeParams(createInfo, resourceUsage, required, preferred, notPreferred);
    if (result != VK_SUCCESS) {
        return result;
    }

    *typeIndex = UINT32_MAX;
    uint32_t minCost = UINT32_MAX;
    for (uint32_t type = 0; type < MemoryTypeCount(); ++type) {
        if ((typeBits & (1u << type)) == 0) {
            continue;
        }
        const VkMemoryPropertyFlags flags = MemoryTypeFlags(type);
        if ((required & ~flags) != 0) {
            continue;
        }
        // One point for each preferred bit that is missing and each unwanted bit that is present.
        // With DEVICE_LOCAL preferred and HOST_CACHED unwanted, a HOST_VISIBLE and HOST_CACHED
        // type costs 1 + 1 = 2.
        const uint32_t cost = QmbCountBits(preferred & ~flags) + QmbCountBits(notPreferred & flags);
        if (cost < minCost) {
            *typeIndex = type;
            // No later type can cost less, so the search ends.
            if (cost == 0) {
                return VK_SUCCESS;
            }
            minCost = cost;
        }
    }
    // An untouched index means that no type had the required bits or that no type bits were left.
    return *typeIndex != UINT32_MAX ? VK_SUCCESS : VK_ERROR_FEATURE_NOT_PRESENT;
}

// [SECTION] Allocation and release

VkResult QmbAllocator::AllocateMemory(const VkMemoryRequirements& requirements, bool requiresDedicated,
                                      bool prefersDedicated, VkBuffer dedicatedBuffer, VkImage dedicatedImage,
                                      uint32_t resourceUsage, const QmbAllocationCreateInfo& createInfo,
                                      QmbSuballocationKind kind, size_t allocationCount, QmbAllocation** allocations)
{
    // After any failure the whole array is null, and FreeAllocations skips null entries.
    std::fill(allocations, allocations + allocationCount, nullptr);
    if (requirements.size == 0) {
        return VK_ERROR_INITIALIZATION_FAILED;
    }

    QmbAllocationCreateInfo info = createInfo;
    // Both cases become the same hard flag; prefersDedicated stays a mere preference and is passed
    // on further down.
    if (requiresDedicated || info.Usage == QMB_USAGE_LAZY) {
        info.Flags |= QMB_ALLOC_DEDICATED;
    }
    // A memory object of its own is always new memory, so the two flags contradict each other. The
    // test follows the merge above so that a resource requiring dedicated memory is caught as
    // well.
    if ((info.Flags & QMB_ALLOC_DEDICATED) != 0 && (info.Flags & QMB_ALLOC_NO_NEW_MEMORY) != 0) {
        return VK_ERROR_FEATURE_NOT_PRESENT;
    }
    // Explicit usages allow mapping.
    if (!IsAutoUsage(info.Usage) && (info.Flags & kHostAccessFlags) == 0) {
        // CalcMemoryTypeParams reads the host access flags only for auto usages, so adding one
        // here permits mapping without changing the choice of type.
        info.Flags |= QMB_ALLOC_HOST_RANDOM_ACCESS;
    }

    uint32_t typeBits = requirements.memoryTypeBits;
    uint32_t type = UINT32_MAX;
    VkResult result = FindMemoryTypeIndex(typeBits, info, resourceUsage, &type);
    if (result != VK_SUCCESS) {
        return result;
    }
    // Each round clears the bit of the type that failed, so the loop ends after at most one round
    // per type. With bits 0110, type 1 fails and leaves 0100, then type 2 is tried. If that fails
    // too, no candidate is left and the caller gets an out-of-memory error, whatever the last
    // failure was.
    for (;;) {
        QmbBlockVector* blockVector = m_blockVectors[type].get();
        assert(blockVector != nullptr);
        result = AllocateInMemoryType(requirements.size, requirements.alignment,
                                      requiresDedicated || prefersDedicated, dedicatedBuffer, dedicatedImage,
                                      resourceUsage, info, type, kind, m_dedicatedAllocations[type], *blockVector,
                                      allocationCount, allocations);
        if (result == VK_SUCCESS) {
            return VK_SUCCESS;
        }
        typeBits &= ~(1u << type);
        if (FindMemoryTypeIndex(typeBits, info, resourceUsage, &type) != VK_SUCCESS) {
            return VK_ERROR_OUT_OF_DEVICE_MEMORY;
        }
    }
}

VkResult QmbAllocator::AllocateInMemoryType(VkDeviceSize size, VkDeviceSize alignment, bool dedicatedPreferred,
                                            VkBuffer dedicatedBuffer, VkImage dedicatedImage, uint32_t resourceUsage,
                                            const QmbAllocationCreateInfo& createInfo, uint32_t memoryType,
                                            QmbSuballocationKind kind, QmbDedicatedAllocationList& dedicatedList,
                                            QmbBlockVector& blockVector, size_t allocationCount,
                                            QmbAllocation** allocations)
{
    QmbAllocationCreateInfo info = createInfo;
    // Memory the host can't see can't be mapped. Dropping the flag lets the request succeed
    // without a mapped pointer, which matters when the type was chosen with a transfer in mind.
    if ((info.Flags & QMB_ALLOC_PERSISTENT_MAP) != 0 && !IsMemoryTypeHostVisible(memoryType)) {
        info.Flags &= ~QMB_ALLOC_PERSISTENT_MAP;
    }

    // Captures by reference, so it sees the flag dropped above. The block vector's extra pNext
    // chain goes along, so dedicated memory is allocated with the same extensions.
    auto allocateDedicated = [&] {
        return AllocateDedicated(size, kind, dedicatedList, memoryType, (info.Flags & QMB_ALLOC_PERSISTENT_MAP) != 0,
                                 (info.Flags & QMB_ALLOC_USER_DATA_IS_NAME) != 0, (info.Flags & kHostAccessFlags) != 0,
                                 (info.Flags & QMB_ALLOC_ALIASABLE) != 0, info.UserData, info.Priority,
                                 dedicatedBuffer, dedicatedImage, resourceUsage, allocationCount, allocations,
                                 blockVector.ExtraAllocateNext());
    };

    // With this flag there is no fallback to blocks.
    if ((info.Flags & QMB_ALLOC_DEDICATED) != 0) {
        if ((info.Flags & QMB_ALLOC_WITHIN_BUDGET) != 0) {
            QmbHeapBudget budget;
            GetHeapBudgets(&budget, MemoryTypeToHeap(memoryType), 1);
            // The batch is checked as a whole: with 900 MiB used of 1000, two pages of 60 MiB make
            // 1020 and are refused, though one would fit. Reaching the budget exactly is allowed.
            if (budget.usage + size * allocationCount > budget.budget) {
                return VK_ERROR_OUT_OF_DEVICE_MEMORY;
            }
        }
        return allocateDedicated();
    }

    const bool canAllocateDedicated = (info.Flags & QMB_ALLOC_NO_NEW_MEMORY) == 0;
    if (canAllocateDedicated) {
        // Two such requests can't share a block, so most of the rest would lie idle. With 256 MiB
        // blocks, 129 MiB prefers its own memory while 128 MiB does not.
        if (size > blockVector.PreferredBlockSize() / 2) {
            dedicatedPreferred = true;
        }
        // Close to the device's limit on memory objects, large requests share blocks.
        if (m_deviceMemoryCount.load() >
            QmbDedicatedAllocationCountLimit(m_physicalDeviceProperties.limits.maxMemoryAllocationCount)) {
            dedicatedPreferred = false;
        }
        // A failure here isn't final, since an existing block may still have room.
        if (dedicatedPreferred && allocateDedicated() == VK_SUCCESS) {
            return VK_SUCCESS;
        }
    }

    const VkResult result = blockVector.Allocate(size, alignment, info, kind, allocationCount, allocations);
    if (result == VK_SUCCESS) {
        return VK_SUCCESS;
    }
    // The last resort for requests that have not tried dedicated memory yet. That includes those
    // turned away by the object count above: near the limit dedicated memory comes last but isn't
    // ruled out.
    if (canAllocateDedicated && !dedicatedPreferred) {
        return allocateDedicated();
    }
    return result;
}

VkResult QmbAllocator::AllocateDedicated(VkDeviceSize size, QmbSuballocationKind kind,
                                         QmbDedicatedAllocationList& list, uint32_t memoryType, bool map,
                                         bool userDataIsName, bool mappingAllowed, bool aliasable, void* userData,
                                         float priority, VkBuffer dedicatedBuffer, VkImage dedicatedImage,
                                         uint32_t resourceUsage, size_t allocationCount, QmbAllocation** allocations,
                                         const void* extraNext)
{
    // One info and one pNext chain, built once, serve each page of the batch.
    VkMemoryAllocateInfo allocateInfo{};
    allocateInfo.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
    allocateInfo.pNext = extraNext;
    allocateInfo.memoryTypeIndex = memoryType;
    allocateInfo.allocationSize = size;

    VkMemoryDedicatedAllocateInfo dedicatedInfo{};

    dedicatedInfo.sType = VK_STRUCTURE_TYPE_MEMORY_DEDICATED_ALLOCATE_INFO;
    // A dedicated record ties the memory to one resource, which would prevent other resources from
    // aliasing it.
    if (!aliasable && UseDedicatedAllocationPath()) {
        if (dedicatedBuffer != VK_NULL_HANDLE) {
            dedicatedInfo.buffer = dedicatedBuffer;
            PushFront(allocateInfo, dedicatedInfo);
        } else if (dedicatedImage != VK_NULL_HANDLE) {
            dedicatedInfo.image = dedicatedImage;
            PushFront(allocateInfo, dedicatedInfo);
        }
    }

    VkMemoryAllocateFlagsInfo flagsInfo{};

    flagsInfo.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_FLAGS_INFO;
    if (m_useBufferDeviceAddress) {
        // Memory needs the address flag if a buffer with a device address might be bound to it. A
        // known image rules that out and a known buffer usage settles it; in the remaining cases
        // the flag is set to be sure.
        bool mayHoldAddressBuffer = true;
        if (dedicatedBuffer != VK_NULL_HANDLE) {
            mayHoldAddressBuffer = resourceUsage == kQmbResourceUsageNotGiven ||
                                   (resourceUsage & VK_BUFFER_USAGE_SHADER_DEVICE_ADDRESS_BIT) != 0;
        } else if (dedicatedImage != VK_NULL_HANDLE) {
            mayHoldAddressBuffer = false;
        }
        if (mayHoldAddressBuffer) {
            flagsInfo.flags = VK_MEMORY_ALLOCATE_DEVICE_ADDRESS_BIT;
            PushFront(allocateInfo, flagsInfo);
        }
    }
    VkMemoryPriorityAllocateInfoEXT priorityInfo{};
    priorityInfo.sType = VK_STRUCTURE_TYPE_MEMORY_PRIORITY_ALLOCATE_INFO_EXT;
    if (m_useMemoryPriority) {
        priorityInfo.priority = priority;
        PushFront(allocateInfo, priorityInfo);
    }
    VkExportMemoryAllocateInfo exportInfo{};
    exportInfo.sType = VK_STRUCTURE_TYPE_EXPORT_MEMORY_ALLOCATE_INFO;
    exportInfo.handleTypes = m_typeExternalMemoryHandleTypes[memoryType];
    // 0 means nothing is exported from this memory type, so the record is left out.
    if (exportInfo.handleTypes != 0) {
        PushFront(allocateInfo, exportInfo);
    }

    VkResult result = VK_SUCCESS;
    // Counts the finished pages; after a break it is the index of the page that failed, which has
    // cleaned up after itself.
    size_t made = 0;
    for (; made < allocationCount; ++made) {
        result = AllocateDedicatedPage(size, kind, memoryType, allocateInfo, map, userDataIsName, mappingAllowed,
                                       userData, &allocations[made]);
        if (result != VK_SUCCESS) {
            break;
        }
    }
    if (result == VK_SUCCESS) {
        // Registering waits until the whole batch exists, so the rollback below never has to touch
        // the list.
        for (size_t i = 0; i < allocationCount; ++i) {
            list.Register(allocations[i]);
        }
        return VK_SUCCESS;
    }

    const uint32_t heap = MemoryTypeToHeap(memoryType);
    // Undoes the finished pages, newest first: if the third page fails, made is 2 and pages 1 and
    // 0 are released. The steps match FreeDedicated without the list removal, plus the name, which
    // FreeAllocations frees on the normal path.
    while (made-- > 0) {
        QmbAllocation* allocation = allocations[made];
        FreeDeviceMemory(memoryType, size, allocation->Memory());
        m_budget.RemoveAllocation(heap, size);
        allocation->FreeName(AllocationCallbacks());
        m_allocationObjects.Give(allocation);
    }
    std::fill(allocations, allocations + allocationCount, nullptr);
    return result;
}

// Acquires memory, mapping and object in that order, and on failure releases what it already
// holds. The allocation counters are raised last, so the error paths only need FreeDeviceMemory.
VkResult QmbAllocator::AllocateDedicatedPage(VkDeviceSize size, QmbSuballocationKind kind, uint32_t memoryType,
                                             const VkMemoryAllocateInfo& allocateInfo, bool map, bool userDataIsName,
                                             bool mappingAllowed, void* userData, QmbAllocation** allocation)
{
    VkDeviceMemory memory = VK_NULL_HANDLE;
    VkResult result = AllocateDeviceMemory(&allocateInfo, &memory);
    if (result < 0) {
        return result;
    }

    void* mappedData = nullptr;
    if (map) {
        // Maps the whole object at once, so later Map calls can hand out the same pointer.
        result = m_functions.vkMapMemory(m_device, memory, 0, VK_WHOLE_SIZE, 0, &mappedData);
        if (result < 0) {
            FreeDeviceMemory(memoryType, size, memory);
            return result;
        }
    }

    QmbAllocation* newAllocation = m_allocationObjects.Take(mappingAllowed);
    // A mapping made above ends together with the memory.
    if (newAllocation == nullptr) {
        FreeDeviceMemory(memoryType, size, memory);
        return VK_ERROR_OUT_OF_HOST_MEMORY;
    }
    newAllocation->InitDedicatedAllocation(memoryType, memory, kind, mappedData, size);
    // With the flag the pointer is read as a C string and copied; otherwise it is stored as it is
    // and never followed.
    if (userDataIsName) {
        newAllocation->SetName(AllocationCallbacks(), static_cast<const char*>(userData));
    } else {
        newAllocation->SetUserData(userData);
    }
    m_budget.AddAllocation(MemoryTypeToHeap(memoryType), size);
    *allocation = newAllocation;
    return VK_SUCCESS;
}

// Expects the name to be freed already, which FreeAllocations does. Leaving the list comes first,
// while the object is still intact, and Give comes last because size and memory are read from the
// object until then.
void QmbAllocator::FreeDedicated(QmbAllocation* allocation)
{
    const uint32_t memoryType = allocation->MemoryTypeIndex();
    m_dedicatedAllocations[memoryType].Remove(allocation);
    // vkFreeMemory unmaps implicitly.
    FreeDeviceMemory(memoryType, allocation->Size(), allocation->Memory());
    m_budget.RemoveAllocation(MemoryTypeToHeap(memoryType), allocation->Size());
    m_allocationObjects.Give(allocation);
}

// Accepts null entries, so a partly filled array can be passed, and frees from back to front.
void QmbAllocator::FreeAllocations(size_t allocationCount, QmbAllocation* const* allocations)
{
    for (size_t i = allocationCount; i-- > 0;) {
        QmbAllocation* allocation = allocations[i];
        if (allocation == nullptr) {
            continue;
        }
        // Has to precede the switch, since the object may be back in the pool after it.
        allocation->FreeName(AllocationCallbacks());
        switch (allocation->Type()) {
        case QmbAllocation::AllocationType::Block:
            m_blockVectors[allocation->MemoryTypeIndex()]->Free(allocation);
            break;
        case QmbAllocation::AllocationType::Dedicated:
            FreeDedicated(allocation);
            break;
        case QmbAllocation::AllocationType::None:
            assert(false && "freeing an allocation that was never made");
            break;
        }
    }
}

// [SECTION] Device memory and budget

VkResult QmbAllocator::AllocateDeviceMemory(const VkMemoryAllocateInfo* allocateInfo, VkDeviceMemory* memory)
{
    const uint32_t memoryType = allocateInfo->memoryTypeIndex;
    const uint32_t heap = MemoryTypeToHeap(memoryType);
    const VkDeviceSize size = allocateInfo->allocationSize;

    // The counters are raised before the driver is called and taken back if it fails. Other
    // threads thus see memory that is still being allocated, and can't claim the same room under a
    // heap limit.
    ++m_deviceMemoryCount;
    if ((m_heapSizeLimitMask & (1u << heap)) != 0) {
        // Concurrent allocations must never pass the limit together.
        const VkDeviceSize heapSize = m_memoryProperties.memoryHeaps[heap].size;
        uint64_t blockBytes = m_budget.blockBytes[heap].load();
        for (;;) {
            const uint64_t blockBytesAfter = blockBytes + size;
            if (blockBytesAfter > heapSize) {
                // Only the object count has been raised so far, so it is all there is to undo.
                --m_deviceMemoryCount;
                return VK_ERROR_OUT_OF_DEVICE_MEMORY;
            }
            // If another thread changed the counter, the exchange fails and loads the new value,
            // and the limit is tested again. With a limit of 100 and a counter of 60, two threads
            // each want 30: one moves it to 90, the other reloads 90, gets 120 and gives up.
            if (m_budget.blockBytes[heap].compare_exchange_strong(blockBytes, blockBytesAfter)) {
                break;
            }
        }
    } else {
        m_budget.blockBytes[heap] += size;
    }
    ++m_budget.blockCount[heap];

    const VkResult result = m_functions.vkAllocateMemory(m_device, allocateInfo, AllocationCallbacks(), memory);
    if (result == VK_SUCCESS) {
        // Brings the next fetch of the driver's budget closer, as the fetched figures age with
        // each allocation.
        ++m_budget.operationsSinceBudgetFetch;
        if (m_deviceMemoryCallbacks.Allocate != nullptr) {
            m_deviceMemoryCallbacks.Allocate(Handle(), memoryType, *memory, size, m_deviceMemoryCallbacks.UserData);
        }
    } else {
        --m_budget.blockCount[heap];
        m_budget.blockBytes[heap] -= size;
        --m_deviceMemoryCount;
    }
    return result;
}

// size must be the size the memory was allocated with, or the heap counters drift.
void QmbAllocator::FreeDeviceMemory(uint32_t memoryType, VkDeviceSize size, VkDeviceMemory memory)
{
    // Called before the release, while the handle is still valid.
    if (m_deviceMemoryCallbacks.Free != nullptr) {
        m_deviceMemoryCallbacks.Free(Handle(), memoryType, memory, size, m_deviceMemoryCallbacks.UserData);
    }
    m_functions.vkFreeMemory(m_device, memory, AllocationCallbacks());
    // Lowered only after the driver has the memory back, so no other thread can pass a heap limit
    // while it is still held.
    const uint32_t heap = MemoryTypeToHeap(memoryType);
    --m_budget.blockCount[heap];
    m_budget.blockBytes[heap] -= size;
    --m_deviceMemoryCount;
}

// budgets needs room for heapCount entries; the first one describes firstHeap, not heap 0.
void QmbAllocator::GetHeapBudgets(QmbHeapBudget* budgets, uint32_t firstHeap, uint32_t heapCount)
{
    if (m_useMemoryBudget) {
        // Done before the read lock is taken, because UpdateVulkanBudget takes the same mutex for
        // writing. A loop, since other threads may push the counter up again right after the
        // fetch.
        while (m_budget.operationsSinceBudgetFetch.load() >= kQmbBudgetRefreshOperations) {
            UpdateVulkanBudget();
        }
        // Guards the fetched figures against a concurrent update; the block counters are changed
        // without it and may move on while they are copied.
        QmbReadLock lock(m_budget.budgetMutex, m_useMutex);
        for (uint32_t i = 0; i < heapCount; ++i) {
            const uint32_t heap = firstHeap + i;
            QmbHeapBudget& out = budgets[i];
            out.blockCount = m_budget.blockCount[heap];
            out.allocationCount = m_budget.allocationCount[heap];
            out.blockBytes = m_budget.blockBytes[heap];
            out.allocationBytes = m_budget.allocationBytes[heap];
            // Extrapolated from the block bytes since the fetch; freed blocks must not wrap it below 0.
            const uint64_t usagePlusNewBlocks = m_budget.vulkanUsage[heap] + out.blockBytes;
            const uint64_t blockBytesAtFetch = m_budget.blockBytesAtBudgetFetch[heap];
            // If the driver reported 500 in use when this allocator held 300 in blocks, and it now
            // holds 340, the usage is 500 + 340 - 300 = 540.
            out.usage = usagePlusNewBlocks > blockBytesAtFetch ? usagePlusNewBlocks - blockBytesAtFetch : 0;
            // The heap size may have been lowered by the caller's limit, which the driver doesn't
            // know of.
            out.budget = std::min<uint64_t>(m_budget.vulkanBudget[heap], m_memoryProperties.memoryHeaps[heap].size);
        }
        return;
    }
    for (uint32_t i = 0; i < heapCount; ++i) {
        const uint32_t heap = firstHeap + i;
        QmbHeapBudget& out = budgets[i];
        out.blockCount = m_budget.blockCount[heap];
        out.allocationCount = m_budget.allocationCount[heap];
        out.blockBytes = m_budget.blockBytes[heap];
        out.allocationBytes = m_budget.allocationBytes[heap];
        // Without the extension only this allocator's own blocks are known, so memory taken by
        // others is missing here, and the budget is a fixed share of the heap.
        out.usage = out.blockBytes;
        out.budget = PercentOf(m_memoryProperties.memoryHeaps[heap].size, kQmbBudgetPercent);
    }
}

void QmbAllocator::UpdateVulkanBudget()
{
    VkPhysicalDeviceMemoryBudgetPropertiesEXT budgetProperties{};
    budgetProperties.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MEMORY_BUDGET_PROPERTIES_EXT;
    VkPhysicalDeviceMemoryProperties2 properties{};
    properties.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MEMORY_PROPERTIES_2;
    properties.pNext = &budgetProperties;
    // Queried before the lock is taken, so readers don't wait for the driver.
    m_functions.vkGetPhysicalDeviceMemoryProperties2(m_physicalDevice, &properties);

    QmbWriteLock lock(m_budget.budgetMutex, m_useMutex);
    for (uint32_t heap = 0; heap < MemoryHeapCount(); ++heap) {
        const VkDeviceSize heapSize = m_memoryProperties.memoryHeaps[heap].size;
        m_budget.vulkanUsage[heap] = budgetProperties.heapUsage[heap];
        m_budget.vulkanBudget[heap] = budgetProperties.heapBudget[heap];
        // The base for the extrapolation in GetHeapBudgets, so it has to be stored together with
        // the fetched usage.
        m_budget.blockBytesAtBudgetFetch[heap] = m_budget.blockBytes[heap].load();
        // A budget of 0 would refuse each request made within budget, so it is replaced by a share
        // of the heap; one above the heap size is cut down to it.
        if (m_budget.vulkanBudget[heap] == 0) {
            m_budget.vulkanBudget[heap] = PercentOf(heapSize, kQmbBudgetPercent);
        } else if (m_budget.vulkanBudget[heap] > heapSize) {
            m_budget.vulkanBudget[heap] = heapSize;
        }
        // Falls back to the bytes this allocator knows it holds.
        if (m_budget.vulkanUsage[heap] == 0) {
            m_budget.vulkanUsage[heap] = m_budget.blockBytesAtBudgetFetch[heap];
        }
    }
    // Ends the loop in GetHeapBudgets and starts counting towards the next fetch.
    m_budget.operationsSinceBudgetFetch = 0;
}

// [SECTION] Binding, mapping, information

VkResult QmbAllocator::BindBuffer(QmbAllocation* allocation, VkBuffer buffer)
{
    // A dedicated resource starts at offset 0 of its own memory; otherwise the binding is left to
    // the block that holds the range.
    if (allocation->Type() == QmbAllocation::AllocationType::Dedicated) {
        return m_functions.vkBindBufferMemory(m_device, buffer, allocation->Memory(), 0);
    }
    return allocation->Block()->BindBufferMemory(this, allocation, buffer);
}

VkResult QmbAllocator::BindImage(QmbAllocation* allocation, VkImage image)
{
    if (allocation->Type() == QmbAllocation::AllocationType::Dedicated) {
        return m_functions.vkBindImageMemory(m_device, image, allocation->Memory(), 0);
    }
    return allocation->Block()->BindImageMemory(this, allocation, image);
}

// Works for block and dedicated allocations alike. The name pointer still belongs to the
// allocation and becomes stale once the name is changed or the allocation is freed.
void QmbAllocator::FillAllocationInfo(const QmbAllocation* allocation, QmbAllocationInfo* info) const
{
    info->MemoryType = allocation->MemoryTypeIndex();
    info->DeviceMemory = allocation->Memory();
    info->Offset = allocation->Offset();
    info->Size = allocation->Size();
    info->MappedData = allocation->MappedData();
    info->UserData = allocation->UserData();
    info->Name = allocation->Name();
}

// Each successful call needs its own Unmap. A failed one changes no count of the allocation and
// must not be undone.
VkResult QmbAllocator::Map(QmbAllocation* allocation, void** data)
{
    if (allocation->Type() == QmbAllocation::AllocationType::Block) {
        QmbMemoryBlock* block = allocation->Block();
        void* blockData = nullptr;
        // A VkDeviceMemory can be mapped only once at a time, so allocations in one block share
        // the block's mapping and each adds its own offset to the base pointer.
        const VkResult result = block->Map(this, 1, &blockData);
        if (result != VK_SUCCESS) {
            return result;
        }
        *data = static_cast<char*>(blockData) + allocation->Offset();
        allocation->IncrementMapCount();
        return VK_SUCCESS;
    }

    // Mapping the memory a second time is not allowed, so a mapping that exists, counted or
    // persistent, is handed out again.
    if (allocation->MapCount() != 0 || allocation->IsPersistentMap()) {
        // The count is 8 bits wide and can't go beyond 255. Accepting one more call would lose
        // track of it, and the memory would be unmapped while a caller still used the pointer.
        if (allocation->MapCount() == QmbAllocation::kMaxMapCount) {
            return VK_ERROR_MEMORY_MAP_FAILED;
        }
        *data = allocation->DedicatedMappedData();
        allocation->IncrementMapCount();
        return VK_SUCCESS;
    }
    void* mapped = nullptr;
    const VkResult result = m_functions.vkMapMemory(m_device, allocation->Memory(), 0, VK_WHOLE_SIZE, 0, &mapped);
    if (result == VK_SUCCESS) {
        allocation->SetDedicatedMappedData(mapped);
        allocation->IncrementMapCount();
        *data = mapped;
    }
    return result;
}

void QmbAllocator::Unmap(QmbAllocation* allocation)
{
    if (allocation->Type() == QmbAllocation::AllocationType::Block) {
        // Lowers both counts that Map raised, the allocation's and the block's.
        allocation->DecrementMapCount();
        allocation->Block()->Unmap(this, 1);
        return;
    }
    // An Unmap with no counted Map is ignored, so it can't end a persistent mapping.
    if (allocation->MapCount() == 0) {
        return;
    }
    allocation->DecrementMapCount();
    // On a persistently mapped allocation, Map and Unmap take the count to 1 and back to 0 while
    // the pointer stays valid.
    if (allocation->MapCount() == 0 && !allocation->IsPersistentMap()) {
        allocation->SetDedicatedMappedData(nullptr);
        m_functions.vkUnmapMemory(m_device, allocation->Memory());
    }
}

// Widens a byte range to whole atoms, as Vulkan demands for flushes. With atoms of 64, offset 100
// and size 50, the start drops to 64 and the 86 bytes from there round up to 128. For a block
// allocation at offset 256 the start then becomes 320. offset must lie inside the allocation, or
// the subtractions wrap.
void QmbComputeFlushRange(const QmbFlushPlacement& placement, VkDeviceSize atomSize, VkDeviceSize offset,
                          VkDeviceSize size, VkDeviceSize* outOffset, VkDeviceSize* outSize)
{
    VkDeviceSize rangeOffset = QmbAlignDown(offset, atomSize);
    VkDeviceSize rangeSize = 0;
    if (placement.dedicated) {
        // Vulkan lets a range end off an atom only at the end of the memory. For a dedicated size
        // of 200, offset 130 and size 70, the start is 128, the 72 bytes round up to 128, and the
        // clamp brings them back to 72.
        const VkDeviceSize available = placement.allocationSize - rangeOffset;
        rangeSize = size == VK_WHOLE_SIZE ? available
                                          : std::min(QmbAlignUp(size + offset - rangeOffset, atomSize), available);
    } else {
        // The allocation itself starts on an atom: block vectors of non-coherent types align to it.
        if (size == VK_WHOLE_SIZE) {
            // Must be resolved before the sum below, which would overflow with VK_WHOLE_SIZE.
            size = placement.allocationSize - offset;
        }
        rangeSize = QmbAlignUp(size + offset - rangeOffset, atomSize);
        // Moves from an offset within the allocation to one within the block. Both parts are
        // multiples of the atom, so the sum is too.
        rangeOffset += placement.allocationOffset;
        // The limit is the end of the block, not of the allocation, so the tail of a short
        // allocation is still covered by a whole atom.
        rangeSize = std::min(rangeSize, placement.memorySize - rangeOffset);
    }
    *outOffset = rangeOffset;
    *outSize = rangeSize;
}

bool QmbAllocator::GetFlushRange(const QmbAllocation* allocation, VkDeviceSize offset, VkDeviceSize size,
                                 VkMappedMemoryRange* out) const
{
    // False means there is nothing to flush, not that something failed. The offset test also keeps
    // the subtractions in QmbComputeFlushRange from wrapping.
    if (size == 0 || !IsMemoryTypeNonCoherent(allocation->MemoryTypeIndex()) || offset >= allocation->Size()) {
        return false;
    }
    const bool dedicated = allocation->Type() == QmbAllocation::AllocationType::Dedicated;
    // For dedicated memory the allocation is the whole memory object, so its size serves as both
    // limits and its offset is 0.
    const QmbFlushPlacement placement{dedicated, allocation->Size(), dedicated ? 0 : allocation->Offset(),
                                      dedicated ? allocation->Size() : allocation->Block()->Metadata()->Size()};
    *out = {};
    out->sType = VK_STRUCTURE_TYPE_MAPPED_MEMORY_RANGE;
    out->memory = allocation->Memory();
    // Has to be the same atom size that Init gave the block vectors as minimum alignment, since
    // the range computation relies on allocations starting on it.
    const VkDeviceSize atomSize = std::max<VkDeviceSize>(1, m_physicalDeviceProperties.limits.nonCoherentAtomSize);
    QmbComputeFlushRange(placement, atomSize, offset, size, &out->offset, &out->size);
    return true;
}

} // namespace vessra
