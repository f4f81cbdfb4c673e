// The lens effect's host side against the recording backend, whose pipelines carry the real
// reflection of the shader tables.

#include "lum_lens.h"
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

    int g_device = 0; // any address names the device to the effect

    // The captured pipelines plus the sampler each is made with.
    struct LensFixture : public lumora::test::PipelineCaptureFixture<LUM_EFFECT_LENS, LUM_LENS_PASS_MAIN>
    {
        // Static because the hook that fills it is a lambda without captures, stored in a plain
        // function pointer. It holds the sampler of the latest creation.
        static inline LumSamplerDescription s_sampler = {};

        // A valid description returned by value, so a test can spoil its own copy without
        // affecting the next one.
        LumLensContextDescription Description(uint32_t precision = LUM_LENS_FLOAT_PRECISION_32BIT)
        {
            LumLensContextDescription description   = {};
            // A recognisable pattern that the creation test expects back unchanged in the
            // pipeline's contextFlags.
            description.flags                       = 0x5;
            description.outputFormat                = LUM_SURFACE_FORMAT_R11G11B10_FLOAT;
            description.floatPrecision              = precision;
            description.backendInterface            = CapturingInterface(&g_device);
            // Replaces the capturing hook with one that looks at the sampler first and then
            // forwards, so the fixture's own capture of pipelines and options still happens.
            description.backendInterface.fpCreatePipeline = [](LumInterface* backend, LumEffect effect, uint32_t pass, uint32_t options,
                                                               const LumPipelineDescription* pipeline, uint32_t flags, LumPipelineState* out) {
                // Copied during the call, so the tests need not follow the description's sampler
                // pointer afterwards. This assumes the pass declares at least one sampler.
                s_sampler = pipeline->samplers[0];
                return CreatePipeline(backend, effect, pass, options, pipeline, flags, out);
            };
            return description;
        }

        // A texture description valid for the effect by default; depth and usage are parameters
        // because the output needs UAV usage.
        static LumResource Image(uint32_t width, uint32_t height, uint32_t depth = 1, LumResourceUsage usage = LUM_RESOURCE_USAGE_READ_ONLY)
        {
            // One static address stands for every image, so the input and the output carry the
            // same pointer. It only has to be non-null and outlive the calls; the tests tell the
            // two apart by the order and ids of their registrations.
            static int  storage = 0;
            LumResource image   = {};
            image.resource      = &storage;
            image.description   = { LUM_RESOURCE_TYPE_TEXTURE2D, LUM_SURFACE_FORMAT_R16G16B16A16_FLOAT, width, height, depth, 1,
                                    LUM_RESOURCE_FLAGS_NONE, usage };
            image.state         = LUM_RESOURCE_STATE_PIXEL_COMPUTE_READ;
            return image;
        }

        // A complete, valid dispatch at the given size. Tests that need a refusal change one field
        // of it.
        static LumLensDispatchDescription Dispatch(uint32_t width, uint32_t height)
        {
            LumLensDispatchDescription dispatch = {};
            // Not a real command list, only a value to look for: the dispatch test expects it back
            // in the execute call.
            dispatch.commandList                = reinterpret_cast<LumCommandList>(0x1234);
            dispatch.input                      = Image(width, height);
            dispatch.output                     = Image(width, height, 1, LUM_RESOURCE_USAGE_UAV);
            dispatch.renderSize[0]              = width;
            dispatch.renderSize[1]              = height;
            // The five parameters all differ, so two swapped constants would show up in the
            // dispatch test.
            dispatch.grainScale                 = 1.5f;
            dispatch.grainAmount                = 0.7f;
            dispatch.grainSeed                  = 41;
            dispatch.chromAb                    = 1.65f;
            dispatch.vignette                   = 0.6f;
            return dispatch;
        }

        // Reduces the recording to its names in call order, so one vector comparison checks which
        // calls were made, how many and in what order.
        std::vector<std::string> CallNames() const
        {
            std::vector<std::string> names;
            for (const RecordedCall& call : recorder.calls)
                names.push_back(call.name);
            return names;
        }
    };

    // Reads a constant buffer word as the float stored in it. Copying the bytes avoids the
    // undefined behaviour of a pointer cast and keeps the value exact, so tests can compare with
    // EXPECT_EQ: 0x3FC00000 gives 1.5.
    float AsFloat(uint32_t word)
    {
        float value;
        std::memcpy(&value, &word, sizeof(value));
        return value;
    }

    // Creation: the pipeline the pass table gives, the bindings tied to the effect's ids.
    TEST_F(LensFixture, CreateBuildsTheOnePassPipeline)
    {
        auto                            context     = std::make_unique<LumLensContext>();
        const LumLensContextDescription description = Description();
        ASSERT_EQ(lumLensContextCreate(context.get(), &description), LUM_OK);
        // The capabilities have to be queried before the pipeline is created, because its
        // permutation options depend on them.
        EXPECT_EQ(CallNames(), (std::vector<std::string>{ "CreateBackendContext", "GetDeviceCapabilities", "CreatePipeline" }));
        ASSERT_EQ(s_pipelines.size(), 1u);
        const LumPipelineDescription& pipeline = s_pipelines[0];
        EXPECT_EQ(pipeline.contextFlags, 0x5u);
        EXPECT_EQ(Narrow(pipeline.name), "LENS-MAIN");
        EXPECT_EQ(pipeline.samplerCount, 1u);
        // The aberration fetches at fractional positions and, near the border, outside the image.
        // Linear filtering and clamping are what the CPU reference of the GPU test assumes for
        // both.
        EXPECT_EQ(s_sampler.filter, LUM_FILTER_TYPE_MINMAGMIP_LINEAR);
        EXPECT_EQ(s_sampler.addressModeU, LUM_ADDRESS_MODE_CLAMP);
        EXPECT_EQ(s_sampler.addressModeV, LUM_ADDRESS_MODE_CLAMP);
        EXPECT_EQ(s_sampler.addressModeW, LUM_ADDRESS_MODE_CLAMP);
        EXPECT_EQ(pipeline.rootConstantCount, 1u);
        // Counted in 32-bit words; the dispatch test checks each of the eight.
        EXPECT_EQ(s_constant.size, 8u);
        EXPECT_EQ(pipeline.indirectWorkload, 0u);
        EXPECT_EQ(lumLensContextDestroy(context.get()), LUM_OK);
    }

    // Permutation options: half precision only when asked for and available, wave64 only on a
    // device with 32-to-64 lanes and the newest shader model.
    TEST_F(LensFixture, OptionsFollowPrecisionAndCapabilities)
    {
        struct Case
        {
            uint32_t              precision;
            LumDeviceCapabilities capabilities;
            uint32_t              options;
        };
        // Bit 0x1 is wave64 and bit 0x2 is half precision, chosen independently: the fifth row has
        // both and gives 0x3. The sixth fails only on the shader model and the seventh only on its
        // lane minimum of 64. In the last row precision 2 is not refused but falls back to full
        // precision, even though the device supports half.
        const Case cases[] = {
            { LUM_LENS_FLOAT_PRECISION_32BIT, { LUM_SHADER_MODEL_5_1, 8, 8, true, false }, 0x0 },
            { LUM_LENS_FLOAT_PRECISION_16BIT, { LUM_SHADER_MODEL_5_1, 8, 8, true, false }, 0x2 },
            { LUM_LENS_FLOAT_PRECISION_16BIT, { LUM_SHADER_MODEL_5_1, 8, 8, false, false }, 0x0 },
            { LUM_LENS_FLOAT_PRECISION_32BIT, { LUM_SHADER_MODEL_6_6, 32, 64, false, false }, 0x1 },
            { LUM_LENS_FLOAT_PRECISION_16BIT, { LUM_SHADER_MODEL_6_6, 32, 64, true, false }, 0x3 },
            { LUM_LENS_FLOAT_PRECISION_32BIT, { LUM_SHADER_MODEL_6_5, 32, 64, true, false }, 0x0 },
            { LUM_LENS_FLOAT_PRECISION_32BIT, { LUM_SHADER_MODEL_6_6, 64, 64, true, false }, 0x0 },
            { 2, { LUM_SHADER_MODEL_5_1, 8, 8, true, false }, 0x0 },
        };
        for (const Case& c : cases)
        {
            SCOPED_TRACE("precision " + std::to_string(c.precision) + " expects " + std::to_string(c.options));
            // The capture is static and grows with each creation; clearing it makes index 0 the
            // option word of this case.
            s_options.clear();
            // Has to be set before creation, which is when the effect asks for the capabilities.
            recorder.capabilities                       = c.capabilities;
            auto                            context     = std::make_unique<LumLensContext>();
            const LumLensContextDescription description = Description(c.precision);
            ASSERT_EQ(lumLensContextCreate(context.get(), &description), LUM_OK);
            // Fatal, because the next line reads element 0.
            ASSERT_EQ(s_options.size(), 1u);
            EXPECT_EQ(s_options[0], c.options);
            // Every permutation the options can name has its shader in the tables.
            LumShaderBlob blob = {};
            EXPECT_EQ(SelectShaderBlob(LUM_EFFECT_LENS, LUM_LENS_PASS_MAIN, c.options, &blob), LUM_OK);
            EXPECT_NE(blob.data, nullptr);
            EXPECT_EQ(lumLensContextDestroy(context.get()), LUM_OK);
        }
    }

    // One dispatch: two registrations, one job with the constants and group counts of the
    // render size (centre by integer division, groups rounded up), then execute and unregister.
    TEST_F(LensFixture, DispatchFillsConstantsAndGroups)
    {
        struct Case
        {
            uint32_t width, height;
            uint32_t groupsX, groupsY;
            uint32_t centreX, centreY;
        };
        // Groups cover 8 x 8 pixels: 1920 / 8 is exactly 240, while 1921 needs a 241st group for
        // its last column. Both widths share the centre 960. A single pixel still needs one group,
        // and its centre is 0.
        const Case cases[] = {
            { 1920, 1080, 240, 135, 960, 540 },
            { 1921, 1081, 241, 136, 960, 540 },
            { 1, 1, 1, 1, 0, 0 },
        };
        for (const Case& c : cases)
        {
            SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
            recorder.calls.clear();
            recorder.jobs.clear();
            auto                            context     = std::make_unique<LumLensContext>();
            const LumLensContextDescription description = Description();
            ASSERT_EQ(lumLensContextCreate(context.get(), &description), LUM_OK);
            // Drops the calls made by creation, so that the indices used below count from the
            // first call of the dispatch.
            recorder.calls.clear();
            const LumLensDispatchDescription dispatch = Dispatch(c.width, c.height);
            ASSERT_EQ(lumLensContextDispatch(context.get(), &dispatch), LUM_OK);

            EXPECT_EQ(CallNames(), (std::vector<std::string>{ "RegisterResource", "RegisterResource", "ScheduleGpuJob", "ExecuteGpuJobs",
                                                              "UnregisterResources" }));
            // The recorder notes the id it gave to each registration. The input has to be
            // registered first, since the bindings below are compared with these ids by position.
            const LumResourceInternal input  = static_cast<LumResourceInternal>(recorder.calls[0].argument);
            const LumResourceInternal output = static_cast<LumResourceInternal>(recorder.calls[1].argument);
            // Call 3 is the execution, and its argument is the command list from the dispatch
            // description.
            EXPECT_EQ(recorder.calls[3].argument, 0x1234);
            ASSERT_EQ(recorder.jobs.size(), 1u);
            // The job is described in full before it is executed, so these fields show what the
            // shader would be bound to without running it.
            const LumComputeJobDescription& job = recorder.jobs[0]->computeJobDescriptor;
            EXPECT_EQ(recorder.jobs[0]->jobType, LUM_GPU_JOB_COMPUTE);
            EXPECT_EQ(job.dimensions[0], c.groupsX);
            EXPECT_EQ(job.dimensions[1], c.groupsY);
            EXPECT_EQ(job.dimensions[2], 1u);
            EXPECT_EQ(job.srvTextures[0], input);
            EXPECT_EQ(Narrow(job.srvTextureNames[0]), "r_input_texture");
            EXPECT_EQ(job.uavTextures[0], output);
            // The output is written at its top mip.
            EXPECT_EQ(job.uavTextureMips[0], 0u);
            EXPECT_EQ(Narrow(job.uavTextureNames[0]), "rw_output_texture");
            EXPECT_EQ(Narrow(job.cbNames[0]), "cbLens");
            const LumConstantBuffer& cb = job.cbs[0];
            // The words are grain scale, amount and seed, one zero word, the centre, then
            // aberration and vignette. The zero keeps the centre pair at the start of the second
            // group of four words, so changing this order means changing the shader's constant
            // block too.
            EXPECT_EQ(cb.num32BitEntries, 8u);
            EXPECT_EQ(AsFloat(cb.data[0]), 1.5f);
            EXPECT_EQ(AsFloat(cb.data[1]), 0.7f);
            EXPECT_EQ(cb.data[2], 41u);
            EXPECT_EQ(cb.data[3], 0u);
            EXPECT_EQ(cb.data[4], c.centreX);
            EXPECT_EQ(cb.data[5], c.centreY);
            // The raw setting: the host does not fold the 0.005 of the lens formula into it.
            EXPECT_EQ(AsFloat(cb.data[6]), 1.65f);
            EXPECT_EQ(AsFloat(cb.data[7]), 0.6f);
            EXPECT_EQ(lumLensContextDestroy(context.get()), LUM_OK);
        }
    }

    // Every refusal, and that a refused call makes no backend call.
    TEST_F(LensFixture, ErrorCodes)
    {
        auto                      context     = std::make_unique<LumLensContext>();
        LumLensContextDescription description = Description();

        // Null pointers write nothing into the block.
        std::memset(context.get(), 0xAB, sizeof(LumLensContext));
        EXPECT_EQ(lumLensContextCreate(nullptr, &description), LUM_ERROR_INVALID_POINTER);
        EXPECT_EQ(lumLensContextCreate(context.get(), nullptr), LUM_ERROR_INVALID_POINTER);
        EXPECT_EQ(context->data[0], 0xAB);
        EXPECT_EQ(context->data[sizeof(LumLensContext) - 1], 0xAB);

        struct Incomplete
        {
            const char* name;
            // A plain function pointer, enough for lambdas without captures. It changes one member
            // of a fresh copy, so the defects do not add up from case to case.
            void (*breakIt)(LumInterface&);
            LumErrorCode expected;
        };
        // Each row removes one thing creation needs. A scratch size of 0 is refused here because
        // the scratch pointer is still set; NullScratchIsAccepted covers the pair of null and 0,
        // which is allowed.
        const Incomplete interfaces[] = {
            { "no capabilities", [](LumInterface& i) { i.fpGetDeviceCapabilities = nullptr; }, LUM_ERROR_INCOMPLETE_INTERFACE },
            { "no create context", [](LumInterface& i) { i.fpCreateBackendContext = nullptr; }, LUM_ERROR_INCOMPLETE_INTERFACE },
            { "no destroy context", [](LumInterface& i) { i.fpDestroyBackendContext = nullptr; }, LUM_ERROR_INCOMPLETE_INTERFACE },
            { "no pipeline", [](LumInterface& i) { i.fpCreatePipeline = nullptr; }, LUM_ERROR_INCOMPLETE_INTERFACE },
            { "scratch of size 0", [](LumInterface& i) { i.scratchBufferSize = 0; }, LUM_ERROR_INCOMPLETE_INTERFACE },
        };
        for (const Incomplete& c : interfaces)
        {
            SCOPED_TRACE(c.name);
            recorder.calls.clear();
            LumLensContextDescription broken = description;
            c.breakIt(broken.backendInterface);
            EXPECT_EQ(lumLensContextCreate(context.get(), &broken), c.expected);
            // The interface has to be checked in full before its first function is used, otherwise
            // a half-made backend context could be left behind.
            EXPECT_TRUE(recorder.calls.empty());
            const LumLensDispatchDescription dispatch = Dispatch(64, 64);
            // Before the first case the block still held the 0xAB pattern, so this result requires
            // even a refused creation to leave it in a state that dispatch recognises as having no
            // device.
            EXPECT_EQ(lumLensContextDispatch(context.get(), &dispatch), LUM_ERROR_NULL_DEVICE);
        }

        // A failing backend context is returned as it comes and leaves the context unusable.
        recorder.calls.clear();
        // Makes the recorder fail the first backend call of a creation whose interface is
        // complete.
        recorder.createContextResult = LUM_ERROR_BACKEND_API_ERROR;
        EXPECT_EQ(lumLensContextCreate(context.get(), &description), LUM_ERROR_BACKEND_API_ERROR);
        const LumLensDispatchDescription dispatch = Dispatch(64, 64);
        EXPECT_EQ(lumLensContextDispatch(context.get(), &dispatch), LUM_ERROR_NULL_DEVICE);
        EXPECT_EQ(lumLensContextDestroy(context.get()), LUM_OK);
        // Nothing follows the failed call: no capability query, no pipeline and, although the
        // context was destroyed, no release of a backend context that was never made.
        EXPECT_EQ(CallNames(), (std::vector<std::string>{ "CreateBackendContext" }));
        // Restored so that the creation below succeeds.
        recorder.createContextResult = LUM_OK;

        // From here the context is valid, so the refusals below can come only from the arguments.
        ASSERT_EQ(lumLensContextCreate(context.get(), &description), LUM_OK);
        EXPECT_EQ(lumLensContextDispatch(nullptr, &dispatch), LUM_ERROR_INVALID_POINTER);
        EXPECT_EQ(lumLensContextDispatch(context.get(), nullptr), LUM_ERROR_INVALID_POINTER);
        struct BadDispatch
        {
            const char* name;
            void (*breakIt)(LumLensDispatchDescription&);
            LumErrorCode expected;
        };
        // Missing resources give the pointer error; images that are not plain single-layer
        // textures give the argument error, whether through their depth or through the array view
        // flag.
        const BadDispatch dispatches[] = {
            { "null input", [](LumLensDispatchDescription& d) { d.input.resource = nullptr; }, LUM_ERROR_INVALID_POINTER },
            { "null output", [](LumLensDispatchDescription& d) { d.output.resource = nullptr; }, LUM_ERROR_INVALID_POINTER },
            { "two-layer input", [](LumLensDispatchDescription& d) { d.input.description.depth = 2; }, LUM_ERROR_INVALID_ARGUMENT },
            { "array-view input", [](LumLensDispatchDescription& d) { d.input.description.usage |= LUM_RESOURCE_USAGE_ARRAYVIEW; },
              LUM_ERROR_INVALID_ARGUMENT },
            { "two-layer output", [](LumLensDispatchDescription& d) { d.output.description.depth = 2; }, LUM_ERROR_INVALID_ARGUMENT },
        };
        for (const BadDispatch& c : dispatches)
        {
            SCOPED_TRACE(c.name);
            recorder.calls.clear();
            // Built anew for each case, so only the named defect is present.
            LumLensDispatchDescription broken = Dispatch(64, 64);
            c.breakIt(broken);
            EXPECT_EQ(lumLensContextDispatch(context.get(), &broken), c.expected);
            // All checks come before the first registration, so a refused dispatch leaves nothing
            // that would have to be unregistered.
            EXPECT_TRUE(recorder.calls.empty());
        }
        EXPECT_EQ(lumLensContextDestroy(nullptr), LUM_ERROR_INVALID_POINTER);
        // The refused dispatches have not damaged the context; it is still released normally.
        EXPECT_EQ(lumLensContextDestroy(context.get()), LUM_OK);
    }

    // A null scratch buffer with size 0 is a valid interface.
    TEST_F(LensFixture, NullScratchIsAccepted)
    {
        auto                      context     = std::make_unique<LumLensContext>();
        LumLensContextDescription description = Description();
        // The recorder is found through the scratch pointer, so route creation around it.
        description.backendInterface.scratchBuffer     = nullptr;
        // Size and pointer go together: ErrorCodes shows that size 0 with a non-null buffer is
        // refused.
        description.backendInterface.scratchBufferSize = 0;
        // None of these replacements looks at the interface it is passed, so they work without the
        // recorder. The id 3 is arbitrary.
        description.backendInterface.fpCreateBackendContext  = [](LumInterface*, uint32_t* id) { *id = 3; return LUM_OK; };
        // Clears the whole structure, so creation chooses its options from defined values.
        description.backendInterface.fpGetDeviceCapabilities = [](LumInterface*, LumDeviceCapabilities* caps) {
            *caps = {};
            return LUM_OK;
        };
        // Also replaces the sampler hook installed by Description, which would forward to the
        // fixture's capture.
        description.backendInterface.fpCreatePipeline = [](LumInterface*, LumEffect, uint32_t, uint32_t, const LumPipelineDescription*, uint32_t,
                                                           LumPipelineState* out) {
            *out = {};
            return LUM_OK;
        };
        // Destruction needs its own replacements: it releases the pipeline and then the backend
        // context, and the recording versions would look for the recorder through the null
        // pointer.
        description.backendInterface.fpDestroyPipeline       = [](LumInterface*, LumPipelineState*, uint32_t) { return LUM_OK; };
        description.backendInterface.fpDestroyBackendContext = [](LumInterface*, uint32_t) { return LUM_OK; };
        EXPECT_EQ(lumLensContextCreate(context.get(), &description), LUM_OK);
        EXPECT_EQ(lumLensContextDestroy(context.get()), LUM_OK);
    }

    // Destroy on a zeroed block, a never-created one and twice in a row: no backend call after
    // the first real release, LUM_OK every time.
    TEST_F(LensFixture, DestroyIsSafeOnZeroedContextsAndIdempotent)
    {
        auto context = std::make_unique<LumLensContext>();
        // Zeroing is all the preparation a block needs for destroy to accept it and do nothing.
        std::memset(context.get(), 0, sizeof(LumLensContext));
        EXPECT_EQ(lumLensContextDestroy(context.get()), LUM_OK);
        EXPECT_TRUE(recorder.calls.empty());

        const LumLensContextDescription description = Description();
        ASSERT_EQ(lumLensContextCreate(context.get(), &description), LUM_OK);
        // Leaves only the calls of the destruction for the comparison below.
        recorder.calls.clear();
        EXPECT_EQ(lumLensContextDestroy(context.get()), LUM_OK);
        // The pipeline goes first, while the backend context it was created in still exists.
        EXPECT_EQ(CallNames(), (std::vector<std::string>{ "DestroyPipeline", "DestroyBackendContext" }));
        recorder.calls.clear();
        // This works only because the first destroy resets the block; a leftover device or id
        // would release the same objects again.
        EXPECT_EQ(lumLensContextDestroy(context.get()), LUM_OK);
        EXPECT_TRUE(recorder.calls.empty());
        const LumLensDispatchDescription dispatch = Dispatch(64, 64);
        // After destruction the context answers a dispatch just as one whose creation failed does.
        EXPECT_EQ(lumLensContextDispatch(context.get(), &dispatch), LUM_ERROR_NULL_DEVICE);
    }
}
