/*
 * Copies the colour target into a render-size intermediate, then has the lens effect read that
 * copy and write the target, so the effect never samples the image it is writing. Init sets the
 * defaults, finds or creates both textures, registers the sliders and builds the effect's backend
 * before its context. The context is replaced when the math option changes or the size does, each
 * time after a flush of the GPU queues. Execute reads the slider values every frame, so those need
 * no new context.
 */
#include "lens_render_module.h"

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
#include "render/resource_format.h"
#include "render/texture.h"
#include "render/vk/command_list_vk.h"
#include "render/vk/device_vk.h"
#include "rendermodules/render_module_environment.h"

#include <string>

namespace vessra
{
    namespace
    {
        // Used both to size the scratch memory and to set up the interface; the two calls must get
        // the same number.
        constexpr uint32_t kMaxContexts = 1;

        // Shared by every instance of the module, as the grain of one program is one stream.
        LensGrainSeed g_grainSeed;

        // The position in this list is the value stored in m_lensMath: 0 is FP32, 1 is FP16. The
        // UI receives the vector's address, so it must outlive the registered section.
        const std::vector<std::string> kLensMathOptions = { "Use FP32", "Use FP16" };
    } // namespace

    uint32_t AdvanceGrainSeed(LensGrainSeed& state, double frameTime, double step)
    {
        // With a step of 0.02 and frames of 0.0167 s, the first sum stays below the step and the
        // second reaches 0.0334, so the seed changes every second frame. The 0.0134 left over is
        // dropped, not carried on.
        state.Accumulated += frameTime;
        if (state.Accumulated >= step)
        {
            ++state.Seed;
            state.Accumulated = 0.0;
        }
        return state.Seed;
    }

    // Allocates only the storage for the context; the effect fills it in CreateContext, at the end
    // of Init.
    LensRenderModule::LensRenderModule()
        : RenderModule(L"LensRenderModule")
        , m_context(std::make_unique<LumLensContext>())
    {
    }

    LensRenderModule::~LensRenderModule()
    {
        // The UI holds pointers to this module's values.
        GetRenderModuleEnvironment().UnregisterUIElements(m_uiSection);
        // Frames in flight may still use the context, so the queues are emptied before it is
        // destroyed. Without a device there is nothing to flush.
        if (Device* pDevice = GetDevice())
            pDevice->FlushAllCommandQueues();
        DestroyContext();
    }

    void LensRenderModule::Init(const json& /*initData*/)
    {
        const RenderModuleEnvironment& env = GetRenderModuleEnvironment();
        m_grainScale  = 0.01f;
        m_grainAmount = 0.7f;
        m_chromAb     = 1.65f;
        m_vignette    = 0.6f;

        m_pColorTarget = env.GetColorTarget(GetName().c_str());
        Assert(AssertLevel::Critical, m_pColorTarget != nullptr, L"LensRenderModule: the framework has no colour target.");
        // Tells two cases apart: RGBA16_FLOAT is passed on as such, and every other target format
        // is described to the effect as R11G11B10_FLOAT.
        m_contextDescription.outputFormat = m_pColorTarget->GetDesc().Format == ResourceFormat::RGBA16_FLOAT
                                                ? LUM_SURFACE_FORMAT_R16G16B16A16_FLOAT
                                                : LUM_SURFACE_FORMAT_R11G11B10_FLOAT;

        const ResolutionInfo resolution = env.GetResolutionInfo();
        // Starts from the target's description so that the format stays the same, as the copy in
        // Execute needs; only the size and the name differ.
        TextureDesc          desc       = m_pColorTarget->GetDesc();
        desc.Width                      = resolution.RenderWidth;
        desc.Height                     = resolution.RenderHeight;
        desc.Name                       = L"Lens_Intermediate_Color";
        DynamicResourcePool* pPool      = GetDynamicResourcePool();
        Assert(AssertLevel::Critical, pPool != nullptr, L"LensRenderModule: the framework has no dynamic resource pool.");
        // The callback gives the pool the rule for the texture's size: it follows the render size
        // and ignores the other two dimensions.
        m_pIntermediate = pPool->CreateRenderTexture(&desc, [](TextureDesc& d, uint32_t, uint32_t, uint32_t renderWidth, uint32_t renderHeight) {
            d.Width  = renderWidth;
            d.Height = renderHeight;
        });
        Assert(AssertLevel::Critical, m_pIntermediate != nullptr, L"LensRenderModule: Lens_Intermediate_Color could not be created.");

        m_uiSection = UISection("Lens effects", UISectionType::Sample);
        // A choice made before the context exists only changes m_lensMath, which CreateContext
        // reads later. Afterwards it has to go through SetLensMath, because precision is fixed
        // when a context is created.
        m_uiSection.RegisterComboElement("Lens Math", &m_lensMath, &kLensMathOptions, [this](void*) {
            if (m_contextCreated)
                SetLensMath(m_lensMath);
        });
        m_uiSection.RegisterFloatSliderElement("Grain scale", &m_grainScale, 0.01f, 20.0f);
        m_uiSection.RegisterFloatSliderElement("Grain amount", &m_grainAmount, 0.0f, 20.0f);
        m_uiSection.RegisterFloatSliderElement("Chromatic aberration intensity", &m_chromAb, 0.0f, 20.0f);
        m_uiSection.RegisterFloatSliderElement("Vignette intensity", &m_vignette, 0.0f, 2.0f);
        env.RegisterUIElements(m_uiSection);

        DeviceInternal*              pDevice     = GetDevice()->GetImpl();
        const LumVkDeviceDescription description = { pDevice->VKDevice(), pDevice->VKPhysicalDevice(), nullptr };
        // The storage is a member, so it lives on after Init, and it gets its full size before its
        // address is handed over.
        m_scratch.resize(lumGetScratchMemorySizeVK(pDevice->VKPhysicalDevice(), kMaxContexts));
        const LumErrorCode result = lumGetInterfaceVK(&m_contextDescription.backendInterface, lumGetDeviceVK(&description), m_scratch.data(),
                                                      m_scratch.size(), kMaxContexts);
        if (result != LUM_OK)
            Log::Write(LogLevel::Error, L"LensRenderModule: the effects backend could not be set up (error %d).", static_cast<int>(result));

        // Comes after the output format and the backend interface have been filled in, since both
        // are part of the description that the context is created from.
        CreateContext();
        SetModuleReady(true);
    }

    void LensRenderModule::SetLensMath(int32_t choice)
    {
        m_lensMath = choice;
        if (Device* pDevice = GetDevice())
            pDevice->FlushAllCommandQueues();
        DestroyContext();
        CreateContext();
    }

    void LensRenderModule::CreateContext()
    {
        // Earlier creations' bits stay set: the effect forwards the flags and reads none of them.
        m_contextDescription.flags |= m_lensMath == 1 ? 2u : 1u;
        // Assigned afresh, unlike the flags, so the latest choice alone decides the precision.
        m_contextDescription.floatPrecision = m_lensMath == 1   ? LUM_LENS_FLOAT_PRECISION_16BIT
                                              : m_lensMath == 0 ? LUM_LENS_FLOAT_PRECISION_32BIT
                                                                : 2u;
        const LumErrorCode result = lumLensContextCreate(m_context.get(), &m_contextDescription);
        if (result != LUM_OK)
            Log::Write(LogLevel::Error, L"LensRenderModule: lumLensContextCreate failed (error %d).", static_cast<int>(result));
        m_contextCreated = true;
    }

    // Callers flush the GPU queues first; this method does not wait for frames in flight itself.
    void LensRenderModule::DestroyContext()
    {
        lumLensContextDestroy(m_context.get());
        m_contextCreated = false;
    }

    void LensRenderModule::OnResize(const ResolutionInfo& /*resInfo*/)
    {
        // A disabled module keeps its present context through a resize.
        if (!ModuleEnabled())
            return;
        if (Device* pDevice = GetDevice())
            pDevice->FlushAllCommandQueues();
        DestroyContext();
        CreateContext();
    }

    void LensRenderModule::Execute(double deltaTime, CommandList* pCmdList)
    {
        GPUScopedProfileCapture capture(pCmdList, L"Lens RM");
        const ResolutionInfo resolution = GetRenderModuleEnvironment().GetResolutionInfo();

        LumLensDispatchDescription dispatch = {};
        dispatch.commandList                = lumGetCommandListVK(pCmdList->GetImpl()->VKCmdBuffer());
        dispatch.renderSize[0]              = resolution.RenderWidth;
        dispatch.renderSize[1]              = resolution.RenderHeight;
        dispatch.grainScale                 = m_grainScale;
        dispatch.grainAmount                = m_grainAmount;
        dispatch.chromAb                    = m_chromAb;
        dispatch.vignette                   = m_vignette;
        // Driven by time, not by frame count, so the grain changes at a similar pace at different
        // frame rates.
        dispatch.grainSeed                  = AdvanceGrainSeed(g_grainSeed, deltaTime, m_seedStep);

        GPUResource* pTarget       = m_pColorTarget->GetResource();
        GPUResource* pIntermediate = m_pIntermediate->GetResource();
        // Both textures arrive as shader resources and are returned to that state after the copy.
        // The states named here must match the real ones, and the effect is told the same read
        // state below.
        const Barrier toCopy[]     = { Barrier::Transition(pTarget, ResourceState::ShaderResource, ResourceState::CopySource),
                                       Barrier::Transition(pIntermediate, ResourceState::ShaderResource, ResourceState::CopyDest) };
        ResourceBarrier(pCmdList, 2, toCopy);
        const TextureCopyDesc copy(pTarget, pIntermediate);
        CopyTextureRegion(pCmdList, &copy);
        const Barrier toRead[] = { Barrier::Transition(pIntermediate, ResourceState::CopyDest, ResourceState::ShaderResource),
                                   Barrier::Transition(pTarget, ResourceState::CopySource, ResourceState::ShaderResource) };
        ResourceBarrier(pCmdList, 2, toRead);

        dispatch.input  = GetLumResourceFromVessra(pIntermediate, L"Lens_Intermediate_Color", LUM_RESOURCE_STATE_PIXEL_COMPUTE_READ);
        dispatch.output = GetLumResourceFromVessra(pTarget, L"Lens_Output", LUM_RESOURCE_STATE_PIXEL_COMPUTE_READ);
        lumLensContextDispatch(m_context.get(), &dispatch);
        // The effect records into the framework's own command buffer, so the framework's heaps are
        // set again for the commands that follow.
        SetAllResourceViewHeaps(pCmdList);
    }

} // namespace vessra
