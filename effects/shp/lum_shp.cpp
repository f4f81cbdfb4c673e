/*
 * Host side of a one-pass compute effect that sharpens a colour texture into a display-sized
 * output through a backend's function table. Create copies the description into the caller's
 * opaque block, opens a backend context, asks for the device's capabilities and picks the shader
 * permutation of the single pipeline from them. Each dispatch registers the two textures, rebuilds
 * the constants and schedules enough thread groups to cover the display size. The stored device
 * handle marks a usable context: create sets it last, dispatch and destroy test it, and destroy
 * clears it.
 */
#include "lum_shp.h"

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
    constexpr uint32_t kIdColor         = 1; // r_input_color
    constexpr uint32_t kIdOutput        = 2; // rw_output_color
    // Ids index the resource arrays directly, so this is the highest id plus one; slot 0 belongs
    // to no texture.
    constexpr uint32_t kResourceCount   = 3;
    constexpr uint32_t kConstantBlockId = 0;

    constexpr uint32_t kConstantWords = 8;
    constexpr uint32_t kGroupSize     = 16; // pixels per side of one thread group

    constexpr LumBindingName kSrvTextureNames[]     = { { kIdColor, u"r_input_color" } };
    constexpr LumBindingName kUavTextureNames[]     = { { kIdOutput, u"rw_output_color" } };
    constexpr LumBindingName kConstantBufferNames[] = { { kConstantBlockId, u"cbSHP" } };
    // The entries are positional, and a null table with count 0 stands for a kind of binding this
    // effect does not have.
    constexpr LumBindingNameTables kBindingNames    = { { kSrvTextureNames, std::size(kSrvTextureNames) },
                                                        { nullptr, 0 },
                                                        { kUavTextureNames, std::size(kUavTextureNames) },
                                                        { nullptr, 0 },
                                                        { kConstantBufferNames, std::size(kConstantBufferNames) } };

    // Laid over the caller's LumShpContext. It is set up by clearing its bytes, not by a
    // constructor, so members have to stay plain data for which all zeroes is a valid empty state.
    struct ShpContextPrivate
    {
        LumShpContextDescription description;
        uint32_t                 effectContextId;
        uint32_t                 setupWords[kConstantWords]; // the last dispatch's constants
        LumDevice                device;                     // null: not created
        LumDeviceCapabilities    capabilities;
        LumConstantBuffer        constants;
        LumPipelineState         pipeline;
        // Both arrays are indexed by resource id: colour sits in srvResources[1], the output in
        // uavResources[2].
        LumResourceInternal      srvResources[kResourceCount];
        LumResourceInternal      uavResources[kResourceCount];
    };
    static_assert(sizeof(ShpContextPrivate) <= sizeof(LumShpContext), "the private state must fit the public block");
    static_assert(alignof(ShpContextPrivate) <= alignof(LumShpContext), "the public block must be aligned for the private state");

    // Does no checking itself: the entry points test the pointer for null first, and the two
    // asserts above cover size and alignment.
    ShpContextPrivate& Private(LumShpContext* context) { return *reinterpret_cast<ShpContextPrivate*>(context); }

    uint32_t PermutationOptions(const LumShpContextDescription& description, const LumDeviceCapabilities& capabilities)
    {
        uint32_t options = 0;
        if (description.flags & LUM_SHP_SHARPEN_ONLY)
            options |= LUM_SHP_SHADER_PERMUTATION_SHARPEN_ONLY;
        // Forced just where the lane count ranges from exactly 32 to 64. A device with a minimum
        // of 64 does not get the bit.
        if (capabilities.waveLaneCountMin == 32 && capabilities.waveLaneCountMax == 64 &&
            capabilities.minimumSupportedShaderModel >= LUM_SHADER_MODEL_6_6)
            options |= LUM_SHP_SHADER_PERMUTATION_FORCE_WAVE64;
        if (capabilities.fp16Supported)
            options |= LUM_SHP_SHADER_PERMUTATION_ALLOW_FP16;
        // One bit per colour space, counted up from COLOR_SPACE_0: value 2 sets COLOR_SPACE_0 <<
        // 2. A value above LINEAR_HDR leaves these bits clear.
        if (description.colorSpaceConversion <= LUM_SHP_COLOR_SPACE_LINEAR_HDR)
            options |= LUM_SHP_SHADER_PERMUTATION_COLOR_SPACE_0 << description.colorSpaceConversion;
        return options;
    }

    // Sharpness clamped to [0, 1]; fmaxf first, so a NaN sharpness counts as 0.
    float PeakOf(float sharpness)
    {
        const float s = std::fminf(1.0f, std::fmaxf(0.0f, sharpness));
        // The divisor is 8 - 3s: sharpness 0 gives -0.125, 0.8 gives about -0.1786 and 1 gives
        // -0.2. A kernel normalised by 1 + 4 * peak therefore keeps a divisor of about 0.2 or
        // more.
        return -1.0f / ((8.0f - 8.0f * s) + 5.0f * s);
    }

    // The eight words of cbSHP. Ratios multiply by a reciprocal, as the shaders of every backend
    // expect the same bits.
    void SetupConstants(uint32_t (&words)[kConstantWords], uint32_t renderWidth, uint32_t renderHeight, uint32_t displayWidth,
                        uint32_t displayHeight, float sharpness)
    {
        const float rw         = static_cast<float>(renderWidth);
        const float rh         = static_cast<float>(renderHeight);
        const float invDw      = 1.0f / static_cast<float>(displayWidth);
        const float invDh      = 1.0f / static_cast<float>(displayHeight);
        const float peak       = PeakOf(sharpness);
        constexpr uint16_t kHalfZero = 0;
        words[0] = std::bit_cast<uint32_t>(rw * invDw);
        words[1] = std::bit_cast<uint32_t>(rh * invDh);
        // Goes with the scale in words[0]: x * scale + offset equals (x + 0.5) * rw / dw - 0.5,
        // which lines up pixel centres. A render width of 1477 for a display width of 1920 gives
        // scale 0.7693 and offset -0.1154.
        words[2] = std::bit_cast<uint32_t>(rw * 0.5f * invDw - 0.5f);
        words[3] = std::bit_cast<uint32_t>(rh * 0.5f * invDh - 0.5f);
        words[4] = std::bit_cast<uint32_t>(peak);
        // The peak again as a half in the low 16 bits, with zero above it: -0.125 packs to
        // 0x0000B000.
        words[5] = static_cast<uint32_t>(lumora::FloatToHalf(peak)) | (static_cast<uint32_t>(kHalfZero) << 16);
        // Input pixels spanned by eight output pixels across: about 6.15 for 1477 to 1920.
        words[6] = std::bit_cast<uint32_t>(rw * 8.0f * invDw);
        words[7] = 0;
    }
}

LumErrorCode lumShpContextCreate(LumShpContext* context, const LumShpContextDescription* description)
{
    if (context == nullptr || description == nullptr)
        return LUM_ERROR_INVALID_POINTER;
    // Cleared ahead of the checks below, so a context they refuse has no device and can still be
    // passed to destroy. Old contents are dropped without being released, so a live context must
    // be destroyed before it is created again.
    std::memset(context, 0, sizeof(LumShpContext));
    const LumErrorCode interfaceCheck = CheckEffectInterface(description->backendInterface, 0);
    if (interfaceCheck != LUM_OK)
        return interfaceCheck;
    // A zero size would put 1 / 0 into the constants and dispatch no groups.
    if (description->displaySize[0] == 0 || description->displaySize[1] == 0 || description->maxRenderSize[0] == 0 ||
        description->maxRenderSize[1] == 0)
        return LUM_ERROR_INVALID_ARGUMENT;

    ShpContextPrivate& state        = Private(context);
    state.description               = *description;
    // Refers to the copy inside the context, so the caller's description need not outlive this
    // call. Clearing the state clears this function table too, which is why the error paths
    // destroy the backend context before the memset.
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
        backend.fpDestroyBackendContext(&backend, state.effectContextId);
        std::memset(&state, 0, sizeof(state));
        return result;
    }

    LumSamplerDescription sampler        = { LUM_FILTER_TYPE_MINMAGMIP_POINT, LUM_ADDRESS_MODE_CLAMP, LUM_ADDRESS_MODE_CLAMP,
                                             LUM_ADDRESS_MODE_CLAMP, LUM_BIND_STAGE_COMPUTE };
    LumRootConstantDescription constants = { kConstantWords, LUM_BIND_STAGE_COMPUTE };
    LumPipelineDescription     pipeline  = {};
    pipeline.contextFlags                = description->flags;
    // The sampler and root constant pointers refer to locals, which live through the
    // fpCreatePipeline call below but not past this function.
    pipeline.samplers                    = &sampler;
    pipeline.samplerCount                = 1;
    pipeline.rootConstants               = &constants;
    pipeline.rootConstantCount           = 1;
    pipeline.stage                       = 0;
    pipeline.indirectWorkload            = 0;
    const std::u16string_view label      = u"SHP_SHARPEN";
    // The view's range leaves out the terminator; the zero-initialised description supplies it, so
    // a longer label must leave room for one.
    std::copy(label.begin(), label.end(), pipeline.name);

    const uint32_t options = PermutationOptions(state.description, state.capabilities);
    result = backend.fpCreatePipeline(&backend, LUM_EFFECT_SHP, LUM_SHP_PASS_SHARPEN, options, &pipeline, state.effectContextId,
                                      &state.pipeline);
    if (result != LUM_OK)
    {
        backend.fpDestroyBackendContext(&backend, state.effectContextId);
        std::memset(&state, 0, sizeof(state));
        return result;
    }
    PatchResourceBindings(&state.pipeline, kBindingNames); // the tables name every binding the shaders have
    // Set last: a context whose creation failed part-way has no device and is never used.
    state.device = backend.device;
    return LUM_OK;
}

LumErrorCode lumShpContextDispatch(LumShpContext* context, const LumShpDispatchDescription* description)
{
    if (context == nullptr || description == nullptr)
        return LUM_ERROR_INVALID_POINTER;
    ShpContextPrivate& state = Private(context);
    // Tested ahead of the device, so a cleared context, whose maximum is 0 x 0, answers a non-zero
    // render size with OUT_OF_RANGE and not NULL_DEVICE.
    if (description->renderSize[0] > state.description.maxRenderSize[0] || description->renderSize[1] > state.description.maxRenderSize[1])
        return LUM_ERROR_OUT_OF_RANGE;
    if (state.device == nullptr)
        return LUM_ERROR_NULL_DEVICE;
    if (description->color.resource == nullptr || description->output.resource == nullptr)
        return LUM_ERROR_INVALID_POINTER;
    LumInterface& backend = state.description.backendInterface;

    backend.fpRegisterResource(&backend, &description->color, state.effectContextId, &state.srvResources[kIdColor]);
    backend.fpRegisterResource(&backend, &description->output, state.effectContextId, &state.uavResources[kIdOutput]);

    const uint32_t displayWidth  = state.description.displaySize[0];
    const uint32_t displayHeight = state.description.displaySize[1];
    SetupConstants(state.setupWords, description->renderSize[0], description->renderSize[1], displayWidth, displayHeight,
                   description->sharpness);
    std::copy(std::begin(state.setupWords), std::end(state.setupWords), state.constants.data);

    const LumEffectJobSources sources = { &backend, state.srvResources, kResourceCount, state.uavResources, kResourceCount,
                                          &state.constants, 1 };
    // Rounded up so that partly filled groups at the right and bottom edges run too: a 70 x 51
    // display takes 5 x 4 groups, which span 80 x 64 pixels.
    ScheduleDispatch(sources, state.pipeline, (displayWidth + kGroupSize - 1) / kGroupSize, (displayHeight + kGroupSize - 1) / kGroupSize);
    const LumErrorCode result = ExecuteAndRelease(backend, description->commandList, state.effectContextId);
    return result;
}

LumErrorCode lumShpContextDestroy(LumShpContext* context)
{
    if (context == nullptr)
        return LUM_ERROR_INVALID_POINTER;
    ShpContextPrivate& state = Private(context);
    if (state.device == nullptr)
        return LUM_OK;
    LumInterface& backend = state.description.backendInterface;
    // The pipeline goes first, while the backend context it was created in still exists.
    ReleaseEffectPipeline(&backend, &state.pipeline, state.effectContextId);
    state.srvResources[kIdColor]  = 0;
    state.uavResources[kIdOutput] = 0;
    backend.fpDestroyBackendContext(&backend, state.effectContextId);
    // Cleared so that a second destroy, or a dispatch, finds no device.
    state.device = nullptr;
    return LUM_OK;
}
