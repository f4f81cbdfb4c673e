#pragma once

#include "core/math/vector_math.h"

#include <memory>
#include <string>
#include <vector>

namespace vessra
{
    class Component;
    class ComponentMgr;

    // A node of the scene forest: a world transform, its value before the last animation step,
    // the children it owns and the components that give it behaviour (owned by its content).
    class Entity
    {
    public:
        // Transform and PrevTransform identity, active, no children. It does not append itself
        // to the parent's children: whoever builds the hierarchy does (AddChild).
        Entity(const wchar_t* name, Entity* parent);
        // Deletes the whole subtree; the components are only forgotten.
        virtual ~Entity();

        Entity(const Entity&)            = delete;
        Entity& operator=(const Entity&) = delete;

        // Critical failure unless the component's owner is this entity.
        void AddComponent(Component* component);
        // The first component whose manager is manager, else null.
        Component* GetComponent(const ComponentMgr* manager) const;

        // Takes ownership of child.
        Entity* AddChild(std::unique_ptr<Entity> child);

        Entity*             GetParent() const { return m_parent; }
        const Mat4&         GetTransform() const { return m_transform; }
        void                SetTransform(const Mat4& transform) { m_transform = transform; }
        const Mat4&         GetPrevTransform() const { return m_prevTransform; }
        void                SetPrevTransform(const Mat4& transform) { m_prevTransform = transform; }
        const std::wstring& GetName() const { return m_name; }
        bool                IsActive() const { return m_active; }
        void                SetActive(bool active) { m_active = active; }

        const std::vector<std::unique_ptr<Entity>>& GetChildren() const { return m_children; }
        const std::vector<Component*>&              GetComponents() const { return m_components; }

    private:
        Entity*      m_parent        = nullptr;
        Mat4         m_transform     = Mat4::Identity();
        // Identity too: entities no loader places (default camera and light, spawners) are read
        // before anything sets it.
        Mat4         m_prevTransform = Mat4::Identity();
        std::wstring m_name;
        bool         m_active = true;

        std::vector<std::unique_ptr<Entity>> m_children;
        std::vector<Component*>              m_components;
    };

} // namespace vessra
