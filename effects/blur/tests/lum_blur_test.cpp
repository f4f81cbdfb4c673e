// The blur's host side against the recording backend, whose pipelines carry the real reflection
// of the shader tables.

#include "lum_blur.h"
#include "lum_shader_blob.h"

#include "tests/lum_effect_test_helpers.h"
#include "tests/lum_recording_interface.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace
{
    using lumora::test::Narrow;
    using lumora::test::RecordedCall;
    using lumora::test::RecordingInterface;

    // Not 0, so an id that was merely zero-initialised cannot pass for the one the backend handed
    // out.
    constexpr uint32_t kContextId = 3;
    // An opaque value that the tests never dereference; it is only compared with what the backend
    // recorded.
    const LumCommandList kCommandList = reinterpret_cast<LumCommandList>(uintptr_t(0xC0FFEE));

    // The recording interface, plus what the blur's pipelines need: the options and labels asked
    // for, the bindings of the selected table entry, and a pipeline creation that can fail.
    struct BlurBackend : RecordingInterface
    {
        // What the effect asked for in one successful creation. rootConstantWords is the size of
        // the root constant block if there is exactly one, and 0 for any other count, so a wrong
        // count fails the same check as a wrong size.
        struct Pipeline
        {
            uint32_t    options;
            std::string label;
            uint32_t    rootConstantWords;
        };
        // Its size is both the index of the next creation and, after the push, the handle of the
        // new pipeline. Clearing it therefore restarts the numbering at 1.
        std::vector<Pipeline> pipelines;
        // The default of -1 matches no index. A failed creation adds no entry, so once the index
        // is reached every further attempt fails as well.
        int                   failPipeline   = -1; // creation index that fails
        LumErrorCode          capabilitiesResult = LUM_OK;

        // The callbacks are plain function pointers without an object, so the backend is found
        // through the scratch pointer. A void pointer must be cast back to the type it was stored
        // as, here the base class, before the step down to BlurBackend. This holds only for
        // interfaces that belong to a BlurBackend.
        static BlurBackend& Of(LumInterface* i) { return static_cast<BlurBackend&>(*static_cast<RecordingInterface*>(i->scratchBuffer)); }

        BlurBackend()
        {
            contextId                 = kContextId;
            // These are changes to the backend's own interface. Descriptions take a copy of it, so
            // an override made after a description is filled would not reach that description.
            LumInterface& backend     = Interface();
            backend.device            = this;
            backend.fpCreatePipeline  = &CreatePipeline;
            backend.fpGetDeviceCapabilities = [](LumInterface* i, LumDeviceCapabilities* caps) {
                BlurBackend& self = Of(i);
                // The call is logged before the result is chosen, and the capabilities are filled
                // in even when an error is returned. A failing query thus still shows in the log.
                self.calls.push_back({ "GetDeviceCapabilities", 0 });
                *caps = self.capabilities;
                return self.capabilitiesResult;
            };
        }

        static LumErrorCode CreatePipeline(LumInterface* i, LumEffect effect, uint32_t pass, uint32_t options,
                                           const LumPipelineDescription* description, uint32_t contextId, LumPipelineState* out)
        {
            BlurBackend& self = Of(i);
            // Logged before the failure check, so calls counts attempts while pipelines counts
            // successes.
            self.calls.push_back({ "CreatePipeline", contextId });
            // With failPipeline at 4, the creations with index 0 to 3 succeed and the fifth
            // returns the error, leaving its output untouched.
            if (static_cast<int>(self.pipelines.size()) == self.failPipeline)
                return LUM_ERROR_BACKEND_API_ERROR;
            self.pipelines.push_back({ options, Narrow(description->name),
                                       description->rootConstantCount == 1 ? description->rootConstants[0].size : 0 });

            // The lookup goes through the effect's real shader tables, so an options word without
            // a shader fails the test at creation, even in tests that never look at the options.
            LumShaderBlob blob = {};
            EXPECT_EQ(SelectShaderBlob(effect, pass, options, &blob), LUM_OK);
            EXPECT_NE(blob.data, nullptr) << "no shader for options 0x" << std::hex << options;
            // The zeroing also terminates the binding names, because the copy loop below stops
            // before the terminator and does not write one.
            std::memset(out, 0, sizeof(*out));
            // The entry was pushed above, so the first pipeline gets handle 1 and none is null.
            // DispatchPicksThePipelineOfItsPair reads this number back from the job to learn which
            // creation it came from.
            out->pipeline   = reinterpret_cast<void*>(uintptr_t(self.pipelines.size())); // creation order, from 1
            // Copies one kind of binding from the shader's reflection: the count, then slot and
            // name of each. Names are converted character by character because LumChar is a
            // different character type from the char of the tables.
            const auto fill = [](LumResourceBinding* bindings, uint32_t& count, uint32_t n, const char* const* names, const uint32_t* slots) {
                count = n;
                for (uint32_t b = 0; b < n; ++b)
                {
                    bindings[b].slotIndex          = slots[b];
                    bindings[b].bindCount          = 1;
                    bindings[b].resourceIdentifier = 99; // the effect must overwrite it
                    for (uint32_t c = 0; names[b][c] != 0; ++c)
                        bindings[b].name[c] = static_cast<LumChar>(names[b][c]);
                }
            };
            fill(out->srvTextureBindings, out->srvTextureCount, blob.srvTextureCount, blob.boundSRVTextureNames, blob.boundSRVTextures);
            fill(out->uavTextureBindings, out->uavTextureCount, blob.uavTextureCount, blob.boundUAVTextureNames, blob.boundUAVTextures);
            fill(out->constantBufferBindings, out->constCount, blob.cbvCount, blob.boundConstantBufferNames, blob.boundConstantBuffers);
            return LUM_OK;
        }

        size_t Count(const std::string& name) const
        {
            size_t n = 0;
            for (const RecordedCall& call : calls)
                n += call.name == name ? 1 : 0;
            return n;
        }
    };

    // Each test drives one context block through Create and Dispatch against one recording
    // backend, then reads the backend's logs. TearDown runs before the members are destroyed, so
    // the backend is still alive when the last context releases its pipelines.
    class LumBlurTest : public ::testing::Test
    {
    protected:
        // Whatever state a test leaves the block in, destroy releases it (or does nothing).
        void TearDown() override { EXPECT_EQ(lumBlurContextDestroy(m_context.get()), LUM_OK); }

        LumErrorCode Create(uint32_t permutations, uint32_t sizes, uint32_t precision = LUM_BLUR_FLOAT_PRECISION_16BIT)
        {
            // The description lives only for this call, yet later dispatches and the destroy still
            // reach the backend. The context therefore has to keep its own copy of the interface.
            LumBlurContextDescription description = {};
            description.kernelPermutations        = permutations;
            description.kernelSizes               = sizes;
            description.floatPrecision            = precision;
            description.backendInterface          = m_backend.Interface();
            return lumBlurContextCreate(m_context.get(), &description);
        }

        // Takes bit masks, unlike Pair in the GPU test, so that invalid selections such as 0 or
        // two bits can be passed too.
        LumErrorCode Dispatch(uint32_t permutation, uint32_t size, uint32_t width = 64, uint32_t height = 64)
        {
            LumBlurDispatchDescription description = {};
            description.commandList                = kCommandList;
            description.kernelPermutation          = permutation;
            description.kernelSize                 = size;
            description.inputSize[0]               = width;
            description.inputSize[1]               = height;
            // The backend needs only two distinct, non-null addresses as resources; the integers
            // behind them carry no meaning.
            description.input.resource             = &m_input;
            description.output.resource            = &m_output;
            return lumBlurContextDispatch(m_context.get(), &description);
        }

        BlurBackend                     m_backend;
        std::unique_ptr<LumBlurContext> m_context = std::make_unique<LumBlurContext>();
        int                             m_input   = 0;
        int                             m_output  = 0;
    };

    // Every pair of weight set and size gets its pipeline, weight-set major, with the label and
    // the option bits of its pair and a shader whose bindings are tied to the effect's ids.
    TEST_F(LumBlurTest, CreateBuildsOnePipelinePerPairWeightSetMajor)
    {
        // FP16 support together with the 16-bit default of Create sets option bit 0x800 on every
        // pipeline, while the 8-lane waves keep 0x400 clear.
        m_backend.capabilities = { LUM_SHADER_MODEL_6_0, 8, 8, true, false };
        ASSERT_EQ(Create(0x7, 0x3FF), LUM_OK);
        ASSERT_EQ(m_backend.pipelines.size(), 30u);
        EXPECT_EQ(m_backend.pipelines.front().label, "BLUR-BLUR_PERM0_3x3");
        // Index 26 is weight set 2 and size index 6, and 2 * 6 + 3 = 15. Labels from the middle of
        // the list catch a swapped loop order that the first and last entry would not show.
        EXPECT_EQ(m_backend.pipelines[2 * 10 + 6].label, "BLUR-BLUR_PERM2_15x15");
        EXPECT_EQ(m_backend.pipelines[1 * 10 + 4].label, "BLUR-BLUR_PERM1_11x11");
        EXPECT_EQ(m_backend.pipelines.back().label, "BLUR-BLUR_PERM2_21x21");
        for (uint32_t i = 0; i < 3; ++i)
            for (uint32_t j = 0; j < 10; ++j)
            {
                const BlurBackend::Pipeline& pipeline = m_backend.pipelines[i * 10 + j];
                // For weight set 2 and size index 6 this is 0x4000 | 0x40 | 0x800 = 0x4840.
                EXPECT_EQ(pipeline.options, (0x1000u << i) | (1u << j) | 0x800u) << pipeline.label;
                EXPECT_EQ(pipeline.rootConstantWords, 2u) << pipeline.label;
            }
        // All thirty pipelines share a single backend context.
        EXPECT_EQ(m_backend.Count("CreateBackendContext"), 1u);

        // The job of any pair names the effect's own ids: input 1, output 2, constant block 0.
        ASSERT_EQ(Dispatch(0x2, 0x20), LUM_OK);
        // The fake backend gave every binding identifier 99, so the values checked below can only
        // have been written by the effect.
        const LumPipelineState& state = m_backend.jobs.at(0)->computeJobDescriptor.pipeline;
        ASSERT_EQ(state.srvTextureCount, 1u);
        ASSERT_EQ(state.uavTextureCount, 1u);
        ASSERT_EQ(state.constCount, 1u);
        EXPECT_EQ(state.srvTextureBindings[0].resourceIdentifier, 1u);
        EXPECT_EQ(state.uavTextureBindings[0].resourceIdentifier, 2u);
        EXPECT_EQ(state.constantBufferBindings[0].resourceIdentifier, 0u);
    }

    // Half precision only when asked for and the device has it; wave64 only on a 32/64-lane
    // device of shader model 6.6. Each choice still finds its shader in the tables.
    TEST_F(LumBlurTest, OptionBitsFollowPrecisionAndCapabilities)
    {
        // extraBits holds just the two bits that depend on the request and the device: 0x800 for
        // half precision and 0x400 for wave64.
        struct Case
        {
            const char*           name;
            LumDeviceCapabilities caps;
            uint32_t              precision;
            uint32_t              extraBits;
        };
        // The last two cases each break one wave64 condition of the working case: the shader model
        // drops to 6.5, or the smallest wave rises from 32 to 64. That way each condition is
        // tested alone.
        const Case cases[] = {
            { "fp16 asked, device has it", { LUM_SHADER_MODEL_5_1, 8, 8, true, false }, 1, 0x800 },
            { "fp16 asked, device lacks it", { LUM_SHADER_MODEL_5_1, 8, 8, false, false }, 1, 0 },
            { "precision 2 is 32-bit", { LUM_SHADER_MODEL_5_1, 8, 8, true, false }, 2, 0 },
            { "32-bit asked", { LUM_SHADER_MODEL_5_1, 8, 8, true, false }, 0, 0 },
            { "wave64 device", { LUM_SHADER_MODEL_6_6, 32, 64, false, false }, 0, 0x400 },
            { "wave64 and fp16", { LUM_SHADER_MODEL_6_6, 32, 64, true, false }, 1, 0xC00 },
            { "shader model below 6.6", { LUM_SHADER_MODEL_6_5, 32, 64, true, false }, 0, 0 },
            { "fixed 64 lanes", { LUM_SHADER_MODEL_6_6, 64, 64, true, false }, 0, 0 },
        };
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.name);
            // A backend and a context of their own keep the count of 30 and the recorded options
            // free of earlier cases.
            BlurBackend backend;
            backend.capabilities                  = c.caps;
            LumBlurContextDescription description = { 0x7, 0x3FF, c.precision, backend.Interface() };
            auto context                          = std::make_unique<LumBlurContext>();
            ASSERT_EQ(lumBlurContextCreate(context.get(), &description), LUM_OK);
            ASSERT_EQ(backend.pipelines.size(), 30u);
            // The mask keeps 0x400 and 0x800 and drops the bits of weight set and size, so one
            // expected value serves all thirty pipelines.
            for (const BlurBackend::Pipeline& pipeline : backend.pipelines)
                EXPECT_EQ(pipeline.options & 0xC00u, c.extraBits) << pipeline.label;
            EXPECT_EQ(lumBlurContextDestroy(context.get()), LUM_OK);
        }
    }

    // The pipeline of a dispatch is the one creation built for that pair, counted among the
    // enabled bits only.
    TEST_F(LumBlurTest, DispatchPicksThePipelineOfItsPair)
    {
        // The expected handle is the rank of the weight set times the number of enabled sizes,
        // plus the rank of the size, plus 1. With 0x5 and 0x41 enabled, 0x4 is the second set and
        // 0x40 the second of two sizes: 1 * 2 + 1 + 1 = 4. Using raw bit positions instead would
        // give 2 * 10 + 6 + 1 = 27.
        struct Case
        {
            uint32_t permutations, sizes, permutation, size;
            uintptr_t created; // creation order from 1
        };
        const Case cases[] = {
            { 0x5, 0x41, 0x4, 0x40, 4 }, // 1 x 2 + 1
            { 0x5, 0x41, 0x1, 0x1, 1 },
            { 0x5, 0x41, 0x4, 0x1, 3 },
            { 0x7, 0x3FF, 0x2, 0x8, 14 }, // 1 x 10 + 3
            { 0x6, 0x300, 0x4, 0x200, 4 },
        };
        for (const Case& c : cases)
        {
            SCOPED_TRACE(std::to_string(c.permutations) + "/" + std::to_string(c.sizes) + " -> " + std::to_string(c.permutation) + "/" +
                         std::to_string(c.size));
            // Handles come from the length of this list, so entries left by the previous case
            // would shift every number expected here.
            m_backend.pipelines.clear();
            m_backend.jobs.clear();
            ASSERT_EQ(Create(c.permutations, c.sizes), LUM_OK);
            ASSERT_EQ(Dispatch(c.permutation, c.size), LUM_OK);
            ASSERT_EQ(m_backend.jobs.size(), 1u);
            EXPECT_EQ(reinterpret_cast<uintptr_t>(m_backend.jobs[0]->computeJobDescriptor.pipeline.pipeline), c.created);
            // The next case creates into the same block, so this one must be released first;
            // TearDown would destroy only the last.
            EXPECT_EQ(lumBlurContextDestroy(m_context.get()), LUM_OK);
        }
    }

    // One job of ceil(width / 8) x 8 x 1 groups whatever the height; the size reaches the shader
    // through the two constant words; the calls come in order on the caller's command list.
    TEST_F(LumBlurTest, DispatchSchedulesOneJobOverTheColumns)
    {
        struct Case
        {
            uint32_t width, height, groupsX;
        };
        // The widest case guards the rounding: (width + 7) / 8 in 32 bits would wrap to 6 / 8 = 0,
        // while the right answer is 0x20000000. The height of 5000 shows that the group count in y
        // does not grow with the image.
        const Case cases[] = { { 1920, 1080, 240 }, { 1921, 1081, 241 }, { 1, 1, 1 }, { 8, 5000, 1 }, { 9, 1, 2 },
                               { 0xFFFFFFFFu, 7, 0x20000000u } };
        // One pipeline serves every case, since the image size arrives only with the dispatch.
        ASSERT_EQ(Create(0x1, 0x4), LUM_OK);
        for (const Case& c : cases)
        {
            SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
            // Cleared for each case so that the exact comparison at the end sees the calls of this
            // dispatch alone, without those of the creation.
            m_backend.calls.clear();
            m_backend.jobs.clear();
            ASSERT_EQ(Dispatch(0x1, 0x4, c.width, c.height), LUM_OK);
            ASSERT_EQ(m_backend.jobs.size(), 1u);
            const LumGpuJobDescription&     job     = *m_backend.jobs[0];
            const LumComputeJobDescription& compute = job.computeJobDescriptor;
            EXPECT_EQ(job.jobType, LUM_GPU_JOB_COMPUTE);
            EXPECT_EQ(compute.dimensions[0], c.groupsX);
            EXPECT_EQ(compute.dimensions[1], 8u);
            EXPECT_EQ(compute.dimensions[2], 1u);
            EXPECT_EQ(compute.cbs[0].num32BitEntries, 2u);
            // The full size is passed on unrounded, so the shader can tell the image's edge inside
            // a partly covered group: 1921 columns need 241 groups, and the last covers a single
            // column.
            EXPECT_EQ(compute.cbs[0].data[0], c.width);
            EXPECT_EQ(compute.cbs[0].data[1], c.height);
            EXPECT_EQ(Narrow(compute.cbNames[0]), "cbBLUR");
            // The recording interface hands out registered indices from 63 down: input, then output.
            EXPECT_EQ(compute.srvTextures[0], 63);
            EXPECT_EQ(Narrow(compute.srvTextureNames[0]), "r_input_src");
            EXPECT_EQ(compute.uavTextures[0], 62);
            EXPECT_EQ(compute.uavTextureMips[0], 0u);
            EXPECT_EQ(Narrow(compute.uavTextureNames[0]), "rw_output");
            // Recorded calls carry one integer argument, so the command list pointer is compared
            // in that form.
            const int64_t list = reinterpret_cast<intptr_t>(kCommandList);
            // Registration has to come first because the job refers to its resources by index, and
            // they are released only after execution is recorded. Each case expects 63 and 62
            // again, so indices must be free after UnregisterResources; a leaked one would shift
            // the next case.
            const std::vector<RecordedCall> expected = { { "RegisterResource", 63 }, { "RegisterResource", 62 }, { "ScheduleGpuJob", LUM_GPU_JOB_COMPUTE },
                                                         { "ExecuteGpuJobs", list }, { "UnregisterResources", list } };
            EXPECT_EQ(m_backend.calls, expected);
        }
    }

    // Arguments refused before the backend is touched: no backend context is left behind.
    TEST_F(LumBlurTest, CreateRefusesBadArgumentsWithoutBackendCalls)
    {
        // A description that would be accepted. Each case copies it and spoils one field, so the
        // error can only come from that field.
        LumBlurContextDescription good = { 0x1, 0x1, 0, m_backend.Interface() };
        EXPECT_EQ(lumBlurContextCreate(nullptr, &good), LUM_ERROR_INVALID_POINTER);
        EXPECT_EQ(lumBlurContextCreate(m_context.get(), nullptr), LUM_ERROR_INVALID_POINTER);

        struct Case
        {
            const char*  name;
            // A plain function pointer is enough because none of the lambdas captures anything.
            void         (*spoil)(LumBlurContextDescription&);
            LumErrorCode expected;
        };
        // A mask must be non-empty and lie wholly within the defined bits. 0x9 joins the valid bit
        // 0 with the undefined bit 3, and 0x80000001 does the same with bit 31, so testing only
        // for some valid bit would let both through.
        const Case cases[] = {
            { "no create-context", [](LumBlurContextDescription& d) { d.backendInterface.fpCreateBackendContext = nullptr; },
              LUM_ERROR_INCOMPLETE_INTERFACE },
            { "no capabilities", [](LumBlurContextDescription& d) { d.backendInterface.fpGetDeviceCapabilities = nullptr; },
              LUM_ERROR_INCOMPLETE_INTERFACE },
            { "no destroy-context", [](LumBlurContextDescription& d) { d.backendInterface.fpDestroyBackendContext = nullptr; },
              LUM_ERROR_INCOMPLETE_INTERFACE },
            { "no create-pipeline", [](LumBlurContextDescription& d) { d.backendInterface.fpCreatePipeline = nullptr; },
              LUM_ERROR_INCOMPLETE_INTERFACE },
            { "scratch of size 0", [](LumBlurContextDescription& d) { d.backendInterface.scratchBufferSize = 0; },
              LUM_ERROR_INCOMPLETE_INTERFACE },
            { "no weight set", [](LumBlurContextDescription& d) { d.kernelPermutations = 0; }, LUM_ERROR_INVALID_ARGUMENT },
            { "undefined weight set", [](LumBlurContextDescription& d) { d.kernelPermutations = 0x9; }, LUM_ERROR_INVALID_ARGUMENT },
            { "no size", [](LumBlurContextDescription& d) { d.kernelSizes = 0; }, LUM_ERROR_INVALID_ARGUMENT },
            { "undefined size only", [](LumBlurContextDescription& d) { d.kernelSizes = 0x400; }, LUM_ERROR_INVALID_ARGUMENT },
            { "undefined size among defined", [](LumBlurContextDescription& d) { d.kernelSizes = 0x80000001u; }, LUM_ERROR_INVALID_ARGUMENT },
        };
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.name);
            m_backend.calls.clear();
            LumBlurContextDescription description = good;
            c.spoil(description);
            EXPECT_EQ(lumBlurContextCreate(m_context.get(), &description), c.expected);
            // The message is evaluated only when the check fails, that is, when there is a first
            // call to name.
            EXPECT_TRUE(m_backend.calls.empty()) << m_backend.calls.front().name;
            // A refused creation must leave the block as unusable as one never created. The same
            // block goes through all the cases, so a half-initialised state would also show up in
            // a later one.
            EXPECT_EQ(Dispatch(0x1, 0x1), LUM_ERROR_NULL_DEVICE);
            EXPECT_EQ(lumBlurContextDestroy(m_context.get()), LUM_OK);
            EXPECT_TRUE(m_backend.calls.empty());
        }
    }

    // A backend failure part-way releases what was made, returns the failure unchanged and leaves
    // a context that dispatch refuses and destroy leaves alone.
    TEST_F(LumBlurTest, FailedCreateReleasesWhatItMadeAndStaysUnusable)
    {
        // The last two counts are what a clean-up must undo: the pipelines made before the
        // failure, and the backend context if it had been made.
        struct Case
        {
            const char*  name;
            LumErrorCode contextResult;
            LumErrorCode capabilitiesResult;
            int          failPipeline;
            size_t       pipelinesReleased;
            size_t       contextsReleased;
        };
        // If the backend context itself fails there is nothing to destroy. A failure at index 4
        // leaves four pipelines to release, and the one that failed must not be among them.
        const Case cases[] = {
            { "backend context", LUM_ERROR_OUT_OF_RANGE, LUM_OK, -1, 0, 0 },
            { "capabilities", LUM_OK, LUM_ERROR_BACKEND_API_ERROR, -1, 0, 1 },
            { "first pipeline", LUM_OK, LUM_OK, 0, 0, 1 },
            { "fifth pipeline", LUM_OK, LUM_OK, 4, 4, 1 },
        };
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.name);
            BlurBackend backend;
            backend.createContextResult           = c.contextResult;
            backend.capabilitiesResult            = c.capabilitiesResult;
            backend.failPipeline                  = c.failPipeline;
            // Two weight sets with three sizes make six pipelines, so the fifth fails in the
            // middle of the second set with one still to come.
            LumBlurContextDescription description = { 0x3, 0x7, 0, backend.Interface() };
            auto context                          = std::make_unique<LumBlurContext>();
            // Picks the error of the earliest failing stage. When both results are LUM_OK the
            // failure comes from CreatePipeline, which returns this fixed code.
            const LumErrorCode expected = c.contextResult != LUM_OK ? c.contextResult : c.capabilitiesResult != LUM_OK ? c.capabilitiesResult
                                                                                                                    : LUM_ERROR_BACKEND_API_ERROR;
            EXPECT_EQ(lumBlurContextCreate(context.get(), &description), expected);
            EXPECT_EQ(backend.Count("DestroyPipeline"), c.pipelinesReleased);
            EXPECT_EQ(backend.Count("DestroyBackendContext"), c.contextsReleased);

            // The count is taken after the clean-up, so any later growth means that the dispatch
            // or the destroy touched the backend, for example by releasing something twice.
            const size_t callsAfterCreate         = backend.calls.size();
            LumBlurDispatchDescription dispatch = {};
            dispatch.kernelPermutation          = 0x1;
            dispatch.kernelSize                 = 0x1;
            // The dispatch names no command list or resources, so the test also requires the dead
            // context to be the error that is reported.
            EXPECT_EQ(lumBlurContextDispatch(context.get(), &dispatch), LUM_ERROR_NULL_DEVICE);
            EXPECT_EQ(lumBlurContextDestroy(context.get()), LUM_OK);
            EXPECT_EQ(backend.calls.size(), callsAfterCreate) << "a failed context must make no further backend call";
        }
    }

    // Destroy releases every pipeline and the backend context exactly once; a zeroed context and
    // a second destroy make no backend call; the block can be created again.
    TEST_F(LumBlurTest, DestroyIsSafeOnZeroedContextsAndIdempotent)
    {
        // Sets the bytes explicitly, so the test covers a block the caller zeroed by hand and does
        // not lean on how make_unique initialises it.
        std::memset(m_context.get(), 0, sizeof(LumBlurContext));
        EXPECT_EQ(lumBlurContextDestroy(m_context.get()), LUM_OK);
        EXPECT_EQ(lumBlurContextDestroy(nullptr), LUM_ERROR_INVALID_POINTER);
        EXPECT_TRUE(m_backend.calls.empty());

        ASSERT_EQ(Create(0x7, 0x3FF), LUM_OK);
        // Drops the calls of the creation, leaving exactly 30 pipeline releases and one context
        // release to count below.
        m_backend.calls.clear();
        EXPECT_EQ(lumBlurContextDestroy(m_context.get()), LUM_OK);
        ASSERT_EQ(m_backend.calls.size(), 31u);
        // The order matters as well as the number: every pipeline is released under the context's
        // id while that context still exists, and the context goes last.
        for (size_t i = 0; i < 30; ++i)
            EXPECT_EQ(m_backend.calls[i], (RecordedCall{ "DestroyPipeline", kContextId }));
        EXPECT_EQ(m_backend.calls.back(), (RecordedCall{ "DestroyBackendContext", kContextId }));

        // Reuses the block just destroyed. If the first destroy had left its handles in place,
        // this second one would release them again and show up in the log.
        m_backend.calls.clear();
        EXPECT_EQ(lumBlurContextDestroy(m_context.get()), LUM_OK);
        EXPECT_EQ(Dispatch(0x1, 0x1), LUM_ERROR_NULL_DEVICE);
        EXPECT_TRUE(m_backend.calls.empty());

        // Creating again must work without the caller clearing the block, so destroy has to leave
        // it in a state that create accepts.
        ASSERT_EQ(Create(0x1, 0x1), LUM_OK);
        EXPECT_EQ(Dispatch(0x1, 0x1), LUM_OK);
        EXPECT_EQ(lumBlurContextDestroy(m_context.get()), LUM_OK);
    }

    // A selection must be exactly one bit that creation enabled; otherwise nothing is recorded.
    TEST_F(LumBlurTest, DispatchRefusesSelectionsNotEnabled)
    {
        EXPECT_EQ(Dispatch(0x1, 0x1), LUM_ERROR_NULL_DEVICE); // never created
        // Enables weight sets 0 and 2 and the sizes 5 x 5 and 7 x 7. The gaps let a selection be
        // well-formed and defined but still not enabled.
        ASSERT_EQ(Create(0x5, 0x6), LUM_OK);
        m_backend.calls.clear();
        // Null pointers are reported before the selection is looked at, even on a context that is
        // ready for use.
        EXPECT_EQ(lumBlurContextDispatch(nullptr, nullptr), LUM_ERROR_INVALID_POINTER);
        EXPECT_EQ(lumBlurContextDispatch(m_context.get(), nullptr), LUM_ERROR_INVALID_POINTER);
        struct Case
        {
            uint32_t permutation, size;
        };
        // A test for overlap with the enabled mask would accept 0x6 as a size and 0x5 as a weight
        // set, since all their bits are enabled; the single-bit rule is what refuses them.
        const Case cases[] = {
            { 0x2, 0x2 },   // weight set not enabled
            { 0x1, 0x1 },   // size not enabled
            { 0x1, 0x5 },   // two sizes, the lowest not enabled: would run 5 x 5 for neither
            { 0x1, 0x6 },   // two enabled sizes
            { 0x5, 0x2 },   // two weight sets
            { 0x0, 0x2 },
            { 0x1, 0x0 },
            { 0x1, 0x800 }, // undefined size
        };
        for (const Case& c : cases)
        {
            SCOPED_TRACE(std::to_string(c.permutation) + "/" + std::to_string(c.size));
            EXPECT_EQ(Dispatch(c.permutation, c.size), LUM_ERROR_INVALID_ENUM);
        }
        // Checked once after all the cases: no refused dispatch may have registered a resource or
        // scheduled a job before noticing the bad selection.
        EXPECT_TRUE(m_backend.calls.empty());
    }
}
