/*
 * Builds, orders and runs the list of module calls that make up a frame. Position in the list is
 * the execution order; names serve insertion, while the module's flags decide at run time whether
 * an entry is called.
 */
#include "execution_callback.h"

#include "assert.h"
#include "render_module.h"

#include <algorithm>

namespace vessra
{
    // module is used at once and also captured as a raw pointer, so it must not be null and must
    // outlive the entry.
    ExecutionCallback MakeDefaultExecutionCallback(RenderModule* module)
    {
        return ExecutionCallback{
            module->GetName(),
            module,
            [module](double deltaTime, CommandList* cmdList) { module->Execute(deltaTime, cmdList); },
        };
    }

    bool InsertExecutionCallback(ExecutionCallbackList& callbacks, const std::wstring& insertionName, bool before,
                                 ExecutionCallback callback)
    {
        auto found = std::find_if(callbacks.begin(), callbacks.end(),
                                  [&insertionName](const ExecutionCallback& entry) { return entry.Name == insertionName; });
        if (found == callbacks.end())
        {
            LogWarning(L"Could not find ExecutionCallback insertionname %ls", insertionName.c_str());
            return false;
        }

        // insert places its element in front of the iterator, so "after" steps one further; behind
        // the last entry that is end(), which is valid. With A, B in the list, inserting C and
        // then D after A gives A, D, C, B.
        if (!before)
            ++found;
        callbacks.insert(found, std::move(callback));
        return true;
    }

    void RunExecutionCallbacks(const ExecutionCallbackList& callbacks, double deltaTime, CommandList* cmdList)
    {
        for (const ExecutionCallback& entry : callbacks)
        {
            // Both flags may change on other threads between frames; read them now.
            if (entry.Module == nullptr || !entry.Module->ModuleEnabled() || !entry.Module->ModuleReady())
                continue;
            // Calling an empty std::function would throw.
            if (entry.Callback)
                entry.Callback(deltaTime, cmdList);
        }
    }

} // namespace vessra
