/*
 * Keeps one manager per type name and forwards initialisation, updates and shutdown to it.
 */
#include "component_mgr_map.h"

#include "assert.h"

namespace vessra
{
    // The manager must not be null; a null type name is stored as an empty string.
    bool ComponentMgrMap::Register(std::unique_ptr<ComponentMgrHandle> manager)
    {
        const wchar_t*     type = manager->GetComponentType();
        const std::wstring name = type ? type : L"";
        if (m_managers.count(name) != 0)
        {
            LogError(L"Component manager %ls is being registered multiple times. Ignoring duplicate registration", name.c_str());
            return false;
        }

        // The raw pointer stays valid after the move, as the map now owns the object.
        ComponentMgrHandle* stored = m_managers.emplace(name, std::move(manager)).first->second.get();
        stored->Initialize();
        return true;
    }

    void ComponentMgrMap::UpdateComponents(double deltaTime)
    {
        for (auto& [type, manager] : m_managers)
            manager->UpdateComponents(deltaTime);
    }

    void ComponentMgrMap::Shutdown()
    {
        for (auto& [type, manager] : m_managers)
        {
            manager->Shutdown();
            // Destroys each manager before the next one shuts down.
            manager.reset();
        }
        m_managers.clear();
    }

} // namespace vessra
