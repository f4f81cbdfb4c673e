/*
 * Renders small scenes of two horizontal squares through the raster shadow module and compares the
 * depth atlases with rays traced on the CPU through the same light matrices. Other tests check how
 * lights rent atlas cells, how options are clamped, when raster views are requested and how the
 * settings section behaves. ShadowContent builds the lights and meshes, and the fixture owns the
 * pool, the contents and the module. A content is filled first, then handed to OnNewContentLoaded,
 * then drawn by RunFrame; it must be unloaded before its memory goes.
 */
#include "render_module_gpu_helpers.h"

#include "render/tests/log_capture.h"

#include "core/math/matrix_ops.h"
#include "core/math/projection.h"
#include "render/buffer.h"
#include "render/shadow_map_resource_pool.h"
#include "rendermodules/rastershadow/raster_shadow_render_module.h"
#include "scene/bounding_box.h"
#include "scene/content_block.h"
#include "scene/entity.h"
#include "scene/light_component.h"
#include "scene/material.h"
#include "scene/mesh.h"
#include "scene/mesh_component.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <numbers>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vessra
{
    namespace
    {
        constexpr float kPi = std::numbers::pi_v<float>;

        // The test scene: a ground square at y = 0 and a roof square above it, both horizontal.
        struct HorizontalSquare
        {
            float Height, HalfSide;
        };
        // The ground spans -20 to 20 in x and z, the roof -1 to 1, two units above it.
        // TraceLightRay recognises the roof by its height, so the two heights must differ.
        constexpr HorizontalSquare kGround = { 0.0f, 20.0f };
        constexpr HorizontalSquare kRoof   = { 2.0f, 1.0f };

        Vec4 Point(float x, float y, float z) { return Vec4{ x, y, z, 1.0f }; }

        // The entity whose -z looks from eye at target.
        Mat4 LookingFrom(const Vec4& eye, const Vec4& target, const Vec4& up) { return InverseMatrix(LookAtMatrix(eye, target, up)); }

        // Lights and squares as content, the way the loader hands them to the listeners.
        struct ShadowContent
        {
            // The components in Block are built with pointers to these managers. Members are
            // destroyed in reverse order, so Block goes first and the managers outlive their
            // components.
            MeshComponentMgr              Meshes;
            LightComponentMgr             Lights;
            std::unique_ptr<ContentBlock> Block = std::make_unique<ContentBlock>();
            // Set by the fixture's Unload, so that TearDown does not report the same content to
            // the module a second time.
            bool                          Unloaded = false;

            // setup, when given, makes the material (the square then has UVs: u along x, v along z).
            void AddSquare(const HorizontalSquare& square, const std::function<void(Material&)>& setup = {})
            {
                auto pMaterial               = std::make_unique<Material>();
                pMaterial->MetallicRoughness = true;
                if (setup)
                    setup(*pMaterial);

                auto     pMesh            = std::make_unique<Mesh>(L"Square", 1);
                Surface& surface          = *pMesh->Surfaces[0];
                // Plain pointers to the material and the mesh are stored before ownership moves to
                // Block. They stay valid because moving a unique_ptr leaves the object where it
                // is.
                surface.pMaterial         = pMaterial.get();
                const float s             = square.HalfSide;
                const float h             = square.Height;
                // The corners run once around the square, starting at (-s, -s). For the roof they
                // are (-1, 2, -1), (1, 2, -1), (1, 2, 1) and (-1, 2, 1), each 12 bytes, which is
                // the stride below.
                const std::array<float, 12> positions = { -s, h, -s, s, h, -s, s, h, s, -s, h, s };
                VertexBufferInformation& stream = surface.VertexBuffers[static_cast<uint32_t>(VertexAttributeType::Position)];
                stream.Format  = ResourceFormat::RGB32_FLOAT;
                stream.Count   = 4;
                stream.Stride  = 12;
                stream.pBuffer = MakeBuffer(L"Positions", positions.data(), sizeof(positions), 12, BufferType::Vertex);
                if (setup)
                {
                    // In the same corner order as the positions. u = 0 lies at x = -s and u = 1 at
                    // x = s, so the half with negative x samples u below 0.5.
                    const std::array<float, 8> uvs = { 0.0f, 0.0f, 1.0f, 0.0f, 1.0f, 1.0f, 0.0f, 1.0f };
                    VertexBufferInformation&   uv  = surface.VertexBuffers[static_cast<uint32_t>(VertexAttributeType::Texcoord0)];
                    uv.Format  = ResourceFormat::RG32_FLOAT;
                    uv.Count   = 4;
                    uv.Stride  = 8;
                    uv.pBuffer = MakeBuffer(L"UVs", uvs.data(), sizeof(uvs), 8, BufferType::Vertex);
                }
                // Two triangles that share the diagonal from corner 0 to corner 2 and together
                // cover the square.
                const std::array<uint16_t, 6> indices = { 0, 1, 2, 0, 2, 3 };
                surface.IndexBuffer.Format  = ResourceFormat::R16_UINT;
                surface.IndexBuffer.Count   = 6;
                surface.IndexBuffer.pBuffer = MakeBuffer(L"Indices", indices.data(), sizeof(indices), 0, BufferType::Index, ResourceFormat::R16_UINT);

                auto pData       = std::make_unique<EntityDataBlock>();
                pData->pEntity   = std::make_unique<Entity>(L"Square", nullptr);
                auto pMeshData   = std::make_unique<MeshComponentData>();
                pMeshData->pMesh = pMesh.get();
                // The component takes the raw pointer to its data before the next line moves
                // ownership. Both end up in the same entity block, so neither is left without the
                // other.
                pData->Components.push_back(std::make_unique<MeshComponent>(pData->pEntity.get(), pMeshData.get(), &Meshes));
                pData->ComponentsData.push_back(std::move(pMeshData));
                Block->EntityDataBlocks.push_back(std::move(pData));
                Block->Materials.push_back(std::move(pMaterial));
                Block->Meshes.push_back(std::move(pMesh));
            }

            // The returned pointer is borrowed: Block owns the light, and the pointer dies with
            // the content. The module learns of the light when the content is passed to
            // OnNewContentLoaded. The resolution is a request that loading can change, so tests
            // read the result back through GetData.
            LightComponent* AddLight(LightType type, const Mat4& transform, uint32_t resolution = kDefaultShadowResolution)
            {
                auto pData     = std::make_unique<EntityDataBlock>();
                pData->pEntity = std::make_unique<Entity>(L"Light", nullptr);
                pData->pEntity->SetTransform(transform);
                auto pLightData                = std::make_unique<LightComponentData>();
                pLightData->Type               = type;
                pLightData->ShadowResolution   = resolution;
                pLightData->SpotOuterConeAngle = 0.6f;
                pLightData->Range              = 30.0f;
                auto pLight = std::make_unique<LightComponent>(pData->pEntity.get(), pLightData.get(), &Lights);
                LightComponent* pResult = pLight.get();
                pData->Components.push_back(std::move(pLight));
                pData->ComponentsData.push_back(std::move(pLightData));
                Block->EntityDataBlocks.push_back(std::move(pData));
                return pResult;
            }
        };

        // Gives each test its own shadow map pool, reached by the module through the environment,
        // and keeps every content alive until the module has let go of its lights.
        class RasterShadowGpuTest : public RenderModuleGpuTest
        {
        protected:
            void SetUp() override
            {
                // The base goes first here and last in TearDown, so the pool is created and
                // destroyed while the base's set-up is in place.
                RenderModuleGpuTest::SetUp();
                m_pool             = std::make_unique<ShadowMapResourcePool>();
                m_env->ShadowPool  = m_pool.get();
            }

            void TearDown() override
            {
                // Contents still loaded are unloaded while module, lights and pool all exist.
                // Tests that reset the module themselves leave it null, and then there is nothing
                // to tell.
                for (const std::unique_ptr<ShadowContent>& pContent : m_contents)
                {
                    if (m_module && !pContent->Unloaded)
                        m_module->OnContentUnloaded(pContent->Block.get());
                }
                // The module goes before the contents its records point into. The pool goes after
                // the flush, so queued work no longer uses its textures.
                m_module.reset();
                m_contents.clear();
                GetDevice()->FlushAllCommandQueues();
                m_pool.reset();
                RenderModuleGpuTest::TearDown();
            }

            // A second call destroys the previous module, so references from an earlier call end
            // there. Contents loaded into the old module should be unloaded first, or their cells
            // stay rented in the pool.
            RasterShadowRenderModule& InitModule(const json& options = json::object())
            {
                m_module = std::make_unique<RasterShadowRenderModule>();
                m_module->Init(options);
                return *m_module;
            }

            // Each content has its own allocation, so the reference survives later growth of the
            // vector and lasts until m_contents is cleared.
            ShadowContent& NewContent()
            {
                m_contents.push_back(std::make_unique<ShadowContent>());
                return *m_contents.back();
            }

            // The content's memory stays in m_contents; the module merely drops its records and
            // returns the cells. Light pointers can therefore still be read afterwards.
            void Unload(ShadowContent& content)
            {
                m_module->OnContentUnloaded(content.Block.get());
                content.Unloaded = true;
            }

            void RunFrame()
            {
                RunOnGraphicsQueue([&](CommandList* pList) { m_module->Execute(0.0, pList); });
            }

            // Returns the whole atlas row by row, so texel (x, y) is at y * kShadowMapAtlasSize +
            // x even when the light owns a smaller cell. The index must be that of a rented atlas,
            // not the -1 of a light without a map.
            std::vector<float> ReadAtlas(int32_t atlasIndex)
            {
                Texture* pAtlas = m_pool->GetRenderTarget(static_cast<uint32_t>(atlasIndex));
                EXPECT_NE(pAtlas, nullptr);
                const size_t               count = static_cast<size_t>(kShadowMapAtlasSize) * kShadowMapAtlasSize;
                const std::vector<uint8_t> bytes = ReadBackTexture(pAtlas, 0, 0, count * sizeof(float));
                std::vector<float>         depths(count);
                std::memcpy(depths.data(), bytes.data(), count * sizeof(float));
                return depths;
            }

            // Declared before the contents and the module, so automatic destruction also runs in
            // TearDown's order: module, contents, pool.
            std::unique_ptr<ShadowMapResourcePool>      m_pool;
            std::vector<std::unique_ptr<ShadowContent>> m_contents; // outlive the module's records
            std::unique_ptr<RasterShadowRenderModule>   m_module;
        };

        // [SECTION] CPU reference: what the light sees through a texel of its cell

        struct ExpectedDepth
        {
            // The same value the atlas is cleared to, so a ray that hits nothing can be compared
            // with the stored depth like any other.
            float Depth = 1.0f; // far: nothing hit
            bool  Roof  = false;
            bool  Hit   = false;
        };

        // The nearest square the light's ray through clip-space xy meets, found by intersecting
        // the ray (two points of it taken back through the inverse view-projection) with each
        // square's plane, and its depth as the light's projection gives it.
        // Where the roof's material lets it cast (world x, z); all of it by default.
        using RoofCoverage = std::function<bool(float, float)>;
        bool WholeRoof(float, float) { return true; }

        // Works for the sun's parallel rays and the spot's diverging ones alike, because the ray
        // comes from the inverse matrix and not from the light's position.
        ExpectedDepth TraceLightRay(const Mat4& viewProjection, float clipX, float clipY, const RoofCoverage& roofCovers = WholeRoof)
        {
            const Mat4 inverse = InverseMatrix(viewProjection);
            const auto unproject = [&](float depth) {
                // The division by w undoes the perspective of a spot light; for a parallel
                // projection w is 1 and it changes nothing.
                const Vec4 p = inverse * Vec4{ clipX, clipY, depth, 1.0f };
                return Vec4{ p.x / p.w, p.y / p.w, p.z / p.w, 1.0f };
            };
            // Two different depths at the same clip position fix the line. The values 0.2 and 0.8
            // are merely two points apart from each other inside the depth range.
            const Vec4 a = unproject(0.2f);
            const Vec4 b = unproject(0.8f);

            ExpectedDepth nearest;
            for (const HorizontalSquare& square : { kGround, kRoof })
            {
                // t is not limited to 0..1, since a square may lie outside the two points: with
                // a.y = 10, b.y = 4 and height 2, t is -8 / -6 = 1.33. The light's rays must not
                // be horizontal, or the divisor is zero.
                const float t = (square.Height - a.y) / (b.y - a.y);
                const Vec4  p = Point(a.x + t * (b.x - a.x), square.Height, a.z + t * (b.z - a.z));
                if (std::fabs(p.x) > square.HalfSide || std::fabs(p.z) > square.HalfSide)
                    continue;
                if (square.Height == kRoof.Height && !roofCovers(p.x, p.z))
                    continue;
                // The hit point is projected again because perspective depth does not change
                // linearly with distance, so mixing 0.2 and 0.8 by t would be wrong for the spot.
                const Vec4  clip  = viewProjection * p;
                const float depth = clip.z / clip.w;
                // Smaller depth is nearer to the light, so where a ray meets both squares the roof
                // replaces the ground found first.
                if (!nearest.Hit || depth < nearest.Depth)
                    nearest = { depth, square.Height == kRoof.Height, true };
            }
            return nearest;
        }

        // Clip-space xy of the centre of texel (x, y) of a cell: the cell's top row is clip y +1.
        void TexelToClip(const Rect& cell, float x, float y, float& clipX, float& clipY)
        {
            // For a cell 1024 texels wide, its first column gives 0.5 / 1024 * 2 - 1 = -0.999 and
            // its last one +0.999. Positions outside the cell are allowed and give values beyond
            // -1 and 1, which the edge test uses.
            const float width  = static_cast<float>(cell.Right - cell.Left);
            const float height = static_cast<float>(cell.Bottom - cell.Top);
            clipX = (x + 0.5f - static_cast<float>(cell.Left)) / width * 2.0f - 1.0f;
            clipY = 1.0f - (y + 0.5f - static_cast<float>(cell.Top)) / height * 2.0f;
        }

        // The atlas texel a world point falls in.
        bool WorldToTexel(const Mat4& viewProjection, const Rect& cell, const Vec4& world, uint32_t& x, uint32_t& y)
        {
            // The reverse of TexelToClip without the half texel, since the result is the texel
            // containing the point and not a centre. Clip x = 0 in a 1024-wide cell starting at 0
            // gives texel 512.
            const Vec4  clip   = viewProjection * world;
            const float width  = static_cast<float>(cell.Right - cell.Left);
            const float height = static_cast<float>(cell.Bottom - cell.Top);
            const float fx     = static_cast<float>(cell.Left) + (clip.x / clip.w * 0.5f + 0.5f) * width;
            const float fy     = static_cast<float>(cell.Top) + (0.5f - clip.y / clip.w * 0.5f) * height;
            // Right and Bottom are exclusive. The check comes before the casts, so they get no
            // negative values from a point outside the cell; on false, x and y keep their old
            // values.
            if (fx < static_cast<float>(cell.Left) || fy < static_cast<float>(cell.Top) || fx >= static_cast<float>(cell.Right) ||
                fy >= static_cast<float>(cell.Bottom))
                return false;
            x = static_cast<uint32_t>(fx);
            y = static_cast<uint32_t>(fy);
            return true;
        }

        float DepthOf(const Mat4& viewProjection, const Vec4& world)
        {
            const Vec4 clip = viewProjection * world;
            return clip.z / clip.w;
        }

        constexpr float kDepthTolerance = 1e-4f;

        // Every 7th texel of the cell against the traced depth, skipping texels within two texels
        // of a square's edge (where coverage depends on the rasteriser's tie rules).
        void ExpectCellMatchesTrace(const std::vector<float>& depths, const Mat4& viewProjection, const Rect& cell, int& roofTexels,
                                    int& groundTexels, const RoofCoverage& roofCovers = WholeRoof)
        {
            int mismatches = 0;
            // The step limits the work, as every sample traces five rays: a 2048-wide cell gives
            // 293 samples a row instead of 2048.
            for (uint32_t y = cell.Top; y < cell.Bottom; y += 7)
            {
                for (uint32_t x = cell.Left; x < cell.Right; x += 7)
                {
                    float clipX = 0.0f, clipY = 0.0f;
                    TexelToClip(cell, static_cast<float>(x), static_cast<float>(y), clipX, clipY);
                    const ExpectedDepth expected = TraceLightRay(viewProjection, clipX, clipY, roofCovers);
                    bool                nearEdge = false;
                    // The four neighbours are compared by which square they hit, not by depth,
                    // because depth also changes smoothly across one sloped square. A neighbour
                    // outside the cell is still traced correctly.
                    for (const auto& [dx, dy] : { std::pair{ -2.0f, 0.0f }, std::pair{ 2.0f, 0.0f }, std::pair{ 0.0f, -2.0f }, std::pair{ 0.0f, 2.0f } })
                    {
                        float nx = 0.0f, ny = 0.0f;
                        TexelToClip(cell, static_cast<float>(x) + dx, static_cast<float>(y) + dy, nx, ny);
                        const ExpectedDepth neighbour = TraceLightRay(viewProjection, nx, ny, roofCovers);
                        nearEdge = nearEdge || neighbour.Hit != expected.Hit || neighbour.Roof != expected.Roof;
                    }
                    if (nearEdge)
                        continue;
                    // x and y are atlas coordinates, so the row length is the atlas width and not
                    // the cell's.
                    const float stored = depths[static_cast<size_t>(y) * kShadowMapAtlasSize + x];
                    // The count rises just for texels out of tolerance, thanks to the
                    // short-circuit. The first five are described, and the total decides the check
                    // at the end.
                    if (std::fabs(stored - expected.Depth) > kDepthTolerance && ++mismatches <= 5)
                        ADD_FAILURE() << "texel (" << x << ", " << y << "): stored " << stored << ", expected " << expected.Depth
                                      << (expected.Roof ? " (roof)" : expected.Hit ? " (ground)" : " (nothing)");
                    // The counters are added to, not reset, so callers start them at zero. They
                    // then require both to be positive, since a scene where one square is out of
                    // view would otherwise match without testing it.
                    roofTexels += expected.Roof ? 1 : 0;
                    groundTexels += expected.Hit && !expected.Roof ? 1 : 0;
                }
            }
            EXPECT_EQ(mismatches, 0);
        }
    } // namespace

    // A sun with four cascades and a spot light over a roofed ground: each cascade's atlas and the
    // spot's cell hold the depths the CPU traces through the same matrices; the ground point under
    // the roof is in shadow and one beside it is lit, in every cascade.
    TEST_F(RasterShadowGpuTest, CascadesAndSpotCellHoldTheDepthsOfTheSquaresTheLightSees)
    {
        RasterShadowRenderModule& module  = InitModule(json{ { "NumCascades", 4 } });
        ShadowContent&            content = NewContent();
        content.AddSquare(kGround);
        content.AddSquare(kRoof);
        const Vec4      sunPosition = Point(4.0f, 20.0f, 3.0f);
        // The lights look almost straight down, so the y axis would be nearly parallel to the view
        // direction and useless as an up vector; -z is well away from it.
        const Vec4      up          = { 0.0f, 0.0f, -1.0f, 0.0f };
        // The sun asks for 1024 texels, but the checks below expect 2048 and cells as wide as the
        // atlas: each cascade fills an atlas of its own.
        LightComponent* pSun        = content.AddLight(LightType::Directional, LookingFrom(sunPosition, Point(0, 0, 0), up), 1024);
        LightComponent* pSpot       = content.AddLight(LightType::Spot, LookingFrom(Point(0.0f, 9.0f, 5.0f), Point(0, 0, 0), up));
        module.OnNewContentLoaded(content.Block.get());

        // The sun's cascades, fitted to a camera looking along the sunlight: every cascade's
        // slice then projects around the roof, whatever its depth.
        const float  sunLength = std::sqrt(sunPosition.x * sunPosition.x + sunPosition.y * sunPosition.y + sunPosition.z * sunPosition.z);
        // The sun's position has length sqrt(16 + 400 + 9) = 20.6, so the camera sits 30 units out
        // on the same line, at about (5.8, 29.1, 4.4), looking at the origin.
        const Vec4   eye       = Point(sunPosition.x / sunLength * 30.0f, sunPosition.y / sunLength * 30.0f, sunPosition.z / sunLength * 30.0f);
        BoundingBox  bounds;
        // The box reaches from (-20, 0, -20) to (20, 2, 20), which encloses both squares.
        bounds.Grow(Point(-kGround.HalfSide, kGround.Height, -kGround.HalfSide));
        bounds.Grow(Point(kGround.HalfSide, kRoof.Height, kGround.HalfSide));
        ASSERT_EQ(pSun->GetCascadeCount(), 4);
        // Runs after loading, because the split points passed in and the count checked above
        // belong to the loaded light. The near distance 0.5 repeats that of the projection and has
        // to change with it.
        pSun->CalculateCascades(Perspective(kPi / 2.0f, 1.0f, 0.5f, 100.0f, false), LookAtMatrix(eye, Point(0, 0, 0), up), pSun->GetView(),
                                0.5f, bounds, 4, pSun->GetCascadeSplitPoints(), static_cast<float>(kShadowMapAtlasSize), true);

        const LightComponentData& sun = pSun->GetData();
        EXPECT_EQ(sun.ShadowResolution, 2048u);
        ASSERT_EQ(sun.ShadowMapIndex.size(), 4u);
        // Four for the sun's cascades and one for the spot.
        EXPECT_EQ(m_pool->GetRenderTargetCount(), 5u);
        for (const ShadowAtlasInfo& atlas : module.GetAtlases())
            EXPECT_EQ(atlas.pRasterView, nullptr) << "views are requested by the frame, on the main thread";

        RunFrame();
        for (const ShadowAtlasInfo& atlas : module.GetAtlases())
            EXPECT_NE(atlas.pRasterView, nullptr);

        for (uint32_t cascade = 0; cascade < 4; ++cascade)
        {
            SCOPED_TRACE(::testing::Message() << "cascade " << cascade);
            const Mat4& viewProjection = pSun->GetCascadeViewProjection(cascade);
            const Rect& cell           = sun.ShadowMapRect[cascade];
            EXPECT_EQ(cell.Right - cell.Left, kShadowMapAtlasSize);
            const std::vector<float> depths = ReadAtlas(sun.ShadowMapIndex[cascade]);

            int roofTexels = 0, groundTexels = 0;
            ExpectCellMatchesTrace(depths, viewProjection, cell, roofTexels, groundTexels);
            EXPECT_GT(roofTexels, 0);
            EXPECT_GT(groundTexels, 0);

            // The ground point the roof's centre hides from the sun, and one 3 units beside it.
            const Vec4 towardsSun = { sunPosition.x / sunPosition.y, 1.0f, sunPosition.z / sunPosition.y, 0.0f };
            // towardsSun is scaled to rise one unit: (0.2, 1, 0.15). Two units down from the
            // roof's centre this gives (-0.4, 0, -0.3). The lit point is (2.6, 0, -0.3), whose ray
            // passes height 2 at x = 3, clear of the roof's edge at 1.
            const Vec4 shaded     = Point(-towardsSun.x * kRoof.Height, 0.0f, -towardsSun.z * kRoof.Height);
            const Vec4 lit        = Point(shaded.x + 3.0f, 0.0f, shaded.z);
            // The lighting pass compares the point's own depth, plus the light's bias, with the
            // texel it falls in; within one texel the sloped squares' depth moves by less than
            // that bias.
            uint32_t x = 0, y = 0;
            ASSERT_TRUE(WorldToTexel(viewProjection, cell, shaded, x, y));
            float clipX = 0.0f, clipY = 0.0f;
            // The atlas stores the depth at the texel's centre, not at the point itself, so the
            // trace goes back through the centre to be comparable.
            TexelToClip(cell, static_cast<float>(x), static_cast<float>(y), clipX, clipY);
            const float occluder = depths[static_cast<size_t>(y) * kShadowMapAtlasSize + x];
            EXPECT_TRUE(TraceLightRay(viewProjection, clipX, clipY).Roof);
            EXPECT_NEAR(occluder, TraceLightRay(viewProjection, clipX, clipY).Depth, kDepthTolerance);
            // The bias is added to the occluder, so the roof must be nearer than the ground by
            // more than the bias for the point to count as shadowed.
            EXPECT_LT(occluder + sun.DepthBias, DepthOf(viewProjection, shaded)) << "the shaded point is in shadow";

            ASSERT_TRUE(WorldToTexel(viewProjection, cell, lit, x, y));
            TexelToClip(cell, static_cast<float>(x), static_cast<float>(y), clipX, clipY);
            const float ground = depths[static_cast<size_t>(y) * kShadowMapAtlasSize + x];
            EXPECT_FALSE(TraceLightRay(viewProjection, clipX, clipY).Roof);
            EXPECT_NEAR(ground, TraceLightRay(viewProjection, clipX, clipY).Depth, kDepthTolerance);
            EXPECT_NEAR(ground, DepthOf(viewProjection, lit), sun.DepthBias) << "the point beside it is lit";
        }

        // The spot's quarter cell of the fifth atlas; the rest of that atlas stays cleared.
        const LightComponentData& spot = pSpot->GetData();
        EXPECT_EQ(spot.ShadowResolution, 1024u);
        // Atlases 0 to 3 went to the sun, which was added first.
        EXPECT_EQ(spot.ShadowMapIndex[0], 4);
        const Rect&              cell   = spot.ShadowMapRect[0];
        const std::vector<float> depths = ReadAtlas(spot.ShadowMapIndex[0]);
        int                      roofTexels = 0, groundTexels = 0;
        ExpectCellMatchesTrace(depths, pSpot->GetViewProjection(), cell, roofTexels, groundTexels);
        EXPECT_GT(roofTexels, 0);
        EXPECT_GT(groundTexels, 0);
        // A coarse walk over the whole atlas that leaves out the spot's cell. An exact comparison
        // is right here, because a texel that is cleared and not drawn holds precisely 1.0.
        for (uint32_t y = 0; y < kShadowMapAtlasSize; y += 31)
        {
            for (uint32_t x = 0; x < kShadowMapAtlasSize; x += 31)
            {
                if (x >= cell.Left && x < cell.Right && y >= cell.Top && y < cell.Bottom)
                    continue;
                ASSERT_EQ(depths[static_cast<size_t>(y) * kShadowMapAtlasSize + x], 1.0f) << "texel (" << x << ", " << y << ")";
            }
        }
    }

    // The pixel stage's alpha test: a masked roof (cutoff 0.5) and a blended one (cutoff 0.99)
    // whose albedo texture covers their left half only cast only from there.
    TEST_F(RasterShadowGpuTest, AlphaTestedRoofsCastOnlyWhereTheirTextureCovers)
    {
        struct Case
        {
            const char* Name;
            uint32_t    BlendMode;
            uint8_t     OpenAlpha; // alpha of the right half
        };
        // 100 / 255 is 0.39, below the cutoff 0.5. 240 / 255 is 0.94, below 0.99 but above the 0.5
        // also set on the blended material, so that case fails if the blended roof is tested
        // against AlphaCutoff.
        const Case cases[] = { { "masked", 1, 100 }, { "blended", 2, 240 } };
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.Name);
            // Two texels: left opaque, right below the cutoff.
            const std::vector<uint8_t> texels  = { 200, 200, 200, 255, 200, 200, 200, c.OpenAlpha };
            // The material keeps a plain pointer to this texture, so the contents are cleared at
            // the end of each round, before the texture goes out of scope.
            std::unique_ptr<Texture>   pAlbedo = MakeTextureWithData(
                TextureDesc::Tex2D(L"RoofAlbedo", ResourceFormat::RGBA8_UNORM, 2, 1, 1, 1, ResourceFlags::None), texels);

            RasterShadowRenderModule& module  = InitModule(json{ { "NumCascades", 1 } });
            ShadowContent&            content = NewContent();
            content.AddSquare(kGround);
            content.AddSquare(kRoof, [&](Material& material) {
                material.BlendMode                  = c.BlendMode;
                material.AlphaCutoff                = 0.5f;
                TextureInfo* pInfo                  = material.CreateTextureInfo(TextureClass::Albedo);
                pInfo->pTexture                     = pAlbedo.get();
                // Point sampling gives a hard edge at u = 0.5, that is x = 0. Linear filtering
                // would blend the two alphas and move the edge to wherever the mix crosses the
                // cutoff.
                pInfo->TexSamplerDesc.Filter        = FilterFunc::MinMagMipPoint;
                pInfo->TexSamplerDesc.MaxAnisotropy = 1;
            });
            // One cascade: the light's single projection (the fixed box while no scene bounds exist).
            LightComponent* pSun = content.AddLight(LightType::Directional, LookingFrom(Point(1.0f, 20.0f, 2.0f), Point(0, 0, 0), Vec4{ 0, 0, -1, 0 }));
            module.OnNewContentLoaded(content.Block.get());
            ASSERT_EQ(pSun->GetCascadeCount(), 1);
            RunFrame();

            const LightComponentData& sun    = pSun->GetData();
            const std::vector<float>  depths = ReadAtlas(sun.ShadowMapIndex[0]);
            int                       roofTexels = 0, groundTexels = 0;
            // u is (x + 1) / 2 on the roof, so the opaque texel covers negative x. Rays through
            // the other half go on to the ground and are expected at its depth.
            ExpectCellMatchesTrace(depths, pSun->GetViewProjection(), sun.ShadowMapRect[0], roofTexels, groundTexels,
                                   [](float x, float) { return x < 0.0f; });
            EXPECT_GT(roofTexels, 0);
            EXPECT_GT(groundTexels, 0);

            // The pool is kept between the two cases, so the unload has to return the cell before
            // the content and the module are destroyed.
            Unload(content);
            m_contents.clear();
            m_module.reset();
        }
    }

    // Cells by light type; a second spot shares the first one's atlas; an unload frees the cells
    // for the next light.
    TEST_F(RasterShadowGpuTest, LightsRentCellsByTypeAndReturnThemOnUnload)
    {
        // No options are passed, so the sun gets the default count, which the indices below show
        // to be four.
        RasterShadowRenderModule& module = InitModule();
        ShadowContent&            first  = NewContent();
        LightComponent*           pSun   = first.AddLight(LightType::Directional, Mat4::Identity());
        LightComponent*           pSpotA = first.AddLight(LightType::Spot, Mat4::Identity());
        LightComponent*           pSpotB = first.AddLight(LightType::Spot, Mat4::Identity());
        LightComponent*           pPoint = first.AddLight(LightType::Point, Mat4::Identity());
        module.OnNewContentLoaded(first.Block.get());

        // Cells are rented in the order the lights were added: the sun takes atlases 0 to 3, and
        // both spots go to the next one.
        EXPECT_EQ(pSun->GetData().ShadowMapIndex, (std::vector<int32_t>{ 0, 1, 2, 3 }));
        EXPECT_EQ(pSpotA->GetData().ShadowMapIndex[0], 4);
        EXPECT_EQ(pSpotB->GetData().ShadowMapIndex[0], 4);
        EXPECT_NE(pSpotA->GetData().ShadowMapCellIndex[0], pSpotB->GetData().ShadowMapCellIndex[0]);
        EXPECT_EQ(pSpotB->GetData().ShadowMapRect[0].Right - pSpotB->GetData().ShadowMapRect[0].Left, 1024u);
        // A point light gets no shadow map: its single index stays -1, and it adds no atlas to the
        // five counted next.
        EXPECT_EQ(pPoint->GetData().ShadowMapIndex, (std::vector<int32_t>{ -1 }));
        ASSERT_EQ(module.GetAtlases().size(), 5u);
        EXPECT_EQ(module.GetAtlases()[4].LightComponents, (std::vector<LightComponent*>{ pSpotA, pSpotB }));
        RunFrame(); // both spots into one atlas, cleared once

        // Copied by value, because the light it comes from is destroyed before the comparison with
        // the new light's cell.
        const Rect spotCell = pSpotA->GetData().ShadowMapRect[0];
        Unload(first);
        EXPECT_TRUE(module.GetAtlases().empty());
        m_contents.clear();

        ShadowContent&  second = NewContent();
        LightComponent* pNext  = second.AddLight(LightType::Spot, Mat4::Identity());
        module.OnNewContentLoaded(second.Block.get());
        // With everything returned, the new spot starts again at atlas 0 and in the same corner
        // that the first spot had in atlas 4.
        EXPECT_EQ(pNext->GetData().ShadowMapIndex[0], 0);
        EXPECT_EQ(pNext->GetData().ShadowMapRect[0].Left, spotCell.Left);
        EXPECT_EQ(pNext->GetData().ShadowMapRect[0].Top, spotCell.Top);
        RunFrame();
    }

    // An index other than -1 means the light already holds a cell. Renting another would lose
    // track of the first, so loading logs a fatal message and throws an int.
    TEST_F(RasterShadowGpuTest, ALightThatAlreadyHasAShadowMapIsCritical)
    {
        RasterShadowRenderModule& module  = InitModule();
        ShadowContent&            content = NewContent();
        content.AddLight(LightType::Spot, Mat4::Identity())->GetData().ShadowMapIndex[0] = 0;
        // The capture has to exist before the call whose message it is to hold.
        const LogCapture log;
        EXPECT_THROW(module.OnNewContentLoaded(content.Block.get()), int);
        EXPECT_TRUE(log.Contains(LogLevel::Fatal, L"A shadow map has already been set on this light."));
        // This content was not loaded and its index 0 was set by hand. Clearing it here keeps
        // TearDown from unloading it, which would hand back a cell that was not rented.
        m_contents.clear();
    }

    // The cascade count is outside input: out of 1..4 it is clamped with a warning; what is not a
    // whole number stops with a message naming the option.
    TEST_F(RasterShadowGpuTest, ConfiguredCascadeCountIsClampedToOneToFour)
    {
        struct Case
        {
            int  Configured;
            int  Used;
            bool Warned;
        };
        // Both limits appear with their neighbours: 1 and 4 pass without a warning, while 0 and 5
        // are moved to the nearest limit with one.
        const Case cases[] = { { 0, 1, true }, { -3, 1, true }, { 1, 1, false }, { 3, 3, false }, { 4, 4, false }, { 5, 4, true }, { 64, 4, true } };
        for (const Case& c : cases)
        {
            SCOPED_TRACE(::testing::Message() << "NumCascades " << c.Configured);
            // Created anew in every round and before Init, where the option is read, so a warning
            // from an earlier count cannot satisfy this one.
            const LogCapture          log;
            RasterShadowRenderModule& module = InitModule(json{ { "NumCascades", c.Configured } });
            EXPECT_EQ(module.GetNumCascades(), c.Used);
            EXPECT_EQ(log.Contains(LogLevel::Warning, L"\"NumCascades\""), c.Warned);

            ShadowContent&  content = NewContent();
            LightComponent* pSun    = content.AddLight(LightType::Directional, Mat4::Identity());
            module.OnNewContentLoaded(content.Block.get());
            EXPECT_EQ(pSun->GetCascadeCount(), c.Used);
            // One atlas per cascade, and no other light in the scene, so the pool's target count
            // equals the count in use.
            EXPECT_EQ(m_pool->GetRenderTargetCount(), static_cast<uint32_t>(c.Used));
            Unload(content);
            m_contents.clear();
            m_module.reset();
            // A new pool makes the target count of the next round depend on that round alone. The
            // assignment destroys the old pool, so the module is already gone and the
            // environment's pointer is renewed at once.
            m_pool             = std::make_unique<ShadowMapResourcePool>();
            m_env->ShadowPool  = m_pool.get();
        }

        const LogCapture log;
        // A local module, so m_module stays empty and TearDown has no half-initialised module to
        // deal with.
        RasterShadowRenderModule module;
        EXPECT_THROW(module.Init(json{ { "NumCascades", "three" } }), int);
        EXPECT_TRUE(log.Contains(LogLevel::Fatal, L"\"NumCascades\""));
    }

    // Lights arrive on loader threads: no raster view is requested there (the allocator is
    // main-thread only); the frame on the main thread requests one per atlas.
    TEST_F(RasterShadowGpuTest, LightsLoadedOnAnotherThreadGetTheirViewsFromTheFrame)
    {
        RasterShadowRenderModule& module  = InitModule(json{ { "NumCascades", 2 } });
        ShadowContent&            content = NewContent();
        content.AddSquare(kGround);
        content.AddLight(LightType::Directional, LookingFrom(Point(0, 10, 0), Point(0, 0, 0), Vec4{ 0, 0, -1, 0 }));
        content.AddLight(LightType::Spot, LookingFrom(Point(0, 5, 0), Point(0, 0, 0), Vec4{ 0, 0, -1, 0 }));
        // The lambda borrows local objects, which is fine because the thread is joined at once.
        // The join also makes everything the loader wrote visible here, so the atlases can be read
        // without a lock.
        std::thread loader([&] { module.OnNewContentLoaded(content.Block.get()); });
        loader.join();

        // Two cascades and the spot's atlas.
        ASSERT_EQ(module.GetAtlases().size(), 3u);
        for (const ShadowAtlasInfo& atlas : module.GetAtlases())
            EXPECT_EQ(atlas.pRasterView, nullptr);
        RunFrame();
        std::vector<const RasterView*> views;
        for (const ShadowAtlasInfo& atlas : module.GetAtlases())
        {
            ASSERT_NE(atlas.pRasterView, nullptr);
            views.push_back(atlas.pRasterView);
        }
        // The second frame must find the views of the first: the same pointers show that a set
        // view is kept and not requested again.
        RunFrame();
        for (size_t i = 0; i < views.size(); ++i)
            EXPECT_EQ(module.GetAtlases()[i].pRasterView, views[i]) << "requested once per atlas";
    }

    // The "Shadow" section appears with the first frame that draws a directional light, goes
    // with the first that draws none, and returns with the same elements.
    TEST_F(RasterShadowGpuTest, ShadowSectionFollowsTheDrawnDirectionalLights)
    {
        // A spot is loaded first and alone. It is drawn by the first frame, so the missing section
        // shows that it depends on directional lights and not on drawing shadows at all.
        RasterShadowRenderModule& module = InitModule(json{ { "NumCascades", 3 } });
        ShadowContent&            spots  = NewContent();
        spots.AddLight(LightType::Spot, Mat4::Identity());
        module.OnNewContentLoaded(spots.Block.get());
        RunFrame();
        EXPECT_FALSE(module.IsUIRegistered());
        EXPECT_TRUE(m_env->Sections.empty());

        ShadowContent& sunContent = NewContent();
        sunContent.AddLight(LightType::Directional, Mat4::Identity());
        module.OnNewContentLoaded(sunContent.Block.get());
        RunFrame();
        ASSERT_TRUE(module.IsUIRegistered());
        ASSERT_EQ(m_env->Sections.size(), 1u);
        const UISection& section = m_env->Sections[0];
        EXPECT_EQ(section.SectionName, "Shadow");
        const char* const labels[] = { "Cascades Number", "Cascade Split Points 0", "Cascade Split Points 1", "Cascade Split Points 2",
                                        "Camera Pixel Align" };
        // There are three split-point elements although the third has no use with three cascades.
        // The list is the same for any count, and the enable conditions do the switching.
        ASSERT_EQ(section.SectionElements.size(), std::size(labels));
        for (size_t i = 0; i < std::size(labels); ++i)
            EXPECT_EQ(section.SectionElements[i].Label, labels[i]);
        // Three cascades: the first two split points are live, the third is not; the count only
        // shows.
        const bool enabled[] = { false, true, true, false };
        // n cascades have n - 1 movable splits between them, so three cascades leave two live. The
        // array stops before the last label, so "Camera Pixel Align" is not checked here.
        for (size_t i = 0; i < std::size(enabled); ++i)
            EXPECT_EQ(*section.SectionElements[i].EnableCondition, enabled[i]) << labels[i];

        // The spot stays loaded, so the next frame still draws an atlas and the section has to go
        // because of the sun alone.
        Unload(sunContent);
        RunFrame();
        EXPECT_FALSE(module.IsUIRegistered());
        ShadowContent& nextSun = NewContent();
        nextSun.AddLight(LightType::Directional, Mat4::Identity());
        module.OnNewContentLoaded(nextSun.Block.get());
        RunFrame();
        EXPECT_TRUE(module.IsUIRegistered());
        // The environment's list keeps the entry of the removed section, so two entries mean
        // registered twice, not shown twice.
        EXPECT_EQ(m_env->Sections.size(), 2u);
        // The second registration must reuse the elements and not append them again, which would
        // give ten.
        EXPECT_EQ(module.GetUISection().SectionElements.size(), std::size(labels));
    }

    // Through the "Shadow" section's bound values and callbacks: a split-point change refits the
    // sun's cascades in place; a count change re-rents its cells.
    TEST_F(RasterShadowGpuTest, CascadeChangesRefitOrReRentTheSunsCells)
    {
        RasterShadowRenderModule& module  = InitModule(json{ { "NumCascades", 4 } });
        ShadowContent&            content = NewContent();
        LightComponent*           pSun    = content.AddLight(LightType::Directional, Mat4::Identity());
        module.OnNewContentLoaded(content.Block.get());
        RunFrame();
        // Copies, not references, because the light's own vectors are what the changes below may
        // rewrite.
        const std::vector<int32_t> cells   = pSun->GetData().ShadowMapCellIndex;
        const std::vector<int32_t> atlases = pSun->GetData().ShadowMapIndex;
        const UISection&           section = module.GetUISection();
        ASSERT_EQ(section.SectionElements.size(), 5u);
        // Does what the interface does: it writes the bound value, then calls the callback. Data
        // is untyped, so the argument must have exactly the bound type: 35.0f for a float, int32_t
        // for the count. A double would write past a float.
        const auto change = [&](size_t element, auto value) {
            *static_cast<decltype(value)*>(section.SectionElements[element].Data) = value;
            section.SectionElements[element].Callback(nullptr);
        };

        // Element 0 is the count, so split point i is element i + 1. Just the second value
        // changes; 10, 60 and 100 remain.
        change(2, 35.0f); // "Cascade Split Points 1"
        EXPECT_EQ(pSun->GetCascadeSplitPoints(), (std::vector<float>{ 10.0f, 35.0f, 60.0f, 100.0f }));
        // The callback marks the cascades for a new fit. The atlas and cell numbers are untouched,
        // since a split changes the matrices and not the number of cells.
        EXPECT_TRUE(pSun->AreCascadesDirty());
        EXPECT_EQ(pSun->GetData().ShadowMapIndex, atlases);
        EXPECT_EQ(pSun->GetData().ShadowMapCellIndex, cells);

        // The sun gives back four atlases and takes two of them again.
        change(0, int32_t{ 2 }); // "Cascades Number"
        EXPECT_EQ(pSun->GetCascadeCount(), 2);
        EXPECT_EQ(pSun->GetData().ShadowMapIndex, (std::vector<int32_t>{ 0, 1 }));
        EXPECT_EQ(module.GetAtlases().size(), 2u);
        // With two cascades one split remains, so the element changed above is now disabled.
        EXPECT_FALSE(*section.SectionElements[2].EnableCondition);
        // Asks the pool directly. Atlases 0 and 1 are in use, so getting 2 shows that the sun
        // really returned its surplus.
        const ShadowMapIndex freed = m_pool->GetNewShadowMap(1);
        EXPECT_EQ(freed.AtlasIndex, 2) << "atlas 2 is free again";
        // No light owns this cell, so it is given back by hand; otherwise it would stay rented.
        m_pool->ReleaseShadowMap(freed.AtlasIndex, freed.CellIndex);
        // Draws once more with the sun's newly rented cells, after the atlas list has shrunk from
        // four to two.
        RunFrame();
    }

} // namespace vessra
