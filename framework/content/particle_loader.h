#pragma once

#include "content_loader.h"

#include "core/particle_spawner_desc.h"

#include <memory>
#include <vector>

namespace vessra
{
    class Texture;
    struct ContentBlock;

    // Turns the configuration's particle spawners into entities with spawner components.
    class ParticleLoader : public ContentLoader
    {
    public:
        explicit ParticleLoader(ContentManager& manager)
            : ContentLoader(manager)
        {
        }
        ~ParticleLoader() override = default;

        // Not supported: a critical error.
        void LoadAsync(void* loadParams) override;
        // loadParams: a std::vector<ParticleSpawnerDesc>*.
        void LoadMultipleAsync(void* loadParams) override;

        // The task: one entity with a spawner component per description (spawners with more
        // than ten emitters are refused), then the atlases.
        void LoadParticlesTask(const std::vector<ParticleSpawnerDesc>& descs);
        // After the atlases: attaches them and hands the block over as "ParticleSpawnerEntity".
        void LoadComplete(const std::vector<const Texture*>& textures, std::unique_ptr<ContentBlock> block);
    };

} // namespace vessra
