/*
 * Ties a particle system to an entity: the manager makes the component, the component builds its
 * system from the description and forwards each Update to it.
 */
#include "particle_spawner_component.h"

#include "core/framework.h"
#include "scene/entity.h"

namespace vessra
{
    // data must be a ParticleSpawnerComponentData that outlives the component, as only its pointer
    // is kept. m_data is declared before m_particleSystem, so it is already set when Desc is read.
    ParticleSpawnerComponent::ParticleSpawnerComponent(Entity* owner, ComponentData* data, ComponentMgr* manager)
        : Component(owner, data, manager)
        , m_data(static_cast<ParticleSpawnerComponentData*>(data))
        // Without a framework (tools, tests) the system has no GPU objects.
        , m_particleSystem(std::make_unique<ParticleSystem>(m_data->Desc, GetFramework() != nullptr ? GetDynamicResourcePool() : nullptr))
    {
    }

    ParticleSpawnerComponent::~ParticleSpawnerComponent() = default;

    void ParticleSpawnerComponent::Update(double deltaTime)
    {
        m_particleSystem->Update(deltaTime);
    }

    std::unique_ptr<Component> ParticleSpawnerComponentMgr::SpawnComponent(Entity* owner, ComponentData* data)
    {
        auto component = std::make_unique<ParticleSpawnerComponent>(owner, data, this);
        // The owner receives a raw pointer; ownership goes to the caller with the returned
        // unique_ptr.
        owner->AddComponent(component.get());
        return component;
    }

} // namespace vessra
