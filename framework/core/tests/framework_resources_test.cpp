// Render-target names and resize propagation without graphics: the main-thread checks on name
// searches, and a program without a window resizing or enabling upscaling.
#include "core/framework.h"
#include "core/log.h"
#include "core/platform/framework_internal.h"
#include "core/resource_resized_listener.h"

#include "test_working_folder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vessra
{
    namespace
    {
        // Runs without a window and records the sizes handed to the sample. The using-declaration
        // lets a test call SetRunningOnThisThread itself, and so switch the main-thread checks on
        // and off.
        class HeadlessFramework final : public Framework
        {
        public:
            HeadlessFramework()
                : Framework(&kParams)
            {
            }

            using Framework::SetRunningOnThisThread;

            void DoSampleResize(const ResolutionInfo& info) override { Resizes.push_back(info); }

            std::vector<ResolutionInfo> Resizes;

        private:
            // kParams stores the address of this object and the base class is given the address of
            // kParams, so both are static and outlive the framework.
            static inline FrameworkInitParamsInternal kHeadless{ true };
            static inline const FrameworkInitParams   kParams{ L"Resources Test", L"", &kHeadless };
        };

        class FrameworkResourcesTest : public ::testing::Test
        {
        protected:
            void SetUp() override
            {
                // The folder is in place before the framework starts; the config entries follow
                // once the framework exists.
                m_folder.emplace("vessra_fw_resources");
                m_framework = std::make_unique<HeadlessFramework>();
                FrameworkConfig* config                  = GetConfig();
                config->RenderResources[L"Color"]        = { ResourceFormat::RGBA16_FLOAT, false, false };
                config->RenderResourceMappings[L"Alias"] = L"Color";
            }

            void TearDown() override
            {
                // Reverse of SetUp: the framework goes while its folder still exists.
                m_framework.reset();
                m_folder.reset();
            }

            // Error lines logged since the last call.
            std::vector<std::wstring> NewErrors()
            {
                // Without the flush, a line logged just before could turn up in the next call and
                // be blamed on the wrong step.
                Log::Flush();
                std::vector<std::pair<LogLevel, std::wstring>> history;
                Log::GetMessages(history, static_cast<uint32_t>(LogLevel::Error));
                std::vector<std::wstring> fresh;
                // GetMessages fills in the whole history, so the count from the previous call
                // marks where the new lines begin: with 3 seen and 5 now, entries 3 and 4 are
                // returned. This relies on the history not shrinking during a test.
                for (size_t i = m_seenErrors; i < history.size(); ++i)
                    fresh.push_back(history[i].second);
                m_seenErrors = history.size();
                return fresh;
            }

            std::optional<test::TestWorkingFolder> m_folder;
            std::unique_ptr<HeadlessFramework>     m_framework;
            size_t                                 m_seenErrors = 0;
        };

        // Every line is a performance warning and one of them is this one.
        bool OnlyPerformanceWarningsWith(const std::vector<std::wstring>& lines, const std::wstring& text)
        {
            // Stays false for an empty list, so a search that logged nothing fails the check as
            // well.
            bool found = false;
            for (const std::wstring& line : lines)
            {
                if (line.find(L"Performance Warning:") == std::wstring::npos)
                    return false;
                found = found || line.find(text) != std::wstring::npos;
            }
            return found;
        }
    } // namespace

    TEST_F(FrameworkResourcesTest, NameSearchesWarnOnlyOnTheMainThreadWhileRunning)
    {
        // One search, run in three situations: before the program runs, on the running main
        // thread, and on a worker. Warning is the text expected in the second.
        struct Case
        {
            const char*           Name;
            std::function<void()> Search;
            const wchar_t*        Warning;
        };
        const wchar_t* const kFind    = L"Performance Warning: Using std::map::find on the main thread while app is running.";
        const wchar_t* const kEmplace = L"Performance Warning: Using std::map::emplace on the main thread while app is running.";
        // The lookups must also keep their result: Alias ends at Color, and the texture is null
        // because there is no pool. The last case parses the same definition on each run, so its
        // warning is expected even when Other is already in the map.
        const Case cases[] = {
            { "alias lookup", [] { EXPECT_STREQ(GetConfig()->GetAliasedResourceName(L"Alias"), L"Color"); }, kFind },
            { "render texture", [this] { EXPECT_EQ(m_framework->GetRenderTexture(L"Alias"), nullptr); }, kFind },
            { "alias validation", [] { GetConfig()->ResolveRenderResources(); }, kFind },
            { "reading RenderResources",
              [this] { m_framework->ParseConfigData(json::parse(R"({"RenderResources": {"Other": {"Format": "RGBA8_UNORM"}}})")); },
              kEmplace },
        };

        for (const Case& test : cases)
        {
            SCOPED_TRACE(test.Name);
            // Drops lines left by earlier steps, so the checks below see this case alone.
            NewErrors();

            m_framework->SetRunningOnThisThread(false);
            test.Search();
            EXPECT_TRUE(NewErrors().empty()) << "start-up searches are what names are for";

            m_framework->SetRunningOnThisThread(true);
            test.Search();
            EXPECT_TRUE(OnlyPerformanceWarningsWith(NewErrors(), test.Warning));

            // The mark belongs to the thread that set it: the main thread is still marked here,
            // yet the worker must log nothing. The join makes sure the search is over before the
            // log is read.
            std::thread worker(test.Search);
            worker.join();
            EXPECT_TRUE(NewErrors().empty()) << "a worker thread may search freely";
            m_framework->SetRunningOnThisThread(false);
        }
    }

    TEST_F(FrameworkResourcesTest, WithoutAWindowResizeAndUpscalingReachTheSample)
    {
        // No device and no pool: nothing to re-create, but the new sizes still reach the sample.
        m_framework->EnableUpscaling(true, [](uint32_t width, uint32_t height) {
            return ResolutionInfo{ width / 2, height / 2, width, height };
        });
        // EnableUpscaling resizes at once. ASSERT stops the test here on failure, since the next
        // lines read element 0.
        ASSERT_EQ(m_framework->Resizes.size(), 1u);
        // The framework starts at 1920 x 1080, so the function above gives 1920 / 2 = 960 for
        // rendering and leaves the display at 1920.
        EXPECT_EQ(m_framework->Resizes[0].RenderWidth, 960u);
        EXPECT_EQ(m_framework->Resizes[0].DisplayWidth, 1920u);

        m_framework->ResizeEvent();
        EXPECT_EQ(m_framework->Resizes.size(), 2u);
        EXPECT_EQ(m_framework->GetRenderTexture(L"Color"), nullptr);
    }

    namespace
    {
        // Runs action on its own thread; a lock-up fails the whole program instead of hanging it.
        void WithinSeconds(int seconds, const std::function<void()>& action)
        {
            // launch::async forces a real thread; a deferred task would not start until get, and
            // wait_for would not report it ready.
            auto done = std::async(std::launch::async, action);
            if (done.wait_for(std::chrono::seconds(seconds)) != std::future_status::ready)
            {
                // Returning or throwing is no way out: the destructor of a future from std::async
                // waits for its task, which would hang here too. _Exit ends the process without
                // running destructors.
                std::fprintf(stderr, "locked up: a listener changing the listeners while it is told\n");
                std::_Exit(1);
            }
            // Rethrows here whatever action threw on its thread.
            done.get();
        }

        // Told once: then leaves, and brings the next listener in.
        class HandOverListener final : public ResourceResizedListener
        {
        public:
            void OnResourceResized() override
            {
                ++Calls;
                Framework* framework = GetFramework();
                // Edits the listener list from inside the notification. A framework that held a
                // non-recursive lock during the call would lock up here.
                framework->RemoveResourceResizedListener(this);
                if (Next != nullptr)
                    framework->AddResourceResizedListener(Next);
            }
            // Not owned; null means leaving without a successor.
            ResourceResizedListener* Next  = nullptr;
            int                      Calls = 0;
        };

        class CountingListener final : public ResourceResizedListener
        {
        public:
            void OnResourceResized() override { ++Calls; }
            int  Calls = 0;
        };
    } // namespace

    TEST_F(FrameworkResourcesTest, ListenersMayChangeTheListenersWhileTheyAreTold)
    {
        CountingListener before, after, brought;
        HandOverListener leaving;
        leaving.Next = &brought;
        // The order matters: leaving sits in the middle, so its removal during a walk by index
        // would move after into its slot and the walk would step over it.
        for (ResourceResizedListener* listener : std::initializer_list<ResourceResizedListener*>{ &before, &leaving, &after })
            m_framework->AddResourceResizedListener(listener);

        WithinSeconds(10, [this] { m_framework->ResizeEvent(); });
        // Everyone present was told once; the one that left did not hide the one after it.
        EXPECT_EQ(before.Calls, 1);
        EXPECT_EQ(leaving.Calls, 1);
        EXPECT_EQ(after.Calls, 1);

        WithinSeconds(10, [this] { m_framework->ResizeEvent(); });
        EXPECT_EQ(before.Calls, 2);
        EXPECT_EQ(leaving.Calls, 1);
        EXPECT_EQ(after.Calls, 2);
        // Whether a listener added during a pass is told in that same pass is left open, so
        // brought may stand at 1 or 2.
        EXPECT_GE(brought.Calls, 1);
    }

} // namespace vessra
