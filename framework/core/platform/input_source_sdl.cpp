/*
 * Answers polls for key, mouse, cursor and pad state by asking SDL at the moment of the call,
 * translating between SDL's codes and ranges and those the caller uses. Key polls go from a
 * virtual-key code through a scancode lookup into SDL's keyboard array, while mouse buttons and
 * cursor come from the global mouse state. The window is fetched from the current framework on
 * each call, so focus and cursor results follow whatever window exists then. The pad is opened
 * lazily by the read itself and kept open between reads. Keyboard and pad values are as fresh as
 * SDL's last event pump, so the event loop has to keep running.
 */
#include "input_source_sdl.h"

#include "framework_internal.h"
#include "ui_platform.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <array>

namespace vessra
{
    namespace
    {
        // Windows virtual-key codes the input manager polls, and the keys that answer them.
        constexpr uint32_t kVirtualKeyBackspace   = 8;
        constexpr uint32_t kVirtualKeyTab         = 9;
        constexpr uint32_t kVirtualKeyEnter       = 13;
        constexpr uint32_t kVirtualKeyShift       = 16;
        constexpr uint32_t kVirtualKeyCtrl        = 17;
        constexpr uint32_t kVirtualKeyAlt         = 18;
        constexpr uint32_t kVirtualKeyPause       = 19;
        constexpr uint32_t kVirtualKeyCapsLock    = 20;
        constexpr uint32_t kVirtualKeySpace       = 32;
        constexpr uint32_t kVirtualKeyLeft        = 37;
        constexpr uint32_t kVirtualKeyUp          = 38;
        constexpr uint32_t kVirtualKeyRight       = 39;
        constexpr uint32_t kVirtualKeyDown        = 40;
        constexpr uint32_t kVirtualKeyPrintScreen = 44;
        constexpr uint32_t kVirtualKey0           = '0';
        constexpr uint32_t kVirtualKey9           = '9';
        constexpr uint32_t kVirtualKeyA           = 'A';
        constexpr uint32_t kVirtualKeyZ           = 'Z';
        constexpr uint32_t kVirtualKeyF1          = 112;
        constexpr uint32_t kVirtualKeyF12         = 123;

        // SDL reports a controller trigger as 0 .. 32767; the input manager expects 0 .. 255.
        constexpr int32_t kSDLTriggerMax = 32767;
        constexpr int32_t kRawTriggerMax = 255;
        constexpr int32_t kStickMax      = 32767;

        // One virtual key can be answered by up to two physical keys. SDL_SCANCODE_UNKNOWN marks
        // an unused slot, and a pair with both slots unknown means the code has no mapping.
        struct KeyScancodes
        {
            SDL_Scancode First  = SDL_SCANCODE_UNKNOWN;
            SDL_Scancode Second = SDL_SCANCODE_UNKNOWN; // the right-hand twin of a modifier
        };

        // Ranges are handled by offset arithmetic first, single keys by the switch. An unmapped
        // code yields an empty pair, which IsKeyDown reports as not pressed.
        KeyScancodes ScancodesForVirtualKey(uint32_t virtualKey)
        {
            if (virtualKey >= kVirtualKeyA && virtualKey <= kVirtualKeyZ)
            {
                // Letters follow the keyboard layout, as virtual keys do.
                const SDL_Keycode  key      = static_cast<SDL_Keycode>(SDLK_a + (virtualKey - kVirtualKeyA));
                // On a French AZERTY layout, 'A' finds the key at the US Q position. A layout
                // without Latin letters may give no match, and then the US position of the letter
                // is used.
                const SDL_Scancode byLayout = SDL_GetScancodeFromKey(key);
                if (byLayout != SDL_SCANCODE_UNKNOWN)
                    return { byLayout };
                return { static_cast<SDL_Scancode>(SDL_SCANCODE_A + (virtualKey - kVirtualKeyA)) };
            }
            if (virtualKey >= kVirtualKey0 && virtualKey <= kVirtualKey9)
            {
                // SDL numbers the top row 1 .. 9, 0.
                if (virtualKey == kVirtualKey0)
                    return { SDL_SCANCODE_0 };
                // The extra -1 makes '1' offset 0: '9' gives 57 - 48 - 1 = 8, which is
                // SDL_SCANCODE_9. '0' would give a wrapped unsigned offset here, so it has to
                // return earlier.
                return { static_cast<SDL_Scancode>(SDL_SCANCODE_1 + (virtualKey - kVirtualKey0 - 1)) };
            }
            if (virtualKey >= kVirtualKeyF1 && virtualKey <= kVirtualKeyF12)
                return { static_cast<SDL_Scancode>(SDL_SCANCODE_F1 + (virtualKey - kVirtualKeyF1)) };

            switch (virtualKey)
            {
            case kVirtualKeyBackspace:   return { SDL_SCANCODE_BACKSPACE };
            case kVirtualKeyTab:         return { SDL_SCANCODE_TAB };
            case kVirtualKeyEnter:       return { SDL_SCANCODE_RETURN, SDL_SCANCODE_KP_ENTER };
            case kVirtualKeyShift:       return { SDL_SCANCODE_LSHIFT, SDL_SCANCODE_RSHIFT };
            case kVirtualKeyCtrl:        return { SDL_SCANCODE_LCTRL, SDL_SCANCODE_RCTRL };
            case kVirtualKeyAlt:         return { SDL_SCANCODE_LALT, SDL_SCANCODE_RALT };
            case kVirtualKeyPause:       return { SDL_SCANCODE_PAUSE };
            case kVirtualKeyCapsLock:    return { SDL_SCANCODE_CAPSLOCK };
            case kVirtualKeySpace:       return { SDL_SCANCODE_SPACE };
            case kVirtualKeyLeft:        return { SDL_SCANCODE_LEFT };
            case kVirtualKeyUp:          return { SDL_SCANCODE_UP };
            case kVirtualKeyRight:       return { SDL_SCANCODE_RIGHT };
            case kVirtualKeyDown:        return { SDL_SCANCODE_DOWN };
            case kVirtualKeyPrintScreen: return { SDL_SCANCODE_PRINTSCREEN };
            default:                     return {};
            }
        }

        // Null without a framework or when it has no window, so callers must check the result.
        SDL_Window* FrameworkWindow()
        {
            FrameworkInternal* platform = FrameworkInternal::Get();
            return platform ? platform->GetWindow() : nullptr;
        }

        // SDL's stick Y grows downwards; the pad layout the input manager reads grows upwards.
        int16_t FlipStickY(int16_t value)
        {
            // The range of int16_t is lopsided: -32768 negates to 32768, which would not fit.
            // Negating in 32 bits and capping at 32767 keeps a fully pushed stick at full
            // deflection instead of flipping its sign.
            return static_cast<int16_t>(std::min<int32_t>(-static_cast<int32_t>(value), kStickMax));
        }

        uint8_t TriggerFromSDL(int16_t value)
        {
            const int32_t clamped = std::clamp<int32_t>(value, 0, kSDLTriggerMax);
            // Adding half the divisor rounds to nearest: 16384 gives (4177920 + 16383) / 32767 =
            // 128, and 32767 gives exactly 255. The largest product is about 8.4 million, well
            // inside int32_t.
            return static_cast<uint8_t>((clamped * kRawTriggerMax + kSDLTriggerMax / 2) / kSDLTriggerMax);
        }

        // Leaves PacketNumber out on purpose, since this comparison decides whether that number
        // advances. A field added to the pad state must be added here too, or its changes go
        // uncounted.
        bool SamePadState(const RawPadState& a, const RawPadState& b)
        {
            return a.Buttons == b.Buttons && a.LeftTrigger == b.LeftTrigger && a.RightTrigger == b.RightTrigger
                && a.LeftThumbX == b.LeftThumbX && a.LeftThumbY == b.LeftThumbY
                && a.RightThumbX == b.RightThumbX && a.RightThumbY == b.RightThumbY;
        }
    } // namespace

    std::unique_ptr<InputSource> CreatePlatformInputSource()
    {
        return std::make_unique<InputSourceSDL>();
    }

    InputSourceSDL::InputSourceSDL()
    {
        // Without a controller subsystem (no joystick support) the pad simply reads as absent.
        m_controllerSubsystem = SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) == 0;
    }

    InputSourceSDL::~InputSourceSDL()
    {
        // The controller has to be closed while its subsystem is still running.
        if (m_pad)
            SDL_GameControllerClose(m_pad);
        // SDL counts subsystem starts, so this gives back just the one start the constructor made,
        // and nothing if that failed. SDL_Quit follows when no subsystem remains in use, leaving
        // SDL up for other users.
        if (m_controllerSubsystem)
        {
            SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
            if (SDL_WasInit(0) == 0)
                SDL_Quit();
        }
    }

    bool InputSourceSDL::IsForeground()
    {
        SDL_Window* window = FrameworkWindow();
        // SDL_GetKeyboardFocus returns null when no window of this program has focus. Without the
        // null check, a headless run would compare null with null and count as foreground.
        return window != nullptr && SDL_GetKeyboardFocus() == window;
    }

    bool InputSourceSDL::UIWantsKeyboard()
    {
        return UIWantsKeyboardCapture();
    }

    bool InputSourceSDL::UIWantsMouse()
    {
        return UIWantsMouseCapture();
    }

    bool InputSourceSDL::IsKeyDown(uint32_t virtualKey)
    {
        // Mouse buttons have virtual-key codes but no scancodes, so they are answered before the
        // keyboard lookup. The global state also sees buttons held outside the window.
        switch (virtualKey)
        {
        case kVirtualKeyLeftButton:   return (SDL_GetGlobalMouseState(nullptr, nullptr) & SDL_BUTTON_LMASK) != 0;
        case kVirtualKeyRightButton:  return (SDL_GetGlobalMouseState(nullptr, nullptr) & SDL_BUTTON_RMASK) != 0;
        case kVirtualKeyMiddleButton: return (SDL_GetGlobalMouseState(nullptr, nullptr) & SDL_BUTTON_MMASK) != 0;
        default:                      break;
        }

        const KeyScancodes codes = ScancodesForVirtualKey(virtualKey);
        // The array belongs to SDL and must not be freed. It is indexed by scancode.
        const Uint8*       keys  = SDL_GetKeyboardState(nullptr);
        return (codes.First != SDL_SCANCODE_UNKNOWN && keys[codes.First])
            || (codes.Second != SDL_SCANCODE_UNKNOWN && keys[codes.Second]);
    }

    void InputSourceSDL::GetCursorPosition(int64_t& x, int64_t& y)
    {
        int screenX = 0, screenY = 0;
        SDL_GetGlobalMouseState(&screenX, &screenY);

        int windowX = 0, windowY = 0;
        if (SDL_Window* window = FrameworkWindow())
            SDL_GetWindowPosition(window, &windowX, &windowY);
        // Relative to the window: screen (500, 300) with the window at (100, 50) gives (400, 250).
        // Values go negative left of or above the window, and without a window they stay screen
        // coordinates.
        x = screenX - windowX;
        y = screenY - windowY;
    }

    // On false, the caller's state is left untouched.
    bool InputSourceSDL::ReadPad(RawPadState& state)
    {
        if (!m_controllerSubsystem)
            return false;

        // An unplugged controller is dropped here, and the block below may open a replacement in
        // the same call.
        if (m_pad && !SDL_GameControllerGetAttached(m_pad))
        {
            SDL_GameControllerClose(m_pad);
            m_pad = nullptr;
        }
        if (!m_pad)
        {
            // Just device index 0 is considered, and SDL must have a controller mapping for it.
            // While none is found, each read tries again, which is how a pad plugged in later gets
            // picked up.
            if (SDL_NumJoysticks() < 1 || !SDL_IsGameController(0))
                return false;
            m_pad = SDL_GameControllerOpen(0);
            if (!m_pad)
                return false;
        }

        // A button without a row here, such as the guide button, is never reported.
        constexpr struct { SDL_GameControllerButton Button; uint16_t Bit; } kButtons[] = {
            { SDL_CONTROLLER_BUTTON_DPAD_UP,       kRawPadDPadUp },
            { SDL_CONTROLLER_BUTTON_DPAD_DOWN,     kRawPadDPadDown },
            { SDL_CONTROLLER_BUTTON_DPAD_LEFT,     kRawPadDPadLeft },
            { SDL_CONTROLLER_BUTTON_DPAD_RIGHT,    kRawPadDPadRight },
            { SDL_CONTROLLER_BUTTON_START,         kRawPadStart },
            { SDL_CONTROLLER_BUTTON_BACK,          kRawPadBack },
            { SDL_CONTROLLER_BUTTON_LEFTSTICK,     kRawPadLeftThumb },
            { SDL_CONTROLLER_BUTTON_RIGHTSTICK,    kRawPadRightThumb },
            { SDL_CONTROLLER_BUTTON_LEFTSHOULDER,  kRawPadLeftShoulder },
            { SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, kRawPadRightShoulder },
            { SDL_CONTROLLER_BUTTON_A,             kRawPadA },
            { SDL_CONTROLLER_BUTTON_B,             kRawPadB },
            { SDL_CONTROLLER_BUTTON_X,             kRawPadX },
            { SDL_CONTROLLER_BUTTON_Y,             kRawPadY },
        };

        RawPadState pad;
        for (const auto& button : kButtons)
        {
            if (SDL_GameControllerGetButton(m_pad, button.Button))
                pad.Buttons |= button.Bit;
        }
        pad.LeftTrigger  = TriggerFromSDL(SDL_GameControllerGetAxis(m_pad, SDL_CONTROLLER_AXIS_TRIGGERLEFT));
        pad.RightTrigger = TriggerFromSDL(SDL_GameControllerGetAxis(m_pad, SDL_CONTROLLER_AXIS_TRIGGERRIGHT));
        pad.LeftThumbX   = SDL_GameControllerGetAxis(m_pad, SDL_CONTROLLER_AXIS_LEFTX);
        pad.LeftThumbY   = FlipStickY(SDL_GameControllerGetAxis(m_pad, SDL_CONTROLLER_AXIS_LEFTY));
        pad.RightThumbX  = SDL_GameControllerGetAxis(m_pad, SDL_CONTROLLER_AXIS_RIGHTX);
        pad.RightThumbY  = FlipStickY(SDL_GameControllerGetAxis(m_pad, SDL_CONTROLLER_AXIS_RIGHTY));

        // SDL keeps no packet number: count the changes ourselves.
        if (!SamePadState(pad, m_lastPad))
            ++m_packetNumber;
        // Kept across a disconnect, as is the counter, so numbering continues when a pad returns
        // instead of restarting.
        m_lastPad          = pad;
        pad.PacketNumber   = m_packetNumber;
        state              = pad;
        return true;
    }

} // namespace vessra
