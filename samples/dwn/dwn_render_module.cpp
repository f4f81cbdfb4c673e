/*
 * Fills the lower mips of a cube map from mip 0 each frame, by raster passes, by compute
 * dispatches or by one dispatch of the effects library, and then draws the mips of a chosen slice
 * as tiles on the colour target. Init sets up the UI and the library's backend and asks for the
 * texture; its arrival builds the views and pipelines and only then marks the module ready, since
 * the frame code uses them unchecked. Between passes the texture rests in the shader-read state,
 * which the multi-pass paths restore after each mip. The library's context serves the single-pass
 * choice alone, and the UI callbacks create, replace and destroy it.
 */
#include "dwn_render_module.h"

#include "lum_bridge.h"
#include "lum_vk.h"

#include "content/content_manager.h"
#include "core/assert.h"
#include "core/framework.h"
#include "core/log.h"
#include "core/profiler.h"
#include "render/barrier.h"
#include "render/command_list.h"
#include "render/device.h"
#include "render/parameter_set.h"
#include "render/pipeline_desc.h"
#include "render/pipeline_object.h"
#include "render/raster_view.h"
#include "render/resource_format.h"
#include "render/root_signature.h"
#include "render/texture.h"
#include "render/vk/command_list_vk.h"
#include "render/vk/device_vk.h"
#include "render/vk/resource_view_vk.h"
#include "rendermodules/render_module_environment.h"

#include <algorithm>
#include <bit>
#include <cfloat>
#include <string>

namespace vessra
{
    namespace
    {
        constexpr wchar_t  kCubeMapPath[]       = L"..\\media\\Textures\\DWN\\dwn_cubemap.dds";
        // Used both to size the scratch memory and to set up the backend interface; the two calls
        // have to agree.
        constexpr uint32_t kMaxContexts         = 1;
        // The verification shader lays out at most this many tiles (3 rows of 4, less one spare).
        constexpr uint32_t kMaxVerifiedMips     = 12;
        constexpr uint32_t kThreadGroupSize     = 8; // dwn_cs_downsampler.hlsl's numthreads
        // Two triangles for each tile; the vertices carry no buffer and the shader places them.
        constexpr uint32_t kQuadVertexCount     = 6;
        constexpr float    kVerificationClear[] = { 0.05f, 0.05f, 0.05f, 1.0f };

        // Register b0 of both multi-pass shaders.
        struct MultipassConstants
        {
            uint32_t DestinationWidth;
            uint32_t DestinationHeight;
            float    InvSourceWidth;
            float    InvSourceHeight;
            uint32_t Slice;
            // Five values of four bytes make 20, and three more fill the second 16-byte register
            // to 32.
            uint32_t Padding[3];
        };
        // This catches a change of size only. The order of the fields has to be kept in step with
        // both shaders by hand.
        static_assert(sizeof(MultipassConstants) == 32);

        // Register b0 of dwn_verify_results.hlsl.
        struct VerificationConstants
        {
            uint32_t ParameterSetCount;
            uint32_t SliceToView;
            float    InvAspectRatio;
            uint32_t Padding;
        };
        static_assert(sizeof(VerificationConstants) == 16);

        struct StorageFormat
        {
            ResourceFormat Format;
            const wchar_t* Qualifier;
        };

        // Formats the compute variant can write, with the storage qualifier of each. sRGB
        // textures are written through their UNORM alias.
        constexpr StorageFormat kStorageFormats[] = {
            { ResourceFormat::RGBA8_UNORM, L"format_rgba8" },
            { ResourceFormat::RGBA8_SRGB, L"format_rgba8" },
            { ResourceFormat::RGBA16_FLOAT, L"format_rgba16f" },
            { ResourceFormat::RGBA32_FLOAT, L"format_rgba32f" },
        };

        // Returns null for a format outside the table, which the pipeline build turns into a
        // critical error.
        const wchar_t* StorageQualifier(ResourceFormat format)
        {
            for (const StorageFormat& entry : kStorageFormats)
                if (entry.Format == format)
                    return entry.Qualifier;
            return nullptr;
        }

        ShaderBuildDesc ShaderDesc(const wchar_t* file, const wchar_t* entryPoint, ShaderStage stage)
        {
            ShaderBuildDesc desc;
            desc.shader     = file;
            desc.entryPoint = entryPoint;
            desc.stage      = stage;
            desc.model      = ShaderModel::SM6_0;
            return desc;
        }

        // The mip is the one being written and must be at least 1, since its source is mip - 1 and
        // a 0 would wrap the shift. For a 1024 x 512 texture and mip 3 this gives a destination of
        // 128 x 64 and source factors of 1/256 and 1/128.
        MultipassConstants MakeMultipassConstants(const TextureDesc& desc, uint32_t mip, uint32_t slice)
        {
            MultipassConstants constants = {};
            // A side that has shrunk to nothing stays at 1: a 4 x 1 texture has a mip 1 of 2 x 1,
            // where the plain shift would give a height of 0.
            constants.DestinationWidth   = std::max(desc.Width >> mip, 1u);
            constants.DestinationHeight  = std::max(desc.Height >> mip, 1u);
            constants.InvSourceWidth     = 1.0f / static_cast<float>(std::max(desc.Width >> (mip - 1), 1u));
            constants.InvSourceHeight    = 1.0f / static_cast<float>(std::max(desc.Height >> (mip - 1), 1u));
            constants.Slice              = slice;
            return constants;
        }

        void Transition(CommandList* pCmdList, GPUResource* pResource, ResourceState from, ResourceState to,
                        uint32_t subResource = kAllSubResources)
        {
            // The state to leave must be the one the subresource is really in. Single subresources
            // are numbered slice x mip count + mip; without a number the whole resource changes.
            const Barrier barrier = Barrier::Transition(pResource, from, to, subResource);
            ResourceBarrier(pCmdList, 1, &barrier);
        }
    } // namespace

    DWNRenderModule::DWNRenderModule()
        : RenderModule(L"DWNRenderModule")
        , m_context(std::make_unique<LumDwnContext>())
    {
    }

    DWNRenderModule::~DWNRenderModule()
    {
        // The UI holds pointers to this module's values.
        GetRenderModuleEnvironment().UnregisterUIElements(m_uiSection);
        // The pipelines, views and parameter sets are released after this body, so the GPU has to
        // be done with them. DestroyContext flushes too, but only when a context exists, which
        // leaves the multi-pass choices to this call.
        if (Device* pDevice = GetDevice())
            pDevice->FlushAllCommandQueues();
        DestroyContext();
    }

    void DWNRenderModule::Init(const json& /*initData*/)
    {
        const RenderModuleEnvironment& env = GetRenderModuleEnvironment();

        m_pColorTarget = env.GetColorTarget(GetName().c_str());
        Assert(AssertLevel::Critical, m_pColorTarget != nullptr, L"DWNRenderModule: the framework has no colour target.");
        RasterViewAllocator* pRasterViews = env.GetRasterViewAllocator();
        Assert(AssertLevel::Critical, pRasterViews != nullptr, L"DWNRenderModule: the framework has no raster view allocator.");
        m_pColorRasterView = pRasterViews->RequestRasterView(m_pColorTarget, TextureDimension::Texture2D, -1, -1, -1);

        m_uiSection = UISection("Downsampler", UISectionType::Sample);
        // The lists are static because the UI is given their addresses and goes on reading them
        // after Init. The position of a name is the value stored in the module, so the order has
        // to match the Downsampler values here and the zero or non-zero tests in ContextFlags
        // below.
        static const std::vector<std::string> kDownsamplers = { "Multipass PS", "Multipass CS", "DWN CS" };
        static const std::vector<std::string> kSourceReads  = { "Load", "Linear Sampler" };
        static const std::vector<std::string> kWaveInterops = { "LocalDataShare", "WaveOps" };
        static const std::vector<std::string> kMaths        = { "Non-Packed", "Packed" };
        static const std::vector<std::string> kSlices       = { "0", "1", "2", "3", "4", "5" };
        // By the time the callback runs the member already holds the new choice, so the previous
        // one is passed on to tell whether a context has to go.
        m_uiSection.RegisterComboElement("Downsampler options", &m_selectedDownsampler, &kDownsamplers,
                                         [this](void* previous) { OnSelectionChanged(*static_cast<int32_t*>(previous)); });
        m_uiSection.RegisterComboElement("DWN Load / Linear", &m_sourceRead, &kSourceReads, [this](void*) { OnOptionChanged(); });
        m_uiSection.RegisterComboElement("DWN Wave Interop", &m_waveInterop, &kWaveInterops, [this](void*) { OnOptionChanged(); });
        m_uiSection.RegisterComboElement("DWN Math", &m_math, &kMaths, [this](void*) { OnOptionChanged(); });
        // No callback is needed, as ExecuteVerification reads the slice anew in each frame.
        m_uiSection.RegisterComboElement("Slice to View", &m_sliceToView, &kSlices);
        env.RegisterUIElements(m_uiSection);

        m_samplerDesc               = SamplerDesc();
        // Linear within a mip and point between mips, so no read mixes two levels. The root
        // signatures built after loading take this description's address, so it has to be filled
        // before then.
        m_samplerDesc.Filter        = FilterFunc::MinMagLinearMipPoint;
        m_samplerDesc.MaxLOD        = FLT_MAX;
        m_samplerDesc.MaxAnisotropy = 1;

        DeviceInternal*              pDevice     = GetDevice()->GetImpl();
        const LumVkDeviceDescription description = { pDevice->VKDevice(), pDevice->VKPhysicalDevice(), nullptr };
        // The library says how much memory its backend needs. The buffer is a member because the
        // backend interface set up below keeps working in it for as long as contexts exist.
        m_scratch.resize(lumGetScratchMemorySizeVK(pDevice->VKPhysicalDevice(), kMaxContexts));
        m_contextDescription.downsampleFilter = LUM_DWN_DOWNSAMPLE_FILTER_MEAN;
        const LumErrorCode result = lumGetInterfaceVK(&m_contextDescription.backendInterface, lumGetDeviceVK(&description),
                                                      m_scratch.data(), m_scratch.size(), kMaxContexts);
        // A failure is logged and set-up goes on, because the two multi-pass downsamplers do not
        // use the backend.
        if (result != LUM_OK)
            Log::Write(LogLevel::Error, L"DWNRenderModule: the effects backend could not be set up (error %d).", static_cast<int>(result));

        // With the flag off nothing is requested here, and the module is not ready until
        // TextureLoadComplete is reached in another way.
        if (m_loadsCubeMap)
        {
            TextureLoadInfo info;
            info.TexturePath    = kCubeMapPath;
            info.SRGB           = true;
            info.AlphaThreshold = 1.0f;
            // Both uses are asked for up front, since the downsampler can be switched while
            // running: the pixel variant renders into the mips and the compute variants write them
            // as storage.
            info.Flags          = ResourceFlags::AllowRenderTarget | ResourceFlags::AllowUnorderedAccess;
            GetContentManager()->LoadTexture(
                info, [this](const std::vector<const Texture*>& textures, void* params) { TextureLoadComplete(textures, params); },
                nullptr);
        }
    }

    void DWNRenderModule::TextureLoadComplete(const std::vector<const Texture*>& textures, void* /*additionalParams*/)
    {
        // Returning here leaves the module not ready, so the frame code never meets the missing
        // texture.
        if (textures.empty() || textures[0] == nullptr)
        {
            Log::Write(LogLevel::Error, L"DWNRenderModule: the cube map %ls could not be loaded.", kCubeMapPath);
            return;
        }
        // The module writes the texture's mips: the content manager hands it out as read-only.
        m_pTexture = const_cast<Texture*>(textures[0]);

        const uint32_t mipCount   = MipCount();
        const uint32_t sliceCount = SliceCount();
        RasterViewAllocator* pRasterViews = GetRenderModuleEnvironment().GetRasterViewAllocator();
        // Mip 0 is only read and gets no view, which leaves mip count - 1 views per slice. With 11
        // mips and 6 slices there are 60, and mip 3 of slice 2 is at 2 + 2 x 10 = 22.
        // ExecuteMultipassPS uses the same formula.
        m_rasterViews.assign(static_cast<size_t>(mipCount - 1) * sliceCount, nullptr);
        for (uint32_t slice = 0; slice < sliceCount; ++slice)
        {
            for (uint32_t mip = 1; mip < mipCount; ++mip)
                m_rasterViews[(mip - 1) + slice * (mipCount - 1)] = pRasterViews->RequestRasterView(
                    m_pTexture, TextureDimension::Texture2DArray, static_cast<int32_t>(mip), 1, static_cast<int32_t>(slice));
        }

        // These read the texture's format and mip count, so m_pTexture has to be set first. Both
        // variants are built whichever is selected, and switching in the UI then needs no new
        // pipeline.
        BuildMultipassPipeline(kMultipassPS);
        BuildMultipassPipeline(kMultipassCS);
        BuildVerificationPipeline();

        // The context is created on the main thread (Execute, the UI callbacks), never here: the
        // effects library is called from one thread only.
        SetModuleReady(true);
    }

    void DWNRenderModule::BuildMultipassPipeline(Downsampler which)
    {
        const RenderModuleEnvironment& env     = GetRenderModuleEnvironment();
        const bool                     compute = which == kMultipassCS;
        const ShaderBindStage          stage   = compute ? ShaderBindStage::Compute : ShaderBindStage::Pixel;
        const TextureDesc&             desc    = m_pTexture->GetDesc();
        // The signature, pipeline and sets are kept together in the record, because the pipeline
        // and each set are built from the signature and hold on to it.
        DownsamplerPipeline&           record  = m_downsamplers[which];

        RootSignatureDesc signatureDesc;
        signatureDesc.AddConstantBufferView(0, stage, 1);
        signatureDesc.AddTextureSRVSet(0, stage, 1);
        signatureDesc.AddSamplerSet(0, stage, 1, &m_samplerDesc);
        // The compute shader writes through a storage view, whereas the pixel shader's output goes
        // to the bound raster view and needs no entry here.
        if (compute)
            signatureDesc.AddTextureUAVSet(0, ShaderBindStage::Compute, 1);
        record.Signature = RootSignature::CreateRootSignature(
            compute ? L"DWN_DownsampleCS_RootSignature" : L"DWN_DownsamplePS_RootSignature", signatureDesc);

        PipelineDesc pipelineDesc;
        pipelineDesc.SetRootSignature(record.Signature.get());
        if (compute)
        {
            const wchar_t* qualifier = StorageQualifier(desc.Format);
            // Without a qualifier the shader cannot be compiled for this texture. As both variants
            // are built on loading, an unlisted format is reported even if the compute variant is
            // never selected.
            if (qualifier == nullptr)
                CriticalError(L"DWNRenderModule: %ls has format %u, which the compute downsampler cannot write (use "
                              L"RGBA8_UNORM, RGBA8_SRGB, RGBA16_FLOAT or RGBA32_FLOAT).",
                              kCubeMapPath, static_cast<uint32_t>(desc.Format));
            ShaderBuildDesc shader = ShaderDesc(L"dwn_cs_downsampler.hlsl", L"mainCS", ShaderStage::Compute);
            shader.defines.emplace(L"DWN_TARGET_FORMAT", qualifier);
            // A write through the UNORM alias stores the value as given, so for an sRGB texture
            // the shader has to do the encoding. The pixel variant needs no such switch, as
            // rendering to an sRGB format encodes on its own.
            shader.defines.emplace(L"DWN_ENCODE_SRGB", IsSRGB(desc.Format) ? L"1" : L"0");
            pipelineDesc.AddShaderDesc(shader);
        }
        else
        {
            ShaderBuildDesc vertex = ShaderDesc(L"fullscreen.hlsl", L"FullscreenVS", ShaderStage::Vertex);
            ShaderBuildDesc pixel  = ShaderDesc(L"dwn_ps_downsampler.hlsl", L"mainPS", ShaderStage::Pixel);
            pipelineDesc.AddShaderDesc(vertex);
            pipelineDesc.AddShaderDesc(pixel);
            pipelineDesc.AddPrimitiveTopology(PrimitiveTopologyType::Triangle);
            pipelineDesc.AddRasterFormat(desc.Format);
        }
        record.Pipeline = PipelineObject::CreatePipelineObject(
            compute ? L"DWN_DownsampleCS_PipelineObj" : L"DWN_DownsamplePS_PipelineObj", pipelineDesc);

        const uint32_t mipCount   = MipCount();
        const uint32_t sliceCount = SliceCount();
        // Each set needs its own copy of the constant buffer binding. Only the size is fixed here;
        // the address of the data is supplied per draw or dispatch.
        auto makeSet = [&]() {
            std::unique_ptr<ParameterSet> set = ParameterSet::CreateParameterSet(record.Signature.get());
            set->SetRootConstantBufferResource(env.GetConstantBufferResource(), sizeof(MultipassConstants), 0);
            return set;
        };
        record.Parameters.clear();
        // With a single mip there is nothing to write. The execute loops start at mip 1 and so
        // never look into the empty list.
        if (mipCount < 2)
            return;
        if (compute)
        {
            // One set per source mip, over all slices; the constants name the slice.
            for (uint32_t mip = 0; mip + 1 < mipCount; ++mip)
            {
                std::unique_ptr<ParameterSet> set = makeSet();
                set->SetTextureSRV(m_pTexture, TextureDimension::Texture2DArray, 0, static_cast<int32_t>(mip), -1, 0);
                // The destination is the next mip, so the set that writes mip m is found at m - 1.
                set->SetTextureUAV(m_pTexture, TextureDimension::Texture2DArray, 0, static_cast<int32_t>(mip + 1), -1, 0);
                record.Parameters.push_back(std::move(set));
            }
            return;
        }
        // One set per (slice, source mip) at source mip + slice * (mip count - 1).
        for (uint32_t slice = 0; slice < sliceCount; ++slice)
        {
            for (uint32_t mip = 0; mip + 1 < mipCount; ++mip)
            {
                std::unique_ptr<ParameterSet> set = makeSet();
                // This view holds one slice only, which the shader therefore addresses as slice 0
                // whatever its number in the texture.
                set->SetTextureSRV(m_pTexture, TextureDimension::Texture2DArray, 0, static_cast<int32_t>(mip), 1,
                                   static_cast<int32_t>(slice));
                record.Parameters.push_back(std::move(set));
            }
        }
    }

    void DWNRenderModule::BuildVerificationPipeline()
    {
        const RenderModuleEnvironment& env = GetRenderModuleEnvironment();

        RootSignatureDesc signatureDesc;
        // Both stages read the constants, so the buffer is made visible to both.
        signatureDesc.AddConstantBufferView(0, ShaderBindStage::Vertex | ShaderBindStage::Pixel, 1);
        signatureDesc.AddTextureSRVSet(0, ShaderBindStage::Pixel, 1);
        signatureDesc.AddSamplerSet(0, ShaderBindStage::Pixel, 1, &m_samplerDesc);
        m_verification.Signature = RootSignature::CreateRootSignature(L"DWN_VerificationSignature", signatureDesc);

        ShaderBuildDesc vertex = ShaderDesc(L"dwn_verify_results.hlsl", L"MainVS", ShaderStage::Vertex);
        ShaderBuildDesc pixel  = ShaderDesc(L"dwn_verify_results.hlsl", L"MainPS", ShaderStage::Pixel);
        PipelineDesc    pipelineDesc;
        pipelineDesc.SetRootSignature(m_verification.Signature.get());
        pipelineDesc.AddShaderDesc(vertex);
        pipelineDesc.AddShaderDesc(pixel);
        pipelineDesc.AddPrimitiveTopology(PrimitiveTopologyType::Triangle);
        // The pipeline has to match the format of the view it draws to, which is the colour
        // target's and not the cube map's.
        pipelineDesc.AddRasterFormat(m_pColorTarget->GetDesc().Format);
        m_verification.Pipeline = PipelineObject::CreatePipelineObject(L"DWN_VerificationPipeline", pipelineDesc);

        std::unique_ptr<ParameterSet> set = ParameterSet::CreateParameterSet(m_verification.Signature.get());
        set->SetRootConstantBufferResource(env.GetConstantBufferResource(), sizeof(VerificationConstants), 0);
        // The view is tied to no single mip or slice: the draw shows every mip, and the slice
        // comes from the constants.
        set->SetTextureSRV(m_pTexture, TextureDimension::Texture2DArray, 0, -1, -1, -1);
        m_verification.Parameters.clear();
        m_verification.Parameters.push_back(std::move(set));
    }

    void DWNRenderModule::Execute(double /*deltaTime*/, CommandList* pCmdList)
    {
        // The order matters: the verification samples the mips written here, so the tiles show
        // this frame's result.
        ExecuteDownsampler(pCmdList);
        ExecuteVerification(pCmdList);
    }

    void DWNRenderModule::ExecuteDownsampler(CommandList* pCmdList)
    {
        // Covers the single-pass choice being active before any UI callback has run. After a
        // failed create m_contextFailed holds further attempts back, or each frame would try again
        // and log the same error.
        if (m_selectedDownsampler == kSinglePass && !m_contextExists && !m_contextFailed)
            CreateContext();

        GPUScopedProfileCapture capture(pCmdList, L"LUM DWN");
        switch (m_selectedDownsampler)
        {
        case kMultipassPS:
            ExecuteMultipassPS(pCmdList);
            break;
        case kMultipassCS:
            ExecuteMultipassCS(pCmdList);
            break;
        default:
            ExecuteSinglePass(pCmdList);
            break;
        }
    }

    void DWNRenderModule::ExecuteMultipassPS(CommandList* pCmdList)
    {
        const RenderModuleEnvironment& env        = GetRenderModuleEnvironment();
        const TextureDesc&             desc       = m_pTexture->GetDesc();
        const uint32_t                 mipCount   = MipCount();
        const uint32_t                 sliceCount = SliceCount();
        const DownsamplerPipeline&     record     = m_downsamplers[kMultipassPS];
        GPUResource*                   pResource  = m_pTexture->GetResource();

        SetPrimitiveTopology(pCmdList, PrimitiveTopology::TriangleList);
        for (uint32_t slice = 0; slice < sliceCount; ++slice)
        {
            // Mips go in rising order, because each is made from the one before it.
            for (uint32_t mip = 1; mip < mipCount; ++mip)
            {
                // Subresources run through all mips of a slice before the next slice starts: with
                // 11 mips, mip 3 of slice 2 is 25. Only this one becomes a render target, so the
                // source mip stays readable during the draw.
                const uint32_t subResource = slice * mipCount + mip;
                Transition(pCmdList, pResource, ResourceState::ShaderResource, ResourceState::RenderTargetResource, subResource);
                BeginRaster(pCmdList, 1, &m_rasterViews[(mip - 1) + slice * (mipCount - 1)], nullptr, nullptr);

                // The slice is 0 because the set's view already starts at the wanted one; passing
                // the real number would index outside that view.
                const MultipassConstants constants  = MakeMultipassConstants(desc, mip, 0);
                const BufferAddressInfo  allocation = env.AllocConstantBuffer(sizeof(constants), &constants);
                ParameterSet*            pSet       = record.Parameters[(mip - 1) + slice * (mipCount - 1)].get();
                // The viewport follows the destination mip, so the three vertices drawn below
                // cover exactly its pixels.
                SetViewportScissorRect(pCmdList, 0, 0, constants.DestinationWidth, constants.DestinationHeight, 0.0f, 1.0f);
                SetPipelineState(pCmdList, record.Pipeline.get());
                pSet->UpdateRootConstantBuffer(&allocation, 0);
                pSet->Bind(pCmdList, record.Pipeline.get());
                DrawInstanced(pCmdList, 3, 1, 0, 0);

                EndRaster(pCmdList, nullptr);
                // The next round samples this mip, so it must be readable again, with its writes
                // finished, before that draw.
                Transition(pCmdList, pResource, ResourceState::RenderTargetResource, ResourceState::ShaderResource, subResource);
            }
        }
    }

    void DWNRenderModule::ExecuteMultipassCS(CommandList* pCmdList)
    {
        const RenderModuleEnvironment& env        = GetRenderModuleEnvironment();
        const TextureDesc&             desc       = m_pTexture->GetDesc();
        const uint32_t                 mipCount   = MipCount();
        const uint32_t                 sliceCount = SliceCount();
        const DownsamplerPipeline&     record     = m_downsamplers[kMultipassCS];
        GPUResource*                   pResource  = m_pTexture->GetResource();

        // The storage view of a mip spans every slice, so the whole mip changes state at once
        // (a one-slice transition would leave the view's other slices in the read layout).
        for (uint32_t mip = 1; mip < mipCount; ++mip)
        {
            for (uint32_t slice = 0; slice < sliceCount; ++slice)
                Transition(pCmdList, pResource, ResourceState::ShaderResource, ResourceState::UnorderedAccess, slice * mipCount + mip);

            // One set serves all slices of a mip. What differs between the dispatches is the slice
            // in the constants, which get a fresh allocation each time because the GPU reads them
            // only later.
            ParameterSet* pSet = record.Parameters[mip - 1].get();
            for (uint32_t slice = 0; slice < sliceCount; ++slice)
            {
                const MultipassConstants constants  = MakeMultipassConstants(desc, mip, slice);
                const BufferAddressInfo  allocation = env.AllocConstantBuffer(sizeof(constants), &constants);
                SetPipelineState(pCmdList, record.Pipeline.get());
                pSet->UpdateRootConstantBuffer(&allocation, 0);
                pSet->Bind(pCmdList, record.Pipeline.get());
                // Rounded up so that a partly filled group still runs: 20 pixels need (20 + 7) / 8
                // = 3 groups, and a mip of 1 x 1 still gets one.
                Dispatch(pCmdList, (constants.DestinationWidth + kThreadGroupSize - 1) / kThreadGroupSize,
                         (constants.DestinationHeight + kThreadGroupSize - 1) / kThreadGroupSize, 1);
            }

            // No barrier stands between the slices, as they write separate slices and read only
            // the mip above. This one comes after all of them and makes the mip readable for the
            // next round.
            for (uint32_t slice = 0; slice < sliceCount; ++slice)
                Transition(pCmdList, pResource, ResourceState::UnorderedAccess, ResourceState::ShaderResource, slice * mipCount + mip);
        }
    }

    void DWNRenderModule::ExecuteSinglePass(CommandList* pCmdList)
    {
        GPUScopedProfileCapture capture(pCmdList, L"DWN");
        // One mip has nothing to fill; mip 0 is never written.
        if (!m_contextExists || MipCount() < 2)
            return;

        LumDwnDispatchDescription dispatch = {};
        dispatch.commandList = lumGetCommandListVK(pCmdList->GetImpl()->VKCmdBuffer());
        // The state named here has to be the one the texture is in at this point, which is the
        // readable state the other paths leave behind.
        dispatch.resource    = GetLumResourceFromVessra(m_pTexture->GetResource(), L"DWN_Downsample_Resource",
                                                        LUM_RESOURCE_STATE_PIXEL_COMPUTE_READ, LUM_RESOURCE_USAGE_ARRAYVIEW);
        const LumErrorCode result = lumDwnContextDispatch(m_context.get(), &dispatch);
        if (result != LUM_OK)
            Log::Write(LogLevel::Error, L"DWNRenderModule: lumDwnContextDispatch failed (error %d).", static_cast<int>(result));
        // The library has recorded its own bindings into the command list, so the framework's
        // heaps are set again before the verification pass binds its parameters.
        SetAllResourceViewHeaps(pCmdList);
    }

    void DWNRenderModule::ExecuteVerification(CommandList* pCmdList)
    {
        const RenderModuleEnvironment& env      = GetRenderModuleEnvironment();
        const uint32_t                 mipCount = MipCount();
        // Eleven mips are the most that pass, which a 1024 texture with a full chain has; a 2048
        // one has twelve and stops here.
        if (mipCount >= kMaxVerifiedMips)
            CriticalError(L"DWN Shader only can't represent mip. Please grow DWN_MAX_MIP_LEVELS");

        GPUResource* pTarget = m_pColorTarget->GetResource();
        Transition(pCmdList, pTarget, ResourceState::ShaderResource, ResourceState::RenderTargetResource);
        // The tiles cover part of the target only: the rest is cleared so no earlier frame shows.
        const ResourceViewInfo targetView = m_pColorRasterView->GetResourceView();
        ClearRenderTarget(pCmdList, &targetView, kVerificationClear);

        SetPrimitiveTopology(pCmdList, PrimitiveTopology::TriangleList);
        BeginRaster(pCmdList, 1, &m_pColorRasterView, nullptr, nullptr);

        const ResolutionInfo  resolution = env.GetResolutionInfo();
        VerificationConstants constants  = {};
        constants.ParameterSetCount      = 1;
        // The maximum is taken before the cast, because a negative value would otherwise turn into
        // a huge one and select the last slice instead of slice 0. A choice of 5 on a texture with
        // one slice shows slice 0.
        constants.SliceToView            = std::min(static_cast<uint32_t>(std::max(m_sliceToView, 0)), SliceCount() - 1);
        // Both sides are converted first, as whole-number division would give 0. For 1920 x 1080
        // the result is 0.5625.
        constants.InvAspectRatio         = static_cast<float>(resolution.DisplayHeight) / static_cast<float>(resolution.DisplayWidth);
        const BufferAddressInfo allocation = env.AllocConstantBuffer(sizeof(constants), &constants);

        const Viewport viewport = { 0.0f, 0.0f, static_cast<float>(resolution.DisplayWidth),
                                    static_cast<float>(resolution.DisplayHeight), 0.0f, 1.0f };
        SetViewport(pCmdList, &viewport);
        const Rect scissor = { 0, 0, resolution.RenderWidth, resolution.RenderHeight };
        SetScissorRects(pCmdList, 1, &scissor);
        SetPipelineState(pCmdList, m_verification.Pipeline.get());
        m_verification.Parameters[0]->UpdateRootConstantBuffer(&allocation, 0);
        m_verification.Parameters[0]->Bind(pCmdList, m_verification.Pipeline.get());
        // One instance per mip, so each level becomes a tile of its own: 11 mips draw 11 quads.
        DrawInstanced(pCmdList, kQuadVertexCount, mipCount, 0, 0);

        EndRaster(pCmdList, nullptr);
        Transition(pCmdList, pTarget, ResourceState::RenderTargetResource, ResourceState::ShaderResource);
    }

    void DWNRenderModule::OnResize(const ResolutionInfo& /*resInfo*/)
    {
        if (ModuleEnabled() && m_contextExists)
        {
            // The old context has to go first, because CreateContext returns at once while one
            // exists. With a multi-pass downsampler selected there is no context and a resize
            // changes nothing.
            DestroyContext();
            CreateContext();
        }
    }

    LumDwnContextFlags DWNRenderModule::ContextFlags() const
    {
        // Each list contributes one choice, its first entry when the index is 0 and its second
        // otherwise. Linear sampling, local data share and packed maths come from the indices 1, 0
        // and 1.
        return (m_sourceRead != 0 ? LUM_DWN_SAMPLER_LINEAR : LUM_DWN_SAMPLER_LOAD) |
               (m_waveInterop != 0 ? LUM_DWN_WAVE_INTEROP_WAVE_OPS : LUM_DWN_WAVE_INTEROP_LDS) |
               (m_math != 0 ? LUM_DWN_MATH_PACKED : LUM_DWN_MATH_NONPACKED);
    }

    void DWNRenderModule::CreateContext()
    {
        // Creating over a live context would lose the only handle to it, so a second call does
        // nothing.
        if (m_contextExists)
            return;
        // The flags are fixed when a context is created, so they are read from the UI values at
        // the last moment. The rest of the description was filled by Init.
        m_contextDescription.flags = ContextFlags();
        const LumErrorCode result  = m_effectCalls.Create(m_context.get(), &m_contextDescription);
        // Only a created context is ever destroyed: a failed create leaves nothing to release.
        m_contextExists = result == LUM_OK;
        m_contextFailed = !m_contextExists;
        if (!m_contextExists)
            Log::Write(LogLevel::Error, L"DWNRenderModule: lumDwnContextCreate failed (error %d, flags 0x%x).",
                       static_cast<int>(result), m_contextDescription.flags);
    }

    void DWNRenderModule::DestroyContext()
    {
        // Makes the call harmless when there is no context, so the destructor need not ask first.
        if (!m_contextExists)
            return;
        // Submitted command lists may still use the context's resources, so the GPU has to finish
        // before they are released.
        if (Device* pDevice = GetDevice())
            pDevice->FlushAllCommandQueues();
        m_effectCalls.Destroy(m_context.get());
        m_contextExists = false;
    }

    void DWNRenderModule::OnSelectionChanged(int32_t previous)
    {
        if (previous == m_selectedDownsampler)
            return;
        // Leaving the single pass releases the context and entering it builds one. A switch
        // between the two multi-pass variants takes neither branch.
        if (previous == kSinglePass)
            DestroyContext();
        if (m_selectedDownsampler == kSinglePass)
        {
            // Selecting the single pass again gives a create that failed earlier another try.
            m_contextFailed = false;
            CreateContext();
        }
    }

    void DWNRenderModule::OnOptionChanged()
    {
        // Other options may work where the last ones failed, so the next frame may try again if
        // the single pass is selected. With no context the new values just wait for the next
        // create.
        m_contextFailed = false;
        if (m_contextExists)
        {
            DestroyContext();
            CreateContext();
        }
    }

    uint32_t DWNRenderModule::MipCount() const
    {
        const TextureDesc& desc = m_pTexture->GetDesc();
        // A count of 0 in the description stands for a full chain, whose length is worked out from
        // the longer side: 1024 x 512 gives 11 levels, from 1024 down to 1. The result is never 0
        // for a real texture, so mip count - 1 does not wrap.
        if (desc.MipCount != 0)
            return desc.MipCount;
        return static_cast<uint32_t>(std::bit_width(std::max(desc.Width, desc.Height)));
    }

    uint32_t DWNRenderModule::SliceCount() const
    {
        // Never below 1, since the verification subtracts one from it and an unsigned 0 would
        // wrap.
        return std::max(m_pTexture->GetDesc().DepthOrArraySize, 1u);
    }

} // namespace vessra
