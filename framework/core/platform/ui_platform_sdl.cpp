#include "ui_platform_sdl.h"

#include "framework_internal.h"
#include "ui_platform.h"

#include "../assert.h"
#include "../string_utils.h"

#include <SDL2/SDL.h>
#include <imgui.h>
#include <backends/imgui_impl_sdl.h>

#include <algorithm>
#include <array>
#include <cfloat>
#include <iterator>

namespace vessra
{
    namespace
    {
        // Dear ImGui refuses a frame time of 0; two frames within one clock tick get this instead.
        constexpr double kMinFrameTime = 1.0e-6;

        bool IsFrameworkKey(const SDL_Keysym& keysym)
        {
            switch (keysym.sym)
            {
            case SDLK_ESCAPE: // closes the program
            case SDLK_F1:     // the UI's own window toggles, read through the input manager
            case SDLK_F2:
            case SDLK_F3:
                return true;
            case SDLK_RETURN:
            case SDLK_KP_ENTER:
                return (keysym.mod & KMOD_ALT) != 0; // Alt+Enter toggles full screen
            default:
                return false;
            }
        }

        // Without a window: only the display size and the frame time.
        class UIPlatformHeadless final : public UIPlatform
        {
        public:
            void NewFrame(uint32_t displayWidth, uint32_t displayHeight, double deltaTime) override
            {
                ImGuiIO& io    = ImGui::GetIO();
                io.DisplaySize = ImVec2(static_cast<float>(displayWidth), static_cast<float>(displayHeight));
                io.DeltaTime   = static_cast<float>(std::max(deltaTime, kMinFrameTime));
            }

            bool ProcessEvent(const void* /*event*/) override { return false; }
        };

        // Dear ImGui's mouse buttons (left, right, middle) as SDL numbers them.
        constexpr uint8_t kImGuiMouseButtons[] = { SDL_BUTTON_LEFT, SDL_BUTTON_RIGHT, SDL_BUTTON_MIDDLE };

        SDL_SystemCursor SystemCursorFor(ImGuiMouseCursor cursor)
        {
            switch (cursor)
            {
            case ImGuiMouseCursor_TextInput:  return SDL_SYSTEM_CURSOR_IBEAM;
            case ImGuiMouseCursor_ResizeAll:  return SDL_SYSTEM_CURSOR_SIZEALL;
            case ImGuiMouseCursor_ResizeNS:   return SDL_SYSTEM_CURSOR_SIZENS;
            case ImGuiMouseCursor_ResizeEW:   return SDL_SYSTEM_CURSOR_SIZEWE;
            case ImGuiMouseCursor_ResizeNESW: return SDL_SYSTEM_CURSOR_SIZENESW;
            case ImGuiMouseCursor_ResizeNWSE: return SDL_SYSTEM_CURSOR_SIZENWSE;
            case ImGuiMouseCursor_Hand:       return SDL_SYSTEM_CURSOR_HAND;
            case ImGuiMouseCursor_NotAllowed: return SDL_SYSTEM_CURSOR_NO;
            default:                          return SDL_SYSTEM_CURSOR_ARROW;
            }
        }

        // Dear ImGui's SDL2 backend on the framework's window for the events; the frame's mouse,
        // size and cursor state come from SDL's cached state instead of the backend's new frame.
        // That one queries the X server for the pointer and sets the cursor every frame, and each
        // such request waits for the display connection, which the swap chain's present thread
        // keeps busy with the frame's image: several milliseconds of a frame spent waiting.
        class UIPlatformSDL final : public UIPlatform
        {
        public:
            explicit UIPlatformSDL(SDL_Window* window)
                : m_window(window)
            {
                // The Vulkan flavour only records the window; rendering is ours.
                m_initialized = ImGui_ImplSDL2_InitForVulkan(window);
            }

            ~UIPlatformSDL() override
            {
                for (SDL_Cursor*& cursor : m_cursors)
                {
                    if (cursor != nullptr)
                        SDL_FreeCursor(cursor);
                }
                if (m_initialized)
                    ImGui_ImplSDL2_Shutdown();
            }

            UIPlatformSDL(const UIPlatformSDL&)            = delete;
            UIPlatformSDL& operator=(const UIPlatformSDL&) = delete;

            bool IsInitialized() const { return m_initialized; }

            void NewFrame(uint32_t displayWidth, uint32_t displayHeight, double deltaTime) override
            {
                ImGuiIO& io                = ImGui::GetIO();
                io.DisplaySize             = ImVec2(static_cast<float>(displayWidth), static_cast<float>(displayHeight));
                io.DisplayFramebufferScale = ImVec2(1.0f, 1.0f);
                io.DeltaTime               = static_cast<float>(std::max(deltaTime, kMinFrameTime));

                // A press shorter than a frame still counts as held for that frame.
                int            x = 0, y = 0;
                const uint32_t buttons = SDL_GetMouseState(&x, &y);
                for (size_t i = 0; i < std::size(kImGuiMouseButtons); ++i)
                {
                    io.MouseDown[i] = m_pressed[i] || (buttons & SDL_BUTTON(kImGuiMouseButtons[i])) != 0;
                    m_pressed[i]    = false;
                }
                io.MousePos = SDL_GetMouseFocus() == m_window ? ImVec2(static_cast<float>(x), static_cast<float>(y))
                                                              : ImVec2(-FLT_MAX, -FLT_MAX);
                UpdateCursor(io);
            }

            bool ProcessEvent(const void* event) override
            {
                if (event == nullptr)
                    return false;
                const SDL_Event& sdlEvent = *static_cast<const SDL_Event*>(event);
                if (sdlEvent.type == SDL_MOUSEBUTTONDOWN)
                {
                    for (size_t i = 0; i < std::size(kImGuiMouseButtons); ++i)
                        m_pressed[i] = m_pressed[i] || sdlEvent.button.button == kImGuiMouseButtons[i];
                }
                ImGui_ImplSDL2_ProcessEvent(&sdlEvent);
                const ImGuiIO& io = ImGui::GetIO();
                return UIClaimsEvent(sdlEvent, io.WantCaptureKeyboard, io.WantCaptureMouse);
            }

        private:
            // The cursor of the previous frame's request; the window system hears only of changes.
            void UpdateCursor(const ImGuiIO& io)
            {
                if (io.ConfigFlags & ImGuiConfigFlags_NoMouseCursorChange)
                    return;
                const ImGuiMouseCursor wanted = io.MouseDrawCursor ? ImGuiMouseCursor_None : ImGui::GetMouseCursor();
                if (wanted == m_appliedCursor)
                    return;
                m_appliedCursor = wanted;
                if (wanted == ImGuiMouseCursor_None || wanted < 0 || wanted >= ImGuiMouseCursor_COUNT)
                {
                    SDL_ShowCursor(SDL_DISABLE);
                    return;
                }
                SDL_Cursor*& cursor = m_cursors[static_cast<size_t>(wanted)];
                if (cursor == nullptr)
                    cursor = SDL_CreateSystemCursor(SystemCursorFor(wanted));
                if (cursor != nullptr)
                    SDL_SetCursor(cursor);
                SDL_ShowCursor(SDL_ENABLE);
            }

            SDL_Window*                                   m_window      = nullptr;
            bool                                          m_initialized = false;
            bool                                          m_pressed[std::size(kImGuiMouseButtons)] = {};
            // The arrow is what a new window shows.
            ImGuiMouseCursor                              m_appliedCursor = ImGuiMouseCursor_Arrow;
            std::array<SDL_Cursor*, ImGuiMouseCursor_COUNT> m_cursors     = {};
        };
    } // namespace

    bool UIClaimsEvent(const SDL_Event& event, bool uiWantsKeyboard, bool uiWantsMouse)
    {
        switch (event.type)
        {
        case SDL_KEYDOWN:
        case SDL_KEYUP:
            return uiWantsKeyboard && !IsFrameworkKey(event.key.keysym);
        case SDL_TEXTINPUT:
        case SDL_TEXTEDITING:
            return uiWantsKeyboard;
        case SDL_MOUSEMOTION:
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP:
            return uiWantsMouse;
        default:
            // The wheel, window, quit and every other event go on to the framework.
            return false;
        }
    }

    std::unique_ptr<UIPlatform> CreateUIPlatform()
    {
        FrameworkInternal* platform = FrameworkInternal::Get();
        SDL_Window*        window   = platform ? platform->GetWindow() : nullptr;
        if (window != nullptr)
        {
            auto sdlPlatform = std::make_unique<UIPlatformSDL>(window);
            if (sdlPlatform->IsInitialized())
                return sdlPlatform;
            LogWarning(L"Could not start the UI's window backend; the UI will take no input: %ls",
                       StringToWString(SDL_GetError()).c_str());
        }
        return std::make_unique<UIPlatformHeadless>();
    }

    bool UIWantsKeyboardCapture()
    {
        return ImGui::GetCurrentContext() != nullptr && ImGui::GetIO().WantCaptureKeyboard;
    }

    bool UIWantsMouseCapture()
    {
        return ImGui::GetCurrentContext() != nullptr && ImGui::GetIO().WantCaptureMouse;
    }

} // namespace vessra
