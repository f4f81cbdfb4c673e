#pragma once

#include "core/assert.h"

#include <memory>
#include <string>
#include <vector>

namespace vessra
{
    class ComponentMgr;
    class Entity;

    // Base of the components' description records; the content block owns them.
    struct ComponentData
    {
        virtual ~ComponentData() = default;
    };

    // One kind of behaviour of one entity.
    class Component
    {
    public:
        // Critical failure "The component manager is null" when manager is null. The data is
        // kept by the concrete class.
        Component(Entity* owner, ComponentData* data, ComponentMgr* manager);
        virtual ~Component() = default;

        Component(const Component&)            = delete;
        Component& operator=(const Component&) = delete;

        virtual void Update(double deltaTime) = 0;

        Entity*       GetOwner() const { return m_owner; }
        ComponentMgr* GetManager() const { return m_manager; }

    private:
        Entity*       m_owner   = nullptr;
        ComponentMgr* m_manager = nullptr;
    };

    // Creates the components of one type and updates those listed (the components of active
    // content). The lists are touched on the main thread only.
    class ComponentMgr
    {
    public:
        ComponentMgr() = default;
        // Logs an error when components are still listed; never deletes them.
        virtual ~ComponentMgr();

        ComponentMgr(const ComponentMgr&)            = delete;
        ComponentMgr& operator=(const ComponentMgr&) = delete;

        // Creates the component and appends it to owner; the caller (the content's entity data
        // block) owns it. It is not listed here until its content becomes active (AddComponent).
        virtual std::unique_ptr<Component> SpawnComponent(Entity* owner, ComponentData* data) = 0;
        virtual const wchar_t* GetComponentType() const                           = 0;
        virtual void           Initialize() {}
        virtual void           Shutdown() {}
        // Component::Update on every listed component, in list order.
        virtual void           UpdateComponents(double deltaTime);

        // The first listed component owned by entity, else null.
        Component* GetComponent(const Entity* entity) const;
        void       AddComponent(Component* component);
        // Removes the first occurrence, keeping the order of the rest. An unlisted component is
        // an error only while the framework runs.
        void       RemoveComponent(Component* component);

        const std::vector<Component*>& GetComponentList() const { return m_components; }

    protected:
        std::vector<Component*> m_components;
    };

    // The singleton pattern every concrete manager shares: the instance is set by Initialize
    // (framework registration) and cleared by Shutdown. Derived names itself in kClassName.
    template <class Derived>
    class ComponentMgrSingleton : public ComponentMgr
    {
    public:
        static Derived* Get() { return s_instance; }

        // A manager destroyed without Shutdown (a failed start-up) must not stay the instance.
        ~ComponentMgrSingleton() override
        {
            if (s_instance == static_cast<ComponentMgr*>(this))
                s_instance = nullptr;
        }

        void Initialize() override
        {
            Assert(AssertLevel::Critical, s_instance == nullptr,
                   L"%ls instance is non-null. Component managers can ONLY be created through framework registration using RegisterComponentManager<>()",
                   Derived::kClassName);
            s_instance = static_cast<Derived*>(this);
        }

        void Shutdown() override
        {
            Assert(AssertLevel::Error, s_instance != nullptr,
                   L"%ls instance is null. Component managers can ONLY be destroyed through framework shutdown",
                   Derived::kClassName);
            s_instance = nullptr;
        }

    private:
        static inline Derived* s_instance = nullptr;
    };

} // namespace vessra
