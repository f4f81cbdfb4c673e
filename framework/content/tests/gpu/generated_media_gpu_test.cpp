// Loads the media the build generates (tools/mediagen) onto the device: the test scene with the
// counts its document holds, and the image-based-lighting maps through Windows-style paths.
#include "content/content_manager.h"
#include "render/tests/gpu_test_fixture.h"

#include "core/content_listener.h"
#include "render/texture.h"
#include "scene/animation_component.h"
#include "scene/camera_component.h"
#include "scene/content_block.h"
#include "scene/entity.h"
#include "scene/light_component.h"
#include "scene/mesh.h"
#include "scene/mesh_component.h"
#include "scene/scene.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

namespace vessra
{
    namespace
    {
        constexpr auto kLoadTimeout = std::chrono::seconds(120);
        const std::filesystem::path kMedia(VESSRA_MEDIA_DIR);
        // Built from kMedia, so it has to stay below it: objects in one source file are
        // initialised from top to bottom.
        const std::filesystem::path kScene = kMedia / "scenes" / "vessra_testscene" / "vessra_testscene.gltf";

        // Remembers the block of the latest load without owning it. An unload does not clear the
        // pointer, so it must not be followed after the content manager has shut down.
        class KeepBlock : public ContentListener
        {
        public:
            void OnNewContentLoaded(ContentBlock* block) override { Block = block; }
            void OnContentUnloaded(ContentBlock*) override {}
            // Atomic because the callback can come from a loading thread while the test thread
            // reads the pointer.
            std::atomic<ContentBlock*> Block = nullptr;
        };

        struct GeneratedMediaTest : public GpuTest
        {
            void SetUp() override
            {
                // The device fixture is set up before the check. A skip in SetUp keeps the test
                // body from running, while TearDown still follows.
                GpuTest::SetUp();
                if (!std::filesystem::exists(kScene))
                    GTEST_SKIP() << "no generated media at " << kMedia << " (build the vessra_media target)";
            }
        };

        // Counts the components that belong to one manager by comparing addresses, so the caller
        // must pass the very manager object that was live during the load. Each match adds true,
        // that is 1.
        size_t Count(const ContentBlock& block, const ComponentMgr& manager)
        {
            size_t count = 0;
            for (const auto& data : block.EntityDataBlocks)
                for (const auto& component : data->Components)
                    count += component->GetManager() == &manager;
            return count;
        }
    } // namespace

    TEST_F(GeneratedMediaTest, TheTestSceneLoadsWithTheCountsItsDocumentHolds)
    {
        AnimationComponentMgr animations;
        CameraComponentMgr    cameras;
        LightComponentMgr     lights;
        MeshComponentMgr      meshes;
        animations.Initialize(), cameras.Initialize(), lights.Initialize(), meshes.Initialize();

        // The expected counts are read from the document itself, so a regenerated scene mostly
        // needs no new numbers here; the three lights and the triangle minimum are the fixed ones.
        // Malformed JSON throws and fails the test.
        const nlohmann::json doc = nlohmann::json::parse(std::ifstream(kScene));
        size_t lightNodes = 0, cameraNodes = 0, meshNodes = 0;
        for (const auto& node : doc["nodes"])
        {
            // The document is const, and operator[] on a const object requires the key to exist,
            // so contains() has to come first. A node with several features is counted in each
            // total.
            lightNodes += node.contains("extensions") && node["extensions"].contains("KHR_lights_punctual");
            cameraNodes += node.contains("camera");
            meshNodes += node.contains("mesh");
        }

        // A live scene (the default one while it exists) that the content enters.
        Scene          scene;
        // Declared after the component managers and the scene, so it is destroyed before them.
        ContentManager manager;
        KeepBlock      listener;
        // Has to be registered before the load starts, or the block could be missed.
        manager.AddContentListener(&listener);
        manager.LoadGLTFToScene(kScene.wstring());
        const auto start = std::chrono::steady_clock::now();
        while (manager.LoadsInFlight() && std::chrono::steady_clock::now() - start < kLoadTimeout)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_FALSE(manager.LoadsInFlight());
        // Stays null when no block was announced, for example after a failed load.
        ContentBlock* block = listener.Block.load();
        ASSERT_NE(block, nullptr);

        EXPECT_EQ(block->Meshes.size(), doc["meshes"].size());
        EXPECT_EQ(block->Materials.size(), doc["materials"].size());
        EXPECT_EQ(block->Animations.size(), doc["animations"].size());
        // One texture is expected per image entry, not per texture entry, since several textures
        // may refer to one image.
        ASSERT_EQ(block->TextureAssets.size(), doc["images"].size());
        for (const Texture* texture : block->TextureAssets)
            EXPECT_NE(texture, nullptr);
        // One data block per root node of the first scene. The components of child nodes lie in
        // these blocks too, which is why Count goes through all of them and is compared with
        // totals over all nodes.
        EXPECT_EQ(block->EntityDataBlocks.size(), doc["scenes"][0]["nodes"].size());
        EXPECT_EQ(Count(*block, meshes), meshNodes);
        EXPECT_EQ(Count(*block, lights), lightNodes);
        EXPECT_EQ(Count(*block, cameras), cameraNodes);
        // Each node is expected to have an animation component, including nodes that no animation
        // moves.
        EXPECT_EQ(Count(*block, animations), doc["nodes"].size());
        EXPECT_NE(block->ActiveCamera, nullptr);
        size_t triangles = 0;
        for (const auto& mesh : block->Meshes)
            for (const auto& surface : mesh->Surfaces)
            {
                EXPECT_NE(surface->pMaterial, nullptr);
                EXPECT_NE(surface->VertexBuffers[0].pBuffer, nullptr);
                // Triangle lists use three indices per triangle, so 300 indices count as 100.
                triangles += surface->IndexBuffer.Count / 3;
            }
        EXPECT_GT(triangles, 10000u) << "a fair benchmark scene";

        // Active: its camera becomes the scene's, its lights and camera fill the per-frame constants.
        manager.Update(1);
        ASSERT_NE(scene.GetActiveCamera(), nullptr);
        EXPECT_EQ(scene.GetActiveCamera()->GetOwner(), block->ActiveCamera);
        EXPECT_TRUE(block->ActiveCamera->IsActive());
        // Cameras and lights are updated before the scene, which gathers their results into its
        // constants. The zero time step leaves the animation where it is.
        cameras.UpdateComponents(0.0);
        lights.UpdateComponents(0.0);
        scene.Update(0.0, nullptr);
        const SceneLightingInformation& lighting = scene.GetSceneLightingInformation();
        // Fixes the number of lights, so the comparison below cannot pass with zero on both sides.
        ASSERT_EQ(lightNodes, 3u);
        EXPECT_EQ(lighting.LightCount, lightNodes);
        for (uint32_t i = 0; i < lighting.LightCount; ++i)
            EXPECT_GT(lighting.Lights[i].Intensity, 0.0f) << "light " << i;
        const SceneInformation& info   = scene.GetSceneInformation();
        const CameraComponent&  camera = *scene.GetActiveCamera();
        // The matrices are meant to be plain copies of the camera's, so they are compared bit for
        // bit without a tolerance.
        EXPECT_EQ(std::memcmp(&info.View, &camera.GetView(), sizeof(Mat4)), 0);
        EXPECT_EQ(std::memcmp(&info.ViewProjection, &camera.GetViewProjection(), sizeof(Mat4)), 0);
        EXPECT_NE(info.Projection[0].x, 0.0f);
        EXPECT_FALSE(scene.GetBoundingBox().Empty);

        // Copies of the transforms, because the update changes them in place. The loop below pairs
        // entries by index and so relies on the list keeping its order.
        std::vector<Mat4> before;
        for (Component* component : animations.GetComponentList())
            before.push_back(component->GetOwner()->GetTransform());
        animations.UpdateComponents(0.37);
        size_t moved = 0;
        for (size_t i = 0; i < before.size(); ++i)
            moved += std::memcmp(&before[i], &animations.GetComponentList()[i]->GetOwner()->GetTransform(), sizeof(Mat4)) != 0;
        // One changed transform is enough, as nodes without animated channels stay where they are.
        EXPECT_GT(moved, 0u);

        // Shutdown has to take the content out of the component managers without a further Update,
        // and must come before those managers are shut down. From here on block must not be used.
        manager.Shutdown();
        EXPECT_TRUE(animations.GetComponentList().empty());
        animations.Shutdown(), cameras.Shutdown(), lights.Shutdown(), meshes.Shutdown();
    }

    TEST_F(GeneratedMediaTest, ImageBasedLightingMapsLoadThroughWindowsStylePaths)
    {
        const std::wstring root = kMedia.wstring();
        // The prefix has the platform's own form and the rest uses backslashes, which are ordinary
        // file name characters on Linux, so the loader has to convert them. The checks below rely
        // on this order: two cube maps, then the table.
        const std::vector<TextureLoadInfo> infos = {
            { root + L"\\IBL\\mud_road_puresky_Specular.dds", true },
            { root + L"\\IBL\\mud_road_puresky_Diffuse.dds", true },
            { root + L"\\Textures\\BRDF\\BrdfLut.dds", true },
        };
        ContentManager                            manager;
        std::promise<std::vector<const Texture*>> done;
        manager.LoadTextures(infos, [&](const std::vector<const Texture*>& t, void*) { done.set_value(t); }, nullptr);
        auto future = done.get_future();
        ASSERT_EQ(future.wait_for(kLoadTimeout), std::future_status::ready);
        const auto textures = future.get();
        for (size_t i = 0; i < 2; ++i)
        {
            ASSERT_NE(textures[i], nullptr) << i;
            EXPECT_EQ(textures[i]->GetDesc().Dimension, TextureResourceDimension::CubeMap);
            EXPECT_EQ(textures[i]->GetDesc().Format, ResourceFormat::RGBA16_FLOAT);
            // A cube map counts its six faces as array slices.
            EXPECT_EQ(textures[i]->GetDesc().DepthOrArraySize, 6u);
        }
        EXPECT_GT(textures[0]->GetDesc().MipCount, 1u) << "the specular map is prefiltered per mip";
        ASSERT_NE(textures[2], nullptr);
        // Sampling an sRGB format applies a decoding curve, which would distort values that are
        // data and not colours.
        EXPECT_FALSE(IsSRGB(textures[2]->GetDesc().Format)) << "the BRDF table must have no sRGB form";
        // Releases the textures while the device of the fixture still exists.
        manager.Shutdown();
    }

} // namespace vessra
