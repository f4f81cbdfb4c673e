#pragma once

#include <cstdint>
#include <memory>

namespace vessra
{
    // Raw game-pad state in the layout the input manager converts from.
    struct RawPadState
    {
        uint32_t PacketNumber = 0; // changes whenever any other field changes
        uint16_t Buttons      = 0; // kRawPad* bits below
        uint8_t  LeftTrigger  = 0; // 0 .. 255
        uint8_t  RightTrigger = 0;
        int16_t  LeftThumbX   = 0;
        int16_t  LeftThumbY   = 0;
        int16_t  RightThumbX  = 0;
        int16_t  RightThumbY  = 0;
    };

    // Raw pad button bits; the lower ten match PadButtons, the face buttons sit two bits higher.
    constexpr uint16_t kRawPadDPadUp        = 0x0001;
    constexpr uint16_t kRawPadDPadDown      = 0x0002;
    constexpr uint16_t kRawPadDPadLeft      = 0x0004;
    constexpr uint16_t kRawPadDPadRight     = 0x0008;
    constexpr uint16_t kRawPadStart         = 0x0010;
    constexpr uint16_t kRawPadBack          = 0x0020;
    constexpr uint16_t kRawPadLeftThumb     = 0x0040;
    constexpr uint16_t kRawPadRightThumb    = 0x0080;
    constexpr uint16_t kRawPadLeftShoulder  = 0x0100;
    constexpr uint16_t kRawPadRightShoulder = 0x0200;
    constexpr uint16_t kRawPadA             = 0x1000;
    constexpr uint16_t kRawPadB             = 0x2000;
    constexpr uint16_t kRawPadX             = 0x4000;
    constexpr uint16_t kRawPadY             = 0x8000;

    // Mouse buttons as virtual-key codes, polled through InputSource::IsKeyDown.
    constexpr uint32_t kVirtualKeyLeftButton   = 1;
    constexpr uint32_t kVirtualKeyRightButton  = 2;
    constexpr uint32_t kVirtualKeyMiddleButton = 4;

    // Where the input manager reads the devices from. The platform supplies one; tests supply
    // their own to drive the input manager without a window or devices.
    class InputSource
    {
    public:
        virtual ~InputSource() = default;

        // The program's window has the input focus.
        virtual bool IsForeground() = 0;

        // Whether the user interface wants the keyboard or the mouse for itself.
        virtual bool UIWantsKeyboard() = 0;
        virtual bool UIWantsMouse() = 0;

        // A Windows virtual-key code (mouse buttons included) is held right now.
        virtual bool IsKeyDown(uint32_t virtualKey) = 0;

        // The cursor in the window's client pixels (outside the window too).
        virtual void GetCursorPosition(int64_t& x, int64_t& y) = 0;

        // False when no game pad 0 is connected.
        virtual bool ReadPad(RawPadState& state) = 0;
    };

    // The platform's input source (the window system and game controller 0).
    std::unique_ptr<InputSource> CreatePlatformInputSource();

} // namespace vessra
