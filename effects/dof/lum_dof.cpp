/*
 * Runs depth of field as five compute passes through a table of backend functions, keeping its
 * whole state inside a memory block the caller owns. Creation opens a backend context, makes the
 * internal textures, a one-word buffer and a pipeline per pass, and undoes all of it if a step
 * fails. A dispatch registers the caller's three images, fills the constants, schedules the passes
 * in order, executes them and then forgets those images. Two tables indexed by resource identifier
 * join the parts: pipeline bindings are patched to identifiers at creation, and jobs look up the
 * backend indices at dispatch.
 */
#include "lum_dof.h"

#include "lum_effect_helpers.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace
{
    constexpr uint32_t kResourceCount = LUM_DOF_RESOURCE_IDENTIFIER_COUNT;
    // Must equal the size of cbDOF in 32-bit words: two floats, three two-component vectors, one
    // float and one uint make 2 + 6 + 2 = 10. Dispatch writes words 0 to 9 in that order.
    constexpr uint32_t kConstantWords = 10;
    constexpr uint32_t kBlurGroupSize = 8;  // half-resolution pixels per blur and composite group side
    constexpr uint32_t kTileSize      = 8;  // full-resolution pixels per radius tile side
    constexpr uint32_t kTilesPerGroup = 8;  // tiles per downsample and dilation group side

    // Pairs the names the shaders declare with identifiers that index the resource tables. An
    // internal texture that is written and later sampled appears here with an r_ name and in the
    // next table with an rw_ name, both under one identifier.
    constexpr LumBindingName kSrvTextureNames[] = {
        { LUM_DOF_RESOURCE_IDENTIFIER_INPUT_DEPTH, u"r_input_depth" },
        { LUM_DOF_RESOURCE_IDENTIFIER_INPUT_COLOR, u"r_input_color" },
        { LUM_DOF_RESOURCE_IDENTIFIER_INTERNAL_BILAT_COLOR, u"r_internal_bilat_color" },
        { LUM_DOF_RESOURCE_IDENTIFIER_INTERNAL_DILATED_RADIUS, u"r_internal_dilated_radius" },
    };
    // Storage textures and read-write buffers share one table.
    constexpr LumBindingName kUavNames[] = {
        { LUM_DOF_RESOURCE_IDENTIFIER_INTERNAL_BILAT_COLOR, u"rw_internal_bilat_color" },
        { LUM_DOF_RESOURCE_IDENTIFIER_INTERNAL_RADIUS, u"rw_internal_radius" },
        { LUM_DOF_RESOURCE_IDENTIFIER_INTERNAL_DILATED_RADIUS, u"rw_internal_dilated_radius" },
        { LUM_DOF_RESOURCE_IDENTIFIER_INTERNAL_NEAR, u"rw_internal_near" },
        { LUM_DOF_RESOURCE_IDENTIFIER_INTERNAL_FAR, u"rw_internal_far" },
        { LUM_DOF_RESOURCE_IDENTIFIER_OUTPUT_COLOR, u"rw_output_color" },
        { LUM_DOF_RESOURCE_IDENTIFIER_INTERNAL_GLOBALS, u"rw_internal_globals" },
    };
    constexpr LumBindingName kConstantBufferNames[] = { { LUM_DOF_CONSTANTBUFFER_IDENTIFIER_DOF, u"cbDOF" } };
    // The storage table is given twice because textures and read-write buffers are separate
    // binding kinds that share its names. The empty entry is a kind for which this effect has no
    // names.
    constexpr LumBindingNameTables kBindingNames    = { { kSrvTextureNames, std::size(kSrvTextureNames) },
                                                        { nullptr, 0 },
                                                        { kUavNames, std::size(kUavNames) },
                                                        { kUavNames, std::size(kUavNames) },
                                                        { kConstantBufferNames, std::size(kConstantBufferNames) } };

    // Indexed by pass, so the order has to follow the pass enumeration; the group counts in the
    // dispatch rely on the same order.
    constexpr const LumChar* kPassLabels[LUM_DOF_PASS_COUNT] = { u"DOF-DOWNSAMPLE-DEPTH", u"DOF-DOWNSAMPLE-COLOR", u"DOF-DILATE",
                                                                 u"DOF-BLUR", u"DOF-COMPOSITE" };

    // Describes one texture that lives as long as the context. The size is not stored, only
    // whether it follows the half-resolution image or the tile grid, since the resolution is known
    // only at creation.
    struct InternalTexture
    {
        uint32_t         id;
        const LumChar*   name;
        LumSurfaceFormat format;
        bool             tiled; // one texel per 4 x 4 half-resolution pixels
        uint32_t         mipCount;
    };
    // Creation and release both walk this table, so an entry added here is made and freed with no
    // further code. The two radius textures hold a near and a far radius in their two channels.
    constexpr InternalTexture kInternalTextures[] = {
        { LUM_DOF_RESOURCE_IDENTIFIER_INTERNAL_BILAT_COLOR, u"DOF_InternalBilatColor", LUM_SURFACE_FORMAT_R16G16B16A16_FLOAT, false,
          LUM_DOF_BILAT_COLOR_MIP_COUNT },
        { LUM_DOF_RESOURCE_IDENTIFIER_INTERNAL_RADIUS, u"DOF_InternalRadius", LUM_SURFACE_FORMAT_R16G16_FLOAT, true, 1 },
        { LUM_DOF_RESOURCE_IDENTIFIER_INTERNAL_DILATED_RADIUS, u"DOF_InternalDilatedRadius", LUM_SURFACE_FORMAT_R16G16_FLOAT, true, 1 },
        { LUM_DOF_RESOURCE_IDENTIFIER_INTERNAL_NEAR, u"DOF_InternalNear", LUM_SURFACE_FORMAT_R16G16B16A16_FLOAT, false, 1 },
        { LUM_DOF_RESOURCE_IDENTIFIER_INTERNAL_FAR, u"DOF_InternalFar", LUM_SURFACE_FORMAT_R16G16B16A16_FLOAT, false, 1 },
    };

    // Laid over the caller's opaque block without running a constructor. It is cleared with
    // memset, so its members must stay plain data for which all-zero bytes are a valid empty
    // state.
    struct DofContextPrivate
    {
        // A copy, so the caller's description may go away after creation. Backend calls go through
        // the interface inside this copy.
        LumDofContextDescription description;
        uint32_t                 effectContextId;
        LumDevice                device; // null: not created
        LumDeviceCapabilities    capabilities;
        LumPipelineState         pipelines[LUM_DOF_PASS_COUNT];
        // Backend index per resource identifier. Internal entries last for the life of the
        // context; the three caller images are filled in and cleared again within one dispatch.
        LumResourceInternal      srvResources[kResourceCount];
        // Repeats the indices of srvResources for storage access. It owns nothing, so release
        // reads only the other table.
        LumResourceInternal      uavResources[kResourceCount];
        LumConstantBuffer        constants;
        // Set last in creation. Dispatch and destroy test it first, which makes a zeroed block
        // behave as a context that holds nothing.
        bool                     created;
        bool                     backendContextMade;
        // Kept per pass because creation can stop midway: if the third pipeline fails, the first
        // two are marked and only those are released.
        bool                     pipelineMade[LUM_DOF_PASS_COUNT];
    };
    static_assert(sizeof(DofContextPrivate) <= sizeof(LumDofContext), "the private state must fit the public block");
    static_assert(alignof(DofContextPrivate) <= alignof(LumDofContext), "the public block must be aligned for the private state");

    // Does no check of its own; callers test the pointer for null before they use the reference.
    DofContextPrivate& Private(LumDofContext* context) { return *reinterpret_cast<DofContextPrivate*>(context); }

    // Rounds up so that an odd last column or row still gets a half-resolution pixel: 1919 gives
    // 960, and 1 gives 1 rather than 0.
    uint32_t HalfSize(uint32_t size) { return (size + 1) / 2; }

    // True only where the device offers a range of 32 to 64 lanes, so that asking for 64 makes a
    // difference, and supports shader model 6.6, which lets a shader require a wave size. A device
    // fixed at 64 lanes fails the first test.
    bool HasWave64(const LumDeviceCapabilities& capabilities)
    {
        return capabilities.waveLaneCountMin == 32 && capabilities.waveLaneCountMax == 64 &&
               capabilities.minimumSupportedShaderModel >= LUM_SHADER_MODEL_6_6;
    }

    uint32_t PermutationOptions(uint32_t pass, uint32_t flags, const LumDeviceCapabilities& capabilities)
    {
        // These two context flags pass through unchanged, so their bit values double as shader
        // permutation bits and must not collide with the options added below.
        uint32_t options = flags & (LUM_DOF_REVERSE_DEPTH | LUM_DOF_OUTPUT_PRE_INIT);
        // The public flag is negative and the shader option positive: a context created with no
        // flags merges rings.
        if ((flags & LUM_DOF_DISABLE_RING_MERGE) == 0)
            options |= LUM_DOF_SHADER_PERMUTATION_MERGE_RINGS;
        if (capabilities.fp16Supported)
            options |= LUM_DOF_SHADER_PERMUTATION_ALLOW_FP16;
        // Leaves the colour downsample, the dilation and the blur as the passes that may be built
        // for 64 lanes.
        if (pass != LUM_DOF_PASS_DOWNSAMPLE_DEPTH && pass != LUM_DOF_PASS_COMPOSITE && HasWave64(capabilities))
            options |= LUM_DOF_SHADER_PERMUTATION_FORCE_WAVE64;
        return options;
    }

    // Storage-texture entries a job of the pipeline fills: one per array element.
    uint32_t StorageTextureEntries(const LumPipelineState& pipeline)
    {
        uint32_t entries = 0;
        // The count is capped so that the loop stays inside the fixed binding array whatever the
        // pipeline reports.
        for (uint32_t j = 0; j < std::min(pipeline.uavTextureCount, LUM_MAX_BINDINGS); ++j)
            entries += pipeline.uavTextureBindings[j].bindCount;
        return entries;
    }

    // Marks every slot as empty before anything is created, so that a slot holds an index only
    // once its resource exists.
    void ClearTables(DofContextPrivate& state)
    {
        std::fill(std::begin(state.srvResources), std::end(state.srvResources), LUM_RESOURCE_NONE);
        std::fill(std::begin(state.uavResources), std::end(state.uavResources), LUM_RESOURCE_NONE);
    }

    // Releases what the context holds (pipelines, then internal resources, then the backend
    // context) and zeroes the block. Only what was made is released.
    void ReleaseAll(DofContextPrivate& state)
    {
        // This reference points into the block that the last line clears, so every backend call
        // has to come before the memset.
        LumInterface& backend = state.description.backendInterface;
        for (uint32_t pass = 0; pass < LUM_DOF_PASS_COUNT; ++pass)
            if (state.pipelineMade[pass])
                ReleaseEffectPipeline(&backend, &state.pipelines[pass], state.effectContextId);
        // Only the sampled table is walked. The storage table holds the same indices, and going
        // through both would release each texture twice.
        for (const InternalTexture& texture : kInternalTextures)
            if (state.srvResources[texture.id] > 0)
                ReleaseEffectResource(&backend, state.srvResources[texture.id]);
        const LumResourceInternal globals = state.srvResources[LUM_DOF_RESOURCE_IDENTIFIER_INTERNAL_GLOBALS];
        if (globals > 0)
        {
            // Its initial data came through an upload buffer made right after it.
            ReleaseEffectUploadResource(&backend, globals);
            ReleaseEffectResource(&backend, globals);
        }
        // Comes after the pipelines and resources because their release calls still pass this
        // context's identifier.
        if (state.backendContextMade)
            backend.fpDestroyBackendContext(&backend, state.effectContextId);
        // Also clears the created flag, so a second destroy returns early instead of releasing
        // again.
        std::memset(&state, 0, sizeof(state));
    }

    // Records each index as soon as the resource exists and returns at the first failure without
    // cleaning up; the caller's ReleaseAll then finds what was made.
    LumErrorCode CreateInternalResources(DofContextPrivate& state)
    {
        LumInterface&  backend = state.description.backendInterface;
        const uint32_t hw      = HalfSize(state.description.resolution[0]);
        const uint32_t hh      = HalfSize(state.description.resolution[1]);
        for (const InternalTexture& texture : kInternalTextures)
        {
            LumCreateResourceDescription create = {};
            create.heapType                     = LUM_HEAP_TYPE_DEFAULT;
            LumResourceDescription& resource    = create.resourceDescription;
            resource.type                       = LUM_RESOURCE_TYPE_TEXTURE2D;
            resource.format                     = texture.format;
            // The tile rows add 4 before dividing: a spare row when hh is a multiple of 4.
            resource.width    = texture.tiled ? (hw + 3) / 4 : hw;
            // At 1080 lines hh is 540, so this gives 544 / 4 = 136 rows, of which 135 hold pixels.
            // With hh at 541 it gives 136 as well, and all of them are used. DofTileCount in the
            // shaders leaves the spare row out.
            resource.height   = texture.tiled ? (hh + 4) / 4 : hh;
            resource.depth    = 1;
            resource.mipCount = texture.mipCount;
            resource.flags    = 1;
            resource.usage    = LUM_RESOURCE_USAGE_UAV;
            create.initialState = LUM_RESOURCE_STATE_UNORDERED_ACCESS;
            create.name         = texture.name;
            create.id           = texture.id;
            LumResourceInternal index = LUM_RESOURCE_NONE;
            const LumErrorCode  result = backend.fpCreateResource(&backend, &create, state.effectContextId, &index);
            if (result != LUM_OK)
                return result;
            state.srvResources[texture.id] = index;
        }

        // The globals buffer is a single 32-bit word that starts at zero. It is the only internal
        // resource with initial data, hence its separate path in ReleaseAll.
        const uint32_t               zero   = 0;
        LumCreateResourceDescription create = {};
        create.heapType                     = LUM_HEAP_TYPE_DEFAULT;
        create.resourceDescription.type     = LUM_RESOURCE_TYPE_BUFFER;
        create.resourceDescription.format   = LUM_SURFACE_FORMAT_UNKNOWN;
        create.resourceDescription.width    = sizeof(zero);
        create.resourceDescription.height   = sizeof(zero);
        create.resourceDescription.depth    = 1;
        create.resourceDescription.mipCount = 1;
        create.resourceDescription.usage    = LUM_RESOURCE_USAGE_UAV;
        create.initialState                 = LUM_RESOURCE_STATE_UNORDERED_ACCESS;
        create.initDataSize                 = sizeof(zero);
        create.initData                     = &zero;
        create.name                         = u"DOF_InternalGlobals";
        create.id                           = LUM_DOF_RESOURCE_IDENTIFIER_INTERNAL_GLOBALS;
        LumResourceInternal index           = LUM_RESOURCE_NONE;
        const LumErrorCode  result          = backend.fpCreateResource(&backend, &create, state.effectContextId, &index);
        if (result != LUM_OK)
            return result;
        state.srvResources[LUM_DOF_RESOURCE_IDENTIFIER_INTERNAL_GLOBALS] = index;
        // Internal resources are written by one pass and may be read by a later one, so both
        // tables get the same index. The copy waits until all of them exist; after an earlier
        // failure the storage table stays empty, which release does not mind.
        std::copy(std::begin(state.srvResources), std::end(state.srvResources), std::begin(state.uavResources));
        return LUM_OK;
    }

    // Builds the pipelines in pass order and stops at the first failure, leaving the finished ones
    // marked for ReleaseAll.
    LumErrorCode CreatePipelines(DofContextPrivate& state)
    {
        LumInterface&                    backend    = state.description.backendInterface;
        // Clamp addressing makes a sample beyond the image edge return the edge texel, so blur
        // rings near a border repeat it instead of wrapping around.
        const LumSamplerDescription      samplers[] = {
            { LUM_FILTER_TYPE_MINMAGMIP_LINEAR, LUM_ADDRESS_MODE_CLAMP, LUM_ADDRESS_MODE_CLAMP, LUM_ADDRESS_MODE_CLAMP, LUM_BIND_STAGE_COMPUTE },
            { LUM_FILTER_TYPE_MINMAGMIP_POINT, LUM_ADDRESS_MODE_CLAMP, LUM_ADDRESS_MODE_CLAMP, LUM_ADDRESS_MODE_CLAMP, LUM_BIND_STAGE_COMPUTE },
        };
        const LumRootConstantDescription constants = { kConstantWords, LUM_BIND_STAGE_COMPUTE };
        for (uint32_t pass = 0; pass < LUM_DOF_PASS_COUNT; ++pass)
        {
            LumPipelineDescription description = {};
            description.contextFlags           = state.description.flags;
            description.samplers               = samplers;
            description.samplerCount           = std::size(samplers);
            description.rootConstants          = &constants;
            description.rootConstantCount      = 1;
            lumora::detail::CopyName(description.name, kPassLabels[pass]);
            description.stage            = 0;
            description.indirectWorkload = 0;
            const LumErrorCode result =
                backend.fpCreatePipeline(&backend, LUM_EFFECT_DOF, pass, PermutationOptions(pass, state.description.flags, state.capabilities),
                                         &description, state.effectContextId, &state.pipelines[pass]);
            if (result != LUM_OK)
                return result;
            // Marked before the binding check below, so that a pipeline rejected by that check is
            // still released.
            state.pipelineMade[pass] = true;
            // A job holds LUM_MAX_BINDINGS storage-texture entries; an array past them would be cut short.
            if (StorageTextureEntries(state.pipelines[pass]) > LUM_MAX_BINDINGS)
                return LUM_ERROR_INVALID_ARGUMENT;
            // A binding the tables do not name keeps its identifier; the tables name every binding the shaders have.
            PatchResourceBindings(&state.pipelines[pass], kBindingNames);
        }
        return LUM_OK;
    }

    // Copies the bit pattern. A plain assignment would convert the number, turning 0.5 into 0,
    // whereas 1.0 has to arrive as 0x3F800000.
    void WriteFloat(uint32_t& word, float value) { std::memcpy(&word, &value, sizeof(float)); }

    // Compares only the native handle, so two descriptions of one image match even if their states
    // or other fields differ.
    bool SameImage(const LumResource& a, const LumResource& b) { return a.resource == b.resource; }
}

LumErrorCode lumDofContextCreate(LumDofContext* context, const LumDofContextDescription* description)
{
    if (context == nullptr || description == nullptr)
        return LUM_ERROR_INVALID_POINTER;
    // Done before the remaining checks, so that a context whose creation was refused can still be
    // passed to destroy, which sees it as empty.
    std::memset(context, 0, sizeof(LumDofContext));
    const LumErrorCode interfaceCheck = CheckEffectInterface(description->backendInterface, LUM_NEEDS_RESOURCE_CREATION | LUM_NEEDS_RESOURCE_DESCRIPTION);
    if (interfaceCheck != LUM_OK)
        return interfaceCheck;
    // A zero side would give internal textures of no size and a division by zero in the texel size
    // written at dispatch.
    if (description->resolution[0] == 0 || description->resolution[1] == 0)
        return LUM_ERROR_INVALID_ARGUMENT;

    DofContextPrivate& state        = Private(context);
    state.description               = *description;
    state.constants.num32BitEntries = kConstantWords;
    ClearTables(state);
    LumInterface& backend = state.description.backendInterface;

    // From here each step runs only if the previous one succeeded, and all failures meet in a
    // single release below. The made flags and the table entries tell that release how far
    // creation got.
    LumErrorCode result = backend.fpCreateBackendContext(&backend, &state.effectContextId);
    if (result == LUM_OK)
    {
        state.backendContextMade = true;
        result                   = backend.fpGetDeviceCapabilities(&backend, &state.capabilities);
    }
    if (result == LUM_OK)
        result = CreateInternalResources(state);
    if (result == LUM_OK)
        result = CreatePipelines(state);
    if (result != LUM_OK)
    {
        // A part-made context is never dispatched: release it and leave the block zeroed.
        ReleaseAll(state);
        return result;
    }
    // Dispatch needs both this pointer and the created flag, while destroy goes by the flag alone,
    // so a context with a null device is still released.
    state.device  = backend.device;
    state.created = true;
    return LUM_OK;
}

// All argument checks come before the first registration, so an early return leaves nothing
// registered. After that point the function has no early exit and always reaches the execute and
// the clearing of the slots.
LumErrorCode lumDofContextDispatch(LumDofContext* context, const LumDofDispatchDescription* description)
{
    if (context == nullptr || description == nullptr)
        return LUM_ERROR_INVALID_POINTER;
    DofContextPrivate& state = Private(context);
    if (!state.created || state.device == nullptr)
        return LUM_ERROR_NULL_DEVICE;
    // A null image would register as index 0, which binds nothing.
    if (description->color.resource == nullptr || description->depth.resource == nullptr || description->output.resource == nullptr)
        return LUM_ERROR_INVALID_POINTER;
    const bool preInit = (state.description.flags & LUM_DOF_OUTPUT_PRE_INIT) != 0;
    // Without the pre-initialised output the composite samples the colour and stores the output in
    // one job: one image cannot be both.
    if (!preInit && SameImage(description->color, description->output))
        return LUM_ERROR_INVALID_ARGUMENT;
    LumInterface& backend = state.description.backendInterface;

    // One registration per image, shared by the sampled and the storage tables: two records of one
    // image would each track its layout, and their barriers would contradict each other.
    const auto registerOnce = [&](const LumResource& resource, uint32_t id, const LumResource* twin, uint32_t twinId) {
        if (twin != nullptr && SameImage(resource, *twin))
            state.srvResources[id] = state.srvResources[twinId];
        else
            backend.fpRegisterResource(&backend, &resource, state.effectContextId, &state.srvResources[id]);
        state.uavResources[id] = state.srvResources[id];
    };
    // Colour has to be registered first, because depth and output may reuse the index in its slot.
    registerOnce(description->color, LUM_DOF_RESOURCE_IDENTIFIER_INPUT_COLOR, nullptr, 0);
    registerOnce(description->depth, LUM_DOF_RESOURCE_IDENTIFIER_INPUT_DEPTH, &description->color, LUM_DOF_RESOURCE_IDENTIFIER_INPUT_COLOR);
    // The shared case is reached only with the pre-initialised output, since the check above has
    // refused it otherwise.
    registerOnce(description->output, LUM_DOF_RESOURCE_IDENTIFIER_OUTPUT_COLOR, &description->color, LUM_DOF_RESOURCE_IDENTIFIER_INPUT_COLOR);

    const uint32_t width  = state.description.resolution[0];
    const uint32_t height = state.description.resolution[1];
    const uint32_t hw     = HalfSize(width);
    const uint32_t hh     = HalfSize(height);
    uint32_t*      words  = state.constants.data;
    // The word order mirrors cbDOF. Under std140 its two-component vectors start at bytes 8, 16
    // and 24, already multiples of eight, so no padding word is needed.
    WriteFloat(words[0], description->cocScale);
    WriteFloat(words[1], description->cocBias);
    words[2] = hw;
    words[3] = hh;
    words[4] = width;
    words[5] = height;
    WriteFloat(words[6], 1.0f / static_cast<float>(hw));
    WriteFloat(words[7], 1.0f / static_cast<float>(hh));
    // The limit factor is a fraction of the image height, and the half turns full-resolution
    // pixels into half-resolution ones: 0.02 at 1080 lines gives a largest radius of 10.8.
    WriteFloat(words[8], (state.description.cocLimitFactor * 0.5f) * static_cast<float>(height));
    words[9] = state.description.quality;

    // Rounds up twice, first to tiles and then to groups of tiles. A width of 1920 gives 240 tiles
    // and 30 groups; 1921 gives 241 tiles and 31 groups, the last one mostly outside the image.
    const uint32_t tileGroupsX = ((width + kTileSize - 1) / kTileSize + kTilesPerGroup - 1) / kTilesPerGroup;
    const uint32_t tileGroupsY = ((height + kTileSize - 1) / kTileSize + kTilesPerGroup - 1) / kTilesPerGroup;
    const uint32_t groupSpan   = kTileSize * kTilesPerGroup;
    // One row per pass, in pass order. At 1920 x 1080 the first three passes use 30 x 17 groups
    // and the last two 120 x 68. The composite is counted in half-resolution pixels although it
    // writes full resolution, so one of its groups covers 16 x 16 output pixels.
    const uint32_t groups[LUM_DOF_PASS_COUNT][2] = {
        { tileGroupsX, tileGroupsY },
        { (width + groupSpan - 1) / groupSpan, (height + groupSpan - 1) / groupSpan },
        { tileGroupsX, tileGroupsY },
        { (hw + kBlurGroupSize - 1) / kBlurGroupSize, (hh + kBlurGroupSize - 1) / kBlurGroupSize },
        { (hw + kBlurGroupSize - 1) / kBlurGroupSize, (hh + kBlurGroupSize - 1) / kBlurGroupSize },
    };

    const LumEffectJobSources sources = { &backend, state.srvResources, kResourceCount, state.uavResources, kResourceCount, &state.constants, 1 };
    LumErrorCode              result  = LUM_OK;
    // A failed pass does not end the loop. The first error is kept, and the execute below still
    // runs so that this frame's registrations are released.
    for (uint32_t pass = 0; pass < LUM_DOF_PASS_COUNT; ++pass)
    {
        LumGpuJobDescription job          = {};
        job.jobType                       = LUM_GPU_JOB_COMPUTE;
        LumComputeJobDescription& compute = job.computeJobDescriptor;
        compute.pipeline                  = state.pipelines[pass];
        compute.dimensions[0]             = groups[pass][0];
        compute.dimensions[1]             = groups[pass][1];
        compute.dimensions[2]             = 1;
        // Turns the identifiers in the patched bindings into backend indices through the two
        // tables. If this fails, the pass is not scheduled.
        LumErrorCode scheduled            = FillComputeJobBindings(sources, state.pipelines[pass], &compute);
        if (scheduled == LUM_OK)
            scheduled = backend.fpScheduleGpuJob(&backend, &job);
        if (result == LUM_OK)
            result = scheduled;
    }
    const LumErrorCode released = ExecuteAndRelease(backend, description->commandList, state.effectContextId);
    // The indices of the caller's images belong to this dispatch only; the next one may bring
    // other images and registers them anew.
    for (uint32_t id : { LUM_DOF_RESOURCE_IDENTIFIER_INPUT_DEPTH, LUM_DOF_RESOURCE_IDENTIFIER_INPUT_COLOR, LUM_DOF_RESOURCE_IDENTIFIER_OUTPUT_COLOR })
    {
        state.srvResources[id] = LUM_RESOURCE_NONE;
        state.uavResources[id] = LUM_RESOURCE_NONE;
    }
    // A scheduling error came first and explains more, so it wins over an error from the execute.
    return result != LUM_OK ? result : released;
}

// May be called repeatedly. The block must have been through creation or be zeroed, because the
// created flag is read straight from it.
LumErrorCode lumDofContextDestroy(LumDofContext* context)
{
    if (context == nullptr)
        return LUM_ERROR_INVALID_POINTER;
    DofContextPrivate& state = Private(context);
    // Never created, already destroyed or a zeroed block: nothing to release and no backend to call.
    if (!state.created)
        return LUM_OK;
    ReleaseAll(state);
    return LUM_OK;
}
