#pragma once

#include "content_loader.h"

namespace vessra
{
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
    };

} // namespace vessra
