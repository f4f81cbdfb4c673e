// The Upscaling sample's method switch against modules that only record what is asked of them:
// which module is disabled and enabled, in what order, when TAA goes off and on again, and how
// often the GPU is waited for.
#include "upscaler_switch.h"

#include "core/render_module.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vessra
{
    namespace
    {
        // Stands in for a real upscaler or TAA module: it keeps the true enabled state through the
        // base class and writes "+name" or "-name" to a log shared by the fixture.
        class RecordingModule final : public RenderModule
        {
        public:
            RecordingModule(const wchar_t* name, std::vector<std::string>& log)
                : RenderModule(name)
                , m_log(log)
            {
                // The qualified call goes round the override, which would otherwise log a "-"
                // entry for every module while the fixture is being built.
                RenderModule::EnableModule(false);
            }

            void EnableModule(bool enabled) override
            {
                RenderModule::EnableModule(enabled);
                // Copies the wide name character by character, which is enough for plain ASCII:
                // enabling L"ZUP2" logs "+ZUP2".
                m_log.push_back(std::string(enabled ? "+" : "-") + std::string(GetName().begin(), GetName().end()));
            }
            void Execute(double, CommandList*) override {}

        private:
            std::vector<std::string>& m_log;
        };

        class UpscalerSwitchTest : public ::testing::Test
        {
        protected:
            // The two callbacks write to the same log as the modules, so a single vector shows how
            // waits, method changes and module calls are interleaved.
            UpscalerSwitchTest()
                : m_switch({ &m_zup2, &m_zup1, &m_upscale, &m_taa },
                           [this](int32_t method) { m_log.push_back("method " + std::to_string(method)); },
                           [this]() { m_log.push_back("flush"); })
            {
                m_taa.RenderModule::EnableModule(true); // a built-in module starts enabled
            }

            // Switches to from, then forgets what that did.
            void Start(int32_t from)
            {
                m_switch.SwitchUpscaler(from);
                m_log.clear();
            }

            // Declared ahead of the modules because they keep a reference to it, and members are
            // destroyed in reverse order.
            std::vector<std::string> m_log;
            RecordingModule          m_zup2{ L"ZUP2", m_log };
            RecordingModule          m_zup1{ L"ZUP1", m_log };
            RecordingModule          m_upscale{ L"Upscale", m_log };
            RecordingModule          m_taa{ L"TAA", m_log };
            UpscalerSwitch           m_switch;
        };

        struct SwitchCase
        {
            int32_t                  From;
            int32_t                  To;
            std::vector<std::string> Calls;
        };

        // In each case the wait comes first, then any TAA change, then the method for the plain
        // upscaler, then the old module off and the new one on. From ZUP2 to bilinear that reads
        // flush, +TAA, method 2, -ZUP2, +Upscale.
        TEST_F(UpscalerSwitchTest, EachSwitchWaitsOnceAndLeavesOneModuleEnabled)
        {
            const SwitchCase cases[] = {
                // The first switch of the program: nothing active yet.
                { UpscalerMethodNative, UpscalerMethodZUP2, { "flush", "-TAA", "+ZUP2" } },
                // The same plain module, disabled and enabled again with the new filter.
                { UpscalerMethodPoint, UpscalerMethodBicubic, { "flush", "method 3", "-Upscale", "+Upscale" } },
                { UpscalerMethodZUP2, UpscalerMethodNative, { "flush", "+TAA", "-ZUP2" } },
                { UpscalerMethodZUP2, UpscalerMethodBilinear, { "flush", "+TAA", "method 2", "-ZUP2", "+Upscale" } },
                { UpscalerMethodZUP1, UpscalerMethodZUP2, { "flush", "-TAA", "-ZUP1", "+ZUP2" } },
                { UpscalerMethodBicubic, UpscalerMethodZUP1, { "flush", "-Upscale", "+ZUP1" } },
                { UpscalerMethodNative, UpscalerMethodPoint, { "flush", "method 1", "+Upscale" } },
            };
            for (const SwitchCase& c : cases)
            {
                SCOPED_TRACE(std::to_string(c.From) + " -> " + std::to_string(c.To));
                // All cases share one fixture, so the state left by the previous case has to be
                // replaced first. After the first case ZUP2 is active, and this moves the switch
                // to Point before the second is measured.
                Start(c.From);
                m_switch.Update(c.To);
                EXPECT_EQ(m_log, c.Calls);
                EXPECT_EQ(m_switch.GetCurrentMethod(), c.To);

                RenderModule* const modules[] = { &m_zup2, &m_zup1, &m_upscale };
                // For the native method this requires all three to be disabled and the active
                // module to be none of them.
                for (RenderModule* module : modules)
                    EXPECT_EQ(module->ModuleEnabled(), module == m_switch.GetActiveModule());
                // TAA is off for ZUP2 alone; ZUP1 and the plain filters run with it enabled.
                EXPECT_EQ(m_taa.ModuleEnabled(), c.To != UpscalerMethodZUP2);
            }
        }

        TEST_F(UpscalerSwitchTest, SelectingTheCurrentMethodDoesNothing)
        {
            for (int32_t method = 0; method < kUpscalerMethodCount; ++method)
            {
                SCOPED_TRACE(method);
                Start(method);
                m_switch.Update(method);
                // An empty log also rules out a flush, so choosing the same entry again costs no
                // GPU wait.
                EXPECT_TRUE(m_log.empty());
            }
        }

        TEST_F(UpscalerSwitchTest, ShutdownDisablesOnlyTheActiveModule)
        {
            Start(UpscalerMethodZUP1);
            m_switch.Shutdown();
            EXPECT_EQ(m_log, std::vector<std::string>{ "-ZUP1" });

            // Native has no upscaler module of its own, so there is nothing to disable. It also
            // shows that the switch can be used again after a shutdown.
            Start(UpscalerMethodNative);
            m_switch.Shutdown();
            EXPECT_TRUE(m_log.empty());
        }

        TEST_F(UpscalerSwitchTest, MethodsOutsideTheComboAreRefusedBeforeAnythingChanges)
        {
            // -1 and 6 lie directly on either side of the valid range 0 to 5, and INT32_MIN is the
            // far extreme.
            for (int32_t method : { -1, 6, INT32_MIN })
            {
                SCOPED_TRACE(method);
                // ZUP2 is the one method with TAA off, so a switch that was only partly carried
                // out would show in either module's state.
                Start(UpscalerMethodZUP2);
                // A critical error throws its code.
                EXPECT_THROW(m_switch.Update(method), int);
                // Not even "flush" may appear, which means the method is checked before the GPU
                // wait.
                EXPECT_TRUE(m_log.empty());
                EXPECT_EQ(m_switch.GetCurrentMethod(), UpscalerMethodZUP2);
                EXPECT_TRUE(m_zup2.ModuleEnabled());
                EXPECT_FALSE(m_taa.ModuleEnabled());
            }
        }
    } // namespace
} // namespace vessra
