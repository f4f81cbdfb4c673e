// Temporal upscaler context: creation of the backend context, the 27 internal resources and the
// nine pipelines, and their release.

#include "zup2_context_private.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <string_view>

namespace lumora::zup2
{
    namespace
    {
        constexpr LumResourceUsage kUav       = LUM_RESOURCE_USAGE_UAV;
        constexpr LumResourceUsage kRtUav     = LUM_RESOURCE_USAGE_RENDERTARGET | LUM_RESOURCE_USAGE_UAV;
        // CreateResources compares a row's usage with this value to pick the initial state: rows
        // that match start as compute-read, and rows with another usage start in the
        // unordered-access state.
        constexpr LumResourceUsage kReadOnly  = LUM_RESOURCE_USAGE_READ_ONLY;

        // Tells CreateResources where a texture's extent comes from. Only Fixed reads the width
        // and height of the table row; for the other values the zeros in the row are replaced by
        // sizes from the context description.
        enum class Size
        {
            Render,
            Display,
            HalfRender,
            Fixed,
        };

        // Selects the buffer in CreateResources that fills the texture. A row with a value other
        // than None must also be listed in kUploadOwners, or lumZup2ContextDestroy would not
        // release its upload copy.
        enum class InitData
        {
            None,
            AtomicCounter,
            LanczosLut,
            DefaultReactivity,
            UpsampleBiasLut,
            DefaultExposure,
        };

        // One texture to create. The position of a row matters as well as its contents: creation
        // goes through the table in order and counts its successes, so destruction takes the first
        // resourcesCreated rows as the ones that exist.
        struct InternalResource
        {
            // Also the index into srvResources where the new handle is stored, so two rows must
            // not share an id: the second would overwrite the first handle, which could then no
            // longer be released.
            ResourceId       id;
            const LumChar*   name;
            LumSurfaceFormat format;
            Size             size;
            uint32_t         width; // for Size::Fixed
            uint32_t         height;
            LumResourceUsage usage;
            uint32_t         mipCount; // 0: the full chain
            InitData         initData;
        };

        // In creation order.
        constexpr InternalResource kInternalResources[kInternalResourceCount] = {
            { kIdPreparedInputColor, u"ZUP2_PreparedInputColor", LUM_SURFACE_FORMAT_R16G16B16A16_FLOAT, Size::Render, 0, 0, kUav, 1, InitData::None },
            { kIdReconstructedPrevDepth, u"ZUP2_ReconstructedPrevNearestDepth", LUM_SURFACE_FORMAT_R32_UINT, Size::Render, 0, 0, kUav, 1, InitData::None },
            { kIdDilatedMotionVectors1, u"ZUP2_InternalDilatedVelocity1", LUM_SURFACE_FORMAT_R16G16_FLOAT, Size::Render, 0, 0, kRtUav, 1, InitData::None },
            { kIdDilatedMotionVectors2, u"ZUP2_InternalDilatedVelocity2", LUM_SURFACE_FORMAT_R16G16_FLOAT, Size::Render, 0, 0, kRtUav, 1, InitData::None },
            { kIdDilatedDepth, u"ZUP2_DilatedDepth", LUM_SURFACE_FORMAT_R32_FLOAT, Size::Render, 0, 0, kRtUav, 1, InitData::None },
            { kIdLockStatus1, u"ZUP2_LockStatus1", LUM_SURFACE_FORMAT_R16G16_FLOAT, Size::Display, 0, 0, kRtUav, 1, InitData::None },
            { kIdLockStatus2, u"ZUP2_LockStatus2", LUM_SURFACE_FORMAT_R16G16_FLOAT, Size::Display, 0, 0, kRtUav, 1, InitData::None },
            { kIdLockInputLuma, u"ZUP2_LockInputLuma", LUM_SURFACE_FORMAT_R16_FLOAT, Size::Render, 0, 0, kUav, 1, InitData::None },
            { kIdNewLocks, u"ZUP2_NewLocks", LUM_SURFACE_FORMAT_R8_UNORM, Size::Display, 0, 0, kUav, 1, InitData::None },
            { kIdInternalUpscaled1, u"ZUP2_InternalUpscaled1", LUM_SURFACE_FORMAT_R16G16B16A16_FLOAT, Size::Display, 0, 0, kRtUav, 1, InitData::None },
            { kIdInternalUpscaled2, u"ZUP2_InternalUpscaled2", LUM_SURFACE_FORMAT_R16G16B16A16_FLOAT, Size::Display, 0, 0, kRtUav, 1, InitData::None },
            { kIdExposureMips, u"ZUP2_ExposureMips", LUM_SURFACE_FORMAT_R16_FLOAT, Size::HalfRender, 0, 0, kUav, 0, InitData::None },
            { kIdLumaHistory1, u"ZUP2_LumaHistory1", LUM_SURFACE_FORMAT_R8G8B8A8_UNORM, Size::Display, 0, 0, kRtUav, 1, InitData::None },
            { kIdLumaHistory2, u"ZUP2_LumaHistory2", LUM_SURFACE_FORMAT_R8G8B8A8_UNORM, Size::Display, 0, 0, kRtUav, 1, InitData::None },
            { kIdAtomicCounter, u"ZUP2_DwnAtomicCounter", LUM_SURFACE_FORMAT_R32_UINT, Size::Fixed, 1, 1, kUav, 1, InitData::AtomicCounter },
            { kIdDilatedReactiveMasks, u"ZUP2_DilatedReactiveMasks", LUM_SURFACE_FORMAT_R8G8_UNORM, Size::Render, 0, 0, kUav, 1, InitData::None },
            { kIdLanczosLut, u"ZUP2_LanczosLutData", LUM_SURFACE_FORMAT_R16_SNORM, Size::Fixed, kLanczosLutSize, 1, kReadOnly, 1, InitData::LanczosLut },
            { kIdDefaultReactivity, u"ZUP2_DefaultReactiviyMask", LUM_SURFACE_FORMAT_R8_UNORM, Size::Fixed, 1, 1, kReadOnly, 1, InitData::DefaultReactivity },
            { kIdUpsampleBiasLut, u"ZUP2_MaximumUpsampleBias", LUM_SURFACE_FORMAT_R16_SNORM, Size::Fixed, kUpsampleBiasLutSize, kUpsampleBiasLutSize, kReadOnly, 1, InitData::UpsampleBiasLut },
            { kIdDefaultExposure, u"ZUP2_DefaultExposure", LUM_SURFACE_FORMAT_R32G32_FLOAT, Size::Fixed, 1, 1, kReadOnly, 1, InitData::DefaultExposure },
            { kIdAutoExposure, u"ZUP2_AutoExposure", LUM_SURFACE_FORMAT_R32G32_FLOAT, Size::Fixed, 1, 1, kUav, 1, InitData::None },
            { kIdAutoReactive, u"ZUP2_AutoReactive", LUM_SURFACE_FORMAT_R8_UNORM, Size::Render, 0, 0, kUav, 1, InitData::None },
            { kIdAutoComposition, u"ZUP2_AutoComposition", LUM_SURFACE_FORMAT_R8_UNORM, Size::Render, 0, 0, kUav, 1, InitData::None },
            { kIdPrevPreAlpha0, u"ZUP2_PrevPreAlpha0", LUM_SURFACE_FORMAT_R11G11B10_FLOAT, Size::Render, 0, 0, kUav, 1, InitData::None },
            { kIdPrevPostAlpha0, u"ZUP2_PrevPostAlpha0", LUM_SURFACE_FORMAT_R11G11B10_FLOAT, Size::Render, 0, 0, kUav, 1, InitData::None },
            { kIdPrevPreAlpha1, u"ZUP2_PrevPreAlpha1", LUM_SURFACE_FORMAT_R11G11B10_FLOAT, Size::Render, 0, 0, kUav, 1, InitData::None },
            { kIdPrevPostAlpha1, u"ZUP2_PrevPostAlpha1", LUM_SURFACE_FORMAT_R11G11B10_FLOAT, Size::Render, 0, 0, kUav, 1, InitData::None },
        };

        // Maximum upsample bias, symmetric: 2 near the first row and column, 1.319 in the last corner.
        constexpr float kUpsampleBias[kUpsampleBiasLutSize][kUpsampleBiasLutSize] = {
            { 2.000f, 2.000f, 2.000f, 2.000f, 2.000f, 2.000f, 2.000f, 2.000f, 2.000f, 2.000f, 2.000f, 1.876f, 1.809f, 1.772f, 1.753f, 1.748f },
            { 2.000f, 2.000f, 2.000f, 2.000f, 2.000f, 2.000f, 2.000f, 2.000f, 2.000f, 2.000f, 2.000f, 1.869f, 1.801f, 1.764f, 1.745f, 1.739f },
            { 2.000f, 2.000f, 2.000f, 2.000f, 2.000f, 2.000f, 2.000f, 2.000f, 2.000f, 2.000f, 1.976f, 1.841f, 1.774f, 1.737f, 1.716f, 1.710f },
            { 2.000f, 2.000f, 2.000f, 2.000f, 2.000f, 2.000f, 2.000f, 2.000f, 2.000f, 2.000f, 1.914f, 1.784f, 1.716f, 1.673f, 1.649f, 1.641f },
            { 2.000f, 2.000f, 2.000f, 2.000f, 2.000f, 2.000f, 2.000f, 2.000f, 2.000f, 2.000f, 1.793f, 1.676f, 1.604f, 1.562f, 1.540f, 1.533f },
            { 2.000f, 2.000f, 2.000f, 2.000f, 2.000f, 2.000f, 2.000f, 2.000f, 2.000f, 1.802f, 1.619f, 1.536f, 1.492f, 1.467f, 1.454f, 1.449f },
            { 2.000f, 2.000f, 2.000f, 2.000f, 2.000f, 2.000f, 2.000f, 2.000f, 1.812f, 1.575f, 1.496f, 1.456f, 1.432f, 1.416f, 1.408f, 1.405f },
            { 2.000f, 2.000f, 2.000f, 2.000f, 2.000f, 2.000f, 2.000f, 2.000f, 1.555f, 1.479f, 1.438f, 1.413f, 1.398f, 1.387f, 1.381f, 1.379f },
            { 2.000f, 2.000f, 2.000f, 2.000f, 2.000f, 2.000f, 1.812f, 1.555f, 1.474f, 1.430f, 1.404f, 1.387f, 1.376f, 1.368f, 1.363f, 1.362f },
            { 2.000f, 2.000f, 2.000f, 2.000f, 2.000f, 1.802f, 1.575f, 1.479f, 1.430f, 1.401f, 1.382f, 1.369f, 1.360f, 1.354f, 1.351f, 1.350f },
            { 2.000f, 2.000f, 1.976f, 1.914f, 1.793f, 1.619f, 1.496f, 1.438f, 1.404f, 1.382f, 1.367f, 1.357f, 1.349f, 1.344f, 1.341f, 1.340f },
            { 1.876f, 1.869f, 1.841f, 1.784f, 1.676f, 1.536f, 1.456f, 1.413f, 1.387f, 1.369f, 1.357f, 1.347f, 1.341f, 1.336f, 1.333f, 1.332f },
            { 1.809f, 1.801f, 1.774f, 1.716f, 1.604f, 1.492f, 1.432f, 1.398f, 1.376f, 1.360f, 1.349f, 1.341f, 1.335f, 1.330f, 1.328f, 1.327f },
            { 1.772f, 1.764f, 1.737f, 1.673f, 1.562f, 1.467f, 1.416f, 1.387f, 1.368f, 1.354f, 1.344f, 1.336f, 1.330f, 1.326f, 1.323f, 1.323f },
            { 1.753f, 1.745f, 1.716f, 1.649f, 1.540f, 1.454f, 1.408f, 1.381f, 1.363f, 1.351f, 1.341f, 1.333f, 1.328f, 1.323f, 1.321f, 1.320f },
            { 1.748f, 1.739f, 1.710f, 1.641f, 1.533f, 1.449f, 1.405f, 1.379f, 1.362f, 1.350f, 1.340f, 1.332f, 1.327f, 1.323f, 1.320f, 1.319f },
        };

        // One compute pipeline to create. As with the resources, the row order is tied to a
        // counter: the first pipelinesCreated rows are the ones lumZup2ContextDestroy releases.
        struct PipelineToCreate
        {
            // Selects the shader and is also the index into state.pipelines, so each pass may
            // appear once.
            LumZup2Pass      pass;
            std::u16string_view label;
            bool             half;           // add the half-precision option where the device has it
            // Permutation bits for this pass alone, added to those from BaseOptions. They let the
            // two accumulate rows differ in sharpening.
            uint32_t         extraOptions;
            // Counts from the start of the constants array in CreatePipelines: 1 takes the main
            // block only, 2 also takes the LUM_ZUP2_DWN_CONSTANT_WORDS block.
            uint32_t         constantBlocks; // constant descriptions in the pipeline description
        };

        // In creation order.
        constexpr PipelineToCreate kPipelines[LUM_ZUP2_PASS_COUNT] = {
            { LUM_ZUP2_PASS_LUM_PYRAMID, u"ZUP2-LUM_PYRAMID", true, 0, 2 },
            { LUM_ZUP2_PASS_KSHP, u"ZUP2-KSHP", false, 0, 2 },
            { LUM_ZUP2_PASS_GEN_REACTIVE, u"ZUP2-GEN_REACTIVE", true, 0, 2 },
            { LUM_ZUP2_PASS_TCR_AUTOGENERATE, u"ZUP2-TCR_AUTOGENERATE", true, 0, 2 },
            { LUM_ZUP2_PASS_DEPTH_CLIP, u"ZUP2-DEPTH_CLIP", true, 0, 1 },
            { LUM_ZUP2_PASS_RECON_PREV_DEPTH, u"ZUP2-RECON_PREV_DEPTH", true, 0, 1 },
            { LUM_ZUP2_PASS_LOCK, u"ZUP2-LOCK", true, 0, 1 },
            { LUM_ZUP2_PASS_ACCUMULATE, u"ZUP2-ACCUMULATE", true, 0, 1 },
            { LUM_ZUP2_PASS_ACCUM_SHARP, u"ZUP2-ACCUM_SHARP", true, LUM_ZUP2_SHADER_PERMUTATION_ENABLE_SHARPENING, 1 },
        };

        // The order decides which error CreatePipelines reports when several passes fail to patch,
        // since the first one is kept. Each pass must be listed: a missing entry would still
        // compile, but the array would be padded with value 0 and the missing pass would stay
        // unpatched.
        constexpr LumZup2Pass kPatchOrder[LUM_ZUP2_PASS_COUNT] = {
            LUM_ZUP2_PASS_DEPTH_CLIP, LUM_ZUP2_PASS_RECON_PREV_DEPTH, LUM_ZUP2_PASS_LOCK,
            LUM_ZUP2_PASS_ACCUMULATE, LUM_ZUP2_PASS_LUM_PYRAMID,      LUM_ZUP2_PASS_ACCUM_SHARP,
            LUM_ZUP2_PASS_KSHP,       LUM_ZUP2_PASS_GEN_REACTIVE,     LUM_ZUP2_PASS_TCR_AUTOGENERATE,
        };

        // Differs from the creation order, so lumZup2ContextDestroy can't stop at a count here; it
        // looks up each pass among the rows that were created.
        constexpr LumZup2Pass kReleaseOrder[LUM_ZUP2_PASS_COUNT] = {
            LUM_ZUP2_PASS_DEPTH_CLIP, LUM_ZUP2_PASS_RECON_PREV_DEPTH, LUM_ZUP2_PASS_LOCK,
            LUM_ZUP2_PASS_ACCUMULATE, LUM_ZUP2_PASS_ACCUM_SHARP,      LUM_ZUP2_PASS_KSHP,
            LUM_ZUP2_PASS_LUM_PYRAMID, LUM_ZUP2_PASS_GEN_REACTIVE,    LUM_ZUP2_PASS_TCR_AUTOGENERATE,
        };

        // The resources created with initial data, whose upload copies are released first.
        constexpr ResourceId kUploadOwners[] = { kIdAtomicCounter, kIdLanczosLut, kIdDefaultReactivity, kIdUpsampleBiasLut,
                                                 kIdDefaultExposure };

        // Builds the permutation bits shared by all passes from the context flags and the device's
        // wave sizes. Half precision is left to CreatePipelines, because it is chosen per pass.
        uint32_t BaseOptions(uint32_t flags, const LumDeviceCapabilities& capabilities)
        {
            // The mask keeps flag bits 0, 2 and 3, and doubling moves them to option bits 1, 3 and
            // 4. Flags of 0x5, for example, become options 0xA. This ties the two enumerations
            // together: renumbering either one breaks the mapping.
            uint32_t options = 2 * (flags & 0xDu);
            // The sense is inverted here: the option stands for low-resolution vectors, so it is
            // set when the display-resolution flag is absent.
            if ((flags & LUM_ZUP2_ENABLE_DISPLAY_RESOLUTION_MOTION_VECTORS) == 0)
                options |= LUM_ZUP2_SHADER_PERMUTATION_LOW_RES_MOTION_VECTORS;
            // Both limits must match exactly. A device reporting 16 to 64 or 64 to 64 gets neither
            // wave option.
            if (capabilities.waveLaneCountMin == 32 && capabilities.waveLaneCountMax == 64)
            {
                options |= LUM_ZUP2_SHADER_PERMUTATION_WAVE_RANGE_32_64;
                // Nested on purpose of the range: wave size 64 is forced only on devices that
                // report 32 to 64 and also reach shader model 6.6, the first whose shaders can
                // request a wave size.
                if (capabilities.minimumSupportedShaderModel >= LUM_SHADER_MODEL_6_6)
                    options |= LUM_ZUP2_SHADER_PERMUTATION_FORCE_WAVE64;
            }
            return options;
        }

        // Creates the textures in table order and stops at the first failure. Handles go to
        // srvResources only; lumZup2ContextCreate copies them to uavResources afterwards. Nothing
        // is undone on failure, because resourcesCreated tells lumZup2ContextDestroy how far this
        // got.
        LumErrorCode CreateResources(ContextPrivate& state)
        {
            LumInterface&                   backend     = state.description.backendInterface;
            const LumZup2ContextDescription& description = state.description;

            // The initial data lives on this stack frame and is passed by pointer, so the backend
            // must have read it before this function returns.
            int16_t lanczos[kLanczosLutSize];
            int16_t bias[kUpsampleBiasLutSize * kUpsampleBiasLutSize];
            ComputeLanczosLut(lanczos);
            ComputeUpsampleBiasLut(bias);
            const uint32_t atomicCounter      = 0;
            const uint8_t  defaultReactivity  = 0;
            const float    defaultExposure[2] = { 0.0f, 0.0f };

            for (const InternalResource& resource : kInternalResources)
            {
                LumCreateResourceDescription create = {};
                create.heapType                     = LUM_HEAP_TYPE_DEFAULT;
                uint32_t width = resource.width, height = resource.height;
                switch (resource.size)
                {
                case Size::Render:
                    width  = description.maxRenderSize[0];
                    height = description.maxRenderSize[1];
                    break;
                case Size::Display:
                    width  = description.displaySize[0];
                    height = description.displaySize[1];
                    break;
                case Size::HalfRender:
                    // The shift rounds odd sizes down: a maximum render width of 1707 gives 853.
                    width  = description.maxRenderSize[0] >> 1;
                    height = description.maxRenderSize[1] >> 1;
                    break;
                case Size::Fixed:
                    break;
                }
                create.resourceDescription = { LUM_RESOURCE_TYPE_TEXTURE2D, resource.format, width, height, 1, resource.mipCount,
                                               LUM_RESOURCE_FLAGS_NONE, resource.usage };
                create.initialState        = resource.usage == kReadOnly ? LUM_RESOURCE_STATE_COMPUTE_READ : LUM_RESOURCE_STATE_UNORDERED_ACCESS;
                create.name                = resource.name;
                create.id                  = resource.id;
                switch (resource.initData)
                {
                // The pointer and size stay null and zero from the initialisation of create.
                case InitData::None:
                    break;
                case InitData::AtomicCounter:
                    create.initData     = &atomicCounter;
                    create.initDataSize = sizeof(atomicCounter);
                    break;
                case InitData::LanczosLut:
                    create.initData     = lanczos;
                    // The operand is the array itself and not a pointer, so this is the full size
                    // in bytes, two for each entry.
                    create.initDataSize = sizeof(lanczos);
                    break;
                case InitData::DefaultReactivity:
                    create.initData     = &defaultReactivity;
                    create.initDataSize = sizeof(defaultReactivity);
                    break;
                case InitData::UpsampleBiasLut:
                    create.initData     = bias;
                    create.initDataSize = sizeof(bias);
                    break;
                case InitData::DefaultExposure:
                    create.initData     = defaultExposure;
                    create.initDataSize = sizeof(defaultExposure);
                    break;
                }
                const LumErrorCode result = backend.fpCreateResource(&backend, &create, state.effectContextId, &state.srvResources[resource.id]);
                if (result != LUM_OK)
                {
                    // Drops whatever the failed call may have written, so the slot reads as empty.
                    // The counter is not raised either, which keeps destruction away from this
                    // row.
                    state.srvResources[resource.id] = 0;
                    return result;
                }
                // Raised only after success, so it is always the length of the created prefix of
                // kInternalResources.
                ++state.resourcesCreated;
            }
            return LUM_OK;
        }

        // Works in two passes: first it creates every pipeline, stopping at the first error, then
        // it patches the bindings of all of them against kBindingNames. A patch error therefore
        // comes when all nine are counted in pipelinesCreated, and destruction releases them all.
        LumErrorCode CreatePipelines(ContextPrivate& state)
        {
            LumInterface& backend = state.description.backendInterface;
            const LumErrorCode queried = backend.fpGetDeviceCapabilities(&backend, &state.capabilities);
            if (queried != LUM_OK)
                return queried;
            const uint32_t base = BaseOptions(state.description.flags, state.capabilities);
            // The device decides whether this bit exists at all, and each row's half field decides
            // whether it is used. The KSHP row leaves it out even on devices with half precision.
            const uint32_t half = state.capabilities.fp16Supported ? LUM_ZUP2_SHADER_PERMUTATION_ALLOW_FP16 : 0u;

            // Every pipeline gets both samplers in this order, point first and linear second, so
            // swapping them would change the filtering in all passes.
            const LumSamplerDescription samplers[2] = {
                { LUM_FILTER_TYPE_MINMAGMIP_POINT, LUM_ADDRESS_MODE_CLAMP, LUM_ADDRESS_MODE_CLAMP, LUM_ADDRESS_MODE_CLAMP, LUM_BIND_STAGE_COMPUTE },
                { LUM_FILTER_TYPE_MINMAGMIP_LINEAR, LUM_ADDRESS_MODE_CLAMP, LUM_ADDRESS_MODE_CLAMP, LUM_ADDRESS_MODE_CLAMP, LUM_BIND_STAGE_COMPUTE },
            };
            // The main block must stay first, since rows with constantBlocks equal to 1 see only
            // the first entry.
            const LumRootConstantDescription constants[2] = { { LUM_ZUP2_CONSTANT_WORDS, LUM_BIND_STAGE_COMPUTE },
                                                              { LUM_ZUP2_DWN_CONSTANT_WORDS, LUM_BIND_STAGE_COMPUTE } };
            for (const PipelineToCreate& toCreate : kPipelines)
            {
                LumPipelineDescription pipeline = {};
                pipeline.contextFlags           = state.description.flags;
                pipeline.samplers               = samplers;
                pipeline.samplerCount           = 2;
                pipeline.rootConstants          = constants;
                pipeline.rootConstantCount      = toCreate.constantBlocks;
                pipeline.stage                  = LUM_BIND_STAGE_COMPUTE;
                // Copies the characters without a terminator. The terminator comes from the zeroed
                // description, so a label must be shorter than the name array.
                std::copy(toCreate.label.begin(), toCreate.label.end(), pipeline.name);
                // For ACCUM_SHARP on a device with half precision this is the base options plus
                // sharpening plus half precision; for KSHP it is the base options alone.
                const uint32_t options = base | toCreate.extraOptions | (toCreate.half ? half : 0u);
                const LumErrorCode result = backend.fpCreatePipeline(&backend, LUM_EFFECT_ZUP2, toCreate.pass, options, &pipeline,
                                                                     state.effectContextId, &state.pipelines[toCreate.pass]);
                if (result != LUM_OK)
                    return result;
                ++state.pipelinesCreated;
            }
            // A binding no table names would be bound to nothing: refuse the context.
            LumErrorCode patched = LUM_OK;
            for (LumZup2Pass pass : kPatchOrder)
            {
                // The loop goes on after a failure, so the remaining passes are still patched,
                // while the first error is the one returned.
                const LumErrorCode result = PatchResourceBindings(&state.pipelines[pass], kBindingNames);
                if (patched == LUM_OK)
                    patched = result;
            }
            return patched;
        }
    } // namespace

    // Samples the Lanczos kernel with two lobes, sinc(x / 2) sinc(x), for x from 0 to 2, and
    // stores it as 16-bit signed normalised values to suit the R16_SNORM texture. The kernel is
    // even, so the half with positive x is enough.
    void ComputeLanczosLut(int16_t (&lut)[kLanczosLutSize])
    {
        for (uint32_t i = 0; i < kLanczosLutSize; ++i)
        {
            // Dividing by the size minus one puts the last entry exactly at x = 2, where the
            // kernel ends. The size must be at least 2.
            const float  x     = 2.0f * static_cast<float>(i) / static_cast<float>(kLanczosLutSize - 1);
            const double pi    = std::numbers::pi;
            double       value = 1.0;
            // At x = 0 both quotients would be 0 / 0, so the limit 1 set above is kept and stored
            // as 32767.
            if (std::fabs(x) >= 1e-6f)
                value = (std::sin(x * pi / 2.0) / (x * pi / 2.0)) * (std::sin(x * pi) / (x * pi));
            // The value stays within -1 to 1, so it fits. At x = 0.5 it is about 0.573, stored as
            // 18781; between 1 and 2 the kernel is negative, at x = 1.5 about -0.0637, stored as
            // -2087, hence the signed format.
            lut[i] = static_cast<int16_t>(std::lround(value * 32767.0));
        }
    }

    // Encodes kUpsampleBias row by row for an R16_SNORM texture. That format reaches only 1 while
    // the table reaches 2, so each value is halved first, and whoever samples the texture must
    // double it. 2.000 becomes 32767 and 1.319 becomes 21610.
    void ComputeUpsampleBiasLut(int16_t (&lut)[kUpsampleBiasLutSize * kUpsampleBiasLutSize])
    {
        for (uint32_t row = 0; row < kUpsampleBiasLutSize; ++row)
            for (uint32_t column = 0; column < kUpsampleBiasLutSize; ++column)
                lut[row * kUpsampleBiasLutSize + column] =
                    static_cast<int16_t>(std::lround(static_cast<double>(kUpsampleBias[row][column]) * 0.5 * 32767.0));
    }
} // namespace lumora::zup2

using namespace lumora::zup2;

// Builds the context in dependent steps: backend context, resources, then pipelines. If a step
// after the backend context fails, the partial state is kept with its counters, and
// lumZup2ContextDestroy releases what was made. A live context must be destroyed before it is
// passed here again, because the clearing would lose its handles.
LumErrorCode lumZup2ContextCreate(LumZup2Context* context, const LumZup2ContextDescription* description)
{
    if (context == nullptr || description == nullptr)
        return LUM_ERROR_INVALID_POINTER;
    // Comes before the interface check, so that destroying a context refused by the check finds
    // backendContextCreated false and does nothing.
    std::memset(context, 0, sizeof(LumZup2Context));
    const LumErrorCode interfaceCheck = CheckEffectInterface(description->backendInterface, LUM_NEEDS_RESOURCE_CREATION);
    if (interfaceCheck != LUM_OK)
        return interfaceCheck;

    ContextPrivate& state = Private(context);
    // Later calls go through this copy of the interface, so the caller's description structure
    // need not outlive the call.
    state.description     = *description;
    state.device          = description->backendInterface.device;
    state.constantBuffers[kBlockZup2].num32BitEntries             = LUM_ZUP2_CONSTANT_WORDS;
    state.constantBuffers[kBlockDwn].num32BitEntries              = LUM_ZUP2_DWN_CONSTANT_WORDS;
    state.constantBuffers[kBlockKshp].num32BitEntries             = LUM_ZUP2_KSHP_CONSTANT_WORDS;
    state.constantBuffers[kBlockGenerateReactive].num32BitEntries = LUM_ZUP2_GENERATE_REACTIVE_CONSTANT_WORDS;

    LumInterface& backend = state.description.backendInterface;
    LumErrorCode  result  = backend.fpCreateBackendContext(&backend, &state.effectContextId);
    if (result != LUM_OK)
        return result;
    // Set at once, since lumZup2ContextDestroy tests this flag. Set any later, an error return in
    // between would leave the backend context unreleased.
    state.backendContextCreated = true;
    result = backend.fpGetDeviceCapabilities(&backend, &state.capabilities);
    if (result != LUM_OK)
        return result;

    state.firstDispatch            = true;
    state.resourceFrameIndex       = 0;
    state.constants.displaySize[0] = static_cast<int32_t>(description->displaySize[0]);
    state.constants.displaySize[1] = static_cast<int32_t>(description->displaySize[1]);

    result = CreateResources(state);
    if (result != LUM_OK)
        return result;
    // Has to follow CreateResources, when all the handles are known. From here the two tables
    // start equal but are separate: changing an entry in one does not change the other.
    std::copy(std::begin(state.srvResources), std::end(state.srvResources), std::begin(state.uavResources));
    result         = CreatePipelines(state);
    // Stays false when creation or patching of a pipeline fails, which sets a partly built context
    // apart from a usable one.
    state.complete = result == LUM_OK;
    return result;
}

// Releases a complete or a partly created context, relying on the two counters instead of the
// complete flag. The memory must have gone through lumZup2ContextCreate or be zeroed, as the flag
// is read from it. A second call returns LUM_OK without doing anything.
LumErrorCode lumZup2ContextDestroy(LumZup2Context* context)
{
    if (context == nullptr)
        return LUM_ERROR_INVALID_POINTER;
    ContextPrivate& state = Private(context);
    if (!state.backendContextCreated)
        return LUM_OK; // never created, or already destroyed
    LumInterface& backend = state.description.backendInterface;

    for (LumZup2Pass pass : kReleaseOrder)
    {
        // End of the rows that were created. If creation stopped at the fourth row,
        // pipelinesCreated is 3 and only LUM_PYRAMID, KSHP and GEN_REACTIVE are found before it;
        // for the other passes the search returns made and they are skipped.
        const auto* made = std::begin(kPipelines) + state.pipelinesCreated;
        if (std::find_if(std::begin(kPipelines), made, [pass](const PipelineToCreate& p) { return p.pass == pass; }) != made)
            ReleaseEffectPipeline(&backend, &state.pipelines[pass], state.effectContextId);
    }
    // Exactly what creation made, each once: the upload copies (the index after their resource),
    // then the resources in creation order. Aliased and registered table entries are not ours.
    for (ResourceId owner : kUploadOwners)
    {
        const auto position = std::find_if(std::begin(kInternalResources), std::end(kInternalResources),
                                           [owner](const InternalResource& r) { return r.id == owner; });
        // The row index is compared with the count, so an owner that was never created is skipped.
        // kIdLanczosLut is at index 16: if its creation failed, resourcesCreated is 16, the test
        // fails, and only the upload copy of kIdAtomicCounter at index 14 is released.
        if (static_cast<uint32_t>(position - std::begin(kInternalResources)) < state.resourcesCreated)
            backend.fpDestroyResource(&backend, state.srvResources[owner] + 1);
    }
    // Reads the handles from srvResources, so the entries of internal resources there must still
    // hold what creation stored.
    for (uint32_t i = 0; i < state.resourcesCreated; ++i)
        backend.fpDestroyResource(&backend, state.srvResources[kInternalResources[i].id]);
    backend.fpDestroyBackendContext(&backend, state.effectContextId);
    // Must come last: backend refers to the interface stored inside this same context, so clearing
    // earlier would wipe the function pointers still needed above.
    std::memset(context, 0, sizeof(LumZup2Context));
    return LUM_OK;
}

// True for a missing descriptor as well as for one that is present but holds no resource, so
// callers need a single test for both.
bool lumZup2ResourceIsNull(const LumResource* resource) { return resource == nullptr || resource->resource == nullptr; }
