// The scene's start-up path with the content layer's environment installed, as the framework
// runs it: the lighting textures load through the content manager (a failed one leaves its slot
// null and names its file) and the default entities become active content.
#include "content/content_manager.h"
#include "content/content_scene_environment.h"
#include "dds_test_files.h"
#include "fake_content_environment.h"
#include "log_capture.h"

#include "scene/camera_component.h"
#include "scene/content_block.h"
#include "scene/entity.h"
#include "scene/light_component.h"
#include "scene/scene.h"

#include <gtest/gtest.h>

#include <fstream>

namespace vessra
{
    namespace
    {
        // The framework's environment with lighting maps from a test folder.
        class FolderSceneEnvironment : public ContentSceneEnvironment
        {
        public:
            FolderSceneEnvironment(ContentManager& manager, std::wstring specular, std::wstring diffuse)
                : ContentSceneEnvironment(manager)
                , m_specular(std::move(specular))
                , m_diffuse(std::move(diffuse))
            {
                SetSceneEnvironment(this);
            }
            ~FolderSceneEnvironment() override { SetSceneEnvironment(nullptr); }

            std::wstring SpecularIBLPath() const override { return m_specular; }
            std::wstring DiffuseIBLPath() const override { return m_diffuse; }

        private:
            std::wstring m_specular;
            std::wstring m_diffuse;
        };
    } // namespace

    TEST(ContentSceneEnvironmentTest, DefaultEntitiesAndLightingTexturesGoThroughTheContentManager)
    {
        test::FakeContentEnvironment env;
        CameraComponentMgr           cameras;
        LightComponentMgr            lights;
        cameras.Initialize(), lights.Initialize();
        test::TempFolder folder("scene_environment");
        {
            test::DDSFields pixel;
            pixel.Width = 1, pixel.Height = 1, pixel.PixelBytes = 4;
            const std::vector<uint8_t> bytes = test::MakeDDS(pixel);
            std::ofstream(folder.Path() / "specular.dds", std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        }
        const std::wstring missing = folder.File("diffuse.dds");

        test::LogCapture       log;
        ContentManager         manager;
        FolderSceneEnvironment sceneEnv(manager, folder.File("specular.dds"), missing);
        Scene                  scene;
        env.SceneToUse = &scene;

        scene.LoadDefaultEntities(); // without a task manager the task runs here
        EXPECT_TRUE(scene.IsReady());
        EXPECT_EQ(manager.PendingTextureLoads(), 0) << "failed loads end their count too";
        EXPECT_NE(scene.GetIBLTexture(IBLTexture::Specular), nullptr);
        EXPECT_EQ(scene.GetIBLTexture(IBLTexture::Diffuse), nullptr);
        EXPECT_TRUE(log.Contains({ missing }));
        EXPECT_EQ(manager.GetContentNames(), std::vector<std::wstring>{ L"SceneDefaultEntities" });

        // The next update brings the default camera and light into their managers and the scene.
        manager.Update(1);
        ASSERT_EQ(scene.GetEntities().size(), 2u);
        EXPECT_EQ(scene.GetEntities()[0], scene.GetDefaultCameraEntity());
        EXPECT_EQ(scene.GetEntities()[1], scene.GetDefaultLightEntity());
        ASSERT_EQ(cameras.GetComponentList().size(), 1u);
        EXPECT_EQ(cameras.GetComponentList()[0], scene.GetActiveCamera());
        EXPECT_EQ(lights.GetComponentList().size(), 1u);

        manager.Shutdown();
        EXPECT_TRUE(scene.GetEntities().empty());
        EXPECT_TRUE(cameras.GetComponentList().empty());
        env.SceneToUse = nullptr;
        cameras.Shutdown(), lights.Shutdown();
    }

} // namespace vessra
