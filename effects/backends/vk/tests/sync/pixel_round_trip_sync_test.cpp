// Synchronization validation around an effect job: a pixel pass reads a framework texture, an
// effect job writes it, and a second pixel pass reads it again. The barriers out of and back into
// the caller's pixel-read state must cover the fragment stage, or the validation layer reports a
// write-after-read and a read-after-write hazard. Its own program: synchronization validation is
// chosen when the device is made.

#include "lum_vk.h"

#include "gpu_readback.h"
#include "gpu_test_fixture.h"
#include "sync_validation_environment.h"

#include "render/pipeline_desc.h"
#include "render/pipeline_object.h"
#include "render/parameter_set.h"
#include "render/raster_view.h"
#include "render/root_signature.h"
#include "render/sampler.h"
#include "render/shader_compiler.h"
#include "render/texture.h"
#include "render/vk/command_list_vk.h"
#include "render/vk/device_vk.h"
#include "render/vk/gpu_resource_vk.h"

#include "core/log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

// The validation layer's GPU-assisted mode, which this configuration turns on with the
// synchronization checks, leaks inside the layer, and the layer is unloaded before the leak check
// could name it. The backend's own objects are leak-checked by its main test program.
extern "C" const char* __lsan_default_options()
{
    // LeakSanitizer finds this hook by its unmangled name, so the program needs no call to it.
    return "detect_leaks=0";
}

namespace vessra
{
    namespace
    {
        // Shared by both textures, the viewport, the resource description given to the backend and
        // the readback size, which comes to 32 * 32 * 4 = 4096 bytes.
        constexpr uint32_t kSize = 32;


        // Builds a pipeline with one colour target and no depth, just enough for the pixel stage
        // to sample the input.
        std::unique_ptr<PipelineObject> CreatePixelReadPipeline(RootSignature* signature)
        {
            ShaderBuildDesc vertex;
            vertex.shader         = L"pixel_read_probe.hlsl";
            vertex.entryPoint     = L"VSMain";
            vertex.stage          = ShaderStage::Vertex;
            // Copied from the vertex description so that both stages come from the same shader
            // source; the entry point and stage are then replaced.
            ShaderBuildDesc pixel = vertex;
            pixel.entryPoint      = L"PSMain";
            pixel.stage           = ShaderStage::Pixel;
            PipelineDesc desc;
            desc.AddShaderDesc(vertex);
            desc.AddShaderDesc(pixel);
            desc.SetRootSignature(signature);
            // Has to match the format of the target texture the draws bind; the Unknown depth
            // format goes with the null depth view and the disabled depth test.
            desc.AddRasterFormats({ ResourceFormat::RGBA8_UNORM }, ResourceFormat::Unknown);
            desc.AddPrimitiveTopology(PrimitiveTopologyType::Triangle);
            RasterDesc raster;
            // Without culling, the winding of the triangle cannot make the draw disappear.
            raster.CullingMode = CullMode::None;
            desc.AddRasterStateDescription(&raster);
            desc.AddBlendStates({ BlendDesc{} }, false, false);
            DepthDesc depth;
            depth.DepthEnable      = false;
            depth.DepthWriteEnable = false;
            desc.AddDepthState(&depth);
            return PipelineObject::CreatePipelineObject(L"PixelReadPipeline", desc);
        }
    } // namespace

    TEST(BackendSyncValidation, PixelReadsAroundAnEffectJobAreOrdered)
    {
        // Called for its effect, ahead of everything that uses the device, because the validation
        // settings are fixed at device creation.
        SyncValidationEnvironment::Get("vessra_sync", LUM_SYNC_TEST_SHADER_DIR);
        ASSERT_EQ(InitShaderCompiler(), 0);
        // The problem list belongs to the environment, not to this test, so the final check
        // compares against this count instead of zero.
        const size_t problemsAtStart = SyncValidationEnvironment::Problems().size();

        TextureDesc inputDesc  = TextureDesc::Tex2D(L"EffectInput", ResourceFormat::RGBA16_FLOAT, kSize, kSize, 1, 1,
                                                    ResourceFlags::AllowUnorderedAccess);
        TextureDesc targetDesc = TextureDesc::Tex2D(L"PixelTarget", ResourceFormat::RGBA8_UNORM, kSize, kSize, 1, 1,
                                                    ResourceFlags::AllowRenderTarget);
        // Starts in the shader-read state, which the first draw relies on without a barrier of its
        // own and which is later declared to the backend as the caller's state.
        std::unique_ptr<Texture> input  = Texture::CreateTexture(&inputDesc, ResourceState::ShaderResource);
        std::unique_ptr<Texture> target = Texture::CreateTexture(&targetDesc, ResourceState::ShaderResource);
        const RasterView* view = GetRasterViewAllocator()->RequestRasterView(target.get(), TextureDimension::Texture2D);

        SamplerDesc point;
        point.Filter = FilterFunc::MinMagMipPoint;
        RootSignatureDesc signatureDesc;
        signatureDesc.AddTextureSRVSet(0, ShaderBindStage::Pixel, 1);
        signatureDesc.AddSamplerSet(0, ShaderBindStage::Pixel, 1, &point);
        std::unique_ptr<RootSignature> signature =
            RootSignature::CreateRootSignature(L"PixelReadSignature", signatureDesc);
        std::unique_ptr<PipelineObject> pipeline = CreatePixelReadPipeline(signature.get());
        std::unique_ptr<ParameterSet> set        = ParameterSet::CreateParameterSet(signature.get());
        set->SetTextureSRV(input.get(), TextureDimension::Texture2D, 0);

        DeviceInternal* device             = GetDevice()->GetImpl();
        // The backend is handed the same Vulkan device the framework renders with, so the effect
        // job and the draws can share a command buffer and an image.
        LumVkDeviceDescription description = { device->VKDevice(), device->VKPhysicalDevice(), nullptr };
        LumDevice lumDevice                = lumGetDeviceVK(&description);
        // The size is queried for one context, the same count lumGetInterfaceVK receives. The
        // vector stays in scope until the end of the test, so the memory outlives the last backend
        // call.
        std::vector<uint8_t> scratch(lumGetScratchMemorySizeVK(device->VKPhysicalDevice(), 1));
        LumInterface backend = {};
        ASSERT_EQ(lumGetInterfaceVK(&backend, lumDevice, scratch.data(), scratch.size(), 1), LUM_OK);
        uint32_t context = 0;
        ASSERT_EQ(backend.fpCreateBackendContext(&backend, &context), LUM_OK);

        // Records one complete pass that samples the input. It takes the target from
        // ShaderResource to render target and back again, so each call ends in the state it began
        // in and the lambda can run twice on one list.
        auto drawReadingInput = [&](CommandList* list) {
            Barrier toTarget = Barrier::Transition(target->GetResource(), ResourceState::ShaderResource,
                                                   ResourceState::RenderTargetResource);
            ResourceBarrier(list, 1, &toTarget);
            BeginRaster(list, 1, &view, nullptr, nullptr);
            SetPipelineState(list, pipeline.get());
            SetViewportScissorRect(list, 0, 0, kSize, kSize, 0.0f, 1.0f);
            SetPrimitiveTopology(list, PrimitiveTopology::TriangleList);
            set->Bind(list, pipeline.get());
            // No vertex buffer is bound, so the vertex shader has to produce the three positions
            // by itself.
            DrawInstanced(list, 3, 1, 0, 0);
            EndRaster(list, nullptr);
            // Recorded after EndRaster because an attachment cannot change layout while it is
            // being rendered to.
            Barrier back = Barrier::Transition(target->GetResource(), ResourceState::RenderTargetResource,
                                               ResourceState::ShaderResource);
            ResourceBarrier(list, 1, &back);
        };

        // Both draws and the effect job go into one command list. No submission boundary separates
        // them, so their order on the GPU rests on the recorded barriers alone. A failed ASSERT in
        // this lambda leaves only the lambda, and the checks below still run.
        RunOnGraphicsQueue([&](CommandList* list) {
            drawReadingInput(list);

            LumResource caller = {};
            // A bare VkImage carries no format or size, so the description that follows has to
            // repeat what inputDesc says, including the unordered access the clear needs.
            caller.resource    = input->GetResource()->GetImpl()->VKImage();
            caller.description = {
                LUM_RESOURCE_TYPE_TEXTURE2D, LUM_SURFACE_FORMAT_R16G16B16A16_FLOAT, kSize, kSize, 1, 1, 0,
                LUM_RESOURCE_USAGE_UAV
            };
            // Names the state the texture is really in here. A wrong value would make the
            // backend's barriers start from, and return to, the wrong state.
            caller.state              = LUM_RESOURCE_STATE_PIXEL_COMPUTE_READ;
            LumResourceInternal index = LUM_RESOURCE_NONE;
            ASSERT_EQ(backend.fpRegisterResource(&backend, &caller, context, &index), LUM_OK);
            LumGpuJobDescription job = {};
            job.jobType              = LUM_GPU_JOB_CLEAR_FLOAT;
            // The clear targets the index that registration returned, so registration has to come
            // first. The colour has three different values in red, green and blue, which lets the
            // readback tell the channels apart.
            job.clearJobDescriptor   = { { 0.5f, 0.25f, 1.0f, 1.0f }, index };
            ASSERT_EQ(backend.fpScheduleGpuJob(&backend, &job), LUM_OK);
            const LumCommandList commandList = static_cast<LumCommandList>(list->GetImpl()->VKCmdBuffer());
            ASSERT_EQ(backend.fpExecuteGpuJobs(&backend, commandList), LUM_OK);
            // Takes the command list because the return to the caller's state has to be recorded
            // there, ahead of the second draw.
            ASSERT_EQ(backend.fpUnregisterResources(&backend, commandList, context), LUM_OK);

            drawReadingInput(list);
        });

        // The second draw saw the effect's clear.
        const std::vector<uint8_t> pixels = ReadBackTexture(target.get(), 0, 0, kSize * kSize * 4);
        // The clear colour in 8-bit UNORM: 0.5 * 255 = 127.5 gives 128, 0.25 * 255 = 63.75 gives
        // 64, and 1.0 gives 255. A second draw that read the texture before the clear landed would
        // miss these values.
        EXPECT_EQ(pixels[0], 128);
        EXPECT_EQ(pixels[1], 64);
        EXPECT_EQ(pixels[2], 255);

        EXPECT_EQ(backend.fpDestroyBackendContext(&backend, context), LUM_OK);
        // Flushed before the problem list is copied, so that messages raised by the submitted work
        // are counted, and before the textures and pipeline go out of scope.
        GetDevice()->FlushAllCommandQueues();
        const std::vector<std::wstring> problems = SyncValidationEnvironment::Problems();
        EXPECT_EQ(problems.size(), problemsAtStart) << "see Vessra.log in " << std::filesystem::current_path();
    }

} // namespace vessra
