#pragma once

#include <cstdint>
#include <memory>

namespace vessra
{
    // The window-system half of the user interface: feeds Dear ImGui the window's size, time and
    // input events. Created and used on the main thread, with the Dear ImGui context current.
    class UIPlatform
    {
    public:
        virtual ~UIPlatform() = default;

        // Starts a Dear ImGui frame's platform state. displayWidth and displayHeight are used when
        // there is no window to read them from; deltaTime (seconds) likewise.
        virtual void NewFrame(uint32_t displayWidth, uint32_t displayHeight, double deltaTime) = 0;

        // Hands one window-system event (an SDL_Event) to Dear ImGui. True when the user
        // interface takes it for itself and the framework must not act on it; the keys and
        // events the framework owns (Escape, Alt+Enter, F1-F3, the wheel, window and quit
        // events) are never taken.
        virtual bool ProcessEvent(const void* event) = 0;

    protected:
        UIPlatform() = default;
    };

    // The platform of the framework's window, or a window-less one (headless framework, tests)
    // that only sets the display size and the frame time.
    std::unique_ptr<UIPlatform> CreateUIPlatform();

    // Dear ImGui's requests to keep the keyboard and the mouse for itself, read by the input
    // manager each frame; false while no Dear ImGui context exists.
    bool UIWantsKeyboardCapture();
    bool UIWantsMouseCapture();

} // namespace vessra
