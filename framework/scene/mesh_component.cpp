#include "mesh_component.h"

#include "entity.h"
#include "scene_environment.h"

namespace vessra
{
    MeshComponent::MeshComponent(Entity* owner, ComponentData* data, ComponentMgr* manager)
        : Component(owner, data, manager)
        , m_data(static_cast<MeshComponentData*>(data))
    {
    }

    void MeshComponent::Update(double /*deltaTime*/)
    {
        if (!GetSceneEnvironment().BuildRayTracingAccelerationStructure())
            return;
        // FIXME-SEAM: queue (m_data->pMesh, &owner Transform) on the scene's ASManager instance
        // queue once the graphics layer's acceleration structures land. Scene::Init refuses the
        // switch until then, so nothing reaches this point.
    }

    std::unique_ptr<Component> MeshComponentMgr::SpawnComponent(Entity* owner, ComponentData* data)
    {
        auto component = std::make_unique<MeshComponent>(owner, data, this);
        owner->AddComponent(component.get());
        return component;
    }

} // namespace vessra
