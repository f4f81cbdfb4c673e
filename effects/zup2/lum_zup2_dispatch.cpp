// Temporal upscaler per-frame work: registrations, the ping-pong halves, the constant blocks,
// the clears and the pass order of one dispatch, and the separate reactive-mask generator.

#include "lum_half_float.h"
#include "zup2_context_private.h"

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <initializer_list>

namespace lumora::zup2
{
    namespace
    {
        // Turns one frame's description into a queue of GPU jobs. The dispatch entry point checks
        // sizes, fills the context's srv and uav tables with the caller's resources or internal
        // defaults, fills the constant blocks, then schedules the passes, which look up their
        // bindings in those tables by identifier. History lives in paired resources whose read and
        // write roles swap with the parity of resourceFrameIndex, so tables and constants have to
        // be ready before a pass is scheduled. The mask generator borrows the same tables and one
        // constant block outside that frame cycle.
        constexpr uint32_t kLumaMipLevelToUse = 4;
        constexpr uint32_t kMaxPyramidMips    = 12;

        // Queues a clear rather than performing it, so it takes effect in submission order, ahead
        // of passes scheduled later in the same call. The job is a local, so the backend must take
        // what it needs from it before returning.
        void ScheduleClear(ContextPrivate& state, LumResourceInternal target, float r, float g = 0.0f, float b = 0.0f, float a = 0.0f)
        {
            LumInterface&        backend = state.description.backendInterface;
            LumGpuJobDescription job     = {};
            job.jobType                  = LUM_GPU_JOB_CLEAR_FLOAT;
            job.clearJobDescriptor       = { { r, g, b, a }, target };
            backend.fpScheduleGpuJob(&backend, &job);
        }

        // The returned handle is tied to effectContextId, the same id both entry points pass to
        // fpUnregisterResources once the jobs have been executed. Handles obtained here are
        // therefore per-call and must be registered again next time.
        LumResourceInternal Register(ContextPrivate& state, const LumResource& resource)
        {
            LumInterface&       backend = state.description.backendInterface;
            LumResourceInternal index   = 0;
            backend.fpRegisterResource(&backend, &resource, state.effectContextId, &index);
            return index;
        }

        // Rounds up to 64-pixel groups without overflowing near the top of the range: 1920 gives
        // (1919 >> 6) + 1 = 30 and 1080 gives 17. The size must be at least 1, because 0 - 1 wraps
        // around.
        uint32_t PyramidGroups(uint32_t size) { return ((size - 1) >> 6) + 1; }

        // The jitter sequence's phase count for this frame's width ratio; the stored length moves
        // towards it one step per frame so that a ratio change does not jump the sequence.
        float NextJitterSequenceLength(float stored, uint32_t displayWidth, uint32_t renderWidth, bool reset)
        {
            const float   ratio  = static_cast<float>(displayWidth) / static_cast<float>(renderWidth);
            // Eight phases at equal sizes, growing with the square of the width ratio: 1920 over
            // 1280 is 1.5, so 2.25 * 8 = 18 phases, and a ratio of 2 gives 32. The fraction is
            // dropped.
            const int32_t target = static_cast<int32_t>(std::pow(ratio, 2.0f) * 8.0f);
            // A stored length of zero means no sequence has been set yet, so it jumps straight to
            // the target, as a reset does.
            if (reset || stored == 0.0f)
                return static_cast<float>(target);
            // The sign of the difference is the step: a stored 18 with a target of 32 becomes 19
            // this frame, a stored 32 with a target of 18 becomes 31, and an equal value stays
            // put.
            const int32_t d = static_cast<int32_t>(static_cast<float>(target) - stored);
            return stored + static_cast<float>((d > 0) - (d < 0));
        }

        // Updates state.constants in place instead of rebuilding it, because frameIndex,
        // preExposure and jitterSequenceLength are derived from last frame's values. Call it once
        // per dispatch: a second call would advance them again. Both render size components must
        // be nonzero, since they are used as divisors.
        void FillMainConstants(ContextPrivate& state, const LumZup2DispatchDescription& description, const uint32_t (&renderSize)[2],
                               const LumResourceDescription& colorDescription, bool reset)
        {
            const LumZup2ContextDescription& context   = state.description;
            MainConstants&                   constants = state.constants;
            const uint32_t                   flags     = context.flags;

            constants.renderSize[0]                   = static_cast<int32_t>(renderSize[0]);
            constants.renderSize[1]                   = static_cast<int32_t>(renderSize[1]);
            constants.maxRenderSize[0]                = static_cast<int32_t>(context.maxRenderSize[0]);
            constants.maxRenderSize[1]                = static_cast<int32_t>(context.maxRenderSize[1]);
            constants.displaySize[0]                  = static_cast<int32_t>(context.displaySize[0]);
            constants.displaySize[1]                  = static_cast<int32_t>(context.displaySize[1]);
            constants.inputColorResourceDimensions[0] = static_cast<int32_t>(colorDescription.width);
            constants.inputColorResourceDimensions[1] = static_cast<int32_t>(colorDescription.height);
            // The factor is 1/32, which matches 2 << kLumaMipLevelToUse, so changing that level
            // means changing this factor too. It uses the maximum render size, not this frame's:
            // 1920 x 1080 gives 60 x 33, with 33.75 truncated.
            constants.lumaMipDimensions[0]            = static_cast<int32_t>(static_cast<float>(context.maxRenderSize[0]) * 0.03125f);
            constants.lumaMipDimensions[1]            = static_cast<int32_t>(static_cast<float>(context.maxRenderSize[1]) * 0.03125f);
            constants.lumaMipLevelToUse               = kLumaMipLevelToUse;
            constants.frameIndex                      = reset ? 0 : constants.frameIndex + 1;

            // View depth = e1 / (d - e0) for [0, 1] device depth, in each of the four depth set-ups.
            const bool  inverted = (flags & LUM_ZUP2_ENABLE_DEPTH_INVERTED) != 0;
            const bool  infinite = (flags & LUM_ZUP2_ENABLE_DEPTH_INFINITE) != 0;
            // Near and far may arrive in either order. They are sorted first and then swapped for
            // inverted depth, so a is the plane at device depth 0 and b the plane at device depth
            // 1.
            float       a        = std::min(description.cameraNear, description.cameraFar);
            float       b        = std::max(description.cameraNear, description.cameraFar);
            if (inverted)
                std::swap(a, b);
            const float q         = b / (a - b);
            // 2^-23 is the gap between 1.0f and the next float, the smallest nudge that still
            // changes -1. In the inverted infinite case it keeps the far end finite: with near =
            // 0.1, depth 0 gives 0.1 / 2^-23, about 838861, instead of a division by zero.
            const float epsilon   = std::exp2(-23.0f);
            const float c[4]      = { q, -1.0f - epsilon, q, epsilon };
            const float e[4]      = { q * a, -a - epsilon, q * a, b };
            // Index order is normal, normal infinite, inverted, inverted infinite, and must match
            // the rows of c and e. For k = 0, near 1 and far 101, q is -1.01, so depth 0 gives
            // -1.01 / -1.01 = 1 and depth 1 gives -1.01 / -0.01 = 101.
            const int   k         = 2 * (inverted ? 1 : 0) + (infinite ? 1 : 0);
            const float aspect    = static_cast<float>(renderSize[0]) / static_cast<float>(renderSize[1]);
            const float tanHalfFov = std::tan(description.cameraFovAngleVertical / 2.0f);
            constants.deviceToViewDepth[0] = -c[k];
            constants.deviceToViewDepth[1] = e[k];
            constants.deviceToViewDepth[2] = aspect * tanHalfFov;
            constants.deviceToViewDepth[3] = tanHalfFov;

            constants.jitter[0] = description.jitterOffset[0];
            constants.jitter[1] = description.jitterOffset[1];
            // Motion vectors are measured against the texture they were rendered at, so the
            // divisor follows the flag: display size when they are at display resolution, this
            // frame's render size otherwise.
            const bool  displayMotion = (flags & LUM_ZUP2_ENABLE_DISPLAY_RESOLUTION_MOTION_VECTORS) != 0;
            const float motionSize[2] = { static_cast<float>(displayMotion ? context.displaySize[0] : renderSize[0]),
                                          static_cast<float>(displayMotion ? context.displaySize[1] : renderSize[1]) };
            for (int axis = 0; axis < 2; ++axis)
            {
                // Dividing by the size turns a pixel scale into a fraction of the image. On a
                // 1920-wide target a scale of 1920 becomes 1.0, and a scale of 1 becomes 1/1920.
                constants.motionVectorScale[axis] = description.motionVectorScale[axis] / motionSize[axis];
                constants.downscaleFactor[axis]   = static_cast<float>(renderSize[axis]) / static_cast<float>(context.displaySize[axis]);
            }
            if ((flags & LUM_ZUP2_ENABLE_MOTION_VECTORS_JITTER_CANCELLATION) != 0)
            {
                for (int axis = 0; axis < 2; ++axis)
                {
                    // The difference has to be taken before previousJitter is overwritten on the
                    // next line, otherwise it would be zero in every frame. It uses the same
                    // divisor as the motion scale, so both terms share one unit.
                    constants.motionVectorJitterCancellation[axis] = (state.previousJitter[axis] - description.jitterOffset[axis]) / motionSize[axis];
                    state.previousJitter[axis]                     = description.jitterOffset[axis];
                }
            }

            // Must precede the next assignment, which replaces the value the last frame used. An
            // unset, zero pre-exposure counts as 1, so it stays neutral as a multiplier.
            constants.previousFramePreExposure = constants.preExposure;
            constants.preExposure              = description.preExposure != 0.0f ? description.preExposure : 1.0f;
            // The vertical half-angle tangent is widened by the aspect ratio, which makes this the
            // horizontal one, unlike the local of the same name.
            constants.tanHalfFov               = std::tan(std::atan(tanHalfFov * aspect));
            constants.jitterSequenceLength =
                NextJitterSequenceLength(constants.jitterSequenceLength, context.displaySize[0], renderSize[0], reset);
            // Scales by 1/1000 and caps the result at 1, so a long stall counts as one unit at
            // most and a negative delta as zero. A delta of 16 becomes 0.016.
            constants.deltaTime               = std::clamp(description.frameTimeDelta / 1000.0f, 0.0f, 1.0f);
            constants.dynamicResChangeFactor  = 0.0f;
            constants.viewSpaceToMetersFactor = description.viewSpaceToMetersFactor > 0.0f ? description.viewSpaceToMetersFactor : 1.0f;
        }

        // Stores the bit patterns of the floats, not converted integers, because the block is an
        // array of 32-bit words. Words past the end of the list keep their old contents.
        void SetFloatWords(LumConstantBuffer& block, std::initializer_list<float> values)
        {
            uint32_t i = 0;
            for (float value : values)
                block.data[i++] = std::bit_cast<uint32_t>(value);
        }

        // Runs after FillMainConstants, since its last step copies state.constants into the block
        // the shaders receive. Values changed in state.constants after that copy would not reach
        // this frame's passes.
        void FillOtherConstants(ContextPrivate& state, const LumZup2DispatchDescription& description, const uint32_t (&renderSize)[2])
        {
            LumConstantBuffer& dwn = state.constantBuffers[kBlockDwn];
            const uint32_t     largest = std::max(renderSize[0], renderSize[1]);
            // The number of halvings of the longer side, capped at kMaxPyramidMips: 1920 has a
            // log2 of about 10.9, so the result is 10. The next word is the total group count, 30
            // * 17 = 510 at 1920 x 1080, and must agree with the group counts the pyramid pass is
            // dispatched with.
            dwn.data[0] = std::min(static_cast<uint32_t>(std::floor(std::log2(static_cast<float>(largest)))), kMaxPyramidMips);
            dwn.data[1] = PyramidGroups(renderSize[0]) * PyramidGroups(renderSize[1]);
            dwn.data[2] = 0;
            dwn.data[3] = 0;
            dwn.data[4] = renderSize[0];
            dwn.data[5] = renderSize[1];

            LumConstantBuffer& kshp = state.constantBuffers[kBlockKshp];
            // Sharpness maps to a power of two: 1 gives 1, 0.5 gives 0.5 and 0 gives 0.25. The
            // block carries it both as a full float and as a half-precision value repeated in the
            // two 16-bit halves of one word.
            const float        v    = std::exp2(-(2.0f - 2.0f * description.sharpness));
            const uint32_t     half = lumora::FloatToHalf(v);
            kshp.data[0]            = std::bit_cast<uint32_t>(v);
            kshp.data[1]            = half | (half << 16);
            kshp.data[2]            = 0;
            kshp.data[3]            = 0;

            SetFloatWords(state.constantBuffers[kBlockGenerateReactive],
                          { description.autoTcThreshold, description.autoTcScale, description.autoReactiveScale, description.autoReactiveMax });

            std::memcpy(state.constantBuffers[kBlockZup2].data, &state.constants, sizeof(state.constants));
        }

        // Points the unnumbered table entries that shaders bind at this frame's half of each pair.
        // With an even frame index, history is read from the first half and written to the second;
        // the next frame reads what was just written. It has to run before any pass is scheduled
        // and before the index advances.
        void PointPingPongEntries(ContextPrivate& state)
        {
            const uint32_t       cur = state.resourceFrameIndex & 1u;
            const uint32_t       prev = cur ^ 1u;
            LumResourceInternal* srv = state.srvResources;
            LumResourceInternal* uav = state.uavResources;
            srv[kIdLockStatus]            = srv[kIdLockStatus1 + cur];
            uav[kIdLockStatus]            = uav[kIdLockStatus1 + prev];
            srv[kIdInternalUpscaled]      = srv[kIdInternalUpscaled1 + cur];
            uav[kIdInternalUpscaled]      = uav[kIdInternalUpscaled1 + prev];
            // The sharpening input is the half being written this frame, so it takes the uav
            // handle of the fresh result rather than last frame's history.
            srv[kIdSharpenInput]          = uav[kIdInternalUpscaled1 + prev];
            // Dilated motion differs from the other pairs: it is written and read within one frame
            // through the same half, and the other half still holds last frame's vectors for
            // comparison.
            srv[kIdDilatedMotionVectors]  = srv[kIdDilatedMotionVectors1 + cur];
            uav[kIdDilatedMotionVectors]  = uav[kIdDilatedMotionVectors1 + cur];
            srv[kIdPreviousDilatedMotion] = srv[kIdDilatedMotionVectors1 + prev];
            uav[kIdLumaHistory]           = uav[kIdLumaHistory1 + prev];
            srv[kIdLumaHistory]           = srv[kIdLumaHistory1 + cur];
            // The two halves of these alpha resources sit two identifiers apart, hence the factor
            // of 2: cur = 1 selects the entry at offset 2.
            srv[kIdPrevPreAlpha]          = srv[kIdPrevPreAlpha0 + 2 * cur];
            uav[kIdPrevPreAlpha]          = uav[kIdPrevPreAlpha0 + 2 * prev];
            srv[kIdPrevPostAlpha]         = srv[kIdPrevPostAlpha0 + 2 * cur];
            uav[kIdPrevPostAlpha]         = uav[kIdPrevPostAlpha0 + 2 * prev];
        }
    } // namespace

    // Builds a compute job by resolving the pipeline's binding identifiers against the context's
    // tables as they stand now. Later edits to the tables affect later passes, which is how the
    // dispatch swaps masks between passes. Texture identifiers outside the table bind handle 0.
    LumErrorCode ScheduleZup2Dispatch(ContextPrivate& state, const LumPipelineState& pipeline, uint32_t groupsX, uint32_t groupsY)
    {
        using lumora::detail::CopyName;
        LumInterface&             backend = state.description.backendInterface;
        LumGpuJobDescription      job     = {};
        job.jobType                       = LUM_GPU_JOB_COMPUTE;
        LumComputeJobDescription& compute = job.computeJobDescriptor;
        compute.pipeline                  = pipeline;
        compute.dimensions[0]             = groupsX;
        compute.dimensions[1]             = groupsY;
        compute.dimensions[2]             = 1;
        for (uint32_t i = 0; i < pipeline.srvTextureCount && i < LUM_MAX_BINDINGS; ++i)
        {
            const uint32_t id      = pipeline.srvTextureBindings[i].resourceIdentifier;
            compute.srvTextures[i] = id < kResourceIdCount ? state.srvResources[id] : 0;
            CopyName(compute.srvTextureNames[i], pipeline.srvTextureBindings[i].name);
        }
        for (uint32_t i = 0; i < pipeline.uavTextureCount && i < LUM_MAX_BINDINGS; ++i)
        {
            const uint32_t id = pipeline.uavTextureBindings[i].resourceIdentifier;
            // Identifiers in this range name mips of a single texture, so the handle comes from
            // the first entry and the offset becomes the mip: kIdExposureMips + 3 binds mip 3.
            // Other bindings keep mip 0 from the zeroed job.
            if (id >= kIdExposureMips && id <= kIdExposureLastMip)
            {
                compute.uavTextures[i]    = state.uavResources[kIdExposureMips];
                compute.uavTextureMips[i] = id - kIdExposureMips;
            }
            else
            {
                compute.uavTextures[i] = id < kResourceIdCount ? state.uavResources[id] : 0;
            }
            CopyName(compute.uavTextureNames[i], pipeline.uavTextureBindings[i].name);
        }
        for (uint32_t i = 0; i < pipeline.constCount && i < LUM_MAX_CONSTANT_BUFFERS; ++i)
        {
            const uint32_t block = pipeline.constantBufferBindings[i].resourceIdentifier;
            // An unknown constant block has no fallback: the function returns before scheduling,
            // so no job is queued for this pass.
            if (block >= kConstantBlockCount)
                return LUM_ERROR_INVALID_ARGUMENT;
            compute.cbs[i] = state.constantBuffers[block];
            CopyName(compute.cbNames[i], pipeline.constantBufferBindings[i].name);
        }
        return backend.fpScheduleGpuJob(&backend, &job);
    }
} // namespace lumora::zup2

using namespace lumora::zup2;

LumErrorCode lumZup2ContextDispatch(LumZup2Context* context, const LumZup2DispatchDescription* description)
{
    if (context == nullptr || description == nullptr)
        return LUM_ERROR_INVALID_POINTER;
    ContextPrivate&                  state   = Private(context);
    const LumZup2ContextDescription& created = state.description;
    // Tests the sizes the caller supplied. A zero passes here and is checked again below once the
    // colour's size has replaced it: with a maximum of 1280, a zero width and a 1920-wide colour
    // is rejected there.
    if (description->renderSize[0] > created.maxRenderSize[0] || description->renderSize[1] > created.maxRenderSize[1])
        return LUM_ERROR_OUT_OF_RANGE;
    if (state.device == nullptr || !state.complete)
        return LUM_ERROR_NULL_DEVICE;

    // A zero render size component takes the colour's size, and every size-derived value uses the
    // result: a zero size would dispatch 2^26 pyramid groups and divide by zero in the constants.
    const LumResourceDescription& colorDescription = description->color.description;
    const uint32_t renderSize[2] = { description->renderSize[0] != 0 ? description->renderSize[0] : colorDescription.width,
                                     description->renderSize[1] != 0 ? description->renderSize[1] : colorDescription.height };
    if ((created.flags & LUM_ZUP2_ENABLE_DEBUG_CHECKING) != 0 && created.fpMessage != nullptr)
        ValidateDispatchDescription(state, *description);
    if (renderSize[0] == 0 || renderSize[1] == 0)
        return LUM_ERROR_INVALID_ARGUMENT;
    if (renderSize[0] > created.maxRenderSize[0] || renderSize[1] > created.maxRenderSize[1])
        return LUM_ERROR_OUT_OF_RANGE;

    LumInterface&        backend = state.description.backendInterface;
    LumResourceInternal* srv     = state.srvResources;
    LumResourceInternal* uav     = state.uavResources;

    // The first dispatch clears what the passes read before they write it: both lock-status
    // halves, the prepared colour, the previous-depth scatter target and the new locks.
    if (state.firstDispatch)
    {
        for (ResourceId id : { kIdLockStatus1, kIdLockStatus2, kIdPreparedInputColor, kIdReconstructedPrevDepth, kIdNewLocks })
            ScheduleClear(state, srv[id], 0.0f);
    }
    // The first frame has no history, so it counts as a reset. The flag is read before it is
    // cleared, and the early returns above leave it set, so a rejected call does not use up the
    // first-frame clears.
    const bool reset    = description->reset || state.firstDispatch;
    state.firstDispatch = false;
    const uint32_t cur  = state.resourceFrameIndex & 1u;

    srv[kIdColor]         = Register(state, description->color);
    srv[kIdDepth]         = Register(state, description->depth);
    srv[kIdMotionVectors] = Register(state, description->motionVectors);
    // Automatic exposure takes priority, so an exposure texture passed by the caller is ignored
    // when the flag is set. Without the flag, a null texture falls back to the internal default.
    if ((created.flags & LUM_ZUP2_ENABLE_AUTO_EXPOSURE) != 0)
        srv[kIdExposure] = srv[kIdAutoExposure];
    else if (lumZup2ResourceIsNull(&description->exposure))
        srv[kIdExposure] = srv[kIdDefaultExposure];
    else
        srv[kIdExposure] = Register(state, description->exposure);
    srv[kIdReactive] = lumZup2ResourceIsNull(&description->reactive) ? srv[kIdDefaultReactivity] : Register(state, description->reactive);
    srv[kIdTransparencyComposition] = lumZup2ResourceIsNull(&description->transparencyAndComposition)
                                          ? srv[kIdDefaultReactivity]
                                          : Register(state, description->transparencyAndComposition);
    uav[kIdUpscaledOutput] = Register(state, description->output);
    PointPingPongEntries(state);

    FillMainConstants(state, *description, renderSize, colorDescription, reset);
    // Clears the halves about to be read, selected by cur; the opposite halves are this frame's
    // write targets. These clears are queued ahead of the passes, so stale history does not reach
    // them.
    if (reset)
    {
        ScheduleClear(state, srv[kIdLockStatus1 + cur], 0.0f);
        ScheduleClear(state, srv[kIdInternalUpscaled1 + cur], 0.0f);
        ScheduleClear(state, srv[kIdExposureMips], 0.0f);
        ScheduleClear(state, srv[kIdAutoExposure], -1.0f, 1e8f, 0.0f, 0.0f);
    }
    FillOtherConstants(state, *description, renderSize);

    // Needs the generate-reactive block that FillOtherConstants has just written. The generated
    // masks replace the caller's entries after this pass is scheduled, so the passes below bind
    // the generated ones.
    if (description->enableAutoReactive)
    {
        srv[kIdOpaqueOnly] = Register(state, description->colorOpaqueOnly);
        srv[kIdColor]      = Register(state, description->color);
        ScheduleZup2Dispatch(state, state.pipelines[LUM_ZUP2_PASS_TCR_AUTOGENERATE], (renderSize[0] + 7) >> 3, (renderSize[1] + 7) >> 3);
        srv[kIdReactive]                = srv[kIdAutoReactive];
        srv[kIdTransparencyComposition] = srv[kIdAutoComposition];
    }

    // Rounds up so a partial 8-pixel tile still gets a group: 1080 gives 135 and 1081 gives 136.
    // The passes up to the lock pass cover the render size; accumulation and sharpening cover the
    // display size.
    const uint32_t groupsX = (renderSize[0] + 7) / 8;
    const uint32_t groupsY = (renderSize[1] + 7) / 8;
    const uint32_t displayX = created.displaySize[0];
    const uint32_t displayY = created.displaySize[1];
    ScheduleZup2Dispatch(state, state.pipelines[LUM_ZUP2_PASS_LUM_PYRAMID], ((renderSize[0] - 1) >> 6) + 1, ((renderSize[1] - 1) >> 6) + 1);
    ScheduleZup2Dispatch(state, state.pipelines[LUM_ZUP2_PASS_RECON_PREV_DEPTH], groupsX, groupsY);
    ScheduleZup2Dispatch(state, state.pipelines[LUM_ZUP2_PASS_DEPTH_CLIP], groupsX, groupsY);
    ScheduleZup2Dispatch(state, state.pipelines[LUM_ZUP2_PASS_LOCK], groupsX, groupsY);
    if (description->enableSharpening)
    {
        ScheduleZup2Dispatch(state, state.pipelines[LUM_ZUP2_PASS_ACCUM_SHARP], (displayX + 7) >> 3, (displayY + 7) >> 3);
        // Uses 16-pixel groups, so a 3840 x 2160 display takes 240 x 135 here against 480 x 270
        // for accumulation. It follows accumulation because kIdSharpenInput refers to the upscaled
        // half of this frame.
        ScheduleZup2Dispatch(state, state.pipelines[LUM_ZUP2_PASS_KSHP], (displayX + 15) >> 4, (displayY + 15) >> 4);
    }
    else
    {
        ScheduleZup2Dispatch(state, state.pipelines[LUM_ZUP2_PASS_ACCUMULATE], (displayX + 7) >> 3, (displayY + 7) >> 3);
    }

    // Advancing the index swaps the halves for the next dispatch, so it waits until the bindings
    // have been resolved. Wrapping at 16 preserves the alternation, since 15 is odd and 0 is even.
    state.resourceFrameIndex = (state.resourceFrameIndex + 1) & 15u;
    backend.fpExecuteGpuJobs(&backend, description->commandList);
    // Follows execution because the queued jobs still refer to the registered handles until then.
    backend.fpUnregisterResources(&backend, description->commandList, state.effectContextId);
    return LUM_OK;
}

// Runs one pass on its own, without advancing the frame index or touching history. It temporarily
// redirects the internal mask's uav entry to the caller's output, so the pipeline's usual binding
// writes there, and puts the entry back before returning.
LumErrorCode lumZup2ContextGenerateReactiveMask(LumZup2Context* context, const LumZup2GenerateReactiveDescription* description)
{
    if (context == nullptr || description == nullptr || description->commandList == nullptr)
        return LUM_ERROR_INVALID_POINTER;
    ContextPrivate& state = Private(context);
    if (state.device == nullptr || !state.complete)
        return LUM_ERROR_NULL_DEVICE;

    LumInterface&             backend = state.description.backendInterface;
    const LumResourceInternal kept    = state.uavResources[kIdAutoReactive];
    state.srvResources[kIdOpaqueOnly] = Register(state, description->colorOpaqueOnly);
    state.srvResources[kIdColor]      = Register(state, description->colorPreUpscale);
    state.uavResources[kIdAutoReactive] = Register(state, description->outReactive);

    // The generator's block: scale, threshold, binaryValue, flags and twelve zero words.
    LumConstantBuffer& block = state.constantBuffers[kBlockGenerateReactive];
    // This block is shared with the automatic mask pass of the main dispatch, which uses a
    // different layout. The word count is saved and restored here; the first four words need no
    // restoring because FillOtherConstants rewrites them on each dispatch.
    const uint32_t     savedWords = block.num32BitEntries;
    std::fill(block.data, block.data + 16, 0u);
    SetFloatWords(block, { description->scale, description->threshold, description->binaryValue });
    block.data[3]         = description->flags;
    block.num32BitEntries = 16;
    ScheduleZup2Dispatch(state, state.pipelines[LUM_ZUP2_PASS_GEN_REACTIVE], (description->renderSize[0] + 7) >> 3,
                         (description->renderSize[1] + 7) >> 3);
    block.num32BitEntries = savedWords;

    backend.fpExecuteGpuJobs(&backend, description->commandList);
    state.uavResources[kIdAutoReactive] = kept;
    backend.fpUnregisterResources(&backend, description->commandList, state.effectContextId);
    return LUM_OK;
}
