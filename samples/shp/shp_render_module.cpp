/*
 * Sharpens the colour target by copying it to a render-size texture and letting the effect write
 * its result back over the target, at the same size or scaled up. Init prepares the copy, the
 * effects backend, the UI and a first context. Mode and preset choices change only flags, the
 * shared ratio and the framework's upscaling; the context catches up when the framework's resize
 * reaches OnResize, because its sizes and sharpen-only flag are given at creation. Execute then
 * dispatches with whatever context exists.
 */
#include "shp_render_module.h"

#include "lum_bridge.h"
#include "lum_vk.h"

#include "core/assert.h"
#include "core/framework.h"
#include "core/log.h"
#include "core/profiler.h"
#include "render/barrier.h"
#include "render/command_list.h"
#include "render/device.h"
#include "render/dynamic_resource_pool.h"
#include "render/texture.h"
#include "render/vk/command_list_vk.h"
#include "render/vk/device_vk.h"
#include "rendermodules/render_module_environment.h"

#include <algorithm>
#include <string>

namespace vessra
{
    namespace
    {
        // Sizes the scratch memory and is passed to the backend with it, so both calls must use
        // the same count.
        constexpr uint32_t kMaxContexts = 1;

        // The position of a text is its Mode value, so the order must match the enum. Init also
        // compares the "Mode" option with these texts exactly, including case.
        const std::vector<std::string> kModeOptions   = { "No Shp", "Shp Upsample", "Shp Sharpen Only" };
        const std::vector<std::string> kPresetOptions = { "Ultra Quality (1.3x)",   "Quality (1.5x)", "Balanced (1.7x)",
                                                          "Performance (2x)",       "Ultra Performance (3x)", "Custom" };
        // Indexed by the scale preset. "Custom" is entry 5 and has no ratio here, so UpdatePreset
        // must exclude it before indexing.
        constexpr float kPresetRatios[] = { 1.3f, 1.5f, 1.7f, 2.0f, 3.0f };

        void EnableFrameworkUpscaling(bool enabled, ResolutionUpdateFunc function)
        {
            if (Framework* pFramework = GetFramework())
                pFramework->EnableUpscaling(enabled, std::move(function));
        }
    } // namespace

    SHPRenderModule::SHPRenderModule()
        : RenderModule(L"SHPRenderModule")
        , m_context(std::make_unique<LumShpContext>())
    {
    }

    SHPRenderModule::~SHPRenderModule()
    {
        // The UI holds pointers to this module's values.
        GetRenderModuleEnvironment().UnregisterUIElements(m_uiSection);
        // Frames in flight still use the context's pipeline.
        if (Device* pDevice = GetDevice())
            pDevice->FlushAllCommandQueues();
        // After a failed creation the flag is false, and the library is not asked to destroy a
        // context it never made.
        if (m_contextCreated)
            m_effectCalls.Destroy(m_context.get());
        m_contextCreated = false;
    }

    void SHPRenderModule::Init(const json& initData)
    {
        const RenderModuleEnvironment& env = GetRenderModuleEnvironment();

        if (initData.is_object())
        {
            const auto mode = initData.find("Mode");
            if (mode != initData.end())
            {
                // A value that is not a string is turned into its JSON text, so 1 becomes "1",
                // matches no option and is logged instead of throwing in get.
                const std::string text  = mode->is_string() ? mode->get<std::string>() : mode->dump();
                const auto        found = std::find(kModeOptions.begin(), kModeOptions.end(), text);
                // Only remembered here: m_mode stays at sharpen only until ApplyConfiguredMode
                // runs. An unknown text leaves the default, sharpen only, in place.
                if (found != kModeOptions.end())
                    m_configuredMode = static_cast<int32_t>(found - kModeOptions.begin());
                else
                    LogError(L"SHPRenderModule: option \"Mode\" is \"%hs\", not one of \"No Shp\", \"Shp Upsample\", \"Shp Sharpen Only\"",
                             text.c_str());
            }
        }

        m_pColorTarget = env.GetColorTarget(GetName().c_str());
        Assert(AssertLevel::Critical, m_pColorTarget != nullptr, L"SHPRenderModule: the framework has no colour target.");

        // The copy the effect reads: at render size, following it through every resize.
        const ResolutionInfo resolution = env.GetResolutionInfo();
        // Starting from the colour target's description keeps the format the same on both sides of
        // the copy in Execute.
        TextureDesc          desc       = m_pColorTarget->GetDesc();
        desc.Width                      = resolution.RenderWidth;
        desc.Height                     = resolution.RenderHeight;
        desc.Name                       = L"SHP_Copy_Color";
        DynamicResourcePool* pPool      = GetDynamicResourcePool();
        Assert(AssertLevel::Critical, pPool != nullptr, L"SHPRenderModule: the framework has no dynamic resource pool.");
        m_pCopyTarget = pPool->CreateRenderTexture(&desc, [](TextureDesc& d, uint32_t, uint32_t, uint32_t renderWidth, uint32_t renderHeight) {
            d.Width  = renderWidth;
            d.Height = renderHeight;
        });
        Assert(AssertLevel::Critical, m_pCopyTarget != nullptr, L"SHPRenderModule: SHP_Copy_Color could not be created.");

        DeviceInternal*              pDevice     = GetDevice()->GetImpl();
        const LumVkDeviceDescription description = { pDevice->VKDevice(), pDevice->VKPhysicalDevice(), nullptr };
        // The interface is given a pointer into this buffer, so it gets its full size first and
        // must not be resized while the backend is in use.
        m_scratch.resize(lumGetScratchMemorySizeVK(pDevice->VKPhysicalDevice(), kMaxContexts));
        const LumErrorCode result = lumGetInterfaceVK(&m_contextDescription.backendInterface, lumGetDeviceVK(&description), m_scratch.data(),
                                                      m_scratch.size(), kMaxContexts);
        if (result != LUM_OK)
            LogError(L"SHPRenderModule: the effects backend could not be set up (error %d).", static_cast<int>(result));

        // Owns the ratio, so the framework's copy stays valid after this module is gone.
        m_resolutionFunc = [ratio = m_upscaleRatio](uint32_t displayWidth, uint32_t displayHeight) {
            // The ratio is read at each call, not captured as a number, so a new preset or slider
            // value takes effect through the same function.
            return MakeRatioResolutionFunc(ratio.get())(displayWidth, displayHeight);
        };

        m_uiSection = UISection("Sharpening", UISectionType::Sample);
        // The UI writes m_mode itself before the callback, which is why OnModeChanged takes no
        // argument and reads the member.
        m_uiSection.RegisterComboElement("Shp Options", &m_mode, &kModeOptions, [this](void*) { OnModeChanged(); });
        // Needs no callback, as Execute passes the current sharpness with every dispatch.
        m_uiSection.RegisterFloatSliderElement("Shp Sharpness", &m_sharpness, 0.0f, 1.0f, {}, &m_sharpnessEnabled);
        m_uiSection.RegisterComboElement("Scale Preset", &m_scalePreset, &kPresetOptions, [this](void*) { UpdatePreset(); }, &m_upsampling);
        // The slider writes straight into the shared ratio. Handing the function over again makes
        // the framework apply it: 2.5 on a 1920 x 1080 display renders at 768 x 432.
        m_uiSection.RegisterFloatSliderElement(
            "Custom Scale", m_upscaleRatio.get(), 1.0f, 3.0f, [this](void*) { EnableFrameworkUpscaling(true, m_resolutionFunc); },
            &m_customScaleEnabled);
        env.RegisterUIElements(m_uiSection);

        // Must follow the backend set-up, which fills the backendInterface that creation uses.
        RecreateContext();
        SetModuleReady(true);
    }

    void SHPRenderModule::SelectMode(int32_t mode)
    {
        m_mode = mode;
        OnModeChanged();
    }

    void SHPRenderModule::ApplyConfiguredMode()
    {
        // Skipping an unchanged mode avoids a needless resize of every module, for instance when
        // the options name no mode.
        if (m_configuredMode != m_mode)
            SelectMode(m_configuredMode);
    }

    void SHPRenderModule::OnModeChanged()
    {
        m_sharpnessEnabled = m_mode != kNoShp;
        m_upsampling       = m_mode == kUpsample;
        if (m_upsampling)
        {
            UpdatePreset();
        }
        else
        {
            m_customScaleEnabled = false;
            // Both remaining modes render at display size, so upscaling is turned off without a
            // resolution function.
            EnableFrameworkUpscaling(false, nullptr);
        }
    }

    void SHPRenderModule::UpdatePreset()
    {
        // "Custom" leaves the ratio alone: chosen after "Ultra Performance (3x)", it starts from
        // 3.0 until the slider moves.
        if (m_scalePreset >= 0 && m_scalePreset < kCustomPreset)
            *m_upscaleRatio = kPresetRatios[m_scalePreset];
        m_customScaleEnabled = m_upsampling && m_scalePreset == kCustomPreset;
        // With "Balanced (1.7x)" a 1920 x 1080 display gives 1129 x 635, the fractions being cut
        // off.
        EnableFrameworkUpscaling(true, m_resolutionFunc);
    }

    void SHPRenderModule::RecreateContext()
    {
        // The same storage is used again for the new context, so a live one has to be destroyed
        // first.
        if (m_contextCreated)
            m_effectCalls.Destroy(m_context.get());
        m_contextCreated = false;

        // The description persists between calls, so the flag must be cleared as well as set;
        // otherwise upsampling after sharpen only would keep it.
        if (m_mode == kSharpenOnly)
            m_contextDescription.flags |= LUM_SHP_SHARPEN_ONLY;
        else
            m_contextDescription.flags &= ~LUM_SHP_SHARPEN_ONLY;
        const ResolutionInfo resolution             = GetRenderModuleEnvironment().GetResolutionInfo();
        m_contextDescription.colorSpaceConversion = LUM_SHP_COLOR_SPACE_NONE;
        // For sharpen only the two sizes are equal; for upsampling at 2x on 1920 x 1080 they are
        // 960 x 540 and 1920 x 1080.
        m_contextDescription.maxRenderSize[0]     = resolution.RenderWidth;
        m_contextDescription.maxRenderSize[1]     = resolution.RenderHeight;
        m_contextDescription.displaySize[0]       = resolution.DisplayWidth;
        m_contextDescription.displaySize[1]       = resolution.DisplayHeight;

        const LumErrorCode result = m_effectCalls.Create(m_context.get(), &m_contextDescription);
        // On failure the next call goes straight to creation without a destroy, and Execute
        // returns early until one succeeds.
        m_contextCreated          = result == LUM_OK;
        if (!m_contextCreated)
            LogError(L"SHPRenderModule: lumShpContextCreate failed (error %d); sharpening is off until the next resize.",
                     static_cast<int>(result));
    }

    void SHPRenderModule::OnResize(const ResolutionInfo& /*resInfo*/)
    {
        if (ModuleEnabled())
            RecreateContext();
    }

    void SHPRenderModule::Execute(double /*deltaTime*/, CommandList* pCmdList)
    {
        // A failed creation leaves nothing to dispatch.
        if (m_mode == kNoShp || !m_contextCreated)
            return;
        GPUScopedProfileCapture capture(pCmdList, L"LUM SHP");
        const ResolutionInfo resolution = GetRenderModuleEnvironment().GetResolutionInfo();

        // The effect reads a copy, as it writes the colour target; at a lower render size the
        // copy takes the rendered region.
        GPUResource*  pTarget  = m_pColorTarget->GetResource();
        GPUResource*  pCopy    = m_pCopyTarget->GetResource();
        // Both textures are expected in the shader-resource state here and are put back into it
        // after the copy, so the next frame's transitions start from the right state.
        const Barrier toCopy[] = { Barrier::Transition(pCopy, ResourceState::ShaderResource, ResourceState::CopyDest),
                                   Barrier::Transition(pTarget, ResourceState::ShaderResource, ResourceState::CopySource) };
        ResourceBarrier(pCmdList, 2, toCopy);
        const TextureCopyDesc copy(pTarget, pCopy);
        CopyTextureRegion(pCmdList, &copy);
        const Barrier toRead[] = { Barrier::Transition(pCopy, ResourceState::CopyDest, ResourceState::ShaderResource),
                                   Barrier::Transition(pTarget, ResourceState::CopySource, ResourceState::ShaderResource) };
        ResourceBarrier(pCmdList, 2, toRead);

        LumShpDispatchDescription dispatch = {};
        dispatch.commandList               = lumGetCommandListVK(pCmdList->GetImpl()->VKCmdBuffer());
        // The states named for both resources must match what the barriers above left them in,
        // even for the output the effect is going to write.
        dispatch.color                     = GetLumResourceFromVessra(pCopy, L"SHP_InputColor", LUM_RESOURCE_STATE_PIXEL_COMPUTE_READ);
        dispatch.output                    = GetLumResourceFromVessra(pTarget, L"SHP_OutputColor", LUM_RESOURCE_STATE_PIXEL_COMPUTE_READ);
        dispatch.renderSize[0]             = resolution.RenderWidth;
        dispatch.renderSize[1]             = resolution.RenderHeight;
        dispatch.sharpness                 = m_sharpness;
        lumShpContextDispatch(m_context.get(), &dispatch);
        // The effect recorded its own work into this shared command list, so the framework's view
        // heaps are set again for the passes that follow.
        SetAllResourceViewHeaps(pCmdList);

        // The later passes draw at display size, in both modes.
        if (Framework* pFramework = GetFramework())
            pFramework->SetUpscaleState(UpscaleState::PostUpscale);
    }

} // namespace vessra
