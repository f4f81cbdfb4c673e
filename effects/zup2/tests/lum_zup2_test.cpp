// The temporal upscaler's host side through the recording backend: the resources, tables and
// pipelines of create, the release of exactly what it made, the jobs, groups, aliases and
// constants of dispatch over several frames, the reactive-mask paths, the validation messages,
// and the jitter and quality functions.

#include "lum_effect_test_helpers.h"
#include "lum_recording_interface.h"
#include "lum_shader_blob.h"
#include "lum_zup2.h"
#include "zup2_context_private.h"

#include "core/math/projection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace
{
    using lumora::test::RecordedCall;
    using lumora::test::RecordingInterface;
    namespace zup2 = lumora::zup2;

    // Constant blocks are recorded as raw 32-bit words, so float fields are read back through
    // their bit pattern, without any numeric conversion.
    float AsFloat(uint32_t bits) { return std::bit_cast<float>(bits); }

    // Default flag set of Description(). It goes together with the camera planes in Dispatch():
    // with inverted infinite depth cameraNear is FLT_MAX and cameraFar holds the near plane, so a
    // test that changes the depth flags and looks at depth or messages has to set both planes as
    // well.
    constexpr uint32_t kModuleFlags = LUM_ZUP2_ENABLE_HDR_INPUT | LUM_ZUP2_ENABLE_AUTO_EXPOSURE | LUM_ZUP2_ENABLE_DEPTH_INVERTED |
                                      LUM_ZUP2_ENABLE_DEPTH_INFINITE;

    // Builds the pipeline state with the shader's binding names for one pass and option set. The
    // creation hook hands it to the effect, and the binding test walks it directly without a
    // context.
    LumPipelineState ReflectedPipeline(uint32_t pass, uint32_t options) { return lumora::test::ReflectedPipeline(LUM_EFFECT_ZUP2, pass, options); }

    // One successful resource creation as the hook saw it. The description is copied shallowly, so
    // its name and initData pointers need not outlive the creation call; tests read the deep
    // copies in name and initData instead.
    struct CreatedResource
    {
        LumCreateResourceDescription create;
        std::u16string               name;
        std::vector<uint8_t>         initData;
        // Backend index written to the out parameter. Bindings, clears and releases are compared
        // with this number, not with the effect's own resource identifier.
        LumResourceInternal          index;
    };

    // One pipeline creation reduced to the values the tests compare. The label is copied into a
    // string because the description is only borrowed during the call.
    struct CreatedPipeline
    {
        uint32_t       pass;
        uint32_t       options;
        std::u16string label;
        uint32_t       samplerCount;
        uint32_t       constantCount;
    };

    // What the wrapped callbacks below see and do; reset by each test's fixture.
    struct Hooks
    {
        // The recorder's own callbacks, saved by SetUp() before the wrappers replace them, so that
        // each wrapper can still forward to the recorder.
        LumCreatePipelineFunc        recordPipeline = nullptr;
        LumCreateResourceFunc        recordResource = nullptr;
        std::vector<CreatedResource> resources;
        std::vector<CreatedPipeline> pipelines;
        // Zero-based, and compared with the number of resources recorded so far. The value 16 lets
        // sixteen creations through and refuses the seventeenth; -1 matches no count, so nothing
        // is refused.
        int                          failResource = -1;   // position in the creation order
        std::u16string               renameBinding;        // a storage binding to misspell
        std::vector<std::pair<uint32_t, std::wstring>> messages;
    };
    // The hooks are plain function pointers and the message callback receives nothing but a type
    // and a text, so what they record has to live at namespace scope. One instance serves each
    // test in turn.
    Hooks g_hooks;

    // Lets the recorder log the call first, then overwrites its result with a reflected pipeline,
    // because the effect resolves bindings by name and needs the real binding tables. The
    // recorder's return code is not passed on; the hook reports success itself.
    LumErrorCode CreatePipeline(LumInterface* backend, LumEffect effect, uint32_t pass, uint32_t options,
                                const LumPipelineDescription* description, uint32_t contextId, LumPipelineState* out)
    {
        g_hooks.recordPipeline(backend, effect, pass, options, description, contextId, out);
        g_hooks.pipelines.push_back({ pass, options, std::u16string(description->name), static_cast<uint32_t>(description->samplerCount),
                                      description->rootConstantCount });
        *out = ReflectedPipeline(pass, options);
        // Overwrites the first character of the chosen storage binding, so rw_new_locks becomes
        // xw_new_locks. This must happen after the reflected state has been assigned to the
        // output, or the assignment would undo it. Sampled bindings are left alone.
        for (uint32_t i = 0; i < out->uavTextureCount; ++i)
            if (std::u16string(out->uavTextureBindings[i].name) == g_hooks.renameBinding)
                out->uavTextureBindings[i].name[0] = u'x';
        return LUM_OK;
    }

    // Forwards to the recorder and keeps a copy of what was asked for, or refuses the call when
    // the position chosen in failResource is reached.
    LumErrorCode CreateResource(LumInterface* backend, const LumCreateResourceDescription* description, uint32_t contextId,
                                LumResourceInternal* out)
    {
        // The check comes before any recording, so a refused call adds no entry and allots no
        // index. As the count then stays at the same value, a further creation attempt would be
        // refused too.
        if (static_cast<int>(g_hooks.resources.size()) == g_hooks.failResource)
            return LUM_ERROR_OUT_OF_MEMORY;
        // The recorder has to run before the entry is stored, since it writes the index that the
        // entry copies from the out parameter.
        const LumErrorCode recorded = g_hooks.recordResource(backend, description, contextId, out);
        // A null initData pointer gives an empty vector, which the table test reads as zero
        // initial bytes. Otherwise the bytes are copied now, while the caller's buffer is certain
        // to be alive.
        const auto*        bytes    = static_cast<const uint8_t*>(description->initData);
        g_hooks.resources.push_back({ *description, description->name,
                                      bytes != nullptr ? std::vector<uint8_t>(bytes, bytes + description->initDataSize) : std::vector<uint8_t>{},
                                      *out });
        return recorded;
    }

    // Keeps type and text in arrival order, so tests can compare the whole list and notice an
    // extra message as well as an absent one.
    void RecordMessage(uint32_t type, const wchar_t* message) { g_hooks.messages.emplace_back(type, message); }

    // Fixture that couples one context to a recording backend whose two creation callbacks are
    // wrapped. A typical test calls Create(), then RunFrame() for each frame, and then inspects
    // m_backend.jobs, m_backend.calls and g_hooks before the next RunFrame() clears the first two.
    class LumZup2Test : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            // The hooks are reset first, and the recorder's callbacks are saved before they are
            // replaced. Saving them after the replacement would store the wrappers themselves, and
            // each would then call itself without end.
            g_hooks                                = {};
            g_hooks.recordPipeline                 = m_backend.Interface().fpCreatePipeline;
            g_hooks.recordResource                 = m_backend.Interface().fpCreateResource;
            m_backend.Interface().fpCreatePipeline = &CreatePipeline;
            m_backend.Interface().fpCreateResource = &CreateResource;
            m_backend.Interface().device           = &m_backend;
            // Lane counts of 8 to 8 keep the Lanczos table and wave64 options off, while half
            // precision is reported as available. Tests of other devices overwrite this before
            // they create a context, because the options are chosen at creation.
            m_backend.capabilities                 = { LUM_SHADER_MODEL_5_1, 8, 8, true, false };
        }

        // Runs after each test, including those that never created a context or have already
        // destroyed it. It therefore relies on destroy returning LUM_OK for a value-initialised
        // and for an already destroyed context.
        void TearDown() override { EXPECT_EQ(lumZup2ContextDestroy(m_context.get()), LUM_OK); }

        // A description for 1280 x 720 rendered to 1920 x 1080, a ratio of 1.5 on each axis. The
        // expected group counts, mip sizes and jitter lengths of the tests follow from these
        // sizes.
        LumZup2ContextDescription Description(uint32_t flags = kModuleFlags)
        {
            LumZup2ContextDescription d = {};
            d.flags                     = flags;
            d.maxRenderSize[0]          = 1280;
            d.maxRenderSize[1]          = 720;
            d.displaySize[0]            = 1920;
            d.displaySize[1]            = 1080;
            // The interface is copied by value with the wrapped callbacks in it, so a change made
            // to m_backend.Interface() after this call does not reach the description.
            d.backendInterface          = m_backend.Interface();
            d.fpMessage                 = &RecordMessage;
            return d;
        }

        // Creates the fixture's context and drops the creation calls, so later checks see only
        // what follows. The ASSERT leaves just this helper on failure, not the calling test.
        // m_backend.jobs is not cleared here.
        void Create(const LumZup2ContextDescription& d)
        {
            ASSERT_EQ(lumZup2ContextCreate(m_context.get(), &d), LUM_OK);
            m_backend.calls.clear();
        }

        // Wraps a number as the resource pointer of a 2D texture with one slice and one mip. The
        // handle only has to be non-null and distinct from the others; the tests give each input
        // its own.
        static LumResource Texture(uintptr_t handle, uint32_t width, uint32_t height, LumSurfaceFormat format)
        {
            LumResource r = {};
            r.resource    = reinterpret_cast<void*>(handle);
            r.description = { LUM_RESOURCE_TYPE_TEXTURE2D, format, width, height, 1, 1, 0, 0 };
            return r;
        }

        // A frame as the render module sends it: inverted infinite depth, render-size motion vectors.
        static LumZup2DispatchDescription Dispatch(uint32_t width = 1280, uint32_t height = 720)
        {
            LumZup2DispatchDescription d = {};
            d.commandList                = reinterpret_cast<LumCommandList>(0x77);
            // The textures keep their full size whatever width and height are passed. A smaller
            // render size therefore means rendering into part of the inputs, and 0 x 0 makes the
            // effect fall back to the colour texture's 1280 x 720.
            d.color                      = Texture(0x1000, 1280, 720, LUM_SURFACE_FORMAT_R16G16B16A16_FLOAT);
            d.depth                      = Texture(0x2000, 1280, 720, LUM_SURFACE_FORMAT_R32_FLOAT);
            d.motionVectors              = Texture(0x3000, 1280, 720, LUM_SURFACE_FORMAT_R16G16_FLOAT);
            d.output                     = Texture(0x4000, 1920, 1080, LUM_SURFACE_FORMAT_R16G16B16A16_FLOAT);
            // Scale equal to the render size, so the constant the effect derives comes out as
            // exactly 1.0: 1280 / 1280 or, for a 960-wide frame, 960 / 960. With a zero render
            // size the scale is zero too.
            d.motionVectorScale[0]       = static_cast<float>(width);
            d.motionVectorScale[1]       = static_cast<float>(height);
            d.renderSize[0]              = width;
            d.renderSize[1]              = height;
            d.enableSharpening           = true;
            d.sharpness                  = 0.8f;
            // Milliseconds; the constants carry seconds, so 16 ms is expected there as 0.016.
            d.frameTimeDelta             = 16.6f;
            d.preExposure                = 1.0f;
            // With inverted depth the two planes trade places: cameraFar is the near plane at 0.1,
            // and cameraNear is the far plane, where FLT_MAX stands for infinity.
            d.cameraNear                 = FLT_MAX;
            d.cameraFar                  = 0.1f;
            d.cameraFovAngleVertical     = 1.0f;
            return d;
        }

        // The index create returned for a resource identifier.
        LumResourceInternal IndexOf(uint32_t id) const
        {
            // Returns the first match. g_hooks.resources is not emptied when a context is
            // destroyed, so in a test that creates several contexts this gives the index from the
            // earliest one.
            for (const CreatedResource& r : g_hooks.resources)
                if (r.create.id == id)
                    return r.index;
            // A failed lookup marks the test as failed but lets it go on; -1 then makes the
            // comparison that asked for it fail as well.
            ADD_FAILURE() << "no resource with id " << id;
            return -1;
        }

        // For identifiers the current test has created: the iterator found is dereferenced
        // directly, without a check for the end of the list.
        const CreatedResource& ResourceOf(uint32_t id) const
        {
            return *std::find_if(g_hooks.resources.begin(), g_hooks.resources.end(), [id](const CreatedResource& r) { return r.create.id == id; });
        }

        // Jobs of one type in scheduling order. The pointers refer to objects owned by
        // m_backend.jobs, so they are valid only until the next RunFrame() or an explicit clear of
        // that list.
        std::vector<const LumGpuJobDescription*> JobsOf(LumGpuJobType type) const
        {
            std::vector<const LumGpuJobDescription*> found;
            for (const auto& job : m_backend.jobs)
                if (job->jobType == type)
                    found.push_back(job.get());
            return found;
        }

        // The reflected pipelines carry 0x100 plus the pass number as their handle, so subtracting
        // the offset tells which pass a recorded job runs.
        static uint32_t PassOf(const LumComputeJobDescription& job)
        {
            return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(job.pipeline.pipeline) - 0x100);
        }

        // First compute job of the pass in the recorded list, or null when the pass was not
        // scheduled. Some tests use the null result to show that a pass was left out.
        const LumComputeJobDescription* ComputeJob(uint32_t pass) const
        {
            for (const auto& job : m_backend.jobs)
                if (job->jobType == LUM_GPU_JOB_COMPUTE && PassOf(job->computeJobDescriptor) == pass)
                    return &job->computeJobDescriptor;
            return nullptr;
        }

        // The backend index a job binds under a name (sampled or storage).
        static LumResourceInternal Bound(const LumComputeJobDescription& job, const std::u16string& name)
        {
            // The name and index arrays of a job run in parallel: slot i of one belongs to slot i
            // of the other, up to the count in the pipeline state. Sampled slots are searched
            // before storage slots.
            for (uint32_t i = 0; i < job.pipeline.srvTextureCount; ++i)
                if (name == job.srvTextureNames[i])
                    return job.srvTextures[i];
            for (uint32_t i = 0; i < job.pipeline.uavTextureCount; ++i)
                if (name == job.uavTextureNames[i])
                    return job.uavTextures[i];
            ADD_FAILURE() << "nothing bound as the name asked";
            return -1;
        }

        // Finds a constant block by its shader name. The result refers to memory inside the job,
        // so it must not be used after the job list has been cleared.
        static const LumConstantBuffer& Block(const LumComputeJobDescription& job, const std::u16string& name)
        {
            for (uint32_t i = 0; i < job.pipeline.constCount; ++i)
                if (name == job.cbNames[i])
                    return job.cbs[i];
            // Block 0 is returned after the failure only because a reference has to refer to
            // something; the test has already been marked as failed.
            ADD_FAILURE() << "no such constant block";
            return job.cbs[0];
        }

        // cbZUP2 of the frame's first pass that reads it.
        zup2::MainConstants MainConstants() const
        {
            // The type needs its namespace here because inside the class the bare name means this
            // method. The block starts as zeros and stays so when the pass was not scheduled.
            zup2::MainConstants constants = {};
            const LumComputeJobDescription* job = ComputeJob(LUM_ZUP2_PASS_RECON_PREV_DEPTH);
            // Copies the block out of the job's word array, so the returned value outlives the job
            // and can still be compared after another frame has run.
            if (job != nullptr)
                std::memcpy(&constants, Block(*job, u"cbZUP2").data, sizeof(constants));
            return constants;
        }

        // Dispatches one frame that must succeed, and clears the recorded jobs and calls
        // beforehand so that they describe this frame alone. Any pointer or reference taken from
        // an earlier frame's jobs is dead afterwards.
        void RunFrame(const LumZup2DispatchDescription& d)
        {
            m_backend.jobs.clear();
            m_backend.calls.clear();
            ASSERT_EQ(lumZup2ContextDispatch(m_context.get(), &d), LUM_OK);
        }

        RecordingInterface              m_backend;
        // Value-initialised, since tests also dispatch and destroy it before any create and expect
        // defined results. It is declared after the backend and so destroyed before it.
        std::unique_ptr<LumZup2Context> m_context = std::make_unique<LumZup2Context>();
    };

    // The 27 internal resources in their order with their descriptions: render-size ones at
    // 1280 x 720, display-size ones at 1920 x 1080, the exposure chain at half the render size
    // with a full chain asked for, and the five with initial data.
    TEST_F(LumZup2Test, CreateMakesTheInternalResourcesInTableOrder)
    {
        Create(Description());
        struct Expected
        {
            // Resource identifier, not the position in the table. The two halves of a ping-pong
            // pair have neighbouring identifiers, such as 21 and 22, which the frame tests rely on
            // when they add 0 or 1 to the first.
            uint32_t         id;
            const char16_t*  name;
            LumSurfaceFormat format;
            uint32_t         width, height;
            LumResourceUsage usage;
            uint32_t         mips;
            // Bytes of tightly packed initial data: 128 texels of 2 bytes give 256, 16 x 16 texels
            // of 2 bytes give 512, and one R32G32 texel gives 8. Zero means that no data is
            // passed.
            uint32_t         initBytes;
        };
        // Three usages occur: storage only, storage that can also be a render target, and
        // read-only for the tables and defaults that no pass writes. The last is zero and also
        // decides the expected initial state below.
        constexpr LumResourceUsage UAV = LUM_RESOURCE_USAGE_UAV, RT = LUM_RESOURCE_USAGE_RENDERTARGET | LUM_RESOURCE_USAGE_UAV, RO = 0;
        const Expected expected[] = {
            { 14, u"ZUP2_PreparedInputColor", LUM_SURFACE_FORMAT_R16G16B16A16_FLOAT, 1280, 720, UAV, 1, 0 },
            { 8, u"ZUP2_ReconstructedPrevNearestDepth", LUM_SURFACE_FORMAT_R32_UINT, 1280, 720, UAV, 1, 0 },
            { 53, u"ZUP2_InternalDilatedVelocity1", LUM_SURFACE_FORMAT_R16G16_FLOAT, 1280, 720, RT, 1, 0 },
            { 54, u"ZUP2_InternalDilatedVelocity2", LUM_SURFACE_FORMAT_R16G16_FLOAT, 1280, 720, RT, 1, 0 },
            { 10, u"ZUP2_DilatedDepth", LUM_SURFACE_FORMAT_R32_FLOAT, 1280, 720, RT, 1, 0 },
            { 21, u"ZUP2_LockStatus1", LUM_SURFACE_FORMAT_R16G16_FLOAT, 1920, 1080, RT, 1, 0 },
            { 22, u"ZUP2_LockStatus2", LUM_SURFACE_FORMAT_R16G16_FLOAT, 1920, 1080, RT, 1, 0 },
            { 57, u"ZUP2_LockInputLuma", LUM_SURFACE_FORMAT_R16_FLOAT, 1280, 720, UAV, 1, 0 },
            { 13, u"ZUP2_NewLocks", LUM_SURFACE_FORMAT_R8_UNORM, 1920, 1080, UAV, 1, 0 },
            { 23, u"ZUP2_InternalUpscaled1", LUM_SURFACE_FORMAT_R16G16B16A16_FLOAT, 1920, 1080, RT, 1, 0 },
            { 24, u"ZUP2_InternalUpscaled2", LUM_SURFACE_FORMAT_R16G16B16A16_FLOAT, 1920, 1080, RT, 1, 0 },
            { 29, u"ZUP2_ExposureMips", LUM_SURFACE_FORMAT_R16_FLOAT, 640, 360, UAV, 0, 0 },
            { 55, u"ZUP2_LumaHistory1", LUM_SURFACE_FORMAT_R8G8B8A8_UNORM, 1920, 1080, RT, 1, 0 },
            { 56, u"ZUP2_LumaHistory2", LUM_SURFACE_FORMAT_R8G8B8A8_UNORM, 1920, 1080, RT, 1, 0 },
            { 18, u"ZUP2_DwnAtomicCounter", LUM_SURFACE_FORMAT_R32_UINT, 1, 1, UAV, 1, 4 },
            { 28, u"ZUP2_DilatedReactiveMasks", LUM_SURFACE_FORMAT_R8G8_UNORM, 1280, 720, UAV, 1, 0 },
            { 17, u"ZUP2_LanczosLutData", LUM_SURFACE_FORMAT_R16_SNORM, 128, 1, RO, 1, 256 },
            { 25, u"ZUP2_DefaultReactiviyMask", LUM_SURFACE_FORMAT_R8_UNORM, 1, 1, RO, 1, 1 },
            { 27, u"ZUP2_MaximumUpsampleBias", LUM_SURFACE_FORMAT_R16_SNORM, 16, 16, RO, 1, 512 },
            { 42, u"ZUP2_DefaultExposure", LUM_SURFACE_FORMAT_R32G32_FLOAT, 1, 1, RO, 1, 8 },
            { 43, u"ZUP2_AutoExposure", LUM_SURFACE_FORMAT_R32G32_FLOAT, 1, 1, UAV, 1, 0 },
            { 44, u"ZUP2_AutoReactive", LUM_SURFACE_FORMAT_R8_UNORM, 1280, 720, UAV, 1, 0 },
            { 45, u"ZUP2_AutoComposition", LUM_SURFACE_FORMAT_R8_UNORM, 1280, 720, UAV, 1, 0 },
            { 48, u"ZUP2_PrevPreAlpha0", LUM_SURFACE_FORMAT_R11G11B10_FLOAT, 1280, 720, UAV, 1, 0 },
            { 49, u"ZUP2_PrevPostAlpha0", LUM_SURFACE_FORMAT_R11G11B10_FLOAT, 1280, 720, UAV, 1, 0 },
            { 50, u"ZUP2_PrevPreAlpha1", LUM_SURFACE_FORMAT_R11G11B10_FLOAT, 1280, 720, UAV, 1, 0 },
            { 51, u"ZUP2_PrevPostAlpha1", LUM_SURFACE_FORMAT_R11G11B10_FLOAT, 1280, 720, UAV, 1, 0 },
        };
        // The row count must match before the loop, as the loop indexes both lists with the same
        // number.
        ASSERT_EQ(g_hooks.resources.size(), std::size(expected));
        for (size_t i = 0; i < std::size(expected); ++i)
        {
            const Expected&        e = expected[i];
            const CreatedResource& r = g_hooks.resources[i];
            // The trace counts from 1, so "resource 17" is entry 16 of the table, the Lanczos
            // table.
            SCOPED_TRACE("resource " + std::to_string(i + 1));
            EXPECT_EQ(r.create.id, e.id);
            EXPECT_EQ(r.name, e.name);
            EXPECT_EQ(r.create.heapType, LUM_HEAP_TYPE_DEFAULT);
            const LumResourceDescription want = { LUM_RESOURCE_TYPE_TEXTURE2D, e.format, e.width, e.height, 1, e.mips, LUM_RESOURCE_FLAGS_NONE, e.usage };
            // One comparison covers type, format, size, depth, mip count, flags and usage
            // together; the trace tells which resource differs.
            EXPECT_EQ(std::memcmp(&r.create.resourceDescription, &want, sizeof(want)), 0);
            // Read-only textures have to start out readable by compute shaders, while the others
            // start as storage because a pass or a clear writes them.
            EXPECT_EQ(r.create.initialState, e.usage == RO ? LUM_RESOURCE_STATE_COMPUTE_READ : LUM_RESOURCE_STATE_UNORDERED_ACCESS);
            EXPECT_EQ(r.initData.size(), e.initBytes);
            // Identifiers 17 and 27 are the two look-up tables, whose contents the next test
            // checks. The other initial data must be zero bytes, and for a resource without data
            // the check holds trivially on an empty vector.
            if (e.id != 17 && e.id != 27)
            {
                EXPECT_TRUE(std::all_of(r.initData.begin(), r.initData.end(), [](uint8_t b) { return b == 0; }));
            }
        }
    }

    // The look-up tables as their textures receive them: the Lanczos-2 kernel over [0, 2] and
    // the halved upsample bias, at the values a double-precision evaluation gives.
    TEST_F(LumZup2Test, LookUpTablesHoldTheKernelAndTheHalvedBias)
    {
        Create(Description());
        // Reinterprets the captured bytes as signed 16-bit texels. Copying them avoids reading a
        // byte buffer through a pointer of another type.
        const auto words = [](const CreatedResource& r) {
            std::vector<int16_t> values(r.initData.size() / 2);
            std::memcpy(values.data(), r.initData.data(), r.initData.size());
            return values;
        };
        const std::vector<int16_t> lanczos = words(ResourceOf(17));
        ASSERT_EQ(lanczos.size(), 128u);
        // Sample i lies at x = 2 i / 127 and is scaled by 32767. Entry 0 is the kernel's peak of
        // 1. Entry 32 lies at x = 0.504, where sinc(x) sinc(x / 2) is about 0.5677, which gives
        // 18601. Entry 64 is just past x = 1, where the kernel has turned slightly negative.
        EXPECT_EQ(lanczos[0], 32767);
        EXPECT_NEAR(lanczos[32], 18601, 1);
        EXPECT_NEAR(lanczos[64], -162, 1);
        EXPECT_NEAR(lanczos[127], 0, 1);
        const auto minimum = std::min_element(lanczos.begin(), lanczos.end());
        // The position of the lowest value fixes the spacing of the samples: entry 82 is x =
        // 1.291, where the negative lobe is deepest, at about -0.0864.
        EXPECT_EQ(minimum - lanczos.begin(), 82);
        EXPECT_NEAR(*minimum, -2832, 1);

        const std::vector<int16_t> bias = words(ResourceOf(27));
        ASSERT_EQ(bias.size(), 256u);
        // A signed normalised texel cannot hold more than 1.0, so the table stores half the bias:
        // 2.0 becomes 32767, and 1.319 becomes 0.6595 x 32767 = 21610.
        EXPECT_EQ(bias[0], 32767);            // 2.0
        EXPECT_NEAR(bias[255], 21610, 1);     // 1.319
        EXPECT_NEAR(bias[11], 30735, 1);      // row 0, 1.876
        // The table has 16 entries a row, so 11 * 16 is column 0 of row 11, the mirror of column
        // 11 in row 0.
        EXPECT_EQ(bias[11], bias[11 * 16]);   // symmetric
    }

    // The options of each pipeline in creation order, from the flags and the device: half
    // precision everywhere but the sharpening pass, the Lanczos table and wave64 only for 32 to
    // 64 lanes (wave64 from shader model 6.6 on), 0x20 on the sharpening accumulation.
    TEST_F(LumZup2Test, PipelinesAreCreatedInOrderWithTheirOptions)
    {
        struct Case
        {
            // Text for the trace, so a failure names the device and flag set it came from.
            const char*           what;
            uint32_t              flags;
            LumDeviceCapabilities capabilities;
            // What the rows show of the bits: 0x4 is there without any flags and goes away with
            // display-size motion vectors, 0x8 comes with jitter cancellation, 0x1 needs 32 to 64
            // lanes, and 0x40 needs shader model 6.6 on top of that.
            uint32_t              base; // options of the passes without half precision
            uint32_t              half;
        };
        const Case cases[] = {
            { "the render module on lavapipe", kModuleFlags, { LUM_SHADER_MODEL_5_1, 8, 8, true, false }, 0x16, 0x80 },
            { "no fp16", kModuleFlags, { LUM_SHADER_MODEL_5_1, 8, 8, false, false }, 0x16, 0 },
            { "32 to 64 lanes at 6.6", 0, { LUM_SHADER_MODEL_6_6, 32, 64, false, false }, 0x1 | 0x40 | 0x4, 0 },
            { "32 to 64 lanes at shader model 0", 0, { LUM_SHADER_MODEL_5_1, 32, 64, true, false }, 0x1 | 0x4, 0x80 },
            { "display-size and jittered motion vectors", LUM_ZUP2_ENABLE_DISPLAY_RESOLUTION_MOTION_VECTORS |
                  LUM_ZUP2_ENABLE_MOTION_VECTORS_JITTER_CANCELLATION, { LUM_SHADER_MODEL_5_1, 8, 8, false, false }, 0x8, 0 },
        };
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.what);
            // The list is emptied for each case because the hook appends across contexts. The
            // capabilities have to be in place before the create below, which picks the options
            // from them.
            g_hooks.pipelines.clear();
            m_backend.capabilities            = c.capabilities;
            const LumZup2ContextDescription d = Description(c.flags);
            ASSERT_EQ(lumZup2ContextCreate(m_context.get(), &d), LUM_OK);
            const uint32_t h = c.half;
            // In the first case most passes expect 0x16 | 0x80 = 0x96, the sharpening pass 0x16,
            // and the sharpening accumulation 0x96 | 0x20 = 0xB6. The last number counts constant
            // blocks; the passes with two are those for which other tests look up cbDWN, cbKSHP or
            // cbGenerateReactive, or their generator counterpart.
            const std::vector<std::tuple<uint32_t, std::u16string, uint32_t, uint32_t>> want = {
                { LUM_ZUP2_PASS_LUM_PYRAMID, u"ZUP2-LUM_PYRAMID", c.base | h, 2 },
                { LUM_ZUP2_PASS_KSHP, u"ZUP2-KSHP", c.base, 2 },
                { LUM_ZUP2_PASS_GEN_REACTIVE, u"ZUP2-GEN_REACTIVE", c.base | h, 2 },
                { LUM_ZUP2_PASS_TCR_AUTOGENERATE, u"ZUP2-TCR_AUTOGENERATE", c.base | h, 2 },
                { LUM_ZUP2_PASS_DEPTH_CLIP, u"ZUP2-DEPTH_CLIP", c.base | h, 1 },
                { LUM_ZUP2_PASS_RECON_PREV_DEPTH, u"ZUP2-RECON_PREV_DEPTH", c.base | h, 1 },
                { LUM_ZUP2_PASS_LOCK, u"ZUP2-LOCK", c.base | h, 1 },
                { LUM_ZUP2_PASS_ACCUMULATE, u"ZUP2-ACCUMULATE", c.base | h, 1 },
                { LUM_ZUP2_PASS_ACCUM_SHARP, u"ZUP2-ACCUM_SHARP", c.base | 0x20 | h, 1 },
            };
            // Checked first so that the loop cannot index past the end when fewer pipelines were
            // created.
            ASSERT_EQ(g_hooks.pipelines.size(), want.size());
            for (size_t i = 0; i < want.size(); ++i)
            {
                const CreatedPipeline& p = g_hooks.pipelines[i];
                EXPECT_EQ(std::make_tuple(p.pass, p.label, p.options, p.constantCount), want[i]) << "pipeline " << i;
                EXPECT_EQ(p.samplerCount, 2u);
            }
            // Each case ends with a destroy, so the next create starts from an empty context;
            // TearDown() then destroys the last one a second time.
            EXPECT_EQ(lumZup2ContextDestroy(m_context.get()), LUM_OK);
        }
    }

    // Every binding of every pass, in every permutation the effect can ask for, names a table
    // entry; a misspelt name refuses the context instead of leaving a binding on nothing.
    TEST_F(LumZup2Test, EveryShaderBindingResolvesAndAMissRefusesTheContext)
    {
        // Runs through the 256 combinations of the eight option bits, of which 0x80 is the
        // highest. It works on reflected pipelines directly, so no context is created for each
        // combination.
        for (uint32_t options = 0; options < 0x100; ++options)
        {
            for (uint32_t pass = 0; pass < LUM_ZUP2_PASS_COUNT; ++pass)
            {
                LumPipelineState pipeline = ReflectedPipeline(pass, options);
                // Patching fills resourceIdentifier in each binding by looking its shader name up
                // in the table; the loops below read the results from the same pipeline object.
                ASSERT_EQ(PatchResourceBindings(&pipeline, zup2::kBindingNames), LUM_OK) << "pass " << pass << " options " << options;
                // Resolving alone is not enough: an identifier also has to lie below the number of
                // resources, and for constant blocks below the number of blocks.
                for (uint32_t i = 0; i < pipeline.srvTextureCount; ++i)
                    ASSERT_LT(pipeline.srvTextureBindings[i].resourceIdentifier, zup2::kResourceIdCount);
                for (uint32_t i = 0; i < pipeline.uavTextureCount; ++i)
                    ASSERT_LT(pipeline.uavTextureBindings[i].resourceIdentifier, zup2::kResourceIdCount);
                for (uint32_t i = 0; i < pipeline.constCount; ++i)
                    ASSERT_LT(pipeline.constantBufferBindings[i].resourceIdentifier, zup2::kConstantBlockCount);
            }
        }

        // The name must be set before the create, because the hook applies it while the pipelines
        // are being made. The refused context must afterwards behave like one that was never
        // created, which the dispatch shows.
        g_hooks.renameBinding             = u"rw_new_locks";
        const LumZup2ContextDescription d = Description();
        EXPECT_EQ(lumZup2ContextCreate(m_context.get(), &d), LUM_ERROR_INVALID_ARGUMENT);
        const LumZup2DispatchDescription frame = Dispatch();
        EXPECT_EQ(lumZup2ContextDispatch(m_context.get(), &frame), LUM_ERROR_NULL_DEVICE);
    }

    // Destroy releases the pipelines, then the five upload copies (the index after each
    // resource with initial data), then each created resource once; nothing else, no index 0,
    // even after dispatches have pointed the aliased entries at created resources.
    TEST_F(LumZup2Test, DestroyReleasesExactlyWhatCreateMadeOnce)
    {
        // Two frames, so that both ping-pong halves have been the current one before the destroy.
        Create(Description());
        RunFrame(Dispatch());
        RunFrame(Dispatch());
        // Drops the calls of the second frame, leaving only those of the destroy to be examined.
        m_backend.calls.clear();
        ASSERT_EQ(lumZup2ContextDestroy(m_context.get()), LUM_OK);

        std::vector<LumResourceInternal> released;
        size_t                           pipelines = 0;
        for (const RecordedCall& call : m_backend.calls)
        {
            if (call.name == "DestroyResource")
                released.push_back(static_cast<LumResourceInternal>(call.argument));
            // Adds 1 for each matching call. The total must be 9, one for each pipeline in the
            // creation test.
            pipelines += call.name == "DestroyPipeline";
        }
        EXPECT_EQ(pipelines, 9u);
        std::vector<LumResourceInternal> expected;
        // These are the resources with initial data, listed in creation order, because the release
        // order is compared too. The recorder gives the upload copy the index right after its
        // resource.
        for (uint32_t owner : { 18u, 17u, 25u, 27u, 42u })
            expected.push_back(IndexOf(owner) + 1);
        for (const CreatedResource& r : g_hooks.resources)
            expected.push_back(r.index);
        EXPECT_EQ(released, expected);
        // 27 resources and 5 upload copies make 32 distinct indices; a double release would make
        // the set smaller than the list.
        EXPECT_EQ(std::set<LumResourceInternal>(released.begin(), released.end()).size(), 32u);
        // The backend context must go last, after everything that was created through it.
        EXPECT_EQ(m_backend.calls.back(), (RecordedCall{ "DestroyBackendContext", 0 }));

        m_backend.calls.clear();
        // Destroying again must succeed without touching the backend; TearDown() relies on the
        // same behaviour.
        EXPECT_EQ(lumZup2ContextDestroy(m_context.get()), LUM_OK);
        EXPECT_TRUE(m_backend.calls.empty()) << "a second destroy releases nothing";
    }

    // A creation that fails part-way refuses to dispatch and leaves what it made for destroy,
    // which releases just that.
    TEST_F(LumZup2Test, DestroyAfterAFailedCreateReleasesThePartMade)
    {
        // Position 16 is the seventeenth creation. The sixteen before it include one with initial
        // data, the atomic counter, so destroy has one upload copy and sixteen resources to
        // release.
        g_hooks.failResource              = 16; // the Lanczos table: after the atomic counter and its upload
        const LumZup2ContextDescription d = Description();
        EXPECT_EQ(lumZup2ContextCreate(m_context.get(), &d), LUM_ERROR_OUT_OF_MEMORY);
        m_backend.calls.clear();
        const LumZup2DispatchDescription frame = Dispatch();
        EXPECT_EQ(lumZup2ContextDispatch(m_context.get(), &frame), LUM_ERROR_NULL_DEVICE) << "no pipelines to dispatch";
        // The refusal has to come before the first backend call, so that a half-made context
        // registers and schedules nothing.
        EXPECT_TRUE(m_backend.calls.empty());
        ASSERT_EQ(lumZup2ContextDestroy(m_context.get()), LUM_OK);
        // The same order as a full destroy, with the upload copy first, then the resources as
        // created and the backend context last. No DestroyPipeline call is expected, since
        // creation stopped before the pipelines.
        std::vector<RecordedCall> expected = { { "DestroyResource", IndexOf(18) + 1 } };
        for (const CreatedResource& r : g_hooks.resources)
            expected.push_back({ "DestroyResource", r.index });
        expected.push_back({ "DestroyBackendContext", 0 });
        EXPECT_EQ(m_backend.calls, expected);
    }

    // Three frames at 1280 x 720 -> 1920 x 1080 with sharpening: the first clears what the passes
    // read before writing (both lock halves, the prepared colour, the previous-depth scatter
    // target and the new locks), then the reset clears; every frame the passes in order with
    // their groups, and the ping-pong halves swap each frame.
    TEST_F(LumZup2Test, ThreeFramesScheduleClearsPassesAndPingPongHalves)
    {
        Create(Description());
        // Three frames run the halves as 0, 1, 0, which shows both the swap and the return to the
        // first arrangement.
        for (uint32_t frame = 0; frame < 3; ++frame)
        {
            SCOPED_TRACE("frame " + std::to_string(frame));
            RunFrame(Dispatch());
            std::vector<std::pair<LumResourceInternal, std::vector<float>>> clears;
            for (const LumGpuJobDescription* job : JobsOf(LUM_GPU_JOB_CLEAR_FLOAT))
            {
                const auto& c = job->clearJobDescriptor;
                clears.push_back({ c.target, { c.color[0], c.color[1], c.color[2], c.color[3] } });
            }
            // Nine clears on the first frame: five for contents read before they are written, then
            // four for the reset that a first frame implies. Lock half 21 is in both groups, so it
            // appears twice. The lists are compared in order.
            const std::vector<float> zero = { 0, 0, 0, 0 };
            if (frame == 0)
            {
                const decltype(clears) expected = {
                    { IndexOf(21), zero }, { IndexOf(22), zero }, { IndexOf(14), zero }, { IndexOf(8), zero }, { IndexOf(13), zero },
                    { IndexOf(21), zero }, { IndexOf(23), zero }, { IndexOf(29), zero }, { IndexOf(43), { -1.0f, 1e8f, 0, 0 } },
                };
                EXPECT_EQ(clears, expected);
            }
            else
            {
                EXPECT_TRUE(clears.empty());
            }

            std::vector<std::tuple<uint32_t, uint32_t, uint32_t>> passes;
            for (const LumGpuJobDescription* job : JobsOf(LUM_GPU_JOB_COMPUTE))
            {
                const auto& c = job->computeJobDescriptor;
                EXPECT_EQ(c.dimensions[2], 1u);
                passes.emplace_back(PassOf(c), c.dimensions[0], c.dimensions[1]);
            }
            // Group counts are sizes divided by the pixels a group covers, rounded up. At 8 pixels
            // 1280 x 720 gives 160 x 90 and 1920 x 1080 gives 240 x 135. The sharpening pass
            // covers 16, so 1080 / 16 = 67.5 becomes 68, and the pyramid covers 64, so 720 / 64 =
            // 11.25 becomes 12.
            const decltype(passes) order = { { LUM_ZUP2_PASS_LUM_PYRAMID, 20, 12 }, { LUM_ZUP2_PASS_RECON_PREV_DEPTH, 160, 90 },
                                             { LUM_ZUP2_PASS_DEPTH_CLIP, 160, 90 },  { LUM_ZUP2_PASS_LOCK, 160, 90 },
                                             { LUM_ZUP2_PASS_ACCUM_SHARP, 240, 135 }, { LUM_ZUP2_PASS_KSHP, 120, 68 } };
            EXPECT_EQ(passes, order);

            // Accumulation reads the current half and writes the other, which is the current half
            // of the next frame. Frame 0 reads 23 and writes 24, frame 1 reads 24 and writes 23.
            // The lock status and the luma history follow the same pattern.
            const uint32_t cur = frame & 1, prev = cur ^ 1;
            const auto&    accumulate = *ComputeJob(LUM_ZUP2_PASS_ACCUM_SHARP);
            EXPECT_EQ(Bound(accumulate, u"r_internal_upscaled_color"), IndexOf(23 + cur));
            EXPECT_EQ(Bound(accumulate, u"rw_internal_upscaled_color"), IndexOf(23 + prev));
            EXPECT_EQ(Bound(accumulate, u"r_lock_status"), IndexOf(21 + cur));
            EXPECT_EQ(Bound(accumulate, u"rw_lock_status"), IndexOf(21 + prev));
            EXPECT_EQ(Bound(accumulate, u"r_luma_history"), IndexOf(55 + cur));
            EXPECT_EQ(Bound(accumulate, u"rw_luma_history"), IndexOf(55 + prev));
            // Dilated motion vectors turn the other way: the reconstruction pass writes the
            // current half, and accumulation reads it in the same frame. Depth clip takes the
            // other half as the previous frame's vectors.
            EXPECT_EQ(Bound(accumulate, u"r_dilated_motion_vectors"), IndexOf(53 + cur));
            EXPECT_EQ(Bound(accumulate, u"r_input_exposure"), IndexOf(43)) << "auto exposure";
            // Sharpening must read the half that accumulation has just written, not the one it
            // read from, or the output would lag a frame behind.
            EXPECT_EQ(Bound(*ComputeJob(LUM_ZUP2_PASS_KSHP), u"r_kshp_input"), IndexOf(23 + prev));
            EXPECT_EQ(Bound(*ComputeJob(LUM_ZUP2_PASS_DEPTH_CLIP), u"r_previous_dilated_motion_vectors"), IndexOf(53 + prev));
            EXPECT_EQ(Bound(*ComputeJob(LUM_ZUP2_PASS_DEPTH_CLIP), u"r_reactive_mask"), IndexOf(25)) << "default reactivity";
            EXPECT_EQ(Bound(*ComputeJob(LUM_ZUP2_PASS_RECON_PREV_DEPTH), u"rw_dilated_motion_vectors"), IndexOf(53 + cur));

            const auto& pyramid = *ComputeJob(LUM_ZUP2_PASS_LUM_PYRAMID);
            // Two storage bindings share the one exposure texture and differ only in the mip they
            // address, 4 and 5, so the recorded mip of each slot matters as much as its index.
            EXPECT_EQ(Bound(pyramid, u"rw_img_mip_shading_change"), IndexOf(29));
            EXPECT_EQ(Bound(pyramid, u"rw_img_mip_5"), IndexOf(29));
            EXPECT_EQ(std::vector<uint32_t>(pyramid.uavTextureMips, pyramid.uavTextureMips + 4), (std::vector<uint32_t>{ 0, 4, 5, 0 }));
            const LumConstantBuffer& dwn = Block(pyramid, u"cbDWN");
            EXPECT_EQ(dwn.num32BitEntries, 6u);
            // 10 is floor(log2(1280)), the mip count taken from the larger side, and 240 is the 20
            // x 12 groups. Two zero offsets and the render size follow.
            EXPECT_EQ(std::vector<uint32_t>(dwn.data, dwn.data + 6), (std::vector<uint32_t>{ 10, 240, 0, 0, 1280, 720 }));

            const zup2::MainConstants constants = MainConstants();
            EXPECT_EQ(Block(pyramid, u"cbZUP2").num32BitEntries, 31u);
            EXPECT_EQ(constants.frameIndex, static_cast<int32_t>(frame));
            // Mip 4 of the 640 x 360 chain: 640 / 16 = 40, and 360 / 16 = 22.5 is cut to 22.
            EXPECT_EQ(constants.lumaMipDimensions[0], 40);
            EXPECT_EQ(constants.lumaMipDimensions[1], 22);
            EXPECT_EQ(constants.lumaMipLevelToUse, 4);
            // Eight phases times the square of the upscale ratio: 8 x 1.5 x 1.5 = 18.
            EXPECT_EQ(constants.jitterSequenceLength, 18.0f);

            // The jobs refer to the registered inputs by index, so these may be dropped only after
            // the jobs have been executed on the same command list, 0x77 here.
            const std::vector<RecordedCall> tail(m_backend.calls.end() - 2, m_backend.calls.end());
            EXPECT_EQ(tail, (std::vector<RecordedCall>{ { "ExecuteGpuJobs", 0x77 }, { "UnregisterResources", 0x77 } }));
        }

        // Without sharpening the plain accumulation writes the output.
        LumZup2DispatchDescription plain = Dispatch();
        // The choice is made for each frame, so the same context can switch from one accumulation
        // pass to the other without being created again.
        plain.enableSharpening           = false;
        RunFrame(plain);
        ASSERT_NE(ComputeJob(LUM_ZUP2_PASS_ACCUMULATE), nullptr);
        EXPECT_EQ(ComputeJob(LUM_ZUP2_PASS_KSHP), nullptr);
        EXPECT_EQ(Bound(*ComputeJob(LUM_ZUP2_PASS_ACCUMULATE), u"rw_upscaled_output"), 60) << "the registered output";
    }

    // A reset clears the current halves, the exposure chain and the auto exposure, and restarts
    // the frame counter; the jitter sequence length walks one step a frame to a new ratio.
    TEST_F(LumZup2Test, ResetAndRatioChangesRestartAndWalkTheCounters)
    {
        Create(Description());
        RunFrame(Dispatch());
        RunFrame(Dispatch()); // cur = 1
        // A reset restarts the frame counter but not the alternation of the halves, which goes on
        // with each dispatch. The second reset therefore clears 22 and 24 rather than 21 and 23.
        LumZup2DispatchDescription reset = Dispatch();
        reset.reset                      = true;
        RunFrame(reset); // cur = 0 again
        RunFrame(reset); // cur = 1
        // The second colour component is kept because it tells the auto exposure clear, with 1e8,
        // from the zero clears. Only four clears are expected, as the extra ones of a first frame
        // do not come back with a reset.
        std::vector<std::pair<LumResourceInternal, float>> clears;
        for (const LumGpuJobDescription* job : JobsOf(LUM_GPU_JOB_CLEAR_FLOAT))
            clears.push_back({ job->clearJobDescriptor.target, job->clearJobDescriptor.color[1] });
        EXPECT_EQ(clears, (decltype(clears){ { IndexOf(22), 0.0f }, { IndexOf(24), 0.0f }, { IndexOf(29), 0.0f }, { IndexOf(43), 1e8f } }));
        EXPECT_EQ(MainConstants().frameIndex, 0);

        // At 960 x 540 the ratio is 2, so the target is 8 x 4 = 32. From 18 the length takes 14
        // frames, 19 to 32, to get there, and the last two of the 16 frames show that it stays.
        std::vector<float> lengths;
        for (int frame = 0; frame < 16; ++frame)
        {
            RunFrame(Dispatch(960, 540));
            lengths.push_back(MainConstants().jitterSequenceLength);
        }
        std::vector<float> expected;
        for (int length = 19; length <= 32; ++length)
            expected.push_back(static_cast<float>(length));
        expected.push_back(32.0f);
        expected.push_back(32.0f);
        EXPECT_EQ(lengths, expected);
        // The last reset frame had index 0, so the sixteenth frame after it has index 16.
        EXPECT_EQ(MainConstants().frameIndex, 16);
    }

    // A zero render size takes the colour's size for every size-derived value: no 2^26-group
    // pyramid, no log2(0) mip count, no zero aspect. A colour of no size is refused with nothing
    // registered or scheduled.
    TEST_F(LumZup2Test, ZeroRenderSizeUsesTheColourSizeEverywhere)
    {
        // The debug flag is on because the zero size must still be reported as a warning although
        // the frame runs.
        Create(Description(kModuleFlags | LUM_ZUP2_ENABLE_DEBUG_CHECKING));
        RunFrame(Dispatch(0, 0));
        const auto& pyramid = *ComputeJob(LUM_ZUP2_PASS_LUM_PYRAMID);
        EXPECT_EQ(pyramid.dimensions[0], 20u);
        EXPECT_EQ(pyramid.dimensions[1], 12u);
        const LumConstantBuffer& dwn = Block(pyramid, u"cbDWN");
        EXPECT_EQ(std::vector<uint32_t>(dwn.data, dwn.data + 6), (std::vector<uint32_t>{ 10, 240, 0, 0, 1280, 720 }));
        const zup2::MainConstants constants = MainConstants();
        EXPECT_EQ(constants.renderSize[0], 1280);
        EXPECT_EQ(constants.renderSize[1], 720);
        EXPECT_EQ(constants.jitterSequenceLength, 18.0f);
        // The horizontal half-angle term is the aspect ratio times tan(fov / 2): 1.7778 x tan(0.5)
        // = 1.7778 x 0.5463 = 0.9712. The aspect ratio has to come from the substituted size,
        // since 0 / 0 has no value.
        EXPECT_NEAR(constants.deviceToViewDepth[2], 1280.0f / 720.0f * std::tan(0.5f), 1e-6f);
        EXPECT_NEAR(constants.tanHalfFov, 1280.0f / 720.0f * std::tan(0.5f), 1e-5f);
        // Searched for rather than compared as a whole list, because Dispatch(0, 0) also gives a
        // zero motion-vector scale and so more than one message.
        EXPECT_NE(std::find(g_hooks.messages.begin(), g_hooks.messages.end(),
                            std::make_pair(uint32_t(LUM_ZUP2_MESSAGE_TYPE_WARNING), std::wstring(L"renderSize contains zero dimension"))),
                  g_hooks.messages.end());

        LumZup2DispatchDescription empty = Dispatch(0, 0);
        // Only the width is zero while the height stays 720: one zero side is enough for a
        // refusal.
        empty.color.description.width    = 0;
        m_backend.calls.clear();
        m_backend.jobs.clear();
        EXPECT_EQ(lumZup2ContextDispatch(m_context.get(), &empty), LUM_ERROR_INVALID_ARGUMENT);
        EXPECT_TRUE(m_backend.jobs.empty());
        EXPECT_TRUE(std::none_of(m_backend.calls.begin(), m_backend.calls.end(), [](const RecordedCall& c) { return c.name == "RegisterResource"; }));
    }

    // The refusals of dispatch and of the reactive-mask generator.
    TEST_F(LumZup2Test, DispatchRefusals)
    {
        // The zero render size would be acceptable on a created context; here the absence of a
        // device has to be what is reported.
        LumZup2DispatchDescription d = Dispatch(0, 0);
        EXPECT_EQ(lumZup2ContextDispatch(m_context.get(), &d), LUM_ERROR_NULL_DEVICE) << "not created";
        d = Dispatch();
        Create(Description());
        EXPECT_EQ(lumZup2ContextDispatch(nullptr, &d), LUM_ERROR_INVALID_POINTER);
        EXPECT_EQ(lumZup2ContextDispatch(m_context.get(), nullptr), LUM_ERROR_INVALID_POINTER);
        // One pixel above the maximum width of 1280, the smallest step that must be refused.
        d.renderSize[0] = 1281;
        EXPECT_EQ(lumZup2ContextDispatch(m_context.get(), &d), LUM_ERROR_OUT_OF_RANGE);
        // The limit applies to the size after the fallback: the zero render size takes the
        // colour's width of 1920, which exceeds 1280.
        LumZup2DispatchDescription large = Dispatch(0, 0);
        large.color.description.width    = 1920;
        EXPECT_EQ(lumZup2ContextDispatch(m_context.get(), &large), LUM_ERROR_OUT_OF_RANGE) << "a colour larger than the context";
        EXPECT_TRUE(m_backend.jobs.empty());

        // Zero-initialised, so the command list is null; this is refused although the context
        // itself is valid.
        LumZup2GenerateReactiveDescription g = {};
        EXPECT_EQ(lumZup2ContextGenerateReactiveMask(m_context.get(), &g), LUM_ERROR_INVALID_POINTER) << "no command list";
        EXPECT_EQ(lumZup2ContextGenerateReactiveMask(nullptr, &g), LUM_ERROR_INVALID_POINTER);

        // A second context is used so that the fixture's one stays created and TearDown() can
        // destroy it as usual.
        LumZup2ContextDescription incomplete = Description();
        incomplete.backendInterface.fpScheduleGpuJob = nullptr;
        std::unique_ptr<LumZup2Context> other = std::make_unique<LumZup2Context>();
        EXPECT_EQ(lumZup2ContextCreate(other.get(), &incomplete), LUM_ERROR_INCOMPLETE_INTERFACE);
        EXPECT_EQ(lumZup2ContextCreate(other.get(), nullptr), LUM_ERROR_INVALID_POINTER);
        EXPECT_EQ(lumZup2ContextDestroy(nullptr), LUM_ERROR_INVALID_POINTER);
    }

    // The device-to-view-depth terms: applying e1 / (d - e0) to the device depth of each depth
    // set-up gives back the view depth. Inverted infinite depth is checked against the
    // framework's own projection (the set-up the render module uses); the others against the
    // [0, 1] device depth the terms assume (the framework's non-inverted projection is [-1, 1]).
    TEST_F(LumZup2Test, DeviceToViewDepthTermsInvertEachDepthSetUp)
    {
        // These have to be constexpr: the lambdas below use them without capturing, and only
        // lambdas without captures convert to the function pointers stored in the table.
        constexpr double n = 0.1, f = 1000.0;
        struct Case
        {
            const char* what;
            uint32_t    flags;
            float       cameraNear, cameraFar;
            // Device depth for a view depth z under the set-up. For the finite case z = n gives 0
            // and z = f gives 1; inverted swaps the two ends.
            double      (*device)(double z);
            double      tolerance; // finite set-ups lose precision where float device depth nears 1
        };
        const Case cases[] = {
            { "finite", 0, float(n), float(f), [](double z) { return f / (f - n) * (1.0 - n / z); }, 1e-3 },
            { "infinite", LUM_ZUP2_ENABLE_DEPTH_INFINITE, float(n), FLT_MAX, [](double z) { return 1.0 - n / z; }, 1e-4 },
            { "inverted", LUM_ZUP2_ENABLE_DEPTH_INVERTED, float(f), float(n), [](double z) { return n * (f - z) / (z * (f - n)); }, 1e-3 },
            { "inverted infinite", LUM_ZUP2_ENABLE_DEPTH_INVERTED | LUM_ZUP2_ENABLE_DEPTH_INFINITE, FLT_MAX, float(n),
              [](double z) {
                  // The point sits at -z because the camera looks down the negative z axis.
                  // Dividing clip z by clip w gives the device depth.
                  const vessra::Vec4 clip = vessra::Perspective(1.0f, 16.0f / 9.0f, float(n), float(f), true) * vessra::Vec4{ 0.0f, 0.0f, -float(z), 1.0f };
                  return double(clip.z) / double(clip.w);
              },
              1e-4 },
        };
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.what);
            // Depth flags are fixed at creation, so each case needs its own context, destroyed at
            // the end of the loop body.
            const LumZup2ContextDescription description = Description(c.flags);
            ASSERT_EQ(lumZup2ContextCreate(m_context.get(), &description), LUM_OK);
            LumZup2DispatchDescription d = Dispatch();
            d.cameraNear                 = c.cameraNear;
            d.cameraFar                  = c.cameraFar;
            RunFrame(d);
            const zup2::MainConstants constants = MainConstants();
            for (double z : { n, 2 * n, 10.0, 1000.0 })
            {
                // Undoes the projection with the constants the frame delivered. For inverted
                // infinite depth at z = 10, d = 0.1 / 10 = 0.01; with terms near 0 and 0.1 the
                // result is 0.1 / 0.01 = 10.
                const double view = constants.deviceToViewDepth[1] / (c.device(z) - constants.deviceToViewDepth[0]);
                // The 2^-23 guard of the infinite terms (it keeps d = 0 finite) adds 2^-23 z / n.
                const double guard = (c.flags & LUM_ZUP2_ENABLE_DEPTH_INFINITE) != 0 ? std::exp2(-23.0) * z / n : 0.0;
                // The ratio is compared so that the tolerance is relative at every depth. The
                // guard matters at z = 1000, where 2^-23 x 10000 is about 0.0012, well above the
                // 1e-4 allowed for rounding.
                EXPECT_NEAR(view / z, 1.0, c.tolerance + guard) << "view depth " << z;
            }
            EXPECT_EQ(lumZup2ContextDestroy(m_context.get()), LUM_OK);
        }
    }

    // The per-frame constants the caller's values map to: jitter, motion-vector scale against
    // render or display size, jitter cancellation from the previous jitter, pre-exposure (0 taken
    // as 1, with a warning rather than an error), time, the sharpening words and the
    // autogeneration block.
    TEST_F(LumZup2Test, FrameConstantsFollowTheDescription)
    {
        Create(Description(kModuleFlags | LUM_ZUP2_ENABLE_MOTION_VECTORS_JITTER_CANCELLATION | LUM_ZUP2_ENABLE_DEBUG_CHECKING));
        // The first frame only supplies the previous values, a jitter of 0.25 and -0.125 and a
        // pre-exposure of 2. The assertions look at the second frame.
        LumZup2DispatchDescription d = Dispatch(960, 540);
        d.jitterOffset[0]            = 0.25f;
        d.jitterOffset[1]            = -0.125f;
        d.preExposure                = 2.0f;
        d.frameTimeDelta             = 2500.0f;
        RunFrame(d);
        d.jitterOffset[0]     = -0.25f;
        d.preExposure         = 0.0f;
        d.frameTimeDelta      = 16.0f;
        d.viewSpaceToMetersFactor = 0.5f;
        // Cleared between the frames, so the list compared below holds only what the second frame
        // reported.
        g_hooks.messages.clear();
        RunFrame(d);
        const zup2::MainConstants c = MainConstants();
        EXPECT_EQ(c.jitter[0], -0.25f);
        EXPECT_EQ(c.motionVectorScale[0], 1.0f);
        EXPECT_EQ(c.motionVectorScale[1], 1.0f);
        // Render size over display size, 960 / 1920.
        EXPECT_EQ(c.downscaleFactor[0], 0.5f);
        // Previous jitter minus current jitter over the render size: (0.25 - -0.25) / 960. The
        // vertical jitter did not change between the frames, so its term is 0.
        EXPECT_EQ(c.motionVectorJitterCancellation[0], 0.5f / 960.0f);
        EXPECT_EQ(c.motionVectorJitterCancellation[1], 0.0f);
        // The zero is replaced by 1 before use, while the previous frame's 2.0 is carried over
        // unchanged.
        EXPECT_EQ(c.preExposure, 1.0f);
        EXPECT_EQ(c.previousFramePreExposure, 2.0f);
        EXPECT_EQ(c.deltaTime, 0.016f);
        EXPECT_EQ(c.viewSpaceToMetersFactor, 0.5f);
        EXPECT_EQ(c.dynamicResChangeFactor, 0.0f);
        EXPECT_EQ(g_hooks.messages,
                  (decltype(g_hooks.messages){ { LUM_ZUP2_MESSAGE_TYPE_WARNING, L"preExposure provided as 0.0f which is invalid" } }));

        // Sharpness 0.8: 2^-0.4 as a float and as two truncated halves.
        const LumConstantBuffer& kshp = Block(*ComputeJob(LUM_ZUP2_PASS_KSHP), u"cbKSHP");
        // The sharpening strength is 2 to the power of -(2 - 2 x sharpness), here 2^-(2 - 1.6) =
        // 2^-0.4 = 0.757858.
        const float              v    = std::exp2(-0.4f);
        EXPECT_EQ(kshp.data[0], std::bit_cast<uint32_t>(v));
        const uint32_t half = kshp.data[1] & 0xFFFF;
        // Both 16-bit halves of the second word hold the same half-precision value.
        EXPECT_EQ(kshp.data[1] >> 16, half);
        EXPECT_EQ(half, 0x3A10u) << "0.7578125, the half just below 0.757858";
        EXPECT_EQ(kshp.data[2] | kshp.data[3], 0u);

        // Over the sharpness range the packed half truncates: at or below the value, the next half above it.
        for (int step = 0; step <= 20; ++step)
        {
            // From 0 to 1 in steps of 0.05, so the strength runs from 2^-2 = 0.25 up to 1. Each
            // step needs its own frame, and the block is fetched again because the earlier job is
            // gone.
            d.sharpness = float(step) / 20.0f;
            RunFrame(d);
            const LumConstantBuffer& words = Block(*ComputeJob(LUM_ZUP2_PASS_KSHP), u"cbKSHP");
            const float    value = AsFloat(words.data[0]);
            const uint16_t bits  = uint16_t(words.data[1]);
            EXPECT_EQ(value, std::exp2(-(2.0f - 2.0f * d.sharpness)));
            // Positive half-precision values are ordered like their bit patterns, so bits + 1 is
            // the next larger one. The value must lie in between; an exact one such as 0.5 at
            // sharpness 0.5 meets the lower bound with equality.
            EXPECT_LE(float(std::bit_cast<_Float16>(bits)), value) << "sharpness " << d.sharpness;
            EXPECT_GT(float(std::bit_cast<_Float16>(uint16_t(bits + 1))), value) << "sharpness " << d.sharpness;
        }

        // Display-size motion vectors are scaled by the display size.
        EXPECT_EQ(lumZup2ContextDestroy(m_context.get()), LUM_OK);
        Create(Description(LUM_ZUP2_ENABLE_DISPLAY_RESOLUTION_MOTION_VECTORS));
        // 1920 over the display width gives 1.0; dividing by the render width of 960 would give
        // 2.0, so the result shows which size was used.
        d.motionVectorScale[0] = 1920.0f;
        RunFrame(d);
        EXPECT_EQ(MainConstants().motionVectorScale[0], 1.0f);
        EXPECT_EQ(MainConstants().motionVectorJitterCancellation[0], 0.0f) << "left alone without the flag";
        EXPECT_EQ(MainConstants().viewSpaceToMetersFactor, 0.5f);
    }

    // Autogeneration runs first and the passes after it read the generated masks; the separate
    // generator writes the caller's mask and leaves the context's own auto-reactive entry as it was.
    TEST_F(LumZup2Test, ReactiveMaskPaths)
    {
        Create(Description());
        LumZup2DispatchDescription d = Dispatch();
        // A caller's mask is given as well, so the bindings checked below show that the generated
        // masks take its place.
        d.enableAutoReactive         = true;
        d.colorOpaqueOnly            = Texture(0x5000, 1280, 720, LUM_SURFACE_FORMAT_R16G16B16A16_FLOAT);
        d.reactive                   = Texture(0x6000, 1280, 720, LUM_SURFACE_FORMAT_R8_UNORM);
        d.autoTcThreshold            = 0.05f;
        d.autoTcScale                = 1.0f;
        d.autoReactiveScale          = 5.0f;
        d.autoReactiveMax            = 0.9f;
        RunFrame(d);
        const auto compute = JobsOf(LUM_GPU_JOB_COMPUTE);
        ASSERT_FALSE(compute.empty());
        const LumComputeJobDescription& tcr = compute.front()->computeJobDescriptor;
        ASSERT_EQ(PassOf(tcr), uint32_t(LUM_ZUP2_PASS_TCR_AUTOGENERATE));
        EXPECT_EQ(tcr.dimensions[0], 160u);
        // The first two outputs are the generated reactive and composition masks. The other two
        // store this frame's colours in half 1 while half 0, read as the previous colours, stays
        // intact.
        EXPECT_EQ(std::vector<LumResourceInternal>(tcr.uavTextures, tcr.uavTextures + 4),
                  (std::vector<LumResourceInternal>{ IndexOf(44), IndexOf(45), IndexOf(50), IndexOf(51) }));
        EXPECT_EQ(Bound(tcr, u"r_input_prev_color_pre_alpha"), IndexOf(48));
        const LumConstantBuffer& block = Block(tcr, u"cbGenerateReactive");
        // Word order in the block: threshold, scale, reactive scale, reactive maximum. It does not
        // follow from the names, so a change to the shader's block has to be made here too.
        EXPECT_EQ(std::vector<float>({ AsFloat(block.data[0]), AsFloat(block.data[1]), AsFloat(block.data[2]), AsFloat(block.data[3]) }),
                  (std::vector<float>{ 0.05f, 1.0f, 5.0f, 0.9f }));
        EXPECT_EQ(Bound(*ComputeJob(LUM_ZUP2_PASS_DEPTH_CLIP), u"r_reactive_mask"), IndexOf(44));
        EXPECT_EQ(Bound(*ComputeJob(LUM_ZUP2_PASS_DEPTH_CLIP), u"r_transparency_and_composition_mask"), IndexOf(45));

        LumZup2GenerateReactiveDescription g = {};
        // A command list of its own, so the unregister call at the end can be told from one of the
        // frame.
        g.commandList                        = reinterpret_cast<LumCommandList>(0x78);
        g.colorOpaqueOnly                    = d.colorOpaqueOnly;
        g.colorPreUpscale                    = d.color;
        g.outReactive                        = Texture(0x7000, 1280, 720, LUM_SURFACE_FORMAT_R8_UNORM);
        // Smaller than the textures and not a multiple of 8 vertically: 1000 / 8 = 125, and 500 /
        // 8 = 62.5 rounds up to 63 groups.
        g.renderSize[0]                      = 1000;
        g.renderSize[1]                      = 500;
        g.scale                              = 2.0f;
        g.threshold                          = 0.25f;
        g.binaryValue                        = 0.75f;
        // An arbitrary value that must reach the shader block unchanged.
        g.flags                              = 13;
        // Cleared by hand because the generator does not go through RunFrame(); otherwise the
        // single-job check would count the frame's jobs.
        m_backend.jobs.clear();
        m_backend.calls.clear();
        ASSERT_EQ(lumZup2ContextGenerateReactiveMask(m_context.get(), &g), LUM_OK);
        ASSERT_EQ(m_backend.jobs.size(), 1u);
        const LumComputeJobDescription& generator = m_backend.jobs[0]->computeJobDescriptor;
        EXPECT_EQ(PassOf(generator), uint32_t(LUM_ZUP2_PASS_GEN_REACTIVE));
        EXPECT_EQ(generator.dimensions[0], 125u);
        EXPECT_EQ(generator.dimensions[1], 63u);
        EXPECT_EQ(Bound(generator, u"rw_output_autoreactive"), 61) << "the third registration";
        const LumConstantBuffer& words = Block(generator, u"cbGenerateReactive");
        // The whole block of 16 words is uploaded: three floats, the flags, and zeros for the
        // rest.
        EXPECT_EQ(words.num32BitEntries, 16u);
        EXPECT_EQ(std::vector<uint32_t>(words.data, words.data + 16),
                  (std::vector<uint32_t>{ std::bit_cast<uint32_t>(2.0f), std::bit_cast<uint32_t>(0.25f), std::bit_cast<uint32_t>(0.75f), 13, 0, 0,
                                          0, 0, 0, 0, 0, 0, 0, 0, 0, 0 }));
        EXPECT_EQ(m_backend.calls.back(), (RecordedCall{ "UnregisterResources", 0x78 }));

        RunFrame(d);
        // The generator temporarily binds the caller's mask where the context has its own. If that
        // were not undone, this frame would write the generated mask to the caller's texture.
        EXPECT_EQ(JobsOf(LUM_GPU_JOB_COMPUTE).front()->computeJobDescriptor.uavTextures[0], IndexOf(44)) << "restored";
    }

    // Each finding of the debug checks with its type and text; a description as the render
    // module sends it gives none, and without the flag nothing is checked.
    TEST_F(LumZup2Test, ValidationReportsEachFinding)
    {
        using Mutate = void (*)(LumZup2DispatchDescription&);
        struct Case
        {
            uint32_t       flags;
            // Changes a sound description into one with a single finding. Captureless lambdas
            // convert to this pointer type.
            Mutate         mutate;
            uint32_t       type;
            const wchar_t* message;
        };
        constexpr uint32_t E = LUM_ZUP2_MESSAGE_TYPE_ERROR, W = LUM_ZUP2_MESSAGE_TYPE_WARNING;
        // Both use ordinary finite depth; they differ in auto exposure, which decides whether a
        // supplied exposure texture is worth a warning.
        constexpr uint32_t normal = LUM_ZUP2_ENABLE_AUTO_EXPOSURE, plain = 0;
        // Each row must trigger exactly one message, since the whole list is compared. The numbers
        // sit just beyond a limit and clear of the others: 1300 exceeds the maximum width of 1280,
        // 3.2 exceeds pi, and a near plane of 0.1 stays above 0.075 where only the plane order is
        // under test. For the exposure resource any non-null pointer will do.
        const Case cases[] = {
            { kModuleFlags, [](LumZup2DispatchDescription& d) { d.commandList = nullptr; }, E, L"commandList is null" },
            { kModuleFlags, [](LumZup2DispatchDescription& d) { d.color.resource = nullptr; }, E, L"color resource is null" },
            { kModuleFlags, [](LumZup2DispatchDescription& d) { d.depth.resource = nullptr; }, E, L"depth resource is null" },
            { kModuleFlags, [](LumZup2DispatchDescription& d) { d.motionVectors.resource = nullptr; }, E, L"motionVectors resource is null" },
            { kModuleFlags, [](LumZup2DispatchDescription& d) { d.exposure.resource = &d; }, W,
              L"exposure resource provided, however auto exposure flag is present" },
            { kModuleFlags, [](LumZup2DispatchDescription& d) { d.output.resource = nullptr; }, E, L"output resource is null" },
            { kModuleFlags, [](LumZup2DispatchDescription& d) { d.jitterOffset[1] = -1.5f; }, W,
              L"jitterOffset contains value outside of expected range [-1.0, 1.0]" },
            { kModuleFlags, [](LumZup2DispatchDescription& d) { d.motionVectorScale[0] = 1300.0f; }, W,
              L"motionVectorScale contains scale value greater than maxRenderSize" },
            { kModuleFlags, [](LumZup2DispatchDescription& d) { d.motionVectorScale[1] = 0.0f; }, W, L"motionVectorScale contains zero scale value" },
            { kModuleFlags, [](LumZup2DispatchDescription& d) { d.renderSize[1] = 0; }, W, L"renderSize contains zero dimension" },
            { kModuleFlags, [](LumZup2DispatchDescription& d) { d.sharpness = 1.5f; }, W,
              L"sharpness contains value outside of expected range [0.0, 1.0]" },
            { kModuleFlags, [](LumZup2DispatchDescription& d) { d.frameTimeDelta = 0.016f; }, W,
              L"frameTimeDelta is less than 1.0f - this value should be milliseconds (~16.6f for 60fps)" },
            { kModuleFlags, [](LumZup2DispatchDescription& d) { d.preExposure = 0.0f; }, W, L"preExposure provided as 0.0f which is invalid" },
            { LUM_ZUP2_ENABLE_DEPTH_INVERTED, [](LumZup2DispatchDescription& d) { d.cameraNear = 0.05f; d.cameraFar = 0.1f; }, W,
              L"LUM_ZUP2_ENABLE_DEPTH_INVERTED flag is present yet cameraNear is less than cameraFar" },
            { kModuleFlags, [](LumZup2DispatchDescription& d) { d.cameraNear = 1000.0f; }, W,
              L"LUM_ZUP2_ENABLE_DEPTH_INFINITE and LUM_ZUP2_ENABLE_DEPTH_INVERTED present, yet cameraNear != FLT_MAX" },
            { kModuleFlags, [](LumZup2DispatchDescription& d) { d.cameraFar = 0.05f; }, W,
              L"cameraFar is the near plane with LUM_ZUP2_ENABLE_DEPTH_INVERTED and is below 0.075: depth precision suffers, "
              L"with or without LUM_ZUP2_ENABLE_DEPTH_INFINITE" },
            { normal, [](LumZup2DispatchDescription& d) { d.cameraNear = 2.0f; d.cameraFar = 1.0f; }, W,
              L"cameraNear is greater than cameraFar in non-inverted-depth context" },
            { normal | LUM_ZUP2_ENABLE_DEPTH_INFINITE, [](LumZup2DispatchDescription& d) { d.cameraNear = 0.1f; d.cameraFar = 1000.0f; }, W,
              L"LUM_ZUP2_ENABLE_DEPTH_INFINITE present without LUM_ZUP2_ENABLE_DEPTH_INVERTED, yet cameraFar != FLT_MAX" },
            { normal, [](LumZup2DispatchDescription& d) { d.cameraNear = 0.01f; d.cameraFar = 1000.0f; }, W,
              L"cameraNear is the near plane without LUM_ZUP2_ENABLE_DEPTH_INVERTED and is below 0.075: depth precision "
              L"suffers, with or without LUM_ZUP2_ENABLE_DEPTH_INFINITE" },
            { kModuleFlags, [](LumZup2DispatchDescription& d) { d.cameraFovAngleVertical = 0.0f; }, E,
              L"cameraFovAngleVertical is 0.0f - this value should be > 0.0f" },
            { kModuleFlags, [](LumZup2DispatchDescription& d) { d.cameraFovAngleVertical = 3.2f; }, E,
              L"cameraFovAngleVertical is greater than 180 degrees/PI" },
            { plain, [](LumZup2DispatchDescription& d) { d.exposure.resource = &d; d.cameraNear = 0.1f; d.cameraFar = 1000.0f; }, 0, nullptr },
        };
        for (const Case& c : cases)
        {
            // The wide message is narrowed character by character for the trace, which works
            // because the texts are plain ASCII.
            SCOPED_TRACE(c.message != nullptr ? std::string(c.message, c.message + std::wcslen(c.message)) : "no finding");
            const LumZup2ContextDescription description = Description(c.flags | LUM_ZUP2_ENABLE_DEBUG_CHECKING);
            ASSERT_EQ(lumZup2ContextCreate(m_context.get(), &description), LUM_OK);
            const bool                 inverted = (c.flags & LUM_ZUP2_ENABLE_DEPTH_INVERTED) != 0;
            const bool                 infinite = (c.flags & LUM_ZUP2_ENABLE_DEPTH_INFINITE) != 0;
            LumZup2DispatchDescription d        = Dispatch();
            // Planes that fit the case's flags: inverted swaps near and far, and infinite puts
            // FLT_MAX in whichever one is the far plane. Without this the baseline frame would
            // already produce a warning.
            d.cameraNear = inverted ? (infinite ? FLT_MAX : 1000.0f) : 0.1f;
            d.cameraFar  = inverted ? 0.1f : (infinite ? FLT_MAX : 1000.0f);
            g_hooks.messages.clear();
            // The unchanged description runs first and must be silent, so a message after the
            // mutation can only come from the mutation.
            RunFrame(d);
            EXPECT_TRUE(g_hooks.messages.empty()) << "a sound description";
            c.mutate(d);
            g_hooks.messages.clear();
            // Called directly rather than through RunFrame(), because a mutated description is not
            // required to succeed; only the messages are compared.
            lumZup2ContextDispatch(m_context.get(), &d);
            if (c.message == nullptr)
            {
                EXPECT_TRUE(g_hooks.messages.empty());
            }
            else
            {
                EXPECT_EQ(g_hooks.messages, (decltype(g_hooks.messages){ { c.type, c.message } }));
            }
            EXPECT_EQ(lumZup2ContextDestroy(m_context.get()), LUM_OK);
        }

        Create(Description(kModuleFlags));
        LumZup2DispatchDescription bad = Dispatch();
        // A value that the checks report as an error when they are on. Here the frame must still
        // return LUM_OK and stay silent.
        bad.cameraFovAngleVertical     = 0.0f;
        g_hooks.messages.clear();
        RunFrame(bad);
        EXPECT_TRUE(g_hooks.messages.empty()) << "no checks without LUM_ZUP2_ENABLE_DEBUG_CHECKING";
    }

    // The exported jitter and quality functions on the values callers rely on.
    TEST(LumZup2Functions, JitterPhaseAndQualityTables)
    {
        struct Jitter
        {
            int32_t index, phases;
            float   x, y;
        };
        // The offsets equal the Halton sequence in bases 2 and 3 at (index mod phases) + 1, minus
        // 0.5. Index 2 uses element 3: 3/4 - 1/2 = 0.25 and 1/9 - 1/2 = -7/18. Index 18 of 18
        // wraps to index 0, and index -1 lands on element 0, which gives -0.5 on both axes.
        for (const Jitter& j : { Jitter{ 0, 18, 0.0f, -1.0f / 6.0f }, Jitter{ 1, 18, -0.25f, 1.0f / 6.0f }, Jitter{ -1, 8, -0.5f, -0.5f },
                                 Jitter{ 18, 18, 0.0f, -1.0f / 6.0f }, Jitter{ 2, 18, 0.25f, -7.0f / 18.0f } })
        {
            // Starts outside the possible range, so an output that was never written would fail
            // the comparison.
            float x = 9, y = 9;
            ASSERT_EQ(lumZup2GetJitterOffset(&x, &y, j.index, j.phases), LUM_OK);
            EXPECT_NEAR(x, j.x, 1e-6f) << "index " << j.index;
            EXPECT_NEAR(y, j.y, 1e-6f) << "index " << j.index;
        }
        float x = 0, y = 0;
        EXPECT_EQ(lumZup2GetJitterOffset(nullptr, &y, 0, 8), LUM_ERROR_INVALID_POINTER);
        EXPECT_EQ(lumZup2GetJitterOffset(&x, &y, 0, 0), LUM_ERROR_INVALID_ARGUMENT);
        // Two full cycles of 32 phases, so the wrap is covered too. The range is half open: -0.5
        // can occur, 0.5 cannot.
        for (int32_t i = 0; i < 64; ++i)
        {
            ASSERT_EQ(lumZup2GetJitterOffset(&x, &y, i, 32), LUM_OK);
            EXPECT_TRUE(x >= -0.5f && x < 0.5f && y >= -0.5f && y < 0.5f) << "index " << i;
        }

        // Eight times the squared ratio of display to render width: 1.5 gives 18, 2 gives 32, and
        // equal sizes give the base count of 8.
        EXPECT_EQ(lumZup2GetJitterPhaseCount(1280, 1920), 18);
        EXPECT_EQ(lumZup2GetJitterPhaseCount(960, 1920), 32);
        EXPECT_EQ(lumZup2GetJitterPhaseCount(1920, 1920), 8);

        struct Quality
        {
            uint32_t     mode;
            float        ratio;
            uint32_t     width, height;
            LumErrorCode result;
        };
        // Sizes are the display size divided by the ratio and cut to whole pixels: 1920 / 1.7 =
        // 1129.4 becomes 1129, and 1080 / 1.7 = 635.3 becomes 635. Modes 0 and 5 lie just outside
        // the valid range and give a ratio of 0.
        for (const Quality& q : { Quality{ 1, 1.5f, 1280, 720, LUM_OK }, Quality{ 2, 1.7f, 1129, 635, LUM_OK }, Quality{ 3, 2.0f, 960, 540, LUM_OK },
                                  Quality{ 4, 3.0f, 640, 360, LUM_OK }, Quality{ 0, 0.0f, 7, 7, LUM_ERROR_INVALID_ENUM },
                                  Quality{ 5, 0.0f, 7, 7, LUM_ERROR_INVALID_ENUM } })
        {
            const auto mode = static_cast<LumZup2QualityMode>(q.mode);
            EXPECT_EQ(lumZup2GetUpscaleRatioFromQualityMode(mode), q.ratio) << "mode " << q.mode;
            // Preset to 7, which the rows for invalid modes expect back: a refused call must leave
            // the outputs as they were.
            uint32_t w = 7, h = 7;
            EXPECT_EQ(lumZup2GetRenderResolutionFromQualityMode(&w, &h, 1920, 1080, mode), q.result) << "mode " << q.mode;
            EXPECT_EQ(w, q.width);
            EXPECT_EQ(h, q.height);
        }
        uint32_t w = 0;
        EXPECT_EQ(lumZup2GetRenderResolutionFromQualityMode(&w, nullptr, 1920, 1080, LUM_ZUP2_QUALITY_MODE_QUALITY), LUM_ERROR_INVALID_POINTER);

        LumResource resource = {};
        EXPECT_TRUE(lumZup2ResourceIsNull(&resource));
        // Any non-null pointer counts as a resource here, so the object's own address serves.
        resource.resource = &resource;
        EXPECT_FALSE(lumZup2ResourceIsNull(&resource));
    }
} // namespace
