/*
 * Gives an effects runtime its table of backend functions and manages the state they share inside
 * one scratch buffer supplied by the caller. Obtaining the interface fills the table and notes the
 * context limit, but builds nothing. The first context created clears and carves the buffer, and
 * each context takes a free slot with its own range of resource records. Destroying a context
 * purges its jobs, releases what it left behind and, if it was the last, tears the shared state
 * down. Lookups of that state go through the count of live contexts, and small tables translate
 * states and formats.
 */
#include "backend_context_vessra.h"

#include "backend_pipeline_vessra.h"
#include "backend_resource_vessra.h"
#include "gpu_job_vessra.h"

#include "core/framework.h"
#include "core/assert.h"
#include "render/device.h"
#include "render/dynamic_resource_pool.h"
#include "render/resource_view.h"
#include "render/texture.h"

#include <cstring>
#include <memory>

namespace
{
    // Process-wide: one instance of the backend is active at a time.
    uint32_t          g_liveContexts = 0;
    uint32_t          g_maxContexts  = 0;
    vessra::Texture*  g_nullTexture  = nullptr; // owned by the framework's resource pool

    // One context's share of the buffer: its resource records, its slot and its job descriptions.
    // The terms have to match the steps by which BuildBackendState advances its cursor, because
    // nothing there checks the end of the last array.
    uint32_t ScratchBytesPerContext()
    {
        return static_cast<uint32_t>(lumora::kVessraResourcesPerContext * lumora::kVessraResourceRecordBytes +
                                     lumora::kVessraContextSlotBytes +
                                     lumora::kVessraJobsPerContext * sizeof(LumGpuJobDescription));
    }
} // namespace

// The caller sizes its buffer with this, lumGetInterfaceVessra checks against it, and
// BuildBackendState clears exactly this many bytes. Anything new placed in the buffer must be
// counted here or in ScratchBytesPerContext.
size_t lumGetScratchMemorySizeVessra(uint32_t maxContexts)
{
    // 32-bit products, as the published formula computes them.
    return static_cast<uint32_t>(maxContexts * ScratchBytesPerContext() + lumora::kVessraStateBytes);
}

// All checks come before the first write, so a refused call leaves both the table and the context
// limit as they were. The device is stored without a check.
LumErrorCode lumGetInterfaceVessra(LumInterface* backendInterface, LumDevice device, void* scratchBuffer,
                                   size_t scratchBufferSize, uint32_t maxContexts)
{
    // The limit decides where each array in the scratch buffer starts and which indices are valid.
    // Changing it under a live context would invalidate both, so the call is refused until the
    // last one is destroyed.
    if (g_liveContexts != 0)
        return LUM_ERROR_BACKEND_API_ERROR;
    if (backendInterface == nullptr || scratchBuffer == nullptr)
        return LUM_ERROR_INVALID_POINTER;
    if (scratchBufferSize < lumGetScratchMemorySizeVessra(maxContexts))
        return LUM_ERROR_INSUFFICIENT_MEMORY;

    backendInterface->fpGetSdkVersion          = [](LumInterface*) { return LUM_SDK_VERSION; };
    backendInterface->fpCreateBackendContext   = lumora::CreateBackendContextVessra;
    backendInterface->fpGetDeviceCapabilities  = lumora::GetDeviceCapabilitiesVessra;
    backendInterface->fpDestroyBackendContext  = lumora::DestroyBackendContextVessra;
    backendInterface->fpCreateResource         = lumora::CreateResourceVessra;
    backendInterface->fpRegisterResource       = lumora::RegisterResourceVessra;
    backendInterface->fpGetResource            = lumora::GetResourceVessra;
    backendInterface->fpUnregisterResources    = lumora::UnregisterResourcesVessra;
    backendInterface->fpGetResourceDescription = lumora::GetResourceDescriptionVessra;
    backendInterface->fpDestroyResource        = lumora::DestroyResourceVessra;
    backendInterface->fpCreatePipeline         = lumora::CreatePipelineVessra;
    backendInterface->fpDestroyPipeline        = lumora::DestroyPipelineVessra;
    backendInterface->fpScheduleGpuJob         = lumora::ScheduleGpuJobVessra;
    backendInterface->fpExecuteGpuJobs         = lumora::ExecuteGpuJobsVessra;
    // Later calls reach the shared state through this pointer alone, so the buffer must stay in
    // place until the last context is destroyed.
    backendInterface->scratchBuffer            = scratchBuffer;
    backendInterface->scratchBufferSize        = scratchBufferSize;
    backendInterface->device                   = device;
    g_maxContexts                              = maxContexts;
    return LUM_OK;
}

// The handle is the device pointer itself; no wrapper is made and no ownership passes. The same
// holds for command lists below.
LumDevice lumGetDeviceVessra(vessra::Device* device)
{
    return device;
}

LumCommandList lumGetCommandListVessra(vessra::CommandList* commandList)
{
    return commandList;
}

// Fills the caller's structure and returns it, or null when there is none to fill. A null resource
// is stored as it is, a null description becomes an empty one, and the name is ignored.
LumResource* lumGetResourceVessra(LumResource* out, vessra::GPUResource* resource, const LumResourceDescription* description,
                                  const LumChar*, LumResourceStates state)
{
    if (out == nullptr)
        return nullptr;
    *out             = {};
    out->resource    = resource;
    out->description = description != nullptr ? *description : LumResourceDescription{};
    out->state       = state;
    return out;
}

namespace lumora
{
    using namespace vessra;

    // [SECTION] State

    BackendContextVessra* GetBackendContextVessra(LumInterface* backendInterface)
    {
        // With no context alive, the buffer holds either bytes in which no state was built yet or
        // state already destroyed. The live count is what tells whether the cast below leads to an
        // existing object.
        if (backendInterface == nullptr || backendInterface->scratchBuffer == nullptr || g_liveContexts == 0)
            return nullptr;
        return static_cast<BackendContextVessra*>(backendInterface->scratchBuffer);
    }

    uint32_t GetMaxContextsVessra() { return g_maxContexts; }
    uint32_t GetLiveContextCountVessra() { return g_liveContexts; }

    // Gives null for a missing context, for an index outside 1 to g_maxContexts *
    // kVessraResourcesPerContext - 1, and for a record that holds no resource. Index 0 is
    // therefore free to mean no resource.
    BackendResourceVessra* GetResourceRecordVessra(BackendContextVessra* context, LumResourceInternal index)
    {
        if (context == nullptr || index <= 0 || static_cast<uint32_t>(index) >= g_maxContexts * kVessraResourcesPerContext)
            return nullptr;
        BackendResourceVessra* record = &context->resources[index];
        return record->resource != nullptr ? record : nullptr;
    }

    // Not null only between the creation of the first context and the destruction of the last.
    Texture* GetNullTextureVessra() { return g_nullTexture; }

    // [SECTION] Tables

    ResourceState GetVessraStateFromResourceState(LumResourceStates state)
    {
        // Whole values are compared, not single bits, so a combination of states without a case of
        // its own ends up as Common.
        switch (state)
        {
        case LUM_RESOURCE_STATE_UNORDERED_ACCESS:   return ResourceState::UnorderedAccess;
        case LUM_RESOURCE_STATE_COMPUTE_READ:       return ResourceState::NonPixelShaderResource;
        case LUM_RESOURCE_STATE_PIXEL_READ:         return ResourceState::PixelShaderResource;
        case LUM_RESOURCE_STATE_PIXEL_COMPUTE_READ:
        case LUM_RESOURCE_STATE_GENERIC_READ:       return ResourceState::ShaderResource;
        case LUM_RESOURCE_STATE_COPY_SRC:           return ResourceState::CopySource;
        case LUM_RESOURCE_STATE_COPY_DEST:          return ResourceState::CopyDest;
        case LUM_RESOURCE_STATE_INDIRECT_ARGUMENT:  return ResourceState::IndirectArgument;
        }
        return ResourceState::Common;
    }

    namespace
    {
        // One row serves both directions, and both lookups take the first match. A value repeated
        // in either column would hide the later row.
        struct FormatPair
        {
            LumSurfaceFormat surface;
            ResourceFormat   framework;
        };

        // Both directions; the two integer formats the framework cannot create are described when
        // registered but made as Unknown (kOneWay below).
        constexpr FormatPair kFormatPairs[] = {
            { LUM_SURFACE_FORMAT_R32G32B32A32_TYPELESS, ResourceFormat::RGBA32_TYPELESS },
            { LUM_SURFACE_FORMAT_R32G32B32A32_UINT, ResourceFormat::RGBA32_UINT },
            { LUM_SURFACE_FORMAT_R32G32B32A32_FLOAT, ResourceFormat::RGBA32_FLOAT },
            { LUM_SURFACE_FORMAT_R16G16B16A16_FLOAT, ResourceFormat::RGBA16_FLOAT },
            { LUM_SURFACE_FORMAT_R32G32_FLOAT, ResourceFormat::RG32_FLOAT },
            { LUM_SURFACE_FORMAT_R8_UINT, ResourceFormat::R8_UINT },
            { LUM_SURFACE_FORMAT_R32_UINT, ResourceFormat::R32_UINT },
            { LUM_SURFACE_FORMAT_R8G8B8A8_TYPELESS, ResourceFormat::RGBA8_TYPELESS },
            { LUM_SURFACE_FORMAT_R8G8B8A8_UNORM, ResourceFormat::RGBA8_UNORM },
            { LUM_SURFACE_FORMAT_R8G8B8A8_SNORM, ResourceFormat::RGBA8_SNORM },
            { LUM_SURFACE_FORMAT_R8G8B8A8_SRGB, ResourceFormat::RGBA8_SRGB },
            { LUM_SURFACE_FORMAT_R11G11B10_FLOAT, ResourceFormat::RG11B10_FLOAT },
            { LUM_SURFACE_FORMAT_R16G16_FLOAT, ResourceFormat::RG16_FLOAT },
            { LUM_SURFACE_FORMAT_R16G16_UINT, ResourceFormat::RG16_UINT },
            { LUM_SURFACE_FORMAT_R16_FLOAT, ResourceFormat::R16_FLOAT },
            { LUM_SURFACE_FORMAT_R16_UINT, ResourceFormat::R16_UINT },
            { LUM_SURFACE_FORMAT_R16_UNORM, ResourceFormat::R16_UNORM },
            { LUM_SURFACE_FORMAT_R16_SNORM, ResourceFormat::R16_SNORM },
            { LUM_SURFACE_FORMAT_R8_UNORM, ResourceFormat::R8_UNORM },
            { LUM_SURFACE_FORMAT_R8G8_UNORM, ResourceFormat::RG8_UNORM },
            { LUM_SURFACE_FORMAT_R32_FLOAT, ResourceFormat::R32_FLOAT },
        };

        // Marks rows that work only from framework to surface: a framework R8_UINT texture is
        // described as LUM_SURFACE_FORMAT_R8_UINT, while that surface format translates to
        // Unknown.
        bool IsDescribedOnly(LumSurfaceFormat format)
        {
            return format == LUM_SURFACE_FORMAT_R32G32B32A32_UINT || format == LUM_SURFACE_FORMAT_R8_UINT;
        }
    } // namespace

    ResourceFormat GetVessraFormatFromSurfaceFormat(LumSurfaceFormat format)
    {
        // Has to come before the scan, which would find a row for both of these formats.
        if (IsDescribedOnly(format))
            return ResourceFormat::Unknown;
        for (const FormatPair& pair : kFormatPairs)
            if (pair.surface == format)
                return pair.framework;
        return ResourceFormat::Unknown;
    }

    // Not a strict inverse of GetVessraFormatFromSurfaceFormat: D32_FLOAT becomes R32_FLOAT here,
    // and that translates back to the framework's R32_FLOAT. A format without a row gives
    // LUM_SURFACE_FORMAT_UNKNOWN.
    LumSurfaceFormat GetSurfaceFormatFromVessraFormat(ResourceFormat format)
    {
        // Depth is read as its single float channel.
        if (format == ResourceFormat::D32_FLOAT)
            return LUM_SURFACE_FORMAT_R32_FLOAT;
        for (const FormatPair& pair : kFormatPairs)
            if (pair.framework == format)
                return pair.surface;
        return LUM_SURFACE_FORMAT_UNKNOWN;
    }

    // [SECTION] Contexts

    namespace
    {
        // Runs while g_liveContexts is still 0. It relies on lumGetInterfaceVessra having set
        // g_maxContexts and compared the buffer size with it, since neither is checked again here.
        void BuildBackendState(LumInterface* backendInterface)
        {
            const uint32_t maxContexts = g_maxContexts;
            auto*          base        = static_cast<uint8_t*>(backendInterface->scratchBuffer);
            // Zeroed memory makes every slot read as unused and every record as empty, which the
            // slot search and the record lookup depend on. It has to happen before the context is
            // constructed, or it would wipe the new object.
            std::memset(base, 0, lumGetScratchMemorySizeVessra(maxContexts));
            BackendContextVessra* context = std::construct_at(reinterpret_cast<BackendContextVessra*>(base));

            // Carved in order: state, resource records, context slots, job records.
            uint8_t* cursor    = base + kVessraStateBytes;
            // One array across all contexts: context id owns the kVessraResourcesPerContext
            // records that start at id * kVessraResourcesPerContext.
            context->resources = reinterpret_cast<BackendResourceVessra*>(cursor);
            cursor += maxContexts * kVessraResourcesPerContext * kVessraResourceRecordBytes;
            context->contexts = reinterpret_cast<EffectContextVessra*>(cursor);
            cursor += maxContexts * kVessraContextSlotBytes;
            context->jobs = reinterpret_cast<LumGpuJobDescription*>(cursor);

            // The records are laid 72 bytes apart in the accounting but used as an array.
            static_assert(sizeof(BackendResourceVessra) * kVessraResourcesPerContext <=
                          kVessraResourcesPerContext * kVessraResourceRecordBytes);

            ResetUnregistrationCounterVessra();
            context->viewAllocator      = ResourceViewAllocator::CreateResourceViewAllocator();
            context->descriptorRingSize = maxContexts * kVessraRingViewsPerContext;
            context->ringViews          = context->viewAllocator->AllocateGPUResourceViews(context->descriptorRingSize);
            // Both view ranges are as long as the record table, and the UAV descriptor counters
            // set up in CreateBackendContextVessra start at the two ends of the same per-context
            // ranges.
            context->gpuViews           = context->viewAllocator->AllocateGPUResourceViews(maxContexts * kVessraResourcesPerContext);
            context->cpuViews           = context->viewAllocator->AllocateCPUResourceViews(maxContexts * kVessraResourcesPerContext);

            TextureDesc nullDesc = TextureDesc::Tex2D(L"LUM_Vessra_NullTexture", ResourceFormat::RGBA16_FLOAT, 1, 1, 1, 1,
                                                      ResourceFlags::None);
            g_nullTexture = GetDynamicResourcePool()->CreateTexture(&nullDesc, ResourceState::NonPixelShaderResource);
        }

        // Undoes BuildBackendState except for the memory, which belongs to the caller. The context
        // is destroyed in place, and the next first context can build on the same buffer again.
        void TearDownBackendState(BackendContextVessra* context)
        {
            // The texture goes back to the pool that owns it, and the pointer is cleared so that
            // GetNullTextureVessra does not return a destroyed texture.
            if (g_nullTexture != nullptr)
                GetDynamicResourcePool()->DestroyResource(g_nullTexture->GetResource());
            g_nullTexture = nullptr;
            // Views first, then the allocator they came from.
            std::destroy_at(context);
        }
    } // namespace

    // Hands out the lowest free slot, so an id comes back into use after its context is destroyed.
    // The id is written only on success.
    LumErrorCode CreateBackendContextVessra(LumInterface* backendInterface, uint32_t* effectContextId)
    {
        if (backendInterface == nullptr || effectContextId == nullptr || backendInterface->scratchBuffer == nullptr)
            return LUM_ERROR_INVALID_POINTER;
        // Without a framework this ends the program, as every framework call would.
        GetDevice();
        if (g_liveContexts == 0)
            BuildBackendState(backendInterface);
        auto* context = static_cast<BackendContextVessra*>(backendInterface->scratchBuffer);

        for (uint32_t id = 0; id < g_maxContexts; ++id)
        {
            EffectContextVessra& slot = context->contexts[id];
            if (slot.inUse)
                continue;
            // Created resources count up from the bottom of the range and registered ones down
            // from the top, so the two kinds share it without a fixed split. If a context had 10
            // records, id 2 would have base 20, its first created index would be 21 and its first
            // registered one 29. Starting at base + 1 keeps context 0 from creating a resource at
            // index 0, which GetResourceRecordVessra rejects.
            const uint32_t base              = id * kVessraResourcesPerContext;
            slot.nextCreatedIndex            = base + 1;
            slot.nextRegisteredIndex         = base + kVessraResourcesPerContext - 1;
            slot.nextCreatedUavDescriptor    = base;
            slot.nextRegisteredUavDescriptor = base + kVessraResourcesPerContext - 1;
            slot.inUse                       = 1;
            ++g_liveContexts;
            *effectContextId = id;
            return LUM_OK;
        }

        // Every slot is taken: no id may be handed out twice.
        LogError(L"LUMInterface: Vessra: every one of the %u effect context slots is in use.", g_maxContexts);
        // No context can be live here only if the limit is 0. The state was then built by this
        // same call, and no later destroy call would release it.
        if (g_liveContexts == 0)
            TearDownBackendState(context);
        return LUM_ERROR_BACKEND_API_ERROR;
    }

    LumErrorCode GetDeviceCapabilitiesVessra(LumInterface*, LumDeviceCapabilities* capabilities)
    {
        if (capabilities == nullptr)
            return LUM_ERROR_INVALID_POINTER;
        const Device* device = GetDevice();
        // The effects' enumeration ends at 6.6 ("6.6 and later").
        const uint32_t model                    = static_cast<uint32_t>(device->GetShaderModel());
        // The device's value is cast, not mapped, so both enumerations have to number the shader
        // models alike. Anything above 6.6 is reported as 6.6.
        capabilities->minimumSupportedShaderModel = static_cast<LumShaderModel>(model <= LUM_SHADER_MODEL_6_6 ? model : LUM_SHADER_MODEL_6_6);
        capabilities->waveLaneCountMin          = device->GetWaveLaneCountMin();
        capabilities->waveLaneCountMax          = device->GetWaveLaneCountMax();
        capabilities->fp16Supported             = device->HasFeature(DeviceFeature::FP16);
        capabilities->raytracingSupported       = device->HasFeature(DeviceFeature::RT_1_0);
        return LUM_OK;
    }

    // A second call with the same id fails with LUM_ERROR_INVALID_ARGUMENT, because the first one
    // clears the slot and with it inUse.
    LumErrorCode DestroyBackendContextVessra(LumInterface* backendInterface, uint32_t effectContextId)
    {
        BackendContextVessra* context = GetBackendContextVessra(backendInterface);
        if (context == nullptr || effectContextId >= g_maxContexts || !context->contexts[effectContextId].inUse)
            return LUM_ERROR_INVALID_ARGUMENT;
        EffectContextVessra& slot = context->contexts[effectContextId];

        // Jobs this context queued (the initial-data copies of its creation) must not run
        // against records cleared here or reused by the next context.
        PurgeContextJobsVessra(context, effectContextId);

        const uint32_t base = effectContextId * kVessraResourcesPerContext;
        // Created records end just before nextCreatedIndex. Those already destroyed hold no
        // resource and are passed over; whatever remains is reported and then released.
        for (uint32_t index = base; index < slot.nextCreatedIndex; ++index)
        {
            BackendResourceVessra& record = context->resources[index];
            if (record.resource == nullptr)
                continue;
            // The name is read from the resource itself, so the warning has to come before the
            // release.
            LogWarning(L"LUMInterface: Vessra: SDK Resource %ls was not destroyed prior to destroying the backend context. "
                       L"There may be a resource leak.",
                       record.resource->GetName().c_str());
            ReleaseResourceVessra(record);
        }
        // Registrations that were never unregistered hold no resource of their own.
        for (uint32_t index = slot.nextRegisteredIndex + 1; index < base + kVessraResourcesPerContext; ++index)
            context->resources[index] = {};

        // Lowered only after the cleanup above, because at 0 GetBackendContextVessra answers null
        // even though the state still exists. The test below then recognizes the last context.
        --g_liveContexts;
        slot = {};
        if (g_liveContexts == 0)
            TearDownBackendState(context);
        return LUM_OK;
    }

} // namespace lumora
