/*
 * Runs a single-pass mip downsample as one compute job through a backend interface of function
 * pointers. Create copies the caller's description into private state laid over the public context
 * block, makes a backend context, a persistent counter buffer and one pipeline, then patches
 * resource ids into the pipeline's bindings. Dispatch registers the caller's texture, derives
 * group counts and constants from its size, and uses those ids to look up a handle for each
 * binding before executing the job. Destroy releases what create made. The state's created flag
 * links the three: dispatch refuses to run and destroy does nothing until create has fully
 * succeeded.
 */
#include "lum_dwn.h"

#include "lum_effect_helpers.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <string_view>

namespace
{
    // Resource identifiers of the effect (the ids PatchResourceBindings writes into bindings).
    constexpr uint32_t kIdMidMip        = 2;  // rw_input_downsample_src_mid_mip
    constexpr uint32_t kIdSource        = 3;  // the dispatched texture
    constexpr uint32_t kIdAtomicCounter = 16; // DWN_AtomicCounter
    // One more than the highest id, 16, so the handle tables can be indexed by id directly. A new
    // id above 16 needs this raised too, or Lookup returns 0 for it.
    constexpr uint32_t kResourceCount   = 17;
    constexpr uint32_t kConstantBlockId = 0;

    // Dispatch fills all eight words on each call: mip count, group count, two zeros, the inverse
    // width and height as float bits, two zeros.
    constexpr uint32_t kConstantWords   = 8;
    constexpr uint32_t kTileShift       = 6;  // one workgroup per 64 x 64 tile of mip 0
    constexpr uint32_t kMidMip          = 6;  // the level every group writes and the last one reads
    // One 32-bit counter per slice: six slices give 24 bytes.
    constexpr uint32_t kCounterBytes    = LUM_DWN_MAX_SLICES * sizeof(uint32_t);
    constexpr uint32_t kCounterStride   = 4;

    // Maps shader binding names to the ids above. The source id stands in both texture tables
    // because the same image is sampled and written through its mips.
    constexpr LumBindingName kSrvTextureNames[]     = { { kIdSource, u"r_input_downsample_src" } };
    constexpr LumBindingName kUavBufferNames[]      = { { kIdAtomicCounter, u"rw_internal_global_atomic" } };
    constexpr LumBindingName kUavTextureNames[]     = { { kIdMidMip, u"rw_input_downsample_src_mid_mip" },
                                                        { kIdSource, u"rw_input_downsample_src_mips" } };
    constexpr LumBindingName kConstantBufferNames[] = { { kConstantBlockId, u"cbDWN" } };
    // The entries are positional, so the empty second table has to stay to keep the later ones in
    // their places.
    constexpr LumBindingNameTables kBindingNames    = { { kSrvTextureNames, std::size(kSrvTextureNames) },
                                                        { nullptr, 0 },
                                                        { kUavTextureNames, std::size(kUavTextureNames) },
                                                        { kUavBufferNames, std::size(kUavBufferNames) },
                                                        { kConstantBufferNames, std::size(kConstantBufferNames) } };

    // Lives inside the caller's LumDwnContext. All zero bytes means "not created", which is why
    // create, a failed create and destroy each clear it with memset; a member with a constructor
    // or destructor would break that.
    struct DwnContextPrivate
    {
        // Holds the copy of the backend interface that all calls after the initial check go
        // through.
        LumDwnContextDescription description;
        uint32_t                 effectContextId;
        LumDevice                device; // copied from the interface
        // Set as the last step of create, so a partly built state never passes for a usable one.
        bool                     created;
        LumDeviceCapabilities    capabilities;
        LumConstantBuffer        constants;
        LumPipelineState         pipeline;
        // Backend handles indexed by effect id, with 0 meaning no resource. The counter's entry
        // lasts as long as the context; the source entry is rewritten by each dispatch.
        LumResourceInternal      srvResources[kResourceCount];
        // Aliases of handles in srvResources, kept so storage bindings can be looked up by the
        // same ids. Releases go through srvResources only, so nothing is released twice.
        LumResourceInternal      uavResources[kResourceCount];
    };
    static_assert(sizeof(DwnContextPrivate) <= sizeof(LumDwnContext), "the private state must fit the public block");
    static_assert(alignof(DwnContextPrivate) <= alignof(LumDwnContext), "the public block must be aligned for the private state");

    // The cast relies on the size and alignment asserts above. It checks nothing, so callers must
    // test for null first.
    DwnContextPrivate& Private(LumDwnContext* context) { return *reinterpret_cast<DwnContextPrivate*>(context); }

    // An identifier outside the effect's tables names nothing: index 0.
    LumResourceInternal Lookup(const LumResourceInternal (&table)[kResourceCount], uint32_t id)
    {
        return id < kResourceCount ? table[id] : 0;
    }

    void CopyName(LumChar (&destination)[LUM_NAME_LENGTH], const LumChar (&source)[LUM_NAME_LENGTH])
    {
        std::memcpy(destination, source, sizeof(destination));
    }

    // Turns creation flags and device capabilities into the bit set that selects the shader
    // permutation. The result is fixed at pipeline creation, so a different filter or flag needs a
    // new context.
    uint32_t PermutationOptions(const LumDwnContextDescription& description, const LumDeviceCapabilities& capabilities)
    {
        uint32_t options = 0;
        if (description.flags & LUM_DWN_SAMPLER_LINEAR)
            options |= LUM_DWN_SHADER_PERMUTATION_LINEAR_SAMPLE;
        if (description.flags & LUM_DWN_WAVE_INTEROP_LDS)
            options |= LUM_DWN_SHADER_PERMUTATION_WAVE_INTEROP_LDS;
        // Needs the lane range to be exactly 32 to 64 as well as shader model 6.6. A device
        // reporting 64 to 64, or 16 to 64, does not get the bit.
        if (capabilities.waveLaneCountMin == 32 && capabilities.waveLaneCountMax == 64 &&
            capabilities.minimumSupportedShaderModel >= LUM_SHADER_MODEL_6_6)
            options |= LUM_DWN_SHADER_PERMUTATION_FORCE_WAVE64;
        // The packed-math flag is only a request: without device support the bit stays off and
        // creation continues.
        if (capabilities.fp16Supported && (description.flags & LUM_DWN_MATH_PACKED))
            options |= LUM_DWN_SHADER_PERMUTATION_ALLOW_FP16;
        switch (description.downsampleFilter)
        {
        case LUM_DWN_DOWNSAMPLE_FILTER_MEAN: options |= LUM_DWN_SHADER_PERMUTATION_DOWNSAMPLE_FILTER_MEAN; break;
        case LUM_DWN_DOWNSAMPLE_FILTER_MIN: options |= LUM_DWN_SHADER_PERMUTATION_DOWNSAMPLE_FILTER_MIN; break;
        case LUM_DWN_DOWNSAMPLE_FILTER_MAX: options |= LUM_DWN_SHADER_PERMUTATION_DOWNSAMPLE_FILTER_MAX; break;
        default: break; // no filter bit: the tables give the mean
        }
        return options;
    }

    // Releases whatever a create made before failing, newest first, and zeroes the state.
    void ReleasePartialCreate(DwnContextPrivate& state)
    {
        LumInterface& backend = state.description.backendInterface;
        // A zero handle means the failure came before the counter existed, leaving only the
        // backend context to destroy.
        if (state.srvResources[kIdAtomicCounter] > 0)
        {
            // The upload buffer is found through the counter's handle, so it goes before the
            // counter itself.
            ReleaseEffectUploadResource(&backend, state.srvResources[kIdAtomicCounter]);
            ReleaseEffectResource(&backend, state.srvResources[kIdAtomicCounter]);
        }
        backend.fpDestroyBackendContext(&backend, state.effectContextId);
        // Must stay last: backend is a reference into this same state, and clearing it earlier
        // would wipe the function pointers used above.
        std::memset(&state, 0, sizeof(state));
    }

    // The one compute job: sampled textures and read-write buffers by binding, the mid mip and
    // the 13-element mips array of the dispatched texture, and the constant block.
    void ScheduleDownsample(DwnContextPrivate& state, uint32_t groupsX, uint32_t groupsY, uint32_t slices, uint32_t mipCount)
    {
        LumInterface&         backend = state.description.backendInterface;
        LumGpuJobDescription  job;
        // Clears every slot, so bindings the loops below don't fill read as handle 0 and mip 0.
        std::memset(&job, 0, sizeof(job));
        job.jobType                          = LUM_GPU_JOB_COMPUTE;
        LumComputeJobDescription& compute    = job.computeJobDescriptor;
        const LumPipelineState&   pipeline   = state.pipeline;
        compute.pipeline                     = pipeline;
        compute.dimensions[0]                = groupsX;
        compute.dimensions[1]                = groupsY;
        compute.dimensions[2]                = slices;

        for (uint32_t i = 0; i < pipeline.srvTextureCount; ++i)
        {
            compute.srvTextures[i] = Lookup(state.srvResources, pipeline.srvTextureBindings[i].resourceIdentifier);
            CopyName(compute.srvTextureNames[i], pipeline.srvTextureBindings[i].name);
        }

        // Two indices run here: j counts bindings and places names, entry counts views and places
        // handles. They part at the mips array, which has one name but many views. With the mid
        // mip bound first and then 13 mips, names fill slots 0 and 1 while views fill slots 0 to
        // 13.
        uint32_t entry = 0;
        for (uint32_t j = 0; j < pipeline.uavTextureCount; ++j)
        {
            const LumResourceBinding& binding = pipeline.uavTextureBindings[j];
            CopyName(compute.uavTextureNames[j], binding.name);
            if (binding.resourceIdentifier == kIdMidMip && entry < LUM_MAX_BINDINGS)
            {
                // A texture without a mip 6 never has its mid level written or read: mip 0 is a
                // valid view to leave there.
                compute.uavTextures[entry]    = state.uavResources[kIdSource];
                compute.uavTextureMips[entry] = mipCount > kMidMip ? kMidMip : 0;
                ++entry;
            }
            else if (binding.resourceIdentifier == kIdSource)
            {
                // Expands the array binding into one view per element, all on the same image and
                // differing only in mip. For a texture with 4 mips, elements 0 to 3 get mips 0 to
                // 3 and elements 4 to 12 get mip 0.
                for (uint32_t k = 0; k < binding.bindCount && entry < LUM_MAX_BINDINGS; ++k, ++entry)
                {
                    compute.uavTextures[entry]    = state.uavResources[kIdSource];
                    compute.uavTextureMips[entry] = k < mipCount ? k : 0;
                }
            }
            else if (entry < LUM_MAX_BINDINGS)
            {
                compute.uavTextures[entry]    = Lookup(state.uavResources, binding.resourceIdentifier);
                compute.uavTextureMips[entry] = 0;
                ++entry;
            }
        }

        for (uint32_t j = 0; j < pipeline.uavBufferCount; ++j)
        {
            // The counter is found here through the copy create made in uavResources.
            compute.uavBuffers[j] = Lookup(state.uavResources, pipeline.uavBufferBindings[j].resourceIdentifier);
            CopyName(compute.uavBufferNames[j], pipeline.uavBufferBindings[j].name);
        }

        // Carries the words dispatch has just written, so they must be complete before this
        // function is called.
        compute.cbs[0] = state.constants;
        if (pipeline.constCount > 0)
            CopyName(compute.cbNames[0], pipeline.constantBufferBindings[0].name);
        backend.fpScheduleGpuJob(&backend, &job);
    }
}

LumErrorCode lumDwnContextCreate(LumDwnContext* context, const LumDwnContextDescription* description)
{
    if (context == nullptr)
        return LUM_ERROR_INVALID_POINTER;
    // Cleared before the description is checked, so that even a failed create leaves a context
    // that dispatch rejects and destroy accepts. It also erases the handles of a live context,
    // which must therefore be destroyed before it is created again.
    std::memset(context, 0, sizeof(LumDwnContext));
    if (description == nullptr)
        return LUM_ERROR_INVALID_POINTER;
    const LumErrorCode interfaceCheck = CheckEffectInterface(description->backendInterface, LUM_NEEDS_RESOURCE_CREATION | LUM_NEEDS_RESOURCE_DESCRIPTION);
    if (interfaceCheck != LUM_OK)
        return interfaceCheck;

    DwnContextPrivate& state = Private(context);
    // From here on the backend is reached through this copy, not through the caller's description.
    state.description        = *description;
    LumInterface& backend    = state.description.backendInterface;
    state.device             = backend.device;
    state.constants.num32BitEntries = kConstantWords;

    // On failure there is no backend context to destroy, so the state is just cleared instead of
    // going through ReleasePartialCreate.
    LumErrorCode result = backend.fpCreateBackendContext(&backend, &state.effectContextId);
    if (result != LUM_OK)
    {
        std::memset(&state, 0, sizeof(state));
        return result;
    }
    result = backend.fpGetDeviceCapabilities(&backend, &state.capabilities);
    if (result != LUM_OK)
    {
        ReleasePartialCreate(state);
        return result;
    }

    // Six per-slice completion counters, zeroed once: the shader leaves them at zero.
    const uint32_t               zeroes[LUM_DWN_MAX_SLICES] = {};
    LumCreateResourceDescription counter                    = {};
    counter.heapType                                        = LUM_HEAP_TYPE_DEFAULT;
    counter.resourceDescription.type                        = LUM_RESOURCE_TYPE_BUFFER;
    counter.resourceDescription.width                       = kCounterBytes;
    counter.resourceDescription.height                      = kCounterStride;
    counter.resourceDescription.usage                       = LUM_RESOURCE_USAGE_UAV;
    counter.initialState                                    = LUM_RESOURCE_STATE_UNORDERED_ACCESS;
    counter.initDataSize                                    = kCounterBytes;
    counter.initData                                        = zeroes;
    counter.name                                            = u"DWN_AtomicCounter";
    counter.id                                              = kIdAtomicCounter;
    result = backend.fpCreateResource(&backend, &counter, state.effectContextId, &state.srvResources[kIdAtomicCounter]);
    if (result != LUM_OK)
    {
        // Makes sure ReleasePartialCreate sees no counter, whatever the failed call left in the
        // handle.
        state.srvResources[kIdAtomicCounter] = 0;
        ReleasePartialCreate(state);
        return result;
    }
    // Only the counter's entry is nonzero at this point. The copy lets its storage buffer binding
    // resolve in ScheduleDownsample.
    std::copy(std::begin(state.srvResources), std::end(state.srvResources), std::begin(state.uavResources));

    // The pipeline description points at this sampler and at the constants below, so both must
    // stay in scope until fpCreatePipeline returns.
    LumSamplerDescription sampler       = { LUM_FILTER_TYPE_MINMAGMIP_LINEAR, LUM_ADDRESS_MODE_CLAMP, LUM_ADDRESS_MODE_CLAMP,
                                            LUM_ADDRESS_MODE_CLAMP, LUM_BIND_STAGE_COMPUTE };
    LumRootConstantDescription constants = { kConstantWords, LUM_BIND_STAGE_COMPUTE };
    LumPipelineDescription     pipeline  = {};
    pipeline.contextFlags                = description->flags;
    pipeline.samplers                    = &sampler;
    pipeline.samplerCount                = 1;
    pipeline.rootConstants               = &constants;
    pipeline.rootConstantCount           = 1;
    const std::u16string_view label      = u"DWN-DOWNSAMPLE";
    // The view's range has no terminator; the zeros from the pipeline's initialisation follow the
    // 14 characters.
    std::copy(label.begin(), label.end(), pipeline.name);

    backend.fpGetDeviceCapabilities(&backend, &state.capabilities);
    const uint32_t options = PermutationOptions(state.description, state.capabilities);
    result = backend.fpCreatePipeline(&backend, LUM_EFFECT_DWN, LUM_DWN_PASS_DOWNSAMPLE, options, &pipeline, state.effectContextId,
                                      &state.pipeline);
    if (result != LUM_OK)
    {
        ReleasePartialCreate(state);
        return result;
    }
    PatchResourceBindings(&state.pipeline, kBindingNames); // an unknown name leaves id 0; the tables name every binding
    state.created = true;
    return LUM_OK;
}

LumErrorCode lumDwnContextDispatch(LumDwnContext* context, const LumDwnDispatchDescription* description)
{
    if (context == nullptr || description == nullptr)
        return LUM_ERROR_INVALID_POINTER;
    DwnContextPrivate& state = Private(context);
    if (!state.created || state.device == nullptr)
        return LUM_ERROR_NULL_DEVICE;
    // Each slice needs its own counter, and the buffer has LUM_DWN_MAX_SLICES of them. The test
    // comes before registration, so a refused texture leaves the tables unchanged.
    if (description->resource.description.depth > LUM_DWN_MAX_SLICES)
        return LUM_ERROR_OUT_OF_RANGE;
    LumInterface& backend = state.description.backendInterface;

    // One registration serves the sampled and the storage bindings: two records of one image
    // would each track its layout, and their barriers would contradict each other.
    backend.fpRegisterResource(&backend, &description->resource, state.effectContextId, &state.srvResources[kIdSource]);
    state.uavResources[kIdSource] = state.srvResources[kIdSource];
    state.uavResources[kIdMidMip] = state.srvResources[kIdSource];

    const LumResourceDescription resource = backend.fpGetResourceDescription(&backend, state.srvResources[kIdSource]);
    // The lower bound of 1 protects the arithmetic below: width - 1 and mipCount - 1 would wrap at
    // zero, and log2 of zero has no integer value.
    const uint32_t width    = std::max(resource.width, 1u);
    const uint32_t height   = std::max(resource.height, 1u);
    const uint32_t slices   = std::max(resource.depth, 1u);
    const uint32_t mipCount = std::max(resource.mipCount, 1u);
    // Rounds up to whole tiles: a width of 64 gives (63 >> 6) + 1 = 1 group, 65 gives 2. A 1920 x
    // 1080 texture takes 30 x 17 groups.
    const uint32_t groupsX  = ((width - 1) >> kTileShift) + 1;
    const uint32_t groupsY  = ((height - 1) >> kTileShift) + 1;

    // The chain's length, capped at the 12 levels the shader's mips array reaches and at the
    // levels the texture has: elements past the texture's last mip are bound to mip 0, which a
    // longer count would overwrite.
    const uint32_t chain = static_cast<uint32_t>(std::floor(std::log2(static_cast<float>(std::max(width, height)))));
    // Counts the levels below mip 0. For 1920 x 1080, log2 is about 10.9, so chain is 10; with 11
    // mips the result is 10, with 5 mips it is 4. A texture with a single mip gives 0.
    const uint32_t mips  = std::min({ chain, LUM_DWN_MAX_LEVELS, mipCount - 1 });

    const float invWidth  = 1.0f / static_cast<float>(width);
    const float invHeight = 1.0f / static_cast<float>(height);
    uint32_t*   words     = state.constants.data;
    words[0]              = mips;
    // Groups per slice, without the slice count: 30 x 17 gives 510.
    words[1]              = groupsX * groupsY;
    words[2]              = 0;
    words[3]              = 0;
    // The block is an array of 32-bit integers, so the float's bits are copied in; an assignment
    // would convert the value and store 0 for nearly all sizes.
    std::memcpy(&words[4], &invWidth, sizeof(float));
    std::memcpy(&words[5], &invHeight, sizeof(float));
    words[6] = 0;
    words[7] = 0;

    ScheduleDownsample(state, groupsX, groupsY, slices, mipCount);
    const LumErrorCode result = ExecuteAndRelease(backend, description->commandList, state.effectContextId);
    return result;
}

LumErrorCode lumDwnContextDestroy(LumDwnContext* context)
{
    if (context == nullptr)
        return LUM_ERROR_INVALID_POINTER;
    DwnContextPrivate& state = Private(context);
    // Covers a failed create and a second destroy: both leave zeroed state, and there is nothing
    // to release.
    if (!state.created)
        return LUM_OK;
    LumInterface& backend = state.description.backendInterface;

    ReleaseEffectPipeline(&backend, &state.pipeline, state.effectContextId);
    // Ids 2 to 15 are dropped without a release: the entry dispatch fills there is the caller's
    // texture, not something create made.
    for (uint32_t id = kIdMidMip; id < kIdAtomicCounter; ++id)
        state.srvResources[id] = 0;
    // The counter's upload buffer (created right after it), then the counter.
    ReleaseEffectUploadResource(&backend, state.srvResources[kIdAtomicCounter]);
    ReleaseEffectResource(&backend, state.srvResources[kIdAtomicCounter]);
    backend.fpDestroyBackendContext(&backend, state.effectContextId);
    // Comes after the last use of backend, which refers into this state. It also resets created,
    // so a later dispatch is refused.
    std::memset(&state, 0, sizeof(state));
    return LUM_OK;
}
