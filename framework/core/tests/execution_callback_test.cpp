/*
 * Tests the ordered list of named callbacks that drives rendering: how entries are inserted by
 * name and which of them run. Named builds an entry whose call records its own name, so a run can
 * be compared with an expected order, while Names reads the order of a list without running it.
 * Running goes through the list from front to back and consults the flags of each entry's module.
 * The shared fixture supplies the log that the warning test reads back.
 */
#include "core/execution_callback.h"
#include "core/render_module.h"

#include "config_test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vessra
{
    namespace
    {
        // Does nothing when executed; these tests need it only for its ready and enabled flags,
        // since the recording happens in the callbacks.
        class RecordingModule final : public RenderModule
        {
        public:
            explicit RecordingModule(const wchar_t* name)
                : RenderModule(name)
            {
            }
            void Execute(double, CommandList*) override {}
        };

        using ExecutionCallbackTest = testing::ConfigFolderTest;

        // A callback named name whose call appends name to order.
        ExecutionCallback Named(const std::wstring& name, RenderModule* module, std::vector<std::wstring>& order)
        {
            // The name is captured by copy but the order vector by reference, so the vector must
            // outlive every callback that may still be called.
            return ExecutionCallback{ name, module, [name, &order](double, CommandList*) { order.push_back(name); } };
        }

        std::vector<std::wstring> Names(const ExecutionCallbackList& callbacks)
        {
            std::vector<std::wstring> names;
            for (const ExecutionCallback& callback : callbacks)
                names.push_back(callback.Name);
            return names;
        }
    } // namespace

    // Each case starts from A, B, C and applies its insertions one after another, so a later
    // insertion sees the result of the earlier ones.
    TEST_F(ExecutionCallbackTest, InsertionsLandRelativeToTheFirstMatchingEntry)
    {
        struct Insertion
        {
            std::wstring Relative;
            bool         Before;
            std::wstring Name;
        };
        struct Case
        {
            const char*               Title;
            std::vector<Insertion>    Insertions;
            std::vector<std::wstring> Expected;
        };
        // Each insertion lands directly beside its match. After B, x gives A B x C and then y
        // gives A B y x C, so the latest is nearest. Before B, y goes between x and B, which keeps
        // the order of insertion. In the duplicate case the list becomes A B B C, and x goes
        // before the first B. In the case-sensitive one, "b" matches nothing and x is dropped.
        const std::vector<Case> cases = {
            { "before the first entry", { { L"A", true, L"x" } }, { L"x", L"A", L"B", L"C" } },
            { "after the last entry", { { L"C", false, L"x" } }, { L"A", L"B", L"C", L"x" } },
            { "after stacks in reverse order", { { L"B", false, L"x" }, { L"B", false, L"y" } }, { L"A", L"B", L"y", L"x", L"C" } },
            { "before stacks in order", { { L"B", true, L"x" }, { L"B", true, L"y" } }, { L"A", L"x", L"y", L"B", L"C" } },
            { "around one entry", { { L"B", true, L"pre" }, { L"B", false, L"post" } }, { L"A", L"pre", L"B", L"post", L"C" } },
            { "relative to an inserted entry", { { L"B", false, L"x" }, { L"x", false, L"y" } }, { L"A", L"B", L"x", L"y", L"C" } },
            { "names are case-sensitive", { { L"b", false, L"x" } }, { L"A", L"B", L"C" } },
            { "a duplicate name uses the first", { { L"A", false, L"B" }, { L"B", true, L"x" } }, { L"A", L"x", L"B", L"B", L"C" } },
        };

        // Named needs a vector to refer to, but nothing is written to it because no callback is
        // called here. For the same reason the null modules do no harm.
        std::vector<std::wstring> unused;
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.Title);
            ExecutionCallbackList callbacks = { Named(L"A", nullptr, unused), Named(L"B", nullptr, unused), Named(L"C", nullptr, unused) };
            for (const Insertion& insertion : c.Insertions)
                InsertExecutionCallback(callbacks, insertion.Relative, insertion.Before, Named(insertion.Name, nullptr, unused));
            EXPECT_EQ(Names(callbacks), c.Expected);
        }
    }

    // A failed insertion returns false and leaves the list as it was, whether the list is empty or
    // just lacks the name.
    TEST_F(ExecutionCallbackTest, UnknownNameWarnsAndDropsTheCallback)
    {
        std::vector<std::wstring> unused;
        ExecutionCallbackList     empty;
        EXPECT_FALSE(InsertExecutionCallback(empty, L"LightingRenderModule", true, Named(L"x", nullptr, unused)));
        EXPECT_TRUE(empty.empty());

        ExecutionCallbackList callbacks = { Named(L"A", nullptr, unused) };
        EXPECT_FALSE(InsertExecutionCallback(callbacks, L"Missing", false, Named(L"x", nullptr, unused)));
        EXPECT_EQ(Names(callbacks), std::vector<std::wstring>{ L"A" });

        // The whole warning history is compared, so this also proves that each failed insertion
        // logs exactly one warning.
        EXPECT_EQ(Messages(LogLevel::Warning),
                  (std::vector<std::wstring>{ L"Could not find ExecutionCallback insertionname LightingRenderModule",
                                              L"Could not find ExecutionCallback insertionname Missing" }));
    }

    TEST_F(ExecutionCallbackTest, OnlyEnabledAndReadyModulesRunWithAllTheirCallbacks)
    {
        RecordingModule ready(L"Ready");
        RecordingModule notReady(L"NotReady");
        RecordingModule disabled(L"Disabled");
        // Both flags must be set for a module to run. Modules start enabled but not ready, which
        // is why notReady needs no further call to be the "enabled only" case.
        ready.SetModuleReady(true);
        disabled.SetModuleReady(true);
        disabled.EnableModule(false);

        std::vector<std::wstring> order;
        ExecutionCallbackList callbacks = {
            Named(L"Ready", &ready, order),
            Named(L"NotReady", &notReady, order),
            Named(L"Disabled", &disabled, order),
        };
        // Extra passes of the disabled and not-ready modules, placed around another module.
        InsertExecutionCallback(callbacks, L"Ready", true, Named(L"DisabledPre", &disabled, order));
        InsertExecutionCallback(callbacks, L"Ready", false, Named(L"NotReadyPost", &notReady, order));
        // This lands directly after Ready and pushes NotReadyPost one place back. The list is now
        // DisabledPre, Ready, ReadyPost, NotReadyPost, NotReady, Disabled.
        InsertExecutionCallback(callbacks, L"Ready", false, Named(L"ReadyPost", &ready, order));

        RunExecutionCallbacks(callbacks, 0.016, nullptr);
        // The added passes of the two skipped modules are skipped too: an entry follows the flags
        // of its own module, not those of the neighbour it was placed beside.
        EXPECT_EQ(order, (std::vector<std::wstring>{ L"Ready", L"ReadyPost" }));

        // Flags are read at call time: a module becoming ready runs from the next frame on.
        order.clear();
        // Only flags change here, not the list, so the second run shows the full order built
        // above.
        notReady.SetModuleReady(true);
        disabled.EnableModule(true);
        RunExecutionCallbacks(callbacks, 0.016, nullptr);
        EXPECT_EQ(order, (std::vector<std::wstring>{ L"DisabledPre", L"Ready", L"ReadyPost", L"NotReadyPost", L"NotReady", L"Disabled" }));
    }

    // The default entry takes its name from the module and forwards the call to Execute, passing
    // the time step through.
    TEST_F(ExecutionCallbackTest, DefaultCallbackExecutesItsModule)
    {
        class CountingModule final : public RenderModule
        {
        public:
            CountingModule()
                : RenderModule(L"Counting")
            {
            }
            void Execute(double deltaTime, CommandList*) override
            {
                ++Calls;
                LastDelta = deltaTime;
            }
            int    Calls     = 0;
            double LastDelta = 0.0;
        };

        CountingModule          module;
        const ExecutionCallback callback = MakeDefaultExecutionCallback(&module);
        EXPECT_EQ(callback.Name, L"Counting");
        EXPECT_EQ(callback.Module, &module);

        module.SetModuleReady(true);
        // The list holds a copy of the callback, but the module is referred to by pointer, so the
        // counters of the local module still change. Without the ready flag set above, the call
        // count would stay 0.
        RunExecutionCallbacks({ callback }, 0.5, nullptr);
        EXPECT_EQ(module.Calls, 1);
        EXPECT_DOUBLE_EQ(module.LastDelta, 0.5);
    }

} // namespace vessra
