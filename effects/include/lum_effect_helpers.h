#pragma once

// Host-side helpers every effect compiles in: tying a new pipeline's bindings to the effect's own
// resources and constant blocks by name, turning a pipeline state into a compute job, and the
// release wrappers. Header-only, so each effect carries its own copy; the effect supplies its
// name tables and a view of its resource tables and constant blocks.

#include "lum_interface.h"

#include <cstddef>
#include <cstdint>

// One entry of an effect's binding-name table. Several names may carry the same id. For resource
// classes the id indexes the effect's resource tables, for constant buffers its constant blocks.
typedef struct LumBindingName
{
    uint32_t id;
    const LumChar* name; // static, NUL-terminated
} LumBindingName;

typedef struct LumBindingNameTable
{
    const LumBindingName* entries;
    size_t count;
} LumBindingNameTable;

// The effect's name tables, one per binding class.
typedef struct LumBindingNameTables
{
    LumBindingNameTable srvTextures;
    LumBindingNameTable srvBuffers;
    LumBindingNameTable uavTextures;
    LumBindingNameTable uavBuffers;
    LumBindingNameTable constantBuffers;
} LumBindingNameTables;

// What the job builders read of an effect context: its interface and the tables that map its own
// resource ids to backend indices (read-only bindings from srv, read-write ones from uav; an entry
// never set holds 0) and constant-block ids to blocks.
typedef struct LumEffectJobSources
{
    LumInterface* backendInterface;
    const LumResourceInternal* srvResources;
    uint32_t srvResourceCount;
    const LumResourceInternal* uavResources;
    uint32_t uavResourceCount;
    const LumConstantBuffer* constantBuffers;
    uint32_t constantBufferCount;
} LumEffectJobSources;

namespace lumora::detail
{
    inline bool NamesEqual(const LumChar* a, const LumChar* b)
    {
        for (uint32_t i = 0; i < LUM_NAME_LENGTH; ++i)
        {
            if (a[i] != b[i])
                return false;
            if (a[i] == 0)
                return true;
        }
        return true;
    }

    inline void CopyName(LumChar (&target)[LUM_NAME_LENGTH], const LumChar* source)
    {
        uint32_t i = 0;
        for (; i < LUM_NAME_LENGTH - 1 && source[i] != 0; ++i)
            target[i] = source[i];
        for (; i < LUM_NAME_LENGTH; ++i)
            target[i] = 0;
    }

    // Patches bindings [0, count) of one class; false at the first name the table lacks.
    inline bool PatchClass(LumResourceBinding* bindings, uint32_t count, const LumBindingNameTable& table)
    {
        for (uint32_t b = 0; b < count; ++b)
        {
            bool found = false;
            for (size_t e = 0; e < table.count && !found; ++e)
            {
                if (NamesEqual(bindings[b].name, table.entries[e].name))
                {
                    bindings[b].resourceIdentifier = table.entries[e].id;
                    found                          = true;
                }
            }
            if (!found)
                return false;
        }
        return true;
    }

    // An identifier outside the effect's tables names no resource: bind index 0 (nothing).
    inline LumResourceInternal Lookup(const LumResourceInternal* table, uint32_t count, uint32_t id)
    {
        return id < count ? table[id] : 0;
    }

    inline bool FillConstantBuffers(const LumEffectJobSources& sources, const LumPipelineState& pipeline,
                                    LumComputeJobDescription& job)
    {
        for (uint32_t i = 0; i < pipeline.constCount && i < LUM_MAX_CONSTANT_BUFFERS; ++i)
        {
            const uint32_t id = pipeline.constantBufferBindings[i].resourceIdentifier;
            if (id >= sources.constantBufferCount)
                return false;
            job.cbs[i] = sources.constantBuffers[id];
            CopyName(job.cbNames[i], pipeline.constantBufferBindings[i].name);
        }
        return true;
    }

    inline void FillSampledTextures(const LumEffectJobSources& sources, const LumPipelineState& pipeline,
                                    LumComputeJobDescription& job)
    {
        for (uint32_t i = 0; i < pipeline.srvTextureCount && i < LUM_MAX_BINDINGS; ++i)
        {
            const LumResourceBinding& binding = pipeline.srvTextureBindings[i];
            job.srvTextures[i] = Lookup(sources.srvResources, sources.srvResourceCount, binding.resourceIdentifier);
            CopyName(job.srvTextureNames[i], binding.name);
        }
    }

    inline void FillReadWriteBuffers(const LumEffectJobSources& sources, const LumPipelineState& pipeline,
                                     LumComputeJobDescription& job)
    {
        for (uint32_t i = 0; i < pipeline.uavBufferCount && i < LUM_MAX_BINDINGS; ++i)
        {
            const LumResourceBinding& binding = pipeline.uavBufferBindings[i];
            job.uavBuffers[i] = Lookup(sources.uavResources, sources.uavResourceCount, binding.resourceIdentifier);
            CopyName(job.uavBufferNames[i], binding.name);
        }
    }
} // namespace lumora::detail

// Sets each binding's resourceIdentifier from the name tables, classes in the order sampled
// textures, read-only buffers, read-write buffers, storage textures, constant buffers; the first
// matching entry wins. Stops at the first name no entry carries with LUM_ERROR_INVALID_ARGUMENT:
// the bindings patched so far keep their ids, the rest keep theirs.
inline LumErrorCode PatchResourceBindings(LumPipelineState* pipeline, const LumBindingNameTables& tables)
{
    using lumora::detail::PatchClass;
    if (pipeline == nullptr)
        return LUM_ERROR_INVALID_POINTER;
    const bool complete = PatchClass(pipeline->srvTextureBindings, pipeline->srvTextureCount, tables.srvTextures) &&
                          PatchClass(pipeline->srvBufferBindings, pipeline->srvBufferCount, tables.srvBuffers) &&
                          PatchClass(pipeline->uavBufferBindings, pipeline->uavBufferCount, tables.uavBuffers) &&
                          PatchClass(pipeline->uavTextureBindings, pipeline->uavTextureCount, tables.uavTextures) &&
                          PatchClass(pipeline->constantBufferBindings, pipeline->constCount, tables.constantBuffers);
    return complete ? LUM_OK : LUM_ERROR_INVALID_ARGUMENT;
}

// Fills the bindings of a job: sampled textures and read-write buffers one entry per binding;
// storage textures one entry per array element, element k naming mip k of its resource, or mip 0
// once k reaches the resource's mip count; the constant blocks by id. Read-only buffers are not
// filled. LUM_ERROR_INVALID_ARGUMENT for a constant-block id outside the effect's blocks.
inline LumErrorCode FillComputeJobBindings(const LumEffectJobSources& sources, const LumPipelineState& pipeline,
                                           LumComputeJobDescription* job)
{
    using namespace lumora::detail;
    if (job == nullptr || sources.backendInterface == nullptr)
        return LUM_ERROR_INVALID_POINTER;
    FillSampledTextures(sources, pipeline, *job);

    uint32_t element = 0;
    for (uint32_t j = 0; j < pipeline.uavTextureCount && j < LUM_MAX_BINDINGS; ++j)
    {
        const LumResourceBinding& binding = pipeline.uavTextureBindings[j];
        CopyName(job->uavTextureNames[j], binding.name);
        const LumResourceInternal resource =
            Lookup(sources.uavResources, sources.uavResourceCount, binding.resourceIdentifier);
        const LumResourceDescription description =
            sources.backendInterface->fpGetResourceDescription(sources.backendInterface, resource);
        for (uint32_t k = 0; k < binding.bindCount && element < LUM_MAX_BINDINGS; ++k, ++element)
        {
            job->uavTextures[element]    = resource;
            job->uavTextureMips[element] = k < description.mipCount ? k : 0;
        }
    }

    FillReadWriteBuffers(sources, pipeline, *job);
    return FillConstantBuffers(sources, pipeline, *job) ? LUM_OK : LUM_ERROR_INVALID_ARGUMENT;
}

// Records the scheduled jobs on the command list, then returns the context's registrations. Both
// always run, so nothing stays registered; the first failure is the dispatch's result.
inline LumErrorCode ExecuteAndRelease(LumInterface& backend, LumCommandList commandList, uint32_t effectContextId)
{
    const LumErrorCode executed = backend.fpExecuteGpuJobs(&backend, commandList);
    const LumErrorCode released = backend.fpUnregisterResources(&backend, commandList, effectContextId);
    return executed != LUM_OK ? executed : released;
}

// Schedules one direct compute job of (groupsX, groupsY, 1) groups. Storage textures take one
// entry per binding at mip 0: this form serves pipelines whose storage textures are plain.
inline LumErrorCode ScheduleDispatch(const LumEffectJobSources& sources, const LumPipelineState& pipeline,
                                     uint32_t groupsX, uint32_t groupsY)
{
    using namespace lumora::detail;
    if (sources.backendInterface == nullptr)
        return LUM_ERROR_INVALID_POINTER;
    LumGpuJobDescription job    = {};
    job.jobType                 = LUM_GPU_JOB_COMPUTE;
    LumComputeJobDescription& c = job.computeJobDescriptor;
    FillSampledTextures(sources, pipeline, c);
    for (uint32_t i = 0; i < pipeline.uavTextureCount && i < LUM_MAX_BINDINGS; ++i)
    {
        const LumResourceBinding& binding = pipeline.uavTextureBindings[i];
        c.uavTextures[i]    = Lookup(sources.uavResources, sources.uavResourceCount, binding.resourceIdentifier);
        c.uavTextureMips[i] = 0;
        CopyName(c.uavTextureNames[i], binding.name);
    }
    FillReadWriteBuffers(sources, pipeline, c);
    for (uint32_t i = 0; i < pipeline.srvBufferCount && i < LUM_MAX_BINDINGS; ++i)
    {
        const LumResourceBinding& binding = pipeline.srvBufferBindings[i];
        c.srvBuffers[i] = Lookup(sources.srvResources, sources.srvResourceCount, binding.resourceIdentifier);
        CopyName(c.srvBufferNames[i], binding.name);
    }
    c.dimensions[0] = groupsX;
    c.dimensions[1] = groupsY;
    c.dimensions[2] = 1;
    c.pipeline      = pipeline;
    if (!FillConstantBuffers(sources, pipeline, c))
        return LUM_ERROR_INVALID_ARGUMENT;
    return sources.backendInterface->fpScheduleGpuJob(sources.backendInterface, &job);
}

// Schedules one indirect compute job whose group counts the backend reads from *argumentBuffer at
// argumentOffset bytes. The pipeline must have been created with indirectWorkload set.
inline LumErrorCode ScheduleIndirectDispatch(const LumEffectJobSources& sources, const LumPipelineState& pipeline,
                                             const LumResourceInternal* argumentBuffer, uint32_t argumentOffset)
{
    if (sources.backendInterface == nullptr || argumentBuffer == nullptr)
        return LUM_ERROR_INVALID_POINTER;
    LumGpuJobDescription job                   = {};
    job.jobType                                = LUM_GPU_JOB_COMPUTE;
    job.computeJobDescriptor.pipeline          = pipeline;
    job.computeJobDescriptor.cmdArgument       = *argumentBuffer;
    job.computeJobDescriptor.cmdArgumentOffset = argumentOffset;
    const LumErrorCode result                  = FillComputeJobBindings(sources, pipeline, &job.computeJobDescriptor);
    if (result != LUM_OK)
        return result;
    return sources.backendInterface->fpScheduleGpuJob(sources.backendInterface, &job);
}

// Releases a created resource. Index 0 (an entry never set, or a null registration) names no
// resource of the effect and is skipped; -1 is passed on and ignored by the backend.
inline LumErrorCode ReleaseEffectResource(LumInterface* backendInterface, LumResourceInternal resource)
{
    if (backendInterface == nullptr)
        return LUM_ERROR_INVALID_POINTER;
    if (resource == 0)
        return LUM_OK;
    return backendInterface->fpDestroyResource(backendInterface, resource);
}

// Releases the upload buffer the backend made right after a resource with initial data.
inline LumErrorCode ReleaseEffectUploadResource(LumInterface* backendInterface, LumResourceInternal resource)
{
    if (backendInterface == nullptr)
        return LUM_ERROR_INVALID_POINTER;
    if (resource <= 0)
        return LUM_OK;
    return backendInterface->fpDestroyResource(backendInterface, resource + 1);
}

inline LumErrorCode ReleaseEffectPipeline(LumInterface* backendInterface, LumPipelineState* pipeline,
                                          uint32_t effectContextId)
{
    if (backendInterface == nullptr)
        return LUM_ERROR_INVALID_POINTER;
    return backendInterface->fpDestroyPipeline(backendInterface, pipeline, effectContextId);
}

// What an effect calls besides the backend context, pipelines, resource registration and jobs.
enum LumInterfaceNeeds : uint32_t
{
    LUM_NEEDS_RESOURCE_CREATION    = 1u << 0, // fpCreateResource and fpDestroyResource
    LUM_NEEDS_RESOURCE_DESCRIPTION = 1u << 1, // fpGetResourceDescription
    LUM_NEEDS_RESOURCE_LOOKUP      = 1u << 2, // fpGetResource
};

// Refuses an interface that lacks a callback the effect makes (so that no later call goes through a
// null pointer) or that names a scratch buffer of size 0.
inline LumErrorCode CheckEffectInterface(const LumInterface& given, uint32_t needs)
{
    if (given.fpCreateBackendContext == nullptr || given.fpGetDeviceCapabilities == nullptr || given.fpDestroyBackendContext == nullptr ||
        (given.scratchBuffer != nullptr && given.scratchBufferSize == 0))
        return LUM_ERROR_INCOMPLETE_INTERFACE;
    if (given.fpCreatePipeline == nullptr || given.fpDestroyPipeline == nullptr || given.fpRegisterResource == nullptr ||
        given.fpScheduleGpuJob == nullptr || given.fpExecuteGpuJobs == nullptr || given.fpUnregisterResources == nullptr)
        return LUM_ERROR_INCOMPLETE_INTERFACE;
    if ((needs & LUM_NEEDS_RESOURCE_CREATION) != 0 && (given.fpCreateResource == nullptr || given.fpDestroyResource == nullptr))
        return LUM_ERROR_INCOMPLETE_INTERFACE;
    if ((needs & LUM_NEEDS_RESOURCE_DESCRIPTION) != 0 && given.fpGetResourceDescription == nullptr)
        return LUM_ERROR_INCOMPLETE_INTERFACE;
    if ((needs & LUM_NEEDS_RESOURCE_LOOKUP) != 0 && given.fpGetResource == nullptr)
        return LUM_ERROR_INCOMPLETE_INTERFACE;
    return LUM_OK;
}
