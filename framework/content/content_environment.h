#pragma once

#include "core/resolution_info.h"
#include "core/task_manager.h"
#include "render/barrier.h"

#include <cstddef>
#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace vessra
{
    class Buffer;
    class Scene;
    struct Mesh;
    class Texture;
    class TextureDataBlock;
    struct BufferDesc;
    struct TextureDesc;

    // The uploads of one mesh, submitted together.
    class GeometryUpload
    {
    public:
        virtual ~GeometryUpload() = default;

        // Creates the buffer in CopyDest and records the upload of size bytes from data, then the
        // transition to stateAfter. Null when the buffer cannot be created.
        virtual std::unique_ptr<Buffer> CreateBuffer(const BufferDesc& desc, const void* data, size_t size,
                                                     ResourceState stateAfter) = 0;
        // Submits what was recorded and waits for it.
        virtual void Execute() = 0;
    };

    // What the content manager and its loaders use of the running program. The default reads
    // the framework object and the graphics layer; tests install their own so loading runs
    // without a window or a device.
    class ContentEnvironment
    {
    public:
        virtual ~ContentEnvironment() = default;

        // Queue work on the task manager's workers; without a task manager the work runs at once
        // on the calling thread (completions included).
        virtual void AddTask(Task& task) const;
        virtual void AddTaskList(std::deque<Task>& tasks) const;

        virtual uint32_t       BackBufferCount() const;
        virtual bool           OverrideSceneSamplers() const;
        virtual bool           BuildRayTracingAccelerationStructure() const;
        // The configured name of the camera to activate (empty: the first one found).
        virtual std::wstring   CameraName() const;
        virtual ResolutionInfo GetResolutionInfo() const;
        // True on the framework's main thread while the frame loop runs.
        virtual bool           OnMainThreadWhileRunning() const;
        // True while the frame loop runs (unlisted components are errors only then).
        virtual bool           IsRunning() const;
        virtual Scene*         GetScene() const;

        // Creates a content texture (in CopyDest) and uploads every slice and mip from data;
        // null when it cannot be created.
        virtual std::unique_ptr<Texture> CreateContentTexture(const TextureDesc& desc, TextureDataBlock& data) const;
        // CopyDest -> ShaderResource over every sub-resource, on the graphics queue, waiting.
        virtual void MakeShaderReadable(Texture& texture) const;
        virtual std::unique_ptr<GeometryUpload> BeginGeometryUpload() const;

        // Gives the mesh's bottom-level acceleration structure its opaque surfaces and its
        // buffers. Without a device nothing happens: the structure stays inert.
        virtual void PrepareAccelerationStructure(Mesh& mesh) const;
        // Records the build of every mesh's structure on one compute list, submits it and waits
        // until the GPU has finished. Without a device nothing happens.
        virtual void BuildAccelerationStructures(const std::vector<Mesh*>& meshes) const;
    };

    // The environment in use.
    const ContentEnvironment& GetContentEnvironment();
    // Installs env (not owned) in place of the default; null restores the default.
    void SetContentEnvironment(const ContentEnvironment* env);

    // Runs a task and, when it is the last of its batch, the batch's completion, the way a
    // worker does.
    void RunTaskInline(Task task);

} // namespace vessra
