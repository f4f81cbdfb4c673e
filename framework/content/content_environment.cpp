/*
 * Connects content loading to the framework, the graphics device and the task manager, with
 * fallbacks for a program that runs without them. Settings come from the configuration or a fixed
 * default, GPU work is skipped or yields null without a device, and tasks run on the calling
 * thread when no framework exists. Callers reach this through GetContentEnvironment(), which gives
 * the installed object or the shared default. Mesh buffers go through a GeometryUpload that
 * records copies until Execute(), while textures are filled first and made shader readable in a
 * separate step.
 */
#include "content_environment.h"

#include "core/assert.h"
#include "core/framework.h"
#include "render/acceleration_structure.h"
#include "render/buffer.h"
#include "render/command_list.h"
#include "render/device.h"
#include "render/texture.h"
#include "render/upload_heap.h"
#include "scene/mesh.h"
#include "scene/scene_environment.h"

#include <atomic>
#include <functional>

namespace vessra
{
    namespace
    {
        // What BackBufferCount is without a configuration.
        constexpr uint32_t kDefaultBackBufferCount = 2;

        // Records its buffer copies into one upload context, so a mesh's buffers go to the GPU in
        // a single Execute(). The context belongs to this object, which has to live until
        // Execute() has returned.
        class UploadContextGeometryUpload : public GeometryUpload
        {
        public:
            UploadContextGeometryUpload()
                : m_context(UploadContext::CreateUploadContext())
            {
            }

            std::unique_ptr<Buffer> CreateBuffer(const BufferDesc& desc, const void* data, size_t size,
                                                 ResourceState stateAfter) override
            {
                // The buffer starts in CopyDest because the copy recorded below writes to it;
                // stateAfter applies once that copy is done.
                std::unique_ptr<Buffer> buffer = Buffer::CreateBufferResource(&desc, ResourceState::CopyDest);
                if (!buffer || buffer->GetResource() == nullptr)
                    return nullptr;
                buffer->CopyData(data, size, m_context.get(), stateAfter);
                return buffer;
            }

            void Execute() override { m_context->Execute(); }

        private:
            std::unique_ptr<UploadContext> m_context;
        };

        // Without a device nothing is created; the loaders report each buffer they could not make.
        class NoDeviceGeometryUpload : public GeometryUpload
        {
        public:
            std::unique_ptr<Buffer> CreateBuffer(const BufferDesc&, const void*, size_t, ResourceState) override { return nullptr; }
            void                    Execute() override {}
        };

        const ContentEnvironment           s_frameworkEnvironment;
        std::atomic<const ContentEnvironment*> s_environment = nullptr;
    } // namespace

    void RunTaskInline(Task task)
    {
        for (;;)
        {
            if (task.TaskFunction)
                task.TaskFunction(task.TaskParam);
            TaskCompletionCallback* completion = task.TaskCompletion;
            // fetch_sub returns the value before the subtraction, so the task that reads 1 is the
            // last. In a batch of 3 the tasks read 3, 2 and 1, and only the third goes on to the
            // completion. Acquire-release ordering lets that task see what the others wrote.
            if (completion == nullptr || completion->CompletionCount.fetch_sub(1, std::memory_order_acq_rel) != 1)
                return;
            // The last task takes ownership and frees the completion at the end of this pass,
            // after the follow-up task has been moved out.
            std::unique_ptr<TaskCompletionCallback> owned(completion);
            task = std::move(owned->CompletionTask);
        }
    }

    // Without a framework the task is moved from and has finished when this returns, so callers
    // must not hold a lock that the task takes.
    void ContentEnvironment::AddTask(Task& task) const
    {
        if (GetFramework() == nullptr)
        {
            RunTaskInline(std::move(task));
            return;
        }
        GetTaskManager()->AddTask(task);
    }

    void ContentEnvironment::AddTaskList(std::deque<Task>& tasks) const
    {
        if (GetFramework() == nullptr)
        {
            std::deque<Task> local;
            // Swapping leaves the caller's deque empty and keeps the loop valid if a running task
            // adds to that deque.
            local.swap(tasks);
            for (Task& task : local)
                RunTaskInline(std::move(task));
            return;
        }
        GetTaskManager()->AddTaskList(tasks);
    }

    uint32_t ContentEnvironment::BackBufferCount() const
    {
        return GetFramework() != nullptr ? GetConfig()->BackBufferCount : kDefaultBackBufferCount;
    }

    bool ContentEnvironment::OverrideSceneSamplers() const
    {
        return GetFramework() != nullptr && GetConfig()->OverrideSceneSamplers;
    }

    bool ContentEnvironment::BuildRayTracingAccelerationStructure() const
    {
        return GetFramework() != nullptr && GetConfig()->BuildRayTracingAccelerationStructure;
    }

    std::wstring ContentEnvironment::CameraName() const
    {
        return GetFramework() != nullptr ? GetConfig()->Camera : std::wstring();
    }

    ResolutionInfo ContentEnvironment::GetResolutionInfo() const
    {
        return GetFramework() != nullptr ? GetFramework()->GetResolutionInfo() : ResolutionInfo{};
    }

    bool ContentEnvironment::OnMainThreadWhileRunning() const
    {
        return IsMainThreadWhileRunning();
    }

    bool ContentEnvironment::IsRunning() const
    {
        return GetFramework() != nullptr && GetFramework()->IsRunning();
    }

    Scene* ContentEnvironment::GetScene() const
    {
        return GetSceneEnvironment().GetScene();
    }

    std::unique_ptr<Texture> ContentEnvironment::CreateContentTexture(const TextureDesc& desc, TextureDataBlock& data) const
    {
        if (GetFramework() == nullptr || GetDevice() == nullptr)
        {
            LogError(L"Could not create the texture %ls: no graphics device", desc.Name.c_str());
            return nullptr;
        }
        std::unique_ptr<Texture> texture = Texture::CreateContentTexture(&desc);
        if (!texture || texture->GetResource() == nullptr)
            return nullptr;
        // The texture is still meant for copying afterwards; MakeShaderReadable has to follow
        // before shaders sample it.
        texture->CopyData(&data);
        return texture;
    }

    void ContentEnvironment::MakeShaderReadable(Texture& texture) const
    {
        if (GetFramework() == nullptr || GetDevice() == nullptr || texture.GetResource() == nullptr)
            return;
        // The state before is fixed as CopyDest, so this suits a texture fresh from
        // CreateContentTexture and must run once per texture.
        const Barrier barrier = Barrier::Transition(texture.GetResource(), ResourceState::CopyDest, ResourceState::ShaderResource);
        GetDevice()->ExecuteResourceTransitionImmediate(1, &barrier);
    }

    std::unique_ptr<GeometryUpload> ContentEnvironment::BeginGeometryUpload() const
    {
        if (GetFramework() == nullptr || GetDevice() == nullptr)
            return std::make_unique<NoDeviceGeometryUpload>();
        return std::make_unique<UploadContextGeometryUpload>();
    }

    void ContentEnvironment::PrepareAccelerationStructure(Mesh& mesh) const
    {
        if (GetFramework() == nullptr || GetDevice() == nullptr || !mesh.pBLAS)
            return;
        mesh.pBLAS->AddGeometry(&mesh);
        mesh.pBLAS->InitBufferResources();
    }

    void ContentEnvironment::BuildAccelerationStructures(const std::vector<Mesh*>& meshes) const
    {
        if (GetFramework() == nullptr || GetDevice() == nullptr || meshes.empty())
            return;
        Device*                      device = GetDevice();
        std::unique_ptr<CommandList> list   = device->CreateCommandList(L"Build BLAS cmdList", QueueType::Compute);
        for (Mesh* mesh : meshes)
        {
            // Null entries and meshes without a structure are skipped, so the caller need not
            // filter its list.
            if (mesh != nullptr && mesh->pBLAS)
                mesh->pBLAS->Build(list.get());
        }
        CloseCmdList(list.get());
        std::vector<CommandList*> lists = { list.get() };
        // The command list dies when this function returns, so the GPU has to be finished with it
        // by the end of this call.
        device->ExecuteCommandListsImmediate(lists, QueueType::Compute);
    }

    const ContentEnvironment& GetContentEnvironment()
    {
        // Loaded once, so the test and the use see the same pointer even if another thread
        // installs a new environment in between.
        const ContentEnvironment* env = s_environment.load();
        return env != nullptr ? *env : s_frameworkEnvironment;
    }

    // References handed out earlier still point at the old environment after a replacement, so it
    // has to outlive their use.
    void SetContentEnvironment(const ContentEnvironment* env)
    {
        s_environment.store(env);
    }

} // namespace vessra
