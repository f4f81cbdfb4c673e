#pragma once

#include "content/content_environment.h"

#include "render/buffer.h"
#include "render/texture.h"

#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

// A content environment without a device: textures and buffers keep their bytes on the CPU so
// tests can compare them, and tasks either run at once or wait until the test runs them.
namespace vessra::test
{
    // A buffer that keeps what was uploaded.
    class FakeBuffer : public Buffer
    {
    public:
        explicit FakeBuffer(const BufferDesc& desc)
            : Buffer(&desc, nullptr)
        {
        }
        void CopyData(const void* pData, size_t size, UploadContext*, ResourceState stateAfter) override
        {
            Data.assign(static_cast<const uint8_t*>(pData), static_cast<const uint8_t*>(pData) + size);
            StateAfter = stateAfter;
        }
        void CopyDataImmediate(const void* pData, size_t size) override
        {
            Data.assign(static_cast<const uint8_t*>(pData), static_cast<const uint8_t*>(pData) + size);
        }
        BufferAddressInfo GetAddressInfo() const override { return {}; }
        void              Recreate() override {}

        std::vector<uint8_t> Data;
        ResourceState        StateAfter = ResourceState::Common;
    };

    class FakeGeometryUpload : public GeometryUpload
    {
    public:
        std::unique_ptr<Buffer> CreateBuffer(const BufferDesc& desc, const void* data, size_t size, ResourceState stateAfter) override
        {
            auto buffer = std::make_unique<FakeBuffer>(desc);
            buffer->CopyData(data, size, nullptr, stateAfter);
            return buffer;
        }
        void Execute() override {}
    };

    class FakeContentEnvironment : public ContentEnvironment
    {
    public:
        FakeContentEnvironment() { SetContentEnvironment(this); }
        ~FakeContentEnvironment() override { SetContentEnvironment(nullptr); }

        void AddTask(Task& task) const override
        {
            if (TaskManagerToUse != nullptr)
            {
                TaskManagerToUse->AddTask(task);
                return;
            }
            if (HoldTasks)
            {
                std::lock_guard lock(m_mutex);
                m_held.push_back(std::move(task));
                return;
            }
            RunTaskInline(std::move(task));
        }
        void AddTaskList(std::deque<Task>& tasks) const override
        {
            if (TaskManagerToUse != nullptr)
            {
                TaskManagerToUse->AddTaskList(tasks);
                return;
            }
            std::deque<Task> local;
            local.swap(tasks);
            for (Task& task : local)
                AddTask(task);
        }

        uint32_t       BackBufferCount() const override { return BackBuffers; }
        bool           OverrideSceneSamplers() const override { return OverrideSamplers; }
        std::wstring   CameraName() const override { return Camera; }
        ResolutionInfo GetResolutionInfo() const override { return Resolution; }
        bool           OnMainThreadWhileRunning() const override { return false; }
        bool           IsRunning() const override { return false; }
        Scene*         GetScene() const override { return SceneToUse; }

        std::unique_ptr<Texture> CreateContentTexture(const TextureDesc& desc, TextureDataBlock& data) const override
        {
            // Walk the data the way the upload does: slice by slice, mip by mip, tightly packed.
            std::vector<uint8_t> bytes;
            const bool     is3D   = desc.Dimension == TextureResourceDimension::Texture3D;
            const uint32_t slices = is3D ? 1 : desc.DepthOrArraySize;
            const uint32_t block  = GetBlockSize(desc.Format);
            const bool     bc     = IsBlockCompressed(desc.Format);
            uint32_t       offset = 0;
            for (uint32_t slice = 0; slice < slices; ++slice)
            {
                uint32_t w = desc.Width, h = desc.Height, d = is3D ? desc.DepthOrArraySize : 1;
                for (uint32_t mip = 0; mip < desc.MipCount; ++mip)
                {
                    const uint32_t columns = bc ? (w + 3) / 4 : w;
                    const uint32_t rows    = (bc ? (h + 3) / 4 : h) * d;
                    const uint32_t pitch   = block * columns;
                    const size_t   at      = bytes.size();
                    bytes.resize(at + size_t(rows) * pitch);
                    data.CopyTextureData(bytes.data() + at, pitch, pitch, rows, offset);
                    offset += rows * pitch;
                    w = std::max(w / 2, 1u), h = std::max(h / 2, 1u), d = std::max(d / 2, 1u);
                }
            }
            std::lock_guard lock(m_mutex);
            ++m_texturesCreated;
            m_uploads[desc.Name] = std::move(bytes);
            return std::make_unique<Texture>(&desc, nullptr);
        }
        void MakeShaderReadable(Texture&) const override
        {
            std::lock_guard lock(m_mutex);
            ++m_transitions;
        }
        std::unique_ptr<GeometryUpload> BeginGeometryUpload() const override { return std::make_unique<FakeGeometryUpload>(); }
        bool BuildRayTracingAccelerationStructure() const override { return RayTracing; }
        void PrepareAccelerationStructure(Mesh& mesh) const override
        {
            std::lock_guard lock(m_mutex);
            m_prepared.push_back(&mesh);
        }
        void BuildAccelerationStructures(const std::vector<Mesh*>& meshes) const override
        {
            std::lock_guard lock(m_mutex);
            m_builds.push_back(meshes);
        }

        // Runs the held tasks (and whatever they post) until none is left; returns how many ran.
        size_t RunHeldTasks()
        {
            size_t ran = 0;
            for (;;)
            {
                Task task;
                {
                    std::lock_guard lock(m_mutex);
                    if (m_held.empty())
                        return ran;
                    task = std::move(m_held.front());
                    m_held.pop_front();
                }
                RunTaskInline(std::move(task));
                ++ran;
            }
        }
        size_t HeldTaskCount() const
        {
            std::lock_guard lock(m_mutex);
            return m_held.size();
        }
        std::vector<uint8_t> Uploaded(const std::wstring& name) const
        {
            std::lock_guard lock(m_mutex);
            const auto it = m_uploads.find(name);
            return it != m_uploads.end() ? it->second : std::vector<uint8_t>{};
        }
        int TexturesCreated() const
        {
            std::lock_guard lock(m_mutex);
            return m_texturesCreated;
        }
        int Transitions() const
        {
            std::lock_guard lock(m_mutex);
            return m_transitions;
        }

        // The meshes whose acceleration structures were prepared, and each build's meshes.
        std::vector<Mesh*> Prepared() const
        {
            std::lock_guard lock(m_mutex);
            return m_prepared;
        }
        std::vector<std::vector<Mesh*>> Builds() const
        {
            std::lock_guard lock(m_mutex);
            return m_builds;
        }

        uint32_t       BackBuffers      = 2;
        bool           RayTracing       = false;
        bool           OverrideSamplers = false;
        bool           HoldTasks        = false;
        TaskManager*   TaskManagerToUse = nullptr;
        Scene*         SceneToUse       = nullptr;
        std::wstring   Camera;
        ResolutionInfo Resolution{ 1920, 1080, 1920, 1080 };

    private:
        mutable std::mutex                                   m_mutex;
        mutable std::deque<Task>                             m_held;
        mutable std::map<std::wstring, std::vector<uint8_t>> m_uploads;
        mutable int                                          m_texturesCreated = 0;
        mutable int                                          m_transitions     = 0;
        mutable std::vector<Mesh*>                           m_prepared;
        mutable std::vector<std::vector<Mesh*>>              m_builds;
    };

} // namespace vessra::test
