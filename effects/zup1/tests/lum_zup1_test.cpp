// The spatial upscaler's host side through the recording backend: the calls of create, dispatch
// and destroy, the jobs with their bindings, groups and constant words, the permutation options,
// every refusal, the release of exactly what a create made, and the quality-mode functions.

#include "lum_zup1.h"
#include "lum_effect_test_helpers.h"
#include "lum_recording_interface.h"
#include "lum_shader_blob.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace
{
    using lumora::test::RecordedCall;
    using lumora::test::RecordingInterface;

    constexpr LumResourceInternal kInternal = 1; // the recorder's first created index

    std::u16string Name(const LumChar* name) { return std::u16string(name); }

    float AsFloat(uint32_t bits) { return std::bit_cast<float>(bits); }

    // Fixes the effect, leaving pass and options to vary. The tests expect the resulting handle to
    // be 0x100 plus the pass, so 0x100, 0x101 and 0x102 tell which pipeline a job runs, and they
    // read a job's names by the binding counts the pipeline carries.
    LumPipelineState ReflectedPipeline(uint32_t pass, uint32_t options) { return lumora::test::ReflectedPipeline(LUM_EFFECT_ZUP1, pass, options); }

    // What the wrapped callbacks below see and do; reset by each test's fixture.
    struct Hooks
    {
        LumCreatePipelineFunc        recordPipeline = nullptr;
        LumCreateResourceFunc        recordResource = nullptr;
        std::vector<uint32_t>        options; // by pipeline created
        std::vector<std::u16string>  labels;
        LumCreateResourceDescription created = {};
        std::u16string               createdName;
        // The pass whose pipeline creation fails; -1 equals no pass.
        // FailedCreateReleasesWhatItMade sets this and failResource.
        int                          failPipeline = -1;
        bool                         failResource = false;
    };
    // Global because the backend callbacks are plain function pointers and cannot carry the
    // fixture with them.
    Hooks g_hooks;

    LumErrorCode CreatePipeline(LumInterface* backend, LumEffect effect, uint32_t pass, uint32_t options, const LumPipelineDescription* description,
                                uint32_t contextId, LumPipelineState* out)
    {
        // The recorder runs first even for the pass that is to fail, so the attempt reaches it as
        // well. On success its pipeline is replaced by the reflected one. A failed pass adds no
        // entry to options or labels.
        g_hooks.recordPipeline(backend, effect, pass, options, description, contextId, out);
        if (int(pass) == g_hooks.failPipeline)
            return LUM_ERROR_BACKEND_API_ERROR;
        g_hooks.options.push_back(options);
        g_hooks.labels.push_back(std::u16string(description->name));
        *out = ReflectedPipeline(pass, options);
        return LUM_OK;
    }

    LumErrorCode CreateResource(LumInterface* backend, const LumCreateResourceDescription* description, uint32_t contextId,
                                LumResourceInternal* out)
    {
        // Copied because the description comes by pointer and the tests look at it after create
        // has returned. The name gets a string of its own, since the copied structure still points
        // at the caller's characters.
        g_hooks.created     = *description;
        g_hooks.createdName = description->name;
        const LumErrorCode recorded = g_hooks.recordResource(backend, description, contextId, out);
        return g_hooks.failResource ? LUM_ERROR_OUT_OF_MEMORY : recorded;
    }

    // Each test of this fixture gets a recorder with both creation callbacks wrapped and a context
    // that is not created yet. The usual path is Description, Create and Dispatch, then a look at
    // m_backend.calls for the order of calls and at Job for what a pass was given.
    class LumZup1Test : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            // The hooks outlive a test, so they are reset first. The recorder's callbacks have to
            // be saved before the wrappers replace them: in the other order each wrapper would
            // call itself without end.
            g_hooks                                = {};
            g_hooks.recordPipeline                 = m_backend.Interface().fpCreatePipeline;
            g_hooks.recordResource                 = m_backend.Interface().fpCreateResource;
            m_backend.Interface().fpCreatePipeline = &CreatePipeline;
            m_backend.Interface().fpCreateResource = &CreateResource;
            m_backend.Interface().device           = &m_backend;
            // Comes back as the value of the recorded DestroyPipeline and DestroyBackendContext
            // calls, which is where the 5 in the expected lists stems from.
            m_backend.contextId                    = 5;
            m_backend.capabilities                 = { LUM_SHADER_MODEL_6_6, 8, 8, true, false };
        }

        // Runs whatever state the context is in. Destroy accepts one that was never created,
        // failed to create or is already destroyed, so a test may destroy its own context without
        // telling the fixture.
        void TearDown() override { EXPECT_EQ(lumZup1ContextDestroy(m_context.get()), LUM_OK); }

        LumZup1ContextDescription Description(uint32_t flags)
        {
            LumZup1ContextDescription d = {};
            d.flags                     = flags;
            d.outputFormat              = LUM_SURFACE_FORMAT_R16G16B16A16_FLOAT;
            d.maxRenderSize[0]          = 1280;
            d.maxRenderSize[1]          = 720;
            d.displaySize[0]            = 1920;
            d.displaySize[1]            = 1080;
            // A copy of the interface with the wrappers in it, so a test can remove callbacks from
            // its description without touching the recorder's own.
            d.backendInterface          = m_backend.Interface();
            return d;
        }

        // Drops the calls made by the creation, so a test sees just what dispatch or destroy adds.
        // Recorded jobs are not cleared here; tests that dispatch in a loop do that themselves. A
        // failed assertion returns from this helper only, and the test goes on.
        void Create(const LumZup1ContextDescription& d)
        {
            ASSERT_EQ(lumZup1ContextCreate(m_context.get(), &d), LUM_OK);
            m_backend.calls.clear();
        }

        // The handles are made up and serve to be recognised: the command list 0x77 shows up again
        // in the ExecuteGpuJobs and UnregisterResources records. Width and height set the render
        // size alone; the texture descriptions stay fixed.
        static LumZup1DispatchDescription Dispatch(uint32_t width, uint32_t height, bool sharpen, float sharpness = 0.0f)
        {
            LumZup1DispatchDescription d = {};
            d.commandList                = reinterpret_cast<LumCommandList>(0x77);
            d.color.resource             = reinterpret_cast<void*>(0x1000);
            d.color.description          = { LUM_RESOURCE_TYPE_TEXTURE2D, LUM_SURFACE_FORMAT_R16G16B16A16_FLOAT, 1280, 720, 1, 1, 0, 0 };
            d.output.resource            = reinterpret_cast<void*>(0x2000);
            d.output.description         = { LUM_RESOURCE_TYPE_TEXTURE2D, LUM_SURFACE_FORMAT_R16G16B16A16_FLOAT, 1920, 1080, 1, 1, 0,
                                             LUM_RESOURCE_USAGE_UAV };
            d.renderSize[0]              = width;
            d.renderSize[1]              = height;
            d.enableSharpening           = sharpen;
            d.sharpness                  = sharpness;
            return d;
        }

        // at() throws for a job that was not scheduled, which fails the test instead of reading
        // past the end.
        const LumComputeJobDescription& Job(size_t i) const { return m_backend.jobs.at(i)->computeJobDescriptor; }

        RecordingInterface              m_backend;
        std::unique_ptr<LumZup1Context> m_context = std::make_unique<LumZup1Context>();
    };

    // With sharpening: the internal colour, a display-sized storage texture of the output format,
    // then the three pipelines with their labels.
    TEST_F(LumZup1Test, CreateMakesTheInternalColourAndThreePipelines)
    {
        Create(Description(LUM_ZUP1_ENABLE_KSHP));
        EXPECT_EQ(g_hooks.created.heapType, LUM_HEAP_TYPE_DEFAULT);
        EXPECT_EQ(g_hooks.created.initialState, LUM_RESOURCE_STATE_UNORDERED_ACCESS);
        EXPECT_EQ(g_hooks.created.initData, nullptr);
        EXPECT_EQ(g_hooks.created.id, 2u);
        EXPECT_EQ(g_hooks.createdName, u"ZUP1_InternalUpscaledColor");
        const LumResourceDescription& internal = g_hooks.created.resourceDescription;
        EXPECT_EQ(internal.type, LUM_RESOURCE_TYPE_TEXTURE2D);
        EXPECT_EQ(internal.format, LUM_SURFACE_FORMAT_R16G16B16A16_FLOAT);
        EXPECT_EQ(internal.width, 1920u);
        EXPECT_EQ(internal.height, 1080u);
        EXPECT_EQ(internal.depth, 1u);
        EXPECT_EQ(internal.mipCount, 1u);
        EXPECT_EQ(internal.flags, LUM_RESOURCE_FLAGS_NONE);
        EXPECT_EQ(internal.usage, LUM_RESOURCE_USAGE_UAV);
        // One label per creation in pass order, 0 to 2; the failure test counts passes the same
        // way.
        EXPECT_EQ(g_hooks.labels, (std::vector<std::u16string>{ u"ZUP1-GRIV", u"ZUP1-GRIV_KSHP", u"ZUP1-KSHP" }));
    }

    // The options of each pass from the device and the unnamed flags: half precision never on
    // the sharpening pass, wave64 only for 32 to 64 lanes at shader model 6.6.
    TEST_F(LumZup1Test, PermutationOptionsFollowDeviceAndFlags)
    {
        struct Case
        {
            const char*           what;
            uint32_t              flags;
            LumDeviceCapabilities capabilities;
            std::vector<uint32_t> options; // GRIV, GRIV_KSHP, KSHP
        };
        // The bits can be read off the table: 0x1 marks the two pipelines of the sharpened path,
        // 0x2 follows flag 0x2, 0x4 follows flag 0x10, 0x8 is wave64 and 0x10 is half precision.
        // So 0x19 is half precision, wave64 and the sharpened path, while the sharpening pass
        // beside it has 0x9, without the half-precision bit.
        const Case cases[] = {
            { "8 lanes with fp16", 0, { LUM_SHADER_MODEL_6_6, 8, 8, true, false }, { 0x10, 0x11, 0x1 } },
            { "no fp16", 0, { LUM_SHADER_MODEL_6_6, 8, 8, false, false }, { 0x0, 0x1, 0x1 } },
            { "32 to 64 lanes", 0, { LUM_SHADER_MODEL_6_6, 32, 64, true, false }, { 0x18, 0x19, 0x9 } },
            { "32 to 64 lanes below 6.6", 0, { LUM_SHADER_MODEL_6_5, 32, 64, true, false }, { 0x10, 0x11, 0x1 } },
            { "flag 0x2", 0x2, { LUM_SHADER_MODEL_5_1, 8, 8, false, false }, { 0x2, 0x3, 0x3 } },
            { "flag 0x10", 0x10, { LUM_SHADER_MODEL_5_1, 8, 8, false, false }, { 0x4, 0x5, 0x5 } },
            { "HDR and KSHP flags change nothing", LUM_ZUP1_ENABLE_HDR | LUM_ZUP1_ENABLE_KSHP, { LUM_SHADER_MODEL_5_1, 8, 8, false, false }, { 0x0, 0x1, 0x1 } },
        };
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.what);
            // CreatePipeline appends, so without this the second case would compare six entries
            // with three.
            g_hooks.options.clear();
            m_backend.capabilities            = c.capabilities;
            const LumZup1ContextDescription d = Description(c.flags);
            ASSERT_EQ(lumZup1ContextCreate(m_context.get(), &d), LUM_OK);
            EXPECT_EQ(g_hooks.options, c.options);
            EXPECT_EQ(lumZup1ContextDestroy(m_context.get()), LUM_OK);
        }
    }

    // 1280 x 720 to 1920 x 1080 with sharpening: four registrations (colour, output, colour,
    // output), the upscale into the internal colour, then the sharpening from it into the output,
    // 120 x 68 groups each, executed and released on the command list.
    TEST_F(LumZup1Test, SharpenedDispatchSchedulesBothPassesOnTheRightResources)
    {
        Create(Description(LUM_ZUP1_ENABLE_KSHP));
        const LumZup1DispatchDescription d = Dispatch(1280, 720, true, 0.5f);
        ASSERT_EQ(lumZup1ContextDispatch(m_context.get(), &d), LUM_OK);
        // Registrations are numbered downwards from 63: colour 63, output 62, colour 61, output
        // 60. The upscale reads the first colour entry and the sharpening writes the last output
        // entry, so 63 and 60 in the checks below tell the double registrations apart. All four
        // precede the jobs, and the execution precedes the release.
        const std::vector<RecordedCall> expected = { { "RegisterResource", 63 }, { "RegisterResource", 62 }, { "RegisterResource", 61 },
                                                     { "RegisterResource", 60 }, { "ScheduleGpuJob", LUM_GPU_JOB_COMPUTE },
                                                     { "ScheduleGpuJob", LUM_GPU_JOB_COMPUTE }, { "ExecuteGpuJobs", 0x77 },
                                                     { "UnregisterResources", 0x77 } };
        EXPECT_EQ(m_backend.calls, expected);
        ASSERT_EQ(m_backend.jobs.size(), 2u);

        const LumComputeJobDescription& upscale = Job(0);
        EXPECT_EQ(upscale.pipeline.pipeline, reinterpret_cast<void*>(uintptr_t(0x101)));
        ASSERT_EQ(upscale.pipeline.srvTextureCount, 1u);
        EXPECT_EQ(Name(upscale.srvTextureNames[0]), u"r_input_color");
        EXPECT_EQ(upscale.srvTextures[0], 63);
        ASSERT_EQ(upscale.pipeline.uavTextureCount, 1u);
        EXPECT_EQ(Name(upscale.uavTextureNames[0]), u"rw_internal_upscaled_color");
        // The internal colour belongs to the context and is not among the registrations, so it
        // keeps its creation index. It links the two jobs: written here, read by the next.
        EXPECT_EQ(upscale.uavTextures[0], kInternal);

        const LumComputeJobDescription& sharpen = Job(1);
        EXPECT_EQ(sharpen.pipeline.pipeline, reinterpret_cast<void*>(uintptr_t(0x102)));
        ASSERT_EQ(sharpen.pipeline.srvTextureCount, 1u);
        EXPECT_EQ(Name(sharpen.srvTextureNames[0]), u"r_internal_upscaled_color");
        EXPECT_EQ(sharpen.srvTextures[0], kInternal);
        ASSERT_EQ(sharpen.pipeline.uavTextureCount, 1u);
        EXPECT_EQ(Name(sharpen.uavTextureNames[0]), u"rw_upscaled_output");
        EXPECT_EQ(sharpen.uavTextures[0], 60);

        // Both passes cover the display area, not the render area, so they share one group count:
        // 1920 / 16 = 120 and 1080 / 16 = 67.5, rounded up to 68.
        for (const LumComputeJobDescription* job : { &upscale, &sharpen })
        {
            EXPECT_EQ(job->dimensions[0], 120u);
            EXPECT_EQ(job->dimensions[1], 68u);
            EXPECT_EQ(job->dimensions[2], 1u);
            ASSERT_EQ(job->pipeline.constCount, 1u);
            EXPECT_EQ(Name(job->cbNames[0]), u"cbZUP1");
            EXPECT_EQ(job->cbs[0].num32BitEntries, LUM_ZUP1_CONSTANT_WORDS);
        }
    }

    // Without sharpening one upscale straight into the output; the group counts round up for
    // display sizes that are not multiples of 16.
    TEST_F(LumZup1Test, UnsharpenedDispatchWritesTheOutputWithRoundedUpGroups)
    {
        struct Case
        {
            uint32_t display[2];
            uint32_t groups[2];
        };
        // One group covers 16 x 16 pixels: 1921 needs 121 groups, and 1089 needs 69 because 68 *
        // 16 is 1088. A display of a single pixel still gets one group, not zero.
        const Case cases[] = { { { 1920, 1080 }, { 120, 68 } }, { { 1921, 1089 }, { 121, 69 } }, { { 17, 15 }, { 2, 1 } }, { { 1, 1 }, { 1, 1 } } };
        for (const Case& c : cases)
        {
            SCOPED_TRACE(std::to_string(c.display[0]) + " x " + std::to_string(c.display[1]));
            LumZup1ContextDescription description = Description(0);
            description.displaySize[0]            = c.display[0];
            description.displaySize[1]            = c.display[1];
            Create(description);
            // Recorded jobs pile up over the cases; without clearing them Job(0) would stay the
            // first case's job.
            m_backend.jobs.clear();
            const LumZup1DispatchDescription d = Dispatch(1280, 720, false);
            ASSERT_EQ(lumZup1ContextDispatch(m_context.get(), &d), LUM_OK);
            ASSERT_EQ(m_backend.jobs.size(), 1u);
            const LumComputeJobDescription& job = Job(0);
            EXPECT_EQ(job.pipeline.pipeline, reinterpret_cast<void*>(uintptr_t(0x100)));
            EXPECT_EQ(Name(job.uavTextureNames[0]), u"rw_upscaled_output");
            // The same indices as in the sharpened dispatch: the output is entry 60 here as well,
            // so the double registration does not depend on sharpening.
            EXPECT_EQ(job.uavTextures[0], 60);
            EXPECT_EQ(job.srvTextures[0], 63);
            EXPECT_EQ(job.dimensions[0], c.groups[0]);
            EXPECT_EQ(job.dimensions[1], c.groups[1]);
            EXPECT_EQ(lumZup1ContextDestroy(m_context.get()), LUM_OK);
        }
    }

    // The 20 words of the upscale: scale and offset of the source position, the footprint's
    // offsets in input texels, and the HDR flag as its value 8.
    TEST_F(LumZup1Test, UpscaleConstantsFollowTheSizes)
    {
        struct Case
        {
            const char* what;
            uint32_t    flags;
            uint32_t    render[2];
            uint32_t    hdrWord;
        };
        // Equal sizes must stay last: the exact checks after the loop read Job(0), which by then
        // holds the last case's upscale. Its sharpening flag does not change the words, since the
        // dispatch itself does not sharpen.
        const Case cases[] = {
            { "1280 x 720", 0, { 1280, 720 }, 0 },
            { "odd size, HDR", LUM_ZUP1_ENABLE_HDR, { 999, 333 }, 8 },
            { "equal sizes", LUM_ZUP1_ENABLE_HDR | LUM_ZUP1_ENABLE_KSHP | 0x2, { 1920, 1080 }, 8 },
        };
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.what);
            LumZup1ContextDescription description = Description(c.flags);
            // Raised because the default maximum of 1280 x 720 would refuse the equal-size case.
            description.maxRenderSize[0]          = 1920;
            description.maxRenderSize[1]          = 1080;
            Create(description);
            m_backend.jobs.clear();
            const LumZup1DispatchDescription d = Dispatch(c.render[0], c.render[1], false);
            ASSERT_EQ(lumZup1ContextDispatch(m_context.get(), &d), LUM_OK);
            const uint32_t* words = Job(0).cbs[0].data;
            const double    w = c.render[0], h = c.render[1];
            // A pixel p samples at p * scale + offset, which maps centres to centres: from 1280 to
            // 1920 the scale is 0.6667 and the offset -0.1667. In words 4 to 15 one input texel is
            // 1 / w by 1 / h, taken from the dispatch's render size and not from the context's
            // maximum.
            const double    expected[16] = { w / 1920, h / 1080, 0.5 * w / 1920 - 0.5, 0.5 * h / 1080 - 0.5, 1 / w, 1 / h, 1 / w, -1 / h,
                                             -1 / w,   2 / h,    1 / w,                2 / h,                0,     4 / h, 0,     0 };
            for (int i = 0; i < 16; ++i)
                EXPECT_NEAR(AsFloat(words[i]), expected[i], 1e-7 * std::max(1.0, std::abs(expected[i]))) << "word " << i;
            EXPECT_EQ(words[16], c.hdrWord);
            EXPECT_EQ(words[17] | words[18] | words[19], 0u);
            EXPECT_EQ(lumZup1ContextDestroy(m_context.get()), LUM_OK);
        }
        // Equal sizes: the identity mapping exactly.
        EXPECT_EQ(AsFloat(Job(0).cbs[0].data[0]), 1.0f);
        EXPECT_EQ(AsFloat(Job(0).cbs[0].data[2]), 0.0f);
    }

    // Sharpness in stops: v = 2^-sharpness, as a float and as a half in both halves of word 1;
    // the upscale's job keeps its own words.
    TEST_F(LumZup1Test, SharpenConstantsCarryTheStrengthInBothPrecisions)
    {
        struct Case
        {
            float    sharpness;
            float    v;
            uint32_t halves;
        };
        // Powers of two are exact in both formats, so the checks can ask for equality. As a half
        // 1.0 is 0x3C00, 0.5 is 0x3800 and 0.25 is 0x3400. A sharpness of 2 gives 2^-2 = 0.25, so
        // a larger value means weaker sharpening.
        const Case cases[] = { { 0.0f, 1.0f, 0x3C003C00u }, { 2.0f, 0.25f, 0x34003400u }, { 1.0f, 0.5f, 0x38003800u } };
        for (const Case& c : cases)
        {
            SCOPED_TRACE("sharpness " + std::to_string(c.sharpness));
            Create(Description(LUM_ZUP1_ENABLE_KSHP | LUM_ZUP1_ENABLE_HDR));
            m_backend.jobs.clear();
            const LumZup1DispatchDescription d = Dispatch(1280, 720, true, c.sharpness);
            ASSERT_EQ(lumZup1ContextDispatch(m_context.get(), &d), LUM_OK);
            ASSERT_EQ(m_backend.jobs.size(), 2u);
            const uint32_t* words = Job(1).cbs[0].data;
            EXPECT_EQ(AsFloat(words[0]), c.v);
            EXPECT_EQ(words[1], c.halves);
            // Nothing of the upscale's constants may be carried over into the sharpening's block.
            for (int i = 2; i < 16; ++i)
                EXPECT_EQ(words[i], 0u) << "word " << i;
            EXPECT_EQ(words[16], 8u);
            // Word 0 of the first job must still be the scale 0.6667 and not the strength: the two
            // jobs of one dispatch must not end up sharing one block.
            EXPECT_EQ(AsFloat(Job(0).cbs[0].data[0]), 1280.0f / 1920.0f) << "the upscale's own constants";
            EXPECT_EQ(lumZup1ContextDestroy(m_context.get()), LUM_OK);
        }
    }

    // Every refusal of dispatch, and that none of them records anything.
    TEST_F(LumZup1Test, DispatchRefusesBadArgumentsWithoutRecording)
    {
        struct Case
        {
            const char*  what;
            bool         created;
            uint32_t     flags;
            LumZup1DispatchDescription dispatch;
            LumErrorCode result;
        };
        LumZup1DispatchDescription nullColor = Dispatch(1280, 720, false);
        nullColor.color.resource             = nullptr;
        LumZup1DispatchDescription nullOutput = Dispatch(1280, 720, false);
        nullOutput.output.resource            = nullptr;
        // The never-created case asks for 0 x 0 because the size limit is checked first: an empty
        // context has limits of 0, and a larger request would end as out of range. As 0 x 0 is
        // itself invalid on a created context, the result also shows that the device is checked
        // before the zero sizes.
        const Case cases[] = {
            { "render width above the maximum", true, 0, Dispatch(1281, 720, false), LUM_ERROR_OUT_OF_RANGE },
            { "render height above the maximum", true, 0, Dispatch(1280, 721, false), LUM_ERROR_OUT_OF_RANGE },
            { "context never created", false, 0, Dispatch(0, 0, false), LUM_ERROR_NULL_DEVICE },
            { "zero render width", true, 0, Dispatch(0, 720, false), LUM_ERROR_INVALID_ARGUMENT },
            { "zero render height", true, 0, Dispatch(1280, 0, false), LUM_ERROR_INVALID_ARGUMENT },
            { "null colour", true, 0, nullColor, LUM_ERROR_INVALID_ARGUMENT },
            { "null output", true, 0, nullOutput, LUM_ERROR_INVALID_ARGUMENT },
            { "sharpening without the internal colour", true, LUM_ZUP1_ENABLE_HDR, Dispatch(1280, 720, true), LUM_ERROR_INVALID_ARGUMENT },
        };
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.what);
            // The case that is not created relies on the destroy at the end of the previous round,
            // which leaves the context as if it had never been created.
            if (c.created)
                Create(Description(c.flags));
            m_backend.calls.clear();
            EXPECT_EQ(lumZup1ContextDispatch(m_context.get(), &c.dispatch), c.result);
            EXPECT_EQ(m_backend.calls, std::vector<RecordedCall>{});
            EXPECT_EQ(lumZup1ContextDestroy(m_context.get()), LUM_OK);
        }
        const LumZup1DispatchDescription d = Dispatch(1280, 720, false);
        EXPECT_EQ(lumZup1ContextDispatch(nullptr, &d), LUM_ERROR_INVALID_POINTER);
        // The context is destroyed by now, yet the result is the pointer error: pointers are
        // checked before the context's state.
        EXPECT_EQ(lumZup1ContextDispatch(m_context.get(), nullptr), LUM_ERROR_INVALID_POINTER);
    }

    // Destroy releases the three pipelines, the internal colour only when it was made, and the
    // backend context; a destroyed or never created context makes no call.
    TEST_F(LumZup1Test, DestroyReleasesExactlyWhatWasMade)
    {
        struct Case
        {
            uint32_t                  flags;
            std::vector<RecordedCall> calls;
        };
        // Pipelines and the backend context are recorded with the context id 5, the internal
        // colour with its own index. The backend context goes last, after what was made under it.
        // The second case shows that all three pipelines exist without the sharpening flag too.
        const Case cases[] = {
            { LUM_ZUP1_ENABLE_KSHP,
              { { "DestroyPipeline", 5 }, { "DestroyPipeline", 5 }, { "DestroyPipeline", 5 }, { "DestroyResource", kInternal }, { "DestroyBackendContext", 5 } } },
            { 0, { { "DestroyPipeline", 5 }, { "DestroyPipeline", 5 }, { "DestroyPipeline", 5 }, { "DestroyBackendContext", 5 } } },
        };
        for (const Case& c : cases)
        {
            SCOPED_TRACE("flags " + std::to_string(c.flags));
            Create(Description(c.flags));
            EXPECT_EQ(lumZup1ContextDestroy(m_context.get()), LUM_OK);
            EXPECT_EQ(m_backend.calls, c.calls);
            m_backend.calls.clear();
            EXPECT_EQ(lumZup1ContextDestroy(m_context.get()), LUM_OK);
            EXPECT_EQ(m_backend.calls, std::vector<RecordedCall>{}) << "a second destroy";
        }
        // A zeroed block counts as never created, so it can be destroyed without a call to create
        // before.
        std::memset(m_context.get(), 0, sizeof(LumZup1Context));
        EXPECT_EQ(lumZup1ContextDestroy(m_context.get()), LUM_OK);
        EXPECT_EQ(m_backend.calls, std::vector<RecordedCall>{}) << "a zeroed block";
        EXPECT_EQ(lumZup1ContextDestroy(nullptr), LUM_ERROR_INVALID_POINTER);
    }

    // A failing backend call ends create with its code, after releasing what was made before it;
    // the context is then as never created.
    TEST_F(LumZup1Test, FailedCreateReleasesWhatItMade)
    {
        struct Case
        {
            const char*               what;
            int                       failPipeline;
            bool                      failResource;
            LumErrorCode              result;
            std::vector<RecordedCall> releases;
        };
        // The releases tell how far creation got: backend context, internal colour, then the
        // pipelines in pass order. A failure at pass 2 leaves two pipelines to release, at pass 0
        // none, and an internal colour that failed is not released itself.
        const Case cases[] = {
            { "the internal colour", -1, true, LUM_ERROR_OUT_OF_MEMORY, { { "DestroyBackendContext", 5 } } },
            { "the first pipeline", 0, false, LUM_ERROR_BACKEND_API_ERROR, { { "DestroyResource", kInternal }, { "DestroyBackendContext", 5 } } },
            { "the sharpening pipeline", 2, false, LUM_ERROR_BACKEND_API_ERROR,
              { { "DestroyPipeline", 5 }, { "DestroyPipeline", 5 }, { "DestroyResource", kInternal }, { "DestroyBackendContext", 5 } } },
        };
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.what);
            g_hooks.failPipeline = c.failPipeline;
            g_hooks.failResource = c.failResource;
            m_backend.calls.clear();
            // A case that gets as far as the internal colour takes an index from the recorder, so
            // the counter is set back for the releases to name kInternal.
            m_backend.nextCreated             = 1;
            const LumZup1ContextDescription d = Description(LUM_ZUP1_ENABLE_KSHP);
            EXPECT_EQ(lumZup1ContextCreate(m_context.get(), &d), c.result);
            std::vector<RecordedCall> releases;
            // The list also holds the creation calls; what is compared is the releases alone, in
            // their order.
            for (const RecordedCall& call : m_backend.calls)
                if (call.name.starts_with("Destroy"))
                    releases.push_back(call);
            EXPECT_EQ(releases, c.releases);
            m_backend.calls.clear();
            EXPECT_EQ(lumZup1ContextDestroy(m_context.get()), LUM_OK);
            EXPECT_EQ(m_backend.calls, std::vector<RecordedCall>{});
            // 1 x 1 is the smallest valid size, so an out-of-range result shows that the maximum
            // has gone back to 0.
            const LumZup1DispatchDescription dispatch = Dispatch(1, 1, false);
            EXPECT_EQ(lumZup1ContextDispatch(m_context.get(), &dispatch), LUM_ERROR_OUT_OF_RANGE) << "no sizes are left";
        }
        // Both switches go off so that the backend context is the one thing that fails. As it was
        // not made, the list must hold its creation call and no release.
        g_hooks.failPipeline = -1;
        g_hooks.failResource = false;
        m_backend.createContextResult     = LUM_ERROR_BACKEND_API_ERROR;
        m_backend.calls.clear();
        const LumZup1ContextDescription d = Description(LUM_ZUP1_ENABLE_KSHP);
        EXPECT_EQ(lumZup1ContextCreate(m_context.get(), &d), LUM_ERROR_BACKEND_API_ERROR);
        EXPECT_EQ(m_backend.calls, (std::vector<RecordedCall>{ { "CreateBackendContext", 5 } }));
    }

    // Create's refusals: null arguments, and any callback the effect uses missing or a scratch
    // buffer of size 0, before any backend call.
    TEST_F(LumZup1Test, CreateRefusesIncompleteInterfaces)
    {
        EXPECT_EQ(lumZup1ContextCreate(nullptr, nullptr), LUM_ERROR_INVALID_POINTER);
        EXPECT_EQ(lumZup1ContextCreate(m_context.get(), nullptr), LUM_ERROR_INVALID_POINTER);
        struct Case
        {
            const char* what;
            void (*spoil)(LumInterface&);
        };
        // Each entry spoils one thing in an otherwise complete interface, so the refusal can be
        // put down to that alone. Lambdas without captures convert to the plain function pointer
        // in the struct.
        const Case cases[] = {
            { "no capabilities", [](LumInterface& i) { i.fpGetDeviceCapabilities = nullptr; } },
            { "no context creation", [](LumInterface& i) { i.fpCreateBackendContext = nullptr; } },
            { "no context destruction", [](LumInterface& i) { i.fpDestroyBackendContext = nullptr; } },
            { "zero-sized scratch", [](LumInterface& i) { i.scratchBufferSize = 0; } },
            { "no resource creation", [](LumInterface& i) { i.fpCreateResource = nullptr; } },
            { "no pipeline creation", [](LumInterface& i) { i.fpCreatePipeline = nullptr; } },
            { "no job scheduling", [](LumInterface& i) { i.fpScheduleGpuJob = nullptr; } },
            { "no unregistration", [](LumInterface& i) { i.fpUnregisterResources = nullptr; } },
        };
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.what);
            LumZup1ContextDescription d = Description(LUM_ZUP1_ENABLE_KSHP);
            c.spoil(d.backendInterface);
            // The pattern stands in for uninitialised memory: create has to zero the block even
            // when it refuses. TearDown depends on that, since it destroys this same block and
            // 0xAB bytes would not read as a context that was never created.
            std::memset(m_context.get(), 0xAB, sizeof(LumZup1Context));
            EXPECT_EQ(lumZup1ContextCreate(m_context.get(), &d), LUM_ERROR_INCOMPLETE_INTERFACE);
            EXPECT_EQ(m_backend.calls, std::vector<RecordedCall>{});
            const LumZup1Context zeroed = {};
            EXPECT_EQ(std::memcmp(m_context.get(), &zeroed, sizeof(zeroed)), 0) << "the block is zeroed";
        }
    }

    TEST(LumZup1Quality, RatiosAndRenderResolutions)
    {
        struct Case
        {
            // A plain integer, so that values outside the enumeration such as 4 can be listed; the
            // loop casts them.
            uint32_t     mode;
            float        ratio;
            LumErrorCode result;
            uint32_t     render[2]; // of 1920 x 1080
        };
        // 1080 / 1.3 = 830.77 and 1920 / 1.7 = 1129.4: truncated, not rounded.
        const Case cases[] = {
            { LUM_ZUP1_QUALITY_MODE_ULTRA_QUALITY, 1.3f, LUM_OK, { 1476, 830 } },
            { LUM_ZUP1_QUALITY_MODE_QUALITY, 1.5f, LUM_OK, { 1280, 720 } },
            { LUM_ZUP1_QUALITY_MODE_BALANCED, 1.7f, LUM_OK, { 1129, 635 } },
            { LUM_ZUP1_QUALITY_MODE_PERFORMANCE, 2.0f, LUM_OK, { 960, 540 } },
            { 4, 0.0f, LUM_ERROR_INVALID_ENUM, { 7, 7 } },
            { 0xFFFFFFFFu, 0.0f, LUM_ERROR_INVALID_ENUM, { 7, 7 } },
        };
        for (const Case& c : cases)
        {
            SCOPED_TRACE("mode " + std::to_string(c.mode));
            const LumZup1QualityMode mode = static_cast<LumZup1QualityMode>(c.mode);
            EXPECT_EQ(lumZup1GetUpscaleRatioFromQualityMode(mode), c.ratio);
            // 7 marks an untouched output: an invalid mode must leave both sizes as they were,
            // while a valid one overwrites them. The ratio for an invalid mode is 0, so a caller
            // that divides by it has to check first.
            uint32_t width = 7, height = 7;
            EXPECT_EQ(lumZup1GetRenderResolutionFromQualityMode(&width, &height, 1920, 1080, mode), c.result);
            EXPECT_EQ(width, c.render[0]);
            EXPECT_EQ(height, c.render[1]);
        }
        uint32_t size = 0;
        // One null pointer is enough for the refusal, whichever of the two it is.
        EXPECT_EQ(lumZup1GetRenderResolutionFromQualityMode(nullptr, &size, 1920, 1080, LUM_ZUP1_QUALITY_MODE_QUALITY), LUM_ERROR_INVALID_POINTER);
        EXPECT_EQ(lumZup1GetRenderResolutionFromQualityMode(&size, nullptr, 1920, 1080, LUM_ZUP1_QUALITY_MODE_QUALITY), LUM_ERROR_INVALID_POINTER);
    }
}
