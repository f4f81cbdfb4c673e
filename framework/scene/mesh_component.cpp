/*
 * Attaches meshes to entities and, while acceleration structures are configured, queues each
 * component's mesh with its owner's transform on every update.
 */
#include "mesh_component.h"

#include "entity.h"
#include "scene.h"
#include "scene_environment.h"

#include "render/acceleration_structure.h"

namespace vessra
{
    // The cast is unchecked, so data must really be a MeshComponentData; it is not owned and must
    // outlive the component.
    MeshComponent::MeshComponent(Entity* owner, ComponentData* data, ComponentMgr* manager)
        : Component(owner, data, manager)
        , m_data(static_cast<MeshComponentData*>(data))
    {
    }

    void MeshComponent::Update(double /*deltaTime*/)
    {
        const SceneEnvironment& env = GetSceneEnvironment();
        if (!env.BuildRayTracingAccelerationStructure() || m_data->pMesh == nullptr)
            return;
        // The scene drains the queue later in the same frame, while the entity still exists.
        const Scene* scene   = env.GetScene();
        ASManager*   manager = scene != nullptr ? scene->GetASManager() : nullptr;
        if (manager != nullptr)
            manager->PushInstance(m_data->pMesh, &GetOwner()->GetTransform());
    }

    std::unique_ptr<Component> MeshComponentMgr::SpawnComponent(Entity* owner, ComponentData* data)
    {
        auto component = std::make_unique<MeshComponent>(owner, data, this);
        // The entity gets a raw pointer and the caller the ownership, so the caller must keep the
        // component alive while the entity uses it.
        owner->AddComponent(component.get());
        return component;
    }

} // namespace vessra
