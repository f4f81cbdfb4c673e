#pragma once

// Shared state of the Vulkan effects backend, carved out of the caller's scratch memory, and the
// callbacks that lumGetInterfaceVK installs. Resources, pipelines and jobs have their own files.

#include "lum_vk.h"

#include "backend_pipeline_vk.h"
#include "backend_resource_vk.h"

#include <cstddef>
#include <cstdint>

namespace lumora
{
    // A Vulkan create-info or property record with its type set and every other field zero.
    template <typename T> T VkInit(VkStructureType type, void* next = nullptr)
    {
        T value     = {};
        value.sType = type;
        value.pNext = next;
        return value;
    }

    // Capacities per effect context; the scratch formula of lumGetScratchMemorySizeVK is built on them.
    constexpr uint32_t kJobSlotsPerContext       = 64;
    constexpr uint32_t kViewsPerContext          = 512;
    constexpr uint32_t kViewRingCount            = 4;
    constexpr uint32_t kViewRingSize             = kViewsPerContext / kViewRingCount;
    constexpr uint32_t kUniformBuffersPerContext = 12800;
    constexpr uint32_t kPipelinesPerContext      = 50;
    constexpr uint32_t kResourcesPerContext      = 64;
    constexpr uint32_t kDescriptorSetsPerContext = 200;
    constexpr uint32_t kMaxQueuedBarriers        = 16;
    // Sized for the largest constant block the interface allows (256 words), so that no block
    // is cut short.
    constexpr uint32_t kUniformBufferSize = LUM_MAX_CONSTANT_BUFFER_WORDS * sizeof(uint32_t);

    // Byte budgets of the scratch formula; the records must fit them.
    constexpr size_t kScratchJobBytesPerContext      = 1371648;
    constexpr size_t kScratchViewAndResourceBytes    = 10240;
    constexpr size_t kScratchPipelineBytesPerContext = 9200;
    constexpr size_t kScratchUniformBytesPerContext  = 204800;
    constexpr size_t kScratchSlotBytes               = 64;
    constexpr size_t kScratchExtensionBytes          = 260;
    constexpr size_t kScratchSharedBytes             = 2512;
    constexpr size_t kScratchAlignmentSlack          = 7;

    // Device-level functions, looked up by name on the caller's device when the shared state is built.
#define LUM_VK_DEVICE_FUNCTIONS(X)                                                                                     \
    X(vkSetDebugUtilsObjectNameEXT)                                                                                    \
    X(vkFlushMappedMemoryRanges)                                                                                       \
    X(vkCreateDescriptorPool)                                                                                          \
    X(vkCreateSampler)                                                                                                 \
    X(vkCreateDescriptorSetLayout)                                                                                     \
    X(vkCreateBuffer)                                                                                                  \
    X(vkCreateImage)                                                                                                   \
    X(vkCreateImageView)                                                                                               \
    X(vkCreateShaderModule)                                                                                            \
    X(vkCreatePipelineLayout)                                                                                          \
    X(vkCreateComputePipelines)                                                                                        \
    X(vkDestroyPipelineLayout)                                                                                         \
    X(vkDestroyPipeline)                                                                                               \
    X(vkDestroyImage)                                                                                                  \
    X(vkDestroyImageView)                                                                                              \
    X(vkDestroyBuffer)                                                                                                 \
    X(vkDestroyDescriptorSetLayout)                                                                                    \
    X(vkDestroyDescriptorPool)                                                                                         \
    X(vkDestroySampler)                                                                                                \
    X(vkDestroyShaderModule)                                                                                           \
    X(vkGetBufferMemoryRequirements)                                                                                   \
    X(vkGetImageMemoryRequirements)                                                                                    \
    X(vkAllocateDescriptorSets)                                                                                        \
    X(vkAllocateMemory)                                                                                                \
    X(vkFreeMemory)                                                                                                    \
    X(vkMapMemory)                                                                                                     \
    X(vkUnmapMemory)                                                                                                   \
    X(vkBindBufferMemory)                                                                                              \
    X(vkBindImageMemory)                                                                                               \
    X(vkUpdateDescriptorSets)                                                                                          \
    X(vkCmdPipelineBarrier)                                                                                            \
    X(vkCmdBindPipeline)                                                                                               \
    X(vkCmdBindDescriptorSets)                                                                                         \
    X(vkCmdDispatch)                                                                                                   \
    X(vkCmdDispatchIndirect)                                                                                           \
    X(vkCmdCopyBuffer)                                                                                                 \
    X(vkCmdCopyImage)                                                                                                  \
    X(vkCmdCopyBufferToImage)                                                                                          \
    X(vkCmdClearColorImage)                                                                                            \
    X(vkCmdFillBuffer)

    struct DeviceFunctionsVK
    {
#define LUM_VK_DECLARE_FUNCTION(name) PFN_##name name;
        LUM_VK_DEVICE_FUNCTIONS(LUM_VK_DECLARE_FUNCTION)
#undef LUM_VK_DECLARE_FUNCTION
    };

    // A uniform buffer of the ring shared by all contexts, and its persistently mapped memory.
    struct UniformBufferVK
    {
        VkBuffer buffer;
        void* mapped;
    };
    static_assert(sizeof(UniformBufferVK) * kUniformBuffersPerContext <= kScratchUniformBytesPerContext);

    // Per-context bookkeeping. Created indices count up from c*64+1, registered ones down from
    // c*64+63; index c*64 is never handed out, so LumResourceInternal 0 never names a live resource.
    struct EffectContextSlotVK
    {
        uint32_t nextCreatedIndex;
        uint32_t nextRegisteredIndex;
        uint32_t nextViewIndex;
        uint32_t ringTops[kViewRingCount];
        uint32_t nextPipelineIndex;
        uint32_t currentRing;
        bool inUse;
    };
    static_assert(sizeof(EffectContextSlotVK) <= kScratchSlotBytes);

    struct BackendContextVK
    {
        VkDevice device;
        VkPhysicalDevice physicalDevice;
        DeviceFunctionsVK vk;

        LumGpuJobDescription* jobs;
        VkImageView* views;
        uint32_t jobCount;

        VkMemoryPropertyFlags uniformMemoryFlags;
        VkDeviceMemory uniformMemory;
        UniformBufferVK* uniformBuffers;
        VkDeviceSize uniformBufferStride; // byte distance of two buffers in the memory
        uint32_t uniformBufferCount;
        uint32_t uniformRingPosition;

        BackendPipelineVK* pipelines;
        VkDescriptorPool descriptorPool;

        VkImageMemoryBarrier imageBarriers[kMaxQueuedBarriers];
        VkBufferMemoryBarrier bufferBarriers[kMaxQueuedBarriers];
        uint32_t imageBarrierCount;
        uint32_t bufferBarrierCount;
        VkPipelineStageFlags srcStageMask;
        VkPipelineStageFlags dstStageMask;

        BackendResourceVK* resources;
        EffectContextSlotVK* slots;
        uint32_t maxContexts;

        uint32_t extensionCount;
        VkExtensionProperties* extensions;
    };
    static_assert(sizeof(BackendContextVK) <= kScratchSharedBytes);

    // The shared state of a configured backend (the start of its scratch memory, aligned).
    BackendContextVK* GetBackendContextVK(LumInterface* backendInterface);
    // True when the resource index lies in a live context's range and names a record.
    bool IsValidResourceIndexVK(const BackendContextVK* context, LumResourceInternal index);

    // Allocates memory of the wanted kind (device-local for the default heap, host-visible for
    // the upload heap) into the resource record.
    LumErrorCode AllocateDeviceMemoryVK(BackendContextVK* context, const VkMemoryRequirements& requirements,
                                        VkMemoryPropertyFlags wanted, BackendResourceVK* resource);
    // Destroys the views of ring r of context c below its top and resets the top.
    void ReleaseDescriptorRingVK(BackendContextVK* context, uint32_t effectContextId, uint32_t ring);

    uint32_t GetSdkVersionVK(LumInterface* backendInterface);
    LumErrorCode CreateBackendContextVK(LumInterface* backendInterface, uint32_t* effectContextId);
    LumErrorCode DestroyBackendContextVK(LumInterface* backendInterface, uint32_t effectContextId);
    LumErrorCode GetDeviceCapabilitiesVK(LumInterface* backendInterface, LumDeviceCapabilities* capabilities);

} // namespace lumora
