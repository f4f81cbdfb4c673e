/*
 * Exercises the UI module's arithmetic and bookkeeping on the CPU, with no device. The magnifier
 * tests feed cursor positions, sizes and input states to free functions and check the constants or
 * flags written back. The draw-walk tests build ImGui draw lists by hand through FakeDrawData,
 * pass them to WalkUIDrawData and compare the draw calls it emits through its callback. The
 * projection is checked at two display corners, and the last test covers a module that has no font
 * texture.
 */
#include "rendermodules/ui_render_module.h"

#include "core/input_manager.h"
#include "core/log.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <array>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace vessra
{
    namespace
    {
        constexpr uint32_t kWidth  = 2560;
        constexpr uint32_t kHeight = 1440;

        // One cursor position and the offset it should produce, in pixels from the cursor to the
        // centre of the magnified image. The display height is kHeight in every case.
        struct Placement
        {
            const char* Name;
            float       Magnification;
            int64_t     MouseX, MouseY;
            uint32_t    Width;
            int32_t     ExpectedOffsetX, ExpectedOffsetY;
        };

        // Clip-space position of a display pixel as the vertex shader computes it: the block's
        // rows are the matrix's columns (column-vector convention).
        std::array<float, 4> Project(const UIProjectionConstants& constants, float x, float y)
        {
            // The input is the point (x, y, 0, 1), so row 2 drops out and row 3, the translation,
            // is added unscaled.
            std::array<float, 4> clip = {};
            for (int i = 0; i < 4; ++i)
                clip[i] = x * constants.Projection[0][i] + y * constants.Projection[1][i] + constants.Projection[3][i];
            return clip;
        }

        // Builds draw lists by hand, as the UI library lays them out.
        struct FakeDrawData
        {
            // ElemCount counts indices, as in ImGui. The commands with a callback carry no
            // geometry in these tests.
            struct Command
            {
                ImVec4         ClipRect;
                uint32_t       ElemCount = 0;
                ImDrawCallback Callback  = nullptr;
                uint32_t       VtxOffset = 0;
            };

            // Sizes the buffers without filling in vertices or indices: the tests check offsets
            // and counts, not geometry.
            void AddList(int vertexCount, const std::vector<Command>& commands)
            {
                // A null shared-data pointer is enough because nothing is drawn through the list;
                // its buffers are filled directly.
                auto& list = Lists.emplace_back(std::make_unique<ImDrawList>(nullptr));
                list->VtxBuffer.resize(vertexCount);
                uint32_t indices = 0;
                for (const Command& command : commands)
                {
                    ImDrawCmd drawCommand;
                    drawCommand.ClipRect     = command.ClipRect;
                    drawCommand.ElemCount    = command.ElemCount;
                    drawCommand.UserCallback = command.Callback;
                    drawCommand.VtxOffset    = command.VtxOffset;
                    // Each command starts where the previous one's indices end, so counts of 6, 3
                    // and 12 give offsets 0, 6 and 9.
                    drawCommand.IdxOffset    = indices;
                    list->CmdBuffer.push_back(drawCommand);
                    indices += command.ElemCount;
                }
                list->IdxBuffer.resize(static_cast<int>(indices));
            }

            // The result points into Pointers and the lists, so this object must outlive it.
            // Building again refills Pointers, so use one result at a time.
            ImDrawData Build()
            {
                Pointers.clear();
                for (auto& list : Lists)
                    Pointers.push_back(list.get());
                ImDrawData data;
                data.Valid         = true;
                data.CmdLists      = Pointers.data();
                data.CmdListsCount = static_cast<int>(Pointers.size());
                data.DisplayPos    = DisplayPos;
                data.DisplaySize   = ImVec2(static_cast<float>(kWidth), static_cast<float>(kHeight));
                for (auto& list : Lists)
                {
                    data.TotalVtxCount += list->VtxBuffer.Size;
                    data.TotalIdxCount += list->IdxBuffer.Size;
                }
                return data;
            }

            ImVec2                                   DisplayPos = ImVec2(0.0f, 0.0f);
            std::vector<std::unique_ptr<ImDrawList>> Lists;
            std::vector<ImDrawList*>                 Pointers;
        };

        // ImGui callbacks are plain function pointers and cannot capture, so the calls are
        // recorded in a global.
        std::vector<std::pair<const ImDrawList*, const ImDrawCmd*>> g_callbacks;
        void RecordCallback(const ImDrawList* list, const ImDrawCmd* command)
        {
            g_callbacks.emplace_back(list, command);
        }
    } // namespace

    TEST(UIMagnifier, PlacementKeepsFlipsOrPushesTheMagnifiedImage)
    {
        // The default offset is tried first, then its mirror, then the display edges. In the
        // second case y ends at 1440 - 504 - 200 = 736. In the fourth, 600 + 500 + 504 passes 1200
        // and 600 - 500 - 504 is below 0, so the centre goes to 1200 - 504 = 696, an offset of 96.
        // In the last, 900 - 504 = 396 is closer than 504 to the left edge, so the centre becomes
        // 504, an offset of 54.
        const Placement cases[] = {
            // radius 504, minimum 504 + 84 = 588 < |(500, -500)|: the default offset stays.
            { "defaults in the open", 6.0f, 1000, 1100, kWidth, 500, -500 },
            // minimum 1008 > 707: both offsets become 1009, then y is pushed up against the bottom.
            { "magnification 1", 1.0f, 1000, 200, kWidth, 1009, 736 },
            { "near the right edge flips left", 6.0f, 2300, 1100, kWidth, -500, -500 },
            { "fits on neither side: against the right edge", 6.0f, 600, 1100, 1200, 96, -500 },
            { "then against the left edge when still out", 6.0f, 450, 1100, 900, 54, -500 },
        };
        for (const Placement& c : cases)
        {
            SCOPED_TRACE(c.Name);
            MagnifierConstants constants;
            constants.MagnificationAmount = c.Magnification;
            // An unlocked call overwrites these with the cursor position, which the checks below
            // confirm, so the zeros must not show up in the result.
            int32_t lockedX = 0, lockedY = 0;
            UpdateMagnifierConstants(constants, false, lockedX, lockedY, c.MouseX, c.MouseY, c.Width, kHeight);
            EXPECT_EQ(constants.OffsetX, c.ExpectedOffsetX);
            EXPECT_EQ(constants.OffsetY, c.ExpectedOffsetY);
            EXPECT_EQ(constants.MousePosX, c.MouseX);
            EXPECT_EQ(constants.MousePosY, c.MouseY);
            EXPECT_EQ(lockedX, c.MouseX);
            EXPECT_EQ(lockedY, c.MouseY);
            EXPECT_EQ(constants.ImageWidth, c.Width);
            EXPECT_EQ(constants.ImageHeight, kHeight);
        }
    }

    TEST(UIMagnifier, LockingKeepsTheLastFreeCentreAndTurnsTheBorderRed)
    {
        MagnifierConstants constants;
        int32_t            lockedX = 0, lockedY = 0;
        // This unlocked call stores (1000, 1100) in lockedX and lockedY; the locked call below has
        // to use them instead of its own cursor at (20, 30).
        UpdateMagnifierConstants(constants, false, lockedX, lockedY, 1000, 1100, kWidth, kHeight);
        EXPECT_FLOAT_EQ(constants.BorderColor[1], 0.72f); // green while free

        UpdateMagnifierConstants(constants, true, lockedX, lockedY, 20, 30, kWidth, kHeight);
        EXPECT_EQ(constants.MousePosX, 1000);
        EXPECT_EQ(constants.MousePosY, 1100);
        EXPECT_FLOAT_EQ(constants.BorderColor[0], 0.72f); // red while locked
        EXPECT_FLOAT_EQ(constants.BorderColor[1], 0.002f);
    }

    TEST(UIMagnifier, SwitchesToggleOnReleaseOnly)
    {
        struct Case
        {
            const char* Name;
            uint64_t    KeysDown;
            uint64_t    KeysReleased;
            uint8_t     MouseReleased;
            bool        Shown;
            bool        Locked;
        };
        // Key states are bit masks with one bit per key code.
        const uint64_t m = uint64_t(1) << Key_M;
        const uint64_t l = uint64_t(1) << Key_L;
        // Mouse bit 0 is the left button and bit 2 the middle one, hence 1 and 4. With M and the
        // middle button released together, two toggles would cancel out and leave the magnifier
        // hidden, so that row expects a single one.
        const Case     cases[] = {
            { "M held", m, 0, 0, false, false },
            { "M released", 0, m, 0, true, false },
            { "middle button released", 0, 0, 4, true, false },
            { "M and middle button released together: once", 0, m, 4, true, false },
            { "left button released", 0, 0, 1, false, false },
            { "L released", 0, l, 0, false, true },
            { "M and L released", 0, m | l, 0, true, true },
        };
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.Name);
            InputState input;
            input.KeysDown             = c.KeysDown;
            input.KeysReleased         = c.KeysReleased;
            input.MouseButtonsReleased = c.MouseReleased;
            // Both switches start off in each case, so true means the switch was flipped.
            bool shown = false, locked = false;
            ApplyMagnifierKeys(input, shown, locked);
            EXPECT_EQ(shown, c.Shown);
            EXPECT_EQ(locked, c.Locked);
        }
    }

    TEST(UIProjection, MapsTheDisplayRectangleToClipSpace)
    {
        // Display y grows downwards and clip y upwards, so the top-left corner maps to (-1, 1).
        // With w = 1 the perspective divide changes nothing.
        const UIProjectionConstants constants = MakeUIProjection(1920.0f, 1080.0f);
        const auto                  topLeft   = Project(constants, 0.0f, 0.0f);
        const auto                  bottomRight = Project(constants, 1920.0f, 1080.0f);
        EXPECT_FLOAT_EQ(topLeft[0], -1.0f);
        EXPECT_FLOAT_EQ(topLeft[1], 1.0f);
        EXPECT_FLOAT_EQ(topLeft[2], 0.5f);
        EXPECT_FLOAT_EQ(topLeft[3], 1.0f);
        EXPECT_FLOAT_EQ(bottomRight[0], 1.0f);
        EXPECT_FLOAT_EQ(bottomRight[1], -1.0f);
    }

    TEST(UIDrawWalk, OffsetsAdvanceOverSkippedCommandsAndClipRectanglesAreClamped)
    {
        // The vector is global, so entries left by a repeated run in the same process would break
        // the count below.
        g_callbacks.clear();
        FakeDrawData fake;
        // Start indices run 0, 6, 9, 21, 21 and the list holds 30 indices in total, so the next
        // list begins at index 30 and vertex 100.
        fake.AddList(100, {
            { ImVec4(10, 20, 300, 400), 6 },
            { ImVec4(50, 50, 50, 80), 3 },        // empty: skipped, its indices still counted
            { ImVec4(-40, -10, 100, 60), 12 },    // off the top-left: clamped to 0
            { ImVec4(0, 0, 0, 0), 0, &RecordCallback },
            { ImVec4(2500, 1400, 9000, 9000), 9 }, // past the bottom-right: clamped to the target
        });
        fake.AddList(40, {
            { ImVec4(0, 0, 0, 0), 0, ImDrawCallback_ResetRenderState },
            { ImVec4(1, 2, 3, 4), 3, nullptr, 7 },
            { ImVec4(3000, 0, 4000, 10), 6 },      // entirely right of the target
        });
        const ImDrawData data = fake.Build();

        std::vector<UIDrawCall> calls;
        int                     resets = 0;
        // Four of the eight commands yield draws; the empty rectangle, the one right of the target
        // and the two callback commands do not.
        WalkUIDrawData(data, kWidth, kHeight, [&](const UIDrawCall& call) { calls.push_back(call); }, [&] { ++resets; });

        ASSERT_EQ(calls.size(), 4u);
        struct Expected
        {
            Rect     Scissor;
            uint32_t IndexCount, StartIndex;
            int32_t  BaseVertex;
        };
        // The last row combines both bases: start index 30 is the first list's index total, and
        // the base vertex is its 100 vertices plus the command's own VtxOffset of 7.
        const Expected expected[] = {
            { { 10, 20, 300, 400 }, 6, 0, 0 },
            { { 0, 0, 100, 60 }, 12, 9, 0 },
            { { 2500, 1400, kWidth, kHeight }, 9, 21, 0 },
            { { 1, 2, 3, 4 }, 3, 30, 100 + 7 },
        };
        for (size_t i = 0; i < std::size(expected); ++i)
        {
            SCOPED_TRACE(i);
            EXPECT_EQ(calls[i].Scissor.Left, expected[i].Scissor.Left);
            EXPECT_EQ(calls[i].Scissor.Top, expected[i].Scissor.Top);
            EXPECT_EQ(calls[i].Scissor.Right, expected[i].Scissor.Right);
            EXPECT_EQ(calls[i].Scissor.Bottom, expected[i].Scissor.Bottom);
            EXPECT_EQ(calls[i].IndexCount, expected[i].IndexCount);
            EXPECT_EQ(calls[i].StartIndex, expected[i].StartIndex);
            EXPECT_EQ(calls[i].BaseVertex, expected[i].BaseVertex);
        }

        // The user callback ran with its own list and command; the reset marker was not called.
        ASSERT_EQ(g_callbacks.size(), 1u);
        EXPECT_EQ(g_callbacks[0].first, fake.Lists[0].get());
        // Compares addresses, not contents: the callback must receive the stored command itself,
        // at place 3 in the first list.
        EXPECT_EQ(g_callbacks[0].second, &fake.Lists[0]->CmdBuffer[3]);
        EXPECT_EQ(resets, 1);
    }

    TEST(UIDrawWalk, ClipRectanglesAreRelativeToTheDisplayPosition)
    {
        FakeDrawData fake;
        fake.DisplayPos = ImVec2(100.0f, 50.0f);
        // Subtracting (100, 50) turns the first rectangle into (0, 0, 64, 64) and the second into
        // (-100, -50, -10, -10), which has nothing left after clamping.
        fake.AddList(4, { { ImVec4(100, 50, 164, 114), 6 }, { ImVec4(0, 0, 90, 40), 6 } });
        const ImDrawData data = fake.Build();

        std::vector<UIDrawCall> calls;
        // The reset handler can be empty because these commands contain no reset marker.
        WalkUIDrawData(data, kWidth, kHeight, [&](const UIDrawCall& call) { calls.push_back(call); }, {});
        ASSERT_EQ(calls.size(), 1u); // the second lies wholly before the display position
        EXPECT_EQ(calls[0].Scissor.Left, 0u);
        EXPECT_EQ(calls[0].Scissor.Top, 0u);
        EXPECT_EQ(calls[0].Scissor.Right, 64u);
        EXPECT_EQ(calls[0].Scissor.Bottom, 64u);
    }

    TEST(UIRenderModuleFont, ANullFontTextureLeavesTheModuleOff)
    {
        // The process id keeps test processes that run at the same time from sharing a log file.
        const auto logFile = std::filesystem::temp_directory_path() / ("vessra_ui_module_" + std::to_string(::getpid()) + ".log");
        // Zero means this test started the log. Otherwise the log is left running at the end.
        const bool ownsLog = Log::InitLogSystem(logFile.wstring().c_str()) == 0;
        {
            // The inner scope destroys the module while the log is still up.
            UIRenderModule module;
            EXPECT_FALSE(module.ModuleReady());
            EXPECT_FALSE(module.SetFontResourceTexture(nullptr));
            EXPECT_FALSE(module.ModuleReady());
            // Before Init there is nothing to bind a texture to.
            EXPECT_FALSE(module.SetFontResourceTexture(reinterpret_cast<const Texture*>(uintptr_t{0x1000})));
            // The made-up address points at no texture, so the call has to refuse it without
            // reading through it.
            EXPECT_FALSE(module.ModuleReady());
        }
        if (ownsLog)
            Log::ShutdownLogSystem();
        std::error_code ignored;
        // The error-code overload reports failure without throwing, so a log file that is missing
        // or cannot be removed does not fail the test.
        std::filesystem::remove(logFile, ignored);
    }

} // namespace vessra
