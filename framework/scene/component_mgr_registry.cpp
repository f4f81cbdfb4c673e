/*
 * Owns the component managers in a sorted map and drives their lifetime: registration stores and
 * initialises one, the update pass walks them in key order, and shutdown ends and empties the map.
 * Destruction runs the same shutdown, so calling it earlier is harmless: the second pass finds an
 * empty map.
 */
#include "component_mgr_registry.h"

namespace vessra
{
    ComponentMgrRegistry::~ComponentMgrRegistry() { ShutdownAll(); }

    ComponentMgr* ComponentMgrRegistry::Register(std::unique_ptr<ComponentMgr> manager)
    {
        const std::wstring typeName = manager->GetComponentType();
        auto it = m_managers.find(typeName);
        if (it != m_managers.end())
        {
            LogError(L"Component manager %ls is being registered multiple times. Ignoring duplicate registration",
                     typeName.c_str());
            // The refused manager dies on return without ever being initialised, so its destructor
            // leaves the singleton instance of the first untouched.
            return it->second.get();
        }
        // Taken before the move below empties the unique_ptr.
        ComponentMgr* result = manager.get();
        m_managers.emplace(typeName, std::move(manager));
        result->Initialize();
        return result;
    }

    ComponentMgr* ComponentMgrRegistry::Find(const std::wstring& typeName) const
    {
        auto it = m_managers.find(typeName);
        return it != m_managers.end() ? it->second.get() : nullptr;
    }

    void ComponentMgrRegistry::UpdateAll(double deltaTime)
    {
        for (auto& [name, manager] : m_managers)
            manager->UpdateComponents(deltaTime);
    }

    void ComponentMgrRegistry::ShutdownAll()
    {
        // Each manager is shut down and deleted before the next one's turn.
        for (auto& [name, manager] : m_managers)
        {
            manager->Shutdown();
            manager.reset();
        }
        m_managers.clear();
    }

} // namespace vessra
