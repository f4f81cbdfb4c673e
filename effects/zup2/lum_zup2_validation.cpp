// Temporal upscaler: the description checks of a dispatch made with LUM_ZUP2_ENABLE_DEBUG_CHECKING.
// Each finding goes to the context's message callback; the dispatch goes on.

#include "zup2_context_private.h"

#include <cfloat>
#include <cmath>

namespace lumora::zup2
{
    namespace
    {
        // Below this the near plane leaves too little depth precision.
        constexpr float kSmallestNearPlane = 0.075f;
        constexpr float kPi                = 3.1415927f;
    }

    // The checks are independent and none returns early, so one call can report several findings.
    // Nothing is returned or changed, which leaves the caller to carry on with the description as
    // given.
    void ValidateDispatchDescription(const ContextPrivate& state, const LumZup2DispatchDescription& d)
    {
        // The callback is called without a null test, so it has to be set in the context
        // description before this runs.
        const LumZup2MessageCallback message  = state.description.fpMessage;
        const uint32_t               flags    = state.description.flags;
        const bool                   inverted = (flags & LUM_ZUP2_ENABLE_DEPTH_INVERTED) != 0;
        const bool                   infinite = (flags & LUM_ZUP2_ENABLE_DEPTH_INFINITE) != 0;
        const auto error   = [message](const wchar_t* text) { message(LUM_ZUP2_MESSAGE_TYPE_ERROR, text); };
        const auto warning = [message](const wchar_t* text) { message(LUM_ZUP2_MESSAGE_TYPE_WARNING, text); };

        if (d.commandList == nullptr)
            error(L"commandList is null");
        if (lumZup2ResourceIsNull(&d.color))
            error(L"color resource is null");
        if (lumZup2ResourceIsNull(&d.depth))
            error(L"depth resource is null");
        if (lumZup2ResourceIsNull(&d.motionVectors))
            error(L"motionVectors resource is null");
        // Both an exposure texture and the auto exposure flag name a source for the same value,
        // hence a warning about the pair. Either one alone passes.
        if (!lumZup2ResourceIsNull(&d.exposure) && (flags & LUM_ZUP2_ENABLE_AUTO_EXPOSURE) != 0)
            warning(L"exposure resource provided, however auto exposure flag is present");
        if (lumZup2ResourceIsNull(&d.output))
            error(L"output resource is null");
        // The range is wider than what lumZup2GetJitterOffset yields, which lies within half a
        // pixel of 0, so a caller's own sequence may go further without a message.
        if (std::fabs(d.jitterOffset[0]) > 1.0f || std::fabs(d.jitterOffset[1]) > 1.0f)
            warning(L"jitterOffset contains value outside of expected range [-1.0, 1.0]");
        // The comparison is signed and has no fabs, so a negative scale, which flips a vector's
        // direction, passes.
        if (d.motionVectorScale[0] > static_cast<float>(state.description.maxRenderSize[0]) ||
            d.motionVectorScale[1] > static_cast<float>(state.description.maxRenderSize[1]))
            warning(L"motionVectorScale contains scale value greater than maxRenderSize");
        if (d.motionVectorScale[0] == 0.0f || d.motionVectorScale[1] == 0.0f)
            warning(L"motionVectorScale contains zero scale value");
        if (d.renderSize[0] == 0 || d.renderSize[1] == 0)
            warning(L"renderSize contains zero dimension");
        if (d.sharpness < 0.0f || d.sharpness > 1.0f)
            warning(L"sharpness contains value outside of expected range [0.0, 1.0]");
        // Catches a delta handed over in seconds: 60 frames a second is 0.0166 in seconds but 16.6
        // in milliseconds.
        if (d.frameTimeDelta < 1.0f)
            warning(L"frameTimeDelta is less than 1.0f - this value should be milliseconds (~16.6f for 60fps)");
        // Dispatch substitutes 1.0 for a zero pre-exposure, so this is no error.
        if (d.preExposure == 0.0f)
            warning(L"preExposure provided as 0.0f which is invalid");
        // With inverted depth the two camera planes swap roles: cameraNear holds the far distance
        // and cameraFar the near one. The three tests of this branch mirror those of the other.
        if (inverted)
        {
            if (d.cameraNear < d.cameraFar)
                warning(L"LUM_ZUP2_ENABLE_DEPTH_INVERTED flag is present yet cameraNear is less than cameraFar");
            // An infinite far plane is expected as exactly FLT_MAX, so the comparison is exact and
            // any other large number is reported.
            if (infinite && d.cameraNear != FLT_MAX)
                warning(L"LUM_ZUP2_ENABLE_DEPTH_INFINITE and LUM_ZUP2_ENABLE_DEPTH_INVERTED present, yet cameraNear != FLT_MAX");
            if (d.cameraFar < kSmallestNearPlane)
                warning(L"cameraFar is the near plane with LUM_ZUP2_ENABLE_DEPTH_INVERTED and is below 0.075: depth precision suffers, "
                        L"with or without LUM_ZUP2_ENABLE_DEPTH_INFINITE");
        }
        else
        {
            if (d.cameraNear > d.cameraFar)
                warning(L"cameraNear is greater than cameraFar in non-inverted-depth context");
            if (infinite && d.cameraFar != FLT_MAX)
                warning(L"LUM_ZUP2_ENABLE_DEPTH_INFINITE present without LUM_ZUP2_ENABLE_DEPTH_INVERTED, yet cameraFar != FLT_MAX");
            if (d.cameraNear < kSmallestNearPlane)
                warning(L"cameraNear is the near plane without LUM_ZUP2_ENABLE_DEPTH_INVERTED and is below 0.075: depth precision "
                        L"suffers, with or without LUM_ZUP2_ENABLE_DEPTH_INFINITE");
        }
        if (d.cameraFovAngleVertical <= 0.0f)
            error(L"cameraFovAngleVertical is 0.0f - this value should be > 0.0f");
        // The angle is in radians. A value in degrees such as 60 lands here, while one below 3.14
        // cannot be told from radians.
        if (d.cameraFovAngleVertical > kPi)
            error(L"cameraFovAngleVertical is greater than 180 degrees/PI");
    }
} // namespace lumora::zup2
