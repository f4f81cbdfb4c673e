#pragma once

#include "render_module.h"

#include <memory>
#include <string>
#include <vector>

namespace vessra
{
    // Makes a new module of one type in its constructor state.
    using RenderModuleCreateFunc = std::unique_ptr<RenderModule> (*)();

    // The process-wide map from module name to creation function, ordered by name. It exists
    // (empty) before main runs. Used on the main thread only.
    class RenderModuleFactory
    {
    public:
        // Adds name -> function unless the name is taken: the first registration stays, silently.
        // True when the function was added.
        static bool RegisterFactory(const std::string& name, RenderModuleCreateFunc createFunc);

        // The creation function registered under name (exact byte comparison), or null.
        static RenderModuleCreateFunc FindFactory(const std::string& name);

        // Registered names in map order.
        static std::vector<std::string> RegisteredNames();
    };

    template<typename T>
    std::unique_ptr<RenderModule> CreateRenderModule()
    {
        return std::make_unique<T>();
    }

    template<typename T>
    bool RegisterRenderModule(const std::string& name)
    {
        return RenderModuleFactory::RegisterFactory(name, &CreateRenderModule<T>);
    }

} // namespace vessra
