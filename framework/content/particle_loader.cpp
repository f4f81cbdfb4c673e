/*
 * Builds a content block of spawner entities on a task, then has their atlas textures loaded
 * before the block is handed to the content manager. LoadMultipleAsync queues the work,
 * LoadParticlesTask fills the block, and the texture callback passes it to LoadComplete. A spawner
 * that cannot be created is logged and skipped while the others go on.
 */
#include "particle_loader.h"

#include "content_environment.h"
#include "content_manager.h"
#include "particle_spawner_component.h"

#include "core/assert.h"
#include "core/math/matrix_ops.h"
#include "render/texture.h"
#include "scene/content_block.h"
#include "scene/entity.h"

#include <memory>

namespace vessra
{
    namespace
    {
        constexpr const wchar_t* kParticleContentName = L"ParticleSpawnerEntity";
    } // namespace

    void ParticleLoader::LoadAsync(void* /*loadParams*/)
    {
        CriticalError(L"No support for single async load for this loader");
    }

    void ParticleLoader::LoadMultipleAsync(void* loadParams)
    {
        // The descriptions are copied because the task may run after the caller's vector is gone;
        // the closure's shared_ptr keeps the copy alive.
        auto descs = std::make_shared<std::vector<ParticleSpawnerDesc>>(*static_cast<const std::vector<ParticleSpawnerDesc>*>(loadParams));
        Task task([this, descs](void*) { LoadParticlesTask(*descs); }, nullptr);
        GetContentEnvironment().AddTask(task);
    }

    void ParticleLoader::LoadParticlesTask(const std::vector<ParticleSpawnerDesc>& descs)
    {
        ParticleSpawnerComponentMgr* spawners = ParticleSpawnerComponentMgr::Get();
        // A closure holding a unique_ptr directly could not be copied. The outer shared_ptr makes
        // it copyable, while LoadComplete can still take sole ownership of the block.
        auto                         block    = std::make_shared<std::unique_ptr<ContentBlock>>(std::make_unique<ContentBlock>());
        std::vector<TextureLoadInfo> atlases;

        for (const ParticleSpawnerDesc& desc : descs)
        {
            // The emitter tables have ten rows: more emitters would write past them.
            if (desc.Emitters.size() > kMaxParticleEmitters)
            {
                LogError(L"Particle spawner %ls has %zu emitters; at most %u are supported. The spawner is not created.",
                         desc.Name.c_str(), desc.Emitters.size(), kMaxParticleEmitters);
                continue;
            }
            if (spawners == nullptr)
            {
                LogError(L"Particle spawner %ls: the ParticleSpawnerComponentMgr is not registered", desc.Name.c_str());
                continue;
            }

            auto dataBlock     = std::make_unique<EntityDataBlock>();
            dataBlock->pEntity = std::make_unique<Entity>(desc.Name.c_str(), nullptr);
            Entity* entity     = dataBlock->pEntity.get();
            entity->SetTransform(TranslationMatrix(desc.Position[0], desc.Position[1], desc.Position[2]));
            // Equal current and previous transforms mean the new entity starts without apparent
            // motion.
            entity->SetPrevTransform(entity->GetTransform());

            auto data  = std::make_unique<ParticleSpawnerComponentData>();
            data->Desc = desc;
            // The component keeps a raw pointer to data, so data goes into the same data block
            // below. Moving the unique_ptr leaves the object at its address.
            std::unique_ptr<Component> component = spawners->SpawnComponent(entity, data.get());
            dataBlock->ComponentsData.push_back(std::move(data));
            dataBlock->Components.push_back(std::move(component));
            (*block)->EntityDataBlocks.push_back(std::move(dataBlock));

            // A spawner without an atlas keeps a null atlas texture; nothing to load for it.
            if (!desc.AtlasPath.empty())
                atlases.push_back({ desc.AtlasPath, true, 1.0f, ResourceFlags::None });
        }

        // Requested even when no spawner names an atlas, because the block is handed over only
        // from this callback.
        m_manager.LoadTextures(
            atlases, [this, block](const std::vector<const Texture*>& textures, void*) { LoadComplete(textures, std::move(*block)); },
            nullptr);
    }

    void ParticleLoader::LoadComplete(const std::vector<const Texture*>& textures, std::unique_ptr<ContentBlock> block)
    {
        block->TextureAssets = textures;
        for (const auto& dataBlock : block->EntityDataBlocks)
        {
            for (const auto& component : dataBlock->Components)
            {
                if (component->GetManager() != ParticleSpawnerComponentMgr::Get())
                    continue;
                auto* spawner = static_cast<ParticleSpawnerComponent*>(component.get());
                for (const Texture* texture : textures)
                {
                    // Matched by path, not by index: spawners without an atlas have no entry in
                    // textures, and several spawners may share one path. A failed load is null and
                    // leaves the atlas unset.
                    if (texture != nullptr && texture->GetDesc().Name == spawner->GetData().Desc.AtlasPath)
                        spawner->GetParticleSystem()->AtlasTexture = texture;
                }
            }
        }
        // The final true marks a loader's delivery, which takes one off the pending content loads.
        m_manager.StartManagingContent(kParticleContentName, block, true);
    }

} // namespace vessra
