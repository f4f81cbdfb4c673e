/*
 * Keeps creation functions in one map that the methods reach through FactoryMap(), which
 * constructs it on first use. Callers register a function under a name, then look it up and call
 * it to make a module. The map has no lock.
 */
#include "render_module_factory.h"

#include <map>

namespace vessra
{
    namespace
    {
        // A function-local static, so registrations made during static initialisation of other
        // files find the map constructed.
        std::map<std::string, RenderModuleCreateFunc>& FactoryMap()
        {
            static std::map<std::string, RenderModuleCreateFunc> factories;
            return factories;
        }
    } // namespace

    bool RenderModuleFactory::RegisterFactory(const std::string& name, RenderModuleCreateFunc createFunc)
    {
        // With null refused here, a null result from FindFactory can only mean that the name is
        // not registered.
        if (createFunc == nullptr)
            return false;
        return FactoryMap().emplace(name, createFunc).second;
    }

    RenderModuleCreateFunc RenderModuleFactory::FindFactory(const std::string& name)
    {
        const auto& factories = FactoryMap();
        const auto  found     = factories.find(name);
        return found != factories.end() ? found->second : nullptr;
    }

    std::vector<std::string> RenderModuleFactory::RegisteredNames()
    {
        std::vector<std::string> names;
        for (const auto& [name, createFunc] : FactoryMap())
            names.push_back(name);
        return names;
    }

} // namespace vessra
