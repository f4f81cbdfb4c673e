// The sharpening effect's host side against a recording backend whose pipelines carry the real
// reflection of the shader tables: calls, pipeline, permutation options, the job and its eight
// constant words, and the half packing of the peak.

#include "lum_half_float.h"
#include "lum_shader_blob.h"
#include "lum_shp.h"

#include "tests/lum_effect_test_helpers.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace
{
    using lumora::test::Narrow;

    // Registered handles count down from here, so the first resource of a dispatch gets 127 and
    // the second 126. That lets the job test tell the input from the output by value alone.
    constexpr LumResourceInternal kFirstRegistered = 127;
    constexpr uint32_t            kContextId       = 3;

    // Records every call; the interface's scratch pointer leads the callbacks back to it.
    struct FakeBackend
    {
        // The log holds one string per callback in call order, with ids and names appended to some
        // of them. Tests compare the whole vector, so an extra, missing or reordered call fails
        // them.
        std::vector<std::string>              calls;
        LumDeviceCapabilities                 capabilities = { LUM_SHADER_MODEL_5_1, 8, 8, true, true };
        std::string                           failAt; // name of a call that returns an error
        uint32_t                              pipelineOptions = 0;
        // This copy is shallow. Its sampler and root constant pointers lead to data that need not
        // outlive the create call, so the two elements are copied into the fields below and the
        // tests read those instead.
        LumPipelineDescription                pipelineDescription = {};
        LumSamplerDescription                 sampler             = {};
        LumRootConstantDescription            rootConstants       = {};
        LumResourceInternal                   nextRegistered      = kFirstRegistered;
        // Holds a copy of the latest scheduled job and stays null until the first one. Each new
        // job replaces and frees the previous copy, so a reference taken from it is good only
        // until the next dispatch.
        std::unique_ptr<LumGpuJobDescription> job;

        // Works because Interface() stores this object's address in scratchBuffer. The object must
        // therefore stay at the same address for as long as an interface made from it is in use.
        static FakeBackend& Of(LumInterface* backend) { return *static_cast<FakeBackend*>(backend->scratchBuffer); }

        // Logs the call before deciding its result, so a failing call still shows up in the log.
        LumErrorCode Record(const std::string& call)
        {
            calls.push_back(call);
            // rfind with position 0 is a prefix test: "CreatePipeline" matches "CreatePipeline 5 0
            // ...", whatever arguments follow. An empty prefix would match every call, hence the
            // separate check for it.
            return !failAt.empty() && call.rfind(failAt, 0) == 0 ? LUM_ERROR_BACKEND_API_ERROR : LUM_OK;
        }

        // Turns one reflection table of a shader blob into pipeline bindings. The names are
        // widened character by character without a terminator, so the bindings must be zeroed
        // beforehand, which fpCreatePipeline does with its memset.
        static void Fill(LumResourceBinding* bindings, uint32_t& count, uint32_t n, const char* const* names, const uint32_t* slots,
                         const uint32_t* counts)
        {
            count = n;
            for (uint32_t i = 0; i < n; ++i)
            {
                bindings[i].slotIndex          = slots[i];
                bindings[i].bindCount          = counts[i];
                bindings[i].resourceIdentifier = 0xEEEE; // the effect must patch every one
                for (size_t c = 0; names[i][c] != 0; ++c)
                    bindings[i].name[c] = static_cast<LumChar>(names[i][c]);
            }
        }

        // The callbacks are lambdas without captures because they must convert to plain function
        // pointers, so all state travels through scratchBuffer. Entries that are not assigned here
        // stay null.
        LumInterface Interface()
        {
            LumInterface backend            = {};
            backend.fpCreateBackendContext  = [](LumInterface* b, uint32_t* id) {
                *id = kContextId;
                return Of(b).Record("CreateBackendContext");
            };
            backend.fpGetDeviceCapabilities = [](LumInterface* b, LumDeviceCapabilities* caps) {
                *caps = Of(b).capabilities;
                return Of(b).Record("GetDeviceCapabilities");
            };
            backend.fpDestroyBackendContext = [](LumInterface* b, uint32_t id) { return Of(b).Record("DestroyBackendContext " + std::to_string(id)); };
            backend.fpCreatePipeline = [](LumInterface* b, LumEffect effect, uint32_t pass, uint32_t options, const LumPipelineDescription* d,
                                          uint32_t id, LumPipelineState* out) {
                FakeBackend& f       = Of(b);
                f.pipelineOptions    = options;
                f.pipelineDescription = *d;
                f.sampler            = d->samplers[0];
                f.rootConstants      = d->rootConstants[0];
                LumShaderBlob blob   = {};
                // The bindings come from the blob that these very options select, so the names the
                // effect has to resolve are those of the real permutation and not a list kept by
                // hand.
                SelectShaderBlob(effect, pass, options, &blob);
                std::memset(out, 0, sizeof(*out));
                // The fake's own address serves as the pipeline handle; the job test later looks
                // for it in the scheduled job to see that the created pipeline was passed on.
                out->pipeline = &f;
                Fill(out->srvTextureBindings, out->srvTextureCount, blob.srvTextureCount, blob.boundSRVTextureNames, blob.boundSRVTextures,
                     blob.boundSRVTextureCounts);
                Fill(out->uavTextureBindings, out->uavTextureCount, blob.uavTextureCount, blob.boundUAVTextureNames, blob.boundUAVTextures,
                     blob.boundUAVTextureCounts);
                Fill(out->constantBufferBindings, out->constCount, blob.cbvCount, blob.boundConstantBufferNames, blob.boundConstantBuffers,
                     blob.boundConstantBufferCounts);
                return f.Record("CreatePipeline " + std::to_string(effect) + " " + std::to_string(pass) + " " + Narrow(d->name) + " context " +
                                std::to_string(id));
            };
            backend.fpDestroyPipeline  = [](LumInterface* b, LumPipelineState*, uint32_t id) {
                return Of(b).Record("DestroyPipeline " + std::to_string(id));
            };
            backend.fpRegisterResource = [](LumInterface* b, const LumResource* r, uint32_t, LumResourceInternal* out) {
                FakeBackend& f = Of(b);
                *out           = f.nextRegistered--;
                return f.Record("RegisterResource " + Narrow(r->name));
            };
            backend.fpScheduleGpuJob = [](LumInterface* b, const LumGpuJobDescription* job) {
                FakeBackend& f = Of(b);
                // The description is copied because the effect's own job object need not exist any
                // more when the test inspects it after the dispatch.
                f.job          = std::make_unique<LumGpuJobDescription>(*job);
                return f.Record("ScheduleGpuJob");
            };
            backend.fpExecuteGpuJobs      = [](LumInterface* b, LumCommandList) { return Of(b).Record("ExecuteGpuJobs"); };
            backend.fpUnregisterResources = [](LumInterface* b, LumCommandList, uint32_t id) {
                return Of(b).Record("UnregisterResources " + std::to_string(id));
            };
            backend.scratchBuffer     = this;
            backend.scratchBufferSize = sizeof(*this);
            backend.device            = this;
            return backend;
        }
    };

    // An independent truncating converter: the float's 24-bit significand shifted into place,
    // everything at or above 2^16 (and inf, NaN) clamped to the largest finite half.
    uint16_t ReferenceHalf(float value)
    {
        // Works on the bit pattern throughout, so no floating-point rounding mode can influence
        // the result, and the sign is carried over separately, which keeps -0.0 as 0x8000.
        const uint32_t bits     = std::bit_cast<uint32_t>(value);
        const uint16_t sign     = static_cast<uint16_t>((bits >> 16) & 0x8000u);
        const uint32_t absolute = bits & 0x7FFFFFFFu;
        // Values from 65504 up to just below 65536 need no clamp: their exponent is 15 and
        // truncating the mantissa already gives 0x7BFF. Infinity and NaN have larger bit patterns
        // than 2^16 and so end up here too.
        if (absolute >= 0x47800000u) // 2^16
            return sign | 0x7BFFu;
        const int      exponent    = static_cast<int>(absolute >> 23) - 127;
        // The implicit leading one exists only for normal floats. Zero and subnormal floats have
        // exponent field 0, which gives -127 here, and must go without it.
        const uint32_t significand = (absolute & 0x7FFFFFu) | (exponent > -127 ? 0x800000u : 0u);
        // For 1.3 the exponent is 0, so the upper part is 15 << 10 = 0x3C00; the mantissa 0x266666
        // >> 13 is 0x133, and together they make 0x3D33.
        if (exponent >= -14)
            return sign | static_cast<uint16_t>(((exponent + 15) << 10) | ((significand & 0x7FFFFFu) >> 13));
        // Subnormal halves count units of 2^-24: value / 2^-24 = significand * 2^(exponent + 1).
        const int shift = -exponent - 1;
        // For 2^-24 the shift is 23 and 0x800000 >> 23 leaves 1, the smallest half; for 2^-25 it
        // is 24 and leaves 0. Tiny floats reach shifts up to 126, and shifting a 32-bit value by
        // 32 or more is undefined, hence the guard.
        return sign | static_cast<uint16_t>(shift >= 32 ? 0u : significand >> shift);
    }

    // Reads a constant as the float the shader sees. Words that are not a single float, such as
    // the packed halves in word 5, are compared as raw integers instead.
    float Word(const LumGpuJobDescription& job, uint32_t index) { return std::bit_cast<float>(job.computeJobDescriptor.cbs[0].data[index]); }

    // Each test gets a fresh backend and context block. The descriptions made here all point at
    // m_backend, so the calls of several contexts within one test land in the same log.
    class LumShpTest : public ::testing::Test
    {
    protected:
        LumShpContextDescription Description(uint32_t flags, uint32_t renderWidth, uint32_t renderHeight, uint32_t displayWidth,
                                             uint32_t displayHeight, uint32_t colorSpace = 0)
        {
            LumShpContextDescription description = {};
            description.flags                    = flags;
            description.colorSpaceConversion     = colorSpace;
            description.maxRenderSize[0]         = renderWidth;
            description.maxRenderSize[1]         = renderHeight;
            description.displaySize[0]           = displayWidth;
            description.displaySize[1]           = displayHeight;
            description.backendInterface         = m_backend.Interface();
            return description;
        }

        // The description is a local that is gone when this returns, so later dispatches and
        // destroys pass only if the context kept its own copy of what it needs.
        LumErrorCode Create(uint32_t flags, uint32_t renderWidth, uint32_t renderHeight, uint32_t displayWidth, uint32_t displayHeight,
                            uint32_t colorSpace = 0)
        {
            const LumShpContextDescription description = Description(flags, renderWidth, renderHeight, displayWidth, displayHeight, colorSpace);
            return lumShpContextCreate(m_context.get(), &description);
        }

        // The resources are addresses of plain ints: the fake only needs them to be non-null and
        // never looks behind them. The names matter, since they appear in the log, and their
        // terminators come from the zeroed description. The context parameter lets a test dispatch
        // on a block other than m_context.
        LumErrorCode Dispatch(uint32_t renderWidth, uint32_t renderHeight, float sharpness, LumShpContext* context = nullptr)
        {
            LumShpDispatchDescription description = {};
            description.commandList               = &m_commandList;
            description.color.resource            = &m_color;
            description.output.resource           = &m_output;
            const std::u16string_view colorName   = u"SHP_InputColor";
            const std::u16string_view outputName  = u"SHP_OutputColor";
            std::copy(colorName.begin(), colorName.end(), description.color.name);
            std::copy(outputName.begin(), outputName.end(), description.output.name);
            description.renderSize[0] = renderWidth;
            description.renderSize[1] = renderHeight;
            description.sharpness     = sharpness;
            return lumShpContextDispatch(context != nullptr ? context : m_context.get(), &description);
        }

        FakeBackend                    m_backend;
        std::unique_ptr<LumShpContext> m_context = std::make_unique<LumShpContext>();
        int                            m_commandList = 0;
        int                            m_color       = 0;
        int                            m_output      = 0;
    };

    // The table is checked against both converters first, so the reference has proven itself on
    // known values before the sweep below relies on it.
    TEST(LumHalfFloat, PacksLikeATruncatingConverterWithFiniteClamp)
    {
        struct Case
        {
            float    value;
            uint16_t half;
        };
        const float inf    = std::numeric_limits<float>::infinity();
        // The entries around 65520 tell truncation from rounding: round-to-nearest would turn
        // 65520 into infinity, while here it stays at 0x7BFF. The powers of two from 2^-14 down to
        // 2^-25 walk from the smallest normal half through the subnormals to zero.
        const Case  cases[] = {
            { 0.0f, 0x0000 },          { -0.0f, 0x8000 },         { 0.5f, 0x3800 },          { -0.5f, 0xB800 },
            { 1.3f, 0x3D33 },          { -0.125f, 0xB000 },       { -0.2f, 0xB266 },         { 65504.0f, 0x7BFF },
            { 65519.99f, 0x7BFF },     { 65520.0f, 0x7BFF },      { 70000.0f, 0x7BFF },      { -70000.0f, 0xFBFF },
            { inf, 0x7BFF },           { -inf, 0xFBFF },          { std::nanf(""), 0x7BFF }, { std::ldexp(1.0f, -14), 0x0400 },
            { std::ldexp(1.0f, -15), 0x0200 }, { std::ldexp(1.0f, -24), 0x0001 }, { std::ldexp(1.0f, -25), 0x0000 }, { 1e-40f, 0x0000 },
            // Truncation: just below 1 + 2^-10 stays at 1, just below 2^-14 is the largest subnormal.
            { std::nextafter(1.0f + std::ldexp(1.0f, -10), 0.0f), 0x3C00 }, { std::nextafter(std::ldexp(1.0f, -14), 0.0f), 0x03FF },
        };
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.value);
            EXPECT_EQ(lumora::FloatToHalf(c.value), c.half);
            EXPECT_EQ(ReferenceHalf(c.value), c.half);
        }
        // Every exponent and sign, with varied mantissas.
        for (uint64_t bits = 0; bits <= 0xFFFFFFFFull; bits += 4093)
        {
            // The counter is 64 bits wide because a 32-bit one would wrap and never exceed the
            // limit. The step of 4093 is far below the 2^23 patterns of one exponent, giving about
            // 2049 samples for each exponent and sign, roughly a million in all.
            const float value = std::bit_cast<float>(static_cast<uint32_t>(bits));
            ASSERT_EQ(lumora::FloatToHalf(value), ReferenceHalf(value)) << "bits 0x" << std::hex << bits;
        }
    }

    TEST_F(LumShpTest, ArgumentErrorsComeBeforeAnyBackendCall)
    {
        // A valid description that serves as the base: each case copies it and spoils one field,
        // so the returned error can only come from that field.
        LumShpContextDescription description = Description(0, 1280, 720, 1920, 1080);
        EXPECT_EQ(lumShpContextCreate(nullptr, &description), LUM_ERROR_INVALID_POINTER);
        std::memset(m_context.get(), 0xAB, sizeof(LumShpContext));
        EXPECT_EQ(lumShpContextCreate(m_context.get(), nullptr), LUM_ERROR_INVALID_POINTER);

        struct Case
        {
            const char*  name;
            // A plain function pointer is enough because the lambdas capture nothing; each
            // receives the fresh copy to damage.
            void         (*spoil)(LumShpContextDescription&);
            LumErrorCode expected;
        };
        const Case cases[] = {
            { "no capabilities callback", [](LumShpContextDescription& d) { d.backendInterface.fpGetDeviceCapabilities = nullptr; },
              LUM_ERROR_INCOMPLETE_INTERFACE },
            { "no context callback", [](LumShpContextDescription& d) { d.backendInterface.fpCreateBackendContext = nullptr; },
              LUM_ERROR_INCOMPLETE_INTERFACE },
            { "no job callback", [](LumShpContextDescription& d) { d.backendInterface.fpScheduleGpuJob = nullptr; },
              LUM_ERROR_INCOMPLETE_INTERFACE },
            { "empty scratch", [](LumShpContextDescription& d) { d.backendInterface.scratchBufferSize = 0; }, LUM_ERROR_INCOMPLETE_INTERFACE },
            { "zero display width", [](LumShpContextDescription& d) { d.displaySize[0] = 0; }, LUM_ERROR_INVALID_ARGUMENT },
            { "zero display height", [](LumShpContextDescription& d) { d.displaySize[1] = 0; }, LUM_ERROR_INVALID_ARGUMENT },
            { "zero render width", [](LumShpContextDescription& d) { d.maxRenderSize[0] = 0; }, LUM_ERROR_INVALID_ARGUMENT },
        };
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.name);
            LumShpContextDescription spoilt = description;
            c.spoil(spoilt);
            // The previous round left the block zeroed, so without this pattern the comparison
            // below would pass even if create had touched nothing.
            std::memset(m_context.get(), 0xAB, sizeof(LumShpContext));
            EXPECT_EQ(lumShpContextCreate(m_context.get(), &spoilt), c.expected);
            const LumShpContext zero = {};
            EXPECT_EQ(std::memcmp(m_context.get(), &zero, sizeof(zero)), 0) << "a refused create leaves the block zeroed";
            // The zeroed block has a maximum render size of 0, and 1 x 1 already exceeds it, so
            // the range error is reported rather than the missing device. Destroying such a block
            // must succeed as well.
            EXPECT_EQ(Dispatch(1, 1, 0.5f), LUM_ERROR_OUT_OF_RANGE);
            EXPECT_EQ(lumShpContextDestroy(m_context.get()), LUM_OK);
        }
        // Checked once after all cases, so it covers the refused creates as well as the dispatch
        // and destroy calls that followed each of them.
        EXPECT_TRUE(m_backend.calls.empty());
    }

    TEST_F(LumShpTest, DispatchErrorsKeepTheirOrderAndRecordNothing)
    {
        // A zeroed context has a maximum render size of 0: any render size is out of range
        // before the missing device is noticed.
        const LumShpContext zeroed = {};
        LumShpContext       copy   = zeroed;
        EXPECT_EQ(Dispatch(1920, 1080, 0.5f, &copy), LUM_ERROR_OUT_OF_RANGE);
        // An empty render size does not exceed a maximum of 0, so it passes the range check and
        // the missing device becomes visible.
        EXPECT_EQ(Dispatch(0, 0, 0.5f, &copy), LUM_ERROR_NULL_DEVICE);
        EXPECT_EQ(lumShpContextDispatch(m_context.get(), nullptr), LUM_ERROR_INVALID_POINTER);
        EXPECT_EQ(lumShpContextDispatch(nullptr, nullptr), LUM_ERROR_INVALID_POINTER);

        // Odd maximum sizes below the display size make the limits easy to probe: each of the next
        // two dispatches exceeds just one dimension by one pixel.
        ASSERT_EQ(Create(0, 1129, 635, 1920, 1080), LUM_OK);
        m_backend.calls.clear();
        EXPECT_EQ(Dispatch(1130, 635, 0.5f), LUM_ERROR_OUT_OF_RANGE);
        EXPECT_EQ(Dispatch(1129, 636, 0.5f), LUM_ERROR_OUT_OF_RANGE);
        // The render size stays 0 here, which is within the maximum, so the range check cannot
        // hide the pointer error.
        LumShpDispatchDescription noColor = {};
        noColor.output.resource           = &m_output;
        EXPECT_EQ(lumShpContextDispatch(m_context.get(), &noColor), LUM_ERROR_INVALID_POINTER);
        EXPECT_TRUE(m_backend.calls.empty());
        // Exactly the maximum is accepted, so the limit is inclusive, and the refused dispatches
        // before it have left the context usable.
        EXPECT_EQ(Dispatch(1129, 635, 0.5f), LUM_OK);
    }

    TEST_F(LumShpTest, CreateBuildsOnePipelineAndDestroyReleasesItOnce)
    {
        ASSERT_EQ(Create(LUM_SHP_SHARPEN_ONLY, 1920, 1080, 1920, 1080), LUM_OK);
        // The pipeline entry reads as effect 5, pass 0, the pipeline's name and the backend
        // context id 3 that CreateBackendContext handed out.
        EXPECT_EQ(m_backend.calls, (std::vector<std::string>{ "CreateBackendContext", "GetDeviceCapabilities", "CreatePipeline 5 0 SHP_SHARPEN context 3" }));
        const LumPipelineDescription& pipeline = m_backend.pipelineDescription;
        EXPECT_EQ(pipeline.contextFlags, LUM_SHP_SHARPEN_ONLY);
        EXPECT_EQ(pipeline.samplerCount, 1u);
        EXPECT_EQ(m_backend.sampler.filter, LUM_FILTER_TYPE_MINMAGMIP_POINT);
        EXPECT_EQ(m_backend.sampler.addressModeU, LUM_ADDRESS_MODE_CLAMP);
        EXPECT_EQ(m_backend.sampler.addressModeV, LUM_ADDRESS_MODE_CLAMP);
        EXPECT_EQ(m_backend.sampler.addressModeW, LUM_ADDRESS_MODE_CLAMP);
        EXPECT_EQ(m_backend.sampler.stage, LUM_BIND_STAGE_COMPUTE);
        EXPECT_EQ(pipeline.rootConstantCount, 1u);
        EXPECT_EQ(m_backend.rootConstants.size, 8u);
        EXPECT_EQ(m_backend.rootConstants.stage, LUM_BIND_STAGE_COMPUTE);
        EXPECT_EQ(pipeline.stage, 0u);
        EXPECT_EQ(pipeline.indirectWorkload, 0u);

        m_backend.calls.clear();
        EXPECT_EQ(lumShpContextDestroy(m_context.get()), LUM_OK);
        // The order matters: the pipeline belongs to the backend context, so it has to go before
        // the context does.
        EXPECT_EQ(m_backend.calls, (std::vector<std::string>{ "DestroyPipeline 3", "DestroyBackendContext 3" }));

        // Destroyed, or never created: no backend call, and a dispatch finds no device.
        m_backend.calls.clear();
        EXPECT_EQ(lumShpContextDestroy(m_context.get()), LUM_OK);
        LumShpContext never = {};
        EXPECT_EQ(lumShpContextDestroy(&never), LUM_OK);
        // A size of 1920 x 1080 gets the device error and not the range error, so destroy clears
        // the device but leaves the maximum render size in place. A failed create differs: it
        // zeroes the maximum too.
        EXPECT_EQ(Dispatch(1920, 1080, 0.5f), LUM_ERROR_NULL_DEVICE);
        EXPECT_TRUE(m_backend.calls.empty());
    }

    TEST_F(LumShpTest, FailedCreateReleasesTheBackendContextAndLeavesNoDevice)
    {
        struct Case
        {
            const char*              failAt;
            std::vector<std::string> calls;
        };
        // If the backend context itself could not be created there is nothing to release; from the
        // next step on, a failure must destroy context 3 before create returns.
        const Case cases[] = {
            { "CreateBackendContext", { "CreateBackendContext" } },
            { "GetDeviceCapabilities", { "CreateBackendContext", "GetDeviceCapabilities", "DestroyBackendContext 3" } },
            { "CreatePipeline",
              { "CreateBackendContext", "GetDeviceCapabilities", "CreatePipeline 5 0 SHP_SHARPEN context 3", "DestroyBackendContext 3" } },
        };
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.failAt);
            m_backend.calls.clear();
            // The prefixes match only the creating calls: "CreateBackendContext" does not match
            // "DestroyBackendContext 3", so the clean-up itself is not made to fail.
            m_backend.failAt = c.failAt;
            EXPECT_EQ(Create(0, 1280, 720, 1920, 1080), LUM_ERROR_BACKEND_API_ERROR);
            EXPECT_EQ(m_backend.calls, c.calls);
            m_backend.calls.clear();
            EXPECT_EQ(Dispatch(0, 0, 0.5f), LUM_ERROR_NULL_DEVICE); // a zeroed maximum: only the empty size is in range
            EXPECT_EQ(lumShpContextDestroy(m_context.get()), LUM_OK);
            EXPECT_TRUE(m_backend.calls.empty());
        }
    }

    TEST_F(LumShpTest, PermutationOptionsFollowFlagsColorSpaceAndDevice)
    {
        struct Device
        {
            const char*           name;
            LumDeviceCapabilities capabilities;
            uint32_t              bits;
        };
        // Bit 0x4 follows the first boolean. Bit 0x2 needs a lane range of exactly 32 to 64
        // together with shader model 6.6, so the same range at 6.5 and a fixed 64 lanes both go
        // without it.
        const Device devices[] = {
            { "8 lanes, half", { LUM_SHADER_MODEL_5_1, 8, 8, true, false }, 0x4 },
            { "no half", { LUM_SHADER_MODEL_6_6, 32, 32, false, false }, 0x0 },
            { "32-64 lanes at 6.6", { LUM_SHADER_MODEL_6_6, 32, 64, true, false }, 0x2 | 0x4 },
            { "32-64 lanes at 6.5", { LUM_SHADER_MODEL_6_5, 32, 64, false, false }, 0x0 },
            { "64 lanes only", { LUM_SHADER_MODEL_6_6, 64, 64, false, false }, 0x0 },
        };
        // Colour spaces 0 to 4 each have a bit of their own, 0x8 shifted left by the index; 5 adds
        // nothing.
        const uint32_t colorSpaceBits[] = { 0x8, 0x10, 0x20, 0x40, 0x80, 0x0 }; // 5 selects none
        for (const Device& device : devices)
            for (uint32_t flags : { 0u, LUM_SHP_SHARPEN_ONLY })
                for (uint32_t cs = 0; cs < 6; ++cs)
                {
                    SCOPED_TRACE(std::string(device.name) + " flags " + std::to_string(flags) + " colour space " + std::to_string(cs));
                    m_backend.capabilities = device.capabilities;
                    ASSERT_EQ(Create(flags, 64, 64, 64, 64, cs), LUM_OK);
                    // The context flags enter the options with their own bit values. For the 6.6
                    // device with flags 0 and colour space 0 the expected value is 0x2 | 0x4 | 0x8
                    // = 0xE.
                    EXPECT_EQ(m_backend.pipelineOptions, flags | device.bits | colorSpaceBits[cs]);
                    EXPECT_EQ(lumShpContextDestroy(m_context.get()), LUM_OK);
                }
    }

    TEST_F(LumShpTest, DispatchSchedulesOneJobOverTheDisplaySize)
    {
        struct Case
        {
            uint32_t displayWidth, displayHeight;
            uint32_t groupsX, groupsY;
        };
        // A group covers 16 x 16 pixels and partial groups round up: 1080 / 16 = 67.5 gives 68,
        // 1921 needs a 121st column, and 17 rows need a second group.
        const Case cases[] = { { 1920, 1080, 120, 68 }, { 1921, 1081, 121, 68 }, { 1, 1, 1, 1 }, { 16, 17, 1, 2 } };
        for (const Case& c : cases)
        {
            SCOPED_TRACE(std::to_string(c.displayWidth) + "x" + std::to_string(c.displayHeight));
            ASSERT_EQ(Create(0, c.displayWidth, c.displayHeight, c.displayWidth, c.displayHeight), LUM_OK);
            m_backend.calls.clear();
            // Every round registers two resources and the fake never winds the counter back, so
            // without this reset the second round would see 125 and 124.
            m_backend.nextRegistered = kFirstRegistered;
            ASSERT_EQ(Dispatch(c.displayWidth, c.displayHeight, 0.8f), LUM_OK);
            // Both resources must be registered before the job that uses them, and released only
            // after it has been executed.
            EXPECT_EQ(m_backend.calls, (std::vector<std::string>{ "RegisterResource SHP_InputColor", "RegisterResource SHP_OutputColor",
                                                                   "ScheduleGpuJob", "ExecuteGpuJobs", "UnregisterResources 3" }));
            ASSERT_NE(m_backend.job, nullptr);
            const LumComputeJobDescription& job = m_backend.job->computeJobDescriptor;
            EXPECT_EQ(m_backend.job->jobType, LUM_GPU_JOB_COMPUTE);
            EXPECT_EQ(job.dimensions[0], c.groupsX);
            EXPECT_EQ(job.dimensions[1], c.groupsY);
            EXPECT_EQ(job.dimensions[2], 1u);
            EXPECT_EQ(job.pipeline.pipeline, &m_backend);
            // 127 is the first registration, the input, and 126 below is the second, the output;
            // swapped bindings would show up here.
            EXPECT_EQ(job.srvTextures[0], kFirstRegistered);
            EXPECT_EQ(Narrow(job.srvTextureNames[0]), "r_input_color");
            EXPECT_EQ(job.uavTextures[0], kFirstRegistered - 1);
            EXPECT_EQ(job.uavTextureMips[0], 0u);
            EXPECT_EQ(Narrow(job.uavTextureNames[0]), "rw_output_color");
            EXPECT_EQ(job.cbs[0].num32BitEntries, 8u);
            EXPECT_EQ(Narrow(job.cbNames[0]), "cbSHP");
            EXPECT_EQ(lumShpContextDestroy(m_context.get()), LUM_OK);
        }
    }

    TEST_F(LumShpTest, SharpnessSetsThePeakAsFloatAndTruncatedHalf)
    {
        struct Case
        {
            float    sharpness;
            float    peak;
            uint32_t word5;
        };
        // The peak is -1 / (8 - 3 * sharpness) with the sharpness clamped to 0..1: 0.8 gives -1 /
        // 5.6, while -3 acts like 0 and 7 like 1. That row also shows truncation: the mantissa of
        // 1 / 5.6 comes to 438.86 of 1024 and is cut to 438, so the half is 0xB1B6 and not 0xB1B7.
        const Case cases[] = {
            { -3.0f, -0.125f, 0xB000 },           { 0.0f, -0.125f, 0xB000 },          { 0.5f, -1.0f / 6.5f, 0xB0EC },
            { 0.8f, -1.0f / 5.6f, 0xB1B6 },       { 1.0f, -0.2f, 0xB266 },            { 7.0f, -0.2f, 0xB266 },
            { std::nanf(""), -0.125f, 0xB000 },  // NaN counts as no sharpening, not as NaN constants
        };
        // One context serves all cases, so a constant left over from the previous dispatch would
        // be noticed.
        ASSERT_EQ(Create(LUM_SHP_SHARPEN_ONLY, 1920, 1080, 1920, 1080), LUM_OK);
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.sharpness);
            ASSERT_EQ(Dispatch(1920, 1080, c.sharpness), LUM_OK);
            // Bound anew in each round, because every dispatch replaces the stored job and frees
            // the one before it.
            const LumGpuJobDescription& job = *m_backend.job;
            EXPECT_FLOAT_EQ(Word(job, 4), c.peak);
            EXPECT_EQ(job.computeJobDescriptor.cbs[0].data[5], c.word5) << "the upper half is the half of 0.0";
            // Sharpen-only: source = destination.
            EXPECT_EQ(Word(job, 0), 1.0f);
            // Words 0 and 1 are the render to display ratios, words 2 and 3 are half the ratio
            // minus a half, and word 6 is eight times the horizontal ratio. With equal sizes that
            // makes 1, 1, 0, 0 and 8.
            EXPECT_EQ(Word(job, 1), 1.0f);
            EXPECT_EQ(Word(job, 2), 0.0f);
            EXPECT_EQ(Word(job, 3), 0.0f);
            EXPECT_EQ(Word(job, 6), 8.0f);
            EXPECT_EQ(job.computeJobDescriptor.cbs[0].data[7], 0u);
        }
    }

    TEST_F(LumShpTest, UpscaleRatiosMultiplyByTheReciprocal)
    {
        ASSERT_EQ(Create(0, 1477, 831, 1920, 1080), LUM_OK);
        ASSERT_EQ(Dispatch(1477, 831, 0.5f), LUM_OK);
        const LumGpuJobDescription& job = *m_backend.job;
        // 1477 * (1 / 1920) rounds to a different float than 1477 / 1920 does.
        const float reciprocal = 1.0f / 1920.0f;
        // Compared bit for bit, since a tolerance would also accept the result of the direct
        // division.
        EXPECT_EQ(job.computeJobDescriptor.cbs[0].data[0], std::bit_cast<uint32_t>(1477.0f * reciprocal));
        EXPECT_NEAR(Word(job, 0), 0.7692709f, 1e-7f);
        EXPECT_NEAR(Word(job, 1), 831.0f / 1080.0f, 1e-6f);
        EXPECT_NEAR(Word(job, 2), -0.1153646f, 1e-7f);
        EXPECT_NEAR(Word(job, 3), 831.0f * 0.5f / 1080.0f - 0.5f, 1e-6f);
        EXPECT_NEAR(Word(job, 6), 6.154167f, 1e-6f);
        // The groups follow the 1920 x 1080 display; the render width of 1477 would give only 93
        // columns.
        EXPECT_EQ(m_backend.job->computeJobDescriptor.dimensions[0], 120u);
        EXPECT_EQ(m_backend.job->computeJobDescriptor.dimensions[1], 68u);

        // The render size may change per dispatch within the maximum.
        ASSERT_EQ(Dispatch(960, 540, 0.5f), LUM_OK);
        // The reference taken above points at the job that this second dispatch freed, so the
        // words are read through m_backend.job again. The ratio is 960 / 1920 = 0.5, and word 3 is
        // 0.5 * 0.5 - 0.5 = -0.25.
        EXPECT_EQ(Word(*m_backend.job, 0), 0.5f);
        EXPECT_EQ(Word(*m_backend.job, 3), -0.25f);
    }
}
