/*
 * Runs a small framework through registration, creation, initialisation, execution and shutdown of
 * its render modules and component managers, without a graphics device. The test modules and
 * managers append each call to one shared event list, and the tests compare that list with the
 * expected order. Modules have to be registered before the configuration can name them, created
 * before they can be looked up or initialised, and marked ready before they run. Failures that
 * must stop the program show up as a thrown int together with a fatal log message. The last tests
 * cover the font hand-over, benchmark reports and screenshot paths.
 */
#include "core/framework.h"
#include "core/log.h"
#include "core/render_module_factory.h"
#include "core/render_module_registry.h"
#include "core/ui_backend_environment.h"

#include "scene/component.h"
#include "test_working_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace vessra
{
    namespace
    {
        // What the test modules and managers saw, in order.
        std::vector<std::wstring> g_events;

        // Each name makes a separate type, which the registration by type needs. The name given to
        // the base class is independent of the key a factory is registered under, so the two can
        // be made to disagree.
        template<const wchar_t* Name>
        class TestModule final : public RenderModule
        {
        public:
            TestModule()
                : RenderModule(Name)
            {
            }
            void Init(const json& options) override
            {
                // The suffix shows whether the entry's options arrived; a null value means that it
                // had none. Init does not mark the module ready, so tests do that themselves.
                g_events.push_back(std::wstring(L"init ") + Name + (options.is_null() ? L"" : L" with options"));
            }
            void Execute(double, CommandList*) override { g_events.push_back(std::wstring(L"execute ") + Name); }
        };

        constexpr wchar_t kModuleA[]   = L"FwTestModuleA";
        constexpr wchar_t kModuleB[]   = L"FwTestModuleB";
        constexpr wchar_t kOtherName[] = L"SomethingElse";
        using ModuleA   = TestModule<kModuleA>;
        using ModuleB   = TestModule<kModuleB>;
        using Misnamed  = TestModule<kOtherName>;

        // Records its calls and its own destruction, which lets a test see both when a manager is
        // shut down and when it is freed.
        template<const wchar_t* Type>
        class TestComponentMgr final : public ComponentMgr
        {
        public:
            ~TestComponentMgr() override { g_events.push_back(std::wstring(L"delete ") + Type); }
            std::unique_ptr<Component> SpawnComponent(Entity*, ComponentData*) override { return nullptr; }
            const wchar_t* GetComponentType() const override { return Type; }
            void Initialize() override { g_events.push_back(std::wstring(L"initialize ") + Type); }
            void Shutdown() override { g_events.push_back(std::wstring(L"shutdown ") + Type); }
            void UpdateComponents(double) override { g_events.push_back(std::wstring(L"update ") + Type); }
        };

        // A sample's own component types; the framework registers the scene's five itself.
        constexpr wchar_t kCamera[]    = L"FwTestCameraComponent";
        // Sorts before the camera type although it is registered after it, so order by name and
        // order of registration can be told apart.
        constexpr wchar_t kAnimation[] = L"FwTestAnimationComponent";

        // The using declarations make these steps callable from the tests, which can then run them
        // one at a time and check the state in between.
        class TestFramework final : public Framework
        {
        public:
            TestFramework()
                : Framework(&kParams)
            {
            }

            using Framework::CreateRenderModules;
            using Framework::DestroyRenderModules;
            using Framework::ExecuteRenderModules;
            using Framework::InitRenderModules;
            using Framework::RegisterFrameworkModules;
            using Framework::ShutdownComponentManagers;
            using Framework::UpdateComponentManagers;
            using Framework::WriteBenchmarkReport;
            using Framework::BuildScreenshotPath;

            void RegisterSampleModules() override
            {
                RegisterCommonRenderModules();
                RegisterRenderModule<ModuleA>("FwTestModuleA");
                RegisterRenderModule<ModuleB>("FwTestModuleB");
                // The factory key is "FwTestMisnamed" but the module calls itself "SomethingElse",
                // the mismatch that one of the tests needs.
                RegisterRenderModule<Misnamed>("FwTestMisnamed");
                RegisterComponentManager<TestComponentMgr<kCamera>>();
                RegisterComponentManager<TestComponentMgr<kAnimation>>();
            }

        private:
            // Static because the base class constructor receives its address, and an ordinary
            // member would not be constructed yet at that point.
            static inline const FrameworkInitParams kParams{ L"Framework Test", L"-test", nullptr };
        };

        // Each test runs in its own folder: the framework writes "Vessra.log" where it runs.
        class FrameworkModulesTest : public ::testing::Test
        {
        protected:
            void SetUp() override
            {
                // The folder has to be entered before the framework is made, or the log would land
                // in the folder the tests were started from.
                m_folder.emplace("vessra_fw");
                g_events.clear();
                m_framework = std::make_unique<TestFramework>();
                m_framework->RegisterFrameworkModules();
                // Registration itself records events, such as the initialisation of the managers;
                // dropping them lets each test start from an empty list.
                g_events.clear();
            }

            void TearDown() override
            {
                // The framework goes first, while its working folder still exists.
                m_framework.reset();
                m_folder.reset();
            }

            // Has to come before CreateRenderModules, which makes its modules from these entries.
            void Configure(std::vector<RenderModuleEntry> entries) { GetConfig()->RenderModules = std::move(entries); }

            static std::wstring LastMessage(LogLevel level)
            {
                Log::Flush();
                std::vector<std::pair<LogLevel, std::wstring>> history;
                Log::GetMessages(history, static_cast<uint32_t>(level));
                // "[HH:MM:SS]" and the 10-character level tag.
                constexpr size_t kPrefixLength = 20;
                // The time stamp takes 10 characters and the tag another 10, hence 20. With no
                // message of that level the result is empty.
                return history.empty() ? std::wstring() : history.back().second.substr(kPrefixLength);
            }

            std::optional<test::TestWorkingFolder> m_folder;
            std::unique_ptr<TestFramework> m_framework;
        };
    } // namespace

    TEST_F(FrameworkModulesTest, ModulesAreCreatedAndInitialisedInConfigurationOrder)
    {
        // B comes first here although A was registered first, so the order can only come from the
        // configuration.
        Configure({ { "FwTestModuleB", json{ { "Option", 1 } } }, { "FwTestModuleA", nullptr } });
        ASSERT_EQ(m_framework->CreateRenderModules(), 0);
        EXPECT_TRUE(g_events.empty()); // creation runs constructors only
        m_framework->InitRenderModules();
        EXPECT_EQ(g_events, (std::vector<std::wstring>{ L"init FwTestModuleB with options", L"init FwTestModuleA" }));

        RenderModule* moduleA = m_framework->GetRenderModule("FwTestModuleA");
        RenderModule* moduleB = m_framework->GetRenderModule("FwTestModuleB");
        ASSERT_NE(moduleA, nullptr);
        EXPECT_EQ(moduleA->GetName(), L"FwTestModuleA");
        // Neither creation nor Init made the module ready, whereas it is enabled from the start.
        EXPECT_FALSE(moduleA->ModuleReady());
        EXPECT_TRUE(moduleA->ModuleEnabled());

        // The execution order starts as the configuration order; modules add passes by name.
        g_events.clear();
        // The pass is placed by B's name but belongs to module A, giving the order B, AfterB, A.
        // Whether it runs therefore depends on A's flags alone.
        m_framework->RegisterExecutionCallback(L"FwTestModuleB", false,
                                               ExecutionCallback{ L"AfterB", moduleA, [](double, CommandList*) { g_events.push_back(L"after B"); } });
        moduleA->SetModuleReady(true);
        m_framework->ExecuteRenderModules(0.016, nullptr);
        // B is not ready and is skipped, but the pass placed after it still runs.
        EXPECT_EQ(g_events, (std::vector<std::wstring>{ L"after B", L"execute FwTestModuleA" }));

        g_events.clear();
        moduleB->SetModuleReady(true);
        m_framework->ExecuteRenderModules(0.016, nullptr);
        EXPECT_EQ(g_events, (std::vector<std::wstring>{ L"execute FwTestModuleB", L"after B", L"execute FwTestModuleA" }));

        // The execution list is emptied along with the modules, as its entries point to them. From
        // here on moduleA and moduleB must not be used.
        m_framework->DestroyRenderModules();
        g_events.clear();
        m_framework->ExecuteRenderModules(0.016, nullptr);
        EXPECT_TRUE(g_events.empty());
    }

    TEST_F(FrameworkModulesTest, LookupIsExactAndAMissingModuleIsCritical)
    {
        Configure({ { "FwTestModuleA", nullptr } });
        ASSERT_EQ(m_framework->CreateRenderModules(), 0);
        EXPECT_THROW(m_framework->GetRenderModule("fwtestmodulea"), int);
        EXPECT_EQ(LastMessage(LogLevel::Fatal), L"Could not find render module fwtestmodulea");
        // Having a factory is not enough: lookup covers the modules created from the
        // configuration.
        EXPECT_THROW(m_framework->GetRenderModule("FwTestModuleB"), int); // registered, not configured
    }

    // The message has to name both the entry at fault and the configuration section it stands in,
    // so that a user can find it.
    TEST_F(FrameworkModulesTest, AConfiguredNameWithoutFactoryStopsWithAClearMessage)
    {
        Configure({ { "FwTestModuleA", nullptr }, { "TonemappingRenderModule", nullptr } });
        EXPECT_THROW(m_framework->CreateRenderModules(), int);
        const std::wstring message = LastMessage(LogLevel::Fatal);
        EXPECT_NE(message.find(L"\"TonemappingRenderModule\""), std::wstring::npos) << message;
        EXPECT_NE(message.find(L"RenderModules"), std::wstring::npos) << message;
    }

    TEST_F(FrameworkModulesTest, AModuleNamedOtherThanItsEntryStopsBeforeAnyInit)
    {
        Configure({ { "FwTestModuleA", nullptr }, { "FwTestMisnamed", nullptr } });
        // Creation succeeds because the key has a factory; the differing name is only noticed when
        // initialisation compares it with the entry.
        ASSERT_EQ(m_framework->CreateRenderModules(), 0);
        EXPECT_THROW(m_framework->InitRenderModules(), int);
        EXPECT_EQ(LastMessage(LogLevel::Fatal), L"Mismatch in RenderModule order and Config RenderModule order. Cannot properly initialize. Abort!");
        // The first entry is correct, yet it was not initialised either. All names are compared
        // before the first Init, so a mismatch never leaves some modules initialised and others
        // not.
        EXPECT_TRUE(g_events.empty());
    }

    TEST_F(FrameworkModulesTest, TheFirstFactoryRegisteredUnderANameStays)
    {
        // A name already taken and a null function are both refused with false, and the existing
        // factory is kept.
        EXPECT_FALSE(RegisterRenderModule<ModuleB>("FwTestModuleA"));
        EXPECT_FALSE(RenderModuleFactory::RegisterFactory("FwTestNull", nullptr));
        const RenderModuleCreateFunc create = RenderModuleFactory::FindFactory("FwTestModuleA");
        ASSERT_NE(create, nullptr);
        // The created module still calls itself A, so the attempt to put B under that name had no
        // effect.
        EXPECT_EQ(create()->GetName(), L"FwTestModuleA");
        EXPECT_EQ(RenderModuleFactory::FindFactory("fwtestmodulea"), nullptr);

        // Registering the sample's modules again changes nothing.
        const std::vector<std::string> before = RenderModuleFactory::RegisteredNames();
        m_framework->RegisterSampleModules();
        EXPECT_EQ(RenderModuleFactory::RegisteredNames(), before);
    }

    TEST_F(FrameworkModulesTest, ComponentManagersUpdateAndShutDownInTypeNameOrder)
    {
        // SetUp registered Camera then Animation; a second Camera is refused.
        m_framework->RegisterComponentManager<TestComponentMgr<kCamera>>();
        EXPECT_EQ(LastMessage(LogLevel::Error),
                  L"Component manager FwTestCameraComponent is being registered multiple times. Ignoring duplicate registration");
        // The refused manager is constructed and then deleted again without being initialised; the
        // one registered earlier stays in place.
        EXPECT_EQ(g_events, std::vector<std::wstring>{ L"delete FwTestCameraComponent" });

        g_events.clear();
        m_framework->UpdateComponentManagers(0.016);
        m_framework->ShutdownComponentManagers();
        // The managers are gone after shutdown, so this second update must add no events.
        m_framework->UpdateComponentManagers(0.016);
        // Each manager is shut down and deleted before the next one is touched, instead of all
        // being shut down first.
        EXPECT_EQ(g_events, (std::vector<std::wstring>{ L"update FwTestAnimationComponent", L"update FwTestCameraComponent",
                                                         L"shutdown FwTestAnimationComponent", L"delete FwTestAnimationComponent",
                                                         L"shutdown FwTestCameraComponent", L"delete FwTestCameraComponent" }));
    }

    TEST_F(FrameworkModulesTest, AFontTheUIModuleRefusesIsReportedAsNotHandedOver)
    {
        // Not initialised, the UI module has nothing to bind the font to and stays off; the
        // backend must hear that, or it counts the UI as ready and builds frames nobody draws.
        Configure({ { "UIRenderModule", nullptr } });
        // InitRenderModules is left out on purpose; the module only has to exist so that the
        // hand-over can find it.
        ASSERT_EQ(m_framework->CreateRenderModules(), 0);
        UIBackendEnvironment environment;
        // A made-up address that serves as a non-null pointer. No texture exists there, so the
        // refusal must come before anything reads from it.
        auto*                font = reinterpret_cast<Texture*>(uintptr_t{ 0x1000 });
        EXPECT_FALSE(environment.HandOverFontTexture(font));
        EXPECT_FALSE(m_framework->GetRenderModule("UIRenderModule")->ModuleReady());
        EXPECT_EQ(LastMessage(LogLevel::Error), L"UIRenderModule got no usable font texture; the UI will not be drawn.");
    }

    TEST_F(FrameworkModulesTest, ABenchmarkThatNeverStartedSaysSoInsteadOfWritingNothingSilently)
    {
        // Turning the benchmark on does not start one: no frame is executed before the report is
        // requested, so there is nothing to write.
        GetConfig()->BenchmarkEnabled = true;
        GetConfig()->BenchmarkJson    = true;
        m_framework->WriteBenchmarkReport(L"llvmpipe", L"25.0", L"Vulkan");
        EXPECT_NE(LastMessage(LogLevel::Warning).find(L"no benchmark report was written"), std::wstring::npos);
        EXPECT_FALSE(std::filesystem::exists("Framework Test-perf.json"));
    }

    TEST_F(FrameworkModulesTest, ScreenshotPathsUseTheirFolder)
    {
        // This ID begins the file name, followed by the device name with its spaces and brackets
        // kept, and then the resolution.
        GetConfig()->AppID = L"test_vk";
        const std::wstring plain = m_framework->BuildScreenshotPath(L"llvmpipe (LLVM 15.0.6, 256 bits)");
        // Only the beginning is compared, as the rest of the name is not fixed by the test.
        EXPECT_EQ(plain.rfind(L"screenshots/test_vk_llvmpipe (LLVM 15.0.6, 256 bits)_1920x1080_", 0), 0u) << plain;
        EXPECT_TRUE(std::filesystem::is_directory("screenshots"));
        // Outside a benchmark the path is only returned; in benchmark mode, below, it is stored in
        // the configuration as well.
        EXPECT_TRUE(GetConfig()->ScreenshotPath.empty());

        GetConfig()->BenchmarkEnabled = true;
        GetConfig()->BenchmarkPath    = L"results";
        const std::wstring benchmark  = m_framework->BuildScreenshotPath(L"gpu");
        EXPECT_EQ(benchmark.rfind(L"results/test_vk_gpu_", 0), 0u) << benchmark;
        EXPECT_EQ(GetConfig()->ScreenshotPath, benchmark);

        // Neither "missing" nor the folder inside it exists. The call ends in an exception instead
        // of returning a path that could not be written.
        GetConfig()->BenchmarkPath = L"missing/nested";
        EXPECT_THROW(m_framework->BuildScreenshotPath(L"gpu"), int);
    }

} // namespace vessra
