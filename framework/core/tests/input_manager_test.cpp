/*
 * Drives the input manager frame by frame against a fake source of keys, cursor and pad, and
 * checks the state it reports. A test sets the fields of the fake and calls Frame, which runs one
 * Update and returns the newest state. Releases and mouse deltas come from comparing a frame with
 * the one before it, so the order and number of Frame calls are part of what is tested. The
 * returned state is a reference into a ring of three frames and has to be read before later
 * updates reuse its slot.
 */
#include "core/input_manager_internal.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <set>

namespace vessra
{
    namespace
    {
        // Stands in for the window system and the pad; each test sets what the devices report.
        struct FakeInputSource final : InputSource
        {
            bool               Foreground = true;
            bool               WantsKeyboard = false;
            bool               WantsMouse = false;
            // Virtual key codes held down, mouse buttons included. They stay held over frames
            // until a test changes the set.
            std::set<uint32_t> HeldKeys;
            int64_t            CursorX = 0;
            int64_t            CursorY = 0;
            bool               PadConnected = false;
            RawPadState        Pad;

            bool IsForeground() override { return Foreground; }
            bool UIWantsKeyboard() override { return WantsKeyboard; }
            bool UIWantsMouse() override { return WantsMouse; }
            bool IsKeyDown(uint32_t virtualKey) override { return HeldKeys.count(virtualKey) != 0; }
            void GetCursorPosition(int64_t& x, int64_t& y) override
            {
                x = CursorX;
                y = CursorY;
            }
            bool ReadPad(RawPadState& state) override
            {
                // The state is filled in even when the pad is reported as not connected, so the
                // manager has to go by the return value.
                state = Pad;
                return PadConnected;
            }
        };

        class InputManagerTest : public ::testing::Test
        {
        protected:
            void SetUp() override
            {
                // The out-of-range request raises a critical error; it must not wait for a click.
                setenv("CI", "1", 0);
                auto source = std::make_unique<FakeInputSource>();
                // The manager takes ownership of the source; this plain pointer is kept to change
                // the fake afterwards and is valid as long as m_manager lives.
                m_source    = source.get();
                m_manager   = std::make_unique<InputManagerInternal>(std::move(source));
            }

            // Sets the pad as a new packet, the way a changed pad state arrives.
            void SetPad(const RawPadState& pad)
            {
                // The assignment below overwrites the whole state, packet number included, so the
                // next number is worked out first and put back after. With an unchanged number the
                // manager would take the pad as idle.
                const uint32_t packet = m_source->Pad.PacketNumber + 1;
                m_source->PadConnected = true;
                m_source->Pad = pad;
                m_source->Pad.PacketNumber = packet;
            }

            const InputState& Frame()
            {
                m_manager->Update();
                return m_manager->GetInputState();
            }

            FakeInputSource*                      m_source = nullptr;
            std::unique_ptr<InputManagerInternal> m_manager;
        };

        enum class PadField { LeftThumbX, LeftThumbY, RightThumbX, RightThumbY, LeftTrigger, RightTrigger };

        // Raw is wide enough for both the signed 16-bit sticks and the unsigned 8-bit triggers;
        // PadWith narrows it to the type of the field.
        struct PadAxisCase
        {
            PadField Field;
            int32_t  Raw;
            float    Expected;
        };

        float FieldOf(const InputState& state, PadField field)
        {
            switch (field)
            {
            case PadField::LeftThumbX:   return state.LeftThumbX;
            case PadField::LeftThumbY:   return state.LeftThumbY;
            case PadField::RightThumbX:  return state.RightThumbX;
            case PadField::RightThumbY:  return state.RightThumbY;
            case PadField::LeftTrigger:  return state.LeftTrigger;
            case PadField::RightTrigger: return state.RightTrigger;
            }
            // Not reached for the listed fields; it gives the function a result on the path after
            // the switch.
            return 0.f;
        }

        // Sets one field and leaves the others at their defaults, so a value showing up in another
        // field points to mixed-up axes.
        RawPadState PadWith(PadField field, int32_t raw)
        {
            RawPadState pad;
            switch (field)
            {
            case PadField::LeftThumbX:   pad.LeftThumbX = static_cast<int16_t>(raw); break;
            case PadField::LeftThumbY:   pad.LeftThumbY = static_cast<int16_t>(raw); break;
            case PadField::RightThumbX:  pad.RightThumbX = static_cast<int16_t>(raw); break;
            case PadField::RightThumbY:  pad.RightThumbY = static_cast<int16_t>(raw); break;
            case PadField::LeftTrigger:  pad.LeftTrigger = static_cast<uint8_t>(raw); break;
            case PadField::RightTrigger: pad.RightTrigger = static_cast<uint8_t>(raw); break;
            }
            return pad;
        }
    } // namespace

    TEST_F(InputManagerTest, PadAxesApplyDeadZonesThresholdsAndClamping)
    {
        // The dead zone is subtracted and the rest scaled to 1. Left stick: 32767 - 7849 = 24918,
        // so 7850 gives 1 / 24918. Right stick: 32767 - 8689 = 24078. Triggers: 255 - 30 = 225, so
        // 31 gives 1 / 225. The negative end reaches one step further, -32768 + 7849 = -24919, and
        // is clamped to -1.
        const PadAxisCase cases[] = {
            { PadField::LeftThumbX, 0, 0.f },
            { PadField::LeftThumbX, 7849, 0.f },
            { PadField::LeftThumbX, -7849, 0.f },
            { PadField::LeftThumbX, 7850, 1.f / 24918.f },
            { PadField::LeftThumbX, -7850, -1.f / 24918.f },
            { PadField::LeftThumbX, 32767, 1.f },
            { PadField::LeftThumbX, -32768, -1.f },
            { PadField::LeftThumbY, 20000, (20000.f - 7849.f) / 24918.f },
            { PadField::LeftThumbY, -32768, -1.f },
            { PadField::RightThumbX, 8689, 0.f },
            { PadField::RightThumbX, 8690, 1.f / 24078.f },
            { PadField::RightThumbX, 32767, 1.f },
            { PadField::RightThumbY, -8690, -1.f / 24078.f },
            { PadField::RightThumbY, -32768, -1.f },
            { PadField::LeftTrigger, 29, 0.f },
            { PadField::LeftTrigger, 30, 0.f },
            { PadField::LeftTrigger, 31, 1.f / 225.f },
            { PadField::LeftTrigger, 255, 1.f },
            { PadField::RightTrigger, 29, 0.f },
            { PadField::RightTrigger, 255, 1.f },
        };
        const PadField allFields[] = { PadField::LeftThumbX, PadField::LeftThumbY, PadField::RightThumbX,
                                       PadField::RightThumbY, PadField::LeftTrigger, PadField::RightTrigger };

        for (const PadAxisCase& c : cases)
        {
            SCOPED_TRACE(::testing::Message() << "field " << static_cast<int>(c.Field) << " raw " << c.Raw);
            SetPad(PadWith(c.Field, c.Raw));
            const InputState& state = Frame();
            // Checks the other five fields as well: they must be 0, which also shows that the
            // value of the previous case is gone.
            for (PadField field : allFields)
                EXPECT_FLOAT_EQ(FieldOf(state, field), field == c.Field ? c.Expected : 0.f);
        }
    }

    TEST_F(InputManagerTest, PadButtonsKeepLowerBitsAndShiftFaceButtons)
    {
        // The last case mixes a button that keeps its bit with a face button that moves, so the
        // shift must touch the face bits alone. The casts are needed because | on 16-bit values
        // yields int.
        const struct { uint16_t Raw; uint16_t Expected; } cases[] = {
            { kRawPadDPadUp, Pad_DPadUp },
            { kRawPadRightThumb, Pad_RightThumb },
            { kRawPadRightShoulder, Pad_RightShoulder },
            { kRawPadA, Pad_A },
            { kRawPadB, Pad_B },
            { kRawPadX, Pad_X },
            { kRawPadY, Pad_Y },
            { static_cast<uint16_t>(kRawPadStart | kRawPadY), static_cast<uint16_t>(Pad_Start | Pad_Y) },
        };
        for (const auto& c : cases)
        {
            SCOPED_TRACE(::testing::Message() << "raw 0x" << std::hex << c.Raw);
            RawPadState pad;
            pad.Buttons = c.Raw;
            SetPad(pad);
            EXPECT_EQ(Frame().PadButtonsDown, c.Expected);
        }
    }

    TEST_F(InputManagerTest, UnchangedPadPacketRepeatsStateAndReportsReleaseOnce)
    {
        RawPadState pad;
        pad.Buttons    = kRawPadA;
        pad.LeftThumbX = 32767;
        SetPad(pad);
        EXPECT_EQ(Frame().PadButtonsDown, Pad_A);

        // An empty pad under a new packet number: the button is let go, not the pad disconnected.
        SetPad(RawPadState{});
        const InputState& released = Frame();
        EXPECT_EQ(released.PadButtonsDown, 0);
        EXPECT_EQ(released.PadButtonsReleased, Pad_A);

        // The pad stays idle: same packet, the release is not reported again.
        for (int frame = 0; frame < 3; ++frame)
            EXPECT_EQ(Frame().PadButtonsReleased, 0);

        // Held stick with an unchanged packet keeps its value frame after frame.
        pad.Buttons = 0;
        // From here the packet stays the same for several frames. An unchanged packet means no
        // change, so the stick must not fall back to 0.
        SetPad(pad);
        Frame();
        for (int frame = 0; frame < 3; ++frame)
            EXPECT_FLOAT_EQ(Frame().LeftThumbX, 1.f);
    }

    TEST_F(InputManagerTest, PadStateReturnsAfterBackgroundEvenWithUnchangedPacket)
    {
        RawPadState pad;
        pad.Buttons    = kRawPadB;
        pad.RightTrigger = 255;
        SetPad(pad);
        Frame();

        // The pad and its packet are left alone; losing the foreground by itself has to clear the
        // pad fields.
        m_source->Foreground = false;
        const InputState& background = Frame();
        EXPECT_EQ(background.PadButtonsDown, 0);
        EXPECT_FLOAT_EQ(background.RightTrigger, 0.f);

        // Back in front with the pad still held as before (no new packet).
        m_source->Foreground = true;
        // The packet is the one seen before the background frame. Repeating the previous frame for
        // an unchanged packet would carry its zeros over, so the pad has to be taken from the
        // source again.
        const InputState& back = Frame();
        EXPECT_EQ(back.PadButtonsDown, Pad_B);
        EXPECT_FLOAT_EQ(back.RightTrigger, 1.f);
    }

    TEST_F(InputManagerTest, NoPadLeavesPadFieldsZero)
    {
        RawPadState pad;
        pad.Buttons    = kRawPadX;
        pad.LeftThumbY = 32767;
        SetPad(pad);
        Frame();

        // X was down in the frame before, but losing the pad does not count as a release. The fake
        // still fills in the old state here.
        m_source->PadConnected = false;
        const InputState& state = Frame();
        EXPECT_EQ(state.PadButtonsDown, 0);
        EXPECT_EQ(state.PadButtonsReleased, 0);
        EXPECT_FLOAT_EQ(state.LeftThumbY, 0.f);
    }

    TEST_F(InputManagerTest, HeldKeyIsDownEachFrameAndReleasedOnce)
    {
        // Letters use their character code as virtual key; 16 is Shift.
        m_source->HeldKeys = { 'W', 16 };
        for (int frame = 0; frame < 3; ++frame)
        {
            const InputState& state = Frame();
            // One bit per key index. The 64-bit 1 matters, since shifting a plain int overflows
            // for high indexes.
            EXPECT_EQ(state.KeysDown, (uint64_t(1) << Key_W) | (uint64_t(1) << Key_Shift));
            EXPECT_EQ(state.KeysReleased, 0u);
        }

        // W leaves while Shift stays, so the release has to be worked out per key: W is reported
        // as released and Shift is still down.
        m_source->HeldKeys = { 16 };
        const InputState& released = Frame();
        EXPECT_EQ(released.KeysDown, uint64_t(1) << Key_Shift);
        EXPECT_EQ(released.KeysReleased, uint64_t(1) << Key_W);

        m_source->HeldKeys.clear();
        const InputState& next = Frame();
        EXPECT_EQ(next.KeysDown, 0u);
        EXPECT_EQ(next.KeysReleased, uint64_t(1) << Key_Shift);
        EXPECT_EQ(Frame().KeysReleased, 0u);
    }

    TEST_F(InputManagerTest, EveryKeyIndexPollsItsVirtualKey)
    {
        const struct { KeyboardInputs Key; uint32_t VirtualKey; } cases[] = {
            { Key_0, '0' }, { Key_9, '9' }, { Key_A, 'A' }, { Key_Z, 'Z' }, { Key_Backspace, 8 },
            { Key_Enter, 13 }, { Key_Alt, 18 }, { Key_Space, 32 }, { Key_PrintScreen, 44 },
            { Key_Left, 37 }, { Key_Down, 40 }, { Key_F1, 112 }, { Key_F12, 123 },
        };
        for (const auto& c : cases)
        {
            SCOPED_TRACE(::testing::Message() << "key " << c.Key);
            m_source->HeldKeys = { c.VirtualKey };
            // Compares the whole mask, so a second key answering to the same code would fail too.
            // The key of the previous case may show up as released, but not as down.
            EXPECT_EQ(Frame().KeysDown, uint64_t(1) << c.Key);
        }
    }

    TEST_F(InputManagerTest, MouseButtonsReportHeldAndReleased)
    {
        // Mouse buttons are polled like keys. In the result left is bit 1, right is 2 and middle
        // is 4, so left and middle together give 5.
        m_source->HeldKeys = { kVirtualKeyLeftButton, kVirtualKeyMiddleButton };
        EXPECT_EQ(Frame().MouseButtonsDown, 1 | 4);

        m_source->HeldKeys = { kVirtualKeyRightButton };
        // Left and middle go in the same frame in which right comes down: the two changes are
        // reported side by side.
        const InputState& state = Frame();
        EXPECT_EQ(state.MouseButtonsDown, 2);
        EXPECT_EQ(state.MouseButtonsReleased, 1 | 4);
    }

    TEST_F(InputManagerTest, WheelStepsArriveOnceAndAreDroppedWhileTheUIHasTheMouse)
    {
        // Steps add up between updates: two single steps arrive as 2 in the next frame, and that
        // frame uses them up.
        m_manager->AddMouseWheelDelta(1);
        m_manager->AddMouseWheelDelta(1);
        const InputState& state = Frame();
        EXPECT_EQ(state.MouseWheel, 2);
        EXPECT_EQ(state.MouseWheelDelta, 2);
        EXPECT_EQ(Frame().MouseWheel, 0);

        m_source->WantsMouse = true;
        m_source->HeldKeys   = { kVirtualKeyLeftButton };
        // These steps arrive while the UI has the mouse. They are thrown away, not saved: once the
        // UI lets go, the next frame still reads 0.
        m_manager->AddMouseWheelDelta(3);
        const InputState& captured = Frame();
        EXPECT_EQ(captured.MouseWheel, 0);
        EXPECT_EQ(captured.MouseButtonsDown, 0);

        m_source->WantsMouse = false;
        EXPECT_EQ(Frame().MouseWheel, 0);
    }

    TEST_F(InputManagerTest, UIKeyboardCaptureHidesKeysButNotTheCursor)
    {
        m_source->WantsKeyboard = true;
        m_source->HeldKeys      = { 'A' };
        m_source->CursorX       = 12;
        // The capture covers the keys alone: A is held but not reported, while the cursor position
        // still comes through.
        const InputState& state = Frame();
        EXPECT_EQ(state.KeysDown, 0u);
        EXPECT_EQ(state.MouseX, 12);
    }

    TEST_F(InputManagerTest, BackgroundZeroesEverythingAndReturnReportsWholePositionAsDelta)
    {
        m_source->CursorX = 100;
        m_source->CursorY = 50;
        m_source->HeldKeys = { 'A' };
        // Gives the next frame a position to compare with: from (100, 50) to (110, 45) is a delta
        // of 10 and -5.
        Frame();
        m_source->CursorX = 110;
        m_source->CursorY = 45;
        const InputState& moved = Frame();
        EXPECT_EQ(moved.MouseXDelta, 10);
        EXPECT_EQ(moved.MouseYDelta, -5);

        m_source->Foreground = false;
        const InputState& background = Frame();
        EXPECT_EQ(background.MouseX, 0);
        EXPECT_EQ(background.KeysDown, 0u);
        // A was down one frame earlier and is still held, yet going to the background does not
        // report it as released.
        EXPECT_EQ(background.KeysReleased, 0u);

        m_source->Foreground = true;
        const InputState& back = Frame();
        // The background frame holds position 0, so the difference is 110 - 0 and 45 - 0, although
        // the cursor did not move in between.
        EXPECT_EQ(back.MouseXDelta, 110);
        EXPECT_EQ(back.MouseYDelta, 45);
    }

    TEST_F(InputManagerTest, FrameOffsetsAddressTheRing)
    {
        // Three frames with positions 1, 2 and 3 fill the ring, so each slot can be told apart by
        // its MouseX.
        m_source->CursorX = 1;
        Frame();
        m_source->CursorX = 2;
        Frame();
        m_source->CursorX = 3;
        Frame();

        EXPECT_EQ(m_manager->GetInputState(0).MouseX, 3);
        // The sign makes no difference: 1 and -1 both mean one frame back. Comparing addresses
        // shows it is the same slot and not an equal copy.
        EXPECT_EQ(&m_manager->GetInputState(1), &m_manager->GetInputState(-1));
        EXPECT_EQ(m_manager->GetInputState(1).MouseX, 2);
        EXPECT_EQ(&m_manager->GetInputState(2), &m_manager->GetInputState(-2));
        EXPECT_EQ(m_manager->GetInputState(2).MouseX, 1);

        // Two frames back is the limit. An offset of 4 must not wrap round to a valid slot, and
        // INT32_MIN has no positive counterpart in 32 bits, so a range check that simply negates
        // the offset would overflow.
        for (int32_t offset : { 3, -3, 4, INT32_MAX, INT32_MIN })
        {
            SCOPED_TRACE(offset);
            EXPECT_THROW(m_manager->GetInputState(offset), int);
        }
    }

} // namespace vessra
