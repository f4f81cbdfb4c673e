/*
 * Sorts shuffled keys on the GPU every frame and draws them, together with a validation image, in
 * a full-screen pass. Init reads the options, builds the effect's backend and context, then makes
 * the key buffers, the drawing pipeline and the images. Execute restores the shuffled keys, sorts
 * them in place and draws either the sorted or the unsorted buffer. One resolution index selects
 * the key count, the buffers and the image together. The payload and indirect options belong to
 * the context, so changing them flushes the GPU and creates a new one.
 */
#include "parallel_sort_render_module.h"

#include "lum_bridge.h"
#include "lum_vk.h"

#include "content/content_manager.h"
#include "core/assert.h"
#include "core/framework.h"
#include "core/log.h"
#include "core/profiler.h"
#include "render/barrier.h"
#include "render/buffer.h"
#include "render/command_list.h"
#include "render/copy_resource.h"
#include "render/device.h"
#include "render/parameter_set.h"
#include "render/pipeline_desc.h"
#include "render/pipeline_object.h"
#include "render/raster_view.h"
#include "render/root_signature.h"
#include "render/shader_compiler.h"
#include "render/texture.h"
#include "render/vk/command_list_vk.h"
#include "render/vk/device_vk.h"
#include "rendermodules/render_module_environment.h"

#include <future>
#include <random>
#include <string>
#include <utility>

namespace vessra
{
    namespace
    {
        // The scratch size and the interface setup must be given the same count.
        constexpr uint32_t kMaxContexts = 1;

        // One choice of key count, with the image that belongs to it. A key stands for one pixel,
        // so width times height gives the number of keys.
        struct ResolutionEntry
        {
            const char*    Label;
            uint32_t       Width;
            uint32_t       Height;
            const wchar_t* BufferName;
            const wchar_t* ValidationImage;
        };

        // The index into this table is also the value of the "BufferResolution" option, the
        // combo's selection and the index into m_resolutions. Reordering the rows would change
        // what an existing config selects.
        constexpr ResolutionEntry kResolutions[ParallelSortRenderModule::kResolutionCount] = {
            { "1920x1080", 1920, 1080, L"Unsorted 1080p Key Buffer", L"..\\media\\Textures\\ParallelSort\\parallelsort_validate1080p.png" },
            { "2560x1440", 2560, 1440, L"Unsorted 2K Key Buffer", L"..\\media\\Textures\\ParallelSort\\parallelsort_validate2K.png" },
            { "3840x2160", 3840, 2160, L"Unsorted 4K Key Buffer", L"..\\media\\Textures\\ParallelSort\\parallelsort_validate4K.png" },
        };

        // The largest resolution's key count sizes the sort and the shared key buffers.
        constexpr uint32_t kMaxKeys = 3840 * 2160;

        // KeyCount(0) is 1920 * 1080 = 2,073,600 and KeyCount(2) is 8,294,400, equal to kMaxKeys.
        // A larger row in the table would need a larger kMaxKeys.
        constexpr uint32_t KeyCount(uint32_t resolution) { return kResolutions[resolution].Width * kResolutions[resolution].Height; }

        // Register b0 of parallelsort_verify.hlsl.
        struct VerificationConstants
        {
            uint32_t DisplayWidth;
            uint32_t DisplayHeight;
            uint32_t KeyImageWidth;
            uint32_t KeyImageHeight;
        };
        // Four 32-bit values without padding, so that the bytes copied into the constant buffer
        // line up with the shader's register.
        static_assert(sizeof(VerificationConstants) == 16);

        // Must keep the order of kResolutions, as the combo stores the chosen position. The UI is
        // given the vector's address, hence the namespace-scope lifetime.
        const std::vector<std::string> kResolutionLabels = { kResolutions[0].Label, kResolutions[1].Label, kResolutions[2].Label };

        // 0 .. count - 1 in uniformly random order (Fisher-Yates).
        std::vector<uint32_t> MakeShuffledKeys(uint32_t count, uint32_t seed)
        {
            // The count must be at least 1: the shuffle starts at count - 1, which would wrap
            // around for an unsigned 0.
            std::vector<uint32_t> keys(count);
            for (uint32_t i = 0; i < count; ++i)
                keys[i] = i;
            // A given seed repeats the same order within one standard library; the distribution's
            // mapping may differ between libraries.
            std::mt19937 generator(seed);
            for (uint32_t i = count - 1; i > 0; --i)
            {
                // The range includes i itself, so a key may stay in place; leaving it out would
                // make some orders impossible. For four keys the ranges are 0..3, 0..2 and 0..1,
                // which gives 4 * 3 * 2 = 24 equally likely orders.
                std::uniform_int_distribution<uint32_t> pick(0, i);
                std::swap(keys[i], keys[pick(generator)]);
            }
            return keys;
        }

        // Records a single barrier. Nothing here tracks the state, so the caller must name the one
        // the resource is really in.
        void Transition(CommandList* pCmdList, GPUResource* pResource, ResourceState from, ResourceState to)
        {
            const Barrier barrier = Barrier::Transition(pResource, from, to);
            ResourceBarrier(pCmdList, 1, &barrier);
        }

        // The loader that the constructor puts in m_imageLoader; LoadValidationImages calls it
        // through that member.
        void LoadWithContentManager(const std::vector<TextureLoadInfo>& infos, TextureLoadCompletionCallback callback)
        {
            GetContentManager()->LoadTextures(infos, std::move(callback), nullptr);
        }
    } // namespace

    // The context is only allocated here. CreateContext has the effect fill it, and
    // m_contextExists records whether that worked.
    ParallelSortRenderModule::ParallelSortRenderModule()
        : RenderModule(L"ParallelSortRenderModule")
        , m_context(std::make_unique<LumParallelSortContext>())
        , m_imageLoader(LoadWithContentManager)
    {
    }

    ParallelSortRenderModule::~ParallelSortRenderModule()
    {
        // The UI holds pointers to this module's values.
        GetRenderModuleEnvironment().UnregisterUIElements(m_uiSection);
        // Frames in flight still read the staging copies and the effect's buffers.
        if (Device* pDevice = GetDevice())
            pDevice->FlushAllCommandQueues();
        // Does nothing when no context was created, so this also holds for a module whose creation
        // failed.
        DestroyContext();
    }

    void ParallelSortRenderModule::Init(const json& initData)
    {
        // The order matters: the options supply the seed for CreateKeyBuffers and the values that
        // the UI starts with, and CreateBackend fills in the interface and the entry limit that
        // CreateContext passes on.
        ReadOptions(initData);
        CreateBackend();
        CreateContext();

        m_uiSection = UISection("Parallel Sort", UISectionType::Sample);
        // The resolution and the choice of drawn keys need no callback, because Execute looks them
        // up every frame.
        m_uiSection.RegisterComboElement("Buffer resolutions", &m_resolution, &kResolutionLabels);
        m_uiSection.RegisterCheckBoxElement("Render Sorted Keys", &m_renderSortedKeys);
        // This option and the next are creation flags of the context, so a change takes effect
        // only through a new one.
        m_uiSection.RegisterCheckBoxElement("Sort Payload", &m_sortPayload, [this](void*) { RecreateContext(); });
        m_uiSection.RegisterCheckBoxElement("Use Indirect Execution", &m_useIndirect, [this](void*) { RecreateContext(); });
        GetRenderModuleEnvironment().RegisterUIElements(m_uiSection);

        CreateKeyBuffers();
        CreateVerificationPipeline();
        LoadValidationImages();
        // Set last: LoadValidationImages waits for the images, so the module is not marked ready
        // before they have been handled.
        SetModuleReady(true);
    }

    // Each option may be absent and then keeps its present value. One that is there with the wrong
    // type or range is reported as a critical error.
    void ParallelSortRenderModule::ReadOptions(const json& options)
    {
        if (!options.is_object())
            return;
        if (const auto found = options.find("BufferResolution"); found != options.end())
        {
            // Compared as 64 bits before it is narrowed: 4294967296 would turn into 0 as a 32-bit
            // value and pass for the first resolution.
            if (!found->is_number_integer() || found->get<int64_t>() < 0 || found->get<int64_t>() >= kResolutionCount)
                CriticalError(L"ParallelSortRenderModule: the option \"BufferResolution\" must be 0, 1 or 2.");
            m_resolution = found->get<int32_t>();
        }
        if (const auto found = options.find("RenderSortedKeys"); found != options.end())
        {
            if (!found->is_boolean())
                CriticalError(L"ParallelSortRenderModule: the option \"RenderSortedKeys\" must be true or false.");
            m_renderSortedKeys = found->get<bool>();
        }
        if (const auto found = options.find("Seed"); found != options.end())
        {
            // Negative numbers and fractions are not stored as unsigned by the JSON library, so
            // this test turns them away; the upper bound keeps the narrowing below from losing
            // bits.
            if (!found->is_number_unsigned() || found->get<uint64_t>() > UINT32_MAX)
                CriticalError(L"ParallelSortRenderModule: the option \"Seed\" must be an integer from 0 to 4294967295.");
            m_seed = found->get<uint32_t>();
        }
    }

    void ParallelSortRenderModule::CreateBackend()
    {
        DeviceInternal*              pDevice     = GetDevice()->GetImpl();
        const LumVkDeviceDescription description = { pDevice->VKDevice(), pDevice->VKPhysicalDevice(), vkGetDeviceProcAddr };
        // Gets its full size before its address is handed over; a later resize could move the
        // storage.
        m_scratch.resize(lumGetScratchMemorySizeVK(pDevice->VKPhysicalDevice(), kMaxContexts));
        // Sized for the largest resolution, so switching between resolutions needs no new context.
        m_contextDescription.maxEntries = kMaxKeys;
        const LumErrorCode result = lumGetInterfaceVK(&m_contextDescription.backendInterface, lumGetDeviceVK(&description),
                                                      m_scratch.data(), m_scratch.size(), kMaxContexts);
        if (result != LUM_OK)
            Log::Write(LogLevel::Error, L"ParallelSortRenderModule: the effects backend could not be set up (error %d).",
                       static_cast<int>(result));
    }

    // The two options are independent bits, which gives four combinations; with both off the
    // result is 0.
    LumParallelSortContextFlags ParallelSortRenderModule::ContextFlags() const
    {
        return (m_sortPayload ? LUM_PARALLELSORT_PAYLOAD_SORT : 0u) | (m_useIndirect ? LUM_PARALLELSORT_INDIRECT_SORT : 0u);
    }

    void ParallelSortRenderModule::CreateContext()
    {
        // Built anew each time, so that switching an option off also clears its bit.
        m_contextDescription.flags = ContextFlags();
        const LumErrorCode result  = m_effectCalls.Create(m_context.get(), &m_contextDescription);
        // A failed create leaves nothing to release; the frames then draw the keys unsorted.
        m_contextExists = result == LUM_OK;
        if (!m_contextExists)
            Log::Write(LogLevel::Error, L"ParallelSortRenderModule: lumParallelSortContextCreate failed (error %d, flags 0x%x).",
                       static_cast<int>(result), m_contextDescription.flags);
    }

    // The check lets callers use this after a failed creation or a second time without passing the
    // effect a context that does not exist.
    void ParallelSortRenderModule::DestroyContext()
    {
        if (!m_contextExists)
            return;
        m_effectCalls.Destroy(m_context.get());
        m_contextExists = false;
    }

    // The flush comes first because frames in flight may still use the old context. If the new
    // creation fails, the module goes on without sorting.
    void ParallelSortRenderModule::RecreateContext()
    {
        if (Device* pDevice = GetDevice())
            pDevice->FlushAllCommandQueues();
        DestroyContext();
        CreateContext();
    }

    void ParallelSortRenderModule::OnResize(const ResolutionInfo& /*resInfo*/)
    {
        // A disabled module keeps the context it has.
        if (ModuleEnabled())
            RecreateContext();
    }

    // Makes one unsorted buffer and one shuffled source for each resolution, and a single key and
    // payload buffer that all resolutions share.
    void ParallelSortRenderModule::CreateKeyBuffers()
    {
        const RenderModuleEnvironment& env = GetRenderModuleEnvironment();
        for (uint32_t r = 0; r < kResolutionCount; ++r)
        {
            const uint32_t              count = KeyCount(r);
            // Tests whether a seed was given, not its value, so 0 is a valid seed. Seed 10 gives
            // 10, 11 and 12 for the three resolutions, and a sum past the 32-bit limit wraps to 0.
            // Without a seed the order is drawn anew on each run.
            const uint32_t              seed  = m_seed ? *m_seed + r : std::random_device{}();
            const std::vector<uint32_t> keys  = MakeShuffledKeys(count, seed);

            // Needs no unordered access: it is filled by a copy and then only read by the pixel
            // shader. At 1920x1080 it takes 2,073,600 * 4 = 8,294,400 bytes.
            const BufferDesc desc = BufferDesc::Data(kResolutions[r].BufferName, count * sizeof(uint32_t), sizeof(uint32_t), 0,
                                                     ResourceFlags::None);
            ResolutionData&  data = m_resolutions[r];
            // Holds no keys yet; Execute fills it the first time this resolution is drawn.
            data.UnsortedKeys     = env.CreateBuffer(&desc, ResourceState::ShaderResource);
            // Created as a copy source and left in that state, which is why CopyKeys moves only
            // the destination between states.
            data.ShuffledKeys     = CopyResource::CreateCopyResource(data.UnsortedKeys->GetResource(), keys.data(),
                                                                     keys.size() * sizeof(uint32_t), ResourceState::CopySource);
        }

        // Unordered access lets the sort write its result back into this buffer. At the largest
        // count it takes 8,294,400 * 4 = 33,177,600 bytes.
        const BufferDesc keys = BufferDesc::Data(L"SortKeyBuffer", kMaxKeys * sizeof(uint32_t), sizeof(uint32_t), 0,
                                                 ResourceFlags::AllowUnorderedAccess);
        m_pKeyBuffer = env.CreateBuffer(&keys, ResourceState::ShaderResource);
        // Never written here: the sort moves whatever it holds along with the keys.
        const BufferDesc payload = BufferDesc::Data(L"SortPayloadBuffer", kMaxKeys * sizeof(uint32_t), sizeof(uint32_t), 0,
                                                    ResourceFlags::AllowUnorderedAccess);
        m_pPayloadBuffer = env.CreateBuffer(&payload, ResourceState::ShaderResource);
    }

    void ParallelSortRenderModule::CreateVerificationPipeline()
    {
        const RenderModuleEnvironment& env = GetRenderModuleEnvironment();
        m_pColorTarget                     = env.GetColorTarget(GetName().c_str());
        if (m_pColorTarget == nullptr)
            CriticalError(L"Couldn't find or create the render target for ParallelSortRenderModule.");
        m_pColorRasterView = env.GetRasterViewAllocator()->RequestRasterView(m_pColorTarget, TextureDimension::Texture2D, -1, -1, -1);

        // The slots are a contract with DrawVerification: constants at 0, the image at texture
        // slot 0 and the keys at buffer slot 1. Changing one here means changing it there and in
        // the shader.
        RootSignatureDesc signatureDesc;
        signatureDesc.AddConstantBufferView(0, ShaderBindStage::Pixel, 1);
        signatureDesc.AddTextureSRVSet(0, ShaderBindStage::Pixel, 1);
        signatureDesc.AddBufferSRVSet(1, ShaderBindStage::Pixel, 1);
        m_rootSignature = RootSignature::CreateRootSignature(L"ParallelSortVerification_RootSignature", signatureDesc);
        m_parameterSet  = ParameterSet::CreateParameterSet(m_rootSignature.get());
        // Fixes the size of the constants; DrawVerification supplies a new address for them in
        // each frame.
        m_parameterSet->SetRootConstantBufferResource(env.GetConstantBufferResource(), sizeof(VerificationConstants), 0);

        ShaderBuildDesc vertex;
        vertex.shader     = L"parallelsort_verify.hlsl";
        vertex.entryPoint = L"FullscreenVS";
        vertex.stage      = ShaderStage::Vertex;
        vertex.model      = ShaderModel::SM6_6;
        // Copies the vertex description, so both stages share the file and shader model and differ
        // only in entry point and stage.
        ShaderBuildDesc pixel = vertex;
        pixel.entryPoint      = L"RenderSortValidationPS";
        pixel.stage           = ShaderStage::Pixel;

        PipelineDesc pipelineDesc;
        pipelineDesc.SetRootSignature(m_rootSignature.get());
        pipelineDesc.AddShaderDesc(vertex);
        pipelineDesc.AddShaderDesc(pixel);
        pipelineDesc.AddBlendStates({ BlendDesc() }, false, false);
        const DepthDesc depthDesc; // depth and stencil off
        pipelineDesc.AddDepthState(&depthDesc);
        pipelineDesc.AddPrimitiveTopology(PrimitiveTopologyType::Triangle);
        // Taken from the target itself, since a pipeline must match the format that it draws into.
        pipelineDesc.AddRasterFormat(m_pColorTarget->GetDesc().Format);
        m_pipeline = PipelineObject::CreatePipelineObject(L"ParallelSortVerification_PipelineObj", pipelineDesc);
    }

    // Requests all the images at once and blocks until the loader answers or drops the request.
    void ParallelSortRenderModule::LoadValidationImages()
    {
        std::vector<TextureLoadInfo> infos;
        // The request follows the table's order, and the results are matched to resolutions by
        // position alone.
        for (const ResolutionEntry& entry : kResolutions)
        {
            TextureLoadInfo info;
            info.TexturePath    = entry.ValidationImage;
            info.SRGB           = false; // the channels are index bytes, not colours
            info.AlphaThreshold = 1.0f;
            info.Flags          = ResourceFlags::AllowUnorderedAccess;
            infos.push_back(std::move(info));
        }

        // The callback owns the promise: a loader that drops the request without calling it
        // breaks the promise, which ends the wait instead of hanging start-up.
        auto promise = std::make_shared<std::promise<std::vector<const Texture*>>>();
        // Must be taken while this function still holds the promise, which it gives up below.
        std::future<std::vector<const Texture*>> loaded = promise->get_future();
        // A promise can only be moved; holding it through a shared pointer keeps the callback
        // copyable.
        m_imageLoader(infos, [promise](const std::vector<const Texture*>& textures, void*) { promise->set_value(textures); });
        // Gives up this function's own reference. If it were kept, a dropped callback would not
        // destroy the promise, and the wait below would never end.
        promise.reset();

        // Null for every image when the request was lost.
        std::vector<const Texture*> textures(kResolutionCount, nullptr);
        try
        {
            // Blocks until the callback has run. If the promise was destroyed unused, this throws
            // and the list of nulls stays as it was.
            textures = loaded.get();
        }
        catch (const std::future_error&)
        {
            Log::Write(LogLevel::Error, L"ParallelSortRenderModule: the request to load the validation images was dropped.");
        }
        // Checked before the loop below, which indexes the list once per resolution.
        if (textures.size() != kResolutionCount)
            CriticalError(L"Expected loaded texture list of size %d. Something was changed without fully updating code.",
                          static_cast<int>(kResolutionCount));

        // Gathers every missing path before reporting, so a single message names them all,
        // separated by commas. A dropped request lists all three.
        std::wstring missing;
        for (uint32_t r = 0; r < kResolutionCount; ++r)
        {
            m_resolutions[r].ValidationImage = textures[r];
            if (textures[r] == nullptr)
                missing += std::wstring(missing.empty() ? L"" : L", ") + kResolutions[r].ValidationImage;
        }
        if (!missing.empty())
            CriticalError(L"ParallelSortRenderModule: could not load the validation image(s) %ls.", missing.c_str());
    }

    // Expects the source as a copy source and the destination as a shader resource, and leaves
    // both in those states, so calls can follow one another.
    void ParallelSortRenderModule::CopyKeys(CommandList* pCmdList, CopyResource& source, Buffer& destination)
    {
        GPUResource* pDestination = destination.GetResource();
        Transition(pCmdList, pDestination, ResourceState::ShaderResource, ResourceState::CopyDest);
        const BufferCopyDesc copy(source.GetResource(), pDestination);
        CopyBufferRegion(pCmdList, &copy);
        Transition(pCmdList, pDestination, ResourceState::CopyDest, ResourceState::ShaderResource);
    }

    void ParallelSortRenderModule::Execute(double /*deltaTime*/, CommandList* pCmdList)
    {
        GPUScopedProfileCapture capture(pCmdList, L"LUM PARALLEL SORT");
        const uint32_t  resolution = static_cast<uint32_t>(m_resolution);
        ResolutionData& data       = m_resolutions[resolution];

        // Needed in every frame because the sort overwrites this buffer; otherwise later frames
        // would be given keys that are already sorted.
        CopyKeys(pCmdList, *data.ShuffledKeys, *m_pKeyBuffer);
        // Once per resolution is enough, as nothing writes to the unsorted buffer after this copy.
        if (!data.UnsortedFilled)
        {
            CopyKeys(pCmdList, *data.ShuffledKeys, *data.UnsortedKeys);
            data.UnsortedFilled = true;
        }

        // Has to come between the copy and the draw. When it does nothing for lack of a context,
        // the draw shows the shuffled keys.
        Sort(pCmdList, KeyCount(resolution));
        DrawVerification(pCmdList, resolution);
    }

    void ParallelSortRenderModule::Sort(CommandList* pCmdList, uint32_t keyCount)
    {
        if (!m_contextExists)
            return;
        LumParallelSortDispatchDescription dispatch = {};
        dispatch.commandList = lumGetCommandListVK(pCmdList->GetImpl()->VKCmdBuffer());
        dispatch.keyBuffer   = GetLumResourceFromVessra(m_pKeyBuffer->GetResource(), L"ParallelSort_KeyBuffer", LUM_RESOURCE_STATE_PIXEL_COMPUTE_READ);
        dispatch.payloadBuffer =
            GetLumResourceFromVessra(m_pPayloadBuffer->GetResource(), L"ParallelSort_PayloadBuffer", LUM_RESOURCE_STATE_PIXEL_COMPUTE_READ);
        // Only the chosen resolution's keys take part: at 1920x1080 that is 2,073,600 out of room
        // for 8,294,400.
        dispatch.numKeysToSort = keyCount;
        const LumErrorCode result = lumParallelSortContextDispatch(m_context.get(), &dispatch);
        if (result != LUM_OK)
            Log::Write(LogLevel::Error, L"ParallelSortRenderModule: lumParallelSortContextDispatch failed (error %d).", static_cast<int>(result));
        // The effect records into the same command buffer, so the framework's heaps are set again
        // before DrawVerification binds its own parameters.
        SetAllResourceViewHeaps(pCmdList);
    }

    void ParallelSortRenderModule::DrawVerification(CommandList* pCmdList, uint32_t resolution)
    {
        const RenderModuleEnvironment& env  = GetRenderModuleEnvironment();
        const ResolutionData&          data = m_resolutions[resolution];

        // Rewritten only on a change: each rewrite while a frame is in flight takes a new copy.
        const Buffer* pKeys = m_renderSortedKeys ? m_pKeyBuffer : data.UnsortedKeys;
        if (m_pBoundImage != data.ValidationImage)
        {
            m_parameterSet->SetTextureSRV(data.ValidationImage, TextureDimension::Texture2D, 0);
            m_pBoundImage = data.ValidationImage;
        }
        // Sorted keys come from one shared buffer, so with them a change of resolution rebinds
        // just the image. With unsorted keys each resolution has its own buffer and this binding
        // changes too.
        if (m_pBoundKeys != pKeys)
        {
            m_parameterSet->SetBufferSRV(pKeys, 1);
            m_pBoundKeys = pKeys;
        }

        GPUResource* pTarget = m_pColorTarget->GetResource();
        // The target is a shader resource between modules; it becomes a render target for this
        // pass and is changed back at the end.
        Transition(pCmdList, pTarget, ResourceState::ShaderResource, ResourceState::RenderTargetResource);
        BeginRaster(pCmdList, 1, &m_pColorRasterView, nullptr, nullptr);

        const ResolutionInfo        display   = env.GetResolutionInfo();
        // The display size and the key image size are passed separately because they can differ,
        // for example 1920x1080 keys drawn in a 2560x1440 window.
        const VerificationConstants constants = { display.DisplayWidth, display.DisplayHeight, kResolutions[resolution].Width,
                                                  kResolutions[resolution].Height };
        // Allocated anew for each draw, so the address has to be updated before the parameter set
        // is bound below.
        const BufferAddressInfo     allocation = env.AllocConstantBuffer(sizeof(constants), &constants);
        m_parameterSet->UpdateRootConstantBuffer(&allocation, 0);

        SetViewportScissorRect(pCmdList, 0, 0, display.DisplayWidth, display.DisplayHeight, 0.0f, 1.0f);
        SetPrimitiveTopology(pCmdList, PrimitiveTopology::TriangleList);
        SetPipelineState(pCmdList, m_pipeline.get());
        m_parameterSet->Bind(pCmdList, m_pipeline.get());
        // Three vertices and no vertex buffer: FullscreenVS has to produce the positions itself,
        // as one triangle covering the viewport.
        DrawInstanced(pCmdList, 3, 1, 0, 0);

        EndRaster(pCmdList, nullptr);
        Transition(pCmdList, pTarget, ResourceState::RenderTargetResource, ResourceState::ShaderResource);
    }

} // namespace vessra
