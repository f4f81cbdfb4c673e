#pragma once

#include "particle_system.h"

#include "core/particle_spawner_desc.h"
#include "scene/component.h"

#include <memory>

namespace vessra
{
    struct ParticleSpawnerComponentData : public ComponentData
    {
        ParticleSpawnerDesc Desc;
    };

    // One particle spawner in the scene: owns its ParticleSystem (whose GPU objects stay with the
    // dynamic resource pool).
    class ParticleSpawnerComponent : public Component
    {
    public:
        ParticleSpawnerComponent(Entity* owner, ComponentData* data, ComponentMgr* manager);
        ~ParticleSpawnerComponent() override;

        // ParticleSystem::Update.
        void Update(double deltaTime) override;

        ParticleSystem*                     GetParticleSystem() const { return m_particleSystem.get(); }
        const ParticleSpawnerComponentData& GetData() const { return *m_data; }

    private:
        ParticleSpawnerComponentData*   m_data = nullptr;
        std::unique_ptr<ParticleSystem> m_particleSystem;
    };

    class ParticleSpawnerComponentMgr : public ComponentMgrSingleton<ParticleSpawnerComponentMgr>
    {
    public:
        static constexpr const wchar_t* kClassName = L"ParticleSpawnerComponentMgr";
        static constexpr const wchar_t* kTypeName  = L"ParticleSpawnerComponent";

        ~ParticleSpawnerComponentMgr() override = default;

        // data: a ParticleSpawnerComponentData. Makes the component with its particle system
        // and appends it to owner.
        std::unique_ptr<Component> SpawnComponent(Entity* owner, ComponentData* data) override;
        const wchar_t*             GetComponentType() const override { return kTypeName; }
    };

} // namespace vessra
