/*
 * Runs two mutually exclusive denoising modes, one for shadows and one for reflections, as compute
 * passes on a caller-supplied backend interface. Creation copies the caller's description into an
 * opaque block, then makes the internal textures, buffers and pipelines of the chosen mode. Each
 * dispatch registers the caller's resources, points shader-visible ids at the right textures
 * through the srv and uav tables, and schedules its passes in order, changing the tables between
 * passes. Results kept from one dispatch to the next live in internal textures, some of them in
 * pairs chosen by frame parity. A context must be created before it is dispatched, and destroying
 * it releases what creation made.
 */
#include "lum_denoiser.h"

#include "lum_effect_helpers.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>

namespace
{
    constexpr uint32_t kResourceCount = LUM_DENOISER_RESOURCE_IDENTIFIER_COUNT;

    // Word counts must equal what the dispatch code writes. For the middle block that is 12
    // leading words plus three 4x4 matrices: 12 + 3 * 16 = 60. The last is one matrix plus 8
    // words, 24.
    constexpr uint32_t kShadowBlockWords[3]  = { 2, 60, 24 };
    // Three matrices take words 0 to 47 and eleven single values take words 48 to 58, which gives
    // 59.
    constexpr uint32_t kReflectionBlockWords = 59;

    // The number beside each shader name is also the index the dispatch code fills in the resource
    // table. To change what r_filter_input reads, for example, a dispatch writes srv[19].
    constexpr LumBindingName kSrvTextureNames[] = {
        { 1, u"r_hit_mask_results" },       { 5, u"r_depth" },
        { 6, u"r_velocity" },               { 7, u"r_normal" },
        { 17, u"r_history" },               { 9, u"r_previous_depth" },
        { 13, u"r_previous_moments" },      { 8, u"r_fp16_normal" },
        { 19, u"r_filter_input" },          { 21, u"r_input_depth_hierarchy" },
        { 22, u"r_input_motion_vectors" },  { 23, u"r_input_normal" },
        { 25, u"r_radiance" },              { 26, u"r_radiance_history" },
        { 27, u"r_variance" },              { 28, u"r_sample_count" },
        { 29, u"r_average_radiance" },      { 31, u"r_extracted_roughness" },
        { 32, u"r_depth_history" },         { 33, u"r_normal_history" },
        { 34, u"r_roughness_history" },     { 43, u"r_reprojected_radiance" },
    };
    constexpr LumBindingName kSrvBufferNames[] = { { 4, u"sb_raytracer_result" } };
    // Id 10 appears twice because each mode has its own buffer there. That is unambiguous only
    // while a context holds a single mode.
    constexpr LumBindingName kUavBufferNames[] = {
        { 3, u"rw_shadow_mask" },         { 4, u"rw_raytracer_result" }, { 10, u"rw_tile_metadata" },
        { 10, u"rw_denoiser_tile_list" }, { 44, u"rw_indirect_args" },
    };
    // Read and write ids are separate spaces: id 17 here is looked up in the uav table, while
    // r_history with the same number comes from the srv table, so the two can point at different
    // textures.
    constexpr LumBindingName kUavTextureNames[] = {
        { 20, u"rw_filter_output" }, { 18, u"rw_reprojection_results" }, { 14, u"rw_current_moments" },
        { 17, u"rw_history" },       { 25, u"rw_radiance" },             { 27, u"rw_variance" },
        { 28, u"rw_sample_count" },  { 29, u"rw_average_radiance" },     { 43, u"rw_reprojected_radiance" },
    };
    constexpr LumBindingName kConstantBufferNames[] = {
        { LUM_DENOISER_CONSTANTBUFFER_IDENTIFIER_SHADOWS0, u"cb0DenoiserShadows" },
        { LUM_DENOISER_CONSTANTBUFFER_IDENTIFIER_SHADOWS1, u"cb1DenoiserShadows" },
        { LUM_DENOISER_CONSTANTBUFFER_IDENTIFIER_SHADOWS2, u"cb2DenoiserShadows" },
        { LUM_DENOISER_CONSTANTBUFFER_IDENTIFIER_REFLECTIONS, u"cbDenoiserReflections" },
    };
    constexpr LumBindingNameTables kBindingNames = {
        { kSrvTextureNames, std::size(kSrvTextureNames) }, { kSrvBufferNames, std::size(kSrvBufferNames) },
        { kUavTextureNames, std::size(kUavTextureNames) }, { kUavBufferNames, std::size(kUavBufferNames) },
        { kConstantBufferNames, std::size(kConstantBufferNames) },
    };

    // Indexed by pass identifier, so entries must keep the order of those identifiers.
    constexpr const LumChar* kPassLabels[LUM_DENOISER_PASS_COUNT] = {
        u"", u"", u"", u"", u"", u"DENOISER-REFLECTIONS_REPROJECT", u"DENOISER-REFLECTIONS_PREFILTER",
        u"DENOISER-REFLECTIONS_RESOLVE_TEMPORAL",
    };

    // Sizes are derived from the window size given at creation, so a window resize needs a new
    // context.
    enum class Extent
    {
        Window,    // W x H
        Tiles8x4,  // one 32-bit word per 8 x 4 tile: (W + 7) / 8 x H rounded up to 4, bytes
        Tiles8x8,  // (W + 7) / 8 x (H + 7) / 8 texels
    };

    // One row of a creation table. The id is both the creation id handed to the backend and the
    // slot the resource occupies in the context's tables.
    struct InternalResource
    {
        uint32_t         id;
        const LumChar*   name;
        LumResourceType  type;
        LumResourceUsage usage;
        LumSurfaceFormat format; // UNKNOWN for the normal history: the context's format
        Extent           extent;
    };

    // Moments0/1 and Scratch0/1 are pairs so that a pass can read one texture while writing the
    // other.
    constexpr InternalResource kShadowResources[] = {
        { 9, u"DenoiserShadows_PreviousDepth", LUM_RESOURCE_TYPE_TEXTURE2D, LUM_RESOURCE_USAGE_READ_ONLY, LUM_SURFACE_FORMAT_R32_FLOAT, Extent::Window },
        { 11, u"DenoiserShadows_Moments0", LUM_RESOURCE_TYPE_TEXTURE2D, LUM_RESOURCE_USAGE_UAV, LUM_SURFACE_FORMAT_R11G11B10_FLOAT, Extent::Window },
        { 12, u"DenoiserShadows_Moments1", LUM_RESOURCE_TYPE_TEXTURE2D, LUM_RESOURCE_USAGE_UAV, LUM_SURFACE_FORMAT_R11G11B10_FLOAT, Extent::Window },
        { 15, u"DenoiserShadows_Scratch0", LUM_RESOURCE_TYPE_TEXTURE2D, LUM_RESOURCE_USAGE_UAV, LUM_SURFACE_FORMAT_R16G16_FLOAT, Extent::Window },
        { 16, u"DenoiserShadows_Scratch1", LUM_RESOURCE_TYPE_TEXTURE2D, LUM_RESOURCE_USAGE_UAV, LUM_SURFACE_FORMAT_R16G16_FLOAT, Extent::Window },
        { 2, u"DenoiserShadows_TileBuffer", LUM_RESOURCE_TYPE_BUFFER, LUM_RESOURCE_USAGE_UAV, LUM_SURFACE_FORMAT_UNKNOWN, Extent::Tiles8x4 },
        { 10, u"DenoiserShadows_TileMetadata", LUM_RESOURCE_TYPE_BUFFER, LUM_RESOURCE_USAGE_UAV, LUM_SURFACE_FORMAT_UNKNOWN, Extent::Tiles8x4 },
    };
    // Sample count and average radiance are paired for frame-parity swapping. Radiance and
    // variance are not here: the caller owns both halves of those pairs and passes them in at each
    // dispatch.
    constexpr InternalResource kReflectionResources[] = {
        { 32, u"DENOISER_DepthHistory", LUM_RESOURCE_TYPE_TEXTURE2D, LUM_RESOURCE_USAGE_READ_ONLY, LUM_SURFACE_FORMAT_R32_FLOAT, Extent::Window },
        { 33, u"DENOISER_NormalHistory", LUM_RESOURCE_TYPE_TEXTURE2D, LUM_RESOURCE_USAGE_READ_ONLY, LUM_SURFACE_FORMAT_UNKNOWN, Extent::Window },
        { 34, u"DENOISER_RoughnessHistory", LUM_RESOURCE_TYPE_TEXTURE2D, LUM_RESOURCE_USAGE_READ_ONLY, LUM_SURFACE_FORMAT_R8_UNORM, Extent::Window },
        { 39, u"DENOISER_SampleCount0", LUM_RESOURCE_TYPE_TEXTURE2D, LUM_RESOURCE_USAGE_UAV, LUM_SURFACE_FORMAT_R16_FLOAT, Extent::Window },
        { 40, u"DENOISER_SampleCount1", LUM_RESOURCE_TYPE_TEXTURE2D, LUM_RESOURCE_USAGE_UAV, LUM_SURFACE_FORMAT_R16_FLOAT, Extent::Window },
        { 41, u"DENOISER_AverageRadiance0", LUM_RESOURCE_TYPE_TEXTURE2D, LUM_RESOURCE_USAGE_UAV, LUM_SURFACE_FORMAT_R11G11B10_FLOAT, Extent::Tiles8x8 },
        { 42, u"DENOISER_AverageRadiance1", LUM_RESOURCE_TYPE_TEXTURE2D, LUM_RESOURCE_USAGE_UAV, LUM_SURFACE_FORMAT_R11G11B10_FLOAT, Extent::Tiles8x8 },
        { 43, u"DENOISER_ReprojectedRadiance", LUM_RESOURCE_TYPE_TEXTURE2D, LUM_RESOURCE_USAGE_UAV, LUM_SURFACE_FORMAT_R16G16B16A16_FLOAT, Extent::Window },
    };

    // Lives inside the caller's public block and is reached by a cast, so it must stay plain data
    // for which all-zero bytes mean "nothing created".
    struct DenoiserContextPrivate
    {
        LumDenoiserContextDescription description;
        uint32_t                      effectContextId;
        LumDevice                     device; // set last: a context without it is not usable
        LumDeviceCapabilities         capabilities;
        LumPipelineState              pipelines[LUM_DENOISER_PASS_COUNT];
        // Both tables are indexed by resource id and are working state: a dispatch overwrites
        // slots with caller resources and aliases. They therefore cannot tell which resources this
        // context owns.
        LumResourceInternal           srvResources[kResourceCount];
        LumResourceInternal           uavResources[kResourceCount];
        LumResourceInternal           createdResources[kResourceCount]; // what destroy releases
        // Only the words each block has; expanded into job constant blocks at dispatch.
        uint32_t shadowBlock0[2];
        uint32_t shadowBlock1[60];
        uint32_t shadowBlock2[24];
        uint32_t reflectionBlock[kReflectionBlockWords];
        uint32_t pipelineMade; // bit per pass
        // These two start at 1 and drop to 0 in the first dispatch of their mode, which is when
        // history textures get cleared.
        uint8_t  firstShadowsDispatch;
        uint8_t  firstReflectionsDispatch;
        // Tells ReleaseAll and destroy whether there is a backend context to give back. It is set
        // before the device is known, so a half-made context can be cleaned up.
        uint8_t  backendContextMade;
    };
    static_assert(sizeof(DenoiserContextPrivate) <= sizeof(LumDenoiserContext), "the private state must fit the public block");
    static_assert(alignof(DenoiserContextPrivate) <= alignof(LumDenoiserContext), "the public block must be aligned for the private state");

    // Dereferences without a check, so callers test for null first.
    DenoiserContextPrivate& Private(LumDenoiserContext* context) { return *reinterpret_cast<DenoiserContextPrivate*>(context); }

    // Constant blocks are arrays of integers, so the float's bits are copied. Plain assignment
    // would convert the value: 0.5f would become 0, while 1.0f must be stored as 0x3F800000.
    void WriteFloat(uint32_t& word, float value) { std::memcpy(&word, &value, sizeof(float)); }

    // The parameter is a reference to an array, so sizeof gives the full 64 bytes and not a
    // pointer size. It fills 16 words in the caller's element order, without transposing, and the
    // destination must have room for them.
    void WriteMatrix(uint32_t* words, const float (&matrix)[16]) { std::memcpy(words, matrix, sizeof(matrix)); }

    // Wave64 is forced only when the lane range is exactly 32 to 64 and shader model 6.6 is
    // available. A device reporting 64 to 64, for example, does not get the permutation.
    bool HasWave64(const LumDeviceCapabilities& capabilities)
    {
        return capabilities.waveLaneCountMin == 32 && capabilities.waveLaneCountMax == 64 &&
               capabilities.minimumSupportedShaderModel >= LUM_SHADER_MODEL_6_6;
    }

    LumResourceDescription DescriptionOf(const InternalResource& resource, const LumDenoiserContextDescription& context)
    {
        const uint32_t         w           = context.windowSize[0];
        const uint32_t         h           = context.windowSize[1];
        LumResourceDescription description = {};
        description.type                   = resource.type;
        // This is the one format taken from the context description. The dispatch copies the
        // caller's normals into this texture, so the format has to suit that copy.
        description.format = resource.id == LUM_DENOISER_RESOURCE_IDENTIFIER_NORMAL_HISTORY ? context.normalsHistoryBufferFormat : resource.format;
        description.usage  = resource.usage;
        switch (resource.extent)
        {
        case Extent::Window:
            description.width  = w;
            description.height = h;
            description.depth  = 1;
            description.mipCount = 1;
            break;
        case Extent::Tiles8x8:
            // Rounds up so that a partial tile at the edge still gets a texel: a 100 x 50 window
            // gives 13 x 7.
            description.width  = (w + 7) / 8;
            description.height = (h + 7) / 8;
            description.depth  = 1;
            description.mipCount = 1;
            break;
        case Extent::Tiles8x4:
            // Width is a byte count for buffers. A 100 x 50 window has 13 tiles across and 13
            // down; the height rounds up to 52, and 13 * 52 = 676 bytes, which is 169 tiles of 4
            // bytes each.
            description.width  = ((w + 7) / 8) * ((h + 3) / 4 * 4);
            description.height = 4; // stride
            description.depth  = 0;
            description.mipCount = 0;
            break;
        }
        return description;
    }

    // Creates one mode's resources and records each under its id. It stops at the first failure
    // and releases nothing itself; the caller runs ReleaseAll, which finds the ones already made
    // in createdResources.
    template <size_t N>
    LumErrorCode CreateResources(DenoiserContextPrivate& state, const InternalResource (&resources)[N])
    {
        LumInterface& backend = state.description.backendInterface;
        // Wiping the table means a second call on the same context would drop the first set from
        // it, so this runs once per context.
        std::fill(std::begin(state.srvResources), std::end(state.srvResources), 0);
        for (const InternalResource& resource : resources)
        {
            LumCreateResourceDescription create = {};
            create.heapType                     = LUM_HEAP_TYPE_DEFAULT;
            create.resourceDescription          = DescriptionOf(resource, state.description);
            // UAV resources start out writable; the read-only ones are filled by copies and start
            // in the state shaders read from.
            create.initialState = (resource.usage & LUM_RESOURCE_USAGE_UAV) != 0 ? LUM_RESOURCE_STATE_UNORDERED_ACCESS : LUM_RESOURCE_STATE_COMPUTE_READ;
            create.name         = resource.name;
            create.id           = resource.id;
            LumResourceInternal index = 0;
            const LumErrorCode  result = backend.fpCreateResource(&backend, &create, state.effectContextId, &index);
            if (result != LUM_OK)
                return result;
            state.srvResources[resource.id]     = index;
            state.createdResources[resource.id] = index;
        }
        // Each internal resource starts at its own id in both tables. This is why id 43 can be
        // written as rw_reprojected_radiance and read as r_reprojected_radiance without any extra
        // binding in the dispatch.
        std::copy(std::begin(state.srvResources), std::end(state.srvResources), std::begin(state.uavResources));
        return LUM_OK;
    }

    // Builds the passes from firstPass to lastPass inclusive, with one set of shader options for
    // the whole mode. The device capabilities must already be in the state, since they select the
    // options.
    LumErrorCode CreatePipelines(DenoiserContextPrivate& state, uint32_t firstPass, uint32_t lastPass, bool reflections)
    {
        LumInterface&  backend = state.description.backendInterface;
        uint32_t       options = 0;
        if (HasWave64(state.capabilities))
            options |= LUM_DENOISER_SHADER_PERMUTATION_FORCE_WAVE64;
        if (state.capabilities.fp16Supported)
            options |= LUM_DENOISER_SHADER_PERMUTATION_ALLOW_FP16;
        // Reflection pipelines take this option unconditionally; shadow pipelines take it only
        // when the context was created with the inverted depth flag.
        if (reflections || (state.description.flags & LUM_DENOISER_INVERTED_DEPTH) != 0)
            options |= LUM_DENOISER_SHADER_PERMUTATION_OPTION_4;

        // The pipeline descriptions hold pointers to this sampler and to the root constant arrays
        // below, which are locals and stay valid only until this function returns.
        const LumSamplerDescription sampler = { reflections ? LUM_FILTER_TYPE_MINMAGLINEARMIP_POINT : LUM_FILTER_TYPE_MINMAGMIP_LINEAR,
                                                LUM_ADDRESS_MODE_CLAMP, LUM_ADDRESS_MODE_CLAMP, LUM_ADDRESS_MODE_CLAMP, LUM_BIND_STAGE_COMPUTE };
        const LumRootConstantDescription shadowBlocks[3] = { { kShadowBlockWords[0], 0 }, { kShadowBlockWords[1], 0 }, { kShadowBlockWords[2], 0 } };
        const LumRootConstantDescription reflectionBlock = { kReflectionBlockWords, LUM_BIND_STAGE_COMPUTE };
        for (uint32_t pass = firstPass; pass <= lastPass; ++pass)
        {
            LumPipelineDescription description = {};
            description.contextFlags           = reflections ? 0u : state.description.flags;
            description.samplers               = &sampler;
            description.samplerCount           = 1;
            description.rootConstants          = reflections ? &reflectionBlock : shadowBlocks;
            description.rootConstantCount      = reflections ? 1u : 3u;
            lumora::detail::CopyName(description.name, kPassLabels[pass]);
            description.stage            = reflections ? LUM_BIND_STAGE_COMPUTE : 0u;
            description.indirectWorkload = reflections ? 1u : 0u;
            const LumErrorCode result =
                backend.fpCreatePipeline(&backend, LUM_EFFECT_DENOISER, pass, options, &description, state.effectContextId, &state.pipelines[pass]);
            if (result != LUM_OK)
                return result;
            // Set only after a successful creation, so cleanup skips a pipeline that failed and
            // those never reached. Pass 5, for instance, sets bit 0x20.
            state.pipelineMade |= 1u << pass;
            // The tables name every binding the shaders have.
            PatchResourceBindings(&state.pipelines[pass], kBindingNames);
        }
        return LUM_OK;
    }

    // Releases the pipelines, the internal resources (each exactly once: during a dispatch the
    // tables alias them at other ids) and the backend context, then zeroes the block.
    void ReleaseAll(DenoiserContextPrivate& state)
    {
        LumInterface& backend = state.description.backendInterface;
        // Pipelines and resources go before the backend context because their release calls still
        // use it.
        for (uint32_t pass = 0; pass < LUM_DENOISER_PASS_COUNT; ++pass)
            if ((state.pipelineMade & (1u << pass)) != 0)
                ReleaseEffectPipeline(&backend, &state.pipelines[pass], state.effectContextId);
        // Index 0 counts as "no resource", so unused ids are skipped.
        for (uint32_t id = 0; id < kResourceCount; ++id)
            if (state.createdResources[id] > 0)
                ReleaseEffectResource(&backend, state.createdResources[id]);
        if (state.backendContextMade != 0)
            backend.fpDestroyBackendContext(&backend, state.effectContextId);
        // Must come last, because the backend reference used above points into this block.
        // Afterwards a dispatch reports a null device and a second destroy does nothing.
        std::memset(&state, 0, sizeof(state));
    }
}

// Validates the input, then builds everything for the requested mode, jumping to one shared
// cleanup path on any failure. With neither mode flag set it still succeeds, but both dispatch
// functions then refuse the context.
LumErrorCode lumDenoiserContextCreate(LumDenoiserContext* context, const LumDenoiserContextDescription* description)
{
    if (context == nullptr || description == nullptr)
        return LUM_ERROR_INVALID_POINTER;
    // The old contents are overwritten unread, so a live context must be destroyed before its
    // block is used again. Clearing ahead of the checks also leaves a rejected block in a state
    // that destroy accepts.
    std::memset(context, 0, sizeof(LumDenoiserContext));
    const LumErrorCode interfaceCheck = CheckEffectInterface(description->backendInterface, LUM_NEEDS_RESOURCE_CREATION | LUM_NEEDS_RESOURCE_DESCRIPTION);
    if (interfaceCheck != LUM_OK)
        return interfaceCheck;
    const bool shadows     = (description->flags & LUM_DENOISER_SHADOWS) != 0;
    const bool reflections = (description->flags & LUM_DENOISER_REFLECTIONS) != 0;
    // The modes use id 10 for different resources and would share one resource table.
    if (shadows && reflections)
        return LUM_ERROR_INVALID_ARGUMENT;
    // The normal history is a copy of the caller's normals; without a format it cannot be made.
    if (reflections && description->normalsHistoryBufferFormat == LUM_SURFACE_FORMAT_UNKNOWN)
        return LUM_ERROR_INVALID_ARGUMENT;

    DenoiserContextPrivate& state  = Private(context);
    // The interface is copied along with the rest, and later calls go through this copy, so the
    // caller's description need not outlive this call.
    state.description              = *description;
    state.firstShadowsDispatch     = 1;
    state.firstReflectionsDispatch = 1;
    LumInterface& backend          = state.description.backendInterface;

    LumErrorCode result = backend.fpCreateBackendContext(&backend, &state.effectContextId);
    if (result == LUM_OK)
    {
        state.backendContextMade = 1;
        // Queried before any pipeline is built, because CreatePipelines reads the wave lane
        // counts, shader model and fp16 support.
        result                   = backend.fpGetDeviceCapabilities(&backend, &state.capabilities);
    }
    if (result == LUM_OK && shadows)
    {
        result = CreateResources(state, kShadowResources);
        if (result == LUM_OK)
            result = CreatePipelines(state, LUM_DENOISER_PASS_SHADOWS_PREPARE, LUM_DENOISER_PASS_SHADOWS_FILTER_2, false);
    }
    if (result == LUM_OK && reflections)
    {
        result = CreateResources(state, kReflectionResources);
        if (result == LUM_OK)
            result = CreatePipelines(state, LUM_DENOISER_PASS_REFLECTIONS_REPROJECT, LUM_DENOISER_PASS_REFLECTIONS_RESOLVE_TEMPORAL, true);
    }
    if (result != LUM_OK)
    {
        // A part-made context is never dispatched: release it and leave the block zeroed.
        ReleaseAll(state);
        return result;
    }
    state.device = backend.device;
    return LUM_OK;
}

// Can be called repeatedly, and also on a context whose creation failed, since both leave a zeroed
// block.
LumErrorCode lumDenoiserContextDestroy(LumDenoiserContext* context)
{
    if (context == nullptr)
        return LUM_ERROR_INVALID_POINTER;
    DenoiserContextPrivate& state = Private(context);
    // A block never created, zeroed or already destroyed holds nothing to release.
    if (state.backendContextMade == 0)
        return LUM_OK;
    ReleaseAll(state);
    return LUM_OK;
}

namespace
{
    // The sources member points into blocks, so an instance must stay in place and alive while
    // jobs are scheduled from it. A copy would still point at the original's blocks.
    struct JobSources
    {
        std::array<LumConstantBuffer, 3> blocks = {};
        LumEffectJobSources              sources = {};
    };

    // The word count comes from the array type, so passing shadowBlock1 yields 60. The size is not
    // checked against the capacity of block.data.
    template <size_t N>
    void SetBlock(LumConstantBuffer& block, const uint32_t (&words)[N])
    {
        block.num32BitEntries = N;
        std::copy(std::begin(words), std::end(words), block.data);
    }

    // Keeps the earliest error. Its second argument is evaluated before the call, so wrapped
    // backend calls still run after a failure; this reports errors but does not stop the sequence.
    LumErrorCode FirstFailure(LumErrorCode current, LumErrorCode next) { return current != LUM_OK ? current : next; }

    // The clear colour is never assigned: the zeros come from value-initialising the job.
    LumErrorCode ClearToZero(LumInterface& backend, LumResourceInternal target)
    {
        LumGpuJobDescription job           = {};
        job.jobType                        = LUM_GPU_JOB_CLEAR_FLOAT;
        job.clearJobDescriptor.target      = target;
        return backend.fpScheduleGpuJob(&backend, &job);
    }

    LumErrorCode Copy(LumInterface& backend, LumResourceInternal src, LumResourceInternal dst)
    {
        LumGpuJobDescription job   = {};
        job.jobType                = LUM_GPU_JOB_COPY;
        job.copyJobDescriptor.src  = src;
        job.copyJobDescriptor.dst  = dst;
        return backend.fpScheduleGpuJob(&backend, &job);
    }

    // Shared entry check for both dispatch functions. It must pass before either of them touches
    // the private state.
    LumErrorCode CheckDispatch(LumDenoiserContext* context, const void* description, LumDenoiserContextFlags mode)
    {
        if (context == nullptr || description == nullptr)
            return LUM_ERROR_INVALID_POINTER;
        const DenoiserContextPrivate& state = Private(context);
        // Tested before the mode flags because a zeroed or destroyed block also has no flags, and
        // would otherwise be reported as an invalid argument.
        if (state.device == nullptr)
            return LUM_ERROR_NULL_DEVICE;
        // A context has the pipelines and resources of its own mode only.
        if ((state.description.flags & mode) == 0)
            return LUM_ERROR_INVALID_ARGUMENT;
        return LUM_OK;
    }
}

// Schedules prepare, tile classification and three filter passes. Scratch0 and Scratch1 alternate
// as filter input and output, and Scratch1 also carries the history to the next dispatch.
LumErrorCode lumDenoiserContextDispatchShadows(LumDenoiserContext* context, const LumDenoiserShadowsDispatchDescription* description)
{
    const LumErrorCode checked = CheckDispatch(context, description, LUM_DENOISER_SHADOWS);
    if (checked != LUM_OK)
        return checked;
    DenoiserContextPrivate& state   = Private(context);
    LumInterface&           backend = state.description.backendInterface;
    LumResourceInternal*    srv     = state.srvResources;
    LumResourceInternal*    uav     = state.uavResources;
    const uint32_t          id      = state.effectContextId;
    const uint32_t          w       = state.description.windowSize[0];
    const uint32_t          h       = state.description.windowSize[1];

    LumErrorCode result = LUM_OK;
    // Caller resources are registered anew on every dispatch, overwriting the slots from the
    // previous one.
    result = FirstFailure(result, backend.fpRegisterResource(&backend, &description->hitMaskResults, id, &srv[1]));
    result = FirstFailure(result, backend.fpRegisterResource(&backend, &description->depth, id, &srv[5]));
    result = FirstFailure(result, backend.fpRegisterResource(&backend, &description->velocity, id, &srv[6]));
    result = FirstFailure(result, backend.fpRegisterResource(&backend, &description->normal, id, &srv[7]));
    result = FirstFailure(result, backend.fpRegisterResource(&backend, &description->shadowMaskOutput, id, &uav[20]));
    // The same normals serve two shader names, r_normal at id 7 and r_fp16_normal at id 8.
    srv[8] = srv[7];
    // The single tile buffer stands behind the shadow mask, the writable raytracer result and its
    // read-only view, so what one pass writes there is what a later pass reads.
    uav[3] = uav[4] = srv[4] = uav[2];
    // History is read from Scratch1, which filter pass 0 of the previous dispatch wrote. The
    // reprojection result goes to Scratch0, where filter pass 0 picks it up.
    srv[17] = srv[16];
    uav[18] = uav[15];

    if (state.firstShadowsDispatch != 0)
        for (uint32_t clear : { 11u, 12u, 15u, 16u })
            result = FirstFailure(result, ClearToZero(backend, uav[clear]));

    uint32_t* b0 = state.shadowBlock0;
    b0[0]        = w;
    b0[1]        = h;
    uint32_t* b1 = state.shadowBlock1;
    std::fill(std::begin(state.shadowBlock1), std::end(state.shadowBlock1), 0u);
    for (uint32_t i = 0; i < 3; ++i)
        WriteFloat(b1[i], description->eye[i]);
    // Tells the shaders that there is no earlier frame yet. It has to be read before the flag is
    // dropped at the end of this function.
    b1[3] = state.firstShadowsDispatch != 0 ? 1u : 0u;
    b1[4] = w;
    b1[5] = h;
    WriteFloat(b1[6], 1.0f / static_cast<float>(w));
    WriteFloat(b1[7], 1.0f / static_cast<float>(h));
    WriteFloat(b1[8], description->motionVectorScale[0]);
    WriteFloat(b1[9], description->motionVectorScale[1]);
    WriteFloat(b1[10], description->normalsUnpackMul);
    WriteFloat(b1[11], description->normalsUnpackAdd);
    WriteMatrix(b1 + 12, description->projectionInverse);
    WriteMatrix(b1 + 28, description->reprojectionMatrix);
    WriteMatrix(b1 + 44, description->viewProjectionInverse);

    JobSources jobs;
    // Refills all three blocks on each call because shadowBlock2 is written only after the first
    // two passes are scheduled. Table slots must be set before calling it, as the current entries
    // are what the pass is given.
    const auto schedule = [&](uint32_t pass, uint32_t groupsX, uint32_t groupsY) {
        SetBlock(jobs.blocks[0], state.shadowBlock0);
        SetBlock(jobs.blocks[1], state.shadowBlock1);
        SetBlock(jobs.blocks[2], state.shadowBlock2);
        jobs.sources = { &backend, srv, kResourceCount, uav, kResourceCount, jobs.blocks.data(), 3 };
        result       = FirstFailure(result, ScheduleDispatch(jobs.sources, state.pipelines[pass], groupsX, groupsY));
    };
    // One group covers 32 x 16 pixels, which is 4 x 4 tiles of 8 x 4. A 1920 x 1080 window needs
    // 60 x 68 groups, against 240 x 270 for the later passes at one group per tile.
    schedule(LUM_DENOISER_PASS_SHADOWS_PREPARE, (w + 31) / 32, (h + 15) / 16);

    const bool even = (description->frameIndex & 1u) == 0;
    // Even frames read Moments0 and write Moments1, odd frames the reverse, so frame 7 reads what
    // frame 6 wrote. The index must change parity between dispatches: two even frames in a row
    // would read older moments.
    srv[13]         = even ? srv[11] : srv[12];
    uav[14]         = even ? uav[12] : uav[11];
    schedule(LUM_DENOISER_PASS_SHADOWS_TILE_CLASSIFICATION, (w + 7) / 8, (h + 3) / 4);
    // The next dispatch reprojects against this frame's depth.
    result = FirstFailure(result, Copy(backend, srv[5], srv[9]));

    uint32_t* b2 = state.shadowBlock2;
    WriteMatrix(b2, description->projectionInverse);
    WriteFloat(b2[16], 1.0f / static_cast<float>(w));
    WriteFloat(b2[17], 1.0f / static_cast<float>(h));
    WriteFloat(b2[18], description->normalsUnpackMul);
    WriteFloat(b2[19], description->normalsUnpackAdd);
    b2[20] = w;
    b2[21] = h;
    WriteFloat(b2[22], description->depthSimilaritySigma);
    // Every word of this block is assigned here, so unlike the larger one it needs no clearing
    // first.
    b2[23] = 0;

    // Filter 0 reads Scratch0 and writes Scratch1. Nothing later in this dispatch writes Scratch1,
    // so this once-filtered result survives as the next dispatch's history.
    srv[19] = srv[15];
    uav[17] = uav[16];
    schedule(LUM_DENOISER_PASS_SHADOWS_FILTER_0, (w + 7) / 8, (h + 3) / 4);
    // The direction flips: the history just written is now the input, and Scratch0 can be
    // overwritten because its reprojection result has been used.
    srv[19] = srv[16];
    uav[17] = uav[15];
    schedule(LUM_DENOISER_PASS_SHADOWS_FILTER_1, (w + 7) / 8, (h + 3) / 4);
    // The last pass reads Scratch0 again, with the caller's shadow mask output bound at uav[20].
    srv[19] = srv[15];
    schedule(LUM_DENOISER_PASS_SHADOWS_FILTER_2, (w + 7) / 8, (h + 3) / 4);

    // Runs even if an earlier step failed, and the first error is still the one returned.
    result                     = FirstFailure(result, ExecuteAndRelease(backend, description->commandList, id));
    state.firstShadowsDispatch = 0;
    return result;
}

// Runs reproject, prefilter and temporal resolve with group counts read from the caller's indirect
// argument buffer, then copies the result out and saves this frame's inputs as history.
LumErrorCode lumDenoiserContextDispatchReflections(LumDenoiserContext* context, const LumDenoiserReflectionsDispatchDescription* description)
{
    const LumErrorCode checked = CheckDispatch(context, description, LUM_DENOISER_REFLECTIONS);
    if (checked != LUM_OK)
        return checked;
    DenoiserContextPrivate& state   = Private(context);
    LumInterface&           backend = state.description.backendInterface;
    LumResourceInternal*    srv     = state.srvResources;
    LumResourceInternal*    uav     = state.uavResources;
    const uint32_t          id      = state.effectContextId;
    const uint32_t          w       = state.description.windowSize[0];
    const uint32_t          h       = state.description.windowSize[1];
    // Selects the half of the sample count and average radiance pairs to read; the other half is
    // written.
    const uint32_t          b       = description->frameIndex & 1u;

    LumErrorCode result = LUM_OK;
    if (state.firstReflectionsDispatch != 0)
    {
        // Clears both halves of each pair, since either may be read first depending on the parity
        // of the starting frame index.
        for (uint32_t clear : { 39u, 40u, 41u, 42u, 43u })
            result = FirstFailure(result, ClearToZero(backend, uav[clear]));
        // Can be dropped at once, because unlike in the shadow mode no constant depends on it.
        state.firstReflectionsDispatch = 0;
    }

    // A and B radiance take ids 35 and 36, and A and B variance 37 and 38. These are storage
    // slots; the shaders see them through ids 25, 26 and 27, which are pointed at them below.
    const std::pair<const LumResource*, uint32_t> registrations[] = {
        { &description->depthHierarchy, 21 },     { &description->motionVectors, 22 }, { &description->normal, 23 },
        { &description->radianceA, 35 },          { &description->radianceB, 36 },     { &description->varianceA, 37 },
        { &description->varianceB, 38 },          { &description->extractedRoughness, 31 }, { &description->denoiserTileList, 10 },
        { &description->indirectArgumentsBuffer, 44 }, { &description->output, 24 },
    };
    for (const auto& [resource, target] : registrations)
        result = FirstFailure(result, backend.fpRegisterResource(&backend, resource, id, &srv[target]));
    // Registration filled only the srv table, so resources that may also be bound for writing are
    // mirrored. Slot 44 is needed there as the source of the indirect arguments.
    for (uint32_t copied : { 10u, 31u, 35u, 36u, 37u, 38u, 44u })
        uav[copied] = srv[copied];
    // With frame index 6, b is 0: counts are read from 39 and written to 40, averages read from 41
    // and written to 42. Frame 7 swaps both, so it reads what frame 6 wrote.
    const LumResourceInternal sampleCount[2]     = { srv[39], srv[40] };
    const LumResourceInternal averageRadiance[2] = { srv[41], srv[42] };
    // Bindings for the reproject pass: radiance A as input, radiance B as history, variance read
    // from B and written to A.
    srv[25] = srv[35];
    srv[26] = srv[36];
    srv[27] = srv[38];
    srv[28] = sampleCount[b];
    srv[29] = averageRadiance[b];
    uav[25] = srv[36];
    uav[27] = srv[37];
    uav[28] = sampleCount[1 - b];
    uav[29] = averageRadiance[1 - b];

    // Forgetting the history means forgetting how much of it there is, too: the sample counts go
    // with the average radiance.
    if (description->reset)
        for (uint32_t clear : { 39u, 40u, 41u, 42u })
            result = FirstFailure(result, ClearToZero(backend, uav[clear]));

    uint32_t* words = state.reflectionBlock;
    std::fill(std::begin(state.reflectionBlock), std::end(state.reflectionBlock), 0u);
    WriteMatrix(words, description->invProjection);
    WriteMatrix(words + 16, description->invView);
    WriteMatrix(words + 32, description->prevViewProjection);
    words[48] = w;
    words[49] = h;
    WriteFloat(words[50], 1.0f / static_cast<float>(w));
    WriteFloat(words[51], 1.0f / static_cast<float>(h));
    WriteFloat(words[52], description->motionVectorScale[0]);
    WriteFloat(words[53], description->motionVectorScale[1]);
    WriteFloat(words[54], description->normalsUnpackMul);
    WriteFloat(words[55], description->normalsUnpackAdd);
    words[56] = description->isRoughnessPerceptual ? 1u : 0u;
    WriteFloat(words[57], description->temporalStabilityFactor);
    WriteFloat(words[58], description->roughnessThreshold);

    // One block filled once is enough, as all three passes share the same constants. The sources
    // point at the tables themselves, so slot changes between passes need no rebuild.
    JobSources jobs;
    SetBlock(jobs.blocks[0], state.reflectionBlock);
    jobs.sources        = { &backend, srv, kResourceCount, uav, kResourceCount, jobs.blocks.data(), 1 };
    const auto schedule = [&](uint32_t pass) {
        result = FirstFailure(result, ScheduleIndirectDispatch(jobs.sources, state.pipelines[pass], &uav[44], LUM_DENOISER_INDIRECT_ARGUMENTS_OFFSET));
    };
    schedule(LUM_DENOISER_PASS_REFLECTIONS_REPROJECT);
    // Variance now flows from A to B, so the prefilter reads what reproject wrote. Radiance still
    // goes from A to B.
    srv[27] = srv[37];
    uav[27] = srv[38];
    schedule(LUM_DENOISER_PASS_REFLECTIONS_PREFILTER);
    // Both pairs flip so that the resolve pass reads the prefiltered B textures and leaves its
    // final radiance and variance in A.
    srv[25] = srv[36];
    uav[25] = srv[35];
    srv[27] = srv[38];
    uav[27] = srv[37];
    schedule(LUM_DENOISER_PASS_REFLECTIONS_RESOLVE_TEMPORAL);

    // Radiance A holds the resolved image at this point. The output is reached only by this copy,
    // which is why it was never mirrored into the uav table.
    result = FirstFailure(result, Copy(backend, srv[35], srv[24]));
    // The normal, roughness and depth histories are replaced only after all three passes are
    // scheduled. Moving these copies earlier would have the passes compare the current frame with
    // itself.
    result = FirstFailure(result, Copy(backend, srv[23], srv[33]));
    result = FirstFailure(result, Copy(backend, srv[31], srv[34]));
    result = FirstFailure(result, Copy(backend, srv[21], srv[32]));
    return FirstFailure(result, ExecuteAndRelease(backend, description->commandList, id));
}
