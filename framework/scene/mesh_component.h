#pragma once

#include "component.h"

namespace vessra
{
    struct Mesh;

    struct MeshComponentData : public ComponentData
    {
        Mesh* pMesh = nullptr; // owned by the content's mesh list
    };

    class MeshComponent : public Component
    {
    public:
        MeshComponent(Entity* owner, ComponentData* data, ComponentMgr* manager);
        ~MeshComponent() override = default;

        // Queues the mesh for the top-level acceleration structure when ray tracing is configured.
        void Update(double deltaTime) override;

        const MeshComponentData& GetData() const { return *m_data; }

    private:
        MeshComponentData* m_data = nullptr;
    };

    class MeshComponentMgr : public ComponentMgrSingleton<MeshComponentMgr>
    {
    public:
        static constexpr const wchar_t* kClassName = L"MeshComponentMgr";
        static constexpr const wchar_t* kTypeName  = L"MeshComponent";

        ~MeshComponentMgr() override = default;

        std::unique_ptr<Component> SpawnComponent(Entity* owner, ComponentData* data) override;
        const wchar_t* GetComponentType() const override { return kTypeName; }
    };

} // namespace vessra
