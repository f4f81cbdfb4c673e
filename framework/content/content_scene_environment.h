#pragma once

#include "scene/scene_environment.h"

namespace vessra
{
    class ContentManager;

    // The scene's environment with its texture loads and program content going through a
    // content manager. Install it (SetSceneEnvironment) once the content manager exists.
    class ContentSceneEnvironment : public SceneEnvironment
    {
    public:
        explicit ContentSceneEnvironment(ContentManager& manager)
            : m_manager(manager)
        {
        }
        ~ContentSceneEnvironment() override = default;

        // sRGB, no alpha-coverage processing; the completion gets null for each failed file.
        void LoadTextures(const std::vector<std::wstring>& paths, TextureCompletion completion) const override;
        // The manager always takes the block: returns null.
        std::unique_ptr<ContentBlock> StartManagingContent(const std::wstring& name,
                                                           std::unique_ptr<ContentBlock> block) const override;

    private:
        ContentManager& m_manager;
    };

} // namespace vessra
