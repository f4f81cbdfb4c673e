#include "gltf_loader.h"

#include "content_manager.h"

#include "core/assert.h"

namespace vessra
{
    void GLTFLoader::LoadAsync(void* loadParams)
    {
        LogError(L"Could not load GLTF file %ls", static_cast<const std::wstring*>(loadParams)->c_str());
        m_manager.EndPendingContentLoad();
    }

    void GLTFLoader::LoadMultipleAsync(void* /*loadParams*/)
    {
        LogError(L"Multiple Async load of GLTF content not yet supported. Please file an issue to have it implemented.");
    }

} // namespace vessra
