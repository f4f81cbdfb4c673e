/*
 * Fills one input record per poll from the input source. InputManager::Update has already advanced
 * the ring and zeroed the record, so whatever a poll skips reads as zero. In the foreground the
 * poll goes through keyboard, wheel, mouse buttons, cursor and pad, comparing with the previous
 * record to find releases and movement. Wheel steps arrive between polls through an accumulator
 * guarded by a mutex, and the last pad packet number is kept to recognise an unchanged pad.
 */
#include "input_manager_internal.h"

#include <algorithm>

namespace vessra
{
    namespace
    {
        // Trigger travel below this reads as released; the rest maps linearly onto 0 .. 1.
        constexpr int32_t kTriggerThreshold = 30;
        constexpr float   kTriggerRange     = 255.f - kTriggerThreshold;

        // Stick dead zones and the travel left beyond them (32767 - dead zone), per stick.
        constexpr int32_t kLeftThumbDeadZone  = 7849;
        constexpr float   kLeftThumbRange     = 24918.f;
        constexpr int32_t kRightThumbDeadZone = 8689;
        constexpr float   kRightThumbRange    = 24078.f;

        // Face buttons sit two bits higher in the raw layout than in PadButtons.
        constexpr uint16_t kRawPadLowerButtons = 0x03FF;
        constexpr uint16_t kRawPadFaceButtons  = kRawPadA | kRawPadB | kRawPadX | kRawPadY;
        constexpr uint32_t kFaceButtonShift    = 2;

        constexpr uint8_t kMouseButtonLeft   = 1;
        constexpr uint8_t kMouseButtonRight  = 2;
        constexpr uint8_t kMouseButtonMiddle = 4;

        // Subtracting the threshold first makes the value start from 0 without a jump: raw 30
        // gives 0, raw 142 gives 112 / 225, about 0.5, and raw 255 gives 1.
        float TriggerValue(uint8_t raw)
        {
            if (raw < kTriggerThreshold)
                return 0.f;
            return static_cast<float>(raw - kTriggerThreshold) / kTriggerRange;
        }

        // Travel is measured from the edge of the dead zone, so the value grows smoothly from 0.
        // With the left stick's numbers, raw 20000 gives 12151 / 24918, about 0.49.
        float ThumbValue(int16_t raw, int32_t deadZone, float range)
        {
            const int32_t v = raw;
            int32_t       travel = 0;
            if (v > deadZone)
                travel = v - deadZone;
            else if (v < -deadZone)
                travel = v + deadZone;
            // The negative side of an int16 reaches one step further: -32768 + 7849 is -24919,
            // just past -1 when divided by 24918, so the clamp is needed.
            return std::clamp(static_cast<float>(travel) / range, -1.f, 1.f);
        }

        // Raw 0x1001 (A and D-pad up) becomes 0x0001 | 0x0400 = 0x0401. Raw bits 0x0400 and 0x0800
        // are in neither mask and are dropped.
        uint16_t PadButtonsFromRaw(uint16_t raw)
        {
            return static_cast<uint16_t>((raw & kRawPadLowerButtons) | ((raw & kRawPadFaceButtons) >> kFaceButtonShift));
        }
    } // namespace

    InputManagerInternal::InputManagerInternal(std::unique_ptr<InputSource> source)
        : m_source(std::move(source))
    {
    }

    // Adds to the total instead of replacing it, so several wheel events between two polls are all
    // counted.
    void InputManagerInternal::AddMouseWheelDelta(int64_t steps)
    {
        std::lock_guard<std::mutex> lock(m_wheelMutex);
        m_wheelAccumulator += steps;
    }

    void InputManagerInternal::PollInputStates()
    {
        InputState&       current  = CurrentState();
        const InputState& previous = PreviousState();

        // Background: the record stays all zero. The remembered pad packet no longer describes
        // the previous record, so the next foreground poll must read the pad afresh.
        if (!m_source->IsForeground())
        {
            m_packetValid = false;
            return;
        }

        // Keyboard.
        if (!m_source->UIWantsKeyboard())
        {
            for (uint32_t i = 0; i < Key_Count; ++i)
            {
                // The 64-bit one matters: indices go up to 61, and shifting a plain int that far
                // is undefined.
                const uint64_t bit = uint64_t(1) << i;
                if (m_source->IsKeyDown(kKeyboardVirtualKeys[i]))
                    current.KeysDown |= bit;
                else if (previous.KeysDown & bit)
                    current.KeysReleased |= bit;
            }
        }

        // The accumulator is emptied on every poll, so movement while the UI owns the mouse is
        // dropped rather than delivered late.
        int64_t wheelSteps = 0;
        {
            // Reading and zeroing happen under one lock, so steps added by another thread
            // meanwhile are either in this total or left for the next poll.
            std::lock_guard<std::mutex> lock(m_wheelMutex);
            wheelSteps = m_wheelAccumulator;
            m_wheelAccumulator = 0;
        }

        // Mouse buttons and wheel.
        if (!m_source->UIWantsMouse())
        {
            constexpr struct { uint32_t VirtualKey; uint8_t Bit; } kButtons[] = {
                { kVirtualKeyLeftButton,   kMouseButtonLeft },
                { kVirtualKeyRightButton,  kMouseButtonRight },
                { kVirtualKeyMiddleButton, kMouseButtonMiddle },
            };
            for (const auto& button : kButtons)
            {
                if (m_source->IsKeyDown(button.VirtualKey))
                    current.MouseButtonsDown |= button.Bit;
                else if (previous.MouseButtonsDown & button.Bit)
                    current.MouseButtonsReleased |= button.Bit;
            }

            std::lock_guard<std::mutex> lock(m_wheelMutex);
            current.MouseWheel      = wheelSteps;
            current.MouseWheelDelta = wheelSteps;
        }

        // Mouse position, always.
        m_source->GetCursorPosition(current.MouseX, current.MouseY);
        // Relies on the position being read even while the UI owns the mouse; otherwise the next
        // delta would be measured from a stale zero.
        current.MouseXDelta = current.MouseX - previous.MouseX;
        current.MouseYDelta = current.MouseY - previous.MouseY;

        PollPad(current, previous);
    }

    // Ends in one of three ways: no pad leaves the pad fields zero, an unchanged packet repeats
    // the previous values, and a new packet is converted in full.
    void InputManagerInternal::PollPad(InputState& current, const InputState& previous)
    {
        RawPadState pad;
        if (!m_source->ReadPad(pad))
        {
            m_packetValid = false;
            return;
        }

        // The same packet number means the same buttons, so nothing was released and
        // PadButtonsReleased rightly stays zero instead of being copied.
        if (m_packetValid && pad.PacketNumber == m_packetNumber)
        {
            current.PadButtonsDown = previous.PadButtonsDown;
            current.LeftTrigger    = previous.LeftTrigger;
            current.RightTrigger   = previous.RightTrigger;
            current.LeftThumbX     = previous.LeftThumbX;
            current.LeftThumbY     = previous.LeftThumbY;
            current.RightThumbX    = previous.RightThumbX;
            current.RightThumbY    = previous.RightThumbY;
            return;
        }

        current.PadButtonsDown     = PadButtonsFromRaw(pad.Buttons);
        // Held before and not now: previous 0x0401 with current 0x0001 gives 0x0400. The cast is
        // needed because ~ works on a promoted int.
        current.PadButtonsReleased = static_cast<uint16_t>(previous.PadButtonsDown & ~current.PadButtonsDown);

        current.LeftTrigger  = TriggerValue(pad.LeftTrigger);
        current.RightTrigger = TriggerValue(pad.RightTrigger);

        current.LeftThumbX  = ThumbValue(pad.LeftThumbX, kLeftThumbDeadZone, kLeftThumbRange);
        current.LeftThumbY  = ThumbValue(pad.LeftThumbY, kLeftThumbDeadZone, kLeftThumbRange);
        current.RightThumbX = ThumbValue(pad.RightThumbX, kRightThumbDeadZone, kRightThumbRange);
        current.RightThumbY = ThumbValue(pad.RightThumbY, kRightThumbDeadZone, kRightThumbRange);

        // The number counts only while m_packetValid is true, so both are set together once the
        // record holds this packet's values.
        m_packetNumber = pad.PacketNumber;
        m_packetValid  = true;
    }

} // namespace vessra
