#pragma once

#include "core/execution_callback.h"
#include "core/framework_config.h"
#include "core/profiler.h"
#include "core/resolution_info.h"
#include "core/ui_element.h"
#include "render/barrier.h"
#include "render/buffer.h"
#include "render/texture.h"
#include "scene/scene_information.h"

#include <cstdint>
#include <string>

namespace vessra
{
    class CameraComponent;
    struct BoundingBox;
    class ContentListener;
    class GPUResource;
    class RasterViewAllocator;
    class ShadowMapResourcePool;
    class Texture;
    struct UISection;

    // What the framework's render modules read of the running program: shared render targets,
    // the per-frame constant ring, the presentation target, the scene's exposure, the UI and the
    // profiler. The default reads the framework object and its services; tests install their own
    // so that the modules run on a bare device with an offscreen target.
    class RenderModuleEnvironment
    {
    public:
        virtual ~RenderModuleEnvironment() = default;

        // The render target registered under name after the configured aliases; null when none.
        virtual Texture* GetRenderTexture(const wchar_t* name) const;
        // The main colour target ("HDR11Color" through the aliases); null when none.
        virtual Texture* GetColorTarget(const wchar_t* moduleName) const;

        // The buffer per-draw constant blocks come from, and a copy of one block in it for this
        // frame (the dynamic buffer pool).
        virtual const GPUResource* GetConstantBufferResource() const;
        virtual BufferAddressInfo  AllocConstantBuffer(uint32_t size, const void* pData) const;

        virtual RasterViewAllocator* GetRasterViewAllocator() const;

        // The presentation target: the swap chain's render target in a program (null before the
        // swap chain exists), any colour texture in tests.
        virtual Texture*    GetPresentTarget() const;
        virtual DisplayMode GetDisplayMode() const;
        // Of the swap chain's HDR metadata, in nits.
        virtual float       GetMaxLuminance() const;

        virtual ResolutionInfo GetResolutionInfo() const;

        virtual float GetSceneExposure() const;
        virtual void  SetSceneExposure(float exposure) const;
        // The scene's texture mip bias (0 and nothing without a scene).
        virtual float GetMipLODBias() const;
        virtual void  SetMipLODBias(float bias) const;

        // Hands the section to the UI manager; nothing when there is none.
        virtual void RegisterUIElements(UISection& section) const;
        virtual void UnregisterUIElements(UISection& section) const;
        // Sets a registered slider's limits in place (UIManager::UpdateElementLimits); the
        // section's own copy is updated even when there is no UI manager.
        virtual void UpdateUIElementLimits(UISection& section, const std::string& label, UISliderLimit min, UISliderLimit max) const;

        // The last resolved frame's GPU timings; empty when there is no profiler.
        virtual const TimingList& GetGPUTimings() const;

        // The frame's upscale state and whether upscaling is on (None and off without a framework).
        virtual UpscaleState GetUpscaleState() const;
        virtual bool         UpscalerEnabled() const;
        // What an upscaler sets: the upscale state after its pass, and upscaling on (with the
        // function that derives the render size; every resizable target follows) or off.
        // Nothing without a framework.
        virtual void SetUpscaleState(UpscaleState state) const;
        virtual void EnableUpscaling(bool enabled, ResolutionUpdateFunc updateFunc) const;
        // The configured name of the module that writes motion vectors; empty when none.
        virtual std::string GetMotionVectorGeneration() const;

        // The scene's per-frame camera and light constants; null without a scene.
        virtual const SceneInformation*         GetSceneInformation() const;
        virtual const SceneLightingInformation* GetSceneLightingInformation() const;
        // The scene's lighting textures; null until loaded or without a scene.
        virtual const Texture* GetDiffuseIBLTexture() const;
        virtual const Texture* GetSpecularIBLTexture() const;
        virtual const Texture* GetBRDFLutTexture() const;
        virtual const Texture* GetScreenSpaceShadowTexture() const;
        virtual float          GetIBLFactor() const;
        virtual void           SetIBLFactor(float factor) const;
        virtual float          GetSpecularIBLFactor() const;

        // The shadow-map atlases of the framework's pool (none without one).
        virtual uint32_t GetShadowMapCount() const;
        virtual Texture* GetShadowMap(uint32_t index) const;
        // The pool itself, for the module that rents its cells; null without one.
        virtual ShadowMapResourcePool* GetShadowMapResourcePool() const;

        // A buffer owned by the dynamic resource pool (freed at shutdown); critical when the
        // program has no pool.
        virtual Buffer* CreateBuffer(const BufferDesc* pDesc, ResourceState initialState) const;
        // A render target owned by the dynamic resource pool, resized with it; critical when the
        // program has no pool. DestroyResource hands one back (the GPU must be done with it).
        virtual Texture* CreateRenderTexture(const TextureDesc* pDesc, TextureResizeFunction resizeFunction) const;
        virtual void     DestroyResource(const GPUResource* pResource) const;

        // The program's configuration; null when there is no program.
        virtual const FrameworkConfig* GetConfig() const;
        // The scene's active camera; null when there is none.
        virtual CameraComponent* GetActiveCamera() const;
        // World-space box of the scene's active meshes; null when there is no scene.
        virtual const BoundingBox* GetSceneBoundingBox() const;
        // Content listeners of the content manager (loaded and unloaded content blocks);
        // nothing when there is no content manager.
        virtual void AddContentListener(ContentListener* pListener) const;
        virtual void RemoveContentListener(ContentListener* pListener) const;
        // Inserts callback before or after the frame's callback named insertionName; nothing
        // when there is no program.
        virtual void RegisterExecutionCallback(const std::wstring& insertionName, bool before, ExecutionCallback callback) const;
    };

    // The size a pass before upscaling works at: the render size while upscaling is on and the
    // state is PreUpscale, the display size otherwise.
    void GetPassSize(const RenderModuleEnvironment& env, uint32_t& width, uint32_t& height);

    // The environment in use.
    const RenderModuleEnvironment& GetRenderModuleEnvironment();

    // Installs env (not owned) in place of the default; null restores the default.
    void SetRenderModuleEnvironment(const RenderModuleEnvironment* env);

    // The resource a pass writes when it draws into target: the current back buffer's for a
    // swap-chain target, else the texture's own.
    GPUResource* GetCurrentTargetResource(Texture* pTarget);

} // namespace vessra
