// The depth-of-field effect's host side against the recording backend, whose pipelines carry the
// real reflection of the shader tables.

#include "lum_dof.h"
#include "lum_shader_blob.h"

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

    int g_device = 0; // any address names the device to the effect
    int g_color  = 0; // image handles
    int g_depth  = 0;
    // The handles need different addresses: the recorder registers colour and output once when
    // they share a handle and separately when they don't, which JobsBindEveryResourceByName
    // counts.
    int g_output = 0;

    // The pipeline state a backend would build from the selected blob: bindings named, numbered
    // and sized as the shader declares them, identifiers left for the effect to patch.
    LumPipelineState PipelineFromTables(uint32_t pass, uint32_t options)
    {
        LumShaderBlob blob = {};
        EXPECT_EQ(SelectShaderBlob(LUM_EFFECT_DOF, pass, options, &blob), LUM_OK);
        EXPECT_NE(blob.data, nullptr) << "pass " << pass << " options 0x" << std::hex << options;
        // Zero-initialising the state also supplies the terminator of each binding name, since the
        // loop below stops before copying it.
        LumPipelineState state = {};
        auto fill = [](LumResourceBinding* bindings, uint32_t& count, uint32_t blobCount, const char* const* names, const uint32_t* slots,
                       const uint32_t* counts) {
            count = blobCount;
            for (uint32_t i = 0; i < blobCount; ++i)
            {
                bindings[i].slotIndex          = slots[i];
                // An all-ones identifier marks a binding that is not resolved yet. The effect has
                // to replace it by looking up the name, so the names copied below decide what a
                // job binds.
                bindings[i].resourceIdentifier = ~0u;
                // The array length declared by the shader. Bound later walks a job's storage
                // textures by these lengths, so they also fix where each binding's entries start.
                bindings[i].bindCount          = counts[i];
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
        fill(state.constantBufferBindings, state.constCount, blob.cbvCount, blob.boundConstantBufferNames, blob.boundConstantBuffers,
             blob.boundConstantBufferCounts);
        return state;
    }

    // One successful resource creation. The description is copied as it is, pointers included, so
    // the name and the initial bytes get copies of their own that stay valid after the call has
    // returned.
    struct CreatedResource
    {
        LumCreateResourceDescription create;
        std::string                  name;
        std::vector<uint8_t>         initData;
        // The number the recorder handed out for the resource, which turns up again in job
        // bindings and in the DestroyResource records.
        LumResourceInternal          index;
    };

    // The recording backend plus what its records do not keep (each pipeline's pass, options and
    // description, each resource's creation), and failure injection by call.
    struct DofFixture : public ::testing::Test
    {
        // These are static because the interface takes plain function pointers, so the lambdas in
        // Description can't capture the fixture. They outlive each test, and Reset must clear them
        // before the next one.
        static inline std::vector<uint32_t>               s_options;
        static inline std::vector<LumPipelineDescription> s_pipelines;
        // Assigned anew on each pipeline creation, so it holds the samplers of the latest pipeline
        // only.
        static inline std::vector<LumSamplerDescription>  s_samplers;
        static inline std::vector<LumRootConstantDescription> s_constants; // of each pipeline
        static inline std::vector<CreatedResource>        s_resources;
        static inline RecordingInterface*                 s_recorder = nullptr;
        // Compared with the number of resources made so far. A failing call adds no entry, so that
        // number is also the index of the next call; -1 never matches, which means no failure.
        static inline int                                 s_failResource = -1; // index of the call that fails
        static inline int                                 s_failPipeline = -1;
        static inline bool                                s_failCapabilities = false;
        // When set, replaces the array length of rw_internal_bilat_color in each pipeline that
        // declares it, so tests can ask for longer arrays than the shader tables hold.
        static inline uint32_t                            s_bilatArraySize   = 0; // 0: as the tables declare

        RecordingInterface recorder;

        void SetUp() override { Reset(); }

        // Fresh records for the next case of a table.
        void Reset()
        {
            // The tests with case tables call this at the top of each round, before they set their
            // own failures or capabilities. Anything set earlier would be overwritten here.
            recorder.calls.clear();
            recorder.jobs.clear();
            recorder.descriptions.clear();
            recorder.capabilities        = { LUM_SHADER_MODEL_5_1, 32, 32, false, false };
            recorder.createContextResult = LUM_OK;
            recorder.contextId           = 0;
            // Resource numbers start at 1, so a full creation gives the five textures 1 to 5, the
            // globals 6 and their upload buffer 7.
            recorder.nextCreated         = 1;
            // Images registered for a dispatch are numbered downwards from 63, which keeps them
            // apart from the internal resources counted up from 1.
            recorder.nextRegistered      = 63;
            s_options.clear();
            s_pipelines.clear();
            s_samplers.clear();
            s_constants.clear();
            s_resources.clear();
            // Has to name this fixture's recorder before any backend call, since the lambdas reach
            // it through this pointer alone.
            s_recorder         = &recorder;
            s_failResource     = -1;
            s_failPipeline     = -1;
            s_failCapabilities = false;
            s_bilatArraySize   = 0;
        }

        // Builds a creation description on the recorder's interface, with three functions replaced
        // by versions that keep more detail and can fail on request. Quality 17 and limit factor
        // 0.25 come back in the constant block that SizesAndGroupsFollowTheResolution checks.
        LumDofContextDescription Description(uint32_t flags, uint32_t width = 1920, uint32_t height = 1080)
        {
            LumDofContextDescription description = {};
            description.flags                    = flags;
            description.quality                  = 17;
            description.resolution[0]            = width;
            description.resolution[1]            = height;
            description.cocLimitFactor           = 0.25f;
            description.backendInterface         = recorder.Interface();
            LumInterface& backend                = description.backendInterface;
            backend.device                       = &g_device;
            backend.fpGetDeviceCapabilities      = [](LumInterface*, LumDeviceCapabilities* caps) {
                // Recorded before the failure is decided, so a query that is made to fail still
                // leaves its call in the list.
                s_recorder->calls.push_back({ "GetDeviceCapabilities", 0 });
                *caps = s_recorder->capabilities;
                return s_failCapabilities ? LUM_ERROR_BACKEND_API_ERROR : LUM_OK;
            };
            backend.fpCreateResource = [](LumInterface*, const LumCreateResourceDescription* create, uint32_t, LumResourceInternal* out) {
                // Fails before anything is recorded or numbered. s_resources thus holds exactly
                // the resources that exist and have to be released.
                if (static_cast<int>(s_resources.size()) == s_failResource)
                    return LUM_ERROR_OUT_OF_MEMORY;
                RecordingInterface& self = *s_recorder;
                *out                     = self.nextCreated++;
                self.descriptions[*out]  = create->resourceDescription;
                self.calls.push_back({ "CreateResource", *out });
                const auto* bytes = static_cast<const uint8_t*>(create->initData);
                // The initial bytes are copied during the call, since the caller's data need not
                // live longer. A null pointer becomes an empty vector, which later tells resources
                // without an upload buffer from those with one.
                s_resources.push_back({ *create, Narrow(create->name),
                                        bytes != nullptr ? std::vector<uint8_t>(bytes, bytes + create->initDataSize) : std::vector<uint8_t>(), *out });
                // Initial data costs a second number for the upload buffer, directly after the
                // resource's own. The release tests rely on this when they expect index + 1 beside
                // the globals.
                if (create->initData != nullptr)
                    ++self.nextCreated; // its upload buffer
                return LUM_OK;
            };
            backend.fpCreatePipeline = [](LumInterface*, LumEffect effect, uint32_t pass, uint32_t options, const LumPipelineDescription* pipeline,
                                          uint32_t, LumPipelineState* out) {
                // Works like the resource counter: s_options grows only on success, so its size is
                // the index of this call.
                if (static_cast<int>(s_options.size()) == s_failPipeline)
                    return LUM_ERROR_BACKEND_API_ERROR;
                EXPECT_EQ(effect, LUM_EFFECT_DOF);
                s_options.push_back(options);
                s_pipelines.push_back(*pipeline);
                // The description stored above keeps only a pointer to the caller's sampler array,
                // so the samplers are copied while it is still valid.
                s_samplers.assign(pipeline->samplers, pipeline->samplers + pipeline->samplerCount);
                EXPECT_EQ(pipeline->rootConstantCount, 1u);
                s_constants.push_back(pipeline->rootConstants[0]);
                s_recorder->calls.push_back({ "CreatePipeline", pass });
                *out = PipelineFromTables(pass, options);
                // The override comes after the state is built from the tables and changes the
                // length of this one binding only. Its name and slot stay as the shader declares
                // them.
                if (s_bilatArraySize != 0)
                    for (uint32_t j = 0; j < out->uavTextureCount; ++j)
                        if (Narrow(out->uavTextureBindings[j].name) == "rw_internal_bilat_color")
                            out->uavTextureBindings[j].bindCount = s_bilatArraySize;
                return LUM_OK;
            };
            return description;
        }

        // The size defaults to 1920 x 1080 whatever the context was created with.
        // SizesAndGroupsFollowTheResolution uses this: its group counts have to come from the
        // context's resolution, not from the images.
        static LumResource Image(void* handle, LumSurfaceFormat format, LumResourceUsage usage, uint32_t width = 1920, uint32_t height = 1080)
        {
            LumResource image = {};
            image.resource    = handle;
            image.description = { LUM_RESOURCE_TYPE_TEXTURE2D, format, width, height, 1, 1, LUM_RESOURCE_FLAGS_NONE, usage };
            image.state       = LUM_RESOURCE_STATE_PIXEL_COMPUTE_READ;
            return image;
        }

        // The sample's way: one colour texture as input and output.
        static LumDofDispatchDescription Dispatch(bool separateOutput)
        {
            LumDofDispatchDescription dispatch = {};
            // The recorder doesn't use this as memory; it only passes the value on. It turns up as
            // the argument of the ExecuteGpuJobs and UnregisterResources records.
            dispatch.commandList               = reinterpret_cast<LumCommandList>(0x1234);
            dispatch.color                     = Image(&g_color, LUM_SURFACE_FORMAT_R16G16B16A16_FLOAT, LUM_RESOURCE_USAGE_UAV);
            dispatch.depth                     = Image(&g_depth, LUM_SURFACE_FORMAT_R32_FLOAT, LUM_RESOURCE_USAGE_DEPTHTARGET);
            // Copying the colour resource, handle included, is what makes input and output the
            // same image. A context created without LUM_DOF_OUTPUT_PRE_INIT refuses such a
            // dispatch.
            dispatch.output = separateOutput ? Image(&g_output, LUM_SURFACE_FORMAT_R16G16B16A16_FLOAT, LUM_RESOURCE_USAGE_UAV) : dispatch.color;
            // Both values are exact in binary floating point, so the tests can compare them in the
            // constant block with plain equality.
            dispatch.cocScale = 12.5f;
            dispatch.cocBias  = -3.25f;
            return dispatch;
        }

        size_t Count(const std::string& name) const
        {
            return static_cast<size_t>(std::count_if(recorder.calls.begin(), recorder.calls.end(), [&](const RecordedCall& c) { return c.name == name; }));
        }
        // Returns the arguments in call order, so a comparison checks the sequence as well as the
        // set of calls.
        std::vector<int64_t> Arguments(const std::string& name) const
        {
            std::vector<int64_t> out;
            for (const RecordedCall& call : recorder.calls)
                if (call.name == name)
                    out.push_back(call.argument);
            return out;
        }
    };

    float AsFloat(uint32_t word)
    {
        float value;
        // Copying the bytes is the well-defined way to read a float out of an integer word; a
        // pointer cast would break the aliasing rules.
        std::memcpy(&value, &word, sizeof(value));
        return value;
    }

    // What a job binds under a name: the entries of that name (one per array element for storage
    // textures) as (resource, mip).
    std::vector<std::pair<LumResourceInternal, uint32_t>> Bound(const LumComputeJobDescription& job, const std::string& name)
    {
        std::vector<std::pair<LumResourceInternal, uint32_t>> out;
        // The pipeline state in the job supplies the counts and array lengths that say how far
        // each of its arrays is filled.
        const LumPipelineState& p = job.pipeline;
        for (uint32_t i = 0; i < p.srvTextureCount; ++i)
            if (Narrow(job.srvTextureNames[i]) == name)
                out.push_back({ job.srvTextures[i], 0 });
        // Runs across all storage bindings and is never reset between them, because the job keeps
        // their elements in one flat array. If the first binding has 4 elements, the second starts
        // at element 4.
        uint32_t element = 0;
        for (uint32_t j = 0; j < p.uavTextureCount; ++j)
        {
            const bool named = Narrow(job.uavTextureNames[j]) == name;
            // Elements of bindings with other names are stepped over but still counted; otherwise
            // later bindings would read the wrong entries. The limit keeps the walk inside the
            // job's arrays.
            for (uint32_t k = 0; k < p.uavTextureBindings[j].bindCount && element < LUM_MAX_BINDINGS; ++k, ++element)
                if (named)
                    out.push_back({ job.uavTextures[element], job.uavTextureMips[element] });
        }
        for (uint32_t i = 0; i < p.uavBufferCount; ++i)
            if (Narrow(job.uavBufferNames[i]) == name)
                out.push_back({ job.uavBuffers[i], 0 });
        return out;
    }

    // Internal sizes and every pass's thread groups follow the resolution; odd sizes round up.
    TEST_F(DofFixture, SizesAndGroupsFollowTheResolution)
    {
        struct Case
        {
            uint32_t width, height;
            // Half sizes round up: 1921 gives 961, 1081 gives 541, and 1 stays 1, so no image
            // shrinks to nothing.
            uint32_t halfWidth, halfHeight;
            // One tile covers 4 x 4 half-resolution pixels. Columns round up, (961 + 3) / 4 = 241,
            // while rows use (half height + 4) / 4: 540 gives 136 and 4 gives 2.
            uint32_t tilesX, tilesY;
            // Rounded up from the input size: 1920 / 64 is exactly 30, one column more needs 31,
            // and 1080 / 64 = 16.9 needs 17.
            uint32_t groups012[2]; // 64 x 64 input pixels per group
            // Rounded up from the half size, so 540 rows need 67.5 and therefore 68 groups, and a
            // half width of 500 needs 63.
            uint32_t groups34[2];  // 8 x 8 half-resolution pixels per group
        };
        const Case cases[] = {
            { 1920, 1080, 960, 540, 240, 136, { 30, 17 }, { 120, 68 } },
            { 1921, 1081, 961, 541, 241, 136, { 31, 17 }, { 121, 68 } },
            { 128, 72, 64, 36, 16, 10, { 2, 2 }, { 8, 5 } },
            { 1, 1, 1, 1, 1, 1, { 1, 1 }, { 1, 1 } },
            // Tile rows add 4 before dividing: one spare row when the half height is a multiple of 4.
            { 1000, 3, 500, 2, 125, 1, { 16, 1 }, { 63, 1 } },
            { 1000, 8, 500, 4, 125, 2, { 16, 1 }, { 63, 1 } },
        };
        for (const Case& c : cases)
        {
            SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
            Reset();
            // make_unique value-initialises, so the context starts out zeroed. The effect treats a
            // zeroed context as one without a device, as ErrorCodes shows.
            auto                           context     = std::make_unique<LumDofContext>();
            const LumDofContextDescription description = Description(LUM_DOF_OUTPUT_PRE_INIT, c.width, c.height);
            ASSERT_EQ(lumDofContextCreate(context.get(), &description), LUM_OK);

            // Listed in the order the effect creates them, because the loop below matches entry i
            // with the i-th recorded creation. The globals buffer comes last and is checked on its
            // own.
            const struct
            {
                const char*      name;
                LumSurfaceFormat format;
                uint32_t         width, height, mips;
            } textures[] = {
                { "DOF_InternalBilatColor", LUM_SURFACE_FORMAT_R16G16B16A16_FLOAT, c.halfWidth, c.halfHeight, 4 },
                { "DOF_InternalRadius", LUM_SURFACE_FORMAT_R16G16_FLOAT, c.tilesX, c.tilesY, 1 },
                { "DOF_InternalDilatedRadius", LUM_SURFACE_FORMAT_R16G16_FLOAT, c.tilesX, c.tilesY, 1 },
                { "DOF_InternalNear", LUM_SURFACE_FORMAT_R16G16B16A16_FLOAT, c.halfWidth, c.halfHeight, 1 },
                { "DOF_InternalFar", LUM_SURFACE_FORMAT_R16G16B16A16_FLOAT, c.halfWidth, c.halfHeight, 1 },
            };
            // Has to be an ASSERT: the lines below index up to entry 5 and would read past the end
            // if a creation were missing.
            ASSERT_EQ(s_resources.size(), 6u);
            for (size_t i = 0; i < std::size(textures); ++i)
            {
                SCOPED_TRACE(textures[i].name);
                const CreatedResource& r = s_resources[i];
                EXPECT_EQ(r.name, textures[i].name);
                EXPECT_EQ(r.create.heapType, LUM_HEAP_TYPE_DEFAULT);
                EXPECT_EQ(r.create.initialState, LUM_RESOURCE_STATE_UNORDERED_ACCESS);
                EXPECT_EQ(r.create.initData, nullptr);
                const LumResourceDescription& d = r.create.resourceDescription;
                EXPECT_EQ(d.type, LUM_RESOURCE_TYPE_TEXTURE2D);
                EXPECT_EQ(d.format, textures[i].format);
                EXPECT_EQ(d.width, textures[i].width);
                EXPECT_EQ(d.height, textures[i].height);
                EXPECT_EQ(d.depth, 1u);
                EXPECT_EQ(d.mipCount, textures[i].mips);
                EXPECT_EQ(d.flags, 1u);
                EXPECT_EQ(d.usage, LUM_RESOURCE_USAGE_UAV);
            }
            const CreatedResource& globals = s_resources[5];
            EXPECT_EQ(globals.name, "DOF_InternalGlobals");
            EXPECT_EQ(globals.create.id, LUM_DOF_RESOURCE_IDENTIFIER_INTERNAL_GLOBALS);
            EXPECT_EQ(globals.create.resourceDescription.type, LUM_RESOURCE_TYPE_BUFFER);
            EXPECT_EQ(globals.create.resourceDescription.width, 4u);
            EXPECT_EQ(globals.create.resourceDescription.height, 4u);
            // The buffer starts as four zero bytes, matching its width of 4. It is the only
            // internal resource with initial data, so it alone gets an upload buffer.
            EXPECT_EQ(globals.initData, std::vector<uint8_t>(4, 0));

            const LumDofDispatchDescription dispatch = Dispatch(false);
            ASSERT_EQ(lumDofContextDispatch(context.get(), &dispatch), LUM_OK);
            ASSERT_EQ(recorder.jobs.size(), 5u);
            // The first three passes are sized by input pixels, and the blur and composite by
            // half-resolution pixels. At 1920 x 1080 that is 30 x 17 and 120 x 68 groups.
            const uint32_t* expected[] = { c.groups012, c.groups012, c.groups012, c.groups34, c.groups34 };
            for (uint32_t pass = 0; pass < 5; ++pass)
            {
                const LumComputeJobDescription& job = recorder.jobs[pass]->computeJobDescriptor;
                EXPECT_EQ(recorder.jobs[pass]->jobType, LUM_GPU_JOB_COMPUTE);
                EXPECT_EQ(job.dimensions[0], expected[pass][0]) << "pass " << pass;
                EXPECT_EQ(job.dimensions[1], expected[pass][1]) << "pass " << pass;
                EXPECT_EQ(job.dimensions[2], 1u) << "pass " << pass;
            }
            // The constant block from the context's resolution and description.
            const uint32_t* words = recorder.jobs[0]->computeJobDescriptor.cbs[0].data;
            EXPECT_EQ(recorder.jobs[0]->computeJobDescriptor.cbs[0].num32BitEntries, 10u);
            EXPECT_EQ(Narrow(recorder.jobs[0]->computeJobDescriptor.cbNames[0]), "cbDOF");
            EXPECT_EQ(AsFloat(words[0]), 12.5f);
            EXPECT_EQ(AsFloat(words[1]), -3.25f);
            EXPECT_EQ(words[2], c.halfWidth);
            EXPECT_EQ(words[3], c.halfHeight);
            EXPECT_EQ(words[4], c.width);
            EXPECT_EQ(words[5], c.height);
            // These three are results of arithmetic, so they are compared with a few units of
            // rounding tolerance, unlike the scale and bias that pass through unchanged.
            EXPECT_FLOAT_EQ(AsFloat(words[6]), 1.0f / float(c.halfWidth));
            EXPECT_FLOAT_EQ(AsFloat(words[7]), 1.0f / float(c.halfHeight));
            // The limit factor 0.25 times half the input height: 135 for 1080 rows. It follows the
            // exact half, not the rounded one: 1081 rows give 135.125, where the rounded 541 would
            // give 135.25.
            EXPECT_FLOAT_EQ(AsFloat(words[8]), 0.125f * float(c.height));
            EXPECT_EQ(words[9], 17u);
            EXPECT_EQ(lumDofContextDestroy(context.get()), LUM_OK);
        }
    }

    // Pipelines in pass order with the labels, samplers and constant block the passes declare, and
    // options from the flags and the device.
    TEST_F(DofFixture, PipelinesAndPermutationOptions)
    {
        const LumDeviceCapabilities plain  = { LUM_SHADER_MODEL_5_1, 8, 8, false, false };
        const LumDeviceCapabilities half   = { LUM_SHADER_MODEL_5_1, 8, 8, true, false };
        // The one device here with shader model 6.6 and a lane range that reaches 64, and so the
        // only one for which the wave64 bit is expected.
        const LumDeviceCapabilities wide   = { LUM_SHADER_MODEL_6_6, 32, 64, true, false };
        // Has the same lane range as `wide` but the lower shader model 6.5 and no half precision,
        // so neither bit 0x8 nor bit 0x10 may appear.
        const LumDeviceCapabilities oldSm  = { LUM_SHADER_MODEL_6_5, 32, 64, false, false };
        struct Case
        {
            uint32_t              flags;
            LumDeviceCapabilities caps;
            uint32_t              options[5];
        };
        // Flag bits 0x1 and 0x2 carry over, 0x4 is set when flag 0x4 is clear, 0x8 follows half
        // precision, and 0x10 appears for passes 1 to 3 on the wide device. Flags 0x1 there give
        // 0x1 + 0x4 + 0x8 = 0xD, and 0x1D for the three middle passes.
        const Case cases[] = {
            { 0x6, plain, { 0x2, 0x2, 0x2, 0x2, 0x2 } },
            { 0x1, half, { 0xD, 0xD, 0xD, 0xD, 0xD } },
            { 0x1, wide, { 0xD, 0x1D, 0x1D, 0x1D, 0xD } },
            { 0x0, plain, { 0x4, 0x4, 0x4, 0x4, 0x4 } },
            { 0x7, oldSm, { 0x3, 0x3, 0x3, 0x3, 0x3 } },
            { 0x2, wide, { 0xE, 0x1E, 0x1E, 0x1E, 0xE } },
        };
        const char* labels[] = { "DOF-DOWNSAMPLE-DEPTH", "DOF-DOWNSAMPLE-COLOR", "DOF-DILATE", "DOF-BLUR", "DOF-COMPOSITE" };
        for (const Case& c : cases)
        {
            SCOPED_TRACE("flags 0x" + std::to_string(c.flags) + " fp16 " + std::to_string(c.caps.fp16Supported));
            Reset();
            // Set after Reset, which restores the default capabilities, and before creation, when
            // the effect queries them.
            recorder.capabilities                      = c.caps;
            auto                           context     = std::make_unique<LumDofContext>();
            const LumDofContextDescription description = Description(c.flags);
            ASSERT_EQ(lumDofContextCreate(context.get(), &description), LUM_OK);
            EXPECT_EQ(Arguments("CreatePipeline"), (std::vector<int64_t>{ 0, 1, 2, 3, 4 }));
            ASSERT_EQ(s_options.size(), 5u);
            for (uint32_t pass = 0; pass < 5; ++pass)
            {
                EXPECT_EQ(s_options[pass], c.options[pass]) << "pass " << pass;
                const LumPipelineDescription& p = s_pipelines[pass];
                // The backend receives the caller's flags unchanged, while the translated bits
                // travel separately as the options checked above.
                EXPECT_EQ(p.contextFlags, c.flags);
                EXPECT_EQ(Narrow(p.name), labels[pass]);
                EXPECT_EQ(p.samplerCount, 2u);
                EXPECT_EQ(s_constants[pass].size, 10u);
                EXPECT_EQ(s_constants[pass].stage, LUM_BIND_STAGE_COMPUTE);
                EXPECT_EQ(p.indirectWorkload, 0u);
            }
            // These are the samplers of the last pipeline created, the composite; for the other
            // passes the loop above checks only the count.
            ASSERT_EQ(s_samplers.size(), 2u);
            EXPECT_EQ(s_samplers[0].filter, LUM_FILTER_TYPE_MINMAGMIP_LINEAR);
            EXPECT_EQ(s_samplers[1].filter, LUM_FILTER_TYPE_MINMAGMIP_POINT);
            for (const LumSamplerDescription& s : s_samplers)
            {
                EXPECT_EQ(s.addressModeU, LUM_ADDRESS_MODE_CLAMP);
                EXPECT_EQ(s.addressModeV, LUM_ADDRESS_MODE_CLAMP);
                EXPECT_EQ(s.addressModeW, LUM_ADDRESS_MODE_CLAMP);
                EXPECT_EQ(s.stage, LUM_BIND_STAGE_COMPUTE);
            }
            EXPECT_EQ(lumDofContextDestroy(context.get()), LUM_OK);
        }
    }

    // Each job binds the registered and internal resources its shader names; the bilateral chain
    // takes one mip per array element, and mip 0 past the texture's levels.
    TEST_F(DofFixture, JobsBindEveryResourceByName)
    {
        struct Case
        {
            bool                  separateOutput;
            uint32_t              flags;
            uint32_t              bilatArray; // 0: as declared
            // Expected mip for each array element. The texture has 4 levels, so in an array of 6
            // the elements 4 and 5 have no level of their own and fall back to 0.
            std::vector<uint32_t> bilatMips;
        };
        const Case cases[] = {
            { false, LUM_DOF_OUTPUT_PRE_INIT, 0, { 0, 1, 2, 3 } },
            { true, 0, 0, { 0, 1, 2, 3 } },
            { true, LUM_DOF_OUTPUT_PRE_INIT, 6, { 0, 1, 2, 3, 0, 0 } },
        };
        for (const Case& c : cases)
        {
            SCOPED_TRACE(std::string(c.separateOutput ? "separate output" : "colour as output") + ", array " + std::to_string(c.bilatArray));
            Reset();
            // Must follow Reset, which clears the override, and precede creation, since the length
            // is applied while the pipelines are built.
            s_bilatArraySize                           = c.bilatArray;
            auto                           context     = std::make_unique<LumDofContext>();
            const LumDofContextDescription description = Description(c.flags);
            ASSERT_EQ(lumDofContextCreate(context.get(), &description), LUM_OK);
            // Looks the resources up by name, so the binding checks below don't depend on the
            // order in which they were created.
            std::map<std::string, LumResourceInternal> internal;
            for (const CreatedResource& r : s_resources)
                internal[r.name] = r.index;
            // Drops the creation records, so that the registrations and the last two calls
            // examined below belong to the dispatch alone.
            recorder.calls.clear();

            const LumDofDispatchDescription dispatch = Dispatch(c.separateOutput);
            ASSERT_EQ(lumDofContextDispatch(context.get(), &dispatch), LUM_OK);
            // One record per image: registered as 63, 62 (and 61) by the recorder.
            const std::vector<int64_t> registered = Arguments("RegisterResource");
            // When the output is the colour image, the recorder has just two registrations. The
            // order is colour, depth, output, which the indices below rely on.
            ASSERT_EQ(registered.size(), c.separateOutput ? 3u : 2u);
            const LumResourceInternal color  = LumResourceInternal(registered[0]);
            const LumResourceInternal depth  = LumResourceInternal(registered[1]);
            const LumResourceInternal output = c.separateOutput ? LumResourceInternal(registered[2]) : color;

            using Bindings = std::vector<std::pair<LumResourceInternal, uint32_t>>;
            const LumResourceInternal bilat   = internal["DOF_InternalBilatColor"];
            const LumResourceInternal radius  = internal["DOF_InternalRadius"];
            const LumResourceInternal dilated = internal["DOF_InternalDilatedRadius"];
            const LumResourceInternal near    = internal["DOF_InternalNear"];
            const LumResourceInternal far     = internal["DOF_InternalFar"];
            const LumResourceInternal globals = internal["DOF_InternalGlobals"];
            ASSERT_EQ(recorder.jobs.size(), 5u);
            // The explicit return type keeps this a reference into the recorded job; without it
            // the lambda would return a copy of the whole description on each call.
            auto job = [&](uint32_t pass) -> const LumComputeJobDescription& { return recorder.jobs[pass]->computeJobDescriptor; };

            // The first pass turns the input depth into the per-tile radius. It also binds the
            // globals, which the dilate and blur passes bind again.
            EXPECT_EQ(Bound(job(0), "r_input_depth"), (Bindings{ { depth, 0 } }));
            EXPECT_EQ(Bound(job(0), "rw_internal_radius"), (Bindings{ { radius, 0 } }));
            EXPECT_EQ(Bound(job(0), "rw_internal_globals"), (Bindings{ { globals, 0 } }));

            EXPECT_EQ(Bound(job(1), "r_input_color"), (Bindings{ { color, 0 } }));
            EXPECT_EQ(Bound(job(1), "r_input_depth"), (Bindings{ { depth, 0 } }));
            Bindings chain;
            for (uint32_t mip : c.bilatMips)
                chain.push_back({ bilat, mip });
            // Comparing the whole chain checks element order too: each array element has to point
            // at its own mip of the one bilateral texture.
            EXPECT_EQ(Bound(job(1), "rw_internal_bilat_color"), chain);

            EXPECT_EQ(Bound(job(2), "rw_internal_radius"), (Bindings{ { radius, 0 } }));
            EXPECT_EQ(Bound(job(2), "rw_internal_dilated_radius"), (Bindings{ { dilated, 0 } }));
            EXPECT_EQ(Bound(job(2), "rw_internal_globals"), (Bindings{ { globals, 0 } }));

            // The blur samples the chain through a single texture binding, so Bound reports one
            // entry with mip 0, unlike the storage array that pass 1 writes.
            EXPECT_EQ(Bound(job(3), "r_internal_bilat_color"), (Bindings{ { bilat, 0 } }));
            EXPECT_EQ(Bound(job(3), "r_internal_dilated_radius"), (Bindings{ { dilated, 0 } }));
            EXPECT_EQ(Bound(job(3), "rw_internal_near"), (Bindings{ { near, 0 } }));
            EXPECT_EQ(Bound(job(3), "rw_internal_far"), (Bindings{ { far, 0 } }));
            EXPECT_EQ(Bound(job(3), "rw_internal_globals"), (Bindings{ { globals, 0 } }));

            EXPECT_EQ(Bound(job(4), "r_input_depth"), (Bindings{ { depth, 0 } }));
            EXPECT_EQ(Bound(job(4), "r_internal_dilated_radius"), (Bindings{ { dilated, 0 } }));
            // The pre-initialised output is read through its storage binding only.
            const Bindings colorRead = (c.flags & LUM_DOF_OUTPUT_PRE_INIT) != 0 ? Bindings{} : Bindings{ { color, 0 } };
            // In the pre-initialised case the selected shader declares no such binding, so Bound
            // finds nothing and the expected list is empty.
            EXPECT_EQ(Bound(job(4), "r_input_color"), colorRead);
            EXPECT_EQ(Bound(job(4), "rw_internal_near"), (Bindings{ { near, 0 } }));
            EXPECT_EQ(Bound(job(4), "rw_internal_far"), (Bindings{ { far, 0 } }));
            EXPECT_EQ(Bound(job(4), "rw_output_color"), (Bindings{ { output, 0 } }));

            // The registrations may be given back only after the jobs have been executed, since
            // the jobs refer to the images by their registered numbers. The last two calls must
            // come in exactly this order.
            EXPECT_EQ(recorder.calls.back(), (RecordedCall{ "UnregisterResources", 0x1234 }));
            EXPECT_EQ(recorder.calls[recorder.calls.size() - 2], (RecordedCall{ "ExecuteGpuJobs", 0x1234 }));
            EXPECT_EQ(lumDofContextDestroy(context.get()), LUM_OK);
        }
    }

    // Every failure of creation leaves a zeroed context (dispatch refused, destroy a no-op) and
    // releases exactly what it had made.
    TEST_F(DofFixture, FailedCreationReleasesWhatItMade)
    {
        struct Case
        {
            const char*  what;
            int          failResource; // creation call that fails, -1 none
            int          failPipeline;
            bool         failContext;
            bool         failCapabilities;
            LumErrorCode result;
            size_t       resourcesMade;
            size_t       pipelinesMade;
        };
        // Resources are created before pipelines, so a failing pipeline always leaves six
        // resources to release. Resource index 4 is the far texture, with four made before it;
        // pipeline index 4 is the composite, likewise with four before it.
        const Case cases[] = {
            { "backend context", -1, -1, true, false, LUM_ERROR_BACKEND_API_ERROR, 0, 0 },
            { "capabilities", -1, -1, false, true, LUM_ERROR_BACKEND_API_ERROR, 0, 0 },
            { "first texture", 0, -1, false, false, LUM_ERROR_OUT_OF_MEMORY, 0, 0 },
            { "far texture", 4, -1, false, false, LUM_ERROR_OUT_OF_MEMORY, 4, 0 },
            { "globals", 5, -1, false, false, LUM_ERROR_OUT_OF_MEMORY, 5, 0 },
            { "first pipeline", -1, 0, false, false, LUM_ERROR_BACKEND_API_ERROR, 6, 0 },
            { "composite pipeline", -1, 4, false, false, LUM_ERROR_BACKEND_API_ERROR, 6, 4 },
        };
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.what);
            Reset();
            s_failResource               = c.failResource;
            s_failPipeline               = c.failPipeline;
            s_failCapabilities           = c.failCapabilities;
            recorder.createContextResult = c.failContext ? LUM_ERROR_BACKEND_API_ERROR : LUM_OK;
            // A number other than the default 0 shows that the effect keeps the id it was given
            // and passes that same id to DestroyBackendContext.
            recorder.contextId           = 3;
            auto                           context     = std::make_unique<LumDofContext>();
            const LumDofContextDescription description = Description(LUM_DOF_OUTPUT_PRE_INIT);
            EXPECT_EQ(lumDofContextCreate(context.get(), &description), c.result);
            EXPECT_EQ(s_resources.size(), c.resourcesMade);
            EXPECT_EQ(s_options.size(), c.pipelinesMade);

            // Released: each pipeline made, each resource made (and the globals' upload buffer), then
            // the backend context when it was made.
            std::vector<int64_t> destroyed;
            // Builds the expected releases from what was really created. Only the globals have
            // initial data, so a complete set gives 1 to 5, 7 for the upload buffer and 6 for the
            // globals themselves.
            for (const CreatedResource& r : s_resources)
            {
                if (!r.initData.empty())
                    destroyed.push_back(r.index + 1);
                destroyed.push_back(r.index);
            }
            std::vector<int64_t> released = Arguments("DestroyResource");
            // Sorted because only the set matters here: a missing or repeated release still shows,
            // and DestroyReleasesEverythingOnce checks the order.
            std::sort(released.begin(), released.end());
            std::sort(destroyed.begin(), destroyed.end());
            EXPECT_EQ(released, destroyed);
            EXPECT_EQ(Count("DestroyPipeline"), c.pipelinesMade);
            // If creating the backend context failed there is nothing to destroy, so no such call
            // may appear; in the other cases it must happen exactly once, with id 3.
            EXPECT_EQ(Arguments("DestroyBackendContext"), c.failContext ? std::vector<int64_t>{} : std::vector<int64_t>{ 3 });

            const std::vector<uint8_t> zero(sizeof(LumDofContext), 0);
            // Compares the whole object, so any handle or pointer left behind by the failed
            // creation shows up, not just a leftover device.
            EXPECT_EQ(std::memcmp(context.get(), zero.data(), zero.size()), 0);
            const size_t                    calls    = recorder.calls.size();
            const LumDofDispatchDescription dispatch = Dispatch(false);
            EXPECT_EQ(lumDofContextDispatch(context.get(), &dispatch), LUM_ERROR_NULL_DEVICE);
            EXPECT_EQ(lumDofContextDestroy(context.get()), LUM_OK);
            // The refused dispatch and the destroy of a zeroed context must not reach the backend,
            // so the number of calls stays where it was.
            EXPECT_EQ(recorder.calls.size(), calls);
        }
    }

    // The argument errors, each recording nothing of what it refuses.
    TEST_F(DofFixture, ErrorCodes)
    {
        // The same context serves the whole test, so the order of the steps matters: it has to
        // stay zeroed until the single successful creation further down.
        auto                           context     = std::make_unique<LumDofContext>();
        const LumDofContextDescription description = Description(0);
        EXPECT_EQ(lumDofContextCreate(nullptr, &description), LUM_ERROR_INVALID_POINTER);
        EXPECT_EQ(lumDofContextCreate(context.get(), nullptr), LUM_ERROR_INVALID_POINTER);
        EXPECT_EQ(lumDofContextDestroy(nullptr), LUM_ERROR_INVALID_POINTER);

        // Incomplete interfaces, a scratch buffer without size, a zero resolution.
        struct Broken
        {
            const char* what;
            void (*breakIt)(LumDofContextDescription&);
            LumErrorCode result;
        };
        const Broken broken[] = {
            { "no create context", [](LumDofContextDescription& d) { d.backendInterface.fpCreateBackendContext = nullptr; }, LUM_ERROR_INCOMPLETE_INTERFACE },
            { "no capabilities", [](LumDofContextDescription& d) { d.backendInterface.fpGetDeviceCapabilities = nullptr; }, LUM_ERROR_INCOMPLETE_INTERFACE },
            { "no destroy context", [](LumDofContextDescription& d) { d.backendInterface.fpDestroyBackendContext = nullptr; }, LUM_ERROR_INCOMPLETE_INTERFACE },
            { "no create resource", [](LumDofContextDescription& d) { d.backendInterface.fpCreateResource = nullptr; }, LUM_ERROR_INCOMPLETE_INTERFACE },
            { "no schedule", [](LumDofContextDescription& d) { d.backendInterface.fpScheduleGpuJob = nullptr; }, LUM_ERROR_INCOMPLETE_INTERFACE },
            { "scratch of size 0", [](LumDofContextDescription& d) { d.backendInterface.scratchBufferSize = 0; }, LUM_ERROR_INCOMPLETE_INTERFACE },
            { "zero width", [](LumDofContextDescription& d) { d.resolution[0] = 0; }, LUM_ERROR_INVALID_ARGUMENT },
            { "zero height", [](LumDofContextDescription& d) { d.resolution[1] = 0; }, LUM_ERROR_INVALID_ARGUMENT },
        };
        for (const Broken& b : broken)
        {
            SCOPED_TRACE(b.what);
            // Each round breaks a fresh copy, so exactly one thing is wrong at a time and the
            // result can be traced to it.
            LumDofContextDescription bad = description;
            b.breakIt(bad);
            EXPECT_EQ(lumDofContextCreate(context.get(), &bad), b.result);
        }
        // The arguments must be checked before the first backend call: not even the capabilities
        // have been queried or a backend context created so far.
        EXPECT_TRUE(recorder.calls.empty());

        // A zeroed context: no device.
        const LumDofDispatchDescription dispatch = Dispatch(true);
        EXPECT_EQ(lumDofContextDispatch(context.get(), &dispatch), LUM_ERROR_NULL_DEVICE);
        EXPECT_EQ(lumDofContextDestroy(context.get()), LUM_OK);
        EXPECT_TRUE(recorder.calls.empty());

        // A storage array longer than a job holds is refused at creation.
        s_bilatArraySize = LUM_MAX_BINDINGS + 1;
        // The check needs the array length from the pipeline state, so it can only happen after
        // the backend has built the pipeline. By then the first two pipelines exist, and both must
        // be released.
        EXPECT_EQ(lumDofContextCreate(context.get(), &description), LUM_ERROR_INVALID_ARGUMENT);
        EXPECT_EQ(Count("DestroyPipeline"), 2u); // depth downsample and the refused colour downsample
        // Without this the creation below would be refused for the same reason.
        s_bilatArraySize = 0;

        ASSERT_EQ(lumDofContextCreate(context.get(), &description), LUM_OK);
        // The refused dispatches that follow are measured against this count: they may not
        // register an image, schedule a job or make any other backend call.
        const size_t calls = recorder.calls.size();
        EXPECT_EQ(lumDofContextDispatch(context.get(), nullptr), LUM_ERROR_INVALID_POINTER);
        struct BadDispatch
        {
            const char* what;
            void (*breakIt)(LumDofDispatchDescription&);
            LumErrorCode result;
        };
        const BadDispatch bad[] = {
            { "null colour", [](LumDofDispatchDescription& d) { d.color.resource = nullptr; }, LUM_ERROR_INVALID_POINTER },
            { "null depth", [](LumDofDispatchDescription& d) { d.depth.resource = nullptr; }, LUM_ERROR_INVALID_POINTER },
            { "null output", [](LumDofDispatchDescription& d) { d.output.resource = nullptr; }, LUM_ERROR_INVALID_POINTER },
            // Without a pre-initialised output the composite would sample and store one image in one job.
            { "colour as output", [](LumDofDispatchDescription& d) { d.output = d.color; }, LUM_ERROR_INVALID_ARGUMENT },
        };
        for (const BadDispatch& b : bad)
        {
            SCOPED_TRACE(b.what);
            // Starts from a valid dispatch with a separate output, so the one change made by
            // breakIt is the only reason for refusal.
            LumDofDispatchDescription d = dispatch;
            b.breakIt(d);
            EXPECT_EQ(lumDofContextDispatch(context.get(), &d), b.result);
        }
        EXPECT_EQ(recorder.calls.size(), calls);
        EXPECT_EQ(lumDofContextDestroy(context.get()), LUM_OK);
    }

    // Destroy releases the pipelines in pass order, the internal resources with the globals'
    // upload buffer, then the backend context; a second destroy calls nothing.
    TEST_F(DofFixture, DestroyReleasesEverythingOnce)
    {
        // Pipeline releases are recorded with the backend context's id, so a value other than the
        // default 0 shows in them that the right context is passed.
        recorder.contextId                         = 2;
        auto                           context     = std::make_unique<LumDofContext>();
        const LumDofContextDescription description = Description(LUM_DOF_OUTPUT_PRE_INIT);
        ASSERT_EQ(lumDofContextCreate(context.get(), &description), LUM_OK);
        const LumDofDispatchDescription dispatch = Dispatch(false);
        ASSERT_EQ(lumDofContextDispatch(context.get(), &dispatch), LUM_OK);
        // Keeps only the calls made by the destroy, which the comparison below needs because it
        // covers the entire list.
        recorder.calls.clear();

        ASSERT_EQ(lumDofContextDestroy(context.get()), LUM_OK);
        // Five equal records, since they carry the context id and not the pipeline. They check the
        // number of pipelines and that they go before the resources.
        std::vector<RecordedCall> expected(5, RecordedCall{ "DestroyPipeline", 2 });
        for (uint32_t i = 0; i < 5; ++i)
            expected.push_back({ "DestroyResource", s_resources[i].index });
        // The upload buffer has the number after the globals' own and is released just before
        // them, which gives the sequence 1 to 5, 7, 6.
        expected.push_back({ "DestroyResource", s_resources[5].index + 1 });
        expected.push_back({ "DestroyResource", s_resources[5].index });
        expected.push_back({ "DestroyBackendContext", 2 });
        EXPECT_EQ(recorder.calls, expected);

        recorder.calls.clear();
        EXPECT_EQ(lumDofContextDestroy(context.get()), LUM_OK);
        EXPECT_EQ(lumDofContextDispatch(context.get(), &dispatch), LUM_ERROR_NULL_DEVICE);
        EXPECT_TRUE(recorder.calls.empty());
    }

    // A backend failure while recording is the dispatch's result; the registrations are still returned.
    TEST_F(DofFixture, DispatchReportsRecordingFailures)
    {
        auto                           context     = std::make_unique<LumDofContext>();
        LumDofContextDescription       description = Description(LUM_DOF_OUTPUT_PRE_INIT);
        // Replaces the recorder's function after Description has filled the interface. The chosen
        // code is used for no other failure in this fixture, so finding it as the result shows
        // that it was passed on.
        description.backendInterface.fpExecuteGpuJobs = [](LumInterface*, LumCommandList) { return LUM_ERROR_OUT_OF_RANGE; };
        ASSERT_EQ(lumDofContextCreate(context.get(), &description), LUM_OK);
        const LumDofDispatchDescription dispatch = Dispatch(false);
        EXPECT_EQ(lumDofContextDispatch(context.get(), &dispatch), LUM_ERROR_OUT_OF_RANGE);
        // Exactly one return of the registrations, even though execution failed; otherwise the
        // images would stay registered after a failed dispatch.
        EXPECT_EQ(Count("UnregisterResources"), 1u);
        EXPECT_EQ(lumDofContextDestroy(context.get()), LUM_OK);
    }
}

namespace
{
    // Turns a table's name list into strings, so that names are compared by content and not by
    // pointer. A count of 0 gives an empty vector.
    std::vector<std::string> Names(uint32_t count, const char* const* names)
    {
        return std::vector<std::string>(names, names + count);
    }

    // Every option value selects a compiled permutation of every pass; the wave64 bit picks the
    // same module, and the pre-initialised composite reads no input colour.
    TEST(DofShaderTables, EveryOptionSelectsAPermutation)
    {
        for (uint32_t pass = 0; pass < LUM_DOF_PASS_COUNT; ++pass)
            for (uint32_t options = 0; options < 0x20; ++options)
            {
                SCOPED_TRACE("pass " + std::to_string(pass) + " options " + std::to_string(options));
                LumShaderBlob blob = {};
                ASSERT_EQ(SelectShaderBlob(LUM_EFFECT_DOF, pass, options, &blob), LUM_OK);
                ASSERT_NE(blob.data, nullptr);
                EXPECT_GT(blob.size, 0u);
                LumShaderBlob wave = {};
                // XOR flips the bit, so each option value is paired with its partner that differs
                // only in wave64, whichever of the two has the bit set.
                ASSERT_EQ(SelectShaderBlob(LUM_EFFECT_DOF, pass, options ^ LUM_DOF_SHADER_PERMUTATION_FORCE_WAVE64, &wave), LUM_OK);
                // Comparing the pointers shows that both options lead to the same shader data, not
                // just to equal copies.
                EXPECT_EQ(wave.data, blob.data);
                EXPECT_EQ(Names(blob.cbvCount, blob.boundConstantBufferNames), std::vector<std::string>{ "cbDOF" });
                if (pass == LUM_DOF_PASS_COMPOSITE)
                {
                    const std::vector<std::string> srv = Names(blob.srvTextureCount, blob.boundSRVTextureNames);
                    const bool reads = std::find(srv.begin(), srv.end(), "r_input_color") != srv.end();
                    // This option bit marks the composite for a pre-initialised output, which
                    // takes the colour from its storage binding. The sampled input must be
                    // declared exactly when the bit is clear, in line with the bindings
                    // JobsBindEveryResourceByName expects.
                    EXPECT_EQ(reads, (options & LUM_DOF_SHADER_PERMUTATION_OPTION_2) == 0);
                }
                if (pass == LUM_DOF_PASS_DOWNSAMPLE_COLOR)
                {
                    ASSERT_EQ(blob.uavTextureCount, 1u);
                    // The declared array must have one element per mip of the bilateral texture. A
                    // shorter one would leave levels unwritten, and the elements of a longer one
                    // would fall back to mip 0.
                    EXPECT_EQ(blob.boundUAVTextureCounts[0], LUM_DOF_BILAT_COLOR_MIP_COUNT);
                }
            }
        LumShaderBlob blob = {};
        // The count itself is the first number past the last pass, so this tests the tightest
        // invalid value.
        EXPECT_EQ(SelectShaderBlob(LUM_EFFECT_DOF, LUM_DOF_PASS_COUNT, 0, &blob), LUM_ERROR_INVALID_ENUM);
    }
}
