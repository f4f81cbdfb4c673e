/*
 * Drives the framework through real SDL windows, headless loops and whole RunFramework runs, and
 * checks how the platform loop treats sizes, events, quit codes and benchmark reports. A fixture
 * builds a TestSample, the test hooks a per-frame action into it, and the loop calls back into the
 * sample; the action pushes SDL events or posts a quit, and the assertions then read the counts
 * and records the sample gathered. One framework instance may exist at a time, so a test with
 * several cases destroys its sample before building the next. Configuration, shaders, log and
 * reports use relative paths, so the test's folder has to be in place before the sample and
 * outlive it.
 */
#include "core/framework.h"
#include "core/log.h"
#include "core/render_module.h"
#include "core/render_module_factory.h"
#include "core/string_utils.h"
#include "core/platform/framework_internal.h"
#include "core/platform/message_box.h"
#include "core/platform/vulkan_surface.h"
#include "render/swap_chain.h"
#include "render/texture.h"
#include "core/tests/test_working_folder.h"

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <fstream>
#include <sstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace vessra
{
    namespace
    {
        constexpr uint32_t kTestWidth  = 800;
        constexpr uint32_t kTestHeight = 600;

        struct ResizeRecord
        {
            uint32_t Width;
            uint32_t Height;
            uint32_t FramesBefore; // frames run when the resize arrived
        };

        // A module that never finishes setting itself up.
        class NeverReadyModule final : public RenderModule
        {
        public:
            // Nothing beyond the base constructor runs here and no call reports the module as
            // ready, which is the state the benchmark test needs.
            NeverReadyModule()
                : RenderModule(L"NeverReadyModule")
            {
            }
            void Execute(double, CommandList*) override {}
        };

        // A sample that counts frames, records resizes and runs the test's action at each frame.
        class TestSample final : public Framework
        {
        public:
            using Framework::Framework;

            // Feeds the chosen code into start-up: 0 lets it go on, while -1 makes RunFramework
            // return -1 before the first frame.
            int32_t DoSampleInit() override { return InitResult; }

            // The flag is read when the framework calls this, so a test sets it before
            // RunFramework. The name in the entry has to equal the one given to
            // RegisterRenderModule below, as it is the only link between the two.
            void ParseSampleConfig() override
            {
                if (WithNeverReadyModule)
                    GetConfig()->RenderModules.push_back({ "NeverReadyModule", json() });
            }

            // Registered in each run, whether or not the flag is set. The configuration entry
            // above decides if the module takes part.
            void RegisterSampleModules() override { RegisterRenderModule<NeverReadyModule>("NeverReadyModule"); }

            int32_t InitResult           = 0;
            bool    WithNeverReadyModule = false;

            // The counter goes up before the action runs, so actions see frame numbers starting at
            // 1. An action that ends the loop at frame 3 therefore leaves Frames at 3.
            void DoSampleUpdates(double deltaTime) override
            {
                DeltaTimes.push_back(deltaTime);
                ++Frames;
                if (OnFrame)
                    OnFrame(Frames);
            }

            // Frames holds the number of updates already started, so a resize applied between the
            // second and third frame is recorded with FramesBefore 2.
            void DoSampleResize(const ResolutionInfo& resInfo) override
            {
                Resizes.push_back({ resInfo.DisplayWidth, resInfo.DisplayHeight, Frames.load() });
            }

            // Atomic because the minimised-window test reads it from a second thread while the
            // loop may be counting. The vectors below have no such protection and are for the
            // loop's thread, or for reading after the loop has ended.
            std::atomic<uint32_t>          Frames = 0;
            std::vector<double>            DeltaTimes;
            std::function<void(uint32_t)>  OnFrame;
            std::vector<ResizeRecord>      Resizes;
        };

        // SDL_PushEvent returns 1 when the event was queued, 0 when a filter dropped it and a
        // negative value on error, so only 1 passes. A failed ASSERT leaves just this helper; the
        // caller carries on with the failure recorded.
        void PushEvent(SDL_Event event)
        {
            ASSERT_EQ(SDL_PushEvent(&event), 1) << SDL_GetError();
        }

        // Fills in the key code and modifiers only. The scancode and window ID stay zero, so code
        // under test has to recognise the key by keysym.sym and keysym.mod.
        SDL_Event KeyDown(SDL_Keycode key, uint16_t modifiers = KMOD_NONE)
        {
            SDL_Event event = {};
            event.type           = SDL_KEYDOWN;
            event.key.state      = SDL_PRESSED;
            event.key.keysym.sym = key;
            event.key.keysym.mod = modifiers;
            return event;
        }

        // The payload fields data1 and data2 stay zero, so this suits events that carry no values,
        // such as close, minimised and restored, but not a size change.
        SDL_Event WindowEvent(SDL_Window* window, SDL_WindowEventID id)
        {
            SDL_Event event = {};
            event.type            = SDL_WINDOWEVENT;
            event.window.windowID = SDL_GetWindowID(window);
            event.window.event    = static_cast<uint8_t>(id);
            return event;
        }

        // Runs each test in its own folder (the framework writes its log to the working folder)
        // and with critical errors kept off the screen.
        class PlatformTest : public ::testing::Test
        {
        protected:
            void SetUp() override
            {
                // The final 0 keeps a CI value that is already set. With CI present,
                // ShowMessageBox writes to stderr and returns instead of waiting for someone to
                // press a button.
                setenv("CI", "1", 0);
                m_folder.emplace("vessra_platform");
            }

            void TearDown() override
            {
                // The sample has to go before the folder, because its log file lives there.
                m_sample.reset();
                m_folder.reset();
            }

            // Prepares the folder, builds the sample and returns the result of Init: 0 on success,
            // -1 when no window could be made. Tests that expect a failure, or that want to stop
            // on one, call this directly instead of Start.
            int32_t Construct(bool headless, uint32_t width, uint32_t height)
            {
                // The framework always appends its UI, FPS-limiter and swap-chain modules, which
                // draw into the main colour target.
                if (!std::filesystem::exists("Shaders")) // a test may construct twice
                    std::filesystem::create_directory_symlink(VESSRA_SHADERS_DIR, "Shaders");
                std::filesystem::create_directories("configs");
                // The temporary stream is closed at the end of the statement, so the file is
                // complete before ParseConfigFile reads it.
                std::ofstream("configs/platformtest.json")
                    << R"({ "Vessra": { "RenderResources": { "HDR11Color": { "Format": "RGBA16_FLOAT", "AllowUAV": true } } } })";

                m_platformParams.Headless = headless;
                m_params.Name = L"Platform Test";
                m_params.InstanceParams = &m_platformParams;
                // The new sample is constructed before the assignment releases the old one. A test
                // that constructs twice has to reset m_sample first, or two instances would exist
                // for a moment and the second constructor would throw.
                m_sample = std::make_unique<TestSample>(&m_params);
                m_sample->ParseConfigFile(L"configs/platformtest.json");
                // Set after the file is parsed and before Init, so the size asked for by the test
                // is the one the window is created with.
                GetConfig()->Width  = width;
                GetConfig()->Height = height;
                return m_sample->Init();
            }

            // Builds the sample and runs Init; the platform object is then ready to Run.
            FrameworkInternal* Start(bool headless, uint32_t width = kTestWidth, uint32_t height = kTestHeight)
            {
                // ASSERT cannot be used in a function that returns a value, so a failed start is
                // recorded here and the test still receives the pointer, which may then be null.
                EXPECT_EQ(Construct(headless, width, height), 0);
                FrameworkInternal* platform = FrameworkInternal::Get();
                EXPECT_NE(platform, nullptr);
                return platform;
            }

            // Quits the loop when a test runs away, so a fault fails the test instead of hanging.
            void GuardFrames(uint32_t limit)
            {
                // The action is copied into the wrapper below, so OnFrame has to be set before
                // this call. Assigning OnFrame afterwards replaces the wrapper and removes the
                // guard.
                auto action = m_sample->OnFrame;
                m_sample->OnFrame = [this, action, limit](uint32_t frame) {
                    if (action)
                        action(frame);
                    // The code -100 differs from every result the tests expect of Run, so a loop
                    // stopped by the guard fails the test's check of the return value.
                    if (frame == limit)
                        FrameworkInternal::Get()->PostQuit(-100);
                };
            }

            // m_params points at m_platformParams and the sample is built from the address of
            // m_params, so both are declared before m_sample and are destroyed after it.
            FrameworkInitParamsInternal m_platformParams;
            FrameworkInitParams         m_params;
            std::unique_ptr<TestSample> m_sample;
            // Declared last, so it would be destroyed first if left to the destructor; TearDown
            // resets the sample and then the folder to get the opposite order.
            std::optional<test::TestWorkingFolder> m_folder;
        };

        constexpr uint32_t kFrameLimit = 1000;

        // The whole program through RunFramework, in the test's folder: the framework's own
        // configuration file, the shaders, a benchmark on the command line.
        class RunFrameworkTest : public PlatformTest
        {
        protected:
            // The base SetUp comes first, so that the link and the configuration land in the
            // test's own folder. The sample is only constructed here, not initialised:
            // RunFramework does that, which leaves a test time to set InitResult,
            // WithNeverReadyModule or OnFrame.
            void SetUp() override
            {
                PlatformTest::SetUp();
                std::filesystem::create_directory_symlink(VESSRA_SHADERS_DIR, "Shaders");
                std::filesystem::create_directories("configs");
                std::ofstream("configs/vessraconfig.json")
                    << R"({ "Vessra": { "RenderResources": { "HDR11Color": { "Format": "RGBA16_FLOAT", "AllowUAV": true } } } })";
                m_params.Name           = L"Run Test";
                // A benchmark turns on the GPU frame limiter, whose busy pass is 32768 work groups
                // every frame. Lavapipe allocates a 4 KiB-aligned block for each group it runs;
                // AddressSanitizer keeps freed blocks in quarantine at about 8 KiB each but counts
                // only their few requested bytes, so a sanitized run keeps ~270 MB per frame and
                // dozens of frames exhaust the machine. The CPU limiter, given last, takes its place:
                // these tests are about the benchmark, not the limiter's method.
                m_params.CmdLine        = L"-resolution 640 480 -benchmark duration=5 json -cpulimiter 240";
                m_params.InstanceParams = &m_platformParams;
                m_sample                = std::make_unique<TestSample>(&m_params);
                // No action is set yet, so the wrapper holds the guard alone.
                GuardFrames(kFrameLimit);
            }

            // Whether a report was written; takes it away for the next run.
            static bool TakeReport()
            {
                bool found = false;
                for (const auto& entry : std::filesystem::directory_iterator("."))
                {
                    // With a start position of 0, rfind can match only at the beginning, which
                    // makes this a prefix test. The prefix starts with the name given in
                    // m_params.Name, so the two have to change together.
                    if (entry.path().filename().string().rfind("Run Test-perf", 0) == 0)
                    {
                        found = true;
                        std::filesystem::remove(entry.path());
                    }
                }
                return found;
            }

            // The log file, once the framework is gone and its logger has stopped.
            static std::string LogText()
            {
                // A missing file gives an empty string rather than an error. A check that some
                // text is absent would then pass by itself, so the tests pair it with a check that
                // other text is present.
                std::ifstream     in("Vessra.log");
                std::stringstream text;
                text << in.rdbuf();
                return text.str();
            }
        };
    } // namespace

    TEST_F(PlatformTest, InitCreatesTheConfiguredHiddenWindowAndNamesTheApp)
    {
        FrameworkInternal* platform = Start(false);
        SDL_Window* window = platform->GetWindow();
        ASSERT_NE(window, nullptr);

        int width = 0, height = 0;
        SDL_GetWindowSize(window, &width, &height);
        EXPECT_EQ(width, static_cast<int>(kTestWidth));
        EXPECT_EQ(height, static_cast<int>(kTestHeight));
        EXPECT_STREQ(SDL_GetWindowTitle(window), "Platform Test");
        // Init alone leaves the window hidden. A test that draws without entering Run has to show
        // it itself, as the swap-chain test below does.
        EXPECT_TRUE(SDL_GetWindowFlags(window) & SDL_WINDOW_HIDDEN);
        EXPECT_TRUE(SDL_GetWindowFlags(window) & SDL_WINDOW_VULKAN);
        // The fixture never sets AppID, so this value has to come from the framework.
        EXPECT_EQ(GetConfig()->AppID, L"vessra_platform_tests");
        EXPECT_EQ(m_sample->GetResolutionInfo().DisplayWidth, kTestWidth);
    }

    TEST_F(PlatformTest, WithoutADisplayInitFailsWithAMessage)
    {
        // Copied into a string because the pointer from getenv may not survive unsetenv. DISPLAY
        // is put back right after the attempt, before any assertion can leave the test, since
        // later tests in the same process need it.
        const std::string display = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
        unsetenv("DISPLAY");
        const int32_t result = Construct(false, kTestWidth, kTestHeight);
        if (!display.empty())
            setenv("DISPLAY", display.c_str(), 1);

        EXPECT_EQ(result, -1);
        Log::Flush();
        std::vector<std::pair<LogLevel, std::wstring>> errors;
        Log::GetMessages(errors, static_cast<uint32_t>(LogLevel::Error));
        // An ASSERT, because back() on an empty vector below would be undefined behaviour.
        ASSERT_FALSE(errors.empty());
        // Depending on the drivers SDL has, either video does not start or (on its offscreen
        // driver) the window cannot be created for Vulkan; both stop start-up with a message.
        const std::wstring& message = errors.back().second;
        EXPECT_TRUE(message.find(L"Could not start the window system") != std::wstring::npos
                    || message.find(L"Could not create the window") != std::wstring::npos)
            << WStringToString(message);
    }

    TEST_F(PlatformTest, WindowIsNeverSmallerThan640x480)
    {
        // Width and height are raised independently: 1000x300 keeps its width and becomes
        // 1000x480, 500x700 keeps its height and becomes 640x700. The last row is the limit
        // itself, which has to pass unchanged.
        const struct { uint32_t RequestW, RequestH; int ExpectedW, ExpectedH; } cases[] = {
            { 320, 200, 640, 480 },
            { 1000, 300, 1000, 480 },
            { 500, 700, 640, 700 },
            { 640, 480, 640, 480 },
        };

        // 400x300 is below the limit in both directions, so this covers the size at creation; the
        // table covers later changes to the existing window.
        FrameworkInternal* platform = Start(false, 400, 300);
        SDL_Window* window = platform->GetWindow();
        int width = 0, height = 0;
        SDL_GetWindowSize(window, &width, &height);
        EXPECT_EQ(width, 640);
        EXPECT_EQ(height, 480);

        // The framework follows the size the window got, so targets and swap chain agree.
        const ResolutionInfo& resolution = m_sample->GetResolutionInfo();
        EXPECT_EQ(resolution.DisplayWidth, 640u);
        EXPECT_EQ(resolution.DisplayHeight, 480u);
        EXPECT_EQ(resolution.RenderWidth, 640u);
        EXPECT_EQ(resolution.RenderHeight, 480u);
        ASSERT_NE(m_sample->GetRenderTexture(L"HDR11Color"), nullptr);
        EXPECT_EQ(m_sample->GetRenderTexture(L"HDR11Color")->GetDesc().Width, 640u);
        EXPECT_EQ(GetSwapChain()->GetBackBufferRT()->GetDesc().Width, 640u);
        Log::Flush();
        std::vector<std::pair<LogLevel, std::wstring>> warnings;
        Log::GetMessages(warnings, static_cast<uint32_t>(LogLevel::Warning));
        bool warned = false;
        // Other warnings may have been logged as well, so the whole list is searched and one match
        // is enough.
        for (const auto& warning : warnings)
            warned = warned || warning.second.find(L"The requested resolution 400x300 was raised to the window's size of 640x480") !=
                                   std::wstring::npos;
        EXPECT_TRUE(warned);

        for (const auto& c : cases)
        {
            SCOPED_TRACE(::testing::Message() << c.RequestW << " x " << c.RequestH);
            // No loop is running, so nothing handles resize events here: the minimum has to be
            // enforced by the window itself, and the size read back straight away already shows
            // it.
            SDL_SetWindowSize(window, static_cast<int>(c.RequestW), static_cast<int>(c.RequestH));
            SDL_GetWindowSize(window, &width, &height);
            EXPECT_EQ(width, c.ExpectedW);
            EXPECT_EQ(height, c.ExpectedH);
        }
    }

    TEST_F(PlatformTest, ASwapChainRebuiltAtAcquireTakesTargetsModulesAndSampleToItsSize)
    {
        FrameworkInternal* platform = Start(false);
        SDL_Window*        window   = platform->GetWindow();
        // The first frame is drawn at 800x600 on a visible window, so the change below meets a
        // swap chain that is already in use.
        SDL_ShowWindow(window);
        m_sample->RunFrame();

        // Resized behind the platform loop's back (its events are never handled here): only the
        // swap chain's acquisition notices, and the framework must follow the size it rebuilt at.
        SDL_SetWindowSize(window, 704, 512);
        // Moves what the window system has sent into SDL's queue without acting on it. The frames
        // that follow are run directly, not through Run, so the platform's own resize handling
        // stays out of the picture.
        SDL_PumpEvents();
        for (int frame = 0; frame < 10; ++frame)
            m_sample->RunFrame();

        const uint32_t swapWidth  = GetSwapChain()->GetBackBufferRT()->GetDesc().Width;
        const uint32_t swapHeight = GetSwapChain()->GetBackBufferRT()->GetDesc().Height;
        // The swap chain is first held to the exact new size. Without this, the comparisons below
        // would also pass if everything had stayed together at 800x600.
        ASSERT_EQ(swapWidth, 704u);
        ASSERT_EQ(swapHeight, 512u);
        EXPECT_EQ(m_sample->GetResolutionInfo().DisplayWidth, swapWidth);
        EXPECT_EQ(m_sample->GetResolutionInfo().DisplayHeight, swapHeight);
        EXPECT_EQ(m_sample->GetRenderTexture(L"HDR11Color")->GetDesc().Width, swapWidth);
        EXPECT_EQ(m_sample->GetRenderTexture(L"HDR11Color")->GetDesc().Height, swapHeight);
        ASSERT_FALSE(m_sample->Resizes.empty());
        EXPECT_EQ(m_sample->Resizes.back().Width, swapWidth);
        EXPECT_EQ(m_sample->Resizes.back().Height, swapHeight);

        // A rebuild that lands at the size the framework already has (a suboptimal acquisition
        // right after the platform's own resize) resizes nothing again.
        const size_t resizes = m_sample->Resizes.size();
        // Calls the same step directly with the current size; the number of recorded resizes has
        // to stay as it was.
        m_sample->FollowDisplaySize(swapWidth, swapHeight);
        EXPECT_EQ(m_sample->Resizes.size(), resizes);
    }

    TEST_F(PlatformTest, CloseRequestsEndTheLoopWithZeroAndNoFurtherFrame)
    {
        enum class Close { Escape, WindowClose, SystemQuit };
        for (Close kind : { Close::Escape, Close::WindowClose, Close::SystemQuit })
        {
            SCOPED_TRACE(static_cast<int>(kind));
            FrameworkInternal* platform = Start(false);
            SDL_Window* window = platform->GetWindow();
            m_sample->OnFrame = [&](uint32_t frame) {
                // The event is queued during the update of frame 3. That frame still completes,
                // and the loop has to act on the event before it starts frame 4, hence the count
                // of exactly 3 below.
                if (frame != 3)
                    return;
                SDL_Event quit = {};
                quit.type = SDL_QUIT;
                switch (kind)
                {
                case Close::Escape:        PushEvent(KeyDown(SDLK_ESCAPE)); break;
                case Close::WindowClose:   PushEvent(WindowEvent(window, SDL_WINDOWEVENT_CLOSE)); break;
                case Close::SystemQuit:    PushEvent(quit); break;
                }
            };
            GuardFrames(kFrameLimit);

            EXPECT_EQ(platform->Run(), 0);
            EXPECT_EQ(m_sample->Frames, 3u);
            // Ending the loop is not shutting down: Run returns while the sample is still
            // initialised.
            EXPECT_TRUE(m_sample->IsRunning());
            // The next pass calls Start again, which needs the previous instance gone.
            m_sample.reset();
        }
    }

    TEST_F(PlatformTest, SeveralResizesInOneFrameGiveOneResizeWithTheFinalSize)
    {
        FrameworkInternal* platform = Start(false);
        SDL_Window* window = platform->GetWindow();
        m_sample->OnFrame = [&](uint32_t frame) {
            if (frame == 2)
            {
                // All three sizes are set within one update, so the loop finds several size
                // changes waiting when it next handles events. Only 1000x720 may reach the sample;
                // 700x500 and 900x700 must leave no record.
                SDL_SetWindowSize(window, 700, 500);
                SDL_SetWindowSize(window, 900, 700);
                SDL_SetWindowSize(window, 1000, 720);
            }
            // Frames 3 to 6 give a wrongly repeated resize time to show up in the record before
            // the loop ends.
            if (frame == 6)
                platform->PostQuit(0);
        };
        GuardFrames(kFrameLimit);

        EXPECT_EQ(platform->Run(), 0);
        ASSERT_EQ(m_sample->Resizes.size(), 1u);
        EXPECT_EQ(m_sample->Resizes[0].Width, 1000u);
        EXPECT_EQ(m_sample->Resizes[0].Height, 720u);
        EXPECT_EQ(m_sample->Resizes[0].FramesBefore, 2u); // applied before the next frame
        EXPECT_EQ(m_sample->GetResolutionInfo().RenderWidth, 1000u);
        EXPECT_EQ(m_sample->GetResolutionInfo().DisplayHeight, 720u);
    }

    TEST_F(PlatformTest, MinimisedWindowRunsNoFrameAndRestoringTheSameSizeResizesNothing)
    {
        FrameworkInternal* platform = Start(false);
        SDL_Window* window = platform->GetWindow();
        std::thread restorer;
        // Starts at a value no run can reach, so the check for 2 fails if the second thread never
        // stored a count.
        std::atomic<uint32_t> framesWhileMinimised = UINT32_MAX;

        m_sample->OnFrame = [&](uint32_t frame) {
            if (frame == 2)
            {
                // While minimised the loop runs no frame and so no action either, which means the
                // event that ends this state has to come from another thread. SDL_PushEvent may be
                // called from any thread.
                PushEvent(WindowEvent(window, SDL_WINDOWEVENT_MINIMIZED));
                restorer = std::thread([&] {
                    // Long enough for a faulty loop to run many frames meanwhile.
                    std::this_thread::sleep_for(std::chrono::milliseconds(200));
                    // Read before the restore event is pushed, so frames run after the restore
                    // cannot be counted by mistake.
                    framesWhileMinimised = m_sample->Frames.load();
                    PushEvent(WindowEvent(window, SDL_WINDOWEVENT_RESTORED));
                });
            }
            if (frame == 4)
                platform->PostQuit(0);
        };
        GuardFrames(kFrameLimit);

        EXPECT_EQ(platform->Run(), 0);
        // The thread uses the test's local variables by reference, and destroying a joinable
        // std::thread ends the program, so it is joined before anything is checked.
        restorer.join();
        EXPECT_EQ(framesWhileMinimised.load(), 2u);
        // Two frames before the pause and two after it. The events are made up and the window's
        // size never changed, so no resize may be recorded.
        EXPECT_EQ(m_sample->Frames, 4u);
        EXPECT_TRUE(m_sample->Resizes.empty());
        EXPECT_FALSE(platform->IsMinimized());
    }

    TEST_F(PlatformTest, AltEnterTwiceReturnsToTheWindowedRectangle)
    {
        FrameworkInternal* platform = Start(false);
        SDL_Window* window = platform->GetWindow();

        SDL_Rect display = {};
        ASSERT_EQ(SDL_GetDisplayBounds(0, &display), 0) << SDL_GetError();

        SDL_Rect before = {}, fullscreen = {}, after = {};
        // Both flags start at the opposite of what is expected, so a step that never ran fails the
        // checks instead of passing them.
        bool borderlessInFullscreen = false, borderlessAfter = true;
        m_sample->OnFrame = [&](uint32_t frame) {
            switch (frame)
            {
            case 2:
                SDL_GetWindowPosition(window, &before.x, &before.y);
                SDL_GetWindowSize(window, &before.w, &before.h);
                // The toggle is handled after this frame, and the result is measured two frames
                // later, at frame 4. The first toggle uses the left Alt key and the way back uses
                // the right one, so both modifiers are covered.
                PushEvent(KeyDown(SDLK_RETURN, KMOD_LALT));
                break;
            case 4:
                SDL_GetWindowPosition(window, &fullscreen.x, &fullscreen.y);
                SDL_GetWindowSize(window, &fullscreen.w, &fullscreen.h);
                borderlessInFullscreen = SDL_GetWindowFlags(window) & SDL_WINDOW_BORDERLESS;
                EXPECT_TRUE(platform->IsFullscreen());
                PushEvent(KeyDown(SDLK_RETURN, KMOD_RALT));
                break;
            case 6:
                SDL_GetWindowPosition(window, &after.x, &after.y);
                SDL_GetWindowSize(window, &after.w, &after.h);
                borderlessAfter = SDL_GetWindowFlags(window) & SDL_WINDOW_BORDERLESS;
                EXPECT_FALSE(platform->IsFullscreen());
                platform->PostQuit(0);
                break;
            default:
                break;
            }
        };
        GuardFrames(kFrameLimit);

        EXPECT_EQ(platform->Run(), 0);

        // Full screen covers the whole display without borders (Xvfb has no window manager to
        // interfere).
        EXPECT_TRUE(borderlessInFullscreen);
        EXPECT_EQ(fullscreen.x, display.x);
        EXPECT_EQ(fullscreen.y, display.y);
        EXPECT_EQ(fullscreen.w, display.w);
        EXPECT_EQ(fullscreen.h, display.h);

        EXPECT_FALSE(borderlessAfter);
        EXPECT_EQ(after.x, before.x);
        EXPECT_EQ(after.y, before.y);
        EXPECT_EQ(after.w, before.w);
        EXPECT_EQ(after.h, before.h);

        // Each toggle applied its new size to the framework once.
        ASSERT_GE(m_sample->Resizes.size(), 2u);
        EXPECT_EQ(m_sample->Resizes.front().Width, static_cast<uint32_t>(display.w));
        EXPECT_EQ(m_sample->Resizes.back().Width, static_cast<uint32_t>(before.w));
        EXPECT_EQ(m_sample->Resizes.back().Height, static_cast<uint32_t>(before.h));
    }

    TEST_F(PlatformTest, EnterWithoutAltDoesNotToggle)
    {
        FrameworkInternal* platform = Start(false);
        m_sample->OnFrame = [&](uint32_t frame) {
            // The same key as in the test above, but without a modifier. Quitting at frame 4
            // leaves time for a wrong toggle to take effect.
            if (frame == 2)
                PushEvent(KeyDown(SDLK_RETURN));
            if (frame == 4)
                platform->PostQuit(0);
        };
        GuardFrames(kFrameLimit);
        EXPECT_EQ(platform->Run(), 0);
        EXPECT_FALSE(platform->IsFullscreen());
        EXPECT_TRUE(m_sample->Resizes.empty());
    }

    TEST_F(PlatformTest, HeadlessLoopRunsFramesWithoutAWindowAndEndsWithThePostedCode)
    {
        FrameworkInternal* platform = Start(true);
        EXPECT_EQ(platform->GetWindow(), nullptr);
        EXPECT_TRUE(GetSurfaceInstanceExtensions().empty());
        // With no window there is nothing to make a surface from, so the call has to fail before
        // it uses the null instance or writes through the null pointer.
        EXPECT_NE(CreateWindowSurface(VK_NULL_HANDLE, nullptr), VK_SUCCESS);

        m_sample->OnFrame = [&](uint32_t frame) {
            // A code other than 0 shows that Run hands back the posted value and not a fixed
            // success.
            if (frame == 5)
                platform->PostQuit(3);
        };
        GuardFrames(kFrameLimit);
        EXPECT_EQ(platform->Run(), 3);
        EXPECT_EQ(m_sample->Frames, 5u);
        EXPECT_TRUE(m_sample->IsRunning());
    }

    TEST_F(PlatformTest, AFixedTimeStepGivesEveryFrameTheSameStepHoweverLongItTook)
    {
        for (const bool headless : { true, false })
        {
            SCOPED_TRACE(headless ? "headless" : "window");
            ASSERT_EQ(Construct(headless, kTestWidth, kTestHeight), 0);
            // Set after Init and before Run, so it is in force for the whole loop.
            GetConfig()->FixedTimeStep = 1.0 / 60.0;
            FrameworkInternal* platform = FrameworkInternal::Get();
            // Slow and fast frames alike: the wall clock would hand out 50 ms, then almost nothing.
            m_sample->OnFrame = [&](uint32_t frame) {
                // Frames 2, 4 and 6 take at least 50 ms and the others almost none, so steps taken
                // from the clock would differ clearly.
                if (frame % 2 == 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                if (frame == 6)
                    platform->PostQuit(0);
            };
            GuardFrames(kFrameLimit);
            EXPECT_EQ(platform->Run(), 0);
            // The size is asserted before the entries are indexed. The comparison is exact rather
            // than within a tolerance, because the configured step has to reach the sample
            // unchanged.
            ASSERT_EQ(m_sample->DeltaTimes.size(), 6u);
            // The first frame's step is taken before any frame ran.
            for (size_t i = 1; i < m_sample->DeltaTimes.size(); ++i)
                EXPECT_EQ(m_sample->DeltaTimes[i], 1.0 / 60.0) << "frame " << i;
            m_sample.reset();
        }
    }

    TEST_F(PlatformTest, PostQuitFromAnotherThreadEndsTheLoop)
    {
        FrameworkInternal* platform = Start(false);
        std::thread poster;
        m_sample->OnFrame = [&](uint32_t frame) {
            // The thread copies the platform pointer and posts while the loop is running. When the
            // request is noticed depends on timing, so the test checks only that the loop ended
            // before the guard's limit, not at a certain frame.
            if (frame == 1)
                poster = std::thread([platform] { platform->PostQuit(0); });
        };
        GuardFrames(kFrameLimit);
        EXPECT_EQ(platform->Run(), 0);
        poster.join();
        EXPECT_LT(m_sample->Frames, kFrameLimit);
    }

    TEST_F(PlatformTest, WindowSurfaceIsCreatedOnAnInstanceWithTheReportedExtensions)
    {
        Start(false);
        // The instance below is the test's own. It enables exactly the reported extensions, so
        // creating the surface shows that the list is sufficient.
        const std::vector<const char*> extensions = GetSurfaceInstanceExtensions();
        ASSERT_FALSE(extensions.empty());
        bool hasSurface = false;
        for (const char* name : extensions)
            hasSurface = hasSurface || std::string(name) == VK_KHR_SURFACE_EXTENSION_NAME;
        EXPECT_TRUE(hasSurface);

        VkApplicationInfo appInfo = {};
        appInfo.sType      = VK_STRUCTURE_TYPE_APPLICATION_INFO;
        appInfo.apiVersion = VK_API_VERSION_1_2;
        VkInstanceCreateInfo createInfo = {};
        createInfo.sType                   = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
        createInfo.pApplicationInfo        = &appInfo;
        createInfo.enabledExtensionCount   = static_cast<uint32_t>(extensions.size());
        createInfo.ppEnabledExtensionNames = extensions.data();
        VkInstance instance = VK_NULL_HANDLE;
        ASSERT_EQ(vkCreateInstance(&createInfo, nullptr, &instance), VK_SUCCESS);

        VkSurfaceKHR surface = VK_NULL_HANDLE;
        EXPECT_EQ(CreateWindowSurface(instance, &surface), VK_SUCCESS);
        EXPECT_NE(surface, VK_NULL_HANDLE);
        // Vulkan requires a surface to be destroyed before the instance it was created from.
        if (surface != VK_NULL_HANDLE)
            vkDestroySurfaceKHR(instance, surface, nullptr);
        vkDestroyInstance(instance, nullptr);
    }

    TEST(MessageBoxTest, UnattendedRunWritesToStderrAndReturnsAtOnce)
    {
        setenv("CI", "1", 0);
        EXPECT_FALSE(IsInteractiveRun());

        ::testing::internal::CaptureStderr();
        // The accented letter has to come out as the UTF-8 bytes C3 A9, which checks the
        // conversion from wide text. The percent sign has to come out unchanged, which it might
        // not if the message were used as a format string.
        ShowMessageBox(L"Critical Error", L"Something broke: \u00e9 100%");
        const std::string output = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(output, "Critical Error: Something broke: \xc3\xa9 100%\n");
    }

} // namespace vessra

namespace vessra
{
    TEST_F(RunFrameworkTest, ASampleInitFailureEndsTheRunWithNoFrameAndNoReport)
    {
        m_sample->InitResult = -1;
        EXPECT_EQ(RunFramework(m_sample.get()), -1);
        EXPECT_EQ(m_sample->Frames, 0u);
        EXPECT_FALSE(m_sample->IsRunning());

        // The log is complete only once the framework is gone, so the sample is destroyed before
        // LogText is called.
        m_sample.reset();
        EXPECT_EQ(GetFramework(), nullptr) << "no dangling instance after destruction";
        EXPECT_FALSE(TakeReport());
        const std::string log = LogText();
        // Finding this line proves that the log was written and read, which gives meaning to the
        // absence checked next.
        EXPECT_NE(log.find("Initializing sample."), std::string::npos) << log;
        EXPECT_EQ(log.find("Shutting down sample."), std::string::npos) << "Shutdown must not run: " << log;
    }

    TEST_F(RunFrameworkTest, TheBenchmarkWaitsForEveryModuleAndAnEarlyCloseWritesNoReport)
    {
        struct Case
        {
            const char* Name;
            bool        NeverReady;
            bool        Report;
        };
        for (const Case c : { Case{ "all modules ready", false, true }, Case{ "one module never ready", true, false } })
        {
            SCOPED_TRACE(c.Name);
            // The first case uses the sample built by SetUp; the second needs a new one, because
            // the first was destroyed at the end of its pass.
            if (!m_sample)
            {
                m_sample = std::make_unique<TestSample>(&m_params);
                GuardFrames(kFrameLimit);
            }
            m_sample->WithNeverReadyModule = c.NeverReady;
            // The benchmark ends the run itself; without it the window is closed at frame 60.
            m_sample->OnFrame = [](uint32_t frame) {
                // This action replaces the guarded one, so the quit at frame 60 is also what stops
                // a run whose benchmark never ends.
                if (frame == 60)
                    FrameworkInternal::Get()->PostQuit(0);
            };
            EXPECT_EQ(RunFramework(m_sample.get()), 0);
            if (c.Report)
                EXPECT_LT(m_sample->Frames, 60u);
            else
                EXPECT_EQ(m_sample->Frames, 60u);
            // Destroyed before the report and the log are looked at, and before the next case
            // constructs its sample.
            m_sample.reset();

            EXPECT_EQ(TakeReport(), c.Report);
            const std::string log = LogText();
            EXPECT_EQ(log.find("All modules ready, commencing benchmark.") != std::string::npos, c.Report) << log;
            EXPECT_EQ(log.find("no benchmark report was written") != std::string::npos, !c.Report) << log;
            // Removed so that the next case searches only its own messages; TakeReport has already
            // removed the report.
            std::filesystem::remove("Vessra.log");
        }
    }

    TEST_F(RunFrameworkTest, ANullFrameworkEndsAtOnceWithOne)
    {
        // The sample from SetUp is the registered instance, so a null pointer does not match it.
        // The result is 1, different from the -1 of a failed start, and the existing sample runs
        // no frame.
        EXPECT_EQ(RunFramework(nullptr), 1);
        EXPECT_EQ(m_sample->Frames, 0u);
        Log::Flush();
        std::vector<std::pair<LogLevel, std::wstring>> errors;
        // The sample still exists here, so the messages are taken from the running log instead of
        // the file.
        Log::GetMessages(errors, static_cast<uint32_t>(LogLevel::Error));
        ASSERT_FALSE(errors.empty());
        EXPECT_NE(errors.back().second.find(L"Framework pointer and Framework instance don't match"), std::wstring::npos);
    }

    TEST_F(RunFrameworkTest, ASecondInstanceIsReportedAndTheFirstStaysTheInstance)
    {
        FrameworkInitParams second{ L"Second", L"", &m_platformParams };
        // The constructor throws an int, so no second object comes into being, and GetFramework
        // has to go on returning the first.
        EXPECT_THROW(TestSample{ &second }, int); // its logger cannot start beside the first one's
        EXPECT_EQ(GetFramework(), m_sample.get());

        Log::Flush();
        std::vector<std::pair<LogLevel, std::wstring>> errors;
        Log::GetMessages(errors, static_cast<uint32_t>(LogLevel::Error));
        ASSERT_FALSE(errors.empty());
        EXPECT_NE(errors.back().second.find(L"Multiple framework instances being created. Resources will leak."), std::wstring::npos);
    }

} // namespace vessra
