// The Glnt effect's host side through the recording backend: the internal resources and the
// pipelines a create makes, the embedded denoiser, the release of exactly what was made, and the
// jobs, groups, bindings and constant words of first and later frames.

#include "glnt_internal.h"
#include "lum_effect_test_helpers.h"
#include "lum_glnt.h"
#include "lum_recording_interface.h"
#include "lum_sampler_tables.h"
#include "lum_shader_blob.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace
{
    using lumora::test::Narrow;
    using lumora::test::RecordedCall;
    using lumora::test::RecordingInterface;

    // One pipeline request as the hook saw it. The samplers and the first root constant block are
    // copied out because the description only points at them, and the tests read them after the
    // create has returned.
    struct CreatedPipeline
    {
        LumEffect              effect;
        uint32_t               pass;
        uint32_t               options;
        LumPipelineDescription description;
        std::vector<LumSamplerDescription> samplers;
        LumRootConstantDescription constants;
    };

    // State of the two replacement callbacks below. They are free functions reached through plain
    // function pointers, so they cannot use the fixture; it lives in a global that SetUp resets
    // for each test.
    struct Hooks
    {
        // The recorder's own functions, saved before the hooks take their places, so that a hook
        // can pass the call on and the recorder's log stays complete.
        LumCreatePipelineFunc                     recordPipeline = nullptr;
        LumCreateResourceFunc                     recordResource = nullptr;
        std::vector<CreatedPipeline>              pipelines;
        // Resources, names and initData grow together, one entry for each request that passed the
        // failure check, so one index reads all three.
        std::vector<LumCreateResourceDescription> resources;
        std::vector<std::string>                  names;
        std::vector<std::vector<uint8_t>>         initData;
        // Compared with the number of requests recorded so far: 5 lets five through and refuses
        // the sixth, while -1 never matches. A refused request is not recorded, so the count stays
        // put and further requests fail too until resources is cleared.
        int                                       failResource = -1; // by creation count
    };
    Hooks g_hooks;

    // Stands in for the backend's pipeline creation. The recorder logs the call first, then its
    // output is replaced by a pipeline whose binding tables come from the shader blob, because the
    // effect matches its resources to bindings by name. It reads rootConstants[0] unconditionally,
    // so each description must carry at least one root constant block.
    LumErrorCode CreatePipeline(LumInterface* backend, LumEffect effect, uint32_t pass, uint32_t options, const LumPipelineDescription* description,
                                uint32_t contextId, LumPipelineState* out)
    {
        g_hooks.recordPipeline(backend, effect, pass, options, description, contextId, out);
        CreatedPipeline created = { effect, pass, options, *description, {}, description->rootConstants[0] };
        // A deep copy, since the caller's sampler array need not outlive the call.
        created.samplers.assign(description->samplers, description->samplers + description->samplerCount);
        g_hooks.pipelines.push_back(created);
        // The bindings a backend would reflect from the selected tables.
        LumShaderBlob blob = {};
        *out               = lumora::test::ReflectedPipeline(effect, pass, options, &blob);
        lumora::test::FillReflectedBindings(out->uavBufferBindings, out->uavBufferCount, blob.uavBufferCount, blob.boundUAVBufferNames,
                                            blob.boundUAVBuffers, 99);
        // A blob without a count table has plain bindings only, each one element wide. With a
        // table, a binding may be an array, such as the storage array of mips that the downsample
        // pass binds.
        for (uint32_t i = 0; i < blob.uavTextureCount; ++i)
            out->uavTextureBindings[i].bindCount = blob.boundUAVTextureCounts != nullptr ? blob.boundUAVTextureCounts[i] : 1u;
        return LUM_OK;
    }

    // Stands in for the backend's resource creation. A planned failure returns before anything is
    // recorded or forwarded, so the recorder logs no CreateResource for it and the release check
    // expects no matching destroy.
    LumErrorCode CreateResource(LumInterface* backend, const LumCreateResourceDescription* description, uint32_t contextId, LumResourceInternal* out)
    {
        if (int(g_hooks.resources.size()) == g_hooks.failResource)
            return LUM_ERROR_OUT_OF_MEMORY;
        g_hooks.resources.push_back(*description);
        // The name and the initial data are copied because the description holds only pointers to
        // them, which may be gone once the create returns.
        g_hooks.names.push_back(Narrow(description->name));
        const uint8_t* bytes = static_cast<const uint8_t*>(description->initData);
        // Without initial data the range is empty, but an entry is still added, which keeps this
        // list in step with resources.
        g_hooks.initData.emplace_back(bytes, bytes + (bytes != nullptr ? description->initDataSize : 0));
        return g_hooks.recordResource(backend, description, contextId, out);
    }

    // Indices the recorder hands out: created ones from 1 in creation order (an upload buffer after
    // each resource with initial data), registered ones from 63 down in registration order.
    constexpr LumResourceInternal kHierarchy = 1, kRayList = 2, kTileList = 3, kCounter = 4, kArguments = 6, kRoughness = 7, kRadiance0 = 8,
                                  kRadiance1 = 9, kVariance0 = 10, kVariance1 = 11, kSobol = 12, kScrambling = 14, kBlueNoise = 16,
                                  kAtomic = 17;
    // One index for each of the eight resources of a dispatch, in the order Dispatch fills them.
    // The frame test expects the same numbers in all three frames, so registration has to start
    // again from 63 after each frame's unregister.
    constexpr LumResourceInternal kColor = 63, kDepth = 62, kMotion = 61, kNormal = 60, kMaterial = 59, kEnvironment = 58, kBrdf = 57,
                                  kOutput = 56;

    // The resource a compute job binds under a name, whichever class carries it; -100 if none.
    LumResourceInternal Bound(const LumComputeJobDescription& job, const std::string& name)
    {
        // The counts come from the pipeline that the CreatePipeline hook filled in, and the name
        // and resource arrays of the job run parallel to them.
        const LumPipelineState& p = job.pipeline;
        for (uint32_t i = 0; i < p.srvTextureCount; ++i)
            if (Narrow(job.srvTextureNames[i]) == name)
                return job.srvTextures[i];
        // Binding i is looked up in slot i, which holds as long as no array binding comes before
        // it. The downsample pass spreads one binding over thirteen slots, so the frame test reads
        // those slots directly.
        for (uint32_t i = 0; i < p.uavTextureCount; ++i)
            if (Narrow(job.uavTextureNames[i]) == name)
                return job.uavTextures[i];
        for (uint32_t i = 0; i < p.uavBufferCount; ++i)
            if (Narrow(job.uavBufferNames[i]) == name)
                return job.uavBuffers[i];
        // No index used in these tests is negative, so a missing binding fails the comparison
        // instead of matching some resource.
        return -100;
    }

    // A caller's texture with a made-up handle: the number only has to identify the resource and
    // must not be dereferenced. The size matters, because a dispatch without a render size takes
    // it from color.
    LumResource Image(uintptr_t handle, uint32_t width = 1920, uint32_t height = 1080)
    {
        LumResource r = {};
        r.resource    = reinterpret_cast<void*>(handle);
        r.description = { LUM_RESOURCE_TYPE_TEXTURE2D, LUM_SURFACE_FORMAT_R16G16B16A16_FLOAT, width, height, 1, 1, 0, LUM_RESOURCE_USAGE_UAV };
        return r;
    }

    // Fixture with a recording backend whose two creation functions are routed through the hooks.
    // GoogleTest builds a new fixture for each test, so the call log starts empty, while the
    // global hook state needs the reset in SetUp.
    class LumGlntTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            // The reset comes first, since it would otherwise wipe the saved functions. The saves
            // must in turn precede the replacement below, or each hook would find itself as the
            // function to forward to and recurse without end.
            g_hooks                                = {};
            g_hooks.recordPipeline                 = m_backend.Interface().fpCreatePipeline;
            g_hooks.recordResource                 = m_backend.Interface().fpCreateResource;
            m_backend.Interface().fpCreatePipeline = &CreatePipeline;
            m_backend.Interface().fpCreateResource = &CreateResource;
            // A made-up device handle that is not null. The dispatch tests on a zeroed context
            // rely on the difference, as a null device is an error of its own.
            m_backend.Interface().device           = reinterpret_cast<LumDevice>(uintptr_t(0xDE));
            m_backend.capabilities                 = { LUM_SHADER_MODEL_6_6, 8, 8, true, false };
        }

        // A valid create description that the tests then spoil one field at a time. It takes a
        // copy of the interface, so the hooks must already be installed, and a function pointer
        // nulled in the copy leaves the fixture's backend intact.
        LumGlntContextDescription Description(uint32_t width = 1920, uint32_t height = 1080, uint32_t flags = 0)
        {
            LumGlntContextDescription description  = {};
            description.flags                      = flags;
            description.renderSize[0]              = width;
            description.renderSize[1]              = height;
            description.normalsHistoryBufferFormat = LUM_SURFACE_FORMAT_R16G16B16A16_FLOAT;
            description.backendInterface           = m_backend.Interface();
            return description;
        }

        // A complete dispatch description in which the values are chosen to be told apart later.
        // Passing 0 x 0 leaves the size to the color resource, 1920 x 1080 unless the test
        // replaces it.
        LumGlntDispatchDescription Dispatch(uint32_t width, uint32_t height)
        {
            LumGlntDispatchDescription d = {};
            d.commandList                = reinterpret_cast<LumCommandList>(uintptr_t(0xC0));
            // The eight resources from color onward get the handles 0x100 to 0x107, all different,
            // so the recorder sees eight separate resources.
            for (uintptr_t i = 0; i < 8; ++i)
                (&d.color)[i] = Image(0x100 + i);
            // Each matrix has its own range of values, for example 200 to 215 for invProjection,
            // so a swapped, shifted or transposed matrix shows up when the constant words are
            // compared.
            for (int i = 0; i < 16; ++i)
            {
                d.invViewProjection[i]  = float(i);
                d.projection[i]         = float(100 + i);
                d.invProjection[i]      = float(200 + i);
                d.view[i]               = float(300 + i);
                d.invView[i]            = float(400 + i);
                d.prevViewProjection[i] = float(500 + i);
            }
            d.renderSize[0]                        = width;
            d.renderSize[1]                        = height;
            d.motionVectorScale[0]                 = 1.0f;
            d.motionVectorScale[1]                 = 1.0f;
            d.iblFactor                            = 0.75f;
            d.normalsUnpackMul                     = 2.0f;
            d.normalsUnpackAdd                     = -1.0f;
            d.roughnessChannel                     = 1;
            d.isRoughnessPerceptual                = true;
            d.temporalStabilityFactor              = 0.7f;
            d.depthBufferThickness                 = 0.015f;
            d.roughnessThreshold                   = 0.2f;
            d.temporalVarianceThreshold            = 0.002f;
            d.maxTraversalIterations               = 128;
            d.minTraversalOccupancy                = 4;
            d.mostDetailedMip                      = 0;
            d.samplesPerQuad                       = 2;
            d.temporalVarianceGuidedTracingEnabled = true;
            return d;
        }

        // The compute jobs of this effect (not the denoiser's) from the recorded jobs.
        std::vector<const LumComputeJobDescription*> GlntComputeJobs() const
        {
            std::vector<const LumComputeJobDescription*> jobs;
            // A job counts only if its pipeline handle lies in this effect's pass range and its
            // constant block has this effect's size. The result keeps the recorded order, which
            // the frame test uses as the pass number. The pointers lead into the recorded jobs, so
            // they must not be used after jobs is cleared.
            for (const auto& job : m_backend.jobs)
                if (job->jobType == LUM_GPU_JOB_COMPUTE && uintptr_t(job->computeJobDescriptor.pipeline.pipeline) >= 0x100 &&
                    uintptr_t(job->computeJobDescriptor.pipeline.pipeline) < 0x100 + LUM_GLNT_PASS_COUNT &&
                    job->computeJobDescriptor.cbs[0].num32BitEntries == LUM_GLNT_CONSTANT_WORDS)
                    jobs.push_back(&job->computeJobDescriptor);
            return jobs;
        }

        RecordingInterface m_backend;
    };

    // Creates a context at 1920 x 1080 and compares the hook's records with a table in creation
    // order. The order is part of the check, because the index constants at the top are derived
    // from it.
    TEST_F(LumGlntTest, CreatesTheInternalResourcesAtTheRenderSize)
    {
        auto                            context     = std::make_unique<LumGlntContext>();
        const LumGlntContextDescription description = Description();
        ASSERT_EQ(lumGlntContextCreate(context.get(), &description), LUM_OK);

        // One expected creation. For buffers, width is the size in bytes and height is 4;
        // initBytes is 0 where no initial data is given.
        struct Expected
        {
            const char*      name;
            LumResourceType  type;
            LumSurfaceFormat format;
            uint32_t         width, height, mips;
            LumResourceUsage usage;
            uint32_t         initBytes;
        };
        // One 32-bit entry for each pixel: 1920 x 1080 is 2,073,600 entries of 4 bytes. The ray
        // list and the denoiser tile list both have this size.
        constexpr uint32_t kList = 1920 * 1080 * 4; // 8,294,400 bytes
        const Expected     expected[] = {
            { "GLNT_DepthHierarchy", LUM_RESOURCE_TYPE_TEXTURE2D, LUM_SURFACE_FORMAT_R32_FLOAT, 1920, 1080, 7, LUM_RESOURCE_USAGE_UAV, 0 },
            { "GLNT_RayList", LUM_RESOURCE_TYPE_BUFFER, LUM_SURFACE_FORMAT_R32_UINT, kList, 4, 1, LUM_RESOURCE_USAGE_UAV, 0 },
            { "GLNT_DenoiserTileList", LUM_RESOURCE_TYPE_BUFFER, LUM_SURFACE_FORMAT_R32_UINT, kList, 4, 1, LUM_RESOURCE_USAGE_UAV, 0 },
            { "GLNT_RayCounter", LUM_RESOURCE_TYPE_BUFFER, LUM_SURFACE_FORMAT_R8_UNORM, 16, 4, 1, LUM_RESOURCE_USAGE_UAV, 16 },
            { "GLNT_IntersectionPassIndirectArgs", LUM_RESOURCE_TYPE_BUFFER, LUM_SURFACE_FORMAT_R8_UNORM, 24, 4, 1,
              LUM_RESOURCE_USAGE_UAV | LUM_RESOURCE_USAGE_INDIRECT, 0 },
            { "GLNT_ExtractedRoughness", LUM_RESOURCE_TYPE_TEXTURE2D, LUM_SURFACE_FORMAT_R8_UNORM, 1920, 1080, 1, LUM_RESOURCE_USAGE_UAV, 0 },
            { "GLNT_Radiance0", LUM_RESOURCE_TYPE_TEXTURE2D, LUM_SURFACE_FORMAT_R16G16B16A16_FLOAT, 1920, 1080, 1, LUM_RESOURCE_USAGE_UAV, 0 },
            { "GLNT_Radiance1", LUM_RESOURCE_TYPE_TEXTURE2D, LUM_SURFACE_FORMAT_R16G16B16A16_FLOAT, 1920, 1080, 1, LUM_RESOURCE_USAGE_UAV, 0 },
            { "GLNT_Variance0", LUM_RESOURCE_TYPE_TEXTURE2D, LUM_SURFACE_FORMAT_R16_FLOAT, 1920, 1080, 1, LUM_RESOURCE_USAGE_UAV, 0 },
            { "GLNT_Variance1", LUM_RESOURCE_TYPE_TEXTURE2D, LUM_SURFACE_FORMAT_R16_FLOAT, 1920, 1080, 1, LUM_RESOURCE_USAGE_UAV, 0 },
            { "GLNT_SobolBuffer", LUM_RESOURCE_TYPE_TEXTURE2D, LUM_SURFACE_FORMAT_R32_UINT, 256, 256, 1, LUM_RESOURCE_USAGE_READ_ONLY, 262144 },
            { "GLNT_ScramblingTileBuffer", LUM_RESOURCE_TYPE_TEXTURE2D, LUM_SURFACE_FORMAT_R32_UINT, 512, 256, 1, LUM_RESOURCE_USAGE_READ_ONLY,
              524288 },
            { "GLNT_BlueNoiseTexture", LUM_RESOURCE_TYPE_TEXTURE2D, LUM_SURFACE_FORMAT_R8G8_UNORM, 128, 128, 1, LUM_RESOURCE_USAGE_UAV, 0 },
            // Used as one 32-bit atomic: four zero bytes.
            { "GLNT_DwnAtomicCounter", LUM_RESOURCE_TYPE_BUFFER, LUM_SURFACE_FORMAT_R32_UINT, 4, 4, 1, LUM_RESOURCE_USAGE_UAV, 4 },
        };
        // The effect's resources come first; the denoiser's follow.
        ASSERT_GE(g_hooks.resources.size(), std::size(expected));
        // The index counts creation requests, not recorder indices. Upload buffers take recorder
        // indices but never pass through the hook, so the atomic counter is entry 13 here and
        // index 17 in the recorder: three earlier uploads, and counting from 1.
        for (size_t i = 0; i < std::size(expected); ++i)
        {
            const Expected&                     e = expected[i];
            const LumCreateResourceDescription& r = g_hooks.resources[i];
            SCOPED_TRACE(e.name);
            EXPECT_EQ(g_hooks.names[i], e.name);
            EXPECT_EQ(r.heapType, LUM_HEAP_TYPE_DEFAULT);
            EXPECT_EQ(r.resourceDescription.type, e.type);
            EXPECT_EQ(r.resourceDescription.format, e.format);
            EXPECT_EQ(r.resourceDescription.width, e.width);
            EXPECT_EQ(r.resourceDescription.height, e.height);
            EXPECT_EQ(r.resourceDescription.depth, e.type == LUM_RESOURCE_TYPE_BUFFER ? 0u : 1u);
            EXPECT_EQ(r.resourceDescription.mipCount, e.mips);
            EXPECT_EQ(r.resourceDescription.usage, e.usage);
            EXPECT_EQ(r.resourceDescription.flags, LUM_RESOURCE_FLAGS_NONE);
            // Only the two lookup tables are read-only and start ready for compute reads. The rest
            // starts in unordered access, including the argument buffer, which a pass writes
            // before it is used for an indirect dispatch.
            EXPECT_EQ(r.initialState, e.usage == LUM_RESOURCE_USAGE_READ_ONLY ? LUM_RESOURCE_STATE_COMPUTE_READ : LUM_RESOURCE_STATE_UNORDERED_ACCESS);
            EXPECT_EQ(r.initDataSize, e.initBytes);
        }
        // The counters start at zero; the tables are the generated ones.
        EXPECT_EQ(g_hooks.initData[3], std::vector<uint8_t>(16, 0));
        EXPECT_EQ(g_hooks.initData[13], std::vector<uint8_t>(4, 0));
        // Entries 10 and 11 are the Sobol and scrambling tables, whose bytes the hook copied while
        // the create ran. Their sizes follow from four bytes a texel: 256 x 256 gives 262,144 and
        // 512 x 256 gives 524,288.
        EXPECT_EQ(std::memcmp(g_hooks.initData[10].data(), kLumSobolTable, sizeof(kLumSobolTable)), 0);
        EXPECT_EQ(std::memcmp(g_hooks.initData[11].data(), kLumScramblingTile, sizeof(kLumScramblingTile)), 0);
        EXPECT_EQ(lumGlntContextDestroy(context.get()), LUM_OK);
    }

    // Calls the mip calculation directly, without a backend. The cases sit around the rounding and
    // the cap: 64 gives exactly 6, 65 already rounds up to 7, and 1917 gives 11, which is capped
    // at 7. In 33 x 64 the height is the larger side and decides.
    TEST(LumGlntHierarchy, MipsFollowTheLargerSideCappedAtSeven)
    {
        struct Case
        {
            uint32_t w, h, mips;
        };
        // ceil(log2(max(W, H))), at most 7; 1 x 1 asks for 0 (the backend's full chain).
        const Case cases[] = { { 1920, 1080, 7 }, { 64, 32, 6 }, { 1, 1, 0 }, { 2, 1, 1 }, { 65, 3, 7 }, { 33, 64, 6 }, { 1917, 1079, 7 } };
        for (const Case& c : cases)
            EXPECT_EQ(lumora::glnt::DepthHierarchyMips(c.w, c.h), c.mips) << c.w << " x " << c.h;
    }

    // Creates a context for each device and flag combination and checks the option bits that reach
    // the backend. In the table, fp16 adds 2 and inverted depth adds 4. Wave sizes 32 to 64 on
    // shader model 6.6 add 1, but not for the downsample pass, so that case expects 2 for pass 0
    // and 3 for the others.
    TEST_F(LumGlntTest, PassOptionsFollowTheDeviceAndTheDepthConvention)
    {
        struct Case
        {
            const char*           name;
            LumDeviceCapabilities capabilities;
            uint32_t              flags;
            uint32_t              pass0, others;
        };
        const Case cases[] = {
            { "lavapipe: fp16, 8 lanes", { LUM_SHADER_MODEL_5_1, 8, 8, true, true }, 0, 2, 2 },
            { "inverted depth", { LUM_SHADER_MODEL_5_1, 8, 8, true, true }, LUM_GLNT_ENABLE_DEPTH_INVERTED, 6, 6 },
            { "no fp16", { LUM_SHADER_MODEL_5_1, 8, 8, false, false }, LUM_GLNT_ENABLE_DEPTH_INVERTED, 4, 4 },
            { "wave 32..64 on SM 6.6: passes 1 to 4", { LUM_SHADER_MODEL_6_6, 32, 64, true, false }, 0, 2, 3 },
            { "wave 32..64 below SM 6.6", { LUM_SHADER_MODEL_6_5, 32, 64, true, false }, 0, 2, 2 },
            { "wave 64 only", { LUM_SHADER_MODEL_6_6, 64, 64, false, false }, LUM_GLNT_ENABLE_DEPTH_INVERTED, 4, 4 },
        };
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.name);
            // The hook appends across creates, and the exact pass count checked below needs this
            // iteration's pipelines alone.
            g_hooks.pipelines.clear();
            // Has to be set before the create, where the options are chosen from it.
            m_backend.capabilities                      = c.capabilities;
            auto                            context     = std::make_unique<LumGlntContext>();
            const LumGlntContextDescription description = Description(1920, 1080, c.flags);
            ASSERT_EQ(lumGlntContextCreate(context.get(), &description), LUM_OK);
            // The embedded denoiser creates its pipelines through the same hook, so the list is
            // split by effect before it is indexed by pass.
            std::vector<CreatedPipeline> glnt;
            for (const CreatedPipeline& p : g_hooks.pipelines)
                if (p.effect == LUM_EFFECT_GLNT)
                    glnt.push_back(p);
            // Fatal on purpose, because the loop below indexes the list by pass number.
            ASSERT_EQ(glnt.size(), size_t(LUM_GLNT_PASS_COUNT));
            const char* names[] = { "GLNT-DEPTH_DOWNSAMPLE", "GLNT-CLASSIFY_TILES", "GLNT-PREPARE_BLUE_NOISE_TEXTURE", "GLNT-PREPARE_INDIRECT_ARGS",
                                    "GLNT-INTERSECTION" };
            for (uint32_t pass = 0; pass < LUM_GLNT_PASS_COUNT; ++pass)
            {
                const CreatedPipeline& p = glnt[pass];
                EXPECT_EQ(p.pass, pass);
                EXPECT_EQ(p.options, pass == 0 ? c.pass0 : c.others) << "pass " << pass;
                EXPECT_EQ(Narrow(p.description.name), names[pass]);
                // Only the intersection pass takes its group counts from a buffer, so it alone
                // must be created for indirect work.
                EXPECT_EQ(p.description.indirectWorkload, pass == LUM_GLNT_PASS_INTERSECTION ? 1u : 0u);
                EXPECT_EQ(p.description.contextFlags, 0u);
                EXPECT_EQ(p.constants.size, LUM_GLNT_CONSTANT_WORDS);
                EXPECT_EQ(p.constants.stage, LUM_BIND_STAGE_COMPUTE);
                // Both samplers are linear and clamp in U and V; they differ in W alone, so their
                // order matters: wrap first, then clamp.
                ASSERT_EQ(p.samplers.size(), 2u);
                EXPECT_EQ(p.samplers[0].addressModeW, LUM_ADDRESS_MODE_WRAP);
                EXPECT_EQ(p.samplers[1].addressModeW, LUM_ADDRESS_MODE_CLAMP);
                for (const LumSamplerDescription& s : p.samplers)
                {
                    EXPECT_EQ(s.filter, LUM_FILTER_TYPE_MINMAGMIP_LINEAR);
                    EXPECT_EQ(s.addressModeU, LUM_ADDRESS_MODE_CLAMP);
                    EXPECT_EQ(s.addressModeV, LUM_ADDRESS_MODE_CLAMP);
                }
            }
            // The embedded denoiser in its reflections mode: its three passes.
            std::vector<uint32_t> denoiserPasses;
            for (const CreatedPipeline& p : g_hooks.pipelines)
                if (p.effect == LUM_EFFECT_DENOISER)
                    denoiserPasses.push_back(p.pass);
            EXPECT_EQ(denoiserPasses, (std::vector<uint32_t>{ 5, 6, 7 }));
            EXPECT_EQ(lumGlntContextDestroy(context.get()), LUM_OK);
        }
    }

    // Every resource, pipeline and backend context made is released exactly once, whether the
    // create failed on the way or destroy released a whole context.
    void ExpectEverythingReleased(const RecordingInterface& backend)
    {
        // Multisets keep duplicates, so a resource destroyed twice gives two entries against one
        // created and fails the comparison. The log must cover whole contexts only, which is why a
        // test that creates several in a row clears the calls in between.
        std::multiset<int64_t> created, destroyed, contexts, contextsDestroyed;
        // A running balance: each create adds one and each destroy takes one away, the denoiser's
        // pipelines included. It has to end at zero.
        int                    pipelines = 0;
        for (const RecordedCall& call : backend.calls)
        {
            if (call.name == "CreateResource")
                created.insert(call.argument);
            if (call.name == "DestroyResource")
                destroyed.insert(call.argument);
            if (call.name == "CreatePipeline")
                ++pipelines;
            if (call.name == "DestroyPipeline")
                --pipelines;
            if (call.name == "CreateBackendContext")
                contexts.insert(call.argument);
            if (call.name == "DestroyBackendContext")
                contextsDestroyed.insert(call.argument);
        }
        // Upload buffers are released with their resource: compare the created ones only.
        std::multiset<int64_t> destroyedResources;
        // Example: destroying the ray counter logs index 4 and its upload buffer 5. The upload has
        // no CreateResource entry, so 5 is dropped here and only 4 is compared.
        for (int64_t index : destroyed)
            if (created.count(index) != 0)
                destroyedResources.insert(index);
        EXPECT_EQ(destroyedResources, created);
        EXPECT_EQ(pipelines, 0);
        EXPECT_EQ(contexts.size(), contextsDestroyed.size());
    }

    // Lets the create get as far as the denoiser and fail there. By then the effect's own fourteen
    // resources exist, so this covers the longest cleanup, and the denoiser's error code must come
    // back unchanged.
    TEST_F(LumGlntTest, AFailingDenoiserFailsTheCreateAndLeaksNothing)
    {
        auto                      context     = std::make_unique<LumGlntContext>();
        LumGlntContextDescription description = Description();
        // The denoiser refuses a normal history without a format.
        description.normalsHistoryBufferFormat = LUM_SURFACE_FORMAT_UNKNOWN;
        EXPECT_EQ(lumGlntContextCreate(context.get(), &description), LUM_ERROR_INVALID_ARGUMENT);
        ExpectEverythingReleased(m_backend);
        // The uploads of the four resources with initial data went too.
        for (LumResourceInternal upload : { kCounter + 1, kSobol + 1, kScrambling + 1, kAtomic + 1 })
            EXPECT_NE(std::find(m_backend.calls.begin(), m_backend.calls.end(), RecordedCall{ "DestroyResource", upload }), m_backend.calls.end())
                << upload;

        // The block is zeroed: no dispatch (its creation size is gone too, so the size check refuses
        // first), and destroy has nothing to release.
        const size_t               calls    = m_backend.calls.size();
        // The zeroed block holds a creation size of 0 x 0, so 1920 x 1080 is too large and is
        // refused before the device is looked at.
        LumGlntDispatchDescription dispatch = Dispatch(1920, 1080);
        EXPECT_EQ(lumGlntContextDispatch(context.get(), &dispatch), LUM_ERROR_OUT_OF_RANGE);
        // To reach the device check the size has to pass, so both the render size and the color
        // size it falls back to are set to zero.
        dispatch = Dispatch(0, 0);
        dispatch.color.description.width = dispatch.color.description.height = 0;
        EXPECT_EQ(lumGlntContextDispatch(context.get(), &dispatch), LUM_ERROR_NULL_DEVICE);
        EXPECT_EQ(lumGlntContextDestroy(context.get()), LUM_OK);
        // Neither the refused dispatches nor the destroy of the zeroed block may reach the
        // backend.
        EXPECT_EQ(m_backend.calls.size(), calls);
    }

    // Makes creation fail at chosen points and checks the error and the cleanup. Entry 0 is the
    // first resource, 5 the extracted roughness with five resources already made, and 13 the
    // atomic counter, the last of the effect's own.
    TEST_F(LumGlntTest, FailuresOnTheWayAreReturnedAndReleased)
    {
        for (int failAt : { 0, 5, 13 })
        {
            SCOPED_TRACE(failAt);
            // Both lists start over for each round: the release check would otherwise mix several
            // creates, and the failure index counts from the start of resources.
            m_backend.calls.clear();
            g_hooks.resources.clear();
            g_hooks.failResource                        = failAt;
            auto                            context     = std::make_unique<LumGlntContext>();
            const LumGlntContextDescription description = Description();
            EXPECT_EQ(lumGlntContextCreate(context.get(), &description), LUM_ERROR_OUT_OF_MEMORY);
            ExpectEverythingReleased(m_backend);
        }
        // Turns the resource failure off, so that the error that comes back can only be the one
        // from creating the backend context.
        g_hooks.failResource          = -1;
        m_backend.createContextResult = LUM_ERROR_BACKEND_API_ERROR;
        auto                            context     = std::make_unique<LumGlntContext>();
        const LumGlntContextDescription description = Description();
        EXPECT_EQ(lumGlntContextCreate(context.get(), &description), LUM_ERROR_BACKEND_API_ERROR);
    }

    // Each case breaks one thing in an otherwise valid call. The description is built anew before
    // each change, so an earlier fault cannot cause the later error.
    TEST_F(LumGlntTest, RefusesBadArgumentsAndIncompleteInterfaces)
    {
        auto                      context     = std::make_unique<LumGlntContext>();
        LumGlntContextDescription description = Description();
        EXPECT_EQ(lumGlntContextCreate(nullptr, &description), LUM_ERROR_INVALID_POINTER);
        EXPECT_EQ(lumGlntContextCreate(context.get(), nullptr), LUM_ERROR_INVALID_POINTER);
        EXPECT_EQ(lumGlntContextDispatch(context.get(), nullptr), LUM_ERROR_INVALID_POINTER);
        EXPECT_EQ(lumGlntContextDestroy(nullptr), LUM_ERROR_INVALID_POINTER);

        description.backendInterface.fpDestroyBackendContext = nullptr;
        EXPECT_EQ(lumGlntContextCreate(context.get(), &description), LUM_ERROR_INCOMPLETE_INTERFACE);
        description                                    = Description();
        description.backendInterface.scratchBufferSize = 0;
        EXPECT_EQ(lumGlntContextCreate(context.get(), &description), LUM_ERROR_INCOMPLETE_INTERFACE);
        description                                = Description();
        description.backendInterface.fpGetResource = nullptr;
        EXPECT_EQ(lumGlntContextCreate(context.get(), &description), LUM_ERROR_INCOMPLETE_INTERFACE);
        // All of these checks come before the first backend call, so a refused create leaves
        // nothing to release.
        EXPECT_TRUE(m_backend.calls.empty());
    }

    // Destroy must leave the block in a state where using it again is harmless: a second destroy
    // succeeds without any backend call, and a dispatch is refused.
    TEST_F(LumGlntTest, DestroyReleasesOnceAndZeroesTheBlock)
    {
        auto                            context     = std::make_unique<LumGlntContext>();
        const LumGlntContextDescription description = Description();
        ASSERT_EQ(lumGlntContextCreate(context.get(), &description), LUM_OK);
        EXPECT_EQ(lumGlntContextDestroy(context.get()), LUM_OK);
        ExpectEverythingReleased(m_backend);

        // A destroyed (zeroed) block: no backend call, and no dispatch.
        const size_t calls = m_backend.calls.size();
        EXPECT_EQ(lumGlntContextDestroy(context.get()), LUM_OK);
        LumGlntDispatchDescription dispatch = Dispatch(1920, 1080);
        EXPECT_EQ(lumGlntContextDispatch(context.get(), &dispatch), LUM_ERROR_OUT_OF_RANGE);
        dispatch = Dispatch(0, 0);
        dispatch.color.description.width = dispatch.color.description.height = 0;
        EXPECT_EQ(lumGlntContextDispatch(context.get(), &dispatch), LUM_ERROR_NULL_DEVICE);
        EXPECT_EQ(m_backend.calls.size(), calls);

        // A block that was zeroed by hand and never created must behave like a destroyed one.
        auto never = std::make_unique<LumGlntContext>();
        std::memset(never.get(), 0, sizeof(LumGlntContext));
        EXPECT_EQ(lumGlntContextDestroy(never.get()), LUM_OK);
        EXPECT_EQ(m_backend.calls.size(), calls);
    }

    TEST_F(LumGlntTest, OversizedDispatchesAreRefusedBeforeAnyCall)
    {
        auto                            context     = std::make_unique<LumGlntContext>();
        const LumGlntContextDescription description = Description();
        ASSERT_EQ(lumGlntContextCreate(context.get(), &description), LUM_OK);
        // The create has already logged its calls, so the test compares against this count and not
        // against an empty log.
        const size_t calls = m_backend.calls.size();

        // The first pair is the render size passed in the dispatch, the second the size of the
        // color resource. The limit is the 1920 x 1080 the context was created with, and each case
        // exceeds it by one in a single dimension.
        struct Case
        {
            const char* name;
            uint32_t    w, h, colorW, colorH;
        };
        const Case cases[] = {
            { "too wide", 1921, 1080, 1920, 1080 },
            { "too high", 1920, 1081, 1920, 1080 },
            // The size taken from color gets the same check: the internal resources are smaller.
            { "color too wide", 0, 0, 1921, 1080 },
            { "color too high", 0, 0, 1920, 1081 },
        };
        for (const Case& c : cases)
        {
            LumGlntDispatchDescription dispatch = Dispatch(c.w, c.h);
            dispatch.color                      = Image(0x100, c.colorW, c.colorH);
            EXPECT_EQ(lumGlntContextDispatch(context.get(), &dispatch), LUM_ERROR_OUT_OF_RANGE) << c.name;
        }
        EXPECT_EQ(m_backend.calls.size(), calls);
        EXPECT_EQ(lumGlntContextDestroy(context.get()), LUM_OK);
    }

    // Runs three frames on one context and checks each frame's jobs, groups, bindings, constants
    // and handover to the denoiser. The frames depend on each other: the history halves swap and
    // the frame index grows with each dispatch, so their order cannot be changed.
    TEST_F(LumGlntTest, DispatchSchedulesTheFramesPasses)
    {
        auto                            context     = std::make_unique<LumGlntContext>();
        const LumGlntContextDescription description = Description();
        ASSERT_EQ(lumGlntContextCreate(context.get(), &description), LUM_OK);

        struct Frame
        {
            uint32_t            w, h; // 0: from color
            uint32_t            colorW, colorH;
            // True for the first frame only, when the histories hold nothing yet.
            bool                clears;
            // The halves of the radiance and variance pairs trade places every frame: frame 0
            // writes number 1 and reads number 0, frame 1 does the reverse, and frame 2 matches
            // frame 0 again.
            LumResourceInternal writtenRadiance, history, writtenVariance, previousVariance;
            // Groups in X and Y for the four direct passes, rounded up. The downsample covers 64
            // pixels a group and the classification 8: 1280 x 720 gives 20 x 12 (720 / 64 is
            // 11.25) and 160 x 90, while 1917 x 1079 gives 30 x 17 and 240 x 135. The blue noise
            // texture is always 128 x 128, hence 16 x 16, and the argument pass needs one group.
            uint32_t            groups[4][2];
        };
        const Frame frames[] = {
            { 1280, 720, 1920, 1080, true, kRadiance1, kRadiance0, kVariance1, kVariance0, { { 20, 12 }, { 160, 90 }, { 16, 16 }, { 1, 1 } } },
            { 0, 0, 1917, 1079, false, kRadiance0, kRadiance1, kVariance0, kVariance1, { { 30, 17 }, { 240, 135 }, { 16, 16 }, { 1, 1 } } },
            { 1920, 1080, 1920, 1080, false, kRadiance1, kRadiance0, kVariance1, kVariance0, { { 30, 17 }, { 240, 135 }, { 16, 16 }, { 1, 1 } } },
        };
        for (uint32_t f = 0; f < std::size(frames); ++f)
        {
            SCOPED_TRACE(f);
            const Frame& frame = frames[f];
            // Keeps only this frame's work in the logs. The first clear also ends the life of the
            // job pointers from the previous frame.
            m_backend.jobs.clear();
            m_backend.calls.clear();
            LumGlntDispatchDescription dispatch = Dispatch(frame.w, frame.h);
            dispatch.color                      = Image(0x100, frame.colorW, frame.colorH);
            ASSERT_EQ(lumGlntContextDispatch(context.get(), &dispatch), LUM_OK);
            const uint32_t w = frame.w != 0 ? frame.w : frame.colorW;
            const uint32_t h = frame.h != 0 ? frame.h : frame.colorH;

            // Clears of the four histories on the first frame only, before the passes.
            std::vector<LumResourceInternal> cleared;
            // Collects the unbroken run of clears at the head of the job list, so the comparison
            // below checks their targets, their order and that they come before the other jobs.
            for (size_t j = 0; j < m_backend.jobs.size() && m_backend.jobs[j]->jobType == LUM_GPU_JOB_CLEAR_FLOAT; ++j)
                cleared.push_back(m_backend.jobs[j]->clearJobDescriptor.target);
            const std::vector<LumResourceInternal> histories = { kRadiance0, kRadiance1, kVariance0, kVariance1 };
            EXPECT_EQ(cleared, frame.clears ? histories : std::vector<LumResourceInternal>());

            const auto jobs = GlntComputeJobs();
            ASSERT_EQ(jobs.size(), size_t(LUM_GLNT_PASS_COUNT));
            // The intersection pass is left out, since its group counts are not known on the host;
            // it is checked separately below.
            for (uint32_t pass = 0; pass < 4; ++pass)
            {
                EXPECT_EQ(jobs[pass]->dimensions[0], frame.groups[pass][0]) << "pass " << pass;
                EXPECT_EQ(jobs[pass]->dimensions[1], frame.groups[pass][1]) << "pass " << pass;
                EXPECT_EQ(jobs[pass]->dimensions[2], 1u);
            }
            const LumComputeJobDescription& intersection = *jobs[LUM_GLNT_PASS_INTERSECTION];
            // The group counts come from the argument buffer at offset 0, so the direct dimensions
            // stay zero.
            EXPECT_EQ(intersection.cmdArgument, kArguments);
            EXPECT_EQ(intersection.cmdArgumentOffset, 0u);
            EXPECT_EQ(intersection.dimensions[0], 0u);

            // Bindings: the caller's resources, this frame's halves of the histories.
            const LumComputeJobDescription& classify = *jobs[LUM_GLNT_PASS_CLASSIFY_TILES];
            EXPECT_EQ(Bound(classify, "r_input_depth"), kDepth);
            EXPECT_EQ(Bound(classify, "r_input_normal"), kNormal);
            EXPECT_EQ(Bound(classify, "r_input_material_parameters"), kMaterial);
            EXPECT_EQ(Bound(classify, "r_input_environment_map"), kEnvironment);
            // The classification reads the variance of the previous frame while it writes into
            // this frame's radiance half. In frame 0 that is the variance just cleared to start
            // the history.
            EXPECT_EQ(Bound(classify, "r_variance"), frame.previousVariance);
            EXPECT_EQ(Bound(classify, "rw_radiance"), frame.writtenRadiance);
            EXPECT_EQ(Bound(classify, "rw_extracted_roughness"), kRoughness);
            EXPECT_EQ(Bound(classify, "rw_ray_list"), kRayList);
            EXPECT_EQ(Bound(classify, "rw_denoiser_tile_list"), kTileList);
            EXPECT_EQ(Bound(classify, "rw_ray_counter"), kCounter);
            EXPECT_EQ(Bound(intersection, "r_input_color"), kColor);
            EXPECT_EQ(Bound(intersection, "r_depth_hierarchy"), kHierarchy);
            EXPECT_EQ(Bound(intersection, "r_blue_noise_texture"), kBlueNoise);
            EXPECT_EQ(Bound(intersection, "rw_radiance"), frame.writtenRadiance);
            EXPECT_EQ(Bound(*jobs[LUM_GLNT_PASS_PREPARE_BLUE_NOISE_TEXTURE], "r_sobol_buffer"), kSobol);
            EXPECT_EQ(Bound(*jobs[LUM_GLNT_PASS_PREPARE_BLUE_NOISE_TEXTURE], "r_scrambling_tile_buffer"), kScrambling);
            EXPECT_EQ(Bound(*jobs[LUM_GLNT_PASS_PREPARE_INDIRECT_ARGS], "rw_intersection_pass_indirect_args"), kArguments);
            // The hierarchy's storage array: one element per mip, mip 0 past the last.
            const LumComputeJobDescription& downsample = *jobs[LUM_GLNT_PASS_DEPTH_DOWNSAMPLE];
            // One binding that is an array of thirteen elements, so the loop below goes through
            // slots and not through bindings.
            ASSERT_EQ(downsample.pipeline.uavTextureCount, 1u);
            for (uint32_t k = 0; k < 13; ++k)
            {
                EXPECT_EQ(downsample.uavTextures[k], kHierarchy);
                // The hierarchy has seven mips from the creation size, also when a frame renders
                // smaller. Slots 0 to 6 take their own mip, and 7 to 12 name mip 0 so that they
                // still refer to one that exists.
                EXPECT_EQ(downsample.uavTextureMips[k], k < 7 ? k : 0u) << k;
            }
            EXPECT_EQ(Bound(downsample, "r_input_depth"), kDepth);

            // Constant words.
            const uint32_t* words = intersection.cbs[0].data;
            EXPECT_EQ(intersection.cbs[0].num32BitEntries, LUM_GLNT_CONSTANT_WORDS);
            // Six matrices of 16 words, 64 bytes each, fill words 0 to 95, copied without
            // transposing. The scalars start at word 96.
            EXPECT_EQ(std::memcmp(words, dispatch.invViewProjection, 64), 0);
            EXPECT_EQ(std::memcmp(words + 16, dispatch.projection, 64), 0);
            EXPECT_EQ(std::memcmp(words + 32, dispatch.invProjection, 64), 0);
            EXPECT_EQ(std::memcmp(words + 48, dispatch.view, 64), 0);
            EXPECT_EQ(std::memcmp(words + 64, dispatch.invView, 64), 0);
            EXPECT_EQ(std::memcmp(words + 80, dispatch.prevViewProjection, 64), 0);
            EXPECT_EQ(words[96], w);
            EXPECT_EQ(words[97], h);
            // The expected value is worked out with the same float division, so an exact
            // comparison is right here.
            EXPECT_EQ(std::bit_cast<float>(words[98]), 1.0f / float(w));
            EXPECT_EQ(std::bit_cast<float>(words[99]), 1.0f / float(h));
            EXPECT_EQ(std::bit_cast<float>(words[100]), 2.0f);
            EXPECT_EQ(std::bit_cast<float>(words[101]), -1.0f);
            EXPECT_EQ(words[102], 1u);
            EXPECT_EQ(words[103], 1u);
            EXPECT_EQ(std::bit_cast<float>(words[104]), 0.75f);
            EXPECT_EQ(std::bit_cast<float>(words[105]), 0.7f);
            EXPECT_EQ(std::bit_cast<float>(words[106]), 0.015f);
            EXPECT_EQ(std::bit_cast<float>(words[107]), 0.2f);
            EXPECT_EQ(std::bit_cast<float>(words[108]), 0.002f);
            // The frame index starts at 0 after the create and goes up by one with each dispatch.
            EXPECT_EQ(words[109], f);
            EXPECT_EQ(words[110], 128u);
            EXPECT_EQ(words[111], 4u);
            EXPECT_EQ(words[112], 0u);
            EXPECT_EQ(words[113], 2u);
            EXPECT_EQ(words[114], 1u);

            // The denoiser gets the effect's resources in its field order: hierarchy, motion,
            // normal, radiance A and B, variance A (written) and B (previous), roughness, tile
            // list, arguments, output.
            std::vector<int64_t> handed;
            // The effect looks up each resource through GetResource before handing it over, so the
            // logged arguments show the handover order. For frame 0 they are 1, 61, 60, 9, 8, 11,
            // 10, 7, 3, 6 and 56. The lookup is also why a create without fpGetResource is
            // refused.
            for (const RecordedCall& call : m_backend.calls)
                if (call.name == "GetResource")
                    handed.push_back(call.argument);
            EXPECT_EQ(handed, (std::vector<int64_t>{ kHierarchy, kMotion, kNormal, frame.writtenRadiance, frame.history, frame.writtenVariance,
                                                     frame.previousVariance, kRoughness, kTileList, kArguments, kOutput }));
            // The effect's registrations end the frame.
            EXPECT_EQ(m_backend.calls.back(), (RecordedCall{ "UnregisterResources", 0xC0 }));
        }
        EXPECT_EQ(lumGlntContextDestroy(context.get()), LUM_OK);
    }
}
