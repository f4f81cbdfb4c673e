#pragma once

#include <cstdint>

namespace vessra
{
    class ContentManager;

    // Index of a loader in the content manager.
    enum class ContentLoaderType : uint32_t
    {
        GLTF     = 0,
        Texture  = 1,
        Particle = 2,

        Count
    };

    // Base of the loaders. Both entry points post tasks and return; what loadParams points to
    // depends on the loader and is read before the call returns.
    class ContentLoader
    {
    public:
        explicit ContentLoader(ContentManager& manager)
            : m_manager(manager)
        {
        }
        virtual ~ContentLoader() = default;

        ContentLoader(const ContentLoader&)            = delete;
        ContentLoader& operator=(const ContentLoader&) = delete;

        virtual void LoadAsync(void* loadParams)         = 0;
        virtual void LoadMultipleAsync(void* loadParams) = 0;

    protected:
        // The manager that owns this loader and takes its results.
        ContentManager& m_manager;
    };

} // namespace vessra
