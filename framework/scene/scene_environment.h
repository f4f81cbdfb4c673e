#pragma once

#include "core/resolution_info.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vessra
{
    class Scene;
    class Texture;
    struct ContentBlock;
    struct InputState;

    // Render size as the scene constants carry it: the size the frame is drawn at and its ratio to
    // the display size.
    struct RenderSizeInfo
    {
        float Width        = 0.0f;
        float Height       = 0.0f;
        float WidthRatio   = 1.0f;
        float HeightRatio  = 1.0f;
    };

    // What the scene and its components read of the running program. The default reads the
    // framework object (and quietly answers "nothing" while there is none); the framework installs
    // the content layer's environment, which adds its content manager; tests install their own so
    // the components run without a window or device.
    class SceneEnvironment
    {
    public:
        virtual ~SceneEnvironment() = default;

        virtual bool           IsRunning() const;
        virtual bool           InvertedDepth() const;
        virtual bool           BuildRayTracingAccelerationStructure() const;
        virtual float          SceneExposure() const;
        virtual std::wstring   SpecularIBLPath() const;
        virtual std::wstring   DiffuseIBLPath() const;
        virtual ResolutionInfo GetResolutionInfo() const;
        virtual RenderSizeInfo GetRenderSize() const;
        // This frame's input, or null when there is no input manager.
        virtual const InputState* GetInputState() const;
        // The program's scene, or null before it exists.
        virtual Scene* GetScene() const;
        // Runs work on a task worker (inline when there is no task manager).
        virtual void PostTask(std::function<void()> work) const;
        // Whether the device offers ray tracing (pipelines or inline ray queries); false without
        // a device.
        virtual bool DeviceSupportsRayTracing() const;

        // Loads the textures (sRGB, no alpha-coverage processing) and calls completion once with
        // them in request order, null for each one that failed. The default has no content
        // manager: each load fails with a message naming the file.
        using TextureCompletion = std::function<void(const std::vector<const Texture*>&)>;
        virtual void LoadTextures(const std::vector<std::wstring>& paths, TextureCompletion completion) const;

        // Hands program-built content to the content manager under name. Returns the block when
        // nobody took it, so the caller keeps it alive (the default, with a message).
        virtual std::unique_ptr<ContentBlock> StartManagingContent(const std::wstring& name,
                                                                   std::unique_ptr<ContentBlock> block) const;
    };

    // The environment in use.
    SceneEnvironment& GetSceneEnvironment();

    // Installs env (not owned) in place of the default; null restores the default.
    void SetSceneEnvironment(SceneEnvironment* env);

    // The scene the default environment reports; Scene registers itself on construction.
    void SetDefaultScene(Scene* scene);
    Scene* GetDefaultScene();

} // namespace vessra
