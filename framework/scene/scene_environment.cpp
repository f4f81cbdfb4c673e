/*
 * Answers questions about the running program by forwarding them to the framework, its config, its
 * managers and its device, with a fixed fallback while there is no framework. GetSceneEnvironment
 * picks the object that answers at the moment of the call: the installed one, or the static
 * default when the installed pointer is null. The shared state is two atomic pointers, the
 * installed environment and the default scene. Neither owns its target, so a pointer has to be
 * replaced or cleared before its target is destroyed.
 */
#include "scene_environment.h"

#include "content_block.h"
#include "core/assert.h"
#include "core/framework.h"
#include "core/input_manager.h"
#include "core/task_manager.h"
#include "render/device.h"

#include <atomic>

namespace vessra
{
    namespace
    {
        SceneEnvironment          s_frameworkEnvironment;
        std::atomic<SceneEnvironment*> s_environment = nullptr;
        std::atomic<Scene*>       s_defaultScene  = nullptr;
    } // namespace

    bool SceneEnvironment::IsRunning() const
    {
        const Framework* framework = GetFramework();
        return framework != nullptr && framework->IsRunning();
    }

    bool SceneEnvironment::InvertedDepth() const
    {
        return GetFramework() != nullptr && GetConfig()->InvertedDepth;
    }

    bool SceneEnvironment::BuildRayTracingAccelerationStructure() const
    {
        return GetFramework() != nullptr && GetConfig()->BuildRayTracingAccelerationStructure;
    }

    float SceneEnvironment::SceneExposure() const
    {
        return GetFramework() != nullptr ? GetConfig()->SceneExposure : 1.0f;
    }

    std::wstring SceneEnvironment::SpecularIBLPath() const
    {
        // A default-constructed FrameworkConfig supplies the fallback, so the path stays in step
        // with the default that type declares.
        return GetFramework() != nullptr ? GetConfig()->SpecularIBL : FrameworkConfig{}.SpecularIBL;
    }

    std::wstring SceneEnvironment::DiffuseIBLPath() const
    {
        return GetFramework() != nullptr ? GetConfig()->DiffuseIBL : FrameworkConfig{}.DiffuseIBL;
    }

    ResolutionInfo SceneEnvironment::GetResolutionInfo() const
    {
        const Framework* framework = GetFramework();
        return framework != nullptr ? framework->GetResolutionInfo() : ResolutionInfo{};
    }

    RenderSizeInfo SceneEnvironment::GetRenderSize() const
    {
        const Framework* framework = GetFramework();
        if (framework == nullptr)
            return RenderSizeInfo{};
        uint32_t width = 0, height = 0;
        float    ratioX = 1.0f, ratioY = 1.0f;
        framework->GetUpscaledRenderInfo(width, height, ratioX, ratioY);
        return RenderSizeInfo{static_cast<float>(width), static_cast<float>(height), ratioX, ratioY};
    }

    const InputState* SceneEnvironment::GetInputState() const
    {
        if (GetFramework() == nullptr)
            return nullptr;
        const InputManager* inputManager = GetInputManager();
        return inputManager != nullptr ? &inputManager->GetInputState(0) : nullptr;
    }

    Scene* SceneEnvironment::GetScene() const { return s_defaultScene.load(); }

    void SceneEnvironment::PostTask(std::function<void()> work) const
    {
        // In this branch the work has finished when PostTask returns; otherwise it may still be
        // waiting or running. Callers must cope with both, for example by not holding a lock that
        // the work takes.
        if (GetFramework() == nullptr || GetTaskManager() == nullptr)
        {
            work();
            return;
        }
        // The work is moved into the lambda so its captures live with the task, not with this
        // call.
        Task task([work = std::move(work)](void*) { work(); }, nullptr);
        GetTaskManager()->AddTask(task);
    }

    bool SceneEnvironment::DeviceSupportsRayTracing() const
    {
        // "RT 1.0 or above": ray-tracing pipelines or inline ray queries, both of which trace
        // acceleration structures.
        const Device* device = GetFramework() != nullptr ? GetDevice() : nullptr;
        return device != nullptr && (device->HasFeature(DeviceFeature::RT_1_0) || device->HasFeature(DeviceFeature::RT_1_1));
    }

    void SceneEnvironment::LoadTextures(const std::vector<std::wstring>& paths, TextureCompletion completion) const
    {
        // Without a content manager every load fails, which leaves the slots null, as a failed
        // load does.
        for (const std::wstring& path : paths)
            LogError(L"Could not load texture %ls: no content manager", path.c_str());
        // Completion runs before this function returns. Three paths give a vector of three nulls,
        // so indexing by request position still works. An empty std::function is skipped because
        // calling one throws.
        if (completion)
            completion(std::vector<const Texture*>(paths.size(), nullptr));
    }

    std::unique_ptr<ContentBlock> SceneEnvironment::StartManagingContent(const std::wstring& name,
                                                                         std::unique_ptr<ContentBlock> block) const
    {
        LogError(L"No content manager to take content %ls", name.c_str());
        return block;
    }

    SceneEnvironment& GetSceneEnvironment()
    {
        // A single load into a local makes the null test and the dereference use the same pointer,
        // even if another thread installs a different environment in between.
        SceneEnvironment* env = s_environment.load();
        return env != nullptr ? *env : s_frameworkEnvironment;
    }

    void SetSceneEnvironment(SceneEnvironment* env) { s_environment.store(env); }

    void SetDefaultScene(Scene* scene) { s_defaultScene.store(scene); }

    Scene* GetDefaultScene() { return s_defaultScene.load(); }

} // namespace vessra
