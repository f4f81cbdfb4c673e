#pragma once

#include "framework_config.h"
#include "profiler.h"
#include "resolution_info.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vessra
{
    class Scene;
    class Texture;
    struct InputState;
    struct UISection;

    // Names shown in the performance window.
    struct UISystemDescription
    {
        std::wstring API;
        std::wstring GPU;
        std::wstring Driver;
        std::wstring CPU;
    };

    enum class UICaptureTool : uint32_t
    {
        RenderDoc = 0,
        Pix       = 1,
    };

    // What the UI backend reads of and asks from the running program. The default reads the
    // framework object (and answers "nothing" for a service that does not exist yet); tests
    // derive their own so the backend runs without a window, device or frame loop.
    class UIBackendEnvironment
    {
    public:
        UIBackendEnvironment();
        virtual ~UIBackendEnvironment();

        UIBackendEnvironment(const UIBackendEnvironment&)            = delete;
        UIBackendEnvironment& operator=(const UIBackendEnvironment&) = delete;

        virtual const FrameworkConfig& GetConfig() const;
        // The frame loop runs (Framework::IsRunning).
        virtual bool           IsRunning() const;
        virtual ResolutionInfo GetResolutionInfo() const;
        virtual bool           UpscalerEnabled() const;
        // This frame's input; null without an input manager.
        virtual const InputState* GetInputState() const;
        // Null without a profiler.
        virtual const TimingList* GetCPUTimings() const;
        virtual const TimingList* GetGPUTimings() const;
        virtual UISystemDescription GetSystemDescription() const;
        // Null before the scene exists.
        virtual Scene* GetScene() const;
        // The registered UI sections in display order; null without a UI manager.
        virtual const std::vector<UISection>* GetUISections() const;
        // The "RenderDoc" and "Pix" buttons: capture the next frame.
        virtual void RequestCapture(UICaptureTool tool);

        // Runs work once on a task worker.
        virtual void PostTask(std::function<void()> work);
        // Creates "UIFontTexture" from RGBA8 pixels, uploads them and leaves it ready for shaders;
        // null when it cannot be made. Called on a task worker. The texture stays valid until
        // this environment is destroyed.
        virtual Texture* CreateFontTexture(const uint8_t* pixels, uint32_t width, uint32_t height);
        // Gives the font texture to the module "UIRenderModule" (which then becomes ready).
        // Called on the main thread while the frame loop runs. False when it was not handed over.
        virtual bool HandOverFontTexture(Texture* fontTexture);

    private:
        // The font texture when the framework has no resource pool to keep it.
        std::unique_ptr<Texture> m_fontTexture;
    };

} // namespace vessra
