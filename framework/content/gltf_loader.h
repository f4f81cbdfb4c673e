#pragma once

#include "content_loader.h"

namespace vessra
{
    // Loads one glTF 2.0 document (".gltf" with external buffers and images) into one content block.
    class GLTFLoader : public ContentLoader
    {
    public:
        explicit GLTFLoader(ContentManager& manager)
            : ContentLoader(manager)
        {
        }
        ~GLTFLoader() override = default;

        // loadParams: a const std::wstring*, the path of the ".gltf" file.
        void LoadAsync(void* loadParams) override;
        void LoadMultipleAsync(void* loadParams) override;
    };

} // namespace vessra
