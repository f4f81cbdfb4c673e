/*
 * Turns a colour image and a motion image into an image with one shading rate per screen tile,
 * using a single compute pass. Creation checks the backend interface, opens a backend context and
 * builds the pipeline; a dispatch registers its three images, fills the constants, schedules one
 * job, then executes and releases; destruction gives the pipeline and the backend context back.
 * All state lives inside the caller's opaque LumVrsContext block, so create must come before
 * dispatch and destroy before the block's memory goes. A creation that fails after its pointer
 * checks leaves a zeroed block, which dispatch refuses and destroy accepts.
 */
#include "lum_vrs.h"

#include "lum_effect_helpers.h"

#include <cstring>
#include <iterator>

namespace
{
    constexpr uint32_t kSlotCount     = 4; // indexed by the resource identifiers
    // The length of the shader's constant block. The root constant description, the entry count of
    // the buffer and words[0] to words[6] in the dispatch have to agree with it.
    constexpr uint32_t kConstantWords = 7;

    constexpr LumBindingName kSrvTextureNames[]     = { { LUM_VRS_RESOURCE_IDENTIFIER_INPUT_COLOR, u"r_input_color" },
                                                        { LUM_VRS_RESOURCE_IDENTIFIER_INPUT_VELOCITY, u"r_input_velocity" } };
    constexpr LumBindingName kUavTextureNames[]     = { { LUM_VRS_RESOURCE_IDENTIFIER_OUTPUT_IMAGE, u"rw_vrsimage_output" } };
    constexpr LumBindingName kConstantBufferNames[] = { { LUM_VRS_CONSTANTBUFFER_IDENTIFIER_VRS, u"cbVRS" } };
    // The two null tables are binding kinds this effect has none of; they hold their places
    // because the position of a table gives its kind.
    constexpr LumBindingNameTables kBindingNames    = { { kSrvTextureNames, std::size(kSrvTextureNames) },
                                                        { nullptr, 0 },
                                                        { kUavTextureNames, std::size(kUavTextureNames) },
                                                        { nullptr, 0 },
                                                        { kConstantBufferNames, std::size(kConstantBufferNames) } };

    // A context is live exactly while device is set: creation sets it last, destruction zeroes
    // the block.
    struct VrsContextPrivate
    {
        LumVrsContextDescription description;
        uint32_t                 effectContextId;
        LumConstantBuffer        constants;
        LumDevice                device;
        LumDeviceCapabilities    capabilities;
        LumPipelineState         pipeline;
        LumResourceInternal      srvResources[kSlotCount];
        LumResourceInternal      uavResources[kSlotCount];
    };
    // Private() casts the public block to this type, so a field that outgrows the block has to
    // stop the build instead of writing past the caller's memory.
    static_assert(sizeof(VrsContextPrivate) <= sizeof(LumVrsContext), "the private state must fit the public block");
    static_assert(alignof(VrsContextPrivate) <= alignof(LumVrsContext), "the public block must be aligned for the private state");

    VrsContextPrivate& Private(LumVrsContext* context) { return *reinterpret_cast<VrsContextPrivate*>(context); }

    bool IsTileSize(uint32_t tileSize) { return tileSize == 8 || tileSize == 16 || tileSize == 32; }

    // Combines independent bits into the key of one shader permutation. A tile size other than 8,
    // 16 or 32 adds no tile bit.
    uint32_t PermutationOptions(const LumVrsContextDescription& description, const LumDeviceCapabilities& capabilities)
    {
        uint32_t options = 0;
        if ((description.flags & LUM_VRS_ALLOW_ADDITIONAL_SHADING_RATES) != 0)
            options |= LUM_VRS_SHADER_PERMUTATION_ADDITIONAL_SHADING_RATES;
        // Both lane counts must match exactly: a device that reports 64 to 64 lanes does not get
        // this bit, nor does a 32 to 64 device below shader model 6.6.
        if (capabilities.waveLaneCountMin == 32 && capabilities.waveLaneCountMax == 64 &&
            capabilities.minimumSupportedShaderModel >= LUM_SHADER_MODEL_6_6)
            options |= LUM_VRS_SHADER_PERMUTATION_FORCE_WAVE64;
        if (description.shadingRateImageTileSize == 8)
            options |= LUM_VRS_SHADER_PERMUTATION_TILE_SIZE_8;
        else if (description.shadingRateImageTileSize == 16)
            options |= LUM_VRS_SHADER_PERMUTATION_TILE_SIZE_16;
        else if (description.shadingRateImageTileSize == 32)
            options |= LUM_VRS_SHADER_PERMUTATION_TILE_SIZE_32;
        return options;
    }

    // Copies the bit pattern. A plain assignment would convert the value, turning 0.015 into 0.
    void WriteFloat(uint32_t& word, float value) { std::memcpy(&word, &value, sizeof(float)); }
}

// Divides with rounding up, so a partly covered tile at the right or bottom edge gets a texel:
// 1080 rows at tile size 16 give (1080 + 15) / 16 = 68. All checks come before the first write, so
// a refused call leaves both outputs alone. A zero render size shares the error code of a null
// pointer.
LumErrorCode lumVrsGetImageSizeFromeRenderResolution(uint32_t* outWidth, uint32_t* outHeight, uint32_t renderWidth, uint32_t renderHeight,
                                                     uint32_t tileSize)
{
    if (outWidth == nullptr || outHeight == nullptr || renderWidth == 0 || renderHeight == 0)
        return LUM_ERROR_INVALID_POINTER;
    if (!IsTileSize(tileSize))
        return LUM_ERROR_INVALID_ARGUMENT;
    *outWidth  = (renderWidth + tileSize - 1) / tileSize;
    *outHeight = (renderHeight + tileSize - 1) / tileSize;
    return LUM_OK;
}

LumErrorCode lumVrsContextCreate(LumVrsContext* context, const LumVrsContextDescription* description)
{
    if (context == nullptr || description == nullptr)
        return LUM_ERROR_INVALID_POINTER;
    // Clears the whole public block before the interface check, so that even a refused interface
    // leaves device null. A live context must be destroyed first, as its handles are overwritten
    // here.
    std::memset(context, 0, sizeof(LumVrsContext));
    const LumErrorCode interfaceCheck = CheckEffectInterface(description->backendInterface, 0);
    if (interfaceCheck != LUM_OK)
        return interfaceCheck;

    VrsContextPrivate& state        = Private(context);
    state.description               = *description;
    // Refers to the copy inside the context, so later calls do not depend on the caller's
    // description staying alive.
    LumInterface& backend           = state.description.backendInterface;
    state.constants.num32BitEntries = kConstantWords;

    LumErrorCode result = backend.fpCreateBackendContext(&backend, &state.effectContextId);
    if (result != LUM_OK)
    {
        // No backend context exists yet, so clearing the state is all the undoing needed.
        std::memset(&state, 0, sizeof(state));
        return result;
    }
    result = backend.fpGetDeviceCapabilities(&backend, &state.capabilities);
    if (result == LUM_OK)
    {
        // Asked again for the wave-64 decision, as a backend may answer per call.
        LumDeviceCapabilities capabilities = {};
        result                             = backend.fpGetDeviceCapabilities(&backend, &capabilities);
        if (result == LUM_OK)
        {
            // The pipeline description points at this local, which therefore has to live until
            // fpCreatePipeline returns.
            const LumRootConstantDescription constant            = { kConstantWords, LUM_BIND_STAGE_COMPUTE };
            LumPipelineDescription           pipelineDescription = {};
            pipelineDescription.contextFlags      = state.description.flags;
            pipelineDescription.rootConstants     = &constant;
            pipelineDescription.rootConstantCount = 1;
            pipelineDescription.stage             = 0;
            pipelineDescription.indirectWorkload  = 0;
            result = backend.fpCreatePipeline(&backend, LUM_EFFECT_VRS, LUM_VRS_PASS_IMAGE, PermutationOptions(state.description, capabilities),
                                              &pipelineDescription, state.effectContextId, &state.pipeline);
        }
    }
    // Reached when either capability query or the pipeline failed. The backend context exists by
    // now and is closed before the memset wipes the interface and the id that this call needs.
    if (result != LUM_OK)
    {
        backend.fpDestroyBackendContext(&backend, state.effectContextId);
        std::memset(&state, 0, sizeof(state));
        return result;
    }
    // A binding the tables do not name stays unbound; the pipeline is still usable.
    PatchResourceBindings(&state.pipeline, kBindingNames);
    state.device = backend.device;
    return LUM_OK;
}

LumErrorCode lumVrsContextDispatch(LumVrsContext* context, const LumVrsDispatchDescription* description)
{
    if (context == nullptr || description == nullptr)
        return LUM_ERROR_INVALID_POINTER;
    VrsContextPrivate& state = Private(context);
    // Catches a failed creation and a destroyed context before any backend function pointer is
    // used.
    if (state.device == nullptr)
        return LUM_ERROR_NULL_DEVICE;
    // The shader's footprint is fixed by the context's tile size; another size here would size
    // the groups for tiles the shader does not write.
    const uint32_t tileSize = description->tileSize;
    if (!IsTileSize(tileSize) || tileSize != state.description.shadingRateImageTileSize)
        return LUM_ERROR_INVALID_ARGUMENT;
    LumInterface& backend = state.description.backendInterface;

    backend.fpRegisterResource(&backend, &description->historyColor, state.effectContextId,
                               &state.srvResources[LUM_VRS_RESOURCE_IDENTIFIER_INPUT_COLOR]);
    backend.fpRegisterResource(&backend, &description->motionVectors, state.effectContextId,
                               &state.srvResources[LUM_VRS_RESOURCE_IDENTIFIER_INPUT_VELOCITY]);
    backend.fpRegisterResource(&backend, &description->output, state.effectContextId,
                               &state.uavResources[LUM_VRS_RESOURCE_IDENTIFIER_OUTPUT_IMAGE]);

    const uint32_t width  = description->renderSize[0];
    const uint32_t height = description->renderSize[1];
    // Starts from the number of tiles, rounded up. Tile sizes 16 and 32 without additional rates
    // keep this count, one group per tile.
    uint32_t       groupsX = (width + tileSize - 1) / tileSize;
    uint32_t       groupsY = (height + tileSize - 1) / tileSize;
    // Tiles are turned back into pixels before rounding to 32, so the area includes the whole last
    // tile. For 33 x 9 at tile size 16 there are 3 x 1 tiles, 48 x 16 pixels, and (48 + 31) >> 5 =
    // 2 by (16 + 31) >> 5 = 1 groups.
    if ((state.description.flags & LUM_VRS_ALLOW_ADDITIONAL_SHADING_RATES) != 0)
    {
        // One group per 32 x 32 pixels.
        groupsX = (groupsX * tileSize + 31) >> 5;
        groupsY = (groupsY * tileSize + 31) >> 5;
    }
    else if (tileSize == 8)
    {
        // One group per 2 x 2 tiles.
        groupsX = (groupsX + 1) >> 1;
        // An odd count rounds up: 1080 rows make 135 tiles, and (135 + 1) >> 1 = 68 groups.
        groupsY = (groupsY + 1) >> 1;
    }

    // The order is the layout of the constant block: four floats stored as bits, then three plain
    // integers.
    uint32_t* words = state.constants.data;
    WriteFloat(words[0], description->motionVectorScale[0]);
    WriteFloat(words[1], description->motionVectorScale[1]);
    WriteFloat(words[2], description->varianceCutoff);
    WriteFloat(words[3], description->motionFactor);
    words[4] = width;
    words[5] = height;
    words[6] = tileSize;

    const LumEffectJobSources sources = { &backend, state.srvResources, kSlotCount, state.uavResources, kSlotCount, &state.constants, 1 };
    LumGpuJobDescription      job     = {};
    job.jobType                       = LUM_GPU_JOB_COMPUTE;
    LumComputeJobDescription& compute = job.computeJobDescriptor;
    compute.pipeline                  = state.pipeline;
    compute.dimensions[0]             = groupsX;
    compute.dimensions[1]             = groupsY;
    compute.dimensions[2]             = 1;
    // Execution and release follow even when the bindings could not be filled and no job was
    // scheduled, so the images registered above do not stay registered.
    if (FillComputeJobBindings(sources, state.pipeline, &compute) == LUM_OK)
        backend.fpScheduleGpuJob(&backend, &job);
    ExecuteAndRelease(backend, description->commandList, state.effectContextId);
    return LUM_OK;
}

LumErrorCode lumVrsContextDestroy(LumVrsContext* context)
{
    if (context == nullptr)
        return LUM_ERROR_INVALID_POINTER;
    VrsContextPrivate& state = Private(context);
    // Never created, already destroyed or a zeroed block: nothing to release and no backend to call.
    if (state.device == nullptr)
        return LUM_OK;
    LumInterface& backend = state.description.backendInterface;
    // The pipeline goes before the backend context it was created in. The memset comes last
    // because both calls still read the interface and the id from the state, and it makes a second
    // destroy return early.
    ReleaseEffectPipeline(&backend, &state.pipeline, state.effectContextId);
    backend.fpDestroyBackendContext(&backend, state.effectContextId);
    std::memset(&state, 0, sizeof(state));
    return LUM_OK;
}
