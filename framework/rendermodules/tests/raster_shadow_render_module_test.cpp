/*
 * Checks how the raster shadow pass turns a material into shader defines and vertex streams, and
 * what a pipeline cache set up like the pass's keeps of it. The first test calls AddShadowDefines
 * directly on hand-made materials and compares both results, the define list and the stream mask.
 * The second puts the same function behind a MaterialPipelineCache as its AddDefines callback,
 * adds two surfaces and looks at the resulting slots and groups. Textures are bare addresses and
 * samplers are stubs, so neither is created on a GPU.
 */
#include "rendermodules/rastershadow/raster_shadow_render_module.h"

#include "scene/entity.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace vessra
{
    namespace
    {
        // One bit per attribute at the enum's own position, so masks can be OR-ed together and
        // compared with what AddShadowDefines returns. An enum value of 32 or more would not
        // compile in the constants below.
        constexpr uint32_t Bit(VertexAttributeType type) { return 1u << static_cast<uint32_t>(type); }

        constexpr uint32_t kPosition = Bit(VertexAttributeType::Position);
        constexpr uint32_t kNormal   = Bit(VertexAttributeType::Normal);
        constexpr uint32_t kTangent  = Bit(VertexAttributeType::Tangent);
        constexpr uint32_t kUV0      = Bit(VertexAttributeType::Texcoord0);
        constexpr uint32_t kUV1      = Bit(VertexAttributeType::Texcoord1);
        constexpr uint32_t kColor0   = Bit(VertexAttributeType::Color0);
        constexpr uint32_t kJoints0  = Bit(VertexAttributeType::Joints0);

        // Texture pointers are only compared, never read: distinct addresses serve.
        const Texture* FakeTexture(int i)
        {
            // The array is static, so its eight addresses stay valid for the whole run and the
            // same i gives the same pointer each time. i must be 0 to 7.
            static char storage[8];
            return reinterpret_cast<const Texture*>(&storage[i]);
        }

        void SetTexture(Material& material, TextureClass textureClass, int texture, uint32_t uvSet = 0)
        {
            TextureInfo* pInfo = material.CreateTextureInfo(textureClass);
            pInfo->pTexture    = FakeTexture(texture);
            pInfo->UVSet       = uvSet;
        }

        // Fills the sampler role in the cache without a device object: both GetImpl overloads
        // return null, so it suits only code that does not use the implementation.
        class FakeSampler final : public Sampler
        {
        public:
            FakeSampler(const wchar_t* name, const SamplerDesc& desc) : Sampler(name, desc) {}
            SamplerInternal*       GetImpl() override { return nullptr; }
            const SamplerInternal* GetImpl() const override { return nullptr; }
        };
    } // namespace

    TEST(RasterShadowDefinesTest, MaterialsGiveTheirShadowDefinesAndStreams)
    {
        struct Case
        {
            const char* Name;
            // A plain function pointer, so the lambdas in the table cannot capture anything.
            void (*Setup)(Material&);
            // Compared as a whole: an unexpected extra define fails the case just as a missing one
            // does.
            DefineList  Expected;
            uint32_t    Streams;
        };
        // Every surface offers position, normal, tangent, both UV sets, colour and joints. The
        // pass binds position and joints, and for its alpha test colour and the albedo
        // texture's UV set; the material's texture defines are those of its model.
        const uint32_t offered = kPosition | kNormal | kTangent | kUV0 | kUV1 | kColor0 | kJoints0;
        // The second row shows the stream rule. Its metallic-roughness texture sits on UV1 and
        // gets a texcoord define of 1, but only the albedo's UV0 is bound, because only albedo
        // feeds the alpha test. The first row also has albedo on UV0, yet it is opaque, so neither
        // UV nor colour is expected.
        const Case     cases[] = {
            { "opaque metallic-roughness: no alpha defines or colour, still the pixel stage's NO_WORLDPOS",
              [](Material& m) { m.MetallicRoughness = true; SetTexture(m, TextureClass::Albedo, 0); SetTexture(m, TextureClass::Normal, 1); },
              { { L"MATERIAL_METALLICROUGHNESS", L"" }, { L"ID_albedoTexture", L"" }, { L"ID_albedoTexCoord", L"0" }, { L"NO_WORLDPOS", L"" },
                { L"HAS_POSITION", L"1" }, { L"HAS_JOINTS_0", L"1" } },
              kPosition | kJoints0 },
            { "masked at 0.5, albedo on UV0, metallic-roughness on UV1",
              [](Material& m) {
                  m.MetallicRoughness = true;
                  // Mode 1 uses the material's own cutoff, printed with six decimals: 0.5 becomes
                  // 0.500000. The next row has mode 2 with the same 0.5 and expects the fixed 0.99
                  // instead.
                  m.BlendMode         = 1;
                  m.AlphaCutoff       = 0.5f;
                  SetTexture(m, TextureClass::Albedo, 0);
                  SetTexture(m, TextureClass::MetalRough, 1, 1);
              },
              { { L"MATERIAL_METALLICROUGHNESS", L"" }, { L"ID_albedoTexture", L"" }, { L"ID_albedoTexCoord", L"0" },
                { L"ID_metallicRoughnessTexture", L"" }, { L"ID_metallicRoughnessTexCoord", L"1" }, { L"DEF_alphaMode_MASK", L"" },
                { L"DEF_alphaCutoff", L"0.500000" }, { L"NO_WORLDPOS", L"" }, { L"HAS_POSITION", L"1" }, { L"HAS_TEXCOORD_0", L"1" },
                { L"HAS_COLOR_0", L"1" }, { L"HAS_JOINTS_0", L"1" } },
              kPosition | kUV0 | kColor0 | kJoints0 },
            { "blended specular-glossiness, albedo on UV1: the cutoff is 0.99",
              [](Material& m) { m.SpecularGlossiness = true; m.BlendMode = 2; m.AlphaCutoff = 0.5f; SetTexture(m, TextureClass::Albedo, 0, 1); },
              { { L"MATERIAL_SPECULARGLOSSINESS", L"" }, { L"ID_albedoTexture", L"" }, { L"ID_albedoTexCoord", L"1" },
                { L"DEF_alphaMode_MASK", L"" }, { L"DEF_alphaCutoff", L"0.99" }, { L"NO_WORLDPOS", L"" }, { L"HAS_POSITION", L"1" },
                { L"HAS_TEXCOORD_1", L"1" }, { L"HAS_COLOR_0", L"1" }, { L"HAS_JOINTS_0", L"1" } },
              kPosition | kUV1 | kColor0 | kJoints0 },
            { "masked without a material model: six decimals, no texture",
              [](Material& m) { m.BlendMode = 1; m.AlphaCutoff = 1.0f / 3.0f; SetTexture(m, TextureClass::Albedo, 0); },
              { { L"DEF_alphaMode_MASK", L"" }, { L"DEF_alphaCutoff", L"0.333333" }, { L"NO_WORLDPOS", L"" }, { L"HAS_POSITION", L"1" },
                { L"HAS_COLOR_0", L"1" }, { L"HAS_JOINTS_0", L"1" } },
              kPosition | kColor0 | kJoints0 },
        };
        for (const Case& c : cases)
        {
            // Names the row in a failure message, since the EXPECT checks let the loop run on
            // through the remaining rows.
            SCOPED_TRACE(c.Name);
            Material material;
            c.Setup(material);
            // Fresh for each row, because AddShadowDefines fills a list it is handed and leftovers
            // would spoil the comparison.
            DefineList     defines;
            const uint32_t streams = RasterShadowRenderModule::AddShadowDefines(defines, material, offered);
            EXPECT_EQ(defines, c.Expected);
            EXPECT_EQ(streams, c.Streams);
        }
    }

    // The pass's cache records the albedo texture of the two material models and nothing else:
    // the other textures take no slot of its 200.
    TEST(RasterShadowDefinesTest, OnlyTheAlbedoTextureTakesASlot)
    {
        // The limits and the base mask come from the module's own constants, so the test follows
        // the pass when they change.
        MaterialPipelineCacheDesc desc;
        desc.SamplerName       = L"RasterShadowSampler";
        desc.TextureSlotLimit  = RasterShadowRenderModule::kTextureSlotLimit;
        desc.SamplerLimit      = RasterShadowRenderModule::kSamplerLimit;
        desc.BaseAttributeMask = RasterShadowRenderModule::kBaseAttributeMask;
        desc.AlbedoOnly        = true;
        // Dereferences the surface's material, so pMaterial must be set before AddSurface is
        // called.
        desc.AddDefines        = [](DefineList& defines, const Surface& surface) {
            return RasterShadowRenderModule::AddShadowDefines(defines, *surface.pMaterial, surface.GetVertexAttributes());
        };
        desc.CreateSampler = [](const wchar_t* name, const SamplerDesc& samplerDesc) { return std::make_unique<FakeSampler>(name, samplerDesc); };
        // The description is moved in, so every field has to be filled before this line.
        MaterialPipelineCache cache(std::move(desc));

        Material textured;
        textured.MetallicRoughness = true;
        // Each class gets its own fake address, which lets the slot check below tell which of the
        // five textures was recorded.
        for (TextureClass textureClass : { TextureClass::Albedo, TextureClass::MetalRough, TextureClass::Normal, TextureClass::Emissive,
                                           TextureClass::Occlusion })
            SetTexture(textured, textureClass, static_cast<int>(textureClass));
        // Neither model flag is set here, so its albedo texture must not be recorded even though
        // it has one.
        Material noModel;
        SetTexture(noModel, TextureClass::Albedo, 6);

        Surface texturedSurface, noModelSurface;
        // Both surfaces get the same vertex formats, so they differ only in their material.
        for (Surface* pSurface : { &texturedSurface, &noModelSurface })
        {
            pSurface->VertexBuffers[0].Format = ResourceFormat::RGB32_FLOAT;
            pSurface->VertexBuffers[3].Format = ResourceFormat::RG32_FLOAT;
        }
        texturedSurface.pMaterial = &textured;
        noModelSurface.pMaterial  = &noModel;
        Entity owner(L"Owner", nullptr);
        // The order matters: the checks below expect the textured surface in group 0 and the other
        // in group 1.
        cache.AddSurface(&owner, texturedSurface);
        cache.AddSurface(&owner, noModelSurface);

        // ASSERT rather than EXPECT, as the next line indexes the list and must not run on an
        // empty one.
        ASSERT_EQ(cache.GetTextureSlots().size(), 1u);
        EXPECT_EQ(cache.GetTextureSlots()[0].pTexture, FakeTexture(static_cast<int>(TextureClass::Albedo)));
        // Two groups although the vertex formats match, because the defines differ: only the first
        // material has a model and its texture defines.
        ASSERT_EQ(cache.GetGroups().size(), 2u);
        const TextureIndices& withAlbedo = cache.GetGroups()[0].RenderSurfaces[0].Indices;
        EXPECT_EQ(withAlbedo.AlbedoTexture, 0);
        EXPECT_EQ(withAlbedo.AlbedoSampler, 0);
        // An index of -1 stands for no recorded texture.
        for (int32_t other : { withAlbedo.MetalRoughGlossTexture, withAlbedo.NormalTexture, withAlbedo.EmissiveTexture, withAlbedo.OcclusionTexture })
            EXPECT_EQ(other, -1);
        const TextureIndices& none = cache.GetGroups()[1].RenderSurfaces[0].Indices;
        EXPECT_EQ(none.AlbedoTexture, -1);
        EXPECT_EQ(none.AlbedoSampler, -1);

        cache.RemoveSurface(&owner, texturedSurface);
        cache.RemoveSurface(&owner, noModelSurface);
        // The entry stays in the list with a count of 0 instead of being erased. The surface
        // without a model held no reference, so removing it must not lower the count either.
        EXPECT_EQ(cache.GetTextureSlots()[0].RefCount, 0u);
    }

} // namespace vessra
