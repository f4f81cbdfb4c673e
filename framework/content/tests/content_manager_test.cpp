/*
 * Checks how the content manager takes over content, makes it active, shares textures and releases
 * blocks once frames can no longer use them. A fake environment stands in for the GPU and can hold
 * tasks back, so a test decides when they run. The tests drive time by passing frame numbers to
 * Update and watch three things: the listener's events, the component manager's list and a count
 * of destroyed components. Texture tests write small files to a temporary folder and load them
 * through the real loaders.
 */
#include "content/content_manager.h"
#include "dds_test_files.h"
#include "fake_content_environment.h"
#include "log_capture.h"

#include "core/content_listener.h"
#include "scene/component.h"
#include "scene/content_block.h"
#include "scene/entity.h"

#include <gtest/gtest.h>

#include <stb_image_write.h>

#include <algorithm>
#include <fstream>

namespace vessra
{
    namespace
    {
        // Records who was told what, in order.
        class RecordingListener : public ContentListener
        {
        public:
            void OnNewContentLoaded(ContentBlock* block) override { Events.push_back({ true, block }); }
            void OnContentUnloaded(ContentBlock* block) override
            {
                Events.push_back({ false, block });
                // Calls back into the manager from inside its own notification, which could hang
                // if the manager still held a lock at that point.
                if (Manager != nullptr)
                    (void)Manager->GetTexture(L"anything"); // must not deadlock
            }

            struct Event
            {
                bool          Loaded;
                // Good for comparing addresses only: after an unload the block may already be
                // freed when a test looks at the event.
                ContentBlock* Block;
            };
            std::vector<Event> Events;
            // Null keeps the listener passive; a test sets it to turn on the call back into the
            // manager.
            ContentManager*    Manager = nullptr;
        };

        class TestComponentMgr;

        // Adds one to an outside counter when destroyed, which shows when a block's contents are
        // really freed and not merely taken out of the scene. The counter must outlive the
        // component.
        class TestComponent : public Component
        {
        public:
            TestComponent(Entity* owner, ComponentMgr* manager, int* destroyed)
                : Component(owner, nullptr, manager)
                , m_destroyed(destroyed)
            {
            }
            ~TestComponent() override { ++*m_destroyed; }
            void Update(double) override {}

        private:
            int* m_destroyed;
        };

        class TestComponentMgr : public ComponentMgr
        {
        public:
            // Returns nothing because MakeBlock constructs its components directly.
            std::unique_ptr<Component> SpawnComponent(Entity*, ComponentData*) override { return nullptr; }
            const wchar_t*             GetComponentType() const override { return L"TestComponent"; }
        };

        // One entity with one listed-to-be component.
        std::unique_ptr<ContentBlock> MakeBlock(TestComponentMgr& manager, int* destroyed, const Texture* texture = nullptr)
        {
            auto block     = std::make_unique<ContentBlock>();
            auto dataBlock = std::make_unique<EntityDataBlock>();
            dataBlock->pEntity = std::make_unique<Entity>(L"root", nullptr);
            // The component knows its manager but is not put in the manager's list here. The tests
            // rely on that to see Update do it.
            dataBlock->Components.push_back(std::make_unique<TestComponent>(dataBlock->pEntity.get(), &manager, destroyed));
            block->EntityDataBlocks.push_back(std::move(dataBlock));
            if (texture != nullptr)
                block->TextureAssets.push_back(texture);
            return block;
        }

        // Write callback for stb_image_write; context is the stream whose address WritePng passes
        // in.
        void AppendBytes(void* context, void* data, int size)
        {
            auto* out = static_cast<std::ofstream*>(context);
            out->write(static_cast<const char*>(data), size);
        }

        void WritePng(const std::filesystem::path& path, uint8_t value)
        {
            // A 2 x 2 opaque image of one grey value, so its smaller mip has the same colour and a
            // test can recognise the file by its first byte.
            const uint8_t rgba[16] = { value, value, value, 255, value, value, value, 255,
                                       value, value, value, 255, value, value, value, 255 };
            std::ofstream out(path, std::ios::binary);
            // The last argument is the row stride: 2 texels x 4 bytes = 8.
            stbi_write_png_to_func(AppendBytes, &out, 2, 2, 4, rgba, 8);
        }

        struct ContentManagerTest : public ::testing::Test
        {
            // Declared before the manager, so it is constructed earlier and destroyed later than
            // the manager that works in it.
            test::FakeContentEnvironment env;
            ContentManager               manager;
            TestComponentMgr             components;
            RecordingListener            listener;
            int                          destroyed = 0;

            void SetUp() override { manager.AddContentListener(&listener); }
            void TearDown() override
            {
                // Shutdown has to come here and not be left to the manager's destructor. The
                // component manager, listener and counter are declared after the manager and so
                // are destroyed before it, yet releasing the remaining blocks uses them.
                manager.Shutdown();
                manager.RemoveContentListener(&listener);
            }
        };
    } // namespace

    TEST_F(ContentManagerTest, HandedOverContentBecomesActiveAtTheNextUpdateAfterListenersWereTold)
    {
        auto          block = MakeBlock(components, &destroyed);
        // Taken before the hand-over, because StartManagingContent empties the caller's
        // unique_ptr.
        ContentBlock* raw   = block.get();
        ASSERT_TRUE(manager.StartManagingContent(L"scene", block, false));
        EXPECT_EQ(block, nullptr);
        ASSERT_EQ(listener.Events.size(), 1u);
        EXPECT_TRUE(listener.Events[0].Loaded);
        EXPECT_EQ(listener.Events[0].Block, raw);
        // The listener has been told by now, but the component is not listed until the next
        // Update.
        EXPECT_TRUE(components.GetComponentList().empty());

        manager.Update(1);
        ASSERT_EQ(components.GetComponentList().size(), 1u);
        EXPECT_EQ(components.GetComponentList()[0], raw->EntityDataBlocks[0]->Components[0].get());
        // A second Update must not list the same component again.
        manager.Update(2);
        EXPECT_EQ(components.GetComponentList().size(), 1u);
    }

    TEST_F(ContentManagerTest, ReleaseWaitsBackBufferCountFramesAndRunsOnATask)
    {
        // Held tasks run only when the test asks, which separates the moment a release is posted
        // from the moment the block is destroyed.
        env.HoldTasks   = true;
        env.BackBuffers = 3;
        auto block      = MakeBlock(components, &destroyed);
        manager.StartManagingContent(L"scene", block, false);
        manager.Update(5);
        for (uint64_t frame = 6; frame < 10; ++frame)
            manager.Update(frame);
        EXPECT_EQ(env.HeldTaskCount(), 0u) << "nothing queued, nothing posted";

        // The request alone changes nothing yet; the Update for frame 10 carries it out and starts
        // the wait.
        ASSERT_TRUE(manager.UnloadContent(L"scene"));
        manager.Update(10); // leaves the managers and the scene now
        EXPECT_TRUE(components.GetComponentList().empty());
        EXPECT_TRUE(manager.GetContentNames().empty());
        manager.Update(11);
        manager.Update(12);
        EXPECT_EQ(env.HeldTaskCount(), 0u) << "frames 10 .. 12 may still use it";
        EXPECT_EQ(destroyed, 0);

        // Removed at frame 10 with 3 back buffers, the block is due at 10 + 3 = 13. Even then the
        // Update only posts a task, and the component dies when that task runs.
        manager.Update(13);
        ASSERT_EQ(env.HeldTaskCount(), 1u);
        env.RunHeldTasks();
        EXPECT_EQ(destroyed, 1);
        ASSERT_EQ(listener.Events.size(), 2u);
        EXPECT_FALSE(listener.Events[1].Loaded);
    }

    TEST_F(ContentManagerTest, TwoBlocksUnderOneNameAreBothKept)
    {
        test::LogCapture log;
        auto             first  = MakeBlock(components, &destroyed);
        auto             second = MakeBlock(components, &destroyed);
        EXPECT_TRUE(manager.StartManagingContent(L"media\\", first, true));
        EXPECT_TRUE(manager.StartManagingContent(L"media\\", second, true));
        // The second block gets a numbered name instead of replacing the first, so both can be
        // unloaded separately.
        EXPECT_EQ(manager.GetContentNames(), (std::vector<std::wstring>{ L"media\\", L"media\\ #2" }));
        EXPECT_TRUE(log.Contains({ L"media\\", L"already in use" }));
        manager.Update(1);
        EXPECT_EQ(components.GetComponentList().size(), 2u);
        // No load was requested here, so the count starts at 0 and each hand-over flagged as a
        // loader's delivery takes one off.
        EXPECT_EQ(manager.PendingContentLoads(), -2) << "two loader deliveries end two loads";
    }

    TEST_F(ContentManagerTest, ShutdownReleasesEverythingIncludingRecentlyQueuedContent)
    {
        env.HoldTasks = true;
        auto a        = MakeBlock(components, &destroyed);
        auto b        = MakeBlock(components, &destroyed);
        auto c        = MakeBlock(components, &destroyed);
        manager.StartManagingContent(L"a", a, false);
        manager.StartManagingContent(L"b", b, false);
        manager.StartManagingContent(L"c", c, false); // never becomes active
        manager.Update(100);
        // After the next Update, block a waits in the release queue while b and c are still
        // managed, so Shutdown meets content in different stages.
        manager.UnloadContent(L"a");
        manager.Update(101); // queued, not yet due

        manager.Shutdown();
        // The test never runs the held tasks itself, so Shutdown must finish the releases without
        // waiting for a later frame.
        EXPECT_EQ(destroyed, 3);
        EXPECT_TRUE(components.GetComponentList().empty());
        const auto unloads = std::count_if(listener.Events.begin(), listener.Events.end(), [](auto& e) { return !e.Loaded; });
        // Listeners hear of each of the three unloads, whichever stage the block was in.
        EXPECT_EQ(unloads, 3);
        EXPECT_EQ(manager.GetTextureCount(), 0u);
    }

    TEST_F(ContentManagerTest, ListenersMayAskForTexturesWhileContentIsReleased)
    {
        // Makes the listener query the manager when the block is unloaded.
        listener.Manager = &manager;
        auto block       = MakeBlock(components, &destroyed);
        manager.StartManagingContent(L"scene", block, false);
        manager.Update(1);
        manager.UnloadContent(L"scene");
        manager.Update(2);
        // The block left at frame 2, so its wait is over by frame 4.
        manager.Update(4); // runs the release task at once
        EXPECT_EQ(destroyed, 1);
    }

    TEST_F(ContentManagerTest, MissingLoadersAreReportedAndCountNothing)
    {
        test::LogCapture log;
        manager.SetLoader(ContentLoaderType::GLTF, nullptr);
        manager.SetLoader(ContentLoaderType::Texture, nullptr);
        manager.SetLoader(ContentLoaderType::Particle, nullptr);
        // Stays false: without a loader the request is logged and dropped, and its callback is
        // never called. Callers cannot count on a completion in that case.
        bool called = false;
        manager.LoadGLTFToScene(L"scene.gltf");
        manager.LoadTexture({ L"a.png" }, [&](auto&, void*) { called = true; }, nullptr);
        manager.LoadTextures({ { L"a.png" } }, [&](auto&, void*) { called = true; }, nullptr);
        manager.LoadParticlesToScene({ ParticleSpawnerDesc{} });
        EXPECT_FALSE(called);
        // A count raised for a request that no loader serves would never come down again, and the
        // manager would seem to be loading forever.
        EXPECT_EQ(manager.PendingContentLoads(), 0);
        EXPECT_EQ(manager.PendingTextureLoads(), 0);
        EXPECT_TRUE(log.Contains({ L"Could not find GLTF loader" }));
        EXPECT_TRUE(log.Contains({ L"Could not find texture loader" }));
        EXPECT_TRUE(log.Contains({ L"Could not find particle loader" }));
    }

    TEST_F(ContentManagerTest, ASamePathIsStoredOnceAndBothRequestsGetIt)
    {
        test::TempFolder folder("cm_duplicate");
        WritePng(folder.Path() / "a.png", 40);
        const std::wstring path = folder.File("a.png");

        std::vector<const Texture*> first, second;
        // No task manager is set and tasks are not held, so the load has finished and first is
        // filled when the call returns.
        manager.LoadTexture({ path }, [&](auto& t, void*) { first = t; }, nullptr);
        manager.LoadTextures({ { path }, { path } }, [&](auto& t, void*) { second = t; }, nullptr);
        ASSERT_EQ(first.size(), 1u);
        ASSERT_EQ(second.size(), 2u);
        ASSERT_NE(first[0], nullptr);
        // The second request repeats the path within itself and also matches a texture already
        // stored. Both of its results must be the first texture.
        EXPECT_EQ(second[0], first[0]);
        EXPECT_EQ(second[1], first[0]);
        EXPECT_EQ(manager.GetTexture(path), first[0]);
        EXPECT_EQ(manager.GetTextureCount(), 1u);
        // One load from the first request and two from the second make 3 textures, of which one is
        // kept.
        EXPECT_EQ(env.TexturesCreated(), 3) << "each load uploads; the duplicates are freed";
        EXPECT_EQ(env.Transitions(), 1) << "only the managed one is made shader-readable";
        EXPECT_EQ(manager.PendingTextureLoads(), 0);
    }

    TEST_F(ContentManagerTest, FailedTextureLoadsEndTheirPendingLoadAndReportNull)
    {
        test::TempFolder folder("cm_failed");
        WritePng(folder.Path() / "good.png", 10);
        std::vector<uint8_t> badDDS = test::MakeDDS(test::DDSFields{});
        badDDS.resize(130); // header of a 4 x 4 RGBA8 file, 2 of its 64 pixel bytes
        // The temporary stream closes at the end of the statement, so the whole file is on disk
        // before it is loaded.
        std::ofstream(folder.Path() / "short.dds", std::ios::binary).write(reinterpret_cast<char*>(badDDS.data()), badDDS.size());
        std::ofstream(folder.Path() / "junk.png") << "not an image";

        test::LogCapture            log;
        std::vector<const Texture*> result;
        int                         calls = 0;
        manager.LoadTextures({ { folder.File("missing.png") }, { folder.File("short.dds") }, { folder.File("good.png") },
                               { folder.File("junk.png") } },
                             [&](auto& t, void*) { result = t, ++calls; }, nullptr);
        // The callback comes once for the whole request, not once for each file.
        EXPECT_EQ(calls, 1);
        // Results keep the order of the request, with null in the place of a failed file, so
        // callers can pair them by index.
        ASSERT_EQ(result.size(), 4u);
        EXPECT_EQ(result[0], nullptr);
        EXPECT_EQ(result[1], nullptr);
        EXPECT_NE(result[2], nullptr);
        EXPECT_EQ(result[3], nullptr);
        // Failures must lower the count too, or a wait for pending loads would not end.
        EXPECT_EQ(manager.PendingTextureLoads(), 0);
        EXPECT_FALSE(manager.LoadsInFlight());
        EXPECT_TRUE(log.Contains({ L"Could not find texture file", folder.File("missing.png") }));
        EXPECT_TRUE(log.Contains({ L"fewer pixel bytes", folder.File("short.dds") }));
        EXPECT_TRUE(log.Contains({ L"could not be decoded", folder.File("junk.png") }));
    }

    // ParticleLoader depends on this: when no spawner names an atlas it requests an empty list and
    // hands its block over from the callback.
    TEST_F(ContentManagerTest, AnEmptyRequestStillCompletes)
    {
        int calls = 0;
        manager.LoadTextures({}, [&](auto& t, void*) {
            EXPECT_TRUE(t.empty());
            ++calls;
        }, nullptr);
        EXPECT_EQ(calls, 1);
    }

    TEST_F(ContentManagerTest, ASharedTextureGoesWithTheLastBlockThatUsesIt)
    {
        test::TempFolder folder("cm_shared");
        WritePng(folder.Path() / "shared.png", 99);
        const std::wstring path = folder.File("shared.png");
        const Texture*     a = nullptr;
        const Texture*     b = nullptr;
        manager.LoadTexture({ path }, [&](auto& t, void*) { a = t[0]; }, nullptr);
        manager.LoadTexture({ path }, [&](auto& t, void*) { b = t[0]; }, nullptr);
        // Two separate loads of one path give one texture, which each block then lists among its
        // assets.
        ASSERT_EQ(a, b);

        auto first  = MakeBlock(components, &destroyed, a);
        auto second = MakeBlock(components, &destroyed, b);
        manager.StartManagingContent(L"first", first, false);
        manager.StartManagingContent(L"second", second, false);
        manager.Update(1);
        manager.UnloadContent(L"first");
        manager.Update(2);
        manager.Update(4);
        // The first block was removed at frame 2 and released by frame 4, but the texture must
        // survive because the second block still lists it.
        EXPECT_EQ(manager.GetTexture(path), a) << "still used by the second block";
        manager.UnloadContent(L"second");
        manager.Update(5);
        manager.Update(7);
        // The second block goes the same way at frames 5 and 7. With its last user gone, the
        // texture can no longer be found by its path.
        EXPECT_EQ(manager.GetTexture(path), nullptr);
        EXPECT_EQ(destroyed, 2);
    }

    TEST_F(ContentManagerTest, ManyTexturesOnTwoWorkersAllArrive)
    {
        TaskManager tasks;
        tasks.Init(2);
        // From here on the loads run on the two workers and no longer inside the calling thread.
        env.TaskManagerToUse = &tasks;
        test::TempFolder             folder("cm_workers");
        std::vector<TextureLoadInfo> infos;
        for (int i = 0; i < 12; ++i)
        {
            const std::string name = "t" + std::to_string(i) + ".png";
            // The largest value is 11 x 20 = 220, so each file gets its own grey level without
            // wrapping round in a byte.
            WritePng(folder.Path() / name, static_cast<uint8_t>(i * 20));
            // The second field asks for sRGB, which even files get and odd files do not. Mixed-up
            // results would show in the format check below.
            infos.push_back({ folder.File(name), i % 2 == 0 });
        }
        // Atomic because the callback may run on a worker while this thread goes on.
        std::atomic<int>            calls = 0;
        std::vector<const Texture*> result;
        manager.LoadTextures(infos, [&](auto& t, void*) { result = t, ++calls; }, nullptr);
        // Lets the task manager see loads that are still under way. The results are read straight
        // after Shutdown, so it must not return before the loads have finished.
        tasks.SetLoadsInFlightQuery([this] { return manager.LoadsInFlight(); });
        tasks.Shutdown();
        // The task manager is a local and dies with this test body, while TearDown still shuts the
        // content manager down through env. A pointer left in place would dangle by then.
        env.TaskManagerToUse = nullptr;
        EXPECT_EQ(calls.load(), 1);
        ASSERT_EQ(result.size(), infos.size());
        for (size_t i = 0; i < infos.size(); ++i)
        {
            ASSERT_NE(result[i], nullptr);
            EXPECT_EQ(result[i]->GetDesc().Format, i % 2 == 0 ? ResourceFormat::RGBA8_SRGB : ResourceFormat::RGBA8_UNORM);
            const std::vector<uint8_t> bytes = env.Uploaded(infos[i].TexturePath);
            // Two mip levels at 4 bytes a texel: 2 x 2 x 4 = 16 bytes, then 1 x 1 x 4 = 4.
            ASSERT_EQ(bytes.size(), 16u + 4u) << "2 x 2 and 1 x 1";
            EXPECT_EQ(bytes[0], static_cast<uint8_t>(i * 20));
        }
    }

} // namespace vessra

#include "content/content_scene_environment.h"

namespace vessra
{
    // Runs the scene's own interface on top of the manager and checks that textures and
    // program-made blocks end up there.
    TEST_F(ContentManagerTest, TheScenesLoadsAndProgramContentGoThroughTheManager)
    {
        test::TempFolder folder("cm_scene_env");
        WritePng(folder.Path() / "ibl.png", 7);
        ContentSceneEnvironment     sceneEnv(manager);
        std::vector<const Texture*> loaded;
        // The caller gives paths alone, and the loaded file comes out as sRGB. The missing file is
        // null in its place, as with a direct request.
        sceneEnv.LoadTextures({ folder.File("ibl.png"), folder.File("missing.dds") }, [&](const auto& t) { loaded = t; });
        ASSERT_EQ(loaded.size(), 2u);
        ASSERT_NE(loaded[0], nullptr);
        EXPECT_EQ(loaded[0]->GetDesc().Format, ResourceFormat::RGBA8_SRGB);
        EXPECT_EQ(loaded[1], nullptr);
        EXPECT_EQ(manager.PendingTextureLoads(), 0);

        auto block = MakeBlock(components, &destroyed);
        // A null result means the block was not handed back; the name check that follows shows
        // that the manager has it.
        EXPECT_EQ(sceneEnv.StartManagingContent(L"SceneDefaultEntities", std::move(block)), nullptr);
        EXPECT_EQ(manager.GetContentNames(), std::vector<std::wstring>{ L"SceneDefaultEntities" });
        EXPECT_EQ(manager.PendingContentLoads(), 0) << "program content ends no load";
    }

} // namespace vessra
