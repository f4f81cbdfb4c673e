/*
 * Forwards a scene's texture loads and content blocks to the content manager held by reference,
 * turning each path into a load request with fixed options and dropping the manager's extra
 * callback argument before the completion runs.
 */
#include "content_scene_environment.h"

#include "content_manager.h"

#include "scene/content_block.h"

namespace vessra
{
    void ContentSceneEnvironment::LoadTextures(const std::vector<std::wstring>& paths, TextureCompletion completion) const
    {
        std::vector<TextureLoadInfo> infos;
        infos.reserve(paths.size());
        for (const std::wstring& path : paths)
            infos.push_back({ path, true, 1.0f, ResourceFlags::None });
        m_manager.LoadTextures(
            infos,
            [completion = std::move(completion)](const std::vector<const Texture*>& textures, void*) {
                // An empty completion is accepted: the load is still requested and nobody is told.
                if (completion)
                    completion(textures);
            },
            nullptr);
    }

    std::unique_ptr<ContentBlock> ContentSceneEnvironment::StartManagingContent(const std::wstring& name,
                                                                                std::unique_ptr<ContentBlock> block) const
    {
        m_manager.StartManagingContent(name, block, false);
        return block;
    }

} // namespace vessra
