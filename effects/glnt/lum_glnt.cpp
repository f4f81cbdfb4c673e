/*
 * Runs a reflection effect on a pluggable GPU backend: five compute passes build a depth
 * hierarchy, classify tiles, prepare noise and indirect arguments and trace rays, then an embedded
 * denoiser produces the output. Create makes the internal resources, the pipelines and the
 * denoiser inside one caller-owned block, and any failure undoes what was made. Each dispatch
 * registers the caller's textures in slots 1 to 8, points the radiance and variance aliases at one
 * of two alternating sets, records and executes the passes, and unregisters at the end. The
 * resource tables are indexed by identifier and shared by the binding names, the job builders and
 * the denoiser inputs. Create must succeed before a dispatch, and the frame index kept in the
 * constants selects the set.
 */
#include "lum_glnt.h"

#include "glnt_internal.h"
#include "lum_effect_helpers.h"
#include "lum_sampler_tables.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace
{
    // Resource tables are indexed directly by identifier, so they have this many slots even though
    // some identifiers have no resource of their own.
    constexpr uint32_t kResourceCount = LUM_GLNT_RESOURCE_IDENTIFIER_COUNT;
    constexpr uint32_t kWords         = LUM_GLNT_CONSTANT_WORDS;

    // The number is the slot in the SRV table from which the binding is filled. An identifier can
    // also appear among the UAV names and lead to another resource there: 12 reads the previous
    // variance through r_variance and writes the new one through rw_variance.
    constexpr LumBindingName kSrvTextureNames[] = {
        { 1, u"r_input_color" },           { 2, u"r_input_depth" },
        { 3, u"r_input_motion_vectors" },  { 4, u"r_input_normal" },
        { 5, u"r_input_material_parameters" }, { 6, u"r_input_environment_map" },
        { 7, u"r_input_brdf_texture" },    { 9, u"r_depth_hierarchy" },
        { 10, u"r_radiance" },             { 11, u"r_radiance_history" },
        { 12, u"r_variance" },             { 17, u"r_extracted_roughness" },
        { 22, u"r_sobol_buffer" },         { 24, u"r_scrambling_tile_buffer" },
        { 25, u"r_blue_noise_texture" },
    };
    constexpr LumBindingName kUavTextureNames[] = {
        { 9, u"rw_depth_hierarchy" }, { 10, u"rw_radiance" }, { 12, u"rw_variance" },
        { 17, u"rw_extracted_roughness" }, { 25, u"rw_blue_noise_texture" },
    };
    // These buffers are bound only as storage; the table of read-only buffer names below is left
    // empty.
    constexpr LumBindingName kUavBufferNames[] = {
        { 13, u"rw_ray_list" }, { 14, u"rw_denoiser_tile_list" }, { 15, u"rw_ray_counter" },
        { 16, u"rw_intersection_pass_indirect_args" }, { 26, u"rw_dwn_global_atomic" },
    };
    constexpr LumBindingName kConstantBufferNames[] = { { LUM_GLNT_CONSTANTBUFFER_IDENTIFIER_GLNT, u"cbGLNT" } };
    constexpr LumBindingNameTables kBindingNames = {
        { kSrvTextureNames, std::size(kSrvTextureNames) }, { nullptr, 0 },
        { kUavTextureNames, std::size(kUavTextureNames) }, { kUavBufferNames, std::size(kUavBufferNames) },
        { kConstantBufferNames, std::size(kConstantBufferNames) },
    };

    // Indexed by pass number in CreatePipelines, so the order must follow the pass identifiers.
    constexpr const LumChar* kPassNames[LUM_GLNT_PASS_COUNT] = {
        u"GLNT-DEPTH_DOWNSAMPLE", u"GLNT-CLASSIFY_TILES", u"GLNT-PREPARE_BLUE_NOISE_TEXTURE", u"GLNT-PREPARE_INDIRECT_ARGS", u"GLNT-INTERSECTION",
    };

    // Tells DescriptionOf whether a size follows the creation render size or comes from the table
    // entry itself.
    enum class Extent
    {
        Window,     // W x H texels
        WindowList, // W x H x 4 bytes
        Fixed,
    };

    // One row per resource that the effect creates. For buffers the description's width carries
    // bytes and its height carries the stride, which is why the two fields below have double
    // meanings.
    struct InternalResource
    {
        uint32_t         id;
        const LumChar*   name;
        LumResourceType  type;
        LumSurfaceFormat format;
        Extent           extent;
        uint32_t         width; // Fixed: texels, or bytes of a buffer
        uint32_t         height; // Fixed: texels, or the stride of a buffer
        LumResourceUsage usage;
    };

    // Four 32-bit words: the live ray and tile counts, then their snapshots.
    constexpr uint32_t kRayCounterBytes   = 16;
    // Room for six 32-bit words. The intersection dispatch reads its arguments from offset 0, and
    // the same buffer is handed to the denoiser.
    constexpr uint32_t kIndirectArgsBytes = 24;
    // One 32-bit word: the counter is used as a 32-bit atomic.
    constexpr uint32_t kAtomicCounterBytes = 4;

    // The rows are not dense in the identifier: 10 to 12 are missing because they are aliases set
    // at each dispatch, so look a resource up by its id, not by its position here. Radiance and
    // variance come in pairs so that one can be read as history while the other is written.
    constexpr InternalResource kResources[] = {
        { 9, u"GLNT_DepthHierarchy", LUM_RESOURCE_TYPE_TEXTURE2D, LUM_SURFACE_FORMAT_R32_FLOAT, Extent::Window, 0, 0, LUM_RESOURCE_USAGE_UAV },
        { 13, u"GLNT_RayList", LUM_RESOURCE_TYPE_BUFFER, LUM_SURFACE_FORMAT_R32_UINT, Extent::WindowList, 0, 4, LUM_RESOURCE_USAGE_UAV },
        { 14, u"GLNT_DenoiserTileList", LUM_RESOURCE_TYPE_BUFFER, LUM_SURFACE_FORMAT_R32_UINT, Extent::WindowList, 0, 4, LUM_RESOURCE_USAGE_UAV },
        { 15, u"GLNT_RayCounter", LUM_RESOURCE_TYPE_BUFFER, LUM_SURFACE_FORMAT_R8_UNORM, Extent::Fixed, kRayCounterBytes, 4, LUM_RESOURCE_USAGE_UAV },
        { 16, u"GLNT_IntersectionPassIndirectArgs", LUM_RESOURCE_TYPE_BUFFER, LUM_SURFACE_FORMAT_R8_UNORM, Extent::Fixed, kIndirectArgsBytes, 4,
          LUM_RESOURCE_USAGE_UAV | LUM_RESOURCE_USAGE_INDIRECT },
        { 17, u"GLNT_ExtractedRoughness", LUM_RESOURCE_TYPE_TEXTURE2D, LUM_SURFACE_FORMAT_R8_UNORM, Extent::Window, 0, 0, LUM_RESOURCE_USAGE_UAV },
        { 18, u"GLNT_Radiance0", LUM_RESOURCE_TYPE_TEXTURE2D, LUM_SURFACE_FORMAT_R16G16B16A16_FLOAT, Extent::Window, 0, 0, LUM_RESOURCE_USAGE_UAV },
        { 19, u"GLNT_Radiance1", LUM_RESOURCE_TYPE_TEXTURE2D, LUM_SURFACE_FORMAT_R16G16B16A16_FLOAT, Extent::Window, 0, 0, LUM_RESOURCE_USAGE_UAV },
        { 20, u"GLNT_Variance0", LUM_RESOURCE_TYPE_TEXTURE2D, LUM_SURFACE_FORMAT_R16_FLOAT, Extent::Window, 0, 0, LUM_RESOURCE_USAGE_UAV },
        { 21, u"GLNT_Variance1", LUM_RESOURCE_TYPE_TEXTURE2D, LUM_SURFACE_FORMAT_R16_FLOAT, Extent::Window, 0, 0, LUM_RESOURCE_USAGE_UAV },
        { 22, u"GLNT_SobolBuffer", LUM_RESOURCE_TYPE_TEXTURE2D, LUM_SURFACE_FORMAT_R32_UINT, Extent::Fixed, 256, 256, LUM_RESOURCE_USAGE_READ_ONLY },
        { 24, u"GLNT_ScramblingTileBuffer", LUM_RESOURCE_TYPE_TEXTURE2D, LUM_SURFACE_FORMAT_R32_UINT, Extent::Fixed, 512, 256, LUM_RESOURCE_USAGE_READ_ONLY },
        { 25, u"GLNT_BlueNoiseTexture", LUM_RESOURCE_TYPE_TEXTURE2D, LUM_SURFACE_FORMAT_R8G8_UNORM, Extent::Fixed, 128, 128, LUM_RESOURCE_USAGE_UAV },
        { 26, u"GLNT_DwnAtomicCounter", LUM_RESOURCE_TYPE_BUFFER, LUM_SURFACE_FORMAT_R32_UINT, Extent::Fixed, kAtomicCounterBytes, 4, LUM_RESOURCE_USAGE_UAV },
    };

    // Source for the zeroed counters; it must stay at least as long as the largest of them, the
    // 16-byte ray counter.
    constexpr uint8_t kZeroBytes[16] = {};

    // Lives inside the caller's public block, with no allocation of its own. All zero bytes means
    // nothing is held, which lets ReleaseAll work from the flags and indices at any stage of
    // creation.
    struct GlntContextPrivate
    {
        // Own copy of the creation settings. Its backend interface serves the effect's own backend
        // calls, and its render size is the upper limit for later dispatches.
        LumGlntContextDescription description;
        uint32_t                  effectContextId;
        // Rebuilt for each dispatch except for the frame index word, which is the only state
        // carried from frame to frame here.
        uint32_t                  constants[kWords];
        LumDevice                 device; // set last: a context without it is not usable
        LumDeviceCapabilities     capabilities;
        LumPipelineState          pipelines[LUM_GLNT_PASS_COUNT];
        LumDenoiserContext        denoiser;
        // Slots 1 to 8 hold the current registrations and 10 to 12 the aliases, both rewritten by
        // each dispatch; the created resources keep their slots.
        LumResourceInternal       srvResources[kResourceCount];
        LumResourceInternal       uavResources[kResourceCount];
        LumConstantBuffer         jobConstants;
        // Kept apart from the SRV table because that one also holds registered inputs and aliases.
        // Releasing from it would free caller resources and release the radiance and variance
        // textures twice.
        LumResourceInternal       createdResources[kResourceCount]; // what destroy releases
        uint32_t                  pipelineMade; // bit per pass
        // Tells destroy whether there is anything to release, and ReleaseAll whether the backend
        // context must be destroyed.
        uint8_t                   backendContextMade;
        uint8_t                   denoiserMade;
    };
    static_assert(sizeof(GlntContextPrivate) <= sizeof(LumGlntContext), "the private state must fit the public block");
    static_assert(alignof(GlntContextPrivate) <= alignof(LumGlntContext), "the public block must be aligned for the private state");

    // A plain reinterpretation without checks: test the pointer for null first, and rely on the
    // two assertions above for size and alignment.
    GlntContextPrivate& Private(LumGlntContext* context) { return *reinterpret_cast<GlntContextPrivate*>(context); }

    // Copies the bit pattern without converting the value, so 1.0f is stored as 0x3F800000 and the
    // shader can read the word as a float.
    void WriteFloat(uint32_t& word, float value) { std::memcpy(&word, &value, sizeof(float)); }

    // Both lane limits must match exactly: a device reporting 32 to 64 lanes qualifies, one
    // reporting 64 to 64 or 16 to 64 does not. Shader model 6.6 is where HLSL gained the attribute
    // that fixes a shader's wave size.
    bool HasWave64(const LumDeviceCapabilities& capabilities)
    {
        return capabilities.waveLaneCountMin == 32 && capabilities.waveLaneCountMax == 64 &&
               capabilities.minimumSupportedShaderModel >= LUM_SHADER_MODEL_6_6;
    }

    // Turns a table row into a backend description. w and h are the creation render size, so later
    // frames that run smaller use only part of these resources.
    LumResourceDescription DescriptionOf(const InternalResource& resource, uint32_t w, uint32_t h)
    {
        LumResourceDescription description = {};
        description.type                   = resource.type;
        description.format                 = resource.format;
        description.usage                  = resource.usage;
        const bool buffer                  = resource.type == LUM_RESOURCE_TYPE_BUFFER;
        description.depth                  = buffer ? 0u : 1u;
        description.mipCount               = 1;
        switch (resource.extent)
        {
        case Extent::Window:
            description.width  = w;
            description.height = h;
            // The hierarchy is the only resource with more than one mip; the others keep the count
            // of 1 set above.
            if (resource.id == LUM_GLNT_RESOURCE_IDENTIFIER_DEPTH_HIERARCHY)
                description.mipCount = lumora::glnt::DepthHierarchyMips(w, h);
            break;
        case Extent::WindowList:
            // One 32-bit entry per pixel, so the list cannot overflow at one entry for each pixel:
            // 1920 x 1080 gives 8,294,400 bytes. The product fits 32 bits while w x h stays below
            // 2^30.
            description.width  = w * h * 4;
            description.height = resource.height;
            break;
        case Extent::Fixed:
            description.width  = resource.width;
            description.height = resource.height;
            break;
        }
        return description;
    }

    // Attaches start contents to the four resources that need them and leaves the request
    // untouched for the rest. The pointers refer to static tables, so they outlive the call. An
    // identifier added here must be added to HasInitialData too, or its upload resource is not
    // released.
    void InitialData(uint32_t id, LumCreateResourceDescription& create)
    {
        switch (id)
        {
        case LUM_GLNT_RESOURCE_IDENTIFIER_SOBOL_BUFFER:
            create.initData     = kLumSobolTable;
            create.initDataSize = sizeof(kLumSobolTable);
            break;
        case LUM_GLNT_RESOURCE_IDENTIFIER_SCRAMBLING_TILE:
            create.initData     = kLumScramblingTile;
            create.initDataSize = sizeof(kLumScramblingTile);
            break;
        // The classifier appends to the live counts and they are zeroed only after it has run, so
        // the first frame depends on this zero start.
        case LUM_GLNT_RESOURCE_IDENTIFIER_RAY_COUNTER:
            create.initData     = kZeroBytes;
            create.initDataSize = kRayCounterBytes;
            break;
        case LUM_GLNT_RESOURCE_IDENTIFIER_DWN_ATOMIC_COUNTER:
            create.initData     = kZeroBytes;
            create.initDataSize = kAtomicCounterBytes;
            break;
        default:
            break;
        }
    }

    // Mirrors the cases of InitialData, so that ReleaseAll knows which resources have an upload
    // resource beside them.
    bool HasInitialData(uint32_t id)
    {
        return id == LUM_GLNT_RESOURCE_IDENTIFIER_SOBOL_BUFFER || id == LUM_GLNT_RESOURCE_IDENTIFIER_SCRAMBLING_TILE ||
               id == LUM_GLNT_RESOURCE_IDENTIFIER_RAY_COUNTER || id == LUM_GLNT_RESOURCE_IDENTIFIER_DWN_ATOMIC_COUNTER;
    }

    // Creates the table's resources in order and stops at the first failure. What was made by then
    // is already recorded, so the caller can release it with ReleaseAll.
    LumErrorCode CreateResources(GlntContextPrivate& state)
    {
        LumInterface&  backend = state.description.backendInterface;
        const uint32_t w       = state.description.renderSize[0];
        const uint32_t h       = state.description.renderSize[1];
        for (const InternalResource& resource : kResources)
        {
            LumCreateResourceDescription create = {};
            create.heapType                     = LUM_HEAP_TYPE_DEFAULT;
            create.resourceDescription          = DescriptionOf(resource, w, h);
            // Resources that passes write start in the unordered-access state; the two read-only
            // sampler tables start ready for compute reads.
            create.initialState = (resource.usage & LUM_RESOURCE_USAGE_UAV) != 0 ? LUM_RESOURCE_STATE_UNORDERED_ACCESS : LUM_RESOURCE_STATE_COMPUTE_READ;
            create.name         = resource.name;
            create.id           = resource.id;
            InitialData(resource.id, create);
            LumResourceInternal index  = 0;
            const LumErrorCode  result = backend.fpCreateResource(&backend, &create, state.effectContextId, &index);
            if (result != LUM_OK)
                return result;
            state.srvResources[resource.id]     = index;
            // Recorded only after success, so a slot still at zero means there is nothing to
            // release.
            state.createdResources[resource.id] = index;
        }
        // A created resource has one index for both kinds of access, so the UAV table starts as a
        // copy. Slots 1 to 8 and the aliases are still zero here and are filled at dispatch.
        std::copy(std::begin(state.srvResources), std::end(state.srvResources), std::begin(state.uavResources));
        state.jobConstants.num32BitEntries = kWords;
        return LUM_OK;
    }

    // Builds one pipeline per pass with shared samplers and root constants, choosing the shader
    // permutation from device capabilities and creation flags. It needs the capabilities already
    // queried, and stops at the first failure.
    LumErrorCode CreatePipelines(GlntContextPrivate& state)
    {
        LumInterface& backend = state.description.backendInterface;
        uint32_t      options = 0;
        if (state.capabilities.fp16Supported)
            options |= LUM_GLNT_SHADER_PERMUTATION_ALLOW_FP16;
        if ((state.description.flags & LUM_GLNT_ENABLE_DEPTH_INVERTED) != 0)
            options |= LUM_GLNT_SHADER_PERMUTATION_DEPTH_INVERTED;
        // The two samplers differ only in the third address mode, wrap against clamp.
        const LumSamplerDescription samplers[2] = {
            { LUM_FILTER_TYPE_MINMAGMIP_LINEAR, LUM_ADDRESS_MODE_CLAMP, LUM_ADDRESS_MODE_CLAMP, LUM_ADDRESS_MODE_WRAP, LUM_BIND_STAGE_COMPUTE },
            { LUM_FILTER_TYPE_MINMAGMIP_LINEAR, LUM_ADDRESS_MODE_CLAMP, LUM_ADDRESS_MODE_CLAMP, LUM_ADDRESS_MODE_CLAMP, LUM_BIND_STAGE_COMPUTE },
        };
        const LumRootConstantDescription constants = { kWords, LUM_BIND_STAGE_COMPUTE };
        for (uint32_t pass = 0; pass < LUM_GLNT_PASS_COUNT; ++pass)
        {
            LumPipelineDescription description = {};
            description.samplers               = samplers;
            description.samplerCount           = 2;
            description.rootConstants          = &constants;
            description.rootConstantCount      = 1;
            lumora::detail::CopyName(description.name, kPassNames[pass]);
            description.stage            = LUM_BIND_STAGE_COMPUTE;
            // Only the intersection pass takes its group counts from a buffer; the other four are
            // dispatched with counts known on the CPU.
            description.indirectWorkload = pass == LUM_GLNT_PASS_INTERSECTION ? 1u : 0u;
            // The depth downsample is kept out of the 64-lane permutation even on devices that
            // support it.
            const uint32_t passOptions =
                options | (pass != LUM_GLNT_PASS_DEPTH_DOWNSAMPLE && HasWave64(state.capabilities) ? LUM_GLNT_SHADER_PERMUTATION_FORCE_WAVE64 : 0u);
            const LumErrorCode result =
                backend.fpCreatePipeline(&backend, LUM_EFFECT_GLNT, pass, passOptions, &description, state.effectContextId, &state.pipelines[pass]);
            if (result != LUM_OK)
                return result;
            // Marks the pipeline as owned as soon as it exists, so a failure in a later pass still
            // releases this one. Pass 2, for example, sets bit value 4.
            state.pipelineMade |= 1u << pass;
            // The table build checks every binding name against these tables.
            PatchResourceBindings(&state.pipelines[pass], kBindingNames);
        }
        return LUM_OK;
    }

    // Releases whatever exists, in part-made and complete contexts alike. The backend context goes
    // last because the other releases use its id, and the block is wiped only afterwards because
    // the backend reference points into it.
    void ReleaseAll(GlntContextPrivate& state)
    {
        LumInterface& backend = state.description.backendInterface;
        for (uint32_t pass = 0; pass < LUM_GLNT_PASS_COUNT; ++pass)
            if ((state.pipelineMade & (1u << pass)) != 0)
                ReleaseEffectPipeline(&backend, &state.pipelines[pass], state.effectContextId);
        for (uint32_t id = 0; id < kResourceCount; ++id)
        {
            // Zero marks a slot that was never filled, which covers the unused identifiers, the
            // aliases and resources not reached before a failure.
            if (state.createdResources[id] <= 0)
                continue;
            if (HasInitialData(id))
                ReleaseEffectUploadResource(&backend, state.createdResources[id]);
            ReleaseEffectResource(&backend, state.createdResources[id]);
        }
        if (state.denoiserMade != 0)
            lumDenoiserContextDestroy(&state.denoiser);
        if (state.backendContextMade != 0)
            backend.fpDestroyBackendContext(&backend, state.effectContextId);
        // Clears handles and flags together, so a second destroy finds no backend context and
        // returns without releasing anything twice.
        std::memset(&state, 0, sizeof(state));
    }

    // Lays out the constant block word by word in the order the shaders expect. It also zeroes the
    // frame index, so the caller must save that word beforehand and put it back afterwards.
    void FillConstants(GlntContextPrivate& state, const LumGlntDispatchDescription& d, uint32_t w, uint32_t h)
    {
        uint32_t* words = state.constants;
        std::fill(std::begin(state.constants), std::end(state.constants), 0u);
        const float* matrices[6] = { d.invViewProjection, d.projection, d.invProjection, d.view, d.invView, d.prevViewProjection };
        // Six matrices of 16 words fill words 0 to 95; the third, invProjection, starts at word
        // 32. They are copied in the caller's element order, without a transpose.
        for (uint32_t m = 0; m < 6; ++m)
            std::memcpy(words + 16 * m, matrices[m], 16 * sizeof(float));
        words[96] = w;
        words[97] = h;
        WriteFloat(words[98], 1.0f / static_cast<float>(w));
        WriteFloat(words[99], 1.0f / static_cast<float>(h));
        WriteFloat(words[100], d.normalsUnpackMul);
        // Reduced to 0 or 1, since the word is a full 32-bit value on the shader side.
        WriteFloat(words[101], d.normalsUnpackAdd);
        words[102] = d.roughnessChannel;
        words[103] = d.isRoughnessPerceptual ? 1u : 0u;
        WriteFloat(words[104], d.iblFactor);
        WriteFloat(words[105], d.temporalStabilityFactor);
        WriteFloat(words[106], d.depthBufferThickness);
        WriteFloat(words[107], d.roughnessThreshold);
        WriteFloat(words[108], d.temporalVarianceThreshold);
        // words[109] is the frame index, kept between dispatches.
        words[110] = d.maxTraversalIterations;
        words[111] = d.minTraversalOccupancy;
        words[112] = d.mostDetailedMip;
        words[113] = d.samplesPerQuad;
        words[114] = d.temporalVarianceGuidedTracingEnabled ? 1u : 0u;
    }

    // Falls between words 108 and 110 of FillConstants. The same word is the shader's frame index
    // and the CPU's record of it between dispatches.
    constexpr uint32_t kFrameIndexWord = 109;

    // Checks of a dispatch, then the derived render size.
    LumErrorCode CheckDispatch(LumGlntContext* context, const LumGlntDispatchDescription* description, uint32_t& w, uint32_t& h)
    {
        if (context == nullptr || description == nullptr)
            return LUM_ERROR_INVALID_POINTER;
        const GlntContextPrivate& state = Private(context);
        // Each axis falls back on its own: a render size of 1280 x 0 with a 1280 x 720 color
        // texture gives 1280 x 720. Both outputs are written before the range test, so use them
        // only when the result is LUM_OK.
        w = description->renderSize[0] != 0 ? description->renderSize[0] : description->color.description.width;
        h = description->renderSize[1] != 0 ? description->renderSize[1] : description->color.description.height;
        // Also for a size taken from color: the internal resources have the creation size.
        if (w > state.description.renderSize[0] || h > state.description.renderSize[1])
            return LUM_ERROR_OUT_OF_RANGE;
        // This comes after the size test, and a zeroed block has a creation size of 0. A nonzero
        // size on such a block is therefore reported as out of range, and only a size of 0 x 0
        // reaches this error.
        if (state.device == nullptr)
            return LUM_ERROR_NULL_DEVICE;
        return LUM_OK;
    }

    // Steps 1 to 7 of a frame: clears, registrations, aliases, constants, the five passes and their
    // execution. The registrations stay until the caller unregisters.
    void RecordPasses(GlntContextPrivate& state, const LumGlntDispatchDescription& d, uint32_t w, uint32_t h)
    {
        LumInterface&        backend    = state.description.backendInterface;
        LumResourceInternal* srv        = state.srvResources;
        LumResourceInternal* uav        = state.uavResources;
        const uint32_t       id         = state.effectContextId;
        // Must be read before FillConstants, which clears the word.
        const uint32_t       frameIndex = state.constants[kFrameIndexWord];

        // The first frame has no history, so both radiance and both variance textures are cleared
        // before a pass can read them. The loop relies on their four identifiers being
        // consecutive.
        if (frameIndex == 0)
            for (uint32_t clear = LUM_GLNT_RESOURCE_IDENTIFIER_RADIANCE_0; clear <= LUM_GLNT_RESOURCE_IDENTIFIER_VARIANCE_1; ++clear)
            {
                LumGpuJobDescription job      = {};
                job.jobType                   = LUM_GPU_JOB_CLEAR_FLOAT;
                job.clearJobDescriptor.target = uav[clear];
                backend.fpScheduleGpuJob(&backend, &job);
            }

        // The order is the identifier order: entry 0 goes to slot 1, color, and entry 7 to slot 8,
        // the output. The output has no name in the binding tables, so the five passes do not bind
        // it; it is registered for the denoiser.
        const LumResource* registered[8] = { &d.color, &d.depth, &d.motionVectors, &d.normal, &d.materialParameters, &d.environmentMap, &d.brdfTexture, &d.output };
        for (uint32_t i = 0; i < 8; ++i)
        {
            backend.fpRegisterResource(&backend, registered[i], id, &srv[1 + i]);
            uav[1 + i] = srv[1 + i];
        }

        // The lowest bit of the frame index swaps the pairs. Frame 0 writes radiance 1 and
        // variance 1 and reads radiance 0 and variance 0 as history; frame 1 does the reverse, so
        // it reads what frame 0 wrote.
        const uint32_t b = frameIndex & 1u;
        srv[LUM_GLNT_RESOURCE_IDENTIFIER_RADIANCE]         = srv[LUM_GLNT_RESOURCE_IDENTIFIER_RADIANCE_0 + (1 - b)];
        uav[LUM_GLNT_RESOURCE_IDENTIFIER_RADIANCE]         = srv[LUM_GLNT_RESOURCE_IDENTIFIER_RADIANCE_0 + (1 - b)];
        srv[LUM_GLNT_RESOURCE_IDENTIFIER_RADIANCE_HISTORY] = srv[LUM_GLNT_RESOURCE_IDENTIFIER_RADIANCE_0 + b];
        // Unlike radiance, whose SRV and UAV slots name the same texture, the variance slots
        // differ: the SRV is last frame's texture and the UAV is the one written now.
        srv[LUM_GLNT_RESOURCE_IDENTIFIER_VARIANCE]         = srv[LUM_GLNT_RESOURCE_IDENTIFIER_VARIANCE_0 + b];
        uav[LUM_GLNT_RESOURCE_IDENTIFIER_VARIANCE]         = srv[LUM_GLNT_RESOURCE_IDENTIFIER_VARIANCE_0 + (1 - b)];

        FillConstants(state, d, w, h);
        // Restores the word that FillConstants has just zeroed. It has to happen before the copy
        // below, or the shaders would see frame 0 each time.
        state.constants[kFrameIndexWord] = frameIndex;
        std::copy(std::begin(state.constants), std::end(state.constants), state.jobConstants.data);
        state.jobConstants.num32BitEntries = kWords;

        // Refers to the live tables and constants, so the registrations, aliases and constants
        // above must be in place before jobs are built from it.
        const LumEffectJobSources sources = { &backend, srv, kResourceCount, uav, kResourceCount, &state.jobConstants, 1 };
        // The hierarchy's storage bindings are one per mip: the job builder that fills arrays.
        const auto direct = [&](uint32_t pass, uint32_t x, uint32_t y) {
            LumGpuJobDescription job      = {};
            job.jobType                   = LUM_GPU_JOB_COMPUTE;
            job.computeJobDescriptor.pipeline = state.pipelines[pass];
            job.computeJobDescriptor.dimensions[0] = x;
            job.computeJobDescriptor.dimensions[1] = y;
            job.computeJobDescriptor.dimensions[2] = 1;
            // A job is scheduled only when its bindings could be filled; otherwise that pass is
            // left out of the frame.
            if (FillComputeJobBindings(sources, state.pipelines[pass], &job.computeJobDescriptor) == LUM_OK)
                backend.fpScheduleGpuJob(&backend, &job);
        };
        // Rounds up so that partial groups at the edges are covered: at 64 pixels per group, 1920
        // x 1080 needs 30 x 17 groups.
        direct(LUM_GLNT_PASS_DEPTH_DOWNSAMPLE, (w + 63) / 64, (h + 63) / 64);
        // The same rounding with 8 x 8 pixel tiles: 1920 x 1080 gives 240 x 135 groups.
        direct(LUM_GLNT_PASS_CLASSIFY_TILES, (w + 7) / 8, (h + 7) / 8);
        // Independent of the render size: the noise texture is a fixed 128 x 128, so each of the
        // 16 x 16 groups accounts for 8 x 8 texels.
        direct(LUM_GLNT_PASS_PREPARE_BLUE_NOISE_TEXTURE, 16, 16);
        // One group is enough to turn the counters into dispatch arguments. It must follow the
        // classifier, which produces the counts, and precede the intersection, which reads the
        // arguments.
        direct(LUM_GLNT_PASS_PREPARE_INDIRECT_ARGS, 1, 1);
        ScheduleIndirectDispatch(sources, state.pipelines[LUM_GLNT_PASS_INTERSECTION], &uav[LUM_GLNT_RESOURCE_IDENTIFIER_INTERSECTION_PASS_INDIRECT_ARGS], 0);
        backend.fpExecuteGpuJobs(&backend, d.commandList);
    }
}

namespace lumora::glnt
{
    // Doubles a power of two until it reaches the longer side, then applies the limit: 1920 x 1080
    // needs 2^11 = 2048, so 11 mips before the limit, while 1024 x 1024 gives 10 and ends at 2 x
    // 2. The 64-bit shift and the bound of 32 keep the loop defined for the largest 32-bit sizes.
    uint32_t DepthHierarchyMips(uint32_t width, uint32_t height)
    {
        const uint32_t largest = std::max(width, height);
        uint32_t       levels  = 0;
        while (levels < 32 && (uint64_t(1) << levels) < largest)
            ++levels; // ceil(log2(largest))
        return std::min(levels, LUM_GLNT_MAX_DEPTH_HIERARCHY_MIPS);
    }

    // Because the frame index stays put, repeated calls use the same pair of textures, and at
    // index 0 they clear the history again each time.
    LumErrorCode DispatchPasses(LumGlntContext* context, const LumGlntDispatchDescription* description)
    {
        uint32_t           w = 0, h = 0;
        const LumErrorCode checked = CheckDispatch(context, description, w, h);
        if (checked != LUM_OK)
            return checked;
        GlntContextPrivate& state = Private(context);
        RecordPasses(state, *description, w, h);
        LumInterface& backend = state.description.backendInterface;
        backend.fpUnregisterResources(&backend, description->commandList, state.effectContextId);
        return LUM_OK;
    }

    // Looks in the SRV table, so the variance alias returns the history texture and not the one
    // just written.
    LumResource InternalResource(LumGlntContext* context, uint32_t id)
    {
        if (context == nullptr || id >= kResourceCount)
            return {};
        GlntContextPrivate& state = Private(context);
        if (state.device == nullptr)
            return {};
        LumInterface& backend = state.description.backendInterface;
        return backend.fpGetResource(&backend, state.srvResources[id]);
    }
}

// Builds the context in stages, each running only if the one before succeeded. Do not call it on a
// live context: the block is wiped first, which would lose the handles it holds.
LumErrorCode lumGlntContextCreate(LumGlntContext* context, const LumGlntContextDescription* description)
{
    if (context == nullptr || description == nullptr)
        return LUM_ERROR_INVALID_POINTER;
    // Done before the interface check, so a context refused there is already zeroed and can be
    // passed to destroy.
    std::memset(context, 0, sizeof(LumGlntContext));
    const LumErrorCode interfaceCheck = CheckEffectInterface(description->backendInterface, LUM_NEEDS_RESOURCE_CREATION | LUM_NEEDS_RESOURCE_DESCRIPTION | LUM_NEEDS_RESOURCE_LOOKUP);
    if (interfaceCheck != LUM_OK)
        return interfaceCheck;

    GlntContextPrivate& state = Private(context);
    // Later calls go through this copy of the interface, and the reference below points into the
    // context, not into the caller's description.
    state.description         = *description;
    LumInterface& backend     = state.description.backendInterface;

    LumErrorCode result = backend.fpCreateBackendContext(&backend, &state.effectContextId);
    if (result == LUM_OK)
    {
        // Set before the capability query, so that a failure there still destroys the backend
        // context.
        state.backendContextMade = 1;
        result                   = backend.fpGetDeviceCapabilities(&backend, &state.capabilities);
    }
    if (result == LUM_OK)
        result = CreateResources(state);
    if (result == LUM_OK)
        result = CreatePipelines(state);
    if (result == LUM_OK)
    {
        LumDenoiserContextDescription denoiser = {};
        denoiser.flags                         = LUM_DENOISER_REFLECTIONS;
        // The denoiser is sized like the internal resources, which makes the creation size the
        // limit for both.
        denoiser.windowSize[0]                 = description->renderSize[0];
        denoiser.windowSize[1]                 = description->renderSize[1];
        denoiser.normalsHistoryBufferFormat    = description->normalsHistoryBufferFormat;
        denoiser.backendInterface              = description->backendInterface;
        // Without its denoiser the effect never writes its output: a failure is the effect's.
        result = lumDenoiserContextCreate(&state.denoiser, &denoiser);
        // Set only on success, so ReleaseAll does not destroy a denoiser whose creation failed.
        if (result == LUM_OK)
            state.denoiserMade = 1;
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

// Does the work of DispatchPasses, then runs the denoiser on the results and advances the frame.
// The registrations stay alive until the denoiser has been recorded, because its inputs are looked
// up through them.
LumErrorCode lumGlntContextDispatch(LumGlntContext* context, const LumGlntDispatchDescription* description)
{
    uint32_t           w = 0, h = 0;
    const LumErrorCode checked = CheckDispatch(context, description, w, h);
    if (checked != LUM_OK)
        return checked;
    GlntContextPrivate&  state      = Private(context);
    LumInterface&        backend    = state.description.backendInterface;
    // These point into the context, so the lookups below see the registrations and aliases that
    // RecordPasses writes after this line.
    const LumResourceInternal* srv  = state.srvResources;
    const LumResourceInternal* uav  = state.uavResources;
    // Taken once for the whole frame, so the denoiser gets the same index that the passes used.
    const uint32_t       frameIndex = state.constants[kFrameIndexWord];
    RecordPasses(state, *description, w, h);

    const auto resource = [&](LumResourceInternal index) { return backend.fpGetResource(&backend, index); };
    LumDenoiserReflectionsDispatchDescription denoise = {};
    denoise.commandList             = description->commandList;
    denoise.depthHierarchy          = resource(srv[LUM_GLNT_RESOURCE_IDENTIFIER_DEPTH_HIERARCHY]);
    denoise.motionVectors           = resource(srv[LUM_GLNT_RESOURCE_IDENTIFIER_INPUT_MOTION_VECTORS]);
    denoise.normal                  = resource(srv[LUM_GLNT_RESOURCE_IDENTIFIER_INPUT_NORMAL]);
    // A is the radiance written this frame and B the history, matching the parity chosen in
    // RecordPasses.
    denoise.radianceA               = resource(srv[LUM_GLNT_RESOURCE_IDENTIFIER_RADIANCE]);
    denoise.radianceB               = resource(srv[LUM_GLNT_RESOURCE_IDENTIFIER_RADIANCE_HISTORY]);
    // Taken from the UAV table on purpose: this frame's variance is found only there, as the SRV
    // slot names last frame's. Using the SRV slot for both would give the denoiser the same
    // texture twice.
    denoise.varianceA               = resource(uav[LUM_GLNT_RESOURCE_IDENTIFIER_VARIANCE]);
    denoise.varianceB               = resource(srv[LUM_GLNT_RESOURCE_IDENTIFIER_VARIANCE]);
    denoise.extractedRoughness      = resource(srv[LUM_GLNT_RESOURCE_IDENTIFIER_EXTRACTED_ROUGHNESS]);
    denoise.denoiserTileList        = resource(srv[LUM_GLNT_RESOURCE_IDENTIFIER_DENOISER_TILE_LIST]);
    denoise.indirectArgumentsBuffer = resource(srv[LUM_GLNT_RESOURCE_IDENTIFIER_INTERSECTION_PASS_INDIRECT_ARGS]);
    denoise.output                  = resource(srv[LUM_GLNT_RESOURCE_IDENTIFIER_OUTPUT]);
    // The size this frame runs at, also when the description leaves it to color.
    denoise.renderSize[0]        = w;
    denoise.renderSize[1]        = h;
    denoise.motionVectorScale[0] = description->motionVectorScale[0];
    denoise.motionVectorScale[1] = description->motionVectorScale[1];
    std::memcpy(denoise.invProjection, description->invProjection, sizeof(denoise.invProjection));
    std::memcpy(denoise.invView, description->invView, sizeof(denoise.invView));
    std::memcpy(denoise.prevViewProjection, description->prevViewProjection, sizeof(denoise.prevViewProjection));
    denoise.normalsUnpackMul        = description->normalsUnpackMul;
    denoise.normalsUnpackAdd        = description->normalsUnpackAdd;
    denoise.isRoughnessPerceptual   = description->isRoughnessPerceptual;
    denoise.temporalStabilityFactor = description->temporalStabilityFactor;
    denoise.roughnessThreshold      = description->roughnessThreshold;
    denoise.frameIndex              = frameIndex;
    lumDenoiserContextDispatchReflections(&state.denoiser, &denoise);

    // Advancing the index makes this frame's textures the history of the next one. It comes after
    // the passes and the denoiser, which both depend on the old value.
    state.constants[kFrameIndexWord] = frameIndex + 1;
    // Slots 1 to 8 keep their old indices after this, but the next dispatch overwrites them before
    // using them.
    backend.fpUnregisterResources(&backend, description->commandList, state.effectContextId);
    return LUM_OK;
}

// Accepts a block in any state that create or destroy leaves behind, and also a zeroed one. A
// block with arbitrary contents is not valid input, since the flag tested below would be
// meaningless.
LumErrorCode lumGlntContextDestroy(LumGlntContext* context)
{
    if (context == nullptr)
        return LUM_ERROR_INVALID_POINTER;
    GlntContextPrivate& state = Private(context);
    // A block never created, zeroed or already destroyed holds nothing to release.
    if (state.backendContextMade == 0)
        return LUM_OK;
    ReleaseAll(state);
    return LUM_OK;
}
