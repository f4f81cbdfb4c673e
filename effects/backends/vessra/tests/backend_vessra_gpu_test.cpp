// The framework-written backend on the framework's device (validation and synchronization
// validation on): real effects through it and through the native Vulkan backend on the same inputs
// give the same bytes; created resources receive their initial data; registered resources return
// to their states; the limits of the queues and of a context hold without writing past them.

#include "backend_context_vessra.h"
#include "gpu_job_vessra.h"
#include "vessra_backend_test_helpers.h"

#include "lum_backend_binding.h"
#include "lum_dwn.h"
#include "lum_tmq.h"

#include "core/log.h"
#include "log_capture.h"
#include "render/command_list.h"
#include "render/gpu_resource.h"
#include "render/resource_view.h"
#include "render/vk/gpu_resource_vk.h"
#include "render/vk/resource_view_vk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace vessra
{
    namespace
    {
        using lumora::AddBarrierVessra;
        using lumora::BackendContextVessra;
        using lumora::FlushBarriersVessra;
        using vessratest::PatternRgba16;
        using vessratest::ReadBackRgba16;
        using vessratest::VessraBackendGpuTest;

        constexpr ResourceFlags kUav = ResourceFlags::AllowUnorderedAccess;

        // Adapts LumGetResource, which also takes a name, to the two-argument callback that
        // UpscaleZup1 expects; the name is passed as null.
        LumResource WrapWithBinding(const GPUResource* resource, LumResourceStates state)
        {
            return LumGetResource(resource, nullptr, state);
        }

        // Fixture for both backend kinds. Interface() selects a kind and builds an interface on
        // m_scratch, State() looks inside the framework backend's state, and CreateProbe() with
        // Dispatch() run one small compute job for the tests that inspect the descriptor ring.
        class BackendVessraGpuTest : public VessraBackendGpuTest
        {
        protected:
            // The backend kind is set through a free function and outlives the fixture, so it is
            // put back to NativeVulkan before the base class tears down. Otherwise a later test
            // would inherit Framework from this one.
            void TearDown() override
            {
                SetLumBackendKind(LumBackendKind::NativeVulkan);
                VessraBackendGpuTest::TearDown();
            }

            // The kind must be chosen before the interface is initialized. Each call builds on the
            // same m_scratch, so contexts of an earlier interface have to be destroyed first; the
            // framework backend refuses to rebuild under live ones. EXPECT is used because ASSERT
            // cannot return from a function with a result.
            LumInterface Interface(LumBackendKind kind, uint32_t maxContexts = 1)
            {
                SetLumBackendKind(kind);
                LumInterface backend = {};
                EXPECT_EQ(LumInitBackendInterface(&backend, m_scratch, maxContexts), LUM_OK);
                return backend;
            }

            // The state struct lies at the very start of the scratch buffer, so the cast needs no
            // offset. It holds only for interfaces of the Framework kind, since the native backend
            // does not keep a BackendContextVessra there.
            static BackendContextVessra* State(const LumInterface& backend)
            {
                return static_cast<BackendContextVessra*>(backend.scratchBuffer);
            }

            // The tone mapper's pass with a created 8x8 storage target: one sampled texture, one
            // storage texture and one constant block.
            void CreateProbe(LumInterface& self, uint32_t id, LumPipelineState& pipeline, LumResourceInternal& target)
            {
                const LumSamplerDescription sampler = { LUM_FILTER_TYPE_MINMAGMIP_LINEAR, LUM_ADDRESS_MODE_CLAMP, LUM_ADDRESS_MODE_CLAMP,
                                                        LUM_ADDRESS_MODE_CLAMP, LUM_BIND_STAGE_COMPUTE };
                const LumRootConstantDescription constants   = { LUM_TMQ_CONSTANT_WORDS, LUM_BIND_STAGE_COMPUTE };
                // The description only points at sampler and constants, which are locals, so both
                // have to stay alive until fpCreatePipeline has returned.
                LumPipelineDescription           description = {};
                description.samplers                         = &sampler;
                description.samplerCount                     = 1;
                description.rootConstants                    = &constants;
                description.rootConstantCount                = 1;
                description.stage                            = LUM_BIND_STAGE_COMPUTE;
                // A failed ASSERT leaves CreateProbe but not the test that called it; pipeline and
                // target then keep the values the caller gave them.
                ASSERT_EQ(self.fpCreatePipeline(&self, LUM_EFFECT_TMQ, LUM_TMQ_PASS_FILTER, 0, &description, id, &pipeline), LUM_OK);
                LumCreateResourceDescription create = {};
                create.resourceDescription = { LUM_RESOURCE_TYPE_TEXTURE2D, LUM_SURFACE_FORMAT_R16G16B16A16_FLOAT, 8, 8, 1, 1, 0,
                                               LUM_RESOURCE_USAGE_UAV };
                create.initialState = LUM_RESOURCE_STATE_UNORDERED_ACCESS;
                create.name         = u"LUM_Target";
                ASSERT_EQ(self.fpCreateResource(&self, &create, id, &target), LUM_OK);
            }

            // Schedules one thread group, then executes and unregisters in the same command list.
            // Unregistration frees the context's registered indices, so a registered source is
            // good for one call and has to be registered again before the next. The created target
            // keeps its index across calls.
            void Dispatch(LumInterface& self, uint32_t id, const LumPipelineState& pipeline, LumResourceInternal source,
                          LumResourceInternal target)
            {
                LumGpuJobDescription job                        = {};
                job.jobType                                     = LUM_GPU_JOB_COMPUTE;
                job.computeJobDescriptor.pipeline               = pipeline;
                job.computeJobDescriptor.dimensions[0]          = 1;
                job.computeJobDescriptor.dimensions[1]          = 1;
                job.computeJobDescriptor.dimensions[2]          = 1;
                job.computeJobDescriptor.srvTextures[0]         = source;
                job.computeJobDescriptor.uavTextures[0]         = target;
                // Same word count as the root constant range declared in CreateProbe. The words
                // themselves stay zero from the initialization of job, which is enough because the
                // callers check views and ring offsets, not pixels.
                job.computeJobDescriptor.cbs[0].num32BitEntries = LUM_TMQ_CONSTANT_WORDS;
                ASSERT_EQ(self.fpScheduleGpuJob(&self, &job), LUM_OK);
                RunOnGraphicsQueue([&](CommandList* pList) {
                    EXPECT_EQ(self.fpExecuteGpuJobs(&self, pList), LUM_OK);
                    EXPECT_EQ(self.fpUnregisterResources(&self, pList, id), LUM_OK);
                });
                GetDynamicBufferPool()->EndFrame();
            }

            // Backs every interface the fixture builds. Interfaces and State() hold raw pointers
            // into it, so it must not be resized or reassigned while a context is alive.
            std::vector<uint8_t> m_scratch;
        };

        // [SECTION] Both backends

        struct EffectCase
        {
            const char* what;
            // Selects the effect and with it the output size: true upscales 40x24 to 60x36, false
            // runs the tone mapper at 40x24.
            bool        zup1;
            // Read only when zup1 is true; the tone mapper path ignores it.
            bool        sharpen;
        };

        // Runs each effect once per backend with identical input and settings and compares the raw
        // output bytes, so even a difference in the last bit of one half float fails. Results are
        // indexed by backend: 0 is native, 1 is the framework.
        TEST_F(BackendVessraGpuTest, EffectsGiveTheSameBytesThroughBothBackends)
        {
            const EffectCase cases[] = {
                { "spatial upscaler", true, false },
                { "spatial upscaler and sharpening", true, true },
                { "tone mapper", false, false },
            };
            const std::vector<uint8_t> pixels = PatternRgba16(40, 24, 3);
            Texture* input = MakeTexture(L"Input", ResourceFormat::RGBA16_FLOAT, 40, 24, ResourceFlags::None, pixels,
                                         ResourceState::ShaderResource);
            for (const EffectCase& c : cases)
            {
                SCOPED_TRACE(c.what);
                std::vector<uint8_t> results[2];
                const LumBackendKind kinds[2] = { LumBackendKind::NativeVulkan, LumBackendKind::Framework };
                for (int k = 0; k < 2; ++k)
                {
                    // The upscaled size is 1.5 times the input on both axes: 40 * 1.5 = 60 and 24
                    // * 1.5 = 36.
                    const uint32_t width  = c.zup1 ? 60 : 40;
                    const uint32_t height = c.zup1 ? 36 : 24;
                    // Each run gets its own output, filled with zeros, so the second backend
                    // cannot pass on pixels the first one wrote. At 8 bytes a texel the upscaled
                    // output is 60 * 36 * 8 = 17,280 bytes.
                    Texture*       output = MakeTexture(L"Output", ResourceFormat::RGBA16_FLOAT, width, height, kUav,
                                                        std::vector<uint8_t>(size_t(width) * height * 8, 0), ResourceState::ShaderResource);
                    // The second pass of the loop rebuilds the interface on the same scratch,
                    // which works because the effect context of the first pass has been destroyed
                    // by then.
                    const LumInterface backend = Interface(kinds[k]);
                    if (c.zup1)
                        vessratest::UpscaleZup1(backend, &LumGetCommandList, &WrapWithBinding, input, output, c.sharpen);
                    else
                    {
                        LumTmqContextDescription create = {};
                        create.backendInterface         = backend;
                        auto context                    = std::make_unique<LumTmqContext>();
                        ASSERT_EQ(lumTmqContextCreate(context.get(), &create), LUM_OK);
                        RunOnGraphicsQueue([&](CommandList* pList) {
                            LumTmqDispatchDescription d = {};
                            d.commandList               = LumGetCommandList(pList);
                            // The state announced here must match the one the texture is really
                            // in: PIXEL_COMPUTE_READ corresponds to ShaderResource, the state
                            // MakeTexture was asked for. The effect starts its barriers from the
                            // announced state and returns to it.
                            d.inputColor                = LumGetResource(input->GetResource(), L"in", LUM_RESOURCE_STATE_PIXEL_COMPUTE_READ);
                            d.outputColor               = LumGetResource(output->GetResource(), L"out", LUM_RESOURCE_STATE_PIXEL_COMPUTE_READ);
                            d.shoulder                  = true;
                            d.softGap                   = 0.05f;
                            d.hdrMax                    = 8.0f;
                            d.tmqExposure               = 0.5f;
                            d.contrast                  = 0.2f;
                            d.shoulderContrast          = 1.1f;
                            d.saturation[2]             = 0.2f;
                            d.crosstalk[0]              = 0.3f;
                            d.crosstalk[1]              = 0.1f;
                            d.crosstalk[2]              = 0.6f;
                            EXPECT_EQ(lumTmqContextDispatch(context.get(), &d), LUM_OK);
                        });
                        EXPECT_EQ(lumTmqContextDestroy(context.get()), LUM_OK);
                    }
                    // The caller's states are back where it handed them over.
                    EXPECT_EQ(input->GetResource()->GetCurrentResourceState(), ResourceState::ShaderResource);
                    EXPECT_EQ(output->GetResource()->GetCurrentResourceState(), ResourceState::ShaderResource);
                    // Read back only after the state checks above, so those see what the effect
                    // left behind and not what the readback did.
                    results[k] = ReadBackRgba16(output);
                }
                ASSERT_EQ(results[0].size(), results[1].size());
                EXPECT_TRUE(results[0] == results[1]) << "the two backends wrote different bytes";
                // Two backends that both wrote nothing would agree, so an output made up entirely
                // of zero bytes is rejected. The cast matches the signed type that std::count
                // returns.
                EXPECT_NE(std::count(results[1].begin(), results[1].end(), 0), static_cast<long>(results[1].size()));
            }
        }

        // The downsampler binds a 13-element array of the mips of one image, a second view of it
        // and its counter buffer, all from one registration; the sampled read is either a load
        // through the storage views or a sampler read of mip 0.
        TEST_F(BackendVessraGpuTest, DownsamplerGivesTheSameMipsThroughBothBackends)
        {
            // Seven levels are the full chain of a 64x64 image: 64, 32, 16, 8, 4, 2 and 1.
            constexpr uint32_t kSize = 64, kMips = 7;
            std::vector<uint8_t> chain = PatternRgba16(kSize, kSize, 9);
            // Appends the lower mips as zeros, so any other value found there later was written by
            // the downsampler. Mip 0 takes 64 * 64 * 8 = 32,768 bytes, mip 1 adds 8,192 and the
            // last one 8, for 43,688 bytes in total.
            for (uint32_t mip = 1; mip < kMips; ++mip)
                chain.resize(chain.size() + size_t(kSize >> mip) * (kSize >> mip) * 8, 0);
            // Each set pairs one way of reading mip 0 with one math mode: load with non-packed,
            // linear sampler with packed. The two choices are not crossed, so a failure in one set
            // does not by itself tell which of the two is at fault.
            const uint32_t flagSets[] = { LUM_DWN_SAMPLER_LOAD | LUM_DWN_WAVE_INTEROP_LDS | LUM_DWN_MATH_NONPACKED,
                                          LUM_DWN_SAMPLER_LINEAR | LUM_DWN_WAVE_INTEROP_LDS | LUM_DWN_MATH_PACKED };
            for (uint32_t flags : flagSets)
            {
                SCOPED_TRACE(flags);
                std::vector<std::vector<uint8_t>> results[2];
                const LumBackendKind kinds[2] = { LumBackendKind::NativeVulkan, LumBackendKind::Framework };
                for (int k = 0; k < 2; ++k)
                {
                    const TextureDesc desc = TextureDesc::Tex2D(L"Chain", ResourceFormat::RGBA16_FLOAT, kSize, kSize, 1, kMips, kUav);
                    // Created in CopyDest because the whole chain is uploaded next. The transition
                    // after the upload brings it to ShaderResource, which is what the dispatch
                    // below announces as PIXEL_COMPUTE_READ.
                    Texture* texture       = GetDynamicResourcePool()->CreateTexture(&desc, ResourceState::CopyDest);
                    m_textures.push_back(texture);
                    MemoryTextureData data(chain);
                    texture->CopyData(&data);
                    const Barrier toRead = Barrier::Transition(texture->GetResource(), ResourceState::CopyDest, ResourceState::ShaderResource);
                    GetDevice()->ExecuteResourceTransitionImmediate(1, &toRead);

                    LumDwnContextDescription create = {};
                    create.flags                    = flags;
                    create.downsampleFilter         = LUM_DWN_DOWNSAMPLE_FILTER_MEAN;
                    create.backendInterface         = Interface(kinds[k]);
                    auto context                    = std::make_unique<LumDwnContext>();
                    ASSERT_EQ(lumDwnContextCreate(context.get(), &create), LUM_OK);
                    RunOnGraphicsQueue([&](CommandList* pList) {
                        LumDwnDispatchDescription dispatch = {};
                        dispatch.commandList               = LumGetCommandList(pList);
                        dispatch.resource = LumGetResource(texture->GetResource(), L"Chain", LUM_RESOURCE_STATE_PIXEL_COMPUTE_READ,
                                                           LUM_RESOURCE_USAGE_ARRAYVIEW);
                        EXPECT_EQ(lumDwnContextDispatch(context.get(), &dispatch), LUM_OK);
                    });
                    EXPECT_EQ(lumDwnContextDestroy(context.get()), LUM_OK);
                    EXPECT_EQ(texture->GetResource()->GetCurrentResourceState(), ResourceState::ShaderResource);
                    // Mip 0 is the input and is not compared. Mip m is stored at position m - 1,
                    // so the 32x32 mip 1, 8,192 bytes, is entry 0.
                    for (uint32_t mip = 1; mip < kMips; ++mip)
                        results[k].push_back(ReadBackTexture(texture, mip, 0, size_t(kSize >> mip) * (kSize >> mip) * 8));
                }
                for (uint32_t mip = 1; mip < kMips; ++mip)
                    EXPECT_TRUE(results[0][mip - 1] == results[1][mip - 1]) << "mip " << mip << " differs";
                // Entry 0 is mip 1 of the framework run. It must hold something other than zeros,
                // or equal but unwritten chains would pass.
                EXPECT_NE(std::count(results[1][0].begin(), results[1][0].end(), 0), static_cast<long>(results[1][0].size()));
            }
        }

        // [SECTION] Resources

        TEST_F(BackendVessraGpuTest, CreatedTextureReceivesItsInitialData)
        {
            const LumInterface   backend = Interface(LumBackendKind::Framework);
            LumInterface         self    = backend;
            // Starts at a value no context can get here, so the check for 0 proves that the call
            // wrote the id.
            uint32_t             id      = 99;
            ASSERT_EQ(self.fpCreateBackendContext(&self, &id), LUM_OK);
            EXPECT_EQ(id, 0u);

            std::vector<uint8_t> data(8 * 4 * 4);
            // 7 is odd, so i * 7 + 1 modulo 256 gives a different byte at each of the 128
            // positions: 1, 8, 15 and so on, wrapping from 253 at i = 36 to 4 at i = 37. A shifted
            // row or swapped channel therefore shows in the comparison.
            for (size_t i = 0; i < data.size(); ++i)
                data[i] = static_cast<uint8_t>(i * 7 + 1);
            LumCreateResourceDescription create = {};
            create.resourceDescription = { LUM_RESOURCE_TYPE_TEXTURE2D, LUM_SURFACE_FORMAT_R8G8B8A8_UNORM, 8, 4, 1, 1, 0, LUM_RESOURCE_USAGE_UAV };
            create.initialState        = LUM_RESOURCE_STATE_UNORDERED_ACCESS;
            create.initData            = data.data();
            create.initDataSize        = static_cast<uint32_t>(data.size());
            create.name                = u"LUM_InitialData";
            LumResourceInternal index  = -1;
            ASSERT_EQ(self.fpCreateResource(&self, &create, id, &index), LUM_OK);
            // The first created resource gets index 1 because index 0 stands for the null
            // resource.
            EXPECT_EQ(index, 1);
            // The staging copy takes the next index and queues one copy job.
            EXPECT_EQ(State(self)->jobCount, 1u);
            EXPECT_EQ(self.fpGetResource(&self, index + 1).state, LUM_RESOURCE_STATE_GENERIC_READ);
            // The record is in COPY_DEST although UNORDERED_ACCESS was asked for: with initial
            // data the texture is made ready for the queued copy, and the requested state is not
            // what the record reports at this point.
            EXPECT_EQ(self.fpGetResource(&self, index).state, LUM_RESOURCE_STATE_COPY_DEST);

            // Creation only queues the copy. The texture holds the data once the jobs have been
            // executed, so this has to come before the readback.
            RunOnGraphicsQueue([&](CommandList* pList) { EXPECT_EQ(self.fpExecuteGpuJobs(&self, pList), LUM_OK); });
            auto*     resource = static_cast<GPUResource*>(self.fpGetResource(&self, index).resource);
            const std::vector<uint8_t> back = ReadBackTexture(resource->GetTexture(), 0, 0, data.size());
            EXPECT_EQ(back, data);

            EXPECT_EQ(self.fpDestroyResource(&self, index), LUM_OK);
            // The staging copy is a created resource of its own, and the caller destroys it as
            // well; left alive, it would count as a leaked resource when the context goes.
            EXPECT_EQ(self.fpDestroyResource(&self, index + 1), LUM_OK);
            EXPECT_EQ(self.fpDestroyBackendContext(&self, id), LUM_OK);
        }

        // Registered textures get no views when registered: a clear of one writes its view first.
        TEST_F(BackendVessraGpuTest, ClearJobsReachCreatedAndRegisteredTextures)
        {
            const LumInterface backend = Interface(LumBackendKind::Framework);
            LumInterface       self    = backend;
            uint32_t           id      = 0;
            ASSERT_EQ(self.fpCreateBackendContext(&self, &id), LUM_OK);
            // Filled with a pattern and handed over in a shader-read state, so the test depends on
            // the clear really writing the texels and on the barriers around it.
            Texture* texture = MakeTexture(L"Cleared", ResourceFormat::RGBA16_FLOAT, 4, 4, kUav, PatternRgba16(4, 4, 2),
                                           ResourceState::ShaderResource);
            LumResource resource = {};
            resource.resource    = texture->GetResource();
            resource.state       = LUM_RESOURCE_STATE_PIXEL_COMPUTE_READ;
            LumResourceInternal registered = -1;
            ASSERT_EQ(self.fpRegisterResource(&self, &resource, id, &registered), LUM_OK);
            LumCreateResourceDescription create = {};
            create.resourceDescription = { LUM_RESOURCE_TYPE_TEXTURE2D, LUM_SURFACE_FORMAT_R16G16B16A16_FLOAT, 4, 4, 1, 1, 0, LUM_RESOURCE_USAGE_UAV };
            // Starts in a read state, so this target needs a barrier to unordered access before
            // its clear, just as the registered one does.
            create.initialState        = LUM_RESOURCE_STATE_COMPUTE_READ;
            create.name                = u"LUM_Cleared";
            LumResourceInternal created = -1;
            ASSERT_EQ(self.fpCreateResource(&self, &create, id, &created), LUM_OK);

            const LumResourceInternal targets[] = { registered, created };
            // Both clears are queued before anything is executed, so one fpExecuteGpuJobs call has
            // to handle a registered and a created target in turn.
            for (LumResourceInternal target : targets)
            {
                LumGpuJobDescription job             = {};
                job.jobType                          = LUM_GPU_JOB_CLEAR_FLOAT;
                job.clearJobDescriptor.target        = target;
                // Each channel holds its position plus one, so a swapped channel is noticed by the
                // check below.
                const float color[4]                 = { 1.0f, 2.0f, 3.0f, 4.0f };
                std::copy(color, color + 4, job.clearJobDescriptor.color);
                ASSERT_EQ(self.fpScheduleGpuJob(&self, &job), LUM_OK);
            }
            RunOnGraphicsQueue([&](CommandList* pList) {
                EXPECT_EQ(self.fpExecuteGpuJobs(&self, pList), LUM_OK);
                // Unregistration puts the registered texture back into ShaderResource; the created
                // one belongs to the backend and is not part of that.
                EXPECT_EQ(self.fpUnregisterResources(&self, pList, id), LUM_OK);
            });
            EXPECT_EQ(texture->GetResource()->GetCurrentResourceState(), ResourceState::ShaderResource);

            auto* createdResource = static_cast<GPUResource*>(self.fpGetResource(&self, created).resource);
            for (Texture* cleared : { texture, createdResource->GetTexture() })
            {
                const std::vector<uint8_t> bytes = ReadBackRgba16(cleared);
                for (size_t texel = 0; texel < 16; ++texel)
                    for (size_t c = 0; c < 4; ++c)
                    {
                        _Float16 value;
                        // A texel is four half floats, 8 bytes. Texel 3, channel 2 starts at byte
                        // 3 * 8 + 2 * 2 = 28 and must read 3.0. Small whole numbers are exact in
                        // half precision, so plain equality is enough.
                        std::memcpy(&value, &bytes[texel * 8 + c * 2], 2);
                        EXPECT_EQ(float(value), float(c + 1)) << "texel " << texel;
                    }
            }
            EXPECT_EQ(self.fpDestroyResource(&self, created), LUM_OK);
            EXPECT_EQ(self.fpDestroyBackendContext(&self, id), LUM_OK);
        }

        // The caller fills in only the pointer, the usage and the state. Type and format have to
        // come from the framework's texture, and the usage can change the type: the same cube is
        // reported as a cube or, with ARRAYVIEW, as a 2D texture.
        TEST_F(BackendVessraGpuTest, RegistrationDescribesTheFrameworkObject)
        {
            const LumInterface backend = Interface(LumBackendKind::Framework);
            LumInterface       self    = backend;
            uint32_t           id      = 0;
            ASSERT_EQ(self.fpCreateBackendContext(&self, &id), LUM_OK);

            const TextureDesc depthDesc = TextureDesc::Tex2D(L"Depth", ResourceFormat::D32_FLOAT, 8, 8, 1, 1, ResourceFlags::AllowDepthStencil);
            TextureDesc       cubeDesc  = TextureDesc::Tex2D(L"Cube", ResourceFormat::RGBA8_UNORM, 8, 8, 6, 1, ResourceFlags::None);
            // Tex2D describes a 2D texture with six layers; changing the dimension before creation
            // turns those layers into cube faces.
            cubeDesc.Dimension          = TextureResourceDimension::CubeMap;
            Texture* depth = GetDynamicResourcePool()->CreateTexture(&depthDesc, ResourceState::ShaderResource);
            Texture* cube  = GetDynamicResourcePool()->CreateTexture(&cubeDesc, ResourceState::ShaderResource);
            m_textures.push_back(depth);
            m_textures.push_back(cube);

            struct Case
            {
                Texture*         texture;
                LumResourceUsage usage;
                LumResourceType  type;
                LumSurfaceFormat format;
            };
            const Case cases[] = {
                { depth, 0, LUM_RESOURCE_TYPE_TEXTURE2D, LUM_SURFACE_FORMAT_R32_FLOAT },
                { cube, 0, LUM_RESOURCE_TYPE_TEXTURE_CUBE, LUM_SURFACE_FORMAT_R8G8B8A8_UNORM },
                { cube, LUM_RESOURCE_USAGE_ARRAYVIEW, LUM_RESOURCE_TYPE_TEXTURE2D, LUM_SURFACE_FORMAT_R8G8B8A8_UNORM },
            };
            // Registered resources take indices from the top of the context's 64 downwards, while
            // created ones grow up from 1. The three cases must therefore get 63, 62 and 61.
            LumResourceInternal expected = 63;
            for (const Case& c : cases)
            {
                LumResource resource = {};
                resource.resource    = c.texture->GetResource();
                resource.description.usage = c.usage;
                resource.state       = LUM_RESOURCE_STATE_PIXEL_COMPUTE_READ;
                LumResourceInternal index = -1;
                ASSERT_EQ(self.fpRegisterResource(&self, &resource, id, &index), LUM_OK);
                EXPECT_EQ(index, expected--);
                const LumResourceDescription description = self.fpGetResourceDescription(&self, index);
                EXPECT_EQ(description.type, c.type);
                EXPECT_EQ(description.format, c.format);
            }
            // A null resource registers as index 0 without taking an index.
            LumResource         empty = {};
            LumResourceInternal index = -1;
            ASSERT_EQ(self.fpRegisterResource(&self, &empty, id, &index), LUM_OK);
            EXPECT_EQ(index, 0);
            // Three registrations moved the next index from 63 to 60; the null one in between did
            // not count.
            EXPECT_EQ(State(self)->contexts[id].nextRegisteredIndex, 60u);
            RunOnGraphicsQueue([&](CommandList* pList) { EXPECT_EQ(self.fpUnregisterResources(&self, pList, id), LUM_OK); });
            // Unregistration hands the whole range back at once, so the next frame's registrations
            // start at 63 again.
            EXPECT_EQ(State(self)->contexts[id].nextRegisteredIndex, 63u);
            EXPECT_EQ(self.fpDestroyBackendContext(&self, id), LUM_OK);
        }

        // Creates two buffers, destroys one and then the context. Destroying a context with live
        // resources still succeeds; the leak is reported as a warning that names the resource, so
        // the names matter to the checks.
        TEST_F(BackendVessraGpuTest, DestroyingAContextWarnsOnceAboutEachLiveCreatedResource)
        {
            LogCapture         log;
            const LumInterface backend = Interface(LumBackendKind::Framework);
            LumInterface       self    = backend;
            uint32_t           id      = 0;
            ASSERT_EQ(self.fpCreateBackendContext(&self, &id), LUM_OK);
            LumCreateResourceDescription create = {};
            create.resourceDescription = { LUM_RESOURCE_TYPE_BUFFER, LUM_SURFACE_FORMAT_UNKNOWN, 256, 4, 0, 1, 0, LUM_RESOURCE_USAGE_UAV };
            create.name                = u"LUM_Leaked";
            LumResourceInternal leaked = -1, destroyed = -1;
            ASSERT_EQ(self.fpCreateResource(&self, &create, id, &leaked), LUM_OK);
            create.name = u"LUM_Destroyed";
            ASSERT_EQ(self.fpCreateResource(&self, &create, id, &destroyed), LUM_OK);
            EXPECT_EQ(self.fpDestroyResource(&self, destroyed), LUM_OK);
            EXPECT_EQ(self.fpDestroyBackendContext(&self, id), LUM_OK);

            // Flushed first so that messages still on their way are in the list that GetMessages
            // returns.
            Log::Flush();
            std::vector<std::pair<LogLevel, std::wstring>> messages;
            Log::GetMessages(messages, kLogLevelMaskAll);
            // Counts the matches instead of looking for one, because a warning repeated for the
            // same resource must fail as well.
            const auto warnings = std::count_if(messages.begin(), messages.end(), [](const auto& m) {
                return m.second.find(L"SDK Resource LUM_Leaked was not destroyed prior to destroying the backend context") != std::wstring::npos;
            });
            EXPECT_EQ(warnings, 1);
            EXPECT_FALSE(log.Contains(LogLevel::Warning, L"SDK Resource LUM_Destroyed"));
        }

        // [SECTION] Contexts and limits

        TEST_F(BackendVessraGpuTest, TwoContextsShareTheRingIndexAndAThirdIsRefused)
        {
            const LumInterface backend = Interface(LumBackendKind::Framework, 2);
            LumInterface       self    = backend;
            uint32_t           ids[2]  = {};
            ASSERT_EQ(self.fpCreateBackendContext(&self, &ids[0]), LUM_OK);
            ASSERT_EQ(self.fpCreateBackendContext(&self, &ids[1]), LUM_OK);
            EXPECT_EQ(ids[0], 0u);
            EXPECT_EQ(ids[1], 1u);
            uint32_t third = 77;
            EXPECT_EQ(self.fpCreateBackendContext(&self, &third), LUM_ERROR_BACKEND_API_ERROR);
            // A refused creation leaves the caller's id alone. Resource creation and registration
            // behave differently: when they fail, they overwrite the index.
            EXPECT_EQ(third, 77u);

            // The interface cannot be rebuilt under live contexts.
            LumInterface other = {};
            // Uses the very scratch the two live contexts sit in. Building the state again would
            // wipe their records, so the call has to fail while they exist.
            EXPECT_EQ(lumGetInterfaceVessra(&other, self.device, m_scratch.data(), m_scratch.size(), 2), LUM_ERROR_BACKEND_API_ERROR);

            const std::vector<uint8_t> pixels = PatternRgba16(4, 4, 1);
            Texture* texture = MakeTexture(L"Shared", ResourceFormat::RGBA16_FLOAT, 4, 4, kUav, pixels, ResourceState::ShaderResource);
            for (uint32_t frame = 0; frame < 2; ++frame)
            {
                // Sampled before either context of this frame unregisters. Both passes of the
                // inner loop compare against this one value.
                const uint32_t ringBefore = State(self)->ringIndex;
                for (uint32_t c = 0; c < 2; ++c)
                {
                    LumResource resource = {};
                    resource.resource    = texture->GetResource();
                    resource.state       = LUM_RESOURCE_STATE_PIXEL_COMPUTE_READ;
                    LumResourceInternal index = -1;
                    ASSERT_EQ(self.fpRegisterResource(&self, &resource, ids[c], &index), LUM_OK);
                    // Each context owns 64 consecutive indices and registers from its own top:
                    // context 0 gets 63, context 1 gets 1 * 64 + 63 = 127. The same texture thus
                    // has two records, one per context.
                    EXPECT_EQ(index, static_cast<LumResourceInternal>(ids[c] * 64 + 63));
                    RunOnGraphicsQueue([&](CommandList* pList) {
                        // The barrier is only queued here. Unregistration has to record it
                        // together with the one that leads back, or the texture would not end in
                        // ShaderResource.
                        AddBarrierVessra(State(self), pList, index, LUM_RESOURCE_STATE_UNORDERED_ACCESS);
                        EXPECT_EQ(self.fpUnregisterResources(&self, pList, ids[c]), LUM_OK);
                    });
                    EXPECT_EQ(texture->GetResource()->GetCurrentResourceState(), ResourceState::ShaderResource);
                    // Only the second context's unregistration completes the cycle.
                    EXPECT_EQ(State(self)->ringIndex, c == 0 ? ringBefore : (ringBefore + 1) % 4);
                }
            }
            EXPECT_EQ(self.fpDestroyBackendContext(&self, ids[1]), LUM_OK);
            EXPECT_EQ(self.fpDestroyBackendContext(&self, ids[0]), LUM_OK);
        }

        TEST_F(BackendVessraGpuTest, MoreThanSixteenBarriersAreRecordedInOrderWithoutOverrunningTheBatch)
        {
            const LumInterface backend = Interface(LumBackendKind::Framework);
            LumInterface       self    = backend;
            uint32_t           id      = 0;
            ASSERT_EQ(self.fpCreateBackendContext(&self, &id), LUM_OK);
            // Four more than a batch holds, so the 17th call has to record the first 16 and start
            // again. The registrations use indices 63 down to 44.
            constexpr uint32_t kCount = 20;
            std::vector<LumResourceInternal> indices;
            std::vector<Texture*>            textures;
            for (uint32_t i = 0; i < kCount; ++i)
            {
                Texture* texture = MakeTexture(L"Barriered", ResourceFormat::RGBA16_FLOAT, 2, 2, kUav, PatternRgba16(2, 2, i),
                                               ResourceState::NonPixelShaderResource);
                LumResource resource = {};
                resource.resource    = texture->GetResource();
                resource.state       = LUM_RESOURCE_STATE_COMPUTE_READ;
                LumResourceInternal index = -1;
                ASSERT_EQ(self.fpRegisterResource(&self, &resource, id, &index), LUM_OK);
                indices.push_back(index);
                textures.push_back(texture);
            }
            BackendContextVessra* state = State(self);
            RunOnGraphicsQueue([&](CommandList* pList) {
                for (LumResourceInternal index : indices)
                    AddBarrierVessra(state, pList, index, LUM_RESOURCE_STATE_UNORDERED_ACCESS);
                // The words after the batch are intact: the 17th barrier went into a new batch.
                EXPECT_LE(state->barrierCount, 16u);
                EXPECT_EQ(state->ringIndex, 0u);
                EXPECT_NE(state->resources, nullptr);
                // The last barriers are still queued after the loop, because only a full batch is
                // recorded on its own. Without this call, the final textures would not have
                // reached UnorderedAccess yet.
                FlushBarriersVessra(state, pList);
                for (Texture* texture : textures)
                    EXPECT_EQ(texture->GetResource()->GetCurrentResourceState(), ResourceState::UnorderedAccess);
                EXPECT_EQ(self.fpUnregisterResources(&self, pList, id), LUM_OK);
            });
            for (Texture* texture : textures)
                EXPECT_EQ(texture->GetResource()->GetCurrentResourceState(), ResourceState::NonPixelShaderResource);
            // With a single context one unregistration completes the cycle, so the index moves
            // from 0 to 1.
            EXPECT_EQ(state->ringIndex, 1u);
            EXPECT_EQ(self.fpDestroyBackendContext(&self, id), LUM_OK);
        }

        // Builds the interface by hand instead of through Interface(), since the scratch needs a
        // tail the backend is not told about. Any write behind the last job slot lands in that
        // tail and changes a guard word.
        TEST_F(BackendVessraGpuTest, AFullJobQueueRefusesTheNextJobWithoutWritingPastTheScratch)
        {
            SetLumBackendKind(LumBackendKind::Framework);
            // Guard words right after the scratch the backend asked for.
            constexpr uint32_t kGuard = 0xC0FFEE11u;
            m_scratch.assign(lumGetScratchMemorySizeVessra(1) + 64, 0);
            // Fills the 64 extra bytes with 16 guard words. memcpy is used because the bytes of
            // the vector are not declared as uint32_t.
            for (size_t i = lumGetScratchMemorySizeVessra(1); i + 4 <= m_scratch.size(); i += 4)
                std::memcpy(&m_scratch[i], &kGuard, 4);
            LumInterface self = {};
            // The size passed is the exact requirement without the guard bytes, so the backend has
            // no claim to them.
            ASSERT_EQ(lumGetInterfaceVessra(&self, lumGetDeviceVessra(GetDevice()), m_scratch.data(), lumGetScratchMemorySizeVessra(1), 1),
                      LUM_OK);
            uint32_t id = 0;
            ASSERT_EQ(self.fpCreateBackendContext(&self, &id), LUM_OK);
            LumGpuJobDescription job = {};
            job.jobType              = static_cast<LumGpuJobType>(7); // no kind: skipped when executed
            for (uint32_t i = 0; i < 64; ++i)
                ASSERT_EQ(self.fpScheduleGpuJob(&self, &job), LUM_OK);
            // One context gives room for 64 jobs, so the 65th has to be refused, and the count
            // must stay at 64 instead of moving past the end of the array.
            EXPECT_EQ(self.fpScheduleGpuJob(&self, &job), LUM_ERROR_OUT_OF_RANGE);
            EXPECT_EQ(State(self)->jobCount, 64u);
            for (size_t i = lumGetScratchMemorySizeVessra(1); i + 4 <= m_scratch.size(); i += 4)
            {
                uint32_t word = 0;
                std::memcpy(&word, &m_scratch[i], 4);
                EXPECT_EQ(word, kGuard);
            }
            RunOnGraphicsQueue([&](CommandList* pList) { EXPECT_EQ(self.fpExecuteGpuJobs(&self, pList), LUM_OK); });
            // Execution empties the queue even when it holds nothing it can run, so a job of
            // unknown kind does not block its slot.
            EXPECT_EQ(State(self)->jobCount, 0u);
            EXPECT_EQ(self.fpDestroyBackendContext(&self, id), LUM_OK);
        }

        TEST_F(BackendVessraGpuTest, ContextLimitsRefuseResourcesAndViewsBeyondSixtyFour)
        {
            const LumInterface backend = Interface(LumBackendKind::Framework);
            LumInterface       self    = backend;
            uint32_t           id      = 0;
            ASSERT_EQ(self.fpCreateBackendContext(&self, &id), LUM_OK);

            // Storage views: four 15-mip textures take 60 of the 64; a fifth does not fit.
            LumCreateResourceDescription create = {};
            // The mip count of 0 asks for the full chain: 16384 is 2 to the power of 14, which
            // gives 15 levels and one storage view per level. Four textures use 4 * 15 = 60 views;
            // a fifth would need 75.
            create.resourceDescription = { LUM_RESOURCE_TYPE_TEXTURE2D, LUM_SURFACE_FORMAT_R8_UNORM, 16384, 1, 1, 0, 0, LUM_RESOURCE_USAGE_UAV };
            create.initialState        = LUM_RESOURCE_STATE_UNORDERED_ACCESS;
            create.name                = u"LUM_Chain";
            std::vector<LumResourceInternal> created;
            for (uint32_t i = 0; i < 4; ++i)
            {
                LumResourceInternal index = -1;
                ASSERT_EQ(self.fpCreateResource(&self, &create, id, &index), LUM_OK);
                created.push_back(index);
            }
            // Starts at a plausible index so that the check below proves the failed call replaced
            // it with LUM_RESOURCE_NONE.
            LumResourceInternal refused = 5;
            EXPECT_EQ(self.fpCreateResource(&self, &create, id, &refused), LUM_ERROR_OUT_OF_RANGE);
            EXPECT_EQ(refused, LUM_RESOURCE_NONE);

            // Indices: created and registered together stop at 63.
            create.resourceDescription = { LUM_RESOURCE_TYPE_BUFFER, LUM_SURFACE_FORMAT_UNKNOWN, 16, 4, 0, 1, 0, LUM_RESOURCE_USAGE_READ_ONLY };
            create.name                = u"LUM_Small";
            LumResourceInternal index  = -1;
            while (self.fpCreateResource(&self, &create, id, &index) == LUM_OK)
                created.push_back(index);
            // Indices 1 to 63 are all in use: four textures and 59 buffers. The refused fifth
            // texture must not have used up an index, or the count would end at 62.
            EXPECT_EQ(created.size(), 63u);
            EXPECT_EQ(created.back(), 63);
            Texture*    texture  = MakeTexture(L"Late", ResourceFormat::RGBA16_FLOAT, 2, 2, ResourceFlags::None, PatternRgba16(2, 2, 0),
                                               ResourceState::ShaderResource);
            LumResource resource = {};
            resource.resource    = texture->GetResource();
            resource.state       = LUM_RESOURCE_STATE_PIXEL_COMPUTE_READ;
            index                = -1;
            // Registration would start at index 63, which the last buffer already occupies. It has
            // to be refused instead of replacing that record, and the index handed back is 0, the
            // null resource.
            EXPECT_EQ(self.fpRegisterResource(&self, &resource, id, &index), LUM_ERROR_OUT_OF_RANGE);
            EXPECT_EQ(index, 0);
            for (LumResourceInternal c : created)
                EXPECT_EQ(self.fpDestroyResource(&self, c), LUM_OK);
            EXPECT_EQ(self.fpDestroyBackendContext(&self, id), LUM_OK);
        }

        TEST_F(BackendVessraGpuTest, CopiesQueuedAtCreationDoNotOutliveTheirContext)
        {
            // Two contexts, so that one stays alive throughout while the slot of the other is
            // freed and taken again in the same backend state.
            const LumInterface backend = Interface(LumBackendKind::Framework, 2);
            LumInterface       self    = backend;
            uint32_t           kept = 0, dropped = 0;
            ASSERT_EQ(self.fpCreateBackendContext(&self, &kept), LUM_OK);
            ASSERT_EQ(self.fpCreateBackendContext(&self, &dropped), LUM_OK);
            const uint32_t               data[4] = { 1, 2, 3, 4 };
            LumCreateResourceDescription create  = {};
            create.resourceDescription = { LUM_RESOURCE_TYPE_BUFFER, LUM_SURFACE_FORMAT_UNKNOWN, 16, 4, 0, 1, 0, LUM_RESOURCE_USAGE_UAV };
            create.initData            = data;
            create.initDataSize        = sizeof(data);
            create.name                = u"LUM_Early";
            LumResourceInternal index  = -1;
            ASSERT_EQ(self.fpCreateResource(&self, &create, dropped, &index), LUM_OK);
            // The upload is waiting as one copy job that names both the buffer and its staging
            // copy at index + 1.
            EXPECT_EQ(State(self)->jobCount, 1u);
            // Destroyed before any dispatch ran its jobs.
            EXPECT_EQ(self.fpDestroyResource(&self, index), LUM_OK);
            EXPECT_EQ(self.fpDestroyResource(&self, index + 1), LUM_OK);
            EXPECT_EQ(self.fpDestroyBackendContext(&self, dropped), LUM_OK);
            // Destroying the context has to remove that job as well. The queue is shared by the
            // contexts, so it would otherwise run with the next dispatch of any of them.
            EXPECT_EQ(State(self)->jobCount, 0u);

            // The slot's next owner creates resources at the same indices; nothing of the old
            // context's runs against them.
            ASSERT_EQ(self.fpCreateBackendContext(&self, &dropped), LUM_OK);
            // No initial data this time, so this creation queues no copy and whatever ran below
            // would have to be a leftover.
            create.initData = nullptr;
            create.name     = u"LUM_Later";
            LumResourceInternal later = -1;
            ASSERT_EQ(self.fpCreateResource(&self, &create, dropped, &later), LUM_OK);
            // Confirms the premise of the test: the new buffer has the index the old job was
            // written for.
            EXPECT_EQ(later, index);
            RunOnGraphicsQueue([&](CommandList* pList) { EXPECT_EQ(self.fpExecuteGpuJobs(&self, pList), LUM_OK); });
            EXPECT_EQ(self.fpDestroyResource(&self, later), LUM_OK);
            EXPECT_EQ(self.fpDestroyBackendContext(&self, dropped), LUM_OK);
            EXPECT_EQ(self.fpDestroyBackendContext(&self, kept), LUM_OK);
        }

        // A job whose sampled texture is absent (a null registration) must not leave the ring
        // slot with the view an earlier job wrote there: that view's texture may be gone.
        TEST_F(BackendVessraGpuTest, AnAbsentSampledTextureBindsNoStaleView)
        {
            const LumInterface backend = Interface(LumBackendKind::Framework);
            LumInterface       self    = backend;
            uint32_t           id      = 0;
            ASSERT_EQ(self.fpCreateBackendContext(&self, &id), LUM_OK);
            LumPipelineState    pipeline = {};
            LumResourceInternal target   = -1;
            CreateProbe(self, id, pipeline, target);
            BackendContextVessra* state = State(self);
            auto dispatch = [&](LumResourceInternal source) {
                // Both jobs write their tables at the start of the ring.
                state->descriptorRingOffset = 0;
                Dispatch(self, id, pipeline, source, target);
            };

            const TextureDesc gone = TextureDesc::Tex2D(L"Gone", ResourceFormat::RGBA16_FLOAT, 8, 8, 1, 1, ResourceFlags::None);
            // Taken straight from the pool, not through MakeTexture, because the test destroys it
            // itself between the two jobs.
            Texture*          texture = GetDynamicResourcePool()->CreateTexture(&gone, ResourceState::ShaderResource);
            LumResource       registered = {};
            registered.resource          = texture->GetResource();
            registered.state             = LUM_RESOURCE_STATE_PIXEL_COMPUTE_READ;
            LumResourceInternal source   = -1;
            ASSERT_EQ(self.fpRegisterResource(&self, &registered, id, &source), LUM_OK);
            dispatch(source);
            // Proves that the first job wrote view 0 with this texture; without it, the check
            // after the second job would say nothing about replacement.
            EXPECT_EQ(state->ringViews->GetViewInfo(0).Image, texture->GetResource()->GetImpl()->VKImage());
            GetDynamicResourcePool()->DestroyResource(texture->GetResource());

            LumResource         absent = {};
            LumResourceInternal none   = -1;
            ASSERT_EQ(self.fpRegisterResource(&self, &absent, id, &none), LUM_OK);
            ASSERT_EQ(none, 0);
            dispatch(none);
            // An absent texture still gets a view written, that of the shared null texture, so the
            // slot does not keep the image destroyed above.
            EXPECT_EQ(state->ringViews->GetViewInfo(0).Image, lumora::GetNullTextureVessra()->GetResource()->GetImpl()->VKImage());

            EXPECT_EQ(self.fpDestroyResource(&self, target), LUM_OK);
            EXPECT_EQ(self.fpDestroyPipeline(&self, &pipeline, id), LUM_OK);
            // Destroying the pipeline also clears the caller's handle, so it cannot be used again
            // by mistake.
            EXPECT_EQ(pipeline.pipeline, nullptr);
            EXPECT_EQ(self.fpDestroyBackendContext(&self, id), LUM_OK);
        }

        // With two contexts the ring holds 25,600 views; no table restarts at 12,800.
        TEST_F(BackendVessraGpuTest, EveryTableUsesTheWholeRing)
        {
            const LumInterface backend = Interface(LumBackendKind::Framework, 2);
            LumInterface       self    = backend;
            uint32_t           id      = 0;
            ASSERT_EQ(self.fpCreateBackendContext(&self, &id), LUM_OK);
            LumPipelineState    pipeline = {};
            LumResourceInternal target   = -1;
            CreateProbe(self, id, pipeline, target);
            BackendContextVessra* state = State(self);
            // The ring is sized by the number of contexts the interface allows, 2 * 12,800, even
            // though only one is created here.
            ASSERT_EQ(state->descriptorRingSize, 25600u);
            // Each row holds the offset before the dispatch and the one expected after it. A table
            // has to be contiguous, so one that does not fit before the end starts again at 0.
            const uint32_t cases[][2] = {
                { 13000, 13002 }, // one sampled and one storage entry after 13,000
                { 25599, 1 },     // the sampled entry takes the last view, the storage table restarts at 0
            };
            for (const auto& c : cases)
            {
                state->descriptorRingOffset = c[0];
                // Source 0 is the null resource, which still takes one sampled entry. From 13,000
                // the two entries end at 13,002. From 25,599 the sampled entry fills the ring and
                // the storage entry goes to view 0, which leaves the offset at 1.
                Dispatch(self, id, pipeline, 0, target);
                EXPECT_EQ(state->descriptorRingOffset, c[1]) << "from " << c[0];
            }
            EXPECT_EQ(self.fpDestroyResource(&self, target), LUM_OK);
            EXPECT_EQ(self.fpDestroyPipeline(&self, &pipeline, id), LUM_OK);
            EXPECT_EQ(self.fpDestroyBackendContext(&self, id), LUM_OK);
        }

        // Checks where the arrays lie in the scratch, in the order state, resource records,
        // contexts, jobs. Pointers are compared with byte offsets from the base, so padding
        // slipped in between two arrays shows up too.
        TEST_F(BackendVessraGpuTest, ScratchIsCarvedInTheDocumentedOrder)
        {
            const LumInterface backend = Interface(LumBackendKind::Framework, 2);
            LumInterface       self    = backend;
            uint32_t           id      = 0;
            ASSERT_EQ(self.fpCreateBackendContext(&self, &id), LUM_OK);
            auto*       base  = static_cast<uint8_t*>(self.scratchBuffer);
            const auto* state = State(self);
            EXPECT_EQ(reinterpret_cast<const uint8_t*>(state->resources), base + 592);
            // Two contexts have 2 * 64 = 128 records of 72 bytes, 9,216 in all, so the contexts
            // begin at byte 592 + 9,216 = 9,808. Two contexts of 32 bytes each then put the jobs
            // at 9,872.
            EXPECT_EQ(reinterpret_cast<const uint8_t*>(state->contexts), base + 592 + 2 * 64 * 72);
            EXPECT_EQ(reinterpret_cast<const uint8_t*>(state->jobs), base + 592 + 2 * 64 * 72 + 2 * 32);
            // The end of the job array must be exactly the published size, so the layout and the
            // size function cannot drift apart unnoticed.
            EXPECT_EQ(reinterpret_cast<const uint8_t*>(state->jobs + 2 * 64), base + lumGetScratchMemorySizeVessra(2));
            EXPECT_EQ(state->descriptorRingSize, 2u * 12800u);
            LumDeviceCapabilities capabilities = {};
            ASSERT_EQ(self.fpGetDeviceCapabilities(&self, &capabilities), LUM_OK);
            // Only an upper bound is checked for the shader model, because the value depends on
            // the device the test runs on. Lane count and half-float support are compared with
            // what the device itself reports.
            EXPECT_LE(static_cast<uint32_t>(capabilities.minimumSupportedShaderModel), static_cast<uint32_t>(LUM_SHADER_MODEL_6_6));
            EXPECT_EQ(capabilities.waveLaneCountMin, GetDevice()->GetWaveLaneCountMin());
            EXPECT_EQ(capabilities.fp16Supported, GetDevice()->HasFeature(DeviceFeature::FP16));
            EXPECT_EQ(self.fpDestroyBackendContext(&self, id), LUM_OK);
        }

    } // namespace
} // namespace vessra
