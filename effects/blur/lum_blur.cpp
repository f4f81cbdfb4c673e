/*
 * Runs a blur as a single compute dispatch through a pluggable backend interface. Creation builds
 * one pipeline for each enabled pair of weight set and kernel size and stores them in a compact
 * array; a dispatch turns its requested pair into an index in that array, registers the two
 * textures, and schedules and executes one job. All state sits inside the caller's context block,
 * apart from the pipeline array on the heap. Dispatch writes its resource slots and constants into
 * that block, so calls on one context must not overlap. The order is create, any number of
 * dispatches, then destroy.
 */
#include "lum_blur.h"

#include "lum_effect_helpers.h"

#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

namespace
{
    // Resource identifiers of the effect (the ids PatchResourceBindings writes into bindings).
    constexpr uint32_t kConstantBlockId = 0; // cbBLUR
    constexpr uint32_t kIdInput         = 1; // r_input_src
    constexpr uint32_t kIdOutput        = 2; // rw_output
    // One more than the highest id, because the resource arrays are indexed by id directly. The
    // input fills slot 1 of the SRV array and the output slot 2 of the UAV array; the other slots
    // stay zero.
    constexpr uint32_t kResourceCount   = 3;

    constexpr uint32_t kConstantWords = 2;  // width, height
    constexpr uint32_t kColumnsShift  = 3;  // one group per 8 columns
    constexpr uint32_t kGroupsY       = 8;  // fixed: the shader splits any height into 8 bands of rows

    constexpr uint32_t kPermutationMask = (1u << LUM_BLUR_KERNEL_PERMUTATION_COUNT) - 1;
    // One bit for each size, so ten sizes give 0x3FF. Creation refuses a selection with a bit
    // outside the mask.
    constexpr uint32_t kSizeMask        = (1u << LUM_BLUR_KERNEL_SIZE_COUNT) - 1;
    // Starts above the ten size bits, which occupy 0x001 to 0x200, so the two choices cannot
    // collide in one option word.
    constexpr uint32_t kPermutationShift = 12; // weight-set bit i is option bit 0x1000 << i

    // Indexed by the bit position of the size, so the order must follow the size flags: bit 2 is
    // 7x7.
    constexpr const char* kSizeTexts[LUM_BLUR_KERNEL_SIZE_COUNT] = { "3x3",   "5x5",   "7x7",   "9x9",   "11x11",
                                                                     "13x13", "15x15", "17x17", "19x19", "21x21" };

    constexpr LumBindingName kSrvTextureNames[]     = { { kIdInput, u"r_input_src" } };
    constexpr LumBindingName kUavTextureNames[]     = { { kIdOutput, u"rw_output" } };
    constexpr LumBindingName kConstantBufferNames[] = { { kConstantBlockId, u"cbBLUR" } };
    constexpr LumBindingNameTables kBindingNames    = { { kSrvTextureNames, std::size(kSrvTextureNames) },
                                                        { nullptr, 0 },
                                                        { kUavTextureNames, std::size(kUavTextureNames) },
                                                        { nullptr, 0 },
                                                        { kConstantBufferNames, std::size(kConstantBufferNames) } };

    // Overlays the caller's opaque block, so it has to remain within that block's size and
    // alignment. An all-zero state means there is nothing to release.
    struct BlurContextPrivate
    {
        // A copy, so the caller's description may go away after creation. Its interface serves all
        // later backend calls, and its two masks are needed again to find a pipeline.
        LumBlurContextDescription description;
        uint32_t                  effectContextId;
        LumConstantBuffer         constants;
        LumDevice                 device; // the interface's; dispatch refuses a context without one
        LumDeviceCapabilities     capabilities;
        uint32_t                  kernelSizeCount;
        LumPipelineState*         pipelines;        // P x S states from the general heap; null: not created
        // Counted separately from the allocated length so that a creation that fails halfway
        // releases just the entries that were built.
        uint32_t                  pipelinesCreated; // entries holding a backend pipeline
        LumResourceInternal       srvResources[kResourceCount];
        LumResourceInternal       uavResources[kResourceCount];
    };
    static_assert(sizeof(BlurContextPrivate) <= sizeof(LumBlurContext), "the private state must fit the public block");
    static_assert(alignof(BlurContextPrivate) <= alignof(LumBlurContext), "the public block must be aligned for the private state");

    BlurContextPrivate& Private(LumBlurContext* context) { return *reinterpret_cast<BlurContextPrivate*>(context); }

    // ceil(width / 8) without the wrap of width + 7 near 2^32.
    uint32_t GroupsX(uint32_t width) { return (width >> kColumnsShift) + ((width & ((1u << kColumnsShift) - 1)) != 0 ? 1u : 0u); }

    // With 0b101 enabled, 0b100 passes, 0b010 fails because it is not enabled, and 0b101 fails
    // because it has two bits. Zero fails as well.
    bool HoldsExactlyOneOf(uint32_t value, uint32_t enabled) { return std::has_single_bit(value) && (value & enabled) != 0; }

    // Enabled bits below the given single bit: the position creation built that choice at.
    uint32_t RankAmongEnabled(uint32_t bit, uint32_t enabled) { return static_cast<uint32_t>(std::popcount(enabled & (bit - 1))); }

    // Takes bit positions, not masks: permutation 1 and size 2 give "BLUR-BLUR_PERM1_7x7". The
    // text is formatted as char and then widened one character at a time. Since snprintf
    // terminates within LUM_NAME_LENGTH, the copied terminator fits too.
    void WriteLabel(LumChar (&name)[LUM_NAME_LENGTH], uint32_t permutation, uint32_t size)
    {
        char text[LUM_NAME_LENGTH];
        std::snprintf(text, sizeof(text), "BLUR-BLUR_PERM%u_%s", permutation, kSizeTexts[size]);
        uint32_t i = 0;
        for (; text[i] != '\0'; ++i)
            name[i] = static_cast<LumChar>(text[i]);
        name[i] = 0;
    }

    // Releases the pipelines, the array and the backend context, and zeroes the state so that
    // no later call can reach them again.
    void ReleaseAll(BlurContextPrivate& state)
    {
        LumInterface& backend = state.description.backendInterface;
        // Also correct before the array exists: the count is then zero and free accepts null.
        // Pipelines go before the backend context they were created under.
        for (uint32_t i = 0; i < state.pipelinesCreated; ++i)
            ReleaseEffectPipeline(&backend, &state.pipelines[i], state.effectContextId);
        std::free(state.pipelines);
        backend.fpDestroyBackendContext(&backend, state.effectContextId);
        // Has to come last, since backend refers to the interface stored inside this state.
        std::memset(&state, 0, sizeof(state));
    }

    // Fills the array with the weight set as the outer loop and the size as the inner one; the
    // index computed in dispatch depends on this order. On failure it returns at once and leaves
    // the cleanup to the caller.
    LumErrorCode CreatePipelines(BlurContextPrivate& state)
    {
        LumInterface&                    backend   = state.description.backendInterface;
        const LumBlurContextDescription& selection = state.description;
        const LumDeviceCapabilities&     caps      = state.capabilities;
        // Wave size 64 is forced just where the device offers a choice of 32 or 64 lanes; a device
        // fixed at 64 needs no forcing. Shader model 6.6 is required because HLSL's WaveSize
        // attribute arrived with it.
        const bool wave64 = caps.waveLaneCountMin == 32 && caps.waveLaneCountMax == 64 &&
                            caps.minimumSupportedShaderModel >= LUM_SHADER_MODEL_6_6;
        // A request for 16-bit precision on a device without support falls back to full precision
        // instead of failing.
        const bool half   = selection.floatPrecision == LUM_BLUR_FLOAT_PRECISION_16BIT && caps.fp16Supported;

        const LumRootConstantDescription constants = { kConstantWords, LUM_BIND_STAGE_COMPUTE };
        for (uint32_t i = 0; i < LUM_BLUR_KERNEL_PERMUTATION_COUNT; ++i)
        {
            if ((selection.kernelPermutations & (1u << i)) == 0)
                continue;
            for (uint32_t j = 0; j < LUM_BLUR_KERNEL_SIZE_COUNT; ++j)
            {
                if ((selection.kernelSizes & (1u << j)) == 0)
                    continue;
                LumPipelineDescription pipeline = {};
                pipeline.rootConstants          = &constants;
                pipeline.rootConstantCount      = 1;
                pipeline.stage                  = LUM_BIND_STAGE_COMPUTE;
                WriteLabel(pipeline.name, i, j);
                // Weight set 1 with size bit 2 gives 0x2000 | 0x4 = 0x2004, before the precision
                // and wave bits are added.
                uint32_t options = (1u << (kPermutationShift + i)) | (1u << j);
                if (half)
                    options |= LUM_BLUR_SHADER_PERMUTATION_ALLOW_FP16;
                if (wave64)
                    options |= LUM_BLUR_SHADER_PERMUTATION_FORCE_WAVE64;

                // Disabled pairs take no slot, so the next free entry is simply the number created
                // so far.
                LumPipelineState& entry  = state.pipelines[state.pipelinesCreated];
                const LumErrorCode result = backend.fpCreatePipeline(&backend, LUM_EFFECT_BLUR, LUM_BLUR_PASS_BLUR, options, &pipeline,
                                                                     state.effectContextId, &entry);
                if (result != LUM_OK)
                    return result;
                // Advanced after success alone, which keeps a failed entry out of the release
                // loop.
                ++state.pipelinesCreated;
                PatchResourceBindings(&entry, kBindingNames); // the tables name every binding the shaders have
            }
        }
        return LUM_OK;
    }
}

// The block must not hold a live context, because it is cleared without releasing anything. Each
// failure past the pointer check leaves it zeroed, so a later destroy does nothing and a dispatch
// is refused.
LumErrorCode lumBlurContextCreate(LumBlurContext* context, const LumBlurContextDescription* description)
{
    if (context == nullptr || description == nullptr)
        return LUM_ERROR_INVALID_POINTER;
    std::memset(context, 0, sizeof(LumBlurContext));
    const LumErrorCode interfaceCheck = CheckEffectInterface(description->backendInterface, 0);
    if (interfaceCheck != LUM_OK)
        return interfaceCheck;
    // Checked before the backend context exists, so a refusal leaves nothing behind.
    if (description->kernelPermutations == 0 || (description->kernelPermutations & ~kPermutationMask) != 0 ||
        description->kernelSizes == 0 || (description->kernelSizes & ~kSizeMask) != 0)
        return LUM_ERROR_INVALID_ARGUMENT;

    BlurContextPrivate& state       = Private(context);
    state.description               = *description;
    // Bound to the stored copy, not to the caller's description, so creation and release go
    // through the same interface object.
    LumInterface& backend           = state.description.backendInterface;
    state.constants.num32BitEntries = kConstantWords;

    LumErrorCode result = backend.fpCreateBackendContext(&backend, &state.effectContextId);
    if (result != LUM_OK)
    {
        // ReleaseAll would be wrong here, as there is no backend context to destroy yet.
        std::memset(&state, 0, sizeof(state));
        return result;
    }
    result = backend.fpGetDeviceCapabilities(&backend, &state.capabilities);
    if (result != LUM_OK)
    {
        ReleaseAll(state);
        return result;
    }

    // The array holds enabled pairs only: weight sets 0b101 and sizes 0b1110 need 2 * 3 = 6
    // entries.
    const uint32_t permutationCount = static_cast<uint32_t>(std::popcount(description->kernelPermutations));
    state.kernelSizeCount           = static_cast<uint32_t>(std::popcount(description->kernelSizes));
    // Up to 30 states of about 9 KB each: more than the context block holds.
    state.pipelines = static_cast<LumPipelineState*>(std::calloc(size_t(permutationCount) * state.kernelSizeCount, sizeof(LumPipelineState)));
    if (state.pipelines == nullptr)
    {
        ReleaseAll(state);
        return LUM_ERROR_OUT_OF_MEMORY;
    }
    result = CreatePipelines(state);
    if (result != LUM_OK)
    {
        ReleaseAll(state);
        return result;
    }
    // Set after everything else has succeeded, so a non-null device marks a context that is ready
    // for dispatch.
    state.device = backend.device;
    return LUM_OK;
}

LumErrorCode lumBlurContextDispatch(LumBlurContext* context, const LumBlurDispatchDescription* description)
{
    if (context == nullptr || description == nullptr)
        return LUM_ERROR_INVALID_POINTER;
    BlurContextPrivate& state = Private(context);
    // Catches a zeroed context, as left by a failed create or by destroy.
    if (state.device == nullptr || state.pipelines == nullptr)
        return LUM_ERROR_NULL_DEVICE;
    // The pipeline is found from the lowest bit: a second bit would pick a pair nobody asked for.
    if (!HoldsExactlyOneOf(description->kernelPermutation, state.description.kernelPermutations) ||
        !HoldsExactlyOneOf(description->kernelSize, state.description.kernelSizes))
        return LUM_ERROR_INVALID_ENUM;
    LumInterface& backend = state.description.backendInterface;

    backend.fpRegisterResource(&backend, &description->input, state.effectContextId, &state.srvResources[kIdInput]);
    backend.fpRegisterResource(&backend, &description->output, state.effectContextId, &state.uavResources[kIdOutput]);
    // The input size serves twice: as the shader's constants and, through its width, as the
    // horizontal group count.
    state.constants.data[0] = description->inputSize[0];
    state.constants.data[1] = description->inputSize[1];

    // Row by weight set, column by size. With weight sets 0b101 and sizes 0b1110 enabled, a
    // request for 0b100 and 0b1000 has ranks 1 and 2, so the index is 1 * 3 + 2 = 5, the last of
    // the six entries.
    const uint32_t index = RankAmongEnabled(description->kernelPermutation, state.description.kernelPermutations) * state.kernelSizeCount +
                           RankAmongEnabled(description->kernelSize, state.description.kernelSizes);
    const LumEffectJobSources sources = { &backend, state.srvResources, kResourceCount, state.uavResources, kResourceCount,
                                          &state.constants, 1 };
    // A width of 1920 gives 240 groups and 1921 gives 241, so a partial last column is still
    // covered. The vertical count does not depend on the height.
    ScheduleDispatch(sources, state.pipelines[index], GroupsX(description->inputSize[0]), kGroupsY);
    const LumErrorCode result = ExecuteAndRelease(backend, description->commandList, state.effectContextId);
    return result;
}

// Can be repeated: the first call zeroes the state, so a second one finds no array and returns
// LUM_OK. The block itself belongs to the caller and is not freed.
LumErrorCode lumBlurContextDestroy(LumBlurContext* context)
{
    if (context == nullptr)
        return LUM_ERROR_INVALID_POINTER;
    BlurContextPrivate& state = Private(context);
    // The array exists only between a successful create and its destroy.
    if (state.pipelines == nullptr)
        return LUM_OK;
    ReleaseAll(state);
    return LUM_OK;
}
