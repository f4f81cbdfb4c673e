// The classifier's host side against the recording backend, whose pipelines carry the real
// reflection of the shader tables.

#include "lum_classifier.h"
#include "lum_shader_blob.h"

#include "tests/lum_effect_test_helpers.h"
#include "tests/lum_recording_interface.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace
{
    using lumora::test::Narrow;
    using lumora::test::RecordedCall;

    int g_device = 0; // any address names the device to the effect
    // Each resource points at its own element, so two slots give two distinct addresses. The
    // reflection description goes up to slot 13, which the 16 elements cover; a higher slot than
    // 15 would need a larger array.
    int g_storage[16] = {};

    // The pipeline a backend builds from the selected blob, array sizes and buffers included.
    LumPipelineState PipelineWithCounts(uint32_t pass, uint32_t options)
    {
        LumShaderBlob blob = {};
        // EXPECT is used because this helper returns a value, and gtest's fatal assertions compile
        // only in functions returning void. After a failure the code goes on with the blob as it
        // then stands.
        EXPECT_EQ(SelectShaderBlob(LUM_EFFECT_CLASSIFIER, pass, options, &blob), LUM_OK);
        LumPipelineState state = {};
        // Turns one group of the blob's parallel arrays (names, slots, counts) into binding
        // records. Entry i of every array describes the same binding, so the order of the blob is
        // also the order of the bindings, and the tests index by it.
        auto fill = [](LumResourceBinding* bindings, uint32_t& count, uint32_t blobCount, const char* const* names, const uint32_t* slots,
                       const uint32_t* counts) {
            count = blobCount;
            for (uint32_t i = 0; i < blobCount; ++i)
            {
                bindings[i].slotIndex          = slots[i];
                // All bits set instead of the zero left by initialisation, so a binding that was
                // never matched to an identifier by its name does not pass for identifier 0.
                bindings[i].resourceIdentifier = ~0u;
                // A null count array means that every binding holds a single element. With counts
                // given, an array binding keeps its length, such as the 4 of r_input_shadowMap.
                bindings[i].bindCount          = counts != nullptr ? counts[i] : 1;
                // Converts character by character because the binding name uses LumChar while the
                // blob uses char. The terminator is not copied; it comes from the zeroed state, so
                // the caller must pass a freshly cleared one.
                for (uint32_t c = 0; names[i][c] != 0; ++c)
                    bindings[i].name[c] = static_cast<LumChar>(names[i][c]);
            }
        };
        fill(state.srvTextureBindings, state.srvTextureCount, blob.srvTextureCount, blob.boundSRVTextureNames, blob.boundSRVTextures,
             blob.boundSRVTextureCounts);
        fill(state.uavTextureBindings, state.uavTextureCount, blob.uavTextureCount, blob.boundUAVTextureNames, blob.boundUAVTextures,
             blob.boundUAVTextureCounts);
        fill(state.uavBufferBindings, state.uavBufferCount, blob.uavBufferCount, blob.boundUAVBufferNames, blob.boundUAVBuffers,
             blob.boundUAVBufferCounts);
        // Constant buffers have no count array here, so each gets a bind count of 1.
        fill(state.constantBufferBindings, state.constCount, blob.cbvCount, blob.boundConstantBufferNames, blob.boundConstantBuffers,
             nullptr);
        return state;
    }

    // Textures pass pixels as width and height. Buffers use the same two parameters for their size
    // in bytes and the size of one element, as in 240 * 270 * 16 bytes with 16-byte elements for
    // the work queue.
    LumResource Resource(int slot, LumResourceType type, uint32_t width, uint32_t height, LumSurfaceFormat format)
    {
        LumResource resource = {};
        resource.resource    = &g_storage[slot];
        resource.description = { type, format, width, height, 1, 1, LUM_RESOURCE_FLAGS_NONE, LUM_RESOURCE_USAGE_READ_ONLY };
        resource.state       = LUM_RESOURCE_STATE_PIXEL_COMPUTE_READ;
        return resource;
    }

    // Constant blocks are arrays of 32-bit words that hold floats and integers side by side.
    // Copying the bytes reads the float without breaking the aliasing rules and without converting
    // the integer value, so exact comparison works.
    float AsFloat(uint32_t word)
    {
        float value;
        std::memcpy(&value, &word, sizeof(value));
        return value;
    }

    // gtest builds a new fixture object for each test, so the context starts unused every time.
    // Static captures such as s_samplers belong to the class and survive from one test to the
    // next.
    struct ClassifierFixture : public lumora::test::PipelineCaptureFixture<LUM_EFFECT_CLASSIFIER, LUM_CLASSIFIER_PASS_CLASSIFY>
    {
        // make_unique with no arguments value-initialises the context, so it starts zeroed. The
        // refusal test depends on this when it dispatches and destroys before any create.
        std::unique_ptr<LumClassifierContext> context = std::make_unique<LumClassifierContext>();

        LumClassifierContextDescription Description(uint32_t flags, uint32_t width = 1920, uint32_t height = 1080)
        {
            LumClassifierContextDescription description = {};
            description.flags                           = flags;
            description.resolution[0]                   = width;
            description.resolution[1]                   = height;
            description.backendInterface                = CapturingInterface(&g_device);
            // Must come after the assignment of the whole interface, which would otherwise
            // overwrite this pointer. Only pipeline creation is redirected; the other entries stay
            // those of the capturing interface.
            description.backendInterface.fpCreatePipeline = &CreatePipelineKeepingSamplers;
            return description;
        }

        // The samplers live only during the call: copied here.
        static inline std::vector<LumSamplerDescription> s_samplers;
        // Sits between the effect and the fixture's own CreatePipeline: it copies the samplers,
        // then forwards every argument unchanged, so the usual capture and result still apply.
        static LumErrorCode CreatePipelineKeepingSamplers(LumInterface* backend, LumEffect effect, uint32_t pass, uint32_t options,
                                                          const LumPipelineDescription* pipeline, uint32_t id, LumPipelineState* out)
        {
            // assign replaces the previous content, so the vector describes the latest pipeline
            // only. A pipeline with no samplers gives an empty range and clears it.
            s_samplers.assign(pipeline->samplers, pipeline->samplers + pipeline->samplerCount);
            return CreatePipeline(backend, effect, pass, options, pipeline, id, out);
        }

        // Brings the context to the ready state that the dispatch tests start from. The flags pick
        // the pass and option bits here just as they should in the effect, so the bindings handed
        // back fit the pass that is created.
        void Create(uint32_t flags, uint32_t width = 1920, uint32_t height = 1080)
        {
            const uint32_t pass      = (flags & LUM_CLASSIFIER_REFLECTION) != 0 ? 1u : 0u;
            // Shadow maps count only when mode 1 is set without mode 0, since mode 0 wins when
            // both are given. Option bit 0x20 then selects the blob whose reflection includes the
            // shadow-map array.
            const bool     maps      = (flags & LUM_CLASSIFIER_CLASSIFICATION_MODE_1) != 0 && (flags & LUM_CLASSIFIER_CLASSIFICATION_MODE_0) == 0;
            // Has to be set before the context is created, because the backend hands out this
            // state when the effect asks for its pipeline.
            recorder.pipelineTemplate = PipelineWithCounts(pass, maps ? 0x20u : 0u);
            const LumClassifierContextDescription description = Description(flags, width, height);
            ASSERT_EQ(lumClassifierContextCreate(context.get(), &description), LUM_OK);
            // Drops the calls made by creation, so call lists and indices in the tests start at
            // the first dispatch or destroy call.
            recorder.calls.clear();
        }

        // Accepts 0 to 4 cascades. The maps use storage slots 2 to 5, directly before the work
        // queue in slot 6, so a fifth would share its address. Maps beyond the count stay zeroed,
        // as an application with fewer cascades would leave them.
        static LumClassifierShadowDispatchDescription Shadow(uint32_t cascades)
        {
            LumClassifierShadowDispatchDescription d = {};
            // Any nonzero value serves as the command list, since it is only passed along as a
            // handle.
            d.commandList      = reinterpret_cast<LumCommandList>(0x1234);
            d.depth            = Resource(0, LUM_RESOURCE_TYPE_TEXTURE2D, 1920, 1080, LUM_SURFACE_FORMAT_R32_FLOAT);
            d.normals          = Resource(1, LUM_RESOURCE_TYPE_TEXTURE2D, 1920, 1080, LUM_SURFACE_FORMAT_R16G16B16A16_FLOAT);
            for (uint32_t i = 0; i < cascades; ++i)
                d.shadowMaps[i] = Resource(2 + static_cast<int>(i), LUM_RESOURCE_TYPE_TEXTURE2D, 1024, 1024, LUM_SURFACE_FORMAT_R32_FLOAT);
            // One 16-byte entry for each 8 x 4 pixel group of a 1920 x 1080 image: 1920 / 8 = 240
            // across and 1080 / 4 = 270 down, the same grid as the ray-hit texture.
            d.workQueue        = Resource(6, LUM_RESOURCE_TYPE_BUFFER, 240 * 270 * 16, 16, LUM_SURFACE_FORMAT_UNKNOWN);
            d.workQueueCounter = Resource(7, LUM_RESOURCE_TYPE_BUFFER, 12, 4, LUM_SURFACE_FORMAT_UNKNOWN);
            d.rayHitTexture    = Resource(8, LUM_RESOURCE_TYPE_TEXTURE2D, 240, 270, LUM_SURFACE_FORMAT_R32_UINT);
            d.outputColor      = Resource(9, LUM_RESOURCE_TYPE_TEXTURE2D, 1920, 1080, LUM_SURFACE_FORMAT_R16G16B16A16_FLOAT);
            d.normalsUnpackMul = 2.0f;
            d.normalsUnpackAdd = -1.0f;
            d.lightDir[0] = 0.1f, d.lightDir[1] = -0.9f, d.lightDir[2] = 0.2f;
            d.sunSizeLightSpace   = 0.01f;
            d.tileCutOff          = 5;
            d.bRejectLitPixels    = true;
            d.cascadeCount        = cascades;
            d.blockerOffset       = 0.002f;
            d.bUseCascadesForRayT = false;
            d.cascadeSize         = 1024.0f;
            // Each array gets its own range of values: scale 1 to 16, offset 0 to -15, then ranges
            // from 100, 200 and 300. Swapped, shifted or transposed matrices therefore fail the
            // byte comparison of the constants.
            for (int i = 0; i < 16; ++i)
            {
                (&d.cascadeScale[0][0])[i]  = 1.0f + static_cast<float>(i);
                (&d.cascadeOffset[0][0])[i] = -static_cast<float>(i);
                d.viewToWorld[i]            = 100.0f + static_cast<float>(i);
                d.lightView[i]              = 200.0f + static_cast<float>(i);
                d.inverseLightView[i]       = 300.0f + static_cast<float>(i);
            }
            return d;
        }

        // The parameters size the per-pixel textures, so a test can make the depth differ from the
        // context resolution. The hit counters, lists and reflection size stay fixed for 1920 x
        // 1080, with 240 x 135 being one texel per 8 x 8 pixels. renderSize stays zero, so the
        // depth size applies unless a test sets it.
        static LumClassifierReflectionDispatchDescription Reflection(uint32_t depthWidth, uint32_t depthHeight)
        {
            LumClassifierReflectionDispatchDescription d = {};
            d.commandList        = reinterpret_cast<LumCommandList>(0x5678);
            d.depth              = Resource(0, LUM_RESOURCE_TYPE_TEXTURE2D, depthWidth, depthHeight, LUM_SURFACE_FORMAT_R32_FLOAT);
            d.motionVectors      = Resource(1, LUM_RESOURCE_TYPE_TEXTURE2D, depthWidth, depthHeight, LUM_SURFACE_FORMAT_R16G16_FLOAT);
            d.normal             = Resource(2, LUM_RESOURCE_TYPE_TEXTURE2D, depthWidth, depthHeight, LUM_SURFACE_FORMAT_R16G16B16A16_FLOAT);
            d.materialParameters = Resource(3, LUM_RESOURCE_TYPE_TEXTURE2D, depthWidth, depthHeight, LUM_SURFACE_FORMAT_R8G8B8A8_UNORM);
            d.environmentMap     = Resource(4, LUM_RESOURCE_TYPE_TEXTURE_CUBE, 64, 64, LUM_SURFACE_FORMAT_R16G16B16A16_FLOAT);
            d.radiance           = Resource(5, LUM_RESOURCE_TYPE_TEXTURE2D, depthWidth, depthHeight, LUM_SURFACE_FORMAT_R16G16B16A16_FLOAT);
            d.varianceHistory    = Resource(6, LUM_RESOURCE_TYPE_TEXTURE2D, depthWidth, depthHeight, LUM_SURFACE_FORMAT_R16_FLOAT);
            d.hitCounter         = Resource(7, LUM_RESOURCE_TYPE_TEXTURE2D, 240, 135, LUM_SURFACE_FORMAT_R32_UINT);
            d.hitCounterHistory  = Resource(8, LUM_RESOURCE_TYPE_TEXTURE2D, 240, 135, LUM_SURFACE_FORMAT_R32_UINT);
            d.rayList            = Resource(9, LUM_RESOURCE_TYPE_BUFFER, 1920 * 1080 * 4, 4, LUM_SURFACE_FORMAT_UNKNOWN);
            d.rayListHW          = Resource(10, LUM_RESOURCE_TYPE_BUFFER, 1920 * 1080 * 4, 4, LUM_SURFACE_FORMAT_UNKNOWN);
            d.extractedRoughness = Resource(11, LUM_RESOURCE_TYPE_TEXTURE2D, depthWidth, depthHeight, LUM_SURFACE_FORMAT_R8_UNORM);
            d.rayCounter         = Resource(12, LUM_RESOURCE_TYPE_BUFFER, 32, 4, LUM_SURFACE_FORMAT_UNKNOWN);
            d.denoiserTileList   = Resource(13, LUM_RESOURCE_TYPE_BUFFER, 240 * 135 * 4, 4, LUM_SURFACE_FORMAT_UNKNOWN);
            // Six matrices with ranges that do not overlap, starting at 1, 20, 40, 60, 80 and 100.
            // A matrix written to the wrong place in the constant block cannot match by chance.
            for (int i = 0; i < 16; ++i)
            {
                d.invViewProjection[i]  = 1.0f + static_cast<float>(i);
                d.projection[i]         = 20.0f + static_cast<float>(i);
                d.invProjection[i]      = 40.0f + static_cast<float>(i);
                d.viewMatrix[i]         = 60.0f + static_cast<float>(i);
                d.invView[i]            = 80.0f + static_cast<float>(i);
                d.prevViewProjection[i] = 100.0f + static_cast<float>(i);
            }
            d.iblFactor                            = 0.75f;
            d.frameIndex                           = 7;
            d.samplesPerQuad                       = 2;
            d.temporalVarianceGuidedTracingEnabled = 1;
            d.globalRoughnessThreshold             = 0.22f;
            d.rtRoughnessThreshold                 = 0.18f;
            d.mask                                 = 0x10007;
            d.reflectionWidth                      = 1920;
            d.reflectionHeight                     = 1080;
            d.hybridMissWeight                     = 0.5f;
            d.hybridSpawnRate                      = 0.02f;
            d.vrtVarianceThreshold                 = 0.03f;
            d.reflectionsBackfacingThreshold       = 1.0f;
            d.randomSamplesPerPixel                = 32;
            d.motionVectorScale[0]                 = -1.0f;
            d.motionVectorScale[1]                 = -1.0f;
            d.normalsUnpackMul                     = 2.0f;
            d.normalsUnpackAdd                     = -1.0f;
            d.roughnessChannel                     = 1;
            d.isRoughnessPerceptual                = true;
            return d;
        }

        // Reduces the recording to names in call order, so a single vector comparison checks which
        // calls were made, how often and in what order.
        std::vector<std::string> CallNames() const
        {
            std::vector<std::string> names;
            for (const RecordedCall& call : recorder.calls)
                names.push_back(call.name);
            return names;
        }
    };

    // Exactly one pipeline, the reflection pass winning; its options, samplers, constant block,
    // name and stage follow the flags and the device.
    TEST_F(ClassifierFixture, CreateBuildsThePipelineTheFlagsAskFor)
    {
        // passes is a list so that one comparison covers both the single expected pipeline and the
        // case without any. options is the exact permutation word, not a mask of bits to look for.
        struct Case
        {
            const char*           what;
            uint32_t              flags;
            LumDeviceCapabilities capabilities;
            std::vector<uint32_t> passes;
            uint32_t              options;
        };
        // The three devices differ in what they add to the options. For both modes with inverted
        // depth on the second device, mode 0 gives 0x10 and the other two inputs give 0x8 and 0x4,
        // so 0x1c in all. The wave64 device adds 0x2.
        const LumDeviceCapabilities plain  = { LUM_SHADER_MODEL_5_1, 8, 8, false, false };
        const LumDeviceCapabilities fp16   = { LUM_SHADER_MODEL_5_1, 8, 8, true, false };
        const LumDeviceCapabilities wave64 = { LUM_SHADER_MODEL_6_6, 32, 64, true, false };
        const Case cases[] = {
            { "shadow maps", LUM_CLASSIFIER_SHADOW | LUM_CLASSIFIER_CLASSIFICATION_MODE_1, plain, { 0 }, 0x20 },
            { "both modes select mode 0, inverted", LUM_CLASSIFIER_SHADOW | LUM_CLASSIFIER_CLASSIFICATION_MODE_0 | LUM_CLASSIFIER_CLASSIFICATION_MODE_1 | LUM_CLASSIFIER_ENABLE_DEPTH_INVERTED, fp16, { 0 }, 0x10 | 0x8 | 0x4 },
            { "both passes: reflection only, mode bit carried", LUM_CLASSIFIER_SHADOW | LUM_CLASSIFIER_REFLECTION | LUM_CLASSIFIER_CLASSIFICATION_MODE_1, plain, { 1 }, 0x20 },
            { "reflection on a wave64 device", LUM_CLASSIFIER_REFLECTION | LUM_CLASSIFIER_ENABLE_DEPTH_INVERTED, wave64, { 1 }, 0x2 | 0x4 | 0x8 },
            { "no pass", 0, plain, {}, 0 },
        };
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.what);
            // These captures are static and the recorder lasts for the whole test, so each case
            // empties them; otherwise index 0 would still show the first case's pipeline.
            s_options.clear();
            s_pipelines.clear();
            recorder.calls.clear();
            recorder.capabilities = c.capabilities;
            const LumClassifierContextDescription description = Description(c.flags);
            ASSERT_EQ(lumClassifierContextCreate(context.get(), &description), LUM_OK);
            std::vector<uint32_t> passes;
            // For a CreatePipeline call the recorded argument is the pass index. Collecting every
            // one of them makes a second, unwanted pipeline visible.
            for (const RecordedCall& call : recorder.calls)
                if (call.name == "CreatePipeline")
                    passes.push_back(static_cast<uint32_t>(call.argument));
            EXPECT_EQ(passes, c.passes);
            // Without a pass nothing was captured, so there is no element 0 to look at.
            if (!c.passes.empty())
            {
                ASSERT_EQ(s_options.size(), 1u);
                EXPECT_EQ(s_options[0], c.options);
                const LumPipelineDescription& pipeline = s_pipelines[0];
                const bool                    reflection = c.passes[0] == 1;
                // The flags reach the backend unreduced: with both passes requested, the shadow
                // bit is still there although only the reflection pipeline is built.
                EXPECT_EQ(pipeline.contextFlags, c.flags);
                EXPECT_EQ(pipeline.samplerCount, reflection ? 2u : 0u);
                // The size is counted in 32-bit words and agrees with the num32BitEntries that the
                // dispatch tests expect.
                EXPECT_EQ(s_constant.size, reflection ? 120u : 100u);
                EXPECT_EQ(pipeline.stage, reflection ? LUM_BIND_STAGE_COMPUTE : 0u);
                EXPECT_EQ(pipeline.indirectWorkload, 0u);
                EXPECT_EQ(Narrow(pipeline.name), reflection ? "CLASSIFIER-REFLECTIONS" : "CLASSIFIER-CLASSIFY");
                if (reflection)
                {
                    ASSERT_EQ(s_samplers.size(), 2u);
                    EXPECT_EQ(s_samplers[0].filter, LUM_FILTER_TYPE_MINMAGMIP_LINEAR);
                    EXPECT_EQ(s_samplers[0].addressModeU, LUM_ADDRESS_MODE_CLAMP);
                    // The W axis is where the two samplers differ: the first wraps and the second
                    // clamps. Swapping their order would be caught here.
                    EXPECT_EQ(s_samplers[0].addressModeW, LUM_ADDRESS_MODE_WRAP);
                    EXPECT_EQ(s_samplers[1].filter, LUM_FILTER_TYPE_MINMAGMIP_LINEAR);
                    EXPECT_EQ(s_samplers[1].addressModeW, LUM_ADDRESS_MODE_CLAMP);
                    EXPECT_EQ(s_samplers[1].stage, LUM_BIND_STAGE_COMPUTE);
                }
            }
            // Every case creates into the same context object, so it has to be released before the
            // next round, including when no pipeline was built.
            EXPECT_EQ(lumClassifierContextDestroy(context.get()), LUM_OK);
        }
    }

    // Every refusal, and that a refused or destroyed context cannot be dispatched or destroyed
    // into the backend again.
    TEST_F(ClassifierFixture, RefusesBadInputAndUnusableContexts)
    {
        const LumClassifierShadowDispatchDescription     shadow     = Shadow(1);
        const LumClassifierReflectionDispatchDescription reflection = Reflection(64, 48);
        LumClassifierContextDescription description = Description(LUM_CLASSIFIER_SHADOW);
        EXPECT_EQ(lumClassifierContextCreate(nullptr, &description), LUM_ERROR_INVALID_POINTER);
        EXPECT_EQ(lumClassifierContextCreate(context.get(), nullptr), LUM_ERROR_INVALID_POINTER);
        EXPECT_EQ(lumClassifierContextShadowDispatch(nullptr, &shadow), LUM_ERROR_INVALID_POINTER);
        // The context has no device yet, but the answer is the pointer error, so arguments are
        // checked before the device.
        EXPECT_EQ(lumClassifierContextShadowDispatch(context.get(), nullptr), LUM_ERROR_INVALID_POINTER);
        EXPECT_EQ(lumClassifierContextReflectionDispatch(context.get(), nullptr), LUM_ERROR_INVALID_POINTER);
        EXPECT_EQ(lumClassifierContextDestroy(nullptr), LUM_ERROR_INVALID_POINTER);

        // A zeroed block: no device, and destroy makes no backend call.
        EXPECT_EQ(lumClassifierContextShadowDispatch(context.get(), &shadow), LUM_ERROR_NULL_DEVICE);
        // The zeroed context has a maximum size of 0 x 0, which the 64 x 48 depth exceeds. The
        // range error instead of the missing-device error shows that the size is checked first.
        EXPECT_EQ(lumClassifierContextReflectionDispatch(context.get(), &reflection), LUM_ERROR_OUT_OF_RANGE); // resolution 0
        EXPECT_EQ(lumClassifierContextDestroy(context.get()), LUM_OK);
        EXPECT_TRUE(recorder.calls.empty());

        // Each variant starts from the complete description and breaks one field, so the error can
        // only come from that field. The copy is restored before the next one is broken.
        LumClassifierContextDescription incomplete = description;
        incomplete.backendInterface.fpScheduleGpuJob = nullptr;
        EXPECT_EQ(lumClassifierContextCreate(context.get(), &incomplete), LUM_ERROR_INCOMPLETE_INTERFACE);
        incomplete                                     = description;
        incomplete.backendInterface.scratchBufferSize = 0;
        EXPECT_EQ(lumClassifierContextCreate(context.get(), &incomplete), LUM_ERROR_INCOMPLETE_INTERFACE);
        // One pixel over the width limit with a small valid height, so the width alone causes the
        // refusal.
        LumClassifierContextDescription tooWide = Description(LUM_CLASSIFIER_REFLECTION, LUM_CLASSIFIER_REFLECTION_MAX_WIDTH + 1, 64);
        EXPECT_EQ(lumClassifierContextCreate(context.get(), &tooWide), LUM_ERROR_OUT_OF_RANGE);

        // A failed create leaves a context that refuses dispatch, with the backend context released.
        recorder.createContextResult = LUM_ERROR_OUT_OF_MEMORY;
        EXPECT_EQ(lumClassifierContextCreate(context.get(), &description), LUM_ERROR_OUT_OF_MEMORY);
        EXPECT_EQ(lumClassifierContextShadowDispatch(context.get(), &shadow), LUM_ERROR_NULL_DEVICE);
        // The injected result stays in force until reset, and the Create call below needs a
        // working backend.
        recorder.createContextResult = LUM_OK;

        // After destroy the pipeline and backend context are gone: dispatch refuses, a second
        // destroy releases nothing twice.
        Create(LUM_CLASSIFIER_SHADOW | LUM_CLASSIFIER_CLASSIFICATION_MODE_1);
        EXPECT_EQ(lumClassifierContextDestroy(context.get()), LUM_OK);
        // The pipeline goes first, while the backend context it belongs to still exists.
        EXPECT_EQ(CallNames(), (std::vector<std::string>{ "DestroyPipeline", "DestroyBackendContext" }));
        // Empties the list so that the final check sees only what the refused dispatch and the
        // second destroy add.
        recorder.calls.clear();
        EXPECT_EQ(lumClassifierContextShadowDispatch(context.get(), &shadow), LUM_ERROR_NULL_DEVICE);
        EXPECT_EQ(lumClassifierContextDestroy(context.get()), LUM_OK);
        EXPECT_TRUE(recorder.calls.empty());
    }

    // The shadow dispatch: registrations in order, one job of 8 x 4 pixel groups at the context
    // resolution, and the 100 constant words.
    TEST_F(ClassifierFixture, ShadowDispatchRecordsOneJobWithItsConstants)
    {
        Create(LUM_CLASSIFIER_SHADOW | LUM_CLASSIFIER_CLASSIFICATION_MODE_1);
        const LumClassifierShadowDispatchDescription shadow = Shadow(4);
        ASSERT_EQ(lumClassifierContextShadowDispatch(context.get(), &shadow), LUM_OK);
        // The complete list is compared, so an extra registration, a second job or an unregister
        // before execution fails the test.
        std::vector<std::string> expected(11, "RegisterResource");
        expected.insert(expected.end(), { "ScheduleGpuJob", "ExecuteGpuJobs", "UnregisterResources" });
        EXPECT_EQ(CallNames(), expected);
        ASSERT_EQ(recorder.jobs.size(), 1u);
        const LumComputeJobDescription& job = recorder.jobs[0]->computeJobDescriptor;
        // 1920 / 8 = 240 groups across and 1080 / 4 = 270 down.
        EXPECT_EQ(job.dimensions[0], 240u);
        EXPECT_EQ(job.dimensions[1], 270u);
        EXPECT_EQ(job.dimensions[2], 1u);
        EXPECT_EQ(Narrow(job.cbNames[0]), "cbClassifier");

        const uint32_t* w = job.cbs[0].data;
        EXPECT_EQ(job.cbs[0].num32BitEntries, 100u);
        EXPECT_EQ(AsFloat(w[0]), 1920.0f);
        EXPECT_EQ(AsFloat(w[1]), 1080.0f);
        // The expected value uses the same float division as the constant, which makes exact
        // equality reasonable.
        EXPECT_EQ(AsFloat(w[2]), 1.0f / 1920.0f);
        EXPECT_EQ(AsFloat(w[3]), 1.0f / 1080.0f);
        EXPECT_EQ(AsFloat(w[5]), -0.9f);
        // No field of the description supplies this word; the effect fills in the largest float
        // itself, right after the light direction.
        EXPECT_EQ(AsFloat(w[7]), FLT_MAX);
        EXPECT_EQ(AsFloat(w[8]), 0.002f);
        EXPECT_EQ(AsFloat(w[9]), 1024.0f);
        EXPECT_EQ(AsFloat(w[10]), 0.01f);
        EXPECT_EQ(w[11], 0u);
        // The cascade count and the tile cut-off are stored as integers and so are compared as raw
        // words, unlike their float neighbours.
        EXPECT_EQ(w[12], 4u);
        EXPECT_EQ(w[13], 5u);
        EXPECT_EQ(AsFloat(w[16]), 1.0f); // the bool arrives as 1.0
        EXPECT_EQ(AsFloat(w[17]), 0.0f);
        EXPECT_EQ(AsFloat(w[18]), 2.0f);
        EXPECT_EQ(AsFloat(w[19]), -1.0f);
        // Compares five arrays of 16 words in one go: 5 * 16 = 80, filling words 20 to 99 of the
        // 100. This relies on the arrays lying next to each other in the same order in the
        // description and in the block; a field inserted between them would break it.
        EXPECT_EQ(std::memcmp(&w[20], &shadow.cascadeScale[0][0], 80 * sizeof(uint32_t)), 0);
    }

    // The shadow-map array takes the registered cascades from its own entry on; the elements past
    // the last cascade repeat it instead of handing the backend an empty entry.
    TEST_F(ClassifierFixture, ShadowMapArrayBindsOnlyRegisteredCascades)
    {
        Create(LUM_CLASSIFIER_SHADOW | LUM_CLASSIFIER_CLASSIFICATION_MODE_1);
        // One context serves all the counts. With zero after four, a handle kept from the earlier
        // dispatch would show up where an empty entry is expected.
        for (const uint32_t cascades : { 1u, 2u, 4u, 0u })
        {
            SCOPED_TRACE(cascades);
            recorder.jobs.clear();
            recorder.calls.clear();
            const LumClassifierShadowDispatchDescription shadow = Shadow(cascades);
            ASSERT_EQ(lumClassifierContextShadowDispatch(context.get(), &shadow), LUM_OK);
            // Registration order: depth, normals, then the four cascades.
            std::vector<LumResourceInternal> maps;
            // Calls 2 to 5 are the cascade registrations, and the recorded argument is the handle
            // that was returned. The slots past the cascade count are registered too, but their
            // handles are not expected in the job.
            for (size_t i = 2; i < 6; ++i)
                maps.push_back(static_cast<LumResourceInternal>(recorder.calls[i].argument));
            const LumComputeJobDescription& job = recorder.jobs.at(0)->computeJobDescriptor;
            // Fatal checks, since the indices below hold only if the array is the third binding
            // and has four elements. Two single textures come first, so the array covers entries 2
            // to 5 of srvTextures.
            ASSERT_EQ(job.pipeline.srvTextureCount, 3u);
            ASSERT_EQ(Narrow(job.pipeline.srvTextureBindings[2].name), "r_input_shadowMap");
            ASSERT_EQ(job.pipeline.srvTextureBindings[2].bindCount, 4u);
            EXPECT_NE(job.srvTextures[0], 0);
            EXPECT_NE(job.srvTextures[1], 0);
            for (uint32_t k = 0; k < 4; ++k)
            {
                // With two cascades, elements 0 to 3 expect maps 0, 1, 1, 1. Zero cascades must be
                // handled first, because cascades - 1 would wrap around to the largest unsigned
                // value; all four elements then hold the null handle 0.
                const LumResourceInternal expected = cascades == 0 ? 0 : maps[std::min(k, cascades - 1)];
                EXPECT_EQ(job.srvTextures[2 + k], expected) << "element " << k;
            }
        }
    }

    // The reflection dispatch: a zero render size takes the depth's size, and the range check
    // applies to the size after that; one group per 8 x 8 pixels; the 120 constant words.
    TEST_F(ClassifierFixture, ReflectionDispatchChecksTheResolvedSize)
    {
        Create(LUM_CLASSIFIER_REFLECTION | LUM_CLASSIFIER_ENABLE_DEPTH_INVERTED, 1920, 1080);
        struct Case
        {
            uint32_t     renderWidth, renderHeight, depthWidth, depthHeight;
            LumErrorCode result;
            uint32_t     groupsX, groupsY;
        };
        // Each axis is resolved by itself: 1280 x 0 with a 1920 x 720 depth becomes 1280 x 720,
        // hence 160 x 90 groups. A depth larger than the context is accepted where it is not used,
        // as with height 1080 over a depth of 1200, and refused where it is, as with 1081.
        const Case cases[] = {
            { 0, 0, 1920, 1080, LUM_OK, 240, 135 },
            { 1280, 0, 1920, 720, LUM_OK, 160, 90 },
            { 1921, 1080, 1920, 1080, LUM_ERROR_OUT_OF_RANGE, 0, 0 },
            { 1920, 1081, 1920, 1080, LUM_ERROR_OUT_OF_RANGE, 0, 0 },
            { 0, 0, 1921, 1080, LUM_ERROR_OUT_OF_RANGE, 0, 0 },
            { 0, 1080, 1920, 1200, LUM_OK, 240, 135 },
            { 1920, 0, 1920, 1081, LUM_ERROR_OUT_OF_RANGE, 0, 0 },
        };
        for (const Case& c : cases)
        {
            SCOPED_TRACE(std::to_string(c.renderWidth) + "x" + std::to_string(c.renderHeight) + " depth " + std::to_string(c.depthWidth) +
                         "x" + std::to_string(c.depthHeight));
            recorder.jobs.clear();
            recorder.calls.clear();
            LumClassifierReflectionDispatchDescription reflection = Reflection(c.depthWidth, c.depthHeight);
            reflection.renderSize[0]                              = c.renderWidth;
            reflection.renderSize[1]                              = c.renderHeight;
            ASSERT_EQ(lumClassifierContextReflectionDispatch(context.get(), &reflection), c.result);
            if (c.result != LUM_OK)
            {
                // The range check comes before the first registration, so a refusal leaves nothing
                // to unregister.
                EXPECT_TRUE(recorder.calls.empty()) << "nothing registered or recorded";
                continue;
            }
            ASSERT_EQ(recorder.jobs.size(), 1u);
            const LumComputeJobDescription& job = recorder.jobs[0]->computeJobDescriptor;
            EXPECT_EQ(job.dimensions[0], c.groupsX);
            EXPECT_EQ(job.dimensions[1], c.groupsY);
            // The shader receives the resolved size, not the zero from the description. Words 96
            // and 97 directly follow the six 16-word matrices.
            EXPECT_EQ(job.cbs[0].data[96], c.renderWidth != 0 ? c.renderWidth : c.depthWidth);
            EXPECT_EQ(job.cbs[0].data[97], c.renderHeight != 0 ? c.renderHeight : c.depthHeight);
        }
    }

    // Leaves the render size at zero, so the depth's 1920 x 1080 supplies the size constants.
    // Mostly distinct field values make a misplaced word show up.
    TEST_F(ClassifierFixture, ReflectionDispatchRecordsOneJobWithItsConstants)
    {
        Create(LUM_CLASSIFIER_REFLECTION, 1920, 1080);
        const LumClassifierReflectionDispatchDescription reflection = Reflection(1920, 1080);
        ASSERT_EQ(lumClassifierContextReflectionDispatch(context.get(), &reflection), LUM_OK);
        // One registration for each of the 14 entries in the name table further down.
        std::vector<std::string> expected(14, "RegisterResource");
        expected.insert(expected.end(), { "ScheduleGpuJob", "ExecuteGpuJobs", "UnregisterResources" });
        EXPECT_EQ(CallNames(), expected);
        const LumComputeJobDescription& job = recorder.jobs.at(0)->computeJobDescriptor;
        EXPECT_EQ(Narrow(job.cbNames[0]), "cbClassifierReflection");
        ASSERT_EQ(job.cbs[0].num32BitEntries, 120u);
        const uint32_t* w = job.cbs[0].data;
        // Six matrices of 16 words, 96 in all, are compared as a block starting at
        // invViewProjection. They have to be adjacent and in the same order in the description and
        // in the constants.
        EXPECT_EQ(std::memcmp(&w[0], reflection.invViewProjection, 96 * sizeof(uint32_t)), 0);
        EXPECT_EQ(AsFloat(w[98]), 1.0f / 1920.0f);
        EXPECT_EQ(AsFloat(w[99]), 1.0f / 1080.0f);
        EXPECT_EQ(AsFloat(w[100]), 0.75f);
        EXPECT_EQ(w[101], 7u);
        EXPECT_EQ(w[102], 2u);
        EXPECT_EQ(w[103], 1u);
        EXPECT_EQ(AsFloat(w[104]), 0.22f);
        EXPECT_EQ(AsFloat(w[105]), 0.18f);
        EXPECT_EQ(w[106], 0x10007u);
        EXPECT_EQ(w[107], 1920u);
        EXPECT_EQ(w[108], 1080u);
        EXPECT_EQ(AsFloat(w[109]), 0.5f);
        EXPECT_EQ(AsFloat(w[110]), 0.02f);
        EXPECT_EQ(AsFloat(w[111]), 0.03f);
        EXPECT_EQ(AsFloat(w[112]), 1.0f);
        EXPECT_EQ(w[113], 32u);
        EXPECT_EQ(AsFloat(w[114]), -1.0f);
        EXPECT_EQ(AsFloat(w[115]), -1.0f);
        EXPECT_EQ(AsFloat(w[116]), 2.0f);
        EXPECT_EQ(AsFloat(w[117]), -1.0f);
        EXPECT_EQ(w[118], 1u);
        // This bool arrives as the integer 1, whereas the shadow block stores its bools as floats.
        EXPECT_EQ(w[119], 1u);

        // Every binding of the pass takes the resource registered for its identifier: the
        // registrations count down from 63 in the order depth, motion, normal, material,
        // environment, variance, hit-counter history, hit counter, ray list, hardware list,
        // roughness, counter, tile list, radiance.
        const std::map<std::string, LumResourceInternal> registered = {
            { "r_input_depth", 63 },           { "r_input_motion_vectors", 62 }, { "r_input_normal", 61 },
            { "r_input_material_parameters", 60 }, { "r_input_environment_map", 59 }, { "r_variance_history", 58 },
            { "r_hit_counter_history", 57 },   { "rw_hit_counter", 56 },          { "rw_ray_list", 55 },
            { "rw_hw_ray_list", 54 },          { "rw_extracted_roughness", 53 },  { "rw_ray_counter", 52 },
            { "rw_denoiser_tile_list", 51 },   { "rw_radiance", 50 },
        };
        const LumPipelineState& p = job.pipeline;
        // Ties the table to the pipeline: a binding added to or removed from the pass changes the
        // sum of the three groups and stops the test here. A renamed one makes at() throw, which
        // gtest reports as a failure.
        ASSERT_EQ(p.srvTextureCount + p.uavTextureCount + p.uavBufferCount, registered.size());
        // Using the binding index directly as the entry index holds because these bindings have
        // one element each. An array binding would push later entries back, as the shadow-map test
        // shows.
        for (uint32_t i = 0; i < p.srvTextureCount; ++i)
            EXPECT_EQ(job.srvTextures[i], registered.at(Narrow(p.srvTextureBindings[i].name))) << Narrow(p.srvTextureBindings[i].name);
        for (uint32_t i = 0; i < p.uavTextureCount; ++i)
        {
            EXPECT_EQ(job.uavTextures[i], registered.at(Narrow(p.uavTextureBindings[i].name))) << Narrow(p.uavTextureBindings[i].name);
            // Writable textures also carry a mip level, and this pass writes to the top one.
            EXPECT_EQ(job.uavTextureMips[i], 0u);
        }
        // Buffers have their own entry array, so the index starts at 0 again instead of continuing
        // after the textures.
        for (uint32_t i = 0; i < p.uavBufferCount; ++i)
            EXPECT_EQ(job.uavBuffers[i], registered.at(Narrow(p.uavBufferBindings[i].name))) << Narrow(p.uavBufferBindings[i].name);
    }
} // namespace
