/*
 * Runs a spatial upscaler with an optional sharpening step as compute passes on top of a backend
 * interface supplied by the caller. Creation builds one pipeline per pass, plus a display-sized
 * intermediate texture when the sharpening flag is set, and keeps all of it in private state laid
 * over the caller's opaque context block. A dispatch registers the caller's images, fills the
 * shared constant block, schedules one or two jobs and executes them before forgetting the image
 * handles. Creation must succeed before a dispatch, and destruction shares its teardown with the
 * failure paths of creation. Two stateless helpers turn a quality mode into a ratio or a render
 * size.
 */
#include "lum_zup1.h"

#include "lum_effect_helpers.h"
#include "lum_half_float.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <iterator>
#include <string_view>

namespace
{
    // Resource identifiers of the effect (the ids PatchResourceBindings writes into bindings).
    constexpr uint32_t kIdColor         = 1;
    constexpr uint32_t kIdInternalColor = 2;
    constexpr uint32_t kIdOutput        = 3;
    // One more than the highest id, so that an id is directly an index into the resource arrays.
    // Slot 0 belongs to no id and stays zero.
    constexpr uint32_t kResourceCount   = 4;
    constexpr uint32_t kConstantBlockId = 0;
    // The dispatch rounds up with a literal 15, which is (1 << kTileShift) - 1, so the two must
    // change together.
    constexpr uint32_t kTileShift       = 4; // one group per 16 x 16 display pixels
    constexpr uint32_t kPassCount       = 3;

    constexpr LumBindingName kSrvTextureNames[] = { { kIdColor, u"r_input_color" },
                                                    { kIdInternalColor, u"r_internal_upscaled_color" },
                                                    { kIdOutput, u"r_upscaled_output" } };
    constexpr LumBindingName kUavTextureNames[] = { { kIdColor, u"rw_input_color" },
                                                    { kIdInternalColor, u"rw_internal_upscaled_color" },
                                                    { kIdOutput, u"rw_upscaled_output" } };
    constexpr LumBindingName kConstantBufferNames[] = { { kConstantBlockId, u"cbZUP1" } };
    // The entries are positional: sampled textures first, writable textures third, constant
    // buffers last. The two empty pairs hold the places in between and must stay.
    constexpr LumBindingNameTables kBindingNames    = { { kSrvTextureNames, std::size(kSrvTextureNames) },
                                                        { nullptr, 0 },
                                                        { kUavTextureNames, std::size(kUavTextureNames) },
                                                        { nullptr, 0 },
                                                        { kConstantBufferNames, std::size(kConstantBufferNames) } };

    constexpr std::u16string_view kPassLabels[kPassCount] = { u"ZUP1-GRIV", u"ZUP1-GRIV_KSHP", u"ZUP1-KSHP" };

    // Indexed by the numeric value of the quality mode, so the order must follow the enum. The
    // ratio applies per axis: 2.0 means a quarter of the display's pixels.
    constexpr float kQualityRatios[] = { 1.3f, 1.5f, 1.7f, 2.0f };

    // Overlaid on the caller's LumZup1Context, and cleared with memset both before creation and on
    // teardown, so members must stay plain data for which all-zero bytes mean "nothing here".
    struct Zup1ContextPrivate
    {
        LumZup1ContextDescription description;
        uint32_t                  effectContextId;
        LumDevice                 device; // copied from the interface
        // Becomes true only as the last step of a successful creation; dispatch and destruction
        // both test it before touching the backend.
        bool                      created;
        LumDeviceCapabilities     capabilities;
        // One block serves both passes: it is rewritten between the two ScheduleDispatch calls of
        // a sharpened frame.
        LumConstantBuffer         constants;
        LumPipelineState          pipelines[kPassCount]; // by LumZup1Pass
        // The internal colour's entry lasts as long as the context, while the entries for colour
        // and output are filled and zeroed again within each dispatch.
        LumResourceInternal       srvResources[kResourceCount];
        LumResourceInternal       uavResources[kResourceCount];
    };
    static_assert(sizeof(Zup1ContextPrivate) <= sizeof(LumZup1Context), "the private state must fit the public block");
    static_assert(alignof(Zup1ContextPrivate) <= alignof(LumZup1Context), "the public block must be aligned for the private state");

    Zup1ContextPrivate& Private(LumZup1Context* context) { return *reinterpret_cast<Zup1ContextPrivate*>(context); }

    // Derives the shader variant from the context flags, the device and the pass. The result must
    // be computed the same way for each pass index that creation hands to fpCreatePipeline.
    uint32_t PermutationOptions(const LumZup1ContextDescription& description, const LumDeviceCapabilities& capabilities,
                                LumZup1Pass pass)
    {
        uint32_t options = 0;
        if ((description.flags & 0x2u) != 0)
            options |= LUM_ZUP1_SHADER_PERMUTATION_OPTION_1;
        if ((description.flags & 0x10u) != 0)
            options |= LUM_ZUP1_SHADER_PERMUTATION_OPTION_2;
        // Wave size 64 is forced only where the device offers exactly the range 32 to 64 and
        // shader model 6.6 or later. A device reporting 64 to 64 does not get the option.
        if (capabilities.waveLaneCountMin == 32 && capabilities.waveLaneCountMax == 64 &&
            capabilities.minimumSupportedShaderModel >= LUM_SHADER_MODEL_6_6)
            options |= LUM_ZUP1_SHADER_PERMUTATION_FORCE_WAVE64;
        if (pass != LUM_ZUP1_PASS_GRIV && pass != LUM_ZUP1_PASS_GRIV_KSHP)
            return options | LUM_ZUP1_SHADER_PERMUTATION_APPLY_KSHP; // the sharpening pass: no half precision
        if (capabilities.fp16Supported)
            options |= LUM_ZUP1_SHADER_PERMUTATION_ALLOW_FP16;
        if (pass == LUM_ZUP1_PASS_GRIV_KSHP)
            options |= LUM_ZUP1_SHADER_PERMUTATION_APPLY_KSHP;
        return options;
    }

    // Releases what was made (the first pipelinesMade pipelines, the internal colour when it
    // exists, the backend context) and leaves the block zeroed.
    void ReleasePartialCreate(Zup1ContextPrivate& state, uint32_t pipelinesMade)
    {
        // This reference points into the state itself, so the memset has to come after the last
        // backend call.
        LumInterface& backend = state.description.backendInterface;
        for (uint32_t pass = 0; pass < pipelinesMade; ++pass)
            ReleaseEffectPipeline(&backend, &state.pipelines[pass], state.effectContextId);
        // The handle is still zero here when the sharpening flag was not set or the texture could
        // not be created. The copy in uavResources is the same handle and must not be released a
        // second time.
        ReleaseEffectResource(&backend, state.srvResources[kIdInternalColor]);
        // Goes after the pipelines and the texture, because releasing those uses the backend or
        // the context id that ends here.
        backend.fpDestroyBackendContext(&backend, state.effectContextId);
        std::memset(&state, 0, sizeof(state));
    }

    void SetWords(uint32_t* words, float a, float b, float c, float d)
    {
        words[0] = std::bit_cast<uint32_t>(a);
        words[1] = std::bit_cast<uint32_t>(b);
        words[2] = std::bit_cast<uint32_t>(c);
        words[3] = std::bit_cast<uint32_t>(d);
    }

    void SetUpsampleConstants(Zup1ContextPrivate& state, const uint32_t (&renderSize)[2])
    {
        const float w = static_cast<float>(renderSize[0]);
        const float h = static_cast<float>(renderSize[1]);
        const float c = static_cast<float>(state.description.displaySize[0]);
        const float d = static_cast<float>(state.description.displaySize[1]);
        uint32_t*   words = state.constants.data;
        // Scale and offset from an output pixel index to a render position. For 960 x 540 shown at
        // 1920 x 1080 the words are 0.5, 0.5, -0.25, -0.25: output pixel 0 has its centre at 0.5,
        // which scales to 0.25, and subtracting the half texel gives -0.25.
        SetWords(words + 0, w / c, h / d, 0.5f * w / c - 0.5f, 0.5f * h / d - 0.5f);
        // From here to word 13 the values are offsets in steps of one render texel, which is why
        // they divide by the render size and not the display size. A zero render size must be
        // refused earlier.
        SetWords(words + 4, 1.0f / w, 1.0f / h, 1.0f / w, -1.0f / h);
        SetWords(words + 8, -1.0f / w, 2.0f / h, 1.0f / w, 2.0f / h);
        SetWords(words + 12, 0.0f / w, 4.0f / h, 0.0f, 0.0f);
        // Stores the masked flag bit itself, not 0 or 1, so a reader can only test it for
        // non-zero.
        words[16] = state.description.flags & LUM_ZUP1_ENABLE_HDR;
        words[17] = words[18] = words[19] = 0;
    }

    void SetSharpenConstants(Zup1ContextPrivate& state, float sharpness)
    {
        // Each unit of sharpness halves the value: 0 gives 1.0, 1 gives 0.5, 2 gives 0.25. Larger
        // numbers therefore mean a smaller constant.
        const float    v    = std::exp2(-sharpness);
        const uint32_t half = lumora::FloatToHalf(v);
        uint32_t*      words = state.constants.data;
        // Clears what the upscale left in words 0 to 15. Words 17 to 19 are not touched and are
        // zero because SetUpsampleConstants runs earlier in the same dispatch.
        std::fill(words, words + 16, 0u);
        words[0]  = std::bit_cast<uint32_t>(v);
        // The same value again in 16-bit form, once in the low half of the word and once in the
        // high half.
        words[1]  = half | (half << 16);
        words[16] = state.description.flags & LUM_ZUP1_ENABLE_HDR;
    }
}

LumErrorCode lumZup1ContextCreate(LumZup1Context* context, const LumZup1ContextDescription* description)
{
    if (context == nullptr)
        return LUM_ERROR_INVALID_POINTER;
    // Clearing comes before the remaining checks, so an early error leaves a block that
    // destruction accepts as never created. It also erases existing handles without releasing
    // them, so the block must not hold a live context.
    std::memset(context, 0, sizeof(LumZup1Context));
    if (description == nullptr)
        return LUM_ERROR_INVALID_POINTER;
    const LumErrorCode interfaceCheck = CheckEffectInterface(description->backendInterface, LUM_NEEDS_RESOURCE_CREATION);
    if (interfaceCheck != LUM_OK)
        return interfaceCheck;

    Zup1ContextPrivate& state       = Private(context);
    // The description is copied, interface included, and every later backend call goes through
    // this copy, not through the caller's struct.
    state.description               = *description;
    LumInterface& backend           = state.description.backendInterface;
    state.device                    = backend.device;
    state.constants.num32BitEntries = LUM_ZUP1_CONSTANT_WORDS;

    LumErrorCode result = backend.fpCreateBackendContext(&backend, &state.effectContextId);
    if (result != LUM_OK)
    {
        // No backend context exists yet, so ReleasePartialCreate, which would destroy one, is not
        // used here.
        std::memset(&state, 0, sizeof(state));
        return result;
    }
    result = backend.fpGetDeviceCapabilities(&backend, &state.capabilities);
    if (result != LUM_OK)
    {
        ReleasePartialCreate(state, 0);
        return result;
    }

    if ((description->flags & LUM_ZUP1_ENABLE_KSHP) != 0)
    {
        // Sized like the display, not the render image, because it carries the already upscaled
        // picture from the first pass to the sharpening pass.
        LumCreateResourceDescription internal = {};
        internal.heapType                     = LUM_HEAP_TYPE_DEFAULT;
        internal.resourceDescription          = { LUM_RESOURCE_TYPE_TEXTURE2D,
                                                  description->outputFormat,
                                                  description->displaySize[0],
                                                  description->displaySize[1],
                                                  1,
                                                  1,
                                                  LUM_RESOURCE_FLAGS_NONE,
                                                  LUM_RESOURCE_USAGE_UAV };
        internal.initialState                 = LUM_RESOURCE_STATE_UNORDERED_ACCESS;
        internal.name                         = u"ZUP1_InternalUpscaledColor";
        internal.id                           = kIdInternalColor;
        result = backend.fpCreateResource(&backend, &internal, state.effectContextId, &state.srvResources[kIdInternalColor]);
        if (result != LUM_OK)
        {
            // Drops whatever the failed call may have stored, so that the teardown does not
            // release it as a real texture.
            state.srvResources[kIdInternalColor] = 0;
            ReleasePartialCreate(state, 0);
            return result;
        }
    }
    // Both views of the internal colour use one handle. The other entries are still zero at this
    // point and are filled per dispatch.
    std::copy(std::begin(state.srvResources), std::end(state.srvResources), std::begin(state.uavResources));

    LumSamplerDescription sampler        = { LUM_FILTER_TYPE_MINMAGMIP_LINEAR, LUM_ADDRESS_MODE_CLAMP, LUM_ADDRESS_MODE_CLAMP,
                                             LUM_ADDRESS_MODE_CLAMP, LUM_BIND_STAGE_COMPUTE };
    LumRootConstantDescription constants = { LUM_ZUP1_CONSTANT_WORDS, LUM_BIND_STAGE_COMPUTE };
    for (uint32_t pass = 0; pass < kPassCount; ++pass)
    {
        // A fresh zeroed description per pass matters for the label: the copy below brings no
        // terminator, so the zeros already in name end the string.
        LumPipelineDescription pipeline = {};
        pipeline.contextFlags           = description->flags;
        pipeline.samplers               = &sampler;
        pipeline.samplerCount           = 1;
        pipeline.rootConstants          = &constants;
        pipeline.rootConstantCount      = 1;
        pipeline.stage                  = LUM_BIND_STAGE_COMPUTE;
        std::copy(kPassLabels[pass].begin(), kPassLabels[pass].end(), pipeline.name);

        backend.fpGetDeviceCapabilities(&backend, &state.capabilities);
        const LumZup1Pass zupPass = static_cast<LumZup1Pass>(pass);
        result = backend.fpCreatePipeline(&backend, LUM_EFFECT_ZUP1, pass, PermutationOptions(state.description, state.capabilities, zupPass),
                                          &pipeline, state.effectContextId, &state.pipelines[pass]);
        if (result != LUM_OK)
        {
            // The loop index equals the number of pipelines finished so far: a failure at pass 2
            // releases pipelines 0 and 1 and skips the one that failed.
            ReleasePartialCreate(state, pass);
            return result;
        }
        PatchResourceBindings(&state.pipelines[pass], kBindingNames); // the tables name every binding of the three passes
    }
    state.created = true;
    return LUM_OK;
}

LumErrorCode lumZup1ContextDispatch(LumZup1Context* context, const LumZup1DispatchDescription* description)
{
    if (context == nullptr || description == nullptr)
        return LUM_ERROR_INVALID_POINTER;
    Zup1ContextPrivate& state = Private(context);
    // Runs before the created test, so a zeroed block, whose maximum size is 0 x 0, answers any
    // non-zero render size with the out-of-range error.
    if (description->renderSize[0] > state.description.maxRenderSize[0] || description->renderSize[1] > state.description.maxRenderSize[1])
        return LUM_ERROR_OUT_OF_RANGE;
    if (!state.created || state.device == nullptr)
        return LUM_ERROR_NULL_DEVICE;
    // A zero size would put infinities into the constants; a null image would register as index
    // 0, another resource of the backend; and without the internal colour the sharpening pair
    // would write and read index 0 too.
    if (description->renderSize[0] == 0 || description->renderSize[1] == 0 || description->color.resource == nullptr ||
        description->output.resource == nullptr ||
        (description->enableSharpening && (state.description.flags & LUM_ZUP1_ENABLE_KSHP) == 0))
        return LUM_ERROR_INVALID_ARGUMENT;

    LumInterface& backend = state.description.backendInterface;
    // Colour and output are each registered for reading and for writing, since the jobs look up
    // handles by id in whichever array a binding belongs to.
    backend.fpRegisterResource(&backend, &description->color, state.effectContextId, &state.srvResources[kIdColor]);
    backend.fpRegisterResource(&backend, &description->output, state.effectContextId, &state.srvResources[kIdOutput]);
    backend.fpRegisterResource(&backend, &description->color, state.effectContextId, &state.uavResources[kIdColor]);
    backend.fpRegisterResource(&backend, &description->output, state.effectContextId, &state.uavResources[kIdOutput]);

    // Rounds up so that a partial tile at the edge still gets a group: 1920 x 1080 gives 120 x 68,
    // where 1080 / 16 is 67.5. Both passes cover the display size, so they share these counts.
    const uint32_t groupsX = (state.description.displaySize[0] + 15) >> kTileShift;
    const uint32_t groupsY = (state.description.displaySize[1] + 15) >> kTileShift;
    const LumEffectJobSources sources = { &backend, state.srvResources, kResourceCount, state.uavResources, kResourceCount,
                                          &state.constants, 1 };

    // Each job takes a copy of the constants, so the sharpening's do not disturb the upscale's.
    SetUpsampleConstants(state, description->renderSize);
    // The upscale has two pipelines, and the one chosen here must match whether a sharpening job
    // follows.
    ScheduleDispatch(sources, state.pipelines[description->enableSharpening ? LUM_ZUP1_PASS_GRIV_KSHP : LUM_ZUP1_PASS_GRIV], groupsX,
                     groupsY);
    if (description->enableSharpening)
    {
        SetSharpenConstants(state, description->sharpness);
        ScheduleDispatch(sources, state.pipelines[LUM_ZUP1_PASS_KSHP], groupsX, groupsY);
    }
    // The result is kept and returned only after the clean-up below, so the per-frame handles are
    // cleared on failure too.
    const LumErrorCode recorded = ExecuteAndRelease(backend, description->commandList, state.effectContextId);
    for (uint32_t id : { kIdColor, kIdOutput })
        state.srvResources[id] = state.uavResources[id] = 0;
    return recorded;
}

LumErrorCode lumZup1ContextDestroy(LumZup1Context* context)
{
    if (context == nullptr)
        return LUM_ERROR_INVALID_POINTER;
    Zup1ContextPrivate& state = Private(context);
    // A zeroed block counts as already destroyed, so a second call, or one after a failed
    // creation, returns OK without using the backend.
    if (!state.created)
        return LUM_OK;
    ReleasePartialCreate(state, kPassCount);
    return LUM_OK;
}

float lumZup1GetUpscaleRatioFromQualityMode(LumZup1QualityMode qualityMode)
{
    // An unknown mode yields 0.0, which callers must check before dividing by the ratio.
    return qualityMode < std::size(kQualityRatios) ? kQualityRatios[qualityMode] : 0.0f;
}

LumErrorCode lumZup1GetRenderResolutionFromQualityMode(uint32_t* renderWidth, uint32_t* renderHeight, uint32_t displayWidth,
                                                       uint32_t displayHeight, LumZup1QualityMode qualityMode)
{
    if (renderWidth == nullptr || renderHeight == nullptr)
        return LUM_ERROR_INVALID_POINTER;
    if (qualityMode > LUM_ZUP1_QUALITY_MODE_PERFORMANCE)
        return LUM_ERROR_INVALID_ENUM;
    // The divisions below truncate: 1920 / 1.5 gives 1280, while 1080 / 1.7 is about 635.3 and
    // gives 635. A display side of 1 becomes 0 at ratio 2.0, a size the dispatch rejects.
    const float ratio = kQualityRatios[qualityMode];
    *renderWidth      = static_cast<uint32_t>(static_cast<float>(displayWidth) / ratio);
    *renderHeight     = static_cast<uint32_t>(static_cast<float>(displayHeight) / ratio);
    return LUM_OK;
}
