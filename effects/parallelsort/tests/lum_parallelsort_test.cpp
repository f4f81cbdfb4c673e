// The parallel sort's host side against the recording backend, whose pipelines carry the real
// reflection of the shader tables: pipelines and buffers made, jobs scheduled, error codes and
// what a failed creation leaves behind.

#include "lum_parallelsort.h"
#include "lum_shader_blob.h"
#include "rendermodules/parallelsort/parallel_sort.h"
#include "tests/lum_effect_test_helpers.h"
#include "tests/lum_recording_interface.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace
{
    using lumora::test::Narrow;
    using lumora::test::RecordedCall;
    using lumora::test::RecordingInterface;

    // The recording interface with pipelines filled from the shader tables, the descriptions of
    // what was created kept, and one call (by its position among all calls) made to fail.
    struct SortBackend
    {
        // One record for each pipeline that fpCreatePipeline made, in creation order; a call made
        // to fail adds none. So pipelines.size() is the number of pipelines that creation must
        // later release.
        struct Pipeline
        {
            uint32_t    pass;
            uint32_t    options;
            std::string label;
            uint32_t    indirect;
            uint32_t    contextFlags;
            uint64_t    samplerCount;
            uint32_t    rootConstantCount;
            // Size of the first root constant entry, or 0 when the description has no root
            // constants. The tests expect 8, one word for each value of the constant buffer that a
            // job carries.
            uint32_t    rootConstantWords;
        };
        // One record for each buffer made, in creation order. The name is kept as a string of its
        // own because the description is copied member by member, so a pointer inside it would
        // still refer to the creator's memory.
        struct Buffer
        {
            std::string                  name;
            LumCreateResourceDescription description;
            LumResourceInternal          index;
        };

        RecordingInterface    recorder;
        // The recorder's own callbacks, kept unchanged. Interface() hands out a copy with four of
        // them replaced, and the replacements forward to these, so a forwarded call still lands in
        // recorder.calls.
        LumInterface          original = {};
        // Zero-based position in recorder.calls of the call to fail. SIZE_MAX is never reached by
        // the list's size, so it means that nothing fails. Positions count from the last time the
        // list was cleared.
        size_t                failAtCall = SIZE_MAX;
        std::vector<Pipeline> pipelines;
        std::vector<Buffer>   buffers;

        // The backend callbacks are plain function pointers, so their lambdas can capture nothing
        // and find the object here instead. Only one SortBackend may be alive at a time: a second
        // one would take over the pointer, and the destruction of either clears it.
        static SortBackend*& Current()
        {
            static SortBackend* current = nullptr;
            return current;
        }

        SortBackend()
        {
            Current()                = this;
            original                 = recorder.Interface();
            recorder.nextCreated     = 0; // like context 0 of the Vulkan backend: its first buffer is index 0
            // The default device sets no shader option: created with flags 0 on these
            // capabilities, pipelines get options 0. Tests that need other options replace this
            // before calling Create, because creation is when the capabilities are read.
            recorder.capabilities    = { LUM_SHADER_MODEL_5_1, 8, 8, false, false };
        }
        ~SortBackend() { Current() = nullptr; }

        // True when the call about to be recorded is the one to fail.
        bool Fails() const { return recorder.calls.size() == failAtCall; }

        // Returns a copy by value, so a test can remove a callback from it without changing what
        // the next call returns. Context creation, capabilities, resources and pipelines get
        // wrappers; the remaining callbacks are the recorder's.
        LumInterface Interface()
        {
            LumInterface backend           = original;
            // The wrappers below don't read this pointer; they reach their state through
            // Current().
            backend.device                 = this;
            backend.fpCreateBackendContext = [](LumInterface* b, uint32_t* id) {
                SortBackend& self = *Current();
                if (self.Fails())
                {
                    // The failed call is recorded too, under another name. That moves the list
                    // past failAtCall, so exactly one call fails, and
                    // Count("CreateBackendContext") still counts successes only. The other three
                    // wrappers do the same.
                    self.recorder.calls.push_back({ "CreateBackendContext failed", 0 });
                    return LUM_ERROR_BACKEND_API_ERROR;
                }
                return self.original.fpCreateBackendContext(b, id);
            };
            backend.fpGetDeviceCapabilities = [](LumInterface* b, LumDeviceCapabilities* caps) {
                SortBackend& self = *Current();
                if (self.Fails())
                {
                    self.recorder.calls.push_back({ "GetDeviceCapabilities failed", 0 });
                    return LUM_ERROR_BACKEND_API_ERROR;
                }
                return self.original.fpGetDeviceCapabilities(b, caps);
            };
            backend.fpCreateResource = [](LumInterface* b, const LumCreateResourceDescription* d, uint32_t id, LumResourceInternal* out) {
                SortBackend& self = *Current();
                if (self.Fails())
                {
                    self.recorder.calls.push_back({ "CreateResource failed", 0 });
                    return LUM_ERROR_OUT_OF_MEMORY;
                }
                const LumErrorCode result = self.original.fpCreateResource(b, d, id, out);
                // Stored after the forwarded call, because the index in *out is known only then. A
                // call made to fail has returned above, so buffers lists just what exists and has
                // to be released.
                self.buffers.push_back({ Narrow(d->name), *d, *out });
                return result;
            };
            backend.fpCreatePipeline = [](LumInterface* b, LumEffect effect, uint32_t pass, uint32_t options, const LumPipelineDescription* d,
                                          uint32_t id, LumPipelineState* out) {
                SortBackend& self = *Current();
                if (self.Fails())
                {
                    self.recorder.calls.push_back({ "CreatePipeline failed", pass });
                    return LUM_ERROR_BACKEND_API_ERROR;
                }
                // Called for its entry in recorder.calls; its result and whatever it writes to out
                // are dropped, as out is cleared and filled again below.
                self.original.fpCreatePipeline(b, effect, pass, options, d, id, out);
                self.pipelines.push_back({ pass, options, Narrow(d->name), d->indirectWorkload, d->contextFlags, d->samplerCount,
                                           d->rootConstantCount, d->rootConstants != nullptr ? d->rootConstants[0].size : 0 });
                LumShaderBlob blob = {};
                // These have to be EXPECT checks: a fatal ASSERT returns without a value, which a
                // lambda returning an error code can't do. A missing table entry therefore fails
                // the test but lets creation run on.
                EXPECT_EQ(SelectShaderBlob(effect, pass, options, &blob), LUM_OK);
                EXPECT_NE(blob.data, nullptr) << "no table entry for pass " << pass << " options " << options;
                // Clearing first matters for more than the handle: it leaves every count that
                // isn't filled below at zero, and it supplies the terminator of each binding name,
                // since the copy loop stops before the zero character.
                std::memset(out, 0, sizeof(*out));
                // All pipelines share this one non-null handle, so the tests can match creations
                // and releases by number but not by identity.
                out->pipeline   = &self;
                // Copies one kind of binding from the shader tables into the pipeline state: the
                // count, then slot and name for each entry, with bindCount fixed at 1. Names are
                // widened one character at a time because LumChar need not be char.
                const auto fill = [](LumResourceBinding* bindings, uint32_t& count, uint32_t n, const char* const* names, const uint32_t* slots) {
                    count = n;
                    for (uint32_t i = 0; i < n; ++i)
                    {
                        bindings[i].slotIndex = slots[i];
                        bindings[i].bindCount = 1;
                        for (uint32_t c = 0; names[i][c] != 0; ++c)
                            bindings[i].name[c] = static_cast<LumChar>(names[i][c]);
                    }
                };
                // These names are what the effect has to match its resources to. Because they come
                // from the tables for the chosen options, a variant without payload buffers offers
                // no payload binding, which the dispatch test checks with Binds.
                fill(out->uavBufferBindings, out->uavBufferCount, blob.uavBufferCount, blob.boundUAVBufferNames, blob.boundUAVBuffers);
                fill(out->constantBufferBindings, out->constCount, blob.cbvCount, blob.boundConstantBufferNames, blob.boundConstantBuffers);
                return LUM_OK;
            };
            return backend;
        }

        // Matches the whole name, so "CreatePipeline" doesn't count an entry called
        // "CreatePipeline failed".
        size_t Count(const std::string& name) const
        {
            return static_cast<size_t>(std::count_if(recorder.calls.begin(), recorder.calls.end(),
                                                     [&](const RecordedCall& call) { return call.name == name; }));
        }
        // The arguments come back in call order. For RegisterResource that order tells the key
        // buffer from the payload buffer; for DestroyResource the tests sort the result first, so
        // the order of release is left open.
        std::vector<int64_t> Arguments(const std::string& name) const
        {
            std::vector<int64_t> out;
            for (const RecordedCall& call : recorder.calls)
                if (call.name == name)
                    out.push_back(call.argument);
            return out;
        }
    };

    // Only the address is used. The payload pointer is one past the object, which may be formed
    // and compared but not read through; all the tests need is two distinct non-null resource
    // pointers.
    int Dummy;
    void* const kKeys    = &Dummy;
    void* const kPayload = &Dummy + 1;

    class LumParallelSortTest : public ::testing::Test
    {
    protected:
        // Fills a description from zero and creates the context in m_context. The default of
        // 2073600 entries equals the key count used by the dispatch test, so that dispatch runs
        // exactly at the limit. The same context storage may be created again after a destroy or a
        // failed creation.
        LumErrorCode Create(uint32_t flags, uint32_t maxEntries = 2073600)
        {
            LumParallelSortContextDescription description = {};
            description.flags                             = flags;
            description.maxEntries                        = maxEntries;
            description.backendInterface                  = m_backend.Interface();
            return lumParallelSortContextCreate(m_context.get(), &description);
        }

        LumErrorCode Dispatch(uint32_t count, void* keys = kKeys, void* payload = kPayload)
        {
            LumParallelSortDispatchDescription dispatch = {};
            // An arbitrary non-null value used as a mark: the dispatch test looks for 0x1234 again
            // as the argument of ExecuteGpuJobs, which shows that the caller's command list was
            // passed through.
            dispatch.commandList                        = reinterpret_cast<LumCommandList>(0x1234);
            dispatch.keyBuffer.resource                 = keys;
            dispatch.payloadBuffer.resource             = payload;
            dispatch.numKeysToSort                      = count;
            return lumParallelSortContextDispatch(m_context.get(), &dispatch);
        }

        // The backend index a job binds under a name.
        static LumResourceInternal Bound(const LumComputeJobDescription& job, const std::string& name)
        {
            for (uint32_t i = 0; i < job.pipeline.uavBufferCount; ++i)
                if (Narrow(job.uavBufferNames[i]) == name)
                    return job.uavBuffers[i];
            ADD_FAILURE() << "no binding " << name;
            // The failure is already reported; this value only lets the caller finish its
            // comparison.
            return -100;
        }
        // The counterpart of Bound for bindings that must be absent: it reports by its result and
        // doesn't fail the test.
        static bool Binds(const LumComputeJobDescription& job, const std::string& name)
        {
            for (uint32_t i = 0; i < job.pipeline.uavBufferCount; ++i)
                if (Narrow(job.uavBufferNames[i]) == name)
                    return true;
            return false;
        }

        SortBackend                             m_backend;
        // make_unique value-initialises the context. Its destructor releases nothing in the
        // backend, so a test that checks releases has to call lumParallelSortContextDestroy
        // itself.
        std::unique_ptr<LumParallelSortContext> m_context = std::make_unique<LumParallelSortContext>();
    };

    // One table for the effect and the framework's sort, which share the passes.
    TEST(LumParallelSortGroupCounts, BlocksGroupsAndScanValues)
    {
        struct Case
        {
            uint32_t keys, blocksPerGroup, groups, groupsWithExtraBlock, reducePerBin, scanValues;
        };
        // A block is 512 keys, rounded up, and at most 800 groups share the blocks. 2073600 keys
        // make 4050 blocks: 4050 / 800 gives 5 per group with 50 left over, so 50 groups take 6
        // blocks and 750 take 5, which is 300 + 3750 = 4050. The last two columns step from 1 to 2
        // and from 16 to 32 between 512 and 586 groups, as there are 16 scan values for each
        // reduce group per bin.
        const Case cases[] = {
            { 0, 1, 0, 0, 1, 16 },
            { 511, 1, 1, 0, 1, 16 },
            { 512, 1, 1, 0, 1, 16 },
            { 1000, 1, 2, 0, 1, 16 },
            { 262144, 1, 512, 0, 1, 16 },
            { 300000, 1, 586, 0, 2, 32 },
            { 409088, 1, 799, 0, 2, 32 }, // 799 blocks: still one group each
            { 409599, 1, 800, 0, 2, 32 },
            { 409600, 1, 800, 0, 2, 32 },
            { 409601, 1, 800, 1, 2, 32 },
            { 2073600, 5, 800, 50, 2, 32 },
            { 3686400, 9, 800, 0, 2, 32 },
            { 8294400, 20, 800, 200, 2, 32 },
        };
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.keys);
            // Zero keys is a valid input here: it gives no groups, yet still 1 block per group and
            // 16 scan values, so the fields don't all drop to zero.
            const LumParallelSortGroupCounts got = lumParallelSortComputeGroupCounts(c.keys);
            EXPECT_EQ(got.numKeys, c.keys);
            EXPECT_EQ(got.numBlocksPerThreadGroup, c.blocksPerGroup);
            EXPECT_EQ(got.numThreadGroups, c.groups);
            EXPECT_EQ(got.numThreadGroupsWithAdditionalBlocks, c.groupsWithExtraBlock);
            EXPECT_EQ(got.numReduceThreadgroupPerBin, c.reducePerBin);
            EXPECT_EQ(got.numScanValues, c.scanValues);

            // The framework's GPU sort runs the same passes and must split the keys alike.
            const vessra::ParallelSortConstants framework = vessra::ComputeParallelSortConstants(c.keys, 0);
            EXPECT_EQ(framework.NumBlocksPerThreadGroup, c.blocksPerGroup);
            EXPECT_EQ(framework.NumThreadGroups, c.groups);
            EXPECT_EQ(framework.NumThreadGroupsWithAdditionalBlocks, c.groupsWithExtraBlock);
            EXPECT_EQ(framework.NumReduceThreadgroupPerBin, c.reducePerBin);
            EXPECT_EQ(framework.NumScanValues, c.scanValues);
        }
    }

    TEST_F(LumParallelSortTest, CreatesTheScratchBuffersForMaxEntries)
    {
        ASSERT_EQ(Create(LUM_PARALLELSORT_INDIRECT_SORT, 8294400), LUM_OK);
        struct Want
        {
            const char*      name;
            uint32_t         id;
            uint32_t         bytes;
            LumResourceUsage usage;
        };
        // In creation order, for 8294400 entries. The key and payload copies take 4 bytes an
        // entry: 33177600. The sum table has 16 counters of 4 bytes for each of 16200 blocks:
        // 1036800. The reduced table has the same 64 bytes for every 512 blocks, rounded up: 32 *
        // 64 = 2048. Each argument buffer holds three 32-bit group counts, 12 bytes.
        const Want want[] = {
            { "ParallelSort_SortScratchBuffer", 3, 33177600, LUM_RESOURCE_USAGE_UAV },
            { "ParallelSort_PayloadScratchBuffer", 4, 33177600, LUM_RESOURCE_USAGE_UAV },
            { "ParallelSort_ScratchBuffer", 5, 1036800, LUM_RESOURCE_USAGE_UAV },
            { "ParallelSort_ReducedScratchBuffer", 6, 2048, LUM_RESOURCE_USAGE_UAV },
            { "ParallelSort_IndirectCountScatterArgsBuffer", 7, 12, LUM_RESOURCE_USAGE_UAV | LUM_RESOURCE_USAGE_INDIRECT },
            { "ParallelSort_IndirectReduceScanArgsBuffer", 8, 12, LUM_RESOURCE_USAGE_UAV | LUM_RESOURCE_USAGE_INDIRECT },
        };
        // A fatal check, because the loop below indexes buffers by the position in want.
        ASSERT_EQ(m_backend.buffers.size(), std::size(want));
        for (size_t i = 0; i < std::size(want); ++i)
        {
            SCOPED_TRACE(want[i].name);
            const LumCreateResourceDescription& d = m_backend.buffers[i].description;
            EXPECT_EQ(m_backend.buffers[i].name, want[i].name);
            EXPECT_EQ(d.id, want[i].id);
            EXPECT_EQ(d.heapType, LUM_HEAP_TYPE_DEFAULT);
            EXPECT_EQ(d.resourceDescription.type, LUM_RESOURCE_TYPE_BUFFER);
            EXPECT_EQ(d.resourceDescription.width, want[i].bytes);
            EXPECT_EQ(d.resourceDescription.height, 4u);
            EXPECT_EQ(d.resourceDescription.usage, want[i].usage);
            EXPECT_EQ(d.initialState, LUM_RESOURCE_STATE_UNORDERED_ACCESS);
            EXPECT_EQ(d.initData, nullptr);
        }

        // Direct mode makes no argument buffers.
        ASSERT_EQ(lumParallelSortContextDestroy(m_context.get()), LUM_OK);
        // Without this the six records of the first context would stay in front, and the indices
        // below would read those.
        m_backend.buffers.clear();
        ASSERT_EQ(Create(0, 1000), LUM_OK);
        // The payload scratch buffer is made even though the payload flag is not set: only the two
        // argument buffers depend on a flag.
        ASSERT_EQ(m_backend.buffers.size(), 4u);
        // 1000 keys round up to 2 blocks of 64 bytes each, and 2 blocks need a single 64-byte
        // entry in the reduced table.
        EXPECT_EQ(m_backend.buffers[2].description.resourceDescription.width, 2u * 64u);
        EXPECT_EQ(m_backend.buffers[3].description.resourceDescription.width, 64u);
    }

    // 41 pipelines with the set-up pass, 40 without; scan first in each iteration; every pass
    // but the set-up and scan indirect in indirect mode; options from flags and capabilities.
    TEST_F(LumParallelSortTest, PipelinesFollowFlagsAndCapabilities)
    {
        struct Case
        {
            uint32_t              flags;
            LumDeviceCapabilities capabilities;
            uint32_t              options;
        };
        // Bit 0x1 follows the payload flag, 0x4 the first boolean capability and 0x2 the shader
        // model. The third and last cases get 0x2 with model 6.6, while the fourth, with the same
        // lane counts but model 6.5, doesn't. Indirect mode changes no option bit: it shows in
        // contextFlags and in each pipeline's indirect field.
        const Case cases[] = {
            { 0, { LUM_SHADER_MODEL_5_1, 8, 8, false, false }, 0 },
            { LUM_PARALLELSORT_PAYLOAD_SORT, { LUM_SHADER_MODEL_5_1, 8, 8, true, false }, 0x1 | 0x4 },
            { LUM_PARALLELSORT_INDIRECT_SORT, { LUM_SHADER_MODEL_6_6, 32, 64, false, false }, 0x2 },
            { LUM_PARALLELSORT_INDIRECT_SORT | LUM_PARALLELSORT_PAYLOAD_SORT, { LUM_SHADER_MODEL_6_5, 32, 64, true, false }, 0x1 | 0x4 },
            { LUM_PARALLELSORT_INDIRECT_SORT | LUM_PARALLELSORT_PAYLOAD_SORT, { LUM_SHADER_MODEL_6_6, 32, 64, true, false }, 0x1 | 0x2 | 0x4 },
        };
        // This is the order of creation, not of execution: a dispatch runs sum, reduce, scan,
        // scan-add, scatter. The failure tests depend on it when they count call positions.
        const char* const order[] = { "PARALLELSORT-SCAN", "PARALLELSORT-SUM", "PARALLELSORT-REDUCE", "PARALLELSORT-SCAN_ADD",
                                      "PARALLELSORT-SCATTER" };
        for (const Case& c : cases)
        {
            SCOPED_TRACE("flags " + std::to_string(c.flags));
            m_backend.pipelines.clear();
            // Has to be set before Create, which asks for the capabilities and picks the options
            // from them.
            m_backend.recorder.capabilities = c.capabilities;
            ASSERT_EQ(Create(c.flags), LUM_OK);
            const bool indirect = (c.flags & LUM_PARALLELSORT_INDIRECT_SORT) != 0;
            ASSERT_EQ(m_backend.pipelines.size(), indirect ? 41u : 40u);
            size_t next = 0;
            if (indirect)
            {
                EXPECT_EQ(m_backend.pipelines[0].label, "PARALLELSORT-SETUPDINDIRECTARGS");
                EXPECT_EQ(m_backend.pipelines[0].pass, 0u);
                EXPECT_EQ(m_backend.pipelines[0].indirect, 0u);
                next = 1;
            }
            for (; next < m_backend.pipelines.size(); ++next)
            {
                const SortBackend::Pipeline& p = m_backend.pipelines[next];
                // The set-up pipeline, if there is one, shifts the list by one. In indirect mode
                // index 8 gives (8 - 1) % 5 = 2, the reduce pass of the second iteration; in
                // direct mode the same index gives 3, scan-add.
                const size_t                 k = (next - (indirect ? 1 : 0)) % 5;
                EXPECT_EQ(p.label, order[k]);
                // k == 0 is the scan pass. It runs as a single group whatever the number of keys,
                // so it needs no argument buffer even in indirect mode.
                EXPECT_EQ(p.indirect, indirect && k != 0 ? 1u : 0u) << p.label;
            }
            for (const SortBackend::Pipeline& p : m_backend.pipelines)
            {
                EXPECT_EQ(p.options, c.options);
                EXPECT_EQ(p.contextFlags, c.flags);
                EXPECT_EQ(p.samplerCount, 0u);
                EXPECT_EQ(p.rootConstantCount, 1u);
                EXPECT_EQ(p.rootConstantWords, 8u);
            }
            ASSERT_EQ(lumParallelSortContextDestroy(m_context.get()), LUM_OK);
            // Every pipeline made is released, and only those: direct mode has no set-up state.
            EXPECT_EQ(m_backend.Count("DestroyPipeline"), m_backend.Count("CreatePipeline"));
            // Clears the destroy calls as well, so that the two counts compared above belong to
            // one case only.
            m_backend.recorder.calls.clear();
        }
    }

    // The passes of one dispatch: counts, indirect arguments, constants and the ping-pong of
    // keys and payloads between the caller's buffers and the scratch.
    TEST_F(LumParallelSortTest, DispatchSchedulesTheIterations)
    {
        // Walks all four combinations of the indirect and payload flags.
        for (uint32_t flags = 0; flags < 4; ++flags)
        {
            SCOPED_TRACE("flags " + std::to_string(flags));
            // Otherwise the map below would also take in buffers of earlier rounds, whose contexts
            // are already destroyed.
            m_backend.buffers.clear();
            ASSERT_EQ(Create(flags), LUM_OK);
            std::map<std::string, LumResourceInternal> made;
            for (const SortBackend::Buffer& buffer : m_backend.buffers)
                made[buffer.name] = buffer.index;
            // operator[] gives 0 for a name that was never made, and 0 can be a real buffer index
            // here. That is why the argument buffers, which direct mode doesn't make, are looked
            // up only where indirect is true.
            const LumResourceInternal sortScratch    = made["ParallelSort_SortScratchBuffer"];
            const LumResourceInternal payloadScratch = made["ParallelSort_PayloadScratchBuffer"];
            const LumResourceInternal scratch        = made["ParallelSort_ScratchBuffer"];
            const LumResourceInternal reduced        = made["ParallelSort_ReducedScratchBuffer"];

            // Drops the calls of creation, so that the registrations and the final two calls read
            // below are those of this dispatch.
            m_backend.recorder.calls.clear();
            m_backend.recorder.jobs.clear();
            ASSERT_EQ(Dispatch(2073600), LUM_OK);
            const bool indirect = (flags & LUM_PARALLELSORT_INDIRECT_SORT) != 0;
            const bool payload  = (flags & LUM_PARALLELSORT_PAYLOAD_SORT) != 0;

            const std::vector<int64_t> registered = m_backend.Arguments("RegisterResource");
            // The caller's payload buffer is registered only with the payload flag, although
            // Dispatch passes one each time. Keys come first, which the next two lines rely on.
            ASSERT_EQ(registered.size(), payload ? 2u : 1u);
            const LumResourceInternal keys     = static_cast<LumResourceInternal>(registered[0]);
            const LumResourceInternal payloads = payload ? static_cast<LumResourceInternal>(registered[1]) : -100;

            const auto& jobs = m_backend.recorder.jobs;
            // 8 iterations of 5 passes, plus the set-up job in indirect mode.
            ASSERT_EQ(jobs.size(), indirect ? 41u : 40u);
            size_t j = 0;
            if (indirect)
            {
                const LumComputeJobDescription& setup = jobs[0]->computeJobDescriptor;
                EXPECT_EQ(Narrow(setup.cbNames[0]), "cbParallelSort");
                EXPECT_EQ(setup.dimensions[0], 1u);
                // The set-up job gets the key count in word 0 and shift 0 in word 6. It runs as
                // one group and binds both argument buffers, which the later indirect jobs read,
                // so it has to be the first job.
                EXPECT_EQ(setup.cbs[0].data[0], 2073600u);
                EXPECT_EQ(setup.cbs[0].data[6], 0u);
                EXPECT_EQ(Bound(setup, "rw_count_scatter_args"), made["ParallelSort_IndirectCountScatterArgsBuffer"]);
                EXPECT_EQ(Bound(setup, "rw_reduce_scan_args"), made["ParallelSort_IndirectReduceScanArgsBuffer"]);
                j = 1;
            }
            // Pass order sum, reduce, scan, scan-add, scatter; direct counts and argument buffers.
            const uint32_t    directGroups[] = { 800, 32, 1, 32, 800 };
            const char* const arguments[]    = { "ParallelSort_IndirectCountScatterArgsBuffer", "ParallelSort_IndirectReduceScanArgsBuffer",
                                                 nullptr, "ParallelSort_IndirectReduceScanArgsBuffer",
                                                 "ParallelSort_IndirectCountScatterArgsBuffer" };
            // Each iteration sorts by 4 bits, so 8 iterations cover a 32-bit key. The number is
            // even, which matters for the ping-pong: iteration 0 writes to the scratch buffer, 1
            // writes back, and iteration 7 leaves the sorted keys in the caller's buffer.
            for (uint32_t iteration = 0; iteration < 8; ++iteration)
            {
                SCOPED_TRACE("iteration " + std::to_string(iteration));
                const LumResourceInternal source = iteration % 2 == 0 ? keys : sortScratch;
                const LumResourceInternal dest   = iteration % 2 == 0 ? sortScratch : keys;
                for (uint32_t pass = 0; pass < 5; ++pass, ++j)
                {
                    SCOPED_TRACE("pass " + std::to_string(pass));
                    ASSERT_EQ(jobs[j]->jobType, LUM_GPU_JOB_COMPUTE);
                    const LumComputeJobDescription& job = jobs[j]->computeJobDescriptor;
                    // The split of 2073600 keys as in the table of group counts, then the bit
                    // shift, 0 to 28 in steps of 4. All five passes of an iteration get the same
                    // eight words; only the shift changes from one iteration to the next.
                    const uint32_t                  want[8] = { 2073600, 5, 800, 50, 2, 32, iteration * 4, 0 };
                    EXPECT_TRUE(std::equal(want, want + 8, job.cbs[0].data));
                    EXPECT_EQ(job.cbs[0].num32BitEntries, 8u);
                    if (indirect && arguments[pass] != nullptr)
                    {
                        EXPECT_EQ(job.cmdArgument, made[arguments[pass]]);
                        EXPECT_EQ(job.cmdArgumentOffset, 0u);
                        // An indirect job leaves its direct group count at 0, as its counts come
                        // from the argument buffer at offset 0.
                        EXPECT_EQ(job.dimensions[0], 0u);
                    }
                    else
                    {
                        EXPECT_EQ(job.dimensions[0], directGroups[pass]);
                        EXPECT_EQ(job.dimensions[1], 1u);
                        EXPECT_EQ(job.dimensions[2], 1u);
                    }
                }
                // j has already moved past the five jobs of this iteration, so they are found by
                // counting back from it, sum first.
                const LumComputeJobDescription& sum     = jobs[j - 5]->computeJobDescriptor;
                const LumComputeJobDescription& reduce  = jobs[j - 4]->computeJobDescriptor;
                const LumComputeJobDescription& scan    = jobs[j - 3]->computeJobDescriptor;
                const LumComputeJobDescription& scanAdd = jobs[j - 2]->computeJobDescriptor;
                const LumComputeJobDescription& scatter = jobs[j - 1]->computeJobDescriptor;
                EXPECT_EQ(Bound(sum, "rw_source_keys"), source);
                EXPECT_EQ(Bound(sum, "rw_sum_table"), scratch);
                EXPECT_EQ(Bound(reduce, "rw_sum_table"), scratch);
                EXPECT_EQ(Bound(reduce, "rw_reduce_table"), reduced);
                // The scan works in place on the reduced table. Scan-add then works in place on
                // the full sum table and takes the reduced sums as its scratch input, so the two
                // passes can't change places.
                EXPECT_EQ(Bound(scan, "rw_scan_source"), reduced);
                EXPECT_EQ(Bound(scan, "rw_scan_dest"), reduced);
                EXPECT_EQ(Bound(scanAdd, "rw_scan_source"), scratch);
                EXPECT_EQ(Bound(scanAdd, "rw_scan_dest"), scratch);
                EXPECT_EQ(Bound(scanAdd, "rw_scan_scratch"), reduced);
                // Scatter reads the same keys that this iteration's sum pass counted and writes
                // them to the other buffer, so source and destination are never the same.
                EXPECT_EQ(Bound(scatter, "rw_source_keys"), source);
                EXPECT_EQ(Bound(scatter, "rw_dest_keys"), dest);
                EXPECT_EQ(Bound(scatter, "rw_sum_table"), scratch);
                if (payload)
                {
                    // Payloads swap buffers in step with the keys, so after iteration 7 they too
                    // are back in the caller's buffer.
                    EXPECT_EQ(Bound(scatter, "rw_source_payloads"), iteration % 2 == 0 ? payloads : payloadScratch);
                    EXPECT_EQ(Bound(scatter, "rw_dest_payloads"), iteration % 2 == 0 ? payloadScratch : payloads);
                }
                else
                {
                    EXPECT_FALSE(Binds(scatter, "rw_source_payloads"));
                    EXPECT_FALSE(Binds(scatter, "rw_dest_payloads"));
                }
            }
            // All jobs recorded at once, then the registrations released.
            const auto& calls = m_backend.recorder.calls;
            ASSERT_GE(calls.size(), 2u);
            // The order counts: the registered indices are used by the scheduled jobs, so they may
            // be released only after those have been recorded.
            EXPECT_EQ(calls[calls.size() - 2].name, "ExecuteGpuJobs");
            EXPECT_EQ(calls[calls.size() - 2].argument, 0x1234);
            EXPECT_EQ(calls.back().name, "UnregisterResources");
            ASSERT_EQ(lumParallelSortContextDestroy(m_context.get()), LUM_OK);
        }
    }

    TEST_F(LumParallelSortTest, DispatchRefusesBadInputWithoutBackendCalls)
    {
        // The payload flag is set because the case with a null payload buffer is an error only in
        // that mode.
        ASSERT_EQ(Create(LUM_PARALLELSORT_PAYLOAD_SORT, 1000), LUM_OK);
        m_backend.recorder.calls.clear();
        struct Case
        {
            const char*  name;
            uint32_t     count;
            void*        keys;
            void*        payload;
            LumErrorCode result;
        };
        // Each case breaks a single condition. The last isn't an error: zero keys succeeds, but
        // also without a backend call, so not even the buffers are registered.
        const Case cases[] = {
            { "more keys than maxEntries", 1001, kKeys, kPayload, LUM_ERROR_OUT_OF_RANGE },
            { "null key buffer", 10, nullptr, kPayload, LUM_ERROR_INVALID_ARGUMENT },
            { "null payload buffer with the payload flag", 10, kKeys, nullptr, LUM_ERROR_INVALID_ARGUMENT },
            { "no keys", 0, kKeys, kPayload, LUM_OK },
        };
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.name);
            EXPECT_EQ(Dispatch(c.count, c.keys, c.payload), c.result);
            EXPECT_TRUE(m_backend.recorder.calls.empty());
        }
        EXPECT_EQ(lumParallelSortContextDispatch(m_context.get(), nullptr), LUM_ERROR_INVALID_POINTER);
        LumParallelSortDispatchDescription dispatch = {};
        EXPECT_EQ(lumParallelSortContextDispatch(nullptr, &dispatch), LUM_ERROR_INVALID_POINTER);
        // maxEntries itself is fine.
        EXPECT_EQ(Dispatch(1000), LUM_OK);
        // The job list wasn't cleared, so 40 also shows that none of the refused dispatches
        // scheduled a job.
        EXPECT_EQ(m_backend.recorder.jobs.size(), 40u);
    }

    TEST_F(LumParallelSortTest, NeverCreatedOrDestroyedContextsMakeNoBackendCall)
    {
        // Zeroed: dispatch refuses, destroy succeeds, neither reaches a callback.
        std::memset(m_context.get(), 0, sizeof(LumParallelSortContext));
        EXPECT_EQ(Dispatch(10), LUM_ERROR_NULL_DEVICE);
        EXPECT_EQ(lumParallelSortContextDestroy(m_context.get()), LUM_OK);
        EXPECT_EQ(lumParallelSortContextDestroy(nullptr), LUM_ERROR_INVALID_POINTER);
        EXPECT_TRUE(m_backend.recorder.calls.empty());

        // Destroyed once: the second destroy and a dispatch make no call.
        ASSERT_EQ(Create(0), LUM_OK);
        ASSERT_EQ(lumParallelSortContextDestroy(m_context.get()), LUM_OK);
        // Removes the calls of the creation and the first destroy; whatever is in the list
        // afterwards would come from the second destroy or the dispatch.
        m_backend.recorder.calls.clear();
        EXPECT_EQ(lumParallelSortContextDestroy(m_context.get()), LUM_OK);
        EXPECT_EQ(Dispatch(10), LUM_ERROR_NULL_DEVICE);
        EXPECT_TRUE(m_backend.recorder.calls.empty());
    }

    TEST_F(LumParallelSortTest, CreateRefusesBadArguments)
    {
        // A null description writes nothing into the context.
        std::memset(m_context.get(), 0xAB, sizeof(LumParallelSortContext));
        EXPECT_EQ(lumParallelSortContextCreate(m_context.get(), nullptr), LUM_ERROR_INVALID_POINTER);
        EXPECT_EQ(m_context->data[0], 0xABABABABu);
        EXPECT_EQ(m_context->data[LUM_PARALLELSORT_CONTEXT_SIZE - 1], 0xABABABABu);
        LumParallelSortContextDescription description = {};
        EXPECT_EQ(lumParallelSortContextCreate(nullptr, &description), LUM_ERROR_INVALID_POINTER);

        struct Case
        {
            const char*  name;
            // Breaks one thing in an otherwise valid description. A plain function pointer is
            // enough, as the lambdas in the table capture nothing.
            void (*spoil)(LumParallelSortContextDescription&);
            LumErrorCode result;
        };
        const Case cases[] = {
            { "no create-context callback", [](LumParallelSortContextDescription& d) { d.backendInterface.fpCreateBackendContext = nullptr; },
              LUM_ERROR_INCOMPLETE_INTERFACE },
            { "no capabilities callback", [](LumParallelSortContextDescription& d) { d.backendInterface.fpGetDeviceCapabilities = nullptr; },
              LUM_ERROR_INCOMPLETE_INTERFACE },
            { "no destroy-context callback", [](LumParallelSortContextDescription& d) { d.backendInterface.fpDestroyBackendContext = nullptr; },
              LUM_ERROR_INCOMPLETE_INTERFACE },
            { "scratch of size 0", [](LumParallelSortContextDescription& d) { d.backendInterface.scratchBufferSize = 0; },
              LUM_ERROR_INCOMPLETE_INTERFACE },
            { "no register callback", [](LumParallelSortContextDescription& d) { d.backendInterface.fpRegisterResource = nullptr; },
              LUM_ERROR_INCOMPLETE_INTERFACE },
            { "maxEntries 0", [](LumParallelSortContextDescription& d) { d.maxEntries = 0; }, LUM_ERROR_INVALID_ARGUMENT },
            // 4 bytes a key: the scratch size would wrap to a buffer too small for the keys.
            { "maxEntries past 32-bit buffer sizes", [](LumParallelSortContextDescription& d) { d.maxEntries = 0x40000000u; },
              LUM_ERROR_INVALID_ARGUMENT },
        };
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.name);
            description.maxEntries       = 100;
            // Built again for each case, so that what an earlier case removed is back in place and
            // only one condition is broken.
            description.backendInterface = m_backend.Interface();
            c.spoil(description);
            EXPECT_EQ(lumParallelSortContextCreate(m_context.get(), &description), c.result);
            EXPECT_TRUE(m_backend.recorder.calls.empty());
            // Such a context is unusable and safe to destroy.
            EXPECT_EQ(Dispatch(10), LUM_ERROR_NULL_DEVICE);
            EXPECT_EQ(lumParallelSortContextDestroy(m_context.get()), LUM_OK);
            EXPECT_TRUE(m_backend.recorder.calls.empty());
        }
    }

    // A failure at each backend call of creation: the error is returned, exactly what was made
    // is released once (index 0, this context's first buffer, included), and a later destroy
    // makes no call.
    TEST_F(LumParallelSortTest, FailedCreationReleasesWhatItMade)
    {
        // Call positions in indirect mode: context, capabilities, six buffers, capabilities
        // again, then 41 pipelines.
        struct Case
        {
            const char*  name;
            uint32_t     flags;
            size_t       failAt;
            LumErrorCode result;
        };
        // Direct mode makes two buffers fewer, so its pipelines start at position 7 rather than 9.
        // 7 + 17 is pipeline 17 counted from 0: 17 / 5 = 3 gives iteration 3, and the remainder 2
        // its reduce pass. 9 + 40 is the last of the 41 indirect pipelines, by which time
        // everything else has been made.
        const Case cases[] = {
            { "backend context", LUM_PARALLELSORT_INDIRECT_SORT, 0, LUM_ERROR_BACKEND_API_ERROR },
            { "capabilities", LUM_PARALLELSORT_INDIRECT_SORT, 1, LUM_ERROR_BACKEND_API_ERROR },
            { "first buffer", LUM_PARALLELSORT_INDIRECT_SORT, 2, LUM_ERROR_OUT_OF_MEMORY },
            { "fourth buffer", 0, 5, LUM_ERROR_OUT_OF_MEMORY },
            { "last argument buffer", LUM_PARALLELSORT_INDIRECT_SORT, 7, LUM_ERROR_OUT_OF_MEMORY },
            { "set-up pipeline", LUM_PARALLELSORT_INDIRECT_SORT, 9, LUM_ERROR_BACKEND_API_ERROR },
            { "first pipeline of direct mode", 0, 7, LUM_ERROR_BACKEND_API_ERROR },
            { "a pipeline of iteration 3", LUM_PARALLELSORT_PAYLOAD_SORT, 7 + 17, LUM_ERROR_BACKEND_API_ERROR },
            { "last pipeline", LUM_PARALLELSORT_INDIRECT_SORT, 9 + 40, LUM_ERROR_BACKEND_API_ERROR },
        };
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.name);
            // failAtCall is compared with the length of this list, so it has to start empty, or
            // the calls of the previous case would shift every position.
            m_backend.recorder.calls.clear();
            m_backend.recorder.nextCreated = 0;
            m_backend.buffers.clear();
            m_backend.pipelines.clear();
            m_backend.failAtCall = c.failAt;
            EXPECT_EQ(Create(c.flags), c.result);
            // Switched off before the checks that follow, so nothing after the creation can fail
            // on purpose.
            m_backend.failAtCall = SIZE_MAX;

            std::vector<int64_t> made;
            for (const SortBackend::Buffer& buffer : m_backend.buffers)
                made.push_back(buffer.index);
            std::vector<int64_t> released = m_backend.Arguments("DestroyResource");
            // Sorted so that any order of release passes. The made list is used as it is, which
            // works because the recorder hands out rising indices. Comparing whole lists catches a
            // missing release, a double one and a release of something never made.
            std::sort(released.begin(), released.end());
            EXPECT_EQ(released, made);
            EXPECT_EQ(m_backend.Count("DestroyPipeline"), m_backend.pipelines.size());
            // If creating the backend context is itself what failed, there is nothing to destroy.
            // In each later failure it is destroyed exactly once.
            EXPECT_EQ(m_backend.Count("DestroyBackendContext"), c.failAt == 0 ? 0u : 1u);

            // Taken after the failed creation has cleaned up. An equal count at the end shows that
            // the destroy found nothing left to release and the dispatch stopped before the
            // backend.
            const size_t calls = m_backend.recorder.calls.size();
            EXPECT_EQ(lumParallelSortContextDestroy(m_context.get()), LUM_OK);
            EXPECT_EQ(Dispatch(10), LUM_ERROR_NULL_DEVICE);
            EXPECT_EQ(m_backend.recorder.calls.size(), calls);
        }
    }

    // A created context releases every buffer it made, index 0 included, and nothing else.
    TEST_F(LumParallelSortTest, DestroyReleasesEachMadeBufferOnce)
    {
        // Covers both buffer sets, four in direct mode and six in indirect mode.
        for (uint32_t flags : { 0u, LUM_PARALLELSORT_INDIRECT_SORT })
        {
            SCOPED_TRACE(flags);
            m_backend.recorder.calls.clear();
            // Makes the first buffer of each round index 0 again. The check on made.front()
            // confirms it, so the comparison of the lists really covers a release of index 0.
            m_backend.recorder.nextCreated = 0;
            m_backend.buffers.clear();
            ASSERT_EQ(Create(flags), LUM_OK);
            ASSERT_EQ(lumParallelSortContextDestroy(m_context.get()), LUM_OK);
            std::vector<int64_t> made;
            for (const SortBackend::Buffer& buffer : m_backend.buffers)
                made.push_back(buffer.index);
            EXPECT_EQ(made.front(), 0);
            std::vector<int64_t> released = m_backend.Arguments("DestroyResource");
            std::sort(released.begin(), released.end());
            EXPECT_EQ(released, made);
            // The backend context goes last, after the buffers and pipelines that were created
            // with its id.
            EXPECT_EQ(m_backend.recorder.calls.back().name, "DestroyBackendContext");
        }
    }
}
