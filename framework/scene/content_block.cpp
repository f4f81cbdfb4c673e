/*
 * Defines the teardown order of loaded content here, where the owned types are complete and can be
 * deleted.
 */
#include "content_block.h"

#include "animation.h"
#include "component.h"
#include "entity.h"
#include "material.h"
#include "mesh.h"

namespace vessra
{
    EntityDataBlock::EntityDataBlock() = default;

    EntityDataBlock::~EntityDataBlock()
    {
        pEntity.reset();
        // Before the records, because a component may still point at its own, as LightComponent
        // does.
        Components.clear();
        ComponentsData.clear();
    }

    ContentBlock::ContentBlock() = default;

    ContentBlock::~ContentBlock()
    {
        for (auto& material : Materials)
        {
            if (material)
                material->ReleaseTextureInfos();
        }
        Materials.clear();
        Meshes.clear();
        Animations.clear();
        EntityDataBlocks.clear();
    }

} // namespace vessra
