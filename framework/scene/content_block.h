#pragma once

#include <memory>
#include <vector>

namespace vessra
{
    class Component;
    class Entity;
    class Texture;
    struct Animation;
    struct ComponentData;
    struct Material;
    struct Mesh;

    // One top-level entity with its subtree, the components of the whole subtree and their
    // description records.
    struct EntityDataBlock
    {
        EntityDataBlock();
        // The entity (with its subtree) goes first, then the components, then their records.
        ~EntityDataBlock();

        EntityDataBlock(const EntityDataBlock&)            = delete;
        EntityDataBlock& operator=(const EntityDataBlock&) = delete;

        std::unique_ptr<Entity>                     pEntity;
        std::vector<std::unique_ptr<ComponentData>> ComponentsData;
        std::vector<std::unique_ptr<Component>>     Components; // in creation order
    };

    // One unit of loaded content.
    struct ContentBlock
    {
        ContentBlock();
        // Materials, meshes, animations, then the entity data blocks; textures belong to the
        // content manager.
        ~ContentBlock();

        ContentBlock(const ContentBlock&)            = delete;
        ContentBlock& operator=(const ContentBlock&) = delete;

        std::vector<std::unique_ptr<EntityDataBlock>> EntityDataBlocks; // one per top-level entity
        Entity*                                       ActiveCamera = nullptr; // one of the block's entities, or null
        std::vector<const Texture*>                   TextureAssets;
        std::vector<std::unique_ptr<Material>>        Materials;
        std::vector<std::unique_ptr<Mesh>>            Meshes;
        std::vector<std::unique_ptr<Animation>>       Animations;
    };

} // namespace vessra
