// The motion-vector pass on the device: quads moved and turned between two frames write the
// motion a CPU projection of the same transforms predicts, with the nearer quad winning under the
// process's depth convention. The draw list's filing and its locking are checked with a counting
// pipeline builder.
#include "render_module_gpu_helpers.h"

#include "motion_vector_draw_list.h"
#include "motion_vector_pass.h"

#include "core/math/matrix_ops.h"
#include "render/buffer.h"
#include "scene/content_block.h"
#include "scene/entity.h"
#include "scene/mesh.h"
#include "scene/mesh_component.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <thread>
#include <vector>

namespace vessra
{
    namespace
    {
#ifdef VRS_TEST_INVERTED_DEPTH
        constexpr bool kInvertedDepth = true;
#else
        constexpr bool kInvertedDepth = false;
#endif
        constexpr uint32_t kSize = 32;

        // Rotation by angle (radians) about +z.
        Mat4 RotationZ(float angle)
        {
            Mat4 m     = Mat4::Identity();
            m[0]       = Vec4{ std::cos(angle), std::sin(angle), 0.0f, 0.0f };
            m[1]       = Vec4{ -std::sin(angle), std::cos(angle), 0.0f, 0.0f };
            return m;
        }

        // A square of half side Half centred on the local origin in the z = 0 plane.
        struct QuadCase
        {
            float          Half;
            ResourceFormat PositionFormat;
            Mat4           Current;
            Mat4           Previous;
            bool           Active;
        };

        // Builds one block of quads, an entity and a mesh each.
        struct QuadContent
        {
            std::unique_ptr<ContentBlock> Block = std::make_unique<ContentBlock>();
            MeshComponentMgr              Manager;
        };

        std::unique_ptr<QuadContent> MakeContent(const std::vector<QuadCase>& quads, uint32_t surfacesPerQuad = 1)
        {
            auto content = std::make_unique<QuadContent>();
            for (const QuadCase& quad : quads)
            {
                auto pMesh = std::make_unique<Mesh>(L"Quad", surfacesPerQuad);
                for (const std::unique_ptr<Surface>& pSurface : pMesh->Surfaces)
                {
                    const float h = quad.Half;
                    const bool  four = quad.PositionFormat == ResourceFormat::RGBA32_FLOAT;
                    std::vector<float> positions;
                    for (const auto& corner : { std::array<float, 2>{ -h, -h }, { h, -h }, { h, h }, { -h, h } })
                    {
                        positions.insert(positions.end(), { corner[0], corner[1], 0.0f });
                        if (four)
                            positions.push_back(1.0f);
                    }
                    const uint32_t           stride = four ? 16u : 12u;
                    VertexBufferInformation& stream = pSurface->VertexBuffers[static_cast<uint32_t>(VertexAttributeType::Position)];
                    stream.Format                   = quad.PositionFormat;
                    stream.Count                    = 4;
                    stream.Stride                   = stride;
                    stream.pBuffer = MakeBuffer(L"Positions", positions.data(), static_cast<uint32_t>(positions.size() * sizeof(float)), stride,
                                                BufferType::Vertex);
                    const std::array<uint16_t, 6> indices = { 0, 1, 2, 0, 2, 3 };
                    pSurface->IndexBuffer.Format          = ResourceFormat::R16_UINT;
                    pSurface->IndexBuffer.Count           = 6;
                    pSurface->IndexBuffer.pBuffer = MakeBuffer(L"Indices", indices.data(), sizeof(indices), 0, BufferType::Index, ResourceFormat::R16_UINT);
                }

                auto pData     = std::make_unique<EntityDataBlock>();
                pData->pEntity = std::make_unique<Entity>(L"Quad", nullptr);
                pData->pEntity->SetTransform(quad.Current);
                pData->pEntity->SetPrevTransform(quad.Previous);
                pData->pEntity->SetActive(quad.Active);
                auto pMeshData   = std::make_unique<MeshComponentData>();
                pMeshData->pMesh = pMesh.get();
                pData->Components.push_back(std::make_unique<MeshComponent>(pData->pEntity.get(), pMeshData.get(), &content->Manager));
                pData->ComponentsData.push_back(std::move(pMeshData));
                content->Block->EntityDataBlocks.push_back(std::move(pData));
                content->Block->Meshes.push_back(std::move(pMesh));
            }
            return content;
        }

        // Counts builds per position format; records carry no pipeline.
        struct CountingBuilder
        {
            std::map<ResourceFormat, int>* pBuilds;
            std::chrono::microseconds      Delay{ 0 };

            std::unique_ptr<PipelineObject> operator()(const DefineList& defines, const Surface& surface) const
            {
                EXPECT_EQ(defines, (DefineList{ { L"HAS_MOTION_VECTORS", L"1" } }));
                std::this_thread::sleep_for(Delay);
                ++(*pBuilds)[surface.VertexBuffers[0].Format];
                return nullptr;
            }
        };

        class MotionVectorPassTest : public RenderModuleGpuTest
        {
        protected:
            void SetUp() override
            {
                RenderModuleGpuTest::SetUp();
                // Read once per process by the pipeline and clear code: set before either runs.
                GetConfig()->InvertedDepth = kInvertedDepth;
            }

            void TearDown() override
            {
                m_pass.reset();
                m_content.reset();
                m_targets.clear();
                RenderModuleGpuTest::TearDown();
            }

            void MakeTarget(const wchar_t* name, ResourceFormat format, ResourceFlags flags)
            {
                const TextureDesc desc = TextureDesc::Tex2D(name, format, kSize, kSize, 1, 1, flags);
                m_targets.push_back(Texture::CreateTexture(&desc, ResourceState::ShaderResource));
                m_env->Textures[name] = m_targets.back().get();
            }

            std::vector<std::unique_ptr<Texture>> m_targets;
            std::unique_ptr<QuadContent>          m_content;
            std::unique_ptr<MotionVectorPass>     m_pass;
        };

        const Vec4 kUp{ 0.0f, 1.0f, 0.0f, 0.0f };

        // Camera at z = 2 looking down -z; orthographic, one world unit per NDC unit; depth 0.5 to
        // 4 in front of it maps to 0..1, or 1..0 under inverted depth.
        Mat4 ViewProjection()
        {
            const float near = 0.5f, far = 4.0f;
            Mat4        projection = Mat4::Identity();
            if (kInvertedDepth)
            {
                projection[2] = Vec4{ 0.0f, 0.0f, 1.0f / (far - near), 0.0f };
                projection[3] = Vec4{ 0.0f, 0.0f, far / (far - near), 1.0f };
            }
            else
            {
                projection[2] = Vec4{ 0.0f, 0.0f, -1.0f / (far - near), 0.0f };
                projection[3] = Vec4{ 0.0f, 0.0f, -near / (far - near), 1.0f };
            }
            return projection * LookAtMatrix(Vec4{ 0.0f, 0.0f, 2.0f, 1.0f }, Vec4{ 0.0f, 0.0f, 0.0f, 1.0f }, kUp);
        }

        std::array<float, 2> ReadHalf2(const std::vector<uint8_t>& bytes, size_t texel)
        {
            uint16_t halves[2];
            std::memcpy(halves, bytes.data() + texel * 4, 4);
            return { HalfToFloat(halves[0]), HalfToFloat(halves[1]) };
        }

        // Texture coordinate (y down) of an unjittered NDC position.
        std::array<float, 2> NdcToUV(float x, float y)
        {
            return { x * 0.5f + 0.5f, 0.5f - y * 0.5f };
        }
    } // namespace

    // Two quads overlap, the nearer one turned and moved, the farther one moved and turned the
    // other way; a third is inactive. Each covered pixel holds where its surface point was last
    // frame minus where it is now, in texture coordinates with the camera jitter removed.
    TEST_F(MotionVectorPassTest, MovedAndTurnedQuadsWriteTheirProjectedMotion)
    {
        MakeTarget(L"GBufferMotionVectorRT", ResourceFormat::RG16_FLOAT, ResourceFlags::AllowRenderTarget);
        MakeTarget(L"GBufferDepth", ResourceFormat::D32_FLOAT, ResourceFlags::AllowDepthStencil);
        m_env->Resolution = { kSize, kSize, kSize, kSize };

        constexpr float kJitterX = 2.0f / kSize, kPreviousJitterY = -2.0f / kSize;
        const Mat4      viewProjection        = ViewProjection();
        m_env->Scene.ViewProjection           = TranslationMatrix(kJitterX, 0.0f, 0.0f) * viewProjection;
        m_env->Scene.PreviousViewProjection   = TranslationMatrix(0.0f, kPreviousJitterY, 0.0f) * viewProjection;
        // The scene passes the jitter negated (a jittered perspective projection's third column).
        m_env->Scene.CameraJitter[0]          = -kJitterX;
        m_env->Scene.PreviousCameraJitter[1]  = -kPreviousJitterY;

        const std::vector<QuadCase> quads = {
            // Farther, z = 0.
            { 0.5f, ResourceFormat::RGB32_FLOAT, TranslationMatrix(-0.2f, 0.1f, 0.0f) * RotationZ(0.35f),
              TranslationMatrix(-0.3f, 0.05f, 0.0f) * RotationZ(0.1f), true },
            // Nearer, z = 0.5, overlapping the first's lower right; another position format.
            { 0.3f, ResourceFormat::RGBA32_FLOAT, TranslationMatrix(0.25f, -0.2f, 0.5f) * RotationZ(-0.2f),
              TranslationMatrix(0.2f, -0.3f, 0.5f), true },
            // Inactive: never drawn, though it would move.
            { 0.12f, ResourceFormat::RGB32_FLOAT, TranslationMatrix(0.75f, 0.75f, 0.2f), TranslationMatrix(0.5f, 0.75f, 0.2f), false },
        };
        m_content = MakeContent(quads);
        m_pass    = std::make_unique<MotionVectorPass>();
        m_pass->OnContentLoaded(*m_content->Block);
        EXPECT_EQ(m_pass->GetDrawList().GetPipelineCount(), 2u); // one per position format
        EXPECT_EQ(m_pass->GetDrawList().GetRecords().size(), 3u); // the inactive quad is kept

        RunOnGraphicsQueue([&](CommandList* pList) { m_pass->Execute(pList); });
        EXPECT_EQ(m_env->Textures[L"GBufferMotionVectorRT"]->GetResource()->GetCurrentResourceState(), ResourceState::ShaderResource);
        EXPECT_EQ(m_env->Textures[L"GBufferDepth"]->GetResource()->GetCurrentResourceState(), ResourceState::ShaderResource);
        const std::vector<uint8_t> motion = ReadBackTexture(m_env->Textures[L"GBufferMotionVectorRT"], 0, 0, kSize * kSize * 4);

        // Nearest first: the depth test keeps the nearer quad wherever both cover a pixel.
        const std::array<size_t, 2> nearestFirst = { 1, 0 };
        uint32_t checkedCovered = 0, checkedOverlap = 0, failures = 0;
        for (uint32_t row = 0; row < kSize; ++row)
        {
            for (uint32_t column = 0; column < kSize; ++column)
            {
                // The pixel centre seen through the jittered projection: world xy is the NDC
                // position less the jitter (orthographic, one unit per NDC unit).
                const float x = (column + 0.5f) / kSize * 2.0f - 1.0f - kJitterX;
                const float y = 1.0f - (row + 0.5f) / kSize * 2.0f;
                std::array<float, 2> expected = { 0.0f, 0.0f };
                bool                 ambiguous = false, covered = false;
                uint32_t             coverCount = 0;
                for (const size_t index : nearestFirst)
                {
                    const QuadCase& quad  = quads[index];
                    const float     z     = quad.Current[3].z;
                    const Vec4      local = InverseMatrix(quad.Current) * Vec4{ x, y, z, 1.0f };
                    const float     edge  = quad.Half - std::max(std::abs(local.x), std::abs(local.y));
                    if (std::abs(edge) < 0.04f)
                        ambiguous = true; // a pixel centre this close to an edge may go either way
                    if (edge <= 0.0f)
                        continue;
                    ++coverCount;
                    if (covered)
                        continue;
                    covered                          = true;
                    const Vec4                 prev  = quad.Previous * local;
                    const std::array<float, 2> now   = NdcToUV(x, y);
                    const std::array<float, 2> then  = NdcToUV(prev.x, prev.y);
                    expected                         = { then[0] - now[0], then[1] - now[1] };
                }
                if (ambiguous)
                    continue;
                checkedCovered += covered ? 1 : 0;
                checkedOverlap += coverCount == 2 ? 1 : 0;
                const std::array<float, 2> actual = ReadHalf2(motion, row * kSize + column);
                for (int k = 0; k < 2; ++k)
                {
                    if (std::abs(actual[k] - expected[k]) > 1e-3f && ++failures <= 8)
                        ADD_FAILURE() << "pixel (" << column << ", " << row << ") motion " << k << ": " << actual[k] << ", expected "
                                      << expected[k];
                }
            }
        }
        EXPECT_GT(checkedCovered, 200u);
        EXPECT_GT(checkedOverlap, 10u);
    }

#ifndef VRS_TEST_INVERTED_DEPTH
    // Surfaces are filed in load order with one pipeline per position format; an unloaded block's
    // records go, the other blocks' stay; surfaces without positions or indices are not filed.
    TEST_F(MotionVectorPassTest, DrawListFilesSurfacesByPositionFormat)
    {
        std::map<ResourceFormat, int> builds;
        MotionVectorDrawList          list(CountingBuilder{ &builds });

        const Mat4 identity = Mat4::Identity();
        auto first  = MakeContent({ { 0.5f, ResourceFormat::RGB32_FLOAT, identity, identity, true },
                                    { 0.5f, ResourceFormat::RGB32_FLOAT, identity, identity, false } },
                                  2);
        auto second = MakeContent({ { 0.5f, ResourceFormat::RGBA32_FLOAT, identity, identity, true },
                                    { 0.5f, ResourceFormat::RGB32_FLOAT, identity, identity, true } });
        // A surface that lost its positions, one that has no indices.
        first->Block->Meshes[0]->Surfaces[1]->VertexBuffers[0].pBuffer.reset();
        second->Block->Meshes[1]->Surfaces[0]->IndexBuffer.pBuffer.reset();

        list.AddBlock(*first->Block);
        EXPECT_EQ(list.GetPipelineCount(), 1u);
        ASSERT_EQ(list.GetRecords().size(), 3u);
        EXPECT_EQ(list.GetRecords()[0].pEntity, first->Block->EntityDataBlocks[0]->pEntity.get());
        EXPECT_EQ(list.GetRecords()[1].pSurface, first->Block->Meshes[1]->Surfaces[0].get());
        EXPECT_EQ(list.GetRecords()[2].pSurface, first->Block->Meshes[1]->Surfaces[1].get());
        EXPECT_FALSE(list.GetRecords()[2].pEntity->IsActive()); // kept; the frame skips it

        list.AddBlock(*second->Block);
        EXPECT_EQ(list.GetPipelineCount(), 2u);
        EXPECT_EQ(list.GetRecords().size(), 4u);
        EXPECT_EQ((builds), (std::map<ResourceFormat, int>{ { ResourceFormat::RGB32_FLOAT, 1 }, { ResourceFormat::RGBA32_FLOAT, 1 } }));

        list.RemoveBlock(*first->Block);
        ASSERT_EQ(list.GetRecords().size(), 1u);
        EXPECT_EQ(list.GetRecords()[0].pBlock, second->Block.get());
        EXPECT_EQ(list.GetPipelineCount(), 2u);
    }

    // Loader threads add blocks (with slow pipeline builds) while a frame thread walks the list:
    // every walk sees each block whole or not at all.
    TEST_F(MotionVectorPassTest, FramesNeverSeePartOfABlock)
    {
        constexpr int      kLoaders = 4, kBlocksPerLoader = 6;
        constexpr uint32_t kSurfaces = 3;
        std::map<ResourceFormat, int> builds;
        MotionVectorDrawList          list(CountingBuilder{ &builds, std::chrono::microseconds(200) });

        const Mat4                                identity = Mat4::Identity();
        std::vector<std::unique_ptr<QuadContent>> blocks;
        for (int i = 0; i < kLoaders * kBlocksPerLoader; ++i)
        {
            const ResourceFormat format = i % 2 == 0 ? ResourceFormat::RGB32_FLOAT : ResourceFormat::RGBA32_FLOAT;
            blocks.push_back(MakeContent({ { 0.5f, format, identity, identity, true }, { 0.5f, format, identity, identity, true } }, kSurfaces));
        }

        std::atomic<int>  loadersDone{ 0 };
        std::atomic<bool> partial{ false };
        std::thread       frames([&] {
            while (loadersDone.load() < kLoaders)
            {
                {
                    const std::unique_lock<std::mutex> lock = list.Lock();
                    std::map<const ContentBlock*, uint32_t> counts;
                    for (const MotionVectorDrawRecord& record : list.GetRecords())
                        ++counts[record.pBlock];
                    for (const auto& [block, count] : counts)
                    {
                        if (count != 2 * kSurfaces)
                            partial = true;
                    }
                }
                std::this_thread::yield();
            }
        });
        std::vector<std::thread> loaders;
        for (int loader = 0; loader < kLoaders; ++loader)
        {
            loaders.emplace_back([&, loader] {
                for (int i = 0; i < kBlocksPerLoader; ++i)
                    list.AddBlock(*blocks[loader * kBlocksPerLoader + i]->Block);
                ++loadersDone;
            });
        }
        for (std::thread& loader : loaders)
            loader.join();
        frames.join();

        EXPECT_FALSE(partial.load());
        EXPECT_EQ(list.GetRecords().size(), blocks.size() * 2 * kSurfaces);
        EXPECT_EQ(list.GetPipelineCount(), 2u);
        EXPECT_EQ((builds), (std::map<ResourceFormat, int>{ { ResourceFormat::RGB32_FLOAT, 1 }, { ResourceFormat::RGBA32_FLOAT, 1 } }));
    }
#endif

} // namespace vessra
