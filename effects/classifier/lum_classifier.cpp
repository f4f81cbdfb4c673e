/*
 * Sorts pixels into shadow or reflection ray work on the GPU, from the host side. Creation copies
 * the caller's description into a private state laid over the public context block, opens a
 * backend context and builds a compute pipeline chosen by the flags. A dispatch registers its
 * resources in tables indexed by resource identifier, writes its constant block word by word,
 * schedules one compute job and has the backend execute it. Tables, constants and pipeline share
 * that state, so a context must be created before a dispatch and destroyed to give its backend
 * objects back.
 */
#include "lum_classifier.h"

#include "lum_effect_helpers.h"

#include <cfloat>
#include <cstring>
#include <iterator>

namespace
{
    // Length of the two handle tables in the context. A resource identifier is used directly as an
    // index into them, so an identifier must stay below this count.
    constexpr uint32_t kSlotCount      = LUM_CLASSIFIER_RESOURCE_IDENTIFIER_COUNT;
    // The shadow maps take this many consecutive identifiers from SHADOW_MAP_0 on. The dispatch
    // relies on that when it adds the cascade index to the first identifier.
    constexpr uint32_t kShadowMapCount = 4;

    // These pairs tie a shader variable name to the slot its resource is registered in. The
    // shadow-map array has one entry, for its first element; the shadow job reaches the later
    // elements by adding the array index to that identifier.
    constexpr LumBindingName kSrvTextureNames[] = {
        { LUM_CLASSIFIER_RESOURCE_IDENTIFIER_INPUT_DEPTH, u"r_input_depth" },
        { LUM_CLASSIFIER_RESOURCE_IDENTIFIER_INPUT_NORMAL, u"r_input_normal" },
        { LUM_CLASSIFIER_RESOURCE_IDENTIFIER_SHADOW_MAP_0, u"r_input_shadowMap" },
        { LUM_CLASSIFIER_RESOURCE_IDENTIFIER_INPUT_MOTION_VECTORS, u"r_input_motion_vectors" },
        { LUM_CLASSIFIER_RESOURCE_IDENTIFIER_INPUT_MATERIAL_PARAMETERS, u"r_input_material_parameters" },
        { LUM_CLASSIFIER_RESOURCE_IDENTIFIER_INPUT_ENVIRONMENT_MAP, u"r_input_environment_map" },
        { LUM_CLASSIFIER_RESOURCE_IDENTIFIER_VARIANCE_HISTORY, u"r_variance_history" },
        { LUM_CLASSIFIER_RESOURCE_IDENTIFIER_HIT_COUNTER_HISTORY, u"r_hit_counter_history" },
    };
    // The work queue keeps one identifier for both its read and its write view. The two do not
    // collide, because read and write handles live in separate tables.
    constexpr LumBindingName kSrvBufferNames[] = { { LUM_CLASSIFIER_RESOURCE_IDENTIFIER_WORK_QUEUE, u"rsb_tiles" } };
    constexpr LumBindingName kUavTextureNames[] = {
        { LUM_CLASSIFIER_RESOURCE_IDENTIFIER_RAY_HIT, u"rwt2d_rayHitResults" },
        { LUM_CLASSIFIER_RESOURCE_IDENTIFIER_OUTPUT_COLOR, u"rwt2d_output" },
        { LUM_CLASSIFIER_RESOURCE_IDENTIFIER_HIT_COUNTER, u"rw_hit_counter" },
        { LUM_CLASSIFIER_RESOURCE_IDENTIFIER_EXTRACTED_ROUGHNESS, u"rw_extracted_roughness" },
        { LUM_CLASSIFIER_RESOURCE_IDENTIFIER_RADIANCE, u"rw_radiance" },
    };
    constexpr LumBindingName kUavBufferNames[] = {
        { LUM_CLASSIFIER_RESOURCE_IDENTIFIER_WORK_QUEUE, u"rwsb_tiles" },
        { LUM_CLASSIFIER_RESOURCE_IDENTIFIER_WORK_QUEUE_COUNTER, u"rwb_tileCount" },
        { LUM_CLASSIFIER_RESOURCE_IDENTIFIER_RAY_LIST, u"rw_ray_list" },
        { LUM_CLASSIFIER_RESOURCE_IDENTIFIER_HW_RAY_LIST, u"rw_hw_ray_list" },
        { LUM_CLASSIFIER_RESOURCE_IDENTIFIER_RAY_COUNTER, u"rw_ray_counter" },
        { LUM_CLASSIFIER_RESOURCE_IDENTIFIER_DENOISER_TILE_LIST, u"rw_denoiser_tile_list" },
    };
    // These identifiers also index the constants array of the context, so they have to stay 0 and
    // 1 in some order while that array has two elements.
    constexpr LumBindingName kConstantBufferNames[] = {
        { LUM_CLASSIFIER_CONSTANTBUFFER_IDENTIFIER_CLASSIFIER, u"cbClassifier" },
        { LUM_CLASSIFIER_CONSTANTBUFFER_IDENTIFIER_CLASSIFIER_REFLECTION, u"cbClassifierReflection" },
    };
    // The counts come from std::size, so a binding added to a table above is picked up here
    // without a second edit.
    constexpr LumBindingNameTables kBindingNames = { { kSrvTextureNames, std::size(kSrvTextureNames) },
                                                     { kSrvBufferNames, std::size(kSrvBufferNames) },
                                                     { kUavTextureNames, std::size(kUavTextureNames) },
                                                     { kUavBufferNames, std::size(kUavBufferNames) },
                                                     { kConstantBufferNames, std::size(kConstantBufferNames) } };

    // A context is live exactly while device is set: creation sets it last, destruction and a
    // failed creation zero the block.
    struct ClassifierContextPrivate
    {
        // Held by value, including the backend interface. Later calls go through this copy, so the
        // caller's description is not read again after creation.
        LumClassifierContextDescription description;
        // Handed out by fpCreateBackendContext. It is passed along with pipeline creation,
        // resource registration, execution and release, so those calls act on the same backend
        // context.
        uint32_t                        effectContextId;
        LumConstantBuffer               constants[2]; // by constant-block id: shadow, reflection
        LumDevice                       device;
        LumDeviceCapabilities           capabilities;
        LumPipelineState                shadowPipeline;
        LumPipelineState                reflectionPipeline;
        // Handles from fpRegisterResource, refreshed by each dispatch for the slots it uses. The
        // shadow job reads 0 as "nothing registered".
        LumResourceInternal             srvResources[kSlotCount];
        LumResourceInternal             uavResources[kSlotCount];
    };
    static_assert(sizeof(ClassifierContextPrivate) <= sizeof(LumClassifierContext), "the private state must fit the public block");
    static_assert(alignof(ClassifierContextPrivate) <= alignof(LumClassifierContext), "the public block must be aligned for the private state");
    // Callers allocate the public block themselves, so its size is part of the interface. A change
    // to it stops the build here instead of passing unnoticed.
    static_assert(sizeof(LumClassifierContext) == 66144);

    // Views the caller's opaque block as the private state. The size and alignment assertions
    // above are what make this cast fit, so they must hold for any field added to the state.
    ClassifierContextPrivate& Private(LumClassifierContext* context) { return *reinterpret_cast<ClassifierContextPrivate*>(context); }

    LumConstantBuffer& ShadowConstants(ClassifierContextPrivate& state)
    {
        return state.constants[LUM_CLASSIFIER_CONSTANTBUFFER_IDENTIFIER_CLASSIFIER];
    }
    LumConstantBuffer& ReflectionConstants(ClassifierContextPrivate& state)
    {
        return state.constants[LUM_CLASSIFIER_CONSTANTBUFFER_IDENTIFIER_CLASSIFIER_REFLECTION];
    }

    // Turns context flags and device capabilities into the bit set that selects a shader
    // permutation. Flags decide depth direction and shadow mode, capabilities decide wave size and
    // half precision.
    uint32_t PermutationOptions(LumClassifierContextFlags flags, const LumDeviceCapabilities& capabilities)
    {
        uint32_t options = 0;
        // Wave64 is forced on devices that report exactly 32 to 64 lanes and shader model 6.6 or
        // higher. A device reporting 64 to 64, or 16 to 64, does not get the bit.
        if (capabilities.waveLaneCountMin == 32 && capabilities.waveLaneCountMax == 64 &&
            capabilities.minimumSupportedShaderModel >= LUM_SHADER_MODEL_6_6)
            options |= LUM_CLASSIFIER_SHADER_PERMUTATION_FORCE_WAVE64;
        if (capabilities.fp16Supported)
            options |= LUM_CLASSIFIER_SHADER_PERMUTATION_ALLOW_FP16;
        if ((flags & LUM_CLASSIFIER_ENABLE_DEPTH_INVERTED) != 0)
            options |= LUM_CLASSIFIER_SHADER_PERMUTATION_DEPTH_INVERTED;
        // The classification mode counts only for the shadow pass. Mode 0 wins if both mode flags
        // are set, and with neither flag no mode bit is added.
        if ((flags & LUM_CLASSIFIER_SHADOW) != 0)
        {
            if ((flags & LUM_CLASSIFIER_CLASSIFICATION_MODE_0) != 0)
                options |= LUM_CLASSIFIER_SHADER_PERMUTATION_CLASSIFY_MODE_0;
            else if ((flags & LUM_CLASSIFIER_CLASSIFICATION_MODE_1) != 0)
                options |= LUM_CLASSIFIER_SHADER_PERMUTATION_CLASSIFY_MODE_1;
        }
        return options;
    }

    // Widens a narrow string character by character into a fixed array. At most LUM_NAME_LENGTH -
    // 1 characters are taken and the rest is filled with zeros, so the result is always
    // terminated, even for a name that is too long.
    void SetName(LumChar (&target)[LUM_NAME_LENGTH], const char* name)
    {
        size_t i = 0;
        for (; name[i] != 0 && i < LUM_NAME_LENGTH - 1; ++i)
            target[i] = static_cast<LumChar>(name[i]);
        for (; i < LUM_NAME_LENGTH; ++i)
            target[i] = 0;
    }

    // Stores the float's bit pattern in an integer word. A plain assignment would convert the
    // value instead, so that 0.5f would arrive in the shader as 0.
    void WriteFloat(uint32_t& word, float value) { std::memcpy(&word, &value, sizeof(float)); }

    // The count is in floats, not bytes. Both ranges must hold that many elements, as nothing here
    // checks them.
    void WriteFloats(uint32_t* words, const float* values, size_t count) { std::memcpy(words, values, count * sizeof(float)); }

    // Builds the single pipeline of a context from its flags, with reflection taking precedence
    // over shadow. The description, effect context id and capabilities in the state must be filled
    // in before the call. On failure it returns the backend's code and leaves the cleanup to
    // lumClassifierContextCreate.
    LumErrorCode CreatePipeline(ClassifierContextPrivate& state)
    {
        LumInterface&                    backend    = state.description.backendInterface;
        const LumClassifierContextFlags  flags      = state.description.flags;
        const bool                       reflection = (flags & LUM_CLASSIFIER_REFLECTION) != 0;
        // The two samplers differ in the third address mode alone, wrap against clamp. They are
        // attached for the reflection pass and left out for the shadow pass.
        const LumSamplerDescription      samplers[] = {
            { LUM_FILTER_TYPE_MINMAGMIP_LINEAR, LUM_ADDRESS_MODE_CLAMP, LUM_ADDRESS_MODE_CLAMP, LUM_ADDRESS_MODE_WRAP, LUM_BIND_STAGE_COMPUTE },
            { LUM_FILTER_TYPE_MINMAGMIP_LINEAR, LUM_ADDRESS_MODE_CLAMP, LUM_ADDRESS_MODE_CLAMP, LUM_ADDRESS_MODE_CLAMP, LUM_BIND_STAGE_COMPUTE },
        };
        // The size must agree with num32BitEntries of the same pass, which creation sets from the
        // same two constants.
        const LumRootConstantDescription constant = {
            reflection ? LUM_CLASSIFIER_REFLECTION_CONSTANT_WORDS : LUM_CLASSIFIER_SHADOW_CONSTANT_WORDS, LUM_BIND_STAGE_COMPUTE
        };
        LumPipelineDescription description = {};
        description.contextFlags           = flags;
        // The description points at locals of this function, here and for the samplers, so they
        // have to stay in scope until fpCreatePipeline returns.
        description.rootConstants          = &constant;
        description.rootConstantCount      = 1;
        description.indirectWorkload       = 0;

        LumDeviceCapabilities capabilities = state.capabilities;
        LumPipelineState*     pipeline     = &state.shadowPipeline;
        uint32_t              pass         = LUM_CLASSIFIER_PASS_CLASSIFY;
        if (reflection)
        {
            description.samplers     = samplers;
            description.samplerCount = std::size(samplers);
            description.stage        = LUM_BIND_STAGE_COMPUTE;
            SetName(description.name, "CLASSIFIER-REFLECTIONS");
            // Asked again, as a backend may answer per call; a failed query keeps the first answer.
            LumDeviceCapabilities again = {};
            if (backend.fpGetDeviceCapabilities(&backend, &again) == LUM_OK)
                capabilities = again;
            pipeline = &state.reflectionPipeline;
            pass     = LUM_CLASSIFIER_PASS_CLASSIFY_REFLECTIONS;
        }
        else
        {
            description.stage = 0;
            SetName(description.name, "CLASSIFIER-CLASSIFY");
        }
        const LumErrorCode result = backend.fpCreatePipeline(&backend, LUM_EFFECT_CLASSIFIER, pass, PermutationOptions(flags, capabilities),
                                                             &description, state.effectContextId, pipeline);
        if (result != LUM_OK)
            return result;
        // A binding the tables do not name stays unbound; the pipeline is still usable.
        PatchResourceBindings(pipeline, kBindingNames);
        return LUM_OK;
    }

    // A compute job of one pass over groupsX x groupsY groups, its bindings still to fill.
    LumGpuJobDescription ComputeJob(const LumPipelineState& pipeline, uint32_t groupsX, uint32_t groupsY)
    {
        // Value initialisation leaves the binding slots at zero, so a slot the schedulers skip
        // reads as empty. The dimensions count thread groups, not pixels; the callers do the
        // rounding.
        LumGpuJobDescription job               = {};
        job.jobType                            = LUM_GPU_JOB_COMPUTE;
        job.computeJobDescriptor.pipeline      = pipeline;
        job.computeJobDescriptor.dimensions[0] = groupsX;
        job.computeJobDescriptor.dimensions[1] = groupsY;
        job.computeJobDescriptor.dimensions[2] = 1;
        return job;
    }

    // The shadow pass's job. Its shadow-map array binds from its own entry on; elements after the
    // last registered cascade repeat that cascade, so no element of the array is left without an
    // image, whatever the device allows for partially bound arrays. The shader reads only below
    // cascadeCount.
    void ScheduleClassifierShadowDispatch(ClassifierContextPrivate& state, uint32_t groupsX, uint32_t groupsY)
    {
        using lumora::detail::CopyName;
        LumInterface&             backend  = state.description.backendInterface;
        const LumPipelineState&   pipeline = state.shadowPipeline;
        LumGpuJobDescription      job      = ComputeJob(pipeline, groupsX, groupsY);
        LumComputeJobDescription& compute  = job.computeJobDescriptor;

        // The outer loop visits bindings and the inner one the elements of an array binding.
        // Handles 7, 9, 0, 0 bind as 7, 9, 9, 9. If the first element has no handle the loop
        // breaks at once and the binding stays empty. Both loops stop at LUM_MAX_BINDINGS, so a
        // long array cannot write past the job's tables.
        for (uint32_t b = 0; b < pipeline.srvTextureCount && b < LUM_MAX_BINDINGS; ++b)
        {
            const LumResourceBinding& binding = pipeline.srvTextureBindings[b];
            LumResourceInternal       last    = 0;
            for (uint32_t k = 0; k < binding.bindCount && b + k < LUM_MAX_BINDINGS; ++k)
            {
                const uint32_t      id       = binding.resourceIdentifier + k;
                // An identifier outside the table counts as not registered. Inside an array it
                // then repeats the last valid handle, like an unused cascade.
                const LumResourceInternal given = id < kSlotCount ? state.srvResources[id] : 0;
                if (given != 0)
                    last = given;
                else if (last == 0)
                    break;
                compute.srvTextures[b + k] = last;
                CopyName(compute.srvTextureNames[b + k], binding.name);
            }
        }
        // Lookup takes the table length along with the identifier, and the loop is capped at
        // LUM_MAX_BINDINGS, the bound used for the job's arrays. Writes go to mip 0.
        for (uint32_t i = 0; i < pipeline.uavTextureCount && i < LUM_MAX_BINDINGS; ++i)
        {
            const LumResourceBinding& binding = pipeline.uavTextureBindings[i];
            compute.uavTextures[i]    = lumora::detail::Lookup(state.uavResources, kSlotCount, binding.resourceIdentifier);
            compute.uavTextureMips[i] = 0;
            CopyName(compute.uavTextureNames[i], binding.name);
        }
        for (uint32_t i = 0; i < pipeline.uavBufferCount && i < LUM_MAX_BINDINGS; ++i)
        {
            const LumResourceBinding& binding = pipeline.uavBufferBindings[i];
            compute.uavBuffers[i] = lumora::detail::Lookup(state.uavResources, kSlotCount, binding.resourceIdentifier);
            CopyName(compute.uavBufferNames[i], binding.name);
        }
        // The shadow block always goes to constant slot 0. Its name is copied only if the pipeline
        // reports a constant buffer, since entry 0 of the bindings means nothing otherwise.
        compute.cbs[0] = ShadowConstants(state);
        if (pipeline.constCount > 0)
            CopyName(compute.cbNames[0], pipeline.constantBufferBindings[0].name);
        backend.fpScheduleGpuJob(&backend, &job);
    }

    void ScheduleClassifierReflectionDispatch(ClassifierContextPrivate& state, uint32_t groupsX, uint32_t groupsY)
    {
        LumInterface&             backend  = state.description.backendInterface;
        const LumPipelineState&   pipeline = state.reflectionPipeline;
        LumGpuJobDescription      job      = ComputeJob(pipeline, groupsX, groupsY);
        LumComputeJobDescription& compute  = job.computeJobDescriptor;
        const LumEffectJobSources sources  = { &backend, state.srvResources, kSlotCount, state.uavResources, kSlotCount, state.constants,
                                               static_cast<uint32_t>(std::size(state.constants)) };
        // Has to run before cbs[0] is set below, so that the explicit reflection block has the
        // last word over whatever the helper put in that slot.
        FillComputeJobBindings(sources, pipeline, &compute);
        // Exactly the pass's own block, whatever id its binding carries.
        compute.cbs[0] = ReflectionConstants(state);
        backend.fpScheduleGpuJob(&backend, &job);
    }
}

// After the null check on the context, each failing path leaves the block zeroed, so a failed
// context may still be passed to destroy, which then does nothing. The backend context is opened
// before the pipeline and closed again if a later step fails.
LumErrorCode lumClassifierContextCreate(LumClassifierContext* context, const LumClassifierContextDescription* description)
{
    if (context == nullptr)
        return LUM_ERROR_INVALID_POINTER;
    // Overwrites whatever the block held, so a live context must be destroyed before it is created
    // again; otherwise its backend handles are lost.
    std::memset(context, 0, sizeof(LumClassifierContext));
    if (description == nullptr)
        return LUM_ERROR_INVALID_POINTER;
    // Comes before the first call through the interface, because the function pointers are used
    // below without further tests.
    const LumErrorCode interfaceCheck = CheckEffectInterface(description->backendInterface, LUM_NEEDS_RESOURCE_DESCRIPTION);
    if (interfaceCheck != LUM_OK)
        return interfaceCheck;
    // The ray lists could not address pixels beyond these.
    if ((description->flags & LUM_CLASSIFIER_REFLECTION) != 0 &&
        (description->resolution[0] > LUM_CLASSIFIER_REFLECTION_MAX_WIDTH || description->resolution[1] > LUM_CLASSIFIER_REFLECTION_MAX_HEIGHT))
        return LUM_ERROR_OUT_OF_RANGE;

    ClassifierContextPrivate& state = Private(context);
    state.description               = *description;
    // The entry counts are set once here. The dispatches rewrite the data words and leave the
    // counts alone.
    ReflectionConstants(state).num32BitEntries = LUM_CLASSIFIER_REFLECTION_CONSTANT_WORDS;
    ShadowConstants(state).num32BitEntries     = LUM_CLASSIFIER_SHADOW_CONSTANT_WORDS;
    LumInterface& backend                      = state.description.backendInterface;

    LumErrorCode result = backend.fpCreateBackendContext(&backend, &state.effectContextId);
    if (result != LUM_OK)
    {
        std::memset(&state, 0, sizeof(state));
        return result;
    }
    result = backend.fpGetDeviceCapabilities(&backend, &state.capabilities);
    // With neither pass flag set no pipeline is built, yet creation succeeds and the context
    // becomes live.
    if (result == LUM_OK && (state.description.flags & (LUM_CLASSIFIER_REFLECTION | LUM_CLASSIFIER_SHADOW)) != 0)
        result = CreatePipeline(state);
    if (result != LUM_OK)
    {
        // The interface reference points into the state, so the backend context has to be closed
        // before the block is cleared.
        backend.fpDestroyBackendContext(&backend, state.effectContextId);
        std::memset(&state, 0, sizeof(state));
        return result;
    }
    state.device = backend.device;
    return LUM_OK;
}

// Works in a fixed order: register the resources, fill the constants, schedule the job, execute.
// The job is built from the handle tables, so registration must come before scheduling.
LumErrorCode lumClassifierContextShadowDispatch(LumClassifierContext* context, const LumClassifierShadowDispatchDescription* description)
{
    if (context == nullptr || description == nullptr)
        return LUM_ERROR_INVALID_POINTER;
    ClassifierContextPrivate& state = Private(context);
    if (state.device == nullptr)
        return LUM_ERROR_NULL_DEVICE;
    LumInterface& backend = state.description.backendInterface;
    const uint32_t id     = state.effectContextId;

    backend.fpRegisterResource(&backend, &description->depth, id, &state.srvResources[LUM_CLASSIFIER_RESOURCE_IDENTIFIER_INPUT_DEPTH]);
    backend.fpRegisterResource(&backend, &description->normals, id, &state.srvResources[LUM_CLASSIFIER_RESOURCE_IDENTIFIER_INPUT_NORMAL]);
    // All four maps are registered whatever cascadeCount says. The scheduler below deals with
    // those that have no handle.
    for (uint32_t i = 0; i < kShadowMapCount; ++i)
        backend.fpRegisterResource(&backend, &description->shadowMaps[i], id,
                                   &state.srvResources[LUM_CLASSIFIER_RESOURCE_IDENTIFIER_SHADOW_MAP_0 + i]);
    backend.fpRegisterResource(&backend, &description->workQueue, id, &state.uavResources[LUM_CLASSIFIER_RESOURCE_IDENTIFIER_WORK_QUEUE]);
    backend.fpRegisterResource(&backend, &description->workQueueCounter, id,
                               &state.uavResources[LUM_CLASSIFIER_RESOURCE_IDENTIFIER_WORK_QUEUE_COUNTER]);
    backend.fpRegisterResource(&backend, &description->rayHitTexture, id, &state.uavResources[LUM_CLASSIFIER_RESOURCE_IDENTIFIER_RAY_HIT]);
    backend.fpRegisterResource(&backend, &description->outputColor, id, &state.uavResources[LUM_CLASSIFIER_RESOURCE_IDENTIFIER_OUTPUT_COLOR]);
    // Second registration of the work queue, this time in the read table. The write view above
    // serves rwsb_tiles, this one rsb_tiles.
    backend.fpRegisterResource(&backend, &description->workQueue, id, &state.srvResources[LUM_CLASSIFIER_RESOURCE_IDENTIFIER_WORK_QUEUE]);

    const uint32_t width  = state.description.resolution[0];
    const uint32_t height = state.description.resolution[1];
    uint32_t*      words  = ShadowConstants(state).data;
    // Words 11, 14 and 15 are not assigned below, so this clear is what keeps them at 0.
    std::memset(words, 0, LUM_CLASSIFIER_SHADOW_CONSTANT_WORDS * sizeof(uint32_t));
    WriteFloat(words[0], static_cast<float>(width));
    WriteFloat(words[1], static_cast<float>(height));
    WriteFloat(words[2], 1.0f / static_cast<float>(width));
    WriteFloat(words[3], 1.0f / static_cast<float>(height));
    WriteFloats(&words[4], description->lightDir, 3);
    // Fills the word after the three light direction components. The matrices further down start
    // at words 20, 36, 52, 68 and 84, all multiples of four, in line with 16-byte constant
    // registers.
    WriteFloat(words[7], FLT_MAX);
    WriteFloat(words[8], description->blockerOffset);
    WriteFloat(words[9], description->cascadeSize);
    WriteFloat(words[10], description->sunSizeLightSpace);
    words[12] = description->cascadeCount;
    words[13] = description->tileCutOff;
    // These two switches travel as floats, 1.0 or 0.0, unlike the reflection block, which stores
    // its switches as integers.
    WriteFloat(words[16], description->bRejectLitPixels ? 1.0f : 0.0f);
    WriteFloat(words[17], description->bUseCascadesForRayT ? 1.0f : 0.0f);
    WriteFloat(words[18], description->normalsUnpackMul);
    WriteFloat(words[19], description->normalsUnpackAdd);
    WriteFloats(&words[20], &description->cascadeScale[0][0], 16);
    WriteFloats(&words[36], &description->cascadeOffset[0][0], 16);
    WriteFloats(&words[52], description->viewToWorld, 16);
    WriteFloats(&words[68], description->lightView, 16);
    WriteFloats(&words[84], description->inverseLightView, 16);

    // One group covers 8 x 4 pixels, rounded up so that a partial tile at the edge still runs. A
    // 64 x 48 context gives 8 x 12 groups, and a width of 65 would give 9 columns.
    ScheduleClassifierShadowDispatch(state, (width + 7) / 8, (height + 3) / 4);
    ExecuteAndRelease(backend, description->commandList, id);
    return LUM_OK;
}

LumErrorCode lumClassifierContextReflectionDispatch(LumClassifierContext* context,
                                                    const LumClassifierReflectionDispatchDescription* description)
{
    if (context == nullptr || description == nullptr)
        return LUM_ERROR_INVALID_POINTER;
    ClassifierContextPrivate& state = Private(context);
    // The size classified after a 0 took the depth's size; that is the size the range applies to.
    const uint32_t width  = description->renderSize[0] != 0 ? description->renderSize[0] : description->depth.description.width;
    const uint32_t height = description->renderSize[1] != 0 ? description->renderSize[1] : description->depth.description.height;
    // The context's resolution is the upper limit for a render size. A zeroed context has
    // resolution 0, so a non-zero size is answered here with the range error before the device
    // check is reached.
    if (width > state.description.resolution[0] || height > state.description.resolution[1])
        return LUM_ERROR_OUT_OF_RANGE;
    if (state.device == nullptr)
        return LUM_ERROR_NULL_DEVICE;
    LumInterface&  backend = state.description.backendInterface;
    const uint32_t id      = state.effectContextId;

    auto registerAs = [&](const LumResource& resource, LumResourceInternal* table, uint32_t slot) {
        backend.fpRegisterResource(&backend, &resource, id, &table[slot]);
    };
    registerAs(description->depth, state.srvResources, LUM_CLASSIFIER_RESOURCE_IDENTIFIER_INPUT_DEPTH);
    registerAs(description->motionVectors, state.srvResources, LUM_CLASSIFIER_RESOURCE_IDENTIFIER_INPUT_MOTION_VECTORS);
    registerAs(description->normal, state.srvResources, LUM_CLASSIFIER_RESOURCE_IDENTIFIER_INPUT_NORMAL);
    registerAs(description->materialParameters, state.srvResources, LUM_CLASSIFIER_RESOURCE_IDENTIFIER_INPUT_MATERIAL_PARAMETERS);
    registerAs(description->environmentMap, state.srvResources, LUM_CLASSIFIER_RESOURCE_IDENTIFIER_INPUT_ENVIRONMENT_MAP);
    registerAs(description->varianceHistory, state.srvResources, LUM_CLASSIFIER_RESOURCE_IDENTIFIER_VARIANCE_HISTORY);
    registerAs(description->hitCounterHistory, state.srvResources, LUM_CLASSIFIER_RESOURCE_IDENTIFIER_HIT_COUNTER_HISTORY);
    registerAs(description->hitCounter, state.uavResources, LUM_CLASSIFIER_RESOURCE_IDENTIFIER_HIT_COUNTER);
    registerAs(description->rayList, state.uavResources, LUM_CLASSIFIER_RESOURCE_IDENTIFIER_RAY_LIST);
    registerAs(description->rayListHW, state.uavResources, LUM_CLASSIFIER_RESOURCE_IDENTIFIER_HW_RAY_LIST);
    registerAs(description->extractedRoughness, state.uavResources, LUM_CLASSIFIER_RESOURCE_IDENTIFIER_EXTRACTED_ROUGHNESS);
    registerAs(description->rayCounter, state.uavResources, LUM_CLASSIFIER_RESOURCE_IDENTIFIER_RAY_COUNTER);
    registerAs(description->denoiserTileList, state.uavResources, LUM_CLASSIFIER_RESOURCE_IDENTIFIER_DENOISER_TILE_LIST);
    registerAs(description->radiance, state.uavResources, LUM_CLASSIFIER_RESOURCE_IDENTIFIER_RADIANCE);

    // Words 0 to 119 are all assigned below, so no clear is needed to drop values of an earlier
    // dispatch. A word added to the block must be assigned here too, or it keeps its old content.
    uint32_t* words = ReflectionConstants(state).data;
    WriteFloats(&words[0], description->invViewProjection, 16);
    WriteFloats(&words[16], description->projection, 16);
    WriteFloats(&words[32], description->invProjection, 16);
    WriteFloats(&words[48], description->viewMatrix, 16);
    WriteFloats(&words[64], description->invView, 16);
    WriteFloats(&words[80], description->prevViewProjection, 16);
    words[96] = width;
    words[97] = height;
    // A size of 0 writes 0 as its reciprocal instead of an infinity.
    WriteFloat(words[98], width != 0 ? 1.0f / static_cast<float>(width) : 0.0f);
    WriteFloat(words[99], height != 0 ? 1.0f / static_cast<float>(height) : 0.0f);
    WriteFloat(words[100], description->iblFactor);
    words[101] = description->frameIndex;
    words[102] = description->samplesPerQuad;
    words[103] = description->temporalVarianceGuidedTracingEnabled;
    WriteFloat(words[104], description->globalRoughnessThreshold);
    WriteFloat(words[105], description->rtRoughnessThreshold);
    words[106] = description->mask;
    words[107] = description->reflectionWidth;
    words[108] = description->reflectionHeight;
    WriteFloat(words[109], description->hybridMissWeight);
    WriteFloat(words[110], description->hybridSpawnRate);
    WriteFloat(words[111], description->vrtVarianceThreshold);
    WriteFloat(words[112], description->reflectionsBackfacingThreshold);
    words[113] = description->randomSamplesPerPixel;
    WriteFloats(&words[114], description->motionVectorScale, 2);
    WriteFloat(words[116], description->normalsUnpackMul);
    WriteFloat(words[117], description->normalsUnpackAdd);
    words[118] = description->roughnessChannel;
    words[119] = description->isRoughnessPerceptual ? 1u : 0u;

    // Here a group covers 8 x 8 pixels, so 64 x 48 gives 8 x 6 groups. The rendered size counts,
    // not the context's resolution.
    ScheduleClassifierReflectionDispatch(state, (width + 7) / 8, (height + 7) / 8);
    ExecuteAndRelease(backend, description->commandList, id);
    return LUM_OK;
}

// May be called repeatedly: the final clear resets device, and a second call returns LUM_OK at the
// test for it.
LumErrorCode lumClassifierContextDestroy(LumClassifierContext* context)
{
    if (context == nullptr)
        return LUM_ERROR_INVALID_POINTER;
    ClassifierContextPrivate& state = Private(context);
    // Never created, already destroyed or a zeroed block: nothing to release and no backend to call.
    if (state.device == nullptr)
        return LUM_OK;
    LumInterface& backend = state.description.backendInterface;
    if ((state.description.flags & LUM_CLASSIFIER_SHADOW) != 0)
        ReleaseEffectPipeline(&backend, &state.shadowPipeline, state.effectContextId);
    if ((state.description.flags & LUM_CLASSIFIER_REFLECTION) != 0)
        ReleaseEffectPipeline(&backend, &state.reflectionPipeline, state.effectContextId);
    // The pipelines go first, because their release still needs the effect context id that is
    // given up here.
    backend.fpDestroyBackendContext(&backend, state.effectContextId);
    std::memset(&state, 0, sizeof(state));
    return LUM_OK;
}
