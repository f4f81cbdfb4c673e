/*
 * Maps the names that shaders use for their bindings to small integers, and uses those integers as
 * indices into the view tables and constant buffers of one upscaler context. A name is looked up
 * in kBindingNames; the identifier found there selects a slot of srvResources, uavResources or
 * constantBuffers when ScheduleZup2Dispatch binds a pass. The whole state lives in the caller's
 * LumZup2Context memory and is reached through Private. Creation records how far it got in the
 * state itself, and destruction works from that record. Textures that carry history have two
 * halves, chosen by the low bit of a frame counter.
 */
#pragma once

// Private state of a temporal upscaler context, laid inside the caller's LumZup2Context block,
// and the tables shared by creation, dispatch and the reactive-mask paths.

#include "lum_effect_helpers.h"
#include "lum_zup2.h"

#include <cstdint>
#include <iterator>

namespace lumora::zup2
{
    // Resource identifiers: indices into both resource tables. 30 to 41 address mips 1 to 12 of
    // the exposure chain (29) as storage bindings.
    enum ResourceId : uint32_t
    {
        kIdOpaqueOnly                = 1,
        kIdColor                     = 2,
        kIdMotionVectors             = 3,
        kIdDepth                     = 4,
        kIdExposure                  = 5,
        kIdReactive                  = 6,
        kIdTransparencyComposition   = 7,
        // This identifier is in both name tables, so a pass can write the texture through its
        // uavResources slot and a later pass can read it through the srvResources slot of the same
        // number.
        kIdReconstructedPrevDepth    = 8,
        kIdDilatedMotionVectors      = 9,
        kIdDilatedDepth              = 10,
        kIdInternalUpscaled          = 11,
        kIdLockStatus                = 12,
        kIdNewLocks                  = 13,
        kIdPreparedInputColor        = 14,
        kIdLumaHistory               = 15,
        kIdLanczosLut                = 17,
        kIdAtomicCounter             = 18,
        kIdUpscaledOutput            = 19,
        kIdSharpenInput              = 20,
        // Halves 21 and 22 have no binding name of their own. Shaders name identifier 12, so they
        // reach a half through whatever view slot 12 holds. As the two view tables are separate,
        // slot 12 can hold one half for reading and the other for writing.
        kIdLockStatus1               = 21,
        kIdLockStatus2               = 22,
        kIdInternalUpscaled1         = 23,
        kIdInternalUpscaled2         = 24,
        kIdDefaultReactivity         = 25,
        kIdUpsampleBiasLut           = 27,
        kIdDilatedReactiveMasks      = 28,
        kIdExposureMips              = 29,
        // Mip 4 of the chain: 33 - 29 = 4. It has its own enumerator because shaders bind this mip
        // by name, as they do mip 5 (34 - 29). The mips without an enumerator are reached by
        // arithmetic from 29, so 30 to 41 must stay contiguous.
        kIdExposureMipShadingChange  = 33,
        kIdExposureMip5              = 34,
        kIdExposureLastMip           = 41,
        kIdDefaultExposure           = 42,
        kIdAutoExposure              = 43,
        kIdAutoReactive              = 44,
        kIdAutoComposition           = 45,
        kIdPrevPreAlpha              = 46,
        kIdPrevPostAlpha             = 47,
        kIdPrevPreAlpha0             = 48,
        kIdPrevPostAlpha0            = 49,
        kIdPrevPreAlpha1             = 50,
        kIdPrevPostAlpha1            = 51,
        // Named for reading but not for writing. It lets a pass see the earlier motion field while
        // identifier 9 stands for the current one; 53 and 54 are the two halves behind them.
        kIdPreviousDilatedMotion     = 52,
        kIdDilatedMotionVectors1     = 53,
        kIdDilatedMotionVectors2     = 54,
        kIdLumaHistory1              = 55,
        kIdLumaHistory2              = 56,
        kIdLockInputLuma             = 57,
        // One past the highest identifier, and the length of both view tables. A new identifier at
        // the end must raise it. The slots 0, 16 and 26 have no enumerator, so the tables are
        // sparse.
        kResourceIdCount             = 58,
    };

    // Constant blocks by binding index.
    enum ConstantBlock : uint32_t
    {
        kBlockZup2             = 0,
        kBlockDwn              = 1,
        kBlockKshp             = 2,
        kBlockGenerateReactive = 3,
        // Sizes constantBuffers, so it must stay one above the last block index.
        kConstantBlockCount    = 4,
    };

    inline constexpr uint32_t kInternalResourceCount = 27;
    inline constexpr uint32_t kLanczosLutSize        = 128;
    // The side of a square table, not its entry count: 16 * 16 = 256 words, or 512 bytes at 16
    // bits each.
    inline constexpr uint32_t kUpsampleBiasLutSize   = 16;

    // cbZUP2, member for member as the shaders declare it (std140 packs it without padding).
    struct MainConstants
    {
        int32_t renderSize[2];
        int32_t maxRenderSize[2];
        int32_t displaySize[2];
        int32_t inputColorResourceDimensions[2];
        int32_t lumaMipDimensions[2];
        int32_t lumaMipLevelToUse;
        int32_t frameIndex;
        // Under std140 a four-component vector starts on a 16-byte boundary. The twelve words
        // before it end at byte 48, which is such a boundary; one more scalar above would shift
        // the shader's copy away from this one.
        float   deviceToViewDepth[4];
        // The four pairs from here start at bytes 64, 72, 80 and 88, each a multiple of 8 as
        // std140 asks of two-component vectors.
        float   jitter[2];
        float   motionVectorScale[2];
        float   downscaleFactor[2];
        float   motionVectorJitterCancellation[2];
        float   preExposure;
        float   previousFramePreExposure;
        float   tanHalfFov;
        float   jitterSequenceLength;
        float   deltaTime;
        float   dynamicResChangeFactor;
        float   viewSpaceToMetersFactor;
    };
    // Five pairs, two scalars, one quadruple, four pairs and seven scalars: 10 + 2 + 4 + 8 + 7 =
    // 31. This checks the size alone; the order of the members has to be matched to the shader
    // block by hand.
    static_assert(sizeof(MainConstants) == LUM_ZUP2_CONSTANT_WORDS * 4, "cbZUP2 is 31 words");

    // Private obtains this by a cast, which runs no constructor, so the fields hold whatever the
    // caller's block held until creation writes them.
    struct ContextPrivate
    {
        LumZup2ContextDescription description;
        uint32_t                  effectContextId;
        MainConstants             constants;
        LumDevice                 device;
        LumDeviceCapabilities     capabilities;
        LumPipelineState          pipelines[LUM_ZUP2_PASS_COUNT]; // by LumZup2Pass
        LumConstantBuffer         constantBuffers[kConstantBlockCount];
        LumResourceInternal       srvResources[kResourceIdCount];
        // Indexed by the same identifiers as srvResources but filled independently, so one
        // identifier can mean different textures in the two tables.
        LumResourceInternal       uavResources[kResourceIdCount];
        bool                      firstDispatch;
        // The modulus is even, so the halves keep alternating across the wrap: 15 is odd and the
        // next value, 0, is even. An odd modulus would pick the same half twice in a row there.
        uint32_t                  resourceFrameIndex; // modulo 16; bit 0 picks the ping-pong halves
        float                     previousJitter[2];
        // What creation made, so that destruction releases exactly that, each once.
        bool                      backendContextCreated;
        // If the fourth resource fails, this is 3 and the first three are to be released. The
        // count may rise only after a success, and creation and destruction must walk the same
        // order.
        uint32_t                  resourcesCreated; // a prefix of the creation order
        uint32_t                  pipelinesCreated; // a prefix of the creation order
        bool                      complete;         // creation succeeded: the context may dispatch
    };
    static_assert(sizeof(ContextPrivate) <= sizeof(LumZup2Context), "the private state must fit the public block");
    static_assert(alignof(ContextPrivate) <= alignof(LumZup2Context), "the public block must be aligned for the private state");

    // Gives a reference into the caller's own memory, not a copy, so writes through it persist
    // between calls. The pointer must not be null.
    inline ContextPrivate& Private(LumZup2Context* context) { return *reinterpret_cast<ContextPrivate*>(context); }

    // Binding-name tables: a shader binding's name to its resource identifier or constant block.
    inline constexpr LumBindingName kSrvTextureNames[] = {
        { kIdColor, u"r_input_color_jittered" },
        { kIdOpaqueOnly, u"r_input_opaque_only" },
        { kIdMotionVectors, u"r_input_motion_vectors" },
        { kIdDepth, u"r_input_depth" },
        { kIdExposure, u"r_input_exposure" },
        { kIdAutoExposure, u"r_auto_exposure" },
        { kIdReactive, u"r_reactive_mask" },
        { kIdTransparencyComposition, u"r_transparency_and_composition_mask" },
        { kIdReconstructedPrevDepth, u"r_reconstructed_previous_nearest_depth" },
        { kIdDilatedMotionVectors, u"r_dilated_motion_vectors" },
        { kIdPreviousDilatedMotion, u"r_previous_dilated_motion_vectors" },
        { kIdDilatedDepth, u"r_dilatedDepth" },
        { kIdInternalUpscaled, u"r_internal_upscaled_color" },
        { kIdLockStatus, u"r_lock_status" },
        { kIdPreparedInputColor, u"r_prepared_input_color" },
        { kIdLumaHistory, u"r_luma_history" },
        { kIdSharpenInput, u"r_kshp_input" },
        { kIdLanczosLut, u"r_lanczos_lut" },
        { kIdExposureMips, u"r_imgMips" },
        { kIdExposureMipShadingChange, u"r_img_mip_shading_change" },
        { kIdExposureMip5, u"r_img_mip_5" },
        { kIdUpsampleBiasLut, u"r_upsample_maximum_bias_lut" },
        { kIdDilatedReactiveMasks, u"r_dilated_reactive_masks" },
        { kIdNewLocks, u"r_new_locks" },
        { kIdLockInputLuma, u"r_lock_input_luma" },
        { kIdPrevPreAlpha, u"r_input_prev_color_pre_alpha" },
        { kIdPrevPostAlpha, u"r_input_prev_color_post_alpha" },
    };
    inline constexpr LumBindingName kUavTextureNames[] = {
        { kIdReconstructedPrevDepth, u"rw_reconstructed_previous_nearest_depth" },
        { kIdDilatedMotionVectors, u"rw_dilated_motion_vectors" },
        { kIdDilatedDepth, u"rw_dilatedDepth" },
        { kIdInternalUpscaled, u"rw_internal_upscaled_color" },
        { kIdLockStatus, u"rw_lock_status" },
        { kIdPreparedInputColor, u"rw_prepared_input_color" },
        { kIdLumaHistory, u"rw_luma_history" },
        { kIdUpscaledOutput, u"rw_upscaled_output" },
        { kIdExposureMipShadingChange, u"rw_img_mip_shading_change" },
        { kIdExposureMip5, u"rw_img_mip_5" },
        { kIdDilatedReactiveMasks, u"rw_dilated_reactive_masks" },
        { kIdAutoExposure, u"rw_auto_exposure" },
        { kIdAtomicCounter, u"rw_dwn_global_atomic" },
        { kIdNewLocks, u"rw_new_locks" },
        { kIdLockInputLuma, u"rw_lock_input_luma" },
        { kIdAutoReactive, u"rw_output_autoreactive" },
        { kIdAutoComposition, u"rw_output_autocomposition" },
        { kIdPrevPreAlpha, u"rw_output_prev_color_pre_alpha" },
        { kIdPrevPostAlpha, u"rw_output_prev_color_post_alpha" },
    };
    inline constexpr LumBindingName kConstantBufferNames[] = {
        { kBlockZup2, u"cbZUP2" },
        { kBlockDwn, u"cbDWN" },
        { kBlockKshp, u"cbKSHP" },
        { kBlockGenerateReactive, u"cbGenerateReactive" },
    };
    // The initialiser is positional. The second and fourth tables are empty, yet their null
    // entries must stay so that the storage textures and constant blocks land in the third and
    // fifth places.
    inline constexpr LumBindingNameTables kBindingNames = { { kSrvTextureNames, std::size(kSrvTextureNames) },
                                                            { nullptr, 0 },
                                                            { kUavTextureNames, std::size(kUavTextureNames) },
                                                            { nullptr, 0 },
                                                            { kConstantBufferNames, std::size(kConstantBufferNames) } };
    // Adding or removing a name means changing the number here as well. The check counts entries
    // and does not notice a name paired with the wrong identifier.
    static_assert(std::size(kSrvTextureNames) == 27 && std::size(kUavTextureNames) == 19);

    // The two look-up tables as R16_SNORM words (32767 stands for 1.0).
    void ComputeLanczosLut(int16_t (&lut)[kLanczosLutSize]);
    // Taking the array by reference fixes its length in the type, so a buffer of any size other
    // than 256 words does not compile.
    void ComputeUpsampleBiasLut(int16_t (&lut)[kUpsampleBiasLutSize * kUpsampleBiasLutSize]);

    // Schedules one compute job of a pass: sampled textures from the shader-resource table,
    // storage textures from the unordered-access table (29 to 41 naming mips of 29), constant
    // blocks by binding index.
    LumErrorCode ScheduleZup2Dispatch(ContextPrivate& state, const LumPipelineState& pipeline, uint32_t groupsX, uint32_t groupsY);

    // The description checks of a dispatch with LUM_ZUP2_ENABLE_DEBUG_CHECKING: each finding goes
    // to the context's message callback.
    void ValidateDispatchDescription(const ContextPrivate& state, const LumZup2DispatchDescription& description);
} // namespace lumora::zup2
