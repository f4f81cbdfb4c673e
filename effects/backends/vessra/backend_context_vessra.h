#pragma once

// Shared state of the framework-written effects backend, carved out of the caller's scratch
// memory, the format and state tables, and the callbacks lumGetInterfaceVessra installs.
// Resources, pipelines and GPU jobs have their own files.

#include "lum_vessra.h"

#include "render/barrier.h"
#include "render/resource_format.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace vessra
{
    class ResourceView;
    class ResourceViewAllocator;
    class Texture;
} // namespace vessra

namespace lumora
{
    // Capacities per effect context; the scratch formula is built on them.
    constexpr uint32_t kVessraResourcesPerContext = 64;
    constexpr uint32_t kVessraJobsPerContext      = 64;
    constexpr uint32_t kVessraMaxQueuedBarriers   = 16;
#ifdef LUM_VESSRA_RING_VIEWS_PER_CONTEXT
    // Test builds shrink the descriptor ring so that a few frames wrap it.
    constexpr uint32_t kVessraRingViewsPerContext = LUM_VESSRA_RING_VIEWS_PER_CONTEXT;
#else
    constexpr uint32_t kVessraRingViewsPerContext = 12800;
#endif
    // Vulkan blobs number storage bindings from 2000; root-signature registers and ring
    // positions count from 0.
#ifdef LUM_VESSRA_UAV_BINDING_OFFSET
    constexpr uint32_t kVessraUavBindingOffset = LUM_VESSRA_UAV_BINDING_OFFSET;
#else
    constexpr uint32_t kVessraUavBindingOffset = 0;
#endif

    // Byte budgets of the scratch formula.
    constexpr size_t kVessraStateBytes          = 592;
    constexpr size_t kVessraResourceRecordBytes = 72;
    constexpr size_t kVessraContextSlotBytes    = 32;

    // One created or registered resource.
    struct BackendResourceVessra
    {
        vessra::GPUResource*   resource = nullptr; // null when free
        LumResourceDescription description;
        LumResourceStates      initialState;
        LumResourceStates      currentState;
        uint32_t               uavDescriptor; // first UAV view in gpuViews and cpuViews
        uint32_t               uavDescriptorCount;
    };

    // One effect context slot; base = id x 64.
    struct EffectContextVessra
    {
        uint32_t nextCreatedIndex;            // from base + 1 up
        uint32_t nextRegisteredIndex;         // from base + 63 down
        uint32_t nextCreatedUavDescriptor;    // from base up
        uint32_t nextRegisteredUavDescriptor; // from base + 63 down
        uint8_t  inUse;
    };

    // The backend state at the start of the scratch block. Built in place when the first context
    // is created and destroyed with the last one; owned objects are held by unique_ptr so that
    // the teardown releases them in reverse order.
    struct BackendContextVessra
    {
        LumGpuJobDescription*                          jobs = nullptr;
        uint32_t                                       jobCount = 0;
        std::unique_ptr<vessra::ResourceViewAllocator> viewAllocator;
        std::unique_ptr<vessra::ResourceView>          gpuViews;  // maxContexts x 64: UAVs, GPU side
        std::unique_ptr<vessra::ResourceView>          cpuViews;  // maxContexts x 64: the same UAVs, CPU side
        std::unique_ptr<vessra::ResourceView>          ringViews; // maxContexts x ring views: per-dispatch tables
        uint32_t                                       descriptorRingSize   = 0;
        uint32_t                                       descriptorRingOffset = 0;
        vessra::Barrier                                barriers[kVessraMaxQueuedBarriers];
        uint32_t                                       barrierCount = 0;
        uint32_t                                       ringIndex    = 0; // 0 to 3
        BackendResourceVessra*                         resources = nullptr;
        EffectContextVessra*                           contexts  = nullptr;
    };

    static_assert(sizeof(vessra::Barrier) == 32);
    static_assert(sizeof(BackendContextVessra) == kVessraStateBytes);
    static_assert(sizeof(BackendResourceVessra) <= kVessraResourceRecordBytes);
    static_assert(sizeof(EffectContextVessra) <= kVessraContextSlotBytes);

    // The state of a live backend; null before the first context and after the last.
    BackendContextVessra* GetBackendContextVessra(LumInterface* backendInterface);
    uint32_t              GetMaxContextsVessra();
    uint32_t              GetLiveContextCountVessra();

    // A valid index of a live record (not 0 and not -1), or null.
    BackendResourceVessra* GetResourceRecordVessra(BackendContextVessra* context, LumResourceInternal index);

    // The texture bound where a job names no sampled texture, so that no ring slot keeps a view of
    // a resource that may be gone; made with the first context.
    vessra::Texture* GetNullTextureVessra();

    // Tables.
    vessra::ResourceState  GetVessraStateFromResourceState(LumResourceStates state);
    vessra::ResourceFormat GetVessraFormatFromSurfaceFormat(LumSurfaceFormat format);
    LumSurfaceFormat       GetSurfaceFormatFromVessraFormat(vessra::ResourceFormat format);

    // Callbacks of this file.
    LumErrorCode CreateBackendContextVessra(LumInterface* backendInterface, uint32_t* effectContextId);
    LumErrorCode GetDeviceCapabilitiesVessra(LumInterface* backendInterface, LumDeviceCapabilities* capabilities);
    LumErrorCode DestroyBackendContextVessra(LumInterface* backendInterface, uint32_t effectContextId);

} // namespace lumora
