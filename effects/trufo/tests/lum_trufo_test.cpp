// The ambient-occlusion effect's host side against the recording backend, whose pipelines carry
// the real reflection of the shader tables, and its constant block.

#include "lum_shader_blob.h"
#include "lum_trufo.h"
#include "trufo_constants.h"

#include "core/math/projection.h"

#include "tests/lum_effect_test_helpers.h"
#include "tests/lum_recording_interface.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace
{
    using lumora::test::Narrow;
    using lumora::test::RecordedCall;
    using lumora::test::RecordingInterface;

    int g_device = 0; // any address names the device to the effect
    int g_depth  = 0; // image handles
    int g_normal = 0;
    int g_output = 0;

    // The constant block is an array of 32-bit words that holds both floats and integers. Copying
    // the bytes reads a word's bits as a float without the undefined behaviour of a pointer cast.
    float Float(uint32_t word)
    {
        float value;
        std::memcpy(&value, &word, sizeof(value));
        return value;
    }

    // A backend's pipeline state for the selected blob: names, slots and array sizes as reflected.
    LumPipelineState PipelineFromTables(uint32_t pass, uint32_t options)
    {
        // The checks here are EXPECT and not ASSERT because ASSERT needs a function that returns
        // void. A blob that cannot be selected is therefore reported with its pass and options,
        // and the state is still built and returned.
        LumShaderBlob blob = {};
        EXPECT_EQ(SelectShaderBlob(LUM_EFFECT_TRUFO, pass, options, &blob), LUM_OK);
        EXPECT_NE(blob.data, nullptr) << "pass " << pass << " options 0x" << std::hex << options;
        // Zeroing matters beyond the counts: fill copies names without their terminator, so the
        // zeros already in each binding end the string.
        LumPipelineState state = {};
        // Textures to read, textures to write and constant buffers share one binding type, so one
        // helper fills all three lists from the blob's parallel arrays, where index i means the
        // same binding in names, slots and counts. With a count of 0 the loop never touches the
        // arrays.
        auto fill = [](LumResourceBinding* bindings, uint32_t& count, uint32_t blobCount, const char* const* names, const uint32_t* slots,
                       const uint32_t* counts) {
            count = blobCount;
            for (uint32_t i = 0; i < blobCount; ++i)
            {
                bindings[i].slotIndex          = slots[i];
                // The tables describe bindings by name and slot and carry no resource identifier,
                // so the field is set to all ones instead of keeping the zero from the
                // initialisation.
                bindings[i].resourceIdentifier = ~0u;
                bindings[i].bindCount          = counts[i];
                // Widens the blob's char name to LumChar one character at a time. The name has to
                // be shorter than the binding's array so that a zero remains after it.
                for (uint32_t c = 0; names[i][c] != 0; ++c)
                    bindings[i].name[c] = static_cast<LumChar>(names[i][c]);
            }
        };
        fill(state.srvTextureBindings, state.srvTextureCount, blob.srvTextureCount, blob.boundSRVTextureNames, blob.boundSRVTextures,
             blob.boundSRVTextureCounts);
        fill(state.uavTextureBindings, state.uavTextureCount, blob.uavTextureCount, blob.boundUAVTextureNames, blob.boundUAVTextures,
             blob.boundUAVTextureCounts);
        fill(state.constantBufferBindings, state.constCount, blob.cbvCount, blob.boundConstantBufferNames, blob.boundConstantBuffers,
             blob.boundConstantBufferCounts);
        return state;
    }

    // One record per pipeline that was really made, in creation order. The position in the list
    // plus one is the pipeline's handle, which is how Label finds its way back from a job to a
    // name.
    struct CreatedPipeline
    {
        uint32_t    pass;
        uint32_t    options;
        std::string label;
        uint32_t    samplerCount;
        uint32_t    constantWords;
    };

    // One record per created resource. It ties the effect's identifier to the handle given out by
    // the backend, so that tests can ask for a resource by identifier through IndexOf.
    struct CreatedResource
    {
        std::string            name;
        LumResourceDescription description;
        uint32_t               id;
        LumResourceInternal    index;
    };

    // The recording backend plus each pipeline's pass, options and label, each resource's creation,
    // and a pipeline creation that fails on request.
    struct TrufoFixture : public ::testing::Test
    {
        // The backend's callbacks are plain function pointers, so the lambdas below cannot capture
        // the fixture and reach their state through these statics. Statics outlive a test, which
        // is why SetUp has to reset them.
        static inline std::vector<CreatedPipeline> s_pipelines;
        static inline std::vector<CreatedResource> s_resources;
        static inline RecordingInterface*          s_recorder     = nullptr;
        // Zero-based position of the pipeline creation that fails. It is compared with the number
        // of pipelines recorded so far, so -1 never matches and 16 lets sixteen succeed before the
        // next one fails.
        static inline int                          s_failPipeline = -1;

        RecordingInterface recorder;

        // Runs before each test, and is also called by hand in tests that create several contexts
        // in a loop, where the records of one round would otherwise shift the indices of the next.
        // It leaves the recorder's own calls and jobs alone; those tests clear them separately.
        void SetUp() override
        {
            s_pipelines.clear();
            s_resources.clear();
            s_recorder     = &recorder;
            s_failPipeline = -1;
        }

        // Starts from the recorder's interface and replaces just the two creation functions, so
        // the remaining calls keep the recorder's behaviour. The callbacks go through s_recorder,
        // which SetUp must have set before a context is created from this description.
        LumTrufoContextDescription Description(bool downsampled, uint32_t width = 1920, uint32_t height = 1080)
        {
            LumTrufoContextDescription description = {};
            description.width                      = width;
            description.height                     = height;
            description.useDownsampledSsao         = downsampled;
            description.backendInterface           = recorder.Interface();
            LumInterface& backend                  = description.backendInterface;
            backend.device                         = &g_device;
            // This replaces the recorder's function completely, so it must itself hand out the
            // next handle, keep the description under that handle and log the call, besides adding
            // the record that the tests read.
            backend.fpCreateResource = [](LumInterface*, const LumCreateResourceDescription* create, uint32_t, LumResourceInternal* out) {
                RecordingInterface& self = *s_recorder;
                *out                     = self.nextCreated++;
                self.descriptions[*out]  = create->resourceDescription;
                self.calls.push_back({ "CreateResource", *out });
                s_resources.push_back({ Narrow(create->name), create->resourceDescription, create->id, *out });
                return LUM_OK;
            };
            backend.fpCreatePipeline = [](LumInterface*, LumEffect effect, uint32_t pass, uint32_t options, const LumPipelineDescription* pipeline,
                                          uint32_t, LumPipelineState* out) {
                EXPECT_EQ(effect, LUM_EFFECT_TRUFO);
                // Logged before the failure check, so a refused creation still appears among the
                // calls but leaves no entry in s_pipelines.
                s_recorder->calls.push_back({ "CreatePipeline", pass });
                if (static_cast<int>(s_pipelines.size()) == s_failPipeline)
                    return LUM_ERROR_BACKEND_API_ERROR;
                s_pipelines.push_back({ pass, options, Narrow(pipeline->name), uint32_t(pipeline->samplerCount), pipeline->rootConstants[0].size });
                *out         = PipelineFromTables(pass, options);
                // Must follow the assignment of the whole state, which would overwrite it. The
                // record has already been pushed, so the first pipeline gets 1 and no handle is
                // ever null.
                out->pipeline = reinterpret_cast<void*>(uintptr_t(s_pipelines.size())); // tells the jobs apart
                return LUM_OK;
            };
            return description;
        }

        // Common settings in which tests vary just the quality, the number of blur passes and the
        // source of the normals. The constant tests depend on the radius of 1.2, so changing it
        // here changes their expected words.
        static LumTrufoSettings Settings(LumTrufoQuality quality, uint32_t blur, bool generateNormals = false)
        {
            LumTrufoSettings s      = {};
            s.radius                = 1.2f;
            s.shadowMultiplier      = 1.0f;
            s.shadowPower           = 1.5f;
            s.shadowClamp           = 0.98f;
            s.horizonAngleThreshold = 0.06f;
            s.fadeOutFrom           = 20.0f;
            s.fadeOutTo             = 40.0f;
            s.qualityLevel          = quality;
            s.adaptiveQualityLimit  = 0.75f;
            s.blurPassCount         = blur;
            s.sharpness             = 0.98f;
            s.detailShadowStrength  = 0.5f;
            s.generateNormals       = generateNormals;
            s.bilateralSigmaSquared = 5.0f;
            s.bilateralSimilarityDistanceSigma = 0.1f;
            return s;
        }

        // Dispatch hands out pointers to this array, so it has static storage and outlives the
        // call. The identity is its own transpose and so cannot reveal a mix-up of rows and
        // columns; the degenerate-settings test uses another matrix for that.
        static inline const float kIdentity[16] = { 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1 };

        // A full set of inputs for a 1920 x 1080 frame. The command list value 0x77 comes back in
        // the recorded execute and unregister calls, which shows that the caller's list was used.
        // The unpack pair maps a stored normal component n to 2n - 1, so 0 becomes -1 and 1 stays
        // 1.
        LumTrufoDispatchDescription Dispatch()
        {
            LumTrufoDispatchDescription d = {};
            d.commandList                 = reinterpret_cast<LumCommandList>(uintptr_t(0x77));
            d.depthBuffer.resource        = &g_depth;
            d.depthBuffer.description     = { LUM_RESOURCE_TYPE_TEXTURE2D, LUM_SURFACE_FORMAT_R32_FLOAT, 1920, 1080, 1, 1, 0, 0 };
            d.normalBuffer.resource       = &g_normal;
            d.outputBuffer.resource       = &g_output;
            d.proj                        = kIdentity;
            d.normalsToView               = kIdentity;
            d.normalUnpackMul             = 2.0f;
            d.normalUnpackAdd             = -1.0f;
            return d;
        }

        // The compute jobs the recorder holds, as labels of the pipelines they run.
        std::vector<const LumComputeJobDescription*> ComputeJobs() const
        {
            // Clears are filtered out, so index 0 is the first pass and not the counter's clear.
            // The pointers lead into the recorder's jobs and are valid until that list is cleared.
            std::vector<const LumComputeJobDescription*> jobs;
            for (const auto& job : recorder.jobs)
                if (job->jobType == LUM_GPU_JOB_COMPUTE)
                    jobs.push_back(&job->computeJobDescriptor);
            return jobs;
        }

        static std::string Label(const LumComputeJobDescription& job)
        {
            // Undoes the handle scheme of the pipeline callback: handle 1 is entry 0. A null
            // handle or one beyond the list gives "?", which equals no expected label, so the
            // comparison fails with a readable message instead of reading out of bounds.
            const size_t index = reinterpret_cast<uintptr_t>(job.pipeline.pipeline);
            return index >= 1 && index <= s_pipelines.size() ? s_pipelines[index - 1].label : "?";
        }

        // Returns the first match, so with two contexts it would find the resource of the one
        // created first. Handles count upwards from the recorder's start value, so -100 stands out
        // as not found.
        LumResourceInternal IndexOf(uint32_t id) const
        {
            for (const CreatedResource& r : s_resources)
                if (r.id == id)
                    return r.index;
            return -100;
        }
    };

    // Each halving rounds up on its own. Native 1921 x 1081 gives 961 x 541 for the SSAO buffer
    // and 481 x 271 for the importance map. Downsampled mode halves once more before each of them:
    // 481 x 271, then 241 x 136. Rounding down would drop the last column and row of an odd size.
    // The even case covers 270 / 2 = 135 without any rounding.
    TEST(LumTrufoSizes, HalvingRoundsUpInBothModes)
    {
        struct Case
        {
            uint32_t width, height;
            bool     downsampled;
            uint32_t ssao[2], importance[2];
        };
        const Case cases[] = {
            { 1921, 1081, false, { 961, 541 }, { 481, 271 } },
            { 1921, 1081, true, { 481, 271 }, { 241, 136 } },
            { 1920, 1080, false, { 960, 540 }, { 480, 270 } },
            { 1920, 1080, true, { 480, 270 }, { 240, 135 } },
        };
        for (const Case& c : cases)
        {
            SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + (c.downsampled ? " downsampled" : " native"));
            const TrufoBufferSizes s = lumTrufoBufferSizes(c.width, c.height, c.downsampled);
            // The output and the depth buffer keep the full size in both modes; downsampling
            // changes just the working buffers.
            EXPECT_EQ(s.outputWidth, c.width);
            EXPECT_EQ(s.outputHeight, c.height);
            EXPECT_EQ(s.depthBufferWidth, c.width);
            EXPECT_EQ(s.depthBufferHeight, c.height);
            EXPECT_EQ(s.ssaoBufferWidth, c.ssao[0]);
            EXPECT_EQ(s.ssaoBufferHeight, c.ssao[1]);
            EXPECT_EQ(s.deinterleavedWidth, c.ssao[0]);
            EXPECT_EQ(s.deinterleavedHeight, c.ssao[1]);
            EXPECT_EQ(s.importanceMapWidth, c.importance[0]);
            EXPECT_EQ(s.importanceMapHeight, c.importance[1]);
        }
    }

    // Resources in creation order with their names per mode, formats, sizes, layers and mips; the
    // 33 pipelines in order with their passes, labels and options.
    TEST_F(TrufoFixture, CreatesResourcesAndPipelinesInOrder)
    {
        // One row per resource, compared by position, so the table also fixes the creation order.
        // The size field is a selector and not a length: the real extent comes from the sizes
        // computed for the mode under test.
        struct Expected
        {
            uint32_t         id;
            const char*      native;
            const char*      downsampled;
            LumSurfaceFormat format;
            uint32_t         size; // 0: 1 x 1, 1: SSAO, 2: importance
            uint32_t         layers, mips;
        };
        // Names are compared exactly, and their spelling is not uniform: the downsampled depths
        // are written "Deinterleaved" where the neighbouring rows have "DeInterleaved". Keep the
        // strings as the effect passes them.
        const Expected expected[] = {
            { 10, "TRUFO::m_loadCounter", "TRUFO::m_loadCounterDownsampled", LUM_SURFACE_FORMAT_R32_UINT, 0, 1, 1 },
            { 3, "TRUFO_DeInterleaved_Depths", "TRUFO_Deinterleaved_Depths_Downsampled", LUM_SURFACE_FORMAT_R16_FLOAT, 1, 4, 4 },
            { 4, "TRUFO_DeInterleaved_Normals", "TRUFO_DeInterleaved_Normals_Downsampled", LUM_SURFACE_FORMAT_R8G8B8A8_SNORM, 1, 4, 1 },
            { 5, "TRUFO_Ssao_Buffer_Ping", "TRUFO_Ssao_Buffer_Ping_Downsampled", LUM_SURFACE_FORMAT_R8G8_UNORM, 1, 4, 1 },
            { 6, "TRUFO_Ssao_Buffer_Pong", "TRUFO_Ssao_Buffer_Pong_Downsampled", LUM_SURFACE_FORMAT_R8G8_UNORM, 1, 4, 1 },
            { 7, "TRUFO_Importance_Map", "TRUFO_Importance_Map_Downsampled", LUM_SURFACE_FORMAT_R8_UNORM, 2, 1, 1 },
            { 8, "TRUFO_Importance_Map_Pong", "TRUFO_Importance_Map_Pong_Downsampled", LUM_SURFACE_FORMAT_R8_UNORM, 2, 1, 1 },
        };
        // The order is that of creation and not of the pass numbers: 9 and 10 come before 5. Pass
        // 30 closes the list three times, because several pipelines share that shader pass and
        // differ in label and options.
        const uint32_t passes[] = { 0, 1, 2, 3, 4, 9, 10, 5, 6, 7, 8, 11, 12, 13, 14, 15, 16, 17, 18,
                                    19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 30, 30 };
        // The pipelines that may use 16-bit floats. They alone are expected to carry the fp16
        // option, and then only when the device supports it.
        const std::vector<std::string> halfLabels = { "TRUFO-PREPARE_DOWNSAMPLED_DEPTHS_HALF", "TRUFO-PREPARE_NATIVE_DEPTHS_HALF",
                                                      "TRUFO-APPLY_NON_SMART_HALF", "TRUFO-UPSCALE_BILATERAL_5X5_HALF" };
        for (bool downsampled : { false, true })
            for (bool fp16 : { false, true })
                for (bool wave64 : { false, true })
                {
                    SCOPED_TRACE(std::string(downsampled ? "downsampled" : "native") + (fp16 ? ", fp16" : "") + (wave64 ? ", wave64" : ""));
                    // All eight combinations run inside one test, so the static records are reset
                    // by hand; otherwise the size checks below would count the previous rounds as
                    // well.
                    SetUp();
                    recorder.calls.clear();
                    // The shader model and the third value, 64 or 32, switch together, so the test
                    // covers a device with wave64 and one without, but not which of the two values
                    // the effect goes by. They are set before the context is created because the
                    // options are settled at pipeline creation.
                    recorder.capabilities = { wave64 ? LUM_SHADER_MODEL_6_6 : LUM_SHADER_MODEL_5_1, 32, wave64 ? 64u : 32u, fp16, false };
                    auto                             context     = std::make_unique<LumTrufoContext>();
                    // The odd size makes the rounding visible in the created resources.
                    const LumTrufoContextDescription description = Description(downsampled, 1921, 1081);
                    ASSERT_EQ(lumTrufoContextCreate(context.get(), &description), LUM_OK);

                    // The expected extents come from the effect's own size function. Its numbers
                    // are checked separately by LumTrufoSizes, so this test shows that the
                    // resources are created with them.
                    const TrufoBufferSizes sizes = lumTrufoBufferSizes(1921, 1081, downsampled);
                    ASSERT_EQ(s_resources.size(), std::size(expected));
                    for (size_t i = 0; i < std::size(expected); ++i)
                    {
                        const Expected&        e = expected[i];
                        const CreatedResource& r = s_resources[i];
                        EXPECT_EQ(r.id, e.id);
                        EXPECT_EQ(r.name, downsampled ? e.downsampled : e.native);
                        EXPECT_EQ(r.description.format, e.format);
                        // The selector decodes to 1 for the counter, the SSAO extent for 1 and the
                        // importance map's extent for 2. The counter is also the one-dimensional
                        // texture of the set.
                        const uint32_t width  = e.size == 0 ? 1 : (e.size == 1 ? sizes.ssaoBufferWidth : sizes.importanceMapWidth);
                        const uint32_t height = e.size == 0 ? 1 : (e.size == 1 ? sizes.ssaoBufferHeight : sizes.importanceMapHeight);
                        EXPECT_EQ(r.description.width, width) << r.name;
                        EXPECT_EQ(r.description.height, height) << r.name;
                        EXPECT_EQ(r.description.type, e.size == 0 ? LUM_RESOURCE_TYPE_TEXTURE1D : LUM_RESOURCE_TYPE_TEXTURE2D);
                        EXPECT_EQ(r.description.depth, e.layers);
                        EXPECT_EQ(r.description.mipCount, e.mips);
                        EXPECT_EQ(r.description.usage, LUM_RESOURCE_USAGE_UAV);
                    }

                    ASSERT_EQ(s_pipelines.size(), std::size(passes));
                    uint32_t halfCount = 0;
                    for (size_t i = 0; i < s_pipelines.size(); ++i)
                    {
                        const CreatedPipeline& p = s_pipelines[i];
                        EXPECT_EQ(p.pass, passes[i]) << p.label;
                        EXPECT_EQ(p.samplerCount, 5u);
                        EXPECT_EQ(p.constantWords, 172u);
                        // Matching is by label, so a renamed half pipeline would count as an
                        // ordinary one and could pass unnoticed while fp16 is off. The count of
                        // four after the loop catches that.
                        const bool half = std::find(halfLabels.begin(), halfLabels.end(), p.label) != halfLabels.end();
                        halfCount += half;
                        // The three options are independent and combined with OR. With wave64 and
                        // fp16 both on, TRUFO-UPSCALE_BILATERAL_5X5_HALF wants FORCE_WAVE64 and
                        // ALLOW_FP16, TRUFO-UPSCALE_BILATERAL_5X5_SMART wants FORCE_WAVE64 and
                        // OPTION_1, and TRUFO-CLEAR_LOAD_COUNTER wants FORCE_WAVE64 alone.
                        const uint32_t want = (wave64 ? LUM_TRUFO_SHADER_PERMUTATION_FORCE_WAVE64 : 0u) |
                                              (half && fp16 ? LUM_TRUFO_SHADER_PERMUTATION_ALLOW_FP16 : 0u) |
                                              (p.label == "TRUFO-UPSCALE_BILATERAL_5X5_SMART" ? LUM_TRUFO_SHADER_PERMUTATION_OPTION_1 : 0u);
                        EXPECT_EQ(p.options, want) << p.label;
                    }
                    EXPECT_EQ(halfCount, 4u);
                    EXPECT_EQ(s_pipelines.front().label, "TRUFO-CLEAR_LOAD_COUNTER");
                    EXPECT_EQ(s_pipelines.back().label, "TRUFO-UPSCALE_BILATERAL_5X5_SMART");
                    EXPECT_EQ(lumTrufoContextDestroy(context.get()), LUM_OK);
                }
    }

    // Both contexts go through the same recorder, and its contextId is changed between the
    // creations. Destroying them must then name 0 and 1 once each, which shows that each context
    // kept the id it was created with.
    TEST_F(TrufoFixture, TwoContextsOnOneInterfaceGetTheirOwnIdsAndResources)
    {
        auto native = std::make_unique<LumTrufoContext>();
        auto down   = std::make_unique<LumTrufoContext>();
        recorder.contextId = 0;
        LumTrufoContextDescription description = Description(false);
        ASSERT_EQ(lumTrufoContextCreate(native.get(), &description), LUM_OK);
        recorder.contextId = 1;
        description        = Description(true);
        ASSERT_EQ(lumTrufoContextCreate(down.get(), &description), LUM_OK);
        // Seven resources per context. The assertion stops the test before the loop reads entry i
        // + 7 of a shorter list.
        ASSERT_EQ(s_resources.size(), 14u);
        for (size_t i = 0; i < 7; ++i)
        {
            // The search text leaves out the first letter so that it matches "Downsampled"
            // whatever the case of its D.
            EXPECT_EQ(s_resources[i].name.find("ownsampled"), std::string::npos) << s_resources[i].name;
            EXPECT_NE(s_resources[i + 7].name.find("ownsampled"), std::string::npos) << s_resources[i + 7].name;
            EXPECT_NE(s_resources[i].index, s_resources[i + 7].index);
        }
        recorder.calls.clear();
        EXPECT_EQ(lumTrufoContextDestroy(native.get()), LUM_OK);
        EXPECT_EQ(lumTrufoContextDestroy(down.get()), LUM_OK);
        // Destruction begins with the pipelines: 33 of them take calls 0 to 32, so index 32 is the
        // last one of the first context.
        EXPECT_EQ(recorder.calls[32], (RecordedCall{ "DestroyPipeline", 0 }));
        EXPECT_EQ(std::count(recorder.calls.begin(), recorder.calls.end(), RecordedCall{ "DestroyBackendContext", 0 }), 1);
        EXPECT_EQ(std::count(recorder.calls.begin(), recorder.calls.end(), RecordedCall{ "DestroyBackendContext", 1 }), 1);
    }

    // A pipeline that cannot be made fails creation, and everything made so far is released.
    TEST_F(TrufoFixture, FailingPipelineFailsCreationAndReleasesEverything)
    {
        // Entries 0 to 15 are made and the next creation is refused, so exactly 16 pipelines may
        // be destroyed. A count of 17 would mean releasing the one that was never made.
        s_failPipeline = 16; // the 17th
        auto                             context     = std::make_unique<LumTrufoContext>();
        const LumTrufoContextDescription description = Description(false);
        EXPECT_EQ(lumTrufoContextCreate(context.get(), &description), LUM_ERROR_BACKEND_API_ERROR);
        EXPECT_EQ(std::count(recorder.calls.begin(), recorder.calls.end(), RecordedCall{ "DestroyPipeline", 0 }), 16);
        for (const CreatedResource& r : s_resources)
            EXPECT_EQ(std::count(recorder.calls.begin(), recorder.calls.end(), RecordedCall{ "DestroyResource", r.index }), 1) << r.name;
        // The backend context goes last, after the pipelines and resources that were created
        // through it.
        EXPECT_EQ(recorder.calls.back(), (RecordedCall{ "DestroyBackendContext", 0 }));

        // Nothing is left to use or release.
        recorder.calls.clear();
        LumTrufoDispatchDescription dispatch = Dispatch();
        // After a failed creation the block behaves like one that was never created: dispatch
        // reports a missing device, and destroy succeeds without calling the backend a second
        // time.
        EXPECT_EQ(lumTrufoContextDispatch(context.get(), &dispatch), LUM_ERROR_NULL_DEVICE);
        EXPECT_EQ(lumTrufoContextDestroy(context.get()), LUM_OK);
        EXPECT_TRUE(recorder.calls.empty());
    }

    TEST_F(TrufoFixture, DestroyOnAZeroedOrDestroyedBlockCallsNothing)
    {
        auto context = std::make_unique<LumTrufoContext>();
        // A block of zeros is the documented-by-test "not created" state, so destroy has to
        // recognise it without touching the null function pointers inside.
        std::memset(context.get(), 0, sizeof(LumTrufoContext));
        EXPECT_EQ(lumTrufoContextDestroy(context.get()), LUM_OK);
        const LumTrufoContextDescription description = Description(false);
        ASSERT_EQ(lumTrufoContextCreate(context.get(), &description), LUM_OK);
        EXPECT_EQ(lumTrufoContextDestroy(context.get()), LUM_OK);
        // Cleared after the first destroy, so that any call recorded from here on would come from
        // the second destroy or the dispatch.
        recorder.calls.clear();
        EXPECT_EQ(lumTrufoContextDestroy(context.get()), LUM_OK);
        LumTrufoDispatchDescription dispatch = Dispatch();
        EXPECT_EQ(lumTrufoContextDispatch(context.get(), &dispatch), LUM_ERROR_NULL_DEVICE);
        EXPECT_TRUE(recorder.calls.empty());
    }

    TEST_F(TrufoFixture, RefusesBadArguments)
    {
        auto                             context     = std::make_unique<LumTrufoContext>();
        const LumTrufoContextDescription description = Description(false);
        EXPECT_EQ(lumTrufoContextCreate(nullptr, &description), LUM_ERROR_INVALID_POINTER);
        EXPECT_EQ(lumTrufoContextCreate(context.get(), nullptr), LUM_ERROR_INVALID_POINTER);
        // A copy of the valid description with one required function removed, so the missing
        // function is the sole reason for the refusal. The same context block is then created
        // successfully, so the refusals leave it usable.
        LumTrufoContextDescription incomplete = description;
        incomplete.backendInterface.fpCreateBackendContext = nullptr;
        EXPECT_EQ(lumTrufoContextCreate(context.get(), &incomplete), LUM_ERROR_INCOMPLETE_INTERFACE);

        ASSERT_EQ(lumTrufoContextCreate(context.get(), &description), LUM_OK);
        const LumTrufoSettings settings = Settings(LUM_TRUFO_QUALITY_HIGH, 2);
        EXPECT_EQ(lumTrufoUpdateSettings(nullptr, &settings, false), LUM_ERROR_INVALID_POINTER);
        EXPECT_EQ(lumTrufoUpdateSettings(context.get(), nullptr, false), LUM_ERROR_INVALID_POINTER);
        // The resources are sized for the creation flag: the other flag is refused.
        EXPECT_EQ(lumTrufoUpdateSettings(context.get(), &settings, true), LUM_ERROR_INVALID_ARGUMENT);
        EXPECT_EQ(lumTrufoUpdateSettings(context.get(), &settings, false), LUM_OK);

        // The null checks come while the context is valid, so the error can be due to nothing but
        // the pointer under test.
        LumTrufoDispatchDescription dispatch = Dispatch();
        EXPECT_EQ(lumTrufoContextDispatch(nullptr, &dispatch), LUM_ERROR_INVALID_POINTER);
        EXPECT_EQ(lumTrufoContextDispatch(context.get(), nullptr), LUM_ERROR_INVALID_POINTER);

        // A quality outside 0 to 4 is refused before anything is registered or queued.
        for (int quality : { -1, 5 })
        {
            SCOPED_TRACE(quality);
            LumTrufoSettings bad = settings;
            // -1 and 5 are the nearest values on either side of the valid range. Updating the
            // settings accepts them; the check happens at dispatch, which is why the update is
            // asserted to succeed.
            bad.qualityLevel     = static_cast<LumTrufoQuality>(quality);
            ASSERT_EQ(lumTrufoUpdateSettings(context.get(), &bad, false), LUM_OK);
            // Clearing after the update leaves the dispatch as the only source of calls and jobs,
            // so empty lists prove that it gave up before doing any work.
            recorder.calls.clear();
            recorder.jobs.clear();
            EXPECT_EQ(lumTrufoContextDispatch(context.get(), &dispatch), LUM_ERROR_INVALID_ARGUMENT);
            EXPECT_TRUE(recorder.calls.empty());
            EXPECT_TRUE(recorder.jobs.empty());
        }
        EXPECT_EQ(lumTrufoContextDestroy(context.get()), LUM_OK);
    }

    // The pass sequences of the two worked 1920 x 1080 cases and of a long blur: pipelines, group
    // counts and ping/pong flags, then execution and release on the caller's list.
    TEST_F(TrufoFixture, DispatchSchedulesThePassesOfEachCase)
    {
        // Expected state of one compute job. Shaders name their texture Ping regardless of which
        // buffer is bound, so the flags record when the pong resource sits behind that name.
        struct Job
        {
            const char* label;
            uint32_t    x, y, z;
            uint32_t    flags; // 1: reads ping from pong, 2: writes ping into pong
        };
        // Without blur the final pass reads ping directly. One blur job moves the result to pong,
        // so the final pass then has flag 1, whatever the number of blur passes. At the highest
        // quality the base pass writes pong (flag 2), which keeps ping free for the main generate
        // pass.
        struct Case
        {
            const char*      name;
            bool             downsampled;
            LumTrufoSettings settings;
            // In order of scheduling. The quality selects the depth, generate and final variants,
            // generateNormals selects the normal variant, and the blur count selects one blur
            // pipeline: 2 gives BLUR_2, while 12 is capped at BLUR_8.
            std::vector<Job> jobs;
        };
        // Group counts are extents divided by the area a group covers, rounded up. Native depths:
        // 960 / 8 = 120 and 540 / 8 = 67.5, so 68. Q0: 960 / 20 = 48 and 540 / 16 = 33.75, so 34.
        // For n blur passes a group covers 64 - 2n by 48 - 2n: with n = 3 on 480 x 270 that is 58
        // x 42, giving 8.3 and 6.4, so 9 x 7. The lowest quality halves z, 10 instead of 20 and 2
        // instead of 4. Applying uses 8 x 8 on the full output, upscaling 16 x 16.
        const Case cases[] = {
            { "lowest, native, no blur", false, Settings(LUM_TRUFO_QUALITY_LOWEST, 0),
              { { "TRUFO-PREPARE_NATIVE_DEPTHS_HALF", 120, 68, 1, 0 },
                { "TRUFO-PREPARE_NATIVE_NORMALS_FROM_INPUT_NORMALS", 120, 68, 1, 0 },
                { "TRUFO-GENERATE_Q0", 48, 34, 10, 0 },
                { "TRUFO-APPLY_NON_SMART_HALF", 240, 135, 1, 0 } } },
            { "highest, downsampled, 2 blur passes", true, Settings(LUM_TRUFO_QUALITY_HIGHEST, 2),
              { { "TRUFO-PREPARE_DOWNSAMPLED_DEPTHS_AND_MIPS", 60, 34, 1, 0 },
                { "TRUFO-PREPARE_DOWNSAMPLED_NORMALS_FROM_INPUT_NORMALS", 60, 34, 1, 0 },
                { "TRUFO-GENERATE_Q3_BASE", 60, 34, 4, 2 },
                { "TRUFO-GENERATE_IMPORTANCE_MAP", 30, 17, 1, 0 },
                { "TRUFO-POST_PROCESS_IMPORTANCE_MAP_A", 30, 17, 1, 0 },
                { "TRUFO-POST_PROCESS_IMPORTANCE_MAP_B", 30, 17, 1, 0 },
                { "TRUFO-GENERATE_Q3", 60, 34, 4, 0 },
                { "TRUFO-EDGE_SENSITIVE_BLUR_2", 8, 7, 4, 0 },
                { "TRUFO-UPSCALE_BILATERAL_5X5_SMART", 120, 68, 1, 1 } } },
            { "low, native, blur 12, normals from depth", false, Settings(LUM_TRUFO_QUALITY_LOW, 12, true),
              { { "TRUFO-PREPARE_NATIVE_DEPTHS", 120, 68, 1, 0 },
                { "TRUFO-PREPARE_NATIVE_NORMALS", 120, 68, 1, 0 },
                { "TRUFO-GENERATE_Q0", 48, 34, 20, 0 },
                { "TRUFO-EDGE_SENSITIVE_BLUR_8", 20, 17, 4, 0 },
                { "TRUFO-APPLY_NON_SMART", 240, 135, 1, 1 } } },
            { "medium, downsampled, 3 blur passes", true, Settings(LUM_TRUFO_QUALITY_MEDIUM, 3),
              { { "TRUFO-PREPARE_DOWNSAMPLED_DEPTHS_AND_MIPS", 60, 34, 1, 0 },
                { "TRUFO-PREPARE_DOWNSAMPLED_NORMALS_FROM_INPUT_NORMALS", 60, 34, 1, 0 },
                { "TRUFO-GENERATE_Q1", 24, 17, 20, 0 },
                { "TRUFO-EDGE_SENSITIVE_BLUR_3", 9, 7, 4, 0 },
                { "TRUFO-UPSCALE_BILATERAL_5X5_NON_SMART", 120, 68, 1, 1 } } },
            { "high, native, 1 blur pass", false, Settings(LUM_TRUFO_QUALITY_HIGH, 1),
              { { "TRUFO-PREPARE_NATIVE_DEPTHS_AND_MIPS", 120, 68, 1, 0 },
                { "TRUFO-PREPARE_NATIVE_NORMALS_FROM_INPUT_NORMALS", 120, 68, 1, 0 },
                { "TRUFO-GENERATE_Q2", 120, 68, 4, 0 },
                { "TRUFO-EDGE_SENSITIVE_BLUR_1", 16, 12, 4, 0 },
                { "TRUFO-APPLY", 240, 135, 1, 1 } } },
            { "lowest, downsampled, 1 blur pass", true, Settings(LUM_TRUFO_QUALITY_LOWEST, 1),
              { { "TRUFO-PREPARE_DOWNSAMPLED_DEPTHS_HALF", 60, 34, 1, 0 },
                { "TRUFO-PREPARE_DOWNSAMPLED_NORMALS_FROM_INPUT_NORMALS", 60, 34, 1, 0 },
                { "TRUFO-GENERATE_Q0", 24, 17, 10, 0 },
                { "TRUFO-EDGE_SENSITIVE_BLUR_1", 8, 6, 2, 0 },
                { "TRUFO-UPSCALE_BILATERAL_5X5_HALF", 120, 68, 1, 1 } } },
        };
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.name);
            // Each case starts from an empty recorder with handles counting from 1 again, so
            // handles, descriptions and job indices of one case cannot leak into the next.
            SetUp();
            recorder.calls.clear();
            recorder.jobs.clear();
            recorder.descriptions.clear();
            recorder.nextCreated              = 1;
            recorder.capabilities.fp16Supported = true;
            auto                             context     = std::make_unique<LumTrufoContext>();
            const LumTrufoContextDescription description = Description(c.downsampled);
            ASSERT_EQ(lumTrufoContextCreate(context.get(), &description), LUM_OK);
            // The flag has to repeat the one used at creation, since an update with the other one
            // is refused.
            ASSERT_EQ(lumTrufoUpdateSettings(context.get(), &c.settings, c.downsampled), LUM_OK);
            // Drops the calls made by the creation, so that index 0 below is the first call of the
            // dispatch.
            recorder.calls.clear();
            LumTrufoDispatchDescription dispatch = Dispatch();
            ASSERT_EQ(lumTrufoContextDispatch(context.get(), &dispatch), LUM_OK);

            // Registration, the counter's clear executed at once, then the passes.
            ASSERT_GE(recorder.calls.size(), 5u);
            // The caller's three resources are registered before any job refers to them.
            EXPECT_EQ(recorder.calls[0], (RecordedCall{ "RegisterResource", 63 }));
            EXPECT_EQ(recorder.calls[1], (RecordedCall{ "RegisterResource", 62 }));
            EXPECT_EQ(recorder.calls[2], (RecordedCall{ "RegisterResource", 61 }));
            EXPECT_EQ(recorder.calls[3], (RecordedCall{ "ScheduleGpuJob", LUM_GPU_JOB_CLEAR_FLOAT }));
            // The clear is executed on its own, before the passes are queued, so the counter is
            // zeroed ahead of the passes on the same command list.
            EXPECT_EQ(recorder.calls[4], (RecordedCall{ "ExecuteGpuJobs", 0x77 }));
            EXPECT_EQ(recorder.jobs[0]->clearJobDescriptor.target, IndexOf(LUM_TRUFO_RESOURCE_IDENTIFIER_LOAD_COUNTER));
            // The passes are executed before the registrations are dropped, because the queued
            // jobs still refer to the registered resources until then.
            EXPECT_EQ(recorder.calls[recorder.calls.size() - 2], (RecordedCall{ "ExecuteGpuJobs", 0x77 }));
            EXPECT_EQ(recorder.calls.back(), (RecordedCall{ "UnregisterResources", 0x77 }));

            const auto jobs = ComputeJobs();
            ASSERT_EQ(jobs.size(), c.jobs.size());
            const LumResourceInternal ping = IndexOf(LUM_TRUFO_RESOURCE_IDENTIFIER_SSAO_BUFFER_PING);
            const LumResourceInternal pong = IndexOf(LUM_TRUFO_RESOURCE_IDENTIFIER_SSAO_BUFFER_PONG);
            for (size_t i = 0; i < jobs.size(); ++i)
            {
                // Index i is valid in both lists because their lengths were asserted equal.
                const LumComputeJobDescription& job  = *jobs[i];
                const Job&                      want = c.jobs[i];
                EXPECT_EQ(Label(job), want.label) << "job " << i;
                EXPECT_EQ(job.dimensions[0], want.x) << want.label;
                EXPECT_EQ(job.dimensions[1], want.y) << want.label;
                EXPECT_EQ(job.dimensions[2], want.z) << want.label;
                EXPECT_EQ(job.cbs[0].num32BitEntries, 172u);
                EXPECT_EQ(Narrow(job.cbNames[0]), "SSAOConstantsBuffer");
                // The texture is found by its reflected name because its position differs between
                // pipelines. A job that does not bind the name is skipped, so a flag of 0 makes no
                // claim about such a job.
                for (uint32_t t = 0; t < job.pipeline.srvTextureCount; ++t)
                {
                    if (Narrow(job.srvTextureNames[t]) == "g_SsaoBufferPing")
                    {
                        EXPECT_EQ(job.srvTextures[t], (want.flags & 1) ? pong : ping) << want.label;
                    }
                }
                for (uint32_t t = 0; t < job.pipeline.uavTextureCount; ++t)
                {
                    if (Narrow(job.uavTextureNames[t]) == "g_RwSsaoBufferPing")
                    {
                        EXPECT_EQ(job.uavTextures[t], (want.flags & 2) ? pong : ping) << want.label;
                    }
                }
            }
            EXPECT_EQ(lumTrufoContextDestroy(context.get()), LUM_OK);
        }
    }

    // The depth preparation with mips writes the deinterleaved depths once per mip.
    TEST_F(TrufoFixture, DepthMipsBindEveryMipOfTheDeinterleavedDepths)
    {
        // Medium quality is used because it selects the depth preparation with mips; the lower
        // qualities run variants without them.
        auto                             context     = std::make_unique<LumTrufoContext>();
        const LumTrufoContextDescription description = Description(false);
        ASSERT_EQ(lumTrufoContextCreate(context.get(), &description), LUM_OK);
        const LumTrufoSettings settings = Settings(LUM_TRUFO_QUALITY_MEDIUM, 0);
        ASSERT_EQ(lumTrufoUpdateSettings(context.get(), &settings, false), LUM_OK);
        LumTrufoDispatchDescription dispatch = Dispatch();
        ASSERT_EQ(lumTrufoContextDispatch(context.get(), &dispatch), LUM_OK);
        // The temporary vector is gone after this statement, but the job it points to belongs to
        // the recorder, so the reference remains valid. With no jobs at all, at() throws instead
        // of reading past the end.
        const LumComputeJobDescription& job = *ComputeJobs().at(0);
        ASSERT_EQ(Label(job), "TRUFO-PREPARE_NATIVE_DEPTHS_AND_MIPS");
        ASSERT_EQ(job.pipeline.uavTextureCount, 1u);
        EXPECT_EQ(Narrow(job.uavTextureNames[0]), "g_RwDepthMips");
        EXPECT_EQ(job.pipeline.uavTextureBindings[0].bindCount, 4u);
        // One binding with a count of 4 takes four consecutive entries, all holding the same
        // resource and differing in mip, 0 to 3. This matches the four mips the depths are created
        // with.
        for (uint32_t mip = 0; mip < 4; ++mip)
        {
            EXPECT_EQ(job.uavTextures[mip], IndexOf(LUM_TRUFO_RESOURCE_IDENTIFIER_DEINTERLEAVED_DEPTHS));
            EXPECT_EQ(job.uavTextureMips[mip], mip);
        }
        EXPECT_EQ(lumTrufoContextDestroy(context.get()), LUM_OK);
    }

    // Fills the caller's array with fixed normal unpacking values, 2 and -1, and returns the same
    // array. Taking and returning a reference to an array keeps the length in the type, so a
    // buffer of another size does not compile.
    uint32_t (&Constants(const LumTrufoSettings& settings, const TrufoBufferSizes& sizes, const float* proj, const float* normalsToView,
                         uint32_t (&words)[LUM_TRUFO_CONSTANT_WORDS]))[LUM_TRUFO_CONSTANT_WORDS]
    {
        lumTrufoFillConstants(settings, sizes, proj, normalsToView, 2.0f, -1.0f, words);
        return words;
    }

    TEST(LumTrufoConstants, RotationEntriesAndImportanceFactor)
    {
        const float      proj[16] = { 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, -1, 0, 0, 0.1f, 0 };
        uint32_t         words[LUM_TRUFO_CONSTANT_WORDS];
        LumTrufoSettings settings = TrufoFixture::Settings(LUM_TRUFO_QUALITY_LOWEST, 0);
        Constants(settings, lumTrufoBufferSizes(1920, 1080, false), proj, TrufoFixture::kIdentity, words);
        // Rotation entries start at word 28 with four floats each and five entries per pass, so
        // entry j of pass p is at 28 + 4 * (5p + j). Each has the form { a, b, b, -a }, a
        // reflection scaled by the root of a² + b²: 0.867 for the first entry and about 0.881 for
        // the second.
        const float pass0[5][4] = { { 0.8670f, 0, 0, -0.8670f },
                                    { 0.8379f, -0.2722f, -0.2722f, -0.8379f },
                                    { 0.2852f, -0.8778f, -0.8778f, -0.2852f },
                                    { 0.5343f, -0.7354f, -0.7354f, -0.5343f },
                                    { 0.7241f, -0.5261f, -0.5261f, -0.7241f } };
        for (int j = 0; j < 5; ++j)
            for (int c = 0; c < 4; ++c)
                EXPECT_NEAR(Float(words[28 + 4 * j + c]), pass0[j][c], 1e-4) << "entry " << j;
        // Entry 15 is the first one of pass 3, at words 88 to 91.
        const float pass3[4] = { 0.0f, 1.0770f, 1.0770f, 0.0f };
        for (int c = 0; c < 4; ++c)
            EXPECT_NEAR(Float(words[28 + 4 * 15 + c]), pass3[c], 1e-4);
        // 480 x 270 is the native importance map's size for this frame. The comparison is exact,
        // so the factor has to match a value worked out in double and narrowed to float once.
        EXPECT_EQ(Float(words[22]), float(9.0 / (480.0 * 270.0 * 255.0)));
        // The lowest quality scales the radius by 0.8, so 1.2 becomes 0.96, and word 21 holds the
        // negative reciprocal of the scaled value, about -1.0417. Medium quality, checked below,
        // keeps 1.2.
        EXPECT_FLOAT_EQ(Float(words[12]), 1.2f * 0.8f);
        EXPECT_FLOAT_EQ(Float(words[21]), -1.0f / (1.2f * 0.8f));
        // Word 25 is an integer and is compared without Float. It is 2 at the lowest quality and 4
        // at medium.
        EXPECT_EQ(words[25], 2u);
        settings.qualityLevel = LUM_TRUFO_QUALITY_MEDIUM;
        Constants(settings, lumTrufoBufferSizes(1920, 1080, false), proj, TrufoFixture::kIdentity, words);
        EXPECT_EQ(words[25], 4u);
        EXPECT_FLOAT_EQ(Float(words[12]), 1.2f);
    }

    // Words 0 and 1 turn a depth-buffer value into the view distance, for the framework's
    // projection with and without inverted depth: the near and far planes come back.
    TEST(LumTrufoConstants, DepthLinearisationOfBothProjections)
    {
        const float nearZ = 0.1f, farZ = 100.0f;
        for (bool inverted : { false, true })
        {
            SCOPED_TRACE(inverted ? "inverted" : "regular");
            const vessra::Mat4 projection = vessra::Perspective(1.0f, 16.0f / 9.0f, nearZ, farZ, inverted);
            float              proj[16];
            // Copies the matrix as 16 consecutive floats, the flat form the effect takes. The
            // indices 10, 11, 14 and 15 below refer to this order.
            std::memcpy(proj, &projection, sizeof(proj));
            uint32_t words[LUM_TRUFO_CONSTANT_WORDS];
            Constants(TrufoFixture::Settings(LUM_TRUFO_QUALITY_HIGH, 2), lumTrufoBufferSizes(1920, 1080, false), proj, TrufoFixture::kIdentity,
                      words);
            // If clip w equals the distance d, the depth is proj[14] / d - proj[10], so d =
            // proj[14] / (depth + proj[10]). That is word 0 / (word 1 - depth) up to its sign,
            // which fabs removes, so one formula serves both depth directions.
            const auto viewZ = [&](float depth) { return std::fabs(Float(words[0]) / (Float(words[1]) - depth)); };
            // Project points at known distances in front of the camera (view z = -distance).
            for (float distance : { nearZ, 1.0f, 7.5f, farZ })
            {
                const float clipZ = proj[10] * -distance + proj[14];
                const float clipW = proj[11] * -distance + proj[15];
                // The tolerance grows with the distance, from 0.0001 at the near plane to 0.1 at
                // the far plane, because a small rounding error in the depth turns into a larger
                // distance error far away.
                EXPECT_NEAR(viewZ(clipZ / clipW), distance, distance * 1e-3f);
            }
        }
    }

    // Radius 0 and equal fade distances keep every word finite; generated normals use the identity.
    TEST(LumTrufoConstants, DegenerateSettingsGiveFiniteWords)
    {
        const float proj[16]     = { 1.2f, 0, 0, 0, 0, 2.1f, 0, 0, 0, 0, 0, -1, 0, 0, 0.1f, 0 };
        // Not symmetric and not the identity, so the check below notices a transposed copy as well
        // as an identity used in the wrong case.
        const float scrambled[16] = { 3, 1, 4, 1, 5, 9, 2, 6, 5, 3, 5, 8, 9, 7, 9, 3 };
        struct Case
        {
            const char*      name;
            LumTrufoSettings settings;
        };
        // Word 21 is a reciprocal of the radius and the fade range is a difference of two
        // distances, so a radius of 0 or two equal fades would lead to a division by zero if they
        // went through unguarded. The settings that were never updated are all zero and combine
        // both.
        LumTrufoSettings zeroRadius = TrufoFixture::Settings(LUM_TRUFO_QUALITY_HIGH, 2);
        zeroRadius.radius           = 0.0f;
        LumTrufoSettings equalFades = TrufoFixture::Settings(LUM_TRUFO_QUALITY_LOWEST, 2, true);
        equalFades.fadeOutFrom      = 15.0f;
        equalFades.fadeOutTo        = 15.0f;
        const Case cases[] = { { "radius 0", zeroRadius }, { "equal fades", equalFades }, { "never updated", LumTrufoSettings{} } };
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.name);
            uint32_t words[LUM_TRUFO_CONSTANT_WORDS];
            Constants(c.settings, lumTrufoBufferSizes(1280, 720, false), proj, scrambled, words);
            // Integer words are tested as floats too. Small integers such as 2 or 4 read as tiny
            // denormal floats, which count as finite.
            for (uint32_t w = 0; w < LUM_TRUFO_CONSTANT_WORDS; ++w)
                EXPECT_TRUE(std::isfinite(Float(words[w]))) << "word " << w;
            // The normal matrix fills words 156 to 171. When normals are generated from depth the
            // caller's matrix is ignored and the identity is expected: i % 5 == 0 picks 0, 5, 10
            // and 15, the diagonal. Otherwise the matrix arrives element by element in the
            // caller's order.
            for (uint32_t i = 0; i < 16; ++i)
                EXPECT_EQ(Float(words[156 + i]), c.settings.generateNormals ? (i % 5 == 0 ? 1.0f : 0.0f) : scrambled[i]) << i;
        }
    }
}
