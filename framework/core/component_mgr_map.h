#pragma once

#include <map>
#include <memory>
#include <string>

namespace vessra
{
    // Owns one component manager of the scene. Built where the manager type is complete, so the
    // framework keeps its managers without depending on the scene's headers.
    class ComponentMgrHandle
    {
    public:
        virtual ~ComponentMgrHandle() = default;

        virtual const wchar_t* GetComponentType() const     = 0;
        virtual void           Initialize()                 = 0;
        virtual void           Shutdown()                   = 0;
        virtual void           UpdateComponents(double dt)  = 0;
    };

    template<typename T>
    class ComponentMgrHandleOf final : public ComponentMgrHandle
    {
    public:
        const wchar_t* GetComponentType() const override { return m_manager->GetComponentType(); }
        void           Initialize() override { m_manager->Initialize(); }
        void           Shutdown() override { m_manager->Shutdown(); }
        void           UpdateComponents(double deltaTime) override { m_manager->UpdateComponents(deltaTime); }

    private:
        std::unique_ptr<T> m_manager = std::make_unique<T>();
    };

    // Component managers by type name, in ascending name order (the order they update in).
    class ComponentMgrMap
    {
    public:
        // Stores the manager under its type name and initialises it. A type registered already
        // logs an error and the new manager is destroyed (false).
        bool Register(std::unique_ptr<ComponentMgrHandle> manager);

        void UpdateComponents(double deltaTime);

        // Shuts every manager down and destroys it, in map order; the registry is empty after.
        void Shutdown();

        bool   Contains(const std::wstring& componentType) const { return m_managers.count(componentType) != 0; }
        size_t Size() const { return m_managers.size(); }

    private:
        std::map<std::wstring, std::unique_ptr<ComponentMgrHandle>> m_managers;
    };

} // namespace vessra
