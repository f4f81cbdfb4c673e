/*
 * Answers render modules' requests for textures, buffers, scene data, UI and upscaling by
 * forwarding them to the running framework and its managers. Most calls first test that the
 * framework, manager or scene exists and otherwise return a neutral value or do nothing, so
 * modules can also run without them. Constant buffers and resource creation have no such fallback
 * and raise a critical error. Modules reach these methods through GetRenderModuleEnvironment,
 * which hands out the framework-backed instance unless SetRenderModuleEnvironment has installed
 * another one.
 */
#include "render_module_environment.h"

#include "content/content_manager.h"
#include "core/assert.h"
#include "core/framework.h"
#include "core/ui_manager.h"
#include "content/content_manager.h"
#include "render/dynamic_buffer_pool.h"
#include "render/dynamic_resource_pool.h"
#include "render/raster_view.h"
#include "render/shadow_map_resource_pool.h"
#include "render/swap_chain.h"
#include "scene/scene.h"
#include "scene/scene_environment.h"

#include <atomic>
#include <utility>

namespace vessra
{
    namespace
    {
        const RenderModuleEnvironment               s_frameworkEnvironment;
        // Null means that no replacement is installed and s_frameworkEnvironment is in use. The
        // pointer is atomic because it can be swapped while other threads look up the environment.
        std::atomic<const RenderModuleEnvironment*> s_environment = nullptr;

        DynamicBufferPool* RequireDynamicBufferPool()
        {
            // The framework is tested before the pool accessor is called, an order repeated for
            // the other global accessors below.
            DynamicBufferPool* pPool = GetFramework() != nullptr ? GetDynamicBufferPool() : nullptr;
            // There is no neutral value for constants: both callers dereference the result without
            // a test of their own, so a missing pool has to stop here.
            if (pPool == nullptr)
                CriticalError(L"Render modules need the dynamic buffer pool for their constants, and the framework has none.");
            return pPool;
        }

        SwapChain* RunningSwapChain()
        {
            return GetFramework() != nullptr ? GetSwapChain() : nullptr;
        }
    } // namespace

    Texture* RenderModuleEnvironment::GetRenderTexture(const wchar_t* name) const
    {
        Framework* framework = GetFramework();
        // A missing resource pool counts as a missing texture: the framework is then not asked for
        // the name at all, and the caller gets null.
        return framework != nullptr && GetDynamicResourcePool() != nullptr ? framework->GetRenderTexture(name) : nullptr;
    }

    Texture* RenderModuleEnvironment::GetColorTarget(const wchar_t* moduleName) const
    {
        Framework* framework = GetFramework();
        return framework != nullptr && GetDynamicResourcePool() != nullptr ? framework->GetColorTargetForCallback(moduleName)
                                                                           : nullptr;
    }

    const GPUResource* RenderModuleEnvironment::GetConstantBufferResource() const
    {
        return RequireDynamicBufferPool()->GetResource();
    }

    BufferAddressInfo RenderModuleEnvironment::AllocConstantBuffer(uint32_t size, const void* pData) const
    {
        return RequireDynamicBufferPool()->AllocConstantBuffer(size, pData);
    }

    RasterViewAllocator* RenderModuleEnvironment::GetRasterViewAllocator() const
    {
        // The qualification is needed: inside this class the plain name finds this very method,
        // and the call would recurse without end.
        return GetFramework() != nullptr ? vessra::GetRasterViewAllocator() : nullptr;
    }

    Texture* RenderModuleEnvironment::GetPresentTarget() const
    {
        SwapChain* pSwapChain = RunningSwapChain();
        return pSwapChain != nullptr ? pSwapChain->GetBackBufferRT() : nullptr;
    }

    DisplayMode RenderModuleEnvironment::GetDisplayMode() const
    {
        const SwapChain* pSwapChain = RunningSwapChain();
        return pSwapChain != nullptr ? pSwapChain->GetSwapChainDisplayMode() : DisplayMode::DISPLAYMODE_LDR;
    }

    float RenderModuleEnvironment::GetMaxLuminance() const
    {
        const SwapChain* pSwapChain = RunningSwapChain();
        // The fallback luminance is derived from LDR metadata, so that without a swap chain it
        // agrees with the LDR mode GetDisplayMode reports.
        return pSwapChain != nullptr ? pSwapChain->GetHDRMetaData().MaxLuminance
                                     : SwapChain::MakeHDRMetadata(DisplayMode::DISPLAYMODE_LDR, HDRMetadata{}).MaxLuminance;
    }

    ResolutionInfo RenderModuleEnvironment::GetResolutionInfo() const
    {
        const Framework* pFramework = GetFramework();
        // Without a framework the caller gets a default ResolutionInfo, and GetPassSize then
        // passes on that struct's default sizes.
        return pFramework != nullptr ? pFramework->GetResolutionInfo() : ResolutionInfo{};
    }

    float RenderModuleEnvironment::GetSceneExposure() const
    {
        // The scene's exposure wins over the configured one, and 1.0 is the last resort. With a
        // configured 1.5 and no scene the result is 1.5; once a scene exists its own value is
        // returned, whatever the configuration says.
        if (const Scene* pScene = GetDefaultScene())
            return pScene->GetSceneExposure();
        // GetConfig here is this class's own method, which returns null without a framework, hence
        // the test before the dereference.
        return GetFramework() != nullptr ? GetConfig()->SceneExposure : 1.0f;
    }

    void RenderModuleEnvironment::SetSceneExposure(float exposure) const
    {
        // The value is stored in the scene only. Without a scene it is dropped, and
        // GetSceneExposure goes on returning the configured or default exposure.
        if (Scene* pScene = GetDefaultScene())
            pScene->SetSceneExposure(exposure);
    }

    void RenderModuleEnvironment::RegisterUIElements(UISection& section) const
    {
        if (GetFramework() == nullptr)
            return;
        if (UIManager* pUIManager = GetUIManager())
            pUIManager->RegisterUIElements(section);
    }

    void RenderModuleEnvironment::UnregisterUIElements(UISection& section) const
    {
        // A section with no registrations has nothing to take back, so removing one that was never
        // registered is a harmless no-op.
        if (GetFramework() == nullptr || section.Registrations.empty())
            return;
        if (UIManager* pUIManager = GetUIManager())
            pUIManager->UnregisterUIElements(section);
    }

    void RenderModuleEnvironment::UpdateUIElementLimits(UISection& section, const std::string& label, UISliderLimit min, UISliderLimit max) const
    {
        // With a UI manager the change goes through it alone. Without one the limits are written
        // into the section itself, so a module that reads its section back still sees the new
        // range.
        UIManager* pUIManager = GetFramework() != nullptr ? GetUIManager() : nullptr;
        if (pUIManager != nullptr)
        {
            pUIManager->UpdateElementLimits(section, label, min, max);
            return;
        }
        for (UIElement& element : section.SectionElements)
        {
            // The type is compared as well as the label, so another kind of element with the same
            // label keeps its values. The loop does not stop at the first match: sliders sharing a
            // label all get the new limits.
            if (element.Type == UIElementType::Slider && element.Label == label)
            {
                element.Min = min;
                element.Max = max;
            }
        }
    }

    const TimingList& RenderModuleEnvironment::GetGPUTimings() const
    {
        // The method returns a reference, so the empty list must outlive the call; a static local
        // does, where a temporary would dangle.
        static const TimingList kNoTimings;
        if (GetFramework() == nullptr)
            return kNoTimings;
        const Profiler* pProfiler = GetProfiler();
        return pProfiler != nullptr ? pProfiler->GetGPUTimings() : kNoTimings;
    }

    float RenderModuleEnvironment::GetMipLODBias() const
    {
        const SceneInformation* pInfo = GetSceneInformation();
        return pInfo != nullptr ? pInfo->MipLODBias : 0.0f;
    }

    void RenderModuleEnvironment::SetMipLODBias(float bias) const
    {
        // The bias lives in the scene, where GetMipLODBias reads it back through the scene
        // information. Without a scene the call has no effect and the getter stays at 0.
        if (Scene* pScene = GetDefaultScene())
            pScene->SetMipLODBias(bias);
    }

    UpscaleState RenderModuleEnvironment::GetUpscaleState() const
    {
        const Framework* pFramework = GetFramework();
        return pFramework != nullptr ? pFramework->GetUpscaleState() : UpscaleState::None;
    }

    bool RenderModuleEnvironment::UpscalerEnabled() const
    {
        const Framework* pFramework = GetFramework();
        return pFramework != nullptr && pFramework->UpscalerEnabled();
    }

    void RenderModuleEnvironment::SetUpscaleState(UpscaleState state) const
    {
        if (Framework* pFramework = GetFramework())
            pFramework->SetUpscaleState(state);
    }

    void RenderModuleEnvironment::EnableUpscaling(bool enabled, ResolutionUpdateFunc updateFunc) const
    {
        // The callback is moved on to the framework. Without a framework it is discarded and never
        // called, so a module cannot rely on it for its first sizing.
        if (Framework* pFramework = GetFramework())
            pFramework->EnableUpscaling(enabled, std::move(updateFunc));
    }

    std::string RenderModuleEnvironment::GetMotionVectorGeneration() const
    {
        return GetFramework() != nullptr ? GetConfig()->MotionVectorGeneration : std::string();
    }

    const SceneInformation* RenderModuleEnvironment::GetSceneInformation() const
    {
        const Scene* pScene = GetDefaultScene();
        // This is the address of the object the scene hands out, not a copy, so it must not be
        // kept beyond the scene's life.
        return pScene != nullptr ? &pScene->GetSceneInformation() : nullptr;
    }

    const SceneLightingInformation* RenderModuleEnvironment::GetSceneLightingInformation() const
    {
        const Scene* pScene = GetDefaultScene();
        return pScene != nullptr ? &pScene->GetSceneLightingInformation() : nullptr;
    }

    const Texture* RenderModuleEnvironment::GetDiffuseIBLTexture() const
    {
        const Scene* pScene = GetDefaultScene();
        return pScene != nullptr ? pScene->GetIBLTexture(IBLTexture::Diffuse) : nullptr;
    }

    const Texture* RenderModuleEnvironment::GetSpecularIBLTexture() const
    {
        const Scene* pScene = GetDefaultScene();
        return pScene != nullptr ? pScene->GetIBLTexture(IBLTexture::Specular) : nullptr;
    }

    const Texture* RenderModuleEnvironment::GetBRDFLutTexture() const
    {
        const Scene* pScene = GetDefaultScene();
        return pScene != nullptr ? pScene->GetBRDFLutTexture() : nullptr;
    }

    const Texture* RenderModuleEnvironment::GetScreenSpaceShadowTexture() const
    {
        const Scene* pScene = GetDefaultScene();
        return pScene != nullptr ? pScene->GetScreenSpaceShadowTexture() : nullptr;
    }

    float RenderModuleEnvironment::GetIBLFactor() const
    {
        const Scene* pScene = GetDefaultScene();
        // Zero goes with the null IBL textures the getters above return when there is no scene.
        return pScene != nullptr ? pScene->GetIBLFactor() : 0.0f;
    }

    void RenderModuleEnvironment::SetIBLFactor(float factor) const
    {
        if (Scene* pScene = GetDefaultScene())
            pScene->SetIBLFactor(factor);
    }

    float RenderModuleEnvironment::GetSpecularIBLFactor() const
    {
        const Scene* pScene = GetDefaultScene();
        return pScene != nullptr ? pScene->GetSpecularIBLFactor() : 0.0f;
    }

    uint32_t RenderModuleEnvironment::GetShadowMapCount() const
    {
        const Framework* pFramework = GetFramework();
        ShadowMapResourcePool* pPool = pFramework != nullptr ? pFramework->GetShadowMapResourcePool() : nullptr;
        return pPool != nullptr ? pPool->GetRenderTargetCount() : 0;
    }

    Texture* RenderModuleEnvironment::GetShadowMap(uint32_t index) const
    {
        const Framework* pFramework = GetFramework();
        ShadowMapResourcePool* pPool = pFramework != nullptr ? pFramework->GetShadowMapResourcePool() : nullptr;
        // The index goes to the pool without a range check here; callers keep it below
        // GetShadowMapCount.
        return pPool != nullptr ? pPool->GetRenderTarget(index) : nullptr;
    }

    Buffer* RenderModuleEnvironment::CreateBuffer(const BufferDesc* pDesc, ResourceState initialState) const
    {
        DynamicResourcePool* pPool = GetFramework() != nullptr ? GetDynamicResourcePool() : nullptr;
        // Creation cannot fall back to null as the lookups do, since the module would go on to use
        // the resource; the message names the buffer to show which request failed.
        if (pPool == nullptr)
            CriticalError(L"Render modules need the dynamic resource pool for buffer %ls, and the framework has none.",
                          pDesc->Name.c_str());
        return pPool->CreateBuffer(pDesc, initialState);
    }

    Texture* RenderModuleEnvironment::CreateRenderTexture(const TextureDesc* pDesc, TextureResizeFunction resizeFunction) const
    {
        DynamicResourcePool* pPool = GetFramework() != nullptr ? GetDynamicResourcePool() : nullptr;
        if (pPool == nullptr)
            CriticalError(L"Render modules need the dynamic resource pool for texture %ls, and the framework has none.",
                          pDesc->Name.c_str());
        return pPool->CreateRenderTexture(pDesc, std::move(resizeFunction));
    }

    void RenderModuleEnvironment::DestroyResource(const GPUResource* pResource) const
    {
        // Unlike the create calls, a missing pool is no error here: the request is ignored.
        if (DynamicResourcePool* pPool = GetFramework() != nullptr ? GetDynamicResourcePool() : nullptr)
            pPool->DestroyResource(pResource);
    }

    const FrameworkConfig* RenderModuleEnvironment::GetConfig() const
    {
        return GetFramework() != nullptr ? vessra::GetConfig() : nullptr;
    }

    CameraComponent* RenderModuleEnvironment::GetActiveCamera() const
    {
        const Scene* pScene = GetDefaultScene();
        return pScene != nullptr ? pScene->GetActiveCamera() : nullptr;
    }

    const BoundingBox* RenderModuleEnvironment::GetSceneBoundingBox() const
    {
        const Scene* pScene = GetDefaultScene();
        return pScene != nullptr ? &pScene->GetBoundingBox() : nullptr;
    }

    ShadowMapResourcePool* RenderModuleEnvironment::GetShadowMapResourcePool() const
    {
        const Framework* pFramework = GetFramework();
        return pFramework != nullptr ? pFramework->GetShadowMapResourcePool() : nullptr;
    }

    void RenderModuleEnvironment::AddContentListener(ContentListener* pListener) const
    {
        // The caller gets no sign when the framework or content manager is absent and the listener
        // was therefore not added.
        if (GetFramework() == nullptr)
            return;
        if (ContentManager* pContentManager = GetContentManager())
            pContentManager->AddContentListener(pListener);
    }

    void RenderModuleEnvironment::RemoveContentListener(ContentListener* pListener) const
    {
        if (GetFramework() == nullptr)
            return;
        if (ContentManager* pContentManager = GetContentManager())
            pContentManager->RemoveContentListener(pListener);
    }

    void RenderModuleEnvironment::RegisterExecutionCallback(const std::wstring& insertionName, bool before,
                                                            ExecutionCallback callback) const
    {
        if (Framework* framework = GetFramework())
            framework->RegisterExecutionCallback(insertionName, before, std::move(callback));
    }

    void GetPassSize(const RenderModuleEnvironment& env, uint32_t& width, uint32_t& height)
    {
        const ResolutionInfo resolution = env.GetResolutionInfo();
        // Both conditions are needed: a pass uses the render size only while an upscaler is
        // enabled and has not run yet. With 1280x720 rendering and a 1920x1080 display, a pass
        // before upscaling gets 1280x720; after it, or with the upscaler off, 1920x1080.
        const bool           renderSize = env.UpscalerEnabled() && env.GetUpscaleState() == UpscaleState::PreUpscale;
        width  = renderSize ? resolution.RenderWidth : resolution.DisplayWidth;
        height = renderSize ? resolution.RenderHeight : resolution.DisplayHeight;
    }

    const RenderModuleEnvironment& GetRenderModuleEnvironment()
    {
        // The pointer is loaded once, so the value tested is the value dereferenced even if
        // another thread replaces the environment in between.
        const RenderModuleEnvironment* env = s_environment.load();
        return env != nullptr ? *env : s_frameworkEnvironment;
    }

    // Null restores the framework-backed environment. The object is not owned: it must outlive its
    // installation and any reference already obtained from GetRenderModuleEnvironment.
    void SetRenderModuleEnvironment(const RenderModuleEnvironment* env) { s_environment.store(env); }

    GPUResource* GetCurrentTargetResource(Texture* pTarget)
    {
        if (pTarget == nullptr)
            return nullptr;
        // A swap-chain target stands for several back buffers, so the current one has to be asked
        // for, and the result should not be kept across frames. The cast relies on IsSwapChain
        // being true only for SwapChainRenderTarget objects.
        if (pTarget->IsSwapChain())
            return static_cast<SwapChainRenderTarget*>(pTarget)->GetCurrentResource();
        return pTarget->GetResource();
    }

} // namespace vessra
