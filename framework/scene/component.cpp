/*
 * Links components to their owner and manager, and lets a manager update, find and remove the
 * components in its list, which holds plain pointers that it never deletes.
 */
#include "component.h"

#include "scene_environment.h"

#include <algorithm>

namespace vessra
{
    Component::Component(Entity* owner, ComponentData* /*data*/, ComponentMgr* manager)
        : m_owner(owner)
        , m_manager(manager)
    {
        Assert(AssertLevel::Critical, manager != nullptr, L"The component manager is null");
    }

    ComponentMgr::~ComponentMgr()
    {
        Assert(AssertLevel::Error, m_components.empty(), L"Component Manager is not empty at destruction time!");
    }

    void ComponentMgr::UpdateComponents(double deltaTime)
    {
        // Update must not add components to this manager or remove them: changing the vector would
        // invalidate the loop.
        for (Component* component : m_components)
            component->Update(deltaTime);
    }

    Component* ComponentMgr::GetComponent(const Entity* entity) const
    {
        for (Component* component : m_components)
        {
            if (component->GetOwner() == entity)
                return component;
        }
        return nullptr;
    }

    void ComponentMgr::AddComponent(Component* component) { m_components.push_back(component); }

    void ComponentMgr::RemoveComponent(Component* component)
    {
        auto it = std::find(m_components.begin(), m_components.end(), component);
        if (it != m_components.end())
        {
            m_components.erase(it);
            return;
        }
        // A component that is not listed is logged only while the environment is running and is
        // otherwise ignored.
        if (GetSceneEnvironment().IsRunning())
            LogError(L"Could not find component for removal");
    }

} // namespace vessra
