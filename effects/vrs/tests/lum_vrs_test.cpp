// The shading-rate image effect's host side against the recording backend, whose pipelines carry
// the real reflection of the shader tables.

#include "lum_vrs.h"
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

    // Adds ready-made descriptions to the capture fixture. The recorder keeps the backend calls
    // and jobs of a test, while s_pipelines, s_options and s_constant hold what pipeline creation
    // was given.
    struct VrsFixture : public lumora::test::PipelineCaptureFixture<LUM_EFFECT_VRS, LUM_VRS_PASS_IMAGE>
    {
        // The defaults make a context with tile size 16 and no additional rates, the same tile
        // size that Dispatch() assumes, so the two fit together when called without arguments.
        LumVrsContextDescription Description(uint32_t flags = 0, uint32_t tileSize = 16)
        {
            LumVrsContextDescription description = {};
            description.flags                    = flags;
            description.shadingRateImageTileSize = tileSize;
            description.backendInterface         = CapturingInterface(&g_device);
            return description;
        }

        // Every image shares one static address, so it is non-null and outlives the call, but it
        // cannot tell images apart. The tests therefore compare the ids handed out at
        // registration.
        static LumResource Image(uint32_t width, uint32_t height, LumSurfaceFormat format, LumResourceUsage usage)
        {
            static int  storage = 0;
            LumResource image   = {};
            image.resource      = &storage;
            image.description   = { LUM_RESOURCE_TYPE_TEXTURE2D, format, width, height, 1, 1, LUM_RESOURCE_FLAGS_NONE, usage };
            image.state         = LUM_RESOURCE_STATE_PIXEL_COMPUTE_READ;
            return image;
        }

        // The output size is rounded up like the effect's own image size. The tile size is a
        // divisor here, so a test that wants 0 must set the field afterwards.
        static LumVrsDispatchDescription Dispatch(uint32_t width, uint32_t height, uint32_t tileSize = 16)
        {
            LumVrsDispatchDescription dispatch = {};
            // A marker, not a real command list. The tests look for the same number in the
            // recorded execute and unregister calls.
            dispatch.commandList               = reinterpret_cast<LumCommandList>(0x1234);
            dispatch.historyColor  = Image(width, height, LUM_SURFACE_FORMAT_R16G16B16A16_FLOAT, LUM_RESOURCE_USAGE_READ_ONLY);
            dispatch.motionVectors = Image(width, height, LUM_SURFACE_FORMAT_R16G16_FLOAT, LUM_RESOURCE_USAGE_READ_ONLY);
            dispatch.output = Image((width + tileSize - 1) / tileSize, (height + tileSize - 1) / tileSize, LUM_SURFACE_FORMAT_R8_UINT,
                                    LUM_RESOURCE_USAGE_UAV);
            dispatch.renderSize[0]        = width;
            dispatch.renderSize[1]        = height;
            dispatch.varianceCutoff       = 0.015f;
            dispatch.motionFactor         = 0.01f;
            dispatch.tileSize             = tileSize;
            // The two scales differ so that swapped components would be noticed in the constant
            // block.
            dispatch.motionVectorScale[0] = -1.0f;
            dispatch.motionVectorScale[1] = -0.5f;
            return dispatch;
        }

        // Reduces the record to names in call order, so that one comparison checks which calls
        // were made, how many and in what sequence.
        std::vector<std::string> CallNames() const
        {
            std::vector<std::string> names;
            for (const RecordedCall& call : recorder.calls)
                names.push_back(call.name);
            return names;
        }
    };

    // The inverse of the effect's WriteFloat: it reads the bits of a constant word as a float
    // without converting the integer.
    float AsFloat(uint32_t word)
    {
        float value;
        std::memcpy(&value, &word, sizeof(value));
        return value;
    }

    // Image sizes: rounded up per axis; a zero render size, a null output or an unknown tile size
    // is refused and leaves the outputs as they were.
    TEST(VrsImageSize, RoundsUpAndRefusesBadInput)
    {
        // width and height are the values expected after the call, also for the refused ones.
        struct Case
        {
            uint32_t     renderWidth, renderHeight, tileSize;
            // Replaces the width pointer only; a null height pointer is tried separately after the
            // loop.
            bool         nullOutput;
            LumErrorCode result;
            uint32_t     width, height;
        };
        // The rounded rows show why plain division would not do: 1080 / 16 is 67.5 and must give
        // 68, and 1917 / 16 is about 119.8 and must give 120. A 1 x 1 render size still needs one
        // texel.
        const Case cases[] = {
            { 1920, 1080, 8, false, LUM_OK, 240, 135 },
            { 1920, 1080, 16, false, LUM_OK, 120, 68 },
            { 1920, 1080, 32, false, LUM_OK, 60, 34 },
            { 1917, 1079, 16, false, LUM_OK, 120, 68 },
            { 1, 1, 32, false, LUM_OK, 1, 1 },
            { 0, 1080, 16, false, LUM_ERROR_INVALID_POINTER, 7, 7 },
            { 1920, 0, 16, false, LUM_ERROR_INVALID_POINTER, 7, 7 },
            { 1920, 1080, 16, true, LUM_ERROR_INVALID_POINTER, 7, 7 },
            { 1920, 1080, 0, false, LUM_ERROR_INVALID_ARGUMENT, 7, 7 },
            { 1920, 1080, 12, false, LUM_ERROR_INVALID_ARGUMENT, 7, 7 },
        };
        for (const Case& c : cases)
        {
            SCOPED_TRACE(std::to_string(c.renderWidth) + " x " + std::to_string(c.renderHeight) + " tile " + std::to_string(c.tileSize));
            // 7 is not the right answer in any accepted row, so finding it again after a refusal
            // shows that nothing was written.
            uint32_t width = 7, height = 7;
            EXPECT_EQ(lumVrsGetImageSizeFromeRenderResolution(c.nullOutput ? nullptr : &width, &height, c.renderWidth, c.renderHeight, c.tileSize),
                      c.result);
            EXPECT_EQ(width, c.width);
            EXPECT_EQ(height, c.height);
        }
        // With a valid width and a null height, this also shows that the width is not written
        // before the height pointer has been checked.
        uint32_t width = 7;
        EXPECT_EQ(lumVrsGetImageSizeFromeRenderResolution(&width, nullptr, 64, 64, 8), LUM_ERROR_INVALID_POINTER);
        EXPECT_EQ(width, 7u);
    }

    // Creation: one pipeline without samplers and with one 7-word constant block.
    TEST_F(VrsFixture, CreateBuildsTheOnePassPipeline)
    {
        auto                           context     = std::make_unique<LumVrsContext>();
        const LumVrsContextDescription description = Description(LUM_VRS_ALLOW_ADDITIONAL_SHADING_RATES);
        ASSERT_EQ(lumVrsContextCreate(context.get(), &description), LUM_OK);
        // The capabilities are asked for twice on purpose: one answer is kept in the context, the
        // other decides the permutation. An edit that merges the two has to change this list.
        EXPECT_EQ(CallNames(),
                  (std::vector<std::string>{ "CreateBackendContext", "GetDeviceCapabilities", "GetDeviceCapabilities", "CreatePipeline" }));
        ASSERT_EQ(s_pipelines.size(), 1u);
        const LumPipelineDescription& pipeline = s_pipelines[0];
        EXPECT_EQ(pipeline.contextFlags, uint32_t(LUM_VRS_ALLOW_ADDITIONAL_SHADING_RATES));
        // The effect leaves the name zeroed, so it must arrive as an empty string.
        EXPECT_EQ(pipeline.name[0], 0);
        EXPECT_EQ(pipeline.samplerCount, 0u);
        EXPECT_EQ(pipeline.rootConstantCount, 1u);
        // Read from the fixture's capture, because the pointer in the pipeline description refers
        // to a local of lumVrsContextCreate that is gone by now.
        EXPECT_EQ(s_constant.size, 7u);
        EXPECT_EQ(s_constant.stage, LUM_BIND_STAGE_COMPUTE);
        EXPECT_EQ(pipeline.stage, 0u);
        EXPECT_EQ(pipeline.indirectWorkload, 0u);
        // Index 3 is CreatePipeline in the list checked above, and its recorded argument is the
        // pass.
        EXPECT_EQ(recorder.calls[3].argument, int64_t(LUM_VRS_PASS_IMAGE));
        EXPECT_EQ(lumVrsContextDestroy(context.get()), LUM_OK);
    }

    // Permutation options: the additional-rates bit from the flags, the tile bit from the
    // context's tile size, wave64 only on a 32-to-64-lane device of the newest shader model.
    // Every permutation the options can name has its shader in the tables.
    TEST_F(VrsFixture, OptionsFollowFlagsTileSizeAndCapabilities)
    {
        // The numbers after the shader model are the smallest and largest lane count. The first
        // device misses each wave-64 condition, the second meets them all.
        const LumDeviceCapabilities narrow = { LUM_SHADER_MODEL_5_1, 8, 8, true, false };
        const LumDeviceCapabilities wide   = { LUM_SHADER_MODEL_6_6, 32, 64, true, false };
        struct Case
        {
            uint32_t              flags, tileSize;
            LumDeviceCapabilities capabilities;
            uint32_t              options;
        };
        // The expected values are sums of bits: 0x01 additional rates, 0x02 wave 64, and 0x08,
        // 0x10 or 0x20 for tile size 8, 16 or 32. Flag 1 with tile size 16 on the wide device
        // gives 0x01 + 0x02 + 0x10 = 0x13. The last two rows each break a single wave-64
        // condition, the shader model and then the lower lane count, and tile size 12 yields no
        // bit at all.
        const Case cases[] = {
            { 0, 8, narrow, 0x08 },  { 1, 8, narrow, 0x09 },  { 0, 16, narrow, 0x10 }, { 1, 16, narrow, 0x11 },
            { 0, 32, narrow, 0x20 }, { 1, 32, narrow, 0x21 }, { 0, 12, narrow, 0x00 }, { 1, 16, wide, 0x13 },
            { 0, 32, wide, 0x22 },   { 0, 8, { LUM_SHADER_MODEL_6_5, 32, 64, true, false }, 0x08 },
            { 0, 8, { LUM_SHADER_MODEL_6_6, 64, 64, true, false }, 0x08 },
        };
        for (const Case& c : cases)
        {
            SCOPED_TRACE("flags " + std::to_string(c.flags) + " tile " + std::to_string(c.tileSize) + " expects " + std::to_string(c.options));
            // The captured options gather over creations, so they are cleared to make index 0
            // belong to this case.
            s_options.clear();
            // Set before the creation, which is when the effect asks for the capabilities and
            // picks its permutation.
            recorder.capabilities                      = c.capabilities;
            auto                           context     = std::make_unique<LumVrsContext>();
            const LumVrsContextDescription description = Description(c.flags, c.tileSize);
            ASSERT_EQ(lumVrsContextCreate(context.get(), &description), LUM_OK);
            ASSERT_EQ(s_options.size(), 1u);
            EXPECT_EQ(s_options[0], c.options);
            // Looks up the expected key in the shader tables, so a combination of bits without a
            // compiled shader fails here and not first on a device.
            LumShaderBlob blob = {};
            EXPECT_EQ(SelectShaderBlob(LUM_EFFECT_VRS, LUM_VRS_PASS_IMAGE, c.options, &blob), LUM_OK);
            EXPECT_NE(blob.data, nullptr);
            EXPECT_EQ(lumVrsContextDestroy(context.get()), LUM_OK);
        }
    }

    // One dispatch: three registrations, one job with the constants and the group counts of the
    // tile size and flags, then execute and unregister.
    TEST_F(VrsFixture, DispatchFillsConstantsAndGroups)
    {
        struct Case
        {
            uint32_t width, height, tileSize, flags;
            uint32_t groupsX, groupsY;
        };
        // Without the flag, tile size 8 halves the tile count: 240 x 135 tiles become 120 x 68
        // groups. With it, groups cover 32 x 32 pixels at every tile size, so 1920 x 1080 is
        // always 60 x 34. The last row has 3 x 1 tiles of 16, that is 48 x 16 pixels, which need 2
        // x 1 groups.
        const Case cases[] = {
            { 1920, 1080, 16, 0, 120, 68 }, { 1920, 1080, 16, 1, 60, 34 }, { 1920, 1080, 8, 0, 120, 68 },
            { 1920, 1080, 8, 1, 60, 34 },   { 1920, 1080, 32, 0, 60, 34 }, { 1920, 1080, 32, 1, 60, 34 },
            { 1917, 1079, 8, 0, 120, 68 },  { 1917, 1079, 8, 1, 60, 34 },  { 1917, 1079, 16, 0, 120, 68 },
            { 1, 1, 8, 0, 1, 1 },           { 33, 9, 16, 1, 2, 1 },
        };
        for (const Case& c : cases)
        {
            SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height) + " tile " + std::to_string(c.tileSize) + " flags " +
                         std::to_string(c.flags));
            recorder.calls.clear();
            // Jobs are cleared per case so that the check for exactly one job counts this dispatch
            // alone.
            recorder.jobs.clear();
            auto                           context     = std::make_unique<LumVrsContext>();
            const LumVrsContextDescription description = Description(c.flags, c.tileSize);
            ASSERT_EQ(lumVrsContextCreate(context.get(), &description), LUM_OK);
            // Drops the calls made by the creation; the indices used below start at the first call
            // of the dispatch.
            recorder.calls.clear();
            const LumVrsDispatchDescription dispatch = Dispatch(c.width, c.height, c.tileSize);
            ASSERT_EQ(lumVrsContextDispatch(context.get(), &dispatch), LUM_OK);

            // The job must be scheduled after the registrations, whose ids it carries, and the
            // resources may be unregistered only once the jobs have been executed.
            EXPECT_EQ(CallNames(), (std::vector<std::string>{ "RegisterResource", "RegisterResource", "RegisterResource", "ScheduleGpuJob",
                                                              "ExecuteGpuJobs", "UnregisterResources" }));
            // For a registration the recorder notes the id it gave out, which the job's bindings
            // are compared with further down. The order is that of the effect's calls: colour,
            // motion, output.
            const LumResourceInternal color    = static_cast<LumResourceInternal>(recorder.calls[0].argument);
            const LumResourceInternal velocity = static_cast<LumResourceInternal>(recorder.calls[1].argument);
            const LumResourceInternal output   = static_cast<LumResourceInternal>(recorder.calls[2].argument);
            // Calls 4 and 5 are the execution and the unregistering; both must receive the command
            // list of the dispatch.
            EXPECT_EQ(recorder.calls[4].argument, 0x1234);
            EXPECT_EQ(recorder.calls[5].argument, 0x1234);
            // Stops the case when no job was recorded, since the next lines read element 0.
            ASSERT_EQ(recorder.jobs.size(), 1u);
            EXPECT_EQ(recorder.jobs[0]->jobType, LUM_GPU_JOB_COMPUTE);
            const LumComputeJobDescription& job = recorder.jobs[0]->computeJobDescriptor;
            EXPECT_EQ(job.dimensions[0], c.groupsX);
            EXPECT_EQ(job.dimensions[1], c.groupsY);
            EXPECT_EQ(job.dimensions[2], 1u);
            // Each slot is checked with its id and its shader name together, so that two inputs
            // exchanged on either side would be caught.
            EXPECT_EQ(job.srvTextures[0], color);
            EXPECT_EQ(Narrow(job.srvTextureNames[0]), "r_input_color");
            EXPECT_EQ(job.srvTextures[1], velocity);
            EXPECT_EQ(Narrow(job.srvTextureNames[1]), "r_input_velocity");
            EXPECT_EQ(job.uavTextures[0], output);
            EXPECT_EQ(job.uavTextureMips[0], 0u);
            EXPECT_EQ(Narrow(job.uavTextureNames[0]), "rw_vrsimage_output");
            EXPECT_EQ(Narrow(job.cbNames[0]), "cbVRS");
            const LumConstantBuffer& cb = job.cbs[0];
            EXPECT_EQ(cb.num32BitEntries, 7u);
            // Exact comparison is right here: the values travel as bits with no arithmetic on the
            // way.
            EXPECT_EQ(AsFloat(cb.data[0]), -1.0f);
            EXPECT_EQ(AsFloat(cb.data[1]), -0.5f);
            EXPECT_EQ(AsFloat(cb.data[2]), 0.015f);
            EXPECT_EQ(AsFloat(cb.data[3]), 0.01f);
            EXPECT_EQ(cb.data[4], c.width);
            EXPECT_EQ(cb.data[5], c.height);
            EXPECT_EQ(cb.data[6], c.tileSize);
            EXPECT_EQ(lumVrsContextDestroy(context.get()), LUM_OK);
        }
    }

    // Every refusal, and that a refused call makes no backend call.
    TEST_F(VrsFixture, ErrorCodes)
    {
        auto                     context     = std::make_unique<LumVrsContext>();
        LumVrsContextDescription description = Description();

        // Null pointers write nothing into the block.
        std::memset(context.get(), 0xAB, sizeof(LumVrsContext));
        // A recognisable fill, written just before, shows whether a refused call touched the
        // block. The first and the last byte are enough to reveal a clear of the whole block.
        EXPECT_EQ(lumVrsContextCreate(nullptr, &description), LUM_ERROR_INVALID_POINTER);
        EXPECT_EQ(lumVrsContextCreate(context.get(), nullptr), LUM_ERROR_INVALID_POINTER);
        EXPECT_EQ(context->data[0], 0xAB);
        EXPECT_EQ(context->data[sizeof(LumVrsContext) - 1], 0xAB);

        // Each entry removes one thing from an otherwise complete interface. The lambdas capture
        // nothing, so they convert to plain function pointers.
        struct Incomplete
        {
            const char* name;
            void (*breakIt)(LumInterface&);
        };
        const Incomplete interfaces[] = {
            { "no capabilities", [](LumInterface& i) { i.fpGetDeviceCapabilities = nullptr; } },
            { "no create context", [](LumInterface& i) { i.fpCreateBackendContext = nullptr; } },
            { "no destroy context", [](LumInterface& i) { i.fpDestroyBackendContext = nullptr; } },
            { "no pipeline", [](LumInterface& i) { i.fpCreatePipeline = nullptr; } },
            { "no job scheduling", [](LumInterface& i) { i.fpScheduleGpuJob = nullptr; } },
            { "scratch of size 0", [](LumInterface& i) { i.scratchBufferSize = 0; } },
        };
        for (const Incomplete& c : interfaces)
        {
            SCOPED_TRACE(c.name);
            recorder.calls.clear();
            // A fresh copy per case, so that the damage done by one entry does not carry over to
            // the next.
            LumVrsContextDescription broken = description;
            c.breakIt(broken.backendInterface);
            EXPECT_EQ(lumVrsContextCreate(context.get(), &broken), LUM_ERROR_INCOMPLETE_INTERFACE);
            // The interface is judged before it is used, so an incomplete one must not receive a
            // single call.
            EXPECT_TRUE(recorder.calls.empty());
            const LumVrsDispatchDescription dispatch = Dispatch(64, 64);
            // The block was filled with 0xAB before the loop, so a null device here shows that the
            // refused creation cleared it. A leftover pattern would have passed for a live device.
            EXPECT_EQ(lumVrsContextDispatch(context.get(), &dispatch), LUM_ERROR_NULL_DEVICE);
        }

        // A failing backend context is returned as it comes and leaves the context unusable.
        recorder.calls.clear();
        // Fails the first backend call of a creation. With no backend context opened there is none
        // to close, so the destroy further down must add nothing to the record.
        recorder.createContextResult = LUM_ERROR_BACKEND_API_ERROR;
        EXPECT_EQ(lumVrsContextCreate(context.get(), &description), LUM_ERROR_BACKEND_API_ERROR);
        const LumVrsDispatchDescription dispatch = Dispatch(64, 64);
        EXPECT_EQ(lumVrsContextDispatch(context.get(), &dispatch), LUM_ERROR_NULL_DEVICE);
        EXPECT_EQ(lumVrsContextDestroy(context.get()), LUM_OK);
        EXPECT_EQ(CallNames(), (std::vector<std::string>{ "CreateBackendContext" }));
        // The recorder keeps a forced result until it is changed, and the creation that follows
        // has to succeed.
        recorder.createContextResult = LUM_OK;

        // A tile size of 0 would divide by zero; one other than the context's would size the
        // groups for a footprint the shader does not have.
        ASSERT_EQ(lumVrsContextCreate(context.get(), &description), LUM_OK);
        EXPECT_EQ(lumVrsContextDispatch(nullptr, &dispatch), LUM_ERROR_INVALID_POINTER);
        EXPECT_EQ(lumVrsContextDispatch(context.get(), nullptr), LUM_ERROR_INVALID_POINTER);
        // The context was made with tile size 16. 0 and 12 are no tile sizes at all, while 8 and
        // 32 are valid ones that fail the comparison with the context.
        for (uint32_t tileSize : { 0u, 8u, 32u, 12u })
        {
            SCOPED_TRACE("dispatch tile " + std::to_string(tileSize));
            recorder.calls.clear();
            // Built with the default tile size and altered afterwards, since the helper itself
            // divides by it.
            LumVrsDispatchDescription broken = Dispatch(64, 64);
            broken.tileSize                  = tileSize;
            EXPECT_EQ(lumVrsContextDispatch(context.get(), &broken), LUM_ERROR_INVALID_ARGUMENT);
            // The tile size is checked before the first registration, so a refusal leaves no
            // resource registered.
            EXPECT_TRUE(recorder.calls.empty());
        }
        EXPECT_EQ(lumVrsContextDestroy(nullptr), LUM_ERROR_INVALID_POINTER);
        // The refused dispatches did not harm the context: it still holds its pipeline and can be
        // destroyed normally.
        EXPECT_EQ(lumVrsContextDestroy(context.get()), LUM_OK);
    }

    // Destroy on a zeroed block, a never-created one and twice in a row: no backend call after
    // the first real release, LUM_OK every time, and a dispatch after destroy reports no device.
    TEST_F(VrsFixture, DestroyIsSafeOnZeroedContextsAndIdempotent)
    {
        auto context = std::make_unique<LumVrsContext>();
        // Spells out the zeroed state that the test is about. Destroy reads the device field of
        // the block, so a block that was never created must at least be zeroed.
        std::memset(context.get(), 0, sizeof(LumVrsContext));
        EXPECT_EQ(lumVrsContextDestroy(context.get()), LUM_OK);
        EXPECT_TRUE(recorder.calls.empty());

        const LumVrsContextDescription description = Description();
        ASSERT_EQ(lumVrsContextCreate(context.get(), &description), LUM_OK);
        recorder.calls.clear();
        EXPECT_EQ(lumVrsContextDestroy(context.get()), LUM_OK);
        // The pipeline must be released while its backend context still exists, so the order of
        // the two names matters.
        EXPECT_EQ(CallNames(), (std::vector<std::string>{ "DestroyPipeline", "DestroyBackendContext" }));
        recorder.calls.clear();
        // The first destroy zeroed the state, so this one finds no device and returns before it
        // reaches the backend.
        EXPECT_EQ(lumVrsContextDestroy(context.get()), LUM_OK);
        EXPECT_TRUE(recorder.calls.empty());
        const LumVrsDispatchDescription dispatch = Dispatch(64, 64);
        // Zeroing also cleared the function pointers, so the device check has to come before any
        // of them is called.
        EXPECT_EQ(lumVrsContextDispatch(context.get(), &dispatch), LUM_ERROR_NULL_DEVICE);
        EXPECT_TRUE(recorder.calls.empty());
    }
}
