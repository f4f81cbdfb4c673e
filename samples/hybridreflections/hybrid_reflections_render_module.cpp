/*
 * Computes reflections for the lit scene and blends them onto the colour target. Init checks the
 * device, creates resources and builds the passes; Execute records them in a fixed order: blue
 * noise, depth hierarchy, classification, indirect arguments, ray intersection, denoising and the
 * apply draw. The passes share m_frameConstants, filled once per frame, and pairs of radiance,
 * variance and hit-counter textures whose halves swap roles with the parity of m_frameIndex.
 * Callbacks around the lighting and tone-mapping modules switch the scene's specular image-based
 * lighting and keep the colour as history.
 */
#include "hybrid_reflections_render_module.h"

#include "lum_bridge.h"
#include "lum_vk.h"

#include "core/assert.h"
#include "core/file_io.h"
#include "core/framework.h"
#include "core/log.h"
#include "core/profiler.h"
#include "render/barrier.h"
#include "render/buffer.h"
#include "render/command_list.h"
#include "render/device.h"
#include "render/indirect_workload.h"
#include "render/raster_view.h"
#include "render/parameter_set.h"
#include "render/pipeline_desc.h"
#include "render/pipeline_object.h"
#include "render/resource_format.h"
#include "render/root_signature.h"
#include "render/shader_compiler.h"
#include "render/texture.h"
#include "render/vk/command_list_vk.h"
#include "render/vk/device_vk.h"
#include "rendermodules/render_module_environment.h"
#include "scene/camera_component.h"
#include "scene/scene.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string>

namespace vessra
{
    namespace
    {
        constexpr wchar_t  kModuleName[]    = L"HybridReflectionsRenderModule";
        // One context for each effect created here: denoiser, classifier and downsampler. The
        // scratch size and the interface are both requested with this number, so a fourth effect
        // needs it raised.
        constexpr uint32_t kMaxContexts     = 3;
        // Width and height of the noise texture in texels. It must stay a multiple of
        // kBlueNoiseGroup, because the dispatch divides without rounding up: 128 / 8 gives 16
        // groups per axis, which cover the 128 texels exactly.
        constexpr uint32_t kBlueNoiseSize   = 128;
        constexpr uint32_t kBlueNoiseGroup  = 8;  // prepare_blue_noise.hlsl's numthreads
        constexpr uint32_t kCopyDepthGroup  = 64; // copy_depth_and_reset_buffers.hlsl: 8 x 8 threads, 8 x 8 pixels each
        // Both the buffer size and the byte count that the file read must return. 65536 entries of
        // 4 bytes make 262144 bytes; each of the two tile tables has 131072 entries, or 524288
        // bytes.
        constexpr uint32_t kSobolBytes      = 65536 * 4;
        constexpr uint32_t kTileTableBytes  = 131072 * 4;

        constexpr wchar_t kSobolFile[]      = L"..\\media\\Textures\\BlueNoise\\HybridReflections\\sobol.bin";
        constexpr wchar_t kRankingFile[]    = L"..\\media\\Textures\\BlueNoise\\HybridReflections\\ranking_tile.bin";
        constexpr wchar_t kScramblingFile[] = L"..\\media\\Textures\\BlueNoise\\HybridReflections\\scrambling_tile.bin";

        // The position in this list is the index that VisualizerMaskBit switches on, so reordering
        // or inserting an entry needs the matching case changed there. The combo element gets the
        // vector's address, and static lifetime keeps that address valid after BuildUI returns.
        const std::vector<std::string> kVisualizerOptions = { "Visualize Hit Counter", "Show Reflection Target", "Visualize Primary Rays" };

        // Resize callback for textures that match the render resolution. The two unnamed
        // parameters are the display width and height, which come first in the argument order and
        // are ignored here.
        void ResizeToRender(TextureDesc& desc, uint32_t, uint32_t, uint32_t renderWidth, uint32_t renderHeight)
        {
            desc.Width  = renderWidth;
            desc.Height = renderHeight;
        }

        // Fills in what the compute passes have in common. The description is returned by value,
        // so a caller can add its own defines before handing it to the pipeline description.
        ShaderBuildDesc ComputeShader(const wchar_t* file)
        {
            ShaderBuildDesc desc;
            desc.shader     = file;
            desc.entryPoint = L"main";
            desc.stage      = ShaderStage::Compute;
            desc.model      = ShaderModel::SM6_5;
            return desc;
        }

        // Copies 64 bytes as they stand, so the element order of Mat4 reaches the shader or effect
        // without a transpose. The static_assert stops the build if Mat4 gains padding or further
        // members, which the copy would otherwise cut off.
        void CopyMatrix(float (&to)[16], const Mat4& from)
        {
            static_assert(sizeof(Mat4) == sizeof(float) * 16);
            std::memcpy(to, &from, sizeof(to));
        }

        // Used for the setup calls, without which the module cannot work. The per-frame dispatches
        // log an error instead and let the frame go on.
        void CheckResult(LumErrorCode result, const wchar_t* what)
        {
            if (result != LUM_OK)
                CriticalError(L"Error: Hybrid Reflections: %ls failed with error code %d", what, static_cast<int>(result));
        }
    } // namespace

    // Scales one axis of the render size, drops the fraction and never returns less than 128. With
    // a scale of 0.5, 1920 gives 960, while 200 gives 100 and is raised to 128. For a render
    // extent below 128 the result is therefore larger than the extent itself.
    uint32_t ReflectionExtent(uint32_t renderExtent, float reflectionScale)
    {
        const uint32_t scaled = static_cast<uint32_t>(static_cast<float>(renderExtent) * reflectionScale);
        return std::max(scaled, 128u);
    }

    // Counts the levels down to a single texel on the longer axis. bit_width returns the number of
    // bits the value needs: for 1920 x 1080 the longer side is 1920, which lies between 1024 and
    // 2047, so the result is 11. The extra 1 in the maximum gives a zero-sized target one level
    // instead of none.
    uint32_t DepthHierarchyMipCount(uint32_t width, uint32_t height)
    {
        return static_cast<uint32_t>(std::bit_width(std::max({ width, height, 1u })));
    }

    // Maps the combo index to its mask bit. An index outside the list adds no bit, and that
    // includes the huge value a negative m_visualizerIndex becomes when it is cast to uint32_t.
    uint32_t VisualizerMaskBit(uint32_t visualizerIndex)
    {
        switch (visualizerIndex)
        {
        case 0: return kKrfMaskVisualizeHitCount;
        case 1: return kKrfMaskShowReflection;
        case 2: return kKrfMaskVisualizePrimary;
        default: return 0;
        }
    }

    // Returns a new mask and leaves the stored one to the caller. Switching on only adds bits: the
    // show bit and that of the given visualizer. Switching off clears the show bit together with
    // the whole visualizer group, so the next switch-on has to name the visualizer again.
    uint32_t MaskForDebugTarget(uint32_t mask, bool showDebugTarget, uint32_t visualizerIndex)
    {
        if (showDebugTarget)
            return mask | kKrfMaskShowDebugTarget | VisualizerMaskBit(visualizerIndex);
        return mask & ~(kKrfMaskShowDebugTarget | kKrfMaskVisualizerBits);
    }

    // Clears the whole visualizer group before setting one bit, so the previous view does not stay
    // selected beside the new one. An unknown index leaves the group empty. Showing or hiding the
    // debug target is left to MaskForDebugTarget.
    uint32_t MaskForVisualizer(uint32_t mask, uint32_t visualizerIndex)
    {
        return (mask & ~kKrfMaskVisualizerBits) | VisualizerMaskBit(visualizerIndex);
    }

    // Gives the texture names in the order current half, other half, for radiance, variance and
    // hit counter. It has to agree with the indices a and b in ExecuteClassifier and
    // ExecuteDenoiser: an odd frame such as 5 starts with half 0, an even one such as 4 with half
    // 1. The strings equal the names set in CreateResources, so KrfTexture can find the textures.
    KrfParityNames ParityNames(uint32_t frameIndex)
    {
        if ((frameIndex & 1u) != 0)
            return { L"KRF_Radiance0", L"KRF_Radiance1", L"KRF_Variance0", L"KRF_Variance1", L"KRF_HitCounter0", L"KRF_HitCounter1" };
        return { L"KRF_Radiance1", L"KRF_Radiance0", L"KRF_Variance1", L"KRF_Variance0", L"KRF_HitCounter1", L"KRF_HitCounter0" };
    }

    // Allocates the three context structures but creates no effect in them; CreateEffectContexts
    // does that later, from Init. A non-null pointer therefore says nothing about a live effect,
    // and m_contextsCreated has to be asked instead.
    HybridReflectionsRenderModule::HybridReflectionsRenderModule()
        : RenderModule(kModuleName)
        , m_denoiserContext(std::make_unique<LumDenoiserContext>())
        , m_classifierContext(std::make_unique<LumClassifierContext>())
        , m_downsamplerContext(std::make_unique<LumDwnContext>())
    {
    }

    // Tears down in an order that matters: first the UI lets go of the members, then the GPU
    // queues are drained, and only then are the effect contexts destroyed, since submitted command
    // lists may still use their resources. DestroyEffectContexts tests m_contextsCreated itself,
    // so no check is needed here.
    HybridReflectionsRenderModule::~HybridReflectionsRenderModule()
    {
        // The UI holds pointers to this module's values.
        GetRenderModuleEnvironment().UnregisterUIElements(m_uiSection);
        if (Device* pDevice = GetDevice())
            pDevice->FlushAllCommandQueues();
        // Released whether the module is enabled or not: a disabled module still owns the
        // effects' images.
        DestroyEffectContexts();
    }

    // Looks up one of the module's own textures by the name in its description. Textures supplied
    // by the framework, such as the depth target or the reflection output, are not in the list and
    // are not found. Null entries are skipped, and a name without a match gives null, which the
    // caller has to test.
    Texture* HybridReflectionsRenderModule::KrfTexture(const std::wstring& name) const
    {
        Texture* const owned[] = { m_pDepthHierarchy, m_pExtractedRoughness, m_pHistoryColor, m_pRadiance[0],  m_pRadiance[1], m_pVariance[0],
                                   m_pVariance[1],     m_pHitCounter[0],     m_pHitCounter[1], m_pBlueNoise, m_pDebugImage };
        for (Texture* pTexture : owned)
            if (pTexture != nullptr && pTexture->GetDesc().Name == name)
                return pTexture;
        return nullptr;
    }

    // Runs at the start of Init, before anything is created. The configuration is checked first
    // and the device second, and both pointers are asserted before they are dereferenced, so new
    // checks belong below the assertion they depend on.
    void HybridReflectionsRenderModule::CheckRequirements() const
    {
        const RenderModuleEnvironment& env    = GetRenderModuleEnvironment();
        const FrameworkConfig*         config = env.GetConfig();
        Assert(AssertLevel::Critical, config != nullptr, L"Error: Hybrid Reflections needs the program's configuration");
        Assert(AssertLevel::Critical, config->RT_1_1, L"Error: Hybrid Reflections requires RT1.1");
        Assert(AssertLevel::Critical, config->MinShaderModel >= ShaderModel::SM6_5, L"Error: Hybrid Reflections requires SM6_5 or greater");
        Assert(AssertLevel::Critical, config->BuildRayTracingAccelerationStructure,
               L"Error: Hybrid Reflections requires the configuration switch \"BuildRayTracingAccelerationStructure\"");

        Device* pDevice = GetDevice();
        Assert(AssertLevel::Critical, pDevice != nullptr, L"Error: Hybrid Reflections needs a device");
        const DeviceInternal* pImpl = pDevice->GetImpl();
        // The configuration states what the program asked for, not what the hardware offers, so
        // the device is tested separately.
        Assert(AssertLevel::Critical,
               pDevice->HasFeature(DeviceFeature::RT_1_1) && pImpl->HasAccelerationStructures() && pImpl->HasDescriptorIndexing(),
               L"Error: Hybrid Reflections requires a device with ray queries, acceleration structures and partially bound descriptors");

        // The callbacks anchor on these modules; without them the specular IBL would never be
        // restored and the history colour never written.
        for (const char* anchor : { "LightingRenderModule", "ToneMappingRenderModule" })
        {
            // Names are compared exactly, so an entry with another spelling or case counts as
            // absent. Only presence is tested, not the position in the list.
            const bool present = std::any_of(config->RenderModules.begin(), config->RenderModules.end(),
                                             [anchor](const RenderModuleEntry& entry) { return entry.Name == anchor; });
            Assert(AssertLevel::Critical, present, L"Error: Hybrid Reflections requires \"%hs\" in the configuration's module list", anchor);
        }
    }

    // The steps depend on each other. Resources come first because the passes bind them, the
    // sampler descriptions must be filled before the root signatures take their addresses, and the
    // effects interface must exist before the contexts. SetModuleReady comes last, when the passes
    // are built; the two lighting textures are still open then and are fetched by Execute.
    void HybridReflectionsRenderModule::Init(const json& /*initData*/)
    {
        const RenderModuleEnvironment& env = GetRenderModuleEnvironment();
        CheckRequirements();
        CreateResources();

        // The second argument selects the side: true runs the callback before the named module,
        // false after it. The history copy is taken before tone mapping, so it holds the scene
        // colour as that module is about to receive it. The lambdas capture this, so the module
        // must stay alive as long as they can be called.
        env.RegisterExecutionCallback(L"ToneMappingRenderModule", true,
                                      { L"HybridReflectionsRenderModule::CopyColorBufferCallback", this,
                                        [this](double, CommandList* pCmdList) { CopyColorBuffer(pCmdList); } });
        // This callback and the next one bracket the lighting module and belong together. Without
        // the second, the changed specular factor would stay in the scene; without the first,
        // PostLighting would find nothing to restore.
        env.RegisterExecutionCallback(L"LightingRenderModule", true,
                                      { L"HybridReflectionsRenderModule::PreLightingCallback", this, [this](double, CommandList*) { PreLighting(); } });
        env.RegisterExecutionCallback(L"LightingRenderModule", false,
                                      { L"HybridReflectionsRenderModule::PostLightingCallback", this, [this](double, CommandList*) { PostLighting(); } });

        const bool inverted = env.GetConfig()->InvertedDepth;
        // Fields that are not set here keep the defaults of SamplerDesc. Entry 0 goes into the
        // apply and intersection signatures and entry 4 into slot 2 of the intersection signature,
        // so they must be filled before BuildApplyReflections and BuildHybridDeferred run.
        m_samplerDescs[0].Filter        = FilterFunc::MinMagLinearMipPoint;
        m_samplerDescs[0].MaxAnisotropy = 1;
        m_samplerDescs[1].AddressU = m_samplerDescs[1].AddressV = m_samplerDescs[1].AddressW = AddressMode::Wrap;
        m_samplerDescs[2].AddressW      = AddressMode::Wrap;
        m_samplerDescs[3].Filter        = FilterFunc::ComparisonMinMagLinearMipPoint;
        // With inverted depth the nearer surface has the larger value, so the comparison has to
        // turn round as well.
        m_samplerDescs[3].Comparison    = inverted ? ComparisonFunc::GreaterEqual : ComparisonFunc::LessEqual;
        m_samplerDescs[3].MaxAnisotropy = 1;
        m_samplerDescs[4].AddressW      = AddressMode::Wrap;
        m_samplerDescs[4].MaxAnisotropy = 1;
        m_samplerDescs[5].Filter        = FilterFunc::MinMagMipPoint;
        m_samplerDescs[5].AddressW      = AddressMode::Wrap;
        m_samplerDescs[5].MaxAnisotropy = 1;

        BuildApplyReflections();
        BuildUI();

        // Every ray is traced in screen space: the hardware-ray passes are not part of this frame.
        m_mask = kKrfMaskAlways | kKrfMaskHybridReflections | kKrfMaskAlwaysHigh;

        DeviceInternal*              pDevice     = GetDevice()->GetImpl();
        const LumVkDeviceDescription description = { pDevice->VKDevice(), pDevice->VKPhysicalDevice(), nullptr };
        // The size is requested for the same physical device and context count that
        // lumGetInterfaceVK receives next, and the two calls must be kept in step. m_scratch is a
        // member, so the memory outlives Init; a later resize of the vector could move it away
        // from the address the interface was given.
        m_scratch.resize(lumGetScratchMemorySizeVK(pDevice->VKPhysicalDevice(), kMaxContexts));
        CheckResult(lumGetInterfaceVK(&m_effectsInterface, lumGetDeviceVK(&description), m_scratch.data(), m_scratch.size(), kMaxContexts),
                    L"lumGetInterfaceVK");
        // Needs m_effectsInterface from the call above and the normal texture from
        // CreateResources, whose format goes into the denoiser description.
        CreateEffectContexts();

        BuildPrepareBlueNoise();
        BuildHybridDeferred();
        BuildPrepareIndirectHybrid();
        BuildCopyDepth();
        SetModuleReady(true);
    }

    // Collects the framework's textures first, then creates the module's own textures, buffers and
    // noise tables. The texture and buffer pointers are asserted here, and that is why the later
    // passes use them without a test.
    void HybridReflectionsRenderModule::CreateResources()
    {
        const RenderModuleEnvironment& env = GetRenderModuleEnvironment();

        m_pColorTarget = env.GetColorTarget(kModuleName);
        Assert(AssertLevel::Critical, m_pColorTarget != nullptr, L"Error: Hybrid Reflections: the framework has no colour target");
        RasterViewAllocator* pRasterViews = env.GetRasterViewAllocator();
        Assert(AssertLevel::Critical, pRasterViews != nullptr, L"Error: Hybrid Reflections: the framework has no raster view allocator");
        m_pColorRasterView = pRasterViews->RequestRasterView(m_pColorTarget, TextureDimension::Texture2D, -1, -1, -1);
        // The history copy is a plain image copy: both sides need one texel size.
        Assert(AssertLevel::Critical, m_pColorTarget->GetDesc().Format == ResourceFormat::RG11B10_FLOAT,
               L"Error: Hybrid Reflections: the colour target must be RG11B10_FLOAT to be copied into \"KRF_HistoryColor\" (set \"HDR11Color\" in the configuration)");

        m_pDepthTarget         = env.GetRenderTexture(L"DepthTarget");
        m_pReflectionOutput    = env.GetRenderTexture(L"HybridReflectionOutput");
        m_pMotionVectors       = env.GetRenderTexture(L"GBufferMotionVectorRT");
        m_pNormal              = env.GetRenderTexture(L"GBufferNormalRT");
        m_pAlbedo              = env.GetRenderTexture(L"GBufferAlbedoRT");
        m_pAoRoughnessMetallic = env.GetRenderTexture(L"GBufferAoRoughnessMetallicRT");
        Assert(AssertLevel::Critical, m_pMotionVectors != nullptr && m_pNormal != nullptr && m_pAoRoughnessMetallic != nullptr && m_pAlbedo != nullptr,
               L"Could not get one of the needed resources for KRF Rendermodule.");
        Assert(AssertLevel::Critical, m_pDepthTarget != nullptr, L"Error: Hybrid Reflections needs the render target \"DepthTarget\"");
        Assert(AssertLevel::Critical, m_pReflectionOutput != nullptr, L"Error: Hybrid Reflections needs the render target \"HybridReflectionOutput\"");

        const ResolutionInfo resolution = env.GetResolutionInfo();
        const uint32_t       w          = resolution.RenderWidth;
        const uint32_t       h          = resolution.RenderHeight;

        // Creates a single-mip texture at render size unless the resize callback changes the
        // description. The callback runs once before creation, so the first size and later ones
        // come from the same code. It is then moved into CreateRenderTexture and must not be
        // called after that line. The parameter is a copy, so perTile can be passed twice.
        const auto texture = [&](const wchar_t* name, ResourceFormat format, ResourceFlags flags, TextureResizeFunction resize) {
            TextureDesc desc = TextureDesc::Tex2D(name, format, w, h, 1, 1, flags);
            if (resize)
                resize(desc, resolution.DisplayWidth, resolution.DisplayHeight, w, h);
            Texture* pTexture = env.CreateRenderTexture(&desc, std::move(resize));
            Assert(AssertLevel::Critical, pTexture != nullptr, L"Error: Hybrid Reflections could not create %ls", name);
            return pTexture;
        };
        // The full mip chain of the current size, also after a resize.
        m_pDepthHierarchy = texture(L"KRF_DepthHierarchy", ResourceFormat::R32_FLOAT, ResourceFlags::AllowUnorderedAccess,
                                    [](TextureDesc& desc, uint32_t, uint32_t, uint32_t renderWidth, uint32_t renderHeight) {
                                        desc.Width    = renderWidth;
                                        desc.Height   = renderHeight;
                                        desc.MipCount = DepthHierarchyMipCount(renderWidth, renderHeight);
                                    });
        m_pExtractedRoughness = texture(L"KRF_ExtractedRoughness", ResourceFormat::R8_UNORM, ResourceFlags::AllowUnorderedAccess, ResizeToRender);
        m_pHistoryColor       = texture(L"KRF_HistoryColor", ResourceFormat::RG11B10_FLOAT, ResourceFlags::None, ResizeToRender);
        m_pRadiance[0]        = texture(L"KRF_Radiance0", ResourceFormat::RGBA16_FLOAT, ResourceFlags::AllowUnorderedAccess, ResizeToRender);
        m_pRadiance[1]        = texture(L"KRF_Radiance1", ResourceFormat::RGBA16_FLOAT, ResourceFlags::AllowUnorderedAccess, ResizeToRender);
        m_pVariance[0]        = texture(L"KRF_Variance0", ResourceFormat::R16_FLOAT, ResourceFlags::AllowUnorderedAccess, ResizeToRender);
        m_pVariance[1]        = texture(L"KRF_Variance1", ResourceFormat::R16_FLOAT, ResourceFlags::AllowUnorderedAccess, ResizeToRender);
        // One texel for each tile of 8 x 8 pixels, rounded up so that a partial tile at the right
        // or bottom edge gets a counter too: 1920 x 1080 gives 240 x 135, and a width of 1921
        // gives 241.
        const TextureResizeFunction perTile = [](TextureDesc& desc, uint32_t, uint32_t, uint32_t renderWidth, uint32_t renderHeight) {
            desc.Width  = (renderWidth + 7) / 8;
            desc.Height = (renderHeight + 7) / 8;
        };
        m_pHitCounter[0] = texture(L"KRF_HitCounter0", ResourceFormat::R32_UINT, ResourceFlags::AllowUnorderedAccess, perTile);
        m_pHitCounter[1] = texture(L"KRF_HitCounter1", ResourceFormat::R32_UINT, ResourceFlags::AllowUnorderedAccess, perTile);
        {
            // The noise texture has a fixed size and no resize callback, since it does not depend
            // on the render resolution.
            const TextureDesc desc = TextureDesc::Tex2D(L"KRF_BlueNoiseTexture", ResourceFormat::RG8_UNORM, kBlueNoiseSize, kBlueNoiseSize, 1, 1,
                                                        ResourceFlags::AllowUnorderedAccess);
            m_pBlueNoise = env.CreateRenderTexture(&desc, nullptr);
            Assert(AssertLevel::Critical, m_pBlueNoise != nullptr, L"Error: Hybrid Reflections could not create KRF_BlueNoiseTexture");
        }
        m_pDebugImage = texture(L"KRF_DebugImage", ResourceFormat::RGBA32_FLOAT, ResourceFlags::AllowUnorderedAccess, ResizeToRender);

        // The starting state given here is the state that the first barrier on the buffer names as
        // the old one, so the two have to agree: IndirectArgument for the arguments, CopyDest for
        // the tables. The ray and tile lists stay in UnorderedAccess and get UAV barriers only.
        const auto buffer = [&](const wchar_t* name, uint32_t size, ResourceFlags flags, ResourceState state) {
            const BufferDesc desc    = BufferDesc::Data(name, size, 4, 0, flags);
            Buffer*          pBuffer = env.CreateBuffer(&desc, state);
            Assert(AssertLevel::Critical, pBuffer != nullptr, L"Error: Hybrid Reflections could not create %ls", name);
            return pBuffer;
        };
        // Room for one 4-byte entry per render pixel: 1920 x 1080 needs 8294400 bytes. OnResize
        // repeats these size formulas, so a change here must be made there too.
        m_pRayList          = buffer(L"KRF_RayList", w * h * 4, ResourceFlags::AllowUnorderedAccess, ResourceState::UnorderedAccess);
        m_pHWRayList        = buffer(L"KRF_HWRayList", w * h * 4, ResourceFlags::AllowUnorderedAccess, ResourceState::UnorderedAccess);
        // One 4-byte entry per 8 x 8 tile, rounded up like the hit counters: 240 x 135 tiles take
        // 129600 bytes.
        m_pDenoiserTileList = buffer(L"KRF_DenoiserTileList", ((w + 7) / 8) * ((h + 7) / 8) * 4, ResourceFlags::AllowUnorderedAccess,
                                     ResourceState::UnorderedAccess);
        // The sizes of the counter and the argument buffer do not depend on the resolution, so
        // OnResize leaves both alone. The arguments start in IndirectArgument, the state in which
        // ExecuteIndirectArgsHybrid expects them whenever it begins.
        m_pRayCounter       = buffer(L"KRF_RayCounter", 32, ResourceFlags::AllowUnorderedAccess, ResourceState::UnorderedAccess);
        m_pIndirectArgs     = buffer(L"KRF_IntersectionPassIndirectArgs", 48, ResourceFlags::AllowUnorderedAccess | ResourceFlags::AllowIndirect,
                                     ResourceState::IndirectArgument);

        // Reads a whole table into memory and uploads it at once. The vector starts filled with
        // zeros, so without the check on the count a short file would pass as a table with zeros
        // at its end. The buffer is left in CopyDest until Execute makes it readable for the
        // shaders.
        const auto table = [&](const wchar_t* name, const wchar_t* file, uint32_t size) {
            std::vector<char> data(size);
            const int64_t     read = ReadFileAll(file, data.data(), data.size());
            if (read != static_cast<int64_t>(size))
                CriticalError(L"Error: Hybrid Reflections: %ls must hold %u bytes of blue-noise table (read %lld)", file, size,
                              static_cast<long long>(read));
            Buffer* pBuffer = buffer(name, size, ResourceFlags::None, ResourceState::CopyDest);
            pBuffer->CopyDataImmediate(data.data(), data.size());
            return pBuffer;
        };
        m_pSobol          = table(L"KRF_Sobol", kSobolFile, kSobolBytes);
        m_pRankingTile    = table(L"KRF_RankingTile", kRankingFile, kTileTableBytes);
        m_pScramblingTile = table(L"KRF_ScramblingTile", kScramblingFile, kTileTableBytes);
    }

    // Creates the three effects for the current render size. Init calls it once and OnResize calls
    // it again after DestroyEffectContexts, because the same three structures are filled anew each
    // time.
    void HybridReflectionsRenderModule::CreateEffectContexts()
    {
        const RenderModuleEnvironment& env        = GetRenderModuleEnvironment();
        const ResolutionInfo           resolution = env.GetResolutionInfo();
        const bool                     inverted   = env.GetConfig()->InvertedDepth;

        m_denoiserDescription.flags                      = LUM_DENOISER_REFLECTIONS;
        m_denoiserDescription.windowSize[0]              = resolution.RenderWidth;
        m_denoiserDescription.windowSize[1]              = resolution.RenderHeight;
        // Read from the normal texture rather than written out, so a different G-buffer format
        // reaches the denoiser without a change here.
        m_denoiserDescription.normalsHistoryBufferFormat = GetLumSurfaceFormat(m_pNormal->GetDesc().Format);
        m_denoiserDescription.backendInterface           = m_effectsInterface;
        CheckResult(lumDenoiserContextCreate(m_denoiserContext.get(), &m_denoiserDescription), L"the denoiser context creation");

        m_classifierDescription.flags            = LUM_CLASSIFIER_REFLECTION | (inverted ? LUM_CLASSIFIER_ENABLE_DEPTH_INVERTED : 0u);
        m_classifierDescription.resolution[0]    = resolution.RenderWidth;
        m_classifierDescription.resolution[1]    = resolution.RenderHeight;
        m_classifierDescription.backendInterface = m_effectsInterface;
        CheckResult(lumClassifierContextCreate(m_classifierContext.get(), &m_classifierDescription), L"the classifier context creation");

        m_downsamplerDescription.flags            = LUM_DWN_WAVE_INTEROP_WAVE_OPS;
        // Keeps the nearest depth when texels are merged. With inverted depth near surfaces have
        // the larger values, so of 0.2 and 0.7 the maximum, 0.7, is nearer; otherwise it is the
        // minimum, 0.2. The classifier flag above and the define in BuildHybridDeferred follow the
        // same setting, and all three must agree.
        m_downsamplerDescription.downsampleFilter = inverted ? LUM_DWN_DOWNSAMPLE_FILTER_MAX : LUM_DWN_DOWNSAMPLE_FILTER_MIN;
        m_downsamplerDescription.backendInterface = m_effectsInterface;
        CheckResult(lumDwnContextCreate(m_downsamplerContext.get(), &m_downsamplerDescription), L"the downsampler context creation");

        // Marks the contexts as live for DestroyEffectContexts. The size is stored with them, so
        // that Execute can compare it with the current resolution and notice that they are out of
        // date.
        m_contextsCreated = true;
        m_contextWidth    = resolution.RenderWidth;
        m_contextHeight   = resolution.RenderHeight;
    }

    // A second call does nothing, because the flag is cleared at the end. The function does not
    // wait for the GPU; both callers flush the command queues first. The structures themselves
    // stay allocated, so CreateEffectContexts can fill them again.
    void HybridReflectionsRenderModule::DestroyEffectContexts()
    {
        if (!m_contextsCreated)
            return;
        lumClassifierContextDestroy(m_classifierContext.get());
        lumDenoiserContextDestroy(m_denoiserContext.get());
        lumDwnContextDestroy(m_downsamplerContext.get());
        m_contextsCreated = false;
    }

    // Rebuilds what depends on the render size: contexts, views and per-pixel buffers. The
    // resolution is taken from the environment and not from the parameter. Execute calls this too
    // when it finds the contexts at another size.
    void HybridReflectionsRenderModule::OnResize(const ResolutionInfo& /*resInfo*/)
    {
        // A disabled module catches up on its first enabled frame (Execute).
        if (!ModuleEnabled())
            return;
        const RenderModuleEnvironment& env        = GetRenderModuleEnvironment();
        const ResolutionInfo           resolution = env.GetResolutionInfo();
        // The history belongs to the old size, so the shader constants and the denoiser are told
        // to start over. The flag stays set until Execute has recorded a complete frame.
        m_resetHistory     = true;
        m_reflectionWidth  = ReflectionExtent(resolution.RenderWidth, m_reflectionScale);
        m_reflectionHeight = ReflectionExtent(resolution.RenderHeight, m_reflectionScale);

        // Submitted work may still use the contexts and the buffers replaced below, so the queues
        // are drained before the first of them is destroyed.
        if (Device* pDevice = GetDevice())
            pDevice->FlushAllCommandQueues();
        DestroyEffectContexts();
        CreateEffectContexts();
        // The framework re-binds resized textures in a running program; a resize that reached
        // the module some frames later (while disabled) must not depend on that.
        BindCopyDepthViews();
        BindHybridDeferredViews();
        // Slot 5 is the one view of the apply pass that shows a texture created by this module;
        // its other textures come from the framework or the scene.
        m_applyReflections.Parameters->SetTextureSRV(m_pDebugImage, TextureDimension::Texture2D, 5);

        // The per-pixel lists follow the render size.
        const uint32_t w       = resolution.RenderWidth;
        const uint32_t h       = resolution.RenderHeight;
        // Replaces a buffer only when its byte size changes. The pointer is taken by reference, so
        // the member itself receives the new buffer. The flags and the starting state repeat those
        // in CreateResources, because the per-frame barriers count on them.
        const auto     recreate = [&](Buffer*& pBuffer, const wchar_t* name, uint32_t size) {
            if (pBuffer->GetDesc().Size == size)
                return;
            env.DestroyResource(pBuffer->GetResource());
            const BufferDesc desc = BufferDesc::Data(name, size, 4, 0, ResourceFlags::AllowUnorderedAccess);
            pBuffer               = env.CreateBuffer(&desc, ResourceState::UnorderedAccess);
            Assert(AssertLevel::Critical, pBuffer != nullptr, L"Error: Hybrid Reflections could not create %ls", name);
        };
        recreate(m_pRayList, L"KRF_RayList", w * h * 4);
        recreate(m_pHWRayList, L"KRF_HWRayList", w * h * 4);
        recreate(m_pDenoiserTileList, L"KRF_DenoiserTileList", ((w + 7) / 8) * ((h + 7) / 8) * 4);
        // A replaced buffer leaves the parameter sets pointing at the destroyed one, so the new
        // pointers are bound here. The call does no harm if the size was unchanged. m_pHWRayList
        // is in none of the parameter sets; the classifier receives it with each dispatch.
        m_hybridDeferred.Parameters->SetBufferUAV(m_pRayList, 8);
        m_prepareIndirectHybrid.Parameters->SetBufferUAV(m_pDenoiserTileList, 2);
    }

    // The elements receive the addresses of members, so the UI writes straight into the module.
    // The debug checkbox and the visualizer also need a callback, because m_mask has to follow
    // them. The remaining values need none, as Execute reads them afresh in each frame.
    void HybridReflectionsRenderModule::BuildUI()
    {
        m_uiSection = UISection("Hybrid Reflections", UISectionType::Sample);
        m_uiSection.RegisterCheckBoxElement("Show Debug Target", &m_showDebugTarget, [this](void*) { SetShowDebugTarget(m_showDebugTarget); });
        m_uiSection.RegisterComboElement("Visualizer", &m_visualizerIndex, &kVisualizerOptions,
                                         [this](void*) { SetVisualizer(static_cast<uint32_t>(m_visualizerIndex)); }, &m_showDebugTarget);
        m_uiSection.RegisterFloatSliderElement("Global Roughness Threshold", &m_globalRoughnessThreshold, 0.0f, 1.0f);
        m_uiSection.RegisterFloatSliderElement("RT Roughness Threshold", &m_rtRoughnessThreshold, 0.0f, 1.0f);
        m_uiSection.RegisterCheckBoxElement("Don't reshade", &m_dontReshade);
        m_uiSection.RegisterCheckBoxElement("Enable Hybrid Reflections", &m_enableHybridReflections);
        GetRenderModuleEnvironment().RegisterUIElements(m_uiSection);
    }

    // Stores the value and updates the mask, so it works from code as well as from the checkbox.
    // When the checkbox calls it, the argument is the member itself and the assignment changes
    // nothing.
    void HybridReflectionsRenderModule::SetShowDebugTarget(bool show)
    {
        m_showDebugTarget = show;
        m_mask            = MaskForDebugTarget(m_mask, show, static_cast<uint32_t>(m_visualizerIndex));
    }

    // The index is stored even while the debug target is hidden, so SetShowDebugTarget can later
    // add the matching bit.
    void HybridReflectionsRenderModule::SetVisualizer(uint32_t index)
    {
        m_visualizerIndex = static_cast<int32_t>(index);
        m_mask            = MaskForVisualizer(m_mask, index);
    }

    // Passes the scene's specular factor through m_specularIBL and writes the result back, so that
    // lighting leaves out the specular part which the reflections supply. m_specularZeroed records
    // that this took place. PostLighting acts only on that flag, which keeps the two calls paired
    // in frames without a scene or lighting textures.
    void HybridReflectionsRenderModule::PreLighting()
    {
        // Until the module has the lighting textures its frame adds no reflections.
        m_specularZeroed = false;
        if (!LightingTexturesBound())
            return;
        if (Scene* pScene = GetScene())
        {
            m_specularZeroed = true;
            float factor = pScene->GetSpecularIBLFactor();
            m_specularIBL.BeforeLighting(factor);
            pScene->SetSpecularIBLFactor(factor);
        }
    }

    // Counterpart of PreLighting. The flag is cleared before the restore, so one PreLighting is
    // answered by at most one write to the scene. The local starts at 0, and the scene receives
    // whatever it holds after AfterLighting.
    void HybridReflectionsRenderModule::PostLighting()
    {
        if (!m_specularZeroed)
            return;
        m_specularZeroed = false;
        if (Scene* pScene = GetScene())
        {
            float factor = 0.0f;
            m_specularIBL.AfterLighting(factor);
            pScene->SetSpecularIBLFactor(factor);
        }
    }

    // Copies the colour target into KRF_HistoryColor, which the intersection pass reads at slot
    // 10. Both textures enter and leave in ShaderResource, the state that the other passes name as
    // the old one; only between the two barrier calls are they a copy source and a copy
    // destination.
    void HybridReflectionsRenderModule::CopyColorBuffer(CommandList* pCmdList)
    {
        GPUScopedProfileCapture capture(pCmdList, L"KRF_CopyColor");
        GPUResource*  pColor   = m_pColorTarget->GetResource();
        GPUResource*  pHistory = m_pHistoryColor->GetResource();
        const Barrier toCopy[] = { Barrier::Transition(pColor, ResourceState::ShaderResource, ResourceState::CopySource),
                                   Barrier::Transition(pHistory, ResourceState::ShaderResource, ResourceState::CopyDest) };
        ResourceBarrier(pCmdList, 2, toCopy);
        const TextureCopyDesc copy(pColor, pHistory);
        CopyTextureRegion(pCmdList, &copy);
        const Barrier toRead[] = { Barrier::Transition(pColor, ResourceState::CopySource, ResourceState::ShaderResource),
                                   Barrier::Transition(pHistory, ResourceState::CopyDest, ResourceState::ShaderResource) };
        ResourceBarrier(pCmdList, 2, toRead);
    }

    // Builds the full-screen draw that blends the reflections into the image. It must follow
    // CreateResources, since it binds textures and reads the format of the colour target. Slot 3,
    // the BRDF lookup texture, is declared in the signature but bound by Execute once the scene
    // provides it.
    void HybridReflectionsRenderModule::BuildApplyReflections()
    {
        const RenderModuleEnvironment& env = GetRenderModuleEnvironment();
        RootSignatureDesc              signatureDesc;
        signatureDesc.AddConstantBufferView(0, ShaderBindStage::Pixel, 1);
        // Slots 0 to 6 get one set each. The numbers must match the SetTextureSRV calls, both
        // those below and the one in Execute.
        for (uint32_t slot = 0; slot < 7; ++slot)
            signatureDesc.AddTextureSRVSet(slot, ShaderBindStage::Pixel, 1);
        signatureDesc.AddSamplerSet(0, ShaderBindStage::Pixel, 1, &m_samplerDescs[0]);
        m_applyReflections.Signature = RootSignature::CreateRootSignature(L"KRF_ApplyReflections", signatureDesc);

        PipelineDesc pipelineDesc;
        pipelineDesc.SetRootSignature(m_applyReflections.Signature.get());
        ShaderBuildDesc vertex;
        vertex.shader     = L"fullscreen.hlsl";
        vertex.entryPoint = L"FullscreenVS";
        vertex.stage      = ShaderStage::Vertex;
        vertex.model      = ShaderModel::SM6_0;
        ShaderBuildDesc pixel;
        pixel.shader     = L"apply_reflections.hlsl";
        pixel.entryPoint = L"ps_main";
        pixel.stage      = ShaderStage::Pixel;
        pixel.model      = ShaderModel::SM6_0;
        // Defined in each build of this shader. The debug views are chosen at run time by the mask
        // in the frame constants, so switching them needs no new pipeline.
        pixel.defines.emplace(L"KRF_DEBUG", L"1");
        pipelineDesc.AddShaderDesc(vertex);
        pipelineDesc.AddShaderDesc(pixel);
        pipelineDesc.AddPrimitiveTopology(PrimitiveTopologyType::Triangle);
        // Adds the output (alpha 1) or, for the debug views, replaces the target (alpha 0).
        BlendDesc blend;
        // The colour result is source x 1 + target x source alpha. For a target of 0.5 and a
        // shader output of 0.2, alpha 1 gives 0.7 and alpha 0 gives 0.2.
        blend.BlendEnabled     = true;
        blend.SourceBlendColor = Blend::One;
        blend.DestBlendColor   = Blend::SrcAlpha;
        blend.ColorOp          = BlendOp::Add;
        blend.SourceBlendAlpha = Blend::One;
        blend.DestBlendAlpha   = Blend::One;
        blend.AlphaOp          = BlendOp::Add;
        pipelineDesc.AddBlendStates({ blend }, false, false);
        // Has to equal the format of the view that ExecuteApplyReflections draws into, so it is
        // read from the same texture.
        pipelineDesc.AddRasterFormat(m_pColorTarget->GetDesc().Format);
        m_applyReflections.Pipeline = PipelineObject::CreatePipelineObject(L"KRF_ApplyReflections", pipelineDesc);

        m_applyReflections.Parameters = ParameterSet::CreateParameterSet(m_applyReflections.Signature.get());
        // Fixes the size and the slot. The buffer address is replaced by UpdateRootConstantBuffer
        // before each draw, as it is in the compute passes.
        m_applyReflections.Parameters->SetRootConstantBufferResource(env.GetConstantBufferResource(), sizeof(ReflectionsFrameConstants), 0);
        m_applyReflections.Parameters->SetTextureSRV(m_pReflectionOutput, TextureDimension::Texture2D, 0);
        m_applyReflections.Parameters->SetTextureSRV(m_pNormal, TextureDimension::Texture2D, 1);
        m_applyReflections.Parameters->SetTextureSRV(m_pAoRoughnessMetallic, TextureDimension::Texture2D, 2);
        m_applyReflections.Parameters->SetTextureSRV(m_pDepthTarget, TextureDimension::Texture2D, 4);
        m_applyReflections.Parameters->SetTextureSRV(m_pDebugImage, TextureDimension::Texture2D, 5);
        m_applyReflections.Parameters->SetTextureSRV(m_pAlbedo, TextureDimension::Texture2D, 6);
    }

    // Builds the compute pass that works through the ray list left by the classifier. The number
    // of thread groups is known only on the GPU, so the pass also gets an indirect workload of the
    // dispatch kind. Slot 2, the specular cube map, is declared here but stays unbound until
    // Execute finds the texture.
    void HybridReflectionsRenderModule::BuildHybridDeferred()
    {
        const RenderModuleEnvironment& env = GetRenderModuleEnvironment();
        RootSignatureDesc              signatureDesc;
        signatureDesc.AddConstantBufferView(0, ShaderBindStage::Compute, 1);
        signatureDesc.AddTextureSRVSet(2, ShaderBindStage::Compute, 1);
        for (uint32_t slot = 4; slot <= 11; ++slot)
            signatureDesc.AddTextureSRVSet(slot, ShaderBindStage::Compute, 1);
        // Two sets of two views: the hit counters take slots 0 and 1, the radiance textures 2 and
        // 3. BindHybridDeferredViews has to use the same numbers.
        signatureDesc.AddTextureUAVSet(0, ShaderBindStage::Compute, 2);
        signatureDesc.AddTextureUAVSet(2, ShaderBindStage::Compute, 2);
        signatureDesc.AddTextureUAVSet(6, ShaderBindStage::Compute, 1);
        signatureDesc.AddBufferUAVSet(8, ShaderBindStage::Compute, 1);
        signatureDesc.AddBufferUAVSet(9, ShaderBindStage::Compute, 1);
        signatureDesc.AddSamplerSet(0, ShaderBindStage::Compute, 1, &m_samplerDescs[0]);
        signatureDesc.AddSamplerSet(2, ShaderBindStage::Compute, 1, &m_samplerDescs[4]);
        m_hybridDeferred.Signature = RootSignature::CreateRootSignature(L"HybridDeferred_RootSignature", signatureDesc);

        PipelineDesc pipelineDesc;
        pipelineDesc.SetRootSignature(m_hybridDeferred.Signature.get());
        ShaderBuildDesc shader = ComputeShader(L"intersect.glsl");
        shader.defines.emplace(L"USE_SSR", L"1");
        shader.defines.emplace(L"KRF_DEBUG", L"1");
        // The depth direction is compiled into the shader, so a change of InvertedDepth needs a
        // new pipeline and not just new constants.
        if (env.GetConfig()->InvertedDepth)
            shader.defines.emplace(L"LUM_GLNT_OPTION_INVERTED_DEPTH", L"1");
        pipelineDesc.AddShaderDesc(shader);
        m_hybridDeferred.Pipeline = PipelineObject::CreatePipelineObject(L"HybridDeferred_PipelineObj", pipelineDesc);
        m_hybridDeferredWorkload  = IndirectWorkload::CreateIndirectWorkload(IndirectCommandType::Dispatch);

        m_hybridDeferred.Parameters = ParameterSet::CreateParameterSet(m_hybridDeferred.Signature.get());
        m_hybridDeferred.Parameters->SetRootConstantBufferResource(env.GetConstantBufferResource(), sizeof(ReflectionsFrameConstants), 0);
        m_hybridDeferred.Parameters->SetBufferUAV(m_pRayList, 8);
        m_hybridDeferred.Parameters->SetBufferUAV(m_pRayCounter, 9);
        BindHybridDeferredViews();
    }

    // Kept apart from the build step because OnResize calls it again for textures that were
    // recreated at a new size. Both halves of radiance and hit counter sit in fixed slots, so
    // nothing is rebound when the parity changes; the shader gets the frame index through the
    // constants.
    void HybridReflectionsRenderModule::BindHybridDeferredViews()
    {
        ParameterSet* pSet = m_hybridDeferred.Parameters.get();
        pSet->SetTextureSRV(m_pMotionVectors, TextureDimension::Texture2D, 4);
        pSet->SetTextureSRV(m_pNormal, TextureDimension::Texture2D, 5);
        pSet->SetTextureSRV(m_pDepthTarget, TextureDimension::Texture2D, 6);
        pSet->SetTextureSRV(m_pAoRoughnessMetallic, TextureDimension::Texture2D, 7);
        pSet->SetTextureSRV(m_pDepthHierarchy, TextureDimension::Texture2D, 8);
        pSet->SetTextureSRV(m_pExtractedRoughness, TextureDimension::Texture2D, 9);
        pSet->SetTextureSRV(m_pHistoryColor, TextureDimension::Texture2D, 10);
        pSet->SetTextureSRV(m_pBlueNoise, TextureDimension::Texture2D, 11);
        pSet->SetTextureUAV(m_pHitCounter[0], TextureDimension::Texture2D, 0);
        pSet->SetTextureUAV(m_pHitCounter[1], TextureDimension::Texture2D, 1);
        pSet->SetTextureUAV(m_pRadiance[0], TextureDimension::Texture2D, 2);
        pSet->SetTextureUAV(m_pRadiance[1], TextureDimension::Texture2D, 3);
        pSet->SetTextureUAV(m_pDebugImage, TextureDimension::Texture2D, 6);
    }

    // Builds the small pass that turns the ray and tile counts into dispatch arguments on the GPU.
    // The buffers are bound once here. OnResize binds slot 2 again because it may recreate the
    // tile list, while the counter and the arguments keep their buffers.
    void HybridReflectionsRenderModule::BuildPrepareIndirectHybrid()
    {
        const RenderModuleEnvironment& env = GetRenderModuleEnvironment();
        RootSignatureDesc              signatureDesc;
        signatureDesc.AddConstantBufferView(0, ShaderBindStage::Compute, 1);
        signatureDesc.AddBufferUAVSet(0, ShaderBindStage::Compute, 1);
        signatureDesc.AddBufferUAVSet(1, ShaderBindStage::Compute, 1);
        signatureDesc.AddBufferUAVSet(2, ShaderBindStage::Compute, 1);
        m_prepareIndirectHybrid.Signature = RootSignature::CreateRootSignature(L"PrepareIndirectHybrid_RootSignature", signatureDesc);

        PipelineDesc pipelineDesc;
        pipelineDesc.SetRootSignature(m_prepareIndirectHybrid.Signature.get());
        ShaderBuildDesc shader = ComputeShader(L"prepare_indirect_args_hybrid.hlsl");
        pipelineDesc.AddShaderDesc(shader);
        m_prepareIndirectHybrid.Pipeline = PipelineObject::CreatePipelineObject(L"PrepareIndirectHybrid_PipelineObj", pipelineDesc);

        m_prepareIndirectHybrid.Parameters = ParameterSet::CreateParameterSet(m_prepareIndirectHybrid.Signature.get());
        m_prepareIndirectHybrid.Parameters->SetRootConstantBufferResource(env.GetConstantBufferResource(), sizeof(ReflectionsFrameConstants), 0);
        m_prepareIndirectHybrid.Parameters->SetBufferUAV(m_pRayCounter, 0);
        m_prepareIndirectHybrid.Parameters->SetBufferUAV(m_pIndirectArgs, 1);
        m_prepareIndirectHybrid.Parameters->SetBufferUAV(m_pDenoiserTileList, 2);
    }

    // Builds the pass that fills the noise texture from the three tables. The slots do not follow
    // the order of loading: Sobol is 0, scrambling 1 and ranking 2, although CreateResources loads
    // ranking before scrambling. Both tile tables have the same size, so swapping them would raise
    // no error and only spoil the noise.
    void HybridReflectionsRenderModule::BuildPrepareBlueNoise()
    {
        const RenderModuleEnvironment& env = GetRenderModuleEnvironment();
        RootSignatureDesc              signatureDesc;
        signatureDesc.AddConstantBufferView(0, ShaderBindStage::Compute, 1);
        signatureDesc.AddBufferSRVSet(0, ShaderBindStage::Compute, 1);
        signatureDesc.AddBufferSRVSet(1, ShaderBindStage::Compute, 1);
        signatureDesc.AddBufferSRVSet(2, ShaderBindStage::Compute, 1);
        signatureDesc.AddTextureUAVSet(0, ShaderBindStage::Compute, 1);
        m_prepareBlueNoise.Signature = RootSignature::CreateRootSignature(L"PrepareBlueNoise_RootSignature", signatureDesc);

        PipelineDesc pipelineDesc;
        pipelineDesc.SetRootSignature(m_prepareBlueNoise.Signature.get());
        ShaderBuildDesc shader = ComputeShader(L"prepare_blue_noise.hlsl");
        pipelineDesc.AddShaderDesc(shader);
        m_prepareBlueNoise.Pipeline = PipelineObject::CreatePipelineObject(L"PrepareBlueNoise_PipelineObj", pipelineDesc);

        m_prepareBlueNoise.Parameters = ParameterSet::CreateParameterSet(m_prepareBlueNoise.Signature.get());
        m_prepareBlueNoise.Parameters->SetRootConstantBufferResource(env.GetConstantBufferResource(), sizeof(ReflectionsFrameConstants), 0);
        m_prepareBlueNoise.Parameters->SetBufferSRV(m_pSobol, 0);
        m_prepareBlueNoise.Parameters->SetBufferSRV(m_pScramblingTile, 1);
        m_prepareBlueNoise.Parameters->SetBufferSRV(m_pRankingTile, 2);
        m_prepareBlueNoise.Parameters->SetTextureUAV(m_pBlueNoise, TextureDimension::Texture2D, 0);
    }

    // Builds the pass that takes the depth target into the first level of the hierarchy. The
    // signature also gives it the debug image and both halves of variance and radiance as storage
    // images, and so ExecuteDepthDownsample has to transition all of them.
    void HybridReflectionsRenderModule::BuildCopyDepth()
    {
        const RenderModuleEnvironment& env = GetRenderModuleEnvironment();
        RootSignatureDesc              signatureDesc;
        signatureDesc.AddConstantBufferView(0, ShaderBindStage::Compute, 1);
        signatureDesc.AddTextureSRVSet(0, ShaderBindStage::Compute, 1);
        signatureDesc.AddTextureUAVSet(0, ShaderBindStage::Compute, 1);
        signatureDesc.AddTextureUAVSet(1, ShaderBindStage::Compute, 1);
        signatureDesc.AddTextureUAVSet(2, ShaderBindStage::Compute, 2);
        signatureDesc.AddTextureUAVSet(4, ShaderBindStage::Compute, 2);
        m_copyDepth.Signature = RootSignature::CreateRootSignature(L"CopyDepth_RootSignature", signatureDesc);

        PipelineDesc pipelineDesc;
        pipelineDesc.SetRootSignature(m_copyDepth.Signature.get());
        ShaderBuildDesc shader = ComputeShader(L"copy_depth_and_reset_buffers.hlsl");
        pipelineDesc.AddShaderDesc(shader);
        m_copyDepth.Pipeline = PipelineObject::CreatePipelineObject(L"CopyDepth_PipelineObj", pipelineDesc);

        m_copyDepth.Parameters = ParameterSet::CreateParameterSet(m_copyDepth.Signature.get());
        m_copyDepth.Parameters->SetRootConstantBufferResource(env.GetConstantBufferResource(), sizeof(ReflectionsFrameConstants), 0);
        BindCopyDepthViews();
    }

    // Called when the pass is built and again from OnResize, because views of recreated textures
    // have to be bound anew. Variance takes slots 2 and 3 and radiance 4 and 5, which are the two
    // pairs declared in the signature.
    void HybridReflectionsRenderModule::BindCopyDepthViews()
    {
        m_copyDepth.Parameters->SetTextureSRV(m_pDepthTarget, TextureDimension::Texture2D, 0);
        // Mip 0 only: the downsampler fills the rest from it.
        m_copyDepth.Parameters->SetTextureUAV(m_pDepthHierarchy, TextureDimension::Texture2D, 0, 0);
        m_copyDepth.Parameters->SetTextureUAV(m_pDebugImage, TextureDimension::Texture2D, 1);
        m_copyDepth.Parameters->SetTextureUAV(m_pVariance[0], TextureDimension::Texture2D, 2);
        m_copyDepth.Parameters->SetTextureUAV(m_pVariance[1], TextureDimension::Texture2D, 3);
        m_copyDepth.Parameters->SetTextureUAV(m_pRadiance[0], TextureDimension::Texture2D, 4);
        m_copyDepth.Parameters->SetTextureUAV(m_pRadiance[1], TextureDimension::Texture2D, 5);
    }

    // Fills the CPU copy of the constants that the passes upload. Without an active camera it
    // returns false and leaves the copy as it was. Execute then stops before recording a pass, and
    // that is why the classifier and the denoiser can use the camera pointer without a test.
    bool HybridReflectionsRenderModule::FillFrameConstants()
    {
        const RenderModuleEnvironment& env        = GetRenderModuleEnvironment();
        const ResolutionInfo           resolution = env.GetResolutionInfo();
        ReflectionsFrameConstants&     c          = m_frameConstants;
        const CameraComponent*         pCamera    = env.GetActiveCamera();
        if (pCamera == nullptr)
            return false;
        {
            CopyMatrix(c.InvViewProjection, pCamera->GetInverseViewProjection());
            CopyMatrix(c.Projection, pCamera->GetProjection());
            CopyMatrix(c.InvProjection, pCamera->GetInverseProjection());
            CopyMatrix(c.View, pCamera->GetView());
            CopyMatrix(c.InvView, pCamera->GetInverseView());
            // The matrices of the previous frame travel with the current ones, so a shader can
            // find where a point was on screen one frame earlier.
            CopyMatrix(c.PrevViewProjection, pCamera->GetPreviousViewProjection());
            CopyMatrix(c.PrevView, pCamera->GetPreviousView());
        }
        c.FrameIndex                           = m_frameIndex;
        c.MaxTraversalIntersections            = m_maxTraversalIntersections;
        c.MinTraversalOccupancy                = m_minTraversalOccupancy;
        c.MostDetailedMip                      = m_mostDetailedMip;
        c.SamplesPerQuad                       = m_samplesPerQuad;
        // Switches are written as 0 or 1 in 32 bits, since a C++ bool does not have the size of a
        // boolean in a shader's constant buffer.
        c.TemporalVarianceGuidedTracingEnabled = m_temporalVarianceGuidedTracingEnabled ? 1u : 0u;
        c.Mask                                 = m_mask;
        c.RandomSamplesPerPixel                = m_randomSamplesPerPixel;
        c.RenderWidth                          = resolution.RenderWidth;
        c.RenderHeight                         = resolution.RenderHeight;
        c.ReflectionWidth                      = m_reflectionWidth;
        c.ReflectionHeight                     = m_reflectionHeight;
        // Remains 1 over frames that return early, because Execute clears m_resetHistory only at
        // its end.
        c.Reset                                = m_resetHistory ? 1u : 0u;
        c.TemporalStabilityFactor              = m_temporalStabilityFactor;
        c.ShaderScalar0                        = m_shaderScalar0;
        c.ShaderScalar1                        = m_shaderScalar1;
        c.GlobalRoughnessThreshold             = m_globalRoughnessThreshold;
        c.HybridMissWeight                     = m_hybridMissWeight;
        c.ShaderScalar2                        = m_shaderScalar2;
        c.HybridSpawnRate                      = m_hybridSpawnRate;
        c.ReflectionsBackfacingThreshold       = m_reflectionsBackfacingThreshold;
        c.VrtVarianceThreshold                 = m_vrtVarianceThreshold;
        c.ShaderScalar3                        = m_shaderScalar3;
        c.ShaderScalar4                        = m_shaderScalar4;
        c.ShaderScalar5                        = m_shaderScalar5;
        c.RtRoughnessThreshold                 = m_rtRoughnessThreshold;
        c.ShaderScalar6                        = m_shaderScalar6;
        c.IBLFactor                            = env.GetIBLFactor();
        c.ShaderScalar7                        = m_shaderScalar7;
        return true;
    }

    // Records one frame. Both early returns leave m_frameIndex and m_resetHistory alone, so the
    // parity does not jump and a pending reset waits for the first frame that is drawn. The order
    // follows the data: intersection needs the noise, the depth hierarchy and the classifier's ray
    // list, the denoiser needs the radiance, and the apply draw needs the denoised output.
    void HybridReflectionsRenderModule::Execute(double /*deltaTime*/, CommandList* pCmdList)
    {
        const RenderModuleEnvironment& env        = GetRenderModuleEnvironment();
        const ResolutionInfo           resolution = env.GetResolutionInfo();

        // A resize while the module was disabled left the contexts at their old size.
        if (resolution.RenderWidth != m_contextWidth || resolution.RenderHeight != m_contextHeight)
            OnResize(resolution);

        // The scene's lighting textures arrive with the content; the frame waits for them.
        if (!LightingTexturesBound())
        {
            m_pSpecularIBL = env.GetSpecularIBLTexture();
            m_pBRDFLut     = env.GetBRDFLutTexture();
            if (m_pSpecularIBL == nullptr || m_pBRDFLut == nullptr)
            {
                // Drops a cube map that came without the lookup texture, so the pointer is kept
                // only when the pair is complete.
                m_pSpecularIBL = nullptr;
                return;
            }
            // Fills the two slots left open when the passes were built: 2 in the intersection pass
            // and 3 in the apply pass. This must happen before either of them is bound for the
            // first time.
            m_hybridDeferred.Parameters->SetTextureSRV(m_pSpecularIBL, TextureDimension::TextureCube, 2);
            m_applyReflections.Parameters->SetTextureSRV(m_pBRDFLut, TextureDimension::Texture2D, 3);
        }

        // The switches go into the mask before FillFrameConstants copies it, so a change in the UI
        // takes effect in the same frame and reaches the shaders and the classifier alike.
        m_mask = m_enableHybridReflections ? (m_mask | kKrfMaskHybridReflections) : (m_mask & ~kKrfMaskHybridReflections);
        m_mask = m_dontReshade ? (m_mask | kKrfMaskDontReshade) : (m_mask & ~kKrfMaskDontReshade);
        if (!FillFrameConstants())
            return;

        // The tables were uploaded in CopyDest and have to become readable once. The transition
        // needs a command list, so it waits for the first frame that gets this far. Repeating it
        // would name CopyDest as the old state when the buffers have already left it.
        if (!m_tablesReadable)
        {
            const Barrier toRead[] = { Barrier::Transition(m_pSobol->GetResource(), ResourceState::CopyDest, ResourceState::NonPixelShaderResource),
                                       Barrier::Transition(m_pRankingTile->GetResource(), ResourceState::CopyDest, ResourceState::NonPixelShaderResource),
                                       Barrier::Transition(m_pScramblingTile->GetResource(), ResourceState::CopyDest,
                                                           ResourceState::NonPixelShaderResource) };
            ResourceBarrier(pCmdList, 3, toRead);
            m_tablesReadable = true;
        }

        ExecutePrepareBlueNoise(pCmdList);
        ExecuteDepthDownsample(pCmdList);
        ExecuteClassifier(pCmdList);
        ExecuteIndirectArgsHybrid(pCmdList);
        // With the pass switched off, the denoiser and the apply draw still run. The indirect
        // arguments are prepared in either case, because the denoiser takes them too.
        if (m_enableHybridReflections)
            ExecuteHybridDeferred(pCmdList);
        ExecuteDenoiser(pCmdList);
        ExecuteApplyReflections(pCmdList);

        // Advanced after the last pass, so that a whole frame sees one parity. Moved between the
        // classifier and the denoiser, it would make them disagree about which half is the current
        // one.
        ++m_frameIndex;
        m_resetHistory = false;
    }

    // Writes the noise texture again for each recorded frame, using the frame constants. The
    // texture rests in ShaderResource and is writable only around the dispatch, so the
    // intersection pass finds it readable.
    void HybridReflectionsRenderModule::ExecutePrepareBlueNoise(CommandList* pCmdList)
    {
        const RenderModuleEnvironment& env     = GetRenderModuleEnvironment();
        GPUResource*                   pNoise  = m_pBlueNoise->GetResource();
        const Barrier                  toWrite = Barrier::Transition(pNoise, ResourceState::ShaderResource, ResourceState::UnorderedAccess);
        ResourceBarrier(pCmdList, 1, &toWrite);
        // Uploads the constants for this pass alone. The new address must be set before Bind,
        // which puts the parameter set on the command list; the other passes follow the same
        // sequence.
        const BufferAddressInfo constants = env.AllocConstantBuffer(sizeof(ReflectionsFrameConstants), &m_frameConstants);
        m_prepareBlueNoise.Parameters->UpdateRootConstantBuffer(&constants, 0);
        m_prepareBlueNoise.Parameters->Bind(pCmdList, m_prepareBlueNoise.Pipeline.get());
        SetPipelineState(pCmdList, m_prepareBlueNoise.Pipeline.get());
        Dispatch(pCmdList, kBlueNoiseSize / kBlueNoiseGroup, kBlueNoiseSize / kBlueNoiseGroup, 1);
        const Barrier toRead = Barrier::Transition(pNoise, ResourceState::UnorderedAccess, ResourceState::ShaderResource);
        ResourceBarrier(pCmdList, 1, &toRead);
    }

    // Works in two steps: a compute pass writes level 0 of the hierarchy, then the downsampler
    // effect builds the smaller levels from it. It must come before the intersection pass and the
    // denoiser, since both read the hierarchy.
    void HybridReflectionsRenderModule::ExecuteDepthDownsample(CommandList* pCmdList)
    {
        GPUScopedProfileCapture        capture(pCmdList, L"KRF_DepthDownsample");
        const RenderModuleEnvironment& env        = GetRenderModuleEnvironment();
        const ResolutionInfo           resolution = env.GetResolutionInfo();

        // Every storage image the pass binds is in UA while it runs, written or not.
        GPUResource* const written[] = { m_pDepthHierarchy->GetResource(), m_pDebugImage->GetResource(), m_pVariance[0]->GetResource(),
                                         m_pVariance[1]->GetResource(),    m_pRadiance[0]->GetResource(), m_pRadiance[1]->GetResource() };
        std::vector<Barrier> barriers;
        // The same array drives the transitions back to ShaderResource further down, so a texture
        // added to the pass needs one new entry and both directions stay matched.
        for (GPUResource* pResource : written)
            barriers.push_back(Barrier::Transition(pResource, ResourceState::ShaderResource, ResourceState::UnorderedAccess));
        ResourceBarrier(pCmdList, static_cast<uint32_t>(barriers.size()), barriers.data());

        const BufferAddressInfo constants = env.AllocConstantBuffer(sizeof(ReflectionsFrameConstants), &m_frameConstants);
        m_copyDepth.Parameters->UpdateRootConstantBuffer(&constants, 0);
        m_copyDepth.Parameters->Bind(pCmdList, m_copyDepth.Pipeline.get());
        SetPipelineState(pCmdList, m_copyDepth.Pipeline.get());
        // Rounds up so that the edge of the image is covered: 1920 gives 1983 / 64 = 30 groups,
        // exactly 1920 pixels, and 1080 gives 1143 / 64 = 17 groups, which reach 1088 rows.
        Dispatch(pCmdList, (resolution.RenderWidth + kCopyDepthGroup - 1) / kCopyDepthGroup,
                 (resolution.RenderHeight + kCopyDepthGroup - 1) / kCopyDepthGroup, 1);

        barriers.clear();
        for (GPUResource* pResource : written)
            barriers.push_back(Barrier::Transition(pResource, ResourceState::UnorderedAccess, ResourceState::ShaderResource));
        // Also makes the write to level 0 visible before the downsampler reads it. The dispatch
        // description below declares the hierarchy as readable, so this transition has to come
        // first.
        ResourceBarrier(pCmdList, static_cast<uint32_t>(barriers.size()), barriers.data());

        // A hierarchy of one level, as a 1 x 1 target gets, has nothing left to fill.
        if (m_pDepthHierarchy->GetDesc().MipCount < 2)
            return;
        LumDwnDispatchDescription dispatch = {};
        dispatch.commandList               = lumGetCommandListVK(pCmdList->GetImpl()->VKCmdBuffer());
        dispatch.resource = GetLumResourceFromVessra(m_pDepthHierarchy->GetResource(), L"KRF_DepthHierarchy", LUM_RESOURCE_STATE_PIXEL_COMPUTE_READ,
                                                     LUM_RESOURCE_USAGE_ARRAYVIEW);
        const LumErrorCode result = lumDwnContextDispatch(m_downsamplerContext.get(), &dispatch);
        if (result != LUM_OK)
            Log::Write(LogLevel::Error, L"Hybrid Reflections: lumDwnContextDispatch failed (error %d).", static_cast<int>(result));
        // The effect records its own bindings into the same Vulkan command buffer, so the
        // framework's heaps are set again before the next pass. The classifier and the denoiser
        // end in the same way.
        SetAllResourceViewHeaps(pCmdList);
    }


    // Hands the G-buffer, the cube map and the history halves to the classifier, together with the
    // ray lists, tile list, counter and roughness texture used by the following passes. The two
    // lambdas declare the states in which the resources are at this point: textures readable,
    // buffers in UnorderedAccess. A changed barrier elsewhere has to be reflected in them.
    void HybridReflectionsRenderModule::ExecuteClassifier(CommandList* pCmdList)
    {
        GPUScopedProfileCapture        capture(pCmdList, L"LUM KRF Classifier");
        const RenderModuleEnvironment& env        = GetRenderModuleEnvironment();
        const ResolutionInfo           resolution = env.GetResolutionInfo();
        const CameraComponent*         pCamera    = env.GetActiveCamera();
        // Chooses the halves by frame parity: frame 4 gives a = 1 and b = 0, frame 5 gives a = 0
        // and b = 1. The half that is current in one frame is thus the history of the next, with
        // no copy in between.
        const uint32_t                 a          = (m_frameIndex & 1u) != 0 ? 0u : 1u;
        const uint32_t                 b          = 1u - a;
        const auto texture = [](const Texture* pTexture, const wchar_t* label) {
            return GetLumResourceFromVessra(pTexture->GetResource(), label, LUM_RESOURCE_STATE_PIXEL_COMPUTE_READ);
        };
        const auto buffer = [](const Buffer* pBuffer, const wchar_t* label) {
            return GetLumResourceFromVessra(pBuffer->GetResource(), label, LUM_RESOURCE_STATE_UNORDERED_ACCESS);
        };

        LumClassifierReflectionDispatchDescription dispatch = {};
        dispatch.commandList        = lumGetCommandListVK(pCmdList->GetImpl()->VKCmdBuffer());
        dispatch.depth              = texture(m_pDepthTarget, L"KRF_InputDepth");
        dispatch.motionVectors      = texture(m_pMotionVectors, L"KRF_InputMotionVectors");
        dispatch.normal             = texture(m_pNormal, L"KRF_InputNormal");
        dispatch.materialParameters = texture(m_pAoRoughnessMetallic, L"KRF_InputSpecularRoughness");
        // Not null at this point, because Execute returns before the passes until the cube map and
        // the lookup texture have both been found.
        dispatch.environmentMap     = texture(m_pSpecularIBL, L"KRF_InputEnvironmentMapTexture");
        dispatch.radiance           = texture(m_pRadiance[a], L"KRF_Radiance");
        dispatch.varianceHistory    = texture(m_pVariance[b], L"KRF_VarianceHistory");
        dispatch.hitCounter         = texture(m_pHitCounter[a], L"KRF_HitCounter");
        dispatch.hitCounterHistory  = texture(m_pHitCounter[b], L"KRF_HitCounterHistory");
        dispatch.rayList            = buffer(m_pRayList, L"KRF_RayList");
        dispatch.rayListHW          = buffer(m_pHWRayList, L"KRF_RayListHW");
        dispatch.extractedRoughness = texture(m_pExtractedRoughness, L"KRF_ExtractedRoughness");
        dispatch.rayCounter         = buffer(m_pRayCounter, L"KRF_RayCounter");
        dispatch.denoiserTileList   = buffer(m_pDenoiserTileList, L"KRF_DenoiserTileList");
        dispatch.renderSize[0]      = resolution.RenderWidth;
        dispatch.renderSize[1]      = resolution.RenderHeight;
        CopyMatrix(dispatch.invViewProjection, pCamera->GetInverseViewProjection());
        CopyMatrix(dispatch.projection, pCamera->GetProjection());
        CopyMatrix(dispatch.invProjection, pCamera->GetInverseProjection());
        CopyMatrix(dispatch.viewMatrix, pCamera->GetView());
        CopyMatrix(dispatch.invView, pCamera->GetInverseView());
        CopyMatrix(dispatch.prevViewProjection, pCamera->GetPreviousViewProjection());
        // The effect does not receive m_frameConstants, so the tuning values are passed once more
        // from the same members. A value that both sides need has to be set here and in
        // FillFrameConstants.
        dispatch.iblFactor                            = env.GetIBLFactor();
        dispatch.frameIndex                           = m_frameIndex;
        dispatch.samplesPerQuad                       = m_samplesPerQuad;
        dispatch.temporalVarianceGuidedTracingEnabled = m_temporalVarianceGuidedTracingEnabled ? 1u : 0u;
        dispatch.globalRoughnessThreshold             = m_globalRoughnessThreshold;
        dispatch.rtRoughnessThreshold                 = m_rtRoughnessThreshold;
        dispatch.mask                                 = m_mask;
        dispatch.reflectionWidth                      = m_reflectionWidth;
        dispatch.reflectionHeight                     = m_reflectionHeight;
        dispatch.hybridMissWeight                     = m_hybridMissWeight;
        dispatch.hybridSpawnRate                      = m_hybridSpawnRate;
        dispatch.vrtVarianceThreshold                 = m_vrtVarianceThreshold;
        dispatch.reflectionsBackfacingThreshold       = m_reflectionsBackfacingThreshold;
        dispatch.randomSamplesPerPixel                = m_randomSamplesPerPixel;
        dispatch.motionVectorScale[0]                 = -1.0f;
        dispatch.motionVectorScale[1]                 = -1.0f;
        // Expands stored normals from 0..1 to -1..1 by value x 2 - 1: 0 becomes -1, 0.5 becomes 0
        // and 1 stays 1. The denoiser gets the same pair of numbers for the same texture.
        dispatch.normalsUnpackMul                     = 2.0f;
        dispatch.normalsUnpackAdd                     = -1.0f;
        // Channels count from zero, so 1 is the second channel of the texture with ambient
        // occlusion, roughness and metallic.
        dispatch.roughnessChannel                     = 1;
        dispatch.isRoughnessPerceptual                = false;
        const LumErrorCode result                     = lumClassifierContextReflectionDispatch(m_classifierContext.get(), &dispatch);
        if (result != LUM_OK)
            Log::Write(LogLevel::Error, L"Hybrid Reflections: the classifier dispatch failed (error %d).", static_cast<int>(result));
        SetAllResourceViewHeaps(pCmdList);
    }

    // Runs a single thread group that turns the counters into dispatch arguments. It has to follow
    // the classifier, which supplies the counts, and precede the intersection pass and the
    // denoiser, which both take their arguments from this buffer.
    void HybridReflectionsRenderModule::ExecuteIndirectArgsHybrid(CommandList* pCmdList)
    {
        const RenderModuleEnvironment& env    = GetRenderModuleEnvironment();
        // The counter and the tile list stay in UnorderedAccess, so UAV barriers are enough to
        // make the classifier's writes visible. The argument buffer rests in IndirectArgument
        // between frames and needs a real transition before it can be written.
        const Barrier                  toWrite[] = { Barrier::Transition(m_pIndirectArgs->GetResource(), ResourceState::IndirectArgument,
                                                                         ResourceState::UnorderedAccess),
                                                     Barrier::UAV(m_pRayCounter->GetResource()), Barrier::UAV(m_pDenoiserTileList->GetResource()) };
        ResourceBarrier(pCmdList, 3, toWrite);
        const BufferAddressInfo constants = env.AllocConstantBuffer(sizeof(ReflectionsFrameConstants), &m_frameConstants);
        m_prepareIndirectHybrid.Parameters->UpdateRootConstantBuffer(&constants, 0);
        m_prepareIndirectHybrid.Parameters->Bind(pCmdList, m_prepareIndirectHybrid.Pipeline.get());
        SetPipelineState(pCmdList, m_prepareIndirectHybrid.Pipeline.get());
        Dispatch(pCmdList, 1, 1, 1);
        // Returns the argument buffer to IndirectArgument, so that the indirect dispatches read
        // finished values and the next frame finds the state it expects.
        const Barrier toRead[] = { Barrier::UAV(m_pRayCounter->GetResource()), Barrier::UAV(m_pDenoiserTileList->GetResource()),
                                   Barrier::Transition(m_pIndirectArgs->GetResource(), ResourceState::UnorderedAccess,
                                                       ResourceState::IndirectArgument) };
        ResourceBarrier(pCmdList, 3, toRead);
    }

    // Traces the listed rays and writes radiance and hit counters. The group count is read from
    // m_pIndirectArgs when the GPU reaches the command, so the cost follows the number of rays
    // without the CPU reading anything back.
    void HybridReflectionsRenderModule::ExecuteHybridDeferred(CommandList* pCmdList)
    {
        GPUScopedProfileCapture        capture(pCmdList, L"LUM KRF HybridDeferred");
        const RenderModuleEnvironment& env = GetRenderModuleEnvironment();
        // Both halves of each pair are bound as storage images, so both are in UA while it runs.
        GPUResource* const written[] = { m_pRadiance[0]->GetResource(),   m_pRadiance[1]->GetResource(), m_pHitCounter[0]->GetResource(),
                                         m_pHitCounter[1]->GetResource(), m_pDebugImage->GetResource() };
        std::vector<Barrier> barriers;
        for (GPUResource* pResource : written)
            barriers.push_back(Barrier::Transition(pResource, ResourceState::ShaderResource, ResourceState::UnorderedAccess));
        // The ray list does not change state, so a UAV barrier orders the earlier writes before
        // the reads of this pass.
        barriers.push_back(Barrier::UAV(m_pRayList->GetResource()));
        ResourceBarrier(pCmdList, static_cast<uint32_t>(barriers.size()), barriers.data());

        const BufferAddressInfo constants = env.AllocConstantBuffer(sizeof(ReflectionsFrameConstants), &m_frameConstants);
        m_hybridDeferred.Parameters->UpdateRootConstantBuffer(&constants, 0);
        m_hybridDeferred.Parameters->Bind(pCmdList, m_hybridDeferred.Pipeline.get());
        SetPipelineState(pCmdList, m_hybridDeferred.Pipeline.get());
        ExecuteIndirect(pCmdList, m_hybridDeferredWorkload.get(), m_pIndirectArgs, 1, 0);

        // The vector is used again for the way back. Without the clear, the first transitions
        // would be issued a second time with an old state that no longer applies.
        barriers.clear();
        for (GPUResource* pResource : written)
            barriers.push_back(Barrier::Transition(pResource, ResourceState::UnorderedAccess, ResourceState::ShaderResource));
        barriers.push_back(Barrier::UAV(m_pRayCounter->GetResource()));
        ResourceBarrier(pCmdList, static_cast<uint32_t>(barriers.size()), barriers.data());
    }

    // Gives the denoiser both halves of radiance and variance along with the depth hierarchy,
    // motion vectors and normals. The result goes to m_pReflectionOutput, which the apply draw
    // reads at slot 0. The radiance must be back in a readable state by now, as the lambda
    // declares it so.
    void HybridReflectionsRenderModule::ExecuteDenoiser(CommandList* pCmdList)
    {
        GPUScopedProfileCapture        capture(pCmdList, L"LUM KRF Denoiser");
        const RenderModuleEnvironment& env        = GetRenderModuleEnvironment();
        const ResolutionInfo           resolution = env.GetResolutionInfo();
        const CameraComponent*         pCamera    = env.GetActiveCamera();
        // The same choice as in ExecuteClassifier. If the two differed, the denoiser would take
        // the history for the radiance of this frame.
        const uint32_t                 a          = (m_frameIndex & 1u) != 0 ? 0u : 1u;
        const uint32_t                 b          = 1u - a;
        const auto texture = [](const Texture* pTexture, const wchar_t* label) {
            return GetLumResourceFromVessra(pTexture->GetResource(), label, LUM_RESOURCE_STATE_PIXEL_COMPUTE_READ);
        };

        LumDenoiserReflectionsDispatchDescription dispatch = {};
        dispatch.commandList        = lumGetCommandListVK(pCmdList->GetImpl()->VKCmdBuffer());
        dispatch.depthHierarchy     = texture(m_pDepthHierarchy, L"KRF_DepthHierarchy");
        dispatch.motionVectors      = texture(m_pMotionVectors, L"KRF_MotionVectors");
        dispatch.normal             = texture(m_pNormal, L"KRF_InputNormal");
        dispatch.radianceA          = texture(m_pRadiance[a], L"KRF_RadianceA");
        dispatch.radianceB          = texture(m_pRadiance[b], L"KRF_RadianceB");
        dispatch.varianceA          = texture(m_pVariance[a], L"KRF_VarianceA");
        dispatch.varianceB          = texture(m_pVariance[b], L"KRF_VarianceB");
        dispatch.extractedRoughness = texture(m_pExtractedRoughness, L"KRF_ExtractedRoughness");
        dispatch.denoiserTileList =
            GetLumResourceFromVessra(m_pDenoiserTileList->GetResource(), L"KRF_DenoiserTileList", LUM_RESOURCE_STATE_UNORDERED_ACCESS);
        // Declared in the indirect argument state, which is how ExecuteIndirectArgsHybrid left the
        // buffer.
        dispatch.indirectArgumentsBuffer =
            GetLumResourceFromVessra(m_pIndirectArgs->GetResource(), L"KRF_IndirectArgumentsBuffer ", LUM_RESOURCE_STATE_INDIRECT_ARGUMENT);
        dispatch.output               = texture(m_pReflectionOutput, L"KRF_Output");
        dispatch.renderSize[0]        = resolution.RenderWidth;
        dispatch.renderSize[1]        = resolution.RenderHeight;
        dispatch.motionVectorScale[0] = 1.0f;
        dispatch.motionVectorScale[1] = 1.0f;
        CopyMatrix(dispatch.invProjection, pCamera->GetInverseProjection());
        CopyMatrix(dispatch.invView, pCamera->GetInverseView());
        CopyMatrix(dispatch.prevViewProjection, pCamera->GetPreviousViewProjection());
        dispatch.normalsUnpackMul        = 2.0f;
        dispatch.normalsUnpackAdd        = -1.0f;
        dispatch.temporalStabilityFactor = m_temporalStabilityFactor;
        dispatch.roughnessThreshold      = m_globalRoughnessThreshold;
        dispatch.frameIndex              = m_frameIndex;
        // Set after a resize, when the history no longer belongs to the current render size. The
        // shaders see the same flag as Reset in the frame constants.
        dispatch.reset                   = m_resetHistory;
        const LumErrorCode result        = lumDenoiserContextDispatchReflections(m_denoiserContext.get(), &dispatch);
        if (result != LUM_OK)
            Log::Write(LogLevel::Error, L"Hybrid Reflections: the denoiser dispatch failed (error %d).", static_cast<int>(result));
        SetAllResourceViewHeaps(pCmdList);
    }

    // Draws the denoised reflections over the colour target with the blend set up in
    // BuildApplyReflections. The target is a render target only between the two barriers. It has
    // to be back in ShaderResource at the end, because CopyColorBuffer names that as its old
    // state.
    void HybridReflectionsRenderModule::ExecuteApplyReflections(CommandList* pCmdList)
    {
        GPUScopedProfileCapture        capture(pCmdList, L"LUM KRF ApplyReflections");
        const RenderModuleEnvironment& env        = GetRenderModuleEnvironment();
        const ResolutionInfo           resolution = env.GetResolutionInfo();
        GPUResource*                   pColor     = m_pColorTarget->GetResource();
        const Barrier toTarget = Barrier::Transition(pColor, ResourceState::ShaderResource, ResourceState::RenderTargetResource);
        ResourceBarrier(pCmdList, 1, &toTarget);
        SetPrimitiveTopology(pCmdList, PrimitiveTopology::TriangleList);
        BeginRaster(pCmdList, 1, &m_pColorRasterView, nullptr, nullptr);

        // m_frameConstants has not changed since FillFrameConstants, so the draw works with the
        // same mask and matrices as the compute passes before it.
        const BufferAddressInfo constants = env.AllocConstantBuffer(sizeof(ReflectionsFrameConstants), &m_frameConstants);
        m_applyReflections.Parameters->UpdateRootConstantBuffer(&constants, 0);
        m_applyReflections.Parameters->Bind(pCmdList, m_applyReflections.Pipeline.get());
        Viewport viewport;
        viewport.Width  = static_cast<float>(resolution.DisplayWidth);
        viewport.Height = static_cast<float>(resolution.DisplayHeight);
        viewport.MinDepth = 0.0f;
        viewport.MaxDepth = 1.0f;
        SetViewport(pCmdList, &viewport);
        const Rect scissor = { 0, 0, resolution.RenderWidth, resolution.RenderHeight };
        SetScissorRects(pCmdList, 1, &scissor);
        SetPipelineState(pCmdList, m_applyReflections.Pipeline.get());
        // Three vertices make one triangle that covers the screen. No vertex buffer is set here,
        // so the vertex shader has to derive the positions from the vertex index.
        DrawInstanced(pCmdList, 3, 1, 0, 0);

        // The raster pass is closed before the barrier, since Vulkan does not allow an attachment
        // to change its layout while rendering to it is still open.
        EndRaster(pCmdList, nullptr);
        const Barrier toRead = Barrier::Transition(pColor, ResourceState::RenderTargetResource, ResourceState::ShaderResource);
        ResourceBarrier(pCmdList, 1, &toRead);
    }

} // namespace vessra
