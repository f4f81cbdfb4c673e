/*
 * Supplies what scene tests need to run without a window, device or content manager: an
 * environment answering from plain fields, a log reader, matrix and vector comparisons, and a
 * fixture around one Scene. The Make functions build a block that Blocks owns, Activate hands its
 * components to their managers and its entity to the scene, and Deactivate undoes both. The
 * managers and the scene work with raw pointers into the blocks, so a block must outlive its
 * activation.
 */
#pragma once

#include "core/input_manager.h"
#include "core/log.h"
#include "core/math/matrix_ops.h"
#include "scene/animation_component.h"
#include "scene/camera_component.h"
#include "scene/component_mgr_registry.h"
#include "scene/content_block.h"
#include "scene/entity.h"
#include "scene/light_component.h"
#include "scene/mesh.h"
#include "scene/mesh_component.h"
#include "scene/scene.h"
#include "scene/scene_environment.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace vessra::test
{
    // A program without window, device or content manager: every answer is a field.
    class TestSceneEnvironment : public SceneEnvironment
    {
    public:
        // Installs itself as the current environment for its lifetime. There is one such slot, so
        // a second instance would displace the first.
        TestSceneEnvironment() { SetSceneEnvironment(this); }
        ~TestSceneEnvironment() override { SetSceneEnvironment(nullptr); }

        bool           IsRunning() const override { return Running; }
        bool           InvertedDepth() const override { return Inverted; }
        bool           BuildRayTracingAccelerationStructure() const override { return RayTracingSwitch; }
        float          SceneExposure() const override { return Exposure; }
        std::wstring   SpecularIBLPath() const override { return L"specular.dds"; }
        std::wstring   DiffuseIBLPath() const override { return L"diffuse.dds"; }
        ResolutionInfo GetResolutionInfo() const override { return Resolution; }
        RenderSizeInfo GetRenderSize() const override { return RenderSize; }
        const InputState* GetInputState() const override { return &Input; }
        Scene*         GetScene() const override { return ScenePtr; }
        // Runs the work at once on the calling thread, so a task is finished when PostTask
        // returns.
        void           PostTask(std::function<void()> work) const override { work(); }
        bool           DeviceSupportsRayTracing() const override { return RayTracingDevice; }

        void LoadTextures(const std::vector<std::wstring>& paths, TextureCompletion completion) const override
        {
            // Records the request and completes it before returning. The answer is whatever the
            // test put into LoadedTextures, whatever the number of paths, so a test that loads
            // must fill one entry per expected texture first.
            RequestedTextures = paths;
            completion(LoadedTextures);
        }

        std::unique_ptr<ContentBlock> StartManagingContent(const std::wstring& name,
                                                           std::unique_ptr<ContentBlock> block) const override
        {
            // Takes ownership and returns null, which tells the caller the block was accepted. The
            // block is only stored; activating it is left to the test.
            ManagedNames.push_back(name);
            ManagedBlocks.push_back(std::move(block));
            return nullptr;
        }

        bool           Running          = false;
        bool           Inverted         = false;
        bool           RayTracingSwitch = false;
        bool           RayTracingDevice = false;
        float          Exposure         = 1.0f;
        ResolutionInfo Resolution;
        RenderSizeInfo RenderSize;
        InputState     Input;
        Scene*         ScenePtr = nullptr;
        std::vector<const Texture*> LoadedTextures;

        // Mutable because the overrides that record into these are const.
        mutable std::vector<std::wstring>                  RequestedTextures;
        mutable std::vector<std::wstring>                  ManagedNames;
        mutable std::vector<std::unique_ptr<ContentBlock>> ManagedBlocks;
    };

    // Runs the logger on a temporary file for its lifetime and reads back what was logged.
    class LogCapture
    {
    public:
        LogCapture()
        {
            // Process id and test name keep parallel runs on separate files. A second capture in
            // the same test would get the same path. The name comes from the running test, so a
            // capture can be created only while one runs.
            m_path = std::filesystem::temp_directory_path() /
                     ("vessra_scene_test_" + std::to_string(::getpid()) + "_" +
                      ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".log");
            Log::InitLogSystem(m_path.wstring().c_str());
        }
        ~LogCapture()
        {
            // The log is shut down before its file is removed. The error_code overload keeps a
            // failed removal from throwing out of the destructor.
            Log::ShutdownLogSystem();
            std::error_code ignored;
            std::filesystem::remove(m_path, ignored);
        }

        // Message texts (without stamp and tag) at the given level.
        std::vector<std::wstring> Messages(LogLevel level) const
        {
            // Flushed first, so that messages still on their way are in the history when it is
            // read.
            Log::Flush();
            std::vector<std::pair<LogLevel, std::wstring>> history;
            Log::GetMessages(history, static_cast<uint32_t>(level));
            std::vector<std::wstring> texts;
            // Ten characters of stamp plus the tag of the requested level; with a tag of 7
            // characters, 17 would be cut. An entry shorter than that is returned whole, because
            // substr throws when it starts past the end.
            const size_t              prefix = 10 + std::wstring(Log::LevelTag(level)).size();
            for (const auto& entry : history)
                texts.push_back(entry.second.size() >= prefix ? entry.second.substr(prefix) : entry.second);
            return texts;
        }

    private:
        std::filesystem::path m_path;
    };

    // Compares element by element and goes on after a mismatch, so one run shows the differing
    // elements with their column. A tolerance of 0 demands equal values.
    inline void ExpectMatrixNear(const Mat4& a, const Mat4& b, float tolerance)
    {
        for (int c = 0; c < 4; ++c)
        {
            SCOPED_TRACE(::testing::Message() << "column " << c);
            EXPECT_NEAR(a[c].x, b[c].x, tolerance);
            EXPECT_NEAR(a[c].y, b[c].y, tolerance);
            EXPECT_NEAR(a[c].z, b[c].z, tolerance);
            EXPECT_NEAR(a[c].w, b[c].w, tolerance);
        }
    }

    // Compares w as well, so a point (w 1) does not match a direction (w 0) with the same xyz
    // unless the tolerance allows it.
    inline void ExpectVecNear(const Vec4& a, const Vec4& b, float tolerance)
    {
        EXPECT_NEAR(a.x, b.x, tolerance);
        EXPECT_NEAR(a.y, b.y, tolerance);
        EXPECT_NEAR(a.z, b.z, tolerance);
        EXPECT_NEAR(a.w, b.w, tolerance);
    }

    inline bool MatrixFinite(const Mat4& m)
    {
        for (int c = 0; c < 4; ++c)
        {
            if (!std::isfinite(m[c].x) || !std::isfinite(m[c].y) || !std::isfinite(m[c].z) || !std::isfinite(m[c].w))
                return false;
        }
        return true;
    }

    // The framework's part in a scene test: the managers, a scene, and the content manager's
    // activation step (components into their managers, entities into the scene).
    class SceneFixture : public ::testing::Test
    {
    protected:
        SceneFixture()
        {
            // The managers are registered before a component can be spawned, since the Make
            // functions fetch them through Get().
            Registry.Register<AnimationComponentMgr>();
            Registry.Register<CameraComponentMgr>();
            Registry.Register<LightComponentMgr>();
            Registry.Register<MeshComponentMgr>();
            TheScene     = std::make_unique<Scene>();
            // From here on the environment can answer GetScene(); before this it returns null.
            Env.ScenePtr = TheScene.get();
        }

        ~SceneFixture() override
        {
            for (auto it = Active.rbegin(); it != Active.rend(); ++it)
                Deactivate(*it);
            // Cleared before the scene is freed, so GetScene() does not hand out a dangling
            // pointer while the rest shuts down. The members, and with them the blocks, are
            // destroyed only after this body.
            Env.ScenePtr = nullptr;
            TheScene.reset();
            Registry.ShutdownAll();
        }

        void Activate(ContentBlock* block)
        {
            // Components join their managers first, so the scene receives entities whose
            // components are already registered. GetManager lets one block mix component types.
            for (const auto& edb : block->EntityDataBlocks)
            {
                for (const auto& component : edb->Components)
                    component->GetManager()->AddComponent(component.get());
            }
            TheScene->AddContent(block);
            // Remembered so that the destructor can take out what a test leaves active.
            Active.push_back(block);
        }

        void Deactivate(ContentBlock* block)
        {
            for (const auto& edb : block->EntityDataBlocks)
            {
                for (const auto& component : edb->Components)
                    component->GetManager()->RemoveComponent(component.get());
            }
            // Same order as in Activate: the components leave their managers, then the entities
            // leave the scene. The block itself stays alive in its owner and can be inspected
            // afterwards.
            TheScene->RemoveContent(block);
            std::erase(Active, block);
        }

        // A block with one top-level entity at transform and, when data is given, one component
        // of the manager's type.
        template <class TData>
        ContentBlock* MakeBlock(const wchar_t* name, const Mat4& transform, ComponentMgr* mgr,
                                                std::unique_ptr<TData> data)
        {
            auto block   = std::make_unique<ContentBlock>();
            auto edb     = std::make_unique<EntityDataBlock>();
            edb->pEntity = std::make_unique<Entity>(name, nullptr);
            edb->pEntity->SetTransform(transform);
            // Both transforms start equal, so the entity does not appear to have moved before its
            // first frame.
            edb->pEntity->SetPrevTransform(transform);
            if (data)
            {
                // Spawned while data still owns the object; the move on the next line changes the
                // owner, not the address.
                edb->Components.push_back(mgr->SpawnComponent(edb->pEntity.get(), data.get()));
                edb->ComponentsData.push_back(std::move(data));
            }
            block->EntityDataBlocks.push_back(std::move(edb));
            Blocks.push_back(std::move(block));
            // The vector holds unique_ptrs, so this pointer stays valid when later blocks make it
            // grow.
            return Blocks.back().get();
        }

        // Needs a block with an entity and a component; one made without data has an empty
        // component list.
        static Component* FirstComponent(const ContentBlock& block) { return block.EntityDataBlocks[0]->Components[0].get(); }
        static Entity*    FirstEntity(const ContentBlock& block) { return block.EntityDataBlocks[0]->pEntity.get(); }

        ContentBlock* MakeCameraBlock(const Vec4& eye, const Vec4& target, float yfov = 1.0f)
        {
            auto data   = std::make_unique<CameraComponentData>();
            data->Type  = CameraType::Perspective;
            data->Znear = 0.1f;
            data->Zfar  = 100.0f;
            data->YFov  = yfov;
            data->Name  = L"camera";
            // LookAtMatrix maps world to view, while an entity transform maps the other way, hence
            // the inverse. The view direction must not be parallel to the up vector (0, 1, 0).
            auto block  = MakeBlock(L"camera", InverseMatrix(LookAtMatrix(eye, target, {0, 1, 0, 0})),
                                    CameraComponentMgr::Get(), std::move(data));
            // Marks the entity as the block's camera, which is what makes the scene switch to it
            // on activation.
            block->ActiveCamera = FirstEntity(*block);
            return block;
        }

        ContentBlock* MakeLightBlock(LightType type, const Mat4& transform, float range = -1.0f)
        {
            auto data   = std::make_unique<LightComponentData>();
            data->Type  = type;
            data->Range = range;
            // A quarter of pi, 45 degrees. It is filled in for the other light types too, so
            // callers need not care.
            data->SpotOuterConeAngle = 0.7853982f;
            return MakeBlock(L"light", transform, LightComponentMgr::Get(), std::move(data));
        }

        // A mesh entity with one surface spanning center +- radius.
        ContentBlock* MakeMeshBlock(const Vec4& center, const Vec4& radius, const Mat4& transform = Mat4::Identity())
        {
            auto mesh = std::make_unique<Mesh>(L"mesh", 1);
            // The w values are fixed here whatever the caller passes: center is a point with w 1,
            // radius an offset with w 0. A corner such as center + radius then has w 1 and moves
            // with the entity's translation.
            mesh->Surfaces[0]->Center = Vec4{center.x, center.y, center.z, 1.0f};
            mesh->Surfaces[0]->Radius = Vec4{radius.x, radius.y, radius.z, 0.0f};
            auto data   = std::make_unique<MeshComponentData>();
            data->pMesh = mesh.get();
            ContentBlock* block = MakeBlock(L"mesh", transform, MeshComponentMgr::Get(), std::move(data));
            // The block takes over the mesh that the component data points to, so both live as
            // long as the block.
            block->Meshes.push_back(std::move(mesh));
            return block;
        }

        // Declared first, so the environment is installed before the managers and the scene are
        // created, and is the last member to go.
        TestSceneEnvironment       Env;
        ComponentMgrRegistry       Registry;
        std::unique_ptr<Scene>     TheScene;
        // Borrowed pointers in order of activation; the blocks belong to Blocks or to
        // Env.ManagedBlocks.
        std::vector<ContentBlock*> Active;
        // Freed after the managers and the scene let go of them.
        std::vector<std::unique_ptr<ContentBlock>> Blocks;
    };

} // namespace vessra::test
