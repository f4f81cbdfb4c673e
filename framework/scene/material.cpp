/*
 * Creates, looks up and releases the texture records a material owns, one array slot per texture
 * class.
 */
#include "material.h"

namespace vessra
{
    TextureInfo* Material::GetTextureInfo(TextureClass textureClass) const
    {
        const auto index = static_cast<uint32_t>(textureClass);
        return index < kTextureClassCount ? Textures[index].get() : nullptr;
    }

    TextureInfo* Material::CreateTextureInfo(TextureClass textureClass)
    {
        const auto index = static_cast<uint32_t>(textureClass);
        // Count and any cast value past it give null, as in GetTextureInfo, so callers must check
        // before writing.
        if (index >= kTextureClassCount)
            return nullptr;
        if (!Textures[index])
            Textures[index] = std::make_unique<TextureInfo>();
        return Textures[index].get();
    }

    void Material::ReleaseTextureInfos()
    {
        for (auto& info : Textures)
            info.reset();
    }

} // namespace vessra
