/*
 * Upscales each frame in place: Execute copies the rendered corner of the colour target into a
 * render-size texture, then has the effect read that copy and write the target at display size.
 * Init finds the target, creates the copy and builds the UI section, so it has to run before the
 * module is enabled. Enabling, in the base class, calls ApplyPreset before CreateContext, because
 * the context takes its sizes from the resolution the preset has set. Those sizes and the
 * sharpening flag are fixed at creation, so OnResize and SetSharpening rebuild the context.
 */
#include "zup1_render_module.h"

#include "lum_backend_binding.h"

#include "rendermodules/render_module_environment.h"

#include "core/assert.h"
#include "core/framework.h"
#include "core/log.h"
#include "core/profiler.h"
#include "render/barrier.h"
#include "render/command_list.h"
#include "render/device.h"
#include "render/texture.h"

#include <cmath>

namespace vessra
{
    namespace
    {
        constexpr wchar_t  kModuleName[] = L"ZUP1RenderModule";
        constexpr wchar_t  kCopyName[]   = L"ZUP1_Copy_Color";
    } // namespace

    // The zeros of the last entry are not applied: for that index ApplyUpscalePreset keeps the
    // ratio in use. For 1.3 the bias is log2(1 / 1.3) - 1, about -1.379.
    ZUP1RenderModule::ZUP1RenderModule()
        : UpscalerRenderModule(kModuleName)
        , m_presets{ { "Ultra Quality (1.3x)", 1.3f, UpscalePresetBias(1.3f) },
                     { "Quality (1.5x)", 1.5f, UpscalePresetBias(1.5f) },
                     { "Balanced (1.7x)", 1.7f, UpscalePresetBias(1.7f) },
                     { "Performance (2x)", 2.0f, UpscalePresetBias(2.0f) },
                     { "Custom", 0.0f, 0.0f } }
    {
        // Same order as m_presets, so the index the combo box writes to m_scalePreset fits both.
        for (const UpscalePreset& preset : m_presets)
            m_presetNames.emplace_back(preset.Label);
        m_mipBias = m_presets[0].MipBias;
    }

    // Disables here because DestroyContext still resolves to this class; in the base destructor it
    // would be pure virtual.
    ZUP1RenderModule::~ZUP1RenderModule()
    {
        if (ModuleEnabled())
            EnableModule(false);
    }

    // Index 0 on a 1920 x 1080 display gives 1920 / 1.3 = 1476.9 and 1080 / 1.3 = 830.8, cut to
    // 1476 x 830. An existing context keeps its old sizes until OnResize.
    void ZUP1RenderModule::ApplyPreset()
    {
        ApplyUpscalePreset(GetRenderModuleEnvironment(), m_presets, m_scalePreset, m_upscaleRatio, m_mipBias, m_customScale);
    }

    void ZUP1RenderModule::Init(const json& /*initData*/)
    {
        const RenderModuleEnvironment& env = GetRenderModuleEnvironment();
        m_pColorTarget                     = env.GetColorTarget(kModuleName);
        Assert(AssertLevel::Critical, m_pColorTarget != nullptr, L"Couldn't find the colour target for the ZUP1 upscaler");
        // Every format but RGBA16_FLOAT is declared as R11G11B10_FLOAT, so the target has to be
        // one of these two.
        m_description.outputFormat = m_pColorTarget->GetDesc().Format == ResourceFormat::RGBA16_FLOAT ? LUM_SURFACE_FORMAT_R16G16B16A16_FLOAT
                                                                                                      : LUM_SURFACE_FORMAT_R11G11B10_FLOAT;

        const ResolutionInfo resolution = env.GetResolutionInfo();
        // Starting from the target's description keeps the formats equal for the copy in Execute.
        TextureDesc          desc       = m_pColorTarget->GetDesc();
        desc.Width                      = resolution.RenderWidth;
        desc.Height                     = resolution.RenderHeight;
        desc.Name                       = kCopyName;
        m_pCopy = env.CreateRenderTexture(&desc, [](TextureDesc& resized, uint32_t, uint32_t, uint32_t renderWidth, uint32_t renderHeight) {
            resized.Width  = renderWidth;
            resized.Height = renderHeight;
        });
        Assert(AssertLevel::Critical, m_pCopy != nullptr, L"Couldn't create ZUP1_Copy_Color.");

        m_uiSection = UISection("Upscaling", UISectionType::Sample);
        m_uiSection.RegisterComboElement("Scale Preset", &m_scalePreset, &m_presetNames, [this](void*) { ApplyPreset(); });
        // A bias set here lasts until a preset is applied again, which overwrites m_mipBias.
        m_uiSection.RegisterFloatSliderElement(
            "Mip LOD Bias", &m_mipBias, -5.0f, 0.0f, [this](void*) { GetRenderModuleEnvironment().SetMipLODBias(m_mipBias); }, nullptr, false,
            "%.3f");
        // The slider has already written m_upscaleRatio; enabling again makes the environment work
        // out the render size anew. The mip bias stays: going from 2.0 to 2.5 leaves it at about
        // -2.
        m_uiSection.RegisterFloatSliderElement(
            "Custom Scale", &m_upscaleRatio, 1.0f, 3.0f,
            [this](void*) { GetRenderModuleEnvironment().EnableUpscaling(true, MakeRatioResolutionFunc(&m_upscaleRatio)); }, &m_customScale,
            false, "%.3f");
        m_uiSection.RegisterCheckBoxElement("KSHP Sharpening", &m_sharpening, [this](void*) { SetSharpening(m_sharpening); });
        // Needs no callback, since Execute reads m_sharpness each frame.
        m_uiSection.RegisterFloatSliderElement("Sharpness", &m_sharpness, 0.0f, 2.0f, {}, &m_sharpening, false, "%.3f");

        // Calls RenderModule directly: the override would take this for a real disabling and set
        // the scene's bias to m_previousMipBias, still 0.
        RenderModule::EnableModule(false); // constructed enabled: off until asked
        SetModuleReady(true);
    }

    void ZUP1RenderModule::CreateContext()
    {
        const RenderModuleEnvironment& env        = GetRenderModuleEnvironment();
        const ResolutionInfo           resolution = env.GetResolutionInfo();
        // The description outlives each context, so flags from the previous creation have to be
        // cleared first.
        m_description.flags &= ~(LUM_ZUP1_ENABLE_HDR | LUM_ZUP1_ENABLE_KSHP);
        if (env.GetDisplayMode() != DisplayMode::DISPLAYMODE_LDR)
            m_description.flags |= LUM_ZUP1_ENABLE_HDR;
        if (m_sharpening)
            m_description.flags |= LUM_ZUP1_ENABLE_KSHP;
        m_description.maxRenderSize[0] = resolution.RenderWidth;
        m_description.maxRenderSize[1] = resolution.RenderHeight;
        m_description.displaySize[0]   = resolution.DisplayWidth;
        m_description.displaySize[1]   = resolution.DisplayHeight;
        if (lumZup1ContextCreate(m_context.get(), &m_description) != LUM_OK)
            CriticalError(L"Couldn't create the Lumora SDK ZUP1 context.");
        m_contextCreated = true;
    }

    void ZUP1RenderModule::DestroyContext()
    {
        if (!m_contextCreated)
            return;
        lumZup1ContextDestroy(m_context.get());
        m_contextCreated = false;
    }

    void ZUP1RenderModule::SetSharpening(bool enabled)
    {
        m_sharpening = enabled;
        // Without a context the choice is only stored; CreateContext picks it up on enabling.
        if (!m_contextCreated)
            return;
        // Submitted frames may still use the context's resources, so they must finish before it is
        // destroyed.
        GetDevice()->FlushAllCommandQueues();
        DestroyContext();
        CreateContext();
    }

    // Ignores its argument: CreateContext asks the environment, which must already hold the new
    // sizes.
    void ZUP1RenderModule::OnResize(const ResolutionInfo& /*resInfo*/)
    {
        if (!ModuleEnabled() || !m_contextCreated)
            return;
        DestroyContext();
        CreateContext();
    }

    void ZUP1RenderModule::Execute(double /*deltaTime*/, CommandList* pCmdList)
    {
        const RenderModuleEnvironment& env = GetRenderModuleEnvironment();
        RegisterPendingUI();

        GPUScopedProfileCapture capture(pCmdList, L"LUM ZUP1");
        GPUResource* pCopy  = m_pCopy->GetResource();
        GPUResource* pColor = m_pColorTarget->GetResource();
        // Both textures rest in ShaderResource between frames, and the barriers rely on it.
        const Barrier toCopy[] = { Barrier::Transition(pCopy, ResourceState::ShaderResource, ResourceState::CopyDest),
                                   Barrier::Transition(pColor, ResourceState::ShaderResource, ResourceState::CopySource) };
        ResourceBarrier(pCmdList, 2, toCopy);
        const TextureCopyDesc copy(pColor, pCopy);
        CopyTextureRegion(pCmdList, &copy);
        const Barrier back[] = { Barrier::Transition(pCopy, ResourceState::CopyDest, ResourceState::ShaderResource),
                                 Barrier::Transition(pColor, ResourceState::CopySource, ResourceState::ShaderResource) };
        ResourceBarrier(pCmdList, 2, back);

        const ResolutionInfo       resolution = env.GetResolutionInfo();
        LumZup1DispatchDescription dispatch   = {};
        dispatch.commandList                  = LumGetCommandList(pCmdList);
        // Matches the ShaderResource state the barriers above have restored.
        dispatch.color            = LumGetResource(pCopy, L"ZUP1_InputColor", LUM_RESOURCE_STATE_PIXEL_COMPUTE_READ);
        dispatch.output           = LumGetResource(pColor, L"ZUP1_OutputUpscaledColor", LUM_RESOURCE_STATE_PIXEL_COMPUTE_READ);
        dispatch.renderSize[0]    = resolution.RenderWidth;
        dispatch.renderSize[1]    = resolution.RenderHeight;
        dispatch.enableSharpening = m_sharpening;
        dispatch.sharpness        = m_sharpness;
        const LumErrorCode result = lumZup1ContextDispatch(m_context.get(), &dispatch);
        // A failed dispatch is only logged; the upscale state below still advances.
        if (result != LUM_OK)
            Log::Write(LogLevel::Error, L"ZUP1RenderModule: lumZup1ContextDispatch failed (error %d).", static_cast<int>(result));
        // The effect records into the same command list and may bind its own descriptor heaps, so
        // the framework's are set again.
        SetAllResourceViewHeaps(pCmdList);
        env.SetUpscaleState(UpscaleState::PostUpscale);
    }

} // namespace vessra
