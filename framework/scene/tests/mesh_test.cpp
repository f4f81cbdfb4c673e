/*
 * Checks the plain data side of meshes and materials: how a vertex attribute mask turns into
 * defines, what a new surface or material holds, and how texture slots are created, found and
 * released. The tests share no state and need no scene or log. A surface finds its blend mode
 * through a raw material pointer, so the material must stay alive while the surface is asked about
 * translucency.
 */
#include "scene/material.h"
#include "scene/mesh.h"

#include <gtest/gtest.h>

namespace vessra
{
    TEST(MeshTest, VertexAttributeDefinesFollowTheMaskBits)
    {
        struct Case
        {
            uint32_t                  mask;
            // Listed alphabetically, because the vector comparison below is sensitive to order and
            // follows the iteration order of the DefineList.
            std::vector<std::wstring> defines;
        };
        // 0x0B is 8 + 2 + 1, so bits 0, 1 and 3 are set and three names come out; 0x7FF sets the
        // eleven lowest bits and gives eleven names.
        const Case cases[] = {
            {0x0B, {L"HAS_NORMAL", L"HAS_POSITION", L"HAS_TEXCOORD_0"}},
            {0x0, {}},
            {0x7FF, {L"HAS_COLOR_0", L"HAS_COLOR_1", L"HAS_JOINTS_0", L"HAS_JOINTS_1", L"HAS_NORMAL", L"HAS_POSITION",
                     L"HAS_TANGENT", L"HAS_TEXCOORD_0", L"HAS_TEXCOORD_1", L"HAS_WEIGHTS_0", L"HAS_WEIGHTS_1"}},
            {0xFFFFF800, {}}, // bits 11 and above name no stream
            {(1u << 11) | (1u << 4), {L"HAS_TEXCOORD_1"}},
        };
        for (const Case& c : cases)
        {
            SCOPED_TRACE(::testing::Message() << std::hex << c.mask);
            DefineList defines;
            AddVertexAttributeDefines(c.mask, defines);
            std::vector<std::wstring> names;
            for (const auto& [name, value] : defines)
            {
                names.push_back(name);
                EXPECT_EQ(value, L"1");
            }
            EXPECT_EQ(names, c.defines);
        }
    }

    TEST(MeshTest, ExistingDefinesKeepTheirValue)
    {
        DefineList defines = {{L"HAS_NORMAL", L"0"}, {L"OTHER", L"x"}};
        // 0x3 asks for position and normal. Normal is already listed and keeps L"0", position is
        // added, so two entries become three.
        AddVertexAttributeDefines(0x3, defines);
        EXPECT_EQ(defines.at(L"HAS_NORMAL"), L"0");
        EXPECT_EQ(defines.at(L"HAS_POSITION"), L"1");
        EXPECT_EQ(defines.size(), 3u);
    }

    TEST(MeshTest, SurfaceAttributesAndTranslucency)
    {
        Mesh mesh(L"folder\\Mesh_3", 2);
        ASSERT_EQ(mesh.Surfaces.size(), 2u);
        const Surface& surface = *mesh.Surfaces[0];
        EXPECT_EQ(surface.GetVertexAttributes(), 0u);
        EXPECT_EQ(surface.IndexBuffer.Format, ResourceFormat::Unknown);
        EXPECT_EQ(surface.Center.w, 0.0f);

        Material material;
        mesh.Surfaces[0]->pMaterial = &material;
        const std::pair<MaterialBlendMode, bool> cases[] = {
            {MaterialBlendMode::Opaque, false}, {MaterialBlendMode::Mask, false}, {MaterialBlendMode::Blend, true}};
        for (const auto& [mode, translucent] : cases)
        {
            // The surface itself is not touched between rounds: it has to read the mode through
            // its material pointer at the time of the call.
            material.BlendMode = static_cast<uint32_t>(mode);
            EXPECT_EQ(surface.HasTranslucency(), translucent);
        }
        EXPECT_FALSE(mesh.Surfaces[1]->HasTranslucency()); // no material

        EXPECT_TRUE(Mesh(L"empty", 0).Surfaces.empty());
    }

    TEST(MaterialTest, DefaultsAndTextureSlots)
    {
        Material material;
        EXPECT_EQ(material.AlbedoFactor.w, 1.0f);
        EXPECT_EQ(material.EmissiveFactor.x, 0.0f);
        EXPECT_EQ(material.AlphaCutoff, 0.5f);
        EXPECT_EQ(material.PBRFactors.y, 1.0f);
        EXPECT_FALSE(material.MetallicRoughness || material.SpecularGlossiness || material.DoubleSided);
        for (uint32_t i = 0; i < kTextureClassCount; ++i)
            EXPECT_EQ(material.GetTextureInfo(static_cast<TextureClass>(i)), nullptr);

        TextureInfo* normal = material.CreateTextureInfo(TextureClass::Normal);
        ASSERT_NE(normal, nullptr);
        EXPECT_EQ(normal->Scale, 1.0f);
        EXPECT_EQ(normal->UVSet, 0u);
        // A second create returns the existing entry, so a pointer handed out earlier still
        // matches the slot.
        EXPECT_EQ(material.CreateTextureInfo(TextureClass::Normal), normal);
        EXPECT_EQ(material.GetTextureInfo(TextureClass::Normal), normal);
        // Count is one past the last slot and must give null, not a read beyond the slots.
        EXPECT_EQ(material.GetTextureInfo(TextureClass::Count), nullptr);

        material.ReleaseTextureInfos();
        EXPECT_EQ(material.GetTextureInfo(TextureClass::Normal), nullptr);
    }

} // namespace vessra
