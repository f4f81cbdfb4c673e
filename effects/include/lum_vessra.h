#pragma once

// Public exports of the Lumora backend written on the framework's own graphics classes. Resources
// come from the framework's resource pool, views from a view allocator of the backend's own,
// pipelines are framework root signatures and pipeline objects, and every job is recorded on a
// framework command list, so the same source builds on whichever graphics layer the program
// links. A program sizes the scratch memory with lumGetScratchMemorySizeVessra, allocates it and
// fills a LumInterface with lumGetInterfaceVessra; all backend state lives in that memory apart
// from the live-context count, the maximum context count and the unregistration counter, which
// are process-wide (one backend instance is active at a time). Every call comes from the thread
// that records the frame, with a running framework (its device, resource pool and per-frame
// constant pool).
//
// The framework configuration must grant the backend's view allocator maxContexts x 12,864 GPU
// resource views and maxContexts x 64 CPU resource views ("Allocations").

#include "lum_interface.h"

#include <cstddef>
#include <cstdint>

namespace vessra
{
    class CommandList;
    class Device;
    class GPUResource;
} // namespace vessra

// Scratch bytes for maxContexts live effect contexts: maxContexts x 1,376,288 + 592.
size_t lumGetScratchMemorySizeVessra(uint32_t maxContexts);

// Fills backendInterface. Errors, in this order: a live effect context of the backend
// (LUM_ERROR_BACKEND_API_ERROR, whatever the arguments); a null interface or scratch buffer
// (LUM_ERROR_INVALID_POINTER); a scratch buffer smaller than lumGetScratchMemorySizeVessra
// (LUM_ERROR_INSUFFICIENT_MEMORY). The caller keeps the scratch memory until the last context is
// destroyed.
LumErrorCode lumGetInterfaceVessra(LumInterface* backendInterface, LumDevice device, void* scratchBuffer,
                                   size_t scratchBufferSize, uint32_t maxContexts);

// The framework device as the backend's LumDevice (the same pointer).
LumDevice lumGetDeviceVessra(vessra::Device* device);

// The framework command list as a LumCommandList (the same pointer).
LumCommandList lumGetCommandListVessra(vessra::CommandList* commandList);

// Fills *out with the framework resource (null for an absent one), a copy of the description and
// the state; the name is not kept (the record's name is all zeroes). Returns out.
LumResource* lumGetResourceVessra(LumResource* out, vessra::GPUResource* resource, const LumResourceDescription* description,
                                  const LumChar* name, LumResourceStates state);
