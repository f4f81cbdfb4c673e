#pragma once

#include "core/math/vector_math.h"
#include "render/sampler.h"

#include <array>
#include <cstdint>
#include <memory>

namespace vessra
{
    class Texture;

    enum class TextureClass : uint32_t
    {
        Albedo     = 0, // base colour, or diffuse for specular-glossiness
        Normal     = 1,
        Emissive   = 2,
        Occlusion  = 3,
        MetalRough = 4,
        SpecGloss  = 5,

        Count
    };

    constexpr uint32_t kTextureClassCount = static_cast<uint32_t>(TextureClass::Count);
    static_assert(kTextureClassCount == 6, "one slot per texture class");

    enum class MaterialBlendMode : uint32_t
    {
        Opaque = 0,
        Mask   = 1,
        Blend  = 2,
    };

    // One texture reference of a material.
    struct TextureInfo
    {
        // The glTF image index while loading; replaced by the texture once the images are in.
        // Kept apart so an index is never read as a pointer.
        uint64_t       ImageIndex = 0;
        const Texture* pTexture   = nullptr;
        float          Scale      = 1.0f; // normal "scale" or occlusion "strength"
        uint32_t       UVSet      = 0;
        // The glTF texture's sampler; without one clamp, linear and anisotropy 16 (not the glTF
        // default of repeat).
        SamplerDesc    TexSamplerDesc;
    };

    // How one surface is shaded.
    struct Material
    {
        Material()  = default;
        ~Material() = default;

        Material(const Material&)            = delete;
        Material& operator=(const Material&) = delete;

        // Null when the material has no texture of that class.
        TextureInfo* GetTextureInfo(TextureClass textureClass) const;
        // Creates (or returns) the slot's record.
        TextureInfo* CreateTextureInfo(TextureClass textureClass);
        // Deletes every texture record; the textures belong to the content manager.
        void         ReleaseTextureInfos();

        std::array<std::unique_ptr<TextureInfo>, kTextureClassCount> Textures;
        Vec4     AlbedoFactor       = {1.0f, 1.0f, 1.0f, 1.0f};
        Vec4     EmissiveFactor     = {0.0f, 0.0f, 0.0f, 0.0f};
        uint32_t BlendMode          = static_cast<uint32_t>(MaterialBlendMode::Opaque);
        float    AlphaCutoff        = 0.5f;
        // (metallic, roughness, 1, 1) or (specular r, g, b, glossiness).
        Vec4     PBRFactors         = {1.0f, 1.0f, 1.0f, 1.0f};
        bool     MetallicRoughness  = false;
        bool     SpecularGlossiness = false;
        bool     DoubleSided        = false;
    };

} // namespace vessra
