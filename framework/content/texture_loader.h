#pragma once

#include "content_loader.h"

#include "render/gpu_resource.h"

#include <functional>
#include <string>
#include <vector>

namespace vessra
{
    class Texture;

    // One texture file to load.
    struct TextureLoadInfo
    {
        std::wstring  TexturePath;              // also the texture's name and its key in the content manager
        bool          SRGB           = false;   // read the pixels as sRGB
        float         AlphaThreshold = 1.0f;    // 1.0: no alpha-coverage handling
        ResourceFlags Flags          = ResourceFlags::None;
    };

    // Called once per request, on the worker that finished it, with the textures in request order
    // (null for each one that failed) and the request's additional parameter.
    using TextureLoadCompletionCallback = std::function<void(const std::vector<const Texture*>&, void*)>;

    // One request; the loader copies it.
    struct TextureLoadParams
    {
        std::vector<TextureLoadInfo>  LoadInfo;
        TextureLoadCompletionCallback LoadCompleteCallback; // may be empty
        void*                         AdditionalParams = nullptr;
    };

    // Loads DDS files and decoded images (anything stb_image reads) as content textures, one
    // task per file, and hands them to the content manager under their path.
    class TextureLoader : public ContentLoader
    {
    public:
        explicit TextureLoader(ContentManager& manager)
            : ContentLoader(manager)
        {
        }
        ~TextureLoader() override = default;

        // loadParams: a TextureLoadParams with exactly one entry.
        void LoadAsync(void* loadParams) override;
        // loadParams: a TextureLoadParams with any number of entries (none: the callback runs at
        // once with an empty list).
        void LoadMultipleAsync(void* loadParams) override;

        // One file. Every way out ends the pending texture load the manager counted for it.
        void LoadTextureTask(const TextureLoadInfo& info);
        // After the last file of a request: the callback with the managed textures.
        void LoadComplete(TextureLoadParams& params);

    private:
        void StartRequest(const TextureLoadParams& params);
    };

} // namespace vessra
