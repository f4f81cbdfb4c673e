#include "framework_internal.h"

#include "render/device.h"
#include "render/swap_chain.h"

#include "../assert.h"
#include "../framework.h"
#include "../input_manager_internal.h"
#include "../log.h"
#include "../string_utils.h"

#include <SDL2/SDL.h>

#include <climits>
#include <cstdlib>
#include <string>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
// SDL's D-Bus connection leaves libdbus's process-wide state alive on purpose (only the
// application may shut libdbus down); the capture tool keeps its hooks, and what they allocated,
// for the life of the process. Neither is a leak of ours.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libdbus-1.so\nleak:librenderdoc.so\n";
}
#endif

namespace vessra
{
    namespace
    {
        // Kept as the X11 WM class so that window rules and task bars group the samples.
        constexpr char kWindowClassName[] = "VessraSample";
        // SDL reads the X11 WM class from this environment variable when video starts.
        constexpr char kWindowClassVariable[] = "SDL_VIDEO_X11_WMCLASS";

        constexpr int32_t kQuitExitCode = 0;
        // The window opens at the desktop's top-left corner.
        constexpr int kWindowOriginX = 0;
        constexpr int kWindowOriginY = 0;

        // The program's own file name, with its extension when it has one.
        std::wstring ExecutableFileName()
        {
            char      path[PATH_MAX];
            const ssize_t length = readlink("/proc/self/exe", path, sizeof(path) - 1);
            if (length <= 0)
                return std::wstring();
            const std::string fullPath(path, static_cast<size_t>(length));
            const size_t      slash = fullPath.find_last_of('/');
            return StringToWString(slash == std::string::npos ? fullPath : fullPath.substr(slash + 1));
        }

        std::wstring SDLErrorText()
        {
            return StringToWString(SDL_GetError());
        }
    } // namespace

    std::unique_ptr<FrameworkImpl> CreateFrameworkImpl(Framework* owner, const FrameworkInitParams* initParams)
    {
        return std::make_unique<FrameworkInternal>(owner, initParams);
    }

    FrameworkInternal::FrameworkInternal(Framework* owner, const FrameworkInitParams* initParams)
        : m_owner(owner)
    {
        if (initParams && initParams->InstanceParams)
            m_headless = initParams->InstanceParams->Headless;
    }

    FrameworkInternal::~FrameworkInternal()
    {
        if (m_window)
            SDL_DestroyWindow(m_window);
        if (m_sdlSubsystems)
        {
            SDL_QuitSubSystem(m_sdlSubsystems);
            // Last user gone: release what SDL keeps beyond its subsystems.
            if (SDL_WasInit(0) == 0)
                SDL_Quit();
        }
    }

    FrameworkInternal* FrameworkInternal::Get()
    {
        Framework* framework = GetFramework();
        if (!framework)
            return nullptr;
        return dynamic_cast<FrameworkInternal*>(framework->m_impl.get());
    }

    int32_t FrameworkInternal::Init()
    {
        m_mainThread = std::this_thread::get_id();
        m_owner->m_config.AppID = ExecutableFileName();

        uint32_t subsystems = SDL_INIT_EVENTS;
        if (!m_headless)
        {
            setenv(kWindowClassVariable, kWindowClassName, 1);
            subsystems = SDL_INIT_VIDEO;
        }
        if (SDL_InitSubSystem(subsystems) != 0)
        {
            LogError(L"Could not start the window system (is a display available?): %ls", SDLErrorText().c_str());
            return -1;
        }
        m_sdlSubsystems = subsystems;

        m_quitEventType = SDL_RegisterEvents(1);
        if (m_quitEventType == static_cast<uint32_t>(-1))
        {
            m_quitEventType = 0;
            LogError(L"Could not register the quit event: %ls", SDLErrorText().c_str());
            return -1;
        }

        if (m_headless)
            return 0;

        // Created hidden with the configured client size; Run shows it.
        const std::string title = WStringToString(m_owner->GetName());
        const uint32_t    flags = SDL_WINDOW_HIDDEN | SDL_WINDOW_RESIZABLE | SDL_WINDOW_VULKAN;
        m_window = SDL_CreateWindow(title.c_str(), kWindowOriginX, kWindowOriginY, static_cast<int>(m_owner->m_config.Width),
                                    static_cast<int>(m_owner->m_config.Height), flags);
        if (!m_window)
        {
            LogError(L"Could not create the window: %ls", SDLErrorText().c_str());
            return -1;
        }
        SDL_SetWindowMinimumSize(m_window, kMinWindowWidth, kMinWindowHeight);

        SDL_GetWindowPosition(m_window, &m_windowedRect.X, &m_windowedRect.Y);
        SDL_GetWindowSize(m_window, &m_windowedRect.Width, &m_windowedRect.Height);
        m_displayIndex = SDL_GetWindowDisplayIndex(m_window);
        return 0;
    }

    int32_t FrameworkInternal::Run()
    {
        if (m_window)
            SDL_ShowWindow(m_window);

        m_fullscreen = m_owner->m_config.Fullscreen;
        if (m_fullscreen && m_window)
            GoFullscreen();

        m_owner->m_running.store(true);

        for (;;)
        {
            SDL_Event event;
            // While minimised nothing renders, so sleep until the next event instead of spinning.
            const bool haveEvent = m_minimized ? SDL_WaitEvent(&event) != 0 : SDL_PollEvent(&event) != 0;
            if (haveEvent)
            {
                if (m_quitEventType != 0 && event.type == m_quitEventType)
                    return event.user.code;
                HandleEvent(event);
                continue;
            }

            // An empty poll can still leave events queued behind SDL's poll sentinel (those
            // pushed while handling the previous ones); a frame runs only when none is waiting.
            if (SDL_HasEvents(SDL_FIRSTEVENT, SDL_LASTEVENT))
                continue;

            if (m_minimized)
                continue;

            if (m_resizePending)
                ApplyPendingResize();

            m_owner->RunFrame();
        }
    }

    bool FrameworkInternal::GetClientSize(uint32_t& width, uint32_t& height) const
    {
        if (!m_window)
            return false;
        int w = 0, h = 0;
        SDL_GetWindowSize(m_window, &w, &h);
        width  = static_cast<uint32_t>(w);
        height = static_cast<uint32_t>(h);
        return true;
    }

    void FrameworkInternal::PostQuit(int32_t exitCode)
    {
        if (m_quitEventType == 0)
            return;
        SDL_Event event = {};
        event.type      = m_quitEventType;
        event.user.code = exitCode;
        SDL_PushEvent(&event);
    }

    void FrameworkInternal::OnResize(uint32_t width, uint32_t height)
    {
        if (!m_owner->m_swapChain || m_minimized)
            return;

        m_owner->m_resolutionInfo = m_owner->ComputeResolution(width, height);

        Assert(AssertLevel::Error, std::this_thread::get_id() == m_mainThread,
               L"Vessra: OnResize: Expecting OnResize to be called on MainThread. Not thread safe!");

        m_owner->m_device->FlushAllCommandQueues();
        m_owner->m_swapChain->OnResize(m_owner->m_resolutionInfo.DisplayWidth, m_owner->m_resolutionInfo.DisplayHeight);
        m_owner->ResizeEvent();
    }

    void FrameworkInternal::HandleEvent(const SDL_Event& event)
    {
        // The user interface sees every event first; one it takes goes no further.
        if (m_owner->m_uiManager && m_owner->m_uiManager->UIBackendMessageHandler(&event))
            return;

        switch (event.type)
        {
        case SDL_QUIT:
            // The system asks the program to end (for example on SIGINT): as a closed window.
            CloseWindow();
            break;
        case SDL_WINDOWEVENT:
            HandleWindowEvent(event);
            break;
        case SDL_KEYDOWN:
            HandleKeyDown(event);
            break;
        case SDL_MOUSEWHEEL:
            if (m_owner->m_inputManager)
            {
                // SDL already gathers fractional wheel movement into whole steps.
                const int64_t steps = event.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -event.wheel.y : event.wheel.y;
                static_cast<InputManagerInternal*>(m_owner->m_inputManager.get())->AddMouseWheelDelta(steps);
            }
            break;
        default:
            break;
        }
    }

    void FrameworkInternal::HandleWindowEvent(const SDL_Event& event)
    {
        if (!m_window || event.window.windowID != SDL_GetWindowID(m_window))
            return;

        switch (event.window.event)
        {
        case SDL_WINDOWEVENT_SIZE_CHANGED:
            m_resizePending = true;
            break;
        case SDL_WINDOWEVENT_MINIMIZED:
            m_resizePending = true;
            m_minimized     = true;
            break;
        case SDL_WINDOWEVENT_RESTORED:
        case SDL_WINDOWEVENT_MAXIMIZED:
            m_resizePending = true;
            m_minimized     = false;
            break;
        case SDL_WINDOWEVENT_CLOSE:
            CloseWindow();
            break;
        case SDL_WINDOWEVENT_MOVED:
            KeepHDROutputOnItsDisplay();
            break;
        default:
            break;
        }
    }

    void FrameworkInternal::HandleKeyDown(const SDL_Event& event)
    {
        const SDL_Keycode key = event.key.keysym.sym;
        const bool        alt = (event.key.keysym.mod & KMOD_ALT) != 0;
        // With Alt held these are system keys: Alt+Escape belongs to the desktop.
        if (key == SDLK_ESCAPE && !alt)
        {
            CloseWindow();
        }
        else if ((key == SDLK_RETURN || key == SDLK_KP_ENTER) && alt)
        {
            TogglePresentationMode();
        }
    }

    void FrameworkInternal::CloseWindow()
    {
        // Only hidden here: the graphics layer's surface and swap chain still refer to the
        // window until shutdown, so it is destroyed with this object, after them.
        if (m_window)
            SDL_HideWindow(m_window);
        PostQuit(kQuitExitCode);
    }

    void FrameworkInternal::TogglePresentationMode()
    {
        if (!m_window)
            return;

        m_fullscreen = !m_fullscreen;

        Assert(AssertLevel::Critical, m_owner->m_device != nullptr, L"Can't toggle presentation mode without a device");
        m_owner->m_device->FlushAllCommandQueues();

        if (m_fullscreen)
            GoFullscreen();
        else
            GoWindowed();

        int width = 0, height = 0;
        SDL_GetWindowSize(m_window, &width, &height);
        OnResize(static_cast<uint32_t>(width), static_cast<uint32_t>(height));
    }

    void FrameworkInternal::GoFullscreen()
    {
        SDL_GetWindowPosition(m_window, &m_windowedRect.X, &m_windowedRect.Y);
        SDL_GetWindowSize(m_window, &m_windowedRect.Width, &m_windowedRect.Height);

        // Borderless over the whole display the window is on (not just its work area).
        SDL_Rect  bounds  = {};
        const int display = SDL_GetWindowDisplayIndex(m_window);
        if (display < 0 || SDL_GetDisplayBounds(display, &bounds) != 0)
        {
            LogWarning(L"Could not read the display's size for full screen: %ls", SDLErrorText().c_str());
            return;
        }
        SDL_SetWindowBordered(m_window, SDL_FALSE);
        SDL_SetWindowPosition(m_window, bounds.x, bounds.y);
        SDL_SetWindowSize(m_window, bounds.w, bounds.h);
    }

    void FrameworkInternal::KeepHDROutputOnItsDisplay()
    {
        // HDR output is set up for the colour volume of the display the window started on.
        if (!m_window || !m_owner->m_swapChain ||
            m_owner->m_swapChain->GetSwapChainDisplayMode() == DisplayMode::DISPLAYMODE_LDR ||
            SDL_GetWindowDisplayIndex(m_window) == m_displayIndex)
            return;

        LogWarning(L"Cannot move window across monitors as we are rendering HDR output according to current display's "
                   L"HDR mode and colour volume.");
        SDL_SetWindowPosition(m_window, m_windowedRect.X, m_windowedRect.Y);
        SDL_SetWindowSize(m_window, m_windowedRect.Width, m_windowedRect.Height);
        SDL_RestoreWindow(m_window);
    }

    void FrameworkInternal::GoWindowed()
    {
        SDL_SetWindowBordered(m_window, SDL_TRUE);
        SDL_SetWindowPosition(m_window, m_windowedRect.X, m_windowedRect.Y);
        SDL_SetWindowSize(m_window, m_windowedRect.Width, m_windowedRect.Height);
        SDL_RestoreWindow(m_window);
    }

    void FrameworkInternal::ApplyPendingResize()
    {
        m_resizePending = false;
        if (!m_window)
            return;

        int width = 0, height = 0;
        SDL_GetWindowSize(m_window, &width, &height);
        const ResolutionInfo& resolution = m_owner->GetResolutionInfo();
        if (static_cast<uint32_t>(width) != resolution.DisplayWidth || static_cast<uint32_t>(height) != resolution.DisplayHeight)
            OnResize(static_cast<uint32_t>(width), static_cast<uint32_t>(height));
    }

} // namespace vessra
