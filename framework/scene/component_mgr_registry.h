#pragma once

#include "component.h"

#include <map>
#include <memory>
#include <string>

namespace vessra
{
    // The framework's component managers keyed by type name. The map order is the update order,
    // so "AnimationComponent" runs first and animated transforms are final before cameras,
    // lights and meshes read them.
    class ComponentMgrRegistry
    {
    public:
        ComponentMgrRegistry() = default;
        // Shuts down whatever is still registered.
        ~ComponentMgrRegistry();

        ComponentMgrRegistry(const ComponentMgrRegistry&)            = delete;
        ComponentMgrRegistry& operator=(const ComponentMgrRegistry&) = delete;

        // Creates the manager, files it under its type name and initialises it. A second
        // manager of a type is refused with an error and returns the first.
        template <class T>
        T* Register()
        {
            return static_cast<T*>(Register(std::make_unique<T>()));
        }

        ComponentMgr* Register(std::unique_ptr<ComponentMgr> manager);

        // The manager of that type name, or null.
        ComponentMgr* Find(const std::wstring& typeName) const;

        // UpdateComponents on every manager in type-name order.
        void UpdateAll(double deltaTime);

        // Shutdown, then delete, on every manager in type-name order.
        void ShutdownAll();

        size_t Count() const { return m_managers.size(); }

    private:
        std::map<std::wstring, std::unique_ptr<ComponentMgr>> m_managers;
    };

} // namespace vessra
