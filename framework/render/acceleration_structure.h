#pragma once

#include "buffer.h"

#include <cstdint>
#include <deque>
#include <memory>

namespace vessra
{
    class CommandList;
    struct Mat4;
    struct Mesh;

    // Bytes of one top-level instance record (the Vulkan instance layout).
    constexpr uint32_t kASInstanceSize = 64;
    // The TLAS backing, scratch and instance buffers are each this large.
    constexpr uint32_t kTLASBufferSize = 0x4000000; // 64 MiB
    // Instances one TLAS holds: its instance buffer's size over the record size.
    constexpr uint32_t kMaxTLASInstances = kTLASBufferSize / kASInstanceSize;

    // Bottom-level acceleration structure of one mesh's opaque surfaces, built once after loading.
    // Every mesh has one; on a device without acceleration structures it stays inert: nothing is
    // created, built or destroyed through the device.
    class BLAS
    {
    public:
        // Empty; touches no device (meshes are made on loader threads and in CPU-only tools).
        static std::unique_ptr<BLAS> CreateBLAS();

        virtual ~BLAS();

        BLAS(const BLAS&)            = delete;
        BLAS& operator=(const BLAS&) = delete;

        // One triangle geometry per surface without translucency.
        virtual void AddGeometry(const Mesh* pMesh) = 0;
        // Sizes the structure from its geometry and creates its buffers and handle.
        virtual void InitBufferResources() = 0;
        // Records the build; the caller orders it before any use (no barrier here).
        virtual void Build(CommandList* pCmdList) = 0;

        virtual uint32_t GetGeometryCount() const = 0;

        const Buffer* GetBackingBuffer() const { return m_pBackingBuffer.get(); }
        const Buffer* GetScratchBuffer() const { return m_pScratchBuffer.get(); }

    protected:
        BLAS() = default;

        std::unique_ptr<Buffer> m_pBackingBuffer;
        std::unique_ptr<Buffer> m_pScratchBuffer;
    };

    // Top-level acceleration structure over the instances added since the last Clear, rebuilt in
    // full by every Build.
    class TLAS
    {
    public:
        virtual ~TLAS();

        TLAS(const TLAS&)            = delete;
        TLAS& operator=(const TLAS&) = delete;

        // Records the instance upload, the build and a barrier that makes the result visible to
        // later work on the list. Nothing without instances.
        virtual void Build(CommandList* pCmdList) = 0;
        // transform: the instance's 4 x 4 matrix (columns); instanceIndex: its custom index.
        // Beyond kMaxTLASInstances an error is logged and the instance dropped.
        virtual void AddInstance(const BLAS* pBlas, const Mat4* pTransform, uint32_t instanceIndex) = 0;
        virtual void ClearInstances() = 0;
        virtual uint32_t GetInstanceCount() const = 0;

        const Buffer* GetBackingBuffer() const { return m_pBackingBuffer.get(); }

    protected:
        TLAS() = default;

        std::unique_ptr<Buffer> m_pBackingBuffer;
        std::unique_ptr<Buffer> m_pScratchBuffer;
    };

    // The scene's top-level structure, refilled every frame from the mesh instances queued that
    // frame. Queue and update on the main thread.
    class ASManager
    {
    public:
        static std::unique_ptr<ASManager> CreateASManager();

        virtual ~ASManager();

        ASManager(const ASManager&)            = delete;
        ASManager& operator=(const ASManager&) = delete;

        // Queues one instance of the mesh for this frame; both pointers must live until Update.
        void PushInstance(const Mesh* pMesh, const Mat4* pTransform);
        // Moves the queued instances into the TLAS (queue order) and records its build.
        virtual void Update(CommandList* pCmdList) = 0;

        virtual TLAS*       GetTLAS()       = 0;
        virtual const TLAS* GetTLAS() const = 0;

    protected:
        ASManager() = default;

        struct PendingInstance
        {
            const Mesh* pMesh      = nullptr;
            const Mat4* pTransform = nullptr;
        };
        std::deque<PendingInstance> m_pendingInstances;
    };

    // Backing memory of an acceleration structure (state RTAccelerationStruct).
    std::unique_ptr<Buffer> CreateASBackingBuffer(uint32_t size, const wchar_t* name);
    // Build scratch memory at the device's scratch alignment (state UnorderedAccess).
    std::unique_ptr<Buffer> CreateASScratchBuffer(uint32_t size, const wchar_t* name);

} // namespace vessra
