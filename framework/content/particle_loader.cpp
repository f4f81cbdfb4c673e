#include "particle_loader.h"

#include "content_manager.h"

#include "core/assert.h"

namespace vessra
{
    void ParticleLoader::LoadAsync(void* /*loadParams*/)
    {
        CriticalError(L"No support for single async load for this loader");
    }

    void ParticleLoader::LoadMultipleAsync(void* /*loadParams*/)
    {
        LogError(L"Particle spawners cannot be loaded yet");
        m_manager.EndPendingContentLoad();
    }

} // namespace vessra
