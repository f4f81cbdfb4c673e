#pragma once

// Public exports of the Lumora Vulkan backend. A program obtains a LumDevice from lumGetDeviceVK,
// sizes the backend's scratch memory with lumGetScratchMemorySizeVK, allocates it and fills a
// LumInterface with lumGetInterfaceVK. The backend allocates no host memory: all its state lives
// in that scratch memory, apart from the device record, the live-context count and the maximum
// context count, which are process-wide (one backend instance is active at a time). Every call
// comes from the thread that records the frame.
//
// GPU lifetimes the caller must respect: the views made for one dispatch's registrations are
// destroyed by the fourth dispatch of the same context after it, and each pipeline rotates four
// descriptor sets, one per dispatch. So a context's dispatches may be in flight on the GPU for at
// most three later dispatches (three frames in flight with one dispatch per frame), and one
// command list may dispatch the same pass at most four times.

#include "lum_interface.h"

#include <vulkan/vulkan.h>

#include <cstddef>

typedef struct LumVkDeviceDescription
{
    VkDevice device;
    VkPhysicalDevice physicalDevice;
    PFN_vkGetDeviceProcAddr getDeviceProcAddr; // null: the loader's vkGetDeviceProcAddr
} LumVkDeviceDescription;

// Copies the record into the process-wide device record and returns its address. Every call
// overwrites it, so all contexts use the device of the last call. A null description gives null.
LumDevice lumGetDeviceVK(const LumVkDeviceDescription* deviceDescription);

// Scratch bytes the backend needs for maxContexts live effect contexts on that physical device
// (a null physical device counts no device extensions).
size_t lumGetScratchMemorySizeVK(VkPhysicalDevice physicalDevice, uint32_t maxContexts);

// Fills backendInterface. Errors, in this order: a live effect context of the backend
// (LUM_ERROR_BACKEND_API_ERROR, whatever the arguments); a null interface, scratch buffer or device
// (LUM_ERROR_INVALID_POINTER); a scratch buffer smaller than lumGetScratchMemorySizeVK
// (LUM_ERROR_INSUFFICIENT_MEMORY). The scratch memory is not touched here; the caller keeps it
// until the last context is destroyed.
LumErrorCode lumGetInterfaceVK(LumInterface* backendInterface, LumDevice device, void* scratchBuffer,
                               size_t scratchBufferSize, uint32_t maxContexts);

// A LumResource naming one of the caller's VkImage or VkBuffer handles (null for an absent
// resource) in the given state. The name is not kept: the record's name is all zeroes.
LumResource lumGetResourceVK(void* vkResource, LumResourceDescription description, const LumChar* name,
                             LumResourceStates state);
