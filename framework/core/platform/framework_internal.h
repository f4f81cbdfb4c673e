#pragma once

#include "framework_impl.h"

#include <cstdint>
#include <memory>
#include <thread>

struct SDL_Window;
union SDL_Event;

namespace vessra
{
    class Framework;
    struct FrameworkInitParams;

    // Platform part of the launch record.
    struct FrameworkInitParamsInternal
    {
        // No window: the loop runs frames and takes events, but nothing is shown. For tests and
        // tools that need the frame loop without a display.
        bool Headless = false;
    };

    // The platform layer over SDL2: one window with class "VessraSample", its event loop and
    // the window keys (Escape closes, Alt+Enter toggles full screen).
    class FrameworkInternal final : public FrameworkImpl
    {
    public:
        // Minimum client size of the window.
        static constexpr int32_t kMinWindowWidth  = 640;
        static constexpr int32_t kMinWindowHeight = 480;

        FrameworkInternal(Framework* owner, const FrameworkInitParams* initParams);
        ~FrameworkInternal() override;

        FrameworkInternal(const FrameworkInternal&) = delete;
        FrameworkInternal& operator=(const FrameworkInternal&) = delete;

        int32_t Init() override;
        int32_t Run() override;
        void    PostQuit(int32_t exitCode) override;

        // Applies a new client size to the framework. Main thread only.
        void OnResize(uint32_t width, uint32_t height);

        // The window; null when headless or before Init.
        SDL_Window* GetWindow() const { return m_window; }
        bool        IsHeadless() const override { return m_headless; }
        bool        GetClientSize(uint32_t& width, uint32_t& height) const override;
        bool        IsFullscreen() const { return m_fullscreen; }
        bool        IsMinimized() const { return m_minimized; }

        // The platform object of the current framework (null without one).
        static FrameworkInternal* Get();

    private:
        struct WindowRect
        {
            int32_t X = 0, Y = 0, Width = 0, Height = 0;
        };

        void HandleEvent(const SDL_Event& event);
        void HandleWindowEvent(const SDL_Event& event);
        void HandleKeyDown(const SDL_Event& event);

        void CloseWindow();
        void TogglePresentationMode();
        void GoFullscreen();
        void GoWindowed();
        // Puts the window back when HDR output would move onto another display.
        void KeepHDROutputOnItsDisplay();
        void ApplyPendingResize();

        Framework*      m_owner = nullptr;
        SDL_Window*     m_window = nullptr;
        int32_t         m_displayIndex = 0;   // the display the window was created on
        bool            m_headless = false;
        uint32_t        m_sdlSubsystems = 0;  // what Init started, for the destructor
        uint32_t        m_quitEventType = 0;  // registered user event carrying the exit code
        WindowRect      m_windowedRect;       // restored when leaving full screen
        bool            m_fullscreen = false;
        bool            m_resizePending = false;
        bool            m_minimized = false;
        std::thread::id m_mainThread;
    };

    // The platform object a Framework constructor creates.
    std::unique_ptr<FrameworkImpl> CreateFrameworkImpl(Framework* owner, const FrameworkInitParams* initParams);

} // namespace vessra
