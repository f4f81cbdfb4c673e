/*
 * Runs the depth-of-field effect on the colour target and keeps its context in step with settings
 * and resolution. Aperture, sensor size and focus distance are read every frame in Execute and
 * turned into a linear circle-of-confusion function, so changing them costs nothing. Quality, blur
 * limit, ring merging and render size are fixed when the context is created, so a change goes
 * through RecreateContext: flush the GPU, destroy, refill the description, create.
 * m_contextCreated records whether a context exists and guards both dispatch and destruction. Init
 * must have set up the backend interface before any context is created.
 */
#include "dof_render_module.h"

#include "dof_coc_constants.h"
#include "lum_bridge.h"
#include "lum_vk.h"

#include "core/assert.h"
#include "core/framework.h"
#include "core/log.h"
#include "core/math/matrix_ops.h"
#include "core/profiler.h"
#include "render/command_list.h"
#include "render/device.h"
#include "render/texture.h"
#include "render/vk/command_list_vk.h"
#include "render/vk/device_vk.h"
#include "rendermodules/render_module_environment.h"
#include "scene/bounding_box.h"
#include "scene/camera_component.h"

#include <algorithm>
#include <cmath>

namespace vessra
{
    namespace
    {
        // Used both to size the scratch memory and to set up the interface, and the two must
        // agree. One is enough because RecreateContext destroys the old context before it creates
        // the new one.
        constexpr uint32_t kMaxContexts         = 1;
        // Also the key by which UpdateFocusRange finds the slider again, so both uses must share
        // this text.
        constexpr char     kFocusDistanceLabel[] = "Focus Distance";
        constexpr float    kFocusDistanceMin     = 0.01f;
    } // namespace

    LumDofContextFlags DofContextFlags(bool ringMerging, bool invertedDepth)
    {
        // Set unconditionally because Execute passes the same texture as colour input and output.
        LumDofContextFlags flags = LUM_DOF_OUTPUT_PRE_INIT;
        // The library's bit disables merging, so the setting is inverted: the default of false
        // adds the flag.
        if (!ringMerging)
            flags |= LUM_DOF_DISABLE_RING_MERGE;
        if (invertedDepth)
            flags |= LUM_DOF_REVERSE_DEPTH;
        return flags;
    }

    float FocusDistanceMaximum(const BoundingBox& bounds, const Mat4& inverseView, float focusDistance, float currentMaximum)
    {
        if (bounds.Empty)
            return currentMaximum;

        // The third column of the camera-to-world matrix is the camera's +Z axis in the world; it
        // is negated because the camera looks down -Z. Normalising makes the dot product below a
        // distance even if the matrix carries a scale.
        const Vec4  view     = Scale(Normalize3(inverseView[2]), -1.0f);
        const Vec4& position = inverseView[3];

        // Corners behind the camera give negative distances; with all of them behind, this start
        // value remains and the result is 0.12 or the current focus.
        float ahead = 0.1f;
        // The three bits of the index choose Max or Min for x, y and z: corner 5 (binary 101) is
        // Max.x, Min.y, Max.z.
        for (int corner = 0; corner < 8; ++corner)
        {
            const Vec4 c = { (corner & 1) ? bounds.Max.x : bounds.Min.x, (corner & 2) ? bounds.Max.y : bounds.Min.y,
                             (corner & 4) ? bounds.Max.z : bounds.Min.z, 0.0f };
            ahead        = std::max(ahead, Dot3(view, Subtract(c, position)));
        }
        // With the farthest corner 10 ahead the range ends at 12, but at 15 if the focus is
        // already there, so the slider's value never falls outside its range.
        return std::max(1.2f * ahead, focusDistance);
    }

    // Only allocates the context's storage; the effect fills it in CreateContext.
    DoFRenderModule::DoFRenderModule()
        : RenderModule(L"DoFRenderModule")
        , m_context(std::make_unique<LumDofContext>())
    {
    }

    DoFRenderModule::~DoFRenderModule()
    {
        // The UI holds pointers to this module's values.
        GetRenderModuleEnvironment().UnregisterUIElements(m_uiSection);
        // Work still queued may use the context's resources, so the queues are drained before it
        // is destroyed.
        if (Device* pDevice = GetDevice())
            pDevice->FlushAllCommandQueues();
        // Called in the body, while the scratch memory and the description holding the backend
        // interface still exist as members.
        DestroyContext();
    }

    void DoFRenderModule::Init(const json& /*initData*/)
    {
        const RenderModuleEnvironment& env = GetRenderModuleEnvironment();
        m_pColorTarget                     = env.GetColorTarget(GetName().c_str());
        Assert(AssertLevel::Critical, m_pColorTarget != nullptr, L"DoFRenderModule: the framework has no colour target.");
        m_pDepthTarget = env.GetRenderTexture(L"DepthTarget");
        Assert(AssertLevel::Critical, m_pDepthTarget != nullptr, L"DoFRenderModule: the framework has no DepthTarget.");

        // The first three sliders need no callback because Execute reads their values each frame.
        // The other controls change what the context was created with and re-create it.
        m_uiSection = UISection("Depth of Field", UISectionType::Sample);
        m_uiSection.RegisterFloatSliderElement("Aperture", &m_aperture, 0.0f, 0.1f, {}, nullptr, false, "%.3f");
        m_uiSection.RegisterFloatSliderElement("Sensor Size", &m_sensorSize, 0.0f, 0.1f, {}, nullptr, false, "%.3f");
        m_uiSection.RegisterFloatSliderElement(kFocusDistanceLabel, &m_focusDistance, kFocusDistanceMin, m_focusMaximum, {}, nullptr, false,
                                               "%.3f");
        m_uiSection.RegisterIntSliderElement("Quality", &m_quality, 1, 50, [this](void*) { RecreateContext(); }, nullptr, false, "%d");
        m_uiSection.RegisterFloatSliderElement("Blur Size Limit", &m_blurSizeLimit, 0.0f, 1.0f, [this](void*) { RecreateContext(); }, nullptr,
                                               false, "%.3f");
        m_uiSection.RegisterCheckBoxElement("Enable Kernel Ring Merging", &m_ringMerging, [this](void*) { RecreateContext(); });

        DeviceInternal*              pDevice     = GetDevice()->GetImpl();
        const LumVkDeviceDescription description = { pDevice->VKDevice(), pDevice->VKPhysicalDevice(), nullptr };
        // The backend interface gets a pointer to this memory, so the vector reaches its final
        // size before the call and must not be resized later.
        m_scratch.resize(lumGetScratchMemorySizeVK(pDevice->VKPhysicalDevice(), kMaxContexts));
        const LumErrorCode result = lumGetInterfaceVK(&m_contextDescription.backendInterface, lumGetDeviceVK(&description), m_scratch.data(),
                                                      m_scratch.size(), kMaxContexts);
        if (result != LUM_OK)
            Log::Write(LogLevel::Error, L"DoFRenderModule: the effects backend could not be set up (error %d).", static_cast<int>(result));

        // Leaves the backend interface set above untouched, which is why later re-creations can
        // reuse it.
        FillDescription();
        CreateContext();
        env.RegisterUIElements(m_uiSection);

        SetModuleReady(true);
        // Calls the base class directly: the override's size check is not needed for a context
        // just created at the current resolution.
        RenderModule::EnableModule(true);
    }

    void DoFRenderModule::FillDescription()
    {
        const RenderModuleEnvironment& env    = GetRenderModuleEnvironment();
        const FrameworkConfig*         config = env.GetConfig();
        // A missing configuration counts as depth that is not inverted.
        m_contextDescription.flags            = DofContextFlags(m_ringMerging, config != nullptr && config->InvertedDepth);
        const ResolutionInfo resolution       = env.GetResolutionInfo();
        // The render size, not the display size. Execute takes its pixel width from here too, so
        // the blur is measured in the pixels the context works on.
        m_contextDescription.resolution[0]    = resolution.RenderWidth;
        m_contextDescription.resolution[1]    = resolution.RenderHeight;
        m_contextDescription.quality          = static_cast<uint32_t>(m_quality);
        m_contextDescription.cocLimitFactor   = m_blurSizeLimit;
    }

    void DoFRenderModule::CreateContext()
    {
        const LumErrorCode result = m_effectCalls.Create(m_context.get(), &m_contextDescription);
        if (result != LUM_OK)
            Log::Write(LogLevel::Error, L"DoFRenderModule: lumDofContextCreate failed (error %d).", static_cast<int>(result));
        // After a failure Execute skips the dispatch until a later re-creation succeeds.
        m_contextCreated = result == LUM_OK;
    }

    void DoFRenderModule::DestroyContext()
    {
        // The flag makes a second call, or one after a failed creation, do nothing.
        if (m_contextCreated)
            m_effectCalls.Destroy(m_context.get());
        m_contextCreated = false;
    }

    void DoFRenderModule::RecreateContext()
    {
        if (Device* pDevice = GetDevice())
            pDevice->FlushAllCommandQueues();
        DestroyContext();
        FillDescription();
        CreateContext();
    }

    void DoFRenderModule::EnableModule(bool enabled)
    {
        RenderModule::EnableModule(enabled);
        // Before Init has finished there is no backend to create a context with. Disabling keeps
        // the existing context.
        if (!enabled || !ModuleReady())
            return;
        const ResolutionInfo resolution = GetRenderModuleEnvironment().GetResolutionInfo();
        // The description remembers the size of the last creation, so enabling at an unchanged
        // size avoids the GPU flush.
        if (resolution.RenderWidth != m_contextDescription.resolution[0] || resolution.RenderHeight != m_contextDescription.resolution[1])
            RecreateContext();
    }

    void DoFRenderModule::OnResize(const ResolutionInfo& /*resInfo*/)
    {
        // While disabled nothing is rebuilt; EnableModule compares the sizes and catches up.
        if (ModuleEnabled())
            RecreateContext();
    }

    void DoFRenderModule::Execute(double /*deltaTime*/, CommandList* pCmdList)
    {
        GPUScopedProfileCapture capture(pCmdList, L"LUM DOF");
        const RenderModuleEnvironment& env     = GetRenderModuleEnvironment();
        const CameraComponent*         pCamera = env.GetActiveCamera();
        if (pCamera == nullptr)
            return;
        // Comes before the context check, so the slider follows the scene even when there is no
        // context.
        UpdateFocusRange(*pCamera);
        if (!m_contextCreated)
            return;

        const DofLens         lens      = { m_aperture, m_sensorSize, m_focusDistance };
        const DofCocConstants constants = ComputeDofCocConstants(lens, pCamera->GetFovY(), pCamera->GetAspectRatio(),
                                                                 static_cast<float>(m_contextDescription.resolution[0]), pCamera->GetProjection());

        LumDofDispatchDescription dispatch = {};
        dispatch.commandList               = lumGetCommandListVK(pCmdList->GetImpl()->VKCmdBuffer());
        // The colour target is wrapped twice, as input and as output, both in the state the
        // framework tracks for it, since the wrapper refuses any other.
        dispatch.color    = GetLumResourceFromVessra(m_pColorTarget->GetResource(), L"DoF_InputColor", LUM_RESOURCE_STATE_PIXEL_COMPUTE_READ);
        dispatch.depth    = GetLumResourceFromVessra(m_pDepthTarget->GetResource(), L"DoF_InputDepth", LUM_RESOURCE_STATE_PIXEL_COMPUTE_READ);
        dispatch.output   = GetLumResourceFromVessra(m_pColorTarget->GetResource(), L"DoF_Output", LUM_RESOURCE_STATE_PIXEL_COMPUTE_READ);
        dispatch.cocScale = constants.CocScale;
        dispatch.cocBias  = constants.CocBias;
        lumDofContextDispatch(m_context.get(), &dispatch);
        // The effect has recorded its own commands into this list, so the framework's heaps are
        // set again for whatever follows.
        SetAllResourceViewHeaps(pCmdList);
    }

    void DoFRenderModule::UpdateFocusRange(const CameraComponent& camera)
    {
        // Updated in place: the section keeps its one registration.
        const RenderModuleEnvironment& env     = GetRenderModuleEnvironment();
        const BoundingBox*             pBounds = env.GetSceneBoundingBox();
        if (pBounds == nullptr)
            return;
        const float maximum = FocusDistanceMaximum(*pBounds, camera.GetInverseView(), m_focusDistance, m_focusMaximum);
        // An exact comparison is enough: the same inputs give the same float, and an empty box
        // returns the current maximum, so a still camera causes no UI update.
        if (maximum == m_focusMaximum)
            return;
        m_focusMaximum = maximum;
        env.UpdateUIElementLimits(m_uiSection, kFocusDistanceLabel, { .Float = kFocusDistanceMin }, { .Float = m_focusMaximum });
    }

} // namespace vessra
