#include "ui_platform_sdl.h"

#include "framework_internal.h"
#include "ui_platform.h"

#include "../assert.h"
#include "../string_utils.h"

#include <SDL2/SDL.h>
#include <imgui.h>
#include <backends/imgui_impl_sdl.h>

#include <algorithm>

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

        // Dear ImGui's SDL2 backend on the framework's window.
        class UIPlatformSDL final : public UIPlatform
        {
        public:
            explicit UIPlatformSDL(SDL_Window* window)
            {
                // The Vulkan flavour only records the window; rendering is ours.
                m_initialized = ImGui_ImplSDL2_InitForVulkan(window);
            }

            ~UIPlatformSDL() override
            {
                if (m_initialized)
                    ImGui_ImplSDL2_Shutdown();
            }

            UIPlatformSDL(const UIPlatformSDL&)            = delete;
            UIPlatformSDL& operator=(const UIPlatformSDL&) = delete;

            bool IsInitialized() const { return m_initialized; }

            void NewFrame(uint32_t /*displayWidth*/, uint32_t /*displayHeight*/, double /*deltaTime*/) override
            {
                ImGui_ImplSDL2_NewFrame();
            }

            bool ProcessEvent(const void* event) override
            {
                if (event == nullptr)
                    return false;
                const SDL_Event& sdlEvent = *static_cast<const SDL_Event*>(event);
                ImGui_ImplSDL2_ProcessEvent(&sdlEvent);
                const ImGuiIO& io = ImGui::GetIO();
                return UIClaimsEvent(sdlEvent, io.WantCaptureKeyboard, io.WantCaptureMouse);
            }

        private:
            bool m_initialized = false;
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
