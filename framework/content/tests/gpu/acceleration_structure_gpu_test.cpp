// A glTF scene loaded with ray tracing configured: every mesh gets a bottom-level structure, the
// scene's top-level structure holds what the mesh components queued, and rays traced on the
// device hit what a CPU reference hits. Without acceleration structures all of it stays inert.
#include "content/content_manager.h"
#include "render/tests/gpu_readback.h"
#include "render/tests/gpu_test_fixture.h"
#include "render/tests/ray_query_probe.h"

#include "../gltf_fixture.h"
#include "../log_capture.h"

#include "render/acceleration_structure.h"
#include "render/vk/acceleration_structure_vk.h"
#include "scene/animation_component.h"
#include "scene/camera_component.h"
#include "scene/entity.h"
#include "scene/light_component.h"
#include "scene/mesh.h"
#include "scene/mesh_component.h"
#include "scene/scene.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <thread>
#include <tuple>

namespace vessra
{
    namespace
    {
        // Upper bound for the polling loop in LoadFixture, so that a load that never finishes
        // fails the test rather than hanging the run.
        constexpr auto   kLoadTimeout = std::chrono::seconds(60);
        constexpr double kFrameTime   = 1.0 / 60.0;

        // +z rays over the fixture's two triangles (x -3..5, y -2..2, z -6..10 in the world),
        // started off the round coordinates of their corners.
        constexpr test::RayGrid kGrid = { 40, 24, -4.013f, -3.031f, -20.0f, 0.2537f, 100.0f };
        // Rays this close to an edge, or to two surfaces at once, may go either way on the GPU.
        constexpr float kEdgeTolerance = 1e-3f;
        constexpr float kDepthTolerance = 1e-3f;

        // Sets the configuration's switch for one test.
        class RayTracingConfigured
        {
        public:
            // The old value is copied in the initializer list, which runs before the body
            // overwrites it. The destructor puts it back even when a fatal assertion or a skip
            // returns early from the test.
            RayTracingConfigured()
                : m_saved(GetConfig()->BuildRayTracingAccelerationStructure)
            {
                GetConfig()->BuildRayTracingAccelerationStructure = true;
            }
            ~RayTracingConfigured() { GetConfig()->BuildRayTracingAccelerationStructure = m_saved; }

        private:
            bool m_saved;
        };

        // Withholds the device's acceleration-structure entry points for one test, as on a device
        // without them.
        class AccelerationStructuresWithheld
        {
        public:
            // The five pointers are copied into m_saved before the body clears them. m_saved is
            // read through m_device, so m_device has to stay declared first: members are
            // initialized in declaration order, whatever order the list here has.
            AccelerationStructuresWithheld()
                : m_device(GetDevice()->GetImpl())
                , m_saved(m_device->m_vkGetAccelerationStructureBuildSizesKHR, m_device->m_vkCreateAccelerationStructureKHR,
                          m_device->m_vkDestroyAccelerationStructureKHR, m_device->m_vkGetAccelerationStructureDeviceAddressKHR,
                          m_device->m_vkCmdBuildAccelerationStructuresKHR)
            {
                m_device->m_vkGetAccelerationStructureBuildSizesKHR    = nullptr;
                m_device->m_vkCreateAccelerationStructureKHR           = nullptr;
                m_device->m_vkDestroyAccelerationStructureKHR          = nullptr;
                m_device->m_vkGetAccelerationStructureDeviceAddressKHR = nullptr;
                m_device->m_vkCmdBuildAccelerationStructuresKHR        = nullptr;
            }
            ~AccelerationStructuresWithheld()
            {
                // The tie assigns by position, so its order must match both the tuple type and the
                // constructor's list. Adding an entry point means changing all of these places and
                // the clearing above.
                std::tie(m_device->m_vkGetAccelerationStructureBuildSizesKHR, m_device->m_vkCreateAccelerationStructureKHR,
                         m_device->m_vkDestroyAccelerationStructureKHR, m_device->m_vkGetAccelerationStructureDeviceAddressKHR,
                         m_device->m_vkCmdBuildAccelerationStructuresKHR) = m_saved;
            }

        private:
            DeviceInternal* m_device;
            std::tuple<PFN_vkGetAccelerationStructureBuildSizesKHR, PFN_vkCreateAccelerationStructureKHR, PFN_vkDestroyAccelerationStructureKHR,
                       PFN_vkGetAccelerationStructureDeviceAddressKHR, PFN_vkCmdBuildAccelerationStructuresKHR>
                m_saved;
        };

        // One mesh's triangle after its owner's transform. Instance holds the mesh index, which
        // the test compares with the instance that the ray query reports.
        struct WorldTriangle
        {
            uint32_t            Instance = 0;
            std::array<Vec4, 3> Corners;
        };

        // Nearest hit of the +z ray from (x, y, z); ambiguous when the ray grazes an edge or two
        // triangles at about the same depth.
        test::RayHit TraceReference(const std::vector<WorldTriangle>& triangles, float x, float y, float z, bool& ambiguous)
        {
            test::RayHit best;
            ambiguous = false;
            for (const WorldTriangle& triangle : triangles)
            {
                const Vec4& a   = triangle.Corners[0];
                const Vec4& b   = triangle.Corners[1];
                const Vec4& c   = triangle.Corners[2];
                // The rays run along z, so the test is done on the triangle's xy projection. det
                // is twice its signed area; u and v are divided by it, so the sign cancels and
                // either winding counts as a hit. The triangle must not be edge-on to z, where det
                // would be 0.
                const float det = (b.y - c.y) * (a.x - c.x) + (c.x - b.x) * (a.y - c.y);
                const float u   = ((b.y - c.y) * (x - c.x) + (c.x - b.x) * (y - c.y)) / det;
                const float v   = ((c.y - a.y) * (x - c.x) + (a.x - c.x) * (y - c.y)) / det;
                const float w   = 1.0f - u - v;
                // The smallest barycentric weight decides: negative means outside. With corners
                // (0,0), (1,0), (0,1) and a ray at (0.25, 0.25), det is 1, u is 0.5, v and w are
                // 0.25, so low is 0.25 and the ray is inside.
                const float low = std::min({ u, v, w });
                // Checked before the rejection below, so that a near miss counts as well: a low of
                // -0.0005 is outside here but may be a hit on the GPU. Depth plays no part, so an
                // edge hidden behind a nearer triangle also marks the ray.
                if (std::fabs(low) < kEdgeTolerance)
                    ambiguous = true;
                if (low < 0.0f)
                    continue;
                // Interpolated depth minus the origin's z. This equals the ray parameter because
                // the direction is +z with unit length: a surface at z = -6 seen from z = -20
                // gives t = 14.
                const float t = u * a.z + v * b.z + w * c.z - z;
                if (t <= 0.0f || t > kGrid.MaxT)
                    continue;
                // An Instance of ~0u means no hit so far. The flag is set before best may be
                // replaced, and it stays set even if a still nearer triangle follows.
                if (best.Instance != ~0u && std::fabs(best.T - t) < kDepthTolerance)
                    ambiguous = true;
                if (best.Instance == ~0u || t < best.T)
                    best = { triangle.Instance, 0, 0, t };
            }
            return best;
        }

        struct AccelerationStructureGpuTest : public GpuTest
        {
            AnimationComponentMgr  animations;
            CameraComponentMgr     cameras;
            LightComponentMgr      lights;
            MeshComponentMgr       meshes;
            // Left empty by SetUp. Each test creates it once its configuration guards are in
            // place, since they have to be active when Init runs.
            std::unique_ptr<Scene> scene;
            ContentManager         manager;
            test::TempFolder       folder{ "gpu_acceleration_structures" };

            void SetUp() override
            {
                GpuTest::SetUp();
                animations.Initialize(), cameras.Initialize(), lights.Initialize(), meshes.Initialize();
            }

            void TearDown() override
            {
                // The content manager goes first, while the scene and the component managers still
                // exist. A test may already have shut it down and reset the scene, so this can be
                // a second Shutdown call.
                manager.Shutdown();
                scene.reset();
                animations.Shutdown(), cameras.Shutdown(), lights.Shutdown(), meshes.Shutdown();
                GpuTest::TearDown();
            }

            // Loads the fixture scene and brings it into the managers and the scene.
            void LoadFixture()
            {
                manager.LoadGLTFToScene(test::GLTFFixture::Make().Write(folder.Path()));
                const auto start = std::chrono::steady_clock::now();
                while (manager.LoadsInFlight() && std::chrono::steady_clock::now() - start < kLoadTimeout)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                // The loop above also ends on timeout, so this tells a finished load from one that
                // was given up on.
                ASSERT_FALSE(manager.LoadsInFlight());
                manager.Update(1);
                ASSERT_EQ(meshes.GetComponentList().size(), 2u);
            }

            // The mesh components' queueing and the scene's update, as in one frame.
            void Frame()
            {
                // Queueing has to come before the scene's update, which takes the queued instances
                // and records into the list. In the other order the top-level structure would miss
                // this frame's meshes.
                RunOnGraphicsQueue([&](CommandList* list) {
                    meshes.UpdateComponents(kFrameTime);
                    scene->Update(kFrameTime, list);
                });
            }

            const Mesh* MeshOf(size_t component) const
            {
                return static_cast<const MeshComponent*>(meshes.GetComponentList()[component])->GetData().pMesh;
            }
        };
    } // namespace

    TEST_F(AccelerationStructureGpuTest, LoadedMeshesAreTracedThroughTheScenesTopLevelStructure)
    {
        if (GetAccelerationStructureDevice() == nullptr)
            GTEST_SKIP() << "the device has no acceleration structures";
        // Must precede the scene's Init and the load, so that both run with the switch on.
        RayTracingConfigured configured;
        scene = std::make_unique<Scene>();
        scene->Init();
        ASSERT_NE(scene->GetASManager(), nullptr);
        LoadFixture();

        std::vector<WorldTriangle> triangles;
        for (size_t i = 0; i < meshes.GetComponentList().size(); ++i)
        {
            const Mesh* mesh = MeshOf(i);
            SCOPED_TRACE(testing::Message() << "mesh " << mesh->MeshIndex);
            EXPECT_EQ(mesh->pBLAS->GetGeometryCount(), 1u);
            EXPECT_NE(mesh->pBLAS->GetBackingBuffer(), nullptr);
            // Both meshes use the fixture's three positions.
            WorldTriangle triangle{ mesh->MeshIndex, {} };
            // Positions are packed as x, y, z, so corner 2 reads p[6], p[7] and p[8]. The w of 1
            // lets the transform's translation apply.
            const float*  p = test::GLTFFixture::kPositionsData;
            for (int k = 0; k < 3; ++k)
                triangle.Corners[k] = meshes.GetComponentList()[i]->GetOwner()->GetTransform() * Vec4{ p[k * 3], p[k * 3 + 1], p[k * 3 + 2], 1.0f };
            triangles.push_back(triangle);
        }

        Frame();
        const auto* tlas = static_cast<const TLASInternal*>(scene->GetASManager()->GetTLAS());
        ASSERT_EQ(tlas->GetInstanceCount(), 2u);
        ASSERT_NE(tlas->GetHandle(), VK_NULL_HANDLE);

        // The probe takes the handle at construction, so it can only be made after Frame has built
        // the structure.
        test::RayQueryProbe probe(tlas->GetHandle(), kGrid);
        // The barrier is recorded after the trace so that its writes are visible to the host when
        // Result reads them below.
        RunOnGraphicsQueue([&](CommandList* list) {
            probe.Record(list);
            test::RayQueryProbe::RecordHostBarrier(list);
        });
        uint32_t hits[2] = {};
        for (uint32_t y = 0; y < kGrid.Height; ++y)
        {
            for (uint32_t x = 0; x < kGrid.Width; ++x)
            {
                bool               ambiguous = false;
                // Recomputes the origin of the probe's ray (x, y). The grid runs from -4.013 to
                // about 5.88 in x and from -3.031 to about 2.80 in y, past the triangles on every
                // side, so misses are tested too.
                const test::RayHit expected  = TraceReference(triangles, kGrid.OriginX + x * kGrid.Step, kGrid.OriginY + y * kGrid.Step,
                                                              kGrid.OriginZ, ambiguous);
                if (ambiguous)
                    continue;
                SCOPED_TRACE(testing::Message() << "ray (" << x << ", " << y << ")");
                const test::RayHit actual = probe.Result(x, y);
                // Fatal, so that a wrong structure stops at its first bad ray instead of reporting
                // up to 960 of them. Expected misses are compared here as well, as ~0u.
                ASSERT_EQ(actual.Instance, expected.Instance);
                if (expected.Instance == ~0u)
                    continue;
                ++hits[expected.Instance];
                EXPECT_EQ(actual.Primitive, 0u);
                EXPECT_NEAR(actual.T, expected.T, 1e-3f);
            }
        }
        // Without these counts the loop could pass with a mesh that no unambiguous ray ever
        // reached.
        EXPECT_GT(hits[0], 0u);
        EXPECT_GT(hits[1], 0u);
    }

    TEST_F(AccelerationStructureGpuTest, WithoutAccelerationStructuresLoadedMeshesStayInert)
    {
        RayTracingConfigured configured;
        {
            // The inner scope sets how long the entry points are missing. It covers creation,
            // loading, the frame and the release, and they are restored at its closing brace,
            // before TearDown.
            AccelerationStructuresWithheld withheld;
            scene = std::make_unique<Scene>();
            scene->Init();
            ASSERT_NE(scene->GetASManager(), nullptr);
            LoadFixture();
            for (size_t i = 0; i < meshes.GetComponentList().size(); ++i)
            {
                // The bottom-level object still exists and can be queried; it just owns no
                // buffers.
                EXPECT_EQ(MeshOf(i)->pBLAS->GetBackingBuffer(), nullptr);
                EXPECT_EQ(MeshOf(i)->pBLAS->GetScratchBuffer(), nullptr);
            }
            // Runs the same path as the traced test, so queueing and updating must cope with
            // meshes whose structures were never built.
            Frame();
            const auto* tlas = static_cast<const TLASInternal*>(scene->GetASManager()->GetTLAS());
            EXPECT_EQ(tlas->GetHandle(), VK_NULL_HANDLE);
            EXPECT_EQ(tlas->GetBackingBuffer(), nullptr);

            // Freed while the entry points are still missing: nothing calls them.
            manager.Shutdown();
            // Leaves the pointer null, so the reset in TearDown does nothing.
            scene.reset();
        }
    }

} // namespace vessra
