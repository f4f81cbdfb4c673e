#pragma once

#include <functional>
#include <string>
#include <vector>

namespace vessra
{
    class CommandList;
    class RenderModule;

    using ExecutionCallbackFunc = std::function<void(double deltaTime, CommandList* cmdList)>;

    // One entry of a frame's execution order. Module's enabled and ready flags gate the call.
    struct ExecutionCallback
    {
        std::wstring          Name;             // the key other callbacks are inserted relative to
        RenderModule*         Module = nullptr; // not owned
        ExecutionCallbackFunc Callback;
    };

    using ExecutionCallbackList = std::vector<ExecutionCallback>;

    // The callback every created module starts with: calls RenderModule::Execute on it.
    ExecutionCallback MakeDefaultExecutionCallback(RenderModule* module);

    // Inserts callback before or after the first entry named insertionName. Repeated insertions
    // relative to one name stack: "before" ones in registration order in front of it, "after"
    // ones in reverse registration order behind it. An unknown name logs a warning and drops
    // the callback (false).
    bool InsertExecutionCallback(ExecutionCallbackList& callbacks, const std::wstring& insertionName, bool before,
                                 ExecutionCallback callback);

    // Calls every callback in list order whose module is enabled and ready at that moment.
    void RunExecutionCallbacks(const ExecutionCallbackList& callbacks, double deltaTime, CommandList* cmdList);

} // namespace vessra
