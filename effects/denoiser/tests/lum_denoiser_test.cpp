// The denoiser's host side through the recording backend: the resources and pipelines each mode
// creates, the jobs of a dispatch with their bindings, groups and constant words for first and
// later, even and odd frames, the refusals, the release of exactly what a create made, and the
// shader tables' bindings for the eight passes.

#include "lum_denoiser.h"
#include "lum_effect_test_helpers.h"
#include "lum_recording_interface.h"
#include "lum_shader_blob.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace
{
    using lumora::test::RecordedCall;
    using lumora::test::RecordingInterface;

    float AsFloat(uint32_t bits) { return std::bit_cast<float>(bits); }

    using lumora::test::Narrow;

    // The reflected tables of a pass and its options with the buffer tables as well.
    LumPipelineState ReflectedPipeline(uint32_t pass, uint32_t options)
    {
        LumShaderBlob    blob  = {};
        LumPipelineState state = lumora::test::ReflectedPipeline(LUM_EFFECT_DENOISER, pass, options, &blob);
        lumora::test::FillReflectedBindings(state.srvBufferBindings, state.srvBufferCount, blob.srvBufferCount, blob.boundSRVBufferNames,
                                            blob.boundSRVBuffers, 99);
        lumora::test::FillReflectedBindings(state.uavBufferBindings, state.uavBufferCount, blob.uavBufferCount, blob.boundUAVBufferNames,
                                            blob.boundUAVBuffers, 99);
        return state;
    }

    struct CreatedPipeline
    {
        uint32_t               pass;
        uint32_t               options;
        LumPipelineDescription description;
        std::vector<LumRootConstantDescription> constants;
        LumSamplerDescription  sampler;
    };

    // What the wrapped callbacks see and do; reset by each test's fixture.
    struct Hooks
    {
        LumCreatePipelineFunc                     recordPipeline = nullptr;
        LumCreateResourceFunc                     recordResource = nullptr;
        std::vector<CreatedPipeline>              pipelines;
        std::vector<LumCreateResourceDescription> resources;
        std::vector<std::string>                  resourceNames;
        int                                       failPipeline = -1;
        int                                       failResource = -1; // by creation count
    };
    Hooks g_hooks;

    LumErrorCode CreatePipeline(LumInterface* backend, LumEffect effect, uint32_t pass, uint32_t options, const LumPipelineDescription* description,
                                uint32_t contextId, LumPipelineState* out)
    {
        EXPECT_EQ(effect, LUM_EFFECT_DENOISER);
        g_hooks.recordPipeline(backend, effect, pass, options, description, contextId, out);
        if (int(pass) == g_hooks.failPipeline)
            return LUM_ERROR_BACKEND_API_ERROR;
        CreatedPipeline created = { pass, options, *description, {}, description->samplers[0] };
        created.constants.assign(description->rootConstants, description->rootConstants + description->rootConstantCount);
        EXPECT_EQ(description->samplerCount, 1u);
        g_hooks.pipelines.push_back(created);
        *out = ReflectedPipeline(pass, options);
        return LUM_OK;
    }

    LumErrorCode CreateResource(LumInterface* backend, const LumCreateResourceDescription* description, uint32_t contextId,
                                LumResourceInternal* out)
    {
        if (int(g_hooks.resources.size()) == g_hooks.failResource)
            return LUM_ERROR_OUT_OF_MEMORY;
        g_hooks.resources.push_back(*description);
        g_hooks.resourceNames.push_back(Narrow(description->name));
        return g_hooks.recordResource(backend, description, contextId, out);
    }

    // The resource a compute job binds under a name, whichever class carries it; -100 if none.
    LumResourceInternal Bound(const LumComputeJobDescription& job, const std::string& name)
    {
        const LumPipelineState& p = job.pipeline;
        for (uint32_t i = 0; i < p.srvTextureCount; ++i)
            if (Narrow(job.srvTextureNames[i]) == name)
                return job.srvTextures[i];
        for (uint32_t i = 0; i < p.uavTextureCount; ++i)
            if (Narrow(job.uavTextureNames[i]) == name)
                return job.uavTextures[i];
        for (uint32_t i = 0; i < p.uavBufferCount; ++i)
            if (Narrow(job.uavBufferNames[i]) == name)
                return job.uavBuffers[i];
        return -100;
    }

    LumResource Image(uintptr_t handle, LumSurfaceFormat format = LUM_SURFACE_FORMAT_R16G16B16A16_FLOAT)
    {
        LumResource r = {};
        r.resource    = reinterpret_cast<void*>(handle);
        r.description = { LUM_RESOURCE_TYPE_TEXTURE2D, format, 1920, 1080, 1, 1, 0, LUM_RESOURCE_USAGE_UAV };
        return r;
    }

    // Indices the recorder hands out: created ones from 1 in creation order, registered ones from
    // 63 down in registration order.
    namespace shadows
    {
        constexpr LumResourceInternal kPreviousDepth = 1, kMoments0 = 2, kMoments1 = 3, kScratch0 = 4, kScratch1 = 5, kTileBuffer = 6,
                                      kTileMetadata = 7;
        constexpr LumResourceInternal kHitMask = 63, kDepth = 62, kVelocity = 61, kNormal = 60, kOutput = 59;
    }
    namespace reflections
    {
        constexpr LumResourceInternal kDepthHistory = 1, kNormalHistory = 2, kRoughnessHistory = 3, kSampleCount0 = 4, kSampleCount1 = 5,
                                      kAverage0 = 6, kAverage1 = 7, kReprojected = 8;
        constexpr LumResourceInternal kDepthHierarchy = 63, kMotion = 62, kNormal = 61, kRadianceA = 60, kRadianceB = 59, kVarianceA = 58,
                                      kVarianceB = 57, kRoughness = 56, kTileList = 55, kArguments = 54, kOutput = 53;
    }

    class LumDenoiserTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            g_hooks                                = {};
            g_hooks.recordPipeline                 = m_backend.Interface().fpCreatePipeline;
            g_hooks.recordResource                 = m_backend.Interface().fpCreateResource;
            m_backend.Interface().fpCreatePipeline = &CreatePipeline;
            m_backend.Interface().fpCreateResource = &CreateResource;
            m_backend.Interface().device           = &m_backend;
            m_backend.contextId                    = 5;
            // What lavapipe reports: half precision, 8-lane waves, no wave64.
            m_backend.capabilities = { LUM_SHADER_MODEL_5_1, 8, 8, true, false };
        }

        void TearDown() override { EXPECT_EQ(lumDenoiserContextDestroy(m_context.get()), LUM_OK); }

        LumDenoiserContextDescription Description(uint32_t flags, uint32_t w = 1920, uint32_t h = 1080)
        {
            LumDenoiserContextDescription d = {};
            d.flags                         = flags;
            d.windowSize[0]                 = w;
            d.windowSize[1]                 = h;
            d.normalsHistoryBufferFormat    = LUM_SURFACE_FORMAT_R16G16B16A16_FLOAT;
            d.backendInterface              = m_backend.Interface();
            return d;
        }

        void Create(const LumDenoiserContextDescription& d)
        {
            ASSERT_EQ(lumDenoiserContextCreate(m_context.get(), &d), LUM_OK);
            m_backend.calls.clear();
            m_backend.jobs.clear();
        }

        static LumDenoiserShadowsDispatchDescription ShadowsDispatch(uint32_t frameIndex)
        {
            LumDenoiserShadowsDispatchDescription d = {};
            d.commandList                           = reinterpret_cast<LumCommandList>(0x77);
            d.hitMaskResults                        = Image(0x1000, LUM_SURFACE_FORMAT_R32_UINT);
            d.depth                                 = Image(0x2000, LUM_SURFACE_FORMAT_R32_FLOAT);
            d.velocity                              = Image(0x3000, LUM_SURFACE_FORMAT_R16G16_FLOAT);
            d.normal                                = Image(0x4000);
            d.shadowMaskOutput                      = Image(0x5000);
            d.motionVectorScale[0]                  = 1.0f;
            d.motionVectorScale[1]                  = -1.0f;
            d.normalsUnpackMul                      = 2.0f;
            d.normalsUnpackAdd                      = -1.0f;
            d.eye[0]                                = 3.0f;
            d.eye[1]                                = 4.0f;
            d.eye[2]                                = 5.0f;
            d.frameIndex                            = frameIndex;
            for (int i = 0; i < 16; ++i)
            {
                d.projectionInverse[i]     = float(100 + i);
                d.reprojectionMatrix[i]    = float(200 + i);
                d.viewProjectionInverse[i] = float(300 + i);
            }
            d.depthSimilaritySigma = 0.75f;
            return d;
        }

        static LumDenoiserReflectionsDispatchDescription ReflectionsDispatch(uint32_t frameIndex, bool reset = false)
        {
            LumDenoiserReflectionsDispatchDescription d = {};
            d.commandList                               = reinterpret_cast<LumCommandList>(0x88);
            d.depthHierarchy                            = Image(0x1000, LUM_SURFACE_FORMAT_R32_FLOAT);
            d.motionVectors                             = Image(0x2000, LUM_SURFACE_FORMAT_R16G16_FLOAT);
            d.normal                                    = Image(0x3000);
            d.radianceA                                 = Image(0x4000);
            d.radianceB                                 = Image(0x5000);
            d.varianceA                                 = Image(0x6000, LUM_SURFACE_FORMAT_R16_FLOAT);
            d.varianceB                                 = Image(0x7000, LUM_SURFACE_FORMAT_R16_FLOAT);
            d.extractedRoughness                        = Image(0x8000, LUM_SURFACE_FORMAT_R8_UNORM);
            d.denoiserTileList                          = Image(0x9000);
            d.indirectArgumentsBuffer                   = Image(0xA000);
            d.output                                    = Image(0xB000);
            d.renderSize[0]                             = 17; // not read
            d.renderSize[1]                             = 19;
            d.motionVectorScale[0]                      = 1.0f;
            d.motionVectorScale[1]                      = 1.0f;
            for (int i = 0; i < 16; ++i)
            {
                d.invProjection[i]      = float(100 + i);
                d.invView[i]            = float(200 + i);
                d.prevViewProjection[i] = float(300 + i);
            }
            d.normalsUnpackMul        = 2.0f;
            d.normalsUnpackAdd        = -1.0f;
            d.isRoughnessPerceptual   = true;
            d.temporalStabilityFactor = 0.7f;
            d.roughnessThreshold      = 0.22f;
            d.frameIndex              = frameIndex;
            d.reset                   = reset;
            return d;
        }

        std::vector<const LumGpuJobDescription*> Jobs() const
        {
            std::vector<const LumGpuJobDescription*> jobs;
            for (const auto& job : m_backend.jobs)
                jobs.push_back(job.get());
            return jobs;
        }

        RecordingInterface                  m_backend;
        std::unique_ptr<LumDenoiserContext> m_context = std::make_unique<LumDenoiserContext>();
    };

    // Each mode's resources in order with their descriptions, at 1920 x 1080 and at 1 x 1.
    TEST_F(LumDenoiserTest, CreateMakesEachModesResourcesInOrder)
    {
        struct Expected
        {
            const char*      name;
            LumResourceType  type;
            LumSurfaceFormat format;
            uint32_t         width, height;
            uint32_t         mipCount;
            bool             uav;
        };
        constexpr auto T2 = LUM_RESOURCE_TYPE_TEXTURE2D;
        constexpr auto BF = LUM_RESOURCE_TYPE_BUFFER;
        struct Case
        {
            uint32_t              flags;
            uint32_t              w, h;
            std::vector<Expected> resources;
        };
        const Case cases[] = {
            { LUM_DENOISER_SHADOWS, 1920, 1080,
              { { "DenoiserShadows_PreviousDepth", T2, LUM_SURFACE_FORMAT_R32_FLOAT, 1920, 1080, 1, false },
                { "DenoiserShadows_Moments0", T2, LUM_SURFACE_FORMAT_R11G11B10_FLOAT, 1920, 1080, 1, true },
                { "DenoiserShadows_Moments1", T2, LUM_SURFACE_FORMAT_R11G11B10_FLOAT, 1920, 1080, 1, true },
                { "DenoiserShadows_Scratch0", T2, LUM_SURFACE_FORMAT_R16G16_FLOAT, 1920, 1080, 1, true },
                { "DenoiserShadows_Scratch1", T2, LUM_SURFACE_FORMAT_R16G16_FLOAT, 1920, 1080, 1, true },
                { "DenoiserShadows_TileBuffer", BF, LUM_SURFACE_FORMAT_UNKNOWN, 259200, 4, 0, true },
                { "DenoiserShadows_TileMetadata", BF, LUM_SURFACE_FORMAT_UNKNOWN, 259200, 4, 0, true } } },
            { LUM_DENOISER_SHADOWS | LUM_DENOISER_INVERTED_DEPTH, 1, 1,
              { { "DenoiserShadows_PreviousDepth", T2, LUM_SURFACE_FORMAT_R32_FLOAT, 1, 1, 1, false },
                { "DenoiserShadows_Moments0", T2, LUM_SURFACE_FORMAT_R11G11B10_FLOAT, 1, 1, 1, true },
                { "DenoiserShadows_Moments1", T2, LUM_SURFACE_FORMAT_R11G11B10_FLOAT, 1, 1, 1, true },
                { "DenoiserShadows_Scratch0", T2, LUM_SURFACE_FORMAT_R16G16_FLOAT, 1, 1, 1, true },
                { "DenoiserShadows_Scratch1", T2, LUM_SURFACE_FORMAT_R16G16_FLOAT, 1, 1, 1, true },
                { "DenoiserShadows_TileBuffer", BF, LUM_SURFACE_FORMAT_UNKNOWN, 4, 4, 0, true },
                { "DenoiserShadows_TileMetadata", BF, LUM_SURFACE_FORMAT_UNKNOWN, 4, 4, 0, true } } },
            { LUM_DENOISER_REFLECTIONS, 1920, 1080,
              { { "DENOISER_DepthHistory", T2, LUM_SURFACE_FORMAT_R32_FLOAT, 1920, 1080, 1, false },
                { "DENOISER_NormalHistory", T2, LUM_SURFACE_FORMAT_R16G16B16A16_FLOAT, 1920, 1080, 1, false },
                { "DENOISER_RoughnessHistory", T2, LUM_SURFACE_FORMAT_R8_UNORM, 1920, 1080, 1, false },
                { "DENOISER_SampleCount0", T2, LUM_SURFACE_FORMAT_R16_FLOAT, 1920, 1080, 1, true },
                { "DENOISER_SampleCount1", T2, LUM_SURFACE_FORMAT_R16_FLOAT, 1920, 1080, 1, true },
                { "DENOISER_AverageRadiance0", T2, LUM_SURFACE_FORMAT_R11G11B10_FLOAT, 240, 135, 1, true },
                { "DENOISER_AverageRadiance1", T2, LUM_SURFACE_FORMAT_R11G11B10_FLOAT, 240, 135, 1, true },
                { "DENOISER_ReprojectedRadiance", T2, LUM_SURFACE_FORMAT_R16G16B16A16_FLOAT, 1920, 1080, 1, true } } },
        };
        for (const Case& c : cases)
        {
            SCOPED_TRACE("flags " + std::to_string(c.flags) + " at " + std::to_string(c.w));
            g_hooks.resources.clear();
            g_hooks.resourceNames.clear();
            ASSERT_EQ(lumDenoiserContextCreate(m_context.get(), &static_cast<const LumDenoiserContextDescription&>(Description(c.flags, c.w, c.h))),
                      LUM_OK);
            ASSERT_EQ(g_hooks.resources.size(), c.resources.size());
            for (size_t i = 0; i < c.resources.size(); ++i)
            {
                const Expected&                     want = c.resources[i];
                const LumCreateResourceDescription& got  = g_hooks.resources[i];
                SCOPED_TRACE(want.name);
                EXPECT_EQ(g_hooks.resourceNames[i], want.name);
                EXPECT_EQ(got.heapType, LUM_HEAP_TYPE_DEFAULT);
                EXPECT_EQ(got.resourceDescription.type, want.type);
                EXPECT_EQ(got.resourceDescription.format, want.format);
                EXPECT_EQ(got.resourceDescription.width, want.width);
                EXPECT_EQ(got.resourceDescription.height, want.height);
                EXPECT_EQ(got.resourceDescription.depth, want.type == BF ? 0u : 1u);
                EXPECT_EQ(got.resourceDescription.mipCount, want.mipCount);
                EXPECT_EQ(got.resourceDescription.usage, want.uav ? LUM_RESOURCE_USAGE_UAV : LUM_RESOURCE_USAGE_READ_ONLY);
                EXPECT_EQ(got.initialState, want.uav ? LUM_RESOURCE_STATE_UNORDERED_ACCESS : LUM_RESOURCE_STATE_COMPUTE_READ);
                EXPECT_EQ(got.initData, nullptr);
            }
            EXPECT_EQ(lumDenoiserContextDestroy(m_context.get()), LUM_OK);
        }
    }

    // The passes of each mode in order, with their options (half precision from the device,
    // wave64 only with 32/64-lane waves at shader model 6.6, option 4 from flag 4 for shadows and
    // always for reflections), samplers, constant blocks, labels and dispatch kind.
    TEST_F(LumDenoiserTest, CreateMakesEachModesPipelinesWithTheirOptions)
    {
        struct Case
        {
            const char*           what;
            uint32_t              flags;
            LumDeviceCapabilities capabilities;
            std::vector<uint32_t> passes;
            uint32_t              options;
        };
        const LumDeviceCapabilities lavapipe = { LUM_SHADER_MODEL_5_1, 8, 8, true, false };
        const LumDeviceCapabilities wave64   = { LUM_SHADER_MODEL_6_6, 32, 64, false, false };
        const LumDeviceCapabilities oldModel = { LUM_SHADER_MODEL_6_5, 32, 64, false, false };
        const Case                  cases[]  = {
            { "shadows", LUM_DENOISER_SHADOWS, lavapipe, { 0, 1, 2, 3, 4 }, 0x2 },
            { "shadows, inverted depth", LUM_DENOISER_SHADOWS | LUM_DENOISER_INVERTED_DEPTH, lavapipe, { 0, 1, 2, 3, 4 }, 0x6 },
            { "shadows, wave64", LUM_DENOISER_SHADOWS, wave64, { 0, 1, 2, 3, 4 }, 0x1 },
            { "shadows, shader model 6.5", LUM_DENOISER_SHADOWS, oldModel, { 0, 1, 2, 3, 4 }, 0x0 },
            { "reflections", LUM_DENOISER_REFLECTIONS, lavapipe, { 5, 6, 7 }, 0x6 },
            { "reflections, wave64", LUM_DENOISER_REFLECTIONS | LUM_DENOISER_INVERTED_DEPTH, wave64, { 5, 6, 7 }, 0x5 },
        };
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.what);
            g_hooks.pipelines.clear();
            m_backend.capabilities = c.capabilities;
            const LumDenoiserContextDescription description = Description(c.flags);
            ASSERT_EQ(lumDenoiserContextCreate(m_context.get(), &description), LUM_OK);
            ASSERT_EQ(g_hooks.pipelines.size(), c.passes.size());
            for (size_t i = 0; i < c.passes.size(); ++i)
            {
                const CreatedPipeline& p = g_hooks.pipelines[i];
                EXPECT_EQ(p.pass, c.passes[i]);
                EXPECT_EQ(p.options, c.options) << "pass " << p.pass;
                const bool reflection = p.pass >= LUM_DENOISER_PASS_REFLECTIONS_REPROJECT;
                EXPECT_EQ(p.description.contextFlags, reflection ? 0u : c.flags);
                EXPECT_EQ(p.description.stage, reflection ? LUM_BIND_STAGE_COMPUTE : 0u);
                EXPECT_EQ(p.description.indirectWorkload, reflection ? 1u : 0u);
                EXPECT_EQ(p.sampler.filter, reflection ? LUM_FILTER_TYPE_MINMAGLINEARMIP_POINT : LUM_FILTER_TYPE_MINMAGMIP_LINEAR);
                EXPECT_EQ(p.sampler.addressModeU, LUM_ADDRESS_MODE_CLAMP);
                EXPECT_EQ(p.sampler.addressModeV, LUM_ADDRESS_MODE_CLAMP);
                EXPECT_EQ(p.sampler.addressModeW, LUM_ADDRESS_MODE_CLAMP);
                EXPECT_EQ(p.sampler.stage, LUM_BIND_STAGE_COMPUTE);
                std::vector<uint32_t> words;
                for (const LumRootConstantDescription& constant : p.constants)
                    words.push_back(constant.size);
                EXPECT_EQ(words, (reflection ? std::vector<uint32_t>{ 59 } : std::vector<uint32_t>{ 2, 60, 24 }));
                const char* labels[] = { "", "", "", "", "", "DENOISER-REFLECTIONS_REPROJECT", "DENOISER-REFLECTIONS_PREFILTER",
                                         "DENOISER-REFLECTIONS_RESOLVE_TEMPORAL" };
                EXPECT_EQ(Narrow(p.description.name), labels[p.pass]);
            }
            EXPECT_EQ(lumDenoiserContextDestroy(m_context.get()), LUM_OK);
        }
    }

    // Refusals at create; each leaves a zeroed block whose dispatch is refused and whose destroy
    // makes no backend call.
    TEST_F(LumDenoiserTest, CreateRefusesBadDescriptions)
    {
        struct Case
        {
            const char*                                  what;
            std::function<void(LumDenoiserContextDescription&)> change;
            LumErrorCode                                 result;
        };
        const Case cases[] = {
            { "both modes", [](LumDenoiserContextDescription& d) { d.flags = LUM_DENOISER_SHADOWS | LUM_DENOISER_REFLECTIONS; },
              LUM_ERROR_INVALID_ARGUMENT },
            { "reflections without a normal history format",
              [](LumDenoiserContextDescription& d) { d.normalsHistoryBufferFormat = LUM_SURFACE_FORMAT_UNKNOWN; }, LUM_ERROR_INVALID_ARGUMENT },
            { "no backend context callback", [](LumDenoiserContextDescription& d) { d.backendInterface.fpCreateBackendContext = nullptr; },
              LUM_ERROR_INCOMPLETE_INTERFACE },
            { "no capabilities callback", [](LumDenoiserContextDescription& d) { d.backendInterface.fpGetDeviceCapabilities = nullptr; },
              LUM_ERROR_INCOMPLETE_INTERFACE },
            { "no destroy callback", [](LumDenoiserContextDescription& d) { d.backendInterface.fpDestroyBackendContext = nullptr; },
              LUM_ERROR_INCOMPLETE_INTERFACE },
            { "empty scratch buffer", [](LumDenoiserContextDescription& d) { d.backendInterface.scratchBufferSize = 0; },
              LUM_ERROR_INCOMPLETE_INTERFACE },
        };
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.what);
            LumDenoiserContextDescription description = Description(LUM_DENOISER_REFLECTIONS);
            c.change(description);
            std::memset(m_context.get(), 0xAB, sizeof(LumDenoiserContext));
            m_backend.calls.clear();
            EXPECT_EQ(lumDenoiserContextCreate(m_context.get(), &description), c.result);
            EXPECT_TRUE(m_backend.calls.empty());
            const LumDenoiserReflectionsDispatchDescription dispatch = ReflectionsDispatch(0);
            EXPECT_EQ(lumDenoiserContextDispatchReflections(m_context.get(), &dispatch), LUM_ERROR_NULL_DEVICE);
            EXPECT_EQ(lumDenoiserContextDestroy(m_context.get()), LUM_OK);
            EXPECT_TRUE(m_backend.calls.empty());
        }
        // The normal history exists in the reflections mode only.
        LumDenoiserContextDescription shadows = Description(LUM_DENOISER_SHADOWS);
        shadows.normalsHistoryBufferFormat   = LUM_SURFACE_FORMAT_UNKNOWN;
        EXPECT_EQ(lumDenoiserContextCreate(m_context.get(), &shadows), LUM_OK);

        const LumDenoiserContextDescription description = Description(LUM_DENOISER_SHADOWS);
        EXPECT_EQ(lumDenoiserContextCreate(nullptr, &description), LUM_ERROR_INVALID_POINTER);
        EXPECT_EQ(lumDenoiserContextCreate(m_context.get(), nullptr), LUM_ERROR_INVALID_POINTER);
        EXPECT_EQ(lumDenoiserContextDestroy(nullptr), LUM_ERROR_INVALID_POINTER);
    }

    // A backend failure part-way through create is returned; what was made is released (each
    // pipeline and resource once, then the backend context) and the block refuses dispatches.
    TEST_F(LumDenoiserTest, FailedCreateReleasesWhatItMadeAndStaysUnusable)
    {
        struct Case
        {
            const char*               what;
            uint32_t                  flags;
            int                       failResource, failPipeline;
            LumErrorCode              result;
            std::vector<RecordedCall> release;
        };
        const Case cases[] = {
            { "shadows, third resource", LUM_DENOISER_SHADOWS, 2, -1, LUM_ERROR_OUT_OF_MEMORY,
              { { "DestroyResource", 1 }, { "DestroyResource", 2 }, { "DestroyBackendContext", 5 } } },
            { "shadows, filter pipeline", LUM_DENOISER_SHADOWS, -1, 3, LUM_ERROR_BACKEND_API_ERROR,
              { { "DestroyPipeline", 5 }, { "DestroyPipeline", 5 }, { "DestroyPipeline", 5 }, { "DestroyResource", 6 }, { "DestroyResource", 1 },
                { "DestroyResource", 7 }, { "DestroyResource", 2 }, { "DestroyResource", 3 }, { "DestroyResource", 4 }, { "DestroyResource", 5 },
                { "DestroyBackendContext", 5 } } },
            { "reflections, resolve pipeline", LUM_DENOISER_REFLECTIONS, -1, 7, LUM_ERROR_BACKEND_API_ERROR,
              { { "DestroyPipeline", 5 }, { "DestroyPipeline", 5 }, { "DestroyResource", 1 }, { "DestroyResource", 2 }, { "DestroyResource", 3 },
                { "DestroyResource", 4 }, { "DestroyResource", 5 }, { "DestroyResource", 6 }, { "DestroyResource", 7 }, { "DestroyResource", 8 },
                { "DestroyBackendContext", 5 } } },
        };
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.what);
            m_backend.nextCreated = 1;
            g_hooks.resources.clear();
            g_hooks.failResource = c.failResource;
            g_hooks.failPipeline = c.failPipeline;
            m_backend.calls.clear();
            const LumDenoiserContextDescription description = Description(c.flags);
            EXPECT_EQ(lumDenoiserContextCreate(m_context.get(), &description), c.result);
            std::vector<RecordedCall> releases;
            for (const RecordedCall& call : m_backend.calls)
                if (call.name.rfind("Destroy", 0) == 0)
                    releases.push_back(call);
            EXPECT_EQ(releases, c.release);

            m_backend.calls.clear();
            const LumDenoiserShadowsDispatchDescription     shadows     = ShadowsDispatch(0);
            const LumDenoiserReflectionsDispatchDescription reflections = ReflectionsDispatch(0);
            EXPECT_EQ(lumDenoiserContextDispatchShadows(m_context.get(), &shadows), LUM_ERROR_NULL_DEVICE);
            EXPECT_EQ(lumDenoiserContextDispatchReflections(m_context.get(), &reflections), LUM_ERROR_NULL_DEVICE);
            EXPECT_EQ(lumDenoiserContextDestroy(m_context.get()), LUM_OK);
            EXPECT_TRUE(m_backend.calls.empty());
        }
    }

    // The shadows dispatch at 1920 x 1080: calls in order, the first dispatch clearing the
    // moments and scratch textures and the second not, groups, and what each pass binds for an
    // even and an odd frame.
    TEST_F(LumDenoiserTest, ShadowsDispatchSchedulesFivePassesAndTheDepthCopy)
    {
        using namespace shadows;
        Create(Description(LUM_DENOISER_SHADOWS));
        for (uint32_t frame : { 0u, 1u, 2u })
        {
            SCOPED_TRACE("frame " + std::to_string(frame));
            m_backend.calls.clear();
            m_backend.jobs.clear();
            const LumDenoiserShadowsDispatchDescription dispatch = ShadowsDispatch(frame);
            ASSERT_EQ(lumDenoiserContextDispatchShadows(m_context.get(), &dispatch), LUM_OK);

            std::vector<RecordedCall> want = { { "RegisterResource", kHitMask }, { "RegisterResource", kDepth },
                                               { "RegisterResource", kVelocity }, { "RegisterResource", kNormal },
                                               { "RegisterResource", kOutput } };
            const bool first = frame == 0;
            const int  clears = first ? 4 : 0;
            for (int i = 0; i < clears; ++i)
                want.push_back({ "ScheduleGpuJob", LUM_GPU_JOB_CLEAR_FLOAT });
            want.push_back({ "ScheduleGpuJob", LUM_GPU_JOB_COMPUTE });
            want.push_back({ "ScheduleGpuJob", LUM_GPU_JOB_COMPUTE });
            want.push_back({ "ScheduleGpuJob", LUM_GPU_JOB_COPY });
            for (int i = 0; i < 3; ++i)
                want.push_back({ "ScheduleGpuJob", LUM_GPU_JOB_COMPUTE });
            want.push_back({ "ExecuteGpuJobs", 0x77 });
            want.push_back({ "UnregisterResources", 0x77 });
            std::vector<RecordedCall> got;
            for (const RecordedCall& call : m_backend.calls)
                if (call.name != "GetResource")
                    got.push_back(call);
            ASSERT_EQ(got, want);

            const auto jobs = Jobs();
            const LumResourceInternal cleared[4] = { kMoments0, kMoments1, kScratch0, kScratch1 };
            for (int i = 0; i < clears; ++i)
            {
                EXPECT_EQ(jobs[i]->clearJobDescriptor.target, cleared[i]);
                EXPECT_EQ(jobs[i]->clearJobDescriptor.color[0], 0.0f);
            }
            const LumComputeJobDescription& prepare  = jobs[clears]->computeJobDescriptor;
            const LumComputeJobDescription& classify = jobs[clears + 1]->computeJobDescriptor;
            const LumCopyJobDescription&    copy     = jobs[clears + 2]->copyJobDescriptor;
            const LumComputeJobDescription* filters[3] = { &jobs[clears + 3]->computeJobDescriptor, &jobs[clears + 4]->computeJobDescriptor,
                                                           &jobs[clears + 5]->computeJobDescriptor };

            EXPECT_EQ(prepare.pipeline.pipeline, reinterpret_cast<void*>(0x100));
            EXPECT_EQ(prepare.dimensions[0], 60u);
            EXPECT_EQ(prepare.dimensions[1], 68u);
            EXPECT_EQ(Bound(prepare, "r_hit_mask_results"), kHitMask);
            EXPECT_EQ(Bound(prepare, "rw_shadow_mask"), kTileBuffer);
            EXPECT_EQ(prepare.cbs[0].num32BitEntries, 2u);
            EXPECT_EQ(prepare.cbs[0].data[0], 1920u);
            EXPECT_EQ(prepare.cbs[0].data[1], 1080u);

            const bool even = frame % 2 == 0;
            EXPECT_EQ(classify.dimensions[0], 240u);
            EXPECT_EQ(classify.dimensions[1], 270u);
            const std::map<std::string, LumResourceInternal> classifyBindings = {
                { "r_depth", kDepth },         { "r_velocity", kVelocity },
                { "r_normal", kNormal },       { "r_history", kScratch1 },
                { "r_previous_depth", kPreviousDepth }, { "r_previous_moments", even ? kMoments0 : kMoments1 },
                { "rw_reprojection_results", kScratch0 }, { "rw_current_moments", even ? kMoments1 : kMoments0 },
                { "rw_tile_metadata", kTileMetadata },  { "rw_raytracer_result", kTileBuffer },
            };
            for (const auto& [name, resource] : classifyBindings)
                EXPECT_EQ(Bound(classify, name), resource) << name;
            const uint32_t* w1 = classify.cbs[0].data;
            ASSERT_EQ(classify.cbs[0].num32BitEntries, 60u);
            EXPECT_EQ(Narrow(classify.cbNames[0]), "cb1DenoiserShadows");
            EXPECT_EQ(AsFloat(w1[0]), 3.0f);
            EXPECT_EQ(AsFloat(w1[2]), 5.0f);
            EXPECT_EQ(w1[3], first ? 1u : 0u);
            EXPECT_EQ(w1[4], 1920u);
            EXPECT_EQ(w1[5], 1080u);
            EXPECT_EQ(AsFloat(w1[6]), 1.0f / 1920.0f);
            EXPECT_EQ(AsFloat(w1[7]), 1.0f / 1080.0f);
            EXPECT_EQ(AsFloat(w1[9]), -1.0f);
            EXPECT_EQ(AsFloat(w1[10]), 2.0f);
            EXPECT_EQ(AsFloat(w1[11]), -1.0f);
            EXPECT_EQ(AsFloat(w1[12]), 100.0f);
            EXPECT_EQ(AsFloat(w1[28]), 200.0f);
            EXPECT_EQ(AsFloat(w1[59]), 315.0f);

            EXPECT_EQ(copy.src, kDepth);
            EXPECT_EQ(copy.dst, kPreviousDepth);

            const LumResourceInternal inputs[3]  = { kScratch0, kScratch1, kScratch0 };
            const LumResourceInternal outputs[3] = { kScratch1, kScratch0, kOutput };
            for (int f = 0; f < 3; ++f)
            {
                const LumComputeJobDescription& filter = *filters[f];
                EXPECT_EQ(filter.pipeline.pipeline, reinterpret_cast<void*>(uintptr_t(0x102 + f)));
                EXPECT_EQ(filter.dimensions[0], 240u);
                EXPECT_EQ(filter.dimensions[1], 270u);
                EXPECT_EQ(Bound(filter, "r_filter_input"), inputs[f]) << "filter " << f;
                EXPECT_EQ(Bound(filter, f == 2 ? "rw_filter_output" : "rw_history"), outputs[f]) << "filter " << f;
                EXPECT_EQ(Bound(filter, "r_depth"), kDepth);
                EXPECT_EQ(Bound(filter, "r_normal"), kNormal);
                EXPECT_EQ(Bound(filter, "rw_tile_metadata"), kTileMetadata);
                const uint32_t* w2 = filter.cbs[0].data;
                ASSERT_EQ(filter.cbs[0].num32BitEntries, 24u);
                EXPECT_EQ(AsFloat(w2[0]), 100.0f);
                EXPECT_EQ(AsFloat(w2[16]), 1.0f / 1920.0f);
                EXPECT_EQ(AsFloat(w2[18]), 2.0f);
                EXPECT_EQ(w2[20], 1920u);
                EXPECT_EQ(w2[21], 1080u);
                EXPECT_EQ(AsFloat(w2[22]), 0.75f);
                EXPECT_EQ(w2[23], 0u);
            }
        }
    }

    // The reflections dispatch: the first dispatch clears the sample counts, average radiance and
    // reprojected radiance; reset clears the sample counts and average radiance; the three
    // indirect passes at byte 12 of the argument buffer read parity b of the per-parity textures
    // and the reprojection writes parity 1 - b; four copies follow.
    TEST_F(LumDenoiserTest, ReflectionsDispatchSchedulesThreeIndirectPassesAndTheCopies)
    {
        using namespace reflections;
        Create(Description(LUM_DENOISER_REFLECTIONS, 1920, 1080));
        struct Case
        {
            uint32_t                         frame;
            bool                             reset;
            std::vector<LumResourceInternal> clears;
        };
        const Case cases[] = {
            { 0, false, { kSampleCount0, kSampleCount1, kAverage0, kAverage1, kReprojected } },
            { 1, false, {} },
            { 2, true, { kSampleCount0, kSampleCount1, kAverage0, kAverage1 } },
            { 3, false, {} },
        };
        for (const Case& c : cases)
        {
            SCOPED_TRACE("frame " + std::to_string(c.frame));
            m_backend.calls.clear();
            m_backend.jobs.clear();
            const LumDenoiserReflectionsDispatchDescription dispatch = ReflectionsDispatch(c.frame, c.reset);
            ASSERT_EQ(lumDenoiserContextDispatchReflections(m_context.get(), &dispatch), LUM_OK);
            ASSERT_EQ(m_backend.calls.back(), (RecordedCall{ "UnregisterResources", 0x88 }));
            ASSERT_EQ(m_backend.calls[m_backend.calls.size() - 2], (RecordedCall{ "ExecuteGpuJobs", 0x88 }));

            const auto jobs = Jobs();
            ASSERT_EQ(jobs.size(), c.clears.size() + 3 + 4);
            for (size_t i = 0; i < c.clears.size(); ++i)
            {
                ASSERT_EQ(jobs[i]->jobType, LUM_GPU_JOB_CLEAR_FLOAT);
                EXPECT_EQ(jobs[i]->clearJobDescriptor.target, c.clears[i]);
            }
            const size_t b           = c.frame & 1;
            const auto   sampleCount = [](size_t parity) { return parity == 0 ? kSampleCount0 : kSampleCount1; };
            const auto   average     = [](size_t parity) { return parity == 0 ? kAverage0 : kAverage1; };
            const std::map<std::string, LumResourceInternal> passes[3] = {
                { { "r_input_depth_hierarchy", kDepthHierarchy }, { "r_input_motion_vectors", kMotion }, { "r_input_normal", kNormal },
                  { "r_radiance", kRadianceA }, { "r_radiance_history", kRadianceB }, { "r_variance", kVarianceB },
                  { "r_sample_count", sampleCount(b) }, { "r_extracted_roughness", kRoughness }, { "r_depth_history", kDepthHistory },
                  { "r_normal_history", kNormalHistory }, { "r_roughness_history", kRoughnessHistory }, { "rw_variance", kVarianceA },
                  { "rw_sample_count", sampleCount(1 - b) }, { "rw_average_radiance", average(1 - b) },
                  { "rw_reprojected_radiance", kReprojected }, { "rw_denoiser_tile_list", kTileList } },
                { { "r_input_depth_hierarchy", kDepthHierarchy }, { "r_input_normal", kNormal }, { "r_radiance", kRadianceA },
                  { "r_variance", kVarianceA }, { "r_average_radiance", average(b) }, { "r_extracted_roughness", kRoughness },
                  { "rw_radiance", kRadianceB }, { "rw_variance", kVarianceB }, { "rw_denoiser_tile_list", kTileList } },
                { { "r_radiance", kRadianceB }, { "r_variance", kVarianceB }, { "r_sample_count", sampleCount(b) },
                  { "r_average_radiance", average(b) }, { "r_extracted_roughness", kRoughness }, { "r_reprojected_radiance", kReprojected },
                  { "rw_radiance", kRadianceA }, { "rw_variance", kVarianceA }, { "rw_denoiser_tile_list", kTileList } },
            };
            for (int p = 0; p < 3; ++p)
            {
                SCOPED_TRACE("pass " + std::to_string(5 + p));
                const LumComputeJobDescription& job = jobs[c.clears.size() + p]->computeJobDescriptor;
                EXPECT_EQ(job.pipeline.pipeline, reinterpret_cast<void*>(uintptr_t(0x105 + p)));
                EXPECT_EQ(job.cmdArgument, kArguments);
                EXPECT_EQ(job.cmdArgumentOffset, 12u);
                EXPECT_EQ(job.dimensions[0], 0u);
                uint32_t bindings = job.pipeline.srvTextureCount + job.pipeline.uavTextureCount + job.pipeline.uavBufferCount;
                EXPECT_EQ(bindings, passes[p].size());
                for (const auto& [name, resource] : passes[p])
                    EXPECT_EQ(Bound(job, name), resource) << name;
                const uint32_t* words = job.cbs[0].data;
                ASSERT_EQ(job.cbs[0].num32BitEntries, 59u);
                EXPECT_EQ(Narrow(job.cbNames[0]), "cbDenoiserReflections");
                EXPECT_EQ(AsFloat(words[0]), 100.0f);
                EXPECT_EQ(AsFloat(words[16]), 200.0f);
                EXPECT_EQ(AsFloat(words[47]), 315.0f);
                EXPECT_EQ(words[48], 1920u); // the context's size, not the dispatch's
                EXPECT_EQ(words[49], 1080u);
                EXPECT_EQ(AsFloat(words[50]), 1.0f / 1920.0f);
                EXPECT_EQ(AsFloat(words[51]), 1.0f / 1080.0f);
                EXPECT_EQ(AsFloat(words[52]), 1.0f);
                EXPECT_EQ(AsFloat(words[54]), 2.0f);
                EXPECT_EQ(AsFloat(words[55]), -1.0f);
                EXPECT_EQ(words[56], 1u);
                EXPECT_EQ(AsFloat(words[57]), 0.7f);
                EXPECT_EQ(AsFloat(words[58]), 0.22f);
            }
            const std::pair<LumResourceInternal, LumResourceInternal> copies[4] = {
                { kRadianceA, kOutput }, { kNormal, kNormalHistory }, { kRoughness, kRoughnessHistory }, { kDepthHierarchy, kDepthHistory }
            };
            for (int i = 0; i < 4; ++i)
            {
                const LumGpuJobDescription& job = *jobs[c.clears.size() + 3 + i];
                ASSERT_EQ(job.jobType, LUM_GPU_JOB_COPY);
                EXPECT_EQ(job.copyJobDescriptor.src, copies[i].first);
                EXPECT_EQ(job.copyJobDescriptor.dst, copies[i].second);
            }
        }
    }

    // Dispatch refusals: null arguments, a zeroed block, the other mode, and a destroyed context.
    TEST_F(LumDenoiserTest, DispatchRefusals)
    {
        const LumDenoiserShadowsDispatchDescription     shadows     = ShadowsDispatch(0);
        const LumDenoiserReflectionsDispatchDescription reflections = ReflectionsDispatch(0);
        std::memset(m_context.get(), 0, sizeof(LumDenoiserContext));
        EXPECT_EQ(lumDenoiserContextDispatchShadows(m_context.get(), &shadows), LUM_ERROR_NULL_DEVICE);
        EXPECT_EQ(lumDenoiserContextDispatchReflections(m_context.get(), &reflections), LUM_ERROR_NULL_DEVICE);

        Create(Description(LUM_DENOISER_SHADOWS));
        EXPECT_EQ(lumDenoiserContextDispatchShadows(nullptr, &shadows), LUM_ERROR_INVALID_POINTER);
        EXPECT_EQ(lumDenoiserContextDispatchShadows(m_context.get(), nullptr), LUM_ERROR_INVALID_POINTER);
        EXPECT_EQ(lumDenoiserContextDispatchReflections(m_context.get(), nullptr), LUM_ERROR_INVALID_POINTER);
        EXPECT_EQ(lumDenoiserContextDispatchReflections(m_context.get(), &reflections), LUM_ERROR_INVALID_ARGUMENT);
        EXPECT_TRUE(m_backend.calls.empty());

        EXPECT_EQ(lumDenoiserContextDestroy(m_context.get()), LUM_OK);
        m_backend.calls.clear();
        EXPECT_EQ(lumDenoiserContextDispatchShadows(m_context.get(), &shadows), LUM_ERROR_NULL_DEVICE);
        EXPECT_EQ(lumDenoiserContextDestroy(m_context.get()), LUM_OK);
        EXPECT_TRUE(m_backend.calls.empty());
    }

    // Destroy after dispatches, whose tables alias the internal resources at other ids and hold
    // the caller's registered ones: every created resource is released exactly once, no
    // registered one is, then the pipelines' and the backend context's releases.
    TEST_F(LumDenoiserTest, DestroyReleasesEachCreatedResourceOnce)
    {
        for (const uint32_t flags : { LUM_DENOISER_SHADOWS, LUM_DENOISER_REFLECTIONS })
        {
            SCOPED_TRACE("flags " + std::to_string(flags));
            m_backend.nextCreated = 1;
            Create(Description(flags));
            for (uint32_t frame = 0; frame < 3; ++frame)
            {
                const LumDenoiserShadowsDispatchDescription     shadows     = ShadowsDispatch(frame);
                const LumDenoiserReflectionsDispatchDescription reflections = ReflectionsDispatch(frame);
                ASSERT_EQ(flags == LUM_DENOISER_SHADOWS ? lumDenoiserContextDispatchShadows(m_context.get(), &shadows)
                                                        : lumDenoiserContextDispatchReflections(m_context.get(), &reflections),
                          LUM_OK);
            }
            m_backend.calls.clear();
            ASSERT_EQ(lumDenoiserContextDestroy(m_context.get()), LUM_OK);
            std::multiset<int64_t> released;
            int                    pipelines = 0;
            for (const RecordedCall& call : m_backend.calls)
            {
                if (call.name == "DestroyResource")
                    released.insert(call.argument);
                pipelines += call.name == "DestroyPipeline" ? 1 : 0;
            }
            const int created = flags == LUM_DENOISER_SHADOWS ? 7 : 8;
            std::multiset<int64_t> want;
            for (int i = 1; i <= created; ++i)
                want.insert(i);
            EXPECT_EQ(released, want);
            EXPECT_EQ(pipelines, flags == LUM_DENOISER_SHADOWS ? 5 : 3);
            EXPECT_EQ(m_backend.calls.back(), (RecordedCall{ "DestroyBackendContext", 5 }));
        }
    }

    // The tables give each pass the bindings of its shader (names and numbers), one module for
    // every option set except the tile classification, whose option 4 picks the inverted-depth
    // module.
    TEST(LumDenoiserShaderTables, EveryPassHasItsBindings)
    {
        struct Binding
        {
            std::string name;
            uint32_t    slot;
            bool operator<(const Binding& o) const { return name < o.name; }
            bool operator==(const Binding& o) const = default;
        };
        const auto group = [](uint32_t count, const char* const* names, const uint32_t* slots) {
            std::vector<Binding> out;
            for (uint32_t i = 0; i < count; ++i)
                out.push_back({ names[i], slots[i] });
            std::sort(out.begin(), out.end());
            return out;
        };
        struct Expected
        {
            std::vector<Binding> cbs, srvTextures, uavTextures, uavBuffers, samplers;
        };
        const std::vector<Binding> filterInputs = { { "r_depth", 0 }, { "r_filter_input", 2 }, { "r_normal", 1 } };
        const std::vector<Binding> tileList     = { { "rw_denoiser_tile_list", 2005 } };
        const std::vector<Binding> linear       = { { "s_LinearSampler", 1000 } };
        const Expected             passes[8]    = {
            { { { "cb0DenoiserShadows", 3000 } }, { { "r_hit_mask_results", 0 } }, {}, { { "rw_shadow_mask", 2000 } }, {} },
            { { { "cb1DenoiserShadows", 3000 } },
              { { "r_depth", 0 }, { "r_history", 3 }, { "r_normal", 2 }, { "r_previous_depth", 4 }, { "r_previous_moments", 5 }, { "r_velocity", 1 } },
              { { "rw_current_moments", 2002 }, { "rw_reprojection_results", 2001 } },
              { { "rw_raytracer_result", 2003 }, { "rw_tile_metadata", 2000 } },
              linear },
            { { { "cb2DenoiserShadows", 3000 } }, filterInputs, { { "rw_history", 2001 } }, { { "rw_tile_metadata", 2000 } }, {} },
            { { { "cb2DenoiserShadows", 3000 } }, filterInputs, { { "rw_history", 2001 } }, { { "rw_tile_metadata", 2000 } }, {} },
            { { { "cb2DenoiserShadows", 3000 } }, filterInputs, { { "rw_filter_output", 2001 } }, { { "rw_tile_metadata", 2000 } }, {} },
            { { { "cbDenoiserReflections", 3000 } },
              { { "r_depth_history", 13 }, { "r_extracted_roughness", 12 }, { "r_input_depth_hierarchy", 2 }, { "r_input_motion_vectors", 3 },
                { "r_input_normal", 4 }, { "r_normal_history", 14 }, { "r_radiance", 7 }, { "r_radiance_history", 8 },
                { "r_roughness_history", 15 }, { "r_sample_count", 10 }, { "r_variance", 9 } },
              { { "rw_average_radiance", 2003 }, { "rw_reprojected_radiance", 2009 }, { "rw_sample_count", 2002 }, { "rw_variance", 2001 } },
              tileList, linear },
            { { { "cbDenoiserReflections", 3000 } },
              { { "r_average_radiance", 11 }, { "r_extracted_roughness", 12 }, { "r_input_depth_hierarchy", 2 }, { "r_input_normal", 4 },
                { "r_radiance", 7 }, { "r_variance", 9 } },
              { { "rw_radiance", 2000 }, { "rw_variance", 2001 } }, tileList, linear },
            { { { "cbDenoiserReflections", 3000 } },
              { { "r_average_radiance", 11 }, { "r_extracted_roughness", 12 }, { "r_radiance", 7 }, { "r_reprojected_radiance", 16 },
                { "r_sample_count", 10 }, { "r_variance", 9 } },
              { { "rw_radiance", 2000 }, { "rw_variance", 2001 } }, tileList, linear },
        };
        for (uint32_t pass = 0; pass < 8; ++pass)
        {
            SCOPED_TRACE("pass " + std::to_string(pass));
            std::set<std::string> modules;
            for (uint32_t options = 0; options < 8; ++options)
            {
                LumShaderBlob blob = {};
                ASSERT_EQ(SelectShaderBlob(LUM_EFFECT_DENOISER, pass, options, &blob), LUM_OK);
                ASSERT_NE(blob.data, nullptr) << "options " << options;
                EXPECT_EQ(group(blob.cbvCount, blob.boundConstantBufferNames, blob.boundConstantBuffers), passes[pass].cbs);
                EXPECT_EQ(group(blob.srvTextureCount, blob.boundSRVTextureNames, blob.boundSRVTextures), passes[pass].srvTextures);
                EXPECT_EQ(group(blob.uavTextureCount, blob.boundUAVTextureNames, blob.boundUAVTextures), passes[pass].uavTextures);
                EXPECT_EQ(group(blob.uavBufferCount, blob.boundUAVBufferNames, blob.boundUAVBuffers), passes[pass].uavBuffers);
                EXPECT_EQ(group(blob.samplerCount, blob.boundSamplerNames, blob.boundSamplers), passes[pass].samplers);
                EXPECT_EQ(blob.srvBufferCount, 0u);
                modules.insert(std::string(reinterpret_cast<const char*>(blob.data), blob.size));
            }
            EXPECT_EQ(modules.size(), pass == LUM_DENOISER_PASS_SHADOWS_TILE_CLASSIFICATION ? 2u : 1u);
        }
    }
}
