/*
 * Implements scene nodes that own their children but hold components as plain pointers, kept in
 * the order they were appended.
 */
#include "entity.h"

#include "component.h"
#include "core/assert.h"

namespace vessra
{
    Entity::Entity(const wchar_t* name, Entity* parent)
        : m_parent(parent)
        , m_name(name != nullptr ? name : L"")
    {
    }

    Entity::~Entity() = default;

    void Entity::AddComponent(Component* component)
    {
        // Components reach their transform through GetOwner, so a mismatch would make one follow
        // the wrong entity.
        Assert(AssertLevel::Critical, component != nullptr && component->GetOwner() == this,
               L"Appending a component which belongs to another entity.");
        m_components.push_back(component);
    }

    Component* Entity::GetComponent(const ComponentMgr* manager) const
    {
        for (Component* component : m_components)
        {
            if (component->GetManager() == manager)
                return component;
        }
        return nullptr;
    }

    Entity* Entity::AddChild(std::unique_ptr<Entity> child)
    {
        m_children.push_back(std::move(child));
        // The unique_ptr was moved from, so the pointer is read back from the list.
        return m_children.back().get();
    }

} // namespace vessra
