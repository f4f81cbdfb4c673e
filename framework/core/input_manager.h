#pragma once

#include <array>
#include <cstdint>
#include <memory>

namespace vessra
{
    // One frame's input.
    struct InputState
    {
        uint8_t  MouseButtonsDown     = 0; // left 1, right 2, middle 4
        uint8_t  MouseButtonsReleased = 0; // held in the previous frame, not in this one
        int64_t  MouseWheel           = 0; // wheel steps taken this frame
        int64_t  MouseX               = 0; // client pixels
        int64_t  MouseY               = 0;
        int64_t  MouseWheelDelta      = 0; // the same steps as MouseWheel
        int64_t  MouseXDelta          = 0; // movement since the previous frame's state
        int64_t  MouseYDelta          = 0;
        uint16_t PadButtonsDown       = 0; // PadButtons bits
        uint16_t PadButtonsReleased   = 0;
        float    LeftTrigger          = 0.f; // 0 .. 1
        float    RightTrigger         = 0.f;
        float    LeftThumbX           = 0.f; // -1 .. 1
        float    LeftThumbY           = 0.f;
        float    RightThumbX          = 0.f;
        float    RightThumbY          = 0.f;
        uint64_t KeysDown             = 0; // bit i for KeyboardInputs value i
        uint64_t KeysReleased         = 0;
    };

    // Bit indices of InputState::KeysDown and KeysReleased.
    enum KeyboardInputs : uint32_t
    {
        Key_0 = 0, Key_1, Key_2, Key_3, Key_4, Key_5, Key_6, Key_7, Key_8, Key_9,
        Key_A, Key_B, Key_C, Key_D, Key_E, Key_F, Key_G, Key_H, Key_I, Key_J, Key_K, Key_L, Key_M,
        Key_N, Key_O, Key_P, Key_Q, Key_R, Key_S, Key_T, Key_U, Key_V, Key_W, Key_X, Key_Y, Key_Z,
        Key_Backspace,
        Key_Tab,
        Key_Enter,
        Key_Shift,
        Key_Ctrl,
        Key_Alt,
        Key_Pause,
        Key_CapsLock,
        Key_Space,
        Key_PrintScreen,
        Key_Left,
        Key_Up,
        Key_Right,
        Key_Down,
        Key_F1, Key_F2, Key_F3, Key_F4, Key_F5, Key_F6, Key_F7, Key_F8, Key_F9, Key_F10, Key_F11, Key_F12,

        Key_Count
    };
    static_assert(Key_Count == 62, "KeysDown has one bit per key index");

    // The Windows virtual-key code polled for each KeyboardInputs index.
    extern const std::array<uint8_t, Key_Count> kKeyboardVirtualKeys;

    // Bits of InputState::PadButtonsDown and PadButtonsReleased.
    enum PadButtons : uint16_t
    {
        Pad_DPadUp        = 0x1,
        Pad_DPadDown      = 0x2,
        Pad_DPadLeft      = 0x4,
        Pad_DPadRight     = 0x8,
        Pad_Start         = 0x10,
        Pad_Back          = 0x20,
        Pad_LeftThumb     = 0x40,
        Pad_RightThumb    = 0x80,
        Pad_LeftShoulder  = 0x100,
        Pad_RightShoulder = 0x200,
        Pad_A             = 0x400,
        Pad_B             = 0x800,
        Pad_X             = 0x1000,
        Pad_Y             = 0x2000,
    };

    // Turns keyboard, mouse and the first game pad into one InputState per frame and keeps the
    // last three.
    class InputManager
    {
    public:
        static constexpr uint32_t kCachedStates = 3;

        // The platform's input manager, reading the platform's input source.
        static std::unique_ptr<InputManager> CreateInputManager();

        virtual ~InputManager() = default;

        InputManager(const InputManager&) = delete;
        InputManager& operator=(const InputManager&) = delete;

        // Advances the ring and fills the new current record. Once per frame, main thread.
        void Update();

        // 0: this frame; 1 or -1: the previous frame; 2 or -2: the one before. Anything further
        // is a critical error.
        const InputState& GetInputState(int32_t frameOffset = 0) const;

    protected:
        InputManager() = default;

        virtual void PollInputStates() = 0;

        InputState&       CurrentState() { return m_inputStates[m_currentIndex]; }
        const InputState& PreviousState() const { return GetInputState(1); }

    private:
        std::array<InputState, kCachedStates> m_inputStates = {};
        uint32_t                              m_currentIndex = 0;
    };

} // namespace vessra
