/*
 * Runs a one-pass compute effect from an input image to an output image through the callbacks of a
 * backend interface. Create copies the caller's description, opens a backend context and builds
 * the pipeline; dispatch registers the two images, fills eight constant words and a job, and has
 * the backend execute it; destroy releases the pipeline and the context. The state lives inside
 * the caller's LumLensContext block, and its created flag, set as the last step of creation,
 * decides whether dispatch and destroy may call the backend. Resource indices serve a single
 * dispatch and are reset after it.
 */
#include "lum_lens.h"

#include "lum_effect_helpers.h"

#include <cstring>
#include <iterator>

namespace
{
    constexpr uint32_t kResourceCount      = 3; // indexed by the resource identifiers
    constexpr uint32_t kConstantWords      = 8;
    constexpr uint32_t kGroupSize          = 8; // the shader's 8 x 8 threads

    constexpr LumBindingName kSrvTextureNames[]     = { { LUM_LENS_RESOURCE_IDENTIFIER_INPUT_TEXTURE, u"r_input_texture" } };
    constexpr LumBindingName kUavTextureNames[]     = { { LUM_LENS_RESOURCE_IDENTIFIER_OUTPUT_TEXTURE, u"rw_output_texture" } };
    constexpr LumBindingName kConstantBufferNames[] = { { LUM_LENS_CONSTANTBUFFER_IDENTIFIER_LENS, u"cbLens" } };
    // The tables are matched by position; a null entry with count 0 keeps the place of a binding
    // kind this pass does not use.
    constexpr LumBindingNameTables kBindingNames    = { { kSrvTextureNames, std::size(kSrvTextureNames) },
                                                        { nullptr, 0 },
                                                        { kUavTextureNames, std::size(kUavTextureNames) },
                                                        { nullptr, 0 },
                                                        { kConstantBufferNames, std::size(kConstantBufferNames) } };

    // Overlays the caller's opaque block, so it must stay plain data that can be zeroed with
    // memset.
    struct LensContextPrivate
    {
        LumLensContextDescription description;
        uint32_t                  effectContextId;
        LumDevice                 device; // copied from the interface
        bool                      created;
        LumDeviceCapabilities     capabilities;
        LumPipelineState          pipeline;
        LumResourceInternal       srvResources[kResourceCount];
        LumResourceInternal       uavResources[kResourceCount];
        LumConstantBuffer         constants;
    };
    static_assert(sizeof(LensContextPrivate) <= sizeof(LumLensContext), "the private state must fit the public block");
    static_assert(alignof(LensContextPrivate) <= alignof(LumLensContext), "the public block must be aligned for the private state");

    LensContextPrivate& Private(LumLensContext* context) { return *reinterpret_cast<LensContextPrivate*>(context); }

    void ClearResourceIds(LensContextPrivate& state)
    {
        for (uint32_t i = 0; i < kResourceCount; ++i)
        {
            state.srvResources[i] = LUM_RESOURCE_NONE;
            state.uavResources[i] = LUM_RESOURCE_NONE;
        }
    }

    uint32_t PermutationOptions(const LumLensContextDescription& description, const LumDeviceCapabilities& capabilities)
    {
        uint32_t options = 0;
        // Wave64 needs a device that offers a range of lane counts from 32 to 64 and shader model
        // 6.6 or later; with a fixed count of 32 the option stays off.
        if (capabilities.waveLaneCountMin == 32 && capabilities.waveLaneCountMax == 64 &&
            capabilities.minimumSupportedShaderModel >= LUM_SHADER_MODEL_6_6)
            options |= LUM_LENS_SHADER_PERMUTATION_FORCE_WAVE64;
        // 16-bit floats need both the caller's request and device support, so a request on a
        // device without them is dropped without an error.
        if (description.floatPrecision == LUM_LENS_FLOAT_PRECISION_16BIT && capabilities.fp16Supported)
            options |= LUM_LENS_SHADER_PERMUTATION_ALLOW_FP16;
        return options;
    }

    // Copies the bit pattern, since the constants are raw 32-bit words: 1.0f is stored as
    // 0x3F800000, where an assignment would convert it to 1.
    void WriteFloat(uint32_t& word, float value) { std::memcpy(&word, &value, sizeof(float)); }
}

LumErrorCode lumLensContextCreate(LumLensContext* context, const LumLensContextDescription* description)
{
    if (context == nullptr || description == nullptr)
        return LUM_ERROR_INVALID_POINTER;
    // Clearing before the interface check leaves a refused context with created false, so
    // destroying it does nothing. It also means a live context must be destroyed before it is
    // created again, or its backend handles are lost.
    std::memset(context, 0, sizeof(LumLensContext));
    const LumErrorCode interfaceCheck = CheckEffectInterface(description->backendInterface, LUM_NEEDS_RESOURCE_DESCRIPTION);
    if (interfaceCheck != LUM_OK)
        return interfaceCheck;

    LensContextPrivate& state       = Private(context);
    state.description               = *description;
    // Refers to the copy inside the state, so the caller's interface record need not outlive this
    // call.
    LumInterface& backend           = state.description.backendInterface;
    state.constants.num32BitEntries = kConstantWords;

    LumErrorCode result = backend.fpCreateBackendContext(&backend, &state.effectContextId);
    if (result != LUM_OK)
    {
        std::memset(&state, 0, sizeof(state));
        return result;
    }
    result = backend.fpGetDeviceCapabilities(&backend, &state.capabilities);
    if (result != LUM_OK)
    {
        // The backend context goes first, since clearing the state also wipes the interface and
        // the id this call needs.
        backend.fpDestroyBackendContext(&backend, state.effectContextId);
        std::memset(&state, 0, sizeof(state));
        return result;
    }
    ClearResourceIds(state);

    const LumSamplerDescription      sampler  = { LUM_FILTER_TYPE_MINMAGMIP_LINEAR, LUM_ADDRESS_MODE_CLAMP, LUM_ADDRESS_MODE_CLAMP,
                                                  LUM_ADDRESS_MODE_CLAMP, LUM_BIND_STAGE_COMPUTE };
    const LumRootConstantDescription constant = { kConstantWords, LUM_BIND_STAGE_COMPUTE };
    LumPipelineDescription           pipelineDescription = {};
    pipelineDescription.contextFlags      = state.description.flags;
    pipelineDescription.samplers          = &sampler;
    pipelineDescription.samplerCount      = 1;
    pipelineDescription.rootConstants     = &constant;
    pipelineDescription.rootConstantCount = 1;
    lumora::detail::CopyName(pipelineDescription.name, u"LENS-MAIN");
    pipelineDescription.stage            = LUM_BIND_STAGE_COMPUTE;
    pipelineDescription.indirectWorkload = 0;

    result = backend.fpCreatePipeline(&backend, LUM_EFFECT_LENS, LUM_LENS_PASS_MAIN, PermutationOptions(state.description, state.capabilities),
                                      &pipelineDescription, state.effectContextId, &state.pipeline);
    if (result != LUM_OK)
    {
        backend.fpDestroyBackendContext(&backend, state.effectContextId);
        std::memset(&state, 0, sizeof(state));
        return result;
    }
    // A binding the tables do not name stays unbound; the pipeline is still usable.
    PatchResourceBindings(&state.pipeline, kBindingNames);
    state.device  = backend.device;
    state.created = true;
    return LUM_OK;
}

LumErrorCode lumLensContextDispatch(LumLensContext* context, const LumLensDispatchDescription* description)
{
    if (context == nullptr || description == nullptr)
        return LUM_ERROR_INVALID_POINTER;
    LensContextPrivate& state = Private(context);
    if (!state.created || state.device == nullptr)
        return LUM_ERROR_NULL_DEVICE;
    // A null image would register as index 0, which names another resource in a backend.
    if (description->input.resource == nullptr || description->output.resource == nullptr)
        return LUM_ERROR_INVALID_POINTER;
    // The shader reads and writes plain 2D views.
    if (description->input.description.depth > 1 || (description->input.description.usage & LUM_RESOURCE_USAGE_ARRAYVIEW) != 0 ||
        description->output.description.depth > 1 || (description->output.description.usage & LUM_RESOURCE_USAGE_ARRAYVIEW) != 0)
        return LUM_ERROR_INVALID_ARGUMENT;
    LumInterface& backend = state.description.backendInterface;

    backend.fpRegisterResource(&backend, &description->input, state.effectContextId,
                               &state.srvResources[LUM_LENS_RESOURCE_IDENTIFIER_INPUT_TEXTURE]);
    backend.fpRegisterResource(&backend, &description->output, state.effectContextId,
                               &state.uavResources[LUM_LENS_RESOURCE_IDENTIFIER_OUTPUT_TEXTURE]);
    // Asks the backend rather than the caller for the description, so the layer count comes from
    // what was registered; a depth of 0 counts as one layer.
    const LumResourceDescription input =
        backend.fpGetResourceDescription(&backend, state.srvResources[LUM_LENS_RESOURCE_IDENTIFIER_INPUT_TEXTURE]);
    const uint32_t layers = input.depth > 0 ? input.depth : 1;

    const uint32_t width  = description->renderSize[0];
    const uint32_t height = description->renderSize[1];
    uint32_t*      words  = state.constants.data;
    // The word order is the layout the shader's cbLens expects, so a change here needs the same
    // change in the shader.
    WriteFloat(words[0], description->grainScale);
    WriteFloat(words[1], description->grainAmount);
    words[2] = description->grainSeed;
    words[3] = 0;
    // Half the render size, rounded down: 1919 gives 959.
    words[4] = width / 2;
    words[5] = height / 2;
    WriteFloat(words[6], description->chromAb);
    WriteFloat(words[7], description->vignette);

    const LumEffectJobSources sources = { &backend, state.srvResources, kResourceCount, state.uavResources, kResourceCount, &state.constants, 1 };
    LumGpuJobDescription      job     = {};
    job.jobType                       = LUM_GPU_JOB_COMPUTE;
    LumComputeJobDescription& compute = job.computeJobDescriptor;
    compute.pipeline                  = state.pipeline;
    // Rounds up so that a partial tile at the edge still gets a group: 1080 rows give 135 groups
    // and 1081 give 136. A zero size gives zero groups.
    compute.dimensions[0]             = (width + kGroupSize - 1) / kGroupSize;
    compute.dimensions[1]             = (height + kGroupSize - 1) / kGroupSize;
    compute.dimensions[2]             = layers;
    // If the bindings can't be filled the job isn't scheduled, but ExecuteAndRelease still runs
    // because the two images are already registered.
    if (FillComputeJobBindings(sources, state.pipeline, &compute) == LUM_OK)
        backend.fpScheduleGpuJob(&backend, &job);
    const LumErrorCode result = ExecuteAndRelease(backend, description->commandList, state.effectContextId);
    ClearResourceIds(state);
    return result;
}

LumErrorCode lumLensContextDestroy(LumLensContext* context)
{
    if (context == nullptr)
        return LUM_ERROR_INVALID_POINTER;
    LensContextPrivate& state = Private(context);
    // Never created, already destroyed or a zeroed block: nothing to release and no backend to call.
    if (!state.created)
        return LUM_OK;
    LumInterface& backend = state.description.backendInterface;
    // The pipeline is released while the backend context still exists, because the release needs
    // its id.
    ReleaseEffectPipeline(&backend, &state.pipeline, state.effectContextId);
    ClearResourceIds(state);
    backend.fpDestroyBackendContext(&backend, state.effectContextId);
    // Clears created as well, so a second destroy returns LUM_OK without calling the backend.
    std::memset(&state, 0, sizeof(state));
    return LUM_OK;
}
