// The tone mapper's host side through the recording backend: the constant block of each set-up
// row against an independent double-precision model, the refusals, the group counts and the
// calls each entry point makes.

#include "lum_tmq.h"
#include "lum_recording_interface.h"
#include "lum_shader_blob.h"
#include "tmq_reference.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace
{
    using lumora::test::RecordedCall;
    using lumora::test::RecordingInterface;
    using namespace lumora::tmqtest;

    // Reads the bits of a constant word as a float. Copying the bytes avoids the aliasing
    // violation of a pointer cast.
    float AsFloat(uint32_t bits)
    {
        float value;
        std::memcpy(&value, &bits, 4);
        return value;
    }

    // The bindings the shader tables reflect for the effect, as a backend would hand them out.
    LumPipelineState ReflectedPipeline()
    {
        // Option 0 picks the table without wave64 or half precision. The bindings come from the
        // shader tables themselves, so the tests follow them when a slot or a name changes.
        LumShaderBlob blob = {};
        SelectShaderBlob(LUM_EFFECT_TMQ, LUM_TMQ_PASS_FILTER, 0, &blob);
        LumPipelineState state = {};
        // Writes both the count and the entries of one binding kind. Names are widened character
        // by character from char to LumChar; their terminator comes from the zero-initialised
        // state, so a name must be shorter than its array.
        const auto fill = [](LumResourceBinding* bindings, uint32_t& count, uint32_t n, const char* const* names, const uint32_t* slots) {
            count = n;
            for (uint32_t i = 0; i < n; ++i)
            {
                bindings[i].slotIndex          = slots[i];
                bindings[i].bindCount          = 1;
                bindings[i].resourceIdentifier = 99; // the effect must set every one
                for (size_t k = 0; names[i][k] != 0; ++k)
                    bindings[i].name[k] = static_cast<LumChar>(names[i][k]);
            }
        };
        fill(state.srvTextureBindings, state.srvTextureCount, blob.srvTextureCount, blob.boundSRVTextureNames, blob.boundSRVTextures);
        fill(state.uavTextureBindings, state.uavTextureCount, blob.uavTextureCount, blob.boundUAVTextureNames, blob.boundUAVTextures);
        fill(state.constantBufferBindings, state.constCount, blob.cbvCount, blob.boundConstantBufferNames, blob.boundConstantBuffers);
        state.pipeline = &state;
        return state;
    }

    // Parameters that exercise every word: saturation and crosstalk differ per channel, the
    // display is a plausible wide-gamut panel with its own white.
    LumTmqDispatchDescription BaseDispatch()
    {
        // colorSpace and displayMode stay zero, which is the Rec.709 standard row. Tests that need
        // another row must set them.
        LumTmqDispatchDescription d = {};
        d.inputColor.resource       = reinterpret_cast<void*>(0x1000);
        d.inputColor.description    = { LUM_RESOURCE_TYPE_TEXTURE2D, LUM_SURFACE_FORMAT_R16G16B16A16_FLOAT, 64, 32, 1, 1, 0, 0 };
        // The same resource serves as input and output by default, so a test that wants two images
        // has to replace the output.
        d.outputColor               = d.inputColor;
        d.commandList               = reinterpret_cast<LumCommandList>(0x77);
        d.shoulder                  = true;
        d.softGap                   = 0.05f;
        d.hdrMax                    = 1847.0f;
        d.tmqExposure               = 1.0f;
        d.contrast                  = 0.3f;
        d.shoulderContrast          = 1.0f;
        const float saturation[3]   = { 0.1f, -0.2f, 0.05f };
        const float crosstalk[3]    = { 64.0f, 32.0f, 128.0f };
        std::memcpy(d.saturation, saturation, sizeof(saturation));
        std::memcpy(d.crosstalk, crosstalk, sizeof(crosstalk));
        const float red[2] = { 0.67f, 0.325f }, green[2] = { 0.27f, 0.68f }, blue[2] = { 0.148f, 0.058f }, white[2] = { 0.3135f, 0.3291f };
        std::memcpy(d.displayRedPrimary, red, sizeof(red));
        std::memcpy(d.displayGreenPrimary, green, sizeof(green));
        std::memcpy(d.displayBluePrimary, blue, sizeof(blue));
        std::memcpy(d.displayWhitePoint, white, sizeof(white));
        d.displayMinLuminance = 0.01f;
        d.displayMaxLuminance = 1000.0f;
        return d;
    }

    // Creates a real effect context over the recording backend, so each test can read the jobs and
    // calls its dispatches leave behind.
    class LumTmqTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            // Both this and the device must be set before the context is created, as creation
            // makes the pipeline and takes a copy of the interface.
            m_backend.pipelineTemplate      = ReflectedPipeline();
            m_backend.Interface().device    = &m_backend;
            m_backend.contextId             = 3;
            LumTmqContextDescription create = {};
            create.backendInterface         = m_backend.Interface();
            ASSERT_EQ(lumTmqContextCreate(m_context.get(), &create), LUM_OK);
            // Drops the calls made by creation, so a test sees only what its own dispatches add.
            m_backend.calls.clear();
        }

        void TearDown() override { EXPECT_EQ(lumTmqContextDestroy(m_context.get()), LUM_OK); }

        // The constant block of the last scheduled job.
        const uint32_t* Words() const { return m_backend.jobs.back()->computeJobDescriptor.cbs[0].data; }

        // Looks only for registration and scheduling, the two calls a refused dispatch must not
        // reach.
        bool Scheduled() const
        {
            for (const RecordedCall& call : m_backend.calls)
                if (call.name == "RegisterResource" || call.name == "ScheduleGpuJob")
                    return true;
            return false;
        }

        RecordingInterface             m_backend;
        std::unique_ptr<LumTmqContext> m_context = std::make_unique<LumTmqContext>();
    };

    // Every row of the set-up table: float words within a few ULP of the double model (or 2e-7
    // near zero; matrix entries within 1e-6 of their matrix's largest entry, as the products of
    // float inverses cancel; the 32-bit powers of values near 2^14 cost the curve terms about
    // 4 ULP), the packed halves exact from the float words, the unused words zero and the flags.
    TEST_F(LumTmqTest, EveryRowMatchesTheDoubleModel)
    {
        constexpr double kUlps           = 6.0;
        constexpr double kMatrixRelative = 1e-6;
        // Three colour spaces by five display modes give 15 rows, all dispatched through the same
        // context.
        for (uint32_t space = 0; space < 3; ++space)
            for (uint32_t mode = 0; mode < 5; ++mode)
            {
                SCOPED_TRACE("colour space " + std::to_string(space) + " display mode " + std::to_string(mode));
                LumTmqDispatchDescription d = BaseDispatch();
                d.colorSpace                = space;
                d.displayMode               = mode;
                // Alternates over the table, 8 rows with the shoulder and 7 without, so word 96 is
                // seen with both values.
                d.shoulder                  = (space + mode) % 2 == 0;
                // An assertion rather than an expectation: after a failed dispatch, Words() would
                // read the block of an earlier row, or have no job to read.
                ASSERT_EQ(lumTmqContextDispatch(m_context.get(), &d), LUM_OK);
                const ToneSetup model = ComputeSetup(d);
                const uint32_t* words = Words();
                // A matrix entry's float error follows the matrix's largest entry, not its own size.
                const auto largest = [&](int first) {
                    double m = 0.0;
                    for (int i = first; i < first + 9; ++i)
                        m = std::max(m, std::abs(model.ctl[i]));
                    return m;
                };
                // Words 15 to 23 and 30 to 38 are the two 3 x 3 matrices, stored row by row.
                const double containerScale = largest(15), conScale = largest(30);
                for (int i = 0; i < 40; ++i)
                {
                    const double want      = model.ctl[i];
                    const float  got       = AsFloat(words[i]);
                    // The spacing of floats at the expected value. At 1.3 it is about 1.2e-7,
                    // which allows 7.2e-7; below 0.5 six steps come to less than 2e-7, so the
                    // fixed floor takes over.
                    const double ulp       = std::abs(std::nextafter(float(want), INFINITY) - float(want));
                    // Words outside both matrices get a scale of zero, which removes the matrix
                    // term from the maximum below.
                    const double matrix    = i >= 15 && i < 24 ? containerScale : i >= 30 && i < 39 ? conScale : 0.0;
                    const double tolerance = std::max({ kUlps * ulp, 2e-7, kMatrixRelative * matrix });
                    EXPECT_NEAR(got, want, tolerance) << "word " << i;
                }
                for (int i = 40; i < 64; ++i)
                    EXPECT_EQ(words[i], 0u) << "word " << i;
                // Twenty words carry the forty float words as halves: word 64 + k holds word 2k in
                // its low 16 bits and word 2k + 1 in its high 16 bits.
                for (int k = 0; k < 20; ++k)
                {
                    // Packed from the float words the effect produced, not from the model. A
                    // difference of one ULP could otherwise cross a truncation boundary and fail
                    // an exact comparison.
                    const uint32_t want = TruncatedHalf(AsFloat(words[2 * k])) | (uint32_t(TruncatedHalf(AsFloat(words[2 * k + 1]))) << 16);
                    EXPECT_EQ(words[64 + k], want) << "packed word " << 64 + k;
                }
                // Packing ends at word 64 + 19 = 83, and the flags start at 96.
                for (int i = 84; i < 96; ++i)
                    EXPECT_EQ(words[i], 0u) << "word " << i;
                const Row row = model.row;
                // Flags are stored as whole words of 0 or 1, and the display mode is passed on as
                // its enumeration value.
                EXPECT_EQ(words[96], d.shoulder ? 1u : 0u);
                EXPECT_EQ(words[97], uint32_t(row.con));
                EXPECT_EQ(words[98], uint32_t(row.soft));
                EXPECT_EQ(words[99], uint32_t(row.con2));
                EXPECT_EQ(words[100], uint32_t(row.clip));
                EXPECT_EQ(words[101], uint32_t(row.scaleOnly));
                EXPECT_EQ(words[102], mode);
            }
    }

    // Published values of the curve, the luma weights and the conversions.
    TEST_F(LumTmqTest, KnownValues)
    {
        // One description is changed step by step through the whole test, so each block inherits
        // the settings of the blocks before it. Moving a block means setting again whatever it
        // relied on.
        LumTmqDispatchDescription d = BaseDispatch();
        const float zero[3]         = {};
        // Without saturation the per-channel exponent in word 0 reduces to 1 + contrast = 1.3, the
        // same value as word 3.
        std::memcpy(d.saturation, zero, sizeof(zero));
        ASSERT_EQ(lumTmqContextDispatch(m_context.get(), &d), LUM_OK);
        // Valid for this dispatch only. The later checks call Words() again, because each dispatch
        // schedules a new job.
        const uint32_t* w = Words();
        EXPECT_FLOAT_EQ(AsFloat(w[0]), 1.3f);
        EXPECT_FLOAT_EQ(AsFloat(w[3]), 1.3f);
        EXPECT_NEAR(AsFloat(w[5]), 3671.7, 0.1);
        EXPECT_NEAR(AsFloat(w[4]), 0.7918, 1e-4);
        // 0.3 x 1024 = 307.2 truncates to 307 = 0x133, which with the exponent bits 0x3C00 of 1.0
        // gives 0x3D33. The mask drops word 1, packed into the high half.
        EXPECT_EQ(w[64] & 0xFFFFu, 0x3D33u); // 1.3, truncated
        // Rec.709 content on a standard display needs no conversion, so the container matrix here
        // and the soft gap and conversion matrix below are zero, not identity.
        for (int i = 15; i < 24; ++i)
            EXPECT_EQ(w[i], 0u) << "word " << i;
        for (int i = 28; i < 39; ++i)
            EXPECT_EQ(w[i], 0u) << "word " << i;

        struct Luma
        {
            uint32_t space;
            float    r, g, b;
        };
        // Each triple is the luminance row of its colour space and sums to 1, so a grey keeps its
        // value as its luma.
        for (const Luma& l : { Luma{ 0, 0.2126f, 0.7152f, 0.0722f }, Luma{ 1, 0.2290f, 0.6917f, 0.0793f }, Luma{ 2, 0.2627f, 0.6780f, 0.0593f } })
        {
            d.colorSpace = l.space;
            ASSERT_EQ(lumTmqContextDispatch(m_context.get(), &d), LUM_OK);
            EXPECT_NEAR(AsFloat(Words()[25]), l.r, 1e-4) << "space " << l.space;
            EXPECT_NEAR(AsFloat(Words()[26]), l.g, 1e-4) << "space " << l.space;
            EXPECT_NEAR(AsFloat(Words()[27]), l.b, 1e-4) << "space " << l.space;
        }

        // P3 to Rec.709 and the soft gap's floor.
        d.colorSpace = LUM_TMQ_COLOR_SPACE_P3;
        // A gap of zero would divide by zero in word 29, which equals (1 - g) / (g ln 2) for a gap
        // g. The gap is raised to 1 / 1024 instead, giving 0.99902 / 0.00067690 = 1475.9.
        d.softGap    = 0.0f;
        ASSERT_EQ(lumTmqContextDispatch(m_context.get(), &d), LUM_OK);
        // The first row sums to 1.2249 - 0.2249 + 0 = 1: both spaces share a white point, so
        // neutral colours stay neutral.
        EXPECT_NEAR(AsFloat(Words()[30]), 1.2249, 1e-4);
        EXPECT_NEAR(AsFloat(Words()[31]), -0.2249, 1e-4);
        EXPECT_NEAR(AsFloat(Words()[32]), 0.0, 1e-6);
        EXPECT_FLOAT_EQ(AsFloat(Words()[28]), 0.0009765625f);
        EXPECT_NEAR(AsFloat(Words()[29]), 1475.9, 0.1);
        d.softGap = 0.05f;
        ASSERT_EQ(lumTmqContextDispatch(m_context.get(), &d), LUM_OK);
        // The same formula with the gap as given: 0.95 / (0.05 x 0.6931) = 27.41.
        EXPECT_NEAR(AsFloat(Words()[29]), 27.41, 0.01);

        // Rec.709 into a 1000-nit PQ container, and into scRGB.
        d.colorSpace  = LUM_TMQ_COLOR_SPACE_REC709;
        d.displayMode = LUM_TMQ_DISPLAYMODE_HDR10_2084;
        ASSERT_EQ(lumTmqContextDispatch(m_context.get(), &d), LUM_OK);
        // PQ is normalised to 10000 nits, so a 1000-nit display scales the Rec.709 to Rec.2020
        // matrix by 0.1: its first row 0.6274, 0.3293, 0.0433 becomes 0.0627, 0.0329, 0.0043.
        EXPECT_NEAR(AsFloat(Words()[15]), 0.0627, 1e-4);
        EXPECT_NEAR(AsFloat(Words()[16]), 0.0329, 1e-4);
        EXPECT_NEAR(AsFloat(Words()[17]), 0.0043, 1e-4);
        d.displayMode = LUM_TMQ_DISPLAYMODE_HDR10_SCRGB;
        ASSERT_EQ(lumTmqContextDispatch(m_context.get(), &d), LUM_OK);
        // In scRGB 1.0 stands for 80 nits, so 1000 / 80 = 12.5. The primaries are those of
        // Rec.709, so this one factor replaces a matrix and the other eight words stay zero.
        EXPECT_FLOAT_EQ(AsFloat(Words()[15]), 12.5f);
        for (int i = 16; i < 24; ++i)
            EXPECT_EQ(Words()[i], 0u);

        // Out-of-range halves saturate to the largest finite value of their sign.
        d.displayMode   = LUM_TMQ_DISPLAYMODE_LDR;
        // Subtracting 1.3 cancels 1 + contrast, so words 0 and 1 come to about 70000 and -70000,
        // beyond the largest half, 65504.
        d.saturation[0] = 70000.0f - 1.3f;
        d.saturation[1] = -70000.0f - 1.3f;
        ASSERT_EQ(lumTmqContextDispatch(m_context.get(), &d), LUM_OK);
        // Word 0 saturates to 0x7BFF in the low half and word 1 to 0xFBFF in the high half;
        // neither becomes infinity.
        EXPECT_EQ(Words()[64], 0xFBFF7BFFu);
    }

    // The standard display mode reads none of the display fields, whatever they hold.
    TEST_F(LumTmqTest, StandardModeIgnoresTheDisplay)
    {
        LumTmqDispatchDescription d = BaseDispatch();
        // A row that does convert between primaries, so the test shows that the target is fixed
        // and not taken from the display fields.
        d.colorSpace                = LUM_TMQ_COLOR_SPACE_REC2020;
        ASSERT_EQ(lumTmqContextDispatch(m_context.get(), &d), LUM_OK);
        // Copied, because the second dispatch must be compared with the words of the first.
        const std::vector<uint32_t> reference(Words(), Words() + LUM_TMQ_CONSTANT_WORDS);
        // A zero y is refused on a row that uses the display's primaries, so the success below
        // also shows that the check depends on the row.
        d.displayRedPrimary[1]  = 0.0f;
        d.displayWhitePoint[0]  = NAN;
        d.displayMaxLuminance   = -5.0f;
        ASSERT_EQ(lumTmqContextDispatch(m_context.get(), &d), LUM_OK);
        // Compares bit patterns, so even a NaN that leaked into a word would show as a difference.
        EXPECT_EQ(std::vector<uint32_t>(Words(), Words() + LUM_TMQ_CONSTANT_WORDS), reference);
    }

    // Parameters without finite constants, and values outside the enumerations, are refused
    // before anything is registered or scheduled.
    TEST_F(LumTmqTest, RefusesParametersWithoutFiniteConstants)
    {
        struct Case
        {
            const char*  what;
            // A plain function pointer is enough, as the lambdas below capture nothing.
            void         (*change)(LumTmqDispatchDescription&);
            LumErrorCode result;
        };
        // Each entry spoils one aspect of a description that otherwise dispatches. For mid grey,
        // an exposure of log2(0.18) cancels the 0.18 factor: hdrMax x 0.18 / 0.18 = hdrMax, which
        // leaves the curve no room between its two anchor points.
        const Case cases[] = {
            { "colour space 3", [](LumTmqDispatchDescription& d) { d.colorSpace = 3; }, LUM_ERROR_INVALID_ENUM },
            { "display mode 5", [](LumTmqDispatchDescription& d) { d.displayMode = 5; }, LUM_ERROR_INVALID_ENUM },
            { "contrast -1 (curve exponent 0)", [](LumTmqDispatchDescription& d) { d.contrast = -1.0f; }, LUM_ERROR_INVALID_ARGUMENT },
            { "shoulder contrast 0", [](LumTmqDispatchDescription& d) { d.shoulderContrast = 0.0f; }, LUM_ERROR_INVALID_ARGUMENT },
            { "mid grey at hdrMax", [](LumTmqDispatchDescription& d) { d.tmqExposure = std::log2(0.18f); }, LUM_ERROR_INVALID_ARGUMENT },
            { "hdrMax 0", [](LumTmqDispatchDescription& d) { d.hdrMax = 0.0f; }, LUM_ERROR_INVALID_ARGUMENT },
            { "hdrMax negative", [](LumTmqDispatchDescription& d) { d.hdrMax = -4.0f; }, LUM_ERROR_INVALID_ARGUMENT },
            { "hdrMax NaN", [](LumTmqDispatchDescription& d) { d.hdrMax = NAN; }, LUM_ERROR_INVALID_ARGUMENT },
            { "exposure NaN", [](LumTmqDispatchDescription& d) { d.tmqExposure = NAN; }, LUM_ERROR_INVALID_ARGUMENT },
            { "infinite saturation", [](LumTmqDispatchDescription& d) { d.saturation[2] = INFINITY; }, LUM_ERROR_INVALID_ARGUMENT },
            { "soft gap 1 on a soft row",
              [](LumTmqDispatchDescription& d) {
                  // The base row has no soft gap, so the case has to move to one that reads it.
                  d.colorSpace = LUM_TMQ_COLOR_SPACE_P3;
                  d.softGap    = 1.0f;
              },
              LUM_ERROR_INVALID_ARGUMENT },
            { "display primary y 0",
              [](LumTmqDispatchDescription& d) {
                  // Turning a chromaticity into XYZ divides by y, so a zero y has no finite
                  // result. The mode must be one that reads the display's primaries.
                  d.colorSpace           = LUM_TMQ_COLOR_SPACE_P3;
                  d.displayMode          = LUM_TMQ_DISPLAYMODE_SWHDR_2084;
                  d.displayGreenPrimary[1] = 0.0f;
              },
              LUM_ERROR_INVALID_ARGUMENT },
            { "collinear display primaries",
              [](LumTmqDispatchDescription& d) {
                  d.colorSpace            = LUM_TMQ_COLOR_SPACE_REC2020;
                  d.displayMode           = LUM_TMQ_DISPLAYMODE_SWHDR_SCRGB;
                  // All three primaries have y = x / 2: (0.6, 0.3), (0.4, 0.2) and (0.2, 0.1).
                  // They span no triangle, so their matrix has no inverse.
                  d.displayGreenPrimary[0] = 0.4f;
                  d.displayGreenPrimary[1] = 0.2f; // on the line from red to blue
                  d.displayRedPrimary[0]   = 0.6f;
                  d.displayRedPrimary[1]   = 0.3f;
                  d.displayBluePrimary[0]  = 0.2f;
                  d.displayBluePrimary[1]  = 0.1f;
              },
              LUM_ERROR_INVALID_ARGUMENT },
            { "unknown display luminance on an HDR row",
              [](LumTmqDispatchDescription& d) {
                  // This row scales by the display's peak luminance, so a NaN there would spread
                  // into the constants.
                  d.displayMode         = LUM_TMQ_DISPLAYMODE_HDR10_2084;
                  d.displayMaxLuminance = NAN;
              },
              LUM_ERROR_INVALID_ARGUMENT },
            { "zero display luminance on an HDR row",
              [](LumTmqDispatchDescription& d) {
                  d.displayMode         = LUM_TMQ_DISPLAYMODE_SWHDR_SCRGB;
                  d.displayMaxLuminance = 0.0f;
              },
              LUM_ERROR_INVALID_ARGUMENT },
            { "null input", [](LumTmqDispatchDescription& d) { d.inputColor.resource = nullptr; }, LUM_ERROR_INVALID_ARGUMENT },
            { "null output", [](LumTmqDispatchDescription& d) { d.outputColor.resource = nullptr; }, LUM_ERROR_INVALID_ARGUMENT },
        };
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.what);
            // A fresh description for each case keeps one case's change out of the next.
            LumTmqDispatchDescription d = BaseDispatch();
            c.change(d);
            // Cleared so that Scheduled() judges this dispatch alone.
            m_backend.calls.clear();
            EXPECT_EQ(lumTmqContextDispatch(m_context.get(), &d), c.result);
            EXPECT_FALSE(Scheduled());
        }
    }

    TEST_F(LumTmqTest, DispatchRegistersSchedulesAndReleasesItsImages)
    {
        struct Case
        {
            uint32_t width, height, groupsX, groupsY;
        };
        // Counts are sizes divided by 16 and rounded up: 1920 / 16 = 120, 1080 / 16 = 67.5 gives
        // 68, 17 gives 2 and 33 gives 3.
        for (const Case& c : { Case{ 1920, 1080, 120, 68 }, Case{ 1, 1, 1, 1 }, Case{ 17, 33, 2, 3 } })
        {
            SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
            LumTmqDispatchDescription d = BaseDispatch();
            // Only the input is resized. The output's description still says 64 x 32, which would
            // give 4 x 2 groups, so the counts below must follow the input.
            d.inputColor.description.width  = c.width;
            d.inputColor.description.height = c.height;
            // A resource different from the input's, so that two registrations are expected.
            d.outputColor.resource          = reinterpret_cast<void*>(0x2000);
            m_backend.calls.clear();
            m_backend.jobs.clear();
            ASSERT_EQ(lumTmqContextDispatch(m_context.get(), &d), LUM_OK);
            // The input is registered first and gets index 63, the output 62. 0x77 is the command
            // list from BaseDispatch. The images are released only after execution, as the job
            // refers to them by index. Comparing the whole list also catches extra calls.
            const std::vector<RecordedCall> expected = { { "RegisterResource", 63 }, { "RegisterResource", 62 }, { "ScheduleGpuJob", LUM_GPU_JOB_COMPUTE },
                                                         { "ExecuteGpuJobs", 0x77 }, { "UnregisterResources", 0x77 } };
            EXPECT_EQ(m_backend.calls, expected);
            const LumComputeJobDescription& job = m_backend.jobs.back()->computeJobDescriptor;
            EXPECT_EQ(job.dimensions[0], c.groupsX);
            EXPECT_EQ(job.dimensions[1], c.groupsY);
            EXPECT_EQ(job.dimensions[2], 1u);
            // The indices from registration must have replaced the 99 that the reflected pipeline
            // carries.
            EXPECT_EQ(job.srvTextures[0], 63);
            EXPECT_EQ(job.uavTextures[0], 62);
            EXPECT_EQ(job.uavTextureMips[0], 0u);
            EXPECT_EQ(job.cbs[0].num32BitEntries, LUM_TMQ_CONSTANT_WORDS);
            EXPECT_EQ(std::u16string(job.srvTextureNames[0]), u"r_input_color");
            EXPECT_EQ(std::u16string(job.uavTextureNames[0]), u"rw_output_color");
            EXPECT_EQ(std::u16string(job.cbNames[0]), u"cbTMQ");
        }
    }

    // Entry points on null arguments, incomplete interfaces, failed and never-made contexts.
    TEST(LumTmqLifecycle, ErrorsAndContextsNeverCreated)
    {
        // Built without the fixture, whose SetUp would already have created a context.
        RecordingInterface backend;
        backend.Interface().device = &backend;
        backend.pipelineTemplate   = ReflectedPipeline();
        auto                     context = std::make_unique<LumTmqContext>();
        LumTmqContextDescription create  = {};
        // The interface is copied, so the device has to be set on it beforehand.
        create.backendInterface          = backend.Interface();
        LumTmqDispatchDescription d      = BaseDispatch();

        // Each call passes a single null with the other argument valid, so every pointer check is
        // tested on its own.
        EXPECT_EQ(lumTmqContextCreate(nullptr, &create), LUM_ERROR_INVALID_POINTER);
        EXPECT_EQ(lumTmqContextCreate(context.get(), nullptr), LUM_ERROR_INVALID_POINTER);
        EXPECT_EQ(lumTmqContextDispatch(nullptr, &d), LUM_ERROR_INVALID_POINTER);
        EXPECT_EQ(lumTmqContextDispatch(context.get(), nullptr), LUM_ERROR_INVALID_POINTER);
        EXPECT_EQ(lumTmqContextDestroy(nullptr), LUM_ERROR_INVALID_POINTER);

        // A zeroed context: no backend call, whatever the entry point.
        std::memset(context.get(), 0, sizeof(LumTmqContext));
        // Dispatching without a created context is an error, but destroying one succeeds, so
        // cleanup code may call destroy whether or not creation worked.
        EXPECT_EQ(lumTmqContextDispatch(context.get(), &d), LUM_ERROR_NULL_DEVICE);
        EXPECT_EQ(lumTmqContextDestroy(context.get()), LUM_OK);
        EXPECT_TRUE(backend.calls.empty());

        struct Incomplete
        {
            const char* what;
            void        (*change)(LumInterface&);
        };
        const Incomplete incomplete[] = {
            { "no create context", [](LumInterface& i) { i.fpCreateBackendContext = nullptr; } },
            { "no capabilities", [](LumInterface& i) { i.fpGetDeviceCapabilities = nullptr; } },
            { "no destroy context", [](LumInterface& i) { i.fpDestroyBackendContext = nullptr; } },
            { "no schedule", [](LumInterface& i) { i.fpScheduleGpuJob = nullptr; } },
            { "scratch of size 0", [](LumInterface& i) { i.scratchBufferSize = 0; } },
        };
        for (const Incomplete& c : incomplete)
        {
            SCOPED_TRACE(c.what);
            // A new copy for each case, so exactly one thing is missing at a time.
            LumTmqContextDescription broken = create;
            c.change(broken.backendInterface);
            EXPECT_EQ(lumTmqContextCreate(context.get(), &broken), LUM_ERROR_INCOMPLETE_INTERFACE);
            // A refused creation must leave the context as unmade as it was before.
            EXPECT_EQ(lumTmqContextDispatch(context.get(), &d), LUM_ERROR_NULL_DEVICE);
        }
        // Completeness is checked ahead of the first backend call, even when only the destroy or
        // schedule function is missing.
        EXPECT_TRUE(backend.calls.empty());

        // A backend failure is returned unchanged and leaves nothing made.
        backend.createContextResult = LUM_ERROR_OUT_OF_MEMORY;
        EXPECT_EQ(lumTmqContextCreate(context.get(), &create), LUM_ERROR_OUT_OF_MEMORY);
        EXPECT_EQ(lumTmqContextDispatch(context.get(), &d), LUM_ERROR_NULL_DEVICE);
        EXPECT_EQ(lumTmqContextDestroy(context.get()), LUM_OK);
        // Nothing follows the failed call: no capability query, and no destruction of a backend
        // context that was never made.
        EXPECT_EQ(backend.calls, (std::vector<RecordedCall>{ { "CreateBackendContext", 0 } }));

        // Create and destroy; a second destroy makes no call.
        backend.createContextResult = LUM_OK;
        backend.calls.clear();
        ASSERT_EQ(lumTmqContextCreate(context.get(), &create), LUM_OK);
        EXPECT_EQ(lumTmqContextDestroy(context.get()), LUM_OK);
        EXPECT_EQ(lumTmqContextDestroy(context.get()), LUM_OK);
        // Teardown runs in reverse: the pipeline goes before the backend context it was created
        // in. The list holds one destruction of each, although destroy was called twice.
        const std::vector<RecordedCall> expected = { { "CreateBackendContext", 0 }, { "GetDeviceCapabilities", 0 }, { "GetDeviceCapabilities", 0 },
                                                     { "CreatePipeline", 0 },       { "DestroyPipeline", 0 },      { "DestroyBackendContext", 0 } };
        EXPECT_EQ(backend.calls, expected);
    }

    // Every table the selection can pick (wave64 x half precision) holds the pass.
    TEST(LumTmqTables, EveryPermutationIsSelectable)
    {
        // Two independent options give four combinations, listed in full.
        for (uint32_t options : { 0u, LUM_TMQ_SHADER_PERMUTATION_FORCE_WAVE64, LUM_TMQ_SHADER_PERMUTATION_ALLOW_FP16,
                                  LUM_TMQ_SHADER_PERMUTATION_FORCE_WAVE64 | LUM_TMQ_SHADER_PERMUTATION_ALLOW_FP16 })
        {
            LumShaderBlob blob = {};
            EXPECT_EQ(SelectShaderBlob(LUM_EFFECT_TMQ, LUM_TMQ_PASS_FILTER, options, &blob), LUM_OK);
            EXPECT_NE(blob.data, nullptr) << "options " << options;
            // One binding of each kind is what the dispatch fills in, so a permutation with more
            // would leave a slot unset.
            EXPECT_EQ(blob.cbvCount, 1u);
            EXPECT_EQ(blob.srvTextureCount, 1u);
            EXPECT_EQ(blob.uavTextureCount, 1u);
        }
    }

    TEST(LumTmqLifecycle, PopulateConstsCopiesItsInputs)
    {
        // Starts from 7, which is neither 0 nor 1, so an output that was never written is noticed.
        // The alternating inputs reveal a swap of neighbouring arguments.
        uint32_t out[5] = { 7, 7, 7, 7, 7 };
        EXPECT_EQ(LumPopulateTmqConsts(true, false, true, false, true, &out[0], &out[1], &out[2], &out[3], &out[4]), LUM_OK);
        EXPECT_EQ(std::vector<uint32_t>(out, out + 5), (std::vector<uint32_t>{ 1, 0, 1, 0, 1 }));
    }
}
