#pragma once

#include "../input_source.h"

struct _SDL_GameController;

namespace vessra
{
    // Keyboard, mouse and game controller 0 read through SDL for the framework's window.
    class InputSourceSDL final : public InputSource
    {
    public:
        InputSourceSDL();
        ~InputSourceSDL() override;

        InputSourceSDL(const InputSourceSDL&) = delete;
        InputSourceSDL& operator=(const InputSourceSDL&) = delete;

        bool IsForeground() override;
        bool UIWantsKeyboard() override;
        bool UIWantsMouse() override;
        bool IsKeyDown(uint32_t virtualKey) override;
        void GetCursorPosition(int64_t& x, int64_t& y) override;
        bool ReadPad(RawPadState& state) override;

    private:
        bool                 m_controllerSubsystem = false;
        _SDL_GameController* m_pad = nullptr;
        RawPadState          m_lastPad;     // the last state read, to number changes
        uint32_t             m_packetNumber = 0;
    };

} // namespace vessra
