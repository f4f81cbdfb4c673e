/*
 * Renders a 16 x 16 scene through the translucency module on a real device and compares the texels
 * read back with values worked out on the CPU. The fixture supplies a colour and a depth target
 * with known contents; each test fills a content block with quads or spawners, initialises the
 * module, announces the block and, on the graphics queue, executes one frame. That order matters:
 * Init looks the targets up in m_env, and loading content is what gives the module something to
 * draw. The checks cover blend order, extension targets, unloading, particle placement and the
 * resource states left behind.
 */
#include "rendermodules/tests/render_module_gpu_helpers.h"

#include "content/particle_spawner_component.h"
#include "core/math/matrix_ops.h"
#include "render/buffer.h"
#include "rendermodules/translucency/translucency_render_module.h"
#include "scene/content_block.h"
#include "scene/entity.h"
#include "scene/material.h"
#include "scene/mesh.h"
#include "scene/mesh_component.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <utility>
#include <cstring>
#include <memory>
#include <vector>

namespace vessra
{
    namespace
    {
        // An even size puts the screen centre between columns 7 and 8, so no pixel centre lies on
        // the near quad's edge at x = 0.
        constexpr uint32_t kSize = 16;
        constexpr float    kNear = 0.5f;
        constexpr float    kFar  = 10.0f;

        // Camera at z = 2 looking down -z, 90 degrees across, depth 0 .. 1 from kNear to kFar.
        Mat4 PerspectiveViewProjection()
        {
            // Matrices are indexed by column, so projection[2] scales z and its last entry -1
            // makes w the distance in front of the camera. At distance 0.5 depth is (10 * 0.5 - 5)
            // / 9.5 = 0; at distance 10 it is (100 - 5) / 9.5 / 10 = 1.
            Mat4 projection = Mat4::Identity();
            projection[2]   = Vec4{ 0.0f, 0.0f, -kFar / (kFar - kNear), -1.0f };
            projection[3]   = Vec4{ 0.0f, 0.0f, -kFar * kNear / (kFar - kNear), 0.0f };
            const Mat4 view = LookAtMatrix(Vec4{ 0.0f, 0.0f, 2.0f, 1.0f }, Vec4{ 0.0f, 0.0f, 0.0f, 1.0f }, Vec4{ 0.0f, 1.0f, 0.0f, 0.0f });
            return projection * view;
        }

        // An unlit blended quad: black albedo and no light, so it shows its emissive colour at its
        // albedo alpha.
        struct GlassQuad
        {
            const char* Name;
            float       X0, X1, Z; // world x range (y spans -8 .. 8) on the plane z
            Vec4        Emissive;
            // Goes into the albedo factor's fourth component and serves as the blend weight in the
            // expected values.
            float       Alpha;
        };

        // Listed near first: drawn in list order the result would differ.
        const GlassQuad kQuads[] = {
            { "near, right half", 0.0f, 8.0f, 0.0f, { 0.1f, 0.8f, 0.3f, 0.0f }, 0.6f },
            { "far, whole view", -8.0f, 8.0f, -1.0f, { 0.9f, 0.2f, 0.4f, 0.0f }, 0.5f },
        };

        // The values are exact in half precision, so an untouched pixel reads back without
        // rounding error.
        const std::array<float, 4> kBackground = { 0.25f, 0.5f, 0.75f, 1.0f };
        // Columns whose scene depth is the nearest value: every translucent draw fails there.
        constexpr uint32_t kOccludedColumns = 4;

        // Keeps the content block together with the component managers that its components are
        // constructed with, so one reset drops them all.
        struct Content
        {
            std::unique_ptr<ContentBlock> Block = std::make_unique<ContentBlock>();
            MeshComponentMgr              Meshes;
            ParticleSpawnerComponentMgr   Spawners;
        };

        class TranslucencyGpuTest : public RenderModuleGpuTest
        {
        protected:
            void SetUp() override
            {
                // The base set-up runs first, ahead of the writes to the inherited m_env and the
                // creation of textures.
                RenderModuleGpuTest::SetUp();
                m_env->Resolution = { kSize, kSize, kSize, kSize };
                m_env->Scene.ViewProjection = PerspectiveViewProjection();
                m_env->Scene.CameraPosition = Vec4{ 0.0f, 0.0f, 2.0f, 1.0f };

                // Texel bytes for RGBA16_FLOAT, four halves per pixel: 16 * 16 * 4 * 2 = 2048
                // bytes, row after row.
                std::vector<uint8_t> color;
                for (uint32_t i = 0; i < kSize * kSize; ++i)
                {
                    for (const float c : kBackground)
                    {
                        const uint16_t half = FloatToHalf(c);
                        // Low byte first, as the GPU reads a 16-bit value: 1.0 is 0x3C00 and is
                        // stored as 00 3C.
                        color.insert(color.end(), { static_cast<uint8_t>(half & 0xFF), static_cast<uint8_t>(half >> 8) });
                    }
                }
                m_color = MakeTextureWithData(
                    TextureDesc::Tex2D(L"HDR11Color", ResourceFormat::RGBA16_FLOAT, kSize, kSize, 1, 1, ResourceFlags::AllowRenderTarget), color);
                std::vector<uint8_t> depth;
                for (uint32_t y = 0; y < kSize; ++y)
                {
                    for (uint32_t x = 0; x < kSize; ++x)
                    {
                        // Both quads land strictly between these two values: at distance 2 depth
                        // is 15 / 19, about 0.79, and at distance 3 about 0.88. They therefore
                        // fail against 0 in columns 0 to 3 and pass against 1 elsewhere.
                        const float value = x < kOccludedColumns ? 0.0f : 1.0f;
                        depth.insert(depth.end(), reinterpret_cast<const uint8_t*>(&value), reinterpret_cast<const uint8_t*>(&value) + 4);
                    }
                }
                m_depth = MakeTextureWithData(
                    TextureDesc::Tex2D(L"DepthTarget", ResourceFormat::D32_FLOAT, kSize, kSize, 1, 1, ResourceFlags::AllowDepthStencil), depth);
                // The map holds plain pointers; m_color and m_depth keep the ownership.
                // "DepthTarget" is the exact name that Init looks up.
                m_env->Textures[L"HDR11Color"]  = m_color.get();
                m_env->Textures[L"DepthTarget"] = m_depth.get();
            }

            void TearDown() override
            {
                // The module is told of the unload while the block is still alive, because it
                // walks the block's entities to find what to drop. m_content is null when a test
                // has already unloaded and released it.
                if (m_module && m_content)
                    m_module->OnContentUnloaded(m_content->Block.get());
                // The module goes before the content and the textures, since it keeps raw pointers
                // to the targets.
                m_module.reset();
                m_content.reset();
                m_color.reset();
                m_depth.reset();
                RenderModuleGpuTest::TearDown();
            }

            // Builds one entity with a mesh component and hands every piece to the block.
            // Component, mesh data and surface refer to each other by raw pointer; moving the
            // unique_ptrs at the end leaves the objects where they are, so those pointers stay
            // good.
            void AddQuad(const GlassQuad& quad)
            {
                auto pMaterial               = std::make_unique<Material>();
                pMaterial->MetallicRoughness = true;
                pMaterial->BlendMode         = static_cast<uint32_t>(MaterialBlendMode::Blend);
                // Black albedo removes the lit part of the colour, which leaves a result that can
                // be computed by hand; alpha alone decides how much shows through.
                pMaterial->AlbedoFactor      = Vec4{ 0.0f, 0.0f, 0.0f, quad.Alpha };
                pMaterial->EmissiveFactor    = quad.Emissive;
                pMaterial->PBRFactors        = Vec4{ 0.0f, 1.0f, 1.0f, 1.0f };

                auto     pMesh   = std::make_unique<Mesh>(L"Glass", 1);
                Surface& surface = *pMesh->Surfaces[0];
                surface.pMaterial = pMaterial.get();
                // At the camera distances of 2 and 3 the view reaches only 2 and 3 units from its
                // centre, so corners at 8 lie well outside it and no outer edge crosses the image.
                const std::vector<std::array<float, 3>> positions = {
                    { quad.X0, -8.0f, quad.Z }, { quad.X1, -8.0f, quad.Z }, { quad.X1, 8.0f, quad.Z }, { quad.X0, 8.0f, quad.Z } };
                const std::vector<std::array<float, 3>> normals(4, { 0.0f, 0.0f, 1.0f });
                const std::vector<uint16_t>             indices = { 0, 1, 2, 0, 2, 3 };
                // Position and normal have the same layout, so one loop fills both: three floats
                // make a stride of 12 bytes, and four vertices make 48.
                for (const auto& [type, data] : { std::pair{ VertexAttributeType::Position, &positions }, std::pair{ VertexAttributeType::Normal, &normals } })
                {
                    VertexBufferInformation& stream = surface.VertexBuffers[static_cast<uint32_t>(type)];
                    stream.ComponentCount = 3;
                    stream.Format         = ResourceFormat::RGB32_FLOAT;
                    stream.Count          = 4;
                    stream.Stride         = 12;
                    stream.pBuffer        = MakeBuffer(L"Stream", data->data(), 48, 12, BufferType::Vertex);
                }
                // Six 16-bit indices, 12 bytes in total.
                surface.IndexBuffer.Format  = ResourceFormat::R16_UINT;
                surface.IndexBuffer.Count   = 6;
                surface.IndexBuffer.pBuffer = MakeBuffer(L"Indices", indices.data(), 12, 0, BufferType::Index, ResourceFormat::R16_UINT);
                // The module sorts surfaces by this point. Its view distance is 2 for the near
                // quad and 3 for the far one; the x offset of 4 on the near quad does not change
                // that.
                surface.Center              = Vec4{ (quad.X0 + quad.X1) * 0.5f, 0.0f, quad.Z, 1.0f };

                auto pData     = std::make_unique<EntityDataBlock>();
                pData->pEntity = std::make_unique<Entity>(L"Glass", nullptr);
                auto pMeshData = std::make_unique<MeshComponentData>();
                pMeshData->pMesh = pMesh.get();
                pData->Components.push_back(std::make_unique<MeshComponent>(pData->pEntity.get(), pMeshData.get(), &m_content->Meshes));
                pData->ComponentsData.push_back(std::move(pMeshData));
                m_content->Block->EntityDataBlocks.push_back(std::move(pData));
                m_content->Block->Materials.push_back(std::move(pMaterial));
                m_content->Block->Meshes.push_back(std::move(pMesh));
            }

            // Adds an entity whose spawner has a single emitter. Its particle system starts with
            // no simulated particles for the pass to draw.
            void AddSpawner(const wchar_t* name)
            {
                auto pData     = std::make_unique<EntityDataBlock>();
                pData->pEntity = std::make_unique<Entity>(name, nullptr);
                auto pSpawnerData        = std::make_unique<ParticleSpawnerComponentData>();
                pSpawnerData->Desc.Name  = name;
                pSpawnerData->Desc.Emitters.push_back(ParticleEmitterDesc{});
                // With the reactive bit clear the emitter adds nothing to the mask, so spawners
                // made here all have mask 0.
                pSpawnerData->Desc.Emitters.back().Flags = 0;
                pData->Components.push_back(
                    std::make_unique<ParticleSpawnerComponent>(pData->pEntity.get(), pSpawnerData.get(), &m_content->Spawners));
                pData->ComponentsData.push_back(std::move(pSpawnerData));
                m_content->Block->EntityDataBlocks.push_back(std::move(pData));
            }

            // Creates and initialises the module with an empty configuration, so optional settings
            // keep their defaults. The returned reference lets a test set a shader extension
            // between Init and the loading of content.
            TranslucencyRenderModule& InitModule()
            {
                m_module = std::make_unique<TranslucencyRenderModule>();
                m_module->Init(json::object());
                return *m_module;
            }

            std::unique_ptr<Texture>                  m_color;
            std::unique_ptr<Texture>                  m_depth;
            std::unique_ptr<Content>                  m_content = std::make_unique<Content>();
            std::unique_ptr<TranslucencyRenderModule> m_module;
        };

        // Straight-alpha "over": the source weighted by its alpha over what lies beneath.
        std::array<float, 3> Over(const std::array<float, 3>& below, const Vec4& color, float alpha)
        {
            // Red of the far quad over the background: 0.9 * 0.5 + 0.25 * 0.5 = 0.575. The near
            // quad over that: 0.1 * 0.6 + 0.575 * 0.4 = 0.29. In the opposite order the result
            // would be 0.53, far outside the test's tolerance.
            return { color.x * alpha + below[0] * (1.0f - alpha), color.y * alpha + below[1] * (1.0f - alpha),
                     color.z * alpha + below[2] * (1.0f - alpha) };
        }
    } // namespace

    // Proves the sort: the quads are added near first, yet the expected colour is composed far
    // first. The three zones of the image show the bare background, the far quad alone and both
    // quads.
    TEST_F(TranslucencyGpuTest, OverlappingGlassBlendsBackToFrontOverTheScene)
    {
        for (const GlassQuad& quad : kQuads)
            AddQuad(quad);
        InitModule();
        m_module->OnNewContentLoaded(m_content->Block.get());
        RunOnGraphicsQueue([&](CommandList* pList) { m_module->Execute(0.0, pList); });

        const std::vector<float> texels = ReadBackHalfTexels(m_color.get());
        const std::array<float, 3> background = { kBackground[0], kBackground[1], kBackground[2] };
        for (uint32_t y = 0; y < kSize; ++y)
        {
            for (uint32_t x = 0; x < kSize; ++x)
            {
                SCOPED_TRACE(testing::Message() << "pixel " << x << "," << y);
                // The far quad covers the view; the near one the right half (x > 0 in NDC).
                std::array<float, 3> expected = background;
                // Nothing is applied in the occluded columns, which also shows that the depth test
                // is active.
                if (x >= kOccludedColumns)
                {
                    expected = Over(expected, kQuads[1].Emissive, kQuads[1].Alpha);
                    // Column 8 has its centre at 8.5 / 8 - 1 = 0.0625 in NDC, just inside the near
                    // quad.
                    if (x >= kSize / 2)
                        expected = Over(expected, kQuads[0].Emissive, kQuads[0].Alpha);
                }
                const float* texel = &texels[(static_cast<size_t>(y) * kSize + x) * 4];
                // Only the colour channels are compared; the pass replaces the target's alpha
                // rather than blending it.
                for (int c = 0; c < 3; ++c)
                    EXPECT_NEAR(texel[c], expected[c], 4e-3f) << "channel " << c;
            }
        }
        // The pass has to hand its targets back in the state in which it received them, because
        // the next frame's barriers start from there.
        EXPECT_EQ(m_color->GetResource()->GetCurrentResourceState(), ResourceState::ShaderResource);
        EXPECT_EQ(m_depth->GetResource()->GetCurrentResourceState(), ResourceState::ShaderResource);
    }

    // Checks that an extension's targets are bound after the scene colour, with their own blend
    // states, and that surface shaders receive the declarations and the export code.
    TEST_F(TranslucencyGpuTest, AnExtensionTargetGathersTheCoverageItsExportsWrite)
    {
        // Two single-channel targets that add coverage as 1 - (1 - a)(1 - b): source times
        // (1 - destination) plus the destination. Surfaces export their alpha and a zero
        // reactive value.
        std::vector<std::unique_ptr<Texture>> masks;
        TranslucencyShaderExtension           extension;
        for (const wchar_t* name : { L"ReactiveMask", L"TransCompMask" })
        {
            // One zero byte per texel: accumulation starts from no coverage.
            masks.push_back(MakeTextureWithData(TextureDesc::Tex2D(name, ResourceFormat::R8_UNORM, kSize, kSize, 1, 1, ResourceFlags::AllowRenderTarget),
                                                std::vector<uint8_t>(kSize * kSize, 0)));
            BlendDesc blend;
            blend.BlendEnabled          = true;
            blend.SourceBlendColor      = Blend::InvDstColor;
            blend.DestBlendColor        = Blend::One;
            // Bit 0 is the red channel, the only one an R8 target has.
            blend.RenderTargetWriteMask = 1;
            extension.Targets.push_back({ masks.back().get(), blend });
        }
        // Target 0 is the scene colour, so the extension's outputs start at 1, in the order in
        // which Targets was filled.
        extension.OutputDeclarations = L"float ReactiveTarget : SV_TARGET1; float CompositionTarget : SV_TARGET2;";
        extension.ExportCode         = L"output.ReactiveTarget = ReactiveMask; output.CompositionTarget = Alpha;";

        for (const GlassQuad& quad : kQuads)
            AddQuad(quad);
        // The extension is set before the content is loaded because pipelines are built at load
        // time from its code, formats and blends.
        InitModule().SetShaderExtension(extension);
        m_module->OnNewContentLoaded(m_content->Block.get());
        RunOnGraphicsQueue([&](CommandList* pList) { m_module->Execute(0.0, pList); });

        const std::vector<uint8_t> reactive    = ReadBackTexture(masks[0].get(), 0, 0, kSize * kSize);
        const std::vector<uint8_t> composition = ReadBackTexture(masks[1].get(), 0, 0, kSize * kSize);
        for (uint32_t y = 0; y < kSize; ++y)
        {
            for (uint32_t x = 0; x < kSize; ++x)
            {
                SCOPED_TRACE(testing::Message() << "pixel " << x << "," << y);
                // Where both quads overlap, 1 - (1 - 0.5)(1 - 0.6) = 0.8; the far quad alone gives
                // 0.5 and the occluded columns stay at 0.
                float expected = 0.0f;
                if (x >= kOccludedColumns)
                {
                    expected = kQuads[1].Alpha;
                    if (x >= kSize / 2)
                        expected = 1.0f - (1.0f - expected) * (1.0f - kQuads[0].Alpha);
                }
                const size_t i = static_cast<size_t>(y) * kSize + x;
                // 0.5 falls between bytes 127 and 128, so the tolerance of one and a half steps
                // allows for rounding in each blend.
                EXPECT_NEAR(composition[i] / 255.0f, expected, 1.5f / 255.0f);
                EXPECT_EQ(reactive[i], 0);
            }
        }
        for (const auto& mask : masks)
            EXPECT_EQ(mask->GetResource()->GetCurrentResourceState(), ResourceState::ShaderResource);
    }

    // Covers the lifetime rule between module and content: draw records point into the block, so
    // unloading has to remove them before the block is destroyed.
    TEST_F(TranslucencyGpuTest, UnloadedSpawnersAreNoLongerDrawn)
    {
        AddSpawner(L"SpawnerA");
        AddSpawner(L"SpawnerB");
        InitModule();
        m_module->OnNewContentLoaded(m_content->Block.get());
        EXPECT_EQ(m_module->GetParticleDrawCount(), 2u);
        // Equal reactive masks share one pipeline.
        EXPECT_EQ(m_module->GetParticlePipelineCount(), 1u);

        m_module->OnContentUnloaded(m_content->Block.get());
        EXPECT_EQ(m_module->GetParticleDrawCount(), 0u);
        // The block (and its particle systems) is gone; the next frame must not reach them.
        m_content.reset();
        // With no surface and no draw record left, Execute returns before it records a barrier,
        // and the depth target stays as it was.
        RunOnGraphicsQueue([&](CommandList* pList) { m_module->Execute(0.0, pList); });
        EXPECT_EQ(m_depth->GetResource()->GetCurrentResourceState(), ResourceState::ShaderResource);
    }

    // Stands in for the simulation by filling the particle system's buffers by hand, then checks
    // where the sprite lands and that its colour stays within the lighting bounds.
    TEST_F(TranslucencyGpuTest, ASimulatedParticleIsDrawnAsACameraFacingQuad)
    {
        AddSpawner(L"Spawner");
        // The cast relies on AddSpawner having made the spawner the first component of the first
        // entity.
        ParticleSystem& system =
            *static_cast<ParticleSpawnerComponent*>(m_content->Block->EntityDataBlocks[0]->Components[0].get())->GetParticleSystem();

        // One alive particle, pool index 7, in view space at (0, 0, -3) with radius 1.
        constexpr uint32_t kIndex  = 7;
        // A positive distance in front of the camera; the view-space z stored below is its
        // negative.
        constexpr float    kDepth  = 3.0f;
        constexpr float    kRadius = 1.0f;
        // Mirrors one 32-byte element of the particle buffer: sizeof is used as the stride, so the
        // order and size of the fields matter.
        struct ParticleRecord
        {
            float    Color[4];
            float    DistanceToEye, Radius, NormalizedAge;
            uint32_t EmitterProperties;
        };
        // Slots 0 to 6 stay zero, radius included, so the sprite appears only if the shader goes
        // through the alive index instead of reading slot 0.
        std::vector<ParticleRecord> particles(kIndex + 1, ParticleRecord{});
        particles[kIndex] = { { 1.0f, 1.0f, 1.0f, 1.0f }, kDepth, kRadius, 0.0f, 0 };
        std::vector<uint32_t> packed((kIndex + 1) * 2, 0);
        // Each particle takes two words of half floats: x and y in the first, z and radius in the
        // second. Here z = -3 is 0xC200 and radius 1 is 0x3C00, giving 0x3C00C200.
        packed[kIndex * 2]     = 0u | (0u << 16);
        packed[kIndex * 2 + 1] = FloatToHalf(-kDepth) | (static_cast<uint32_t>(FloatToHalf(kRadius)) << 16);
        const uint32_t              aliveCount = 1;
        const uint32_t              alive      = kIndex;
        // Arguments of an indexed indirect draw: six indices, one instance, then first index, base
        // vertex and first instance at zero.
        const std::array<uint32_t, 5> arguments = { 6, 1, 0, 0, 0 };
        // Two triangles over four corners that share the edge from 1 to 2.
        const std::array<uint32_t, 6> quad      = { 0, 1, 2, 2, 1, 3 };

        // Owns the buffers while the particle system holds only plain pointers, so this has to
        // stay in scope while the frame runs.
        std::vector<std::unique_ptr<Buffer>> buffers;
        const auto make = [&](const wchar_t* name, const void* pData, uint32_t size, uint32_t stride, ResourceFlags flags,
                              ResourceState state) {
            BufferDesc desc = BufferDesc::Data(name, size, stride, 0, flags);
            buffers.push_back(Buffer::CreateBufferResource(&desc, ResourceState::CopyDest));
            buffers.back()->CopyDataImmediate(pData, size);
            // Buffers are created as copy destinations for the upload, then moved to the state in
            // which the pass expects to find them.
            const Barrier barrier = Barrier::Transition(buffers.back()->GetResource(), ResourceState::CopyDest, state);
            GetDevice()->ExecuteResourceTransitionImmediate(1, &barrier);
            return buffers.back().get();
        };
        constexpr ResourceFlags kUAV = ResourceFlags::AllowUnorderedAccess;
        system.ParticleBufferA = make(L"ParticlesA", particles.data(), static_cast<uint32_t>(particles.size() * sizeof(ParticleRecord)),
                                      sizeof(ParticleRecord), kUAV, ResourceState::ShaderResource);
        system.PackedViewSpaceParticlePositions =
            make(L"Packed", packed.data(), static_cast<uint32_t>(packed.size() * 4), 8, kUAV, ResourceState::ShaderResource);
        system.AliveCountBuffer   = make(L"AliveCount", &aliveCount, 4, 4, kUAV, ResourceState::ShaderResource);
        system.AliveIndexBuffer   = make(L"AliveIndices", &alive, 4, 4, kUAV, ResourceState::ShaderResource);
        // The argument buffer starts in the unordered-access state, where a simulation would leave
        // it; the pass moves it on from exactly that state.
        system.IndirectArgsBuffer = make(L"DrawArguments", arguments.data(), 20, 20, kUAV | ResourceFlags::AllowIndirect,
                                         ResourceState::UnorderedAccess);
        // Built apart from the others because it needs the index type and a format, which the
        // helper does not set.
        BufferDesc indexDesc;
        indexDesc.Type   = BufferType::Index;
        indexDesc.Format = ResourceFormat::R32_UINT;
        indexDesc.Size   = sizeof(quad);
        indexDesc.Name   = L"QuadIndices";
        buffers.push_back(Buffer::CreateBufferResource(&indexDesc, ResourceState::CopyDest));
        buffers.back()->CopyDataImmediate(quad.data(), sizeof(quad));
        const Barrier toIndices = Barrier::Transition(buffers.back()->GetResource(), ResourceState::CopyDest, ResourceState::IndexBufferResource);
        GetDevice()->ExecuteResourceTransitionImmediate(1, &toIndices);
        system.IndexBuffer = buffers.back().get();
        // Without this flag Execute keeps the record but skips its draw.
        system.Simulated   = true;

        // The particle shader gets the projection and its inverse separately, since its positions
        // are already in view space; the fixture sets only the combined matrix.
        Mat4 projection = Mat4::Identity();
        projection[2]   = Vec4{ 0.0f, 0.0f, -kFar / (kFar - kNear), -1.0f };
        projection[3]   = Vec4{ 0.0f, 0.0f, -kFar * kNear / (kFar - kNear), 0.0f };
        m_env->Scene.Projection        = projection;
        m_env->Scene.InverseProjection = InverseMatrix(projection);

        InitModule();
        m_module->OnNewContentLoaded(m_content->Block.get());
        RunOnGraphicsQueue([&](CommandList* pList) { m_module->Execute(0.0, pList); });
        // The arguments have to be writable again after the pass, ready for the next simulation
        // step.
        EXPECT_EQ(system.IndirectArgsBuffer->GetResource()->GetCurrentResourceState(), ResourceState::UnorderedAccess);

        // The quad spans +-radius/depth in NDC (90 degrees across); outside it the scene is untouched.
        const std::vector<float> texels = ReadBackHalfTexels(m_color.get());
        // With 1 / 3 as the extent, the centres of pixels 5 to 10 fall inside on both axes: pixel
        // 5 is at -0.3125 and pixel 4 at -0.4375. The sprite therefore stays clear of the occluded
        // columns.
        const float              extent = kRadius / kDepth;
        for (uint32_t y = 0; y < kSize; ++y)
        {
            for (uint32_t x = 0; x < kSize; ++x)
            {
                SCOPED_TRACE(testing::Message() << "pixel " << x << "," << y);
                const float ndcX = (x + 0.5f) / (kSize / 2) - 1.0f;
                const float ndcY = (y + 0.5f) / (kSize / 2) - 1.0f;
                // The test is symmetric about the centre, so it does not matter whether rows run
                // up or down in NDC.
                const bool  covered = x >= kOccludedColumns && std::abs(ndcX) < extent && std::abs(ndcY) < extent;
                const float* texel = &texels[(static_cast<size_t>(y) * kSize + x) * 4];
                if (!covered)
                {
                    for (int c = 0; c < 3; ++c)
                        EXPECT_NEAR(texel[c], kBackground[c], 1e-3f) << "channel " << c;
                    continue;
                }
                // Opaque white sprite: ambient light at least, ambient plus the full light at most,
                // and nothing of the background left.
                const float ambient[3] = { 0.2f, 0.2f, 0.3f };
                const float light[3]   = { 0.8f, 0.8f, 0.7f };
                for (int c = 0; c < 3; ++c)
                {
                    EXPECT_GE(texel[c], ambient[c] - 2e-3f) << "channel " << c;
                    EXPECT_LE(texel[c], ambient[c] + light[c] + 2e-3f) << "channel " << c;
                }
                // The background itself lies within the lighting bounds, for example 0.25 in red
                // between 0.2 and 1.0, so the bounds alone would also accept a sprite that was not
                // drawn. This check rules that out.
                EXPECT_GT(std::abs(texel[2] - kBackground[2]) + std::abs(texel[0] - kBackground[0]), 1e-2f);
            }
        }
    }

} // namespace vessra
