/*
 * Drives a Scene through content activation, frame updates and shutdown, then checks the active
 * camera, the bounds, the lighting and camera records and the ray tracing instances. A typical
 * test sets fields of Env, builds blocks with the fixture's Make functions, activates them and
 * calls Frame before reading the records back. Env settings that Init or the default entities read
 * must be set before those calls. The last two tests stand apart from the fixture and cover the
 * base environment and the bounding box alone.
 */
#include "core/math/projection.h"
#include "render/acceleration_structure.h"
#include "scene/material.h"
#include "scene_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>

namespace vessra
{
    namespace
    {
        constexpr float kPi = std::numbers::pi_v<float>;

        // Adds the default entities and a frame step to the shared fixture. Env.Inverted,
        // Env.RenderSize and the ray tracing switches are read while a test runs, so tests change
        // them between steps to steer the scene.
        class SceneTest : public test::SceneFixture
        {
        protected:
            // Builds and activates the default block the way the content manager will.
            ContentBlock* ActivateDefaults()
            {
                // The scene hands its default block to the environment, which only stores it;
                // nothing reaches the managers or the scene's entity list until Activate below.
                TheScene->CreateDefaultEntities();
                // The exact comparison also means this helper works once per test: a second call
                // would find two names.
                EXPECT_EQ(Env.ManagedNames, std::vector<std::wstring>{L"SceneDefaultEntities"});
                ContentBlock* block = Env.ManagedBlocks.back().get();
                Activate(block);
                return block;
            }

            // Managers update before the scene, because the scene builds its frame data from what
            // the components have prepared, such as the instances that mesh components queue.
            void Frame()
            {
                Registry.UpdateAll(1.0 / 60.0);
                TheScene->Update(1.0 / 60.0, nullptr);
            }

            // Reads a value at a byte offset, the way a shader sees the buffer, without going
            // through the member names. memcpy avoids alignment and aliasing trouble; the caller
            // keeps offset + sizeof(T) inside the object.
            template <class T>
            static T ReadAt(const void* base, size_t offset)
            {
                T value;
                std::memcpy(&value, static_cast<const uint8_t*>(base) + offset, sizeof(T));
                return value;
            }
        };
    } // namespace

    TEST_F(SceneTest, StartsWithItsDefaults)
    {
        EXPECT_EQ(TheScene->GetActiveCamera(), nullptr);
        EXPECT_FALSE(TheScene->IsReady());
        EXPECT_TRUE(TheScene->IsChanged());
        EXPECT_TRUE(TheScene->GetBoundingBox().Empty);
        EXPECT_EQ(TheScene->GetSceneExposure(), 1.0f);
        EXPECT_EQ(TheScene->GetIBLFactor(), 0.55f);
        EXPECT_EQ(TheScene->GetSpecularIBLFactor(), 1.0f);
        EXPECT_EQ(TheScene->GetSkyHour(), 12);
        EXPECT_EQ(TheScene->GetSkyMinute(), 0);
        EXPECT_EQ(TheScene->GetSceneInformation().MipLODBias, 0.0f);
        EXPECT_EQ(TheScene->GetSceneLightingInformation().LightCount, 0u);

        // The new exposure reaches the scene through Init, which asks the environment for it.
        Env.Exposure = 2.5f;
        TheScene->Init();
        EXPECT_EQ(TheScene->GetSceneExposure(), 2.5f);
    }

    TEST_F(SceneTest, RayTracingSwitchNeedsARayTracingDevice)
    {
        // The capture has to exist before Init, or the fatal message would be logged with nobody
        // reading it.
        test::LogCapture log;
        Env.RayTracingSwitch = true;
        // Init reports the missing capability twice over: it logs a fatal message and throws an
        // int.
        EXPECT_THROW(TheScene->Init(), int);
        EXPECT_EQ(log.Messages(LogLevel::Fatal),
                  std::vector<std::wstring>{L"Error: Building acceleration structure requires RT 1.0 or above capabilities"});
    }

    TEST_F(SceneTest, AccelerationStructuresAreKeptOnlyWhenConfigured)
    {
        TheScene->Init();
        // The switch is still off here, so Init leaves the scene without a manager. The second
        // Init below sees both flags on and creates one.
        EXPECT_EQ(TheScene->GetASManager(), nullptr);

        // Without a device the structures stay inert, but the manager and its queue exist.
        Env.RayTracingSwitch = true;
        Env.RayTracingDevice = true;
        TheScene->Init();
        EXPECT_NE(TheScene->GetASManager(), nullptr);
    }

    TEST_F(SceneTest, MeshComponentsQueueOneInstanceEachPerFrame)
    {
        Env.RayTracingSwitch = true;
        Env.RayTracingDevice = true;
        TheScene->Init();
        ASManager* manager = TheScene->GetASManager();
        ASSERT_NE(manager, nullptr);
        // Fetched once and read after each frame, so the test also relies on the manager keeping
        // the same TLAS object while its instances are rebuilt.
        const TLAS* tlas = manager->GetTLAS();

        ContentBlock* a = MakeMeshBlock({0, 0, 0, 1}, {1, 1, 1, 0});
        ContentBlock* b = MakeMeshBlock({0, 0, 0, 1}, {1, 1, 1, 0}, TranslationMatrix(5, 0, 0));
        Activate(a);
        Activate(b);
        Frame();
        // Two blocks with one mesh component each queue two instances. If the queue were not
        // emptied, the next frame would show four.
        EXPECT_EQ(tlas->GetInstanceCount(), 2u);
        Frame(); // rebuilt from this frame's queue, not added to the last one
        EXPECT_EQ(tlas->GetInstanceCount(), 2u);

        Deactivate(a);
        Frame();
        EXPECT_EQ(tlas->GetInstanceCount(), 1u);

        // With the switch off the components queue nothing and the scene leaves the structure.
        Env.RayTracingSwitch = false;
        // Only b is still active. Had it queued an instance in this frame, that one would wait for
        // the next frame and raise the count from 1 to 2.
        Frame();
        Env.RayTracingSwitch = true;
        Frame();
        EXPECT_EQ(tlas->GetInstanceCount(), 1u) << "a queue filled while the switch was off would add instances";
    }

    TEST_F(SceneTest, DefaultEntitiesLoadTheLightingTexturesAndBecomeReady)
    {
        // Stand-ins for loaded textures; only their addresses are kept.
        const auto* specular = reinterpret_cast<const Texture*>(uintptr_t{0x1000});
        const auto* brdf     = reinterpret_cast<const Texture*>(uintptr_t{0x3000});
        // Slots follow the order of the request: specular, diffuse, BRDF table. The null in the
        // middle shows that one failed load neither shifts the others nor keeps the scene from
        // becoming ready.
        Env.LoadedTextures   = {specular, nullptr, brdf}; // the diffuse map failed

        // Set before loading, because the default camera's field of view is worked out from the
        // display size when the entities are created.
        Env.Resolution.DisplayWidth  = 1600;
        Env.Resolution.DisplayHeight = 900;
        // The test environment completes texture loads and posted tasks inside the call, so the
        // scene can be checked right after it without waiting.
        TheScene->LoadDefaultEntities();
        EXPECT_TRUE(TheScene->IsReady());
        EXPECT_EQ(Env.RequestedTextures,
                  (std::vector<std::wstring>{L"specular.dds", L"diffuse.dds", L"..\\media\\Textures\\BRDF\\BrdfLut.dds"}));
        EXPECT_EQ(TheScene->GetIBLTexture(IBLTexture::Specular), specular);
        EXPECT_EQ(TheScene->GetIBLTexture(IBLTexture::Diffuse), nullptr);
        EXPECT_EQ(TheScene->GetBRDFLutTexture(), brdf);

        ASSERT_EQ(Env.ManagedBlocks.size(), 1u);
        const ContentBlock& block = *Env.ManagedBlocks[0];
        ASSERT_EQ(block.EntityDataBlocks.size(), 2u);
        // The default block names no camera, so activating it cannot take the view away from
        // content that arrived earlier. The scene knows its default camera by itself, which is why
        // GetActiveCamera works below without an activation.
        EXPECT_EQ(block.ActiveCamera, nullptr);
        EXPECT_EQ(block.EntityDataBlocks[0]->pEntity->GetName(), L"StaticScenePerspectiveCamera");
        EXPECT_EQ(block.EntityDataBlocks[1]->pEntity->GetName(), L"DefaultSpotLight");

        // The default camera sees 90 degrees across the display.
        CameraComponent* camera = TheScene->GetActiveCamera();
        ASSERT_NE(camera, nullptr);
        EXPECT_EQ(camera->GetOwner(), TheScene->GetDefaultCameraEntity());
        // The angle itself is divided by the aspect ratio, with no tangent involved: 90 degrees /
        // (1600 / 900) = 50.625 degrees, about 0.8836 radians.
        EXPECT_NEAR(camera->GetFovY(), (kPi / 2.0f) / (1600.0f / 900.0f), 1e-6f);
        test::ExpectVecNear(camera->GetCameraPos(), {5.1369405f, 1.8917578f, -1.402898f, 0.0f}, 1e-5f);

        // The spot light sits about (2.93, 1.92, 0) and shines at the origin (along its -z).
        const Entity* light = TheScene->GetDefaultLightEntity();
        test::ExpectVecNear(light->GetTransform()[3], {2.93f, 1.92f, 0.0f, 1.0f}, 0.01f);
        // The position negated and normalized is the direction from the light to the origin. It
        // must equal the negated third column of the transform, which is the light's -z axis.
        const Vec4 towardsOrigin = Normalize3(Scale(light->GetTransform()[3], -1.0f));
        test::ExpectVecNear(Scale(light->GetTransform()[2], -1.0f), towardsOrigin, 1e-5f);
        // The cast relies on the second entity carrying the light component first in its list; the
        // entity's name was checked above.
        const auto& lightData = static_cast<const LightComponent*>(block.EntityDataBlocks[1]->Components[0].get())->GetData();
        EXPECT_EQ(lightData.Type, LightType::Spot);
        EXPECT_EQ(lightData.Intensity, 10.0f);
        EXPECT_EQ(lightData.Range, 15.0f);
    }

    TEST_F(SceneTest, ContentCameraBecomesActiveAndItsRemovalRestoresTheDefault)
    {
        ActivateDefaults();
        CameraComponent* defaultCamera = TheScene->GetActiveCamera();

        // A camera block names its own entity as ActiveCamera, so activating it asks the scene to
        // switch.
        ContentBlock* content = MakeCameraBlock({0, 0, 5, 0}, {0, 0, 0, 0});
        Activate(content);
        EXPECT_EQ(TheScene->GetActiveCamera(), FirstComponent(*content));
        // Switching cameras also switches the entities: the default one goes inactive while the
        // content camera is in use and comes back when that is removed.
        EXPECT_FALSE(TheScene->GetDefaultCameraEntity()->IsActive());
        EXPECT_TRUE(FirstEntity(*content)->IsActive());

        Deactivate(content);
        EXPECT_EQ(TheScene->GetActiveCamera(), defaultCamera);
        EXPECT_TRUE(TheScene->GetDefaultCameraEntity()->IsActive());
        // What remains is the default camera and the default light.
        EXPECT_EQ(TheScene->GetEntities().size(), 2u);
    }

    TEST_F(SceneTest, ContentCameraActivatedBeforeTheDefaultsStaysActive)
    {
        // The default-entities task runs on a worker: content can reach the scene first.
        ContentBlock* content = MakeCameraBlock({0, 0, 5, 0}, {0, 0, 0, 0});
        Activate(content);
        // The defaults arrive second and must not replace the camera the content has already
        // chosen.
        ActivateDefaults();
        EXPECT_EQ(TheScene->GetActiveCamera(), FirstComponent(*content));
        Frame();
        // Tolerance 0 asks for an exact copy: the frame data has to use the content camera too,
        // not just the getter.
        test::ExpectMatrixNear(TheScene->GetSceneInformation().View,
                               static_cast<CameraComponent*>(FirstComponent(*content))->GetView(), 0.0f);

        // Its removal still falls back to the default camera.
        Deactivate(content);
        ASSERT_NE(TheScene->GetActiveCamera(), nullptr);
        EXPECT_EQ(TheScene->GetActiveCamera()->GetOwner(), TheScene->GetDefaultCameraEntity());
        EXPECT_TRUE(TheScene->GetDefaultCameraEntity()->IsActive());
    }

    TEST_F(SceneTest, CameraEntityWithoutACameraIsAnError)
    {
        test::LogCapture log;
        ActivateDefaults();
        ContentBlock* content = MakeLightBlock(LightType::Point, Mat4::Identity());
        // The entity named as camera holds only a light component, so the lookup fails. The scene
        // logs the entity's name and stays on the default camera.
        content->ActiveCamera = FirstEntity(*content);
        Activate(content);
        EXPECT_EQ(TheScene->GetActiveCamera()->GetOwner(), TheScene->GetDefaultCameraEntity());
        EXPECT_EQ(log.Messages(LogLevel::Error), std::vector<std::wstring>{L"Could not find a camera component on Entity light"});
    }

    TEST_F(SceneTest, DefaultLightGoesOutForGoodOnceAnotherLightIsListed)
    {
        ActivateDefaults();
        Frame();
        EXPECT_TRUE(TheScene->GetDefaultLightEntity()->IsActive());
        // With no other light around, the default spot light fills the one record.
        EXPECT_EQ(TheScene->GetSceneLightingInformation().LightCount, 1u);

        ContentBlock* content = MakeLightBlock(LightType::Point, TranslationMatrix(1, 2, 3));
        Activate(content);
        // The swap shows after a frame: the default light is switched off and the count stays at
        // 1, now for the point light.
        Frame();
        EXPECT_FALSE(TheScene->GetDefaultLightEntity()->IsActive());
        const SceneLightingInformation& lighting = TheScene->GetSceneLightingInformation();
        ASSERT_EQ(lighting.LightCount, 1u);
        EXPECT_EQ(lighting.Lights[0].Type, static_cast<uint32_t>(LightType::Point));
        // Row 2 of the translation (1, 2, 3), which proves that the record belongs to the content
        // light.
        EXPECT_EQ(lighting.Lights[0].Position[2], 3.0f);

        Deactivate(content);
        Frame();
        // Removing the content light does not bring the default one back, so the scene is left
        // with no lights at all.
        EXPECT_FALSE(TheScene->GetDefaultLightEntity()->IsActive());
        EXPECT_EQ(TheScene->GetSceneLightingInformation().LightCount, 0u);
    }

    TEST_F(SceneTest, LightRecordsFollowTheLightsAndTheDepthConvention)
    {
        // Both blocks are deactivated at the end of a round, so the second round starts from an
        // empty scene and counts one light again.
        for (bool inverted : {false, true})
        {
            SCOPED_TRACE(inverted ? "inverted depth" : "standard depth");
            Env.Inverted = inverted;
            ContentBlock* spotBlock = MakeLightBlock(LightType::Spot, TranslationMatrix(4, 5, 6), 12.0f);
            ContentBlock* offBlock  = MakeLightBlock(LightType::Point, Mat4::Identity());
            Activate(spotBlock);
            Activate(offBlock);
            // Switched off after activation: the light is still listed with its manager and has to
            // be skipped when the records are written.
            FirstEntity(*offBlock)->SetActive(false);
            auto& data = static_cast<LightComponent*>(FirstComponent(*spotBlock))->GetData();
            // Written by hand in place of a shadow pass, since no shadow maps are set up in this
            // test.
            data.ShadowMapIndex[0] = 3;
            data.ShadowMapRect[0]  = Rect{0, 0, 1024, 1024};
            Frame();

            const SceneLightingInformation& lighting = TheScene->GetSceneLightingInformation();
            ASSERT_EQ(lighting.LightCount, 1u); // the inactive light is not counted
            const LightInformation& info  = lighting.Lights[0];
            auto*                   light = static_cast<LightComponent*>(FirstComponent(*spotBlock));
            // The bias changes sign with the depth convention; its size stays the same.
            EXPECT_EQ(info.DepthBias, inverted ? -0.0007f : 0.0007f);
            EXPECT_EQ(info.Range, 12.0f);
            EXPECT_EQ(info.Position[0], 4.0f);
            // The transform has no rotation, so its z axis is (0, 0, 1). The light shines along
            // -z, which means the record's direction points back towards the light, not along its
            // rays.
            EXPECT_EQ(info.Direction[2], 1.0f);
            // A spot light counts no cascades, yet its single matrix, map index and map transform
            // sit in slot 0.
            EXPECT_EQ(info.NumCascades, 0);
            EXPECT_EQ(info.ShadowMapIndex[0], 3);
            test::ExpectMatrixNear(info.ViewProjections[0], light->GetViewProjection(), 0.0f);
            // Read as scale in xy and offset in zw: clip x from -1 to 1 lands on 0 to 0.5. The y
            // scale is negative because texture rows run downwards, so clip y 1 lands on 0 and -1
            // on 0.5.
            test::ExpectVecNear(info.ShadowMapTransformation[0], {0.25f, -0.25f, 0.25f, 0.25f}, 0.0f);

            Deactivate(offBlock);
            Deactivate(spotBlock);
        }
    }

    TEST_F(SceneTest, LightsBeyondTheRecordLimitAreDropped)
    {
        test::LogCapture log;
        // Five lights more than the records can hold. Each x position is the light's index, so a
        // record tells which light it came from.
        for (uint32_t i = 0; i < kMaxLightCount + 5; ++i)
            Activate(MakeLightBlock(LightType::Point, TranslationMatrix(static_cast<float>(i), 0, 0)));
        Frame();
        // The second frame overflows in the same way, but must not log the warning again.
        Frame();
        const SceneLightingInformation& lighting = TheScene->GetSceneLightingInformation();
        EXPECT_EQ(lighting.LightCount, kMaxLightCount);
        // The last record holds the light with the last index that fits, so the first lights are
        // kept in order and the late ones dropped.
        EXPECT_EQ(lighting.Lights[kMaxLightCount - 1].Position[0], static_cast<float>(kMaxLightCount - 1));
        EXPECT_EQ(log.Messages(LogLevel::Warning).size(), 1u);
    }

    TEST_F(SceneTest, CascadeMatricesFillTheRecordUpToFour)
    {
        ActivateDefaults();
        // The eye is moved by 1 in z because looking straight down would be parallel to the up
        // vector (0, 1, 0) and leave the view matrix undefined. The inverse turns that view matrix
        // into an entity transform.
        ContentBlock* sunBlock = MakeLightBlock(LightType::Directional, InverseMatrix(LookAtMatrix({0, 10, 1, 0}, {0, 0, 0, 0}, {0, 1, 0, 0})));
        Activate(MakeMeshBlock({0, 0, 0, 1}, {5, 5, 5, 0}));
        Activate(sunBlock);
        auto* sun = static_cast<LightComponent*>(FirstComponent(*sunBlock));
        test::LogCapture log;
        // Six cascades need five inner split values. The light keeps all six, and only the
        // lighting record is cut to four.
        sun->SetupCascades(6, {10, 20, 30, 40, 50}, false);
        sun->SetupCascades(6, {10, 20, 30, 40, 50}, false); // the same set-up again says nothing new
        Frame();
        EXPECT_EQ(log.Messages(LogLevel::Warning),
                  std::vector<std::wstring>{L"Light \"light\" has 6 shadow cascades; the lighting record holds 4, the others are not used."});

        // Index 0 is the sun: listing it has put the default light out, so that one takes no
        // record.
        const LightInformation& info = TheScene->GetSceneLightingInformation().Lights[0];
        EXPECT_EQ(info.NumCascades, 4);
        for (size_t i = 0; i < kMaxShadowCascades; ++i)
            test::ExpectMatrixNear(info.ViewProjections[i], sun->GetCascadeViewProjections()[i], 0.0f);
        // The test assigns no shadow maps, and a slot without one reads -1.
        EXPECT_EQ(info.ShadowMapIndex[3], -1);
    }

    TEST_F(SceneTest, SceneInformationCarriesTheCameraAtItsShaderOffsets)
    {
        Env.RenderSize = RenderSizeInfo{1280.0f, 720.0f, 0.5f, 0.5f};
        ActivateDefaults();
        // Set before the frame, because Frame fills in the scene information that is read below.
        TheScene->SetMipLODBias(-1.0f);
        Frame();

        const SceneInformation& info   = TheScene->GetSceneInformation();
        const CameraComponent&  camera = *TheScene->GetActiveCamera();
        const void*             bytes  = &info;
        // Column-major: element (column 3, row 0) of ViewProjection at 128 + 48.
        EXPECT_EQ(ReadAt<float>(bytes, 128 + 48), camera.GetViewProjection()[3].x);
        // The matrix at 192 has the camera position in its last column: 3 * 16 bytes for the
        // columns before it plus 4 for row 1 gives 52.
        EXPECT_EQ(ReadAt<float>(bytes, 192 + 52), camera.GetCameraPos().y);
        EXPECT_EQ(ReadAt<float>(bytes, 512 + 0), camera.GetCameraPos().x);
        // The position is stored with w 0, as GetCameraPos returns it.
        EXPECT_EQ(ReadAt<float>(bytes, 512 + 12), 0.0f);
        EXPECT_EQ(ReadAt<float>(bytes, 544 + 0), 1280.0f);
        // The four render size floats take bytes 544 to 559, so the last one is at +12 and the mip
        // bias follows at 560.
        EXPECT_EQ(ReadAt<float>(bytes, 544 + 12), 0.5f);
        EXPECT_EQ(ReadAt<float>(bytes, 560), -1.0f);
        EXPECT_EQ(ReadAt<float>(bytes, 564), 0.0f);
    }

    TEST_F(SceneTest, BoundsGrowFromSurfaceCornersAndShrinkWhenContentGoes)
    {
        ActivateDefaults();
        // The defaults are a camera and a light; without a mesh the box stays empty.
        EXPECT_TRUE(TheScene->GetBoundingBox().Empty);

        ContentBlock* a = MakeMeshBlock({1, 0, 0, 1}, {1, 2, 3, 0}, TranslationMatrix(10, 0, 0));
        ContentBlock* b = MakeMeshBlock({0, 0, 0, 1}, {1, 1, 1, 0});
        Activate(a);
        Activate(b);
        const BoundingBox& bounds = TheScene->GetBoundingBox();
        EXPECT_FALSE(bounds.Empty);
        // Block a spans x from 10 + 1 - 1 = 10 to 10 + 1 + 1 = 12, y from -2 to 2 and z from -3 to
        // 3. Block b spans -1 to 1 on the three axes, so the union runs from (-1, -2, -3) to (12,
        // 2, 3).
        test::ExpectVecNear(bounds.Min, {-1, -2, -3, 1}, 0.0f);
        test::ExpectVecNear(bounds.Max, {12, 2, 3, 1}, 0.0f);

        // A box that only grows cannot shrink, so removal has to rebuild it from the remaining
        // content. No frame runs in between: the bounds change with the content call itself.
        Deactivate(a);
        test::ExpectVecNear(TheScene->GetBoundingBox().Min, {-1, -1, -1, 1}, 0.0f);
        test::ExpectVecNear(TheScene->GetBoundingBox().Max, {1, 1, 1, 1}, 0.0f);
    }

    TEST_F(SceneTest, ChildMeshesCountTowardsTheBounds)
    {
        ContentBlock* block = MakeMeshBlock({0, 0, 0, 1}, {1, 1, 1, 0});
        Entity*       root  = FirstEntity(*block);
        auto          mesh  = std::make_unique<Mesh>(L"child", 1);
        mesh->Surfaces[0]->Center = {0, 0, 0, 1};
        mesh->Surfaces[0]->Radius = {1, 1, 1, 0};
        auto data   = std::make_unique<MeshComponentData>();
        // Taken before the mesh moves into the block. The move passes on ownership only, so the
        // address stays valid.
        data->pMesh = mesh.get();
        Entity* child = root->AddChild(std::make_unique<Entity>(L"child", root));
        child->SetTransform(TranslationMatrix(0, 50, 0));
        // The child's component goes into the root's data block, because Activate walks that list
        // and does not search child entities.
        block->EntityDataBlocks[0]->Components.push_back(MeshComponentMgr::Get()->SpawnComponent(child, data.get()));
        block->EntityDataBlocks[0]->ComponentsData.push_back(std::move(data));
        block->Meshes.push_back(std::move(mesh));

        Activate(block);
        // The child's offset 50 plus radius 1. The root mesh alone would end at 1.
        EXPECT_EQ(TheScene->GetBoundingBox().Max.y, 51.0f);
    }

    TEST_F(SceneTest, ShutdownWithEntitiesLeftIsAnError)
    {
        test::LogCapture log;
        ContentBlock*    block = MakeMeshBlock({0, 0, 0, 1}, {1, 1, 1, 0});
        // Added straight to the scene and not through Activate, so the block is not on the Active
        // list and the fixture does not try to remove it after the shutdown.
        TheScene->AddContent(block);
        TheScene->Shutdown();
        // Shutdown logs the error and still empties the entity list.
        EXPECT_TRUE(TheScene->GetEntities().empty());
        EXPECT_EQ(TheScene->GetActiveCamera(), nullptr);
        EXPECT_EQ(log.Messages(LogLevel::Error), std::vector<std::wstring>{L"Not all entities were removed from scene."});
    }

    TEST(SceneEnvironmentTest, WithoutAFrameworkThereIsNoRayTracingDeviceNorContentManager)
    {
        test::LogCapture log;
        SceneEnvironment env;
        EXPECT_FALSE(env.DeviceSupportsRayTracing());

        // Loads fail with the file named and the completion still comes, with null slots.
        std::vector<const Texture*> loaded = {reinterpret_cast<const Texture*>(uintptr_t{0x1000})};
        env.LoadTextures({L"a.dds", L"b.dds"}, [&](const std::vector<const Texture*>& textures) { loaded = textures; });
        EXPECT_EQ(loaded, (std::vector<const Texture*>{nullptr, nullptr}));
        // Content nobody takes comes back to the caller.
        auto block = std::make_unique<ContentBlock>();
        const ContentBlock* raw = block.get();
        // The returned pointer is a temporary that frees the block at the end of this statement;
        // raw is good for this comparison only.
        EXPECT_EQ(env.StartManagingContent(L"Program", std::move(block)).get(), raw);
        EXPECT_EQ(log.Messages(LogLevel::Error),
                  (std::vector<std::wstring>{L"Could not load texture a.dds: no content manager",
                                             L"Could not load texture b.dds: no content manager",
                                             L"No content manager to take content Program"}));
    }

    TEST(BoundingBoxTest, GrowDividesByWAndTracksTheExtremes)
    {
        BoundingBox box;
        // Divided by w 2 this becomes (1, 2, 3, 1), and as the first point it sets the box.
        box.Grow({2, 4, 6, 2});
        test::ExpectVecNear(box.Min, {1, 2, 3, 1}, 0.0f);
        EXPECT_FALSE(box.Empty);
        box.Grow({-5, 10, 0, 0}); // w 0: taken as it is
        // The minimum is taken per component, w included: -5 and 0 come from the new point, 2 from
        // the old one, and w drops from 1 to 0.
        test::ExpectVecNear(box.Min, {-5, 2, 0, 0}, 0.0f);
        test::ExpectVecNear(box.Max, {1, 10, 3, 1}, 0.0f);
    }

} // namespace vessra
