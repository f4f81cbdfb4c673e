#pragma once

// Resource callbacks of the Vulkan effects backend: created and registered resources, their views
// and their memory. Every resource is a BackendResourceVK addressed by a LumResourceInternal.

#include "lum_interface.h"

#include <vulkan/vulkan.h>

namespace lumora
{
    constexpr int32_t kNoView = -1;

    struct BackendResourceVK
    {
        void* handle; // VkImage or VkBuffer
        LumResourceDescription description;
        LumResourceStates registeredState; // the state it is returned to at the end of a dispatch
        LumResourceStates currentState;    // the state the last queued barrier leaves it in
        int32_t sampledView;               // view array index, or kNoView
        int32_t firstStorageView;
        uint32_t storageViewCount;
        VkDeviceMemory memory; // created resources only
        VkMemoryPropertyFlags memoryFlags;
        bool undefinedContents; // the next image barrier starts from the undefined layout
    };
    static_assert(sizeof(BackendResourceVK) <= 96, "must fit the scratch formula's per-resource budget");

    inline bool IsBuffer(const BackendResourceVK& resource)
    {
        return resource.description.type == LUM_RESOURCE_TYPE_BUFFER;
    }

    inline bool IsDepthTarget(const BackendResourceVK& resource)
    {
        return (resource.description.usage & LUM_RESOURCE_USAGE_DEPTHTARGET) != 0;
    }

    LumErrorCode CreateResourceVK(LumInterface* backendInterface, const LumCreateResourceDescription* createDescription,
                                  uint32_t effectContextId, LumResourceInternal* outResource);
    LumErrorCode RegisterResourceVK(LumInterface* backendInterface, const LumResource* inResource,
                                    uint32_t effectContextId, LumResourceInternal* outResource);
    LumErrorCode UnregisterResourcesVK(LumInterface* backendInterface, LumCommandList commandList,
                                       uint32_t effectContextId);
    LumResource GetResourceVK(LumInterface* backendInterface, LumResourceInternal resource);
    LumResourceDescription GetResourceDescriptionVK(LumInterface* backendInterface, LumResourceInternal resource);
    LumErrorCode DestroyResourceVK(LumInterface* backendInterface, LumResourceInternal resource);

} // namespace lumora
