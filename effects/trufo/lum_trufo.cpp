/*
 * Drives a screen-space ambient occlusion effect: it owns the textures and compute pipelines and
 * records the passes of a frame. Create copies the description into the caller's opaque block and
 * builds everything there, update stores the settings, and dispatch turns settings and matrices
 * into root constants before it queues preparation, occlusion, blur and a final apply or upscale.
 * The slots array links the passes, which read and write through it. Update has to follow create,
 * which wipes the block, and the downsampling choice stays fixed from create to destroy.
 */
#include "lum_trufo.h"

#include "lum_effect_helpers.h"
#include "trufo_constants.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>

namespace
{
    // One slot per resource identifier, so an identifier is also the index into slots and into the
    // read and write tables that Schedule builds.
    constexpr uint32_t kSlotCount = LUM_TRUFO_RESOURCE_IDENTIFIER_COUNT;
    // Denominators that radius 0 or equal fade distances would make 0 are held here instead.
    constexpr float kMinDenominator = 1.0e-4f;

    // Pairs a slot with the name under which shaders read it. The output and the depth mips are
    // absent, as they are bound for writing only.
    constexpr LumBindingName kReadNames[] = {
        { LUM_TRUFO_RESOURCE_IDENTIFIER_INPUT_DEPTH, u"g_DepthIn" },
        { LUM_TRUFO_RESOURCE_IDENTIFIER_INPUT_NORMAL, u"g_NormalIn" },
        { LUM_TRUFO_RESOURCE_IDENTIFIER_DEINTERLEAVED_DEPTHS, u"g_DeinterleavedDepth" },
        { LUM_TRUFO_RESOURCE_IDENTIFIER_DEINTERLEAVED_NORMALS, u"g_DeinterleavedNormals" },
        { LUM_TRUFO_RESOURCE_IDENTIFIER_SSAO_BUFFER_PING, u"g_SsaoBufferPing" },
        { LUM_TRUFO_RESOURCE_IDENTIFIER_SSAO_BUFFER_PONG, u"g_SsaoBufferPong" },
        { LUM_TRUFO_RESOURCE_IDENTIFIER_IMPORTANCE_MAP, u"g_ImportanceMap" },
        { LUM_TRUFO_RESOURCE_IDENTIFIER_IMPORTANCE_MAP_PONG, u"g_ImportanceMapPong" },
        { LUM_TRUFO_RESOURCE_IDENTIFIER_LOAD_COUNTER, u"g_LoadCounter" },
    };
    constexpr LumBindingName kReadWriteNames[] = {
        { LUM_TRUFO_RESOURCE_IDENTIFIER_DEINTERLEAVED_DEPTHS, u"g_RwDeinterleavedDepth" },
        { LUM_TRUFO_RESOURCE_IDENTIFIER_DEINTERLEAVED_NORMALS, u"g_RwDeinterleavedNormals" },
        { LUM_TRUFO_RESOURCE_IDENTIFIER_SSAO_BUFFER_PING, u"g_RwSsaoBufferPing" },
        { LUM_TRUFO_RESOURCE_IDENTIFIER_SSAO_BUFFER_PONG, u"g_RwSsaoBufferPong" },
        { LUM_TRUFO_RESOURCE_IDENTIFIER_IMPORTANCE_MAP, u"g_RwImportanceMap" },
        { LUM_TRUFO_RESOURCE_IDENTIFIER_IMPORTANCE_MAP_PONG, u"g_RwImportanceMapPong" },
        { LUM_TRUFO_RESOURCE_IDENTIFIER_LOAD_COUNTER, u"g_RwLoadCounter" },
        { LUM_TRUFO_RESOURCE_IDENTIFIER_OUTPUT, u"g_RwOutput" },
        { LUM_TRUFO_RESOURCE_IDENTIFIER_DEPTH_MIPS, u"g_RwDepthMips" },
    };
    constexpr LumBindingName       kConstantNames[] = { { 0, u"SSAOConstantsBuffer" } };
    constexpr LumBindingNameTables kBindingNames    = { { kReadNames, std::size(kReadNames) },
                                                        { nullptr, 0 },
                                                        { kReadWriteNames, std::size(kReadWriteNames) },
                                                        { nullptr, 0 },
                                                        { kConstantNames, std::size(kConstantNames) } };

    // Indexes both kPipelines and the context's pipelines array, so the order here must follow
    // that table entry by entry. The assert below checks the count, not the order.
    enum Pipeline : uint32_t
    {
        kClearLoadCounter,
        kPrepareDownsampledDepths,
        kPrepareNativeDepths,
        kPrepareDownsampledDepthsAndMips,
        kPrepareNativeDepthsAndMips,
        kPrepareDownsampledDepthsHalf,
        kPrepareNativeDepthsHalf,
        kPrepareDownsampledNormals,
        kPrepareNativeNormals,
        kPrepareDownsampledNormalsFromInput,
        kPrepareNativeNormalsFromInput,
        kGenerateQ0,
        kGenerateQ1,
        kGenerateQ2,
        kGenerateQ3,
        kGenerateQ3Base,
        kGenerateImportanceMap,
        kPostProcessImportanceMapA,
        kPostProcessImportanceMapB,
        // Dispatch reaches the blur pipelines by arithmetic, kBlur1 + passes - 1, so their eight
        // table rows have to stay adjacent and in rising order. The next enumerator is set by hand
        // to step over the seven unnamed ones.
        kBlur1, // up to kBlur1 + 7
        kApplyNonSmartHalf = kBlur1 + 8,
        kApplyNonSmart,
        kApply,
        kUpscaleHalf,
        kUpscaleNonSmart,
        kUpscaleSmart,
        kPipelineCount,
    };
    static_assert(kPipelineCount == LUM_TRUFO_PIPELINE_COUNT);

    // One row for pipeline creation. The pass number goes to the backend and need not equal the
    // row index: the half-precision depth rows are 5 and 6 here but passes 9 and 10.
    struct PipelineEntry
    {
        const LumChar* label;
        uint32_t       pass;
        bool           half;   // takes the half-precision option when the device has it
        uint32_t       option; // fixed options
    };
    // The last three rows share pass 30 and differ only in their options: half precision, none,
    // and permutation option 1. Merging or reordering them by pass number would break the enum's
    // indexing.
    constexpr PipelineEntry kPipelines[kPipelineCount] = {
        { u"TRUFO-CLEAR_LOAD_COUNTER", 0, false, 0 },
        { u"TRUFO-PREPARE_DOWNSAMPLED_DEPTHS", 1, false, 0 },
        { u"TRUFO-PREPARE_NATIVE_DEPTHS", 2, false, 0 },
        { u"TRUFO-PREPARE_DOWNSAMPLED_DEPTHS_AND_MIPS", 3, false, 0 },
        { u"TRUFO-PREPARE_NATIVE_DEPTHS_AND_MIPS", 4, false, 0 },
        { u"TRUFO-PREPARE_DOWNSAMPLED_DEPTHS_HALF", 9, true, 0 },
        { u"TRUFO-PREPARE_NATIVE_DEPTHS_HALF", 10, true, 0 },
        { u"TRUFO-PREPARE_DOWNSAMPLED_NORMALS", 5, false, 0 },
        { u"TRUFO-PREPARE_NATIVE_NORMALS", 6, false, 0 },
        { u"TRUFO-PREPARE_DOWNSAMPLED_NORMALS_FROM_INPUT_NORMALS", 7, false, 0 },
        { u"TRUFO-PREPARE_NATIVE_NORMALS_FROM_INPUT_NORMALS", 8, false, 0 },
        { u"TRUFO-GENERATE_Q0", 11, false, 0 },
        { u"TRUFO-GENERATE_Q1", 12, false, 0 },
        { u"TRUFO-GENERATE_Q2", 13, false, 0 },
        { u"TRUFO-GENERATE_Q3", 14, false, 0 },
        { u"TRUFO-GENERATE_Q3_BASE", 15, false, 0 },
        { u"TRUFO-GENERATE_IMPORTANCE_MAP", 16, false, 0 },
        { u"TRUFO-POST_PROCESS_IMPORTANCE_MAP_A", 17, false, 0 },
        { u"TRUFO-POST_PROCESS_IMPORTANCE_MAP_B", 18, false, 0 },
        { u"TRUFO-EDGE_SENSITIVE_BLUR_1", 19, false, 0 },
        { u"TRUFO-EDGE_SENSITIVE_BLUR_2", 20, false, 0 },
        { u"TRUFO-EDGE_SENSITIVE_BLUR_3", 21, false, 0 },
        { u"TRUFO-EDGE_SENSITIVE_BLUR_4", 22, false, 0 },
        { u"TRUFO-EDGE_SENSITIVE_BLUR_5", 23, false, 0 },
        { u"TRUFO-EDGE_SENSITIVE_BLUR_6", 24, false, 0 },
        { u"TRUFO-EDGE_SENSITIVE_BLUR_7", 25, false, 0 },
        { u"TRUFO-EDGE_SENSITIVE_BLUR_8", 26, false, 0 },
        { u"TRUFO-APPLY_NON_SMART_HALF", 27, true, 0 },
        { u"TRUFO-APPLY_NON_SMART", 28, false, 0 },
        { u"TRUFO-APPLY", 29, false, 0 },
        { u"TRUFO-UPSCALE_BILATERAL_5X5_HALF", 30, true, 0 },
        { u"TRUFO-UPSCALE_BILATERAL_5X5_NON_SMART", 30, false, 0 },
        { u"TRUFO-UPSCALE_BILATERAL_5X5_SMART", 30, false, LUM_TRUFO_SHADER_PERMUTATION_OPTION_1 },
    };

    // Describes a texture made once at creation. Its extent is given as a kind, not in texels,
    // because it depends on the frame size and on downsampling, which CreateResources looks up in
    // the buffer sizes.
    struct InternalTexture
    {
        uint32_t         id;
        const LumChar*   nativeName;
        const LumChar*   downsampledName;
        LumSurfaceFormat format;
        enum Size
        {
            kDeinterleaved,
            kSsao,
            kImportance,
        } size;
        uint32_t layers;
        uint32_t mips;
    };
    // Creation and release both walk this table, so an entry added here is made and freed without
    // further code. The load counter is handled separately in both places.
    constexpr InternalTexture kTextures[] = {
        { LUM_TRUFO_RESOURCE_IDENTIFIER_DEINTERLEAVED_DEPTHS, u"TRUFO_DeInterleaved_Depths", u"TRUFO_Deinterleaved_Depths_Downsampled",
          LUM_SURFACE_FORMAT_R16_FLOAT, InternalTexture::kDeinterleaved, 4, 4 },
        { LUM_TRUFO_RESOURCE_IDENTIFIER_DEINTERLEAVED_NORMALS, u"TRUFO_DeInterleaved_Normals", u"TRUFO_DeInterleaved_Normals_Downsampled",
          LUM_SURFACE_FORMAT_R8G8B8A8_SNORM, InternalTexture::kSsao, 4, 1 },
        { LUM_TRUFO_RESOURCE_IDENTIFIER_SSAO_BUFFER_PING, u"TRUFO_Ssao_Buffer_Ping", u"TRUFO_Ssao_Buffer_Ping_Downsampled",
          LUM_SURFACE_FORMAT_R8G8_UNORM, InternalTexture::kSsao, 4, 1 },
        { LUM_TRUFO_RESOURCE_IDENTIFIER_SSAO_BUFFER_PONG, u"TRUFO_Ssao_Buffer_Pong", u"TRUFO_Ssao_Buffer_Pong_Downsampled",
          LUM_SURFACE_FORMAT_R8G8_UNORM, InternalTexture::kSsao, 4, 1 },
        { LUM_TRUFO_RESOURCE_IDENTIFIER_IMPORTANCE_MAP, u"TRUFO_Importance_Map", u"TRUFO_Importance_Map_Downsampled",
          LUM_SURFACE_FORMAT_R8_UNORM, InternalTexture::kImportance, 1, 1 },
        { LUM_TRUFO_RESOURCE_IDENTIFIER_IMPORTANCE_MAP_PONG, u"TRUFO_Importance_Map_Pong", u"TRUFO_Importance_Map_Pong_Downsampled",
          LUM_SURFACE_FORMAT_R8_UNORM, InternalTexture::kImportance, 1, 1 },
    };

    // Lives inside the public LumTrufoContext block and is set up and torn down by memset alone,
    // so a member that needs a constructor or destructor does not belong here.
    struct TrufoContextPrivate
    {
        LumTrufoSettings           settings;
        bool                       useDownsampledSsao;
        uint32_t                   constantWords[LUM_TRUFO_CONSTANT_WORDS];
        LumConstantBuffer          constants;
        uint32_t                   effectContextId;
        LumDevice                  device; // null: not created (or destroyed)
        LumTrufoContextDescription description;
        TrufoBufferSizes           sizes;
        LumPipelineState           pipelines[kPipelineCount];
        // The depth, normal and output slots belong to the caller and are filled only during a
        // dispatch; the others last as long as the context.
        LumResourceInternal        slots[kSlotCount]; // 0: no resource
        bool                       created;
        bool                       createdWithDownsampling;
        bool                       backendContextMade;
        // Counts the pipelines that were created, so that a failure halfway releases those and no
        // others.
        uint32_t                   pipelinesMade;
    };
    static_assert(sizeof(TrufoContextPrivate) <= sizeof(LumTrufoContext), "the private state must fit the public block");
    static_assert(alignof(TrufoContextPrivate) <= alignof(LumTrufoContext), "the public block must be aligned for the private state");

    TrufoContextPrivate& Private(LumTrufoContext* context) { return *reinterpret_cast<TrufoContextPrivate*>(context); }

    // Rounds up, so an odd size keeps its last texel: 135 gives 68, and 1 stays 1 instead of
    // vanishing.
    uint32_t Halve(uint32_t x) { return (x + 1) >> 1; }
    // Used for the number of thread groups that cover a size: DivideUp(540, 8) is 68, with the
    // last group half used. b must not be 0.
    uint32_t DivideUp(uint32_t a, uint32_t b) { return (a + b - 1) / b; }

    // A shader can state its wave size from shader model 6.6 on, so the option needs that model as
    // well as a device whose lane counts run exactly from 32 to 64.
    bool HasWave64(const LumDeviceCapabilities& capabilities)
    {
        return capabilities.waveLaneCountMin == 32 && capabilities.waveLaneCountMax == 64 &&
               capabilities.minimumSupportedShaderModel >= LUM_SHADER_MODEL_6_6;
    }

    // Releases what creation made (pipelines, internal resources, the backend context) and zeroes
    // the block, so that a second destroy or a dispatch finds nothing to use.
    void ReleaseAll(TrufoContextPrivate& state)
    {
        // Refers into the block itself, so the backend can be called only until the memset at the
        // end. Nothing that needs the interface may move below it.
        LumInterface& backend = state.description.backendInterface;
        for (uint32_t p = 0; p < state.pipelinesMade; ++p)
            ReleaseEffectPipeline(&backend, &state.pipelines[p], state.effectContextId);
        // These three were registered on the caller's behalf, not created, so their slots are
        // emptied without a release.
        for (uint32_t id : { LUM_TRUFO_RESOURCE_IDENTIFIER_INPUT_DEPTH, LUM_TRUFO_RESOURCE_IDENTIFIER_INPUT_NORMAL,
                             LUM_TRUFO_RESOURCE_IDENTIFIER_OUTPUT })
            state.slots[id] = 0;
        ReleaseEffectResource(&backend, state.slots[LUM_TRUFO_RESOURCE_IDENTIFIER_LOAD_COUNTER]);
        for (const InternalTexture& texture : kTextures)
            ReleaseEffectResource(&backend, state.slots[texture.id]);
        // Comes after the pipelines and resources, whose release still needs the context id. It is
        // skipped when create failed before it obtained one.
        if (state.backendContextMade)
            backend.fpDestroyBackendContext(&backend, state.effectContextId);
        std::memset(static_cast<void*>(&state), 0, sizeof(LumTrufoContext));
    }

    // Has the backend write the new handle straight into the slot named by id, so a texture can be
    // bound by later jobs without any further step.
    LumErrorCode CreateTexture(TrufoContextPrivate& state, uint32_t id, const LumChar* name, LumSurfaceFormat format, uint32_t width,
                               uint32_t height, uint32_t layers, uint32_t mips)
    {
        LumInterface&                backend = state.description.backendInterface;
        LumCreateResourceDescription create  = {};
        create.heapType                      = LUM_HEAP_TYPE_DEFAULT;
        LumResourceDescription& resource     = create.resourceDescription;
        // A height of 1 makes the resource one-dimensional, as for the 1 x 1 load counter. The
        // depth field carries the layer count.
        resource.type                        = height > 1 ? LUM_RESOURCE_TYPE_TEXTURE2D : LUM_RESOURCE_TYPE_TEXTURE1D;
        resource.format                      = format;
        resource.width                       = width;
        resource.height                      = height;
        resource.depth                       = layers;
        resource.mipCount                    = mips;
        resource.flags                       = LUM_RESOURCE_FLAGS_NONE;
        resource.usage                       = LUM_RESOURCE_USAGE_UAV;
        create.initialState                  = LUM_RESOURCE_STATE_UNORDERED_ACCESS;
        create.name                          = name;
        create.id                            = id;
        return backend.fpCreateResource(&backend, &create, state.effectContextId, &state.slots[id]);
    }

    // Stops at the first failure. Whatever was already made stays in its slot, where ReleaseAll
    // finds it when create gives up.
    LumErrorCode CreateResources(TrufoContextPrivate& state)
    {
        const bool     down   = state.useDownsampledSsao;
        LumErrorCode   result = CreateTexture(state, LUM_TRUFO_RESOURCE_IDENTIFIER_LOAD_COUNTER,
                                              down ? u"TRUFO::m_loadCounterDownsampled" : u"TRUFO::m_loadCounter", LUM_SURFACE_FORMAT_R32_UINT, 1, 1, 1, 1);
        const TrufoBufferSizes& s = state.sizes;
        for (const InternalTexture& texture : kTextures)
        {
            // Tests the call before it, which in the first round is the load counter's. The result
            // of the last texture leaves through the return after the loop.
            if (result != LUM_OK)
                return result;
            uint32_t width = s.ssaoBufferWidth, height = s.ssaoBufferHeight;
            if (texture.size == InternalTexture::kDeinterleaved)
            {
                width  = s.deinterleavedWidth;
                height = s.deinterleavedHeight;
            }
            else if (texture.size == InternalTexture::kImportance)
            {
                width  = s.importanceMapWidth;
                height = s.importanceMapHeight;
            }
            result = CreateTexture(state, texture.id, down ? texture.downsampledName : texture.nativeName, texture.format, width, height,
                                   texture.layers, texture.mips);
        }
        return result;
    }

    // Builds every pipeline in the table, whatever the current quality, so a later change of
    // settings needs no creation at dispatch time.
    LumErrorCode CreatePipelines(TrufoContextPrivate& state)
    {
        LumInterface&         backend      = state.description.backendInterface;
        LumDeviceCapabilities capabilities = {};
        const LumErrorCode    asked        = backend.fpGetDeviceCapabilities(&backend, &capabilities);
        if (asked != LUM_OK)
            return asked;
        uint32_t common = 0;
        if (HasWave64(capabilities))
            common |= LUM_TRUFO_SHADER_PERMUTATION_FORCE_WAVE64;

        constexpr LumBindStage kCompute = LUM_BIND_STAGE_COMPUTE;
        const LumSamplerDescription samplers[] = {
            { LUM_FILTER_TYPE_MINMAGMIP_POINT, LUM_ADDRESS_MODE_CLAMP, LUM_ADDRESS_MODE_CLAMP, LUM_ADDRESS_MODE_CLAMP, kCompute },
            { LUM_FILTER_TYPE_MINMAGMIP_POINT, LUM_ADDRESS_MODE_MIRROR, LUM_ADDRESS_MODE_MIRROR, LUM_ADDRESS_MODE_MIRROR, kCompute },
            { LUM_FILTER_TYPE_MINMAGMIP_LINEAR, LUM_ADDRESS_MODE_CLAMP, LUM_ADDRESS_MODE_CLAMP, LUM_ADDRESS_MODE_CLAMP, kCompute },
            { LUM_FILTER_TYPE_MINMAGMIP_POINT, LUM_ADDRESS_MODE_CLAMP, LUM_ADDRESS_MODE_CLAMP, LUM_ADDRESS_MODE_CLAMP, kCompute },
            { LUM_FILTER_TYPE_MINMAGMIP_POINT, LUM_ADDRESS_MODE_BORDER, LUM_ADDRESS_MODE_BORDER, LUM_ADDRESS_MODE_BORDER, kCompute },
        };
        const LumRootConstantDescription constants = { LUM_TRUFO_CONSTANT_WORDS, kCompute };
        for (uint32_t p = 0; p < kPipelineCount; ++p)
        {
            LumPipelineDescription description = {};
            description.contextFlags           = 0;
            description.samplers               = samplers;
            description.samplerCount           = std::size(samplers);
            description.rootConstants          = &constants;
            description.rootConstantCount      = 1;
            description.stage                  = 0;
            description.indirectWorkload       = 0;
            lumora::detail::CopyName(description.name, kPipelines[p].label);
            uint32_t options = common | kPipelines[p].option;
            // The half rows are created on every device. Without 16-bit support they only lose
            // this option, so dispatch can pick them without asking about the device again.
            if (kPipelines[p].half && capabilities.fp16Supported)
                options |= LUM_TRUFO_SHADER_PERMUTATION_ALLOW_FP16;
            // A pipeline that fails is reported: the dispatch would otherwise schedule an empty one.
            const LumErrorCode result = backend.fpCreatePipeline(&backend, LUM_EFFECT_TRUFO, kPipelines[p].pass, options, &description,
                                                                 state.effectContextId, &state.pipelines[p]);
            if (result != LUM_OK)
                return result;
            state.pipelinesMade = p + 1;
            // The tables pair shader names with slot numbers, and Schedule depends on that link
            // when it fills a job's bindings, so this has to happen before the first dispatch.
            PatchResourceBindings(&state.pipelines[p], kBindingNames);
        }
        return LUM_OK;
    }

    // Copies the bits unchanged, because floats and integers share one array of 32-bit words.
    void WriteFloat(uint32_t& word, float value) { std::memcpy(&word, &value, sizeof(float)); }

    // Small negatives also become the positive minimum: 0 and -0.00005 both give 0.0001, while -2
    // passes through with its sign.
    float AwayFromZero(float value) { return std::fabs(value) < kMinDenominator ? kMinDenominator : value; }

    // Job of one pipeline: flags bit 0 reads the ping buffer from the pong one, bit 1 writes it there.
    void Schedule(TrufoContextPrivate& state, uint32_t pipeline, uint32_t x, uint32_t y, uint32_t z, uint32_t flags)
    {
        LumInterface&       backend = state.description.backendInterface;
        // Two copies let one binding name stand for different textures when read and when written,
        // for this job alone. The context's own slots stay as they are.
        LumResourceInternal reads[kSlotCount];
        LumResourceInternal writes[kSlotCount];
        std::copy(std::begin(state.slots), std::end(state.slots), reads);
        std::copy(std::begin(state.slots), std::end(state.slots), writes);
        // The depth mips have no texture of their own. Writes to that binding land in the
        // deinterleaved depths, which is why that texture is created with four mips.
        writes[LUM_TRUFO_RESOURCE_IDENTIFIER_DEPTH_MIPS] = state.slots[LUM_TRUFO_RESOURCE_IDENTIFIER_DEINTERLEAVED_DEPTHS];
        if ((flags & 1u) != 0)
            reads[LUM_TRUFO_RESOURCE_IDENTIFIER_SSAO_BUFFER_PING] = state.slots[LUM_TRUFO_RESOURCE_IDENTIFIER_SSAO_BUFFER_PONG];
        if ((flags & 2u) != 0)
            writes[LUM_TRUFO_RESOURCE_IDENTIFIER_SSAO_BUFFER_PING] = state.slots[LUM_TRUFO_RESOURCE_IDENTIFIER_SSAO_BUFFER_PONG];

        // Every job takes the same constants from the context, so they must hold this frame's
        // values before the first call.
        const LumEffectJobSources sources = { &backend, reads, kSlotCount, writes, kSlotCount, &state.constants, 1 };
        LumGpuJobDescription      job     = {};
        job.jobType                       = LUM_GPU_JOB_COMPUTE;
        LumComputeJobDescription& compute = job.computeJobDescriptor;
        compute.pipeline                  = state.pipelines[pipeline];
        compute.dimensions[0]             = x;
        compute.dimensions[1]             = y;
        compute.dimensions[2]             = z;
        if (FillComputeJobBindings(sources, state.pipelines[pipeline], &compute) == LUM_OK)
            backend.fpScheduleGpuJob(&backend, &job);
    }
}

// A 1920 x 1080 frame gives 960 x 540 for occlusion and 480 x 270 for importance; with
// downsampling these become 480 x 270 and 240 x 135. The offsets stay 0 from the initialiser.
// Width and height must not be 0, since lumTrufoFillConstants divides by these sizes.
TrufoBufferSizes lumTrufoBufferSizes(uint32_t width, uint32_t height, bool useDownsampledSsao)
{
    TrufoBufferSizes s   = {};
    s.outputWidth        = width;
    s.outputHeight       = height;
    s.ssaoBufferWidth    = useDownsampledSsao ? Halve(Halve(width)) : Halve(width);
    s.ssaoBufferHeight   = useDownsampledSsao ? Halve(Halve(height)) : Halve(height);
    s.depthBufferWidth   = width;
    s.depthBufferHeight  = height;
    s.deinterleavedWidth = s.ssaoBufferWidth;
    s.deinterleavedHeight = s.ssaoBufferHeight;
    s.importanceMapWidth  = Halve(s.ssaoBufferWidth);
    s.importanceMapHeight = Halve(s.ssaoBufferHeight);
    return s;
}

// Fills a fixed layout that is read by word position, so an index can't be moved here alone. proj
// is read up to element 14, and normalsToView, when normals are not generated, up to element 15.
void lumTrufoFillConstants(const LumTrufoSettings& settings, const TrufoBufferSizes& sizes, const float* proj, const float* normalsToView,
                           float normalUnpackMul, float normalUnpackAdd, uint32_t (&words)[LUM_TRUFO_CONSTANT_WORDS])
{
    // Gaps in the layout, such as word 111, words 122 and 123 and the second half of each offset
    // entry, then hold 0 instead of stale data.
    std::fill(std::begin(words), std::end(words), 0u);
    const float* P       = proj;
    const bool   lowest  = settings.qualityLevel == LUM_TRUFO_QUALITY_LOWEST;
    // lumTrufoBufferSizes makes the depth size equal to the output size. With its sizes r is 1,
    // and words 8 to 11 repeat words 4 to 7.
    const float  r       = float(sizes.outputWidth) / float(sizes.depthBufferWidth);
    const float  depthMul = -P[14];
    // Gives the offset the same sign as depthMul, so projections of either handedness end up
    // alike. With P[14] = -0.1, depthMul is 0.1, and a P[10] of 1.001 or of -1.001 both give
    // 1.001.
    const float  depthAdd = P[10] * depthMul < 0.0f ? -P[10] : P[10];
    WriteFloat(words[0], depthMul);
    WriteFloat(words[1], depthAdd);
    WriteFloat(words[2], 1.0f / P[0]);
    WriteFloat(words[3], 1.0f / P[5]);
    // Takes a 0 to 1 texture coordinate to the view plane at depth 1: 0 gives -1 / P[0], 0.5 gives
    // 0 and 1 gives 1 / P[0]. The second axis has its signs reversed because texture rows run
    // downwards.
    const float ndcMul[2] = { 2.0f / P[0], -2.0f / P[5] };
    const float ndcAdd[2] = { -1.0f / P[0], 1.0f / P[5] };
    WriteFloat(words[4], ndcMul[0]);
    WriteFloat(words[5], ndcMul[1]);
    WriteFloat(words[6], ndcAdd[0]);
    WriteFloat(words[7], ndcAdd[1]);
    WriteFloat(words[8], ndcMul[0] / r);
    WriteFloat(words[9], ndcMul[1] / r);
    // The correction keeps the view centred: whatever r is, a coordinate of 0.5 still maps to 0
    // once the scale has been divided by r.
    WriteFloat(words[10], ndcAdd[0] - ndcMul[0] * (1.0f - r) * 0.5f / r);
    WriteFloat(words[11], ndcAdd[1] - ndcMul[1] * (1.0f - r) * 0.5f / r);

    const float radius      = std::clamp(settings.radius, 0.0f, 100000.0f) * (lowest ? 0.8f : 1.0f);
    const float fadeRange   = AwayFromZero(settings.fadeOutTo - settings.fadeOutFrom);
    const float radiusScale = settings.qualityLevel <= LUM_TRUFO_QUALITY_LOW ? 1.5f : 1.0f;
    WriteFloat(words[12], radius);
    WriteFloat(words[13], std::clamp(settings.shadowMultiplier * 4.3f, 0.0f, 10.0f));
    WriteFloat(words[14], std::clamp(settings.shadowPower, 0.0f, 10.0f));
    WriteFloat(words[15], std::clamp(settings.shadowClamp, 0.0f, 1.0f));
    // Words 16 and 17 are the slope and offset of a line that is 1 at fadeOutFrom and 0 at
    // fadeOutTo. From 50 to 300 they are -0.004 and 1.2, so 50 gives 1 and 300 gives 0. Equal
    // distances make a very steep line instead of a division by 0.
    WriteFloat(words[16], -1.0f / fadeRange);
    WriteFloat(words[17], settings.fadeOutFrom / fadeRange + 1.0f);
    WriteFloat(words[18], std::clamp(settings.horizonAngleThreshold, 0.0f, 1.0f));
    WriteFloat(words[19], 1.0f / AwayFromZero(settings.radius * 1.2f * radiusScale * P[5]));
    WriteFloat(words[20], 0.9992f);
    // The radius is already clamped to 0 or more, so a plain maximum is enough here; a radius of 0
    // gives -10000.
    WriteFloat(words[21], -1.0f / std::max(radius, kMinDenominator));
    const uint32_t importanceTexels = sizes.importanceMapWidth * sizes.importanceMapHeight;
    // At 1920 x 1080 without downsampling there are 129600 texels, and times 255 that is 33048000.
    // This is past 2^24, where a float stops holding every integer, so the division is done in
    // double and narrowed once.
    WriteFloat(words[22], float(9.0 / (double(importanceTexels) * 255.0)));
    std::memcpy(&words[23], &settings.adaptiveQualityLimit, sizeof(float));
    // Stored the other way round: a sharpness of 0.98 becomes 0.02. Sharpness outside 0 to 1 ends
    // at the nearer limit.
    WriteFloat(words[24], std::clamp(1.0f - settings.sharpness, 0.0f, 1.0f));
    // An integer word, unlike its neighbours. It has to agree with the dispatch sizes for the
    // lowest quality and the rest: the blur runs 2 or 4 layers, and the strip passes run 5 times
    // as many, 10 or 20.
    words[25] = lowest ? 2u : 4u;
    WriteFloat(words[26], settings.bilateralSigmaSquared);
    WriteFloat(words[27], settings.bilateralSimilarityDistanceSigma);

    // Fractions of a quarter turn, deliberately out of order so that neighbouring entries differ
    // clearly in angle. Their mean is 0.4, the value the scale below subtracts.
    constexpr float kSubPassT[5] = { 0.0f, 0.2f, 0.8f, 0.6f, 0.4f };
    for (uint32_t i = 0; i < 4; ++i)
        for (uint32_t j = 0; j < 5; ++j)
        {
            // Quarter turns for i, plus a fraction of one for j: i = 1, j = 1 gives 1.2 x 90 = 108
            // degrees. The 20 entries are thus spread over the full circle in steps of 18 degrees.
            const float    a     = (float(i) + kSubPassT[j]) * 3.1415927f * 0.5f;
            // Centred on 1, since i averages 1.5 and the fractions 0.4. The scale runs from 0.867
            // at i = 0, j = 0 to 1.133 at i = 3, j = 2.
            const float    s     = 1.0f + (float(i) - 1.5f + kSubPassT[j] - 0.4f) * 0.07f;
            // Four words per entry, five entries per i: i = 1, j = 1 starts at word 52, and the
            // last entry ends at word 107, just before the normal unpacking values.
            const uint32_t first = 28 + 4 * (5 * i + j);
            WriteFloat(words[first + 0], s * std::cos(a));
            WriteFloat(words[first + 1], -s * std::sin(a));
            WriteFloat(words[first + 2], -s * std::sin(a));
            WriteFloat(words[first + 3], -s * std::cos(a));
        }
    WriteFloat(words[108], normalUnpackMul);
    WriteFloat(words[109], normalUnpackAdd);
    WriteFloat(words[110], settings.detailShadowStrength);

    const auto pair = [&](uint32_t first, float x, float y) {
        WriteFloat(words[first], x);
        WriteFloat(words[first + 1], y);
    };
    const float sw = float(sizes.ssaoBufferWidth), sh = float(sizes.ssaoBufferHeight);
    pair(112, sw, sh);
    pair(114, 1.0f / sw, 1.0f / sh);
    pair(116, float(sizes.depthBufferWidth), float(sizes.depthBufferHeight));
    pair(118, 1.0f / float(sizes.depthBufferWidth), 1.0f / float(sizes.depthBufferHeight));
    // The depth offsets stay unsigned integers, whereas the deinterleaved offsets further down are
    // converted to floats.
    words[120] = sizes.depthOffsetX;
    words[121] = sizes.depthOffsetY;
    // Steps through a 2 x 2 block in texture coordinates of the occlusion buffer: i = 1 is one
    // texel right, i = 2 one down, i = 3 both. Entries are four words apart although only two are
    // used.
    for (uint32_t i = 0; i < 4; ++i)
        pair(124 + 4 * i, float(i % 2) / sw, float(i / 2) / sh);
    pair(140, float(sizes.outputWidth), float(sizes.outputHeight));
    pair(142, 1.0f / float(sizes.outputWidth), 1.0f / float(sizes.outputHeight));
    pair(144, float(sizes.importanceMapWidth), float(sizes.importanceMapHeight));
    pair(146, 1.0f / float(sizes.importanceMapWidth), 1.0f / float(sizes.importanceMapHeight));
    pair(148, float(sizes.deinterleavedWidth), float(sizes.deinterleavedHeight));
    pair(150, 1.0f / float(sizes.deinterleavedWidth), 1.0f / float(sizes.deinterleavedHeight));
    pair(152, float(sizes.deinterleavedOffsetX), float(sizes.deinterleavedOffsetY));
    pair(154, float(sizes.deinterleavedOffsetX) / float(sizes.deinterleavedWidth),
         float(sizes.deinterleavedOffsetY) / float(sizes.deinterleavedHeight));
    // Elements 0, 5, 10 and 15 are the diagonal of a 4 x 4 matrix, so generated normals get the
    // identity and pass through unrotated.
    for (uint32_t i = 0; i < 16; ++i)
    {
        const float identity = (i % 5 == 0) ? 1.0f : 0.0f;
        WriteFloat(words[156 + i], settings.generateNormals ? identity : normalsToView[i]);
    }
}

// Once past the pointer check, a failure leaves the block zeroed, either by the wipe below or by
// ReleaseAll, so a later destroy finds nothing to release.
LumErrorCode lumTrufoContextCreate(LumTrufoContext* context, const LumTrufoContextDescription* description)
{
    if (context == nullptr || description == nullptr)
        return LUM_ERROR_INVALID_POINTER;
    // Wipes the block without looking at it, before any other check can fail. A live context must
    // therefore be destroyed first, and settings stored earlier are lost.
    std::memset(context, 0, sizeof(LumTrufoContext));
    const LumErrorCode interfaceCheck = CheckEffectInterface(description->backendInterface, LUM_NEEDS_RESOURCE_CREATION);
    if (interfaceCheck != LUM_OK)
        return interfaceCheck;

    TrufoContextPrivate& state      = Private(context);
    state.device                    = description->backendInterface.device;
    state.description               = *description;
    state.constants.num32BitEntries = LUM_TRUFO_CONSTANT_WORDS;
    // Bound to the copy in the block, so that every later call goes through the context's own
    // interface and not through the caller's description.
    LumInterface& backend           = state.description.backendInterface;

    LumErrorCode result = backend.fpCreateBackendContext(&backend, &state.effectContextId);
    if (result == LUM_OK)
    {
        state.backendContextMade      = true;
        state.useDownsampledSsao      = description->useDownsampledSsao;
        state.createdWithDownsampling = description->useDownsampledSsao;
        state.sizes = lumTrufoBufferSizes(description->width, description->height, description->useDownsampledSsao);
        result      = CreateResources(state);
    }
    if (result == LUM_OK)
        result = CreatePipelines(state);
    if (result != LUM_OK)
    {
        // A part-made context is never dispatched: release what it holds.
        ReleaseAll(state);
        return result;
    }
    // Set last, because dispatch and destroy take it to mean that all resources and pipelines
    // exist.
    state.created = true;
    return LUM_OK;
}

// Copies the settings, which then hold until the next update. Their ranges are not examined here:
// dispatch checks the quality level, and other values are limited when the constants are filled.
LumErrorCode lumTrufoUpdateSettings(LumTrufoContext* context, const LumTrufoSettings* settings, bool useDownsampledSsao)
{
    if (context == nullptr || settings == nullptr)
        return LUM_ERROR_INVALID_POINTER;
    TrufoContextPrivate& state = Private(context);
    // The internal resources are sized for the creation flag; the other family of passes would
    // read and write them at the wrong scale.
    if (state.created && useDownsampledSsao != state.createdWithDownsampling)
        return LUM_ERROR_INVALID_ARGUMENT;
    state.settings           = *settings;
    state.useDownsampledSsao = useDownsampledSsao;
    return LUM_OK;
}

// Records one frame on the caller's command list in two flushes, the counter clear and then the
// compute passes. Later passes use what earlier ones wrote, so the Schedule calls can't be
// reordered freely.
LumErrorCode lumTrufoContextDispatch(LumTrufoContext* context, const LumTrufoDispatchDescription* description)
{
    if (context == nullptr || description == nullptr)
        return LUM_ERROR_INVALID_POINTER;
    TrufoContextPrivate& state = Private(context);
    if (!state.created || state.device == nullptr)
        return LUM_ERROR_NULL_DEVICE;
    const LumTrufoSettings& settings = state.settings;
    // Checked before anything is registered or queued, so nothing is left for the next dispatch.
    if (settings.qualityLevel < LUM_TRUFO_QUALITY_LOWEST || settings.qualityLevel > LUM_TRUFO_QUALITY_HIGHEST)
        return LUM_ERROR_INVALID_ARGUMENT;
    // Matches what lumTrufoFillConstants will read: the normal matrix is touched only when normals
    // come from the input, so it may be null when they are generated.
    if (description->proj == nullptr || (!settings.generateNormals && description->normalsToView == nullptr))
        return LUM_ERROR_INVALID_POINTER;

    LumInterface& backend = state.description.backendInterface;
    // Puts handles for the caller's three resources in the slots, where Schedule picks them up.
    // This must come before the first Schedule call.
    backend.fpRegisterResource(&backend, &description->depthBuffer, state.effectContextId,
                               &state.slots[LUM_TRUFO_RESOURCE_IDENTIFIER_INPUT_DEPTH]);
    backend.fpRegisterResource(&backend, &description->normalBuffer, state.effectContextId,
                               &state.slots[LUM_TRUFO_RESOURCE_IDENTIFIER_INPUT_NORMAL]);
    backend.fpRegisterResource(&backend, &description->outputBuffer, state.effectContextId, &state.slots[LUM_TRUFO_RESOURCE_IDENTIFIER_OUTPUT]);

    LumGpuJobDescription clear            = {};
    clear.jobType                         = LUM_GPU_JOB_CLEAR_FLOAT;
    clear.clearJobDescriptor.target       = state.slots[LUM_TRUFO_RESOURCE_IDENTIFIER_LOAD_COUNTER];
    backend.fpScheduleGpuJob(&backend, &clear);
    // Flushed on its own, so the clear is recorded ahead of the passes queued below that may use
    // the counter.
    backend.fpExecuteGpuJobs(&backend, description->commandList);

    lumTrufoFillConstants(settings, state.sizes, description->proj, description->normalsToView, description->normalUnpackMul,
                          description->normalUnpackAdd, state.constantWords);
    // The job constants are a separate copy, and Schedule hands out this one, so it has to be
    // refreshed before any pass is queued.
    std::copy(std::begin(state.constantWords), std::end(state.constantWords), state.constants.data);

    const TrufoBufferSizes& s       = state.sizes;
    const bool              down    = state.useDownsampledSsao;
    const LumTrufoQuality   quality = settings.qualityLevel;
    const uint32_t          ssaoX   = DivideUp(s.ssaoBufferWidth, 8);
    const uint32_t          ssaoY   = DivideUp(s.ssaoBufferHeight, 8);

    // Medium and above take the variants that also produce mips. Low and lowest do without them,
    // and lowest prefers the half-precision shaders.
    uint32_t depthPass = down ? kPrepareDownsampledDepthsAndMips : kPrepareNativeDepthsAndMips;
    if (quality == LUM_TRUFO_QUALITY_LOWEST)
        depthPass = down ? kPrepareDownsampledDepthsHalf : kPrepareNativeDepthsHalf;
    else if (quality == LUM_TRUFO_QUALITY_LOW)
        depthPass = down ? kPrepareDownsampledDepths : kPrepareNativeDepths;
    Schedule(state, depthPass, DivideUp(s.deinterleavedWidth, 8), DivideUp(s.deinterleavedHeight, 8), 1, 0);

    uint32_t normalPass = down ? kPrepareDownsampledNormalsFromInput : kPrepareNativeNormalsFromInput;
    if (settings.generateNormals)
        normalPass = down ? kPrepareDownsampledNormals : kPrepareNativeNormals;
    Schedule(state, normalPass, ssaoX, ssaoY, 1, 0);

    // Only the highest quality is adaptive. It first makes a base result, derives an importance
    // map from it and runs two steps over that map, all before the main occlusion pass.
    if (quality == LUM_TRUFO_QUALITY_HIGHEST)
    {
        const uint32_t importanceX = DivideUp(s.importanceMapWidth, 8);
        const uint32_t importanceY = DivideUp(s.importanceMapHeight, 8);
        // Flag 2 sends the base pass's ping output to the pong buffer. The main pass further down
        // uses flag 0 and so writes ping itself.
        Schedule(state, kGenerateQ3Base, ssaoX, ssaoY, 4, 2);
        Schedule(state, kGenerateImportanceMap, importanceX, importanceY, 1, 0);
        Schedule(state, kPostProcessImportanceMapA, importanceX, importanceY, 1, 0);
        Schedule(state, kPostProcessImportanceMapB, importanceX, importanceY, 1, 0);
    }

    // At 960 x 540 this gives 240 / 5 = 48 groups across and 540 / 16, rounded up to 34, down.
    const uint32_t stripsX = DivideUp(DivideUp(s.ssaoBufferWidth, 4), 5);
    const uint32_t stripsY = DivideUp(s.ssaoBufferHeight, 16);
    // The range check at the top leaves just these five levels. The lowest two share a pipeline
    // and differ in depth, 10 against 20; the upper two work in 8 x 8 groups with one z step for
    // each of the four layers.
    switch (quality)
    {
    case LUM_TRUFO_QUALITY_LOWEST: Schedule(state, kGenerateQ0, stripsX, stripsY, 10, 0); break;
    case LUM_TRUFO_QUALITY_LOW: Schedule(state, kGenerateQ0, stripsX, stripsY, 20, 0); break;
    case LUM_TRUFO_QUALITY_MEDIUM: Schedule(state, kGenerateQ1, stripsX, stripsY, 20, 0); break;
    case LUM_TRUFO_QUALITY_HIGH: Schedule(state, kGenerateQ2, ssaoX, ssaoY, 4, 0); break;
    case LUM_TRUFO_QUALITY_HIGHEST: Schedule(state, kGenerateQ3, ssaoX, ssaoY, 4, 0); break;
    }

    // Only eight blur pipelines exist, hence the cap, and 0 skips the blur. More passes shrink the
    // area a group covers: 1 pass covers 62 x 46, so 960 x 540 needs 16 x 12 groups, while 8
    // passes cover 48 x 32 and need 20 x 17.
    const uint32_t blurPasses = std::min(settings.blurPassCount, 8u);
    if (blurPasses >= 1)
        Schedule(state, kBlur1 + blurPasses - 1, DivideUp(s.ssaoBufferWidth, 64 - 2 * blurPasses),
                 DivideUp(s.ssaoBufferHeight, 48 - 2 * blurPasses), quality == LUM_TRUFO_QUALITY_LOWEST ? 2 : 4, 0);

    // After a blur the final result lies in the pong buffer, so the last pass reads its ping input
    // from there. Without a blur it is still in ping.
    const uint32_t finalFlags = blurPasses >= 1 ? 1u : 0u;
    // The two branches draw the line differently: at native size medium already takes the full
    // apply pass, while the upscale stays with the non-smart variant up to medium.
    if (!down)
    {
        uint32_t apply = kApply;
        if (quality == LUM_TRUFO_QUALITY_LOWEST)
            apply = kApplyNonSmartHalf;
        else if (quality == LUM_TRUFO_QUALITY_LOW)
            apply = kApplyNonSmart;
        Schedule(state, apply, DivideUp(s.outputWidth, 8), DivideUp(s.outputHeight, 8), 1, finalFlags);
    }
    else
    {
        uint32_t upscale = kUpscaleSmart;
        if (quality == LUM_TRUFO_QUALITY_LOWEST)
            upscale = kUpscaleHalf;
        else if (quality <= LUM_TRUFO_QUALITY_MEDIUM)
            upscale = kUpscaleNonSmart;
        Schedule(state, upscale, DivideUp(s.outputWidth, 16), DivideUp(s.outputHeight, 16), 1, finalFlags);
    }

    const LumErrorCode result = ExecuteAndRelease(backend, description->commandList, state.effectContextId);
    // The handles count for this dispatch only. They are dropped whether or not execution
    // succeeded, so the next one starts from fresh registrations.
    for (uint32_t id : { LUM_TRUFO_RESOURCE_IDENTIFIER_INPUT_DEPTH, LUM_TRUFO_RESOURCE_IDENTIFIER_INPUT_NORMAL, LUM_TRUFO_RESOURCE_IDENTIFIER_OUTPUT })
        state.slots[id] = 0;
    return result;
}

// Reads the created flag from the block, so the memory must have been zeroed or passed to create
// at least once before this call.
LumErrorCode lumTrufoContextDestroy(LumTrufoContext* context)
{
    if (context == nullptr)
        return LUM_ERROR_INVALID_POINTER;
    TrufoContextPrivate& state = Private(context);
    // A zeroed, failed or already destroyed block holds nothing and no callbacks to call.
    if (!state.created)
        return LUM_OK;
    ReleaseAll(state);
    return LUM_OK;
}
