// The downsampler's host side against a recording backend whose pipelines carry the real
// reflection of the shader tables.

#include "lum_dwn.h"
#include "lum_shader_blob.h"

#include "tests/lum_effect_test_helpers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace
{
    using lumora::test::Narrow;

    constexpr LumResourceInternal kCounterIndex    = 65; // first index of context 1
    // The fake counts down from here, one index per registration, which keeps registered textures
    // apart from the counter's index.
    constexpr LumResourceInternal kFirstRegistered = 127;

    // Widens byte by byte, which is right for the plain ASCII identifiers of the shader reflection
    // but would not decode UTF-8.
    std::u16string Wide(const char* text) { return std::u16string(text, text + std::strlen(text)); }

    // Records every call; the interface's scratch pointer leads the callbacks back to it.
    struct FakeBackend
    {
        // One string per call, with the arguments worth checking appended, so a test can check
        // order, number and arguments with one vector comparison.
        std::vector<std::string>            calls;
        // Copied out each time the effect asks, so a test has to change it before it calls Create.
        LumDeviceCapabilities               capabilities = { LUM_SHADER_MODEL_5_1, 8, 8, true, true };
        // Matched as a prefix, and it stays in force until it is changed or cleared.
        std::string                         failAt; // name of a call that returns an error
        uint32_t                            pipelineOptions = 0;
        // A shallow copy: its name and initData pointers belong to the caller and may be dead once
        // the create call returns. The initial data is therefore copied into counterData during
        // the call.
        LumCreateResourceDescription        counter         = {};
        std::vector<uint32_t>               counterData;
        LumResourceDescription              registered      = {};
        LumResourceInternal                 nextRegistered  = kFirstRegistered;
        // Null until a job is scheduled, then replaced by each later one, so it shows only the
        // latest dispatch.
        std::unique_ptr<LumGpuJobDescription> job;

        // Works because Interface stores the object's own address as the scratch pointer. The fake
        // must therefore stay at one address for as long as a context uses it.
        static FakeBackend& Of(LumInterface* backend) { return *static_cast<FakeBackend*>(backend->scratchBuffer); }

        // The call is logged before its result is decided, so a call that is made to fail still
        // appears in the list.
        LumErrorCode Record(const std::string& call)
        {
            calls.push_back(call);
            // rfind with position 0 tests for a prefix, so "CreateResource" also matches
            // "CreateResource DWN_AtomicCounter". An empty failAt would be a prefix of every call,
            // hence the second condition.
            return call.rfind(failAt, 0) == 0 && !failAt.empty() ? LUM_ERROR_BACKEND_API_ERROR : LUM_OK;
        }

        // Builds the callback table the effect is given. The lambdas capture nothing, as they must
        // to convert to plain function pointers, so each one finds the fake again through Of.
        // Output parameters are filled even when the call then reports an error.
        LumInterface Interface()
        {
            LumInterface backend            = {};
            // The fixed id 1 comes back in the "DestroyBackendContext 1" entries the tests expect.
            backend.fpCreateBackendContext  = [](LumInterface* b, uint32_t* id) {
                *id = 1;
                return Of(b).Record("CreateBackendContext");
            };
            backend.fpGetDeviceCapabilities = [](LumInterface* b, LumDeviceCapabilities* caps) {
                *caps = Of(b).capabilities;
                return Of(b).Record("GetDeviceCapabilities");
            };
            backend.fpDestroyBackendContext = [](LumInterface* b, uint32_t id) { return Of(b).Record("DestroyBackendContext " + std::to_string(id)); };
            backend.fpCreateResource        = [](LumInterface* b, const LumCreateResourceDescription* d, uint32_t, LumResourceInternal* out) {
                FakeBackend& f = Of(b);
                f.counter      = *d;
                const auto* words = static_cast<const uint32_t*>(d->initData);
                // The size is in bytes, so the 24-byte counter buffer gives 6 words. The data
                // pointer is read without a check, so the fake expects resources to come with
                // initial data.
                f.counterData.assign(words, words + d->initDataSize / 4);
                *out = kCounterIndex;
                return f.Record("CreateResource " + Narrow(d->name));
            };
            backend.fpDestroyResource = [](LumInterface* b, LumResourceInternal r) { return Of(b).Record("DestroyResource " + std::to_string(r)); };
            backend.fpCreatePipeline  = [](LumInterface* b, LumEffect effect, uint32_t pass, uint32_t options, const LumPipelineDescription* d,
                                          uint32_t, LumPipelineState* out) {
                FakeBackend& f = Of(b);
                f.pipelineOptions = options;
                LumShaderBlob blob = {};
                // The result is ignored on purpose of the option tests: an options word with no
                // filter bit still reaches the checks instead of failing here.
                SelectShaderBlob(effect, pass, options, &blob);
                // The binding names are copied below without a terminator, so the zeros written
                // here are what ends each string.
                std::memset(out, 0, sizeof(*out));
                out->pipeline = &f;
                // Copies one class of reflected resources into the pipeline state as slot, array
                // size and name. These names and slots are what the effect has to work with when
                // it matches its resources to bindings.
                const auto fill = [](LumResourceBinding* bindings, uint32_t& count, uint32_t n, const char* const* names, const uint32_t* slots,
                                     const uint32_t* counts) {
                    count = n;
                    for (uint32_t i = 0; i < n; ++i)
                    {
                        bindings[i].slotIndex = slots[i];
                        bindings[i].bindCount = counts[i];
                        const std::u16string name = Wide(names[i]);
                        std::copy(name.begin(), name.end(), bindings[i].name);
                    }
                };
                fill(out->srvTextureBindings, out->srvTextureCount, blob.srvTextureCount, blob.boundSRVTextureNames, blob.boundSRVTextures,
                     blob.boundSRVTextureCounts);
                fill(out->uavTextureBindings, out->uavTextureCount, blob.uavTextureCount, blob.boundUAVTextureNames, blob.boundUAVTextures,
                     blob.boundUAVTextureCounts);
                fill(out->uavBufferBindings, out->uavBufferCount, blob.uavBufferCount, blob.boundUAVBufferNames, blob.boundUAVBuffers,
                     blob.boundUAVBufferCounts);
                fill(out->constantBufferBindings, out->constCount, blob.cbvCount, blob.boundConstantBufferNames, blob.boundConstantBuffers,
                     blob.boundConstantBufferCounts);
                // Packing the name, the sampler count and the size of the first root constant
                // block into the entry lets the call list check all three at once.
                return f.Record("CreatePipeline " + Narrow(d->name) + " samplers " + std::to_string(d->samplerCount) + " words " +
                                std::to_string(d->rootConstants[0].size));
            };
            backend.fpDestroyPipeline  = [](LumInterface* b, LumPipelineState*, uint32_t) { return Of(b).Record("DestroyPipeline"); };
            // Keeps the description for fpGetResourceDescription and hands out the next lower
            // index: 127, then 126, and so on until a test resets the counter.
            backend.fpRegisterResource = [](LumInterface* b, const LumResource* r, uint32_t, LumResourceInternal* out) {
                FakeBackend& f = Of(b);
                f.registered   = r->description;
                *out           = f.nextRegistered--;
                return f.Record("RegisterResource");
            };
            // Returns the latest registered description whatever index is asked for, which is
            // enough as long as a dispatch registers a single texture.
            backend.fpGetResourceDescription = [](LumInterface* b, LumResourceInternal) { return Of(b).registered; };
            backend.fpScheduleGpuJob         = [](LumInterface* b, const LumGpuJobDescription* job) {
                FakeBackend& f = Of(b);
                // The job is copied because the description belongs to the caller and may be gone
                // by the time the test looks at it.
                f.job          = std::make_unique<LumGpuJobDescription>(*job);
                return f.Record("ScheduleGpuJob");
            };
            backend.fpExecuteGpuJobs      = [](LumInterface* b, LumCommandList) { return Of(b).Record("ExecuteGpuJobs"); };
            backend.fpUnregisterResources = [](LumInterface* b, LumCommandList, uint32_t) { return Of(b).Record("UnregisterResources"); };
            backend.scratchBuffer         = this;
            // The size must not be zero: CreateChecksArgumentsFirst shows that an interface
            // without scratch memory is refused as incomplete.
            backend.scratchBufferSize     = sizeof(*this);
            backend.device                = this;
            return backend;
        }
    };

    // Each test gets a new fixture, so the call list and the context start out empty. Create and
    // Dispatch fill in just what the effect's host code needs from a caller.
    class LumDwnTest : public ::testing::Test
    {
    protected:
        LumErrorCode Create(uint32_t flags = 0, uint32_t filter = LUM_DWN_DOWNSAMPLE_FILTER_MEAN)
        {
            LumDwnContextDescription description = {};
            description.flags                    = flags;
            description.downsampleFilter         = filter;
            description.backendInterface         = m_backend.Interface();
            return lumDwnContextCreate(m_context.get(), &description);
        }

        // The command list and the native resource stay null and the format unknown, because the
        // fake uses none of them; only the size, slice count and mip count matter to these tests.
        LumErrorCode Dispatch(uint32_t width, uint32_t height, uint32_t depth, uint32_t mipCount)
        {
            LumDwnDispatchDescription description  = {};
            description.resource.description       = { LUM_RESOURCE_TYPE_TEXTURE2D, LUM_SURFACE_FORMAT_UNKNOWN, width, height, depth, mipCount, 0,
                                                       LUM_RESOURCE_USAGE_UAV | LUM_RESOURCE_USAGE_ARRAYVIEW };
            return lumDwnContextDispatch(m_context.get(), &description);
        }

        // The interface handed to the context points back at this member, so it has to outlive any
        // use of the context. Declared first, it is destroyed last.
        FakeBackend                    m_backend;
        std::unique_ptr<LumDwnContext> m_context = std::make_unique<LumDwnContext>();
    };

    TEST_F(LumDwnTest, CreateChecksArgumentsFirst)
    {
        LumDwnContextDescription description = {};
        description.backendInterface         = m_backend.Interface();
        EXPECT_EQ(lumDwnContextCreate(nullptr, &description), LUM_ERROR_INVALID_POINTER);

        // The pattern makes the zeroing visible: a block that was zero beforehand would pass the
        // comparison even if create did not touch it.
        std::memset(m_context.get(), 0xAB, sizeof(LumDwnContext));
        EXPECT_EQ(lumDwnContextCreate(m_context.get(), nullptr), LUM_ERROR_INVALID_POINTER);
        const LumDwnContext zero = {};
        EXPECT_EQ(std::memcmp(m_context.get(), &zero, sizeof(zero)), 0) << "the block is zeroed before the description is checked";

        // Each round starts again from the complete description and spoils one field, so each
        // refusal can be traced to that field alone.
        LumDwnContextDescription missing = description;
        missing.backendInterface.fpGetDeviceCapabilities = nullptr;
        EXPECT_EQ(lumDwnContextCreate(m_context.get(), &missing), LUM_ERROR_INCOMPLETE_INTERFACE);
        missing                                   = description;
        missing.backendInterface.fpScheduleGpuJob = nullptr;
        EXPECT_EQ(lumDwnContextCreate(m_context.get(), &missing), LUM_ERROR_INCOMPLETE_INTERFACE);
        missing                                    = description;
        missing.backendInterface.scratchBufferSize = 0;
        EXPECT_EQ(lumDwnContextCreate(m_context.get(), &missing), LUM_ERROR_INCOMPLETE_INTERFACE);
        // None of the refusals above may have reached the backend, not even to create a context
        // that would then need releasing.
        EXPECT_TRUE(m_backend.calls.empty());

        // The null description is reported ahead of the missing device, although the context has
        // not been created at this point.
        EXPECT_EQ(lumDwnContextDispatch(m_context.get(), nullptr), LUM_ERROR_INVALID_POINTER);
        EXPECT_EQ(Dispatch(64, 64, 1, 7), LUM_ERROR_NULL_DEVICE);
        EXPECT_EQ(lumDwnContextDestroy(nullptr), LUM_ERROR_INVALID_POINTER);
    }

    TEST_F(LumDwnTest, CreateMakesCounterThenPipelineAndDestroyReleasesInReverse)
    {
        ASSERT_EQ(Create(), LUM_OK);
        // Comparing the whole list fixes the order and also the number of calls: the capabilities
        // are asked for twice, once before the counter and once before the pipeline.
        EXPECT_EQ(m_backend.calls, (std::vector<std::string>{ "CreateBackendContext", "GetDeviceCapabilities", "CreateResource DWN_AtomicCounter",
                                                               "GetDeviceCapabilities", "CreatePipeline DWN-DOWNSAMPLE samplers 1 words 8" }));
        const LumCreateResourceDescription& counter = m_backend.counter;
        EXPECT_EQ(counter.heapType, LUM_HEAP_TYPE_DEFAULT);
        EXPECT_EQ(counter.resourceDescription.type, LUM_RESOURCE_TYPE_BUFFER);
        // For a buffer, width is the size in bytes and height the size of one element: 24 / 4
        // gives the six counters, one for each slice a texture may have.
        EXPECT_EQ(counter.resourceDescription.width, 24u);
        EXPECT_EQ(counter.resourceDescription.height, 4u);
        EXPECT_EQ(counter.resourceDescription.usage, LUM_RESOURCE_USAGE_UAV);
        EXPECT_EQ(counter.initialState, LUM_RESOURCE_STATE_UNORDERED_ACCESS);
        EXPECT_EQ(counter.id, 16u);
        // The counters start at zero through the initial data, which is the same value the GPU
        // test expects to find after a dispatch.
        EXPECT_EQ(m_backend.counterData, std::vector<uint32_t>(6, 0u));

        m_backend.calls.clear();
        EXPECT_EQ(lumDwnContextDestroy(m_context.get()), LUM_OK);
        // The effect releases index 66 as well as the 65 that the fake handed out, higher index
        // first, and the backend context goes last because the other releases still need it.
        EXPECT_EQ(m_backend.calls, (std::vector<std::string>{ "DestroyPipeline", "DestroyResource 66", "DestroyResource 65",
                                                               "DestroyBackendContext 1" }));

        // A second destroy, and a destroy of a context never created, make no backend call.
        m_backend.calls.clear();
        EXPECT_EQ(lumDwnContextDestroy(m_context.get()), LUM_OK);
        LumDwnContext never = {};
        EXPECT_EQ(lumDwnContextDestroy(&never), LUM_OK);
        EXPECT_TRUE(m_backend.calls.empty());
        // After destroy the context reports the same error as one that was not created, which
        // shows that its device was cleared.
        EXPECT_EQ(Dispatch(64, 64, 1, 7), LUM_ERROR_NULL_DEVICE);
    }

    // A create that fails part-way releases what it made and leaves a context that neither
    // dispatches nor releases anything twice.
    TEST_F(LumDwnTest, FailedCreateReleasesWhatItMade)
    {
        struct Case
        {
            const char*              failAt;
            // The calls expected after the failing one, in order. The failing call's own object
            // must not be among them, since it was not made.
            std::vector<std::string> releases;
        };
        // The later the failure, the more there is to release: nothing when the backend context
        // fails, only that context when the counter fails, and both resource indices too when the
        // pipeline fails.
        const Case cases[] = {
            { "CreateBackendContext", {} },
            { "CreateResource", { "DestroyBackendContext 1" } },
            { "CreatePipeline", { "DestroyResource 66", "DestroyResource 65", "DestroyBackendContext 1" } },
        };
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.failAt);
            m_backend.calls.clear();
            m_backend.failAt = c.failAt;
            EXPECT_EQ(Create(), LUM_ERROR_BACKEND_API_ERROR);
            // Finds the failing call itself, so that the calls before it, which differ from case
            // to case, stay out of the comparison.
            const auto failed = std::find_if(m_backend.calls.begin(), m_backend.calls.end(),
                                             [&](const std::string& call) { return call.rfind(c.failAt, 0) == 0; });
            // This has to be fatal, because the next line steps one past the iterator.
            ASSERT_NE(failed, m_backend.calls.end());
            EXPECT_EQ(std::vector<std::string>(failed + 1, m_backend.calls.end()), c.releases);
            // Starts a new list so that the final check sees only calls made by the destroy; the
            // failed create has already released everything.
            m_backend.calls.clear();
            EXPECT_EQ(Dispatch(64, 64, 1, 7), LUM_ERROR_NULL_DEVICE);
            EXPECT_EQ(lumDwnContextDestroy(m_context.get()), LUM_OK);
            EXPECT_TRUE(m_backend.calls.empty());
        }
    }

    TEST_F(LumDwnTest, PermutationOptionsFollowFlagsFilterAndDevice)
    {
        const LumDeviceCapabilities lavapipe = { LUM_SHADER_MODEL_5_1, 8, 8, true, true };
        const LumDeviceCapabilities noHalf   = { LUM_SHADER_MODEL_5_1, 32, 32, false, false };
        // This and the next entry differ only in the shader model, so the 0x4 bit expected for the
        // first and not for the second can depend on nothing else.
        const LumDeviceCapabilities wide66   = { LUM_SHADER_MODEL_6_6, 32, 64, true, false };
        const LumDeviceCapabilities wide65   = { LUM_SHADER_MODEL_6_5, 32, 64, true, false };
        struct Case
        {
            uint32_t              flags;
            uint32_t              filter;
            LumDeviceCapabilities caps;
            uint32_t              options;
        };
        // The third case combines the most bits: 0x1 | 0x2 | 0x8 | 0x20 is 0x2b. The fourth asks
        // for packed math on a device without it and gets 0x10, not 0x18. Filter 3 is not one of
        // the three filters and leaves all filter bits clear.
        const Case cases[] = {
            { 0, LUM_DWN_DOWNSAMPLE_FILTER_MEAN, lavapipe, 0x10 },
            { LUM_DWN_SAMPLER_LOAD | LUM_DWN_WAVE_INTEROP_WAVE_OPS | LUM_DWN_MATH_NONPACKED, LUM_DWN_DOWNSAMPLE_FILTER_MAX, lavapipe, 0x40 },
            { LUM_DWN_SAMPLER_LINEAR | LUM_DWN_WAVE_INTEROP_LDS | LUM_DWN_MATH_PACKED, LUM_DWN_DOWNSAMPLE_FILTER_MIN, lavapipe, 0x1 | 0x2 | 0x8 | 0x20 },
            { LUM_DWN_MATH_PACKED, LUM_DWN_DOWNSAMPLE_FILTER_MEAN, noHalf, 0x10 },
            { 0, 3, lavapipe, 0x0 },
            { 0, LUM_DWN_DOWNSAMPLE_FILTER_MEAN, wide66, 0x4 | 0x10 },
            { 0, LUM_DWN_DOWNSAMPLE_FILTER_MEAN, wide65, 0x10 },
        };
        for (const Case& c : cases)
        {
            SCOPED_TRACE("flags " + std::to_string(c.flags) + " filter " + std::to_string(c.filter));
            // Set before Create because the options are derived from the capabilities during that
            // call.
            m_backend.capabilities = c.caps;
            ASSERT_EQ(Create(c.flags, c.filter), LUM_OK);
            EXPECT_EQ(m_backend.pipelineOptions, c.options);
            EXPECT_EQ(lumDwnContextDestroy(m_context.get()), LUM_OK);
        }
    }

    // One job per dispatch: a group per started 64 x 64 tile and slice, the levels to write, and
    // the mips array bound element by element (mip 0 past the texture's last mip).
    TEST_F(LumDwnTest, DispatchBuildsOneJobForTheTexture)
    {
        struct Case
        {
            uint32_t width, height, depth, mipCount;
            uint32_t groupsX, groupsY, mips, midMip;
        };
        // Group counts round up: 1080 / 64 is 16.9, so 17 groups. The levels to write are the mip
        // count less one, capped at 12, so 14 mips also give 12. The mid mip is 6 from 7 levels
        // upward and 0 below that.
        const Case cases[] = {
            { 1920, 1080, 1, 11, 30, 17, 10, 6 },
            { 4096, 4096, 1, 13, 64, 64, 12, 6 },
            { 8192, 8192, 1, 14, 128, 128, 12, 6 },
            { 64, 64, 1, 7, 1, 1, 6, 6 },
            { 128, 128, 6, 8, 2, 2, 7, 6 },
            // Fewer mips than the chain: only the texture's levels are written, and the mid-mip
            // binding names a view that exists.
            { 1024, 1024, 1, 5, 16, 16, 4, 0 },
            { 300, 200, 3, 1, 5, 4, 0, 0 },
        };
        // The linear flag selects a permutation that samples its source, so the job has a sampled
        // texture to check. One context serves all the cases.
        ASSERT_EQ(Create(LUM_DWN_SAMPLER_LINEAR), LUM_OK);
        for (const Case& c : cases)
        {
            SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + "x" + std::to_string(c.depth) + ", " +
                         std::to_string(c.mipCount) + " mips");
            m_backend.calls.clear();
            // Without the reset the second case would be handed index 126 and the comparisons with
            // kFirstRegistered would fail.
            m_backend.nextRegistered = kFirstRegistered;
            ASSERT_EQ(Dispatch(c.width, c.height, c.depth, c.mipCount), LUM_OK);
            EXPECT_EQ(m_backend.calls, (std::vector<std::string>{ "RegisterResource", "ScheduleGpuJob", "ExecuteGpuJobs", "UnregisterResources" }));
            // Fatal because the next line dereferences the job.
            ASSERT_TRUE(m_backend.job);
            const LumComputeJobDescription& job = m_backend.job->computeJobDescriptor;
            EXPECT_EQ(m_backend.job->jobType, LUM_GPU_JOB_COMPUTE);
            EXPECT_EQ(job.dimensions[0], c.groupsX);
            EXPECT_EQ(job.dimensions[1], c.groupsY);
            EXPECT_EQ(job.dimensions[2], c.depth);

            EXPECT_EQ(job.cbs[0].num32BitEntries, 8u);
            EXPECT_EQ(job.cbs[0].data[0], c.mips);
            // Groups of one slice only: the 128 x 128 texture with 6 slices expects 4 here, while
            // its job runs 2 x 2 x 6 groups.
            EXPECT_EQ(job.cbs[0].data[1], c.groupsX * c.groupsY);
            float inverse[2];
            // The inverse size travels as raw float bits in integer words 4 and 5, so it is copied
            // back bytewise instead of converted.
            std::memcpy(inverse, &job.cbs[0].data[4], sizeof(inverse));
            EXPECT_FLOAT_EQ(inverse[0], 1.0f / float(c.width));
            EXPECT_FLOAT_EQ(inverse[1], 1.0f / float(c.height));
            EXPECT_EQ(Narrow(job.cbNames[0]), "cbDWN");

            // One registration for the sampled and the storage bindings: mid mip, then 13 mips.
            EXPECT_EQ(job.srvTextures[0], kFirstRegistered);
            EXPECT_EQ(Narrow(job.srvTextureNames[0]), "r_input_downsample_src");
            EXPECT_EQ(Narrow(job.uavTextureNames[0]), "rw_input_downsample_src_mid_mip");
            EXPECT_EQ(Narrow(job.uavTextureNames[1]), "rw_input_downsample_src_mips");
            EXPECT_EQ(job.uavTextures[0], kFirstRegistered);
            EXPECT_EQ(job.uavTextureMips[0], c.midMip);
            for (uint32_t k = 0; k < 13; ++k)
            {
                // The mid mip takes entry 0 of the job's list, so element k of the array sits at 1
                // + k. With 5 mips, elements 0 to 4 name their own level and elements 5 to 12 name
                // mip 0.
                EXPECT_EQ(job.uavTextures[1 + k], kFirstRegistered);
                EXPECT_EQ(job.uavTextureMips[1 + k], k < c.mipCount ? k : 0u) << "element " << k;
            }
            EXPECT_EQ(job.uavBuffers[0], kCounterIndex);
            EXPECT_EQ(Narrow(job.uavBufferNames[0]), "rw_internal_global_atomic");
        }
    }

    TEST_F(LumDwnTest, BackendFailuresAtDispatchReachTheCallerAndRegistrationsAreReturned)
    {
        ASSERT_EQ(Create(), LUM_OK);
        // One failure comes while the job is recorded and the other while the registration is
        // returned; the caller has to see the error in both cases.
        for (const char* failing : { "ExecuteGpuJobs", "UnregisterResources" })
        {
            SCOPED_TRACE(failing);
            m_backend.calls.clear();
            m_backend.failAt = failing;
            EXPECT_EQ(Dispatch(1920, 1080, 1, 11), LUM_ERROR_BACKEND_API_ERROR);
            // The registrations go back whatever the recording did.
            EXPECT_EQ(m_backend.calls, (std::vector<std::string>{ "RegisterResource", "ScheduleGpuJob", "ExecuteGpuJobs", "UnregisterResources" }));
        }
        // The failure setting would otherwise carry over. The dispatch that follows shows that the
        // context is still usable after failed ones.
        m_backend.failAt.clear();
        EXPECT_EQ(Dispatch(1920, 1080, 1, 11), LUM_OK);
    }

    TEST_F(LumDwnTest, MoreSlicesThanCountersAreRefusedWithoutBackendCalls)
    {
        ASSERT_EQ(Create(), LUM_OK);
        // Drops the calls made by Create, so the empty list below speaks for the dispatch alone.
        m_backend.calls.clear();
        // Seven slices is the first count beyond the six counters. The 9 mips are the full chain
        // of a 256 x 256 texture, so nothing but the slice count is out of range.
        EXPECT_EQ(Dispatch(256, 256, 7, 9), LUM_ERROR_OUT_OF_RANGE);
        EXPECT_TRUE(m_backend.calls.empty());
    }
}
