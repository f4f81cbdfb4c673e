/*
 * Runs the UI backend without a renderer or a window: a test environment answers its queries from
 * a plain struct that the test edits. Creating a backend queues one font task; the test runs it,
 * marks the frame loop as running, and Ready then hands the texture over. Frames are driven by
 * calling Update with chosen key bits, and results are read from Dear ImGui's own state, the log
 * or the record of handed-over textures. The last tests check the frame rate and graph scale
 * arithmetic and the routing of SDL events, which need no backend.
 */
#include "core/ui_backend_imgui.h"

#include "config_test_support.h"

#include "core/input_manager.h"
#include "core/log.h"
#include "core/platform/ui_platform_sdl.h"
#include "core/ui_manager.h"

#include <SDL2/SDL.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <cfloat>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <condition_variable>
#include <string>
#include <thread>
#include <vector>

namespace vessra
{
    namespace
    {
        // Stands in for the font texture: the backend only passes the pointer on.
        alignas(std::max_align_t) unsigned char g_fakeTextureStorage[64];
        Texture* const kFakeFontTexture = reinterpret_cast<Texture*>(g_fakeTextureStorage);

        // What a test controls of the program around the backend. Tasks queue until the test
        // runs them, so the test decides when the font task runs relative to the frame loop.
        struct TestWorld
        {
            FrameworkConfig                    Config;
            bool                               Running = false;
            InputState                         Input;
            std::vector<UISection>             Sections;
            std::vector<std::function<void()>> Tasks;
            bool                               FontTextureFails = false;
            // Called from inside the font texture creation, on the thread that runs the task. A
            // test can use it to hold the task at that point.
            std::function<void()>              OnCreateFontTexture;
            uint32_t                           FontTexturesCreated = 0;
            std::vector<Texture*>              HandedOver;
            bool                               HandOverRefused = false; // the UI module says no

            void RunTasks()
            {
                // The queue is moved out before the loop, so a task that posts another one does
                // not change the vector being walked. The new task waits for the next RunTasks.
                auto tasks = std::move(Tasks);
                // A moved-from vector has no guaranteed contents, so it is emptied explicitly.
                Tasks.clear();
                for (auto& task : tasks)
                    task();
            }
        };

        class TestEnvironment final : public UIBackendEnvironment
        {
        public:
            // Keeps a reference, so the world must outlive the backend that owns this environment.
            // The fixture holds the world as a member, and tests keep backends in local variables.
            explicit TestEnvironment(TestWorld& world)
                : m_world(world)
            {
            }

            const FrameworkConfig&        GetConfig() const override { return m_world.Config; }
            bool                          IsRunning() const override { return m_world.Running; }
            const InputState*             GetInputState() const override { return &m_world.Input; }
            const std::vector<UISection>* GetUISections() const override { return &m_world.Sections; }
            void PostTask(std::function<void()> work) override { m_world.Tasks.push_back(std::move(work)); }

            Texture* CreateFontTexture(const uint8_t* pixels, uint32_t width, uint32_t height) override
            {
                EXPECT_NE(pixels, nullptr);
                EXPECT_GT(width, 0u);
                EXPECT_GT(height, 0u);
                if (m_world.OnCreateFontTexture)
                    m_world.OnCreateFontTexture();
                // Counts attempts, including those that return null. It comes after the hook, so a
                // task held in the hook has not been counted yet.
                ++m_world.FontTexturesCreated;
                return m_world.FontTextureFails ? nullptr : kFakeFontTexture;
            }

            bool HandOverFontTexture(Texture* fontTexture) override
            {
                // Recorded before the answer is given, so a refused offer shows up in the list as
                // well.
                m_world.HandedOver.push_back(fontTexture);
                return !m_world.HandOverRefused;
            }

        private:
            TestWorld& m_world;
        };

        class UIBackendTest : public testing::ConfigFolderTest
        {
        protected:
            void SetUp() override
            {
                ConfigFolderTest::SetUp();
                m_world.Config.DevelopmentMode = true; // no imgui.ini
            }

            std::unique_ptr<UIBackendInternal> MakeBackend()
            {
                return std::make_unique<UIBackendInternal>(std::make_unique<TestEnvironment>(m_world));
            }

            // A backend whose font is built and handed over, as in a running program.
            std::unique_ptr<UIBackendInternal> MakeReadyBackend()
            {
                // The order matters: creating the backend queues the font task, RunTasks builds
                // the font, and Ready can hand it over because Running is already true.
                auto backend   = MakeBackend();
                m_world.Running = true;
                m_world.RunTasks();
                EXPECT_TRUE(backend->Ready());
                return backend;
            }

            // Keys count as released for one Update and are cleared afterwards. Left set, F3 would
            // toggle its window again in the next frame.
            void Frame(UIBackendInternal& backend, uint64_t keysReleased = 0)
            {
                m_world.Input.KeysReleased = keysReleased;
                backend.Update(1.0 / 60.0);
                m_world.Input.KeysReleased = 0;
            }

            // Flushes first, so an error logged just before the call is found.
            static bool LoggedError(const std::wstring& text)
            {
                Log::Flush();
                std::vector<std::pair<LogLevel, std::wstring>> messages;
                Log::GetMessages(messages, static_cast<uint32_t>(LogLevel::Error));
                for (const auto& message : messages)
                {
                    if (message.second.find(text) != std::wstring::npos)
                        return true;
                }
                return false;
            }

            // Widened to 64 bits before the shift, because shifting a 32-bit one by 32 or more is
            // undefined.
            static uint64_t KeyBit(KeyboardInputs key) { return uint64_t(1) << key; }

            TestWorld m_world;
        };

        // Vertices of the last rendered frame.
        int TotalVertexCount()
        {
            // Dear ImGui returns null while no frame has been rendered, which counts as zero
            // vertices here.
            const ImDrawData* drawData = ImGui::GetDrawData();
            return drawData ? drawData->TotalVtxCount : 0;
        }
    } // namespace

    // Separates building the font from handing it over: the texture is created while the loop is
    // stopped, but passed on by the first Ready call after the loop has started.
    TEST_F(UIBackendTest, FontIsHandedOverOnlyOnceTheFrameLoopRunsAndNoThreadWaitsForIt)
    {
        auto backend = MakeBackend();
        ASSERT_NE(backend->GetContext(), nullptr);
        ASSERT_EQ(m_world.Tasks.size(), 1u);

        // The task finishes at once although the loop has not started (nothing spins).
        m_world.RunTasks();
        EXPECT_EQ(m_world.FontTexturesCreated, 1u);
        EXPECT_FALSE(backend->Ready());
        EXPECT_TRUE(m_world.HandedOver.empty());

        m_world.Running = true;
        EXPECT_TRUE(backend->Ready());
        // A second call must stay true without offering the texture again, hence the single entry
        // expected below.
        EXPECT_TRUE(backend->Ready());
        ASSERT_EQ(m_world.HandedOver.size(), 1u);
        EXPECT_EQ(m_world.HandedOver[0], kFakeFontTexture);
    }

    // The texture creation returns null. The backend must log an error, stay not ready even with
    // the loop running, and accept Update calls in that state.
    TEST_F(UIBackendTest, FailedFontTextureLeavesTheUIOffAndHandsNothingOver)
    {
        m_world.FontTextureFails = true;
        auto backend             = MakeBackend();
        m_world.Running          = true;
        m_world.RunTasks();

        EXPECT_TRUE(LoggedError(L"Could not create the font texture for UI"));
        for (int frame = 0; frame < 3; ++frame)
        {
            EXPECT_FALSE(backend->Ready());
            Frame(*backend); // draws nothing, does not crash
        }
        EXPECT_TRUE(m_world.HandedOver.empty());
    }

    // Here the texture exists but the handover returns false. The refusal has to be remembered:
    // three frames with two chances each to offer it again must leave one entry.
    TEST_F(UIBackendTest, AFontTheModuleRefusesKeepsTheUIOffForGood)
    {
        m_world.HandOverRefused = true;
        auto backend            = MakeBackend();
        m_world.Running         = true;
        m_world.RunTasks();

        for (int frame = 0; frame < 3; ++frame)
        {
            EXPECT_FALSE(backend->Ready());
            Frame(*backend); // builds no frame nobody would draw
        }
        EXPECT_EQ(m_world.HandedOver.size(), 1u) << "offered once, not every frame";
        // Dear ImGui raises this counter in NewFrame, so zero proves that Update did not even
        // begin a frame.
        EXPECT_EQ(ImGui::GetFrameCount(), 0);
    }

    // The queued task still exists after its backend is gone, so it has to notice this before it
    // touches the backend or creates a texture.
    TEST_F(UIBackendTest, FontTaskOutlivingItsBackendDoesNothing)
    {
        // Start-up failed or the window closed before the task ran: the backend is gone first.
        {
            auto backend = MakeBackend();
        }
        m_world.Running = true;
        m_world.RunTasks();
        EXPECT_EQ(m_world.FontTexturesCreated, 0u);
        EXPECT_TRUE(m_world.HandedOver.empty());
    }

    // Holds the font task inside the texture creation on a second thread and destroys the backend
    // meanwhile. The destructor has to block until the task is through, or the task would go on
    // with freed memory.
    TEST_F(UIBackendTest, DestroyingTheBackendWaitsForARunningFontTask)
    {
        std::mutex              mutex;
        std::condition_variable changed;
        bool                    taskInside = false;
        bool                    release    = false;
        m_world.OnCreateFontTexture = [&] {
            std::unique_lock<std::mutex> lock(mutex);
            taskInside = true;
            changed.notify_all();
            // Waiting gives up the mutex, so the test thread can take it to see taskInside and
            // later to set release.
            changed.wait(lock, [&] { return release; });
        };

        auto backend = MakeBackend();
        ASSERT_EQ(m_world.Tasks.size(), 1u);
        std::thread worker(m_world.Tasks[0]);
        {
            std::unique_lock<std::mutex> lock(mutex);
            // Destruction must not begin before the task is inside. An earlier start would test
            // the case of a task that comes too late instead.
            changed.wait(lock, [&] { return taskInside; });
        }

        auto destroyed = std::async(std::launch::async, [&] { backend.reset(); });
        // A timeout is the wanted result: after 100 ms the reset is still blocked, since the task
        // has not been released.
        EXPECT_EQ(destroyed.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout)
            << "the backend went away while its font task still used it";
        {
            std::lock_guard<std::mutex> lock(mutex);
            release = true;
        }
        changed.notify_all();
        destroyed.wait();
        worker.join();
        // Read after the join, so the worker's increment is complete. One shows that the task ran
        // to its end and was not abandoned.
        EXPECT_EQ(m_world.FontTexturesCreated, 1u);
    }

    // Follows the three windows through releases of F1 to F3. The main and performance windows
    // start shown and the log window starts hidden.
    TEST_F(UIBackendTest, FunctionKeysToggleTheirWindowsOnRelease)
    {
        auto backend = MakeReadyBackend();
        Frame(*backend);
        EXPECT_TRUE(backend->IsMainWindowShown());
        EXPECT_TRUE(backend->IsPerformanceWindowShown());
        EXPECT_FALSE(backend->IsLogWindowShown());
        ASSERT_NE(ImGui::FindWindowByName("Main Interface (F1 to toggle)"), nullptr);
        ASSERT_NE(ImGui::FindWindowByName("Performance (F2 to toggle)"), nullptr);
        // Dear ImGui knows a window from its first Begin on, so null proves that the log window
        // has not been built yet.
        EXPECT_EQ(ImGui::FindWindowByName("Output (F3 to toggle)"), nullptr);

        Frame(*backend, KeyBit(Key_F3));
        EXPECT_TRUE(backend->IsLogWindowShown());
        // The pointer can be kept across frames because Dear ImGui retains a window after it stops
        // being drawn. Its Active flag tells whether the latest frame built it.
        const ImGuiWindow* log = ImGui::FindWindowByName("Output (F3 to toggle)");
        ASSERT_NE(log, nullptr);
        EXPECT_TRUE(log->Active);

        Frame(*backend, KeyBit(Key_F3));
        EXPECT_FALSE(backend->IsLogWindowShown());
        EXPECT_FALSE(log->Active);

        // Held keys (down, not released) change nothing; F1 and F2 flip their own windows only.
        m_world.Input.KeysDown = KeyBit(Key_F1) | KeyBit(Key_F2) | KeyBit(Key_F3);
        Frame(*backend);
        EXPECT_TRUE(backend->IsMainWindowShown());
        EXPECT_TRUE(backend->IsPerformanceWindowShown());
        Frame(*backend, KeyBit(Key_F1) | KeyBit(Key_F2));
        EXPECT_FALSE(backend->IsMainWindowShown());
        EXPECT_FALSE(backend->IsPerformanceWindowShown());
        EXPECT_FALSE(backend->IsLogWindowShown());
        EXPECT_FALSE(ImGui::FindWindowByName("Main Interface (F1 to toggle)")->Active);
    }

    TEST_F(UIBackendTest, TextLabelsAreDrawnAsPlainText)
    {
        // Drawn as a format, "%s%n" would read and write through garbage and "%%" would shrink
        // to one glyph; as plain text the label has as many glyphs as a same-length word.
        const std::string label = "50% done %s%n%d%%";
        std::string       plain = label;
        // Spaces are kept because Dear ImGui draws no quad for them. The label has 17 characters,
        // 15 of them visible, and at four vertices per glyph its text takes 60 in both versions.
        for (char& c : plain)
            c = (c == ' ') ? ' ' : 'x';

        // Makes a new backend for each text, so both counts come from a first frame with the same
        // window state. The count is taken before the backend goes out of scope.
        auto drawnVertices = [this](const std::string& text) {
            m_world.Sections.clear();
            UISection section("Labels", UISectionType::Sample);
            section.SectionElements.emplace_back(UIElementType::Text, text);
            m_world.Sections.push_back(section);
            auto backend = MakeReadyBackend();
            Frame(*backend);
            return TotalVertexCount();
        };

        const int labelVertices = drawnVertices(label);
        const int plainVertices = drawnVertices(plain);
        EXPECT_GT(labelVertices, 0);
        // Read as a format, "%%" alone would already cost one glyph, four vertices, and break the
        // equality.
        EXPECT_EQ(labelVertices, plainVertices);
    }

    // Puts working controls, a separator and two element types without a drawing routine into one
    // section. The two must be reported in the log and must not keep the rest from being drawn.
    TEST_F(UIBackendTest, EveryElementKindDrawsIncludingUnboundedAndDisabledOnes)
    {
        bool                     check         = true;
        bool                     disabled      = false;
        int32_t                  choice        = 1;
        int32_t                  count         = 3;
        float                    unbounded     = 2.0f;
        std::vector<std::string> options       = { "One", "Two%s" };
        UISection                section("Controls", UISectionType::Framework);
        section.RegisterCheckBoxElement("Check", &check);
        section.RegisterComboElement("Choice", &choice, &options, {}, &disabled, true);
        section.RegisterIntSliderElement("Count", &count, 0, 10);
        // Made without a maximum: the largest float, a range Dear ImGui's slider would abort on.
        section.RegisterFloatSliderElement("Unbounded", &unbounded, 0.0f, FLT_MAX, {}, &disabled);
        section.SectionElements.emplace_back(UIElementType::Separator);
        // The casts select type values by number: 3 leads to the "Not yet implemented" error and 9
        // to the "Unsupported" one.
        section.SectionElements.emplace_back(static_cast<UIElementType>(3), "Declared only");
        section.SectionElements.emplace_back(static_cast<UIElementType>(9), "Unknown");
        m_world.Sections.push_back(section);
        m_world.Sections.push_back(section); // same labels twice: ids stay apart

        auto backend = MakeReadyBackend();
        Frame(*backend);
        Frame(*backend);
        EXPECT_GT(TotalVertexCount(), 0);
        EXPECT_TRUE(LoggedError(L"Not yet implemented! Add support to ImGuiBackendCommon::BuildGeneralTab()"));
        EXPECT_TRUE(LoggedError(L"Unsupported UIElement type encountered."));
        // No input was given, so drawing the controls twice must not have changed the values
        // behind them. For the slider this also means that its reduced range does not alter the
        // value.
        EXPECT_EQ(check, true);
        EXPECT_EQ(choice, 1);
        EXPECT_EQ(unbounded, 2.0f);
    }

    // Frame times are in nanoseconds. Zero and negative times give 0 instead of a division by zero
    // or a negative rate.
    TEST(UIBackendPerformance, FrameRateGuardsAZeroFrameTime)
    {
        EXPECT_EQ(UIBackendInternal::FramesPerSecond(0.0f), 0);
        EXPECT_EQ(UIBackendInternal::FramesPerSecond(-1.0f), 0);
        // 1e9 / 16666667 is 59.9999988, which is cut to 59 and not rounded to 60.
        EXPECT_EQ(UIBackendInternal::FramesPerSecond(16666667.0f), 59);
        // The quotient is 1e39, far beyond a 32-bit integer, where a plain conversion would be
        // undefined. The result is capped instead.
        EXPECT_EQ(UIBackendInternal::FramesPerSecond(1.0e-30f), INT32_MAX);
    }

    // The expected maximum is the frame time of one step beyond the first step that exceeds the
    // input: 5 ms passes 8.3 ms and ends at 1e9 / 90, about 11.1 ms.
    TEST(UIBackendPerformance, GraphScaleIsTheStepAboveTheLargestFrameTime)
    {
        struct Case
        {
            float LargestFrameTime; // ns
            float ExpectedRate;     // frames per second of the scale maximum
        };
        const Case cases[] = {
            { 0.0f, 240.0f },           // below the first step (1.25 ms): the next one
            { 5.0e6f, 90.0f },          // first step above 5 ms is 120 fps (8.3 ms), then 90
            { 0.9e9f, 1.0f },           // the last step stays the last
            { 2.0e9f, 800.0f },         // above one second: the first step
        };
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.LargestFrameTime);
            EXPECT_FLOAT_EQ(UIBackendInternal::GraphScaleMaximum(c.LargestFrameTime), 1.0e9f / c.ExpectedRate);
        }
    }

    // Checks UIClaimsEvent with hand-made events, so no window is needed. True means that the UI
    // takes the event.
    TEST(UIEventRouting, KeysAndEventsTheFrameworkOwnsAreNeverTakenByTheUI)
    {
        auto key = [](SDL_Keycode sym, uint16_t mod = KMOD_NONE, uint32_t type = SDL_KEYDOWN) {
            // Zeroed first, because SDL_Event is a union and fields that a case does not set would
            // otherwise hold garbage.
            SDL_Event event      = {};
            event.type           = type;
            event.key.keysym.sym = sym;
            event.key.keysym.mod = mod;
            return event;
        };
        auto ofType = [](uint32_t type) {
            SDL_Event event = {};
            event.type      = type;
            return event;
        };

        // The two flags say what the UI asks for and Taken what it gets. They differ where the
        // framework keeps an event to itself.
        struct Case
        {
            const char* Name;
            SDL_Event   Event;
            bool        UIWantsKeyboard;
            bool        UIWantsMouse;
            bool        Taken;
        };
        // Mixed flags show which one counts: a letter is refused with the mouse flag alone, and
        // motion with the keyboard flag alone. Enter appears with and without Alt because only the
        // combination belongs to the framework. The wheel, window and quit events are refused
        // although both flags are set.
        const Case cases[] = {
            { "Escape while the UI has the keyboard", key(SDLK_ESCAPE), true, true, false },
            { "Alt+Enter while the UI has the keyboard", key(SDLK_RETURN, KMOD_LALT), true, true, false },
            { "keypad Alt+Enter", key(SDLK_KP_ENTER, KMOD_RALT), true, false, false },
            { "F1", key(SDLK_F1), true, false, false },
            { "F2 up", key(SDLK_F2, KMOD_NONE, SDL_KEYUP), true, false, false },
            { "F3", key(SDLK_F3), true, false, false },
            { "Enter without Alt typed into the UI", key(SDLK_RETURN), true, false, true },
            { "letter typed into the UI", key(SDLK_a), true, false, true },
            { "letter while the UI does not want keys", key(SDLK_a), false, true, false },
            { "text input into the UI", ofType(SDL_TEXTINPUT), true, false, true },
            { "wheel over the UI", ofType(SDL_MOUSEWHEEL), true, true, false },
            { "click on the UI", ofType(SDL_MOUSEBUTTONDOWN), false, true, true },
            { "motion beside the UI", ofType(SDL_MOUSEMOTION), true, false, false },
            { "window event", ofType(SDL_WINDOWEVENT), true, true, false },
            { "quit", ofType(SDL_QUIT), true, true, false },
        };
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.Name);
            EXPECT_EQ(UIClaimsEvent(c.Event, c.UIWantsKeyboard, c.UIWantsMouse), c.Taken);
        }
    }

} // namespace vessra
