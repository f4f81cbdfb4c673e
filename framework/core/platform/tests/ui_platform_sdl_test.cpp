/*
 * Checks the layer between SDL and Dear ImGui on a real X11 window: which events the UI keeps from
 * the framework, how a very short mouse press survives until a frame, and that UI frames send the
 * display server no request. The fixture builds the framework object, its window, an ImGui context
 * and then the UI platform, and takes them down in reverse. Tests pass events to ProcessEvent
 * between calls of Frame and read the outcome from ImGui's global state, so only one context may
 * be alive at a time.
 */
#include "core/platform/ui_platform.h"

#include "core/framework.h"
#include "core/platform/framework_internal.h"
#include "core/tests/test_working_folder.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>
#include <X11/Xlib.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace vessra
{
    namespace
    {
        constexpr uint32_t kTestWidth  = 800;
        constexpr uint32_t kTestHeight = 600;

        SDL_Event Key(SDL_Keycode sym, uint16_t mod = KMOD_NONE)
        {
            SDL_Event event      = {};
            event.type           = SDL_KEYDOWN;
            event.key.state      = SDL_PRESSED;
            event.key.keysym.sym = sym;
            event.key.keysym.mod = mod;
            return event;
        }

        // Sets the type alone and leaves the rest zero, which is enough where the type decides;
        // the short-press test fills in the button itself.
        SDL_Event OfType(uint32_t type)
        {
            SDL_Event event = {};
            event.type      = type;
            return event;
        }

        // Dear ImGui's SDL handler on a real window (no device needed: only the window is made).
        class UIPlatformWindowTest : public ::testing::Test
        {
        protected:
            void SetUp() override
            {
                setenv("CI", "1", 0);
                m_folder.emplace("vessra_ui_platform");

                m_params.Name           = L"UI Platform Test";
                m_params.InstanceParams = &m_platformParams;
                m_framework             = std::make_unique<Framework>(&m_params);
                GetConfig()->Width      = kTestWidth;
                GetConfig()->Height     = kTestHeight;
                // Only the platform object is initialised, not the framework as a whole. A failed
                // ASSERT here skips the test body, but TearDown still runs.
                ASSERT_EQ(FrameworkInternal::Get()->Init(), 0);
                ASSERT_NE(FrameworkInternal::Get()->GetWindow(), nullptr);

                m_context = ImGui::CreateContext();
                // A null name stops ImGui from loading and saving its settings file.
                ImGui::GetIO().IniFilename = nullptr;
                unsigned char* pixels = nullptr;
                int            width = 0, height = 0;
                // The pixels are not used. The call builds the font atlas, which ImGui expects to
                // be ready when a frame begins and which a renderer would otherwise have prepared.
                ImGui::GetIO().Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
                m_platform = CreateUIPlatform();
            }

            void TearDown() override
            {
                m_platform.reset();
                // Null when SetUp stopped before the context was created.
                if (m_context)
                    ImGui::DestroyContext(m_context);
                m_framework.reset();
                m_folder.reset();
            }

            void Frame(bool captureInput)
            {
                // Has to come before ImGui::NewFrame, which reads the display size, time step and
                // input state that this call supplies.
                m_platform->NewFrame(kTestWidth, kTestHeight, 1.0 / 60.0);
                ImGui::NewFrame();
                if (captureInput)
                {
                    ImGui::CaptureKeyboardFromApp(true);
                    ImGui::CaptureMouseFromApp(true);
                }
                // Ends the ImGui frame, so that the next call may begin another; the draw data is
                // not used.
                ImGui::Render();
            }

            FrameworkInitParamsInternal m_platformParams;
            FrameworkInitParams         m_params;
            std::unique_ptr<Framework>  m_framework;
            ImGuiContext*               m_context = nullptr;
            std::unique_ptr<UIPlatform> m_platform;
            std::optional<test::TestWorkingFolder> m_folder;
        };
    } // namespace

    TEST_F(UIPlatformWindowTest, WhileTheUIHoldsKeyboardAndMouseTheFrameworksKeysStillPass)
    {
        // The capture requests made in one frame are reported from the next one on.
        Frame(true);
        Frame(true);
        ASSERT_TRUE(UIWantsKeyboardCapture());
        ASSERT_TRUE(UIWantsMouseCapture());

        // Taken is the expected result of ProcessEvent: true means the UI keeps the event, false
        // that it goes on to the framework.
        struct Case
        {
            const char* Name;
            SDL_Event   Event;
            bool        Taken;
        };
        const Case cases[] = {
            { "Escape", Key(SDLK_ESCAPE), false },
            { "Alt+Enter", Key(SDLK_RETURN, KMOD_LALT), false },
            { "F1", Key(SDLK_F1), false },
            { "F2", Key(SDLK_F2), false },
            { "F3", Key(SDLK_F3), false },
            { "wheel", OfType(SDL_MOUSEWHEEL), false },
            { "window event", OfType(SDL_WINDOWEVENT), false },
            { "letter", Key(SDLK_a), true },
            { "mouse button", OfType(SDL_MOUSEBUTTONDOWN), true },
        };
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.Name);
            EXPECT_EQ(m_platform->ProcessEvent(&c.Event), c.Taken);
        }
        // A null event is accepted and counts as not taken.
        EXPECT_FALSE(m_platform->ProcessEvent(nullptr));
    }

    TEST_F(UIPlatformWindowTest, FramesAskTheDisplayServerNothing)
    {
        // Every request to the display waits for the connection the swap chain's present thread
        // is sending the frame's image over: a UI frame must make none.
        SDL_SysWMinfo info;
        // SDL_GetWindowWMInfo requires the caller to fill in the version first. The subsystem is
        // checked next because the x11 member of the union is valid only for X11.
        SDL_VERSION(&info.version);
        ASSERT_TRUE(SDL_GetWindowWMInfo(FrameworkInternal::Get()->GetWindow(), &info)) << SDL_GetError();
        ASSERT_EQ(info.subsystem, SDL_SYSWM_X11);
        Display* display = info.info.x11.display;

        Frame(false); // the first frame may set the cursor up
        // XNextRequest gives the serial number the next request on this connection will get. If it
        // is the same after five frames, none was sent.
        const unsigned long before = XNextRequest(display);
        for (int frame = 0; frame < 5; ++frame)
            Frame(false);
        EXPECT_EQ(XNextRequest(display), before);
    }

    TEST_F(UIPlatformWindowTest, APressShorterThanAFrameIsHeldForThatFrame)
    {
        Frame(false);
        SDL_Event press      = OfType(SDL_MOUSEBUTTONDOWN);
        press.button.button  = SDL_BUTTON_RIGHT;
        press.button.state   = SDL_PRESSED;
        // Press and release both arrive before the next frame, so reading only the final button
        // state would miss the click.
        m_platform->ProcessEvent(&press);
        SDL_Event release    = press;
        release.type         = SDL_MOUSEBUTTONUP;
        release.button.state = SDL_RELEASED;
        m_platform->ProcessEvent(&release);

        Frame(false);
        // ImGui numbers the right button 1 and the left 0, unlike SDL. The press shows for exactly
        // one frame and is gone in the next.
        EXPECT_TRUE(ImGui::GetIO().MouseDown[1]);
        EXPECT_FALSE(ImGui::GetIO().MouseDown[0]);
        Frame(false);
        EXPECT_FALSE(ImGui::GetIO().MouseDown[1]);
        EXPECT_FLOAT_EQ(ImGui::GetIO().DisplaySize.x, static_cast<float>(kTestWidth));
    }

    TEST_F(UIPlatformWindowTest, WithoutCaptureRequestsNothingIsTaken)
    {
        // Two frames, as in the capture test, because requests show up one frame late. The letter
        // and the mouse button taken there have to pass here.
        Frame(false);
        Frame(false);
        EXPECT_FALSE(UIWantsKeyboardCapture());
        const SDL_Event letter = Key(SDLK_a);
        EXPECT_FALSE(m_platform->ProcessEvent(&letter));
        const SDL_Event click = OfType(SDL_MOUSEBUTTONDOWN);
        EXPECT_FALSE(m_platform->ProcessEvent(&click));
    }

    TEST(UIPlatformCapture, NoContextMeansNoCaptureRequest)
    {
        // The queries have to cope with no context at all. This also fails if an earlier test left
        // its context behind.
        ASSERT_EQ(ImGui::GetCurrentContext(), nullptr);
        EXPECT_FALSE(UIWantsKeyboardCapture());
        EXPECT_FALSE(UIWantsMouseCapture());
    }

} // namespace vessra
